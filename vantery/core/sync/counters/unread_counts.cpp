/*
 * Keeps the unread and mention numbers of a conversation in step with the messages stored locally.
 * The counting rule exists twice, as SQL for a recount over a span of time and as C++ tests for a
 * single row, and the two must change together. A new read position either zeroes the counters,
 * subtracts what was counted in a span, or leads to a recount from that position. Position and
 * counters are written through one transaction, so a reader does not see one without the other.
 * The watched stream turns the stored rows into a map for listeners.
 */
#include "vantery/core/sync/counters/unread_counts.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/work_tables.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/counters/chat_kinds.h"
#include "vantery/core/sync/counters/counter_sql.h"

namespace vantery::sync {

using local_db::OrgDatabase;
using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::Transaction;
using namespace counter_sql;

namespace {

// Unread and mentioning top-level messages of conversation ?1 for user ?2, created after ?3
// and, when ?4 is not NULL, at or before it.
QString countSql() {
    // Column 0 is the unread sum and column 1 the mention sum, the order countMessages reads them
    // in. The sender, system and call tests sit in the first CASE rather than in WHERE, so a
    // system message or the user's own can still add a mention. The lower bound is exclusive and
    // the upper one inclusive, so two adjoining spans do not count a message twice. Over no rows
    // sum gives NULL, which coalesce turns into 0.
    return QStringLiteral(
               "SELECT coalesce(sum(CASE WHEN msg.kind <> 'system' AND (msg.sender_id IS NULL OR msg.sender_id <> ?2) "
               "AND (msg.kind <> 'call' OR msg.body IN ('missed', 'cancelled')) "
               "THEN 1 ELSE 0 END), 0), coalesce(sum(CASE WHEN ") +
           mentionsUserSql(QStringLiteral("?2")) +
           QStringLiteral(
               " THEN 1 ELSE 0 END), 0) FROM messages msg WHERE msg.conversation_id = ?1 AND msg.parent_id IS NULL "
               "AND msg.deleted_at IS NULL AND msg.created_at > ?3 AND (?4 IS NULL OR msg.created_at <= ?4) AND ") +
           shownInChatSql();
}

QCoro::Task<UnreadCounts> countMessages(Transaction &tx, QString conversationId, QString userId, qint64 from,
                                        std::optional<qint64> upTo) {
    // The order here is the numbering ?1 to ?4 in countSql. Without upTo the span is open at its
    // end.
    SqlArgs args{conversationId, userId, from, optionalArg(upTo)};
    const SqlResultSet result = co_await tx.customSelect(countSql(), std::move(args));
    co_return UnreadCounts{intAt(result, 0).value_or(0), intAt(result, 1).value_or(0)};
}

QCoro::Task<void> setCounts(Transaction &tx, QString conversationId, UnreadCounts counts) {
    co_await counter_sql::setCounts(tx, kConversationCounters, conversationId, counts.unread, counts.mentions);
}

bool countsAtAll(const local_db::MessageRow &message, std::optional<qint64> readAt) {
    // Row counterpart of the WHERE clause in countSql. The test of readAt comes first because the
    // comparison dereferences it. A message created exactly at the position is read: with readAt
    // 200, a createdAt of 200 fails and 201 passes.
    return readAt && message.createdAt > *readAt && !message.parentId && kindShownInChat(message.kind) &&
           !message.deletedAt;
}

}  // namespace

QString UnreadCounts::toString() const { return QStringLiteral("UnreadCounts(%1, %2)").arg(unread).arg(mentions); }

bool countsAsUnread(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt) {
    // A message without a sender is not the user's own, matching the IS NULL branch in the SQL, so
    // it can count as unread.
    const bool mine = message.senderId && *message.senderId == userId;
    // A call notice is news only of a ring not taken (callNoticeIsNews; the SQL above says the same).
    return countsAtAll(message, readAt) && message.kind != QLatin1String("system") && !mine &&
           (message.kind != QLatin1String("call") || callNoticeIsNews(message.body, false));
}

bool countsAsMention(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt) {
    // Neither sender nor "system" is excluded here, so a row can be a mention without being
    // unread.
    return countsAtAll(message, readAt) && message.mentionIds.contains(userId);
}

QCoro::Task<bool> inHiddenThread(OrgDatabase &db, const local_db::MessageRow &message) {
    if (!message.parentId) {
        co_return false;
    }
    SqlArgs args{QString(*message.parentId)};
    // A root that is not stored gives no row, and the reply is then treated as visible.
    const SqlResultSet result = co_await db.customSelect(
        QStringLiteral("SELECT 1 FROM messages WHERE id = ? AND kind NOT IN ") + chatKindsSql(), std::move(args));
    co_return !result.rows.empty();
}

QCoro::Task<QSet<QString>> hiddenThreadRoots(OrgDatabase &db, QStringList rootIds) {
    QSet<QString> hidden;
    if (rootIds.isEmpty()) {
        co_return hidden;
    }
    // The ids travel as one JSON array in a single parameter, so the statement text is the same
    // for any number of roots.
    SqlArgs args{local_db::jsonListArg(rootIds)};
    const SqlResultSet result = co_await db.customSelect(
        QStringLiteral("SELECT id FROM messages WHERE id IN (SELECT value FROM json_each(?)) AND kind NOT IN ") +
            chatKindsSql(),
        std::move(args));
    for (const auto &row : result.rows) {
        hidden.insert(std::get<QString>(row.front()));
    }
    co_return hidden;
}

QCoro::Task<void> markConversationReadLocally(OrgDatabase &db, QString conversationId, std::optional<QString> messageId,
                                              std::optional<qint64> readAt, Transaction *outer) {
    auto tx = local_db::transactionWithin(db, outer);
    // The counters are cleared even when readAt is missing or older than the stored position; only
    // the position update below is guarded.
    co_await setCounts(*tx, conversationId, UnreadCounts());
    if (readAt) {
        SqlArgs args{*readAt, optionalArg(messageId), conversationId};
        // One guard covers both columns, so position and message id move together: with 500
        // stored, 400 changes neither and 600 sets both. A missing message id keeps the stored one
        // while the time still moves.
        co_await tx->customUpdate(QStringLiteral("UPDATE conversation_state SET last_read_at = ?1, "
                                                 "last_read_message_id = coalesce(?2, last_read_message_id) "
                                                 "WHERE conversation_id = ?3 AND (last_read_at IS NULL OR "
                                                 "last_read_at < ?1)"),
                                  std::move(args));
    }
    co_await tx->commit();
}

QCoro::Task<void> applyReadPositionMove(OrgDatabase &db, QString conversationId, std::optional<qint64> oldReadAt,
                                        QString userId, qint64 newReadAt, Transaction *outer) {
    // A move backwards or to the same time reads nothing new, so it leaves before a transaction is
    // opened.
    if (oldReadAt && *oldReadAt >= newReadAt) {
        co_return;
    }
    auto tx = local_db::transactionWithin(db, outer);
    SqlArgs newestArgs{conversationId};
    // The newest known time is the later of the newest shown non-system message stored here and
    // the conversation's last_message_at, which can be ahead of the stored messages. The
    // two-argument max of SQLite gives NULL if either side is NULL, hence a coalesce to 0 on each.
    const SqlResultSet newest = co_await tx->customSelect(
        QStringLiteral("SELECT max(coalesce((SELECT max(msg.created_at) FROM messages msg WHERE msg.conversation_id = "
                       "?1 AND msg.kind <> 'system' AND ") +
            shownInChatSql() +
            QStringLiteral("), 0), coalesce((SELECT last_message_at FROM conversations WHERE id = ?1), 0))"),
        std::move(newestArgs));
    // Reaching the newest clears the counters outright, which also removes whatever they held
    // beyond the messages stored here.
    if (newReadAt >= intAt(newest).value_or(0)) {
        co_await setCounts(*tx, conversationId, UnreadCounts());
    } else if (oldReadAt) {
        // Subtracts the messages after the old position up to and including the new one: 5 unread
        // and 4 mentions with 2 of each in the span become 3 and 2. Passing tx keeps the
        // subtraction in this transaction.
        const UnreadCounts read = co_await countMessages(*tx, conversationId, userId, *oldReadAt, newReadAt);
        co_await adjustUnreadCounts(db, conversationId, -read.unread, -read.mentions, tx.get());
    }
    // Without a known start there is nothing to subtract: the counters stay.
    co_await tx->commit();
}

QCoro::Task<void> adjustUnreadCounts(OrgDatabase &db, QString conversationId, qint64 unreadDelta, qint64 mentionDelta,
                                     Transaction *outer) {
    co_await adjustCounts(db, kConversationCounters, conversationId, unreadDelta, mentionDelta, outer);
}

QCoro::Task<void> applyServerReadPosition(OrgDatabase &db, QString conversationId, std::optional<QString> userId,
                                          qint64 readAt, Transaction *outer) {
    if (!userId) {
        co_return;
    }
    auto tx = local_db::transactionWithin(db, outer);
    SqlArgs stateArgs{conversationId};
    const SqlResultSet state = co_await tx->customSelect(
        QStringLiteral("SELECT last_read_at FROM conversation_state WHERE conversation_id = ?"), std::move(stateArgs));
    // A missing state row is not created here. Nothing has been written yet, so there is nothing
    // to commit.
    if (state.rows.empty()) {
        co_return;
    }
    const std::optional<qint64> stored = intAt(state);
    // With 700 stored and 600 from the server the count starts after 700, so a late confirmation
    // does not bring back messages read since.
    const qint64 effective = stored ? std::max(*stored, readAt) : readAt;
    if (!stored || *stored < readAt) {
        SqlArgs args{effective, conversationId};
        co_await tx->customUpdate(
            QStringLiteral("UPDATE conversation_state SET last_read_at = ? WHERE conversation_id = ?"),
            std::move(args));
    }
    // The recount runs even when the position did not move, and replaces the counters whatever
    // they held before.
    const UnreadCounts counts = co_await countMessages(*tx, conversationId, *userId, effective, std::nullopt);
    co_await setCounts(*tx, conversationId, counts);
    co_await tx->commit();
}

std::shared_ptr<UnreadCountsStream> watchUnreadCounts(std::shared_ptr<OrgDatabase> db) {
    auto map = [](const SqlResultSet &result) {
        UnreadCountsMap counts;
        for (const auto &row : result.rows) {
            // get_if gives a null pointer when the column holds another type: a row without a text
            // id is skipped, and a count that is not an integer reads as 0.
            const auto *id = std::get_if<QString>(&row[0]);
            const auto *unread = std::get_if<qint64>(&row[1]);
            const auto *mentions = std::get_if<qint64>(&row[2]);
            if (id) {
                counts.insert(*id, UnreadCounts{unread ? *unread : 0, mentions ? *mentions : 0});
            }
        }
        return counts;
    };
    return std::make_shared<UnreadCountsStream>(
        std::move(db), QStringLiteral("SELECT conversation_id, unread_count, mention_count FROM conversation_state"),
        SqlArgs{}, QSet<QString>{QStringLiteral("conversation_state")}, std::move(map));
}

const ProviderFamily<std::shared_ptr<UnreadCountsStream>, QString> unreadCountsProvider(
    QStringLiteral("unreadCountsProvider"),
    [](Ref &ref, const QString &orgId) { return watchUnreadCounts(ref.watch(local_db::orgDbProvider(orgId))); });

}  // namespace vantery::sync
