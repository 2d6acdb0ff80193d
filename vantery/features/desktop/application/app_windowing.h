#pragma once

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/channels/window_view_id.h"
#include "vantery/core/focus/window_visibility.h"
#include "vantery/core/providers/provider.h"

class QWidget;
class QWindow;

namespace vantery {

// ---- The channel between the app and its host: "app.vantery/app_windows" ----

enum class AppWindowsMode { headless, single };

struct AppWindowsLaunch {
    AppWindowsMode mode = AppWindowsMode::single;
    bool startHidden = false;
    bool operator==(const AppWindowsLaunch &) const = default;
    QString toString() const;
};

enum class AppWindowEvent {
    focus,
    blur,
    minimize,
    restore,
    show,
    hide,
    maximize,
    unmaximize,
    enterFullScreen,
    leaveFullScreen
};
std::optional<AppWindowEvent> appWindowEventNamed(const QString &name);
QString appWindowEventName(AppWindowEvent event);

struct AppWindowState {
    bool visible = false;
};

// The app's client of the host's window channel. One per app (made by the main window's
// preparation); its observers live as long as it does.
class AppWindowsChannel {
public:
    static constexpr auto kName = "app.vantery/app_windows";
    using Observer = std::function<void(AppWindowEvent)>;

    AppWindowsChannel();
    ~AppWindowsChannel();
    AppWindowsChannel(const AppWindowsChannel &) = delete;
    AppWindowsChannel &operator=(const AppWindowsChannel &) = delete;

    QCoro::Task<std::optional<AppWindowsLaunch>> launch();
    QCoro::Task<bool> attachImplicitView();
    QCoro::Task<bool> show(qint64 viewId);
    QCoro::Task<bool> hide(qint64 viewId);
    QCoro::Task<std::optional<bool>> startDragging(qint64 viewId);
    // `observer` replaces an earlier one of the same view before the host is asked.
    QCoro::Task<QVariant> observe(qint64 viewId, Observer observer);
    QCoro::Task<QVariant> startHidden(qint64 viewId);
    QCoro::Task<std::optional<AppWindowState>> state(qint64 viewId);
    QCoro::Task<QVariant> autosaveFrame(qint64 viewId);
    QCoro::Task<QVariant> setTitleBarHidden(qint64 viewId);
    QCoro::Task<void> setBadge(std::optional<QString> label);
    QCoro::Task<void> terminate();

    void setOnReopen(std::function<void()> reopen) { _onReopen = std::move(reopen); }
    // What the host calls on the app; always answered with no value.
    void handleHostCall(const QString &method, const QVariant &arguments);

private:
    // No handler on the host: no value. Other errors reach the caller.
    QCoro::Task<std::optional<QVariant>> invoke(QString method, QVariant arguments = {});

    QMap<qint64, Observer> _observers;
    std::function<void()> _onReopen;
    std::shared_ptr<bool> _alive;
};

// ---- Extra windows ----

// What an extra window (such as a call pop-out) is opened with.
struct AppWindowSpec {
    QString title;
    QSize size;
    QSize minimumSize;
    bool operator==(const AppWindowSpec &) const = default;
};
size_t qHash(const AppWindowSpec &spec, size_t seed = 0);

// One open extra window.
class AppWindowHandle {
public:
    using Listener = std::function<void()>;
    virtual ~AppWindowHandle() = default;
    virtual qint64 viewId() const = 0;
    virtual QCoro::Task<void> activate() = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isDestroyed() const = 0;
    virtual void destroy() = 0;
    // Returns a token for removeListener; listeners hear every change of the window.
    virtual int addListener(Listener listener) = 0;
    virtual void removeListener(int token) = 0;
    // Shows `element` in the window (the window takes it; an earlier element goes).
    virtual void mount(QWidget *element) = 0;
};

// What one extra window shows.
struct AppWindowContent {
    std::shared_ptr<AppWindowHandle> window;
    QWidget *element = nullptr;
};

// The client of "vantery/windows": raise a window, set its minimum size. Falls silent for
// good once the host has no handler; other errors are logged, never given to the caller.
class WindowsRunnerWindows {
public:
    static constexpr auto kName = "vantery/windows";
    QCoro::Task<void> raise(qint64 viewId);
    QCoro::Task<void> setMinimumSize(qint64 viewId, QSize minimumSize);
    bool isOff() const { return *_off; }

private:
    QCoro::Task<void> call(QString method, QVariantMap arguments);
    std::shared_ptr<bool> _off = std::make_shared<bool>(false);
};

// The windowing service behind the registry.
class AppWindowing {
public:
    virtual ~AppWindowing() = default;
    virtual bool isAvailable() const = 0;
    // Throws where there are no extra windows.
    virtual std::shared_ptr<AppWindowHandle> open(const AppWindowSpec &spec, std::function<void()> onCloseRequested,
                                                  std::function<void()> onDestroyed) = 0;
    // Places each content in its window; gives the view that holds `root`.
    virtual QWidget *anchor(QWidget *root, const std::vector<AppWindowContent> &contents) = 0;
};

// The default: no extra windows; callers stay in the main window.
class NoAppWindowing final : public AppWindowing {
public:
    bool isAvailable() const override { return false; }
    std::shared_ptr<AppWindowHandle> open(const AppWindowSpec &, std::function<void()>, std::function<void()>) override;
    QWidget *anchor(QWidget *root, const std::vector<AppWindowContent> &) override { return root; }
};

// Extra windows as top-level widgets of this process, each with a view id of its own.
class NativeAppWindowing final : public AppWindowing {
public:
    using Raise = std::function<QCoro::Task<void>(qint64 viewId)>;
    NativeAppWindowing(std::shared_ptr<WindowsRunnerWindows> runner, Raise raise, bool multiWindowEnabled);
    bool isAvailable() const override { return _enabled; }
    std::shared_ptr<AppWindowHandle> open(const AppWindowSpec &spec, std::function<void()> onCloseRequested,
                                          std::function<void()> onDestroyed) override;
    QWidget *anchor(QWidget *root, const std::vector<AppWindowContent> &contents) override;

    // A close that is not the user's (Qt closing every window for a quit) is handed to this.
    static void setQuitForExtraWindows(std::function<void()> quit);

private:
    std::shared_ptr<WindowsRunnerWindows> _runner;
    Raise _raise;
    bool _enabled;
};

// The view id of the extra window `widget` is in; none in the main window.
struct AppWindowScope {
    static std::optional<qint64> viewIdOf(const QWidget *widget);
};

// The top-level widget showing `viewId`, or null.
QWidget *appWindowWithViewId(qint64 viewId);
// The view id of the window `window` belongs to (a dialog counts for the window it is over).
std::optional<qint64> viewIdOfWindow(const QWindow *window);

// The registry of the open extra windows and of which view holds the keyboard focus.
class DesktopAppWindows final : public AppWindows {
    Q_OBJECT
public:
    explicit DesktopAppWindows(std::shared_ptr<AppWindowing> windowing, QObject *parent = nullptr);
    ~DesktopAppWindows() override;

    bool isAvailable() const;
    // None when there are no extra windows or the window could not be made.
    std::shared_ptr<AppWindowHandle> open(const AppWindowSpec &spec, std::function<void()> onCloseRequested);
    std::shared_ptr<AppWindowHandle> windowFor(std::optional<qint64> viewId) const;
    std::vector<std::shared_ptr<AppWindowHandle>> windows() const { return _windows; }
    bool anyShown() const;
    void closeAll();
    void close(const std::shared_ptr<AppWindowHandle> &window);
    QWidget *anchor(QWidget *root, const std::vector<AppWindowContent> &contents);
    void dispose();

    std::vector<ExtraWindow> openWindows() const override;
    std::optional<qint64> focusedViewId() const override { return _focused; }
    // A view of the app gained or lost the keyboard focus.
    void didChangeViewFocus(qint64 viewId, bool gained);

private:
    void forget(AppWindowHandle *window);
    void changed();

    std::shared_ptr<AppWindowing> _windowing;
    bool _observingFocus = false;
    QMetaObject::Connection _focusConnection;
    std::optional<qint64> _lastFocusView;
    std::vector<std::shared_ptr<AppWindowHandle>> _windows;
    QHash<AppWindowHandle *, int> _listenerTokens;
    std::optional<qint64> _focused;
    bool _disposed = false;
};

// The windowing service; defaults to NoAppWindowing (start-up puts the native one in place).
extern const Provider<std::shared_ptr<AppWindowing>> appWindowingProvider;
// The override of the focus layer's registry with the one over the windowing service.
ProviderOverride desktopAppWindowsOverride();

}  // namespace vantery
