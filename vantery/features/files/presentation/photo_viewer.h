#pragma once

// The viewers over the whole window: the photo viewer pages through a message's photos (arrows,
// keys, 220 ms), the image viewer shows one picture with its name. Both are black, zoom up to six
// times, download the shown file, and close with Escape, the close button or a click beside the
// picture (a click on the picture itself does not close).

#include <QtCore/QList>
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
    void showPicture();
    void fit();
    void setZoom(qreal zoom);
    void layoutVideo();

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
    QString _videoId;
};

// Opens the photo viewer over the window of `context` at `index`.
PhotoViewer *showPhotoViewer(QWidget *context, ProviderContainer *container, QList<MessagePhoto> photos, int index);
// Opens the image viewer of one picture.
PhotoViewer *showImageViewer(QWidget *context, ProviderContainer *container, const FileInfo &info);

}  // namespace vantery::files
