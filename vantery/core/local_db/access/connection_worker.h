#pragma once

#include "vantery/core/local_db/access/background_executor.h"
#include "vantery/core/local_db/query_executor.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vantery::local_db {

// Looks at `done` for up to `budget`, giving the processor away between looks: cheaper than
// sleeping when the wait is short. True when `done` came true.
template <class Done>
bool watchFor(std::chrono::microseconds budget, Done done) {
    const auto until = std::chrono::steady_clock::now() + budget;
    for (int looks = 1; !done(); ++looks) {
        if (looks % 64 == 0 && std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// What a statement, commit or rollback through a transaction that has ended gets.
SqliteException transactionEndedError();

// One level of a transaction as the worker sees it: the outermost level is BEGIN/COMMIT,
// inner levels are savepoints. Only the worker thread touches these fields.
struct TransactionLevel {
    std::shared_ptr<TransactionLevel> parent;
    int depth = 0;
    bool exclusive = false;
    bool begun = false;
    bool ended = false;
    // SQLite itself rolled the transaction back (RAISE(ROLLBACK), a full disk, an I/O error).
    bool lost = false;

    TransactionLevel &root() { return parent ? parent->root() : *this; }
    // This level or one it is nested in has ended: nothing more runs through it.
    bool over() const { return ended || (parent && parent->over()); }
};

// The worker-side connection: the sqlite3 handle, its statement cache and the log of
// tables changed by the open transaction. Used only on the worker thread.
class Connection {
public:
    explicit Connection(BackgroundConnectionOptions options);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void openIfNeeded();
    void close();
    bool isOpen() const { return db_ != nullptr; }
    // Drops the kept statements and runs the options' idle step on an open connection that has one.
    void idle();
    sqlite3 *handle() const { return db_; }

    SqlResultSet select(const QString &sql, const SqlArgs &args);
    void selectInto(const QString &sql, const SqlArgs &args, SqlRowReader &reader);
    // Runs one statement to completion; gives the number of changed rows.
    int execute(const QString &sql, const SqlArgs &args);
    // Runs every statement of `sql` (no arguments allowed with more than one statement).
    void executeScript(const QString &sql, const SqlArgs &args);
    qint64 lastInsertRowId() const;
    void runBatch(const BatchedStatements &batch);

    void begin(TransactionLevel &level);
    void commit(TransactionLevel &level);
    void rollback(TransactionLevel &level);

    // Takes the tables changed by transactions committed since the last call (none while a
    // transaction is still open).
    TableUpdateSet takeCommittedUpdates();
    // A transaction is open on the connection.
    bool inTransaction() const;

private:
    sqlite3_stmt *prepare(const QString &sql, bool &cached, QString *tail = nullptr);
    void bind(sqlite3_stmt *stmt, const SqlArgs &args, const QString &sql);
    [[noreturn]] void fail(const QString &sql);
    void clearCache();
    // A statement the caller finalizes; fails like prepare.
    sqlite3_stmt *prepareOwned(const QString &sql, unsigned flags);
    sqlite3_stmt *takeBulk(const QString &sql);
    void keepBulk(const QString &sql, sqlite3_stmt *stmt);
    // Notes a transaction SQLite rolled back on its own, and refuses a level that is over.
    void checkLive(TransactionLevel &level);
    // Rolls the batch's own level back without hiding the error that ended the batch.
    void rollbackQuietly(TransactionLevel &level) noexcept;
    static void onUpdate(void *self, int op, const char *dbName, const char *table, long long rowid);
    static int onCommit(void *self);
    static int onAuthorize(void *self, int action, const char *, const char *, const char *, const char *);

    BackgroundConnectionOptions options_;
    sqlite3 *db_ = nullptr;
    QHash<QString, sqlite3_stmt *> cache_;
    size_t cacheBytes_ = 0;
    // A batch runs: its statements are in use, so a prepare does not empty the cache.
    bool inBatch_ = false;
    // The UTF-8 of the texts last bound, which SQLite reads in place: a statement is always
    // bound right before it runs, so they are kept only until the next binding.
    QByteArray boundTexts_;
    // Multi-row statements of recent batches, newest first.
    std::deque<std::pair<QString, sqlite3_stmt *>> bulk_;
    // pending_[0] is the transaction's log; each open savepoint adds a level.
    std::vector<TableUpdateSet> pending_;
    TableUpdateSet committed_;
    // Changes the update hook recorded at the level `lastLevel_` counts (0: none yet), to skip
    // repeats cheaply.
    std::vector<std::pair<QByteArray, TableUpdateKind>> recorded_;
    size_t lastLevel_ = 0;
    // The table or view whose DROP the statement being prepared asked for.
    QByteArray dropping_;
    // The statements already told to have walked a whole large table (digests, bounded).
    QSet<QByteArray> toldWalks_;
};

// The worker thread with its job queue. Jobs of an open transaction run before any other
// job, so statements from outside never land inside someone else's transaction.
class ConnectionWorker {
public:
    struct Job {
        quint64 owner = 0;         // 0: no transaction; else the transaction's id
        bool endsOwner = false;    // the job commits or rolls back that transaction
        std::function<void(Connection &)> run;
    };

    explicit ConnectionWorker(BackgroundConnectionOptions options);
    ~ConnectionWorker();

    void post(Job job);

private:
    void loop();
    // Waits a little while for a post before going to sleep; false when none came.
    bool awaitPost(quint64 seen) const;

    Connection connection_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    quint64 activeOwner_ = 0;
    bool stopping_ = false;
    // The worker waits on `wake_`: only then does a post need to wake it.
    bool sleeping_ = false;
    // A job ran since the connection's idle step last did.
    bool idleDue_ = false;
    // When the work since the last idle step (or the last release during it) began.
    std::chrono::steady_clock::time_point busySince_;
    // Counts posts, so the worker can watch for one without taking the lock.
    std::atomic<quint64> posts_{0};
    std::thread thread_;
};

}  // namespace vantery::local_db
