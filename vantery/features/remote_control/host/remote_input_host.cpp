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

}  // namespace vantery::remote_input
