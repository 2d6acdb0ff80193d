/*
 * Runs SQL jobs on one worker thread and hands their results to coroutines through queued calls to
 * a receiver object. Core wraps a job, posts it under an owner number and returns an awaiter on a
 * shared completion. Statements outside a transaction go under owner 0; an outermost transaction
 * gets a number of its own, which its nested levels share. The executor and its transactions hold
 * Core together, so it lives until the last of them is gone. The opening state and its waiters are
 * used outside the worker's jobs and carry no lock.
 */
#include "vantery/core/local_db/access/background_executor.h"

#include "vantery/core/local_db/access/connection_worker.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <optional>
#include <variant>

namespace vantery::local_db {

namespace {

// The result of one job, handed from the worker to the coroutine that waits for it.
template <class T>
struct Completion {
    // Stays empty when the job failed, so `error` has to be looked at first. Being optional, it
    // also spares T a default constructor.
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;

    void finish(std::optional<T> v, std::exception_ptr e) {
        value = std::move(v);
        error = std::move(e);
        done = true;
        // Without a waiter the result just stays here, and await_ready() finds it later. The
        // handle is taken out before resuming, because the coroutine may run to its end inside
        // resume().
        if (waiter) {
            auto h = std::exchange(waiter, nullptr);
            h.resume();
        }
    }
};

template <class T>
struct CompletionAwaiter {
    // Shared with the queued finish call, so the awaiter and that call may go away in either
    // order.
    std::shared_ptr<Completion<T>> state;
    bool await_ready() const noexcept { return state->done; }
    // finish() runs as a queued call on the receiver's thread, not on the worker, so for a
    // coroutine awaiting on that thread no result can slip in between await_ready() and this
    // store.
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    T await_resume() {
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        // Moves the value out, so a completion serves a single await.
        return std::move(*state->value);
    }
};

// How long a thread whose event loop has nothing else to do watches for a statement's result
// before it sleeps. Most statements take tens of microseconds; putting the loop to sleep and
// waking it again for each result costs about as much as running the statement.
constexpr std::chrono::microseconds kResultWait{50};

// Results of jobs the worker is running for a thread, not yet posted to its event loop. The
// thread's loop watches for them a little before it sleeps.
class ResultsOnTheWay {
public:
    // Holds one result of the calling thread as on the way, until the last copy is gone.
    static std::shared_ptr<void> hold() {
        thread_local Watched watched;
        QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance();
        // The counter belongs to one event dispatcher. When the thread gets another one, or its
        // old one was destroyed and the QPointer reads null, a fresh counter is made, while
        // results still held on the old counter go on lowering that one.
        if (loop != watched.loop) {
            watched.loop = loop;
            watched.count = std::make_shared<std::atomic<int>>(0);
            if (loop) {
                // aboutToBlock comes just before the loop sleeps. The lambda owns a share of the
                // counter, and the connection ends with the dispatcher.
                QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, loop,
                                 [count = watched.count] { awaitResults(*count); });
            }
        }
        auto count = watched.count;
        count->fetch_add(1, std::memory_order_relaxed);
        // A shared_ptr calls its deleter even for a null pointer, so the last copy to go lowers
        // the count. The release pairs with the acquire loads in awaitResults: a loop that reads 0
        // also sees what the worker posted before the drop.
        return std::shared_ptr<void>(nullptr, [count](void *) { count->fetch_sub(1, std::memory_order_release); });
    }

private:
    struct Watched {
        QPointer<QAbstractEventDispatcher> loop;
        std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    };

    static void awaitResults(const std::atomic<int> &count) {
        // With nothing on the way the loop sleeps at once. With two jobs running the count is 2,
        // and the watch ends when both have posted or kResultWait is over.
        if (count.load(std::memory_order_acquire) > 0) {
            watchFor(kResultWait, [&] { return count.load(std::memory_order_acquire) == 0; });
        }
    }
};

// `opening` covers both the connection and the user's beforeOpen, so a second caller cannot take a
// half-migrated database for an open one.
enum class OpenState { closed, opening, open };

// What the executor and its transactions share: the worker, the receiver its results are queued
// to, the opening state and the single update listener.
class Core {
public:
    // The receiver belongs to the thread that builds Core, which is why queued results run there.
    explicit Core(BackgroundConnectionOptions options)
        : receiver_(new QObject), worker_(std::make_unique<ConnectionWorker>(std::move(options))) {}

    ~Core() {
        // The worker stops first, so nothing posts to the receiver while it goes away.
        worker_.reset();
        // Qt discards the calls still queued for an object when it is destroyed, so the raw `self`
        // in them is not followed afterwards.
        delete receiver_;
    }

    // Turns `fn` into a worker job that ends with either a value or an exception, and returns the
    // awaiter for it. The caller does not block; `state` is filled later by the queued finish
    // call.
    template <class T>
    CompletionAwaiter<T> post(quint64 owner, bool endsOwner, std::function<T(Connection &)> fn) {
        auto state = std::make_shared<Completion<T>>();
        QObject *receiver = receiver_;
        Core *self = this;
        // hold() has to be called here, on the asking thread, because its counter is thread-local;
        // inside the job it would count for the worker.
        auto run = [state, receiver, self, onTheWay = ResultsOnTheWay::hold(),
                    fn = std::move(fn)](Connection &c) mutable {
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(fn(c));
            } catch (...) {
                error = std::current_exception();
            }
            const TableUpdateSet updates = c.takeCommittedUpdates();
            if (!updates.isEmpty()) {
                // Queued before the result. Qt keeps the order of calls queued to one receiver, so
                // the listener hears of a commit before the coroutine that asked for it resumes.
                auto deliver = [self, updates] { self->deliverUpdates(updates); };
                QMetaObject::invokeMethod(receiver, deliver, Qt::QueuedConnection);
            }
            auto finish = [state, value = std::move(value), error]() mutable {
                state->finish(std::move(value), error);
            };
            QMetaObject::invokeMethod(receiver, std::move(finish), Qt::QueuedConnection);
            // Dropped only after the result is posted. Any earlier and the loop could stop
            // watching and sleep with the result still to come.
            onTheWay.reset();
        };
        worker_->post(ConnectionWorker::Job{owner, endsOwner, std::move(run)});
        return CompletionAwaiter<T>{state};
    }

    // Fire and forget (used when a transaction is dropped without an end).
    void postDetached(quint64 owner, bool endsOwner, std::function<void(Connection &)> fn) {
        QObject *receiver = receiver_;
        Core *self = this;
        auto run = [receiver, self, fn = std::move(fn)](Connection &c) {
            // Nobody awaits this job, so an exception has no one to reach and ends here.
            try {
                fn(c);
            } catch (...) {
            }
            const TableUpdateSet updates = c.takeCommittedUpdates();
            if (!updates.isEmpty()) {
                auto deliver = [self, updates] { self->deliverUpdates(updates); };
                QMetaObject::invokeMethod(receiver, deliver, Qt::QueuedConnection);
            }
        };
        worker_->post(ConnectionWorker::Job{owner, endsOwner, std::move(run)});
    }

    void deliverUpdates(const TableUpdateSet &updates) {
        if (listener_) {
            listener_(updates);
        }
    }

    void wakeOpenWaiters(std::exception_ptr error) {
        // The list is emptied first, so a coroutine that opens again after a failure joins a new
        // list and not the one being walked.
        auto waiters = std::exchange(openWaiters_, {});
        for (auto &w : waiters) {
            // Waiters get true, or the same exception as the caller that did the opening. The
            // calls are queued, so no waiter resumes in the middle of that caller's coroutine.
            auto finish = [w, error] { w->finish(error ? std::nullopt : std::optional<bool>(true), error); };
            QMetaObject::invokeMethod(receiver_, finish, Qt::QueuedConnection);
        }
    }

    // The first number is 1, because owner 0 stands for statements outside any transaction.
    quint64 nextTransactionId() { return ++transactionIds_; }

    TableUpdateListener listener_;
    OpenState openState_ = OpenState::closed;
    std::vector<std::shared_ptr<Completion<bool>>> openWaiters_;

private:
    QObject *receiver_;
    std::unique_ptr<ConnectionWorker> worker_;
    std::atomic<quint64> transactionIds_{0};
};

// Statements of one transaction level; the worker begins the level lazily before its first
// statement, so a transaction that runs nothing costs nothing.
class BackgroundTransaction final : public TransactionExecutor {
public:
    BackgroundTransaction(std::shared_ptr<Core> core, quint64 owner, std::shared_ptr<TransactionLevel> level)
        : core_(std::move(core)), owner_(owner), level_(std::move(level)) {}

    ~BackgroundTransaction() override {
        if (!ended_) {
            // Dropped without an end: undo it, and free the worker for other callers.
            auto level = level_;
            auto undo = [level](Connection &c) {
                // The level may have ended on the worker after this object last looked, for
                // example with its outer transaction, so the flag is read when the job runs.
                if (!level->ended) {
                    c.rollback(*level);
                }
            };
            // Only the outermost level, at depth 0, gives up the owner. Dropping a savepoint at
            // depth 1 leaves the rest of its transaction running.
            core_->postDetached(owner_, level_->depth == 0, undo);
        }
    }

    // A transaction has no opening step of its own, so beforeOpen is not called here.
    QCoro::Task<bool> ensureOpen(QueryExecutorUser &) override { co_return true; }

    QCoro::Task<SqlResultSet> runSelect(const QString &sql, const SqlArgs &args) override {
        checkOpen();
        auto level = level_;
        // The job takes copies of the text and arguments, because the caller's references may be
        // gone by the time the worker runs it. It begins the level itself, since any statement may
        // turn out to be the first.
        std::function<SqlResultSet(Connection &)> job = [level, sql, args](Connection &c) {
            c.begin(*level);
            return c.select(sql, args);
        };
        auto pending = core_->post<SqlResultSet>(owner_, false, std::move(job));
        co_return co_await pending;
    }

    QCoro::Task<void> runSelectInto(const QString &sql, const SqlArgs &args,
                                    std::shared_ptr<SqlRowReader> reader) override {
        checkOpen();
        auto level = level_;
        // The job returns a bool in place of void, because Completion keeps its value in a
        // std::optional. The captured reader stays alive until the job is done and is called on
        // the worker thread.
        std::function<bool(Connection &)> job = [level, sql, args, reader](Connection &c) {
            c.begin(*level);
            c.selectInto(sql, args, *reader);
            return true;
        };
        auto pending = core_->post<bool>(owner_, false, std::move(job));
        co_await pending;
    }

    QCoro::Task<qint64> runInsert(const QString &sql, const SqlArgs &args) override {
        checkOpen();
        auto level = level_;
        std::function<qint64(Connection &)> job = [level, sql, args](Connection &c) {
            c.begin(*level);
            c.execute(sql, args);
            // Read in the same job as the insert, so no other statement can change the row id in
            // between.
            return c.lastInsertRowId();
        };
        auto pending = core_->post<qint64>(owner_, false, std::move(job));
        co_return co_await pending;
    }

    QCoro::Task<int> runUpdate(const QString &sql, const SqlArgs &args) override { return runChanges(sql, args); }
    QCoro::Task<int> runDelete(const QString &sql, const SqlArgs &args) override { return runChanges(sql, args); }

    QCoro::Task<void> runCustom(const QString &sql, const SqlArgs &args) override {
        checkOpen();
        auto level = level_;
        std::function<bool(Connection &)> job = [level, sql, args](Connection &c) {
            c.begin(*level);
            c.executeScript(sql, args);
            return true;
        };
        auto pending = core_->post<bool>(owner_, false, std::move(job));
        co_await pending;
    }

    QCoro::Task<void> runBatched(const BatchedStatements &batch) override {
        // Copies the batch once, before any coroutine starts, so the reference is needed only
        // during this call.
        return runBatchedShared(std::make_shared<const BatchedStatements>(batch));
    }

    QCoro::Task<void> runBatchedShared(std::shared_ptr<const BatchedStatements> shared) override {
        checkOpen();
        auto level = level_;
        std::function<bool(Connection &)> job = [level, shared](Connection &c) {
            c.begin(*level);
            c.runBatch(*shared);
            return true;
        };
        auto pending = core_->post<bool>(owner_, false, std::move(job));
        co_await pending;
    }

    // Makes a savepoint level one deeper than this one, 1 under an outermost transaction. It keeps
    // the same owner number, so the worker takes its statements as part of the running
    // transaction.
    std::shared_ptr<TransactionExecutor> beginTransaction() override {
        checkOpen();
        auto nested = std::make_shared<TransactionLevel>();
        nested->parent = level_;
        nested->depth = level_->depth + 1;
        return std::make_shared<BackgroundTransaction>(core_, owner_, nested);
    }
    std::shared_ptr<TransactionExecutor> beginExclusive() override { return beginTransaction(); }

    QCoro::Task<void> close() override { return rollback(); }

    QCoro::Task<void> send() override {
        checkOpen();
        // Set before the job is posted: a second send() or a further statement is refused even
        // while the commit is pending, and the destructor adds no undo.
        ended_ = true;
        auto level = level_;
        std::function<bool(Connection &)> job = [level](Connection &c) {
            // If the outer transaction ended first there is nothing left to commit, and the caller
            // must learn that. rollback() lets the same case pass, since the work is no longer
            // pending.
            if (level->ended) {
                throw transactionEndedError();
            }
            c.commit(*level);
            return true;
        };
        auto pending = core_->post<bool>(owner_, level_->depth == 0, std::move(job));
        co_await pending;
    }

    QCoro::Task<void> rollback() override {
        checkOpen();
        ended_ = true;
        auto level = level_;
        std::function<bool(Connection &)> job = [level](Connection &c) {
            if (!level->ended) {
                c.rollback(*level);
            }
            return true;
        };
        auto pending = core_->post<bool>(owner_, level_->depth == 0, std::move(job));
        co_await pending;
    }

    void setTableUpdateListener(TableUpdateListener listener) override { core_->listener_ = std::move(listener); }

private:
    void checkOpen() const {
        if (ended_) {
            throw transactionEndedError();
        }
    }

    QCoro::Task<int> runChanges(const QString &sql, const SqlArgs &args) {
        checkOpen();
        auto level = level_;
        std::function<int(Connection &)> job = [level, sql, args](Connection &c) {
            c.begin(*level);
            return c.execute(sql, args);
        };
        auto pending = core_->post<int>(owner_, false, std::move(job));
        co_return co_await pending;
    }

    std::shared_ptr<Core> core_;
    quint64 owner_;
    // Shared with the posted jobs, which may run after this object is gone.
    std::shared_ptr<TransactionLevel> level_;
    bool ended_ = false;
};

class BackgroundExecutor final : public QueryExecutor {
public:
    explicit BackgroundExecutor(BackgroundConnectionOptions options)
        : core_(std::make_shared<Core>(std::move(options))) {}

    // await-safe: `user` is the database being opened, held by the open that awaits this at once
    QCoro::Task<bool> ensureOpen(QueryExecutorUser &user) override {
        // This copy keeps Core alive across the awaits below, even if the executor is released
        // meanwhile.
        auto core = core_;
        if (core->openState_ == OpenState::open) {
            co_return true;
        }
        // Later callers do not open again; they wait for the first one's outcome.
        if (core->openState_ == OpenState::opening) {
            auto waiter = std::make_shared<Completion<bool>>();
            core->openWaiters_.push_back(waiter);
            CompletionAwaiter<bool> awaiter{waiter};
            co_return co_await awaiter;
        }
        core->openState_ = OpenState::opening;
        std::exception_ptr error;
        try {
            std::function<bool(Connection &)> job = [](Connection &c) {
                c.openIfNeeded();
                return true;
            };
            auto opened = core->post<bool>(0, false, std::move(job));
            co_await opened;
            // The migration runs its statements through this executor while the state is still
            // `opening`. It must not await ensureOpen here, or it would wait for itself.
            auto migrate = user.beforeOpen(*this);
            co_await std::move(migrate);
            core->openState_ = OpenState::open;
        } catch (...) {
            error = std::current_exception();
            // Back to closed, so the next call tries again from the start.
            core->openState_ = OpenState::closed;
        }
        // The new state is set before anyone wakes, so a waiter that calls ensureOpen again sees
        // the outcome.
        core->wakeOpenWaiters(error);
        if (error) {
            std::rethrow_exception(error);
        }
        co_return true;
    }

    QCoro::Task<SqlResultSet> runSelect(const QString &sql, const SqlArgs &args) override {
        // Statements do not look at openState_, which is what lets beforeOpen use them.
        std::function<SqlResultSet(Connection &)> job = [sql, args](Connection &c) { return c.select(sql, args); };
        auto pending = core_->post<SqlResultSet>(0, false, std::move(job));
        co_return co_await pending;
    }

    QCoro::Task<void> runSelectInto(const QString &sql, const SqlArgs &args,
                                    std::shared_ptr<SqlRowReader> reader) override {
        std::function<bool(Connection &)> job = [sql, args, reader](Connection &c) {
            c.selectInto(sql, args, *reader);
            return true;
        };
        auto pending = core_->post<bool>(0, false, std::move(job));
        co_await pending;
    }

    QCoro::Task<qint64> runInsert(const QString &sql, const SqlArgs &args) override {
        std::function<qint64(Connection &)> job = [sql, args](Connection &c) {
            c.execute(sql, args);
            return c.lastInsertRowId();
        };
        auto pending = core_->post<qint64>(0, false, std::move(job));
        co_return co_await pending;
    }

    QCoro::Task<int> runUpdate(const QString &sql, const SqlArgs &args) override { return runChanges(sql, args); }
    QCoro::Task<int> runDelete(const QString &sql, const SqlArgs &args) override { return runChanges(sql, args); }

    QCoro::Task<void> runCustom(const QString &sql, const SqlArgs &args) override {
        std::function<bool(Connection &)> job = [sql, args](Connection &c) {
            c.executeScript(sql, args);
            return true;
        };
        auto pending = core_->post<bool>(0, false, std::move(job));
        co_await pending;
    }

    QCoro::Task<void> runBatched(const BatchedStatements &batch) override {
        return runBatchedShared(std::make_shared<const BatchedStatements>(batch));
    }

    QCoro::Task<void> runBatchedShared(std::shared_ptr<const BatchedStatements> shared) override {
        std::function<bool(Connection &)> job = [shared](Connection &c) {
            c.runBatch(*shared);
            return true;
        };
        auto pending = core_->post<bool>(0, false, std::move(job));
        co_await pending;
    }

    std::shared_ptr<TransactionExecutor> beginTransaction() override { return begin(false); }
    std::shared_ptr<TransactionExecutor> beginExclusive() override { return begin(true); }

    QCoro::Task<void> close() override {
        auto core = core_;
        std::function<bool(Connection &)> job = [](Connection &c) {
            c.close();
            return true;
        };
        auto pending = core->post<bool>(0, false, std::move(job));
        co_await pending;
        // The next ensureOpen starts over and runs beforeOpen again.
        core->openState_ = OpenState::closed;
    }

    void setTableUpdateListener(TableUpdateListener listener) override { core_->listener_ = std::move(listener); }

private:
    // Posts nothing: the worker hears of the transaction with its first statement. The new owner
    // number is what keeps other callers' statements apart from it.
    std::shared_ptr<TransactionExecutor> begin(bool exclusive) {
        auto level = std::make_shared<TransactionLevel>();
        level->exclusive = exclusive;
        return std::make_shared<BackgroundTransaction>(core_, core_->nextTransactionId(), level);
    }

    QCoro::Task<int> runChanges(const QString &sql, const SqlArgs &args) {
        std::function<int(Connection &)> job = [sql, args](Connection &c) { return c.execute(sql, args); };
        auto pending = core_->post<int>(0, false, std::move(job));
        co_return co_await pending;
    }

    std::shared_ptr<Core> core_;
};

}  // namespace

// Call it on the thread that is to receive the results; that thread needs a running event loop,
// since they arrive as queued calls.
std::shared_ptr<QueryExecutor> createBackgroundExecutor(BackgroundConnectionOptions options) {
    return std::make_shared<BackgroundExecutor>(std::move(options));
}

}  // namespace vantery::local_db
