#pragma once

// The host platform of an X11 session: input injected through XTEST, the presenter's own
// input seen as XInput2 raw events of devices other than XTEST's, windows from the window
// manager's EWMH hints, the lock state from logind and foreign keyboard grabs as secure input.
// A Wayland session cannot host: no injection into other clients, no stacking, no global
// watch of input.

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/remote_control/host/host_types.h"

class QDBusConnection;

namespace vantery::remote_input {

struct LoginSessionState {
    bool active = false;
    bool locked = true;
};

struct LinuxHostOptions {
    // Reads the login session's state; none when it cannot be read. By default logind on
    // the system bus.
    std::function<std::optional<LoginSessionState>()> readSession;
};

// Whether this process runs on a display server that can host (X11, not Wayland).
bool linuxSessionCanHost();

// Null when this process cannot host (Wayland, no X display, no XTEST).
std::shared_ptr<HostPlatform> makeLinuxHostPlatform(LinuxHostOptions options = {});

// Lets go of every key and button the display's XTEST devices hold down: what a run that
// ended without releasing them (killed, crashed) left pressed would change every key after.
// Nothing when this process cannot host.
void releaseStrandedInput();

// logind's LockedHint and Active of this process's session, on the system bus or the one given.
std::optional<LoginSessionState> readLogindSession();
std::optional<LoginSessionState> readLogindSession(const QDBusConnection &bus, const QString &service);

}  // namespace vantery::remote_input
