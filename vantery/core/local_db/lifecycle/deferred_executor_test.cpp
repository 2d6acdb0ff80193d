/*
 * Checks how DeferredExecutor opens, shares, refuses and closes a connection. The earlier tests
 * hand it an open function that waits at a gate, so that other calls can be placed exactly while
 * an open is under way; the connection it produces counts its selects and closes. They rely on
 * tasks that start running when called and go on inside the gate's set(), so the results can be
 * checked right after it. The last two tests use a real database file to follow transactions
 * through the first open and through a close.
 */
#include "vantery/core/local_db/lifecycle/database_opener.h"

#include "tests/support/idle_query_executor.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/background_executor.h"
#include "vantery/core/local_db/access/generated_database.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

namespace vantery::local_db {
namespace {

// An executor that only records what happens to it.
class RecordingExecutor final : public test::IdleQueryExecutor {
public:
    QCoro::Task<SqlResultSet> runSelect(const QString &, const SqlArgs &) override {
        ++selects;
        co_return SqlResultSet{};
    }
    QCoro::Task<void> close() override {
        ++closes;
        co_return;
    }
    int selects = 0;
    int closes = 0;
};

// Has nothing to do before an open, for the tests that look only at the executor.
class NoMigration : public QueryExecutorUser {
public:
    QCoro::Task<void> beforeOpen(QueryExecutor &) override { co_return; }
};

// An open function the test completes by hand.
struct ManualOpen {
    int calls = 0;
    // The executor's own answer to whether it was closed, kept so that a test can ask what a
    // running open would be told.
    std::function<bool()> isClosed;
    OneShotEvent gate;
    // Read only after the gate, so a test may set it while the open is already waiting.
    std::exception_ptr failWith;
    // Null until an open has passed the gate without a failure.
    std::shared_ptr<RecordingExecutor> produced;

    // Prepares a second open: with the old gate still set it would run straight through. `calls`
    // is kept, so that the second open shows up as 2.
    void reset() {
        gate = OneShotEvent();
        failWith = nullptr;
    }
};

// Takes the shared pointer by value, so the state lives in the coroutine for as long as it waits
// at the gate.
QCoro::Task<std::shared_ptr<QueryExecutor>> runOpen(std::shared_ptr<ManualOpen> m) {
    co_await m->gate.wait();
    if (m->failWith) {
        std::rethrow_exception(m->failWith);
    }
    auto produced = std::make_shared<RecordingExecutor>();
    m->produced = produced;
    // Returned through a local: g++ 12 moves from an lvalue named in co_return.
    co_return produced;
}

// Counts the call before the gate, so a test sees an open that has begun but not finished. The
// user is ignored, so its beforeOpen is not run from here.
DeferredExecutor::OpenFn openFnOf(const std::shared_ptr<ManualOpen> &m) {
    return [m](QueryExecutorUser &, std::function<bool()> isClosed) {
        ++m->calls;
        m->isClosed = std::move(isClosed);
        return runOpen(m);
    };
}

// `done` is set after a failure too, which tells a call still waiting from one that threw.
struct Outcome {
    bool done = false;
    bool opened = false;
    std::exception_ptr error;
};

// Keeps references across the wait, so the executor, the user and the outcome must outlive the
// returned task. A failure is stored in the outcome instead of staying in the task.
QCoro::Task<void> track(DeferredExecutor &executor, QueryExecutorUser &user, Outcome &out) {
    try {
        out.opened = co_await executor.ensureOpen(user);
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
}

// `e` must not be null, since rethrowing a null pointer is undefined; the tests assert that there
// is an error first.
QString messageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const LocalDbStateError &s) {
        return s.message;
    } catch (const std::exception &s) {
        return QString::fromUtf8(s.what());
    }
}

TEST(DeferredExecutorTest, ConcurrentCallersShareOneOpen) {
    auto m = std::make_shared<ManualOpen>();
    DeferredExecutor executor(openFnOf(m));
    NoMigration user;
    Outcome a, b;
    auto ta = track(executor, user, a);
    // The first call is already waiting at the gate here, so this one has to join its open instead
    // of starting another.
    auto tb = track(executor, user, b);
    EXPECT_EQ(m->calls, 1);
    EXPECT_FALSE(a.done || b.done);
    m->gate.set();
    EXPECT_TRUE(a.opened && b.opened);
    EXPECT_TRUE(executor.isOpen());
    // Once open, the executor answers at once: the open function is not called a second time.
    EXPECT_TRUE(test::await(executor.ensureOpen(user)));
    EXPECT_EQ(m->calls, 1);
    test::await(executor.runSelect(QStringLiteral("SELECT 1"), {}));
    EXPECT_EQ(m->produced->selects, 1);
}

TEST(DeferredExecutorTest, AFailedOpenIsForgottenAndTriedAgain) {
    auto m = std::make_shared<ManualOpen>();
    DeferredExecutor executor(openFnOf(m));
    NoMigration user;
    Outcome a, b;
    auto ta = track(executor, user, a);
    auto tb = track(executor, user, b);
    const auto error = std::make_exception_ptr(std::runtime_error("keychain locked"));
    m->failWith = error;
    m->gate.set();
    ASSERT_TRUE(a.error && b.error);
    EXPECT_EQ(messageOf(a.error), QStringLiteral("keychain locked"));
    // A failed open leaves the executor neither open nor closed, which is what lets the next call
    // try again.
    EXPECT_FALSE(executor.isOpen());
    EXPECT_FALSE(executor.isClosed());

    m->reset();
    Outcome c;
    auto tc = track(executor, user, c);
    EXPECT_EQ(m->calls, 2);
    m->gate.set();
    EXPECT_TRUE(c.opened);
}

TEST(DeferredExecutorTest, CloseDuringOpenClosesWhatTheOpenProduces) {
    auto m = std::make_shared<ManualOpen>();
    DeferredExecutor executor(openFnOf(m));
    NoMigration user;
    Outcome a;
    auto ta = track(executor, user, a);
    // Asked again after the close below, while the same open still waits: the answer turns to true
    // at once, so a long open can notice the close. This open function ignores it and still
    // produces a connection, which then has to be closed.
    EXPECT_FALSE(m->isClosed());

    bool closed = false;
    // The captures live in the lambda object and not in the coroutine, so the lambda is kept in a
    // variable that outlasts the task.
    auto closing = [&]() -> QCoro::Task<void> {
        co_await executor.close();
        closed = true;
    };
    auto tc = closing();
    EXPECT_TRUE(m->isClosed());
    EXPECT_TRUE(executor.isClosed());
    EXPECT_FALSE(closed);  // waits for the open

    m->gate.set();
    EXPECT_TRUE(closed);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(messageOf(a.error), QStringLiteral("The local database was closed."));
    EXPECT_EQ(m->produced->closes, 1);
    EXPECT_FALSE(executor.isOpen());
}

// Gets the connection as a parameter, so once started it does not depend on the lambda that called
// it.
QCoro::Task<void> selectOne(QueryExecutor &open) {
    auto selecting = open.runSelect(QStringLiteral("SELECT 1"), {});
    co_await std::move(selecting);
}

// A close with a last look during an open: the look reads the connection that open made (an
// in-memory database there holds the rows it was handed), and only then is it closed.
TEST(DeferredExecutorTest, ALastLookDuringAnOpenReadsWhatTheOpenMade) {
    auto m = std::make_shared<ManualOpen>();
    DeferredExecutor executor(openFnOf(m));
    NoMigration user;
    Outcome a;
    auto ta = track(executor, user, a);
    // Stays -1 until the look runs; 0 then means that it ran before the connection was closed, 1
    // that it came too late.
    int closesSeenByLook = -1;
    DeferredExecutor::LastLook look = [&closesSeenByLook, m](QueryExecutor &open) {
        closesSeenByLook = m->produced->closes;
        return selectOne(open);
    };
    auto closing = executor.close(std::move(look));
    EXPECT_EQ(closesSeenByLook, -1) << "the look waits for the open";
    m->gate.set();
    test::await(std::move(closing));
    EXPECT_EQ(closesSeenByLook, 0);
    EXPECT_EQ(m->produced->selects, 1);
    EXPECT_EQ(m->produced->closes, 1);
    EXPECT_TRUE(a.error) << "the open itself answers that the database closed";
}

TEST(DeferredExecutorTest, AfterCloseEverythingIsRefused) {
    auto m = std::make_shared<ManualOpen>();
    // The gate is set beforehand, so the open in this test does not wait.
    m->gate.set();
    DeferredExecutor executor(openFnOf(m));
    NoMigration user;

    // Before the first open a statement is refused as not open, which callers can tell from the
    // final LocalDbClosed. The statement does not open the database by itself here.
    try {
        test::await(executor.runSelect(QStringLiteral("SELECT 1"), {}));
        ADD_FAILURE();
    } catch (const LocalDbClosed &) {
        ADD_FAILURE() << "not closed yet";
    } catch (const LocalDbStateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("The local database is not open."));
    }

    test::await(executor.ensureOpen(user));
    bool signalled = false;
    auto waitClosed = [&]() -> QCoro::Task<void> {
        co_await executor.whenClosed();
        signalled = true;
    };
    auto tw = waitClosed();
    EXPECT_FALSE(signalled);

    // Both closes are started before either is awaited, so the second one meets a close already
    // asked for.
    auto first = executor.close();
    auto second = executor.close();
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_TRUE(signalled);
    EXPECT_EQ(m->produced->closes, 1);  // two calls, one close

    try {
        test::await(executor.ensureOpen(user));
        ADD_FAILURE();
    } catch (const LocalDbClosed &e) {
        EXPECT_EQ(e.message, QStringLiteral("The local database was closed."));
    }
    EXPECT_THROW(test::await(executor.runSelect(QStringLiteral("SELECT 1"), {})), LocalDbClosed);
    EXPECT_THROW(executor.beginTransaction(), LocalDbClosed);
    // Still 1: the refused ensureOpen did not reach the open function.
    EXPECT_EQ(m->calls, 1);
    EXPECT_EQ(LocalDbClosed(QStringLiteral("The org was removed from this device.")).message,
              QStringLiteral("The org was removed from this device."));
}

// A database without tables: enough to run statements through its transactions.
class EmptyDatabase final : public GeneratedDatabase {
public:
    using GeneratedDatabase::GeneratedDatabase;
    std::vector<const SchemaEntity *> allSchemaEntities() const override { return {}; }
    quint32 schemaHash() const override { return 1; }
    QSet<QString> tablesKeptAcrossRebuild() const override { return {}; }
};

// The path is copied into the coroutine, but the user is only pointed to and must live until the
// open is done. The connection is opened before it is returned, so the deferred executor receives
// one ready for statements.
QCoro::Task<std::shared_ptr<QueryExecutor>> openFile(QString path, QueryExecutorUser *user) {
    BackgroundConnectionOptions options;
    options.path = path;
    std::shared_ptr<QueryExecutor> executor = createBackgroundExecutor(options);
    auto opening = executor->ensureOpen(*user);
    co_await std::move(opening);
    co_return executor;
}

// Writes through a savepoint of a transaction, the first thing ever done with the database.
QCoro::Task<void> writeInFirstTransaction(GeneratedDatabase &db) {
    // Runs no statement and is committed last. If merely beginning it took hold of the connection,
    // the statements of `tx` would wait for a commit that comes only after them.
    auto unused = db.transaction();
    auto tx = db.transaction();
    auto savepoint = tx->nested();
    auto creating = savepoint->customStatement(QStringLiteral("CREATE TABLE t (x)"));
    co_await std::move(creating);
    auto inserting = savepoint->customStatement(QStringLiteral("INSERT INTO t VALUES (1)"));
    co_await std::move(inserting);
    // The savepoint lies inside `tx`, so it is committed first; the row is stored for good only
    // with the commit of `tx`.
    co_await savepoint->commit();
    co_await tx->commit();
    co_await unused->commit();
}

TEST(DeferredExecutorTest, ATransactionOpensTheDatabaseFirst) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.db"));
    // Nothing in this test calls ensureOpen: the first statement of a transaction has to bring
    // about the open.
    auto executor = std::make_shared<DeferredExecutor>(
        [path](QueryExecutorUser &user, std::function<bool()>) { return openFile(path, &user); });
    EmptyDatabase db(executor);
    test::await(writeInFirstTransaction(db));
    EXPECT_TRUE(executor->isOpen());
    const SqlResultSet rows = test::await(db.customSelect(QStringLiteral("SELECT count(*) FROM t")));
    EXPECT_EQ(std::get<qint64>(rows.rows.at(0).at(0)), 1);
}

// Writes `seen` only after the query has finished, so the caller's starting value shows a look
// that has not completed.
QCoro::Task<void> countRows(QueryExecutor &open, qint64 *seen) {
    auto counting = open.runSelect(QStringLiteral("SELECT count(*) FROM t"), {});
    const SqlResultSet rows = co_await std::move(counting);
    *seen = std::get<qint64>(rows.rows.at(0).at(0));
}

// Owns the task it waits for. If that task throws, `done` stays false and the failure goes on to
// whoever awaits this one.
QCoro::Task<void> noteWhenDone(QCoro::Task<void> task, bool *done) {
    co_await std::move(task);
    *done = true;
}

// Holds its own reference to the transaction, which therefore lives until the commit is through.
QCoro::Task<void> insertAndCommit(std::shared_ptr<TransactionExecutor> tx, qint64 value) {
    const SqlArgs args{value};
    auto inserting = tx->runInsert(QStringLiteral("INSERT INTO t VALUES (?)"), args);
    co_await std::move(inserting);
    auto committing = tx->send();
    co_await std::move(committing);
}

// Writes racing a close: a transaction begun before it (one mid-way, one not yet started on the
// connection) still lands and is in what the last look reads; nothing new gets through once the
// close began. Before, the look ran at once and a write committed after it was lost unseen.
TEST(DeferredExecutorTest, AClosesLastLookSeesEveryBegunTransactionAndNothingNewGetsIn) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.db"));
    auto executor = std::make_shared<DeferredExecutor>(
        [path](QueryExecutorUser &user, std::function<bool()>) { return openFile(path, &user); });
    EmptyDatabase db(executor);
    test::await(db.customStatement(QStringLiteral("CREATE TABLE t (x)")));

    auto midway = db.transaction();
    // Awaited, so this transaction has already run a statement on the connection when the close
    // begins; the next one has only been handed out.
    test::await(midway->customStatement(QStringLiteral("INSERT INTO t VALUES (1)")));
    std::shared_ptr<TransactionExecutor> notStarted = executor->beginTransaction();

    qint64 seen = -1;
    DeferredExecutor::LastLook look = [&seen](QueryExecutor &open) { return countRows(open, &seen); };
    bool closed = false;
    // Started but not awaited: the close waits for two transactions that only this test can
    // finish, so awaiting it here would never end.
    auto closing = noteWhenDone(executor->close(std::move(look)), &closed);
    EXPECT_THROW(test::await(db.customStatement(QStringLiteral("INSERT INTO t VALUES (9)"))), LocalDbClosed);
    EXPECT_THROW(executor->beginTransaction(), LocalDbClosed);

    test::await(midway->commit());
    // Gives a close that wrongly stopped waiting the chance to run on; without it the two checks
    // below could pass too early.
    test::drainEvents();
    EXPECT_FALSE(closed) << "a transaction handed out before the close is still open";
    EXPECT_EQ(seen, -1);
    test::await(insertAndCommit(notStarted, 2));
    notStarted.reset();
    test::await(std::move(closing));
    EXPECT_TRUE(closed);
    // Counts the rows 1 and 2 of the two transactions begun before the close; the insert of 9 was
    // refused.
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace vantery::local_db
