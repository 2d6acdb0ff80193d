/*
 * Runs the channel project and projects flag providers over a real encrypted local database
 * instead of mocks. The fixture opens one database in a temporary directory and hands it to
 * containers whose organisation, membership and user are fixed by overrides. Each test writes rows
 * by SQL and then waits until the value seen through the providers catches up. Containers made in
 * one test share the database, so rows written for the first are still there for the second.
 */
#include "vantery/features/work/application/project_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::work {
namespace {

const QString kMe = QStringLiteral("11111111-1111-4111-8111-111111111111");

class ProjectProvidersTest : public ::testing::Test {
protected:
    ProjectProvidersTest() { test::await(db->ensureOpen()); }

    std::unique_ptr<ProviderContainer> containerFor(std::optional<OrgRole> role) {
        // The override captures this copy, so the provider holds the database itself and does not
        // reach back into the fixture.
        auto database = db;
        std::optional<OrgMembership> membership;
        if (role) {
            membership = OrgMembership{QStringLiteral("org-1"), {}, *role};
        }
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org-1"))),
            currentOrgProvider.overrideWithValue(membership),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(kMe)),
            local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }),
        });
    }
    void exec(const QString &sql) { test::await(db->customStatement(sql)); }

    // Stands before db because members are initialised in order and db asks dir for its path.
    QTemporaryDir dir;
    std::shared_ptr<local_db::OrgDatabase> db = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x22')), kMe);
};

TEST_F(ProjectProvidersTest, TheChannelProjectFollowsArchivingAndAdminRows) {
    exec(QStringLiteral("INSERT INTO projects (id, org_id, channel_id, key, template_key) VALUES "
                        "('p1', 'org-1', 'c1', 'ENG', 'software')"));
    auto container = containerFor(OrgRole::member);
    std::optional<ChannelProject> value;
    auto subscription = container->listen<std::shared_ptr<ChannelProjectController>>(
        channelProjectProvider(QStringLiteral("c1")),
        [](const auto &) {}, true);
    const auto controller = container->read(channelProjectProvider(QStringLiteral("c1")));
    // An empty state alone could mean "no answer yet" or "no live project", so loaded() is awaited
    // first.
    ASSERT_TRUE(test::processUntil([&] { return controller->loaded(); }));
    ASSERT_TRUE(controller->state());
    EXPECT_EQ(controller->state()->templateKey, QStringLiteral("software"));
    EXPECT_FALSE(controller->state()->isAdmin);

    exec(QStringLiteral("INSERT INTO project_admins (id, org_id, project_id, user_id) VALUES "
                        "('a1', 'org-1', 'p1', '11111111-1111-4111-8111-111111111111')"));
    ASSERT_TRUE(test::processUntil([&] { return controller->state() && controller->state()->isAdmin; }));

    int changes = 0;
    QObject::connect(controller.get(), &ControllerBase::changed, [&changes] { ++changes; });
    // ChannelProject has no field for the done days, so the rebuilt value equals the old one. The
    // archiving that follows gives the test something to wait for; a change published for the
    // first update could push the count above 1.
    exec(QStringLiteral("UPDATE projects SET board_done_days = 3 WHERE id = 'p1'"));
    exec(QStringLiteral("UPDATE projects SET archived_at = 1 WHERE id = 'p1'"));
    ASSERT_TRUE(test::processUntil([&] { return !controller->state(); }));
    EXPECT_EQ(changes, 1);  // the change of done days alone gave nothing new

    auto admin = containerFor(OrgRole::admin);
    exec(QStringLiteral("UPDATE projects SET archived_at = NULL WHERE id = 'p1'"));
    // With the admin rows gone, isAdmin can only come from the organisation role.
    exec(QStringLiteral("DELETE FROM project_admins"));
    auto adminSubscription = admin->listen<std::shared_ptr<ChannelProjectController>>(
        channelProjectProvider(QStringLiteral("c1")), [](const auto &) {}, true);
    const auto adminView = admin->read(channelProjectProvider(QStringLiteral("c1")));
    ASSERT_TRUE(test::processUntil([&] { return adminView->state().has_value(); }));
    EXPECT_TRUE(adminView->state()->isAdmin);
}

TEST_F(ProjectProvidersTest, TheFeatureIsUnknownUntilAPullHasSucceeded) {
    // An on flag is believed even while the second argument is unknown; an off flag counts only
    // once that argument is true, and a missing flag stays unknown.
    EXPECT_EQ(knownOrgFlag(std::nullopt, true), std::nullopt);
    EXPECT_EQ(knownOrgFlag(false, false), std::nullopt);
    EXPECT_EQ(knownOrgFlag(false, true), false);
    EXPECT_EQ(knownOrgFlag(true, std::nullopt), true);

    auto container = containerFor(OrgRole::member);
    std::optional<bool> known;
    auto subscription = container->listen<std::optional<bool>>(
        projectsFeatureKnownProvider(QStringLiteral("org-1")), [&known](const std::optional<bool> &v) { known = v; },
        true);
    exec(QStringLiteral("INSERT INTO org_features (id, org_id, feature) VALUES ('f', 'org-1', 'projects')"));
    // An empty optional does not equal true, so the wait goes on through both none and false.
    ASSERT_TRUE(test::processUntil([&] { return known == true; }));
    EXPECT_TRUE(container->read(projectsFeatureOnProvider));
}

}  // namespace
}  // namespace vantery::work
