// Watch queries re-run once per committed transaction that touches a table they read.
#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/test_support.h"

#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

using vantery::test::await;
using vantery::test::drainEvents;

// Tests share one pattern: wait for the watch's first run, act on the database, then compare
// runCount. gtest builds a new fixture for each test, so watches and counts do not carry over.
class WatchQueries : public ::testing::Test {
protected:
    void SetUp() override { await(db.ensureOpen()); }

    // Returns only after the initial run, so callers can count from 1 and put any further run down
    // to their own writes.
    std::unique_ptr<QueryWatch> watchPages() {
        auto w = db.watch(QStringLiteral("SELECT * FROM pages ORDER BY id"), {}, {QStringLiteral("pages")});
        EXPECT_TRUE(vantery::test::processUntil([&] { return w->runCount() == 1; }));
        return w;
    }
    static PagesCompanion page(const QString &id) { return PagesCompanion::insert(id, QStringLiteral("c")); }

    OrgDatabase db{fixtures::makeExecutor()};
};

TEST_F(WatchQueries, RunOnceForATransactionOfSeveralStatements) {
    auto watch = watchPages();
    EXPECT_TRUE(watchedRows(db.pages(), *watch).empty());
    auto tx = db.transaction();
    await(tx->insert(db.pages(), page(QStringLiteral("a"))));
    await(tx->insert(db.pages(), page(QStringLiteral("b"))));
    PagesCompanion rename;
    rename.id = QStringLiteral("a");
    rename.title = QStringLiteral("A");
    await(tx->update(db.pages(), rename));
    // Gives a run queued too early the chance to happen; without draining, the count of 1 below
    // would prove nothing.
    drainEvents();
    EXPECT_EQ(watch->runCount(), 1);  // nothing committed yet
    await(tx->commit());
    ASSERT_TRUE(vantery::test::processUntil([&] { return watch->runCount() == 2; }));
    // processUntil stops as soon as the count reaches 2, so a surplus third run, say one per
    // statement, would only show after another drain.
    drainEvents();
    EXPECT_EQ(watch->runCount(), 2);
    const auto rows = watchedRows(db.pages(), *watch);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, QStringLiteral("A"));
}

// Several actions that must not wake the watch share one count check at the end. The closing
// insert then moves the count from 1 to 2, which shows the watch was still listening.
TEST_F(WatchQueries, IgnoreUntouchedTablesAndRolledBackWork) {
    auto watch = watchPages();
    AppsCompanion app;
    app.id = QStringLiteral("a");
    app.orgId = QStringLiteral("o");
    await(db.insert(db.apps(), app));
    {
        auto tx = db.transaction();
        await(tx->insert(db.pages(), page(QStringLiteral("dropped"))));
        await(tx->rollback());
    }
    {
        // This transaction leaves scope with neither commit nor rollback, and its insert must not
        // count as a change either.
        auto tx = db.transaction();
        await(tx->insert(db.pages(), page(QStringLiteral("abandoned"))));
    }
    // A write that changes no row of the table leaves it untouched too.
    await(db.deleteWhere(db.pages(), QStringLiteral("id = 'missing'")));
    await(db.customSelect(QStringLiteral("SELECT 1")));
    drainEvents();
    EXPECT_EQ(watch->runCount(), 1);
    await(db.insert(db.pages(), page(QStringLiteral("p"))));
    EXPECT_TRUE(vantery::test::processUntil([&] { return watch->runCount() == 2; }));
}

// Counts the rows it is given.
class CountingReader : public SqlRowReader {
public:
    void columns(const QStringList &) override {}
    // Keeps the first column in arrival order, so a test can compare the order of rows as well as
    // their number.
    void row(const SqlCursorRow &row) override { ids << row.text(0); }
    QStringList ids;
};

// The factory passed to watchInto is called for each run, and the rows go to the reader it
// returns.
TEST_F(WatchQueries, ReadThroughAFreshReaderOnEveryRun) {
    int made = 0;
    auto watch = db.watchInto(QStringLiteral("SELECT id FROM pages ORDER BY id"), {}, {QStringLiteral("pages")}, [&] {
        ++made;
        return std::make_shared<CountingReader>();
    });
    ASSERT_TRUE(vantery::test::processUntil([&] { return watch->runCount() == 1; }));
    // Held across the later runs to show that they fill readers of their own.
    const auto first = watch->readerAs<CountingReader>();
    EXPECT_TRUE(first->ids.isEmpty());
    await(db.insert(db.pages(), page(QStringLiteral("a"))));
    await(db.insert(db.pages(), page(QStringLiteral("b"))));
    // Waits for the rows and not for a fixed run count, so it holds whether the two inserts lead
    // to one more run or two. For the same reason `made` is compared with runCount below.
    ASSERT_TRUE(vantery::test::processUntil([&] { return watch->readerAs<CountingReader>()->ids.size() == 2; }));
    EXPECT_EQ(watch->readerAs<CountingReader>()->ids, (QStringList{"a", "b"}));
    EXPECT_EQ(made, watch->runCount());
    EXPECT_TRUE(first->ids.isEmpty());  // an earlier run's reader is left as it was
    // Rows handed to a reader are not also collected in the watch's result.
    EXPECT_TRUE(watch->result().rows.empty());
}

// The watch names only pages_fts while the insert goes to pages, so a second run shows that the
// trigger's write was reported under its own table. The match count goes from 0 to 1, with the
// query's lower-case word finding the capitalised title.
TEST_F(WatchQueries, FollowTheTablesTheTriggersWrite) {
    auto search = db.watch(QStringLiteral("SELECT count(*) FROM pages_fts WHERE pages_fts MATCH 'roadmap'"), {},
                           {QStringLiteral("pages_fts")});
    ASSERT_TRUE(vantery::test::processUntil([&] { return search->runCount() == 1; }));
    EXPECT_EQ(std::get<qint64>(search->result().rows[0][0]), 0);
    PagesCompanion p = page(QStringLiteral("p"));
    p.title = QStringLiteral("Roadmap");
    await(db.insert(db.pages(), p));
    ASSERT_TRUE(vantery::test::processUntil([&] { return search->runCount() == 2; }));
    EXPECT_EQ(std::get<qint64>(search->result().rows[0][0]), 1);
}

// The SQL writes pages, yet the watch listens to "elsewhere", which neither statement mentions.
// Only the table list given to customUpdate links the two, and it takes effect at commit, not when
// the statement runs.
TEST_F(WatchQueries, RawWritesThatNameTheirTablesNotifyAtCommit) {
    auto watch = db.watch(QStringLiteral("SELECT 1"), {}, {QStringLiteral("elsewhere")});
    ASSERT_TRUE(vantery::test::processUntil([&] { return watch->runCount() == 1; }));
    auto tx = db.transaction();
    await(tx->customUpdate(QStringLiteral("UPDATE pages SET title = title"), {},
                           {{QStringLiteral("elsewhere"), TableUpdateKind::update}}));
    drainEvents();
    EXPECT_EQ(watch->runCount(), 1);
    await(tx->commit());
    EXPECT_TRUE(vantery::test::processUntil([&] { return watch->runCount() == 2; }));
}

// A failed query still counts as a run: runCount reaches 1 with an error set and no result.
TEST_F(WatchQueries, ReportErrorsAndSurviveBeingDroppedWhileRunning) {
    auto broken = db.watch(QStringLiteral("SELECT * FROM no_such_table"), {}, {QStringLiteral("pages")});
    ASSERT_TRUE(vantery::test::processUntil([&] { return broken->runCount() == 1; }));
    EXPECT_TRUE(broken->lastError());
    EXPECT_FALSE(broken->hasResult());
    auto dropped = watchPages();
    await(db.insert(db.pages(), page(QStringLiteral("p"))));
    // The insert may have queued or started a run for this watch by now. Nothing is asserted after
    // the drain; the test passes if handling those events does not touch the destroyed watch.
    dropped.reset();
    drainEvents();
}

}  // namespace
}  // namespace vantery::local_db
