#pragma once

// The records of the threads area: an inbox item (root, state, newest replies), a page of the
// inbox, and the rules that turn a thread's state into badges.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/sync/counters/thread_counters.h"

namespace vantery::threads {

using sync::ThreadFollowSource;
using sync::ThreadState;

// Followed with unread replies, or with unread mentions: the thread adds to badges.
bool threadCounts(const ThreadState &state);
// "ThreadState(<root>, following: <bool>, unread: <n>, mentions: <n>)".
QString threadStateText(const ThreadState &state);
// The state of a thread without a stored row: not followed, nothing unread.
ThreadState blankThreadState(const QString &rootId, const QString &conversationId);

struct ThreadInboxItem {
    ThreadState state;
    Message root;
    QList<Message> latestReplies;  // newest two, oldest first

    // Replies the card does not show; never below 0.
    qint64 moreReplies() const;
    QString toString() const;
    friend bool operator==(const ThreadInboxItem &, const ThreadInboxItem &) = default;
};

struct ThreadInboxPage {
    QList<ThreadInboxItem> items;
    std::optional<QString> next;
    QStringList rootIds() const;
};

struct ThreadSummaryBadge {
    std::optional<qint64> count;
    bool dot = false;
    QString toString() const;
    friend bool operator==(const ThreadSummaryBadge &, const ThreadSummaryBadge &) = default;
};

// The badge a root's summary row shows for the user's state of the thread. `currentUserId` is
// asked only when the answer depends on who replied last.
ThreadSummaryBadge threadSummaryBadge(const Message &root, const std::optional<ThreadState> &state,
                                      const std::function<std::optional<QString>()> &currentUserId);

}  // namespace vantery::threads
