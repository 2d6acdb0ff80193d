#pragma once

// The live list of cameras, microphones and outputs: enumerated on first need, again on every
// platform device change, with per-kind views.

#include <QtCore/QFuture>
#include <QtCore/QList>

#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/coalescing_runner.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/media/media_capture_backend.h"

namespace vantery::calls {

class MediaDeviceList : public std::enable_shared_from_this<MediaDeviceList> {
public:
    static std::shared_ptr<MediaDeviceList> create(MediaCaptureBackend &backend, std::shared_ptr<TimerFactory> timers);
    ~MediaDeviceList();

    // Starts the first enumeration; empty until it has finished.
    QList<MediaDevice> devices();
    StateStream<QList<MediaDevice>> &deviceStream() { return _devices; }
    QFuture<void> refresh();
    QFuture<void> refreshIfStarted();
    QFuture<void> ready();
    bool started() const { return _started; }
    void dispose();

    QList<MediaDevice> currentDevicesOfKind(MediaDeviceKind kind) const;
    // The current per-kind list first (queued), then each list that differs.
    Subscription watchDevicesOfKind(MediaDeviceKind kind, std::function<void(const QList<MediaDevice> &)> fn);

private:
    MediaDeviceList(MediaCaptureBackend &backend, std::shared_ptr<TimerFactory> timers);
    QCoro::Task<void> enumerate();

    MediaCaptureBackend &_backend;
    std::shared_ptr<TimerFactory> _timers;
    StateStream<QList<MediaDevice>> _devices{{}, true};
    Subscription _deviceChanges;
    bool _started = false;
    std::optional<QFuture<void>> _ready;
    std::unique_ptr<CoalescingRunner> _enumerator;
    bool _disposed = false;
};

}  // namespace vantery::calls
