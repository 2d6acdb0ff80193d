/*
 * Decides whether a photo needs a smaller or more portable copy, and makes it. Decoding, scaling
 * and PNG writing happen in one worker job, which answers with one of three outcomes: keep,
 * finished file, or raw pixels. Only the pixels go on to a second, separately awaited JPEG step,
 * after which the result may still lose to the original on size. Each keep path returns the
 * caller's own pointer, not an equal copy, because that identity is what callers test.
 */
#include "vantery/features/files/data/photo_downscale.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDebug>
#include <variant>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/presentation/image_tools.h"

namespace vantery::files {

namespace downscale_internal {

const QString kPng = QStringLiteral("image/png");
const QString kJpeg = QStringLiteral("image/jpeg");

bool consideredType(const QString &type) {
    return type == kPng || type == kJpeg || type == QLatin1String("image/bmp") || type == QLatin1String("image/heic") ||
           type == QLatin1String("image/heif");
}

// These types are replaced by the JPEG even when it is larger; for an input that is already JPEG,
// size decides unless it is too wide.
bool mustConvert(const QString &type) {
    return type == QLatin1String("image/bmp") || type == QLatin1String("image/heic") ||
           type == QLatin1String("image/heif");
}

// A path-backed file may carry no bytes, so its recorded size is used instead.
qint64 inputSize(const PickedFile &file) { return file.path ? file.size : qint64(file.bytes.size()); }

PickedFileRef madeFile(QString name, QByteArray bytes, QString contentType) {
    auto out = std::make_shared<PickedFile>();
    out->name = std::move(name);
    out->bytes = std::move(bytes);
    out->contentType = std::move(contentType);
    return out;
}

// What the decode on the worker decided: keep the file, a finished new file, or pixels that
// still need their JPEG.
struct KeepFile {};
struct PixelsToEncode {
    QByteArray pixels;
    int width = 0;
    int height = 0;
    // Carried along because the pixels are already scaled and no longer show how wide the source
    // was.
    bool tooWide = false;
};
using Decision = std::variant<KeepFile, PickedFileRef, PixelsToEncode>;

void keptAsIs(const std::exception &e) {
    qDebug().noquote() << QStringLiteral("photos: kept as is (") + errorTypeName(e) + QStringLiteral(")");
}

Decision decide(const PickedFile &file) {
    try {
        const QString &ct = file.contentType;
        if (!consideredType(ct)) return KeepFile{};
        std::optional<ScaledImage> decoded = file.bytes.isEmpty() && file.path
                                                 ? decodeImageFileScaled(*file.path, PlatformPhotoDownscaler::maxSide)
                                                 : decodeImageScaled(file.bytes, PlatformPhotoDownscaler::maxSide);
        if (!decoded) return KeepFile{};
        // Measured on the source, since the decoded image already fits: a 4000 × 3000 photo
        // arrives here as 2560 × 1920.
        const bool tooWide = std::max(decoded->sourceWidth, decoded->sourceHeight) > PlatformPhotoDownscaler::maxSide;
        if (ct == kPng) {
            // A PNG is judged by its dimensions alone; a heavy one within the limit is kept.
            if (!tooWide) return KeepFile{};
            std::optional<QByteArray> png = encodePng(decoded->image);
            if (!png) return KeepFile{};
            return madeFile(file.name, std::move(*png), kPng);
        }
        // The limit is inclusive: a JPEG of exactly 1,572,864 bytes is kept, one byte more is
        // encoded again.
        if (!tooWide && !mustConvert(ct) && inputSize(file) <= PlatformPhotoDownscaler::minBytes) return KeepFile{};
        std::optional<QByteArray> pixels = rgbaPixelsOf(decoded->image);
        if (!pixels) return KeepFile{};
        PixelsToEncode out{std::move(*pixels), decoded->image.width(), decoded->image.height(), tooWide};
        // Frees the decoded image before the next step, as its pixels and dimensions have been
        // copied out above.
        decoded.reset();
        // JPEG has no alpha channel, so transparency has to be resolved before encoding.
        flattenOnWhite(out.pixels);
        return out;
    } catch (const std::exception &e) {
        keptAsIs(e);
        return KeepFile{};
    }
}

}  // namespace downscale_internal

using namespace downscale_internal;

QCoro::Task<PickedFileRef> PlatformPhotoDownscaler::downscale(PickedFileRef file) const {
    if (!file) co_return file;
    // The worker gets its own PickedFile; its byte array shares storage with the original, so the
    // copy is cheap.
    PickedFile copy = *file;
    auto job = [copy] { return decide(copy); };
    QFuture<Decision> decided = QtConcurrent::run(job);
    co_await decided;
    Decision decision = decided.result();
    if (std::holds_alternative<KeepFile>(decision)) co_return file;
    if (auto *made = std::get_if<PickedFileRef>(&decision)) {
        PickedFileRef out = *made;
        co_return out;
    }
    PixelsToEncode pixels = std::get<PixelsToEncode>(std::move(decision));
    QByteArray jpeg;
    try {
        auto encoding = encodeJpegInBackground(pixels.pixels, pixels.width, pixels.height);
        jpeg = co_await std::move(encoding);
    } catch (const std::exception &e) {
        keptAsIs(e);
        co_return file;
    }
    const QString &ct = file->contentType;
    // A JPEG within the side limit that went from 2.0 to 2.3 MiB is discarded here, and a tie also
    // keeps the original. Too wide photos and the must-convert types skip this test.
    if (!pixels.tooWide && !mustConvert(ct) && qint64(jpeg.size()) >= inputSize(*file)) co_return file;
    // A JPEG keeps its name, even with the extension ".jpeg"; other types get a JPEG name, such as
    // "scan.bmp" to "scan.jpg".
    PickedFileRef out = madeFile(ct == kJpeg ? file->name : jpegFileName(file->name), std::move(jpeg), kJpeg);
    co_return out;
}

const Provider<std::shared_ptr<const PhotoDownscaler>> photoDownscalerProvider(
    QStringLiteral("photoDownscalerProvider"),
    [](Ref &) -> std::shared_ptr<const PhotoDownscaler> { return std::make_shared<PlatformPhotoDownscaler>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::files
