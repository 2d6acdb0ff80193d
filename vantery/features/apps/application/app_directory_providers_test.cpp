/*
 * Runs the directory providers against a real in-memory database, with only the current
 * organisation and the database provider replaced. Rows are written by SQL and the event loop is
 * run until the controller has a state or has announced a change. The tests cover the case without
 * an organisation, the first read, and which later writes are announced.
 */
#include "vantery/features/apps/application/app_directory_providers.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {
namespace {

using test::await;

// Each test gets its own database. start() builds the container and has to be called before
// stream(); rows written before it are there for the first read.
class AppDirectoryProviders : public ::testing::Test {
protected:
    AppDirectoryProviders() {
        db = std::make_shared<local_db::OrgDatabase>(await(local_db::openMemoryExecutor()), QStringLiteral("me"));
        await(db->ensureOpen());
    }
    ~AppDirectoryProviders() override {
        // The container goes first, while the database still exists, and the pending events are
        // then run before the members are destroyed.
        container.reset();
        test::drainEvents();
    }
    // The database override ignores the organisation id and hands out the fixture's database, so
    // the providers and sql() work on the same tables.
    void start(std::optional<QString> orgId) {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(orgId),
            local_db::orgDbProvider.overrideWith([this](Ref &, const QString &) { return db; }),
        });
    }
    void sql(const QString &statement) { await(db->customUpdate(statement, {})); }
    std::shared_ptr<AppDirectoryController> stream() { return container->read(appDirectoryProvider); }

    std::shared_ptr<local_db::OrgDatabase> db;
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(AppDirectoryProviders, WithoutAnOrganisationTheDirectoryIsEmpty) {
    start(std::nullopt);
    // No events are run first: the state has to be there as soon as the controller is built.
    ASSERT_TRUE(stream()->state());
    EXPECT_EQ(container->read(appsProvider), AppDirectory{});
    EXPECT_TRUE(container->read(appsProvider).mentionableIn(QStringLiteral("c1")).isEmpty());
}

TEST_F(AppDirectoryProviders, EveryChangeOfTheThreeTablesRebuildsItAndRepeatsAreDropped) {
    // One shared bot and one personal agent owned by 'me', so that the count of personal agents
    // below shows the owner and mode being read: one of the two apps, not both.
    sql(
        QStringLiteral("INSERT INTO apps (id, org_id, name, kind, mode, owner_user_id) "
                       "VALUES ('a1', 'o', 'Release bot', 'bot', NULL, NULL), "
                       "('a2', 'o', 'Helper', 'agent', 'personal', 'me')"));
    sql(
        QStringLiteral("INSERT INTO app_installations (id, org_id, app_id, status, scopes) "
                       "VALUES ('i1', 'o', 'a1', 'suspended', '[\"chat:write\"]')"));
    start(QStringLiteral("o"));
    std::shared_ptr<AppDirectoryController> s = stream();
    ASSERT_TRUE(test::processUntil([&] { return s->state().has_value(); }));
    const AppDirectory first = *s->state();
    EXPECT_EQ(first.app(QStringLiteral("a1"))->name, "Release bot");
    EXPECT_EQ(first.installationOf(QStringLiteral("a1"))->status, AppInstallStatus::active);
    EXPECT_EQ(first.installationOf(QStringLiteral("a1"))->scopes, QStringList{"chat:write"});
    EXPECT_EQ(first.personalAgentsOf(QStringLiteral("me")).size(), 1);
    // No app has been added to a channel yet, so c1 offers none.
    EXPECT_TRUE(first.mentionableIn(QStringLiteral("c1")).isEmpty());

    // Connected after the first read, so that read isn't counted and the numbers below stand for
    // later changes alone.
    int announced = 0;
    QObject::connect(s.get(), &ControllerBase::changed, [&] { ++announced; });
    // This row links a1 to c1 and takes the mentionable apps there from none to one.
    sql(
        QStringLiteral("INSERT INTO app_channel_members (id, conversation_id, app_id, added_by) "
                       "VALUES ('m1', 'c1', 'a1', 'me')"));
    ASSERT_TRUE(test::processUntil([&] { return announced == 1; }));
    ASSERT_EQ(container->read(appsProvider).mentionableIn(QStringLiteral("c1")).size(), 1);
    EXPECT_EQ(container->read(appsProvider).inChannel(QStringLiteral("c1"))[0].membership->addedBy,
              QStringLiteral("me"));

    // The same row written again: a run, but the same directory.
    sql(QStringLiteral("UPDATE app_channel_members SET added_by = 'me' WHERE id = 'm1'"));
    // Follows the repeat directly, so the second announcement has to be this one. Had the repeat
    // been announced as well, the count would end at 3, or reach 2 while the old name was still in
    // place.
    sql(QStringLiteral("UPDATE apps SET name = 'Deploy bot' WHERE id = 'a1'"));
    ASSERT_TRUE(test::processUntil([&] { return announced == 2; }));
    EXPECT_EQ(container->read(appsProvider).app(QStringLiteral("a1"))->name, "Deploy bot");
    // Gives a late extra announcement the chance to arrive before the count is checked again.
    test::drainEvents();
    EXPECT_EQ(announced, 2);
}

}  // namespace
}  // namespace vantery
