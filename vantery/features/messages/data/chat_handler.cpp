#include "vantery/features/messages/data/chat_handler.h"

#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/sync/counters/unread_counts.h"

namespace vantery::messages {

using local_db::SqlArgs;

qint64 ChatHandlerContext::nowMicros() const { return local_db::toMicros(clock ? clock() : systemNow()); }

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

QCoro::Task<void> ChatHandlerContext::restore(const OutboxEntry &entry, std::optional<QJsonObject> row) const {
    if (!database || !row) {
        co_return;
    }
    try {
        if (co_await othersQueued(*database, entry)) {
            co_return;
        }
        const QDateTime now = clock ? clock() : systemNow();
        auto tx = database->transaction();
        co_await local_db::setLocalState(*database, QStringLiteral("messages"), entry.entityId,
                                         local_db::LocalState::synced, tx.get());
        QList<local_db::ServerRow> rows{*row};
        co_await local_db::upsertRows(*database, QStringLiteral("messages"), std::move(rows), now, tx.get());
        co_await tx->commit();
    } catch (...) {
    }
}

QCoro::Task<void> ChatHandlerContext::forget(const OutboxEntry &entry) const {
    if (!database) {
        co_return;
    }
    try {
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
        if (!co_await othersQueued(*tx, entry)) {
            co_await sync::applyServerReadPosition(*database, conversationId, remote->currentUserId(), *readAt,
                                                   tx.get());
        }
        co_await tx->commit();
    } catch (...) {
    }
}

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

QString pgCode(const PostgrestException &error) { return error.code.value_or(QString()); }

QString conversationOf(const OutboxEntry &entry) {
    if (!entry.conversationId) {
        throw ChatPayloadError(QStringLiteral("conversation_id"));
    }
    return *entry.conversationId;
}

}  // namespace vantery::messages
