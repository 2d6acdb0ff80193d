/*
 * Checks how locations become screens, which place each organisation and branch remembers, and
 * where switching organisation leads. The plain tests match a location against a tree built on the
 * spot, or drive a bare Router or OrgRoutes. The AppFixture tests build a provider container on
 * fake time, sign in through its controllers and then read where the router ended up, so build()
 * has to run before signIn() or router(). The last test runs the database check against a fake
 * executor that keeps the statements it was given.
 */
#include "vantery/app/app_router.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QtCore/QLocale>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/fake_time.h"
#include "tests/support/idle_query_executor.h"
#include "tests/support/task_helpers.h"
#include "vantery/app/push_open_screen.h"
#include "vantery/app/root_view.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/location.h"
#include "vantery/core/router/org_location_check.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// A notification's link rides in the "/open" location whole, its own query included.
TEST(PushOpen, TheLinkComesBackFromItsLocation) {
    // The link has a "?" and an "&" of its own. Put into "/open" unescaped, its thread parameter
    // would become a parameter of "/open" and the link would come back cut short.
    const QString link = QStringLiteral(
        "vantery://aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa/channel/cccccccc-cccc-4ccc-8ccc-000000000001"
        "?message=eeeeeeee-eeee-4eee-8eee-000000000001&thread=ffffffff-ffff-4fff-8fff-000000000001");
    const Location at = Location::parse(pushOpenLocation(link));
    EXPECT_EQ(at.path, QStringLiteral("/open"));
    EXPECT_EQ(at.queryValue(QStringLiteral("link")), link);
    EXPECT_TRUE(PushLink::tryParse(at.queryValue(QStringLiteral("link"))));
}

// Listed first in the sign-ins below, so this is the organisation that is current right after
// signIn().
const QString kOrgA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kOrgB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");

// Builds a fresh tree without sign-up and matches one location, with no router in between. The
// kind lookup knows "chan" as a channel and "direct" as a direct conversation; other ids are
// unknown, as they are before the data has loaded.
RouteMatch match(const QString &location) {
    return matchRoute(appRouteTree(false,
                                   [](const QString &id) -> std::optional<bool> {
                                       if (id == QLatin1String("chan")) {
                                           return false;
                                       }
                                       if (id == QLatin1String("direct")) {
                                           return true;
                                       }
                                       return std::nullopt;
                                   }),
                      location);
}

TEST(AppRouteTree, MatchesScreensAndBranches) {
    struct Case {
        QString location, screen;
        std::optional<int> branch;
        QString pageKey;
    };
    // Several rows depend on the order of the tree: "/conversations/browse" also fits
    // "/conversations/:id", and "/conversations/c1/details" also fits "/conversations/:id/:tab",
    // so the fixed words must be tried first. The page key is the pattern and not the location,
    // which is why c1 and c2 share one. Login, password reset and call screens belong to no
    // branch.
    const Case cases[] = {
        {"/login", "LoginScreen", std::nullopt, "/login"},
        {"/forgot-password/code", "ResetCodeScreen", std::nullopt, "/forgot-password/code"},
        {"/conversations/browse", "ChannelDirectoryScreen", 0, "/conversations/browse"},
        {"/conversations/threads", "ThreadsInboxScreen", 0, "/conversations/threads"},
        {"/conversations/c1", "ConversationView", 0, "/conversations/:id"},
        {"/conversations/c2?message=m", "ConversationView", 0, "/conversations/:id"},
        {"/conversations/c1/board", "ChannelTab", 0, "/conversations/:id/:tab"},
        {"/conversations/c1/details", "ConversationDetailsScreen", 0, "/conversations/:id/details"},
        {"/dms/d1", "ConversationView", 5, "/dms/:id"},
        {"/work/ABC-12", "WorkKeyScreen", 4, "/work/:key"},
        {"/settings/account/delete", "AccountDeleteSettingsPage", 3, "/settings/account/delete"},
        {"/call/x", "CallScreen", std::nullopt, "/call/:id"},
    };
    for (const auto &c : cases) {
        const RouteMatch m = match(c.location);
        EXPECT_FALSE(m.notFound) << c.location.toStdString();
        EXPECT_EQ(m.screen, c.screen) << c.location.toStdString();
        EXPECT_EQ(m.branch, c.branch) << c.location.toStdString();
        EXPECT_EQ(m.pageKey, c.pageKey) << c.location.toStdString();
    }
    // With sign-up off the tree has no such route at all, so the location ends as not found
    // instead of being redirected.
    EXPECT_TRUE(match(QStringLiteral("/start")).notFound) << "sign-up disabled when the router was built";
    EXPECT_TRUE(match(QStringLiteral("/nowhere")).notFound);
    EXPECT_EQ(match(QStringLiteral("/conversations/c1")).param(QStringLiteral("id")), QStringLiteral("c1"));
}

TEST(Router, KindRedirectMovesOnlyTheBareConversation) {
    // The general redirect is left empty, so a move seen here can come only from the conversation
    // routes of the tree.
    Router router(appRouteTree(false,
                               [](const QString &id) -> std::optional<bool> {
                                   return id == QLatin1String("chan") ? std::optional<bool>(false) : std::nullopt;
                               }),
                  {}, QStringLiteral("/conversations"));
    // The id is known to be a channel, so the prefix changes from "/dms" to "/conversations" while
    // the query stays; losing it would lose the message to show.
    router.go(QStringLiteral("/dms/chan?message=m1"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/conversations/chan?message=m1"));
    router.go(QStringLiteral("/conversations/chan/board"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/conversations/chan/board"));
    // While the kind is unknown the router must leave the location alone, since either prefix may
    // turn out to be right.
    router.go(QStringLiteral("/dms/unknown"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/dms/unknown")) << "kind not loaded yet";
}

TEST(Router, ASixthRedirectInARowShowsTheErrorPage) {
    int hops = 0;
    // Makes a redirect that reads the number at the end of the location and moves on by one until
    // it reaches the limit. Starting from 0, a limit of 5 gives five redirects and rests at
    // "/conversations/5"; a limit of 6 asks for a sixth.
    auto chain = [&hops](int limit) {
        return [&hops, limit](const QString &location) -> std::optional<QString> {
            const int n = location.mid(location.lastIndexOf(QLatin1Char('/')) + 1).toInt();
            if (n >= limit) {
                return std::nullopt;
            }
            ++hops;
            return QStringLiteral("/conversations/") + QString::number(n + 1);
        };
    };
    Router five(appRouteTree(false, {}), chain(5), QStringLiteral("/conversations/0"));
    EXPECT_FALSE(five.currentMatch().notFound);
    EXPECT_EQ(five.currentLocation(), QStringLiteral("/conversations/5"));
    // Five redirects in a row are still followed. The sixth ends in the not-found match, which
    // keeps an endless chain from hanging the router.
    Router six(appRouteTree(false, {}), chain(6), QStringLiteral("/conversations/0"));
    EXPECT_TRUE(six.currentMatch().notFound);
}

TEST(WorkRoutes, SectionsShareOnePageAndOnlyKeysReachTheKeyRoute) {
    const std::vector<RouteNode> routes = appRouteTree(false, {});
    // The last five rows mark the edges of a work key: the number zero, a single letter, seven
    // letters and ten digits are refused, while lower case is accepted. The dotless i is there
    // because its upper-case form is a plain I, so a check made after changing the case would let
    // it through.
    const struct {
        const char *location;
        const char *screen;  // "" for not found
        const char *pageKey;
    } cases[] = {
        {"/work", "WorkHubScreen", "/work"},
        {"/work/inbox", "WorkHubScreen", "/work"},
        {"/work/search", "WorkHubScreen", "/work"},
        {"/work/projects", "WorkHubScreen", "/work"},
        {"/work/inbox/e1", "WorkInboxEntryScreen", "/work/inbox/:id"},
        {"/work/initiatives/i1", "InitiativeScreen", "/work/initiatives/:id"},
        {"/work/filters/f1", "SavedFilterScreen", "/work/filters/:id"},
        {"/work/items/w1", "WorkItemLinkScreen", "/work/items/:itemId"},
        {"/work/abc-12", "WorkKeyScreen", "/work/:key"},
        {"/work/AB-0", "", ""},
        {"/work/A-1", "", ""},
        {"/work/ABCDEFG-1", "", ""},
        {"/work/AB-1234567890", "", ""},
        {"/work/\u0131d-1", "", ""},
    };
    for (const auto &c : cases) {
        // Decoded as UTF-8 for the row with the dotless i, which Latin-1 cannot hold.
        const QString location = QString::fromUtf8(c.location);
        const RouteMatch m = matchRoute(routes, location);
        EXPECT_EQ(m.notFound, QByteArray(c.screen).isEmpty()) << c.location;
        // A row that expects no match has no screen, key or branch to compare.
        if (m.notFound) continue;
        EXPECT_EQ(m.screen, QString::fromLatin1(c.screen)) << c.location;
        EXPECT_EQ(workPageKey(m), QString::fromLatin1(c.pageKey)) << c.location;
        EXPECT_EQ(m.branch, 4) << c.location;
    }
    // An item link under its channel takes the same screen, with its redirect and gate.
    const RouteMatch underChannel = matchRoute(routes, QStringLiteral("/conversations/c1/items/w1"));
    EXPECT_EQ(underChannel.screen, QStringLiteral("WorkItemLinkScreen"));
    EXPECT_EQ(underChannel.param(QStringLiteral("itemId")), QStringLiteral("w1"));
}

TEST(ChannelRoutes, AChannelsChatAndTabsAreOnePageAndItsOtherScreensAreNot) {
    const std::vector<RouteNode> routes = appRouteTree(false, {});
    // The key has two halves around the bar. A channel's chat and tabs use the id alone, so board
    // and backlog of c1 share a screen while c2 gets another. The Work sections leave the second
    // half empty and so share one screen. The other rows use their full path, which gives each
    // place its own screen.
    const struct {
        const char *location;
        const char *screen;
        const char *key;  // the branch's screen key at the location's own place
    } cases[] = {
        {"/conversations/c1", "ConversationView", "/conversations/:id|c1"},
        {"/conversations/c1?message=m1", "ConversationView", "/conversations/:id|c1"},
        {"/conversations/c1/board", "ChannelTab", "/conversations/:id|c1"},
        {"/conversations/c1/backlog", "ChannelTab", "/conversations/:id|c1"},
        {"/conversations/c1/docs/p1", "ChannelDocsTab", "/conversations/:id|c1"},
        {"/conversations/c2/board", "ChannelTab", "/conversations/:id|c2"},
        {"/conversations/c1/details", "ConversationDetailsScreen", "/conversations/:id/details|/conversations/c1/details"},
        {"/conversations/c1/items/w1", "WorkItemLinkScreen", "/conversations/:id/items/:itemId|/conversations/c1/items/w1"},
        {"/dms/d1", "ConversationView", "/dms/:id|/dms/d1"},
        {"/work", "WorkHubScreen", "/work|"},
        {"/work/inbox", "WorkHubScreen", "/work|"},
        {"/work/search", "WorkHubScreen", "/work|"},
        {"/work/filters/f1", "SavedFilterScreen", "/work/filters/:id|/work/filters/f1"},
    };
    for (const auto &c : cases) {
        const RouteMatch m = matchRoute(routes, QString::fromUtf8(c.location));
        ASSERT_FALSE(m.notFound) << c.location;
        EXPECT_EQ(m.screen, QString::fromLatin1(c.screen)) << c.location;
        // The path is passed without its query, so "/conversations/c1?message=m1" gives the same
        // key as "/conversations/c1" and a link to a message reuses the open chat.
        EXPECT_EQ(branchScreenKey(m, m.parsed.path), QString::fromLatin1(c.key)) << c.location;
    }
    // This key alone is the same for every channel; it is branchScreenKey that adds the id to tell
    // them apart.
    EXPECT_EQ(channelPageKey(matchRoute(routes, QStringLiteral("/conversations/c1/board"))),
              QStringLiteral("/conversations/:id"));
    EXPECT_EQ(channelPageKey(matchRoute(routes, QStringLiteral("/conversations/c1/details"))),
              QStringLiteral("/conversations/:id/details"));
}

// A container with fake timers and a replaceable location check, made anew for each test. Nothing
// is signed in until signIn() is called.
struct AppFixture : ::testing::Test {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    // Answers "cannot tell" unless a test puts another function here.
    OrgLocationCheck check = [](QString, QString) -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; };
    // Declared last so that it is destroyed first: its overrides use the fake time and this
    // fixture's check, which must still exist while the container shuts down.
    std::unique_ptr<ProviderContainer> container;

    void build() {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
            orgLocationCheckProvider.overrideWith([this](Ref &) -> OrgLocationCheck {
                // Looks up the check at each call instead of copying it, so a test can assign a
                // new one after build() and the next landing uses it.
                return [this](QString org, QString location) { return check(org, location); };
            }),
        });
    }
    // The organisations go in before the user, so whatever reacts to the sign-in already finds
    // them loaded.
    void signIn(QList<OrgMembership> orgs) {
        container->read(myOrgsProvider)->setOrgs(std::move(orgs));
        container->read(authControllerProvider)->setSnapshot(AuthSnapshot{QStringLiteral("user-1")});
    }
    // The shared pointer read here is gone when the call returns; the reference stays good only as
    // long as the container keeps the AppRouter.
    Router &router() { return container->read(routerProvider)->router(); }
};

TEST_F(AppFixture, SignInSignOutAndOrgPlaces) {
    build();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/login")) << "signed out at the start, no from";
    router().go(QStringLiteral("/pages/p1?edit=1"));
    // The wanted place travels inside `from` with its slashes, question mark and equals sign
    // escaped. Otherwise its own query would mix with that of the login location.
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/login?from=%2Fpages%2Fp1%3Fedit%3D1"));
    signIn({{kOrgA, QStringLiteral("A")}, {kOrgB, QStringLiteral("B")}});
    // Signing in goes back to the wanted place with its full query, although the place remembered
    // for the organisation drops `edit`.
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/pages/p1?edit=1"));

    auto routes = container->read(orgRoutesProvider);
    EXPECT_EQ(routes->lastIn(kOrgA), QStringLiteral("/pages/p1")) << "transient parameters are not kept";
    // Of the two parameters only `tab` is kept: `focus` belongs to the one visit and must not act
    // again when the user returns.
    router().go(QStringLiteral("/work/items/i1?focus=x&tab=2"));
    router().go(QStringLiteral("/settings"));
    EXPECT_EQ(routes->lastIn(kOrgA), QStringLiteral("/work/items/i1?tab=2"))
        << "settings never becomes the last branch";

    // Signing out records the place and clears every remembered place.
    router().go(QStringLiteral("/conversations/c9"));
    // An empty snapshot means that nobody is signed in.
    container->read(authControllerProvider)->setSnapshot(AuthSnapshot{});
    // The router stood on a conversation, yet the login location has no `from` here, unlike the
    // visit made while signed out.
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/login"));
    EXPECT_FALSE(routes->lastIn(kOrgA));
}

// A link that opened its item elsewhere is not where its branch was: the rail leads where it led
// before the link, or to the branch's root.
TEST(OrgRoutes, AForgottenPlaceGivesTheBranchItsPlaceBefore) {
    // Used without a container or router: places are recorded by hand, in the order they would
    // have been visited.
    OrgRoutes routes;
    const QString org = QStringLiteral("org-a");
    routes.record(org, QStringLiteral("/work/projects"));
    routes.record(org, QStringLiteral("/work/items/i1"));
    routes.record(org, QStringLiteral("/conversations/c1/board?item=ENG-1"));
    // The item is the last place of branch 4 but not the last place overall. Forgetting it moves
    // branch 4 back by one, to the projects, and leaves the conversation as the organisation's
    // last place.
    routes.forget(org, QStringLiteral("/work/items/i1"));
    EXPECT_EQ(routes.lastIn(org, 4), QStringLiteral("/work/projects"));
    EXPECT_EQ(routes.lastIn(org), QStringLiteral("/conversations/c1/board?item=ENG-1"));
    // Forgetting a place that is not the branch's last changes nothing.
    routes.forget(org, QStringLiteral("/work/items/i9"));
    EXPECT_EQ(routes.lastIn(org, 4), QStringLiteral("/work/projects"));
    // With no place before, the branch has none: the rail goes to its root.
    OrgRoutes fresh;
    fresh.record(org, QStringLiteral("/work/items/i1"));
    fresh.forget(org, QStringLiteral("/work/items/i1"));
    EXPECT_FALSE(fresh.lastIn(org, 4));
}

TEST_F(AppFixture, LandingChecksTheRememberedPlace) {
    build();
    signIn({{kOrgA, QStringLiteral("A")}, {kOrgB, QStringLiteral("B")}});
    OrgSwitch orgSwitch(*container);
    EXPECT_EQ(test::await(orgSwitch.landing(kOrgB)), QStringLiteral("/conversations")) << "never visited";

    auto routes = container->read(orgRoutesProvider);
    // Recorded directly, as organisation B has not been opened in this test.
    routes->record(kOrgB, QStringLiteral("/pages/gone"));
    // False means that the place is known to be gone, so landing falls back to a root:
    // "/conversations" when no branch is asked for, "/pages" when branch 1 is.
    check = [](QString, QString) -> QCoro::Task<std::optional<bool>> { co_return false; };
    EXPECT_EQ(test::await(orgSwitch.landing(kOrgB)), QStringLiteral("/conversations"));
    EXPECT_EQ(test::await(orgSwitch.landing(kOrgB, 1)), QStringLiteral("/pages"));

    // None is not the same as false. Before the data has arrived nothing can be said about the
    // page, so the remembered place must survive.
    check = [](QString, QString) -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; };
    EXPECT_EQ(test::await(orgSwitch.landing(kOrgB)), QStringLiteral("/pages/gone")) << "table still empty";

    // A check slower than one second: the remembered place is used.
    check = [this](QString, QString) -> QCoro::Task<std::optional<bool>> {
        auto wait = delayFor(*time, std::chrono::seconds(5));
        co_await std::move(wait);
        co_return false;
    };
    // The task starts running at once and is not awaited yet, so its timers are already set when
    // the clock moves.
    auto landing = orgSwitch.landing(kOrgB);
    // Just past the one-second limit and well short of the check's five seconds, so the late
    // "false" cannot be what decides.
    time->advance(std::chrono::milliseconds(1001));
    EXPECT_EQ(test::await(std::move(landing)), QStringLiteral("/pages/gone"));
    // Brings the fake clock past the five seconds, so the slow check's timer falls due while the
    // fixture still exists.
    time->advance(std::chrono::seconds(5));
}

TEST_F(AppFixture, SwitchingGoesToTheLandingAndSelects) {
    build();
    signIn({{kOrgA, QStringLiteral("A")}, {kOrgB, QStringLiteral("B")}});
    // Gives organisation A a remembered place outside the default branch, so that the return to it
    // can be told from a fresh landing.
    router().go(QStringLiteral("/work/items/i1"));
    OrgSwitch orgSwitch(*container);
    // No location is given, so the switch works out the landing itself; B has no remembered place
    // and starts at "/conversations".
    test::await(orgSwitch.to(kOrgB));
    EXPECT_EQ(container->read(currentOrgIdProvider), kOrgB);
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/conversations"));
    test::await(orgSwitch.to(kOrgA));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/work/items/i1"));
    // Branch 0 was last shown for B, and the return to A went to branch 4. What branch 0 holds
    // therefore still belongs to B and counts as stale for A.
    EXPECT_TRUE(container->read(orgRoutesProvider)->isStale(0, kOrgA));
}

TEST_F(AppFixture, RootViewShowsTheNotFoundPageWithGoHome) {
    build();
    signIn({{kOrgA, QStringLiteral("A")}});
    VanteryApp app(*container);
    router().go(QStringLiteral("/no/such/place"));
    auto *text = app.findChild<QLabel *>(QStringLiteral("router-not-found-text"));
    // The next line uses the pointer, so a missing label has to stop the test here instead of
    // crashing it.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Page not found."));
    auto *home = app.findChild<QPushButton *>(QStringLiteral("router-go-home"));
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->text(), QStringLiteral("Go home"));
    // A click made from code runs its handlers before it returns, so the new location can be read
    // without an event loop.
    home->click();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/conversations"));
    EXPECT_EQ(app.currentScreen()->objectName(), QStringLiteral("conversations-screen"));
}

TEST_F(AppFixture, RootViewSetsTheDefaultFormattingLocaleBeforeScreensFormat) {
    build();
    VanteryApp app(*container);
    // QLocale without arguments is the process default, which must be set as soon as the app view
    // exists.
    EXPECT_EQ(QLocale().name(), QLocale(intlLocaleFor(container->read(appLocaleProvider).locale)).name());

    // Switching the language: the default changes before the screens see the new scope.
    QString defaultSeenByScope;
    // An empty name matches by type alone; the search is limited to direct children to get the
    // app's own scope and not one nested deeper.
    auto *scope = app.findChild<L10nScope *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(scope, nullptr);
    // The default is read inside the signal because the order is what matters. After set() has
    // finished, both would have changed and a wrong order could not be seen.
    QObject::connect(scope, &L10nScope::localeChanged, [&] { defaultSeenByScope = QLocale().name(); });
    test::await(container->read(localeOverrideProvider)->set(AppLanguage::french));
    EXPECT_EQ(QLocale().name(), QStringLiteral("fr_FR"));
    // ICU keeps a default of its own beside Qt's, so both have to follow the language.
    EXPECT_EQ(QString::fromLatin1(icu::Locale::getDefault().getName()), QStringLiteral("fr"));
    EXPECT_EQ(defaultSeenByScope, QStringLiteral("fr_FR"));
    test::await(container->read(localeOverrideProvider)->set(AppLanguage::serbianLatin));
    // The script has to be part of the name: plain "sr" means Cyrillic in ICU.
    EXPECT_EQ(QString::fromLatin1(icu::Locale::getDefault().getName()), QStringLiteral("sr_Latn"));
    // Takes the override away again. The defaults belong to the whole process and outlast this
    // fixture.
    test::await(container->read(localeOverrideProvider)->set(std::nullopt));
}

// Records statements and answers from a small in-memory table set.
class FakeDb : public test::IdleQueryExecutor {
public:
    // The row ids each table holds, by table name. A table that is not listed counts as empty.
    QHash<QString, QStringList> tables;
    QStringList sql;
    std::vector<local_db::SqlArgs> args;
    QCoro::Task<local_db::SqlResultSet> runSelect(const QString &s, const local_db::SqlArgs &a) override {
        sql << s;
        args.push_back(a);
        local_db::SqlResultSet result;
        // Takes the text between the first pair of double quotes, so the table must be the first
        // quoted name in the statement: FROM "pages" gives pages.
        const QString table = s.section(QLatin1Char('"'), 1, 1);
        const QStringList rows = tables.value(table);
        // With an argument the query asks for one row by its id; without one it asks whether the
        // table has any row at all. That second question is how an empty table is told from a
        // missing row.
        const bool byId = !a.empty();
        if (byId ? rows.contains(std::get<QString>(a[0])) : !rows.isEmpty()) {
            // One row stands for "found"; no row at all means "not found".
            result.rows.push_back({qint64(1)});
        }
        co_return result;
    }
};

TEST(OrgLocationCheck, ChecksNamedRowsWithBoundIds) {
    FakeDb db;
    db.tables[QStringLiteral("conversations")] = {QStringLiteral("c1")};
    db.tables[QStringLiteral("pages")] = {QStringLiteral("p1")};
    struct Case {
        QString location;
        std::optional<bool> want;
    };
    // A row that exists gives true, and a row missing from a filled table gives false: p2 is
    // refused because "pages" holds only p1. An empty table, or a location that names no row such
    // as "browse", gives none. The last id contains a quote and SQL text and must be looked up as
    // an ordinary, unknown id.
    const Case cases[] = {
        {"/conversations/c1", true},
        {"/conversations/c2", false},
        {"/conversations/c1/items/i1", std::nullopt},  // work_items is empty
        {"/conversations/c1/docs/p2", false},
        {"/pages/p1", true},
        {"/work/ABC-1", std::nullopt},
        {"/conversations/browse", std::nullopt},
        {"/pages/x\"; DROP TABLE pages; --", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(test::await(checkLocationInDatabase(db, c.location)), c.want) << c.location.toStdString();
    }
    for (const QString &s : db.sql) {
        EXPECT_FALSE(s.contains(QLatin1String("DROP"))) << "ids are bound, never spliced";
    }
}

}  // namespace
}  // namespace vantery
