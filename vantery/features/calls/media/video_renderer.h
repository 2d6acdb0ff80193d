#pragma once

// Draws a video track: frames are converted from I420 on the media thread into a latest-frame
// slot (older frames are dropped) and painted on the Qt thread, contained or covering, mirrored
// where asked.

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <atomic>
#include <memory>
#include <mutex>

#include "vantery/features/calls/media/media_types.h"

namespace vantery::calls {

enum class VideoViewFit { contain, cover };

// The latest frame of a track, shared with the media thread.
struct FrameSlot {
    std::mutex lock;
    QImage latest;
    std::atomic<bool> queued{false};
    std::atomic<quint64> received{0};
    std::atomic<quint64> dropped{0};
    // The size the surface draws at, in device pixels; 0 until it has drawn.
    std::atomic<int> limitWidth{0};
    std::atomic<int> limitHeight{0};
};

// The size a frame is converted at: its own, or scaled down with its aspect to fit `limit`
// (an empty limit leaves it whole).
QSize convertedSize(QSize frame, QSize limit);
// I420 to RGB32, at most `limit` large.
QImage imageFromI420(const rtc::VideoFrameView &frame, QSize limit = {});

class VideoSurface : public QWidget {
    Q_OBJECT
public:
    explicit VideoSurface(QWidget *parent = nullptr);
    ~VideoSurface() override;

    void setStream(const MediaStreamPtr &stream);
    const MediaStreamPtr &stream() const { return _stream; }
    void setFit(VideoViewFit fit);
    void setMirror(bool mirror);
    bool mirrored() const { return _mirror; }
    quint64 framesReceived() const { return _slot->received; }
    quint64 framesPainted() const { return _painted; }
    quint64 framesDropped() const { return _slot->dropped; }
    QImage currentFrame();

Q_SIGNALS:
    void framePainted(quint64 painted);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void detach();
    std::shared_ptr<FrameSlot> _slot = std::make_shared<FrameSlot>();
    MediaStreamPtr _stream;
    rtc::MediaTrackPtr _track;
    int _token = -1;
    VideoViewFit _fit = VideoViewFit::contain;
    bool _mirror = false;
    quint64 _painted = 0;
};

class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;
    virtual QCoro::Task<void> initialize() = 0;
    virtual void setStream(const MediaStreamPtr &stream) = 0;
    // The widget that paints the stream; owned by the renderer until disposed.
    virtual QWidget *build(VideoViewFit fit, bool mirror) = 0;
    virtual void dispose() = 0;
};

class NativeVideoRenderer final : public VideoRenderer {
public:
    ~NativeVideoRenderer() override { dispose(); }
    QCoro::Task<void> initialize() override;
    void setStream(const MediaStreamPtr &stream) override;
    QWidget *build(VideoViewFit fit, bool mirror) override;
    void dispose() override;
    VideoSurface *surface() const { return _surface; }

private:
    VideoSurface *_surface = nullptr;
    MediaStreamPtr _stream;
};

}  // namespace vantery::calls
