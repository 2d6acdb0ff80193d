/*
 * Reads cached messages and keeps, per conversation, a record of how far back the local copy is
 * contiguous. Messages are ordered by `created_at` and then `id`, and the cursor conditions, the
 * sort orders and the coverage comparisons all rely on that pair. `recordScope` merges new facts
 * into `scope_state`, `coveredFrom` turns such a row into a bottom, and the bottom's `nextPage`
 * gives the cursor for the next older fetch. Message queries build their SQL from shared fragments
 * whose arguments must stay in placeholder order.
 */
#include "vantery/core/sync/history/history_cache.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/sync/counters/chat_kinds.h"

namespace vantery::sync {

namespace {

constexpr qint64 kDayMicros = 86'400'000'000LL;
constexpr int kFloor = 50;
constexpr int kBottomSample = 50;
const QString kZeroUuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
// The id breaks ties between messages of the same microsecond. Sort orders and cursor conditions
// must use the same pair, or paging would skip or repeat rows.
const QString kNewestFirst = QStringLiteral("created_at DESC, id DESC");
const QString kOldestFirst = QStringLiteral("created_at ASC, id ASC");

// Contains one placeholder, for the conversation id, so that id has to be the first argument of
// any query built on it.
QString topLevelOf() {
    return QStringLiteral("conversation_id = ? AND parent_id IS NULL AND kind IN ") + chatKindsSql();
}

// Adds no parentheses, so a fragment with a top-level OR must bring its own. Arguments go at the
// end to match the order of the placeholders.
void append(SqlCondition &to, const SqlCondition &more) {
    to.sql += QStringLiteral(" AND ") + more.sql;
    to.args.insert(to.args.end(), more.args.begin(), more.args.end());
}

// NULL and non-integer values both come back as nullopt, which is how `coveredFrom` notices a
// `min` over no rows.
std::optional<qint64> intOf(const local_db::SqlValue &v) {
    const auto *i = std::get_if<qint64>(&v);
    return i ? std::optional<qint64>(*i) : std::nullopt;
}

}  // namespace

// With an id, the bottom message itself is covered. Without one, it is unknown which messages of
// that microsecond are held, so a bottom at 500 covers 501 but not 500.
bool CoverageBottom::covers(const MessageCursor &cursor) const {
    if (id) {
        return !cursor.isBefore(MessageCursor{micros, *id});
    }
    return cursor.createdAtMicros > micros;
}

// Differs from `covers` only for a bottom without an id, where an equal timestamp is enough: a
// bottom at 500 reaches 500.
bool CoverageBottom::reaches(const MessageCursor &cursor) const {
    if (id) {
        return !cursor.isBefore(MessageCursor{micros, *id});
    }
    return cursor.createdAtMicros >= micros;
}

// At equal times, a bottom with an id lies below one without, since it vouches for part of that
// microsecond. Equal bottoms are not below each other, and letter case in ids is ignored.
bool CoverageBottom::isBelow(const CoverageBottom &other) const {
    if (micros != other.micros) {
        return micros < other.micros;
    }
    return id && (!other.id || id->toLower() < other.id->toLower());
}

// Without an id, the whole microsecond has to be asked for again. A bottom at 500 gives the cursor
// (501, zero id): everything at 500 sorts before it, and nothing at 501 does, because no UUID
// sorts below the zero one.
MessageCursor CoverageBottom::nextPage() const {
    return id ? MessageCursor{micros, *id} : MessageCursor{micros + 1, kZeroUuid};
}

QString CoverageBottom::toString() const {
    return QStringLiteral("CoverageBottom(%1, %2)").arg(micros).arg(id.value_or(QStringLiteral("null")));
}

// The cutoff comes from `historyDays` alone; an organisation limit only removes the floor of 50
// messages. An `orgMaxDays` of 0 counts as no limit, so the floor stays.
RetentionWindow RetentionWindow::of(const local_db::StoragePolicy &policy, qint64 nowMicros) {
    const bool orgLimit = policy.orgMaxDays && *policy.orgMaxDays != 0;
    return RetentionWindow{nowMicros - policy.historyDays * kDayMicros, orgLimit ? 0 : kFloor};
}

QString RetentionWindow::toString() const {
    return QStringLiteral("RetentionWindow(%1, floor %2)").arg(cutoffMicros).arg(floor);
}

// An oldest cached time later than `completeTo` means the cache no longer backs that mark, so the
// history is not complete. A missing oldest time does not count against it.
bool historyComplete(const std::optional<local_db::ScopeStateRow> &row) {
    return row && !row->hasOlderOnServer && row->completeTo &&
           (!row->oldestCachedAt || *row->oldestCachedAt <= *row->completeTo);
}

// The first comparison is needed as well as the bracket. For the cursor (500, b), the rows (499,
// z) and (500, a) match, but without the outer bound (501, a) would match too, through its smaller
// id.
SqlCondition HistoryCache::beforeCursor(const MessageCursor &c) {
    return {QStringLiteral("created_at <= ? AND (created_at < ? OR id < ?)"),
            {c.createdAtMicros, c.createdAtMicros, c.id}};
}

SqlCondition HistoryCache::afterCursor(const MessageCursor &c) {
    return {QStringLiteral("created_at >= ? AND (created_at > ? OR id > ?)"),
            {c.createdAtMicros, c.createdAtMicros, c.id}};
}

// Unlike `afterCursor`, this includes the row at the cursor itself, which `topLevelBefore` needs
// for its lower edge.
SqlCondition HistoryCache::atOrAfter(const MessageCursor &c) {
    return {QStringLiteral("created_at >= ? AND (created_at > ? OR id >= ?)"),
            {c.createdAtMicros, c.createdAtMicros, c.id}};
}

QCoro::Task<std::optional<local_db::MessageRow>> HistoryCache::message(QString id) {
    auto reading = _db->select(_db->messages(), QStringLiteral("id = ?"), {id}, {}, 1);
    std::vector<local_db::MessageRow> rows = co_await std::move(reading);
    if (rows.empty()) {
        co_return std::nullopt;
    }
    co_return std::move(rows.front());
}

QCoro::Task<std::optional<local_db::ScopeStateRow>> HistoryCache::scope(QString conversationId) {
    auto reading = _db->select(_db->scopeState(), QStringLiteral("conversation_id = ?"), {conversationId}, {}, 1);
    std::vector<local_db::ScopeStateRow> rows = co_await std::move(reading);
    if (rows.empty()) {
        co_return std::nullopt;
    }
    co_return std::move(rows.front());
}

// Without a cursor, this starts from the newest reply. Deleted replies are returned too, as
// nothing filters on `deleted_at`.
QCoro::Task<std::vector<local_db::MessageRow>> HistoryCache::repliesBefore(QString rootId,
                                                                           std::optional<MessageCursor> cursor,
                                                                           int limit) {
    SqlCondition where{QStringLiteral("parent_id = ?"), {rootId}};
    if (cursor) {
        append(where, beforeCursor(*cursor));
    }
    auto reading = _db->select(_db->messages(), where.sql, where.args, kNewestFirst, limit);
    co_return co_await std::move(reading);
}

QCoro::Task<std::vector<local_db::MessageRow>> HistoryCache::repliesAfter(QString rootId, MessageCursor cursor,
                                                                          int limit) {
    SqlCondition where{QStringLiteral("parent_id = ?"), {rootId}};
    append(where, afterCursor(cursor));
    // Ascending order makes the limit keep the replies right after the cursor; newest first would
    // return the far end and leave a gap.
    auto reading = _db->select(_db->messages(), where.sql, where.args, kOldestFirst, limit);
    co_return co_await std::move(reading);
}

// `notBefore` and `from` are optional lower bounds, both inclusive, while the cursor itself is
// excluded. Rows come newest first, so a limit cuts off the oldest ones.
QCoro::Task<std::vector<local_db::MessageRow>> HistoryCache::topLevelBefore(QString conversationId,
                                                                            MessageCursor cursor, int limit,
                                                                            std::optional<qint64> notBefore,
                                                                            std::optional<MessageCursor> from) {
    SqlCondition where{topLevelOf(), {conversationId}};
    append(where, beforeCursor(cursor));
    if (notBefore) {
        append(where, SqlCondition{QStringLiteral("created_at >= ?"), {*notBefore}});
    }
    if (from) {
        append(where, atOrAfter(*from));
    }
    auto reading = _db->select(_db->messages(), where.sql, where.args, kNewestFirst, limit);
    co_return co_await std::move(reading);
}

// Rows come oldest first, the reverse of `topLevelBefore`, so callers that join the two must
// reorder one of them.
QCoro::Task<std::vector<local_db::MessageRow>> HistoryCache::topLevelAfter(QString conversationId, MessageCursor cursor,
                                                                           int limit) {
    SqlCondition where{topLevelOf(), {conversationId}};
    append(where, afterCursor(cursor));
    auto reading = _db->select(_db->messages(), where.sql, where.args, kOldestFirst, limit);
    co_return co_await std::move(reading);
}

// Given a transaction, the count runs inside it and sees its uncommitted writes; the pointer must
// stay valid until the task finishes. Deleted messages are counted, unlike in `liveReplyCount`.
QCoro::Task<qint64> HistoryCache::topLevelCount(QString conversationId, local_db::Transaction *tx) {
    const QString sql = QStringLiteral("SELECT count(*) FROM messages WHERE ") + topLevelOf();
    auto reading = tx ? tx->customSelect(sql, {conversationId}) : _db->customSelect(sql, {conversationId});
    const local_db::SqlResultSet result = co_await std::move(reading);
    // `count(*)` without grouping yields exactly one row, so `front()` has something to read even
    // when no message matches.
    co_return intOf(result.rows.front().front()).value_or(0);
}

QCoro::Task<qint64> HistoryCache::liveReplyCount(QString rootId) {
    auto reading = _db->customSelect(
        QStringLiteral("SELECT count(*) FROM messages WHERE parent_id = ? AND deleted_at IS NULL"), {rootId});
    const local_db::SqlResultSet result = co_await std::move(reading);
    co_return intOf(result.rows.front().front()).value_or(0);
}

// Sources are tried from strongest to weakest: the recorded mark, then the newest cached messages,
// then the oldest cached time. No row, or a row neither marked nor loaded, gives no bottom.
QCoro::Task<std::optional<CoverageBottom>> HistoryCache::coveredFrom(QString conversationId,
                                                                     std::optional<local_db::ScopeStateRow> row) {
    if (!row) {
        co_return std::nullopt;
    }
    if (row->completeTo) {
        // The cache starts later than the mark claims, so the later time wins. With a mark at 100
        // and an oldest cached time of 300, the bottom is 300 without an id, and the next page
        // starts from 301.
        if (row->oldestCachedAt && *row->oldestCachedAt > *row->completeTo) {
            co_return CoverageBottom{*row->oldestCachedAt, std::nullopt};
        }
        co_return CoverageBottom{*row->completeTo, row->completeToId};
    }
    if (!row->loaded) {
        co_return std::nullopt;
    }
    // The limit sits in the inner query so that `min` sees just the newest 50 messages. A plain
    // `min` over the conversation would return its oldest row, however far that lies from the
    // rest.
    auto reading = _db->customSelect(QStringLiteral("SELECT min(created_at) FROM (SELECT created_at FROM messages "
                                                    "WHERE ") +
                                         topLevelOf() + QStringLiteral(" ORDER BY ") + kNewestFirst +
                                         QStringLiteral(" LIMIT ") + QString::number(kBottomSample) + QLatin1Char(')'),
                                     {conversationId});
    const local_db::SqlResultSet result = co_await std::move(reading);
    const std::optional<qint64> t = intOf(result.rows.front().front());
    if (!t) {
        if (row->oldestCachedAt) {
            co_return CoverageBottom{*row->oldestCachedAt, std::nullopt};
        }
        co_return std::nullopt;
    }
    // Takes the later, more cautious time: a sample minimum of 200 gives 300 if the oldest cached
    // time is 300, and stays 200 if that is 100 or unset.
    co_return CoverageBottom{std::max(*t, row->oldestCachedAt.value_or(*t)), std::nullopt};
}

// Merges a partial record into the stored row: unset fields leave their columns alone, and the two
// coverage times only move back. The row is read and written in the same transaction, so the
// comparison holds for the write.
QCoro::Task<void> HistoryCache::recordScope(QString conversationId, ScopeRecord record, local_db::Transaction *outer) {
    // By value: the cache may be let go while the database opens.
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    if (!outer) {
        co_await db->ensureOpen();
    }
    auto tx = local_db::transactionWithin(*db, outer);
    auto reading = tx->select(db->scopeState(), QStringLiteral("conversation_id = ?"), {conversationId}, {}, 1);
    const std::vector<local_db::ScopeStateRow> rows = co_await std::move(reading);
    // Points into `rows`, which must therefore outlive every use of it below.
    const local_db::ScopeStateRow *row = rows.empty() ? nullptr : &rows.front();

    bool extend = false;
    if (record.completeTo) {
        // With 500 stored, a record of 300 extends the mark and one of 700 is ignored. At equal
        // times, the ids decide.
        extend = !row || !row->completeTo ||
                 CoverageBottom{*record.completeTo, record.completeToId}.isBelow(
                     CoverageBottom{*row->completeTo, row->completeToId});
    }
    std::optional<qint64> oldest = record.oldestCachedAt;
    if (oldest && row && row->oldestCachedAt && *oldest >= *row->oldestCachedAt) {
        oldest.reset();
    }
    const bool olderChanges = record.hasOlderOnServer && (!row || *record.hasOlderOnServer != row->hasOlderOnServer);
    // Ends early when the record brings nothing new. A missing row always goes on to the insert,
    // and `lastOpenedAt` always forces a write, even with an unchanged value.
    if (row && !extend && !oldest && !olderChanges && !record.lastOpenedAt) {
        co_return;
    }

    QStringList columns{QStringLiteral("conversation_id")};
    local_db::SqlArgs values{conversationId};
    // Appends name and value together, so each placeholder lines up with its column.
    const auto set = [&](const char *column, local_db::SqlValue value) {
        columns << QLatin1String(column);
        values.push_back(std::move(value));
    };
    // Time and id are written as a pair, with NULL for a missing id; otherwise the id of the old
    // mark would stay beside the new time.
    if (extend) {
        set("complete_to", *record.completeTo);
        set("complete_to_id", record.completeToId ? local_db::SqlValue(*record.completeToId) : local_db::SqlValue());
    }
    if (oldest) {
        set("oldest_cached_at", *oldest);
    }
    if (record.hasOlderOnServer) {
        set("has_older_on_server", qint64(*record.hasOlderOnServer ? 1 : 0));
    }
    if (record.lastOpenedAt) {
        set("last_opened_at", *record.lastOpenedAt);
    }
    QStringList marks;
    QStringList updates;
    for (const QString &column : columns) {
        marks << QStringLiteral("?");
        // The key is the conflict target, so it is inserted but left out of the update list.
        if (column != QLatin1String("conversation_id")) {
            updates << column + QStringLiteral(" = excluded.") + column;
        }
    }
    QString sql = QStringLiteral("INSERT INTO scope_state (") + columns.join(QStringLiteral(", ")) +
                  QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    // `excluded` names the row that failed to insert, so just the listed columns are overwritten.
    // If the id is the only column, the update list is empty and `DO UPDATE SET` would be invalid
    // SQL, hence `DO NOTHING`.
    sql += updates.isEmpty()
               ? QStringLiteral(" ON CONFLICT (conversation_id) DO NOTHING")
               : QStringLiteral(" ON CONFLICT (conversation_id) DO UPDATE SET ") + updates.join(QStringLiteral(", "));
    auto writing = tx->customStatement(sql, std::move(values));
    co_await std::move(writing);
    co_await tx->commit();
}

QCoro::Task<QSet<QString>> HistoryCache::conversationsWithUnread() {
    auto reading =
        _db->customSelect(QStringLiteral("SELECT conversation_id FROM conversation_state WHERE unread_count > 0"));
    const local_db::SqlResultSet result = co_await std::move(reading);
    QSet<QString> ids;
    for (const auto &row : result.rows) {
        ids.insert(std::get<QString>(row.front()));
    }
    co_return ids;
}

// A loaded conversation without a mark qualifies even if the server has nothing older, since its
// coverage is not yet recorded. Sorting by id gives the caller a stable order to walk.
QCoro::Task<std::vector<local_db::ScopeStateRow>> HistoryCache::backfillCandidates() {
    auto reading = _db->select(_db->scopeState(),
                               QStringLiteral("loaded = 1 AND (has_older_on_server = 1 OR complete_to IS NULL)"), {},
                               QStringLiteral("conversation_id ASC"));
    co_return co_await std::move(reading);
}

}  // namespace vantery::sync
