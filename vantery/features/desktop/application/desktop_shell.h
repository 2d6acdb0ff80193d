#pragma once

#include <QCoroTask>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/desktop/application/shell_window_ops.h"

namespace vantery {

// The app's presence on the desktop outside its windows: shows and hides the main window
// and knows whether it is on screen.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    virtual QCoro::Task<void> showWindow() = 0;
    virtual QCoro::Task<void> hideWindow() = 0;
    // True while the main window is hidden (not merely minimized).
    virtual bool windowHidden() const = 0;
};

// The default where the desktop bootstrap made no shell: does nothing.
class NoopDesktopShell final : public DesktopShell {
public:
    QCoro::Task<void> showWindow() override { co_return; }
    QCoro::Task<void> hideWindow() override { co_return; }
    bool windowHidden() const override { return false; }
};

// The shell over the main window's operations. This build has no tray icon.
class WindowDesktopShell final : public DesktopShell, public ShellWindowListener {
public:
    explicit WindowDesktopShell(std::shared_ptr<ShellWindowOps> ops);
    ~WindowDesktopShell() override;

    // Starts listening to the window and reads its first state.
    QCoro::Task<void> init();

    QCoro::Task<void> showWindow() override;
    QCoro::Task<void> hideWindow() override;
    bool windowHidden() const override { return _hidden; }

    void onWindowShow() override { _hidden = false; }
    void onWindowHide() override { _hidden = true; }
    void onAppReopen() override { showWindow(); }

private:
    std::shared_ptr<ShellWindowOps> _ops;
    bool _hidden = false;
};

// The desktop shell; defaults to NoopDesktopShell, the desktop bootstrap overrides it.
extern const Provider<std::shared_ptr<DesktopShell>> desktopShellProvider;

}  // namespace vantery
