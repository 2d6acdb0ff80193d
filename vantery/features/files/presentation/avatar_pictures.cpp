/*
 * Turns avatar bytes into small pictures, taken either from a downloaded link or from the file
 * cache. Both coroutines wait for the bytes, run the same decoder on a thread pool thread and wait
 * for its result. They differ when the bytes give no picture: the link path answers a null image,
 * while the cache path throws, so a caller of the cache path never receives a null one.
 */
#include "vantery/features/files/presentation/avatar_pictures.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QFuture>
#include <QtGui/QImageReader>
#include <QtCore/QUrl>
#include <qcorofuture.h>

#include "vantery/core/files/signed_download.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/presentation/remote_file_image.h"

namespace vantery::files {

namespace {
// A null image has no alpha channel, so it answers false here and passes on through the decoder
// still null.
bool drawsNothing(const QImage &image) {
    if (!image.hasAlphaChannel()) return false;
    // One fixed 32-bit layout lets each scan line be read as QRgb, whatever format the decoder
    // chose.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 0) return false;
        }
    }
    return true;
}
}  // namespace

QImage decodeAvatarPicture(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader header(&buffer);
    // The app uploads its pictures in these formats only; a drawing (an SVG) is another client's,
    // and its renderer walks whatever chain of `<use>` it holds.
    const QByteArray format = header.format();
    if (format != "png" && format != "jpeg" && format != "webp" && format != "gif") return {};
    const QSize source = header.size();
    // The size comes from the header, before any pixel is decoded. The product is taken in 64 bits
    // because two large int sides could overflow. 4096 x 4096 gives 16,777,216 and still passes;
    // one more column does not.
    if (!source.isValid() || qint64(source.width()) * source.height() > DownloadedAvatarImages::kMaxSourcePixels) {
        return {};
    }
    QImage picture = decodePicture(bytes, QSize(DownloadedAvatarImages::kSide, DownloadedAvatarImages::kSide));
    return drawsNothing(picture) ? QImage() : picture;
}

QCoro::Task<QImage> DownloadedAvatarImages::fetch(QString url) {
    // Any failure leaves the initials: the caller treats a null picture as none.
    if (!_downloads) co_return QImage();
    auto getting = _downloads->get(QUrl(url));
    DownloadedBody body = co_await std::move(getting);
    auto reading = body.readAll(kMaxBytes);
    const QByteArray bytes = co_await std::move(reading);
    auto job = [bytes] { return decodeAvatarPicture(bytes); };
    QFuture<QImage> decoding = QtConcurrent::run(job);
    QImage picture = co_await decoding;
    co_return picture;
}

bool CachedAvatarImages::keeps(const AvatarRef &ref) const {
    if (!_cached || !ref.key || ref.key->isEmpty()) return false;
    // Organisation and member pictures count only when their id is the cache's own organisation;
    // the two targets below need no such match.
    if (ref.target == QLatin1String("orgMember") || ref.target == QLatin1String("org")) return ref.id == _cached->orgId();
    return ref.target == QLatin1String("profile") || ref.target == QLatin1String("app");
}

QCoro::Task<QImage> CachedAvatarImages::load(AvatarRef ref) {
    // This local share keeps the cache alive across the waits, even if this object is destroyed
    // meanwhile.
    const std::shared_ptr<CachedFiles> cached = _cached;
    auto loading = cached->avatar(std::move(ref));
    const std::optional<QByteArray> bytes = co_await std::move(loading);
    if (!bytes || bytes->isEmpty()) throw NoAvatarImage();
    const QByteArray data = *bytes;
    auto job = [data] { return decodeAvatarPicture(data); };
    QFuture<QImage> decoding = QtConcurrent::run(job);
    QImage picture = co_await decoding;
    if (picture.isNull()) throw NoAvatarImage();
    co_return picture;
}

}  // namespace vantery::files
