// The settings pages of the profile, notifications, organisation and members, reached
// through the app's router over the stand-in backend.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include "vantery/app/app_router.h"
#include "vantery/app/root_view.h"
#include "vantery/features/home/presentation/org_branch_stack.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"

namespace vantery::test {
namespace {

struct SettingsRoutes : OrgsFixture {
    std::unique_ptr<VanteryApp> app;

    void TearDown() override {
        app.reset();
        OrgsFixture::TearDown();
    }
    void open(const QString &role) {
        addOrg(kOrgA, QStringLiteral("Northwind Labs"), kAnnId, role);
        addProfile(kAnnId, QStringLiteral("Ann"));
        signIn(kAnnEmail, kAnnPassword);
        ASSERT_TRUE(processUntil([&] { return container->read(currentOrgProvider).has_value(); }));
        app = std::make_unique<VanteryApp>(*container);
        app->resize(1200, 800);
        app->show();
        QCoreApplication::processEvents();
    }
    Router &router() { return container->read(routerProvider)->router(); }
    QWidget *go(const QString &location) {
        router().go(location);
        processUntil([&] { return false; }, std::chrono::milliseconds(300));
        return app->currentScreen();
    }
    void look(const QString &name) {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        EXPECT_TRUE(app->grab().save(QStringLiteral("%1/settings_route_%2.png").arg(dir, name)));
    }
};

TEST_F(SettingsRoutes, EachLocationShowsItsPageInTheSettingsSection) {
    open(QStringLiteral("owner"));
    const struct {
        QString location;
        QString page;
    } cases[] = {
        {QStringLiteral("/settings/profile"), QStringLiteral("settings-profile")},
        {QStringLiteral("/settings/notifications"), QStringLiteral("settings-notifications")},
        {QStringLiteral("/settings/org"), QStringLiteral("settings-org-overview")},
        {QStringLiteral("/settings/org/overview"), QStringLiteral("settings-org-overview")},
        {QStringLiteral("/settings/org/members"), QStringLiteral("settings-org-members")},
    };
    for (const auto &c : cases) {
        QWidget *screen = go(c.location);
        ASSERT_NE(screen, nullptr) << c.location.toStdString();
        EXPECT_EQ(screen->objectName(), c.page) << c.location.toStdString();
        EXPECT_EQ(app->branches()->currentBranch(), 3) << c.location.toStdString();
        look(c.location.mid(1).replace(QLatin1Char('/'), QLatin1Char('_')));
    }
    QWidget *notifications = go(QStringLiteral("/settings/notifications"));
    EXPECT_NE(notifications->findChild<QWidget *>(QStringLiteral("push-preview")), nullptr);
}

TEST_F(SettingsRoutes, AdminsGetTabsAndTheQueryOpensTheInvitations) {
    open(QStringLiteral("owner"));
    QWidget *page = go(QStringLiteral("/settings/org/members?tab=invites"));
    auto *invitesTab = page->findChild<QPushButton *>(QStringLiteral("invites-tab"));
    ASSERT_NE(invitesTab, nullptr);
    EXPECT_TRUE(invitesTab->isChecked());
    auto *refresh = page->findChild<QWidget *>(QStringLiteral("invites-refresh"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isVisibleTo(page)) << "refresh shows with the invitations";
    EXPECT_NE(page->findChild<QWidget *>(QStringLiteral("invite-people")), nullptr);
    look(QStringLiteral("members_invites"));
    app->resize(600, 720);
    processUntil([&] { return false; }, std::chrono::milliseconds(100));
    look(QStringLiteral("members_invites_narrow"));
    app->resize(1200, 800);
    page->findChild<QPushButton *>(QStringLiteral("members-tab"))->click();
    EXPECT_FALSE(refresh->isVisibleTo(page)) << "and hides with the members";
    look(QStringLiteral("members_members"));

    page = go(QStringLiteral("/settings/org/members?focus=invites"));
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("invites-tab"))->isChecked());
    page = go(QStringLiteral("/settings/org/members"));
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("members-tab"))->isChecked());
}

TEST_F(SettingsRoutes, AMemberSeesTheListWithoutTabs) {
    open(QStringLiteral("member"));
    QWidget *page = go(QStringLiteral("/settings/org/members?tab=invites"));
    EXPECT_EQ(page->objectName(), QStringLiteral("settings-org-members"));
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("invites-tab")), nullptr);
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("invite-people")), nullptr);
    look(QStringLiteral("members_as_member"));
}

}  // namespace
}  // namespace vantery::test
