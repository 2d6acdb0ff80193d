#pragma once

// A conversation's unread and mention counters in `conversation_state`, moved locally ahead of
// the server: on reading, on messages arriving or changing, and on read positions from the
// server. Counters never go below zero and read positions only move forward.
#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/counters/query_stream.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
struct MessageRow;
}  // namespace vantery::local_db

namespace vantery::sync {

struct UnreadCounts {
    qint64 unread = 0;
    qint64 mentions = 0;
    friend bool operator==(const UnreadCounts &, const UnreadCounts &) = default;
    QString toString() const;
};
using UnreadCountsMap = QHash<QString, UnreadCounts>;

// Whether one stored message counts against read position `readAt` for `userId`: a shown,
// top-level, undeleted message after the position; unread also excludes "system" and the
// user's own messages, a mention needs the user among its mention ids. No position, no count.
bool countsAsUnread(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt);
bool countsAsMention(const local_db::MessageRow &message, const QString &userId, std::optional<qint64> readAt);
// A reply whose root is stored with a kind the chat does not show.
QCoro::Task<bool> inHiddenThread(local_db::OrgDatabase &db, const local_db::MessageRow &message);
// The same for replies to each of `rootIds` at once: the roots whose replies are hidden.
QCoro::Task<QSet<QString>> hiddenThreadRoots(local_db::OrgDatabase &db, QStringList rootIds);

// Each changing call runs in one transaction, or in a savepoint of `outer` when given.

// The user read the conversation up to `messageId` created at `readAt`: both counters become 0
// and the read position moves forward only.
QCoro::Task<void> markConversationReadLocally(local_db::OrgDatabase &db, QString conversationId,
                                              std::optional<QString> messageId = std::nullopt,
                                              std::optional<qint64> readAt = std::nullopt,
                                              local_db::Transaction *outer = nullptr);
// The server moved the read position from `oldReadAt` to `newReadAt` (another device, a
// confirmed mark): subtract what was read in between, or clear when it reached the newest.
QCoro::Task<void> applyReadPositionMove(local_db::OrgDatabase &db, QString conversationId,
                                        std::optional<qint64> oldReadAt, QString userId, qint64 newReadAt,
                                        local_db::Transaction *outer = nullptr);
// Adds both deltas, clamped at zero; nothing is written when both are zero.
QCoro::Task<void> adjustUnreadCounts(local_db::OrgDatabase &db, QString conversationId, qint64 unreadDelta,
                                     qint64 mentionDelta, local_db::Transaction *outer = nullptr);
// The server confirmed a read mark at `readAt`: keep the later position and recount from it.
QCoro::Task<void> applyServerReadPosition(local_db::OrgDatabase &db, QString conversationId,
                                          std::optional<QString> userId, qint64 readAt,
                                          local_db::Transaction *outer = nullptr);

// Conversation id to counters, one entry per `conversation_state` row, anew on every change.
using UnreadCountsStream = QueryStream<UnreadCountsMap>;
std::shared_ptr<UnreadCountsStream> watchUnreadCounts(std::shared_ptr<local_db::OrgDatabase> db);
// The same over the database of the organisation given as key.
extern const ProviderFamily<std::shared_ptr<UnreadCountsStream>, QString> unreadCountsProvider;

}  // namespace vantery::sync
