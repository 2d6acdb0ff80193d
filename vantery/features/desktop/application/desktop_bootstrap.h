#pragma once

#include <QCoroTask>
#include <memory>
#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ShellWindowOps;

// Turns the platform-bound desktop services into provider overrides, once, before the
// container exists. A service that cannot be made keeps its provider's default.
class DesktopBootstrap {
public:
    // `shell`: the main window's window operations, or null. Returns the overrides in their
    // fixed order: the window and tray shell with the window visibility, the notifier on the
    // desktop's notification service, launch at login and the updater. The remote-control
    // overlay and hot key keep their defaults here; the app menu and the Dock menu have no
    // counterpart on this desktop (the status entries live in the tray menu).
    static QCoro::Task<std::vector<ProviderOverride>> init(std::shared_ptr<ShellWindowOps> shell);
};

}  // namespace vantery
