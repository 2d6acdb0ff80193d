/*
 * Checks the pure rules on thread records: which badge a thread summary shows, when a thread
 * counts as unread, how many replies are left to show, and the debug text. stateOf and rootOf
 * build the inputs, and no database or event loop is involved. The badge is either a number or a
 * dot, and the user's id is passed as a function so that it can be looked up late.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/time/timestamps.h"
#include "vantery/features/threads/domain/thread_records.h"

namespace vantery::threads {
namespace {

const QString kMe = QStringLiteral("me");
// Microseconds, as rootOf converts it with fromMicros; cases step one microsecond before it to
// test the boundary.
const qint64 kLastReply = 2'000'000'000'000'000;

ThreadState stateOf(bool following, qint64 unread, qint64 mentions, std::optional<qint64> lastReadAt = std::nullopt) {
    ThreadState s;
    s.rootId = QStringLiteral("root");
    s.conversationId = QStringLiteral("c");
    s.following = following;
    s.unread = unread;
    s.mentions = mentions;
    s.lastReadAt = lastReadAt;
    return s;
}

// The defaults describe a thread last answered by someone else, so a case names just what it
// changes.
Message rootOf(std::optional<qint64> lastReplyAt, QStringList repliers = {QStringLiteral("alice")},
               std::optional<qint64> replyCount = 3) {
    Message m;
    m.id = QStringLiteral("root");
    m.replyCount = replyCount;
    m.replyUserIds = std::move(repliers);
    if (lastReplyAt) m.lastReplyAt = local_db::fromMicros(*lastReplyAt);
    return m;
}

TEST(ThreadSummaryBadgeTest, FollowsTheCountingAndDotRules) {
    struct Case {
        const char *name;
        std::optional<ThreadState> state;
        Message root;
        ThreadSummaryBadge expected;
    };
    // The number is the unread count, not the mentions: 4 unread with 1 mention gives 4. The dot
    // needs a followed thread with no unread, a read position before the last reply, and a last
    // reply by someone else; reading exactly at the reply's time gives none. With me first among
    // the repliers the last reply is taken as mine.
    const Case cases[] = {
        {"no state", std::nullopt, rootOf(kLastReply), {}},
        {"not followed, 4 unread, 1 mention: counts", stateOf(false, 4, 1), rootOf(kLastReply), {4, false}},
        {"not followed, 3 unread, no mention", stateOf(false, 3, 0), rootOf(kLastReply), {}},
        {"followed with unread", stateOf(true, 2, 0), rootOf(kLastReply), {2, false}},
        {"followed, read before someone else's reply", stateOf(true, 0, 0, kLastReply - 1), rootOf(kLastReply),
         {std::nullopt, true}},
        {"followed, read before my own reply", stateOf(true, 0, 0, kLastReply - 1),
         rootOf(kLastReply, {kMe, QStringLiteral("alice")}), {}},
        {"followed, read at the last reply", stateOf(true, 0, 0, kLastReply), rootOf(kLastReply), {}},
        {"followed, mentions only: the dot rule", stateOf(true, 0, 2, kLastReply - 1), rootOf(kLastReply),
         {std::nullopt, true}},
        {"followed, no last reply time", stateOf(true, 0, 0, kLastReply), rootOf(std::nullopt), {}},
        {"followed, never read", stateOf(true, 0, 0), rootOf(kLastReply), {}},
    };
    for (const Case &c : cases) {
        const ThreadSummaryBadge got = threadSummaryBadge(c.root, c.state, [] { return std::optional<QString>(kMe); });
        EXPECT_EQ(got, c.expected) << c.name << ": " << got.toString().toStdString();
    }
}

TEST(ThreadSummaryBadgeTest, AsksForTheUserOnlyWhenItMatters) {
    int asked = 0;
    // Counts its calls, so the test can see whether the badge needed to know who the user is.
    auto me = [&asked] {
        ++asked;
        return std::optional<QString>(kMe);
    };
    threadSummaryBadge(rootOf(kLastReply), stateOf(true, 3, 0), me);
    // Three unread replies already decide the badge as a number.
    EXPECT_EQ(asked, 0);
    threadSummaryBadge(rootOf(kLastReply), stateOf(true, 0, 0, kLastReply - 1), me);
    // With nothing unread the dot depends on who replied last, so the id is asked for once.
    EXPECT_EQ(asked, 1);
}

TEST(ThreadRecordsTest, CountsAndMoreReplies) {
    // Without a follow, unread replies count when a mention is among them; with a follow, one
    // unread reply is enough.
    EXPECT_FALSE(threadCounts(stateOf(false, 3, 0)));
    EXPECT_TRUE(threadCounts(stateOf(false, 3, 1)));
    EXPECT_TRUE(threadCounts(stateOf(true, 1, 0)));
    EXPECT_FALSE(threadCounts(stateOf(true, 0, 0)));

    auto itemWith = [](std::optional<qint64> replyCount, int shown) {
        ThreadInboxItem item{stateOf(true, 0, 0), rootOf(kLastReply, {}, replyCount), {}};
        for (int i = 0; i < shown; ++i) item.latestReplies.append(Message());
        return item;
    };
    // Five replies with two shown leave three. An unknown reply count gives 0, not a negative or a
    // guess.
    EXPECT_EQ(itemWith(5, 2).moreReplies(), 3);
    EXPECT_EQ(itemWith(2, 2).moreReplies(), 0);
    EXPECT_EQ(itemWith(std::nullopt, 0).moreReplies(), 0);
    EXPECT_EQ(threadStateText(stateOf(true, 2, 1)), QStringLiteral("ThreadState(root, following: true, unread: 2, mentions: 1)"));
}

}  // namespace
}  // namespace vantery::threads
