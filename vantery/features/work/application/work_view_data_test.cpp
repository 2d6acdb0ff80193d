/*
 * Tests the work screens' derived data: the day counted as today, the query key built from a
 * filter, and the lists read through providers. The fixture opens an encrypted database in a
 * temporary folder and puts it, a fake clock and a fake timer factory into a ProviderContainer, so
 * the providers run without a server. Tests write rows with plain SQL, read a controller from the
 * container and run the event loop until it has loaded or changed. Time moves only when a test
 * advances the fake clock.
 */
#include "vantery/features/work/application/work_view_data.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/data/work_remote.h"

namespace vantery::work {
namespace {

// Uses the controller directly, without the fixture, because it needs only a clock and a timer
// factory. The same FakeTime serves as both, so advancing it moves the time read and fires the
// timers together.
TEST(WorkToday, MovesOnJustAfterLocalMidnight) {
    const QDateTime lateEvening(QDate(2024, 3, 15), QTime(23, 59, 30), Qt::LocalTime);
    // Midnight is 30 seconds away and the delay adds one more, so the timer fires at 00:00:01,
    // when the date has surely turned.
    EXPECT_EQ(workTodayDelay(lateEvening), std::chrono::seconds(31));

    auto time = std::make_shared<test::FakeTime>(lateEvening);
    WorkTodayController today(time->nowFn(), time);
    EXPECT_EQ(today.state(), (WorkDate{2024, 3, 15}));
    int changes = 0;
    QObject::connect(&today, &ControllerBase::changed, [&changes] { ++changes; });
    // After 30 seconds the clock reads 00:00:00 of the 16th, but the timer is still one second
    // off, so no change may be announced yet.
    time->advance(std::chrono::seconds(30));
    EXPECT_EQ(changes, 0);
    time->advance(std::chrono::seconds(1));
    EXPECT_EQ(today.state(), (WorkDate{2024, 3, 16}));
    EXPECT_EQ(changes, 1);
    // One timer is waiting again, so the controller has armed itself for the following midnight
    // and the old timer is gone.
    EXPECT_EQ(time->pendingTimers(), 1);
}

class WorkViewDataTest : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the clock and database already
    // exist here. The container gets no outbox and no remote: both overrides hold null pointers,
    // and the data can come only from the local tables.
    WorkViewDataTest() {
        test::await(db->ensureOpen());
        // The lambda captures this copy instead of the fixture, so the override shares ownership
        // of the database.
        auto database = db;
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org-1"))),
            currentOrgProvider.overrideWithValue(std::optional<OrgMembership>()),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
            local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }),
            outbox::outboxProvider.overrideWith(
                [](Ref &, const QString &) { return std::shared_ptr<outbox::Outbox>(); }),
            workRemoteProvider.overrideWithValue(std::shared_ptr<WorkRemote>()),
            clockProvider.overrideWithValue(time->nowFn()),
            timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
        });
    }
    void exec(const QString &sql) { test::await(db->customStatement(sql)); }

    // Declaration order matters: dir must precede db, whose initialiser takes its path from it.
    // Destruction runs in reverse, so the container with its controllers goes first, then the
    // fixture's share of the database, then the folder.
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    QTemporaryDir dir;
    std::shared_ptr<local_db::OrgDatabase> db = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x33')),
        QStringLiteral("me"));
    std::unique_ptr<ProviderContainer> container;
};

// workItemsQuery needs a Ref, which only a provider body receives, so this family wraps it and
// takes the filter as JSON text.
const ProviderFamily<WorkItemsQuery, QString> queryOf(QStringLiteral("queryOf"), [](Ref &ref, const QString &json) {
    return workItemsQuery(ref, QStringLiteral("p1"), WorkFilter::fromJson(Json::parse(json.toStdString())));
});

// The key holds today only when the filter's result depends on it. A text filter therefore keeps
// the same key past midnight, while a due date filter gets a new one each day.
TEST_F(WorkViewDataTest, OnlyFiltersWithDatesPutTodayInTheKey) {
    EXPECT_FALSE(container->read(queryOf(QStringLiteral(R"({"text": "login"})"))).today);
    EXPECT_EQ(container->read(queryOf(QStringLiteral(R"({"due": {"before": "2030-01-01"}})"))).today,
              workToday(time->now().toLocalTime()));
}

TEST_F(WorkViewDataTest, EqualQueriesShareOneListThatFollowsItsTables) {
    // Two items that differ in assignee: only i1 belongs to "me", so a list of one proves that the
    // filter was applied.
    exec(QStringLiteral("INSERT INTO work_items (id, org_id, project_id, type_id, status_id, title, rank, assignee_id) "
                        "VALUES ('i1', 'org-1', 'p1', 't', 's', 'Mine', 'a0', 'me'), "
                        "('i2', 'org-1', 'p1', 't', 's', 'Theirs', 'a1', 'u2')"));
    WorkFilter mine;
    mine.assignees = {QStringLiteral("me")};
    const WorkItemsQuery query{QStringLiteral("p1"), mine, std::nullopt};
    // The subscription is held in keep to the end of the test, so the list has a listener
    // throughout.
    auto keep = container->listen<std::shared_ptr<WorkViewItemsController>>(workViewItemsProvider(query),
                                                                           [](const auto &) {}, true);
    const auto items = container->read(workViewItemsProvider(query));
    // The key is built afresh but has equal contents. The pointers are compared, so this checks
    // that the same controller comes back, not merely an equal list.
    EXPECT_EQ(container->read(workViewItemsProvider(WorkItemsQuery{QStringLiteral("p1"), mine, std::nullopt})),
              items);
    ASSERT_TRUE(test::processUntil([&] { return items->loaded(); }));
    ASSERT_EQ(items->state().size(), 1);
    EXPECT_EQ(items->state().front().id, QStringLiteral("i1"));

    int changes = 0;
    QObject::connect(items.get(), &ControllerBase::changed, [&changes] { ++changes; });
    // Two writes to different tables follow each other without waiting in the test for a change
    // between them. One announcement is expected by the time the new title can be read.
    exec(QStringLiteral("INSERT INTO labels (id, project_id, name) VALUES ('l', 'p1', 'x')"));
    exec(QStringLiteral("UPDATE work_items SET title = 'Mine, renamed' WHERE id = 'i1'"));
    ASSERT_TRUE(test::processUntil([&] { return changes > 0; }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(items->state().front().title, QStringLiteral("Mine, renamed"));
}

TEST_F(WorkViewDataTest, PlanningSavedViewsAndActivityComeFromTheOrganisationsDatabase) {
    exec(QStringLiteral("INSERT INTO sprints (id, project_id, number, name, state) VALUES ('s1', 'p1', 1, 'One', "
                        "'active')"));
    exec(QStringLiteral("INSERT INTO releases (id, project_id, name) VALUES ('r1', 'p1', '1.0')"));
    // f1 belongs to a project and f2 to none. A key without a project must give only f2, while f1
    // can still be read by its own id.
    exec(QStringLiteral("INSERT INTO saved_filters (id, org_id, owner_id, name, project_id) VALUES "
                        "('f1', 'org-1', 'me', 'Mine', 'p1'), ('f2', 'org-1', 'me', 'Org-wide', NULL)"));
    exec(QStringLiteral("INSERT INTO work_items (id, org_id, project_id, type_id, status_id, title, rank, parent_id) "
                        "VALUES ('i1', 'org-1', 'p1', 't', 's', 'Parent', 'a0', NULL), "
                        "('i2', 'org-1', 'p1', 't', 's', 'Child', 'a1', 'i1')"));
    const auto sprints = container->read(workSprintsProvider(QStringLiteral("p1")));
    const auto releases = container->read(workReleasesProvider(QStringLiteral("p1")));
    const auto views = container->read(workSavedViewsProvider(WorkSavedViewsKey{QStringLiteral("org-1"), std::nullopt}));
    const auto view = container->read(workSavedViewProvider(QStringLiteral("f1")));
    const auto activity = container->read(workItemActivityProvider(QStringLiteral("p1")));
    ASSERT_TRUE(test::processUntil([&] {
        return sprints->loaded() && releases->loaded() && views->loaded() && view->loaded() && activity->loaded();
    }));
    ASSERT_EQ(sprints->state().size(), 1);
    EXPECT_EQ(sprints->state().front().name, "One");
    ASSERT_EQ(releases->state().size(), 1);
    ASSERT_EQ(views->state().size(), 1);
    EXPECT_EQ(views->state().front().id, "f2");
    ASSERT_TRUE(view->state().has_value());
    EXPECT_EQ(view->state()->name, "Mine");
    // The count is stored under the parent's id: i2 names i1 as its parent, so i1 has a total of
    // 1.
    EXPECT_EQ(activity->state().value(QStringLiteral("i1")).total, 1);

    // Without an organisation every list is empty at once.
    ProviderContainer none(std::vector<ProviderOverride>{
        currentOrgIdProvider.overrideWithValue(std::optional<QString>()),
        currentOrgProvider.overrideWithValue(std::optional<OrgMembership>()),
        currentUserIdProvider.overrideWithValue(std::optional<QString>()),
        clockProvider.overrideWithValue(time->nowFn()),
    });
    // No event loop runs between the read and the check, so these controllers must count as loaded
    // from the moment they are made.
    EXPECT_TRUE(none.read(workSprintsProvider(QStringLiteral("p1")))->loaded());
    EXPECT_TRUE(none.read(workSavedViewProvider(QStringLiteral("f1")))->loaded());
    EXPECT_TRUE(none.read(workItemActivityProvider(QStringLiteral("p1")))->state().isEmpty());
}

}  // namespace
}  // namespace vantery::work
