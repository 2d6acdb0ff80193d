#include "vantery/features/calls/media/video_renderer.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtGui/QPainter>

namespace vantery::calls {

QImage imageFromI420(const rtc::VideoFrameView &f) {
    if (f.width <= 0 || f.height <= 0 || !f.y) return {};
    QImage image(f.width, f.height, QImage::Format_RGB32);
    for (int y = 0; y < f.height; ++y) {
        const uint8_t *py = f.y + y * f.strideY;
        const uint8_t *pu = f.u + (y / 2) * f.strideU;
        const uint8_t *pv = f.v + (y / 2) * f.strideV;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < f.width; ++x) {
            const int c = 298 * (py[x] - 16) + 128;
            const int d = pu[x / 2] - 128, e = pv[x / 2] - 128;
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
            QImage image = imageFromI420(frame);
            ++slot->received;
            {
                std::lock_guard guard(slot->lock);
                slot->latest = std::move(image);
            }
            if (slot->queued.exchange(true)) {
                ++slot->dropped;
                return;
            }
            QMetaObject::invokeMethod(
                self.data(), [self] { if (self) self->update(); }, Qt::QueuedConnection);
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
    _slot->queued = false;
    QImage frame = currentFrame();
    setAttribute(Qt::WA_OpaquePaintEvent, !frame.isNull());
    if (frame.isNull()) return;
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    ++_painted;
    QSizeF size = frame.size();
    size.scale(this->size(), _fit == VideoViewFit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(QRectF(rect()).center());
    if (_mirror) {
        p.translate(width(), 0);
        p.scale(-1, 1);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, frame);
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

void NativeVideoRenderer::dispose() {
    _stream.reset();
    if (_surface) {
        _surface->setStream(nullptr);
        delete _surface;
        _surface = nullptr;
    }
}

}  // namespace vantery::calls
