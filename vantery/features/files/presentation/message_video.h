#pragma once

// A video this device is still sending, shown on its own (the photo viewer's page): the poster
// it read from the queued file with a play badge, and under it how far the compression or the
// upload is, with Cancel while it compresses. A press plays it from the device, before any link
// exists.

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/features/files/presentation/video/playback_source.h"

class QPainter;
class QPushButton;

namespace vantery {
class ProviderContainer;
class VideoCompressions;
}  // namespace vantery

namespace vantery::files {

class LocalVideoPreviews;
class QueuedUploadSource;
class UploadProgress;
class VideoPlayerFrame;

// The progress bar under a video on its way: a faint track, filled from the start side.
void paintPendingProgress(QPainter &p, const QRectF &bar, const QColor &tint, double value, bool rtl);

class MessageVideo final : public QWidget {
    Q_OBJECT
public:
    // The size of the video for an aspect ratio (width / height).
    using Sizing = std::function<QSize(double ratio)>;
    MessageVideo(ProviderContainer &container, FileInfo file, QColor tint, Sizing sizing, QWidget *parent = nullptr);
    ~MessageVideo() override;

    // Its page is the current one: a page left behind pauses its video.
    void setActive(bool active);
    // "Compressing… 40 %", "Uploading 12 %", "Uploading…"; empty once its entry failed.
    QString statusText() const { return _status; }
    QRect videoRect() const;
    VideoPlayerFrame *player() const { return _player; }
    // Starts it from the device (the press on the poster).
    void play();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    // The player and Cancel where the video and its status line are.
    void place();
    double ratio() const;

    ProviderContainer &_container;
    FileInfo _file;
    QColor _tint;
    Sizing _sizing;
    std::shared_ptr<VideoCompressions> _compressions;
    std::shared_ptr<UploadProgress> _uploads;
    std::shared_ptr<LocalVideoPreviews> _previews;
    std::shared_ptr<QueuedUploadSource> _queued;
    std::optional<QueuedVideo> _video;
    std::optional<double> _progress;
    QImage _poster;
    QString _status;
    QPushButton *_cancel = nullptr;
    VideoPlayerFrame *_player = nullptr;
    bool _active = true;
};

}  // namespace vantery::files
