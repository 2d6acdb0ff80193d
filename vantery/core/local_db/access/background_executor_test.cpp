/*
 * Drives the executor against real SQLite databases, nearly all in memory, and checks values,
 * errors, transactions, table updates, idle steps and row readers. A test mostly awaits one task
 * after another; where order matters it holds a task back and awaits it later. Table updates
 * arrive as queued calls, so tests that count them drain the events first. Hooks given in the
 * options run on the worker thread, so what they record is read after an awaited call or kept in
 * atomics.
 */
#include "vantery/core/local_db/access/background_executor.h"

#include "tests/support/task_helpers.h"
#include "vantery/core/logging/log_safe.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QtCore/QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantery::local_db {
namespace {

using test::await;

// Counts how often opening got as far as the migration step, and finishes without suspending.
class NoMigration : public QueryExecutorUser {
public:
    QCoro::Task<void> beforeOpen(QueryExecutor &) override {
        ++runs;
        co_return;
    }
    int runs = 0;
};

// A type of its own with a field, so a test can tell that the very exception thrown on the worker
// reached the caller, and not a general error made from it.
struct SetupRefused : std::runtime_error {
    SetupRefused() : std::runtime_error("refused") {}
    int detail = 42;
};

// The table name is joined into the text because SQLite cannot bind identifiers. A count gives one
// row even for an empty table, so at(0) finds it.
qint64 countRows(QueryExecutor &e, const QString &table) {
    const QString sql = QStringLiteral("SELECT count(*) FROM ") + table;
    auto rs = await(e.runSelect(sql, {}));
    return std::get<qint64>(rs.rows.at(0).at(0));
}

TEST(BackgroundExecutor, RunsStatementsAndReturnsTypedValues) {
    // Default options have an empty path, so the database is in memory and goes away with the
    // connection.
    auto e = createBackgroundExecutor({});
    NoMigration user;
    EXPECT_TRUE(await(e->ensureOpen(user)));
    // The second open finds the state already open and returns before beforeOpen, so the count
    // stays at 1.
    EXPECT_TRUE(await(e->ensureOpen(user)));
    EXPECT_EQ(user.runs, 1);
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a INTEGER, b REAL, c TEXT, d BLOB); CREATE TABLE u (x)"), {}));
    const QString insert = QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?)");
    // The explicit length keeps the leading zero byte; read as a C string the blob would be empty.
    // The result 1 is the row id of the first row.
    EXPECT_EQ(await(e->runInsert(insert, {qint64(7), 2.5, QStringLiteral("ü"), QByteArray("\0\1", 2)})), 1);
    EXPECT_EQ(await(e->runInsert(insert, {nullptr, nullptr, nullptr, nullptr})), 2);
    auto rs = await(e->runSelect(QStringLiteral("SELECT a, b, c, d FROM t ORDER BY rowid"), {}));
    ASSERT_EQ(rs.rows.size(), 2u);
    EXPECT_EQ(rs.columns, (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(std::get<qint64>(rs.rows[0][0]), 7);
    EXPECT_EQ(std::get<double>(rs.rows[0][1]), 2.5);
    EXPECT_EQ(std::get<QString>(rs.rows[0][2]), QStringLiteral("ü"));
    EXPECT_EQ(std::get<QByteArray>(rs.rows[0][3]), QByteArray("\0\1", 2));
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(rs.rows[1][0]));
    // No WHERE, so the row of nulls is changed too. Both rows then hold 1, and the delete below
    // removes both.
    EXPECT_EQ(await(e->runUpdate(QStringLiteral("UPDATE t SET a = 1"), {})), 2);
    EXPECT_EQ(await(e->runDelete(QStringLiteral("DELETE FROM t WHERE a = ?"), {qint64(1)})), 2);
}

TEST(BackgroundExecutor, TextsOfOneStatementBindAsTheyAre) {
    auto e = createBackgroundExecutor({});
    await(e->runCustom(QStringLiteral("CREATE TABLE t (i INTEGER, s TEXT)"), {}));
    // Two UTF-8 bytes for each character, 600000 bytes in all.
    const QString big(300000, QChar(0x00e9));  // grows the bind buffer past what is kept
    const QString texts[] = {QStringLiteral("plain"),
                             QString(),
                             QString::fromUtf8("h\xc3\xa4" "fen \xf0\x9f\x9a\xa2 ok"),
                             QStringLiteral("ascii then \u00fc"),
                             QStringLiteral("x") + QChar(0xd800),  // a lone surrogate, stored as toUtf8 gives it
                             big,
                             QStringLiteral("after")};
    // The first round binds all seven texts in one statement. The second binds two, "plain" and
    // the null string, right after the large one, so leftovers of the earlier binding would show.
    for (int round = 0; round < 2; ++round) {
        await(e->runCustom(QStringLiteral("DELETE FROM t"), {}));
        SqlArgs args;
        QString sql = QStringLiteral("INSERT INTO t VALUES ");
        const int count = round == 0 ? int(std::size(texts)) : 2;  // a small binding after a big one
        for (int i = 0; i < count; ++i) {
            // Two rows give "(?, ?), (?, ?)", with four arguments in the same order.
            sql += (i ? QStringLiteral(", ") : QString()) + QStringLiteral("(?, ?)");
            args.push_back(qint64(i));
            args.push_back(texts[i]);
        }
        await(e->runUpdate(sql, args));
        // The cast makes length() count stored bytes instead of characters: one "é" counts as 2. A
        // text cut short or padded in storage shows up here.
        const auto rs = await(e->runSelect(QStringLiteral("SELECT i, s, length(CAST(s AS BLOB)) FROM t ORDER BY i"), {}));
        ASSERT_EQ(rs.rows.size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            const QByteArray expected = texts[i].toUtf8();
            // Compared as UTF-8, because a lone surrogate has no UTF-8 form and does not come back
            // as the same QString. std::get also throws on SQL NULL, so the null QString must have
            // been stored as an empty text.
            EXPECT_EQ(std::get<QString>(rs.rows[size_t(i)][1]).toUtf8(), expected) << round << " " << i;
            EXPECT_EQ(std::get<qint64>(rs.rows[size_t(i)][2]), expected.size()) << round << " " << i;
        }
    }
}

// Suspends on a real statement, which leaves the executor in its opening state long enough for a
// second caller to arrive. CREATE TABLE without IF NOT EXISTS would also fail if the migration ran
// twice.
class SlowMigration : public QueryExecutorUser {
public:
    QCoro::Task<void> beforeOpen(QueryExecutor &e) override {
        ++runs;
        const QString sql = QStringLiteral("CREATE TABLE migrated (a)");
        co_await e.runCustom(sql, {});
    }
    int runs = 0;
};

TEST(BackgroundExecutor, ConcurrentOpensWaitForOneMigration) {
    auto e = createBackgroundExecutor({});
    SlowMigration user;
    // A QCoro task runs up to its first suspension when called, so the state is already `opening`
    // when the second call is made.
    auto first = e->ensureOpen(user);
    auto second = e->ensureOpen(user);
    // The waiting caller is awaited first: it can finish only if the first open goes on by itself
    // and then wakes it.
    EXPECT_TRUE(await(std::move(second)));
    EXPECT_TRUE(await(std::move(first)));
    EXPECT_EQ(user.runs, 1);
    // An answer of 0 and not an error shows that the migration created the table.
    EXPECT_EQ(countRows(*e, QStringLiteral("migrated")), 0);
}

TEST(BackgroundExecutor, ReportsSqliteErrorsWithCodeAndStatement) {
    auto e = createBackgroundExecutor({});
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a TEXT NOT NULL)"), {}));
    const QString sql = QStringLiteral("INSERT INTO t VALUES (NULL)");
    try {
        await(e->runInsert(sql, {}));
        FAIL() << "no error";
    } catch (const SqliteException &error) {
        // The extended code names the NOT NULL rule; the primary code would only say that some
        // constraint failed.
        EXPECT_EQ(error.extendedCode, SQLITE_CONSTRAINT_NOTNULL);
        EXPECT_EQ(error.sql, sql);
    }
    // One placeholder and no argument. SQLite itself would read the unbound parameter as NULL, so
    // the executor has to refuse the mismatch.
    EXPECT_THROW(await(e->runSelect(QStringLiteral("SELECT ?"), {})), SqliteException);
    EXPECT_THROW(await(e->runSelect(QStringLiteral("SELEC 1"), {})), SqliteException);
}

TEST(BackgroundExecutor, SetupRunsOnEveryConnectionAndItsErrorReachesTheCaller) {
    // Plain variables are enough, since the caller touches them only between awaited jobs.
    int setups = 0;
    bool refuse = true;
    BackgroundConnectionOptions options;
    options.setup = [&](sqlite3 *db) {
        ++setups;
        EXPECT_NE(db, nullptr);
        if (refuse) {
            throw SetupRefused();
        }
    };
    auto e = createBackgroundExecutor(options);
    NoMigration user;
    try {
        await(e->ensureOpen(user));
        FAIL() << "no error";
    } catch (const SetupRefused &error) {
        EXPECT_EQ(error.detail, 42);
    }
    // The connection opens before the migration starts, so a refused setup leaves beforeOpen
    // uncalled.
    EXPECT_EQ(user.runs, 0);
    refuse = false;
    // The failed attempt put the state back to closed, so the same executor can try again.
    EXPECT_TRUE(await(e->ensureOpen(user)));
    EXPECT_EQ(user.runs, 1);
    await(e->close());
    EXPECT_TRUE(await(e->ensureOpen(user)));
    // One setup for the refused connection, one for the retry and one for the new connection after
    // close().
    EXPECT_EQ(setups, 3);
}

TEST(BackgroundExecutor, TransactionsCommitRollBackAndNest) {
    // Declared before the executor and so destroyed after it: the worker has let go of the
    // database file when the directory is removed.
    QTemporaryDir dir;
    BackgroundConnectionOptions options;
    options.path = dir.filePath(QStringLiteral("t.db"));
    auto e = createBackgroundExecutor(options);
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a)"), {}));
    const QString insert = QStringLiteral("INSERT INTO t VALUES (?)");
    {
        auto tx = e->beginTransaction();
        await(tx->runInsert(insert, {qint64(1)}));
        {
            auto inner = tx->beginTransaction();
            await(inner->runInsert(insert, {qint64(2)}));
            // Undoes row 2 alone; row 1 belongs to the outer level and stays pending.
            await(inner->rollback());
        }
        {
            auto inner = tx->beginTransaction();
            await(inner->runInsert(insert, {qint64(3)}));
            await(inner->send());
        }
        await(tx->send());
        // The object remembers that it has ended, so the second send is refused without reaching
        // the worker.
        EXPECT_THROW(await(tx->send()), SqliteException);
    }
    auto rs = await(e->runSelect(QStringLiteral("SELECT group_concat(a) FROM t"), {}));
    // Row 2 went with its savepoint, while row 3 was released into the outer transaction and
    // committed with it.
    EXPECT_EQ(std::get<QString>(rs.rows[0][0]), QStringLiteral("1,3"));
    {
        // Dropped without an end: rolled back, and the connection is free again.
        auto tx = e->beginTransaction();
        await(tx->runInsert(insert, {qint64(4)}));
    }
    // The destructor has posted its undo but nothing awaits it. This count runs outside the
    // transaction, so it waits for that undo and finds rows 1 and 3 only.
    EXPECT_EQ(countRows(*e, QStringLiteral("t")), 2);
}

TEST(BackgroundExecutor, StatementsFromOutsideWaitForAnOpenTransaction) {
    auto e = createBackgroundExecutor({});
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a)"), {}));
    auto tx = e->beginTransaction();
    await(tx->runInsert(QStringLiteral("INSERT INTO t VALUES (1)"), {}));
    // Posted while the transaction is open: it must not run inside it.
    auto outside = e->runInsert(QStringLiteral("INSERT INTO t VALUES (2)"), {});
    // Gives an early result the chance to arrive, had the worker wrongly let the outside insert
    // in.
    test::drainEvents();
    await(tx->rollback());
    await(std::move(outside));
    auto rs = await(e->runSelect(QStringLiteral("SELECT group_concat(a) FROM t"), {}));
    // Had row 2 run inside the transaction, the rollback would have taken it too and group_concat
    // would give NULL.
    EXPECT_EQ(std::get<QString>(rs.rows[0][0]), QStringLiteral("2"));
}

// Writes `out` only once the result has come back, so the test can see when that happens. Both
// references must outlive the task.
QCoro::Task<void> selectInto(QueryExecutor &e, std::optional<qint64> &out) {
    auto reading = e.runSelect(QStringLiteral("SELECT 41 + 1"), {});
    const SqlResultSet rs = co_await std::move(reading);
    out = std::get<qint64>(rs.rows.at(0).at(0));
}

// Results come back through the caller's event loop, never inside the call that asked; a
// worker that has gone to sleep between statements still wakes for the next one.
TEST(BackgroundExecutor, ResultsArriveLaterAndAnIdleWorkerWakes) {
    auto e = createBackgroundExecutor({});
    NoMigration user;
    await(e->ensureOpen(user));
    // The second pass leaves the worker 20 ms without a job, time enough to go to sleep.
    for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
        std::this_thread::sleep_for(pause);
        std::optional<qint64> value;
        auto selecting = selectInto(*e, value);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the worker is long done
        // Sleeping blocks this thread without running its event loop, so the finished result
        // cannot have resumed the coroutine yet.
        EXPECT_FALSE(value.has_value());
        EXPECT_TRUE(test::processUntil([&] { return value.has_value(); }));
        EXPECT_EQ(value, 42);
    }
}

// The idle step runs on the worker with the open connection, outside any job, once jobs have
// paused, with no statement of the work still prepared (what they hold is given back with
// the rest); after it the connection goes on working and the next pause runs it again.
TEST(BackgroundExecutor, AnIdleStepRunsAfterEachPauseInTheWork) {
    BackgroundConnectionOptions options;
    std::atomic<int> idles{0};
    std::atomic<int> keptStatements{0};
    std::atomic<bool> outsideTransaction{true};
    std::atomic<bool> onTheCaller{false};
    const auto caller = std::this_thread::get_id();
    options.idle = [&](sqlite3 *db) {
        // Autocommit is off exactly while a transaction is open on the connection.
        if (!db || sqlite3_get_autocommit(db) == 0) {
            outsideTransaction = false;
        }
        if (std::this_thread::get_id() == caller) {
            onTheCaller = true;
        }
        // A null start gives the first prepared statement of the connection, and each call after
        // that the next one.
        for (sqlite3_stmt *stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) {
            ++keptStatements;
        }
        // Raised last, so a caller that sees the new count also sees the flags set before it.
        ++idles;
    };
    // The hook refers to the locals above. They are declared before the executor, so they outlive
    // its worker.
    auto e = createBackgroundExecutor(std::move(options));
    NoMigration user;
    await(e->ensureOpen(user));
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a)"), {}));
    for (int value = 1; value <= 2; ++value) {
        // Taken before the insert, so the wait below needs a step beyond those already counted.
        const int before = idles.load();
        await(e->runInsert(QStringLiteral("INSERT INTO t VALUES (?)"), {qint64(value)}));
        ASSERT_TRUE(test::processUntil([&] { return idles.load() > before; }));
    }
    EXPECT_EQ(countRows(*e, QStringLiteral("t")), 2);
    EXPECT_TRUE(outsideTransaction.load());
    EXPECT_FALSE(onTheCaller.load());
    // The sum over all idle steps, so one statement left prepared at any of them would show.
    EXPECT_EQ(keptStatements.load(), 0);
    await(e->close());
}

// What the connection keeps prepared for the next work is bounded by what it holds, not by
// a count of statements: statements whose texts differ (IN lists of each length, many rows of
// values) are large, and a store that never pauses ran hundreds of them. Each still answers
// right, those too large to keep among them, inside batches too.
TEST(BackgroundExecutor, KeptStatementsStayWithinABoundOfMemoryWhileTheWorkNeverPauses) {
    BackgroundConnectionOptions options;
    // The memory of the statements prepared on the connection, the one asking left out.
    options.setup = [](sqlite3 *db) {
        // An SQL function, so the test can measure the connection from inside an ordinary select
        // on the worker, where the handle may be used.
        auto kept = [](sqlite3_context *context, int, sqlite3_value **) {
            sqlite3 *db = sqlite3_context_db_handle(context);
            sqlite3_int64 bytes = 0;
            for (sqlite3_stmt *stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) {
                if (!sqlite3_stmt_busy(stmt)) bytes += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_MEMUSED, 0);
            }
            sqlite3_result_int64(context, bytes);
        };
        sqlite3_create_function_v2(db, "kept_statement_bytes", 0, SQLITE_UTF8, nullptr, kept, nullptr, nullptr,
                                   nullptr);
    };
    auto e = createBackgroundExecutor(std::move(options));
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a INTEGER PRIMARY KEY, b)"), {}));
    auto keptBytes = [&] {
        auto rs = await(e->runSelect(QStringLiteral("SELECT kept_statement_bytes()"), {}));
        return std::get<qint64>(rs.rows.at(0).at(0));
    };
    // inList(3) gives "?,?,?".
    auto inList = [](int n) {
        QStringList marks;
        for (int i = 0; i < n; ++i) marks << QStringLiteral("?");
        return marks.join(QLatin1Char(','));
    };
    // args(3, 1) gives 1, 2, 3, to match the marks made by inList(3).
    auto args = [](int n, qint64 from) {
        SqlArgs out;
        for (int i = 0; i < n; ++i) out.push_back(from + i);
        return out;
    };
    BatchedStatements rows;
    rows.statements << QStringLiteral("INSERT INTO t VALUES (?, ?)");
    // Fills ids 1 to 400 with b = 2a, so row 1 starts with b = 2.
    for (qint64 a = 1; a <= 400; ++a) rows.runs.push_back({0, {a, a * 2}});
    await(e->runBatched(rows));

    // Selects of 300 lengths, then one far larger than any kept statement, twice.
    constexpr qint64 kBound = (2 << 20) + (2 << 20) / 4;
    qint64 most = 0;
    // The lists ask for ids 1 to n with n at most 399. All of them exist, so the count must be n,
    // and each length is a statement text of its own.
    for (int n = 100; n < 400; ++n) {
        const QString sql = QStringLiteral("SELECT count(*) FROM t WHERE a IN (") + inList(n) + QStringLiteral(")");
        auto rs = await(e->runSelect(sql, args(n, 1)));
        ASSERT_EQ(std::get<qint64>(rs.rows.at(0).at(0)), n) << n;
        // Measured at 12 of the 300 lengths, 100, 125 and so on up to 375, while the work keeps
        // going.
        if (n % 25 == 0) most = std::max(most, keptBytes());
    }
    for (int twice = 0; twice < 2; ++twice) {
        const int n = 30000;
        const QString sql = QStringLiteral("SELECT count(*) FROM t WHERE a IN (") + inList(n) + QStringLiteral(")");
        auto rs = await(e->runSelect(sql, args(n, 1)));
        // The list runs to 30000, but only 400 rows exist.
        ASSERT_EQ(std::get<qint64>(rs.rows.at(0).at(0)), 400);
    }
    most = std::max(most, keptBytes());
    // kBound is 2 MiB and a quarter more, 2621440 bytes, so the kept statements may overshoot 2
    // MiB a little.
    EXPECT_LE(most, kBound);

    // Batches of many large statements, each run more than once in its batch: all of them are
    // in use until the batch ends, so none is let go midway, and the bound holds after.
    BatchedStatements updates;
    // Lengths 100, 102 and so on up to 298 make 100 statements; the long one below is number 101.
    for (int n = 100; n < 300; n += 2) {
        updates.statements << QStringLiteral("UPDATE t SET b = b + 1 WHERE a IN (") + inList(n) + QStringLiteral(")");
    }
    updates.statements << QStringLiteral("UPDATE t SET b = b + 1 WHERE a IN (") + inList(30000) + QStringLiteral(")");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < updates.statements.size(); ++i) {
            // Works the list length back from the index: 0 gives 100, 99 gives 298, and the last
            // index, 100, is the long statement. The argument count has to match the marks.
            const int n = i + 1 < updates.statements.size() ? 100 + 2 * i : 30000;
            updates.runs.push_back({i, args(n, 1)});
        }
    }
    await(e->runBatched(updates));
    // Row 1 began with b = 2 and gains 1 from each of the 202 runs, so 204 shows that no run was
    // lost or repeated.
    auto rs = await(e->runSelect(QStringLiteral("SELECT b FROM t WHERE a = 1"), {}));
    // Row 1 is in every statement's list: two rounds of 101 statements.
    EXPECT_EQ(std::get<qint64>(rs.rows.at(0).at(0)), 2 + 2 * 101);
    EXPECT_LE(keptBytes(), kBound);
    await(e->close());
}

// Work that never pauses long enough for the idle step (a long burst on a busy machine) still
// gives back what it holds every few seconds, between jobs and never inside a transaction.
TEST(BackgroundExecutor, WorkThatNeverPausesStillRunsTheIdleStep) {
    BackgroundConnectionOptions options;
    std::atomic<int> idles{0};
    std::atomic<bool> outsideTransaction{true};
    options.idle = [&](sqlite3 *db) {
        if (sqlite3_get_autocommit(db) == 0) outsideTransaction = false;
        ++idles;
    };
    auto e = createBackgroundExecutor(std::move(options));
    NoMigration user;
    await(e->ensureOpen(user));
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a)"), {}));
    const auto started = std::chrono::steady_clock::now();
    qint64 value = 0;
    // Ends at the first idle step; the limit of 60 s only stops a run in which none comes.
    while (idles.load() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        // Transactions of a few statements each, one right after the other.
        auto tx = e->beginTransaction();
        // Awaited one after another with no pause of the test's own, so the next job follows as
        // soon as this thread has the result.
        for (int i = 0; i < 3; ++i) await(tx->runInsert(QStringLiteral("INSERT INTO t VALUES (?)"), {++value}));
        await(tx->send());
    }
    EXPECT_GT(idles.load(), 0) << "no idle step in 60 s of work without a pause";
    EXPECT_TRUE(outsideTransaction.load());
    // Every transaction was sent, so each value counted here must be a row. An idle step between
    // jobs may not cost any.
    EXPECT_EQ(countRows(*e, QStringLiteral("t")), value);
    await(e->close());
}

TEST(BackgroundExecutor, PublishesUpdatedTablesOncePerCommit) {
    auto e = createBackgroundExecutor({});
    std::vector<TableUpdateSet> seen;
    // Called from queued events on this thread, so a plain vector will do.
    e->setTableUpdateListener([&](const TableUpdateSet &s) { seen.push_back(s); });
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a); CREATE TABLE u (b)"), {}));
    // Lets whatever the schema script publishes arrive, so that clear() removes it and the counts
    // below start from zero.
    test::drainEvents();
    seen.clear();

    auto tx = e->beginTransaction();
    await(tx->runInsert(QStringLiteral("INSERT INTO t VALUES (1)"), {}));
    await(tx->runUpdate(QStringLiteral("UPDATE t SET a = 2"), {}));
    test::drainEvents();
    // Both statements have run, but nothing is committed yet, so there is nothing to publish.
    EXPECT_TRUE(seen.empty());
    await(tx->send());
    test::drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    // The two changes of one commit come as one set, a table once for each kind of change.
    EXPECT_EQ(seen[0], (TableUpdateSet{{"t", TableUpdateKind::insert}, {"t", TableUpdateKind::update}}));

    // The same change again, in a transaction of its own, is published again.
    seen.clear();
    await(e->runInsert(QStringLiteral("INSERT INTO t VALUES (3)"), {}));
    await(e->runInsert(QStringLiteral("INSERT INTO t VALUES (4)"), {}));
    test::drainEvents();
    // Outside a transaction each insert commits by itself, which makes two sets.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (TableUpdateSet{{"t", TableUpdateKind::insert}}));

    seen.clear();
    auto rolledBack = e->beginTransaction();
    await(rolledBack->runInsert(QStringLiteral("INSERT INTO u VALUES (1)"), {}));
    await(rolledBack->rollback());
    await(e->runDelete(QStringLiteral("DELETE FROM t"), {}));
    test::drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    // The insert into u was undone, so it must not turn up in the set of the next commit.
    EXPECT_EQ(seen[0], (TableUpdateSet{{"t", TableUpdateKind::remove}}));

    // A statement whose rows each change several tables through triggers, one after another,
    // publishes every table and kind it changed, more of them than the hook keeps track of.
    await(e->runCustom(QStringLiteral("CREATE TABLE v (c); CREATE TABLE w (d); "
                                      "CREATE TRIGGER t_copy AFTER INSERT ON t BEGIN "
                                      "INSERT INTO u VALUES (new.a); INSERT INTO v VALUES (new.a); "
                                      "UPDATE u SET b = b + 1; DELETE FROM v; INSERT INTO w VALUES (new.a); "
                                      "UPDATE w SET d = 0; UPDATE v SET c = 1; DELETE FROM w WHERE d = 1; "
                                      "DELETE FROM u WHERE b > 5; END"),
                       {}));
    test::drainEvents();
    seen.clear();
    // After each row all of u holds the same number: 2, then 3, 4 and 5. The fifth row brings it
    // to 6, and the trigger's last DELETE then removes those rows. UPDATE v finds v already
    // emptied and no row of w has d = 1, so a v update and a w removal are missing from the
    // expected set.
    await(e->runInsert(QStringLiteral("INSERT INTO t VALUES (1), (2), (3), (4), (5), (6), (7)"), {}));
    test::drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (TableUpdateSet{{"t", TableUpdateKind::insert},
                                       {"u", TableUpdateKind::insert},
                                       {"u", TableUpdateKind::update},
                                       {"u", TableUpdateKind::remove},
                                       {"v", TableUpdateKind::insert},
                                       {"v", TableUpdateKind::remove},
                                       {"w", TableUpdateKind::insert},
                                       {"w", TableUpdateKind::update}}));
    // Otherwise the next insert into t would change u, v and w as well.
    await(e->runCustom(QStringLiteral("DROP TRIGGER t_copy"), {}));

    seen.clear();
    auto outer = e->beginTransaction();
    await(outer->runInsert(QStringLiteral("INSERT INTO t VALUES (1)"), {}));
    auto inner = outer->beginTransaction();
    await(inner->runInsert(QStringLiteral("INSERT INTO u VALUES (1)"), {}));
    // Only the savepoint's change is forgotten; the insert into t stays with the outer
    // transaction.
    await(inner->rollback());
    await(outer->send());
    test::drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (TableUpdateSet{{"t", TableUpdateKind::insert}}));
}

TEST(BackgroundExecutor, BatchIsAllOrNothing) {
    auto e = createBackgroundExecutor({});
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a PRIMARY KEY)"), {}));
    BatchedStatements batch;
    batch.statements << QStringLiteral("INSERT INTO t VALUES (?)");
    batch.runs.push_back({0, {qint64(1)}});
    batch.runs.push_back({0, {qint64(2)}});
    // Repeats the key 1, so the third run fails after two have succeeded.
    batch.runs.push_back({0, {qint64(1)}});
    EXPECT_THROW(await(e->runBatched(batch)), SqliteException);
    // The two good runs were undone along with the failed one.
    EXPECT_EQ(countRows(*e, QStringLiteral("t")), 0);
    // Without the duplicate the same batch goes through, which also shows that the failure left no
    // transaction open.
    batch.runs.pop_back();
    await(e->runBatched(batch));
    EXPECT_EQ(countRows(*e, QStringLiteral("t")), 2);
}

// Takes the task and the flag by value, so the coroutine keeps both alive even after its caller
// stops waiting. Errors are swallowed because the question is only whether the task ends.
QCoro::Task<void> runFlagging(QCoro::Task<qint64> task, std::shared_ptr<bool> done) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

// Runs `task` to its end unless the worker never answers within a few seconds.
bool finishes(QCoro::Task<qint64> task) {
    // Shared because the task may still end after this function has given up.
    auto done = std::make_shared<bool>(false);
    auto running = runFlagging(std::move(task), done);
    return test::processUntil([&] { return *done; });
}

TEST(BackgroundExecutor, ASavepointEndingAfterItsTransactionIsANoOp) {
    auto e = createBackgroundExecutor({});
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a)"), {}));
    const QString insert = QStringLiteral("INSERT INTO t VALUES (?)");
    {
        auto tx = e->beginTransaction();
        auto inner = tx->beginTransaction();
        await(inner->runInsert(insert, {qint64(1)}));
        // The commit also ends the open savepoint below it, while `inner` has not been told.
        await(tx->send());
        // Left without an end after the outer commit: the drop must change nothing.
    }
    // Waits with a limit, so a worker still held by the old transaction fails the test and does
    // not hang it.
    ASSERT_TRUE(finishes(e->runInsert(insert, {qint64(2)}))) << "the worker is stuck";
    {
        // Ended explicitly after the outer rollback: its transaction is over.
        auto tx = e->beginTransaction();
        auto inner = tx->beginTransaction();
        // Runs no statement before its transaction ends, so its savepoint was never begun.
        auto other = tx->beginTransaction();
        await(inner->runInsert(insert, {qint64(3)}));
        await(tx->rollback());
        // A commit that can no longer happen must be an error and may not pass for success.
        EXPECT_THROW(await(inner->send()), SqliteException);
        EXPECT_THROW(await(other->runInsert(insert, {qint64(5)})), SqliteException);
        // The refused insert did not end the object, so this still reaches the worker, where it
        // has to finish quietly.
        await(other->rollback());
    }
    ASSERT_TRUE(finishes(e->runInsert(insert, {qint64(4)}))) << "the worker is stuck";
    auto rs = await(e->runSelect(QStringLiteral("SELECT group_concat(a) FROM t"), {}));
    // Row 1 was committed with its transaction and rows 2 and 4 by themselves; 3 was rolled back
    // and 5 was refused.
    EXPECT_EQ(std::get<QString>(rs.rows[0][0]), QStringLiteral("1,2,4"));
}

TEST(BackgroundExecutor, ATransactionSqliteEndedGivesTheRealErrorAndRefusesMoreWrites) {
    auto e = createBackgroundExecutor({});
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a); CREATE TABLE bad (a);"
                                      "CREATE TRIGGER bad_ends AFTER INSERT ON bad BEGIN "
                                      "SELECT RAISE(ROLLBACK, 'refused by trigger'); END"),
                       {}));
    const QString insert = QStringLiteral("INSERT INTO t VALUES (?)");
    BatchedStatements batch;
    batch.statements << QStringLiteral("INSERT INTO bad VALUES (1)");
    batch.runs.push_back({0, {}});
    // The error can meet a batch, a single statement or a batch inside a savepoint.
    // RAISE(ROLLBACK) ends the whole transaction in all three.
    enum class Failing { batch, statement, savepointBatch };
    const std::pair<const char *, Failing> cases[] = {
        {"batch", Failing::batch}, {"statement", Failing::statement}, {"savepoint batch", Failing::savepointBatch}};
    for (const auto &[name, failing] : cases) {
        SCOPED_TRACE(name);
        auto tx = e->beginTransaction();
        // A row from before the failure, which has to vanish with the transaction.
        await(tx->runInsert(insert, {qint64(1)}));
        try {
            if (failing == Failing::batch) {
                await(tx->runBatched(batch));
            } else if (failing == Failing::statement) {
                await(tx->runCustom(QStringLiteral("INSERT INTO bad VALUES (2)"), {}));
            } else {
                auto inner = tx->beginTransaction();
                await(inner->runBatched(batch));
            }
            ADD_FAILURE() << "no error";
        } catch (const SqliteException &error) {
            // The trigger's own error has to arrive, and not one from undoing a transaction that
            // SQLite has already ended.
            EXPECT_EQ(error.extendedCode, SQLITE_CONSTRAINT_TRIGGER);
            EXPECT_EQ(error.message, QStringLiteral("refused by trigger"));
        }
        // SQLite has rolled the whole transaction back: nothing more may run through it.
        EXPECT_THROW(await(tx->runInsert(insert, {qint64(2)})), SqliteException);
        EXPECT_THROW(await(tx->send()), SqliteException);
        // Runs outside the transaction, so an answer also shows that the worker is free again. Row
        // 1 is gone and row 2 was never written.
        EXPECT_EQ(countRows(*e, QStringLiteral("t")), 0);
    }
    // A full disk under a batch: the caller sees SQLITE_FULL, and the worker goes on.
    await(e->runCustom(QStringLiteral("CREATE TABLE big (b)"), {}));
    const qint64 pages = std::get<qint64>(await(e->runSelect(QStringLiteral("PRAGMA page_count"), {})).rows[0][0]);
    // Leaves room for two more pages. With pages of 4096 bytes the blob below needs about 25, so
    // the insert must fail.
    await(e->runCustom(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 2), {}));
    BatchedStatements large;
    large.statements << QStringLiteral("INSERT INTO big VALUES (zeroblob(100000))");
    large.runs.push_back({0, {}});
    {
        auto tx = e->beginTransaction();
        await(tx->runInsert(insert, {qint64(5)}));
        try {
            await(tx->runBatched(large));
            ADD_FAILURE() << "no error";
        } catch (const SqliteException &error) {
            // Compares the primary code, so a more detailed variant of the same error would pass
            // too.
            EXPECT_EQ(error.primaryCode(), SQLITE_FULL);
        }
    }
    EXPECT_EQ(countRows(*e, QStringLiteral("big")), 0);
    // The transaction was dropped without an end, so row 5 is undone whichever way the full disk
    // left it.
    EXPECT_EQ(countRows(*e, QStringLiteral("t")), 0);
}

TEST(BackgroundExecutor, DropStatementsRunAndAnEmptyingDeleteIsStillSeen) {
    auto e = createBackgroundExecutor({});
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a); CREATE INDEX t_a ON t (a);"
                                      "CREATE TRIGGER t_tr AFTER INSERT ON t BEGIN SELECT 1; END;"
                                      "CREATE VIEW t_v AS SELECT a FROM t; INSERT INTO t VALUES (1);"
                                      "CREATE VIRTUAL TABLE t_fts USING fts5(body)"),
                       {}));
    std::vector<TableUpdateSet> seen;
    // Set once the script was awaited. Its updates were queued ahead of its result, so they have
    // already gone by with no listener to hear them.
    e->setTableUpdateListener([&](const TableUpdateSet &s) { seen.push_back(s); });
    // SQLite can empty a table for a DELETE without WHERE in one step, without calling the update
    // hook for its rows. The listener has to hear of it all the same.
    await(e->runDelete(QStringLiteral("DELETE FROM t"), {}));
    test::drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (TableUpdateSet{{"t", TableUpdateKind::remove}}));
    // The table comes last: dropping it takes its index and trigger along, and their own DROP
    // statements would then fail.
    const char *drops[] = {"DROP VIEW t_v", "DROP TRIGGER t_tr", "DROP INDEX t_a", "DROP TABLE t_fts", "DROP TABLE t"};
    for (const char *drop : drops) {
        await(e->runCustom(QString::fromLatin1(drop), {}));
    }
    auto rs = await(e->runSelect(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}));
    // The schema table must be empty, the tables that FTS5 keeps for t_fts included.
    EXPECT_EQ(std::get<qint64>(rs.rows[0][0]), 0) << "a DROP statement did nothing";
    // The same inside a transaction.
    await(e->runCustom(QStringLiteral("CREATE TABLE u (a)"), {}));
    auto tx = e->beginTransaction();
    await(tx->runCustom(QStringLiteral("DROP TABLE u"), {}));
    await(tx->send());
    EXPECT_EQ(
        std::get<qint64>(await(e->runSelect(QStringLiteral("SELECT count(*) FROM sqlite_master"), {})).rows[0][0]), 0);
}

}  // namespace
}  // namespace vantery::local_db

namespace vantery::local_db {
namespace {

// Collects what a reader is given, and the thread it ran on.
class CollectingReader : public SqlRowReader {
public:
    void columns(const QStringList &names) override { seenColumns = names; }
    void row(const SqlCursorRow &row) override {
        std::vector<SqlValue> cells;
        // Copies the cells out, because the test compares them after the select is over.
        for (int i = 0; i < row.size(); ++i) cells.push_back(row.value(i));
        rows.push_back(std::move(cells));
        thread = std::this_thread::get_id();
        // Thrown after the row is stored: failAt = 2 keeps two rows and then fails. The default of
        // -1 matches no count.
        if (failAt == int(rows.size())) throw std::runtime_error("reader refused");
    }
    void finish() override { ++finished; }
    QStringList seenColumns;
    std::vector<std::vector<SqlValue>> rows;
    std::thread::id thread;
    // A count and not a flag, so a second call would be noticed.
    int finished = 0;
    int failAt = -1;
};

TEST(BackgroundExecutor, AReaderSeesTheValuesASelectGives) {
    auto e = createBackgroundExecutor({});
    NoMigration user;
    ASSERT_TRUE(await(e->ensureOpen(user)));
    await(e->runCustom(QStringLiteral("CREATE TABLE t (k TEXT, v)"), {}));
    // Texts that repeat down a column, differ in one character at the same length, are empty or
    // long, beside every other kind: the shared decoding must never hand out a stale text.
    const QString insert = QStringLiteral("INSERT INTO t VALUES (?, ?)");
    const QString longText(300, QLatin1Char('x'));
    const std::vector<SqlArgs> rows{
        {QStringLiteral("open"), qint64(1)},       {QStringLiteral("done"), 2.5},
        {QStringLiteral("open"), QStringLiteral("ab")}, {QStringLiteral("opem"), QStringLiteral("ac")},
        {QString(QLatin1String("")), QStringLiteral("ab")}, {nullptr, QByteArray("\0\1", 2)},
        {longText, nullptr},                        {QStringLiteral("ü-open"), QStringLiteral("ab")},
    };
    for (const SqlArgs &args : rows) await(e->runInsert(insert, args));
    // Enough repeats of one text that every column passes its trial period, then new texts.
    for (int i = 0; i < 40; ++i) {
        // The key repeats while the value goes through n0, n1 and n2. The last pass has i = 39, so
        // the final row holds n0.
        await(e->runInsert(insert, {QStringLiteral("open"), QStringLiteral("n%1").arg(i % 3)}));
    }
    const QString select = QStringLiteral("SELECT k, v, length(k) AS n FROM t ORDER BY rowid");
    // The plain select is the reference: the reader must be given equal values in the same order.
    const SqlResultSet expected = await(e->runSelect(select, {}));
    auto reader = std::make_shared<CollectingReader>();
    await(e->runSelectInto(select, {}, reader));
    EXPECT_EQ(reader->seenColumns, (QStringList{"k", "v", "n"}));
    EXPECT_EQ(reader->rows, expected.rows);
    EXPECT_EQ(reader->finished, 1);
    // The rows are read on the worker, so a reader must not touch what belongs to the calling
    // thread.
    EXPECT_NE(reader->thread, std::this_thread::get_id());
    // Eight rows from the list and 40 from the loop, 48 in all.
    ASSERT_EQ(expected.rows.size(), rows.size() + 40);
    // Comes right after "open" and has the same length, so a comparison by length alone would
    // return the earlier text.
    EXPECT_EQ(std::get<QString>(expected.rows[3][0]), QStringLiteral("opem"));
    EXPECT_EQ(std::get<QString>(expected.rows[3][1]), QStringLiteral("ac"));
    // Qt treats a null and an empty QString as equal, so it is std::get that proves the value was
    // stored as text and not as NULL.
    EXPECT_EQ(std::get<QString>(expected.rows[4][0]), QString());
    EXPECT_EQ(std::get<QString>(expected.rows[6][0]), longText);
    EXPECT_EQ(std::get<QString>(expected.rows[7][0]), QStringLiteral("ü-open"));
    EXPECT_EQ(std::get<QString>(expected.rows.back()[1]), QStringLiteral("n0"));

    // The same reader over a result set sees the same rows.
    CollectingReader fromSet;
    // Replays the finished result set into a reader, with no SQL involved.
    readResultSet(expected, fromSet);
    EXPECT_EQ(fromSet.rows, expected.rows);
    EXPECT_EQ(fromSet.finished, 1);
}

TEST(BackgroundExecutor, AReaderRunsInsideItsTransactionAndItsErrorFailsTheSelect) {
    auto e = createBackgroundExecutor({});
    NoMigration user;
    ASSERT_TRUE(await(e->ensureOpen(user)));
    await(e->runCustom(QStringLiteral("CREATE TABLE t (a)"), {}));
    auto tx = e->beginTransaction();
    await(tx->runInsert(QStringLiteral("INSERT INTO t VALUES (1), (2), (3)"), {}));
    auto inside = std::make_shared<CollectingReader>();
    await(tx->runSelectInto(QStringLiteral("SELECT a FROM t"), {}, inside));
    // The rows are not committed yet, so the read must have run inside the transaction.
    EXPECT_EQ(inside->rows.size(), 3u);
    await(tx->send());

    auto refusing = std::make_shared<CollectingReader>();
    refusing->failAt = 2;
    EXPECT_THROW(await(e->runSelectInto(QStringLiteral("SELECT a FROM t"), {}, refusing)), std::runtime_error);
    // finish() marks a complete read, so it must not follow an error.
    EXPECT_EQ(refusing->finished, 0);
    // The statement was reset: a write after the failed read is not blocked by it.
    EXPECT_EQ(await(e->runDelete(QStringLiteral("DELETE FROM t WHERE a = 1"), {})), 1);
    // The failed read changed nothing: of three rows only the one just deleted is gone.
    EXPECT_EQ(countRows(*e, QStringLiteral("t")), 2);
}

// A read that walks a whole large table is told, once per statement and with no word of its
// text; reads through an index, and small tables, are not.
TEST(BackgroundExecutor, AReadThatWalksAWholeLargeTableIsToldOncePerStatement) {
    QStringList lines;
    // The sink writes to a local list, so it has to be taken out again before the test returns.
    setLogSink([&lines](const QString &line) { lines << line; });
    auto e = createBackgroundExecutor({});
    await(e->runCustom(QStringLiteral("CREATE TABLE big (id INTEGER PRIMARY KEY, kind TEXT, secret TEXT); "
                                      "CREATE TABLE small (id INTEGER PRIMARY KEY, kind TEXT)"),
                       {}));
    await(e->runCustom(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                      "INSERT INTO big SELECT i, 'text', 'x' FROM n"),
                       {}));
    await(e->runCustom(QStringLiteral("INSERT INTO small VALUES (1, 'a'), (2, 'b')"), {}));
    // Keeps only the lines about walked tables, so other log output does not disturb the counts.
    auto walks = [&] {
        QStringList found;
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral("walked"))) found << line;
        }
        return found;
    };
    // Drops what the set-up statements logged.
    lines.clear();
    // `kind` has no index, so every row is visited. The literal and the table name are there to be
    // looked for in the log line.
    const QString unindexed = QStringLiteral("SELECT count(*) FROM big WHERE kind = ? AND secret <> 'hunter2'");
    for (int i = 0; i < 3; ++i) await(e->runSelect(unindexed, {QStringLiteral("system")}));
    ASSERT_EQ(walks().size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // From the first of 3000 rows to the last takes 2999 steps.
    EXPECT_TRUE(walks().front().contains(QStringLiteral(" 2999 steps"))) << walks().front().toStdString();
    EXPECT_FALSE(walks().front().contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(walks().front().contains(QStringLiteral("big")));
    // Another statement walking the same table is told too, a write as a read.
    await(e->runUpdate(QStringLiteral("UPDATE big SET secret = 'y' WHERE kind = 'nothing'"), {}));
    // The list was not cleared, so this is the line from before and one for the update.
    EXPECT_EQ(walks().size(), 2);
    lines.clear();
    await(e->runSelect(QStringLiteral("SELECT kind FROM big WHERE id = ?"), {qint64(2500)}));
    // Starts at id 2991 through the primary key and reads ten rows, not the whole table.
    await(e->runSelect(QStringLiteral("SELECT count(*) FROM big WHERE id > ?"), {qint64(2990)}));
    // Has no index to use either, but walks just two rows.
    await(e->runSelect(QStringLiteral("SELECT count(*) FROM small WHERE kind = 'a'"), {}));
    EXPECT_TRUE(walks().isEmpty()) << walks().join(QLatin1Char('\n')).toStdString();
    await(e->close());
    // Taken out after close(), so lines logged up to then still find the list alive.
    setLogSink(nullptr);
}

}  // namespace
}  // namespace vantery::local_db
