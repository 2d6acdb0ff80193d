#pragma once

// The user's state of each thread (`thread_state`, keyed by root message id): following, read
// position and the unread and mention counters, moved locally ahead of the server; and the
// per-conversation totals shown by the conversation list, the threads inbox and the dock badge.
// A work item's discussion thread counts unread replies but never mentions.
#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/counters/query_stream.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
struct MessageRow;
struct ThreadStateRow;
}  // namespace vantery::local_db

namespace vantery::sync {

// Why the user follows a thread.
enum class ThreadFollowSource { author, replied, mentioned, quoted, manual };
QString threadFollowSourceName(ThreadFollowSource source);
// The source whose stored name is `text`; none for NULL or any other text.
std::optional<ThreadFollowSource> parseThreadFollowSource(const std::optional<QString> &text);

struct ThreadState {
    QString rootId;
    QString conversationId;
    bool following = false;
    std::optional<ThreadFollowSource> followSource;
    bool optedOut = false;
    std::optional<qint64> lastReadAt;
    qint64 unread = 0;
    qint64 mentions = 0;
    friend bool operator==(const ThreadState &, const ThreadState &) = default;
};
ThreadState threadStateFromRow(const local_db::ThreadStateRow &row);

struct ThreadTotals {
    qint64 unreadThreads = 0;  // followed threads with an unread reply
    qint64 badgeThreads = 0;   // those, plus any thread with a mention
    qint64 mentions = 0;       // mention counts of the counted threads
    friend bool operator==(const ThreadTotals &, const ThreadTotals &) = default;
    QString toString() const;
};
using ThreadTotalsMap = QHash<QString, ThreadTotals>;

// One reply against thread read position `readAt` for `userId`: a "text" reply after the
// position, not deleted and not the user's own; a mention also names the user. Callers leave
// mentions out for work item threads.
bool countsAsThreadUnread(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt);
bool countsAsThreadMention(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt);
// The root is a work item, or a stored message of kind "work_item".
QCoro::Task<bool> isItemThread(local_db::OrgDatabase &db, QString rootId);
// The roots among `rootIds` that isItemThread holds for, with one statement.
QCoro::Task<QSet<QString>> itemThreadRoots(local_db::OrgDatabase &db, QStringList rootIds);

// The `thread_state` rows that count towards the totals (followed, or with a mention), as a
// statement not yet run; and the grouping of such rows into totals per conversation.
QString countingThreadStatesSql();
ThreadTotalsMap threadTotalsByConversation(const std::vector<local_db::ThreadStateRow> &rows);
ThreadTotals threadTotalsOf(const std::vector<ThreadState> &states);

// Each changing call runs in one transaction, or in a savepoint of `outer` when given.

// The user read the thread up to `messageId` created at `readAt`. Without a row one is made
// (pending, with the read position, counters at their defaults); otherwise both counters
// become 0 and the read position moves forward only.
QCoro::Task<void> markThreadReadLocally(local_db::OrgDatabase &db, QString rootId, QString conversationId,
                                        QString orgId, std::optional<QString> messageId, std::optional<qint64> readAt,
                                        local_db::Transaction *outer = nullptr);
// The server moved the thread's read position forward from `oldReadAt` to `newReadAt`.
QCoro::Task<void> applyThreadReadPositionMove(local_db::OrgDatabase &db, QString rootId, qint64 oldReadAt,
                                              QString userId, qint64 newReadAt, local_db::Transaction *outer = nullptr);
// Adds both deltas, clamped at zero; nothing is written when both are zero.
QCoro::Task<void> adjustThreadCounts(local_db::OrgDatabase &db, QString rootId, qint64 unreadDelta, qint64 mentionDelta,
                                     local_db::Transaction *outer = nullptr);
// Counts the thread anew from its stored read position.
QCoro::Task<void> recountThread(local_db::OrgDatabase &db, QString rootId, QString userId,
                                local_db::Transaction *outer = nullptr);
// The server confirmed a thread read mark at `readAt`: keep the later position, recount.
QCoro::Task<void> applyServerThreadReadPosition(local_db::OrgDatabase &db, QString rootId,
                                                std::optional<QString> userId, qint64 readAt,
                                                local_db::Transaction *outer = nullptr);

using ThreadStatesStream = QueryStream<QHash<QString, ThreadState>>;
using ThreadStateStream = QueryStream<std::optional<ThreadState>>;
using ThreadTotalsStream = QueryStream<ThreadTotalsMap>;
// Root id to state over all rows, or those of one conversation.
std::shared_ptr<ThreadStatesStream> watchThreadStates(std::shared_ptr<local_db::OrgDatabase> db,
                                                      std::optional<QString> conversationId = std::nullopt);
// One root's state, none while it has no row.
std::shared_ptr<ThreadStateStream> watchThreadState(std::shared_ptr<local_db::OrgDatabase> db, QString rootId);
// Conversation id to totals; conversations without counted threads have no entry.
std::shared_ptr<ThreadTotalsStream> watchThreadTotals(std::shared_ptr<local_db::OrgDatabase> db);
extern const ProviderFamily<std::shared_ptr<ThreadTotalsStream>, QString> threadTotalsProvider;
// Root id to state of every thread of one conversation in the current organisation; null
// while no organisation is selected. Shared by every view of the conversation's threads.
extern const ProviderFamily<std::shared_ptr<ThreadStatesStream>, QString> threadStatesProvider;

}  // namespace vantery::sync
