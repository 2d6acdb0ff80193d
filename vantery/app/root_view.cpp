#include "vantery/app/root_view.h"

#include "vantery/app/push_open_screen.h"

#include <algorithm>
#include <QtCore/QJsonArray>
#include <QtCore/QEvent>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/app/account_screens.h"
#include "vantery/app/app_quit.h"
#include "vantery/app/app_router.h"
#include "vantery/app/app_shell_account.h"
#include "vantery/app/call_screens.h"
#include "vantery/app/channel_screens.h"
#include "vantery/app/conversation_screens.h"
#include "vantery/features/conversation/presentation/timeline_trace.h"
#include "vantery/app/home_shell_navigator.h"
#include "vantery/app/kind_guard.h"
#include "vantery/app/page_screens.h"
#include "vantery/app/schedule_screens.h"
#include "vantery/app/screen_registry.h"
#include "vantery/app/shell_feeds.h"
#include "vantery/app/work_hub_screens.h"
#include "vantery/app/work_item_screens.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/presentation/call_controls.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/deep_links/deep_link_providers.h"
#include "vantery/core/deep_links/web_app_link.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/app_theme_controller.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/button_keys.h"
#include "vantery/core/widgets/combo_accessible.h"
#include "vantery/core/widgets/menu_accessible.h"
#include "vantery/core/widgets/reader_gate.h"
#include "vantery/core/widgets/window_shortcuts_first.h"
#include "vantery/features/settings/domain/shortcuts.h"
#include "vantery/core/widgets/time_field_accessible.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/mirrored_text.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/window_placement.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/presentation/sign_out_action.h"
#include "vantery/features/cards/data/card_answers.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"
#include "vantery/features/home/application/fold_focus_keeper.h"
#include "vantery/features/home/application/outbox_notices.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/home/presentation/device_chrome.h"
#include "vantery/features/home/presentation/duo_strip.h"
#include "vantery/features/home/presentation/home_shell.h"
#include "vantery/features/home/presentation/no_org_screen.h"
#include "vantery/features/home/presentation/org_branch_stack.h"
#include "vantery/features/home/presentation/org_link_screen.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/home/presentation/top_bar.h"
#include "vantery/features/invites/application/invite_link_listener.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/schedule/application/schedule_texts.h"
#include "vantery/features/search/application/recent_searches.h"
#include "vantery/features/search/presentation/bar_search.h"
#include "vantery/features/settings/application/appearance.h"
#include "vantery/features/settings/application/settings_context.h"
#include "vantery/features/settings/presentation/settings_screens.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/work/presentation/work_not_sent_sheet.h"
#include "vantery/features/work_item/presentation/item_overlay_host.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_l10n_provider.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {

namespace {

// Control+Q where the quit shortcut of the window behind does not reach: under one of the app's
// questions (the sign-out's, a deletion's), its pickers (the emoji picker) and the toolkit's
// dialogs (the file dialog), and in a popup. The dialog ends as Cancel would end it, popups
// close, and the app quits as from anywhere else, asking its own question when something would
// be lost. Under the quit's own question the key asks nothing new: that question stays; a dialog
// of the user's typing holds the key.
class QuitFromAnywhere final : public QObject {
public:
    QuitFromAnywhere(QObject *parent, std::function<bool()> quitAsked, std::function<void()> quit)
        : QObject(parent), _quitAsked(std::move(quitAsked)), _quit(std::move(quit)) {}

    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto *key = static_cast<const QKeyEvent *>(event);
        const Qt::KeyboardModifiers held =
            key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
        if (key->key() != Qt::Key_Q || held != Qt::ControlModifier || key->isAutoRepeat()) return false;
        // Where the shortcut runs it takes the key before any widget sees it: a widget sees it only
        // where a popup, a modal window or a field held it.
        if (_quitAsked()) return true;
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (modal && !quitMayCancel(dialog)) return false;
        for (int depth = 0; depth < 16 && QApplication::activePopupWidget(); ++depth) {
            if (!QApplication::activePopupWidget()->close()) break;
        }
        if (dialog) dialog->reject();
        // Once the question has closed and its asker has had the answer.
        QPointer<QObject> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) static_cast<QuitFromAnywhere *>(self.data())->_quit();
        });
        return true;
    }

private:
    std::function<bool()> _quitAsked;
    std::function<void()> _quit;
};

}  // namespace

namespace {

// The rail's counts, for the outside-in tests.
void traceBadges(const BadgeCounts &badges) {
    if (!projects::projectsTraceOn()) return;
    auto entry = [](int count) { return QJsonArray{0, 0, 0, 0, count > 0, QString::number(count)}; };
    projects::traceKeysNow(QStringLiteral("rail-badges"),
                           QJsonObject{{QStringLiteral("channels"), entry(badges.channels)},
                                       {QStringLiteral("dms"), entry(badges.dms)},
                                       {QStringLiteral("work"), entry(badges.work)}});
}
struct Listening {
    std::unique_ptr<LinkStream> stream;
};
}  // namespace

// Incoming web-app and connect links are routed in the app.
const Provider<std::shared_ptr<Listening>> webAppLinkListenerProvider(
    QStringLiteral("webAppLinkListenerProvider"), [](Ref &ref) {
        auto source = ref.watch(deepLinkSourceProvider);
        auto go = ref.read(navigatorGoProvider);
        auto listening = std::make_shared<Listening>();
        listening->stream = source->links();
        QObject::connect(listening->stream.get(), &LinkStream::link, [go](const QUrl &link) {
            if (auto location = WebAppLink::routeFrom(link)) {
                go(*location);
            }
        });
        listening->stream->start();
        std::weak_ptr<Listening> weak = listening;
        ref.onDispose([weak] {
            if (auto l = weak.lock()) {
                l->stream->cancel();
            }
        });
        return listening;
    });

namespace {
// The screens of this shell that other features do not build.
void registerShellScreens() {
    static const bool once = [] {
        registerScreen(QStringLiteral("OrgLinkScreen"),
                       [](const RouteMatch &m, ProviderContainer &container, QWidget *parent) -> QWidget * {
                           auto *account = new AppShellAccount(container);
                           auto *screen = new OrgLinkScreen(account, m.query(QStringLiteral("org")),
                                                            m.query(QStringLiteral("to")), parent);
                           account->setParent(screen);
                           return screen;
                       });
        registerScreen(QStringLiteral("PushOpenScreen"),
                       [](const RouteMatch &m, ProviderContainer &container, QWidget *parent) -> QWidget * {
                           auto *account = new AppShellAccount(container);
                           auto *screen = new PushOpenScreen(account, m.query(QStringLiteral("link")), parent);
                           account->setParent(screen);
                           return screen;
                       });
        registerScreen(QStringLiteral("NoOrgScreen"), [](const RouteMatch &, ProviderContainer &container) {
            const AuthSnapshot auth = container.read(authControllerProvider)->state();
            ProviderContainer *c = &container;
            NoOrgScreen::Actions actions;
            actions.checkAgain = [c] { c->read(shellRefreshOrgsProvider)(); };
            actions.deleteAccount = [c] { c->read(routerProvider)->router().go(QStringLiteral("/delete-account")); };
            auto *screen =
                new NoOrgScreen(container.read(appL10nProvider), auth.user ? auth.user->email : QString(), actions);
            QPointer<QWidget> guard(screen);
            screen->setSignOut([c, guard] { signOutFrom(*c, guard.data()); });
            return static_cast<QWidget *>(screen);
        });
        return true;
    }();
    Q_UNUSED(once);
}

// For the outside-in tests: when the app sees its connection go and come back, and what the strip
// above the screens says then, so a journey waits on that instead of for a while.
void traceConnectivity(ProviderContainer &container, const std::shared_ptr<ConnectivityBarController> &bar,
                       QObject *context, std::vector<std::unique_ptr<ProviderSubscription>> &keep) {
    if (!projects::projectsTraceOn() || !bar) return;
    auto seen = std::make_shared<ConnectivityState>(container.read(connectivityProvider));
    std::weak_ptr<ConnectivityBarController> weak = bar;
    auto write = [seen, weak] {
        const std::shared_ptr<ConnectivityBarController> b = weak.lock();
        const QString kind = b ? keyName(b->state().kind) : QStringLiteral("hidden");
        const QString state = toString(*seen).section(QLatin1Char('.'), 1);
        projects::traceKeysNow(QStringLiteral("connectivity"),
                               QJsonObject{{QStringLiteral("connectivity-state"), QJsonArray{0, 0, 0, 0, true, state}},
                                           {QStringLiteral("connectivity-bar"),
                                            QJsonArray{0, 0, 0, 0, kind != QLatin1String("hidden"), kind}}});
    };
    keep.push_back(std::make_unique<ProviderSubscription>(
        container.listen<ConnectivityState>(connectivityProvider, [seen, write](const ConnectivityState &state) {
            *seen = state;
            write();
        })));
    QObject::connect(bar.get(), &ControllerBase::changed, context, write);
    write();
}
}  // namespace

VanteryApp::VanteryApp(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("vantery-app"));
    registerShellScreens();
    registerAccountScreens();
    registerConversationScreens();
    registerCallScreens();
    registerChannelScreens();
    registerScheduleScreens();
    registerPageScreens();
    registerWorkItemScreens();
    registerWorkHubScreens();
    new ConversationExitHost(container, this, this);
    // Outermost: the device chrome (none on the desktop) for every layout below.
    _chrome = new DeviceChromeScope(this);
    // The app-wide side-effect services live as long as the root view.
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::shared_ptr<Listening>>(webAppLinkListenerProvider, [](const auto &) {})));
    // The signed-in user's language comes from the server, and the one in force goes back.
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::shared_ptr<LanguageLoads>>(serverLanguageLoaderProvider, [](const auto &) {})));
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::shared_ptr<ReportedLocale>>(appLocaleReporterProvider, [](const auto &) {})));
    if (std::shared_ptr<DeepLinkSource> links = container.read(deepLinkSourceProvider)) {
        new InviteLinkListener(*links, container.read(pendingInviteProvider), container.read(navigatorGoProvider),
                               this);
    }

    // The default formatting locale follows the resolved one, before any screen formats.
    const ResolvedLocale initial = container.read(appLocaleProvider);
    setDefaultFormattingLocale(initial.locale);
    // The root view's scope also serves the dialogs and windows the app opens outside it.
    L10nScope::installForApplication(this, initial);
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<ResolvedLocale>(appLocaleProvider, [this](const ResolvedLocale &locale) {
            setDefaultFormattingLocale(locale.locale);
            if (auto *scope = findChild<L10nScope *>(QString(), Qt::FindDirectChildrenOnly)) {
                scope->setResolvedLocale(locale);
            }
        })));
    AppClock::install(this, container.read(clockProvider));
    _theme = new AppThemeController({}, this);
    // The shell wears the current organisation's colour.
    _theme->setSeed(container.read(orgThemeSeedProvider));
    AppTheme::applyTo(this, _theme->current());
    connect(_theme, &AppThemeController::themeChanged, this, [this] { AppTheme::applyTo(this, _theme->current()); });
    // The user's light, dark or system choice for this device.
    _theme->setMode(container.read(themeModeProvider)->state());
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(container.listen<std::shared_ptr<ThemeModeController>>(
        themeModeProvider,
        [this](const std::shared_ptr<ThemeModeController> &mode) { _theme->setMode(mode->state()); })));
    _toasts = new ToastHost(this, true);
    // Rings show only where the keyboard moved the focus.
    installFocusRings();
    // Return presses the focused button as Space does.
    installReturnPressesButtons();
    // A reader's Toggle on a choice does what its click does.
    installButtonAccessibility();
    // A reader finds the open menus and presses their entries as a click does.
    installMenuAccessibility();
    // With the trace on, every control a reader would hear with no name is written, from sign-in on.
    traceUnnamedControls();
    // A reader acts only on what is on screen to a person, whatever the control.
    installReaderGate();
    // The window shortcuts the app lists run wherever the focus is, a page's web view included.
    std::vector<QKeyCombination> listedKeys;
    for (const ShortcutGroup &group : shortcutGroups(true))
        for (const ShortcutRow &row : group.rows) listedKeys.insert(listedKeys.end(), row.keys.begin(), row.keys.end());
    installWindowShortcutsFirst([listedKeys](QKeyCombination keys) {
        return std::find(listedKeys.begin(), listedKeys.end(), keys) != listedKeys.end();
    });
    // A combo box reads as its label, and a reader's choice in its list is kept.
    installComboAccessibility();
    // A reader writes a time into a time field by its text, value or steps.
    installTimeFieldAccessibility();
    // Labels put their text at the leading edge of a right-to-left window too.
    installMirroredText();
    // Dialogs wear a bordered card and dim the window behind them, with or without a compositor.
    installDialogChrome();
    // No dialog of one account outlives its session.
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(container.listen<std::optional<QString>>(
        currentUserIdProvider,
        [last = std::make_shared<std::optional<QString>>(container.read(currentUserIdProvider))](
            const std::optional<QString> &user) {
            if (std::exchange(*last, user) != user) endAccountSessionDialogs();
        },
        false)));
    // Pop-ups open at their control in a window the window manager placed behind the toolkit's back.
    installWindowPlacementCheck();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("root-stack"));

    // The home shell around the six branches.
    _account = new AppShellAccount(container, this);
    _navigator = new RouterShellNavigator(container, this);
    std::shared_ptr<ConnectivityBarController> bar = container.read(connectivityBarProvider);
    _feeds = new ShellFeeds(container, bar, this);
    std::shared_ptr<OrgRoutes> routes = container.read(orgRoutesProvider);
    _branches = new OrgBranchStack([routes](int b) { return routes->branchOrg(b); });
    // Cards cover at most the shell's screens: the rail and the top bar stay reachable.
    work::ItemCardHost::markOverlay(_branches);
    installItemCardHost(container, _branches);
    const QRgb seed = _theme->seed();
    const HomeContentWrap wrap = container.read(homeContentWrapProvider);
    _shell = new HomeShell(_account, _navigator, wrap ? wrap(container, _branches) : _branches, bar, seed, _stack);
    traceConnectivity(container, bar, this, _keepAlive);
    // The bar's "Show items" opens the work changes the server refused.
    auto *refusedWork = new work::WorkNotSentFollower(container, this);
    _shell->setRefusedWork([refusedWork] { return refusedWork->hasEntries(); },
                           [this, refusedWork] { refusedWork->showSheet(this); });
    connect(refusedWork, &work::WorkNotSentFollower::changed, _shell, &HomeShell::refreshRefusedWork);
    const OutboxNoticeText cardNotices = [](const AppLocalizations &l10n, const ShellOutboxNotice &notice) {
        return cards::cardOutboxNoticeText(l10n, notice.entityTable, notice.reason);
    };
    // The schedule is asked first, then chat, then cards.
    const OutboxNoticeText scheduleNotices = [](const AppLocalizations &l10n, const ShellOutboxNotice &notice) {
        return schedule::scheduleNoticeText(l10n, notice.entityTable, notice.reason);
    };
    _notices = new OutboxNoticeHost(_shell, _account, {scheduleNotices, chatOutboxNoticeText, cardNotices},
                                    std::make_shared<OutboxNoticeClaims>());
    _notices->setSource(_feeds->notices());
    _stack->addWidget(_shell);
    // Command (Control) and comma open the settings from anywhere in the window.
    auto *settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    settings->setContext(Qt::WindowShortcut);
    connect(settings, &QShortcut::activated, this,
            [this] { _container.read(routerProvider)->router().go(QStringLiteral("/settings")); });
    // The Mute button's Ctrl+D works in the main window too while this device is in a call: the
    // call window may be behind it.
    auto *mute = new QShortcut(calls::muteShortcut(), this);
    mute->setContext(Qt::WindowShortcut);
    connect(mute, &QShortcut::activated, this, [this] {
        const auto live = _container.read(calls::liveCallControllersProvider);
        for (const QPointer<calls::CallController> &c : live ? live->all() : QList<QPointer<calls::CallController>>{}) {
            const calls::VideoCallPtr call = c && c->isThisDevicesCall() ? c->videoCall() : nullptr;
            if (!call || call->isLeft()) continue;
            calls::runDetached(calls::CallActions(this, call, {}).toggleMicrophone());
            return;
        }
    });
    // Control and Q quits from any of the app's windows, the same way closing the window does.
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, [this] { quitChecked(); });
    // A modal window or a popup blocks that shortcut while it is open: the key still quits there.
    qApp->installEventFilter(new QuitFromAnywhere(
        this, [this] { return _quitAsked; }, [this] { quitChecked(); }));

    _frame = new AppFrame(_stack, seed, this);
    layout->addWidget(_frame);
    ProviderContainer *searchHost = &container;
    _barSearch = new BarSearch(
        container, _frame->topBar()->search(),
        [searchHost](const QString &location) { searchHost->read(routerProvider)->router().go(location); }, this);
    try {
        container.read(legacyRecentSearchesCleanupProvider);
    } catch (...) {
        // No preferences store: nothing old to remove.
    }
    // Directly below the device chrome: on the desktop it records the size and watches nothing.
    new FoldFocusKeeper(this, _chrome->source() != DeviceChromeSource::none);
    // A panel or strip that a narrower window puts away hands its focus to the same screen.
    keepFocusOnTheScreen();

    // The sections' badges, the work section and the meeting pill follow their data.
    _shell->setWorkVisible(container.read(shellWorkVisibleProvider));
    _shell->setBadges(container.read(shellBadgesProvider));
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<bool>(shellWorkVisibleProvider, [this](const bool &on) { _shell->setWorkVisible(on); })));
    traceBadges(container.read(shellBadgesProvider));
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<BadgeCounts>(shellBadgesProvider, [this](const BadgeCounts &badges) {
            _shell->setBadges(badges);
            traceBadges(badges);
        })));
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(container.listen<std::optional<MeetingPillCall>>(
        shellMeetingCallProvider, [this](const std::optional<MeetingPillCall> &) { followLocation(); })));
    _frame->topBar()->meetingPill()->onReturn = [this](QString callId) {
        _container.read(shellReturnToCallProvider)(std::move(callId));
    };

    _keepAlive.push_back(
        std::make_unique<ProviderSubscription>(container.listen<QRgb>(orgThemeSeedProvider, [this](const QRgb &seed) {
            _theme->setSeed(seed);
            _shell->setSeed(seed);
            _frame->setSeed(seed);
        })));
    _keepAlive.push_back(std::make_unique<ProviderSubscription>(
        container.listen<std::optional<QString>>(currentOrgIdProvider, [this](const std::optional<QString> &org) {
            // Another organisation's places never lead back.
            if (org != _historyOrg) {
                _historyOrg = org;
                _branches->clearHistory();
            }
            _branches->setCurrentOrg(org);
            followLocation();
        })));
    _historyOrg = container.read(currentOrgIdProvider);
    _branches->setCurrentOrg(_historyOrg);
    ProviderContainer *routerHost = &container;
    _branches->setNavigate(
        [routerHost](const QString &location) { routerHost->read(routerProvider)->router().go(location); });

    Router &router = container.read(routerProvider)->router();
    connect(&router, &Router::navigated, this, [this](const RouteMatch &m) { showMatch(m); });
    showMatch(router.currentMatch());
}

VanteryApp::~VanteryApp() {
    // The screens go first, while the app's texts and theme are still there for them.
    _keepAlive.clear();
    delete _frame;
    _frame = nullptr;
}

QWidget *VanteryApp::currentScreen() const {
    if (_stack->currentWidget() == _shell) {
        QWidget *screen = _branches->screen(_branches->currentBranch());
        // In settings: the page on screen, or the list.
        if (auto *settings = qobject_cast<SettingsShell *>(screen)) {
            if (settings->pageView()) return settings->pageView()->content();
            return settings->listScreen();
        }
        return screen;
    }
    if (auto *frame = qobject_cast<DuoRouteFrame *>(_stack->currentWidget())) return frame->child();
    return _stack->currentWidget();
}

QWidget *VanteryApp::notFoundScreen() {
    const AppLocalizations l10n = _container.read(appL10nProvider);
    auto *screen = new QWidget;
    screen->setObjectName(QStringLiteral("router-not-found"));
    auto *column = new QVBoxLayout(screen);
    column->addStretch();
    auto *text = new QLabel(l10n.routerNotFound(), screen);
    text->setObjectName(QStringLiteral("router-not-found-text"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto *home = new QPushButton(l10n.routerGoHome(), screen);
    home->setObjectName(QStringLiteral("router-go-home"));
    home->setFlat(true);
    column->addWidget(home, 0, Qt::AlignHCenter);
    column->addStretch();
    ProviderContainer *container = &_container;
    connect(home, &QPushButton::clicked, screen,
            [container] { container->read(routerProvider)->router().go(Routes::conversations); });
    return screen;
}

void VanteryApp::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (_shownOnce) return;
    _shownOnce = true;
    window()->installEventFilter(this);
    // The window gives focus to its first field when it opens; the search should only
    // take it when the user asks (Tab, a click, Command-K).
    QPointer<VanteryApp> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->window()->focusWidget() == self->_frame->topBar()->search()) {
            self->_frame->topBar()->search()->clearFocus();
        }
    });
}

bool VanteryApp::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Close && watched == window() && !_quitConfirmed && mayHoldUnsentInMemory(_container)) {
        event->ignore();
        quitChecked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void VanteryApp::quitChecked() {
    if (_quitAsked) return;
    auto run = [](QPointer<VanteryApp> self) -> QCoro::Task<void> {
        bool yes = true;
        if (mayHoldUnsentInMemory(self->_container)) {
            self->_quitAsked = true;
            auto asking = confirmQuit(self, self->_container);
            yes = co_await std::move(asking);
            if (!self) co_return;
            self->_quitAsked = false;
        }
        if (!yes) co_return;
        self->_quitConfirmed = true;
        if (const std::function<void()> quitApp = self->_container.read(appQuitProvider)) {
            quitApp();
        }
    };
    auto quitting = run(QPointer<VanteryApp>(this));
    Q_UNUSED(quitting);
}

void VanteryApp::followLocation() {
    const bool signedIn =
        _container.read(currentUserIdProvider).has_value() && _container.read(currentOrgIdProvider).has_value();
    const QString location = _container.read(routerProvider)->router().currentLocation();
    _frame->setLocation(location, signedIn);
    _barSearch->setConversation(_frame->searchConversation());
    _barSearch->refreshHint();
    _frame->topBar()->meetingPill()->setCall(_container.read(shellMeetingCallProvider), location);
}

SettingsShell *VanteryApp::settingsShell(const RouteMatch &match) {
    // One settings area per organisation: it keeps its list, sidebar and search while the
    // location moves inside it.
    const QString key = _container.read(currentOrgIdProvider).value_or(QString());
    auto *existing = qobject_cast<SettingsShell *>(_branches->screen(kSettingsBranch));
    if (existing && _branchKeys[kSettingsBranch] == key) return existing;
    ProviderContainer *container = &_container;
    SettingsEnv env;
    env.container = container;
    env.go = [container](QString location) { container->read(routerProvider)->router().go(location); };
    env.buildPage = [container](const RouteMatch &m, QWidget *parent) { return buildScreen(m, *container, parent); };
    QPointer<HomeShell> shell(_shell);
    env.leave = [shell] {
        if (shell) shell->leaveSettings();
    };
    AppShellAccount *account = _account;
    env.orgSwitcher = [account, container](QWidget *parent) -> QWidget * {
        auto *list = new OrgSwitcherList(account, false, true, parent);
        list->locationFor = [container](const OrgMembership &m) -> std::optional<QString> {
            const QString here = container->read(routerProvider)->router().currentLocation();
            return settingsLocationAfterOrgSwitch(here, settingsContextIn(m, container->read(settingsContextProvider)));
        };
        return list;
    };
    auto *screen = new SettingsShell(env, _branches->screenParent(kSettingsBranch));
    _branches->setScreen(kSettingsBranch, screen);
    _branchKeys[kSettingsBranch] = key;
    Q_UNUSED(match);
    return screen;
}

void VanteryApp::showBranch(const RouteMatch &match) {
    const int b = *match.branch;
    if (b == kSettingsBranch) {
        settingsShell(match)->follow(match);
    } else {
        // A branch keeps its screen while the same page is shown again for the same
        // organisation; another organisation's place always gets a new screen.
        // The open item card's "item" and "comment" parameters are the card's, not the screen's.
        const QString place =
            match.parsed.without(QStringLiteral("item")).without(QStringLiteral("comment")).toString();
        const QString key = _container.read(currentOrgIdProvider).value_or(QString()) + QLatin1Char('|') +
                            branchScreenKey(match, place);
        if (QWidget *kept = _branches->keptScreen(b, key); kept && _branchKeys[b] != key) {
            // Back to a place the branch showed before: its screen, as the user left it, at the
            // channel tab the location names.
            _branches->setScreen(b, kept, key);
            _branchKeys[b] = key;
            followConversationPage(kept, match, true);
        } else if (_branches->screen(b) && _branchKeys[b] == key) {
            followConversationPage(_branches->screen(b), match, false);
        } else {
            QWidget *screen = nullptr;
            if (hasScreen(match.screen)) {
                screen = buildScreen(match, _container, _branches->screenParent(b));
            } else {
                // Until a section's own screens come, it shows its empty state.
                AppShellAccount *account = _account;
                const QRgb seed = _theme->seed();
                screen = new BranchEmptyScreen(
                    b, [account, seed](QWidget *bar) { return new AccountPill(account, false, seed, bar); },
                    _branches->screenParent(b));
            }
            if (match.screen == QLatin1String("ConversationView")) {
                new KindGuard(_container, match.param(QStringLiteral("id")), b == kDmsBranch, screen);
            }
            _branches->setScreen(b, screen, key);
            _branchKeys[b] = key;
        }
    }
    _branches->visit(b, match.location);
    _branches->setCurrentBranch(b);
    // From the sign-in screen (or another outside the shell) the focus goes to the branch's
    // screen, not to whatever control is nearest to where the sign-in field was.
    QWidget *outside = _stack->currentWidget() != _shell ? _stack->currentWidget() : nullptr;
    const bool takeFocus = outside && focusWithinOrLost(outside);
    _stack->setCurrentWidget(_shell);
    if (takeFocus) focusShownView(_branches->screen(b));
    if (_outside) {
        _stack->removeWidget(_outside);
        _outside->deleteLater();
        _outside = nullptr;
        _outsideKey.clear();
    }
}

void VanteryApp::showMatch(const RouteMatch &match) {
    followLocation();
    if (match.branch && !match.notFound) {
        showBranch(match);
        return;
    }
    // An item card opened over a screen outside the shell writes "item" and "comment" into
    // the address: the screen below stays as it is.
    const QString key =
        match.notFound ? QString()
                       : match.screen + QLatin1Char('|') +
                             match.parsed.without(QStringLiteral("item")).without(QStringLiteral("comment")).toString();
    if (_outside && !key.isEmpty() && key == _outsideKey && _stack->currentWidget() == _outside) return;
    _outsideKey = key;
    // Routes outside the shell get their own strip along a hardware bar (none on the desktop).
    auto *next = new DuoRouteFrame(match.notFound ? notFoundScreen() : buildScreen(match, _container, _stack), _stack);
    if (_outside) {
        _stack->removeWidget(_outside);
        _outside->deleteLater();
    }
    _outside = next;
    _stack->addWidget(next);
    _stack->setCurrentWidget(next);
}

}  // namespace vantery
