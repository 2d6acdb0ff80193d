/*
 * Captures the local camera and microphone and offers the track for broadcasting. Callers change
 * what is wanted (enabled, broadcasting, preferred device), then ask a shared runner for a
 * reconcile, which opens, keeps or releases the capture to match. Because capturing suspends, the
 * flags are read again after waits, and a stream that is no longer wanted is released on the spot.
 * Devices that fail are remembered and others are tried; when nothing works, the source turns
 * itself off and emits an error. Sources must be owned by a shared_ptr before they are attached or
 * run.
 */
#include "vantery/features/calls/media/local_media_source.h"

#include <QCoroFuture>

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/constraints.h"
#include "vantery/features/calls/media/media_timeout.h"

namespace vantery::calls {

// ---- LocalMediaSource

LocalMediaSource::LocalMediaSource(TrackKind kind, TrackSource source, MutePolicy policy, QString typeName)
    : _kind(kind), _source(source), _mutePolicy(policy), _typeName(std::move(typeName)) {}

LocalMediaSource::~LocalMediaSource() = default;

// Built on first use because weak_from_this() gives nothing during construction. The source owns
// the runner, so a strong pointer in the lambda would be a cycle that keeps both alive; locking
// inside holds the source only while a run lasts.
CoalescingRunner &LocalMediaSource::runner() {
    if (!_runner) {
        std::weak_ptr<LocalMediaSource> weak = weak_from_this();
        _runner = std::make_unique<CoalescingRunner>([weak]() -> QCoro::Task<void> {
            if (auto self = weak.lock()) {
                QCoro::Task<void> running = self->reconcileSafely();
                co_await std::move(running);
            }
        });
    }
    return *_runner;
}

// Exceptions end here, so callers that await a run learn the outcome from the track and the flags,
// as enableBase() does.
QCoro::Task<void> LocalMediaSource::reconcileSafely() {
    // The source may be disposed and let go while it reconciles: its name is read first.
    const QString typeName = _typeName;
    try {
        QCoro::Task<void> running = reconcile();
        co_await std::move(running);
    } catch (...) {
        // Not silent, and the source keeps its state.
        RealtimeLog::error(QStringLiteral("reconcile failed while updating a ") + typeName, std::current_exception());
    }
}

void LocalMediaSource::checkNotDisposed() const {
    if (_disposed) throw StateError(QStringLiteral("This ") + _typeName + QStringLiteral(" has been disposed."));
}

// The track is offered only while both flags are set. A muted microphone therefore keeps its
// track, while broadcastTrack is empty.
void LocalMediaSource::syncBroadcastTrack() {
    if (!broadcastTrack.isClosed()) {
        broadcastTrack.set(enabled.value() && broadcasting.value() ? track.value() : std::nullopt);
    }
    didChangeState();
}

QCoro::Task<bool> LocalMediaSource::startBroadcasting() {
    checkNotDisposed();
    // Set before enabling, so that setTrack() publishes the track as soon as it is captured. If
    // the capture fails, fail() clears the flag again.
    broadcasting.set(true);
    QCoro::Task<bool> enabling = enable();
    const bool ok = co_await std::move(enabling);
    co_return ok;
}

QCoro::Task<bool> LocalMediaSource::setBroadcasting() {
    QCoro::Task<bool> starting = startBroadcasting();
    const bool ok = co_await std::move(starting);
    // Read again after the wait: stopBroadcasting() under keepCapture clears only this flag, so
    // enabling can succeed although broadcasting has been stopped meanwhile.
    co_return ok ? broadcasting.value() : false;
}

// With releaseCapture the device is let go; with keepCapture only the broadcast ends, and the
// track stays ready for a quick restart.
QCoro::Task<void> LocalMediaSource::stopBroadcasting() {
    checkNotDisposed();
    if (_mutePolicy == MutePolicy::releaseCapture) {
        QCoro::Task<void> disabling = disable();
        co_await std::move(disabling);
        co_return;
    }
    broadcasting.set(false);
    syncBroadcastTrack();
}

QCoro::Task<bool> LocalMediaSource::enable() {
    QCoro::Task<bool> base = enableBase();
    const bool ok = co_await std::move(base);
    co_return ok;
}

QCoro::Task<bool> LocalMediaSource::enableBase() {
    checkNotDisposed();
    auto keep = shared_from_this();
    enabled.set(true);
    // A track that is already held is published here, without waiting for the run.
    syncBroadcastTrack();
    QFuture<void> run = runner().run();
    co_await run;
    co_return enabled.value() && track.value().has_value();
}

QCoro::Task<void> LocalMediaSource::disable() {
    checkNotDisposed();
    auto keep = shared_from_this();
    // Both flags are cleared before the run, because reconcile() releases the track only when it
    // finds enabled false. A capture still under way sees the same flag after its wait.
    broadcasting.set(false);
    enabled.set(false);
    syncBroadcastTrack();
    QFuture<void> run = runner().run();
    co_await run;
}

QFuture<void> LocalMediaSource::requestReconcile() {
    if (_disposed) return QtFuture::makeReadyFuture();
    return runner().run();
}

QCoro::Task<void> LocalMediaSource::dispose() {
    if (_disposed || _disposing) co_return;
    auto keep = shared_from_this();
    _disposing = true;
    _disposed = true;
    broadcasting.set(false);
    enabled.set(false);
    syncBroadcastTrack();
    // Calls the runner directly, since requestReconcile() does nothing once _disposed is set. This
    // last run releases the track, so the values may be closed only after it.
    QFuture<void> run = runner().run();
    co_await run;
    QCoro::Task<void> own = onDispose();
    co_await std::move(own);
    enabled.close();
    broadcasting.close();
    track.close();
    broadcastTrack.close();
    errors.close();
}

QCoro::Task<void> LocalMediaSource::onDispose() { co_return; }

void LocalMediaSource::setTrack(std::optional<CapturedTrack> next) {
    if (track.isClosed()) return;
    track.set(std::move(next));
    syncBroadcastTrack();
}

// Changes only the flags and starts no run, so a caller that still holds a track must release it,
// as capture() does before fail().
void LocalMediaSource::turnOff() {
    if (enabled.isClosed()) return;
    broadcasting.set(false);
    enabled.set(false);
    syncBroadcastTrack();
}

void LocalMediaSource::fail(MediaExceptionPtr error) {
    // Turned off first, so that a listener to errors finds the source already off.
    turnOff();
    if (!errors.isClosed()) errors.emit(error);
}

// ---- DeviceMediaSource

namespace {
// Marks the time limit set here, so that capture() can tell it from errors thrown by the backend:
// a timeout ends the attempt, while most other errors move on to the next device.
struct CaptureTimedOut {};
}  // namespace

DeviceMediaSource::DeviceMediaSource(MediaDeviceKind deviceKind, TrackKind kind, TrackSource source, MutePolicy policy,
                                     QString typeName, MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices,
                                     std::shared_ptr<TimerFactory> timers, std::optional<MediaDevice> preferred)
    : LocalMediaSource(kind, source, policy, std::move(typeName)),
      _deviceKind(deviceKind),
      _backend(backend),
      _devices(std::move(devices)),
      _timers(std::move(timers)) {
    _preferred.set(std::move(preferred));
}

// Kept out of the constructor because weak_from_this() works only once a shared_ptr owns the
// source. The weak pointer keeps the device subscription from holding the source alive.
void DeviceMediaSource::attach() {
    std::weak_ptr<LocalMediaSource> weak = weak_from_this();
    _deviceSubscription = _devices->watchDevicesOfKind(_deviceKind, [weak](const QList<MediaDevice> &list) {
        if (auto self = std::static_pointer_cast<DeviceMediaSource>(weak.lock())) self->onDevicesChanged(list);
    });
    if (!unlistedDevice()) _devices->ready();
    updateActiveDevice();
}

QCoro::Task<void> DeviceMediaSource::onDispose() {
    _deviceSubscription.cancel();
    _activeDevice.close();
    _preferred.close();
    co_return;
}

// Names a microphone that can be opened before the device list has started, which saves waiting
// for it. That is the preferred one if it has an id, or "default" if none is preferred. After any
// failure, or once the list has started, the list decides instead.
std::optional<MediaDevice> DeviceMediaSource::unlistedDevice() const {
    if (!_failed.isEmpty() || _devices->started() || _deviceKind == MediaDeviceKind::videoInput) return std::nullopt;
    const std::optional<MediaDevice> preferred = _preferred.value();
    if (!preferred) {
        MediaDevice d;
        d.deviceId = QStringLiteral("default");
        d.kind = MediaDeviceKind::audioInput;
        d.isDefault = true;
        return d;
    }
    if (!preferred->deviceId.isEmpty()) return preferred;
    return std::nullopt;
}

QList<MediaDevice> DeviceMediaSource::priority() const {
    return prioritizeDevices(_devices->currentDevicesOfKind(_deviceKind), _failed, _preferred.value(), askedFacing());
}

QList<MediaDevice> DeviceMediaSource::usable() const {
    QList<MediaDevice> out;
    for (const MediaDevice &d : priority())
        if (!d.deviceId.isEmpty()) out.append(d);
    return out;
}

// Decides whether the current track may stay. It goes if its device has left the list, or if
// another device is preferred, listed and not marked as failed. Capturing A with B preferred gives
// false while B is listed, but true once B has failed or is unplugged. A track of unknown device
// stays.
bool DeviceMediaSource::canKeep(const CapturedTrack &t) const {
    if (!t.device) return true;
    QList<MediaDevice> devices;
    for (const MediaDevice &d : _devices->currentDevicesOfKind(_deviceKind))
        if (!d.deviceId.isEmpty()) devices.append(d);
    const std::optional<MediaDevice> preferred = _preferred.value();
    // No entry has an id, so a missing device proves nothing; only a preferred device that can be
    // opened unlisted may displace the track.
    if (devices.isEmpty()) {
        const std::optional<MediaDevice> unlisted = unlistedDevice();
        if (unlisted && preferred) return sameDeviceAs(*unlisted, *t.device);
        return true;
    }
    auto listed = [&](const MediaDevice &x) {
        return std::any_of(devices.begin(), devices.end(), [&](const MediaDevice &d) { return sameDeviceAs(d, x); });
    };
    if (!listed(*t.device)) return false;
    if (!preferred || sameDeviceAs(*t.device, *preferred)) return true;
    if (listed(*preferred)) {
        return std::any_of(_failed.begin(), _failed.end(), [&](const MediaDevice &f) { return sameDeviceAs(f, *preferred); });
    }
    return true;
}

QCoro::Task<void> DeviceMediaSource::reconcile() {
    if (!enabled.value()) {
        releaseTrack();
        co_return;
    }
    const std::optional<MediaDevice> unlisted = unlistedDevice();
    if (!unlisted) {
        QFuture<void> ready = _devices->ready();
        co_await ready;
        // Turned off during the wait: disable() and dispose() ask for a run of their own, which
        // releases any track.
        if (!enabled.value()) co_return;
    }
    const std::optional<CapturedTrack> current = track.value();
    if (current && canKeep(*current)) {
        updateActiveDevice();
        co_return;
    }
    QCoro::Task<void> capturing = capture(current, unlisted);
    co_await std::move(capturing);
}

QCoro::Task<MediaStreamPtr> DeviceMediaSource::getUserMediaLimited(QJsonObject constraints) {
    const QString wire = mediaDeviceKindWireName(_deviceKind);
    QCoro::Task<MediaStreamPtr> asking = _backend.getUserMedia(constraints);
    // The request itself may still finish after the limit. The last argument releases such a late
    // stream, which would otherwise keep the device in use with no owner.
    QCoro::Task<MediaStreamPtr> limited = withTimeout<MediaStreamPtr>(
        *_timers, captureTimeout, std::move(asking), QStringLiteral("getUserMedia did not complete"),
        [](MediaStreamPtr late) { releaseStream(late); });
    try {
        MediaStreamPtr stream = co_await std::move(limited);
        co_return stream;
    } catch (const MediaTimeoutError &) {
        RealtimeLog::warning(QStringLiteral("getUserMedia (") + wire + QStringLiteral(") did not complete within 30000 ms"));
        throw CaptureTimedOut{};
    }
}

// Tries devices in order until one gives a track. The old track stays in place meanwhile and is
// released once the new one is set or the attempt has finally failed. The candidates are the
// unlisted device alone, or the usable ones from the list, or a single empty entry that leaves the
// choice to the backend.
QCoro::Task<void> DeviceMediaSource::capture(std::optional<CapturedTrack> current, std::optional<MediaDevice> unlisted) {
    auto keep = shared_from_this();
    const QString wire = mediaDeviceKindWireName(_deviceKind);
    QList<std::optional<MediaDevice>> candidates;
    bool fromList = false;
    if (unlisted) {
        candidates.append(unlisted);
    } else {
        for (const MediaDevice &d : usable()) candidates.append(d);
        fromList = !candidates.isEmpty();
        if (candidates.isEmpty()) candidates.append(std::nullopt);
    }
    // False when the first candidates did not come from the list, which allows one later look at
    // it.
    bool listConsulted = fromList;
    bool oldReleased = false;
    std::exception_ptr lastError;
    auto releaseOld = [&] {
        if (oldReleased) return;
        oldReleased = true;
        if (current) {
            // Cleared before the stream is released, so watchers are not left with a track whose
            // stream has ended.
            setTrack(std::nullopt);
            releaseStream(current->stream);
        }
    };
    for (qsizetype i = 0;; ++i) {
        // Out of candidates. If the list was not used yet, it is awaited once and its new devices
        // are added: when "default" fails and the list holds it and a headset, only the headset is
        // tried next.
        if (i >= candidates.size()) {
            if (listConsulted) break;
            listConsulted = true;
            QFuture<void> ready = _devices->ready();
            co_await ready;
            for (const MediaDevice &d : usable()) {
                const bool already = std::any_of(candidates.begin(), candidates.end(), [&](const std::optional<MediaDevice> &c) {
                    return c && sameDeviceAs(*c, d);
                });
                if (!already) candidates.append(d);
            }
            if (i >= candidates.size()) break;
        }
        const std::optional<MediaDevice> candidate = candidates[i];
        if (!enabled.value()) co_return;
        // The walk has come down to the device already in use, so those ranked above it have
        // failed. The running capture is kept instead of being opened again.
        if (current && (!candidate || !current->device || sameDeviceAs(*candidate, *current->device))) {
            updateActiveDevice();
            co_return;
        }
        MediaStreamPtr stream;
        try {
            QCoro::Task<MediaStreamPtr> asking = getUserMediaLimited(constraintsFor(candidate));
            stream = co_await std::move(asking);
        } catch (const CaptureTimedOut &) {
            if (candidate) addFailed(*candidate);
            if (!enabled.value() || isDisposed()) co_return;
            // A timeout does not move on to the next device, so one call sits through at most one
            // full time limit.
            releaseOld();
            fail(std::make_shared<MediaCaptureException>(
                QStringLiteral("The ") + wire + QStringLiteral(" capture did not start within 30000 ms."),
                std::make_exception_ptr(MediaTimeoutError(QStringLiteral("getUserMedia did not complete"), 30000))));
            co_return;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A refusal ends the attempt as well. The device is not marked as failed, so it can be
            // tried again once access is granted.
            if (isPermissionError(error)) {
                releaseOld();
                fail(std::make_shared<MediaPermissionDeniedException>(
                    QStringLiteral("Access to the ") + wire + QStringLiteral(" device was denied."), error));
                co_return;
            }
            lastError = error;
            if (candidate) addFailed(*candidate);
            continue;
        }
        const QList<rtc::MediaTrackPtr> ofKind = stream ? stream->tracksOf(kind()) : QList<rtc::MediaTrackPtr>{};
        if (ofKind.isEmpty()) {
            releaseStream(stream);
            lastError = std::make_exception_ptr(StateError(QStringLiteral("getUserMedia returned no ") + trackKindName(kind()) +
                                                           QStringLiteral(" track")));
            continue;
        }
        // Turned off while the device was opening. Nothing else holds this stream yet, so it must
        // be released here.
        if (!enabled.value() || isDisposed()) {
            releaseStream(stream);
            co_return;
        }
        CapturedTrack captured{ofKind.first(), stream, std::nullopt};
        captured.device = resolveDevice(captured, candidate);
        setTrack(captured);
        // Released only after the new track is set, so that switching devices leaves no gap
        // without a track.
        if (current && !oldReleased) {
            oldReleased = true;
            releaseStream(current->stream);
        }
        // With an unknown or unlabelled device the list is asked to refresh; computeActiveDevice()
        // can then show the labelled entry.
        if (!candidate || !captured.device || captured.device->label.isEmpty()) _devices->refreshIfStarted();
        updateActiveDevice();
        co_return;
    }
    releaseOld();
    qsizetype tried = candidates.size();
    // True when the one attempt named no device. The message is then "No ... device", while three
    // failed candidates give "None of 3 ...".
    const bool onlyUnspecified = tried == 1 && !candidates.first();
    fail(std::make_shared<DevicesExhaustedException>(
        onlyUnspecified ? QStringLiteral("No ") + wire + QStringLiteral(" device produced a track.")
                        : QStringLiteral("None of %1 ").arg(tried) + wire + QStringLiteral(" devices produced a track."),
        lastError));
}

// The id reported by the stream comes first, since the backend may open another device than the
// one requested. A listed entry with that id is best, then the requested device, then a bare entry
// holding just the id.
std::optional<MediaDevice> DeviceMediaSource::resolveDevice(const CapturedTrack &t, const std::optional<MediaDevice> &requested) const {
    const QString id = t.stream && t.track ? t.stream->deviceIds.value(t.track->id()) : QString();
    const QList<MediaDevice> current = _devices->currentDevicesOfKind(_deviceKind);
    if (!id.isEmpty()) {
        for (const MediaDevice &d : current)
            if (d.deviceId == id) return d;
    }
    if (requested) return requested;
    if (!id.isEmpty()) {
        MediaDevice d;
        d.deviceId = id;
        d.kind = _deviceKind;
        return d;
    }
    return std::nullopt;
}

// While capturing, this is the track's device, looked up in the list if it lacks a label.
// Otherwise it is the first by priority, so a picker can show a device before capture starts.
std::optional<MediaDevice> DeviceMediaSource::computeActiveDevice() const {
    if (track.isClosed()) return std::nullopt;
    if (const std::optional<CapturedTrack> t = track.value()) {
        if (!t->device) return std::nullopt;
        if (!t->device->label.isEmpty()) return t->device;
        for (const MediaDevice &d : _devices->currentDevicesOfKind(_deviceKind))
            if (sameDeviceAs(d, *t->device)) return d;
        return t->device;
    }
    const QList<MediaDevice> p = priority();
    if (p.isEmpty()) return std::nullopt;
    return p.first();
}

void DeviceMediaSource::updateActiveDevice() {
    if (!_activeDevice.isClosed()) _activeDevice.set(computeActiveDevice());
}

void DeviceMediaSource::releaseTrack() {
    if (const std::optional<CapturedTrack> t = track.value()) {
        setTrack(std::nullopt);
        releaseStream(t->stream);
    }
}

void DeviceMediaSource::addFailed(const MediaDevice &d) {
    if (std::none_of(_failed.begin(), _failed.end(), [&](const MediaDevice &f) { return sameDeviceAs(f, d); })) _failed.append(d);
}

void DeviceMediaSource::onDevicesChanged(const QList<MediaDevice> &devices) {
    // A failed device that has left the list is forgotten, so it gets a new chance when plugged in
    // again.
    _failed.erase(std::remove_if(_failed.begin(), _failed.end(),
                                 [&](const MediaDevice &f) {
                                     return std::none_of(devices.begin(), devices.end(),
                                                         [&](const MediaDevice &d) { return sameDeviceAs(d, f); });
                                 }),
                  _failed.end());
    updateActiveDevice();
    // The current device may have gone or the preferred one appeared, so canKeep() has to judge
    // again.
    if (!isDisposed() && enabled.value()) requestReconcile();
}

QCoro::Task<void> DeviceMediaSource::setPreferredDevice(MediaDevice device) {
    checkNotDisposed();
    auto keep = shared_from_this();
    // Choosing a device clears its failure. Otherwise canKeep() would hold on to the old track, as
    // a failed preference does not displace it.
    _failed.erase(std::remove_if(_failed.begin(), _failed.end(), [&](const MediaDevice &f) { return sameDeviceAs(f, device); }),
                  _failed.end());
    _preferred.set(device);
    updateActiveDevice();
    QFuture<void> run = requestReconcile();
    co_await run;
}

// ---- Camera and microphone

std::shared_ptr<CameraSource> CameraSource::create(MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices,
                                                   std::shared_ptr<TimerFactory> timers, std::optional<MediaDevice> preferred,
                                                   CameraOptions options) {
    // The shared_ptr has to exist before attach(), which takes a weak pointer to the source.
    std::shared_ptr<CameraSource> s(new CameraSource(backend, std::move(devices), std::move(timers), std::move(preferred), options));
    s->attach();
    return s;
}

// With releaseCapture, stopping the broadcast also turns the camera off, and starting again
// captures anew.
CameraSource::CameraSource(MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices,
                           std::shared_ptr<TimerFactory> timers, std::optional<MediaDevice> preferred, CameraOptions options)
    : DeviceMediaSource(MediaDeviceKind::videoInput, TrackKind::video, TrackSource::camera, MutePolicy::releaseCapture,
                        QStringLiteral("CameraSource"), backend, std::move(devices), std::move(timers), std::move(preferred)),
      _options(options) {}

QJsonObject CameraSource::constraintsFor(const std::optional<MediaDevice> &candidate) const {
    return cameraConstraints(_options, candidate);
}

std::shared_ptr<MicrophoneSource> MicrophoneSource::create(MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices,
                                                           std::shared_ptr<TimerFactory> timers,
                                                           std::optional<MediaDevice> preferred, MicrophoneOptions options) {
    std::shared_ptr<MicrophoneSource> s(
        new MicrophoneSource(backend, std::move(devices), std::move(timers), std::move(preferred), options));
    s->attach();
    return s;
}

// With keepCapture, stopping the broadcast leaves the microphone open; disable() or dispose()
// releases it.
MicrophoneSource::MicrophoneSource(MediaCaptureBackend &backend, std::shared_ptr<MediaDeviceList> devices,
                                   std::shared_ptr<TimerFactory> timers, std::optional<MediaDevice> preferred,
                                   MicrophoneOptions options)
    : DeviceMediaSource(MediaDeviceKind::audioInput, TrackKind::audio, TrackSource::microphone, MutePolicy::keepCapture,
                        QStringLiteral("MicrophoneSource"), backend, std::move(devices), std::move(timers), std::move(preferred)),
      _options(options) {}

QJsonObject MicrophoneSource::constraintsFor(const std::optional<MediaDevice> &candidate) const {
    return microphoneConstraints(candidate);
}

}  // namespace vantery::calls
