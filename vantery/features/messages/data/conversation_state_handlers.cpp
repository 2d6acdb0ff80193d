/*
 * Settles a queued pin or notify-level change in the local conversation_state row once the backend
 * has answered. Each handler's run sends the payload, then gives settleRow one column and a value:
 * the accepted value on success, or the one kept in the entry's base when the change is refused.
 * settleRow asks the outbox which other writes of the conversation are queued, and from that
 * decides whether to write at all and whether the row counts as synced. A discarded entry goes
 * through the same restore path, with the caller's transaction passed down.
 */
#include "vantery/features/messages/data/conversation_state_handlers.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_errors.h"

namespace vantery::messages {

using local_db::SqlArgs;
using local_db::SqlValue;
using outbox::OutboxOp;

namespace {

// The one column a settle writes: "pin_rank" or "notify_level", fixed by the handler.
struct StateChange {
    // Spliced into the SQL text, since a column name cannot be bound as a parameter. It must
    // therefore stay a literal from this file and never come from a payload.
    const char *column;
    SqlValue value;
};

// Writes the settled value unless a later change of the same setting is queued; the row becomes
// synced only when no other write of the conversation's state is queued. Errors are ignored.
QCoro::Task<void> settleRow(std::shared_ptr<local_db::OrgDatabase> db, local_db::Transaction *outer, qint64 seq,
                            QString conversationId, OutboxOp op, StateChange change) {
    if (!db) {
        co_return;
    }
    // A failed read or write in here is swallowed, so a calling run still returns its done or
    // dropped result.
    try {
        auto tx = local_db::transactionWithin(*db, outer);
        // Any other queued entry of the same op ends the settle without a write. With pin changes
        // queued as seq 4 and 7, settling 4 leaves the row alone and 7 writes it.
        if (co_await conversationStateWritesQueued(*tx, conversationId, seq, op)) {
            co_return;
        }
        // Asked again without the op: only a write of another kind can match now. If a notify
        // level is queued while a pin settles, pin_rank is written but local_state keeps its
        // value.
        const bool othersQueued = co_await conversationStateWritesQueued(*tx, conversationId, seq);
        // The order follows the question marks in the statement: value, flag, conversation id.
        SqlArgs args{change.value, qint64(othersQueued ? 1 : 0), conversationId};
        co_await tx->customUpdate(QStringLiteral("UPDATE conversation_state SET ") + QLatin1String(change.column) +
                                      QStringLiteral(" = ?, local_state = CASE WHEN ? THEN local_state ELSE "
                                                     "'synced' END WHERE conversation_id = ?"),
                                  std::move(args));
        co_await tx->commit();
    } catch (...) {
    }
}

SqlValue textOrNull(const std::optional<QString> &value) { return value ? SqlValue(*value) : SqlValue(nullptr); }

}  // namespace

QCoro::Task<bool> conversationStateWritesQueued(local_db::DatabaseSession &session, QString conversationId, qint64 seq,
                                                std::optional<OutboxOp> op) {
    // The outbox calls the entity 'conversation_user_state', although the local row is in the
    // table conversation_state.
    QString sql = QStringLiteral(
        "SELECT 1 FROM outbox WHERE entity_table = 'conversation_user_state' AND "
        "entity_id = ? AND seq <> ?");
    SqlArgs args{conversationId, seq};
    if (op) {
        sql += QStringLiteral(" AND op = ?");
        args.push_back(outbox::toName(*op));
    }
    sql += QStringLiteral(" LIMIT 1");
    const local_db::SqlResultSet found = co_await session.customSelect(sql, std::move(args));
    co_return !found.rows.empty();
}

QCoro::Task<OutboxResult> SetConversationPinHandler::run(OutboxEntry entry) {
    const ConversationPinPayload payload = ConversationPinPayload::fromJson(entry.payload);
    auto call = context().remote->setConversationPin(payload.conversationId, payload.pinRank);
    // The failure arrives as a value instead of an exception, because restore has to be awaited
    // and C++ allows no co_await inside a catch block.
    const auto reply = co_await backendAnswer(std::move(call));
    if (const std::exception_ptr failure = reply.failure) {
        const PostgrestException e = *postgrestError(failure);
        const QString code = pgCode(e);
        // 23514 is PostgreSQL's check_violation, which any check constraint can raise, so the
        // error must also mention pin_limit. A 23514 without it is classified like other failures,
        // while P0002 is dropped as not_member.
        const bool pinLimit = code == QLatin1String("23514") && errorMentions(e, QStringLiteral("pin_limit"));
        if (!pinLimit && code != QLatin1String("P0002")) {
            co_return outbox::classifyOutboxError(failure);
        }
        co_await restore(entry, nullptr);
        co_return OutboxResult::dropped(pinLimit ? QStringLiteral("pin_limit") : QStringLiteral("not_member"));
    }
    const QJsonObject &answer = *reply.value;
    // The backend's rank wins over the sent one whenever the key is present, even as null. An
    // answer with "pin_rank": null stores NULL; an answer without the key stores the sent rank.
    std::optional<QString> rank = payload.pinRank;
    if (answer.contains(QLatin1String("pin_rank"))) {
        const QJsonValue kept = answer.value(QLatin1String("pin_rank"));
        rank = kept.isString() ? std::optional<QString>(kept.toString()) : std::nullopt;
    }
    const StateChange change{"pin_rank", textOrNull(rank)};
    co_await settleRow(context().database, nullptr, entry.seq, payload.conversationId, OutboxOp::setConversationPin,
                       change);
    co_return OutboxResult::done();
}

QCoro::Task<void> SetConversationPinHandler::restore(OutboxEntry entry, local_db::Transaction *outer) {
    // Without a base the rank goes back to NULL, whereas the notify level is left as it is in that
    // case.
    const std::optional<QString> rank =
        entry.base ? ConversationPinPayload::fromJson(*entry.base).pinRank : std::nullopt;
    const StateChange change{"pin_rank", textOrNull(rank)};
    co_await settleRow(context().database, outer, entry.seq, entry.entityId, OutboxOp::setConversationPin, change);
}

QCoro::Task<void> SetConversationPinHandler::discarded(OutboxEntry entry, local_db::Transaction &transaction) {
    co_await restore(entry, &transaction);
}

QCoro::Task<OutboxResult> SetNotifyLevelHandler::run(OutboxEntry entry) {
    const NotifyLevelPayload payload = NotifyLevelPayload::fromJson(entry.payload);
    // An exception leaves run from here unhandled. Only the answer false, no row changed, restores
    // the earlier level and drops the entry.
    const bool changed = co_await context().remote->setNotifyLevel(payload.conversationId, payload.notifyLevel);
    if (!changed) {
        co_await restore(entry, nullptr);
        co_return OutboxResult::dropped(QStringLiteral("not_member"));
    }
    const StateChange change{"notify_level", payload.notifyLevel};
    co_await settleRow(context().database, nullptr, entry.seq, payload.conversationId, OutboxOp::setNotifyLevel,
                       change);
    co_return OutboxResult::done();
}

QCoro::Task<void> SetNotifyLevelHandler::restore(OutboxEntry entry, local_db::Transaction *outer) {
    if (!entry.base) {
        co_return;  // no earlier level known: the current one stays
    }
    const NotifyLevelPayload before = NotifyLevelPayload::fromJson(*entry.base);
    const StateChange change{"notify_level", before.notifyLevel};
    co_await settleRow(context().database, outer, entry.seq, entry.entityId, OutboxOp::setNotifyLevel, change);
}

QCoro::Task<void> SetNotifyLevelHandler::discarded(OutboxEntry entry, local_db::Transaction &transaction) {
    co_await restore(entry, &transaction);
}

}  // namespace vantery::messages
