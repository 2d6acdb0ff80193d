/*
 * Decodes pictures at reduced size and derives pixels, JPEG and PNG bytes, image facts and avatars
 * from the result. Both decoding entry points end in readScaled, which checks the reported size
 * and sets the scale before any pixels are read. The plain functions do the work on the calling
 * thread; the coroutines copy their arguments into a job, run it through QtConcurrent and resume
 * with its result. Failure to decode travels up as an empty optional.
 */
#include "vantery/features/files/presentation/image_tools.h"

#include <cxxabi.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "vantery/features/files/data/jpeg_encoder.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/domain/thumbnail_upload.h"

namespace vantery::files {

namespace image_tools_internal {

// The limit is global to QImageReader, so it also governs readers made elsewhere in the process. A
// static local is initialised once even when several worker threads arrive together.
void limitReaders() {
    static const bool once = [] {
        QImageReader::setAllocationLimit(kDecodeAllocationLimitMb);
        return true;
    }();
    (void)once;
}

// Needs a fresh reader and a `maxSide` of at least 1, since std::clamp requires its bounds in
// order. The scale must be set before read() to have an effect.
std::optional<ScaledImage> readScaled(QImageReader &reader, int maxSide) {
    limitReaders();
    reader.setAutoTransform(true);
    // The intrinsic size, before the reader's orientation.
    const QSize raw = reader.size();
    // Widened to 64 bits so the product cannot overflow: 60,000 × 60,000 is 3.6 billion, too much
    // for an int. An unreadable size is reported as -1 × -1 and fails the first check.
    const qint64 w = raw.width();
    const qint64 h = raw.height();
    if (w < 1 || h < 1 || w * h > kMaxDecodedPixels) return std::nullopt;
    const qint64 longer = std::max(w, h);
    if (maxSide < longer) {
        // For 4000 × 3000 and a limit of 320 the factor is 0.08, giving 320 × 240. A 3000 × 2
        // strip at 100 would round to a height of 0, which the clamp raises to 1.
        const double s = double(maxSide) / double(longer);
        const int tw = std::clamp(int(std::lround(double(w) * s)), 1, maxSide);
        const int th = std::clamp(int(std::lround(double(h) * s)), 1, maxSide);
        reader.setScaledSize(QSize(tw, th));
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // This bit is set for the 90 and 270 degree turns, mirrored or not. read() has already turned
    // the picture, but `w` and `h` are from before the turn, so they are swapped here.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    ScaledImage out;
    out.image = std::move(image);
    out.sourceWidth = int(turned ? h : w);
    out.sourceHeight = int(turned ? w : h);
    return out;
}

}  // namespace image_tools_internal

using namespace image_tools_internal;

std::optional<ScaledImage> decodeImageScaled(const QByteArray &bytes, int maxSide) {
    // QBuffer wants a mutable array. `data` is declared before the buffer and the reader, so it
    // outlives both.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    return readScaled(reader, maxSide);
}

std::optional<ScaledImage> decodeImageFileScaled(const QString &path, int maxSide) {
    QImageReader reader(path);
    return readScaled(reader, maxSide);
}

std::optional<QByteArray> rgbaPixelsOf(const QImage &image) {
    if (image.isNull()) return std::nullopt;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull()) return std::nullopt;
    const qsizetype row = qsizetype(rgba.width()) * 4;
    // Left uninitialised because the loop fills it completely, one row of width × 4 bytes at a
    // time; any padding at the end of a scan line is left behind.
    QByteArray out(row * rgba.height(), Qt::Uninitialized);
    for (int y = 0; y < rgba.height(); ++y) {
        std::memcpy(out.data() + row * y, rgba.constScanLine(y), std::size_t(row));
    }
    return out;
}

std::optional<ScaledPixels> decodeScaled(const QByteArray &bytes, int maxSide) {
    std::optional<ScaledImage> decoded = decodeImageScaled(bytes, maxSide);
    if (!decoded) return std::nullopt;
    std::optional<QByteArray> pixels = rgbaPixelsOf(decoded->image);
    if (!pixels) return std::nullopt;
    return ScaledPixels{std::move(*pixels), decoded->image.width(), decoded->image.height(), decoded->sourceWidth,
                        decoded->sourceHeight};
}

void flattenOnWhite(QByteArray &pixels) {
    auto *p = reinterpret_cast<uchar *>(pixels.data());
    // Rounded down to whole pixels, so stray bytes at the end are not touched.
    const qsizetype n = pixels.size() / 4 * 4;
    for (qsizetype i = 0; i < n; i += 4) {
        const int a = p[i + 3];
        if (a == 255) continue;
        // Premultiplied colour already carries its alpha, so white adds just the remaining 255 -
        // a: (100, 50, 0) at alpha 128 becomes (227, 177, 127). The cap matters when a colour
        // exceeds its alpha, as 250 at alpha 100 would reach 405.
        for (int c = 0; c < 3; ++c) p[i + c] = uchar(std::min(255, p[i + c] + 255 - a));
        p[i + 3] = 255;
    }
}

std::optional<QByteArray> encodeJpegToFit(const QByteArray &pixels, int width, int height) {
    // Built once outside the loop, so the up to seven attempts share this work and differ in
    // quality alone.
    const JpegCoefficients coefficients(pixels, width, height);
    for (int quality = 80; quality >= 20; quality -= 10) {
        QByteArray jpeg = coefficients.encode(quality);
        if (jpeg.size() <= kThumbnailMaxBytes) return jpeg;
    }
    return std::nullopt;
}

std::optional<QByteArray> encodePng(const QImage &image) {
    if (image.isNull()) return std::nullopt;
    QByteArray out;
    QBuffer sink(&out);
    if (!sink.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&sink, "png");
    if (!writer.write(image) || out.isEmpty()) return std::nullopt;
    return out;
}

QCoro::Task<QByteArray> encodeJpegInBackground(QByteArray pixels, int width, int height) {
    // The job holds its own copies and touches nothing in the coroutine's frame from the worker
    // thread.
    auto job = [pixels, width, height] { return encodeJpeg(pixels, width, height); };
    QFuture<QByteArray> encoded = QtConcurrent::run(job);
    co_await encoded;
    QByteArray result = encoded.result();
    co_return result;
}

std::optional<ImageMeta> imageMetaOf(const QByteArray &bytes) {
    std::optional<ScaledImage> decoded = decodeImageScaled(bytes, kImageFactsSide);
    if (!decoded) return std::nullopt;
    ImageMeta meta{decoded->sourceWidth, decoded->sourceHeight, std::nullopt};
    // A failed blurhash costs the hash alone; the width and height already in `meta` are still
    // returned.
    try {
        if (std::optional<QByteArray> pixels = rgbaPixelsOf(decoded->image)) {
            meta.blurhash = encodeBlurhash(*pixels, decoded->image.width(), decoded->image.height());
        }
    } catch (const std::exception &) {
        meta.blurhash.reset();
    }
    return meta;
}

QCoro::Task<std::optional<ImageMeta>> inspectImage(QByteArray bytes) {
    auto job = [bytes] { return imageMetaOf(bytes); };
    QFuture<std::optional<ImageMeta>> inspected = QtConcurrent::run(job);
    co_await inspected;
    std::optional<ImageMeta> result = inspected.result();
    co_return result;
}

std::optional<PreparedAvatar> preparedAvatarOf(const QByteArray &bytes, const QString &contentType) {
    try {
        // Decoding comes first even for bytes that will be passed on unchanged, so a broken
        // picture is refused whatever type it claims.
        std::optional<ScaledImage> decoded = decodeImageScaled(bytes, kAvatarMaxSide);
        if (!decoded) return std::nullopt;
        const bool keptType = contentType == QLatin1String("image/jpeg") ||
                              contentType == QLatin1String("image/webp") || contentType == QLatin1String("image/gif");
        // All three conditions must hold. A 400 × 400 JPEG of 3,000,000 bytes is over the byte
        // limit and becomes a PNG of the same dimensions; a small PNG is re-encoded because its
        // type is not in the list.
        if (std::max(decoded->sourceWidth, decoded->sourceHeight) <= kAvatarMaxSide &&
            bytes.size() <= kAvatarPassBytes && keptType) {
            return PreparedAvatar{bytes, contentType};
        }
        std::optional<QByteArray> png = encodePng(decoded->image);
        if (!png) return std::nullopt;
        return PreparedAvatar{std::move(*png), QStringLiteral("image/png")};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<PreparedAvatar>> prepareAvatar(QByteArray bytes, QString contentType) {
    auto job = [bytes, contentType] { return preparedAvatarOf(bytes, contentType); };
    QFuture<std::optional<PreparedAvatar>> prepared = QtConcurrent::run(job);
    co_await prepared;
    std::optional<PreparedAvatar> result = prepared.result();
    co_return result;
}

QString errorTypeName(const std::exception &error) {
    const char *mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter. If it fails, the
    // mangled name is returned instead.
    std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return QString::fromLatin1(status == 0 && readable ? readable.get() : mangled);
}

}  // namespace vantery::files
