/*
 * Carries video frames from the media thread to a painted widget. A sink on the track converts
 * each frame, stores it in a locked slot and queues a repaint; painting takes the latest image and
 * writes back the size it drew at, which limits the next conversion. The slot is held by both the
 * widget and the sink's callback, so it lives as long as either needs it. The renderer at the end
 * owns one such widget and passes stream, fit and mirroring to it.
 */
#include "vantery/features/calls/media/video_renderer.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <cmath>
#include <vector>

namespace vantery::calls {

QSize convertedSize(QSize frame, QSize limit) {
    if (frame.isEmpty() || limit.isEmpty() || (frame.width() <= limit.width() && frame.height() <= limit.height()))
        return frame;
    const double s = std::min(double(limit.width()) / frame.width(), double(limit.height()) / frame.height());
    return {std::max(1, int(std::lround(frame.width() * s))), std::max(1, int(std::lround(frame.height() * s)))};
}

QImage imageFromI420(const rtc::VideoFrameView &f, QSize limit) {
    if (f.width <= 0 || f.height <= 0 || !f.y) return {};
    const QSize size = convertedSize(QSize(f.width, f.height), limit);
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return {};  // no memory for it: the frame is skipped
    // The converter gets the target size and the line stride, so scaling is its job as well and
    // the loop below is skipped.
    if (f.toRgb32) {
        f.toRgb32(f, image.bits(), int(image.bytesPerLine()), size.width(), size.height());
        return image;
    }
    // Nearest source pixel per drawn pixel, as the painter would pick it: the cost follows the
    // size shown, not the size sent.
    thread_local std::vector<int> columns;
    // One buffer per thread, reused between frames to save allocations; it is refilled each time
    // because the sizes may differ.
    columns.resize(static_cast<size_t>(size.width()));
    for (int x = 0; x < size.width(); ++x) columns[static_cast<size_t>(x)] = int(qint64(x) * f.width / size.width());
    for (int y = 0; y < size.height(); ++y) {
        const int sy = int(qint64(y) * f.height / size.height());
        const uint8_t *py = f.y + sy * f.strideY;
        const uint8_t *pu = f.u + (sy / 2) * f.strideU;
        const uint8_t *pv = f.v + (sy / 2) * f.strideV;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int sx = columns[static_cast<size_t>(x)];
            // Fixed-point video-range YUV to RGB, scaled by 256, with 128 added for rounding. Luma
            // 235 without colour gives 298 * 219 + 128 = 65390, and shifted by 8 that is 255; luma
            // 16 gives 0. Other mixes can leave the range, hence the clamps.
            const int c = 298 * (py[sx] - 16) + 128;
            const int d = pu[sx / 2] - 128, e = pv[sx / 2] - 128;
            out[x] = qRgb(std::clamp((c + 409 * e) >> 8, 0, 255), std::clamp((c - 100 * d - 208 * e) >> 8, 0, 255),
                          std::clamp((c + 516 * d) >> 8, 0, 255));
        }
    }
    return image;
}

VideoSurface::VideoSurface(QWidget *parent) : QWidget(parent) {
    // Clear until the first frame, so what lies behind (an avatar) shows meanwhile.
    setObjectName(QStringLiteral("participant-video-surface"));
}

VideoSurface::~VideoSurface() { detach(); }

void VideoSurface::detach() {
    // Removing the sink waits for a frame in flight, so the slot is not written afterwards.
    if (_track && _token >= 0) _track->removeSink(_token);
    _track.reset();
    _token = -1;
}

void VideoSurface::setStream(const MediaStreamPtr &stream) {
    if (stream == _stream) return;
    // Comes before the slot is cleared: a sink still attached could put a frame of the old stream
    // back into it.
    detach();
    _stream = stream;
    {
        std::lock_guard guard(_slot->lock);
        _slot->latest = QImage();
    }
    const QList<rtc::MediaTrackPtr> video = stream ? stream->tracksOf(TrackKind::video) : QList<rtc::MediaTrackPtr>{};
    if (!video.isEmpty()) {
        _track = video.first();
        std::shared_ptr<FrameSlot> slot = _slot;
        QPointer<VideoSurface> self = this;
        _token = _track->addVideoSink([slot, self](const rtc::VideoFrameView &frame) {
            QImage image = imageFromI420(frame, QSize(slot->limitWidth, slot->limitHeight));
            ++slot->received;
            {
                std::lock_guard guard(slot->lock);
                slot->latest = std::move(image);
            }
            // One repaint is queued at a time. Frames arriving before it runs replace the image
            // and count as dropped: three frames before a paint give dropped = 2, and the third is
            // drawn.
            if (slot->queued.exchange(true)) {
                ++slot->dropped;
                return;
            }
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->update();
                },
                Qt::QueuedConnection);
        });
    }
    update();
}

void VideoSurface::setFit(VideoViewFit fit) {
    _fit = fit;
    update();
}

void VideoSurface::setMirror(bool mirror) {
    _mirror = mirror;
    update();
}

QImage VideoSurface::currentFrame() {
    std::lock_guard guard(_slot->lock);
    return _slot->latest;
}

void VideoSurface::paintEvent(QPaintEvent *) {
    // Cleared before the image is taken, so a frame arriving in between queues another repaint.
    // The other way round, that frame could wait in the slot with no repaint coming.
    _slot->queued = false;
    QImage frame = currentFrame();
    setAttribute(Qt::WA_OpaquePaintEvent, !frame.isNull());
    if (frame.isNull()) return;
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    ++_painted;
    QSizeF size = frame.size();
    // A 640x480 frame on a 320x180 surface becomes 320x240 when covering, with 30 rows cut off at
    // top and bottom, and 240x180 when contained, with bars at the sides.
    size.scale(this->size(), _fit == VideoViewFit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(QRectF(rect()).center());
    if (_mirror) {
        // Moving the origin to the right edge and then flipping maps x to width - x, so the
        // picture stays on the widget.
        p.translate(width(), 0);
        p.scale(-1, 1);
    }
    // Later frames are converted at the size drawn, in device pixels.
    const qreal ratio = devicePixelRatioF();
    _slot->limitWidth = int(std::ceil(target.width() * ratio));
    _slot->limitHeight = int(std::ceil(target.height() * ratio));
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, frame);
    // The painter is closed before the signal, so a directly connected receiver does not run with
    // it still active on this widget.
    p.end();
    Q_EMIT framePainted(_painted);
}

QCoro::Task<void> NativeVideoRenderer::initialize() {
    if (!_surface) _surface = new VideoSurface();
    co_return;
}

void NativeVideoRenderer::setStream(const MediaStreamPtr &stream) {
    if (stream == _stream) return;
    _stream = stream;
    if (_surface) _surface->setStream(stream);
}

QWidget *NativeVideoRenderer::build(VideoViewFit fit, bool mirror) {
    if (!_surface) _surface = new VideoSurface();
    _surface->setFit(fit);
    _surface->setMirror(mirror);
    return _surface;
}

// A second call finds no surface and changes nothing, which matters because the destructor calls
// it too.
void NativeVideoRenderer::dispose() {
    _stream.reset();
    if (_surface) {
        _surface->setStream(nullptr);
        delete _surface;
        _surface = nullptr;
    }
}

}  // namespace vantery::calls
