/*
 * Replays queued read marks, follow changes and "mark all read" requests against the backend, then
 * brings the local thread rows in line with the answer. Each run makes its remote call first,
 * turns a failure into an outbox result, and does the local work afterwards in a transaction of
 * its own. The settling steps share threadWritesQueued, which holds a row back while another
 * outbox entry still concerns its thread. Since the entry being replayed may itself still be in
 * the outbox, its sequence number is passed along so that it does not block itself.
 */
#include "vantery/features/messages/data/thread_state_handlers.h"

#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/sync/counters/thread_counters.h"

namespace vantery::messages {

using local_db::LocalState;
using local_db::OrgDatabase;
using local_db::SqlArgs;
using local_db::Transaction;

namespace {

// The name given to setLocalState and upsertRows and compared with an entry's entity_table. The
// SQL written out here addresses thread_state instead, so the two names are not interchangeable.
const QString kThreadTable = QStringLiteral("thread_user_state");

// Without a position from the server just the local state changes; the row keeps the position it
// has.
QCoro::Task<void> applyThreadReadPosition(OrgDatabase &db, Transaction &tx, QString rootId,
                                          std::optional<QString> userId, std::optional<qint64> readAt) {
    if (readAt) {
        co_await sync::applyServerThreadReadPosition(db, rootId, userId, *readAt, &tx);
    }
    co_await local_db::setLocalState(db, kThreadTable, rootId, LocalState::synced, &tx);
}

// The row counts as synced even if the answer carries no usable record. An answer lacking a text
// root_id or conversation_id is not stored, and the follow columns keep what the local change
// wrote.
QCoro::Task<void> writeServerFollow(OrgDatabase &db, Transaction &tx, QJsonObject row, QDateTime now, QString rootId) {
    co_await local_db::setLocalState(db, kThreadTable, rootId, LocalState::synced, &tx);
    if (row.value(QLatin1String("root_id")).isString() && row.value(QLatin1String("conversation_id")).isString()) {
        QList<local_db::ServerRow> rows{row};
        co_await local_db::upsertRows(db, kThreadTable, std::move(rows), now, &tx);
    }
}

// The follow state back as it was before the change.
QCoro::Task<void> restoreFollow(OrgDatabase &db, Transaction &tx, OutboxEntry entry) {
    const ThreadFollowPayload payload = ThreadFollowPayload::fromJson(entry.payload);
    const std::optional<ThreadFollowBase> base = ThreadFollowBase::fromJson(entry.base);
    // Without a recorded earlier state there is nothing to put back, so the row is treated like
    // one the server may never have had.
    if (!base) {
        co_await forgetThreadRow(db, tx, payload.rootId, entry.seq);
        co_return;
    }
    // Flags are stored as 0 or 1 and a missing source as NULL: a base that was following, with no
    // source and not opted out, binds 1, NULL, 0.
    SqlArgs args{qint64(base->following ? 1 : 0),
                 base->followSource ? local_db::SqlValue(*base->followSource) : local_db::SqlValue(nullptr),
                 qint64(base->optedOut ? 1 : 0), payload.rootId};
    co_await tx.customUpdate(QStringLiteral("UPDATE thread_state SET following = ?, follow_source = ?, opted_out = ?, "
                                            "local_state = 'synced' WHERE root_id = ?"),
                             std::move(args));
}

// Local steps run in one transaction; their errors never change the handler's result.
QCoro::Task<void> localReadMark(OrgDatabase &db, QString rootId, qint64 seq, std::optional<QString> userId,
                                std::optional<qint64> readAt) {
    // The queue is checked in the same transaction that writes the row, so the check and the write
    // work on one state of the database.
    auto tx = db.transaction();
    if (!co_await threadWritesQueued(*tx, rootId, seq)) {
        co_await applyThreadReadPosition(db, *tx, rootId, userId, readAt);
    }
    co_await tx->commit();
}

QCoro::Task<void> localForget(OrgDatabase &db, QString rootId, qint64 seq) {
    auto tx = db.transaction();
    co_await forgetThreadRow(db, *tx, rootId, seq);
    co_await tx->commit();
}

QCoro::Task<void> localFollow(OrgDatabase &db, QString rootId, qint64 seq, QJsonObject row, QDateTime now) {
    auto tx = db.transaction();
    // With another change of this thread waiting, the server's answer is left out, as it would
    // overwrite what the user has done since.
    if (!co_await threadWritesQueued(*tx, rootId, seq)) {
        co_await writeServerFollow(db, *tx, row, now, rootId);
    }
    co_await tx->commit();
}

QCoro::Task<void> localRestoreFollow(OrgDatabase &db, OutboxEntry entry) {
    auto tx = db.transaction();
    co_await restoreFollow(db, *tx, entry);
    co_await tx->commit();
}

// Passes no list of roots, so all unsynced thread rows are considered.
QCoro::Task<void> localSettleAll(OrgDatabase &db, qint64 seq) {
    auto tx = db.transaction();
    co_await settleThreadRows(db, *tx, seq);
    co_await tx->commit();
}

}  // namespace

// Three kinds of entry count: one filed under this thread's row, any "mark all", and a send whose
// parent is the root. A plain send keeps parent_id at the top of its payload and one with an
// attachment keeps it under "message"; the path that is absent yields NULL and does not match. For
// seq 7, a queue of 7 and a reply to the root at 9 gives true, a queue of 7 alone gives false.
QCoro::Task<bool> threadWritesQueued(local_db::DatabaseSession &session, QString rootId, qint64 seq) {
    SqlArgs args{kThreadTable, rootId, seq};
    const local_db::SqlResultSet found = co_await session.customSelect(
        QStringLiteral("SELECT 1 FROM outbox o WHERE o.seq <> ?3 AND ((o.entity_table = ?1 AND o.entity_id = ?2) "
                       "OR o.op = 'markAllThreadsRead' OR (o.op IN ('sendMessage', 'sendMessageWithAttachment') "
                       "AND (json_extract(o.payload, '$.parent_id') = ?2 OR "
                       "json_extract(o.payload, '$.message.parent_id') = ?2))) LIMIT 1"),
        std::move(args));
    co_return !found.rows.empty();
}

QCoro::Task<void> settleThreadRows(OrgDatabase &db, Transaction &tx, qint64 seq, std::optional<QStringList> rootIds) {
    QString sql = QStringLiteral("SELECT root_id FROM thread_state WHERE local_state <> 'synced'");
    SqlArgs args;
    // The ids travel as one JSON parameter, however many there are. An empty list selects no row,
    // whereas no list at all selects every unsynced one.
    if (rootIds) {
        sql += QStringLiteral(" AND root_id IN (SELECT value FROM json_each(?))");
        args.push_back(local_db::jsonListArg(*rootIds));
    }
    const local_db::SqlResultSet rows = co_await tx.customSelect(sql, std::move(args));
    for (const auto &row : rows.rows) {  // await-safe: over `rows`, this frame's own
        const QString rootId = std::get<QString>(row.front());
        // Asked per root, since one thread may still have a reply waiting while the next has none.
        // A waiting "mark all" holds back every row.
        if (!co_await threadWritesQueued(tx, rootId, seq)) {
            co_await local_db::setLocalState(db, kThreadTable, rootId, LocalState::synced, &tx);
        }
    }
}

QCoro::Task<void> replySent(OrgDatabase &db, Transaction &tx, std::optional<QString> broadcastId,
                            std::optional<QString> parentId, qint64 seq) {
    if (broadcastId) {
        SqlArgs args{*broadcastId};
        // The condition on broadcast_of_id confines the update to a channel copy; an id that names
        // an ordinary message changes nothing.
        co_await tx.customUpdate(QStringLiteral("UPDATE messages SET local_state = 'synced' WHERE id = ? AND "
                                                "broadcast_of_id IS NOT NULL"),
                                 std::move(args));
    }
    if (parentId) {
        QStringList roots{*parentId};
        co_await settleThreadRows(db, tx, seq, std::move(roots));
    }
}

QCoro::Task<void> forgetThreadRow(OrgDatabase &db, Transaction &tx, QString rootId, qint64 seq) {
    if (co_await threadWritesQueued(tx, rootId, seq)) {
        co_return;
    }
    SqlArgs args{rootId};
    // Rows with neither a state_id nor a fetched_at exist locally alone and are deleted. A row
    // with either value stays and is marked synced by the step after it.
    co_await tx.customUpdate(
        QStringLiteral("DELETE FROM thread_state WHERE root_id = ? AND state_id IS NULL AND fetched_at IS NULL"),
        std::move(args));
    co_await local_db::setLocalState(db, kThreadTable, rootId, LocalState::synced, &tx);
}

QCoro::Task<OutboxResult> MarkThreadReadHandler::run(OutboxEntry entry) {
    const MarkThreadReadPayload payload = MarkThreadReadPayload::fromJson(entry.payload);
    const auto db = context().database;
    auto call = context().remote->markThreadRead(payload.rootId, payload.messageId);
    const auto answer = co_await backendAnswer(std::move(call));
    if (const std::exception_ptr failure = answer.failure) {
        // P0002 is PostgreSQL's "no data found", read here as a thread that no longer exists: the
        // entry is dropped, since repeating it could not succeed. Other codes go to the general
        // classification and leave the local row untouched.
        if (pgCode(*postgrestError(failure)) != QLatin1String("P0002")) {
            co_return outbox::classifyOutboxError(failure);
        }
        if (db) {
            try {
                co_await localForget(*db, payload.rootId, entry.seq);
            } catch (...) {
            }
        }
        co_return OutboxResult::dropped(QStringLiteral("thread_not_found"));
    }
    if (db) {
        try {
            // The answer may hold no read position even on success; then the row is just marked
            // synced.
            co_await localReadMark(*db, payload.rootId, entry.seq, context().remote->currentUserId(), *answer.value);
        } catch (...) {
        }
    }
    co_return OutboxResult::done();
}

QCoro::Task<OutboxResult> SetThreadFollowHandler::run(OutboxEntry entry) {
    const ThreadFollowPayload payload = ThreadFollowPayload::fromJson(entry.payload);
    const auto db = context().database;
    auto call = context().remote->setThreadFollow(payload.rootId, payload.following);
    const auto answer = co_await backendAnswer(std::move(call));
    if (const std::exception_ptr failure = answer.failure) {
        if (pgCode(*postgrestError(failure)) != QLatin1String("P0002")) {
            co_return outbox::classifyOutboxError(failure);
        }
        if (db) {
            try {
                // The local row already shows the refused choice, so it is put back to the
                // recorded base, not merely marked synced.
                co_await localRestoreFollow(*db, entry);
            } catch (...) {
            }
        }
        co_return OutboxResult::dropped(QStringLiteral("thread_not_found"));
    }
    if (db) {
        try {
            co_await localFollow(*db, payload.rootId, entry.seq, *answer.value,
                                 context().clock ? context().clock() : systemNow());
        } catch (...) {
        }
    }
    co_return OutboxResult::done();
}

QCoro::Task<void> SetThreadFollowHandler::discarded(OutboxEntry entry, Transaction &transaction) {
    const auto db = context().database;
    if (!db) {
        co_return;
    }
    try {
        // Runs inside the caller's transaction. The nested one confines a failure to this restore,
        // and swallowing the error lets the discard itself go on.
        auto tx = transaction.nested();
        const ThreadFollowPayload payload = ThreadFollowPayload::fromJson(entry.payload);
        // If another entry still concerns the thread, restoring the base would undo a change that
        // is yet to be sent.
        if (!co_await threadWritesQueued(*tx, payload.rootId, entry.seq)) {
            co_await restoreFollow(*db, *tx, entry);
        }
        co_await tx->commit();
    } catch (...) {
    }
}

QCoro::Task<OutboxResult> MarkAllThreadsReadHandler::run(OutboxEntry entry) {
    const MarkAllThreadsReadPayload payload = MarkAllThreadsReadPayload::fromJson(entry.payload);
    OutboxResult result = OutboxResult::done();
    auto call = context().remote->markAllThreadsRead(payload.orgId, payload.upto);
    const auto answer = co_await backendAnswer(std::move(call));
    if (const std::exception_ptr failure = answer.failure) {
        const QString code = pgCode(*postgrestError(failure));
        // 42501 is PostgreSQL's "insufficient privilege". It and P0002 do not return here but fall
        // through to the settling below; any other code returns at once and the rows stay
        // unsynced.
        if (code != QLatin1String("P0002") && code != QLatin1String("42501")) {
            co_return outbox::classifyOutboxError(failure);
        }
        // No longer a member: the local marks stay, the rows settle all the same.
        result = OutboxResult::dropped(QStringLiteral("not_member"));
    }
    if (const auto db = context().database) {
        try {
            // This entry is itself a "mark all", the kind that blocks every thread. Without its
            // own seq excluded, no row would settle while it is in the outbox.
            co_await localSettleAll(*db, entry.seq);
        } catch (...) {
        }
    }
    co_return result;
}

}  // namespace vantery::messages
