/*
 * Sends an organisation's outbox rows through the handler registered for their op and settles them
 * by the handler's result. Table changes, a reconnect, a retry and timers end in kick() and
 * pump(), which put a start or a single drain on the event loop. A drain waits for the start,
 * takes the organisation's latch and runs passes; a pass folds entries, lets next() correct states
 * and choose a row, and hands it to replay(). The table holds the lasting state, while _draining,
 * _rerun and _pausedUntil steer the running queue. Nothing is sent before start() has been called,
 * and _disposed is checked again after long waits.
 */
#include "vantery/core/outbox/outbox_queue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <algorithm>
#include <vector>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/keychain/async_mutex.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/coalescing.h"
#include "vantery/core/outbox/outbox_errors.h"

namespace vantery::outbox {

using local_db::LocalState;
using local_db::SqlArgs;
using local_db::SqlValue;
using local_db::Transaction;

// The current (or completed) start: whether it ended, its error, and who waits for it.
struct OutboxQueue::StartRun {
    // Set once the start has ended, whether it succeeded or failed; `error` tells which.
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

// Suspends a coroutine until the run ends, then rethrows the run's error, so callers of start()
// see a failed start as an exception. It shares ownership of the run, which therefore outlives
// _startRun being dropped on failure.
struct OutboxQueue::Awaiter {
    std::shared_ptr<StartRun> run;
    bool await_ready() const { return run->done; }
    void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
    void await_resume() const {
        if (run->error) {
            std::rethrow_exception(run->error);
        }
    }
};

namespace {

// One lock per organisation: a rebuilt queue's start and drains wait for the drain of the
// queue it replaced, so no entry is ever replayed by two handlers at once.
// A waiting start or drain holds its latch itself: the table is never destroyed (the process's
// exit comes while a queue's start waits), and each waiter keeps the latch it locked.
std::shared_ptr<detail::AsyncMutex> orgLatch(const QString &orgId) {
    // The table has no lock of its own, so the queues must ask for their latch on one thread.
    // Entries stay for the life of the process, one per organisation id.
    static auto *latches = new QHash<QString, std::shared_ptr<detail::AsyncMutex>>;
    auto &latch = (*latches)[orgId];
    if (!latch) {
        latch = std::make_shared<detail::AsyncMutex>();
    }
    return latch;
}

// The table is checked as well as the op, because discard() goes on to use the entry's entity id
// as a message id.
bool isSendOfMessage(const OutboxEntry &e) {
    return (e.op == OutboxOp::sendMessage || e.op == OutboxOp::sendMessageWithAttachment) &&
           e.entityTable == QLatin1String("messages");
}

}  // namespace

// An empty clock or timer factory falls back to the system's. `signals` may stay null, which is
// why replay() tests it before use. Nothing is subscribed here; that waits for internalStart().
OutboxQueue::OutboxQueue(std::shared_ptr<local_db::OrgDatabase> db, OutboxHandlerList handlers, QString orgId,
                         NowFn clock, std::shared_ptr<ConnectivitySignals> signals,
                         std::shared_ptr<TimerFactory> timers)
    : _db(std::move(db)),
      _orgId(std::move(orgId)),
      _clock(clock ? std::move(clock) : NowFn(&systemNow)),
      _signals(std::move(signals)),
      _timers(timers ? std::move(timers) : systemTimerFactory()) {
    for (const auto &handler : handlers) {
        const OutboxOp op = handler->op();
        // Checked before the assignment below, which would otherwise replace the first handler
        // silently.
        if (_handlers.count(op)) {
            throw StateError(QStringLiteral("Two outbox handlers for ") + toName(op));
        }
        _handlers[op] = handler;
    }
    // Every op the app writes needs a handler; say once per process which have none.
    static QSet<int> told;
    // Counts through the ops by number, so the enum's values must run from 0 to kOutboxOpCount - 1
    // without gaps.
    for (int i = 0; i < kOutboxOpCount; ++i) {
        const OutboxOp op = static_cast<OutboxOp>(i);
        if (!_handlers.count(op) && !told.contains(i)) {
            told.insert(i);
            logSafe(QStringLiteral("outbox: no handler for ") + toName(op));
        }
    }
}

// Defined here because the header only forward-declares Timer and QueryWatch, and a unique_ptr
// needs the complete type to delete its object.
OutboxQueue::~OutboxQueue() = default;

std::chrono::milliseconds OutboxQueue::backoffFor(int n) {
    if (n < 1) {
        return std::chrono::milliseconds(0);
    }
    // The exponent is capped at 6 so that a long streak cannot overflow the shift. n = 1 gives 1
    // << 0 = 1 s, n = 6 gives 32 s, and n = 7 or more gives 64, cut to 60 s.
    const qint64 seconds = std::min<qint64>(qint64(1) << std::min(n - 1, 6), 60);
    return std::chrono::milliseconds(seconds * 1000);
}

std::shared_ptr<OutboxQueue> OutboxQueue::keepAlive() {
    // Goes through the weak pointer because shared_from_this() would throw when no shared_ptr owns
    // the queue; this gives null instead.
    auto self = weak_from_this().lock();
    return self;
}

// ---- start ----

QCoro::Task<void> OutboxQueue::start() {
    // Stays set from here on, which is what lets pump() and the restart timer begin a new start
    // after a failed one.
    _startWanted = true;
    // Callers share one run: a second start() joins the one under way, and after a successful
    // start it returns at once because the ended run is kept. A failed run has been dropped, so
    // the next call begins afresh.
    std::shared_ptr<StartRun> run = _startRun;
    if (!run) {
        run = std::make_shared<StartRun>();
        _startRun = run;
        // A start that fails before it first waits has already dropped _startRun here.
        runStart(this, keepAlive(), run);
    }
    Awaiter awaiter{run};
    co_await awaiter;
}

// await-safe: `keep` holds the queue until the start has ended
QCoro::Task<void> OutboxQueue::runStart(OutboxQueue *queue, std::shared_ptr<OutboxQueue> keep,
                                        std::shared_ptr<StartRun> run) {
    Q_UNUSED(keep);  // holds the queue while the start runs
    std::exception_ptr error;
    try {
        auto starting = queue->internalStart();
        co_await std::move(starting);
    } catch (...) {
        // Kept rather than rethrown: start() does not await this coroutine, so the error can reach
        // the callers only through the run.
        error = std::current_exception();
    }
    // Set before the waiters are resumed, so that anyone who asks about this run from now on
    // passes straight through and does not join a list that has already been taken.
    run->done = true;
    run->error = error;
    if (!error) {
        if (queue->_startRetryTimer) {
            queue->_startRetryTimer->cancel();
            queue->_startRetryTimer.reset();
        }
        queue->_startFailures = 0;
    } else {
        if (queue->_startRun == run) {
            queue->_startRun.reset();
        }
        queue->scheduleRestart();
    }
    // The list is moved out first, because resume() runs a waiter right here up to its next
    // suspension, and that code must not change the vector under the loop.
    const auto waiters = std::exchange(run->waiters, {});
    for (auto h : waiters) {
        h.resume();
    }
}

// await-safe: run only inside runStart or runDrain (through drain and pass), whose `keep` holds the queue
QCoro::Task<void> OutboxQueue::internalStart() {
    // Tested because a start that failed further down comes through here again, and a second
    // connection would double the wake-ups. Changes reported while the start still runs are not
    // lost: their drain waits for the start to end.
    if (!_subscription) {
        _subscription = connect(_db.get(), &local_db::GeneratedDatabase::tablesUpdated, this,
                                [this](const local_db::TableUpdateSet &updates) { onTablesUpdated(updates); });
    }
    {
        // Rows in flight are leftovers only when no other queue of the organisation is replaying.
        // Without the latch, a row which the replaced queue is still sending would be reset and
        // sent a second time.
        const std::shared_ptr<detail::AsyncMutex> latch = orgLatch(_orgId);
        auto guard = co_await latch->lock();
        auto resetting =
            _db->customUpdate(QStringLiteral("UPDATE outbox SET state = 'queued' WHERE state = 'inflight'"));
        co_await std::move(resetting);
    }
    // The queue may have been disposed while it waited for the latch, so the flag is tested again
    // before anything new is set up.
    if (!_summaryWatch && !_disposed) {
        _summaryWatch = _db->watch(QStringLiteral("SELECT * FROM outbox"), {}, {QStringLiteral("outbox")});
        connect(_summaryWatch.get(), &local_db::QueryWatch::resultChanged, this, &OutboxQueue::onSummaryResult);
    }
    if (!_disposed) {
        // _startRun is already set at this point, so this queues a drain for entries left from
        // earlier; that drain waits until the start is marked as ended.
        kick();
    }
}

void OutboxQueue::scheduleRestart() {
    if (_disposed || _startRetryTimer) {
        return;
    }
    // Counted before the delay is computed, so the first failed start waits backoffFor(1) = 1 s
    // and the second 2 s.
    ++_startFailures;
    // A QPointer turns null when the queue is destroyed, so a late timer finds that out without
    // keeping the queue alive.
    QPointer<OutboxQueue> guard(this);
    _startRetryTimer = _timers->oneShot(backoffFor(_startFailures), [guard] {
        if (!guard) {
            return;
        }
        // Cleared before the new attempt, since scheduleRestart() returns early while a timer is
        // set and a second failure would then plan no further start.
        guard->_startRetryTimer.reset();
        if (!guard->_disposed && guard->_startWanted && !guard->_startRun) {
            guard->scheduleDetached([guard] {
                if (guard) {
                    auto starting = guard->start();
                    Q_UNUSED(starting);
                }
            });
        }
    });
}

// ---- wake-up and drain ----

void OutboxQueue::onTablesUpdated(const QSet<local_db::TableUpdate> &updates) {
    // One wake-up is enough for a whole batch of updates, since a pass reads the entire table.
    for (const auto &u : updates) {
        if (u.table == QLatin1String("outbox")) {
            kick();
            return;
        }
    }
}

void OutboxQueue::kick() {
    if (_disposed) {
        return;
    }
    pump();
}

// Runs `job` from the event loop, so that a drain or start begun by a waker never runs
// inside the waker's transaction or coroutine.
void OutboxQueue::scheduleDetached(std::function<void()> job) {
    // With the queue as context object, Qt drops a job still waiting in the event loop when the
    // queue is destroyed.
    QMetaObject::invokeMethod(this, std::move(job), Qt::QueuedConnection);
}

// Chooses what a wake-up leads to. With a start under way or completed it claims a drain; after a
// failed start it asks for a new one without waiting for the restart timer; before the first
// start() it does nothing, and the entries stay in the table.
void OutboxQueue::pump() {
    if (_disposed) {
        return;
    }
    if (_startRun) {
        if (_draining) {
            // A wake-up during a drain only leaves a mark, and the drain then makes another pass.
            // An entry added while a handler is waiting for its reply is picked up this way.
            _rerun = true;
            return;
        }
        // Claimed here and not in drain(), so that several wake-ups arriving before the queued job
        // runs still lead to one drain. Each way out of drain() must clear it again, or no later
        // drain could begin.
        _draining = true;
        _rerun = false;
        QPointer<OutboxQueue> guard(this);
        scheduleDetached([guard] {
            if (guard) {
                runDrain(guard.data(), guard->keepAlive());
            }
        });
        return;
    }
    if (_startWanted) {
        QPointer<OutboxQueue> guard(this);
        scheduleDetached([guard] {
            if (!guard || guard->_disposed || guard->_startRun) {
                if (guard && guard->_startRun) {
                    // Someone else began a start before this job ran, so the wake-up is passed on
                    // to the drain branch.
                    guard->pump();
                }
                return;
            }
            auto starting = guard->start();
            Q_UNUSED(starting);
        });
    }
}

QCoro::Task<void> OutboxQueue::runDrain(OutboxQueue *queue, std::shared_ptr<OutboxQueue> keep) {
    Q_UNUSED(keep);  // holds the queue while the drain runs
    auto draining = queue->drain();
    co_await std::move(draining);
}

// await-safe: run only inside runStart or runDrain (through drain and pass), whose `keep` holds the queue
QCoro::Task<void> OutboxQueue::drain() {
    {
        // Copies the pointer, so the run stays valid for the wait even when a failing start drops
        // _startRun in the meantime.
        Awaiter awaiter{_startRun};
        bool started = true;
        try {
            // Null when the start failed between the queuing of this drain and now. Nothing is
            // drained then; the restart timer or the next wake-up begins a new start.
            if (!_startRun) {
                started = false;
            } else {
                co_await awaiter;
            }
        } catch (...) {
            started = false;
        }
        if (!started) {
            // Cleared before the signal, so a listener already sees the queue as idle.
            _draining = false;
            Q_EMIT drained();
            co_return;
        }
    }
    // Taken only after the start has ended. internalStart() needs the same latch, so a drain that
    // held it while waiting for the start would deadlock with it.
    const std::shared_ptr<detail::AsyncMutex> latch = orgLatch(_orgId);
    auto guard = co_await latch->lock();
    bool failed = false;
    bool closed = false;
    while (!_disposed) {
        // Cleared before the pass rather than after it, so that a wake-up arriving during the pass
        // still brings another one.
        _rerun = false;
        std::exception_ptr error;
        try {
            auto passing = pass();
            co_await std::move(passing);
        } catch (...) {
            // Stored and handled below, because C++ does not allow co_await inside a catch block.
            error = std::current_exception();
        }
        if (error) {
            failed = true;
            try {
                auto asking = closedUnder(error);
                closed = co_await std::move(asking);
            } catch (...) {
                // When even the question fails, the database is treated as closed: no requeue and
                // no retry.
                closed = true;
            }
            if (closed) {
                logSafe(QStringLiteral("outbox: a pass stopped: the database was closed"));
            } else {
                logSafe(QStringLiteral("outbox: a pass failed"), error);
                // An entry marked in flight whose settling failed goes back to the queue.
                if (_inflightSeq) {
                    try {
                        auto requeue = _db->customUpdate(
                            QStringLiteral("UPDATE outbox SET state = 'queued' WHERE seq = ? AND state = 'inflight'"),
                            {*_inflightSeq});
                        co_await std::move(requeue);
                    } catch (...) {
                    }
                }
            }
            _inflightSeq.reset();
            break;
        }
        // Only a pass that ends without an error resets the count, so repeated failures back off
        // further each time.
        _passFailures = 0;
        if (!_rerun) {
            break;
        }
    }
    _draining = false;
    if (failed && !closed && !_disposed) {
        scheduleFailedPassRetry();
    }
    Q_EMIT drained();
}

// A failed pass may leave no table change that would wake the queue, so a timer does it: after 1 s
// the first time, then 2 s, 4 s and so on. A timer still pending is replaced, not added to.
void OutboxQueue::scheduleFailedPassRetry() {
    ++_passFailures;
    if (_passRetryTimer) {
        _passRetryTimer->cancel();
    }
    QPointer<OutboxQueue> guard(this);
    _passRetryTimer = _timers->oneShot(backoffFor(_passFailures), [guard] {
        if (guard) {
            guard->kick();
        }
    });
}

// Tells a closed database from an ordinary failure by running a trivial query. If the query works,
// the pass failed for its own reasons and may be retried; if it fails too, either error may show
// the closing. A disposed queue counts as closed, which also rules out a retry.
QCoro::Task<bool> OutboxQueue::closedUnder(std::exception_ptr error) {
    if (_disposed) {
        co_return true;
    }
    try {
        auto probing = _db->customSelect(QStringLiteral("SELECT 1"));
        co_await std::move(probing);
        co_return false;
    } catch (...) {
        co_return isClosedDatabaseError(std::current_exception()) || isClosedDatabaseError(error);
    }
}

// The end time is not cleared when it passes; the comparison alone ends the pause. It is strict,
// so a timer that fires exactly at the end time finds the queue free to send.
bool OutboxQueue::paused() const { return _pausedUntil && _clock() < *_pausedUntil; }

// await-safe: run only inside runStart or runDrain (through drain and pass), whose `keep` holds the queue
QCoro::Task<void> OutboxQueue::pass() {
    while (true) {
        if (_disposed) {
            co_return;
        }
        // Folding comes before the choice, so next() reads the table as it stands after entries
        // have been combined.
        auto folding = coalesceOutbox(*_db);
        co_await std::move(folding);
        auto selecting = next();
        const std::optional<OutboxEntry> entry = co_await std::move(selecting);
        // Tested after next() on purpose: offline or during a pause the blocked, queued and
        // no-handler states are still brought up to date, and only the sending is held back.
        if (!entry || !_online || paused() || _disposed) {
            break;
        }
        auto replaying = replay(*entry);
        if (!co_await std::move(replaying)) {
            break;
        }
    }
    // A wake-up in the middle of a pause ends here; the timer makes sure that the queue comes back
    // when the pause is over.
    if (!_disposed && paused()) {
        schedulePauseTimer();
    }
}

// await-safe: run only inside runStart or runDrain (through drain and pass), whose `keep` holds the queue
QCoro::Task<std::optional<OutboxEntry>> OutboxQueue::next() {
    auto tx = _db->transaction();
    const local_db::$OutboxEntriesTable table;
    auto reading = tx->select(table, {}, {}, QStringLiteral("seq ASC"));
    const std::vector<OutboxRow> rows = co_await std::move(reading);
    // Holds the seqs of all rows, whatever their state. A dependency on a seq that is absent
    // counts as met, since that entry was sent or discarded.
    QSet<qint64> present;
    for (const auto &row : rows) {
        present.insert(row.seq);
    }
    QSet<QPair<QString, QString>> seen;
    std::vector<qint64> toBlock;
    std::vector<qint64> toFree;
    std::vector<qint64> unhandled;
    std::optional<OutboxRow> chosen;
    for (const auto &row : rows) {
        const QPair<QString, QString> key{row.entityTable, row.entityId};
        const bool earlier = seen.contains(key);
        // Inserted before rows in other states are skipped, so a failed or in-flight entry also
        // holds back the later ones of its row. With seq 1 failed for message m, seq 2 for m and
        // seq 3 for page p, seq 2 becomes blocked and seq 3 is chosen.
        seen.insert(key);
        if (row.state != OutboxState::queued && row.state != OutboxState::blocked) {
            continue;
        }
        const bool waits = earlier || (row.dependsOn && present.contains(*row.dependsOn));
        if (waits && row.state != OutboxState::blocked) {
            toBlock.push_back(row.seq);
        } else if (!waits && row.state != OutboxState::queued) {
            toFree.push_back(row.seq);
        }
        if (!waits) {
            // An op name this code does not know yields no value: the row is neither failed nor
            // chosen, yet it keeps its place ahead of later entries of the same row.
            const auto op = outboxOpFromName(row.op);
            if (op && !_handlers.count(*op)) {
                // Nothing here can ever send it: the user sees it failed, with Retry and Discard.
                unhandled.push_back(row.seq);
            } else if (op && !chosen) {
                // The oldest free row wins, but the loop runs on because the states of the later
                // rows need checking too.
                chosen = row;
            }
        }
    }
    if (!unhandled.empty()) {
        SqlArgs args;
        for (qint64 seq : unhandled) {
            args.emplace_back(seq);
        }
        const QString sql =
            QStringLiteral("UPDATE outbox SET state = 'failed', error_code = 'no_handler', next_attempt_at = NULL "
                           "WHERE seq IN (") +
            sqlPlaceholders(unhandled.size()) + QLatin1Char(')');
        auto failing = tx->customUpdate(sql, std::move(args));
        co_await std::move(failing);
    }
    for (int i = 0; i < 2; ++i) {
        const std::vector<qint64> &list = i == 0 ? toBlock : toFree;
        if (list.empty()) {
            continue;
        }
        SqlArgs args;
        // Bound first because the state's placeholder stands before those of the seqs.
        args.emplace_back(i == 0 ? QStringLiteral("blocked") : QStringLiteral("queued"));
        for (qint64 seq : list) {
            args.emplace_back(seq);
        }
        const QString sql = QStringLiteral("UPDATE outbox SET state = ? WHERE seq IN (") +
                            sqlPlaceholders(list.size()) + QLatin1Char(')');
        auto correcting = tx->customUpdate(sql, std::move(args));
        co_await std::move(correcting);
    }
    co_await tx->commit();
    if (!chosen) {
        co_return std::nullopt;
    }
    OutboxEntry entry = OutboxEntry::fromRow(*chosen);
    // The row may have been read as blocked and freed just above, so the copy is brought in line
    // with the table.
    entry.state = OutboxState::queued;
    co_return entry;
}

// await-safe: run only inside runStart or runDrain (through drain and pass), whose `keep` holds the queue
QCoro::Task<bool> OutboxQueue::replay(OutboxEntry entry) {
    // The state condition guards the gap since next() committed: an entry discarded or changed
    // meanwhile matches no row, and the pass simply chooses again. The attempt is counted before
    // sending, so one cut short by a crash counts as well.
    auto marking = _db->customUpdate(
        QStringLiteral("UPDATE outbox SET state = 'inflight', attempts = ? WHERE seq = ? AND state = 'queued'"),
        {entry.attempts + 1, entry.seq});
    const int marked = co_await std::move(marking);
    if (marked == 0) {
        co_return true;
    }
    _inflightSeq = entry.seq;
    OutboxEntry inflight = entry;
    inflight.state = OutboxState::inflight;
    inflight.attempts = entry.attempts + 1;

    // at() finds a handler because next() chooses only ops that have one, and the map does not
    // change after construction.
    const std::shared_ptr<OutboxHandler> handler = _handlers.at(entry.op);
    OutboxResult result;
    try {
        auto replaying = handler->replay(inflight);
        result = co_await std::move(replaying);
    } catch (...) {
        result = classifyOutboxError(std::current_exception());
    }
    // Nothing is written after a dispose. The row stays in flight until the start of a later queue
    // resets it, and its handler then gets it again.
    if (_disposed) {
        co_return false;
    }
    switch (result.kind) {
        case OutboxResult::Kind::done:
        case OutboxResult::Kind::dropped: {
            _streak = 0;
            if (_signals) {
                _signals->requestSucceeded();
            }
            // If this throws, _inflightSeq is still set and drain() puts the entry back. A handler
            // can therefore receive an entry it has already carried out.
            auto settling = settleRemoved(inflight);
            co_await std::move(settling);
            _inflightSeq.reset();
            if (result.kind == OutboxResult::Kind::dropped && !_disposed) {
                Q_EMIT notice(OutboxNotice{inflight, result.text});
            }
            co_return true;
        }
        // The refusal ends the streak and is reported as a success, as for done: only transient
        // results pause the queue. The entry stays in the table as failed and holds back later
        // entries of its row until a retry or a discard.
        case OutboxResult::Kind::permanent: {
            _streak = 0;
            if (_signals) {
                _signals->requestSucceeded();
            }
            auto tx = _db->transaction();
            auto failing = tx->customUpdate(
                QStringLiteral(
                    "UPDATE outbox SET state = 'failed', error_code = ?, next_attempt_at = NULL WHERE seq = ?"),
                {result.text, entry.seq});
            const int changed = co_await std::move(failing);
            // No changed row means that the entry was discarded during its replay; marking the
            // mirrored row as failed would then show a failure with no entry behind it.
            if (changed > 0 && isMirroredOutboxTable(entry.entityTable)) {
                auto marking2 =
                    local_db::setLocalState(*_db, entry.entityTable, entry.entityId, LocalState::failed, tx.get());
                co_await std::move(marking2);
            }
            co_await tx->commit();
            _inflightSeq.reset();
            if (result.text == QLatin1String("org_read_only") && !_disposed) {
                Q_EMIT notice(OutboxNotice{inflight, result.text});
            }
            co_return true;
        }
        case OutboxResult::Kind::transient: {
            ++_streak;
            const QDateTime now = _clock();
            // The streak is already raised, so the first transient failure pauses for 1 s and the
            // third in a row for 4 s. The pause covers the whole queue; next() does not look at
            // next_attempt_at.
            _pausedUntil = now.addMSecs(backoffFor(_streak).count());
            if (_signals) {
                _signals->requestFailed(result.error);
            }
            auto requeue = _db->customUpdate(
                QStringLiteral("UPDATE outbox SET state = 'queued', next_attempt_at = ? WHERE seq = ?"),
                {local_db::toMicros(*_pausedUntil), entry.seq});
            co_await std::move(requeue);
            _inflightSeq.reset();
            schedulePauseTimer();
            co_return false;
        }
    }
    co_return false;
}

// await-safe: run only inside runStart or runDrain (through drain and pass), whose `keep` holds the queue
QCoro::Task<void> OutboxQueue::settleRemoved(OutboxEntry entry) {
    // One transaction for both steps, with the delete first, so that the settling works on a table
    // that no longer holds this entry.
    auto tx = _db->transaction();
    auto deleting = deleteOutboxEntries(*tx, {entry.seq});
    co_await std::move(deleting);
    auto settling = settleOutboxEntity(*_db, *tx, entry.entityTable, entry.entityId);
    co_await std::move(settling);
    co_await tx->commit();
}

// ---- pause ----

void OutboxQueue::schedulePauseTimer() {
    // An active timer is kept, since endPause() cancels it whenever a pause is lifted early.
    if (_pauseTimer && _pauseTimer->isActive()) {
        return;
    }
    if (!_pausedUntil) {
        return;
    }
    // An end time already past gives 0, so the timer is due at once instead of getting a negative
    // delay.
    const qint64 left = std::max<qint64>(0, _clock().msecsTo(*_pausedUntil));
    QPointer<OutboxQueue> guard(this);
    _pauseTimer = _timers->oneShot(std::chrono::milliseconds(left), [guard] {
        if (guard) {
            guard->_pauseTimer.reset();
            guard->kick();
        }
    });
}

// Lifts the pause and starts the backoff over: after a reconnect or a Retry tap the next
// failure waits 1 s again, not the minute a long outage had reached.
void OutboxQueue::endPause() {
    _streak = 0;
    _pausedUntil.reset();
    if (_pauseTimer) {
        _pauseTimer->cancel();
        _pauseTimer.reset();
    }
}

void OutboxQueue::setOnline(bool online) {
    // A repeated report changes nothing; without this test, a second "online" would cut a running
    // pause short.
    if (online == _online) {
        return;
    }
    // Going offline does not interrupt a replay under way; it keeps the pass from taking the next
    // entry.
    _online = online;
    if (online) {
        endPause();
        kick();
    }
}

QCoro::Task<void> OutboxQueue::dispose() {
    if (_disposed) {
        co_return;
    }
    // Raised first, as the running coroutines look at it after their waits. Dispose does not wait
    // for a drain: that one ends at its next check and holds the latch until then, which keeps a
    // successor queue back.
    _disposed = true;
    for (auto *timer : {&_pauseTimer, &_startRetryTimer, &_passRetryTimer}) {
        if (*timer) {
            (*timer)->cancel();
            timer->reset();
        }
    }
    if (_subscription) {
        disconnect(_subscription);
        _subscription = {};
    }
    _summaryWatch.reset();
}

// ---- the Outbox interface ----

QCoro::Task<qint64> OutboxQueue::enqueue(OutboxOp op, QString entityId, QString entityTable, JsonMap payload,
                                         std::optional<JsonMap> base, std::optional<QString> conversationId,
                                         std::optional<qint64> dependsOn, Transaction *outer) {
    // With an outer transaction the entry commits or rolls back together with the caller's own
    // change. The casts give both branches of the conditional the same type. No kick is needed
    // here, since the table change wakes the queue.
    local_db::DatabaseSession &session =
        outer ? static_cast<local_db::DatabaseSession &>(*outer) : static_cast<local_db::DatabaseSession &>(*_db);
    auto inserting =
        insertOutboxEntry(session, op, std::move(entityId), std::move(entityTable), std::move(payload), std::move(base),
                          std::move(conversationId), dependsOn, local_db::toMicros(_clock()));
    co_return co_await std::move(inserting);
}

QCoro::Task<void> OutboxQueue::retry(qint64 seq) {
    auto self = keepAlive();
    {
        auto tx = _db->transaction();
        const local_db::$OutboxEntriesTable table;
        auto reading = tx->select(table, QStringLiteral("seq = ?"), {seq});
        const std::vector<OutboxRow> rows = co_await std::move(reading);
        // Only a failed entry is put back. Its attempts count is left alone, so an entry that
        // failed on attempt 1 goes out as attempt 2.
        if (!rows.empty() && rows.front().state == OutboxState::failed) {
            auto updating = tx->customUpdate(
                QStringLiteral(
                    "UPDATE outbox SET state = 'queued', next_attempt_at = NULL, error_code = NULL WHERE seq = ?"),
                {seq});
            co_await std::move(updating);
            if (isMirroredOutboxTable(rows.front().entityTable)) {
                auto marking = local_db::setLocalState(*_db, rows.front().entityTable, rows.front().entityId,
                                                       LocalState::pending, tx.get());
                co_await std::move(marking);
            }
        }
        co_await tx->commit();
    }
    // Reached for any seq, even one that is queued or gone: a retry also means "try now", and with
    // an unchanged table only this kick wakes the queue.
    endPause();
    kick();
}

// await-safe: run by discard, which holds the queue and the transaction while it awaits this
QCoro::Task<void> OutboxQueue::dropUnsentMessage(Transaction &tx, QString messageId) {
    const local_db::$OutboxEntriesTable table;
    auto reading = tx.select(table, {}, {}, QStringLiteral("seq ASC"));
    const std::vector<OutboxRow> rows = co_await std::move(reading);
    QList<qint64> seqs;
    for (const OutboxRow &row : rows) {
        // Its handler is sending it right now, so the entry is left for replay() to settle.
        if (row.state == OutboxState::inflight) {
            continue;
        }
        const auto op = outboxOpFromName(row.op);
        if (!op) {
            continue;
        }
        const bool onRow = row.entityTable == QLatin1String("messages") && row.entityId == messageId;
        // A reaction's entry carries its own table and id, so its tie to the message is found only
        // in the payload.
        const bool reaction = (*op == OutboxOp::addReaction || *op == OutboxOp::removeReaction) &&
                              jsonText(row.payload, "message_id") == messageId;
        if (onRow || reaction) {
            seqs << row.seq;
        }
    }
    auto deleting = deleteOutboxEntries(tx, seqs);
    co_await std::move(deleting);
    auto dropping = deleteUnconfirmedMessage(tx, messageId);
    co_await std::move(dropping);
    auto settling = settleOutboxEntity(*_db, tx, QStringLiteral("messages"), messageId);
    co_await std::move(settling);
}

QCoro::Task<void> OutboxQueue::discard(qint64 seq, Transaction *outer) {
    auto self = keepAlive();
    auto tx = local_db::transactionWithin(*_db, outer);
    const local_db::$OutboxEntriesTable table;
    auto reading = tx->select(table, QStringLiteral("seq = ?"), {seq});
    const std::vector<OutboxRow> rows = co_await std::move(reading);
    if (rows.empty()) {
        co_return;
    }
    // Copied, because the steps below still need the row's table, id and op after the entry has
    // been deleted.
    const OutboxRow row = rows.front();
    auto deleting = deleteOutboxEntries(*tx, {seq});
    co_await std::move(deleting);
    // Empty when the row cannot be read as an entry. Such a row can still be discarded: it is
    // deleted and its entity settled, without a hook.
    const std::optional<OutboxEntry> entry = outboxEntryOrNull(row);
    if (entry && isSendOfMessage(*entry)) {
        auto dropping = dropUnsentMessage(*tx, entry->entityId);
        co_await std::move(dropping);
    } else {
        auto settling = settleOutboxEntity(*_db, *tx, row.entityTable, row.entityId);
        co_await std::move(settling);
    }
    if (entry) {
        const auto it = _handlers.find(entry->op);
        // The hook is an optional second interface of a handler; the cast gives null for handlers
        // that do without it.
        auto *hook = it == _handlers.end() ? nullptr : dynamic_cast<OutboxDiscardHook *>(it->second.get());
        if (hook) {
            // A hook that fails ends the discard with its error: the transaction rolls back, so
            // the entry stays and the row keeps showing what was never sent.
            auto undoing = hook->discarded(*entry, *tx);
            co_await std::move(undoing);
        }
    }
    co_await tx->commit();
}

void OutboxQueue::onSummaryResult() {
    const local_db::$OutboxEntriesTable table;
    OutboxSummary next = summarizeOutbox(table.mapAll(_summaryWatch->result()));
    // The first result is announced even when it equals the initial empty summary, so listeners
    // learn that the outbox has been read. Later results are announced only when they differ.
    if (next == _summary && _summaryWatch->runCount() > 1) {
        return;
    }
    _summary = std::move(next);
    Q_EMIT summaryChanged(_summary);
}

}  // namespace vantery::outbox
