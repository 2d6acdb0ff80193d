#include "vantery/core/sync/counters/thread_counters.h"

#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/sync/counters/counters_test_db.h"

namespace vantery::sync {
namespace {

using test::await;
using test_db::Msg;

const QString kMe = QStringLiteral("me");
const QString kRoot = QStringLiteral("root");
const QString kMentionsMe = QStringLiteral("[\"me\"]");

class ThreadCountersTest : public test_db::CountersDbTest {
protected:
    void stateRow(const QString &root, qint64 unread, qint64 mentions, std::optional<qint64> lastRead,
                  bool following = true, const QString &conversation = QStringLiteral("c1")) {
        exec(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, following, unread_count, "
                            "mention_count, last_read_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (root_id) DO UPDATE "
                            "SET unread_count = excluded.unread_count, mention_count = excluded.mention_count, "
                            "last_read_at = excluded.last_read_at, following = excluded.following"),
             {root, conversation, qint64(following ? 1 : 0), unread, mentions,
              lastRead ? local_db::SqlValue(*lastRead) : local_db::SqlValue(nullptr)});
    }
    std::pair<qint64, qint64> counts(const QString &root = kRoot) {
        return {*integer(QStringLiteral("SELECT unread_count FROM thread_state WHERE root_id = ?"), {root}),
                *integer(QStringLiteral("SELECT mention_count FROM thread_state WHERE root_id = ?"), {root})};
    }
    std::optional<qint64> lastRead(const QString &root = kRoot) {
        return integer(QStringLiteral("SELECT last_read_at FROM thread_state WHERE root_id = ?"), {root});
    }
    // Replies to `root` at 10..60: two counted (20 mentions me), and ones that never count.
    void replies(const QString &root = kRoot, const QString &rootKind = QStringLiteral("text")) {
        add({root, 1, QStringLiteral("other"), rootKind});
        add({QStringLiteral("r1"), 10, QStringLiteral("other"), QStringLiteral("text"), root});
        add({QStringLiteral("r2"), 20, QStringLiteral("other"), QStringLiteral("text"), root, kMentionsMe});
        add({QStringLiteral("own"), 30, kMe, QStringLiteral("text"), root, kMentionsMe});
        add({QStringLiteral("call"), 40, QStringLiteral("other"), QStringLiteral("call"), root, kMentionsMe});
        add({QStringLiteral("gone"), 50, QStringLiteral("other"), QStringLiteral("text"), root, kMentionsMe, true});
        add({QStringLiteral("r3"), 60, {}, QStringLiteral("text"), root});
    }
};

TEST_F(ThreadCountersTest, RowRules) {
    local_db::MessageRow reply;
    reply.kind = QStringLiteral("text");
    reply.parentId = kRoot;
    reply.senderId = QStringLiteral("other");
    reply.createdAt = 20;
    reply.mentionIds = {kMe};
    EXPECT_TRUE(countsAsThreadUnread(reply, kMe, 10));
    EXPECT_TRUE(countsAsThreadMention(reply, kMe, 10));
    EXPECT_FALSE(countsAsThreadUnread(reply, kMe, std::nullopt));
    EXPECT_FALSE(countsAsThreadUnread(reply, kMe, 20));
    auto own = reply;
    own.senderId = kMe;
    EXPECT_FALSE(countsAsThreadUnread(own, kMe, 10));
    EXPECT_FALSE(countsAsThreadMention(own, kMe, 10));
    auto call = reply;
    call.kind = QStringLiteral("call");
    EXPECT_FALSE(countsAsThreadUnread(call, kMe, 10));
    auto deleted = reply;
    deleted.deletedAt = 1;
    EXPECT_FALSE(countsAsThreadMention(deleted, kMe, 10));
    auto topLevel = reply;
    topLevel.parentId.reset();
    EXPECT_FALSE(countsAsThreadUnread(topLevel, kMe, 10));
}

TEST_F(ThreadCountersTest, ReadingAThreadWithoutRowCreatesAPendingRow) {
    await(markThreadReadLocally(*db, kRoot, QStringLiteral("c1"), QStringLiteral("o1"), QStringLiteral("r2"), 20));
    EXPECT_EQ(lastRead(), 20);
    EXPECT_EQ(scalar(QStringLiteral("SELECT local_state FROM thread_state")),
              local_db::SqlValue(QStringLiteral("pending")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT last_read_message_id FROM thread_state")),
              local_db::SqlValue(QStringLiteral("r2")));
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));
    EXPECT_EQ(integer(QStringLiteral("SELECT following FROM thread_state")), 0);

    // A row that exists: counters cleared, position forward only, the stored id kept without one.
    stateRow(kRoot, 3, 1, 20);
    await(markThreadReadLocally(*db, kRoot, QStringLiteral("c1"), QStringLiteral("o1"), std::nullopt, 10));
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));
    EXPECT_EQ(lastRead(), 20);
    await(markThreadReadLocally(*db, kRoot, QStringLiteral("c1"), QStringLiteral("o1"), std::nullopt, 30));
    EXPECT_EQ(lastRead(), 30);
    EXPECT_EQ(scalar(QStringLiteral("SELECT last_read_message_id FROM thread_state")),
              local_db::SqlValue(QStringLiteral("r2")));
}

TEST_F(ThreadCountersTest, RecountSkipsOwnOtherKindsAndDeletedReplies) {
    replies();
    stateRow(kRoot, 9, 9, 5);
    await(recountThread(*db, kRoot, kMe));
    EXPECT_EQ(counts(), std::make_pair(qint64(3), qint64(1)));  // r1, r2, r3; r2 mentions me

    stateRow(kRoot, 9, 9, std::nullopt);
    await(recountThread(*db, kRoot, kMe));
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));

    await(recountThread(*db, QStringLiteral("no-row"), kMe));
    EXPECT_EQ(integer(QStringLiteral("SELECT count(*) FROM thread_state")), 1);
}

TEST_F(ThreadCountersTest, WorkItemThreadsNeverCountMentions) {
    replies(kRoot, QStringLiteral("work_item"));
    EXPECT_TRUE(await(isItemThread(*db, kRoot)));
    exec(
        QStringLiteral("INSERT INTO work_items (id, project_id) "
                       "VALUES ('wi', 'p')"));
    EXPECT_TRUE(await(isItemThread(*db, QStringLiteral("wi"))));
    EXPECT_FALSE(await(isItemThread(*db, QStringLiteral("r1"))));

    stateRow(kRoot, 0, 0, 5);
    await(recountThread(*db, kRoot, kMe));
    EXPECT_EQ(counts(), std::make_pair(qint64(3), qint64(0)));
    await(applyServerThreadReadPosition(*db, kRoot, kMe, 15));
    EXPECT_EQ(counts(), std::make_pair(qint64(2), qint64(0)));
    stateRow(kRoot, 3, 0, 5);
    await(applyThreadReadPositionMove(*db, kRoot, 5, kMe, 20));
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(0)));
}

TEST_F(ThreadCountersTest, ReadPositionMoves) {
    replies();
    struct Case {
        const char *name;
        qint64 from;
        qint64 to;
        std::pair<qint64, qint64> expected;
    } cases[] = {
        {"in the middle", 5, 20, {3 - 2, 2 - 1}},
        {"to the newest reply", 5, 60, {0, 0}},
        {"past the newest", 5, 99, {0, 0}},
        {"backwards", 20, 5, {3, 2}},
        {"same time", 20, 20, {3, 2}},
    };
    for (const auto &c : cases) {
        stateRow(kRoot, 3, 2, c.from);
        await(applyThreadReadPositionMove(*db, kRoot, c.from, kMe, c.to));
        EXPECT_EQ(counts(), c.expected) << c.name;
    }
    // The root's last reply time counts as the newest even when that reply is not stored.
    exec(QStringLiteral("UPDATE messages SET last_reply_at = 500 WHERE id = 'root'"));
    stateRow(kRoot, 3, 2, 5);
    await(applyThreadReadPositionMove(*db, kRoot, 5, kMe, 99));
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(1)));  // r1 r2 r3 read, r2's mention too
}

TEST_F(ThreadCountersTest, ServerPositionKeepsTheLaterAndRecounts) {
    replies();
    stateRow(kRoot, 0, 0, 15);
    await(applyServerThreadReadPosition(*db, kRoot, kMe, 5));
    EXPECT_EQ(lastRead(), 15);
    EXPECT_EQ(counts(), std::make_pair(qint64(2), qint64(1)));
    await(applyServerThreadReadPosition(*db, kRoot, kMe, 25));
    EXPECT_EQ(lastRead(), 25);
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(0)));
    await(applyServerThreadReadPosition(*db, kRoot, std::nullopt, 99));
    EXPECT_EQ(lastRead(), 25);
}

TEST_F(ThreadCountersTest, AdjustClampsAtZero) {
    stateRow(kRoot, 1, 0, 5);
    await(adjustThreadCounts(*db, kRoot, -3, 2));
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(2)));
}

TEST_F(ThreadCountersTest, TotalsPerConversation) {
    const auto state = [](bool following, qint64 unread, qint64 mentions) {
        ThreadState s;
        s.following = following;
        s.unread = unread;
        s.mentions = mentions;
        return s;
    };
    struct Case {
        const char *name;
        std::vector<ThreadState> states;
        ThreadTotals expected;
    } cases[] = {
        {"followed, unread, no mention", {state(true, 2, 0)}, {1, 1, 0}},
        {"not followed, mentioned", {state(false, 0, 2)}, {0, 1, 2}},
        {"followed, read, mentioned", {state(true, 0, 1)}, {0, 1, 1}},
        {"mixed", {state(true, 2, 0), state(false, 3, 1), state(true, 1, 2)}, {2, 3, 3}},
        {"nothing", {}, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(threadTotalsOf(c.states), c.expected)
            << c.name << " " << threadTotalsOf(c.states).toString().toStdString();
    }
    EXPECT_EQ((ThreadTotals{1, 2, 3}).toString(), QStringLiteral("ThreadTotals(1, 2, 3)"));
}

TEST_F(ThreadCountersTest, WatchedTotalsAndStates) {
    stateRow(QStringLiteral("t1"), 2, 0, 1, true, QStringLiteral("c1"));
    stateRow(QStringLiteral("t2"), 0, 1, 1, false, QStringLiteral("c1"));
    stateRow(QStringLiteral("t3"), 5, 0, 1, false, QStringLiteral("c2"));  // neither followed nor mentioned
    exec(QStringLiteral("UPDATE thread_state SET follow_source = 'manual' WHERE root_id = 't1'"));
    exec(QStringLiteral("UPDATE thread_state SET follow_source = 'other' WHERE root_id = 't2'"));

    auto totals = watchThreadTotals(db);
    auto states = watchThreadStates(db, QStringLiteral("c1"));
    auto one = watchThreadState(db, QStringLiteral("t9"));
    ASSERT_TRUE(test::processUntil(
        [&] { return totals->state().has_value() && states->state().has_value() && one->state().has_value(); }));
    EXPECT_EQ(*totals->state(), (ThreadTotalsMap{{QStringLiteral("c1"), {1, 2, 1}}}));
    EXPECT_EQ(states->state()->size(), 2);
    EXPECT_EQ(states->state()->value(QStringLiteral("t1")).followSource, ThreadFollowSource::manual);
    EXPECT_EQ(states->state()->value(QStringLiteral("t2")).followSource, std::nullopt);
    EXPECT_FALSE(one->state()->has_value());

    stateRow(QStringLiteral("t9"), 1, 0, 1, true, QStringLiteral("c2"));
    ASSERT_TRUE(test::processUntil([&] { return one->state()->has_value(); }));
    EXPECT_EQ((*one->state())->conversationId, QStringLiteral("c2"));
    ASSERT_TRUE(test::processUntil([&] { return totals->state()->contains(QStringLiteral("c2")); }));
    EXPECT_EQ(totals->state()->value(QStringLiteral("c2")), (ThreadTotals{1, 1, 0}));
}

}  // namespace
}  // namespace vantery::sync
