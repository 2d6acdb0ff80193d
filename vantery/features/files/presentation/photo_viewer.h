#pragma once

// The viewers over the whole window: the photo viewer pages through a message's photos (arrows,
// keys, 220 ms), the image viewer shows one picture with its name. Both are black, zoom up to six
// times, download the shown file, and close with Escape, the close button or a click beside the
// picture (a click on the picture itself does not close).

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/models/chat/message_photo.h"

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QToolButton;
class QVariantAnimation;

namespace vantery {
class ProviderContainer;
}

namespace vantery::files {

class FileFactsWatch;
class FilePictures;
class QueuedUploadSource;
class UploadingHint;
class MessageVideo;
class VideoPlayerFrame;

class PhotoViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageMs = 220;
    static constexpr qreal kMaxZoom = 6;

    // `single`: the image viewer of one file, titled with its name.
    PhotoViewer(ProviderContainer *container, QList<MessagePhoto> photos, int index, bool single, QWidget *parent);
    ~PhotoViewer() override;

    int index() const { return _index; }
    qreal zoom() const { return _zoom; }
    bool sliding() const;
    void go(int target);
    void closeNow();
    // The picture's place in the viewer's coordinates (empty while none is shown).
    QRect pictureRect() const;

Q_SIGNALS:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void traceControls();
    void showPicture();
    void fit();
    void setZoom(qreal zoom);
    void layoutVideo();
    // The uploading badge 6 from the end and the bottom of a pending picture shown without its
    // queued bytes (over its blurhash), unless its outbox entry failed; hidden otherwise.
    void placeUploadingHint();
    // A file still in this device's outbox: its queued bytes, read once and shown when they arrive.
    QImage queuedPicture(const QString &fileId);
    static QCoro::Task<void> readQueued(QPointer<PhotoViewer> self, std::shared_ptr<QueuedUploadSource> queued,
                                        QString fileId);
    // A file that is neither picture nor video: its tile (kind icon and name) in white; a click opens it.
    QImage fileCard(const FileInfo &info) const;

    ProviderContainer *_container;
    QList<MessagePhoto> _photos;
    int _index = 0;
    bool _single = false;
    bool _closing = false;
    qreal _zoom = 1;
    std::shared_ptr<FilePictures> _pictures;
    std::shared_ptr<FileFactsWatch> _facts;
    QGraphicsView *_view = nullptr;
    QGraphicsScene *_scene = nullptr;
    QGraphicsPixmapItem *_item = nullptr;
    QLabel *_title = nullptr;
    QLabel *_alt = nullptr;
    QToolButton *_download = nullptr;
    QToolButton *_close = nullptr;
    QToolButton *_previous = nullptr;
    QToolButton *_next = nullptr;
    QWidget *_bar = nullptr;
    QVariantAnimation *_slide = nullptr;
    VideoPlayerFrame *_video = nullptr;  // the current page's video, when it is one
    MessageVideo *_pendingVideo = nullptr;  // the current page's video still on its way
    QString _videoId;
    std::shared_ptr<QueuedUploadSource> _queued;
    QHash<QString, QImage> _queuedPictures;
    QSet<QString> _queuedAsked;
    QString _cardOf;  // the file whose card is shown, opened by a click on it
    UploadingHint *_uploading = nullptr;  // over a picture still on its way to the server
    // The size the shown picture stands for (the file's own, when its row knows it; a preview
    // stands in for the whole file) and whether it may be enlarged to fill the page.
    QSizeF _fitSize;
    bool _fitEnlarges = false;
};

// Opens the photo viewer over the window of `context` at `index`.
PhotoViewer *showPhotoViewer(QWidget *context, ProviderContainer *container, QList<MessagePhoto> photos, int index);
// Opens the image viewer of one picture.
PhotoViewer *showImageViewer(QWidget *context, ProviderContainer *container, const FileInfo &info);

}  // namespace vantery::files
