#pragma once

// The process's one entry to hosting: at most one live control session, over the host
// platform of this process (none where hosting is not possible, as on Wayland).

#include <memory>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/remote_control/host/control_session.h"

namespace vantery::remote_input {

class RemoteInputHost {
public:
    explicit RemoteInputHost(std::shared_ptr<HostPlatform> platform, SessionClock clock = SessionClock::system());
    ~RemoteInputHost();

    // The process's platform, made once on first use; null when this process cannot host.
    static std::shared_ptr<HostPlatform> processPlatform();
    // Tests and the Linux platform put theirs here.
    static void setProcessPlatformFactory(std::function<std::shared_ptr<HostPlatform>()> factory);
    static bool isSupported();

    // Throws std::logic_error while a session lives, HostUnavailableException when the
    // platform cannot post input, and the session's own start errors.
    std::shared_ptr<ControlSession> enable(std::shared_ptr<InputLink> link, HostOptions options, SharedSurface surface);
    QList<DisplayInfo> displays();
    // Where the surface is now, or none.
    std::optional<SurfaceGeometry> resolve(const SharedSurface &surface);
    std::shared_ptr<ControlSession> liveSession() const { return _live; }

    // Stops the live session of whichever host is current, with stopAll.
    static void stopAll();

private:
    std::shared_ptr<HostPlatform> _platform;
    SessionClock _clock;
    std::shared_ptr<ControlSession> _live;
};

// The permission to post input events: on Linux the XTEST extension of the display.
class RemoteInputPermissions {
public:
    static RemoteInputPermissionStatus status();
    static RemoteInputPermissionStatus request() { return status(); }
    static bool openSettings() { return false; }  // nothing to open on Linux
};

// The permission status while someone listens: checked at once and then every second (not
// while paused), told only when it differs from the last one told; a failed check is told
// as an error.
class RemoteInputPermissionWatch {
public:
    using Check = std::function<RemoteInputPermissionStatus()>;
    explicit RemoteInputPermissionWatch(std::shared_ptr<TimerFactory> timers,
                                        Check check = &RemoteInputPermissions::status);
    ~RemoteInputPermissionWatch();
    Subscription listen(std::function<void(RemoteInputPermissionStatus)> onStatus,
                        std::function<void(std::exception_ptr)> onError = {});
    void pause();
    void resume();

private:
    void start();
    void checkNow();
    std::shared_ptr<TimerFactory> _timers;
    Check _check;
    Listeners<RemoteInputPermissionStatus> _statuses;
    Listeners<std::exception_ptr> _errors;
    std::optional<RemoteInputPermissionStatus> _last;
    std::unique_ptr<Timer> _timer;
    bool _paused = false;
};

}  // namespace vantery::remote_input
