/*
 * Drives the app's root widget through its router and checks what ends up on screen: the shell,
 * the frame, the branch screens, dialogs, colours and badges. A test fills the provider container
 * first (organisations, then the signed-in user), mounts the widget on it, navigates, and finds
 * widgets by object name. Timers, the check that a location still exists and the kind of a
 * conversation come from overrides the test controls, so no server is needed. Changes that arrive
 * through watched providers or posted events need settle() before they are checked, and the widget
 * has to be destroyed before its container.
 */
#include "vantery/app/root_view.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/app/app_router.h"
#include "vantery/app/app_shell_account.h"
#include "vantery/app/kind_guard.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/app_theme_controller.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/home/presentation/home_shell.h"
#include "vantery/features/home/presentation/org_branch_stack.h"
#include "vantery/features/home/presentation/top_bar.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/status/presentation/presence_badge.h"

namespace vantery {
namespace {

// Two ids, so that a test can switch between organisations and tell their screens and places
// apart.
const QString kOrgA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kOrgB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");

// Conversation kinds as the conversations feature would read them, set by the test.
class KindsController final : public Controller<QHash<QString, bool>> {
public:
    // Publishes a changed copy of the map instead of editing it in place, so providers that watch
    // this controller run again. Setting an id twice keeps the later kind.
    void set(const QString &id, bool direct) {
        QHash<QString, bool> next = state();
        next.insert(id, direct);
        setState(next);
    }
};
// Tests write through this provider and the conversationIsDirectProvider override in make()
// watches it, which is how a kind can arrive after the screen is already open.
const Provider<std::shared_ptr<KindsController>> kindsProvider(QStringLiteral("testKindsProvider"), [](Ref &) {
    return std::make_shared<KindsController>();
});

// Owns the container and the root widget for one test. SetUp builds a container with the standard
// overrides; a test that needs more calls make() again before signing in, because what was written
// to the earlier container is lost with it.
struct RootView : ::testing::Test {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    // What the location check answers: nullopt for unknown, true or false for a known place. It is
    // looked up again at each check, so a test can replace it halfway through.
    std::function<std::optional<bool>(QString)> exists = [](QString) { return std::nullopt; };
    std::unique_ptr<ProviderContainer> container;
    // Holds a reference to the container, so it is declared after it and goes first on
    // destruction.
    std::unique_ptr<VanteryApp> app;

    void SetUp() override { make({}); }
    // Replaces the container with one that has the standard overrides plus the given ones. Call it
    // before signIn() and mount(), since a mounted widget would still refer to the old container.
    void make(std::vector<ProviderOverride> extra) {
        std::vector<ProviderOverride> overrides{
            timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
            orgLocationCheckProvider.overrideWith([this](Ref &) -> OrgLocationCheck {
                return [this](QString, QString location) -> QCoro::Task<std::optional<bool>> {
                    co_return exists(location);
                };
            }),
            conversationIsDirectProvider.overrideWith([](Ref &ref, const QString &id) -> std::optional<bool> {
                // Watching, not reading, makes a later set() recompute the kind for a KindGuard
                // that is waiting for it.
                const auto kinds = ref.watch(kindsProvider)->state();
                // An unknown id must stay distinct from false: nullopt means not read yet, false
                // means a channel.
                if (!kinds.contains(id)) return std::nullopt;
                return kinds.value(id);
            }),
        };
        overrides.insert(overrides.end(), extra.begin(), extra.end());
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    void TearDown() override {
        // The widget reaches its container through a plain reference, so it has to be gone before
        // the container is.
        app.reset();
        container.reset();
    }
    // The organisations go in before the user. The other way round there would be a moment with a
    // signed-in user and no organisations, the state that leads to the no-organisation screen.
    void signIn(QList<OrgMembership> orgs, const QString &email = QStringLiteral("ada@example.com")) {
        container->read(myOrgsProvider)->setOrgs(std::move(orgs));
        container->read(authControllerProvider)->setSnapshot(AuthSnapshot{AppUser(QStringLiteral("user-1"), email)});
    }
    // Shows the widget for real, because the isVisible() checks need a shown window. At 1200
    // pixels the shell takes its wide layout.
    void mount() {
        app = std::make_unique<VanteryApp>(*container);
        app->resize(1200, 800);
        app->show();
        QCoreApplication::processEvents();
    }
    Router &router() { return container->read(routerProvider)->router(); }
    // Several rounds, because handling one posted event can post another. Four is a fixed limit,
    // not a wait for a condition.
    void settle() {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(RootView, TheItemCardsParametersKeepTheScreenUnderTheCard) {
    signIn({{kOrgA, QStringLiteral("A")}});
    mount();
    router().go(QStringLiteral("/schedule"));
    settle();
    // A guarded pointer turns null if the screen is deleted. A plain one could compare equal to a
    // new screen that happened to reuse the address.
    QPointer<QWidget> screen = app->currentScreen();
    ASSERT_TRUE(screen);
    router().go(QStringLiteral("/schedule?item=ENG-12&comment=c1"));
    settle();
    EXPECT_EQ(app->currentScreen(), screen.data());
    // Dropping the parameters again, as closing the card does, must not rebuild the screen either.
    router().go(QStringLiteral("/schedule"));
    settle();
    EXPECT_EQ(app->currentScreen(), screen.data());
}

TEST_F(RootView, SignedInWithAnOrganisationShowsTheShellThemedWithTheToastLayer) {
    signIn({{kOrgA, QStringLiteral("A")}});
    mount();
    ASSERT_NE(app->shell(), nullptr);
    EXPECT_TRUE(app->shell()->isVisible());
    EXPECT_TRUE(app->shell()->isWideLayout());
    EXPECT_EQ(app->currentScreen()->objectName(), QStringLiteral("conversations-screen"));
    EXPECT_NE(AppTheme::of(app.get()), nullptr);
    EXPECT_NE(ToastHost::app(), nullptr);
    EXPECT_TRUE(app->frame()->showsSearch()) << "signed in, in a section";

    router().go(QStringLiteral("/schedule"));
    // Checked without settling: the new screen has to be in place when go() returns.
    EXPECT_EQ(app->currentScreen()->objectName(), QStringLiteral("schedule-screen"));
    // Branch numbers used in these tests: 0 conversations, 1 pages, 2 schedule.
    EXPECT_EQ(app->branches()->currentBranch(), 2);

    // A screen outside the shell replaces it; the frame keeps no search there.
    router().go(QStringLiteral("/call/k1"));
    // The shell is hidden, not deleted, so its pointer can still be asked here.
    EXPECT_FALSE(app->shell()->isVisible());
    EXPECT_FALSE(app->frame()->showsSearch());
}

TEST_F(RootView, BadgesTheWorkSectionAndTheMeetingPillFollowTheirBindings) {
    QStringList returned;
    // These overrides need a fresh container, so make() runs before the sign-in. The work entry
    // takes the third count, hence the 7 expected on its badge.
    make({shellBadgesProvider.overrideWithValue(BadgeCounts{1000, 2, 7}),
          shellWorkVisibleProvider.overrideWithValue(true),
          shellMeetingCallProvider.overrideWithValue(
              std::optional<MeetingPillCall>(MeetingPillCall{QStringLiteral("k1"), QStringLiteral("Standup")})),
          shellReturnToCallProvider.overrideWithValue(
              std::function<void(QString)>([&returned](QString id) { returned << id; }))});
    signIn({{kOrgA, QStringLiteral("A")}});
    mount();
    // Five sections, with the work section switched on by its override.
    EXPECT_EQ(app->shell()->sections().size(), 5);
    auto *work = app->shell()->findChild<QWidget *>(QStringLiteral("sidebar-work"));
    ASSERT_NE(work, nullptr);
    auto *badge = work->findChild<QLabel *>(QStringLiteral("sidebar-badge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("7"));
    auto *pill = app->frame()->topBar()->meetingPill();
    EXPECT_TRUE(pill->isVisible());
    // click() emits at once, so the callback has recorded the call's id by the next line.
    pill->findChild<QPushButton *>(QStringLiteral("meeting-pill-return"))->click();
    EXPECT_EQ(returned, QStringList{QStringLiteral("k1")});
    router().go(QStringLiteral("/call/k1"));
    EXPECT_FALSE(pill->isVisible()) << "the call's own screen";
}

// A value the organisation data would give, set by the test.
template <class T>
class TestValue final : public Controller<T> {
public:
    using Controller<T>::setState;
};
// The override in the colour test watches this controller, so setState() on it acts like new
// organisation data arriving.
const Provider<std::shared_ptr<TestValue<std::optional<QString>>>> colorProvider(
    QStringLiteral("testColorProvider"), [](Ref &) { return std::make_shared<TestValue<std::optional<QString>>>(); });
const Provider<std::shared_ptr<TestValue<PresenceStatus>>> presenceProvider(
    QStringLiteral("testPresenceProvider"), [](Ref &) { return std::make_shared<TestValue<PresenceStatus>>(); });

TEST_F(RootView, TheShellWearsTheCurrentOrganisationsColour) {
    make({orgThemeColorProvider.overrideWith(
        [](Ref &ref) -> std::optional<QString> { return ref.watch(colorProvider)->state(); })});
    signIn({{kOrgA, QStringLiteral("A")}});
    // Set before mounting, so the first build already has to wear this colour; the second colour
    // below tests the live change.
    container->read(colorProvider)->setState(QStringLiteral("#2E7D32"));
    mount();
    // The six hex digits get an opaque alpha in front: #2E7D32 becomes 0xFF2E7D32.
    EXPECT_EQ(app->theme()->seed(), 0xFF2E7D32u);
    EXPECT_EQ(AppTheme::seedOf(app->shell()), 0xFF2E7D32u);
    auto *rail = app->shell()->findChild<AppSidebar *>(QStringLiteral("app-sidebar"));
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->seed(), 0xFF2E7D32u);

    container->read(colorProvider)->setState(QStringLiteral("#1565C0"));
    settle();
    EXPECT_EQ(app->theme()->seed(), 0xFF1565C0u);
    EXPECT_EQ(AppTheme::seedOf(app->shell()), 0xFF1565C0u);
    // The rail pointer was taken before the change, so this also expects the same sidebar to be
    // restyled in place.
    EXPECT_EQ(rail->seed(), 0xFF1565C0u);
    // The top bar's background is derived from the seed, so it has to follow the change too.
    EXPECT_EQ(app->frame()->topBar()->palette().color(QPalette::Window).rgba(),
              AppTheme::sidebarBackground(0xFF1565C0));
}

TEST_F(RootView, TheHeaderPillCarriesTheUsersOwnPresenceDot) {
    // Records which member the header asks about, to prove it is the signed-in user within the
    // current organisation.
    std::vector<MemberKey> asked;
    make({memberPresenceProvider.overrideWith([&asked](Ref &ref, const MemberKey &key) {
              asked.push_back(key);
              return ref.watch(presenceProvider)->state();
          }),
          memberInCallProvider.overrideWith([](Ref &, const MemberKey &) { return false; }),
          memberStatusProvider.overrideWith(
              [](Ref &, const MemberKey &) -> std::optional<UserStatus> { return std::nullopt; })});
    container->read(presenceProvider)->setState(PresenceStatus::online);
    signIn({{kOrgA, QStringLiteral("A")}});
    mount();
    auto *header = app->shell()->findChild<QWidget *>(QStringLiteral("sidebar-header"));
    ASSERT_NE(header, nullptr);
    auto *dot = header->findChild<QWidget *>(QStringLiteral("sidebar-status-dot"));
    ASSERT_NE(dot, nullptr);
    EXPECT_FALSE(asked.empty());
    // The last request counts, as the header may ask several times while it is being built. The
    // user id is the one signIn() sets.
    EXPECT_EQ(asked.back(), MemberKey(kOrgA, QStringLiteral("user-1")));
    // Assistive technology reads the header as one item, so the dot's name has to be repeated as
    // the header's description.
    EXPECT_EQ(header->accessibleDescription(), dot->accessibleName());
    EXPECT_FALSE(dot->accessibleName().isEmpty());
    EXPECT_TRUE(dot->isVisible());
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    EXPECT_TRUE(app->shell()->grab(QRect(0, 0, 240, 120)).save(dir + QStringLiteral("/sidebar_header_dot.png")));

    // Offline without a status: no dot.
    container->read(presenceProvider)->setState(PresenceStatus::offline);
    settle();
    // Looked up again by name, since the earlier dot pointer may no longer be valid once the dot
    // is removed.
    EXPECT_EQ(header->findChild<QWidget *>(QStringLiteral("sidebar-status-dot")), nullptr);
    EXPECT_TRUE(header->accessibleDescription().isEmpty());
}

TEST_F(RootView, TheHeaderPillFollowsTheSignedInUserAndOrganisation) {
    // Mounted before the sign-in, unlike the other tests, so the header has to react to the user
    // and organisation arriving later.
    mount();
    signIn({{kOrgA, QStringLiteral("Harbour")}});
    settle();
    auto *header = app->shell()->findChild<QWidget *>(QStringLiteral("sidebar-header"));
    ASSERT_NE(header, nullptr);
    // Exactly one avatar: a rebuilt header must not leave the previous one behind.
    EXPECT_EQ(header->findChildren<QWidget *>(QStringLiteral("account-avatar")).size(), 1);
    EXPECT_NE(header->findChild<QWidget *>(QStringLiteral("account-org-badge")), nullptr);
}

TEST_F(RootView, AfterASwitchNoBranchShowsTheOtherOrganisation) {
    signIn({{kOrgA, QStringLiteral("A")}, {kOrgB, QStringLiteral("B")}});
    mount();
    // Both branches are visited first so that each holds a screen of A when the switch comes.
    router().go(QStringLiteral("/pages"));
    QWidget *pagesOfA = app->branches()->screen(1);
    router().go(QStringLiteral("/conversations"));
    QWidget *channelsOfA = app->branches()->screen(0);

    // A dialog open at the switch is closed.
    auto *dialog = new QDialog(app.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // The dialog deletes itself on close, so the check after the switch accepts both a deleted and
    // a hidden dialog.
    QPointer<QDialog> open(dialog);
    test::await(OrgSwitch(*container).to(kOrgB));
    settle();
    EXPECT_TRUE(!open || !open->isVisible());

    EXPECT_EQ(router().currentLocation(), QStringLiteral("/conversations"));
    EXPECT_NE(app->branches()->screen(0), channelsOfA) << "same location, other organisation: a new screen";
    EXPECT_FALSE(app->branches()->showsScreen(1)) << "pages still shows A";
    EXPECT_EQ(app->branches()->screen(1), pagesOfA) << "kept off stage until selected";

    // Selecting pages lands on B's place for it, and B's screen shows.
    app->shell()->select(1);
    settle();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/pages"));
    EXPECT_TRUE(app->branches()->showsScreen(1));
    EXPECT_NE(app->branches()->screen(1), pagesOfA);
}

// Each branch records where it went, so its screens can lead back; back goes to the place
// below, and another organisation's places never lead back.
TEST_F(RootView, BranchesKeepABackStackThatAnotherOrganisationClears) {
    signIn({{kOrgA, QStringLiteral("A")}, {kOrgB, QStringLiteral("B")}});
    mount();
    router().go(QStringLiteral("/pages"));
    router().go(QStringLiteral("/pages/p1"));
    router().go(QStringLiteral("/schedule"));
    settle();
    // The oldest place comes first, so going back from /pages/p1 leads to /pages.
    EXPECT_EQ(app->branches()->history().places(1), QStringList({QStringLiteral("/pages"), QStringLiteral("/pages/p1")}));
    EXPECT_TRUE(app->branches()->canGoBack(1));
    EXPECT_FALSE(app->branches()->canGoBack(2));
    // Returns to the place on top of the branch's stack, which must not record it twice. With a
    // second copy, going back once would leave /pages/p1 showing instead of /pages.
    router().go(QStringLiteral("/pages/p1"));
    ASSERT_TRUE(app->branches()->goBack(1));
    settle();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/pages"));
    EXPECT_FALSE(app->branches()->canGoBack(1));

    router().go(QStringLiteral("/pages/p2"));
    EXPECT_TRUE(app->branches()->canGoBack(1));
    // The stack is [/pages, /pages/p2] here; the switch has to drop both places.
    test::await(OrgSwitch(*container).to(kOrgB));
    settle();
    EXPECT_FALSE(app->branches()->canGoBack(1));
}

TEST_F(RootView, ADeletedPlaceOfTheOtherOrganisationOpensItsLanding) {
    signIn({{kOrgA, QStringLiteral("A")}, {kOrgB, QStringLiteral("B")}});
    mount();
    // Goes to B, leaves it at /pages/gone and returns to A, so that B has a remembered place for
    // the last switch to find.
    test::await(OrgSwitch(*container).to(kOrgB));
    router().go(QStringLiteral("/pages/gone"));
    test::await(OrgSwitch(*container).to(kOrgA));
    // Replaced after the first two switches, so the place counts as deleted just for the return to
    // B.
    exists = [](QString location) { return std::optional<bool>(location != QLatin1String("/pages/gone")); };
    test::await(OrgSwitch(*container).to(kOrgB));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/conversations"));
}

TEST_F(RootView, ADirectLocationOfAChannelIsCorrectedOnceItsKindIsRead) {
    signIn({{kOrgA, QStringLiteral("A")}});
    mount();
    router().go(QStringLiteral("/dms/chan?message=m1"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/dms/chan?message=m1")) << "kind not read yet";
    ASSERT_NE(app->currentScreen()->findChild<KindGuard *>(), nullptr);

    // False marks a channel. The guard then swaps /dms for /conversations and has to carry the
    // message parameter along.
    container->read(kindsProvider)->set(QStringLiteral("chan"), false);
    settle();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/conversations/chan?message=m1"));

    // A direct conversation stays where it is.
    container->read(kindsProvider)->set(QStringLiteral("direct"), true);
    router().go(QStringLiteral("/dms/direct"));
    settle();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/dms/direct"));
}

TEST_F(RootView, ASignedInUserWithoutOrganisationsSeesTheNoOrganisationScreen) {
    signIn({}, QString());
    mount();
    // An empty organisation list sends a signed-in user here instead of to the conversations.
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/no-org"));
    ASSERT_EQ(app->currentScreen()->objectName(), QStringLiteral("no-org-screen"));
    auto *body = app->currentScreen()->findChild<QLabel *>(QStringLiteral("no-org-body"));
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->text().startsWith(QStringLiteral("You're signed in as , but"))) << body->text().toStdString();
    EXPECT_FALSE(app->shell()->isVisible());
}

TEST_F(RootView, RendersTheRootViewForALook) {
    signIn({{kOrgA, QStringLiteral("Northwind Labs")}, {kOrgB, QStringLiteral("Harbour Design")}});
    mount();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // Checked before the loop, which clears the focus for its pictures.
    EXPECT_NE(app->window()->focusWidget(), static_cast<QWidget *>(app->frame()->topBar()->search()))
        << "the search takes focus only when asked";
    // One narrow and one wide picture, saved as root_view_600.png and root_view_1200.png.
    for (const int width : {600, 1200}) {
        app->resize(width, 720);
        settle();
        // Hiding the rail moves focus on; the picture shows the view at rest.
        if (QWidget *focused = app->window()->focusWidget()) focused->clearFocus();
        EXPECT_TRUE(app->grab().save(QStringLiteral("%1/root_view_%2.png").arg(dir).arg(width)));
    }
}

}  // namespace
}  // namespace vantery
