#pragma once

// The timeline's pictures of photos and videos: facts from the file providers, pictures from
// the app's picture cache (the blurhash until they are there), queued uploads from the outbox.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtGui/QPixmap>
#include <deque>
#include <memory>

#include "vantery/features/messages/presentation/body/photo_set_layout.h"

namespace vantery {
class PaintedAvatars;
class ProviderContainer;
}  // namespace vantery

namespace vantery::files {
class FileFactsWatch;
class FilePictures;
class LocalVideoPreviews;
class QueuedUploadSource;
}  // namespace vantery::files

namespace vantery::timeline {

class AppTimelineMedia final : public TimelineMediaSource {
public:
    explicit AppTimelineMedia(ProviderContainer *container);
    ~AppTimelineMedia() override;

    TimelineMediaNotices *notices() const override { return _notices.get(); }
    void openPhotos(const QList<MessagePhoto> &photos, int index, QWidget *host) const override;
    std::optional<FileInfo> fileInfo(const QString &fileId) const override;
    QPixmap thumbnail(const QString &fileId, QSize size) const override;
    bool uploadQueued(const QString &fileId) const override;
    bool uploadFailed(const QString &fileId) const override;
    std::optional<double> compressionProgress(const QString &fileId) const override;
    QString shownAs(const QString &fileId) const override { return _shownAs.value(fileId); }
    bool pictureFailed(const QString &fileId) const override;
    void paintFileMark(QPainter &painter, const QRectF &box, const FileInfo &info, const QColor &color) const override;
    QPixmap avatar(const QString &orgId, const QString &userId, const QString &avatarKey, QSize size) const override;

private:
    // A picture of a file this device is still sending: the queued photo's own bytes, or the
    // poster read from the queued video; null until read (asked once per file).
    QPixmap queuedPicture(const FileInfo &info) const;

    ProviderContainer *_container;
    std::unique_ptr<TimelineMediaNotices> _notices;
    std::shared_ptr<files::FileFactsWatch> _facts;
    std::shared_ptr<files::FilePictures> _pictures;
    std::shared_ptr<files::QueuedUploadSource> _queued;
    std::shared_ptr<files::LocalVideoPreviews> _localPreviews;
    mutable QHash<QString, QPixmap> _queuedPictures;  // by file id
    mutable QSet<QString> _queuedAsked;
    // By file id and size, until the next picture arrives; the oldest go first past a few
    // screens' worth (the picture cache keeps the images: this only spares the conversions).
    mutable QHash<QString, QPixmap> _shown;
    mutable std::deque<QString> _shownOrder;
    mutable QHash<QString, QString> _shownAs;  // by file id
    // Pictures (by their image's text) that could not be had: the tile shows a broken picture
    // and is not asked again while this list lives (the cache itself lets the failure go).
    QSet<QString> _failed;
    mutable QHash<QString, QString> _imageOf;  // file id to the text of the image last asked for
    // Members' pictures, shared with the other painted rows.
    std::shared_ptr<PaintedAvatars> _avatars;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::timeline
