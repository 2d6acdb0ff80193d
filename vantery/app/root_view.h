#pragma once

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QStackedWidget;

namespace vantery {

class BarSearch;

class AppFrame;
class AppShellAccount;
class AppThemeController;
class DeviceChromeScope;
class HomeShell;
class OrgBranchStack;
class OutboxNoticeHost;
class ProviderContainer;
class ProviderSubscription;
class RouterShellNavigator;
class SettingsShell;
class ShellFeeds;
class ToastHost;
struct RouteMatch;

// The root view of the main window: keeps the app-wide side-effect services alive (link
// listeners, the shell's store feeds), installs the clock, the theme and the app-wide
// toast layer, and shows the router's current screen inside the window frame. Home
// sections are shown inside the home shell, each branch keeping its own screen while
// another is shown; screens outside the shell replace it.
class VanteryApp : public QWidget {
    Q_OBJECT
public:
    explicit VanteryApp(ProviderContainer &container, QWidget *parent = nullptr);
    ~VanteryApp() override;

    QWidget *currentScreen() const;
    HomeShell *shell() const { return _shell; }
    OrgBranchStack *branches() const { return _branches; }
    AppFrame *frame() const { return _frame; }
    BarSearch *barSearch() const { return _barSearch; }
    AppThemeController *theme() const { return _theme; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Quits, after asking when writes kept only in memory would be lost.
    void quitChecked();
    void showMatch(const RouteMatch &match);
    void showBranch(const RouteMatch &match);
    SettingsShell *settingsShell(const RouteMatch &match);
    void followLocation();
    QWidget *notFoundScreen();

    ProviderContainer &_container;
    DeviceChromeScope *_chrome = nullptr;
    AppThemeController *_theme = nullptr;
    ToastHost *_toasts = nullptr;
    AppShellAccount *_account = nullptr;
    RouterShellNavigator *_navigator = nullptr;
    ShellFeeds *_feeds = nullptr;
    OutboxNoticeHost *_notices = nullptr;
    AppFrame *_frame = nullptr;
    BarSearch *_barSearch = nullptr;
    QStackedWidget *_stack = nullptr;
    HomeShell *_shell = nullptr;
    OrgBranchStack *_branches = nullptr;
    QWidget *_outside = nullptr;
    QString _outsideKey;  // the screen and place it shows, without an item card's parameters
    QString _branchKeys[6];
    std::optional<QString> _historyOrg;
    bool _shownOnce = false;
    bool _quitAsked = false;    // the question is open
    bool _quitConfirmed = false;  // the window may close
    std::vector<std::unique_ptr<ProviderSubscription>> _keepAlive;
};

}  // namespace vantery
