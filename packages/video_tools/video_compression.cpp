/*
 * Turns a video source into a private output file, by copying when the source already fits and by
 * a native encode otherwise. compressVideo makes one State, shared by the handle it returns and
 * the coroutines behind it, and starts runCompression, which hands compressBody a local file.
 * compressBody makes the output file first, tries passThrough, and calls the platform when that
 * gives nothing. The canceled and nativeStarted flags of the State are where cancel() and
 * compressBody meet. The relay closes before the result or the error reaches whoever awaits
 * done().
 */
#include "packages/video_tools/video_compression.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "packages/video_tools/mp4_scrub.h"
#include "packages/video_tools/video_tools_platform.h"

namespace vantery::video_tools {

void ProgressRelay::add(double value) {
    if (_closed || std::isnan(value)) return;
    const double clamped = std::clamp(value, 0.0, 1.0);
    if (clamped <= _last) return;
    _last = clamped;
    Q_EMIT progress(clamped);
}

// The flag is set before the signal, so a slot that calls close() or add() again does nothing.
void ProgressRelay::close() {
    if (_closed) return;
    _closed = true;
    Q_EMIT closed();
}

QString newCompressionId() {
    static std::atomic<quint64> sequence{0};
    // The time part is milliseconds times 1000, so calls within one millisecond share it and the
    // atomic counter tells them apart: at 5 ms the first two ids would be c5000_1 and c5000_2.
    return QLatin1Char('c') + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) + QLatin1Char('_') +
           QString::number(++sequence);
}

std::optional<QString> passThroughContainerOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<QString> type = sniffVideoContentType(file.read(64));
    // An empty type equals neither literal, so unrecognised bytes end up as none too.
    if (type == QStringLiteral("video/mp4") || type == QStringLiteral("video/quicktime")) return type;
    return std::nullopt;
}

// An unknown codec fails, since an empty optional differs from any value, while an unknown HDR
// flag or frame rate passes. The duration must be known because the average bitrate is worked out
// from it.
bool canPassThrough(const VideoInfo &info, qint64 sizeBytes, int maxBitrate) {
    if (info.codec != QStringLiteral("h264")) return false;
    if (info.isHdr == true) return false;
    if (!info.durationMs || *info.durationMs <= 0) return false;
    if (std::max(info.width, info.height) > 1280) return false;
    if (info.frameRate && *info.frameRate > 30.5) return false;
    // 3,750,000 bytes in 10,000 ms come to exactly 3,000,000 bit/s, which still passes the default
    // limit. Working in double keeps the multiplication from overflowing for huge files.
    return double(sizeBytes) * 8.0 * 1000.0 / double(*info.durationMs) <= double(maxBitrate);
}

// Owned jointly by the handle and the running coroutines, so the relay and the flags last as long
// as either needs them.
struct VideoCompression::State {
    QString id;
    std::shared_ptr<VideoToolsPlatform> platform;
    ProgressRelay relay;
    bool canceled = false;
    bool nativeStarted = false;
};

VideoCompression::VideoCompression(std::shared_ptr<State> state, QCoro::Task<CompressedVideo> done)
    : _state(std::move(state)), _done(std::move(done)) {}

const QString &VideoCompression::id() const { return _state->id; }
ProgressRelay &VideoCompression::progress() const { return _state->relay; }

QCoro::Task<void> VideoCompression::cancel() {
    // The local pointer keeps the State alive while the native answer is awaited, even if the
    // handle is destroyed meanwhile.
    const std::shared_ptr<State> state = _state;
    if (state->canceled) co_return;
    state->canceled = true;
    // Before the native call the flag is enough: compressBody throws at its next check.
    if (state->nativeStarted) {
        auto canceling = state->platform->cancelCompress(state->id);
        co_await std::move(canceling);
    }
}

namespace {

// A file made exclusively for this compression; never an existing one or a link.
void createExclusive(const QString &path) {
    // O_EXCL makes an existing name an error, and 0600 leaves the file to its owner. The
    // descriptor is closed at once; what counts is that the name is taken with the right mode.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "video_tools: the output file cannot be made");
    ::close(fd);
}

// Copies into the already made output file (truncated first, never through a link).
void copyInto(const QString &from, const QString &to) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::system_error(errno, std::generic_category(), "video_tools: the video cannot be read");
    // There is no O_CREAT here, so createExclusive must have run first; the mode it set is kept.
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(in);
        throw std::system_error(error, std::generic_category(), "video_tools: the copy cannot be written");
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) break;
        ssize_t done = 0;
        // write() may take fewer bytes than offered, so the rest is offered again from `done` on.
        while (done < got) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // A write of 0 bytes sets no errno; calling it EIO ends the loop, which would
                // otherwise spin.
                error = put < 0 ? errno : EIO;
                break;
            }
            done += put;
        }
        // The break above leaves just the inner loop.
        if (error) break;
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts, unless an
    // earlier error is already held.
    if (::close(out) != 0 && !error) error = errno;
    if (error) throw std::system_error(error, std::generic_category(), "video_tools: copying the video failed");
}

qint64 fileLength(const QString &path) { return QFile(path).size(); }

// Gives none when the video has to be encoded, and throws when the copy itself fails. The
// parameters are taken by value because they must outlive the suspensions in the coroutine's
// frame.
QCoro::Task<std::optional<CompressedVideo>> passThrough(std::shared_ptr<VideoToolsPlatform> platform, QString path,
                                                        QString output, VideoCompressOptions options) {
    const qint64 size = fileLength(path);
    const std::optional<QString> container = passThroughContainerOf(path);
    if (!container) co_return std::nullopt;
    std::optional<VideoInfo> info;
    try {
        auto probing = platform->probe(path);
        info = co_await std::move(probing);
    } catch (...) {
        // A failed probe is not final: the encoder still gets its try, and its error is the one
        // reported.
        co_return std::nullopt;
    }
    if (!canPassThrough(*info, size, options.passThroughBitrate)) co_return std::nullopt;
    copyInto(path, output);
    try {
        auto scrubbing = scrubMp4Metadata(output);
        co_await std::move(scrubbing);
    } catch (const Mp4FormatError &) {
        // Re-encoded instead; the native side writes the output afresh.
        co_return std::nullopt;
    }
    CompressedVideo video;
    video.path = output;
    // Measured again, on the scrubbed copy rather than the source.
    video.sizeBytes = fileLength(output);
    video.width = info->width;
    video.height = info->height;
    video.durationMs = info->durationMs;
    video.contentType = *container;
    video.passedThrough = true;
    co_return video;
}

QCoro::Task<CompressedVideo> compressBody(std::shared_ptr<VideoCompression::State> state, VideoFile input,
                                          VideoCompressOptions options, QString folder) {
    const QString output = folder + QStringLiteral("/video_tools_out_") + state->id + QStringLiteral(".mp4");
    // Must stay outside the try: if the name is already taken, the handler below would delete a
    // file this compression did not make.
    createExclusive(output);
    try {
        auto trying = passThrough(state->platform, input.path, output, options);
        const std::optional<CompressedVideo> copied = co_await std::move(trying);
        if (copied) {
            // cancel() during the probe or the scrub merely sets the flag, so without this check a
            // canceled copy would be delivered.
            if (state->canceled) throw VideoToolsException(QStringLiteral("canceled"));
            state->relay.add(1.0);
            co_return *copied;
        }
        if (state->canceled) throw VideoToolsException(QStringLiteral("canceled"));
        // Nothing suspends between the check above and this line, so a cancel() on the same thread
        // either is seen by the check or finds the flag set and asks the platform to stop.
        state->nativeStarted = true;
        // The callback holds no share of the State, so it does not prolong its life; progress that
        // comes after the relay is gone is dropped.
        QPointer<ProgressRelay> relay(&state->relay);
        auto onProgress = [relay](double fraction) {
            if (relay) relay->add(fraction);
        };
        auto compressing = state->platform->compressFile(state->id, input.path, onProgress, options, output);
        CompressedVideo video = co_await std::move(compressing);
        try {
            auto scrubbing = scrubMp4Metadata(video.path);
            co_await std::move(scrubbing);
        } catch (const Mp4FormatError &error) {
            // The platform may name another file than the one asked for, and the outer handler
            // deletes just `output`.
            if (video.path != output) deleteQuietly(video.path);
            throw VideoToolsException(QStringLiteral("export_failed"),
                                      QStringLiteral("output unreadable: ") + QString::fromUtf8(error.what()));
        }
        // Sent after the scrub, so 1.0 means the file is ready and not merely encoded.
        state->relay.add(1.0);
        co_return video;
    } catch (...) {
        // A failed or canceled compression leaves none of the user's video behind.
        deleteQuietly(output);
        throw;
    }
}

QCoro::Task<CompressedVideo> runCompression(std::shared_ptr<VideoCompression::State> state, VideoSource source,
                                            VideoCompressOptions options, TempFolderFn folder) {
    std::exception_ptr failure;
    std::optional<CompressedVideo> result;
    try {
        // Called inside the try, so a failing folder function closes the relay as well.
        const QString dir = folder();
        // A plain lambda, not a coroutine: compressBody copies what it needs into its own frame,
        // so its task does not depend on the closure once the call has returned.
        std::function<QCoro::Task<CompressedVideo>(VideoFile)> body = [state, options, dir](VideoFile file) {
            return compressBody(state, std::move(file), options, dir);
        };
        auto running = withLocalSource<CompressedVideo>(std::move(source), folder, body);
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is held back until here so that success and error both close the relay before
    // the awaiting side resumes.
    state->relay.close();
    if (failure) std::rethrow_exception(failure);
    CompressedVideo out = std::move(*result);
    co_return out;
}

QCoro::Task<QByteArray> posterOfFile(std::shared_ptr<VideoToolsPlatform> platform, VideoFile file) {
    auto asking = platform->poster(file.path, 1000);
    QByteArray bytes = co_await std::move(asking);
    co_return bytes;
}

QCoro::Task<VideoInfo> probeOfFile(std::shared_ptr<VideoToolsPlatform> platform, VideoFile file) {
    auto asking = platform->probe(file.path);
    VideoInfo info = co_await std::move(asking);
    co_return info;
}

}  // namespace

std::shared_ptr<VideoCompression> compressVideo(std::shared_ptr<VideoToolsPlatform> platform, VideoSource source,
                                                VideoCompressOptions options, TempFolderFn folder) {
    auto state = std::make_shared<VideoCompression::State>();
    state->id = newCompressionId();
    state->platform = std::move(platform);
    // The task starts eagerly and runs to its first suspension before the handle exists. An error
    // from that stretch is kept in the task and surfaces when done() is awaited.
    auto running = runCompression(state, std::move(source), options, std::move(folder));
    return std::make_shared<VideoCompression>(state, std::move(running));
}

VideoTools::VideoTools(std::shared_ptr<VideoToolsPlatform> platform, TempFolderFn folder)
    : _platform(std::move(platform)), _folder(std::move(folder)) {}

QCoro::Task<VideoInfo> VideoTools::probe(VideoSource source) const {
    // Captured instead of `this`, so the body does not depend on the VideoTools object.
    const std::shared_ptr<VideoToolsPlatform> platform = _platform;
    std::function<QCoro::Task<VideoInfo>(VideoFile)> body = [platform](VideoFile file) {
        return probeOfFile(platform, std::move(file));
    };
    auto running = withLocalSource<VideoInfo>(std::move(source), _folder, body);
    VideoInfo info = co_await std::move(running);
    co_return info;
}

QCoro::Task<QByteArray> VideoTools::poster(VideoSource source) const {
    const std::shared_ptr<VideoToolsPlatform> platform = _platform;
    std::function<QCoro::Task<QByteArray>(VideoFile)> body = [platform](VideoFile file) {
        return posterOfFile(platform, std::move(file));
    };
    auto running = withLocalSource<QByteArray>(std::move(source), _folder, body);
    QByteArray bytes = co_await std::move(running);
    co_return bytes;
}

std::shared_ptr<VideoCompression> VideoTools::compress(VideoFile file) const {
    return compressVideo(_platform, VideoSource(std::move(file)), VideoCompressOptions{}, _folder);
}

}  // namespace vantery::video_tools
