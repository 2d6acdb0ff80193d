/*
 * Works out what a thread's state means for badges and gives the inbox records their text and
 * derived values. The functions keep no state of their own and work only on their arguments. In
 * the summary badge a number goes before a dot, and the dot comes from comparing the read mark
 * with the last reply.
 */
#include "vantery/features/threads/domain/thread_records.h"

#include "vantery/core/models/time/timestamps.h"

namespace vantery::threads {

bool threadCounts(const ThreadState &state) { return (state.following && state.unread > 0) || state.mentions > 0; }

QString threadStateText(const ThreadState &state) {
    return QStringLiteral("ThreadState(%1, following: %2, unread: %3, mentions: %4)")
        .arg(state.rootId, state.following ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(state.unread)
        .arg(state.mentions);
}

ThreadState blankThreadState(const QString &rootId, const QString &conversationId) {
    ThreadState state;
    state.rootId = rootId;
    state.conversationId = conversationId;
    return state;
}

qint64 ThreadInboxItem::moreReplies() const {
    // A root with 7 replies and 2 shown gives 5. A missing count with 2 shown gives -2, which
    // becomes 0.
    const qint64 more = root.replyCount.value_or(0) - latestReplies.size();
    return more < 1 ? 0 : more;
}

QString ThreadInboxItem::toString() const {
    return QStringLiteral("ThreadInboxItem(") + root.id + QStringLiteral(", ") + threadStateText(state) +
           QLatin1Char(')');
}

QStringList ThreadInboxPage::rootIds() const {
    QStringList ids;
    ids.reserve(items.size());
    for (const ThreadInboxItem &item : items) {
        ids.append(item.root.id);
    }
    return ids;
}

QString ThreadSummaryBadge::toString() const {
    return QStringLiteral("ThreadSummaryBadge(count: %1, dot: %2)")
        .arg(count ? QString::number(*count) : QStringLiteral("null"),
             dot ? QStringLiteral("true") : QStringLiteral("false"));
}

ThreadSummaryBadge threadSummaryBadge(const Message &root, const std::optional<ThreadState> &state,
                                      const std::function<std::optional<QString>()> &currentUserId) {
    if (!state) {
        return {};
    }
    // Mentions alone satisfy threadCounts, so unread is tested again: a number badge is at least
    // 1.
    if (threadCounts(*state) && state->unread > 0) {
        return {state->unread, false};
    }
    if (!state->following || state->unread >= 1) {
        return {};
    }
    if (!root.lastReplyAt || !state->lastReadAt) {
        return {};
    }
    // The front entry is taken as the last replier. The user's own reply gives no dot; an unknown
    // user goes on to the time comparison.
    if (!root.replyUserIds.isEmpty()) {
        const std::optional<QString> me = currentUserId ? currentUserId() : std::nullopt;
        if (me && root.replyUserIds.front() == *me) {
            return {};
        }
    }
    // Both sides are microseconds, and a read mark equal to the last reply gives no dot.
    const qint64 lastReply = local_db::toMicros(*root.lastReplyAt);
    return {std::nullopt, *state->lastReadAt < lastReply};
}

}  // namespace vantery::threads
