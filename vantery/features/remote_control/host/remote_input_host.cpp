#include "vantery/features/remote_control/host/remote_input_host.h"

#include <mutex>

#include "vantery/features/remote_control/remote_control_safety.h"

namespace vantery::remote_input {

namespace {
std::function<std::shared_ptr<HostPlatform>()> &platformFactory() {
    static std::function<std::shared_ptr<HostPlatform>()> f;
    return f;
}
struct ProcessPlatform {
    bool made = false;
    std::shared_ptr<HostPlatform> platform;
};
ProcessPlatform &processSlot() {
    static ProcessPlatform p;
    return p;
}
RemoteInputHost *&currentHost() {
    static RemoteInputHost *h = nullptr;
    return h;
}
}  // namespace

RemoteInputHost::RemoteInputHost(std::shared_ptr<HostPlatform> platform, SessionClock clock)
    : _platform(std::move(platform)), _clock(std::move(clock)) {
    currentHost() = this;
    setRemoteInputStopAll([] { RemoteInputHost::stopAll(); });
}

RemoteInputHost::~RemoteInputHost() {
    if (_live) _live->stopWith(StopReason::stopAll);
    if (currentHost() == this) {
        currentHost() = nullptr;
        setRemoteInputStopAll({});
    }
}

void RemoteInputHost::setProcessPlatformFactory(std::function<std::shared_ptr<HostPlatform>()> factory) {
    platformFactory() = std::move(factory);
    processSlot() = {};
}

std::shared_ptr<HostPlatform> RemoteInputHost::processPlatform() {
    ProcessPlatform &slot = processSlot();
    if (!slot.made) {
        slot.made = true;  // a failed first attempt is not retried
        if (platformFactory()) {
            try {
                slot.platform = platformFactory()();
            } catch (...) {
                slot.platform.reset();
            }
        }
    }
    return slot.platform;
}

bool RemoteInputHost::isSupported() { return processPlatform() != nullptr; }

std::shared_ptr<ControlSession> RemoteInputHost::enable(std::shared_ptr<InputLink> link, HostOptions options,
                                                        SharedSurface surface) {
    if (_live) throw std::logic_error("A control session is already live in this process");
    if (!_platform) throw HostUnavailableException(HostUnavailableReason::unsupportedPlatform);
    if (const auto reason = _platform->checkAvailable()) throw HostUnavailableException(*reason);
    auto onStopped = [this](ControlSession &s) {
        if (_live.get() == &s) _live.reset();
    };
    std::shared_ptr<ControlSession> session =
        ControlSession::create(std::move(link), onStopped, std::move(options), _platform, std::move(surface), _clock);
    if (!session->state().isStopped()) _live = session;
    return session;
}

QList<DisplayInfo> RemoteInputHost::displays() {
    return _platform ? _platform->surfaces().displays() : QList<DisplayInfo>{};
}

std::optional<SurfaceGeometry> RemoteInputHost::resolve(const SharedSurface &surface) {
    return _platform ? _platform->surfaces().resolve(surface) : std::nullopt;
}

void RemoteInputHost::stopAll() {
    RemoteInputHost *host = currentHost();
    if (host && host->_live) {
        std::shared_ptr<ControlSession> live = host->_live;
        live->stopWith(StopReason::stopAll);
    }
}

RemoteInputPermissionStatus RemoteInputPermissions::status() {
    std::shared_ptr<HostPlatform> p = RemoteInputHost::processPlatform();
    if (!p) return RemoteInputPermissionStatus::unsupported;
    return p->checkAvailable() ? RemoteInputPermissionStatus::denied : RemoteInputPermissionStatus::granted;
}

RemoteInputPermissionWatch::RemoteInputPermissionWatch(std::shared_ptr<TimerFactory> timers, Check check)
    : _timers(std::move(timers)), _check(std::move(check)) {}

RemoteInputPermissionWatch::~RemoteInputPermissionWatch() { _timer.reset(); }

Subscription RemoteInputPermissionWatch::listen(std::function<void(RemoteInputPermissionStatus)> onStatus,
                                                std::function<void(std::exception_ptr)> onError) {
    const bool first = !_statuses.hasListeners();
    auto statuses = std::make_shared<Subscription>(
        _statuses.listen([onStatus](const RemoteInputPermissionStatus &s) { onStatus(s); }));
    auto errors = std::make_shared<Subscription>(_errors.listen([onError](const std::exception_ptr &e) {
        if (onError) onError(e);
    }));
    if (first) {
        _last.reset();  // the first check of a listening always tells
        if (!_paused) start();
    }
    return Subscription([this, statuses, errors] {
        statuses->cancel();
        errors->cancel();
        if (!_statuses.hasListeners()) _timer.reset();
    });
}

void RemoteInputPermissionWatch::pause() {
    _paused = true;
    _timer.reset();
}

void RemoteInputPermissionWatch::resume() {
    if (!_paused) return;
    _paused = false;
    if (_statuses.hasListeners()) start();
}

void RemoteInputPermissionWatch::start() {
    checkNow();
    _timer = _timers->periodic(std::chrono::seconds(1), [this] { checkNow(); });
}

void RemoteInputPermissionWatch::checkNow() {
    RemoteInputPermissionStatus status;
    try {
        status = _check();
    } catch (...) {
        _errors.emit(std::current_exception());
        return;
    }
    if (_last == status) return;
    _last = status;
    _statuses.emit(status);
}

}  // namespace vantery::remote_input
