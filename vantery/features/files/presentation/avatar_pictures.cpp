#include "vantery/features/files/presentation/avatar_pictures.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFuture>
#include <QtCore/QUrl>
#include <qcorofuture.h>

#include "vantery/core/files/signed_download.h"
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

}  // namespace vantery::files
