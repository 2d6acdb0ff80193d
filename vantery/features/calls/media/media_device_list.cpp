/*
 * Fills the device stream from the backend's enumeration and hands out per-kind views of it.
 * Nothing is enumerated until ready, devices or refresh is first called; from then on platform
 * changes and refreshes go through the same runner, whose job is enumerate. An enumeration that
 * fails or times out is logged and leaves the previous list in place, and none stores a result
 * after dispose.
 */
#include "vantery/features/calls/media/media_device_list.h"

#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/media_timeout.h"

namespace vantery::calls {

using namespace std::chrono_literals;

std::shared_ptr<MediaDeviceList> MediaDeviceList::create(MediaCaptureBackend &backend, std::shared_ptr<TimerFactory> timers) {
    std::shared_ptr<MediaDeviceList> list(new MediaDeviceList(backend, std::move(timers)));
    // The list owns both the runner and the subscription, so their callbacks hold it weakly; a
    // strong capture would be a cycle that keeps the list alive for good.
    std::weak_ptr<MediaDeviceList> weak = list;
    list->_enumerator = std::make_unique<CoalescingRunner>([weak]() -> QCoro::Task<void> {
        if (auto self = weak.lock()) {
            QCoro::Task<void> running = self->enumerate();
            co_await std::move(running);
        }
    });
    list->_deviceChanges = backend.watchDeviceChanges([weak] {
        // A change before the first use is ignored, because the first ready call enumerates
        // anyway.
        if (auto self = weak.lock(); self && self->_started) self->refresh();
    });
    return list;
}

MediaDeviceList::MediaDeviceList(MediaCaptureBackend &backend, std::shared_ptr<TimerFactory> timers)
    : _backend(backend), _timers(std::move(timers)) {}

MediaDeviceList::~MediaDeviceList() { _deviceChanges.cancel(); }

QFuture<void> MediaDeviceList::ready() {
    if (!_ready) {
        _started = true;
        // The first future is kept, so later calls return that same one and do not enumerate
        // again; refresh is the way to a new run.
        _ready = _disposed ? QtFuture::makeReadyFuture() : _enumerator->run();
    }
    return *_ready;
}

QList<MediaDevice> MediaDeviceList::devices() {
    ready();
    return _devices.value();
}

QFuture<void> MediaDeviceList::refresh() {
    if (_disposed) return QtFuture::makeReadyFuture();
    if (_started) return _enumerator->run();
    return ready();
}

QFuture<void> MediaDeviceList::refreshIfStarted() { return _started ? refresh() : QtFuture::makeReadyFuture(); }

void MediaDeviceList::dispose() {
    if (_disposed) return;
    _disposed = true;
    _deviceChanges.cancel();
    _devices.close();
}

QCoro::Task<void> MediaDeviceList::enumerate() {
    if (_disposed) co_return;
    auto self = shared_from_this();
    try {
        QCoro::Task<QList<MediaDevice>> listing = _backend.enumerateDevices();
        QCoro::Task<QList<MediaDevice>> limited =
            withTimeout<QList<MediaDevice>>(*_timers, 10s, std::move(listing), QStringLiteral("enumerateDevices did not complete"));
        const QList<MediaDevice> found = co_await std::move(limited);
        // dispose may have run during the wait and closed the stream.
        if (_disposed) co_return;
        _devices.set(found);
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("enumerateDevices failed"), std::current_exception());
    }
}

QList<MediaDevice> MediaDeviceList::currentDevicesOfKind(MediaDeviceKind kind) const {
    QList<MediaDevice> out;
    for (const MediaDevice &d : _devices.value())
        if (d.kind == kind) out.append(d);
    return out;
}

Subscription MediaDeviceList::watchDevicesOfKind(MediaDeviceKind kind, std::function<void(const QList<MediaDevice> &)> fn) {
    // The optional tells "nothing delivered yet" from an empty list, so a first list with no
    // devices still reaches fn. After that, a new camera does not wake a microphone watcher, whose
    // filtered list is unchanged.
    auto last = std::make_shared<std::optional<QList<MediaDevice>>>();
    return _devices.listen([kind, fn = std::move(fn), last](const QList<MediaDevice> &all) {
        QList<MediaDevice> of;
        for (const MediaDevice &d : all)
            if (d.kind == kind) of.append(d);
        if (*last && **last == of) return;
        *last = of;
        fn(of);
    });
}

}  // namespace vantery::calls
