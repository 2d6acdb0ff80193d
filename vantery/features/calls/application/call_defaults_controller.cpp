/*
 * Keeps the user's call defaults (devices and join switches) as controller state backed by the
 * preferences store, and applies the stored devices to a call. Each setter copies the current
 * state, changes one field and hands the result to save, which publishes it before writing.
 * applyCallDefaults works apart from the controller: it takes a copy of the defaults, waits for
 * the call to list devices if it has none yet, then matches and selects them one kind at a time.
 */
#include "vantery/features/calls/application/call_defaults_controller.h"

#include <QCoroSignal>
#include <QtCore/QPointer>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::calls {

// The base class is initialised before _prefs, so the stored text is read from the parameter
// before it is moved away. A null store starts from plain defaults.
CallDefaultsController::CallDefaultsController(std::shared_ptr<PrefsStore> prefs)
    : Controller(prefs ? CallDefaults::fromJsonText(prefs->getString(QLatin1String(kCallDefaultsKey)).value_or(QString()))
                       : CallDefaults{}),
      _prefs(std::move(prefs)) {}

// await-safe: each branch ends at its one wait: members are read only before it
QCoro::Task<void> CallDefaultsController::save(CallDefaults next) {
    // Published before the write, so the state changes at once, and also when there is no store to
    // write to.
    setState(next);
    if (!_prefs) co_return;
    // Empty defaults remove the key instead of storing an empty record.
    if (next.isEmpty()) {
        auto t = _prefs->remove(QLatin1String(kCallDefaultsKey));
        co_await std::move(t);
    } else {
        auto t = _prefs->setString(QLatin1String(kCallDefaultsKey), next.toJsonText());
        co_await std::move(t);
    }
}

// Passing nullopt clears the stored choice for that kind; the other kinds keep theirs.
QCoro::Task<void> CallDefaultsController::setDevice(VideoDeviceKind kind, std::optional<VideoDevice> device) {
    CallDefaults next = state();
    std::optional<StoredDevice> stored;
    if (device) stored = StoredDevice{device->id, device->label};
    switch (kind) {
    case VideoDeviceKind::Microphone: next.microphone = stored; break;
    case VideoDeviceKind::Camera: next.camera = stored; break;
    case VideoDeviceKind::Speaker: next.speaker = stored; break;
    }
    auto t = save(next);
    co_await std::move(t);
}

QCoro::Task<void> CallDefaultsController::setJoinWithMicOff(bool on) {
    CallDefaults next = state();
    next.joinWithMicOff = on;
    auto t = save(next);
    co_await std::move(t);
}

QCoro::Task<void> CallDefaultsController::setJoinWithCameraOff(bool on) {
    CallDefaults next = state();
    next.joinWithCameraOff = on;
    auto t = save(next);
    co_await std::move(t);
}

// The id is tried over the whole list before any label, so an exact device wins over a namesake
// listed earlier. With stored id "a1" and label "USB Mic", a list holding only id "b2" labelled
// "USB Mic" matches in the second pass. Empty ids and labels are never compared, and the kind must
// agree in both passes.
std::optional<VideoDevice> matchStoredDevice(const StoredDevice &stored, VideoDeviceKind kind,
                                             const QList<VideoDevice> &devices) {
    if (!stored.id.isEmpty()) {
        for (const VideoDevice &d : devices) {
            if (d.kind == kind && d.id == stored.id) return d;
        }
    }
    if (!stored.label.isEmpty()) {
        for (const VideoDevice &d : devices) {
            if (d.kind == kind && d.label == stored.label) return d;
        }
    }
    return std::nullopt;
}

namespace {

// Completes once: the call listed devices, or the wait is over.
class DeviceWait : public QObject {
    Q_OBJECT
public:
    bool done = false;
    // The device list, the call's destruction and the timer can each call this; the flag lets only
    // the first emit.
    void finish() {
        if (!done) {
            done = true;
            Q_EMIT finished();
        }
    }
Q_SIGNALS:
    void finished();
};

}  // namespace

QCoro::Task<void> applyCallDefaults(std::shared_ptr<VideoCall> call, CallDefaults defaults,
                                    std::shared_ptr<TimerFactory> timers) {
    QList<std::pair<VideoDeviceKind, StoredDevice>> work;
    if (defaults.microphone) work.append({VideoDeviceKind::Microphone, *defaults.microphone});
    if (defaults.camera) work.append({VideoDeviceKind::Camera, *defaults.camera});
    if (defaults.speaker) work.append({VideoDeviceKind::Speaker, *defaults.speaker});
    if (work.isEmpty() || !call) co_return;
    qDebug().noquote() << QStringLiteral("calls: defaults: applying ") + defaults.text();
    QList<VideoDevice> devices = call->devices();
    if (devices.isEmpty()) {
        auto wait = std::make_shared<DeviceWait>();
        QPointer<VideoCall> watched(call.get());
        QObject::connect(call.get(), &VideoCall::devicesChanged, wait.get(), [wait, watched] {
            // A change that still leaves the list empty does not end the wait.
            if (watched && !watched->devices().isEmpty()) wait->finish();
        });
        QObject::connect(call.get(), &QObject::destroyed, wait.get(), [wait] { wait->finish(); });
        auto timer = timers->oneShot(kDefaultsDeviceWait, [wait] { wait->finish(); });
        co_await qCoro(wait.get(), &DeviceWait::finished);
        // The wait may have ended through the device list, with the timer still pending.
        timer->cancel();
        devices = watched ? watched->devices() : QList<VideoDevice>{};
    }
    if (devices.isEmpty() || call->isLeft()) {
        qDebug().noquote() << "calls: defaults: no device list; the system defaults stay";
        co_return;
    }
    for (const auto &[kind, stored] : work) {
        const auto match = matchStoredDevice(stored, kind, devices);
        if (!match) {
            qDebug().noquote() << QStringLiteral("calls: defaults: the %1 %2 isn't connected")
                                      .arg(videoDeviceKindName(kind), stored.text());
            continue;
        }
        // Selecting again what the call already uses is skipped.
        if (match->selected) continue;
        std::exception_ptr failure;
        try {
            auto t = call->selectDevice(*match);
            co_await std::move(t);
        } catch (...) {
            // Kept and logged below, so one device that fails to select does not stop the
            // remaining kinds.
            failure = std::current_exception();
        }
        if (failure) {
            logSafe(QStringLiteral("calls: defaults: selecting the %1").arg(videoDeviceKindName(kind)), failure);
        }
        // Read again so the next kind is matched against the list and selected flags as they stand
        // after this attempt.
        devices = call->devices();
    }
}

const Provider<std::shared_ptr<CallDefaultsController>> callDefaultsProvider(
    QStringLiteral("callDefaultsProvider"),
    [](Ref &ref) { return std::make_shared<CallDefaultsController>(ref.watch(prefsStoreProvider)); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::calls

#include "call_defaults_controller.moc"
