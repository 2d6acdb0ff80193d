/*
 * Watches two sources of device changes, a PulseAudio subscription and the /dev directory, and
 * merges them into one changed() signal. PulseAudio calls back on its own mainloop thread, so
 * those notices are queued to the monitor's thread before they touch its state. Both paths end in
 * noteChange(), where a single-shot timer gathers a burst. Without a sound server the camera half
 * still works.
 */
#include "vantery/features/calls/media/device_monitor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>

#include <pulse/pulseaudio.h>

#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

struct DeviceMonitor::Pulse {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    QPointer<DeviceMonitor> owner;
    bool subscribed = false;

    static void onEvent(pa_context *, pa_subscription_event_type_t t, uint32_t, void *user) {
        auto *self = static_cast<Pulse *>(user);
        const int facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Change events concern a device that is already there and leaves the list as it was, so
        // new and removed sinks and sources are what passes.
        if ((facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) ||
            type == PA_SUBSCRIPTION_EVENT_CHANGE) {
            return;
        }
        QPointer<DeviceMonitor> owner = self->owner;
        // The timer behind noteChange() must be started on the thread it lives in, hence the
        // queued call. The pointer is tested again inside because the monitor may go before the
        // call runs.
        QMetaObject::invokeMethod(
            owner.data(), [owner] { if (owner) owner->noteChange(); }, Qt::QueuedConnection);
    }

    static void onState(pa_context *c, void *user) {
        auto *self = static_cast<Pulse *>(user);
        if (pa_context_get_state(c) == PA_CONTEXT_FAILED) {
            // No sound server (or it went away): the lists are then refreshed on demand only.
            QMetaObject::invokeMethod(
                qApp, [] { RealtimeLog::warning(QStringLiteral("cannot watch device changes")); }, Qt::QueuedConnection);
        }
        if (pa_context_get_state(c) == PA_CONTEXT_READY && !self->subscribed) {
            self->subscribed = true;
            pa_context_set_subscribe_callback(c, &Pulse::onEvent, self);
            pa_operation *op = pa_context_subscribe(
                c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE), nullptr, nullptr);
            // This gives up our reference to the operation; it doesn't cancel the subscription.
            if (op) pa_operation_unref(op);
        }
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    bool start() {
        loop = pa_threaded_mainloop_new();
        if (!loop) return false;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "vantery-devices");
        if (!context) return false;
        // Set before connecting so that no state change is missed. The loop thread starts last,
        // which lets the steps before it use the context without taking the loop's lock. A failure
        // on the way leaves what was made for the destructor.
        pa_context_set_state_callback(context, &Pulse::onState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        return pa_threaded_mainloop_start(loop) >= 0;
    }

    ~Pulse() {
        // Stopping the thread first ensures no callback runs during the teardown. The context goes
        // next, as it uses the loop's API and its disconnect may still call onState(), which
        // signals the loop; the loop is freed last.
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }
};

// The first caller's thread becomes the home of the monitor, its timer and its watcher, so it
// needs a running event loop.
DeviceMonitor &DeviceMonitor::instance() {
    static DeviceMonitor *monitor = new DeviceMonitor();  // lives for the process
    return *monitor;
}

DeviceMonitor::DeviceMonitor() : _pulse(std::make_unique<Pulse>()) {
    // Must come before start(), after which the callbacks may read it from the other thread.
    _pulse->owner = this;
    if (!_pulse->start()) {
        RealtimeLog::warning(QStringLiteral("cannot watch device changes"));
        _pulse.reset();
    }
    // Cameras come and go as /dev/video* nodes.
    auto *watcher = new QFileSystemWatcher(this);
    if (QDir(QStringLiteral("/dev")).exists()) watcher->addPath(QStringLiteral("/dev"));
    // Device nodes are listed under the System filter; without it these names would not appear.
    auto cameras = [] { return QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System); };
    auto last = std::make_shared<QStringList>(cameras());
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this, last, cameras] {
        // The watcher reports a change to /dev whatever node caused it, so the camera names are
        // compared with the last ones seen.
        const QStringList now = cameras();
        if (now == *last) return;
        *last = now;
        noteChange();
    });
    _coalesce.setSingleShot(true);
    // A running timer isn't restarted by later notices, so the delay can't grow: notices at 0, 30
    // and 90 ms give one changed() at about 100 ms.
    _coalesce.setInterval(100);
    connect(&_coalesce, &QTimer::timeout, this, [this] { Q_EMIT changed(); });
}

void DeviceMonitor::noteChange() {
    // One device often comes as several notices (a sink and its monitor source): one report.
    if (!_coalesce.isActive()) _coalesce.start();
}

DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::watchingSoundServer() const { return _pulse != nullptr; }

}  // namespace vantery::calls
