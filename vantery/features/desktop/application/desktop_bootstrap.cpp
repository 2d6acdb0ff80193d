#include "vantery/features/desktop/application/desktop_bootstrap.h"

#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/desktop/application/desktop_shell.h"
#include "vantery/features/desktop/application/launch_at_login.h"
#include "vantery/features/desktop/application/shell_window_ops.h"

namespace vantery {

QCoro::Task<std::vector<ProviderOverride>> DesktopBootstrap::init(std::shared_ptr<ShellWindowOps> shell) {
    std::vector<ProviderOverride> overrides;

    std::shared_ptr<WindowDesktopShell> desktopShell;
    std::exception_ptr failure;
    try {
        if (!shell) {
            // No window-management plugin to fall back to here.
            throw StateError(QStringLiteral("no window operations"));
        }
        desktopShell = std::make_shared<WindowDesktopShell>(shell);
        QCoro::Task<void> ready = desktopShell->init();
        co_await std::move(ready);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logSafe(QStringLiteral("desktop: window and tray shell disabled"), failure);
    } else {
        overrides.push_back(desktopShellProvider.overrideWithValue(std::shared_ptr<DesktopShell>(desktopShell)));
        // The executable keeps the start-at-sign-in entry.
        overrides.push_back(
            launchAtLoginProvider.overrideWithValue(std::shared_ptr<LaunchAtLogin>(std::make_shared<ChannelLaunchAtLogin>())));
    }
    co_return overrides;
}

}  // namespace vantery
