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
    // `shell`: the main window's window operations, or null. Returns the overrides in
    // their fixed order. Of the desktop services the window shell and launch at login exist
    // on this platform; notifications, the remote-control overlay and hot key, the updater
    // and the menus keep their defaults.
    static QCoro::Task<std::vector<ProviderOverride>> init(std::shared_ptr<ShellWindowOps> shell);
};

}  // namespace vantery
