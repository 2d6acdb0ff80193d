#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

class QMainWindow;
class QWidget;

namespace vantery {

class AppWindowsChannel;
class ShellWindowOps;

// Makes the toolkit's own main window when the build enables multi-window support.
using MainWindowFactory = std::function<std::unique_ptr<QMainWindow>()>;

// The main window start-up prepares before the container exists: either the implicit
// window (the one window the runner would show), or, when the runner runs headless and
// a factory exists, a window the app makes itself and that can host extra windows.
class PreparedMainWindow {
public:
    static constexpr auto kChannel = "app.vantery/app_windows";

    // Asks the runner for the launch mode over "app.vantery/app_windows". No answer or
    // not headless: the implicit window. Headless: the app's own window from `factory`,
    // else (or when making it fails) the implicit window attached by the runner.
    static QCoro::Task<std::shared_ptr<PreparedMainWindow>> prepare(MainWindowFactory factory = {});

    ~PreparedMainWindow();
    PreparedMainWindow(const PreparedMainWindow &) = delete;
    PreparedMainWindow &operator=(const PreparedMainWindow &) = delete;

    // Shows a window given its view id; none for the implicit window.
    std::function<void(int viewId)> raiseWindow() const;
    // The window operations for the desktop shell, or null.
    std::shared_ptr<ShellWindowOps> shell() const { return _shell; }
    // True when the app made the window itself (it can then host extra windows).
    bool isWindowed() const { return _windowed; }
    bool hostsExtraWindows() const { return _windowed; }
    bool startHidden() const { return _startHidden; }
    // A hidden start with nowhere to come back from (no tray) shows the window after all.
    void showAtStart() { _startHidden = false; }
    // Mounts `view` in the window (which takes it) and shows the window unless the
    // launch asked for a hidden start.
    void run(QWidget *view);
    QMainWindow *window() const { return _window.get(); }
    // The app's one client of the host's window channel.
    std::shared_ptr<AppWindowsChannel> channel() const { return _channel; }

private:
    PreparedMainWindow(std::unique_ptr<QMainWindow> window, bool windowed, bool startHidden, int viewId,
                       bool withShell);

    std::unique_ptr<QMainWindow> _window;
    bool _windowed;
    bool _startHidden;
    int _viewId;
    std::shared_ptr<ShellWindowOps> _shell;
    std::shared_ptr<AppWindowsChannel> _channel;
};

}  // namespace vantery
