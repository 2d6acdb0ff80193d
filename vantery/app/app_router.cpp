/*
 * Builds the route table and keeps the Router in step with sign-in, organisation and invitation
 * state. AppRouter answers each redirect question from freshly read provider values and asks for a
 * refresh when sign-in, memberships, blocked organisations or the pending invitation change.
 * Navigations are recorded in OrgRoutes together with the current organisation, and that memory
 * decides where a change of organisation ends up. OrgSwitch looks up and checks the place before
 * it selects the organisation, while followOrg reacts once the current organisation has changed.
 */
#include "vantery/app/app_router.h"

#include "vantery/features/conversations/application/conversation_list_controller.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/location.h"
#include "vantery/core/router/org_location_check.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/settings/application/settings_context.h"
#include "vantery/features/work_hub/domain/work_hub_rules.h"

namespace vantery {

namespace {

RouteNode leaf(QString pattern, QString screen, RouteNode::PageKind page = RouteNode::PageKind::standard) {
    RouteNode n;
    n.pattern = std::move(pattern);
    n.screen = std::move(screen);
    n.page = page;
    return n;
}

// "/dms/<channel>" and "/conversations/<direct>" move to the other section, keeping
// query and fragment; only the bare conversation location is moved.
RouteRedirect kindRedirect(bool directRoute, std::function<std::optional<bool>(const QString &)> isDirectKind) {
    return [directRoute, isDirectKind](const RouteMatch &m) -> std::optional<QString> {
        const QString id = m.param(QStringLiteral("id"));
        // Exactly two segments are wanted: "/conversations/7" may move, "/conversations/7/details"
        // stays where it is.
        if (id.isEmpty() || m.parsed.path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() != 2 || !isDirectKind) {
            return std::nullopt;
        }
        const auto direct = isDirectKind(id);
        // An unknown kind stays put as well. The move cannot bounce back, because the redirect of
        // the other section finds the id already in its right place.
        if (!direct || *direct == directRoute) {
            return std::nullopt;
        }
        Location l = m.parsed;
        l.path = (directRoute ? QStringLiteral("/conversations/") : QStringLiteral("/dms/")) + id;
        return l.toString();
    };
}

}  // namespace

namespace {
// Turns a settings page and, by recursion, the pages below it into nested routes. The parent's
// path and the slash after it are cut off, so "/settings/a/b" under "/settings/a" gives the
// pattern "b". A page's path must therefore begin with its parent's path.
RouteNode settingsPageRoute(const SettingsPageSpec &page, const QString &parentPath,
                            const std::function<SettingsContext()> &context) {
    RouteNode node = leaf(page.path.mid(parentPath.size() + 1), page.screen);
    // The redirect outlives this call and keeps only a pointer, so the page must stay at its
    // address as long as the route exists. The callers pass elements of SettingsPages::all().
    const SettingsPageSpec *pagePtr = &page;
    node.redirect = [pagePtr, context](const RouteMatch &) -> std::optional<QString> {
        // Asked at each redirect, not while the tree is built, so a change in the context counts
        // without new routes. With no context callback the page is open.
        if (!context || SettingsPages::isVisible(*pagePtr, context().assumingFlagsOn())) return std::nullopt;
        return QStringLiteral("/settings");
    };
    for (const SettingsPageSpec &child : SettingsPages::all()) {
        if (child.parentId == page.id) node.children.push_back(settingsPageRoute(child, page.path, context));
    }
    return node;
}
}  // namespace

RouteNode settingsShellRoute(std::function<SettingsContext()> context) {
    RouteNode settings = leaf(QStringLiteral("/settings"), QStringLiteral("SettingsIndex"));
    settings.branch = 3;
    for (const char *old : {"members", "invites", "organization", "agent-access", "agent-tokens", "github"}) {
        // These segments have no page of their own: the redirect passes the whole location, not
        // just the segment, to legacySettingsRedirect.
        RouteNode moved = leaf(QString::fromLatin1(old), QStringLiteral("SettingsIndex"));
        moved.redirect = [](const RouteMatch &m) { return legacySettingsRedirect(m.location); };
        settings.children.push_back(moved);
    }
    for (const SettingsPageSpec &page : SettingsPages::all()) {
        // Only pages without a parent start here; the others are reached through their parent. A
        // page whose parentId matches no page gets no route at all.
        if (!page.parentId) settings.children.push_back(settingsPageRoute(page, QStringLiteral("/settings"), context));
    }
    RouteNode app = leaf(QStringLiteral("org/apps/:appId"), QStringLiteral("AppAdminPage"));
    app.redirect = [context](const RouteMatch &) -> std::optional<QString> {
        // This route is added by hand and so brings its own gate: anyone but an admin goes to
        // "/settings". As with the pages, a missing context callback means no gate.
        if (!context || context().assumingFlagsOn().isAdmin()) return std::nullopt;
        return QStringLiteral("/settings");
    };
    settings.children.push_back(app);
    return settings;
}

RouteNode workShellRoute() {
    // The sections first: my work's ":key" child matches any single segment, so it comes last.
    RouteNode work = leaf(QStringLiteral("/work"), QStringLiteral("WorkHubScreen"));
    work.branch = 4;
    RouteNode inbox = leaf(QStringLiteral("inbox"), QStringLiteral("WorkHubScreen"));
    inbox.children.push_back(leaf(QStringLiteral(":id"), QStringLiteral("WorkInboxEntryScreen")));
    work.children.push_back(inbox);
    work.children.push_back(leaf(QStringLiteral("projects"), QStringLiteral("WorkHubScreen")));
    RouteNode initiatives = leaf(QStringLiteral("initiatives"), QStringLiteral("WorkHubScreen"));
    initiatives.children.push_back(leaf(QStringLiteral(":id"), QStringLiteral("InitiativeScreen")));
    work.children.push_back(initiatives);
    work.children.push_back(leaf(QStringLiteral("search"), QStringLiteral("WorkHubScreen")));
    work.children.push_back(leaf(QStringLiteral("filters/:id"), QStringLiteral("SavedFilterScreen")));
    // On a wide window an item link opens over its channel (WorkItemLinkScreen decides).
    work.children.push_back(leaf(QStringLiteral("items/:itemId"), QStringLiteral("WorkItemLinkScreen")));
    RouteNode key = leaf(QStringLiteral(":key"), QStringLiteral("WorkKeyScreen"));
    // Anything else after "/work/" is not a page.
    key.accepts = [](const QHash<QString, QString> &params) {
        // Narrows a pattern that would otherwise take any single segment to those workKeyOfSegment
        // can read as a key.
        return work_hub::workKeyOfSegment(params.value(QStringLiteral("key"))).has_value();
    };
    work.children.push_back(key);
    return work;
}

QString workPageKey(const RouteMatch &match) {
    // The five sections are one page: moving between them changes the body, not the page.
    if (match.screen == QLatin1String("WorkHubScreen")) return QStringLiteral("/work");
    return match.pageKey;
}

namespace {
// The chat, a tab or a docs page of a channel: one page, the conversation's.
bool isChannelPage(const RouteMatch &match) {
    // The screen name alone does not settle it, since "/dms/:id" shows ConversationView too; the
    // page key tells the two sections apart.
    const bool page = match.screen == QLatin1String("ConversationView") || match.screen == QLatin1String("ChannelTab") ||
                      match.screen == QLatin1String("ChannelDocsTab");
    // The slash after ":id" limits the prefix test to true children of the channel route.
    return page && (match.pageKey == QLatin1String("/conversations/:id") ||
                    match.pageKey.startsWith(QLatin1String("/conversations/:id/")));
}
}  // namespace

// Folds the chat, its tabs and its docs pages into one key, so "/conversations/:id/:tab" becomes
// "/conversations/:id". The details and item link screens are not in the list and keep their own
// keys.
QString channelPageKey(const RouteMatch &match) {
    return isChannelPage(match) ? QStringLiteral("/conversations/:id") : match.pageKey;
}

// Builds a key from the page and what it shows. Any hub section gives "/work|", channel 7 gives
// "/conversations/:id|7" on whichever tab, and everything else gets its page key plus the place.
// Two locations with equal keys count as the same screen, so a different channel id must change
// the key.
QString branchScreenKey(const RouteMatch &match, const QString &place) {
    // "/work" itself too: a second hub for its first section searched and fetched twice.
    if (match.screen == QLatin1String("WorkHubScreen")) return workPageKey(match) + QLatin1Char('|');
    // The channel's id, not its place: a tab, a docs page or a message changes the page in place.
    if (isChannelPage(match)) return channelPageKey(match) + QLatin1Char('|') + match.param(QStringLiteral("id"));
    return match.pageKey + QLatin1Char('|') + place;
}

// Order matters where patterns overlap. A parameter matches any single segment, so "browse" and
// "threads" come before ":id", and "details" comes before ":tab". A new fixed segment has to be
// added above the parameter beside it.
std::vector<RouteNode> appRouteTree(bool signupEnabled, std::function<std::optional<bool>(const QString &)> isDirectKind,
                                    std::function<SettingsContext()> settingsContext) {
    using P = RouteNode::PageKind;
    std::vector<RouteNode> routes;
    routes.push_back(leaf(QStringLiteral("/"), QStringLiteral("SplashScreen")));
    routes.push_back(leaf(QStringLiteral("/splash"), QStringLiteral("SplashScreen")));
    routes.push_back(leaf(QStringLiteral("/login"), QStringLiteral("LoginScreen")));
    RouteNode forgot = leaf(QStringLiteral("/forgot-password"), QStringLiteral("ForgotPasswordScreen"));
    forgot.children.push_back(leaf(QStringLiteral("code"), QStringLiteral("ResetCodeScreen")));
    routes.push_back(forgot);
    routes.push_back(leaf(QStringLiteral("/reset-password"), QStringLiteral("ResetPasswordScreen")));
    routes.push_back(leaf(QStringLiteral("/invite"), QStringLiteral("InviteScreen")));
    routes.push_back(leaf(QStringLiteral("/no-org"), QStringLiteral("NoOrgScreen")));
    routes.push_back(leaf(QStringLiteral("/sign-in/code"), QStringLiteral("TwoFactorCodeScreen")));
    routes.push_back(leaf(QStringLiteral("/two-factor"), QStringLiteral("TwoFactorSetupScreen")));
    if (signupEnabled) {
        routes.push_back(leaf(QStringLiteral("/start"), QStringLiteral("StartScreen")));
    }
    routes.push_back(leaf(QStringLiteral("/delete-account"), QStringLiteral("DeleteAccountScreen")));
    routes.push_back(leaf(QStringLiteral("/open"), QStringLiteral("PushOpenScreen"), P::instant));
    routes.push_back(leaf(QStringLiteral("/open-org"), QStringLiteral("OrgLinkScreen"), P::instant));
    routes.push_back(leaf(QStringLiteral("/call/:id"), QStringLiteral("CallScreen")));
    routes.push_back(leaf(QStringLiteral("/search"), QStringLiteral("SearchScreen")));
    routes.push_back(leaf(QStringLiteral("/connect"), QStringLiteral("AgentConnectScreen")));

    // The home shell's six branches.
    RouteNode conversations = leaf(QStringLiteral("/conversations"), QStringLiteral("ConversationsScreen"));
    // Branches 0, 1, 2 and 5 are set in this function, 3 in settingsShellRoute and 4 in
    // workShellRoute; each number is used once.
    conversations.branch = 0;
    conversations.children.push_back(leaf(QStringLiteral("browse"), QStringLiteral("ChannelDirectoryScreen")));
    conversations.children.push_back(leaf(QStringLiteral("threads"), QStringLiteral("ThreadsInboxScreen")));
    RouteNode channel = leaf(QStringLiteral(":id"), QStringLiteral("ConversationView"), P::still);
    channel.redirect = kindRedirect(false, isDirectKind);
    // An item link under its channel takes the same road as "/work/items/:itemId".
    channel.children.push_back(leaf(QStringLiteral("items/:itemId"), QStringLiteral("WorkItemLinkScreen")));
    channel.children.push_back(leaf(QStringLiteral("details"), QStringLiteral("ConversationDetailsScreen")));
    channel.children.push_back(leaf(QStringLiteral("docs/:pageId"), QStringLiteral("ChannelDocsTab"), P::still));
    channel.children.push_back(leaf(QStringLiteral(":tab"), QStringLiteral("ChannelTab"), P::still));
    conversations.children.push_back(channel);
    routes.push_back(conversations);

    RouteNode pages = leaf(QStringLiteral("/pages"), QStringLiteral("PagesScreen"));
    pages.branch = 1;
    pages.children.push_back(leaf(QStringLiteral(":id"), QStringLiteral("WikiPageView"), P::still));
    routes.push_back(pages);

    RouteNode schedule = leaf(QStringLiteral("/schedule"), QStringLiteral("ScheduleScreen"));
    schedule.branch = 2;
    routes.push_back(schedule);

    routes.push_back(settingsShellRoute(std::move(settingsContext)));

    routes.push_back(workShellRoute());

    RouteNode dms = leaf(QStringLiteral("/dms"), QStringLiteral("DirectConversationsScreen"));
    dms.branch = 5;
    RouteNode dm = leaf(QStringLiteral(":id"), QStringLiteral("ConversationView"), P::still);
    // The mirror of the redirect on "/conversations/:id": an id known not to be direct moves from
    // "/dms/7" to "/conversations/7".
    dm.redirect = kindRedirect(true, isDirectKind);
    // Tabs and docs pages are routed under "/conversations/:id" only; a direct conversation has
    // just its details.
    dm.children.push_back(leaf(QStringLiteral("details"), QStringLiteral("ConversationDetailsScreen")));
    dms.children.push_back(dm);
    routes.push_back(dms);
    return routes;
}

namespace {
// The tests run in a fixed order: loading hides an error, and an error hides any list. After that
// an empty list is none, and one membership outside the blocked set is enough for some. With
// organisations A and B, blocking A gives some; blocking both gives locked.
OrgsStatus orgsStatusOf(const AsyncValue<QList<OrgMembership>> &orgs, const QSet<QString> &blocked) {
    if (orgs.isLoading()) {
        return OrgsStatus::loading;
    }
    if (orgs.hasError()) {
        return OrgsStatus::error;
    }
    const QList<OrgMembership> list = orgs.value.value_or(QList<OrgMembership>());
    if (list.isEmpty()) {
        return OrgsStatus::none;
    }
    for (const auto &m : list) {
        if (!blocked.contains(m.orgId)) {
            return OrgsStatus::some;
        }
    }
    return OrgsStatus::locked;
}

// One mapping serves both Ref and ProviderContainer, which differ only in the reader passed in.
// The values are read, not watched, so nothing here reacts to a change; that is left to the
// listeners in AppRouter. A new field whose change should move the user needs a listener there
// too.
template <class Reader>
RedirectInput gather(Reader &&read, bool signedOutHere) {
    RedirectInput in;
    const AuthSnapshot auth = read(authControllerProvider)->state();
    in.signedIn = auth.signedIn();
    in.recovery = auth.recovery;
    in.secondFactor = auth.secondFactor;
    in.orgs = orgsStatusOf(read(myOrgsProvider)->state(), read(twoFactorBlockedOrgIdsProvider));
    in.pendingInvite = read(pendingInviteProvider)->state().has_value();
    in.signedOutHere = signedOutHere;
    in.signupEnabled = read(signupEnabledProvider);
    in.currentOrgId = read(currentOrgIdProvider);
    return in;
}
}  // namespace

RedirectInput redirectInputOf(Ref &ref, bool signedOutHere) {
    return gather([&ref](const auto &p) { return ref.read(p); }, signedOutHere);
}

RedirectInput redirectInputOf(ProviderContainer &container, bool signedOutHere) {
    return gather([&container](const auto &p) { return container.read(p); }, signedOutHere);
}

struct AppRouter::Subscriptions {
    std::vector<ProviderSubscription> subs;
    QMetaObject::Connection navigated;
};

// The callbacks below hold the container by reference, so it must outlive the router.
AppRouter::AppRouter(ProviderContainer &container)
    : _container(container), _orgRoutes(container.read(orgRoutesProvider)), _subs(std::make_unique<Subscriptions>()) {
    // Read once for the tree, so whether "/start" exists is settled for the life of this router.
    const bool signup = container.read(signupEnabledProvider);
    auto isDirect = [&container](const QString &id) { return container.read(conversationIsDirectProvider(id)); };
    auto redirect = [this](const QString &location) -> std::optional<QString> {
        // True only for the very location the user was on when signing out. After a sign-out on
        // "/pages/7", a question about "/pages/7" gets true and one about "/dms/3" gets false.
        const bool here = _lastSignOut && *_lastSignOut == location;
        return resolveRedirect(location, redirectInputOf(_container, here));
    };
    auto settingsContext = [&container] { return container.read(settingsContextProvider); };
    _router = std::make_unique<Router>(appRouteTree(signup, isDirect, settingsContext), redirect, Routes::conversations);

    // The listeners are registered after _router is made, because their callbacks use it.
    auto bump = [this] { _router->refresh(); };
    _subs->subs.push_back(container.listen<std::shared_ptr<AuthController>>(
        authControllerProvider, [this, bump](const std::shared_ptr<AuthController> &auth) {
            // Only the step from signed in to signed out notes the place and clears the remembered
            // ones. A change between two signed-out states leaves the noted place alone. This
            // comes before bump, since the redirect reads _lastSignOut.
            if (!auth->state().signedIn() && auth->previous().signedIn()) {
                _lastSignOut = _router->currentLocation();
                _orgRoutes->clear();
            } else if (auth->state().signedIn()) {
                _lastSignOut.reset();
            }
            bump();
        }));
    _subs->subs.push_back(container.listen<std::optional<QString>>(
        currentOrgIdProvider,
        [this](const std::optional<QString> &orgId) { followOrg(_container, *_router, *_orgRoutes, orgId); }));
    _subs->subs.push_back(
        container.listen<std::shared_ptr<MyOrgsController>>(myOrgsProvider, [bump](const auto &) { bump(); }));
    _subs->subs.push_back(
        container.listen<QSet<QString>>(twoFactorBlockedOrgIdsProvider, [bump](const auto &) { bump(); }));
    _subs->subs.push_back(container.listen<std::shared_ptr<PendingInviteController>>(pendingInviteProvider,
                                                                                     [bump](const auto &) { bump(); }));
    _subs->navigated = QObject::connect(_router.get(), &Router::navigated, [this](const RouteMatch &m) {
        _orgRoutes->record(_container.read(currentOrgIdProvider), m.location);
    });
}

// A QMetaObject::Connection does not disconnect by itself when destroyed. The connected lambda
// captures this, so it must be cut off before the members go.
AppRouter::~AppRouter() { QObject::disconnect(_subs->navigated); }

const ProviderFamily<std::optional<bool>, QString> conversationIsDirectProvider(
    QStringLiteral("conversationIsDirectProvider"), [](Ref &ref, const QString &id) -> std::optional<bool> {
        // Unknown until the conversation list knows the conversation.
        const auto kind = ref.watch(conversations::conversationKindProvider(id));
        // With no answer here, kindRedirect leaves the address as it is, so a link opened early is
        // not moved on a guess.
        if (!kind) return std::nullopt;
        return *kind == conversations::ConversationKind::dm;
    });

// AppRouter and OrgSwitch have to share one instance: the places the first records are the ones
// the second looks up.
const Provider<std::shared_ptr<OrgRoutes>> orgRoutesProvider(
    QStringLiteral("orgRoutesProvider"), [](Ref &) { return std::make_shared<OrgRoutes>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<AppRouter>> routerProvider(
    QStringLiteral("routerProvider"), [](Ref &ref) { return std::make_shared<AppRouter>(ref.container()); },
    ProviderLifetime::KeepAlive);

const Provider<std::function<void(QString)>> navigatorGoProvider(QStringLiteral("navigatorGoProvider"),
                                                                 [](Ref &ref) -> std::function<void(QString)> {
                                                                     // Held weakly, so a stored callback does not keep
                                                                     // the router alive; once the router is gone, a call
                                                                     // does nothing.
                                                                     std::weak_ptr<AppRouter> router =
                                                                         ref.watch(routerProvider);
                                                                     return [router](QString location) {
                                                                         if (auto r = router.lock()) {
                                                                             r->router().go(location);
                                                                         }
                                                                     };
                                                                 });

namespace {
// The organisation's own database answers; it is opened when it is not open yet.
QCoro::Task<std::optional<bool>> checkInOrgDatabase(ProviderContainer *container, QString orgId, QString location) {
    // The container is used only before the first wait. After that the frame lives on its own
    // copies of the arguments and on the shared pointer, which keeps the database alive. No
    // database gives no answer, which landing does not take as a no.
    std::shared_ptr<local_db::OrgDatabase> db = container->read(local_db::orgDbProvider(orgId));
    if (!db) co_return std::nullopt;
    auto open = db->ensureOpen();
    co_await std::move(open);
    auto check = checkLocationInDatabase(db->executor(), location);
    const std::optional<bool> result = co_await std::move(check);
    co_return result;
}
}  // namespace

const Provider<OrgLocationCheck> orgLocationCheckProvider(QStringLiteral("orgLocationCheckProvider"),
                                                          [](Ref &ref) -> OrgLocationCheck {
                                                              // The callback runs long after this builder has
                                                              // returned, so it captures the container and not
                                                              // ref. It must not be called once the container is
                                                              // gone.
                                                              ProviderContainer *container = &ref.container();
                                                              return [container](QString orgId, QString location) {
                                                                  return checkInOrgDatabase(container, std::move(orgId),
                                                                                            std::move(location));
                                                              };
                                                          });

void closeOverlays() {
    // Menus and popovers first (each may sit over a dialog), then the dialogs that belong
    // to a window; independent top-level windows stay.
    for (int guard = 0; guard < 32; ++guard) {
        // A widget can refuse to close and would then stay the active popup. The limit of 32
        // rounds keeps that from looping forever.
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup) break;
        popup->close();
    }
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(w);
        // Rejecting ends the dialog as cancelled, so whoever opened it gets an answer and nothing
        // is accepted by the switch.
        if (dialog && dialog->isVisible() && dialog->parentWidget()) dialog->reject();
    }
}

namespace {
// The meeting point of runCheck and the timeout in landing: either one emits done. The signal
// carries no arguments, so the outcome travels in the fields. The completed flag is separate from
// result because a finished check may still have no answer.
class CheckWaiter : public QObject {
    Q_OBJECT
public:
    std::optional<bool> result;
    bool failed = false;
    bool completed = false;
Q_SIGNALS:
    void done();
};

// Landing starts this without awaiting it, so it may still be running after landing has given up.
// It therefore owns its arguments by value and sees the waiter through a QPointer, which is null
// once landing's frame is gone.
QCoro::Task<void> runCheck(OrgLocationCheck check, QString orgId, QString location, QPointer<CheckWaiter> waiter) {
    std::optional<bool> result;
    bool failed = false;
    try {
        auto task = check(orgId, location);
        result = co_await std::move(task);
    } catch (...) {
        // The task's result is dropped, so an exception let through would reach nobody, and
        // landing would sit out its whole timeout.
        failed = true;
        logSafe(QStringLiteral("org switch: the last place could not be checked"), std::current_exception());
    }
    if (waiter) {
        // The fields are filled before the signal, because landing reads them as soon as done
        // wakes it.
        waiter->result = result;
        waiter->failed = failed;
        waiter->completed = true;
        Q_EMIT waiter->done();
    }
}
}  // namespace

// Picks the place to open in an organisation, or in one branch of it. Only a clear no from the
// check within one second leads to the fallback. A yes, no answer, a failure and a timeout all
// keep the remembered place, so a slow database costs at most that wait.
QCoro::Task<QString> OrgSwitch::landing(QString orgId, std::optional<int> branch) {
    const QString fallback = branch ? branchRoot(*branch) : Routes::conversations;
    const auto remembered = _container.read(orgRoutesProvider)->lastIn(orgId, branch);
    if (!remembered) {
        co_return fallback;
    }
    auto waiter = std::make_unique<CheckWaiter>();
    auto timers = _container.read(timerFactoryProvider);
    bool timedOut = false;
    CheckWaiter *w = waiter.get();  // await-safe: into `waiter`, this frame's own
    auto timeout = timers->oneShot(std::chrono::seconds(1), [w, &timedOut] {
        timedOut = true;
        Q_EMIT w->done();
    });
    auto check = _container.read(orgLocationCheckProvider);
    runCheck(check, orgId, *remembered, QPointer<CheckWaiter>(w));
    // The check can finish without ever suspending. Its done signal has then already gone by, and
    // waiting for it now would last until the timeout.
    if (!w->completed && !timedOut) {
        co_await nextSignal(w, &CheckWaiter::done);
    }
    // The timer's callback writes to timedOut and uses the waiter, both owned by this frame, so it
    // must not fire after the return.
    timeout->cancel();
    if (!timedOut && !w->failed && w->result.has_value() && !*w->result) {
        co_return fallback;
    }
    const QString place = *remembered;
    co_return place;
}

// Everything of the container is taken before the first wait: the landing's check may outlast it.
QCoro::Task<void> OrgSwitch::to(QString orgId, std::optional<QString> location) {
    auto appRouter = _container.read(routerProvider);
    Router &router = appRouter->router();  // await-safe: `appRouter`, this frame's own, holds it
    auto selection = _container.read(selectedOrgIdProvider);
    auto routes = _container.read(orgRoutesProvider);
    const auto current = _container.read(currentOrgIdProvider);
    // The organisation is already in effect, so no landing place is needed. The stored selection
    // can still differ from the current organisation, and is then brought into line.
    if (current && *current == orgId) {
        if (location) {
            router.go(*location);
        }
        if (selection->state() != orgId) {
            auto select = selection->select(orgId);
            co_await std::move(select);
        }
        co_return;
    }
    if (!location) {
        // The place is settled first, so the old organisation stays selected while the check runs.
        auto land = landing(orgId);
        location = co_await std::move(land);
    }
    // Announced before the selection starts, because a change of the current organisation runs
    // followOrg, which asks this memory whether it has to act.
    routes->setSwitchingTo(orgId);
    // Both sides pass through parse and toString, so two spellings of one place compare as equal.
    // When the place stays the same, it is recorded by hand for the new organisation instead of
    // relying on a navigation to do it.
    if (Location::parse(*location).toString() == Location::parse(router.currentLocation()).toString()) {
        routes->record(orgId, router.currentLocation());
    }
    // The task starts running at this call, so the selection is under way before the overlays
    // close and the router moves. Only its end is awaited, as the last step.
    auto select = selection->select(orgId);
    closeOverlays();
    router.go(*location);
    co_await std::move(select);
}

void followOrg(ProviderContainer &container, Router &router, OrgRoutes &routes, const std::optional<QString> &orgId) {
    // Nothing to follow without an organisation, or when the memory answers that this change is
    // dealt with.
    if (!orgId || routes.orgChangedTo(*orgId)) {
        return;
    }
    const QString current = router.currentLocation();
    // A location outside the home branches belongs to none of them and is neither moved nor
    // recorded.
    const auto branch = homeBranchOf(current);
    if (!branch) {
        return;
    }
    const QString target = routes.lastIn(*orgId).value_or(Routes::conversations);
    // The user is moved only off a branch that is stale for the new organisation, and only if that
    // leads somewhere else. Settings stay open across the change. In the remaining cases the
    // current place is recorded as the new organisation's own.
    if (*branch != kSettingsBranch && routes.isStale(*branch, orgId) && target != current) {
        QPointer<Router> guard(&router);
        const QString id = *orgId;
        OrgRoutes *memory = &routes;
        // Waits for the next turn of the event loop, so the router does not navigate from inside
        // the provider's notification. The router is the context object, so destroying it drops
        // the call.
        QTimer::singleShot(0, &router, [guard, &container, memory, id, target] {
            // Things may have moved on by now, so the conditions are tested again. After quick
            // changes from A to B to C, the call queued for B finds C current and does nothing.
            if (!guard || container.read(currentOrgIdProvider) != id) {
                return;
            }
            const auto b = homeBranchOf(guard->currentLocation());
            // If the user has meanwhile left for a place that is not stale, it is kept.
            if (b && memory->isStale(*b, id)) {
                guard->go(target);
            }
        });
        return;
    }
    routes.record(orgId, current);
}

}  // namespace vantery

#include "app_router.moc"
