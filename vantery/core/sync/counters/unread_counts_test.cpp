/*
 * Checks the counting rules and the read-position calls against a test database. A test seeds a
 * conversation_state row with state(), adds messages one by one or through timeline(), awaits the
 * call and reads the columns back, so most expectations are on stored values rather than on return
 * values. Conversation c1 and user me are the defaults throughout. The row rules and the SQL
 * recount are tested with matching messages, because both must give the same answer.
 */
#include "vantery/core/sync/counters/unread_counts.h"

#include <functional>

#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/sync/counters/chat_kinds.h"
#include "vantery/core/sync/counters/counters_test_db.h"

namespace vantery::sync {
namespace {

using test::await;
using test_db::Msg;

const QString kC = QStringLiteral("c1");
const QString kMe = QStringLiteral("me");
// Times are in microseconds, so a minute is 60 times 1,000,000.
constexpr qint64 kMinute = 60'000'000;
constexpr qint64 kTen = 36'000 * 1'000'000LL;  // 10:00 as microseconds of the first day

class UnreadCountsTest : public test_db::CountersDbTest {
protected:
    // A second call for the same conversation replaces both counters and last_read_at but keeps
    // last_read_message_id, which the DO UPDATE list leaves out. A new row starts with 'm0', so a
    // test can see whether a call touched the id.
    void state(qint64 unread, qint64 mentions, std::optional<qint64> lastRead = std::nullopt,
               const QString &conversation = kC) {
        exec(QStringLiteral("INSERT INTO conversation_state (conversation_id, unread_count, mention_count, "
                            "last_read_at, last_read_message_id) VALUES (?, ?, ?, ?, 'm0') "
                            "ON CONFLICT (conversation_id) DO UPDATE SET unread_count = excluded.unread_count, "
                            "mention_count = excluded.mention_count, last_read_at = excluded.last_read_at"),
             {conversation, unread, mentions, lastRead ? local_db::SqlValue(*lastRead) : local_db::SqlValue(nullptr)});
    }
    // Both results are dereferenced without a test, so the conversation needs its row from state()
    // first.
    UnreadCounts counts(const QString &conversation = kC) {
        return UnreadCounts{
            *integer(QStringLiteral("SELECT unread_count FROM conversation_state WHERE conversation_id = ?"),
                     {conversation}),
            *integer(QStringLiteral("SELECT mention_count FROM conversation_state WHERE conversation_id = ?"),
                     {conversation})};
    }
    std::optional<qint64> lastRead() {
        return integer(QStringLiteral("SELECT last_read_at FROM conversation_state WHERE conversation_id = ?"), {kC});
    }
    local_db::SqlValue lastReadId() {
        return scalar(QStringLiteral("SELECT last_read_message_id FROM conversation_state WHERE conversation_id = ?"),
                      {kC});
    }
    // 10:01 and 10:03 unread (the second mentions me), 10:04 a system message mentioning me,
    // 10:04 my own message, 10:08 unread; plus a reply, a deleted and a hidden-kind message.
    void timeline() {
        // Fields left out take the defaults of Msg, which make this a plain message that counts as
        // unread.
        add({QStringLiteral("a"), kTen + kMinute});
        add({QStringLiteral("b"),
             kTen + 3 * kMinute,
             QStringLiteral("other"),
             QStringLiteral("text"),
             {},
             QStringLiteral("[\"me\"]")});
        // Without a sender and of kind "system", this one adds a mention but no unread message.
        add({QStringLiteral("s"), kTen + 4 * kMinute, {}, QStringLiteral("system"), {}, QStringLiteral("[\"me\"]")});
        add({QStringLiteral("own"), kTen + 4 * kMinute, kMe});
        // It mentions me, yet its parent keeps it out of both counters; a wrong top-level test
        // would show up as one mention too many.
        add({QStringLiteral("reply"), kTen + 2 * kMinute, QStringLiteral("other"), QStringLiteral("text"),
             QStringLiteral("a"), QStringLiteral("[\"me\"]")});
        add({QStringLiteral("gone"),
             kTen + 2 * kMinute,
             QStringLiteral("other"),
             QStringLiteral("text"),
             {},
             QStringLiteral("[]"),
             true});
        // "work_item" is not among the kinds of chatKindsSql, so the row stays out of both
        // counters.
        add({QStringLiteral("item"), kTen + 2 * kMinute, QStringLiteral("other"), QStringLiteral("work_item")});
        // The newest message: a position before 10:08 leads to a subtraction, one at or after it
        // to a clear.
        add({QStringLiteral("late"), kTen + 8 * kMinute});
    }
};

TEST_F(UnreadCountsTest, ChatKindsListAndTextForm) {
    // The text is spliced into SQL after NOT IN, so its brackets and quotes matter as much as the
    // list of kinds.
    EXPECT_EQ(chatKindsSql(), QStringLiteral("('text', 'system', 'call', 'meeting', 'thread_broadcast')"));
    EXPECT_EQ((UnreadCounts{3, 1}).toString(), QStringLiteral("UnreadCounts(3, 1)"));
}

TEST_F(UnreadCountsTest, RowRulesForUnreadAndMention) {
    local_db::MessageRow base;
    base.id = QStringLiteral("x");
    base.conversationId = kC;
    base.kind = QStringLiteral("text");
    base.senderId = QStringLiteral("other");
    base.createdAt = 200;
    // Gives a changed copy and leaves base as it is, so a case differs from the plain message only
    // in what its lambda sets.
    const auto with = [&base](const std::function<void(local_db::MessageRow &)> &change) {
        local_db::MessageRow row = base;
        change(row);
        return row;
    };
    // The base row is created at 200: position 100 lies before it and position 200 on it, which
    // fixes the bound as exclusive. The own and system cases with a mention show the two rules
    // parting: not unread, but a mention.
    struct Case {
        const char *name;
        local_db::MessageRow row;
        std::optional<qint64> readAt;
        bool unread;
        bool mention;
    } cases[] = {
        {"plain after", base, 100, true, false},
        {"at the position", base, 200, false, false},
        {"no position", base, std::nullopt, false, false},
        {"no sender", with([](auto &r) { r.senderId.reset(); }), 100, true, false},
        {"own", with([](auto &r) { r.senderId = kMe; }), 100, false, false},
        {"own mentioning me", with([](auto &r) { r.senderId = kMe, r.mentionIds = {kMe}; }), 100, false, true},
        {"system mentioning me", with([](auto &r) { r.kind = QStringLiteral("system"), r.mentionIds = {kMe}; }), 100,
         false, true},
        {"reply", with([](auto &r) { r.parentId = QStringLiteral("r"); }), 100, false, false},
        {"deleted", with([](auto &r) { r.deletedAt = 5; }), 100, false, false},
        {"hidden kind", with([](auto &r) { r.kind = QStringLiteral("work_item"); }), 100, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(countsAsUnread(c.row, kMe, c.readAt), c.unread) << c.name;
        EXPECT_EQ(countsAsMention(c.row, kMe, c.readAt), c.mention) << c.name;
    }
}

// A call notice is news only of a ring that reached the reader and was not taken: the row rule
// and the recount agree on each body.
TEST_F(UnreadCountsTest, OnlyARingNotTakenCountsAsUnread) {
    struct Case {
        const char *body;
        std::optional<QString> sender;
        bool unread;
    } cases[] = {
        {"completed", QStringLiteral("other"), false}, {"declined", QStringLiteral("other"), false},
        {"missed", QStringLiteral("other"), true},     {"cancelled", QStringLiteral("other"), true},
        {"cancelled", kMe, false},                     {"missed", kMe, false},
    };
    qint64 at = kTen;
    int expected = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("call-%1").arg(at);
        // The id was made from the time before this step, so each call gets its own id, while the
        // message itself lies a minute later. The body is set by the UPDATE that follows.
        add({id, at += kMinute, c.sender, QStringLiteral("call")});
        exec(QStringLiteral("UPDATE messages SET body = ? WHERE id = ?"), {QString::fromLatin1(c.body), id});
        // The same message built by hand for the row rule; parent and deletion time stay unset, so
        // only kind, body and sender decide.
        local_db::MessageRow row;
        row.kind = QStringLiteral("call");
        row.body = QString::fromLatin1(c.body);
        row.senderId = c.sender;
        row.createdAt = at;
        EXPECT_EQ(countsAsUnread(row, kMe, kTen - 1), c.unread) << c.body << " from " << c.sender->toStdString();
        expected += c.unread ? 1 : 0;
    }
    // The stored position is a minute before 10:00 and the server's one microsecond before it, so
    // the server's wins. The six calls run from 10:01 to 10:06 and all lie after it; two of them
    // count, the missed and the cancelled one from the other user.
    state(0, 0, kTen - kMinute);
    await(applyServerReadPosition(*db, kC, kMe, kTen - 1));
    EXPECT_EQ(counts(), (UnreadCounts{expected, 0}));
}

TEST_F(UnreadCountsTest, InHiddenThreadOnlyForRepliesToHiddenRoots) {
    add({QStringLiteral("item"), 1, QStringLiteral("other"), QStringLiteral("work_item")});
    add({QStringLiteral("root"), 1});
    local_db::MessageRow reply;
    reply.kind = QStringLiteral("text");
    reply.parentId = QStringLiteral("item");
    EXPECT_TRUE(await(inHiddenThread(*db, reply)));
    reply.parentId = QStringLiteral("root");
    EXPECT_FALSE(await(inHiddenThread(*db, reply)));
    // A root that is not stored counts as visible.
    reply.parentId = QStringLiteral("not-stored");
    EXPECT_FALSE(await(inHiddenThread(*db, reply)));
    reply.parentId.reset();
    EXPECT_FALSE(await(inHiddenThread(*db, reply)));
}

TEST_F(UnreadCountsTest, MarkReadZeroesCountersAndMovesOnlyForward) {
    state(4, 2, 500);
    // Without a position the counters are cleared and the stored 500 stays.
    await(markConversationReadLocally(*db, kC));
    EXPECT_EQ(counts(), (UnreadCounts{0, 0}));
    EXPECT_EQ(lastRead(), 500);

    // 400 is older than the stored 500, so the message id must stay as well as the time.
    await(markConversationReadLocally(*db, kC, QStringLiteral("m1"), 400));
    EXPECT_EQ(lastRead(), 500);
    EXPECT_EQ(lastReadId(), local_db::SqlValue(QStringLiteral("m0")));

    await(markConversationReadLocally(*db, kC, QStringLiteral("m2"), 600));
    EXPECT_EQ(lastRead(), 600);
    EXPECT_EQ(lastReadId(), local_db::SqlValue(QStringLiteral("m2")));

    // A time without a message id moves the position and keeps the id of the earlier call.
    await(markConversationReadLocally(*db, kC, std::nullopt, 700));
    EXPECT_EQ(lastRead(), 700);
    EXPECT_EQ(lastReadId(), local_db::SqlValue(QStringLiteral("m2")));
}

TEST_F(UnreadCountsTest, ReadPositionMoves) {
    timeline();
    // The row is seeded with 5 and 4, more than the 3 unread and 2 mentions the timeline holds
    // after 10:00. An untouched row, a subtraction and a clear therefore give different numbers: 5
    // and 4, 3 and 2, 0 and 0.
    struct Case {
        const char *name;
        std::optional<qint64> from;
        qint64 to;
        UnreadCounts expected;
    } cases[] = {
        // a and b unread in between, b mentions me; the system mention counts too.
        {"10:00 to 10:05", kTen, kTen + 5 * kMinute, {5 - 2, 4 - 2}},
        {"to the newest", kTen, kTen + 8 * kMinute, {0, 0}},
        {"past the newest", std::nullopt, kTen + 9 * kMinute, {0, 0}},
        {"backwards", kTen + 5 * kMinute, kTen, {5, 4}},
        {"same time", kTen, kTen, {5, 4}},
        {"no start, before the newest", std::nullopt, kTen + 5 * kMinute, {5, 4}},
    };
    for (const auto &c : cases) {
        // Resets the row for each case. The call takes its start from the argument, not from the
        // row, so c.from is given to both.
        state(5, 4, c.from);
        await(applyReadPositionMove(*db, kC, c.from, kMe, c.to));
        EXPECT_EQ(counts(), c.expected) << c.name << " " << counts().toString().toStdString();
    }
}

TEST_F(UnreadCountsTest, NewestTimeIncludesTheConversationsLastMessageTime) {
    add({QStringLiteral("a"), 100});
    // Message "a" lies at 100, but last_message_at is 900. Judged by the stored messages alone,
    // position 500 would be past the newest and clear the 3 to 0.
    exec(QStringLiteral("INSERT INTO conversations (id, org_id, last_message_at) VALUES ('c1', 'o', 900)"));
    state(3, 0, 50);
    await(applyReadPositionMove(*db, kC, 50, kMe, 500));
    EXPECT_EQ(counts(), (UnreadCounts{2, 0}));  // only "a" was read; the server knows of later ones
}

TEST_F(UnreadCountsTest, AdjustClampsAtZero) {
    state(1, 2);
    // Each counter is clamped on its own: 1 - 3 stops at 0 while 2 + 1 gives 3.
    await(adjustUnreadCounts(*db, kC, -3, 1));
    EXPECT_EQ(counts(), (UnreadCounts{0, 3}));
    await(adjustUnreadCounts(*db, kC, 0, 0));
    EXPECT_EQ(counts(), (UnreadCounts{0, 3}));
}

TEST_F(UnreadCountsTest, ServerReadPositionKeepsTheLaterAndRecounts) {
    timeline();
    // The local position is later than the server's: kept, and the count starts from it.
    state(9, 9, kTen + 2 * kMinute);
    // Counting from the server's 10:00 would take in "a" as well and give 3 unread.
    await(applyServerReadPosition(*db, kC, kMe, kTen));
    EXPECT_EQ(lastRead(), kTen + 2 * kMinute);
    EXPECT_EQ(counts(), (UnreadCounts{2, 2}));  // b and late; b and the system message

    // A later server position is written and counted from.
    await(applyServerReadPosition(*db, kC, kMe, kTen + 5 * kMinute));
    EXPECT_EQ(lastRead(), kTen + 5 * kMinute);
    // Only "late" at 10:08 lies after 10:05, and it mentions nobody.
    EXPECT_EQ(counts(), (UnreadCounts{1, 0}));
    // The server position comes without a message id, so the stored one is left alone.
    EXPECT_EQ(lastReadId(), local_db::SqlValue(QStringLiteral("m0")));

    // Without a user, or without a state row, nothing happens.
    state(7, 7, kTen);
    await(applyServerReadPosition(*db, kC, std::nullopt, kTen + 9 * kMinute));
    EXPECT_EQ(counts(), (UnreadCounts{7, 7}));
    await(applyServerReadPosition(*db, QStringLiteral("none"), kMe, kTen));
    // Still the one row for c1: a position for an unknown conversation does not insert one.
    EXPECT_EQ(integer(QStringLiteral("SELECT count(*) FROM conversation_state")), 1);
}

TEST_F(UnreadCountsTest, WatchMapsEveryStateRowAndFollowsChanges) {
    state(2, 1);
    state(0, 0, std::nullopt, QStringLiteral("c2"));
    auto stream = watchUnreadCounts(db);
    int emissions = 0;
    QObject::connect(stream.get(), &ControllerBase::changed, [&] { ++emissions; });
    // The first map arrives through the event loop, so events must be processed before state()
    // holds a value.
    test::processUntil([&] { return stream->state().has_value(); });
    UnreadCountsMap expected{{kC, {2, 1}}, {QStringLiteral("c2"), {0, 0}}};
    EXPECT_EQ(*stream->state(), expected);

    // An ordinary write to the table is enough for a new map; the stream is not told to refresh.
    await(adjustUnreadCounts(*db, QStringLiteral("c2"), 4, 0));
    test::processUntil([&] { return stream->state()->value(QStringLiteral("c2")).unread == 4; });
    EXPECT_EQ(stream->state()->value(QStringLiteral("c2")), (UnreadCounts{4, 0}));
    // One emission for the first map and one for the change; further ones are no failure.
    EXPECT_GE(emissions, 2);
}

}  // namespace
}  // namespace vantery::sync
