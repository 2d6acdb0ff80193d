/*
 * Shows the video of a publication or a local source, and a placeholder while there is none to
 * show. Each stream change goes through show, which records the wanted stream and queues a
 * renderer step; drain runs the steps one after another, and apply hands the stream to the
 * renderer. rebuild then picks the visible page from the wanted and shown streams, the ready flag
 * and the mute state. A destroyed view parks its ready renderer for 500 ms, so that a new view of
 * the same stream can take it over instead of starting another.
 */
#include "vantery/features/calls/media/participant_video_view.h"

#include <QtCore/QTimer>
#include <QCoroTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedLayout>

#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

using namespace std::chrono_literals;

namespace {

// A dark box with a centred camera-off mark.
class VideoPlaceholder : public QWidget {
public:
    explicit VideoPlaceholder(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("participant-video-placeholder")); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0x20, 0x22, 0x26));
        const QPointF c = QRectF(rect()).center();
        // All sizes scale from a sixth of the shorter side. In a 240 by 120 box s is 20, so the
        // pen is 2.5 wide and the camera body 28 by 24; its right edge lies at centre plus 8,
        // where the lens begins.
        const double s = std::min(width(), height()) / 6.0;
        p.setPen(QPen(QColor(0x9a, 0xa0, 0xa6), std::max(2.0, s / 8)));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(c.x() - s, c.y() - s * 0.6, s * 1.4, s * 1.2), s / 6, s / 6);
        const QPointF lens[] = {{c.x() + s * 0.4, c.y() - s * 0.2}, {c.x() + s, c.y() - s * 0.5}, {c.x() + s, c.y() + s * 0.5},
                                {c.x() + s * 0.4, c.y() + s * 0.2}};
        p.drawPolygon(lens, 4);
        p.drawLine(QPointF(c.x() - s * 1.2, c.y() - s), QPointF(c.x() + s * 1.2, c.y() + s));
    }
};

}  // namespace

RendererHandOver &RendererHandOver::instance() {
    // Allocated once and never deleted, so it is still valid for views destroyed during program
    // exit.
    static RendererHandOver *table = new RendererHandOver();
    return *table;
}

void RendererHandOver::park(const MediaStreamPtr &stream, std::unique_ptr<VideoRenderer> renderer) {
    const MediaStream *key = stream.get();
    // One renderer is kept per stream; parking a second disposes of the first. Here and on expiry
    // the entry is erased before dispose runs, so the table no longer holds a renderer that is
    // being disposed of.
    if (auto it = _parked.find(key); it != _parked.end()) {
        std::unique_ptr<VideoRenderer> old = std::move(it->second.renderer);
        _parked.erase(it);
        if (old) old->dispose();
    }
    Entry &e = _parked[key];
    e.stream = stream;
    e.renderer = std::move(renderer);
    e.expiry = _timers->oneShot(500ms, [this, key] {
        auto it = _parked.find(key);
        if (it == _parked.end()) return;
        std::unique_ptr<VideoRenderer> r = std::move(it->second.renderer);
        _parked.erase(it);
        if (r) r->dispose();
    });
}

std::unique_ptr<VideoRenderer> RendererHandOver::take(const MediaStreamPtr &stream) {
    auto it = _parked.find(stream.get());
    // The key is a bare address that a new stream may reuse after the old one is freed, so the
    // weak pointer has to lead back to this very stream.
    if (it == _parked.end() || it->second.stream.lock() != stream) return nullptr;
    std::unique_ptr<VideoRenderer> r = std::move(it->second.renderer);
    _parked.erase(it);
    return r;
}

// Returns a reference to the stored factory, so assigning to it changes what later renderers are
// made from.
ParticipantVideoView::RendererFactory &ParticipantVideoView::defaultRendererFactory() {
    static RendererFactory factory = [] { return std::make_unique<NativeVideoRenderer>(); };
    return factory;
}

ParticipantVideoView::ParticipantVideoView(Settings settings, QWidget *parent) : QWidget(parent), _settings(std::move(settings)) {
    setObjectName(QStringLiteral("participant-video-view"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    if (_settings.clearPlaceholder) {
        _placeholder = new QWidget(this);
        _placeholder->setObjectName(QStringLiteral("participant-video-placeholder"));
    } else {
        _placeholder = new VideoPlaceholder(this);
    }
    _stack->addWidget(_placeholder);
    attach();
    const MediaStreamPtr present = _settings.publication ? _settings.publication->currentStream()
                                   : _settings.source && _settings.source->track.value() ? _settings.source->track.value()->stream
                                                                                        : nullptr;
    if (present) {
        // Taking the renderer here, without waiting for a queued step, lets the first rebuild show
        // the picture at once. With _wanted set to the same stream, a later report of it only
        // rebuilds.
        if (std::unique_ptr<VideoRenderer> parked = RendererHandOver::instance().take(present)) {
            _wanted = present;
            adopt(std::move(parked), present);
        }
    }
    rebuild();
}

ParticipantVideoView::~ParticipantVideoView() {
    *_alive = false;
    // Clears _wanted but leaves _renderer and _shown, which the hand-over below needs.
    detach(true);
    if (_renderer) {
        // The renderer's widget outlives this view when it is handed over.
        _renderer->build(_settings.fit, mirrored())->setParent(nullptr);
        // Only a started renderer with a stream is worth parking; one still initializing or
        // already cleared is disposed of.
        if (_ready && _shown) RendererHandOver::instance().park(_shown, std::move(_renderer));
        else _renderer->dispose();
    }
    // The reporter withdraws its demand from the publication the settings hold, so it goes
    // before they do.
    delete _reporter;
    _reporter = nullptr;
    delete _waiting;
    _waiting = nullptr;
}

void ParticipantVideoView::adopt(std::unique_ptr<VideoRenderer> renderer, const MediaStreamPtr &stream) {
    _renderer = std::move(renderer);
    _ready = true;
    _shown = stream;
}

void ParticipantVideoView::setSettings(Settings settings) {
    // Both comparisons have to come before the move, which replaces the old settings.
    const bool targetChanged = settings.publication != _settings.publication || settings.source != _settings.source;
    const bool subscribeChanged = settings.subscribe != _settings.subscribe;
    _settings = std::move(settings);
    if (targetChanged) {
        // The new settings are already in place, but detach works on the stored subscriptions and
        // lease, so it still lets go of the old target.
        detach(false);
        attach();
    } else if (subscribeChanged) {
        updateLease();
    }
    rebuild();
}

// Holds at most one lease, and only while subscribing to a video publication. Calling it again
// with nothing changed does nothing.
void ParticipantVideoView::updateLease() {
    const bool want = _settings.subscribe && _settings.publication && _settings.publication->isVideo();
    if (want && !_lease) _lease = _settings.publication->retain();
    if (!want && _lease) {
        _lease->release();
        _lease.reset();
    }
}

void ParticipantVideoView::attach() {
    // The callbacks capture this, so they must lock the weak pointer before touching a member;
    // once the view is gone the lock fails.
    std::weak_ptr<bool> alive = _alive;
    if (_settings.publication) {
        _muted = _settings.publication->muted();
        updateLease();
        _subscriptions.push_back(_settings.publication->watchStream([this, alive](const MediaStreamPtr &s) {
            if (alive.lock()) show(s);
        }));
        _subscriptions.push_back(_settings.publication->watchMuted([this, alive](bool muted) {
            if (!alive.lock() || muted == _muted) return;
            _muted = muted;
            rebuild();
        }));
    } else if (_settings.source) {
        _muted = false;
        _subscriptions.push_back(_settings.source->track.listen([this, alive](const std::optional<CapturedTrack> &t) {
            if (alive.lock()) show(t ? t->stream : nullptr);
        }));
    }
}

void ParticipantVideoView::detach(bool disposing) {
    for (Subscription &s : _subscriptions) s.cancel();
    _subscriptions.clear();
    if (_lease) {
        _lease->release();
        _lease.reset();
    }
    _wanted.reset();
    // The renderer is kept for the next target and only loses its stream, in a queued step so that
    // it cannot overlap one still running. The destructor skips this because a step must not start
    // on a dying view.
    if (!disposing && _renderer) {
        enqueue([this]() -> QCoro::Task<void> {
            QCoro::Task<void> clearing = apply(nullptr);
            co_await std::move(clearing);
        });
    }
}

void ParticipantVideoView::show(const MediaStreamPtr &stream) {
    // A repeated stream needs no new step. A repeated null does while a renderer exists, because
    // that renderer may still hold an old stream.
    if (stream == _wanted && (stream || !_renderer)) {
        rebuild();
        return;
    }
    _wanted = stream;
    if (stream || _renderer) {
        enqueue([this, stream]() -> QCoro::Task<void> {
            QCoro::Task<void> applying = apply(stream);
            co_await std::move(applying);
        });
    }
    rebuild();
}

void ParticipantVideoView::enqueue(std::function<QCoro::Task<void>()> step) {
    ++_queued;
    _steps.push_back(std::move(step));
    // A running drain picks up the new step itself; starting a second one would let two steps work
    // on the renderer at once.
    if (!_draining) drain();
}

QCoro::Task<void> ParticipantVideoView::drain() {
    _draining = true;
    std::weak_ptr<bool> alive = _alive;
    while (alive.lock() && !_steps.empty()) {
        // The step is moved into this frame because a lambda coroutine reads its captures from the
        // closure, which has to live until the coroutine ends.
        std::function<QCoro::Task<void>()> step = std::move(_steps.front());
        _steps.pop_front();
        try {
            QCoro::Task<void> running = step();
            co_await std::move(running);
        } catch (...) {
            RealtimeLog::error(QStringLiteral("renderer step failed while updating a ParticipantVideoView"), std::current_exception());
        }
        // The view may have been destroyed during the step, so no member may be read before this
        // check.
        if (!alive.lock()) co_return;
        --_queued;
    }
    if (alive.lock()) _draining = false;
}

QCoro::Task<void> ParticipantVideoView::apply(MediaStreamPtr stream) {
    std::weak_ptr<bool> alive = _alive;
    auto stale = [&] { return !alive.lock() || stream != _wanted; };
    // An outdated stream is skipped, but a null step always goes on, so the old picture is cleared
    // even when a newer stream is already wanted.
    if (stale() && stream) co_return;
    if (!_renderer) {
        if (!stream) co_return;
        // One turn of the event loop gives a view that is closing a chance to park its renderer
        // for the take below. If the wanted stream changes meanwhile, the step ends before a
        // renderer is made.
        QCoro::Task<void> waiting = QCoro::sleepFor(0ms);
        co_await std::move(waiting);
        if (stale()) co_return;
    }
    if (!_renderer && stream) {
        if (std::unique_ptr<VideoRenderer> parked = RendererHandOver::instance().take(stream)) {
            adopt(std::move(parked), stream);
            rebuild();
            co_return;
        }
        _renderer = defaultRendererFactory()();
        _ready = false;
        try {
            QCoro::Task<void> initializing = _renderer->initialize();
            co_await std::move(initializing);
        } catch (...) {
            RealtimeLog::error(QStringLiteral("renderer failed to start while updating a ParticipantVideoView"), std::current_exception());
            // Dropping the failed renderer lets the next queued stream start a fresh one.
            if (alive.lock()) _renderer.reset();
            co_return;
        }
        if (!alive.lock()) co_return;
        _ready = true;
    }
    if (!_renderer) co_return;
    // The wanted stream may have changed while the renderer started. showsVideo then stays false,
    // since _shown differs from _wanted, and a later step puts it right.
    _shown = stream;
    try {
        _renderer->setStream(stream);
    } catch (...) {
        RealtimeLog::error(QStringLiteral("setting the stream failed while updating a ParticipantVideoView"), std::current_exception());
    }
    rebuild();
}

bool ParticipantVideoView::showsVideo() const { return _ready && _wanted && _wanted == _shown && !_muted && _renderer; }

// An explicit setting wins. Otherwise only a local camera is mirrored, and also when its facing is
// unknown; a device known to face the environment is not, so text in its picture stays readable.
bool ParticipantVideoView::mirrored() const {
    if (_settings.mirror) return *_settings.mirror;
    if (!_settings.source || _settings.source->source() != TrackSource::camera) return false;
    const std::optional<CapturedTrack> t = _settings.source->track.value();
    return !(t && t->device && t->device->facing == CameraFacing::environment);
}

// Gives a null image until a renderer is ready, or when its widget is not a VideoSurface.
QImage ParticipantVideoView::lastFrame() const {
    auto *surface = qobject_cast<VideoSurface *>(_renderer && _ready ? _renderer->build(_settings.fit, mirrored()) : nullptr);
    return surface ? surface->currentFrame() : QImage();
}

void ParticipantVideoView::rebuild() {
    const bool shown = showsVideo();
    // Emitted only when the value flips, and before the stack changes, so a directly connected
    // slot still finds the old page.
    if (shown != _wasShown) {
        _wasShown = shown;
        Q_EMIT videoShownChanged(shown);
    }
    LayerDemandSink *layers = _settings.publication ? _settings.publication->layers() : nullptr;
    const bool report = _settings.reportLayers && _settings.publication && _settings.publication->isVideo() && layers;
    if (!shown) {
        // A tile waiting for its video asks for it as a tile showing it does: what is pulled
        // follows the tile, not whether a picture came.
        if (report && !_waiting) {
            // The placeholder leaves the stack because it becomes the child of the reporter, which
            // takes its place as the waiting page.
            _stack->removeWidget(_placeholder);
            _waiting = new SimulcastLayerReporter(layers, _settings.publication->id(), _placeholder, this);
            _stack->addWidget(_waiting);
        } else if (_waiting) {
            // The waiting reporter is kept once made; a null target stops its reports when there
            // is nothing to report to.
            _waiting->setTarget(report ? layers : nullptr, report ? _settings.publication->id() : QString());
        }
        _stack->setCurrentWidget(_waiting ? static_cast<QWidget *>(_waiting) : _placeholder);
        return;
    }
    QWidget *video = _renderer->build(_settings.fit, mirrored());
    if (auto *surface = qobject_cast<VideoSurface *>(video)) {
        // rebuild runs many times for one surface; without UniqueConnection each run would add a
        // connection and framePainted would fire several times per frame.
        connect(surface, &VideoSurface::framePainted, this, &ParticipantVideoView::framePainted, Qt::UniqueConnection);
    }
    QWidget *content = video;
    if (report) {
        // A reporter is tied to the widget it wraps, so a new video widget needs a new reporter,
        // while a new publication with the same widget only needs a new target.
        if (!_reporter || _reporter->child() != video) {
            if (_reporter) {
                _stack->removeWidget(_reporter);
                _reporter->deleteLater();
            }
            _reporter = new SimulcastLayerReporter(layers, _settings.publication->id(), video, this);
        } else {
            _reporter->setTarget(layers, _settings.publication->id());
        }
        content = _reporter;
    }
    if (_content != content) {
        // The placeholder and the waiting page stay in the stack, ready for when the video goes
        // away; only an old video page is removed.
        if (_content && _content != _placeholder && _content != _waiting) _stack->removeWidget(_content);
        _content = content;
        _stack->addWidget(content);
    }
    _stack->setCurrentWidget(content);
}

}  // namespace vantery::calls
