#pragma once

// The local side of history paging: keyset reads of top-level messages and thread replies,
// and the per-conversation coverage row (scope_state) that says down to where the device
// holds a conversation's top-level history without gaps.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/sync/history/message_cursor.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

// Where a conversation's contiguous top-level history ends at the bottom. Without an id the
// bottom stands above every message of the microsecond `micros`.
struct CoverageBottom {
    qint64 micros = 0;
    std::optional<QString> id;

    // The cursor is inside the coverage: at or after (micros, id); without an id, later
    // than the microsecond.
    bool covers(const MessageCursor &cursor) const;
    // The same, but without an id the bottom's own microsecond counts.
    bool reaches(const MessageCursor &cursor) const;
    // Strictly lower than `other`.
    bool isBelow(const CoverageBottom &other) const;
    // Where the next older page starts: every message of the bottom's microsecond when it
    // has no id.
    MessageCursor nextPage() const;
    QString toString() const;  // "CoverageBottom(micros, id)"

    friend bool operator==(const CoverageBottom &, const CoverageBottom &) = default;
};

// How far back the device holds history, and how many top-level messages per conversation
// it keeps even when they are older.
struct RetentionWindow {
    qint64 cutoffMicros = 0;
    int floor = 0;

    static RetentionWindow of(const local_db::StoragePolicy &policy, qint64 nowMicros);
    QString toString() const;  // "RetentionWindow(cutoff, floor n)"

    friend bool operator==(const RetentionWindow &, const RetentionWindow &) = default;
};

// A condition on the messages table with its parameters.
struct SqlCondition {
    QString sql;
    local_db::SqlArgs args;
};

// Coverage changes; absent fields are left alone.
struct ScopeRecord {
    std::optional<qint64> completeTo;
    std::optional<QString> completeToId;
    std::optional<qint64> oldestCachedAt;
    std::optional<bool> hasOlderOnServer;
    std::optional<qint64> lastOpenedAt;
};

// The history is complete: nothing older on the server and the bottom intact.
bool historyComplete(const std::optional<local_db::ScopeStateRow> &row);

class HistoryCache {
public:
    explicit HistoryCache(std::shared_ptr<local_db::OrgDatabase> db) : _db(std::move(db)) {}

    static SqlCondition beforeCursor(const MessageCursor &cursor);
    static SqlCondition afterCursor(const MessageCursor &cursor);
    static SqlCondition atOrAfter(const MessageCursor &cursor);

    QCoro::Task<std::optional<local_db::MessageRow>> message(QString id);
    QCoro::Task<std::optional<local_db::ScopeStateRow>> scope(QString conversationId);
    // Replies (deleted ones too) before the cursor, newest first; all of them without a cursor.
    QCoro::Task<std::vector<local_db::MessageRow>> repliesBefore(QString rootId, std::optional<MessageCursor> cursor,
                                                                 int limit);
    // Replies after the cursor, oldest first.
    QCoro::Task<std::vector<local_db::MessageRow>> repliesAfter(QString rootId, MessageCursor cursor, int limit);
    // Top-level chat messages before the cursor, newest first, not below `notBefore` and at or
    // after `from` when given.
    QCoro::Task<std::vector<local_db::MessageRow>> topLevelBefore(QString conversationId, MessageCursor cursor,
                                                                  int limit, std::optional<qint64> notBefore = {},
                                                                  std::optional<MessageCursor> from = {});
    // Top-level chat messages after the cursor, oldest first.
    QCoro::Task<std::vector<local_db::MessageRow>> topLevelAfter(QString conversationId, MessageCursor cursor,
                                                                 int limit);
    QCoro::Task<qint64> topLevelCount(QString conversationId, local_db::Transaction *tx = nullptr);
    QCoro::Task<qint64> liveReplyCount(QString rootId);
    QCoro::Task<std::optional<CoverageBottom>> coveredFrom(QString conversationId,
                                                           std::optional<local_db::ScopeStateRow> row);
    // Extends the coverage (never raises a bottom) in one transaction (a savepoint of `outer`).
    QCoro::Task<void> recordScope(QString conversationId, ScopeRecord record, local_db::Transaction *outer = nullptr);
    QCoro::Task<QSet<QString>> conversationsWithUnread();
    // Loaded conversations whose history may reach further back, by conversation id.
    QCoro::Task<std::vector<local_db::ScopeStateRow>> backfillCandidates();

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
};

}  // namespace vantery::sync
