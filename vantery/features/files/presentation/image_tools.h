#pragma once

// One scaled decode step over Qt's image readers and what is built on it: raw pixels,
// flattening onto white, the thumbnail's fitting to its byte budget, the background JPEG
// encode, an image's facts (size and blurhash) and avatar pictures.
//
// Every reader first reports the intrinsic size; images above 100 megapixels are treated as
// undecodable (no reader can scale a PNG while decoding it), and readers allocate at most
// 512 MB.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <optional>

#include "vantery/features/files/domain/image_meta.h"

namespace vantery::files {

inline constexpr qint64 kMaxDecodedPixels = 100'000'000;
inline constexpr int kDecodeAllocationLimitMb = 512;
inline constexpr int kAvatarMaxSide = 512;
inline constexpr qint64 kAvatarPassBytes = 2'097'152;
inline constexpr int kImageFactsSide = 32;

// The first frame, at most `maxSide` on its longer side, with the source's own size.
struct ScaledImage {
    QImage image;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

// The pixels of a scaled decode: RGBA, premultiplied alpha, rows without gaps.
struct ScaledPixels {
    QByteArray pixels;
    int width = 0;
    int height = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

struct PreparedAvatar {
    QByteArray bytes;
    QString contentType;
};

// Never enlarges; orientation from the file's metadata is applied, and the source size is the
// oriented one. None when the image cannot be decoded or reports no size.
std::optional<ScaledImage> decodeImageScaled(const QByteArray &bytes, int maxSide);
std::optional<ScaledImage> decodeImageFileScaled(const QString &path, int maxSide);
std::optional<ScaledPixels> decodeScaled(const QByteArray &bytes, int maxSide);
// The image as premultiplied RGBA without gaps; none for a null image.
std::optional<QByteArray> rgbaPixelsOf(const QImage &image);
// Composites premultiplied pixels over white, in place; opaque pixels stay as they are.
void flattenOnWhite(QByteArray &pixels);
// The first JPEG of qualities 80, 70 … 20 of at most 65,536 bytes; none when none fits.
std::optional<QByteArray> encodeJpegToFit(const QByteArray &pixels, int width, int height);
std::optional<QByteArray> encodePng(const QImage &image);

// The JPEG of the pixels at quality 85, written on a worker thread.
QCoro::Task<QByteArray> encodeJpegInBackground(QByteArray pixels, int width, int height);

// Source size and blurhash (none when the small picture cannot be read); none when the bytes
// are not an image.
std::optional<ImageMeta> imageMetaOf(const QByteArray &bytes);
QCoro::Task<std::optional<ImageMeta>> inspectImage(QByteArray bytes);

// The bytes of a profile, organisation, agent or app picture: a small JPEG, WebP or GIF as it
// is (a GIF keeps its animation), anything else a PNG of at most 512 px; none when the
// picture cannot be decoded.
std::optional<PreparedAvatar> preparedAvatarOf(const QByteArray &bytes, const QString &contentType);
QCoro::Task<std::optional<PreparedAvatar>> prepareAvatar(QByteArray bytes, QString contentType);

// The readable name of an error's type, for the one-line debug reports of these helpers.
QString errorTypeName(const std::exception &error);

}  // namespace vantery::files
