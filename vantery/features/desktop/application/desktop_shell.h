#pragma once

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <functional>
#include <memory>

#include "vantery/core/focus/window_visibility.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/desktop/application/shell_window_ops.h"
#include "vantery/features/desktop/domain/tray_state.h"

namespace vantery {

class QuitPreparationEnd;
class LocalNotifier;

// The app's presence on the desktop outside its windows: the tray and its menu, showing and
// hiding the main window, and quitting once however quitting was asked for.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    virtual bool isAvailable() const = 0;
    virtual QCoro::Task<void> setTray(TrayState state) = 0;
    virtual QCoro::Task<void> showWindow() = 0;
    virtual QCoro::Task<void> hideWindow() = 0;
    virtual QCoro::Task<void> quit() = 0;
    // True while the main window is hidden (not merely minimized).
    virtual bool windowHidden() const = 0;
};

// The default where the desktop bootstrap made no shell: does nothing.
class NoopDesktopShell final : public DesktopShell {
public:
    bool isAvailable() const override { return false; }
    QCoro::Task<void> setTray(TrayState) override { co_return; }
    QCoro::Task<void> showWindow() override { co_return; }
    QCoro::Task<void> hideWindow() override { co_return; }
    QCoro::Task<void> quit() override { co_return; }
    bool windowHidden() const override { return false; }
};

class TrayHostWatch;

// The shell over the main window's operations and the system tray. Without a tray a closed
// window closes the app, so no invisible process is left behind; a tray host that comes later
// (a panel that starts after the app at sign-in) gets the tray then.
class WindowTrayDesktopShell final : public WindowVisibility, public DesktopShell, public ShellWindowListener {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kQuitLimit{3500};
    static constexpr std::chrono::milliseconds kMenuAutoClose{30'000};
    static constexpr std::chrono::milliseconds kRebuildDelay{100};

    // `withTray`: whether to make a tray icon; by default the system's answer, and a tray host
    // that appears later on the session bus gets one then.
    explicit WindowTrayDesktopShell(std::shared_ptr<ShellWindowOps> ops, std::optional<bool> withTray = std::nullopt);
    ~WindowTrayDesktopShell() override;

    QCoro::Task<void> init();

    bool isAvailable() const override { return true; }
    QCoro::Task<void> setTray(TrayState state) override;
    QCoro::Task<void> showWindow() override;
    QCoro::Task<void> hideWindow() override;
    QCoro::Task<void> quit() override;
    bool windowHidden() const override { return _hidden; }
    std::optional<bool> isWindowShown() const override { return !_hidden && !_minimized; }

    // Runs the quit preparation once (later calls share it); every call stops remote control.
    QCoro::Task<void> prepareToQuit();
    bool quitting() const { return _quitting; }
    // What runs last in the preparation: the app's quit steps.
    void setBeforeQuit(std::function<QCoro::Task<void>()> action) { _beforeQuit = std::move(action); }
    // Stops remote control of this computer; every quit request runs it first.
    void setStopRemoteControl(std::function<void()> stop) { _stopRemoteControl = std::move(stop); }
    // Runs once, as the quit preparation starts.
    void setQuitBegun(std::function<void()> begun) { _quitBegun = std::move(begun); }
    // Opening from the tray; `showWindow` when none is set.
    void setOpenHook(std::function<QCoro::Task<void>()> hook) { _openHook = std::move(hook); }

    void setStatusMenu(StatusMenuModel model, std::function<void(const QString &)> onSelect);
    // How `tellFailure` reaches the user: `inWindow` tells in the window (false: no window to tell
    // in), `notifier` on the desktop.
    void setFailureTelling(std::shared_ptr<LocalNotifier> notifier, std::function<bool(const QString &)> inWindow);
    // A failure of something asked for from the tray, told where the user is: in the window while
    // it is on screen; otherwise on the desktop in the app's voice under `summary`, or as the tray's
    // own message where no notification server takes it; else in the window, for when it is back.
    QCoro::Task<void> tellFailure(QString summary, QString text);
    void setRemoteControlStop(std::optional<QString> label, std::function<void()> onStop);
    // A tray host came: the tray is made now (and the window closes to it from now on).
    void trayHostAppeared();

    // Whether the tray icon is on a panel now: the host the toolkit shows it through (the
    // StatusNotifier host, or the X11 tray it fell back to) is there.
    bool hasTray() const;
    QSystemTrayIcon *trayIcon() const { return _tray; }
    QMenu *trayMenu() const { return _menu; }
    const std::optional<TrayState> &trayState() const { return _state; }
    bool rebuildPending() const { return _rebuildPending; }

    void onWindowShow() override { setFlags(false, std::nullopt); }
    void onWindowHide() override { setFlags(true, std::nullopt); }
    void onWindowMinimize() override { setFlags(std::nullopt, true); }
    void onWindowRestore() override { setFlags(std::nullopt, false); }
    void onWindowMaximize() override { setFlags(std::nullopt, false); }
    bool onWindowCloseRequested() override;
    void onAppReopen() override;

Q_SIGNALS:
    // The badge text changed (the launcher count follows it).
    void badgeChanged(const QString &badge);
    // The tray icon was made after the start.
    void trayCreated();

private:
    void createTray();
    void keepRunningInTray();
    // The panel came or went: without one, a hidden window comes back and closing it quits.
    void trayHostChanged();
    void removeTray();
    void rebuildMenu();
    void addEntries(QMenu *menu, const QList<StatusMenuEntry> &entries);
    void menuOpened();
    void menuClosed();
    void open();
    void setFlags(std::optional<bool> hidden, std::optional<bool> minimized);
    QCoro::Task<void> readWindowState();
    QCoro::Task<void> runPreparation();

    std::shared_ptr<ShellWindowOps> _ops;
    std::optional<bool> _withTray;
    std::unique_ptr<TrayHostWatch> _hostWatch;
    QPointer<QObject> _hostLeaves;
    std::optional<QString> _stopLabel;
    QPointer<QSystemTrayIcon> _tray;
    QPointer<QMenu> _menu;
    QPointer<QAction> _openItem;
    QPointer<QAction> _quitItem;
    QPointer<QAction> _stopItem;
    std::function<void()> _stopAction;
    QList<QPointer<QObject>> _statusObjects;
    std::optional<TrayState> _state;
    StatusMenuModel _model;
    std::function<void(const QString &)> _onSelect;
    std::shared_ptr<LocalNotifier> _failureNotifier;
    std::function<bool(const QString &)> _tellInWindow;
    bool _menuOpen = false;
    bool _rebuildPending = false;
    QPointer<QTimer> _autoClose;
    bool _quitting = false;
    QPointer<QuitPreparationEnd> _preparation;
    std::function<QCoro::Task<void>()> _beforeQuit;
    std::function<void()> _stopRemoteControl;
    std::function<void()> _quitBegun;
    std::function<QCoro::Task<void>()> _openHook;
    bool _hidden = false;
    bool _minimized = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The desktop shell; defaults to NoopDesktopShell, the desktop bootstrap overrides it.
extern const Provider<std::shared_ptr<DesktopShell>> desktopShellProvider;

}  // namespace vantery
