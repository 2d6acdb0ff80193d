#include "vantery/features/messages/presentation/timeline/timeline_media.h"

#include <QtGui/QGuiApplication>

#include "vantery/core/files/signed_download.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/features/files/presentation/photo_viewer.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/remote_file_image.h"

namespace vantery::timeline {

using namespace vantery::files;

AppTimelineMedia::AppTimelineMedia(ProviderContainer *container)
    : _container(container),
      _notices(std::make_unique<TimelineMediaNotices>()),
      _facts(std::make_shared<FileFactsWatch>(container)) {
    if (_container) {
        try {
            _pictures = _container->read(filePicturesProvider);
            _queued = _container->read(queuedUploadProvider);
        } catch (...) {
        }
    }
    TimelineMediaNotices *notices = _notices.get();
    QObject::connect(_facts.get(), &FileFactsWatch::factsChanged, notices,
                     [notices](const QString &) { Q_EMIT notices->factsChanged(); });
    if (_pictures) {
        auto *shown = &_shown;
        QObject::connect(_pictures.get(), &FilePictures::pictureReady, notices, [notices, shown](const QString &) {
            shown->clear();
            Q_EMIT notices->picturesChanged();
        });
    }
    if (_queued) {
        QObject::connect(_queued.get(), &QueuedUploadSource::changed, notices,
                         [notices](const QString &) { Q_EMIT notices->factsChanged(); });
    }
}

AppTimelineMedia::~AppTimelineMedia() = default;

void AppTimelineMedia::openPhotos(const QList<MessagePhoto> &photos, int index, QWidget *host) const {
    if (photos.isEmpty()) return;
    showPhotoViewer(host, _container, photos, index);
}

std::optional<FileInfo> AppTimelineMedia::fileInfo(const QString &fileId) const { return _facts->facts(fileId).info; }

QPixmap AppTimelineMedia::thumbnail(const QString &fileId, QSize size) const {
    const std::optional<FileInfo> info = _facts->facts(fileId).info;
    if (!info) return {};
    const QString key = fileId + u'/' + QString::number(size.width()) + u'x' + QString::number(size.height());
    if (auto it = _shown.constFind(key); it != _shown.constEnd()) {
        _shownAs.insert(fileId, QStringLiteral("picture"));
        return *it;
    }
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QImage picture;
    const bool ready = info->status == FileStatus::ready;
    if (ready && _pictures && _container && (isImageContentType(info->contentType) || info->isVideo())) {
        const QSize pixels = (QSizeF(size) * dpr).toSize();
        FileImage image;
        if (info->isVideo()) {
            std::shared_ptr<CachedFiles> cached = _container->read(cachedFilesProvider);
            image = cached ? cachedFileImage(fileId, cached, CachedImageKind::thumbnail)
                           : remoteThumbnailImage(fileId, _container->read(fileRepositoryProvider),
                                                  _container->read(fileDownloadsProvider));
        } else {
            image = previewImageOf(_container, fileId);
        }
        picture = _pictures->picture(image, pixels);
        if (!picture.isNull()) picture.setDevicePixelRatio(dpr);
    }
    QPixmap out;
    if (!picture.isNull()) {
        out = QPixmap::fromImage(picture);
        _shown.insert(key, out);
        _shownAs.insert(fileId, QStringLiteral("picture"));
        return out;
    }
    // The blurhash until the picture is there (not kept: the picture replaces it).
    const QImage blur = blurhashPicture(info->blurhash);
    if (!blur.isNull()) _shownAs.insert(fileId, QStringLiteral("blurhash"));
    return blur.isNull() ? QPixmap() : QPixmap::fromImage(blur);
}

bool AppTimelineMedia::uploadQueued(const QString &fileId) const { return _queued && _queued->queued(fileId); }

bool AppTimelineMedia::uploadFailed(const QString &fileId) const {
    if (!_queued) return false;
    const std::optional<QueuedUploadView> q = _queued->queued(fileId);
    return q && q->failed;
}

std::optional<double> AppTimelineMedia::compressionProgress(const QString &fileId) const {
    if (!_queued) return std::nullopt;
    const std::optional<QueuedUploadView> q = _queued->queued(fileId);
    return q ? q->compression : std::nullopt;
}

}  // namespace vantery::timeline
