/*
 * Implements screen listing and media capture over the engine. The desktop capturer keeps the last
 * listing, compares new ones with it to emit added, renamed and removed sources, and takes in
 * window destructions that arrive while a listing is suspended. The backend reads the constraint
 * maps, puts a synthetic camera in front of the native capture when that is enabled, and asks the
 * capturer whether a screen share id is a window. Coroutines that touch the capturer after a wait
 * must check the shared alive flag first.
 */
#include "vantery/features/calls/media/engine_media_backend.h"

#include <QtCore/QPromise>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QWindow>
#include <QCoroFuture>

#include <atomic>

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/constraints.h"
#include "vantery/features/calls/media/device_monitor.h"
#include "vantery/features/calls/media/thumbnail_check.h"

namespace vantery::calls {

namespace {

// A frame scaled into `size` (keeping its shape) while converting from I420.
QImage thumbnailFromFrame(const rtc::VideoFrameView &f, QSize size) {
    if (f.width <= 0 || f.height <= 0) return {};
    // The smaller ratio makes both sides fit: 1280x720 into 320x320 gives 0.25, so 320x180. A
    // frame smaller than the box is enlarged. The minimum of 1 keeps a very flat frame from ending
    // with no rows.
    const double scale = std::min(double(size.width()) / f.width, double(size.height()) / f.height);
    const int w = std::max(1, int(f.width * scale)), h = std::max(1, int(f.height * scale));
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        const int sy = std::min(f.height - 1, int(y / scale));
        uchar *out = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(f.width - 1, int(x / scale));
            // Limited-range YUV to RGB in integers, with factors scaled by 256 and 128 added to
            // round. Luma 235 with neutral chroma gives (298 * 219 + 128) >> 8 = 255, and luma 16
            // gives 0. Chroma planes have half the size each way, hence the halved coordinates;
            // results outside 0 to 255 are clamped because uchar would wrap.
            const int Y = f.y[sy * f.strideY + sx] - 16;
            const int U = f.u[(sy / 2) * f.strideU + sx / 2] - 128;
            const int V = f.v[(sy / 2) * f.strideV + sx / 2] - 128;
            const int r = (298 * Y + 409 * V + 128) >> 8;
            const int g = (298 * Y - 100 * U - 208 * V + 128) >> 8;
            const int b = (298 * Y + 516 * U + 128) >> 8;
            out[x * 3] = uchar(std::clamp(r, 0, 255));
            out[x * 3 + 1] = uchar(std::clamp(g, 0, 255));
            out[x * 3 + 2] = uchar(std::clamp(b, 0, 255));
        }
    }
    return image;
}

}  // namespace

// ---- desktop capturer

X11DesktopCapturer::X11DesktopCapturer(rtc::Engine &engine, std::unique_ptr<NativeScreenGeometry> geometry)
    : _engine(engine), _lookup(std::move(geometry)) {
    // The watcher is both sender and context, and a member, so the connection ends with it and the
    // captured pointer doesn't outlive this object.
    QObject::connect(&_watcher, &X11WindowWatcher::destroyed, &_watcher, [this](quint32 w) { onWindowDestroyed(w); });
}

void X11DesktopCapturer::watchWindows(const QList<ScreenSource> &sources) {
    for (const ScreenSource &s : sources)
        if (s.type == ScreenSourceType::window) _watcher.watch(s.id.toUInt());
}

// Announces the end of a watched window without waiting for the next listing. onDestroyed fires
// even for an id not in the last listing, with just id and type filled in; onRemoved follows for a
// known one. Taking it out of _known here keeps updateSources() from reporting the same removal
// again.
void X11DesktopCapturer::onWindowDestroyed(quint32 window) {
    const QString id = QString::number(window);
    // Recorded before the signals, so that a listing now suspended finds it. If the count was 7
    // when that listing began, this stores 8 and the window is dropped; a listing begun at 8 keeps
    // the id.
    _destroyed.insert(id, ++_destructions);
    const auto known = _known.constFind(id);
    ScreenSource gone;
    if (known != _known.constEnd()) {
        gone = *known;
    } else {
        gone.id = id;
        gone.type = ScreenSourceType::window;
    }
    gone.geometry.reset();
    onDestroyed.emit(gone);
    if (known == _known.constEnd()) return;
    _known.remove(id);
    onRemoved.emit(gone);
}

bool X11DesktopCapturer::isWindow(const QString &id) const {
    if (_windows.contains(id)) return _windows.value(id);
    // An id that isn't a number converts to 0 and so counts as a screen.
    return id.toLongLong() > 0xffff;
}

// Runs a real capture at 5 frames a second just long enough for one frame. The capturer's members
// are used before the first wait and not after it, so this needs no alive check of its own. A
// refused capture, a timeout or an empty frame gives no thumbnail.
QCoro::Task<std::optional<QByteArray>> X11DesktopCapturer::thumbnailOf(rtc::DisplaySource source, QSize size) {
    rtc::MediaTrackPtr track;
    try {
        QFuture<rtc::MediaTrackPtr> capturing = _engine.getDisplayMedia(source, 5);
        track = co_await capturing;
    } catch (...) {
        co_return std::nullopt;
    }
    // Shared by the sink and the timer, since the timer still fires after a frame has come and
    // this coroutine has ended. The atomic exchange lets just one of them complete the promise.
    struct Shot {
        QPromise<QImage> promise;
        std::atomic<bool> done{false};
    };
    auto shot = std::make_shared<Shot>();
    shot->promise.start();
    QFuture<QImage> first = shot->promise.future();
    const int token = track->addVideoSink([shot, size](const rtc::VideoFrameView &frame) {
        if (shot->done.exchange(true)) return;
        shot->promise.addResult(thumbnailFromFrame(frame, size));
        shot->promise.finish();
    });
    // A window that never draws gives no thumbnail rather than a wait.
    QTimer::singleShot(2000, [shot] {
        if (shot->done.exchange(true)) return;
        shot->promise.addResult(QImage());
        shot->promise.finish();
    });
    const QImage image = co_await first;
    track->removeSink(token);
    track->stop();
    if (image.isNull()) co_return std::nullopt;
    co_return encodeThumbnailTiff(image);
}

QCoro::Task<QList<ScreenSource>> X11DesktopCapturer::list(QSet<ScreenSourceType> types, std::optional<QSize> thumbnailSize) {
    // A copy held by the coroutine, which can still be read when the capturer is gone. The flag
    // itself is a member and can't be reached safely through this then.
    const std::shared_ptr<bool> alive = _alive;
    QList<ScreenSource> out;
    const quint64 begun = _destructions;
    // Destroyed while this listing ran: its answer may be older than that.
    const auto destroyedSince = [this, begun](const QString &id) { return _destroyed.value(id, 0) > begun; };
    for (const ScreenSourceType type : {ScreenSourceType::screen, ScreenSourceType::window}) {
        if (!types.contains(type)) continue;
        const bool windows = type == ScreenSourceType::window;
        QFuture<QList<rtc::DisplaySource>> listing = _engine.displaySources(windows);
        const QList<rtc::DisplaySource> found = co_await listing;
        if (!*alive) co_return {};
        // The app's own windows (the picker itself, the call) are nothing to share.
        QSet<QString> own;
        if (windows && !_offerOwn) {
            for (QWindow *w : QGuiApplication::topLevelWindows()) {
                // winId() would create a native window for one that has none, so the handle is
                // tested first.
                if (w->handle()) own.insert(QString::number(w->winId()));
            }
        }
        for (const rtc::DisplaySource &d : found) {
            // The destruction marks are for windows, so a screen is not tested against them even
            // if its id has the same text.
            if (windows && (destroyedSince(d.id) || own.contains(d.id))) continue;
            // The mark is older than this listing, or the check above would have skipped the id.
            // Should the new window go too, onWindowDestroyed() sets a fresh mark and the last
            // filter drops it.
            if (windows) _destroyed.remove(d.id);  // a new window with an old id
            ScreenSource s;
            s.id = d.id;
            s.name = d.name;
            s.type = type;
            // Remembers the kind for isWindow(), which getDisplayMedia() asks when it has just an
            // id.
            _windows.insert(d.id, windows);
            if (thumbnailSize) {
                QCoro::Task<std::optional<QByteArray>> shooting = thumbnailOf(d, *thumbnailSize);
                s.thumbnail = co_await std::move(shooting);
                if (!*alive) co_return {};
            }
            out.append(s);
        }
    }
    // Thumbnails take a while: drop what was destroyed meanwhile.
    out.removeIf([&destroyedSince](const ScreenSource &s) { return s.type == ScreenSourceType::window && destroyedSince(s.id); });
    co_return _lookup.withGeometry(out);
}

// Sets the baseline that updateSources() compares with, and emits none of the change signals
// itself. Entries of types not asked for stay, so listing windows doesn't forget the screens.
QCoro::Task<QList<ScreenSource>> X11DesktopCapturer::getSources(QSet<ScreenSourceType> types, std::optional<QSize> thumbnailSize) {
    const std::shared_ptr<bool> alive = _alive;
    // A call without a size keeps the earlier one for later updates.
    if (thumbnailSize) _thumbnailSize = thumbnailSize;
    QCoro::Task<QList<ScreenSource>> listing = list(types, thumbnailSize);
    QList<ScreenSource> sources = co_await std::move(listing);
    if (!*alive) co_return sources;
    for (auto it = _known.begin(); it != _known.end();) {
        if (types.contains(it->type)) it = _known.erase(it);
        else ++it;
    }
    for (const ScreenSource &s : sources) _known.insert(s.id, s);
    watchWindows(sources);
    co_return sources;
}

// Lists again and emits the differences from _known. A new source gives onAdded alone; a known one
// may give both a name and a thumbnail signal. Removal is judged for the requested types, since
// the others were not listed and their absence says nothing.
QCoro::Task<void> X11DesktopCapturer::updateSources(QSet<ScreenSourceType> types, bool thumbnails) {
    const std::shared_ptr<bool> alive = _alive;
    // If getSources() has never been given a size there is none to use, and the update goes
    // without thumbnails.
    const std::optional<QSize> size = thumbnails ? _thumbnailSize : std::nullopt;
    QCoro::Task<QList<ScreenSource>> listing = list(types, size);
    const QList<ScreenSource> now = co_await std::move(listing);
    if (!*alive) co_return;
    watchWindows(now);
    QSet<QString> seen;
    for (const ScreenSource &s : now) {
        seen.insert(s.id);
        const auto known = _known.constFind(s.id);
        if (known == _known.constEnd()) {
            _known.insert(s.id, s);
            onAdded.emit(s);
            continue;
        }
        // Compared before the insert below, which overwrites the entry this iterator points to.
        const bool renamed = known->name != s.name;
        _known.insert(s.id, s);
        if (renamed) onNameChanged.emit(s);
        if (s.thumbnail) onThumbnailChanged.emit(s);
    }
    for (auto it = _known.begin(); it != _known.end();) {
        if (types.contains(it->type) && !seen.contains(it->id)) {
            ScreenSource gone = *it;
            gone.geometry.reset();
            it = _known.erase(it);
            onRemoved.emit(gone);
        } else {
            ++it;
        }
    }
}

std::optional<ScreenSourceEndCause> X11DesktopCapturer::endCauseOf(const ScreenSource &source) {
    return _lookup.endCauseOf(source.type, source.id);
}

std::optional<ScreenGeometry> X11DesktopCapturer::geometryOf(const ScreenSource &source) {
    return _lookup.geometryOf(source.type, source.id);
}

// ---- backend

EngineMediaBackend::EngineMediaBackend(rtc::Engine &engine)
    : _engine(engine), _native(engine), _desktop(engine, createNativeScreenGeometry()) {}

bool EngineMediaBackend::testCameraEnabled() { return qgetenv("VANTERY_TEST_CAMERA") == "pattern"; }

QCoro::Task<MediaStreamPtr> EngineMediaBackend::getUserMedia(QJsonObject constraints) {
    rtc::CaptureConstraints c = captureConstraintsFrom(constraints);
    auto stream = std::make_shared<MediaStream>();
    // An empty id means no particular camera was asked for, and the pattern then takes the place
    // of a real one. A different id still goes to the native capture.
    if (c.video && testCameraEnabled() && (c.videoDeviceId == testCameraId() || c.videoDeviceId.isEmpty())) {
        rtc::MediaTrackPtr pattern = _engine.createTestPatternTrack(c.width, c.height, c.frameRate);
        stream->tracks.append(pattern);
        stream->deviceIds.insert(pattern->id(), testCameraId());
        // The video part is now served, so the native capture below is asked for audio alone.
        c.video = false;
        if (!c.audio) co_return stream;
    }
    // The stream's id for an audio track is never empty, as "default" stands in for none. A video
    // track without a requested id gets no entry at all.
    const QString audioId = c.audioDeviceId.isEmpty() ? QStringLiteral("default") : c.audioDeviceId;
    const QString videoId = c.videoDeviceId;
    QCoro::Task<QList<rtc::MediaTrackPtr>> capturing = _native.getUserMedia(c);
    const QList<rtc::MediaTrackPtr> tracks = co_await std::move(capturing);
    for (const rtc::MediaTrackPtr &t : tracks) {
        stream->tracks.append(t);
        const QString id = t->kind() == rtc::MediaKind::Audio ? audioId : videoId;
        if (!id.isEmpty()) stream->deviceIds.insert(t->id(), id);
    }
    co_return stream;
}

QCoro::Task<MediaStreamPtr> EngineMediaBackend::getDisplayMedia(QJsonObject constraints) {
    const std::optional<QString> id = displaySourceIdOf(constraints);
    // A missing id is accepted only where the system's picker will do the choosing. As this is a
    // coroutine, the error reaches the caller when it awaits the task.
    if (!id && !usesSystemPicker()) throw rtc::RtcError("NOT_FOUND", "no source found");
    // No id: the desktop's picker chooses.
    const rtc::DisplaySource source = id ? rtc::DisplaySource{*id, QString(), _desktop.isWindow(*id)} : rtc::DisplaySource{};
    QCoro::Task<rtc::MediaTrackPtr> capturing = _native.getDisplayMedia(source, displayFrameRateOf(constraints));
    rtc::MediaTrackPtr track;
    try {
        track = co_await std::move(capturing);
    } catch (const rtc::RtcError &e) {
        // The engine's refusal of a vanished screen or window is a missing source.
        if (e.kind() == "NOT_FOUND") throw rtc::RtcError("NOT_FOUND", "source not found");
        // Other errors pass on unchanged, with their own kind and message.
        throw;
    }
    auto stream = std::make_shared<MediaStream>();
    stream->tracks.append(track);
    co_return stream;
}

QCoro::Task<QList<MediaDevice>> EngineMediaBackend::enumerateDevices() {
    QCoro::Task<QList<MediaDevice>> listing = _native.enumerateDevices();
    QList<MediaDevice> devices = co_await std::move(listing);
    if (testCameraEnabled()) {
        MediaDevice camera;
        camera.deviceId = testCameraId();
        camera.kind = MediaDeviceKind::videoInput;
        camera.label = QStringLiteral("Test pattern camera");
        devices.append(camera);
    }
    co_return devices;
}

// Starts the process-wide monitor if this is its first use. The context object stands for this one
// listener: deleting it through the Subscription cuts its connection and leaves other listeners
// connected.
Subscription EngineMediaBackend::watchDeviceChanges(std::function<void()> onChange) {
    DeviceMonitor &monitor = DeviceMonitor::instance();
    auto *context = new QObject();
    QObject::connect(&monitor, &DeviceMonitor::changed, context, [onChange] { onChange(); });
    return Subscription([context] { delete context; });
}

}  // namespace vantery::calls
