/*
 * Collects a video's facts from two native calls, each raced against a time limit. inspect passes
 * on the file's path or a temporary copy of its bytes, and readFacts probes first and then makes
 * the poster, so that a failure in one leaves the other's result standing. The race state is
 * shared between the waiting side and the call, which gives a call that finishes late a valid
 * place to write. Failures are logged and show up only as absent facts.
 */
#include "vantery/features/files/data/video_inspector.h"

#include <QtConcurrent/QtConcurrent>
#include <QCoroFuture>
#include <QtCore/QTimer>

#include "packages/video_tools/video_compression.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/files/presentation/image_tools.h"

namespace vantery::files {

std::optional<VideoPoster> posterOf(const QByteArray &jpeg) {
    std::optional<ScaledPixels> scaled = decodeScaled(jpeg, kThumbnailMaxSide);
    if (!scaled) return std::nullopt;
    VideoPoster poster;
    poster.thumbnail = ThumbnailUpload{jpeg, QStringLiteral("image/jpeg"), scaled->width, scaled->height};
    if (!poster.thumbnail.isValid()) {
        flattenOnWhite(scaled->pixels);
        std::optional<QByteArray> fitted = encodeJpegToFit(scaled->pixels, scaled->width, scaled->height);
        if (!fitted) return std::nullopt;
        // The width and height set above came from the same scaled pixels, so only the bytes are
        // replaced.
        poster.thumbnail.bytes = *fitted;
    }
    // The blurhash is optional: a failure here drops it and keeps the thumbnail. The picture is
    // decoded again at its own size limit because the encoder visits every pixel once per
    // component.
    try {
        if (const std::optional<ScaledPixels> small = decodeScaled(jpeg, kImageFactsSide)) {
            poster.blurhash = encodeBlurhash(small->pixels, small->width, small->height);
        }
    } catch (const std::exception &) {
        poster.blurhash.reset();
    }
    return poster;
}

QCoro::Task<std::optional<VideoPoster>> makePoster(QByteArray jpeg) {
    auto job = [jpeg] { return posterOf(jpeg); };
    QFuture<std::optional<VideoPoster>> making = QtConcurrent::run(job);
    co_await making;
    std::optional<VideoPoster> poster = making.result();
    co_return poster;
}

namespace {

class InspectionTimeout : public std::runtime_error {
public:
    InspectionTimeout() : std::runtime_error("files: a native video call took too long") {}
};

// finished is completed by the task or by the timer, whichever comes first. If value and error are
// both empty afterwards, the timer won.
template <class T>
struct Race {
    CancelSignal finished;
    std::optional<T> value;
    std::exception_ptr error;
};

// Nobody awaits this coroutine, so an error has to be stored rather than thrown. Its own share of
// the race keeps the state alive after a timeout.
template <class T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
    try {
        race->value = co_await std::move(task);
    } catch (...) {
        race->error = std::current_exception();
    }
    race->finished.complete();
}

// The task's result, or InspectionTimeout once `limit` passes (the native call then ends on
// its own, unheard).
template <class T>
QCoro::Task<T> withinLimit(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto race = std::make_shared<Race<T>>();
    runInto(std::move(task), race);
    // A QCoro task starts running at once, so it may already be done here. Waiting then would miss
    // the signal that has already fired.
    if (!race->finished.isCompleted()) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &race->finished, &CancelSignal::complete);
        timer.start(limit);
        co_await nextSignal(&race->finished, &CancelSignal::completed);
    }
    // A result that arrived in time for this check counts even if the timer fired too; only a race
    // with neither error nor value is a timeout.
    if (race->error) std::rethrow_exception(race->error);
    if (!race->value) throw InspectionTimeout();
    T value = std::move(*race->value);
    co_return value;
}

// The limit applies to each native call separately: with 30 seconds, the two may take up to 60,
// and turning the frame into a poster comes on top, without a limit.
QCoro::Task<VideoFacts> readFacts(std::shared_ptr<const video_tools::VideoTools> tools, video_tools::VideoFile file,
                                  std::chrono::milliseconds limit) {
    std::optional<video_tools::VideoInfo> info;
    try {
        auto probing = withinLimit(tools->probe(file), limit);
        info = co_await std::move(probing);
    } catch (...) {
        logSafe(QStringLiteral("files: video probe failed"), std::current_exception());
    }
    std::optional<VideoPoster> poster;
    try {
        auto framing = withinLimit(tools->poster(file), limit);
        const QByteArray frame = co_await std::move(framing);
        auto making = makePoster(frame);
        poster = co_await std::move(making);
        if (!poster) throw std::runtime_error("files: the poster frame is no picture");
    } catch (...) {
        logSafe(QStringLiteral("files: video poster failed"), std::current_exception());
        poster.reset();
    }
    VideoFacts facts;
    if (info) facts.durationMs = info->durationMs;
    // The probe's size is preferred. Without it the poster's thumbnail size stands in, which is a
    // scaled size and not necessarily that of the video.
    const int width = info ? info->width : poster ? poster->thumbnail.width : 0;
    const int height = info ? info->height : poster ? poster->thumbnail.height : 0;
    // Without a positive width and height there is no image entry, and the blurhash is left out
    // with it.
    if (width > 0 && height > 0) {
        facts.image = ImageMeta{width, height, poster ? poster->blurhash : std::nullopt};
    }
    if (poster) facts.thumbnail = poster->thumbnail;
    co_return facts;
}

}  // namespace

QCoro::Task<VideoFacts> PlatformVideoInspector::inspect(PickedFile file) {
    if (!isVideoType(file.contentType)) co_return VideoFacts{};
    // Copied into the coroutine's frame, so nothing after a suspension reads the inspector's
    // members.
    const std::shared_ptr<const video_tools::VideoTools> tools = _tools;
    const std::chrono::milliseconds limit = _limit;
    try {
        if (file.path) {
            auto reading = readFacts(tools, video_tools::VideoFile{*file.path}, limit);
            VideoFacts facts = co_await std::move(reading);
            co_return facts;
        }
        if (!file.bytes.isEmpty()) {
            // The bytes become a private temporary file for the two native calls, gone afterwards.
            std::function<QCoro::Task<VideoFacts>(video_tools::VideoFile)> body = [tools, limit](video_tools::VideoFile local) {
                // This lambda is not a coroutine itself: it passes its captures on as readFacts'
                // parameters, so the task does not depend on the lambda afterwards.
                return readFacts(tools, std::move(local), limit);
            };
            auto reading = video_tools::withLocalSource<VideoFacts>(
                video_tools::VideoBytes{file.bytes, std::optional<QString>(file.contentType)}, tools->folder(), body);
            VideoFacts facts = co_await std::move(reading);
            co_return facts;
        }
    } catch (...) {
        logSafe(QStringLiteral("files: video facts unavailable"), std::current_exception());
    }
    co_return VideoFacts{};
}

}  // namespace vantery::files
