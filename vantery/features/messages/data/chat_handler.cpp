/*
 * Runs queued chat writes against the backend and keeps the local rows in step with the outcome.
 * `replay` turns whatever `run` throws into an outbox result, while the context supplies the steps
 * around a write: `settle` delays it, and `writeBack`, `restore`, `forget` and
 * `readPositionApplied` adjust local data. Those four first ask `othersQueued` and leave the data
 * alone if another outbox entry concerns the same entity, so that a change still queued is not
 * overwritten. Their local failures are swallowed. A settling wait shares one state between its
 * sleep and its outbox lookups, and the first to finish ends it.
 */
#include "vantery/features/messages/data/chat_handler.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <coroutine>
#include <utility>

#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/sync/counters/unread_counts.h"

namespace vantery::messages {

using local_db::SqlArgs;

qint64 ChatHandlerContext::nowMicros() const { return local_db::toMicros(clock ? clock() : systemNow()); }

namespace {

// One settling wait, ended by its sleep or by a write queued behind it, whichever comes first.
struct SettleState {
    // Null until the wait suspends, and null again once its resumption is queued.
    std::coroutine_handle<> waiter;
    bool ended = false;
    QMetaObject::Connection watch;
};

// The sleep and several lookups may each call this; only the first call counts. Resuming a
// coroutine twice would be undefined behaviour.
void endSettle(const std::shared_ptr<SettleState> &state) {
    if (state->ended) {
        return;
    }
    state->ended = true;
    // Also frees the watcher's lambda, which holds this state. Without a database the connection
    // is empty and this does nothing.
    QObject::disconnect(state->watch);
    if (const std::coroutine_handle<> h = std::exchange(state->waiter, {})) {
        // Resumed from the event loop, never inside the database's signal or the sleep.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
}

struct SettleAwaiter {
    std::shared_ptr<SettleState> state;
    // The wait may have ended before it was awaited; suspending then would leave nobody to resume
    // it.
    bool await_ready() const noexcept { return state->ended; }
    void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
    void await_resume() const noexcept {}
};

// Runs unawaited, so it takes everything by value. If a write ends the wait first, the sleep still
// runs out and its call to `endSettle` does nothing.
QCoro::Task<void> sleepThenEnd(SleepFn sleep, std::chrono::milliseconds span, std::shared_ptr<SettleState> state) {
    auto sleeping = sleep(span);
    co_await std::move(sleeping);
    endSettle(state);
}

// While seq 7 waits, a queued seq 8 ends the wait, unless it is a `saveDraft`; seq 6 does not.
QCoro::Task<void> endIfWriteBehind(std::shared_ptr<local_db::OrgDatabase> db, qint64 seq,
                                   std::shared_ptr<SettleState> state) {
    if (state->ended) {
        co_return;
    }
    try {
        SqlArgs args{seq};
        auto finding = db->customSelect(QStringLiteral("SELECT 1 FROM outbox WHERE seq > ? AND op <> 'saveDraft' "
                                                       "AND state = 'queued' LIMIT 1"),
                                        std::move(args));
        const local_db::SqlResultSet found = co_await std::move(finding);
        if (!found.rows.empty()) {
            endSettle(state);
        }
    } catch (...) {
        // Unreadable: the wait ends with its sleep.
    }
}

}  // namespace

// Returns at once when no sleep function is set. The caller is not told whether the sleep or a
// later write ended the wait.
QCoro::Task<void> ChatHandlerContext::settle(const OutboxEntry &entry, std::chrono::milliseconds span) const {
    if (!sleep) {
        co_return;
    }
    auto state = std::make_shared<SettleState>();
    const qint64 seq = entry.seq;
    if (database) {
        // The database holds this connection, so a strong pointer in the lambda would have the
        // database keep itself alive.
        std::weak_ptr<local_db::OrgDatabase> weakDb = database;
        // Connected before the first lookup, so that a write arriving between the two is not
        // missed. If the database goes away, Qt drops the connection and the sleep still ends the
        // wait.
        state->watch = QObject::connect(
            database.get(), &local_db::GeneratedDatabase::tablesUpdated, database.get(),
            [weakDb, seq, state](const local_db::TableUpdateSet &updates) {
                for (const auto &u : updates) {
                    if (u.table == QLatin1String("outbox")) {
                        if (auto db = weakDb.lock()) {
                            endIfWriteBehind(db, seq, state);
                        }
                        return;
                    }
                }
            });
        // A send queued before the wait began counts too.
        endIfWriteBehind(database, seq, state);
    }
    sleepThenEnd(sleep, span, state);
    SettleAwaiter awaiter{state};
    co_await awaiter;
}

// Excludes the entry's own row but counts earlier and later ones in whatever state. For seq 5 on
// one message, a row with seq 9 on that message gives true. Takes a session, so it can also run
// inside a transaction.
QCoro::Task<bool> ChatHandlerContext::othersQueued(local_db::DatabaseSession &session, const OutboxEntry &entry) {
    SqlArgs args{entry.entityTable, entry.entityId, entry.seq};
    const local_db::SqlResultSet found = co_await session.customSelect(
        QStringLiteral("SELECT 1 FROM outbox WHERE entity_table = ? AND entity_id = ? AND seq <> ? LIMIT 1"),
        std::move(args));
    co_return !found.rows.empty();
}

QCoro::Task<void> ChatHandlerContext::writeBack(const OutboxEntry &entry, QString table,
                                                std::optional<QJsonObject> row) const {
    if (!database || !row) {
        co_return;
    }
    try {
        if (co_await othersQueued(*database, entry)) {
            co_return;
        }
        const QDateTime now = clock ? clock() : systemNow();
        QList<local_db::ServerRow> rows{*row};
        co_await local_db::upsertRows(*database, table, std::move(rows), now);
    } catch (...) {
        // The backend has answered; a failed local step leaves the row as it was.
    }
}

// await-safe: every caller awaits this at once (`co_await context().restore(...)`), holding `entry` and the context
QCoro::Task<void> ChatHandlerContext::restore(const OutboxEntry &entry, std::optional<QJsonObject> row) const {
    if (!database || !row) {
        co_return;
    }
    try {
        if (co_await othersQueued(*database, entry)) {
            co_return;
        }
        const QDateTime now = clock ? clock() : systemNow();
        // One transaction, so the row is not marked synced without also getting the backend's
        // values.
        auto tx = database->transaction();
        co_await local_db::setLocalState(*database, QStringLiteral("messages"), entry.entityId,
                                         local_db::LocalState::synced, tx.get());
        QList<local_db::ServerRow> rows{*row};
        co_await local_db::upsertRows(*database, QStringLiteral("messages"), std::move(rows), now, tx.get());
        co_await tx->commit();
    } catch (...) {
    }
}

// await-safe: every caller awaits this at once (`co_await context().forget(...)`), holding `entry` and the context
QCoro::Task<void> ChatHandlerContext::forget(const OutboxEntry &entry) const {
    if (!database) {
        co_return;
    }
    try {
        // If the same reaction has been queued again since, its local row stays.
        if (co_await othersQueued(*database, entry)) {
            co_return;
        }
        QStringList ids{entry.entityId};
        co_await local_db::deleteRows(*database, QStringLiteral("reactions"), std::move(ids), true);
    } catch (...) {
    }
}

QCoro::Task<void> ChatHandlerContext::readPositionApplied(const OutboxEntry &entry, QString conversationId,
                                                          std::optional<qint64> readAt) const {
    if (!database || !readAt) {
        co_return;
    }
    try {
        auto tx = database->transaction();
        // Checked inside the transaction that writes, unlike in the methods above. With another
        // entry queued, the commit has nothing to store.
        if (!co_await othersQueued(*tx, entry)) {
            co_await sync::applyServerReadPosition(*database, conversationId, remote->currentUserId(), *readAt,
                                                   tx.get());
        }
        co_await tx->commit();
    } catch (...) {
    }
}

// A malformed payload would fail the same way on each attempt, so it is caught first and made
// permanent; other errors are left to the classifier.
QCoro::Task<OutboxResult> ChatHandler::replay(OutboxEntry entry) {
    try {
        OutboxResult result = co_await run(std::move(entry));
        co_return result;
    } catch (const ChatPayloadError &) {
        co_return OutboxResult::permanent(QStringLiteral("bad_payload"));
    } catch (...) {
        co_return outbox::classifyOutboxError(std::current_exception());
    }
}

// Only an answer from the backend is captured, as `value` or `failure`. Other exceptions, such as
// a lost connection, pass through to the caller.
QCoro::Task<BackendAnswer<bool>> backendAnswer(QCoro::Task<void> call) {
    BackendAnswer<bool> answer;
    try {
        co_await std::move(call);
        answer.value = true;
    } catch (const PostgrestException &) {
        answer.failure = std::current_exception();
    }
    co_return answer;
}

// An `exception_ptr` can only be inspected by rethrowing it. Null and other exception types both
// give nullopt.
std::optional<PostgrestException> postgrestError(const std::exception_ptr &error) {
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// An error without a code gives an empty string, so callers can compare without a check.
QString pgCode(const PostgrestException &error) { return error.code.value_or(QString()); }

// Thrown within `run`, this error becomes the permanent `bad_payload` result in `replay`.
QString conversationOf(const OutboxEntry &entry) {
    if (!entry.conversationId) {
        throw ChatPayloadError(QStringLiteral("conversation_id"));
    }
    return *entry.conversationId;
}

}  // namespace vantery::messages
