#include "vantery/features/files/presentation/avatar_pictures.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFuture>
#include <QtCore/QUrl>
#include <qcorofuture.h>

#include "vantery/core/files/signed_download.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/presentation/remote_file_image.h"

namespace vantery::files {

QCoro::Task<QImage> DownloadedAvatarImages::fetch(QString url) {
    // Any failure leaves the initials: the caller treats a null picture as none.
    if (!_downloads) co_return QImage();
    auto getting = _downloads->get(QUrl(url));
    DownloadedBody body = co_await std::move(getting);
    auto reading = body.readAll(kMaxBytes);
    const QByteArray bytes = co_await std::move(reading);
    auto job = [bytes] { return decodePicture(bytes, QSize(kSide, kSide)); };
    QFuture<QImage> decoding = QtConcurrent::run(job);
    QImage picture = co_await decoding;
    co_return picture;
}

bool CachedAvatarImages::keeps(const AvatarRef &ref) const {
    if (!_cached || !ref.key || ref.key->isEmpty()) return false;
    if (ref.target == QLatin1String("orgMember") || ref.target == QLatin1String("org")) return ref.id == _cached->orgId();
    return ref.target == QLatin1String("profile") || ref.target == QLatin1String("app");
}

QCoro::Task<QImage> CachedAvatarImages::load(AvatarRef ref) {
    const std::shared_ptr<CachedFiles> cached = _cached;
    auto loading = cached->avatar(std::move(ref));
    const std::optional<QByteArray> bytes = co_await std::move(loading);
    if (!bytes || bytes->isEmpty()) throw NoAvatarImage();
    const QByteArray data = *bytes;
    auto job = [data] { return decodePicture(data, QSize(DownloadedAvatarImages::kSide, DownloadedAvatarImages::kSide)); };
    QFuture<QImage> decoding = QtConcurrent::run(job);
    QImage picture = co_await decoding;
    if (picture.isNull()) throw NoAvatarImage();
    co_return picture;
}

}  // namespace vantery::files
