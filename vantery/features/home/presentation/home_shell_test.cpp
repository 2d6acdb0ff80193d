#include "vantery/features/home/presentation/home_shell.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/window_compositing.h"
#include "vantery/features/home/application/connectivity_bar_controller.h"
#include "vantery/features/home/presentation/app_sidebar.h"
#include "vantery/features/home/presentation/connectivity_strip.h"
#include "vantery/features/home/presentation/home_test_support.h"
#include "vantery/features/home/presentation/org_link_screen.h"
#include "vantery/features/home/presentation/top_bar.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

using test::FakeNavigator;
using test::FakeShellAccount;

struct ShellFixture {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<ConnectivityBarController> bar = std::make_shared<ConnectivityBarController>(time);
    FakeShellAccount account;
    FakeNavigator navigator;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    HomeShell *shell = nullptr;

    explicit ShellFixture(int width, int orgs = 1) {
        account.memberships = test::sampleOrgs(orgs);
        account.current = account.memberships.first().orgId;
        L10nScope::install(window.get(), {});
        shell =
            new HomeShell(&account, &navigator, new QLabel(QStringLiteral("content")), bar, 0xFF7318A7, window.get());
        window->resize(width, 700);
        shell->setGeometry(0, 0, width, 700);
        shell->setWindowWidthOverride(width);
    }
    QWidget *find(const char *key) const { return shell->findChild<QWidget *>(QString::fromLatin1(key)); }
};

TEST(HomeShell, RailFrom840AndBottomBarBelow) {
    ShellFixture wide(840);
    EXPECT_TRUE(wide.shell->isWideLayout());
    EXPECT_TRUE(wide.find("sidebar-channels")->isVisibleTo(wide.shell));
    EXPECT_FALSE(wide.find("home-bottom-bar")->isVisibleTo(wide.shell));
    EXPECT_NE(wide.find("sidebar-selected-pill"), nullptr);

    ShellFixture narrow(839);
    EXPECT_FALSE(narrow.shell->isWideLayout());
    EXPECT_FALSE(narrow.find("app-sidebar")->isVisibleTo(narrow.shell));
    EXPECT_TRUE(narrow.find("nav-channels")->isVisibleTo(narrow.shell));
    EXPECT_EQ(narrow.shell->findChildren<NavDestination *>().size(), 4);  // projects off
    narrow.shell->setWorkVisible(true);
    EXPECT_EQ(narrow.shell->findChildren<NavDestination *>().size(), 5);
    EXPECT_NE(narrow.find("nav-work"), nullptr);
    narrow.navigator.show(kShellSettingsBranch);
    EXPECT_FALSE(narrow.find("home-bottom-bar")->isVisibleTo(narrow.shell));
}

TEST(HomeShell, SelectingReselectingAndStaleBranches) {
    ShellFixture f(1200);
    f.navigator.show(kPagesBranch);
    f.shell->select(kPagesBranch);  // the shown section again: back to its first location
    f.shell->select(kChannelsBranch);
    EXPECT_EQ(f.navigator.goes, (QList<std::pair<int, bool>>{{kPagesBranch, true}, {kChannelsBranch, false}}));
    f.navigator.stale = {kPagesBranch};
    f.shell->select(kPagesBranch);  // still shows another organisation
    EXPECT_EQ(f.navigator.orgPlaces, (QList<std::optional<int>>{kPagesBranch}));

    // Leaving settings returns to the last section, or the organisation's place when stale.
    f.navigator.stale.clear();
    f.navigator.show(kDmsBranch);
    f.navigator.show(kShellSettingsBranch);
    EXPECT_EQ(f.shell->lastBranch(), kDmsBranch);
    const HomeShellScope *scope = HomeShellScope::maybeOf(f.find("connectivity-bar"));
    ASSERT_NE(scope, nullptr);
    scope->leaveSettings();
    EXPECT_EQ(f.navigator.goes.last(), std::make_pair(int(kDmsBranch), false));
    f.navigator.show(kShellSettingsBranch);
    f.navigator.stale = {kDmsBranch};
    scope->leaveSettings();
    EXPECT_EQ(f.navigator.orgPlaces.last(), std::nullopt);
}

TEST(HomeShell, KeyboardSelectionKeepsFocus) {
    for (const int width : {1200, 600}) {
        ShellFixture f(width);
        f.window->show();
        QWidget *dms = f.find(width >= 840 ? "sidebar-dms" : "nav-dms");
        ASSERT_NE(dms, nullptr);
        dms->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dms, Qt::Key_Space);
        EXPECT_EQ(f.navigator.branch, int(kDmsBranch));
        EXPECT_EQ(f.window->focusWidget(), dms) << width;
        EXPECT_EQ(dms->focusPolicy(), Qt::StrongFocus);
        EXPECT_FALSE(dms->accessibleName().isEmpty());
    }
}

// A rail entry reached by Tab draws its own ring, which stands out from the rail (at least 3:1);
// the shared ring, drawn in the window's colours, stays away from it.
TEST(HomeShell, TheRailsFocusRingStandsOutFromTheRail) {
    installFocusRings();
    ShellFixture f(1200);
    AppTheme::applyTo(f.window.get(), AppTheme::light());
    f.window->show();
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    QWidget *channels = f.find("sidebar-channels");
    QWidget *dms = f.find("sidebar-dms");
    ASSERT_TRUE(channels && dms);
    channels->setFocus(Qt::TabFocusReason);
    QTest::keyClick(channels, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dms->hasFocus(); }));
    QCoreApplication::processEvents();
    for (QWidget *ring : f.window->findChildren<QWidget *>(QStringLiteral("focus-ring")))
        EXPECT_FALSE(ring->isVisible()) << "the shared ring around a rail entry";
    const QImage shot = dms->grab().toImage();
    const QRgb rail = AppTheme::sidebarBackground(0xFF7318A7);
    double best = 0;
    for (int y = 0; y < shot.height(); ++y) best = std::max(best, AppTheme::contrast(shot.pixel(1, y), rail));
    EXPECT_GE(best, 3.0) << "the ring at the entry's edge";
}

TEST(HomeShell, BadgesOnRailAndBottomBar) {
    ShellFixture f(1200);
    f.shell->setBadges({1000, 0, 7});
    auto *badge = f.find("sidebar-channels")->findChild<QLabel *>(QStringLiteral("sidebar-badge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("999+"));
    EXPECT_EQ(f.find("sidebar-dms")->findChild<QWidget *>(QStringLiteral("sidebar-badge")), nullptr);
    EXPECT_EQ(f.find("sidebar-work"), nullptr);  // hidden with its badge
}

TEST(AccountMenu, SwitchToOnlyWithOtherOrganisations) {
    for (const int orgs : {1, 3}) {
        ShellFixture f(1200, orgs);
        if (orgs == 3) f.account.blocked = {test::sampleOrgs(3)[2].orgId};
        auto *pill = f.find("sidebar-header");
        ASSERT_NE(pill, nullptr);
        EXPECT_EQ(pill->accessibleName(), QStringLiteral("Account and organizations"));
        f.window->show();
        AccountMenu *menu = showAccountMenu(pill, &f.account);
        const bool hasSwitch = menu->findChild<QWidget *>(QStringLiteral("account-menu-switch-to")) != nullptr;
        EXPECT_EQ(hasSwitch, orgs > 1) << orgs;
        // The current organisation is never listed, unless it is blocked.
        const QString current = test::sampleOrgs(1)[0].orgId;
        EXPECT_EQ(menu->findChild<QWidget *>(QStringLiteral("org-") + current), nullptr);
        if (orgs == 3) {
            const QString locked = test::sampleOrgs(3)[2].orgId;
            auto *row = menu->findChild<QAbstractButton *>(QStringLiteral("org-") + locked);
            ASSERT_NE(row, nullptr);
            EXPECT_NE(row->findChild<QWidget *>(QStringLiteral("org-lock-") + locked), nullptr);
            row->click();
            EXPECT_EQ(f.account.wentTo, QStringList{QStringLiteral("/two-factor?org=") + locked});
            AccountMenu *again = showAccountMenu(pill, &f.account);
            const QString other = test::sampleOrgs(3)[1].orgId;
            again->findChild<QAbstractButton *>(QStringLiteral("org-") + other)->click();
            ASSERT_EQ(f.account.switches.size(), 1);
            EXPECT_EQ(f.account.switches[0].first, other);
            EXPECT_EQ(f.account.switches[0].second, std::nullopt);
        }
        AccountMenu *last = showAccountMenu(pill, &f.account);
        last->findChild<QAbstractButton *>(QStringLiteral("account-menu-settings"))->click();
        EXPECT_EQ(f.account.wentTo.last(), QStringLiteral("/settings"));
    }
}

// Without a compositor a see-through popup shows black around its card: the menu is then
// an opaque card filling its window.
TEST(AccountMenu, IsAnOpaqueCardWhereWindowsCannotBeSeeThrough) {
    for (const bool composited : {true, false}) {
        setTranslucentWindowsShownForTesting(&composited);
        ShellFixture f(1200);
        f.window->show();
        AccountMenu *menu = showAccountMenu(f.find("sidebar-header"), &f.account);
        QCoreApplication::processEvents();
        EXPECT_EQ(menu->shadowMargin(), composited ? AccountMenu::kShadow : 0) << composited;
        EXPECT_EQ(menu->cardGeometry().isEmpty(), false);
        const QImage shot = menu->grab().toImage();
        const QColor surface = AppTheme::resolve(menu)->color(ColorRole::surfaceContainer);
        // A point on the card's top edge, away from the corners: the card itself.
        const QColor edge = shot.pixelColor(shot.width() / 2, menu->shadowMargin() + 2);
        EXPECT_EQ(edge.rgb(), surface.rgb()) << composited;
        // Without a compositor no pixel inside the window may be see-through: it would show black.
        if (!composited) {
            for (const QPoint corner : {QPoint(0, 0), QPoint(shot.width() - 1, 0), QPoint(0, shot.height() - 1),
                                        QPoint(shot.width() - 1, shot.height() - 1)}) {
                EXPECT_EQ(shot.pixelColor(corner).alpha(), 255) << corner.x() << "," << corner.y();
            }
        }
        menu->close();
    }
    setTranslucentWindowsShownForTesting(nullptr);
}

TEST(OrgUnreadMark, CapsAtNinetyNineAndSpeaksTheCount) {
    QWidget host;
    L10nScope::install(&host, {});
    auto *mark = new OrgUnreadMark(QStringLiteral("o1"), 150, true, true, &host);
    auto *badge = mark->findChild<QLabel *>(QStringLiteral("org-badge-o1"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("99+"));
    EXPECT_EQ(badge->accessibleName(), QStringLiteral("150 unread"));
    EXPECT_NE(mark->findChild<QWidget *>(QStringLiteral("org-current-o1")), nullptr);
    auto *dot = new OrgUnreadMark(QStringLiteral("o2"), 0, true, false, &host);
    EXPECT_NE(dot->findChild<QWidget *>(QStringLiteral("org-dot-o2")), nullptr);
    auto *none = new OrgUnreadMark(QStringLiteral("o3"), 0, false, false, &host);
    EXPECT_TRUE(none->findChildren<QWidget *>().isEmpty());
}

TEST(ConnectivityStrip, TextsAndDismiss) {
    ShellFixture f(1200);
    auto *strip = f.shell->findChild<ConnectivityStrip *>();
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisibleTo(f.shell));
    f.bar->setWrites({{}, {1, 2, 3}, false});
    EXPECT_TRUE(strip->isVisibleTo(f.shell));
    EXPECT_EQ(strip->objectName(), QStringLiteral("connectivity-bar-notSent"));
    EXPECT_EQ(strip->findChild<QLabel *>(QStringLiteral("connectivity-bar-text"))->text(),
              QStringLiteral("3 changes weren't sent."));
    strip->findChild<QWidget *>(QStringLiteral("connectivity-bar-dismiss"))->setFocus();
    qobject_cast<QAbstractButton *>(strip->findChild<QWidget *>(QStringLiteral("connectivity-bar-dismiss")))->click();
    EXPECT_FALSE(strip->isVisibleTo(f.shell));
    f.bar->setConnectivity(ConnectivityState::offline);
    EXPECT_EQ(strip->findChild<QLabel *>(QStringLiteral("connectivity-bar-text"))->text(),
              QStringLiteral("Offline. Showing what's on this device."));
    EXPECT_FALSE(strip->findChild<QLabel *>(QStringLiteral("connectivity-bar-detail"))->isVisibleTo(strip));
    f.bar->setConnectivity(ConnectivityState::connecting);
    EXPECT_EQ(strip->findChild<QLabel *>(QStringLiteral("connectivity-bar-text"))->text(),
              QStringLiteral("Connecting…"));
}

TEST(NeedsConnection, OfflineDimsAndBlocksTheControl) {
    QWidget host;
    L10nScope::install(&host, {});
    auto *button = new QPushButton(QStringLiteral("Invite"));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto *wrap = new NeedsConnection(button, NeedsConnectionHint::tooltip, &host);
    host.show();
    wrap->setConnectivity(ConnectivityState::connecting);
    EXPECT_FALSE(wrap->isOffline());
    EXPECT_EQ(wrap->objectName(), QString());
    wrap->setConnectivity(ConnectivityState::offline);
    EXPECT_EQ(wrap->objectName(), QStringLiteral("needs-connection"));
    EXPECT_EQ(wrap->toolTip(), QStringLiteral("Needs a connection"));
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(button->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.38);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    button->setFocus();
    EXPECT_FALSE(button->hasFocus());
    wrap->setConnectivity(ConnectivityState::online);
    EXPECT_EQ(button->graphicsEffect(), nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// The control's own rule holds beside the connection: disabled before or after wrapping, or
// while offline, it stays disabled when the connection comes back.
TEST(NeedsConnection, KeepsTheControlsOwnEnabledState) {
    QWidget host;
    L10nScope::install(&host, {});
    auto *before = new QPushButton(QStringLiteral("Import"));
    before->setEnabled(false);
    auto *early = new NeedsConnection(before, NeedsConnectionHint::tooltip, &host);
    auto *after = new QPushButton(QStringLiteral("Check"));
    auto *late = new NeedsConnection(after, NeedsConnectionHint::caption, &host);
    host.show();
    EXPECT_FALSE(before->isEnabled());
    EXPECT_EQ(NeedsConnection::around(before), early);
    late->setConnectivity(ConnectivityState::offline);
    EXPECT_FALSE(after->isEnabled());
    after->setEnabled(false);  // set by its owner while offline
    late->setConnectivity(ConnectivityState::online);
    EXPECT_FALSE(after->isEnabled());
    after->setEnabled(true);
    EXPECT_TRUE(after->isEnabled());
    late->setConnectivity(ConnectivityState::offline);
    EXPECT_FALSE(after->isEnabled());
    early->setConnectivity(ConnectivityState::online);
    EXPECT_FALSE(before->isEnabled());
    EXPECT_EQ(NeedsConnection::around(&host), nullptr);
}

TEST(TopBar, SearchOnlyInSectionsAndMeetingPill) {
    QWidget host;
    L10nScope::install(&host, {});
    auto *frame = new AppFrame(new QLabel(QStringLiteral("content")), 0xFF7318A7, &host);
    host.resize(600, 400);
    frame->setGeometry(0, 0, 600, 400);
    host.show();
    frame->setLocation(QStringLiteral("/conversations/abc/thread/1"), true);
    EXPECT_TRUE(frame->showsSearch());
    EXPECT_EQ(frame->searchConversation(), QStringLiteral("abc"));
    frame->setLocation(QStringLiteral("/conversations"), false);
    EXPECT_FALSE(frame->showsSearch());
    EXPECT_FALSE(frame->topBar()->search()->isVisibleTo(frame));
    frame->setLocation(QStringLiteral("/work/items/1"), true);
    EXPECT_EQ(frame->topBar()->search()->width(), 600 - 2 * (72 + 12));  // no meeting pill: only the lead

    MeetingPill *pill = frame->topBar()->meetingPill();
    pill->setCall(MeetingPillCall{QStringLiteral("call-1"), QStringLiteral("Design review")},
                  QStringLiteral("/conversations"));
    EXPECT_TRUE(pill->isVisibleTo(frame));
    QString returned;
    pill->onReturn = [&](const QString &id) { returned = id; };
    pill->findChild<QPushButton *>(QStringLiteral("meeting-pill-return"))->click();
    EXPECT_EQ(returned, QStringLiteral("call-1"));
    pill->setCall(MeetingPillCall{QStringLiteral("call-1"), QString()}, QStringLiteral("/call/call-1"));
    EXPECT_FALSE(pill->isVisibleTo(frame));
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

TEST(OrgLinkScreen, OpensOnceTheListHasAValue) {
    QWidget window;
    L10nScope::install(&window, {});
    window.resize(400, 300);
    window.show();
    const QList<OrgMembership> orgs = test::sampleOrgs(3);
    FakeShellAccount account;
    account.loaded = false;
    account.memberships = orgs;
    account.current = orgs[0].orgId;
    account.blocked = {orgs[2].orgId};

    auto *screen =
        new OrgLinkScreen(&account, orgs[1].orgId.toUpper(), QStringLiteral("/work/items/7?org=x&tab=notes"), &window);
    test::drainEvents();
    EXPECT_FALSE(screen->opened()) << "waits for the list";
    account.loaded = true;
    Q_EMIT account.changed();
    ASSERT_EQ(account.switches.size(), 1);
    EXPECT_EQ(account.switches[0].first, orgs[1].orgId);
    EXPECT_EQ(account.switches[0].second, QStringLiteral("/work/items/7?tab=notes"));
    Q_EMIT account.changed();
    EXPECT_EQ(account.switches.size(), 1) << "never tried again";

    new OrgLinkScreen(&account, orgs[2].orgId, std::nullopt, &window);
    test::drainEvents();
    EXPECT_EQ(account.wentTo.last(), QStringLiteral("/two-factor?org=") + orgs[2].orgId);

    new OrgLinkScreen(&account, QStringLiteral("not-an-id"), QStringLiteral("//evil"), &window);
    test::drainEvents();
    EXPECT_EQ(account.wentTo.last(), QStringLiteral("/conversations"));
    ToastHost *toasts = ToastHost::of(&window);
    ASSERT_NE(toasts->current(), nullptr);
}

}  // namespace
}  // namespace vantery
