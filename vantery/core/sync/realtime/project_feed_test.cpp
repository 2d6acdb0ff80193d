/*
 * Drives RealtimeProjectFeed with a hand-moved clock, a fake realtime feed and an in-memory
 * database, and checks which topics it joins and which pulls and pings it asks for. The fixture
 * records pulls and pings through the feed's callbacks, so a test broadcasts, lets queued work
 * run, moves the clock past a window and then compares the lists. The last test goes through the
 * providers instead and checks that the feed of an organisation that is not current asks for no
 * pull.
 */
#include "vantery/core/sync/realtime/project_feed.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/fake_realtime_feed.h"
#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/realtime/realtime_applier.h"

namespace vantery::sync {
namespace {

using namespace std::chrono_literals;
using test::await;

class ProjectFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The executor comes first because the database is built on it, and ensureOpen is awaited
        // so that a test can insert rows straight away.
        executor_ = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor_, QStringLiteral("me"));
        await(db->ensureOpen());
        const QDateTime start = time->now();
        RealtimeProjectFeed::Deps deps;
        deps.feed = feed;
        deps.database = [this] { return db; };
        deps.requestPull = [this](QString reason) { pulls << reason; };
        deps.onGitRefs = [this](const GitRefsPing &ping) { pings.push_back(ping); };
        deps.timers = time;
        // Elapsed time comes from the same fake clock that fires the timers, so advancing 2 s
        // moves both by 2000 ms. With a real clock the timers would jump while the measured time
        // stood still.
        deps.elapsedMs = [this, start] { return start.msecsTo(time->now()); };
        projects = std::make_unique<RealtimeProjectFeed>(std::move(deps));
    }
    void TearDown() override {
        // The feed goes first: its callbacks point into this fixture and hand out the database,
        // which in turn sits on the executor.
        projects.reset();
        db.reset();
        executor_.reset();
    }
    static QString p(int n) { return QStringLiteral("p%1").arg(n); }
    QSet<QString> joined() const { return projects->joined(); }
    void broadcast(const QString &project, const char *event, const QJsonObject &payload = {}) {
        feed->emit(projectTopic(project), FeedBroadcast{QString::fromLatin1(event), payload});
    }

    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<test::FakeRealtimeFeed> feed = std::make_shared<test::FakeRealtimeFeed>();
    std::shared_ptr<local_db::OrgDatabase> db;
    std::unique_ptr<RealtimeProjectFeed> projects;
    QStringList pulls;
    std::vector<GitRefsPing> pings;
    // Their addresses serve as holder identities; the values are not read.
    int a = 0, b = 0, c = 0;  // holders

private:
    std::shared_ptr<local_db::QueryExecutor> executor_;
};

TEST_F(ProjectFeedTest, NineWatchesJoinTheLatestEightAndOpenProjectsComeOnTop) {
    for (int i = 1; i <= 9; ++i) {
        projects->watch(p(i), &a);
    }
    QSet<QString> expected;
    for (int i = 2; i <= 9; ++i) {
        expected.insert(p(i));
    }
    EXPECT_EQ(joined(), expected);
    // The broadcasts a project topic listens for. The table list checked below is empty, so the
    // topic asks for no row changes.
    EXPECT_EQ(feed->watches.front()->events,
              QStringList({"item", "item_detail", "config", "sprint", "release", "git_refs"}));
    EXPECT_TRUE(feed->watches.front()->tables.isEmpty());
    // Watching the first again joins it and leaves the oldest of the others.
    projects->watch(p(1), &a);
    expected.remove(p(2));
    expected.insert(p(1));
    EXPECT_EQ(joined(), expected);
    // Opened projects join without limit.
    projects->watchOpen(QStringLiteral("open1"), &b);
    projects->watchOpen(QStringLiteral("open2"), &b);
    EXPECT_EQ(joined().size(), 10);
    // Distinct live topics in the fake feed must match too: 8 watched plus 2 opened, not just in
    // the feed's own bookkeeping.
    const QStringList live = feed->liveTopics();
    EXPECT_EQ(QSet<QString>(live.begin(), live.end()).size(), 10);
}

TEST_F(ProjectFeedTest, HoldersAreCountedAndTheLastReleaseLeavesAndCancelsThePull) {
    projects->watch(p(1), &a);
    // The same holder watching twice counts once: a single release by a leaves just b's hold.
    projects->watch(p(1), &a);
    projects->watch(p(1), &b);
    projects->release(p(1), &a);
    EXPECT_EQ(joined(), QSet<QString>({p(1)}));
    projects->release(p(1), &b);
    EXPECT_TRUE(joined().isEmpty());
    EXPECT_TRUE(feed->liveTopics().isEmpty());
    time->advance(5s);
    EXPECT_TRUE(pulls.isEmpty());  // the join's pending pull went with the last project
}

TEST_F(ProjectFeedTest, BurstsOfBroadcastsMakeOnePullWithTheFirstReason) {
    projects->watchOpen(p(1), &a);
    time->advance(2s);
    EXPECT_EQ(pulls, QStringList({QStringLiteral("project_feed_joined")}));
    pulls.clear();
    // The broadcasts fall at 0, 300, 600, 900 and 1200 ms, all within one 2000 ms window, so they
    // make a single pull.
    for (int i = 0; i < 5; ++i) {
        broadcast(p(1), "config");
        time->advance(300ms);
    }
    time->advance(2s);
    EXPECT_EQ(pulls, QStringList({QStringLiteral("project_config")}));
    pulls.clear();
    // An item event overtakes a pending 2 s pull; the reason stays the first given.
    broadcast(p(1), "sprint");
    // The sprint pull would be due at 2000 ms. The item event at 100 ms brings it forward to 400
    // ms, which the 300 ms advance below just reaches; the later 3 s passes the old due time and
    // shows that no second pull follows.
    time->advance(100ms);
    broadcast(p(1), "item", {{"op", "update"}, {"id", "w1"}});
    test::drainEvents();
    time->advance(300ms);
    EXPECT_EQ(pulls, QStringList({QStringLiteral("project_sprint")}));
    time->advance(3s);
    EXPECT_EQ(pulls.size(), 1);
}

TEST_F(ProjectFeedTest, AnItemDeletionIsAppliedBeforeThePull) {
    await(db->customStatement(QStringLiteral("INSERT INTO work_items (id, project_id) VALUES ('w1', 'p1')")));
    projects->watchOpen(p(1), &a);
    time->advance(2s);
    pulls.clear();
    broadcast(p(1), "item", {{"op", "delete"}, {"id", "w1"}});
    // The delete runs as asynchronous work, so events are processed until the row is gone; the
    // assertion ends the test if that does not happen.
    ASSERT_TRUE(test::processUntil([&] {
        return std::get<qint64>(
                   await(db->customSelect(QStringLiteral("SELECT count(*) FROM work_items"))).rows.front().front()) ==
               0;
    }));
    time->advance(300ms);
    EXPECT_EQ(pulls, QStringList({QStringLiteral("project_item_deleted")}));
    // A delete without a string id does nothing at all.
    broadcast(p(1), "item", {{"op", "delete"}, {"id", 5}});
    test::drainEvents();
    time->advance(3s);
    EXPECT_EQ(pulls.size(), 1);
}

TEST_F(ProjectFeedTest, GitRefsPingsConcernTheirItems) {
    projects->watchOpen(p(1), &a);
    broadcast(p(1), "git_refs");
    // The number 12 becomes the text "12", so it matches an item id asked for as a string.
    broadcast(p(1), "git_refs", {{"item_ids", QJsonArray{12, "x"}}});
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_TRUE(pings[0].concerns(QStringLiteral("anything")));
    EXPECT_EQ(pings[1].projectId, p(1));
    EXPECT_TRUE(pings[1].concerns(QStringLiteral("12")));
    EXPECT_TRUE(pings[1].concerns(QStringLiteral("x")));
    EXPECT_FALSE(pings[1].concerns(QStringLiteral("y")));
}

QCoro::Task<void> nothing() { co_return; }

// Through the providers: an organisation that is not current never pulls.
TEST(ProjectFeedProvider, PullsOnlyForTheCurrentOrganisation) {
    auto time = std::make_shared<test::FakeTime>();
    auto feed = std::make_shared<test::FakeRealtimeFeed>();
    std::optional<QString> current = QStringLiteral("o1");
    ProviderContainer container({
        local_db::localDataUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
        realtimeFeedProvider.overrideWithValue(std::static_pointer_cast<RealtimeFeed>(feed)),
        projectFeedTimersProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
        local_db::localDataCurrentOrgIdProvider.overrideWith([&current](Ref &) { return current; }),
    });
    QStringList pulled;
    const std::function<void(const std::shared_ptr<ProjectFeed> &)> ignore = [](const auto &) {};
    // Both organisations get a working pullNow, so the silence of o2 comes from the check for the
    // current organisation and not from an unset function.
    for (const char *org : {"o1", "o2"}) {
        const QString id = QString::fromLatin1(org);
        container.read(realtimeEngineLinkProvider(id))->pullNow = [&pulled, id](QString reason) {
            pulled << id + QLatin1Char(':') + reason;
            return nothing();
        };
    }
    // The subscriptions are kept in variables so that both feeds stay in use while the clock
    // moves.
    auto keep1 = container.listen(projectFeedProvider(QStringLiteral("o1")), ignore);
    auto keep2 = container.listen(projectFeedProvider(QStringLiteral("o2")), ignore);
    int holder = 0;
    container.read(projectFeedProvider(QStringLiteral("o1")))->watchOpen(QStringLiteral("p1"), &holder);
    container.read(projectFeedProvider(QStringLiteral("o2")))->watchOpen(QStringLiteral("p2"), &holder);
    time->advance(2s);
    test::drainEvents();
    EXPECT_EQ(pulled, QStringList({QStringLiteral("o1:project_feed_joined")}));
}

}  // namespace
}  // namespace vantery::sync
