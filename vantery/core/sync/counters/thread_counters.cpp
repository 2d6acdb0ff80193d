#include "vantery/core/sync/counters/thread_counters.h"

#include <array>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/work_tables.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/counters/counter_sql.h"

namespace vantery::sync {

using local_db::OrgDatabase;
using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::Transaction;
using namespace counter_sql;

namespace {

constexpr std::array<std::pair<ThreadFollowSource, const char *>, 5> kSources{{
    {ThreadFollowSource::author, "author"},
    {ThreadFollowSource::replied, "replied"},
    {ThreadFollowSource::mentioned, "mentioned"},
    {ThreadFollowSource::quoted, "quoted"},
    {ThreadFollowSource::manual, "manual"},
}};

struct ReplyCounts {
    qint64 unread = 0;
    qint64 mentions = 0;
};

// Whether root `root` (an SQL expression) is a work item, or a stored message of that kind.
QString itemThreadSql(const QString &root) {
    return QStringLiteral("(EXISTS (SELECT 1 FROM work_items WHERE id = ") + root +
           QStringLiteral(") OR EXISTS (SELECT 1 FROM messages WHERE id = ") + root +
           QStringLiteral(" AND kind = 'work_item'))");
}

QCoro::Task<bool> isItemThreadIn(local_db::DatabaseSession &session, QString rootId) {
    SqlArgs args{rootId};
    const SqlResultSet result =
        co_await session.customSelect(QStringLiteral("SELECT ") + itemThreadSql(QStringLiteral("?1")), std::move(args));
    co_return intAt(result).value_or(0) != 0;
}

// The counted replies of root ?1 for user ?2 after ?3 and, when ?4 is not NULL, at or before it;
// mentions are 0 in a work item's thread.
QCoro::Task<ReplyCounts> countReplies(Transaction &tx, QString rootId, QString userId, qint64 from,
                                      std::optional<qint64> upTo) {
    SqlArgs args{rootId, userId, from, optionalArg(upTo)};
    const SqlResultSet result = co_await tx.customSelect(
        QStringLiteral("SELECT count(*), coalesce(sum(CASE WHEN ") + mentionsUserSql(QStringLiteral("?2")) +
            QStringLiteral(" THEN 1 ELSE 0 END), 0) FROM messages msg WHERE msg.parent_id = ?1 AND msg.kind = 'text' "
                           "AND msg.deleted_at IS NULL AND (msg.sender_id IS NULL OR msg.sender_id <> ?2) "
                           "AND msg.created_at > ?3 AND (?4 IS NULL OR msg.created_at <= ?4)"),
        std::move(args));
    ReplyCounts counts{intAt(result, 0).value_or(0), intAt(result, 1).value_or(0)};
    if (counts.mentions > 0 && co_await isItemThreadIn(tx, rootId)) {
        counts.mentions = 0;
    }
    co_return counts;
}

QCoro::Task<void> setCounts(Transaction &tx, QString rootId, ReplyCounts counts) {
    co_await counter_sql::setCounts(tx, kThreadCounters, rootId, counts.unread, counts.mentions);
}

// The stored read position of the root's row; the outer optional is empty without a row.
QCoro::Task<std::optional<std::optional<qint64>>> storedReadAt(Transaction &tx, QString rootId) {
    SqlArgs args{rootId};
    const SqlResultSet result = co_await tx.customSelect(
        QStringLiteral("SELECT last_read_at FROM thread_state WHERE root_id = ?"), std::move(args));
    if (result.rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<std::optional<qint64>> stored{intAt(result)};
    co_return stored;
}

bool countsAtAll(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt) {
    return readAt && message.parentId && message.createdAt > *readAt && message.kind == QLatin1String("text") &&
           !message.deletedAt && (!message.senderId || *message.senderId != userId);
}

}  // namespace

QString threadFollowSourceName(ThreadFollowSource source) {
    for (const auto &[value, name] : kSources) {
        if (value == source) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

std::optional<ThreadFollowSource> parseThreadFollowSource(const std::optional<QString> &text) {
    if (!text) {
        return std::nullopt;
    }
    for (const auto &[value, name] : kSources) {
        if (*text == QLatin1String(name)) {
            return value;
        }
    }
    return std::nullopt;
}

ThreadState threadStateFromRow(const local_db::ThreadStateRow &row) {
    return ThreadState{row.rootId,   row.conversationId, row.following,   parseThreadFollowSource(row.followSource),
                       row.optedOut, row.lastReadAt,     row.unreadCount, row.mentionCount};
}

QString ThreadTotals::toString() const {
    return QStringLiteral("ThreadTotals(%1, %2, %3)").arg(unreadThreads).arg(badgeThreads).arg(mentions);
}

bool countsAsThreadUnread(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt) {
    return countsAtAll(message, userId, readAt);
}

bool countsAsThreadMention(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt) {
    return countsAtAll(message, userId, readAt) && message.mentionIds.contains(userId);
}

QCoro::Task<bool> isItemThread(OrgDatabase &db, QString rootId) {
    const bool item = co_await isItemThreadIn(db, rootId);
    co_return item;
}

QCoro::Task<QSet<QString>> itemThreadRoots(OrgDatabase &db, QStringList rootIds) {
    QSet<QString> items;
    if (rootIds.isEmpty()) {
        co_return items;
    }
    SqlArgs args{local_db::jsonListArg(rootIds)};
    const SqlResultSet result =
        co_await db.customSelect(QStringLiteral("SELECT root.value FROM json_each(?) AS root WHERE ") +
                                     itemThreadSql(QStringLiteral("root.value")),
                                 std::move(args));
    for (const auto &row : result.rows) {
        items.insert(std::get<QString>(row.front()));
    }
    co_return items;
}

QString countingThreadStatesSql() {
    return QStringLiteral("SELECT * FROM thread_state WHERE following = 1 OR mention_count > 0");
}

ThreadTotals threadTotalsOf(const std::vector<ThreadState> &states) {
    ThreadTotals totals;
    for (const ThreadState &state : states) {
        const bool unreadFollowed = state.following && state.unread > 0;
        totals.unreadThreads += unreadFollowed ? 1 : 0;
        totals.badgeThreads += (unreadFollowed || state.mentions > 0) ? 1 : 0;
        totals.mentions += state.mentions;
    }
    return totals;
}

ThreadTotalsMap threadTotalsByConversation(const std::vector<local_db::ThreadStateRow> &rows) {
    QHash<QString, std::vector<ThreadState>> grouped;
    for (const auto &row : rows) {
        grouped[row.conversationId].push_back(threadStateFromRow(row));
    }
    ThreadTotalsMap totals;
    for (auto it = grouped.cbegin(); it != grouped.cend(); ++it) {
        totals.insert(it.key(), threadTotalsOf(it.value()));
    }
    return totals;
}

QCoro::Task<void> markThreadReadLocally(OrgDatabase &db, QString rootId, QString conversationId, QString orgId,
                                        std::optional<QString> messageId, std::optional<qint64> readAt,
                                        Transaction *outer) {
    auto tx = local_db::transactionWithin(db, outer);
    const auto stored = co_await storedReadAt(*tx, rootId);
    if (!stored) {
        SqlArgs args{rootId, conversationId, orgId, optionalArg(readAt), optionalArg(messageId)};
        co_await tx->customUpdate(
            QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, org_id, last_read_at, "
                           "last_read_message_id, local_state) VALUES (?, ?, ?, ?, ?, 'pending') "
                           "ON CONFLICT (root_id) DO NOTHING"),
            std::move(args));
    } else {
        co_await setCounts(*tx, rootId, ReplyCounts());
        if (readAt) {
            SqlArgs args{*readAt, optionalArg(messageId), rootId};
            co_await tx->customUpdate(
                QStringLiteral("UPDATE thread_state SET last_read_at = ?1, last_read_message_id = coalesce(?2, "
                               "last_read_message_id) WHERE root_id = ?3 AND (last_read_at IS NULL OR "
                               "last_read_at < ?1)"),
                std::move(args));
        }
    }
    co_await tx->commit();
}

QCoro::Task<void> applyThreadReadPositionMove(OrgDatabase &db, QString rootId, qint64 oldReadAt, QString userId,
                                              qint64 newReadAt, Transaction *outer) {
    if (oldReadAt >= newReadAt) {
        co_return;
    }
    auto tx = local_db::transactionWithin(db, outer);
    SqlArgs newestArgs{rootId};
    const SqlResultSet newest = co_await tx->customSelect(
        QStringLiteral("SELECT max(coalesce((SELECT max(created_at) FROM messages WHERE parent_id = ?1), 0), "
                       "coalesce((SELECT last_reply_at FROM messages WHERE id = ?1), 0))"),
        std::move(newestArgs));
    if (newReadAt < intAt(newest).value_or(0)) {
        const ReplyCounts read = co_await countReplies(*tx, rootId, userId, oldReadAt, newReadAt);
        co_await adjustThreadCounts(db, rootId, -read.unread, -read.mentions, tx.get());
    } else {
        co_await setCounts(*tx, rootId, ReplyCounts());
    }
    co_await tx->commit();
}

QCoro::Task<void> adjustThreadCounts(OrgDatabase &db, QString rootId, qint64 unreadDelta, qint64 mentionDelta,
                                     Transaction *outer) {
    co_await adjustCounts(db, kThreadCounters, rootId, unreadDelta, mentionDelta, outer);
}

QCoro::Task<void> recountThread(OrgDatabase &db, QString rootId, QString userId, Transaction *outer) {
    auto tx = local_db::transactionWithin(db, outer);
    const auto stored = co_await storedReadAt(*tx, rootId);
    if (stored) {
        ReplyCounts counts;
        if (*stored) {
            counts = co_await countReplies(*tx, rootId, userId, **stored, std::nullopt);
        }
        co_await setCounts(*tx, rootId, counts);
    }
    co_await tx->commit();
}

QCoro::Task<void> applyServerThreadReadPosition(OrgDatabase &db, QString rootId, std::optional<QString> userId,
                                                qint64 readAt, Transaction *outer) {
    if (!userId) {
        co_return;
    }
    auto tx = local_db::transactionWithin(db, outer);
    const auto stored = co_await storedReadAt(*tx, rootId);
    if (stored) {
        const qint64 effective = *stored ? std::max(**stored, readAt) : readAt;
        if (!*stored || **stored < readAt) {
            SqlArgs args{effective, rootId};
            co_await tx->customUpdate(QStringLiteral("UPDATE thread_state SET last_read_at = ? WHERE root_id = ?"),
                                      std::move(args));
        }
        const ReplyCounts counts = co_await countReplies(*tx, rootId, *userId, effective, std::nullopt);
        co_await setCounts(*tx, rootId, counts);
    }
    co_await tx->commit();
}

std::shared_ptr<ThreadStatesStream> watchThreadStates(std::shared_ptr<OrgDatabase> db,
                                                      std::optional<QString> conversationId) {
    const OrgDatabase *table = db.get();
    auto map = [table](const SqlResultSet &result) {
        QHash<QString, ThreadState> states;
        for (const auto &row : table->threadStates().mapAll(result)) {
            states.insert(row.rootId, threadStateFromRow(row));
        }
        return states;
    };
    QString sql = QStringLiteral("SELECT * FROM thread_state");
    SqlArgs args;
    if (conversationId) {
        sql += QStringLiteral(" WHERE conversation_id = ?");
        args.push_back(*conversationId);
    }
    return std::make_shared<ThreadStatesStream>(std::move(db), std::move(sql), std::move(args),
                                                QSet<QString>{QStringLiteral("thread_state")}, std::move(map));
}

std::shared_ptr<ThreadStateStream> watchThreadState(std::shared_ptr<OrgDatabase> db, QString rootId) {
    const OrgDatabase *table = db.get();
    auto map = [table](const SqlResultSet &result) -> std::optional<ThreadState> {
        const auto rows = table->threadStates().mapAll(result);
        if (rows.empty()) {
            return std::nullopt;
        }
        return threadStateFromRow(rows.front());
    };
    SqlArgs args{rootId};
    return std::make_shared<ThreadStateStream>(
        std::move(db), QStringLiteral("SELECT * FROM thread_state WHERE root_id = ?"), std::move(args),
        QSet<QString>{QStringLiteral("thread_state")}, std::move(map));
}

std::shared_ptr<ThreadTotalsStream> watchThreadTotals(std::shared_ptr<OrgDatabase> db) {
    const OrgDatabase *table = db.get();
    auto map = [table](const SqlResultSet &result) {
        return threadTotalsByConversation(table->threadStates().mapAll(result));
    };
    return std::make_shared<ThreadTotalsStream>(std::move(db), countingThreadStatesSql(), SqlArgs{},
                                                QSet<QString>{QStringLiteral("thread_state")}, std::move(map));
}

const ProviderFamily<std::shared_ptr<ThreadTotalsStream>, QString> threadTotalsProvider(
    QStringLiteral("threadTotalsProvider"),
    [](Ref &ref, const QString &orgId) { return watchThreadTotals(ref.watch(local_db::orgDbProvider(orgId))); });

const ProviderFamily<std::shared_ptr<ThreadStatesStream>, QString> threadStatesProvider(
    QStringLiteral("threadStatesProvider"),
    [](Ref &ref, const QString &conversationId) -> std::shared_ptr<ThreadStatesStream> {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        if (!orgId) {
            return nullptr;
        }
        return watchThreadStates(ref.watch(local_db::orgDbProvider(*orgId)), conversationId);
    });

}  // namespace vantery::sync
