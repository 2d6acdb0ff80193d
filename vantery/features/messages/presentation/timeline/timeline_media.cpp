#include "vantery/features/messages/presentation/timeline/timeline_media.h"

#include <QtGui/QGuiApplication>

#include "vantery/core/files/signed_download.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/features/files/presentation/photo_viewer.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/features/files/presentation/video/pending_video.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"

namespace vantery::timeline {

using namespace vantery::files;

namespace {
// Pictures held ready to paint: a few screens of photo rows.
constexpr size_t kShownPictures = 96;
}  // namespace

AppTimelineMedia::AppTimelineMedia(ProviderContainer *container)
    : _container(container),
      _notices(std::make_unique<TimelineMediaNotices>()),
      _facts(std::make_shared<FileFactsWatch>(container)) {
    if (_container) {
        // A read that throws leaves its pointer null and construction goes on. Each later use
        // tests the pointer, so a container lacking a provider gives fewer pictures, not a failed
        // list.
        try {
            _pictures = _container->read(filePicturesProvider);
            _queued = _container->read(queuedUploadProvider);
        } catch (...) {
        }
        try {
            _localPreviews = _container->read(localVideoPreviewsProvider);
        } catch (...) {
        }
        // Whatever is bound is used; without any the initials stay.
        try {
            _avatars = _container->read(paintedAvatarsProvider);
        } catch (...) {
        }
    }
    // The handlers capture this raw pointer, and the same object is the connections' context, so
    // Qt cuts the connections when the notices object is destroyed.
    TimelineMediaNotices *notices = _notices.get();
    if (_avatars) QObject::connect(_avatars.get(), &PaintedAvatars::arrived, notices, &TimelineMediaNotices::picturesChanged);
    QObject::connect(_facts.get(), &FileFactsWatch::factsChanged, notices,
                     [notices](const QString &) { Q_EMIT notices->factsChanged(); });
    if (_pictures) {
        auto *shown = &_shown;
        auto *order = &_shownOrder;
        // The signal names an image by its text, while the cache is keyed by file id and size, so
        // one arrival clears the whole cache. The hash and the order queue must be emptied
        // together because the queue lists the hash's keys.
        QObject::connect(_pictures.get(), &FilePictures::pictureReady, notices,
                         [notices, shown, order](const QString &) {
                             shown->clear();
                             order->clear();
                             Q_EMIT notices->picturesChanged();
                         });
        auto *failed = &_failed;
        // The failed set holds image texts, not file ids. pictureFailed() gets from a file id to
        // such a text through _imageOf.
        QObject::connect(_pictures.get(), &FilePictures::pictureFailed, notices, [notices, failed](const QString &text) {
            failed->insert(text);
            Q_EMIT notices->picturesChanged();
        });
    }
    if (_queued) {
        QObject::connect(_queued.get(), &QueuedUploadSource::changed, notices,
                         [notices](const QString &) { Q_EMIT notices->factsChanged(); });
    }
    if (_localPreviews) {
        auto *pictures = &_queuedPictures;
        // Dropping the stored poster makes the next thumbnail() call read the preview again
        // through queuedPicture().
        QObject::connect(_localPreviews.get(), &LocalVideoPreviews::changed, notices,
                         [notices, pictures](const QString &fileId) {
                             pictures->remove(fileId);
                             Q_EMIT notices->picturesChanged();
                         });
    }
}

// Coroutines started by queuedPicture() share this flag. Setting it false stops them from touching
// this object's hash and notices once their wait is over.
AppTimelineMedia::~AppTimelineMedia() { *_alive = false; }

QPixmap AppTimelineMedia::avatar(const QString &orgId, const QString &userId, const QString &avatarKey,
                                 QSize size) const {
    if (!_avatars || avatarKey.isEmpty() || size.isEmpty()) return {};
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // The size is given in logical pixels and the picture is asked for in device pixels: 32 by 32
    // at a ratio of 1.5 becomes 48 by 48.
    return _avatars->picture(AvatarRef{QStringLiteral("orgMember"), orgId, userId, avatarKey},
                             (QSizeF(size) * dpr).toSize());
}

void AppTimelineMedia::openPhotos(const QList<MessagePhoto> &photos, int index, QWidget *host) const {
    if (photos.isEmpty()) return;
    showPhotoViewer(host, _container, photos, index);
}

std::optional<FileInfo> AppTimelineMedia::fileInfo(const QString &fileId) const { return _facts->facts(fileId).info; }

QPixmap AppTimelineMedia::thumbnail(const QString &fileId, QSize size) const {
    const std::optional<FileInfo> info = _facts->facts(fileId).info;
    if (!info) return {};
    // A file shown at two sizes has two entries, such as "f1/320x200" and "f1/64x64".
    const QString key = fileId + u'/' + QString::number(size.width()) + u'x' + QString::number(size.height());
    if (auto it = _shown.constFind(key); it != _shown.constEnd()) {
        _shownAs.insert(fileId, QStringLiteral("picture"));
        return *it;
    }
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QImage picture;
    // Status decides the source: only a ready file is asked of the picture source, and only one
    // that is not ready is looked for among the queued uploads.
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
        // Noted before the failure test below, so that pictureFailed() can find the image text of
        // this file even when the method returns early.
        _imageOf.insert(fileId, image.text());
        // Not asked again while this list lives: the broken picture shows instead.
        if (_failed.contains(image.text())) return {};
        picture = _pictures->picture(image, pixels);
        // The image holds device pixels, so it carries its ratio: 640 by 400 at a ratio of 2
        // paints as 320 by 200.
        if (!picture.isNull()) picture.setDevicePixelRatio(dpr);
    }
    QPixmap out;
    if (!picture.isNull()) {
        out = QPixmap::fromImage(picture);
        _shown.insert(key, out);
        // This point is reached only when the key was not in the hash, so a key enters the queue
        // once. With 96 entries held, the next one pushes out the entry made first, however
        // recently it was read.
        _shownOrder.push_back(key);
        while (_shownOrder.size() > kShownPictures) {
            _shown.remove(_shownOrder.front());
            _shownOrder.pop_front();
        }
        _shownAs.insert(fileId, QStringLiteral("picture"));
        return out;
    }
    if (!ready) {
        out = queuedPicture(*info);
        if (!out.isNull()) {
            _shownAs.insert(fileId, QStringLiteral("queued"));
            return out;
        }
    }
    // The blurhash until the picture is there (not kept: the picture replaces it).
    const QImage blur = blurhashPicture(info->blurhash);
    if (!blur.isNull()) _shownAs.insert(fileId, QStringLiteral("blurhash"));
    return blur.isNull() ? QPixmap() : QPixmap::fromImage(blur);
}

namespace {
// Everything the coroutine needs after its wait is passed by value, except the two raw pointers
// into the media object. Those may be followed only after the flag has been checked.
QCoro::Task<void> readQueuedPicture(std::shared_ptr<bool> alive, std::shared_ptr<QueuedUploadSource> queued,
                                    // await-safe: the media's, used after the wait once `*alive` says it lives
                                    QHash<QString, QPixmap> *pictures, TimelineMediaNotices *notices, QString fileId) {
    std::optional<QByteArray> bytes;
    try {
        auto reading = queued->bytes(fileId);
        bytes = co_await std::move(reading);
    } catch (...) {
        logSafe(QStringLiteral("timeline: queued picture not read"), std::current_exception());
    }
    if (!*alive || !bytes) co_return;
    // 960 wide at most, never enlarged: a camera's picture is not decoded whole for a tile.
    const QImage picture = decodePicture(*bytes, QSize(960, 1));
    if (picture.isNull()) co_return;
    // The picture is stored before the signal goes out, because the signal makes the list ask
    // again and queuedPicture() must find it then.
    pictures->insert(fileId, QPixmap::fromImage(picture));
    Q_EMIT notices->picturesChanged();
}
}  // namespace

// A video gives the poster from its local preview, a photo gives its own queued bytes. A null
// result means there is nothing to show yet or at all, and thumbnail() then falls back to the
// blurhash.
QPixmap AppTimelineMedia::queuedPicture(const FileInfo &info) const {
    if (const auto it = _queuedPictures.constFind(info.id); it != _queuedPictures.constEnd()) return *it;
    if (!_queued || !_container) return {};
    if (info.isVideo()) {
        const std::optional<QueuedVideo> video = _queued->video(info.id);
        const std::optional<LocalVideoPreview> preview = _localPreviews ? _localPreviews->of(info.id) : std::nullopt;
        if (preview && preview->poster) {
            const QImage poster = QImage::fromData(*preview->poster);
            if (poster.isNull()) return {};
            return *_queuedPictures.insert(info.id, QPixmap::fromImage(poster));
        }
        // The preview is read only while no preview entry exists; LocalVideoPreviews::changed
        // later brings the list back here.
        if (video && !preview) readPendingVideoPreviewOnce(_container, info.id, *video);
        return {};
    }
    if (!isImageContentType(info.contentType) || !_queued->queued(info.id) || _queuedAsked.contains(info.id)) return {};
    // Marked before reading starts, so repaints during the wait do not start a second read. The
    // mark stays after a failed read too.
    _queuedAsked.insert(info.id);
    readQueuedPicture(_alive, _queued, &_queuedPictures, _notices.get(), info.id);
    // The coroutine runs at once up to its first real wait. If the bytes came without waiting, the
    // picture is already in the hash; otherwise this is null.
    return _queuedPictures.value(info.id);
}

void AppTimelineMedia::paintFileMark(QPainter &painter, const QRectF &box, const FileInfo &info,
                                     const QColor &color) const {
    paintFileIcon(painter, box, info.fileName.written(), info.contentType, color);
}

bool AppTimelineMedia::pictureFailed(const QString &fileId) const {
    // No row at all, once it is known there is none: nothing to picture.
    const FileFacts facts = _facts->facts(fileId);
    if (!facts.loading && !facts.info) return true;
    const auto it = _imageOf.constFind(fileId);
    // A file whose image was not yet asked for has no entry here and does not count as failed.
    return it != _imageOf.constEnd() && _failed.contains(*it);
}

bool AppTimelineMedia::uploadQueued(const QString &fileId) const { return _queued && _queued->queued(fileId); }

bool AppTimelineMedia::uploadFailed(const QString &fileId) const {
    if (!_queued) return false;
    const std::optional<QueuedUploadView> q = _queued->queued(fileId);
    return q && q->failed;
}

// Empty both when the file is not in the queue and when its queue entry carries no compression
// value.
std::optional<double> AppTimelineMedia::compressionProgress(const QString &fileId) const {
    if (!_queued) return std::nullopt;
    const std::optional<QueuedUploadView> q = _queued->queued(fileId);
    return q ? q->compression : std::nullopt;
}

}  // namespace vantery::timeline
