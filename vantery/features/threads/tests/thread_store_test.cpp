/*
 * Runs the thread repository and its rules against a real device database and checks both sides of
 * each write: the thread_state row changed at once and the outbox operation queued for the
 * service. Later tests fetch inbox pages, store them and read them back as items, through the
 * simulated backend or a scripted remote. Bob is the user of the device and Alice the other
 * sender. Many checks join several columns into one string, so the order of the columns in the
 * query gives the meaning of the expected text.
 */
#include <gtest/gtest.h>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/threads/tests/thread_test_support.h"

namespace vantery::threads {
namespace {

using namespace test_support;

// A base time in microseconds; the tests add small offsets to it to put messages in order.
const qint64 kT = 1'700'000'000'000'000;

TEST(ThreadRulesTest, HiddenRootsAndFollowOnReply) {
    ThreadDevice d;
    d.message(QStringLiteral("chat-root"), kT);
    // A root is hidden in two ways: it is a message of kind work_item, as here, or its id is that
    // of a work item with no message at all, as below.
    d.message(QStringLiteral("item-root"), kT, std::nullopt, kAliceId, QStringLiteral("work_item"));
    d.org.exec(QStringLiteral("INSERT INTO work_items (id, org_id, project_id, created_at) VALUES (?, ?, 'p', ?)"),
               {QStringLiteral("work-1"), kOrgId, kT});
    EXPECT_FALSE(await(threadRootHidden(*d.org.db, QStringLiteral("chat-root"))));
    EXPECT_TRUE(await(threadRootHidden(*d.org.db, QStringLiteral("item-root"))));
    EXPECT_TRUE(await(threadRootHidden(*d.org.db, QStringLiteral("work-1"))));
    // An unknown id does not count as hidden.
    EXPECT_FALSE(await(threadRootHidden(*d.org.db, QStringLiteral("absent"))));

    // An opted-out thread is followed again, as "replied", its counts kept.
    d.state(QStringLiteral("chat-root"), false, 2, 1, kT, true);
    await(followOnReply(*d.org.db, kGeneralId, kOrgId, QStringLiteral("chat-root")));
    // Reads as following 1, source "replied", opted_out 0, unread 2 and local state "pending". The
    // unread count of 2 was there before the reply.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT following || follow_source || opted_out || unread_count || "
                                        "local_state FROM thread_state WHERE root_id = 'chat-root'")),
              QStringLiteral("1replied02pending"));
    // A hidden thread gets no row.
    await(followOnReply(*d.org.db, kGeneralId, kOrgId, QStringLiteral("item-root")));
    await(followOnReply(*d.org.db, kGeneralId, kOrgId, QStringLiteral("work-1")));
    // The single row is that of chat-root.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM thread_state")), 1);
}

TEST(ThreadFollowTest, WritesLocallyAndQueuesWithTheOldState) {
    ThreadDevice d;
    d.message(QStringLiteral("r1"), kT);
    d.message(QStringLiteral("r2"), kT);
    d.message(QStringLiteral("r3"), kT);

    // Already followed and not opted out: nothing.
    d.state(QStringLiteral("r1"), true, 0, 0, std::nullopt, false, QStringLiteral("author"));
    await(d.repo->follow(kGeneralId, QStringLiteral("r1")));
    // Repeating a follow must not queue work, or each tap would send an operation that changes
    // nothing.
    EXPECT_EQ(d.outboxCount(QStringLiteral("setThreadFollow")), 0);

    // Opted out: followed by hand, the base holds the values before.
    d.state(QStringLiteral("r2"), false, 0, 0, std::nullopt, true, QStringLiteral("replied"));
    await(d.repo->follow(kGeneralId, QStringLiteral("r2")));
    // The source changes from "replied" to "manual" and the opt-out is cleared, which the joined
    // text shows as 1, manual, 0, pending.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT following || follow_source || opted_out || local_state FROM "
                                        "thread_state WHERE root_id = 'r2'")),
              QStringLiteral("1manual0pending"));
    // The base must be taken before the row is overwritten; read afterwards, it would hold the new
    // values and tell nothing about the old ones.
    EXPECT_EQ(d.outboxColumn(QStringLiteral("setThreadFollow"), QStringLiteral("base")),
              QStringLiteral("{\"following\":false,\"follow_source\":\"replied\",\"opted_out\":true}"));
    EXPECT_EQ(d.outboxColumn(QStringLiteral("setThreadFollow"), QStringLiteral("payload")),
              QStringLiteral("{\"conversation_id\":\"") + kGeneralId +
                  QStringLiteral("\",\"root_id\":\"r2\",\"following\":true}"));

    // No row: unfollowing makes one, opted out, and queues no base.
    await(d.repo->unfollow(kGeneralId, QStringLiteral("r3")));
    // A row is made even for a thread that had none, since the opt-out has to be remembered
    // somewhere. The source stays null, shown here as "-".
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT following || coalesce(follow_source, '-') || opted_out FROM "
                                        "thread_state WHERE root_id = 'r3'")),
              QStringLiteral("0-1"));
    // This is the base of the newer of the two operations; "<null>" is how a missing value comes
    // back from the helper.
    EXPECT_EQ(d.outboxColumn(QStringLiteral("setThreadFollow"), QStringLiteral("base")), QStringLiteral("<null>"));
    EXPECT_EQ(d.outboxCount(QStringLiteral("setThreadFollow")), 2);
}

TEST(ThreadFollowTest, WaitsForTheRootsQueuedSendAndIgnoresHiddenThreads) {
    ThreadDevice d;
    d.message(QStringLiteral("pending-root"), kT);
    // Places a queued send for the root by hand, as if the message had been written here and not
    // yet delivered.
    d.org.exec(QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, conversation_id, payload, state, "
                              "created_at, attempts) VALUES ('sendMessage', 'messages', 'pending-root', ?, '{}', "
                              "'queued', ?, 0)"),
               {kGeneralId, kT});
    // Taken before follow() adds its own entry, when the highest sequence number is still that of
    // the send.
    const qint64 sendSeq = d.org.count(QStringLiteral("SELECT max(seq) FROM outbox"));
    await(d.repo->follow(kGeneralId, QStringLiteral("pending-root")));
    // The dependency keeps the follow behind the send; ahead of it, the service would be told to
    // follow a root it does not have yet.
    EXPECT_EQ(d.outboxColumn(QStringLiteral("setThreadFollow"), QStringLiteral("depends_on")),
              QString::number(sendSeq));

    d.message(QStringLiteral("item-root"), kT, std::nullopt, kAliceId, QStringLiteral("work_item"));
    await(d.repo->follow(kGeneralId, QStringLiteral("item-root")));
    // Marking an unknown thread read just has to finish without an error.
    await(d.repo->markRead(kGeneralId, QStringLiteral("absent-item")));
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM thread_state WHERE root_id = 'item-root'")), 0);
}

TEST(ThreadMarkReadTest, PicksTheNewestReplyFromSomeoneElse) {
    ThreadDevice d;
    d.message(QStringLiteral("root"), kT);
    d.message(QStringLiteral("a1"), kT + 10, QStringLiteral("root"), kAliceId);
    // Bob's own reply is the newest, at +20, but a read mark aims at the newest reply from someone
    // else, so a1 at +10 is expected.
    d.message(QStringLiteral("b1"), kT + 20, QStringLiteral("root"), kBobId);
    d.state(QStringLiteral("root"), true, 2, 1, kT);
    await(d.repo->markRead(kGeneralId, QStringLiteral("root")));
    // The position is a1's time and id, and both counts drop to 0, whatever they were before.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_at || '/' || last_read_message_id || '/' || unread_count "
                                        "|| mention_count || local_state FROM thread_state WHERE root_id = 'root'")),
              QString::number(kT + 10) + QStringLiteral("/a1/00pending"));
    // The payload names the same message and time as the local row, so both sides agree on the
    // position.
    EXPECT_EQ(d.outboxColumn(QStringLiteral("markThreadRead"), QStringLiteral("payload")),
              QStringLiteral("{\"conversation_id\":\"") + kGeneralId +
                  QStringLiteral("\",\"root_id\":\"root\",\"message_id\":\"a1\",\"read_at\":") +
                  QString::number(kT + 10) + QLatin1Char('}'));

    // Read that far with nothing unread: nothing more is queued.
    await(d.repo->markRead(kGeneralId, QStringLiteral("root")));
    // The count stays at the one operation from the first call.
    EXPECT_EQ(d.outboxCount(QStringLiteral("markThreadRead")), 1);

    // Only the user's own replies: the root is the target.
    d.message(QStringLiteral("own-root"), kT + 5);
    d.message(QStringLiteral("own1"), kT + 30, QStringLiteral("own-root"), kBobId);
    await(d.repo->markRead(kGeneralId, QStringLiteral("own-root")));
    // own1 is Bob's reply and is passed over, which leaves the root itself as the message read.
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_message_id FROM thread_state WHERE root_id = 'own-root'")),
              QStringLiteral("own-root"));

    // A work item's discussion is accepted.
    d.org.exec(QStringLiteral("INSERT INTO work_items (id, org_id, project_id, created_at) VALUES (?, ?, 'p', ?)"),
               {QStringLiteral("work-1"), kOrgId, kT});
    // The root of this thread is a work item, with no message row of its own. Follow rules shut
    // such a thread out, yet it can be marked read up to w1.
    d.message(QStringLiteral("w1"), kT + 40, QStringLiteral("work-1"), kAliceId);
    await(d.repo->markRead(kGeneralId, QStringLiteral("work-1")));
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_message_id FROM thread_state WHERE root_id = 'work-1'")),
              QStringLiteral("w1"));
}

// A reply the service dates far ahead (placed here at its arrival) is read here through its
// placement, but the service is told the newest row up to it that it dates by its clock: it moves
// the mark to the named row's own time, past every reply still to come.
TEST(ThreadMarkReadTest, NamesNoRowTheServiceDatesFarAhead) {
    ThreadDevice d;
    const qint64 year9999 = 253370764800000000;
    // Sets just the service's own time for a row; created_at, which places the message on this
    // device, keeps its value.
    const auto farAhead = [&](const QString &id) {
        d.org.exec(QStringLiteral("UPDATE messages SET service_created_at = ? WHERE id = ?"), {year9999, id});
    };
    const auto readOf = [&](const QString &root) {
        return d.org.text(QStringLiteral("SELECT last_read_at || '/' || unread_count || mention_count FROM "
                                         "thread_state WHERE root_id = ?"),
                          {root});
    };
    // Cuts the payload off before root_id, so that the comparisons leave out the conversation id
    // at its start.
    const auto named = [&] {
        const QString payload = d.outboxColumn(QStringLiteral("markThreadRead"), QStringLiteral("payload"));
        return payload.mid(payload.indexOf(QStringLiteral("\"root_id\"")));
    };
    d.message(QStringLiteral("root"), kT);
    d.message(QStringLiteral("a1"), kT + 10, QStringLiteral("root"), kAliceId);
    d.message(QStringLiteral("ahead"), kT + 20, QStringLiteral("root"), kAliceId);
    farAhead(QStringLiteral("ahead"));
    d.state(QStringLiteral("root"), true, 2, 1, kT);
    await(d.repo->markRead(kGeneralId, QStringLiteral("root")));
    // The local position passes the far row at its placement, +20, so nothing is left unread here.
    EXPECT_EQ(readOf(QStringLiteral("root")), QString::number(kT + 20) + QStringLiteral("/00"));
    // The service hears of a1 at +10 instead, the newest row with an ordinary service time.
    EXPECT_EQ(named(), QStringLiteral("\"root_id\":\"root\",\"message_id\":\"a1\",\"read_at\":") +
                           QString::number(kT + 10) + QLatin1Char('}'));

    // Only a far reply after the root: the root is named.
    d.message(QStringLiteral("root2"), kT);
    d.message(QStringLiteral("ahead2"), kT + 30, QStringLiteral("root2"), kAliceId);
    farAhead(QStringLiteral("ahead2"));
    // The read position lies just before the root, so the root itself is still ahead of the mark
    // and can be named to the service.
    d.state(QStringLiteral("root2"), true, 1, 0, kT - 1);
    await(d.repo->markRead(kGeneralId, QStringLiteral("root2")));
    EXPECT_EQ(readOf(QStringLiteral("root2")), QString::number(kT + 30) + QStringLiteral("/00"));
    // Local and queued positions differ again: +30 on the device, the root's own time for the
    // service.
    EXPECT_EQ(named(), QStringLiteral("\"root_id\":\"root2\",\"message_id\":\"root2\",\"read_at\":") +
                           QString::number(kT) + QLatin1Char('}'));

    // The root far ahead too: read here, and nothing is queued.
    d.message(QStringLiteral("root3"), kT);
    farAhead(QStringLiteral("root3"));
    d.state(QStringLiteral("root3"), true, 1, 0, std::nullopt);
    // Remembers the count left by the two threads above, since the check is that it does not grow.
    const qint64 queued = d.outboxCount(QStringLiteral("markThreadRead"));
    await(d.repo->markRead(kGeneralId, QStringLiteral("root3")));
    EXPECT_EQ(readOf(QStringLiteral("root3")), QString::number(kT) + QStringLiteral("/00"));
    // No row in this thread has a usable service time, so there is nothing to name.
    EXPECT_EQ(d.outboxCount(QStringLiteral("markThreadRead")), queued);
}

TEST(ThreadMarkAllReadTest, ResetsEveryChatThreadBehindTheNewestFollowedActivity) {
    ThreadDevice d;
    d.message(QStringLiteral("followed"), kT);
    // The last reply of the followed thread sets the mark for the whole operation: kT + 100.
    d.org.exec(QStringLiteral("UPDATE messages SET last_reply_at = ? WHERE id = 'followed'"), {kT + 100});
    d.message(QStringLiteral("other"), kT);
    d.message(QStringLiteral("ahead"), kT);
    d.message(QStringLiteral("item"), kT, std::nullopt, kAliceId, QStringLiteral("work_item"));
    d.state(QStringLiteral("followed"), true, 3, 0, kT);
    d.state(QStringLiteral("other"), false, 1, 2, std::nullopt);
    // Already read to +500, beyond the mark, though a mention is still counted.
    d.state(QStringLiteral("ahead"), false, 0, 1, kT + 500);
    // Followed and unread, but a work item's thread, which this operation leaves alone.
    d.state(QStringLiteral("item"), true, 4, 0, kT);
    await(d.repo->markAllRead());
    const QString rows = d.org.text(QStringLiteral(
        "SELECT group_concat(root_id || ':' || coalesce(last_read_at - ?1, '-') || ':' || unread_count || "
        "mention_count, ' ') FROM (SELECT * FROM thread_state ORDER BY root_id)"),
        {kT});
    // Times are relative to kT, followed by unread and mentions. "followed" and "other" move to
    // 100 with counts 00; "other" had no position before. "ahead" keeps 500 and its mention, as a
    // mark never moves backwards, and "item" keeps its 4 unread.
    EXPECT_EQ(rows, QStringLiteral("ahead:500:01 followed:100:00 item:0:40 other:100:00"));
    // The service gets one upper bound for the organisation, not a list of threads.
    EXPECT_EQ(d.outboxColumn(QStringLiteral("markAllThreadsRead"), QStringLiteral("payload")),
              QStringLiteral("{\"org_id\":\"") + kOrgId + QStringLiteral("\",\"upto\":") + QString::number(kT + 100) +
                  QLatin1Char('}'));
}

// A last reply dated far ahead (the service row's own time) marks the threads read up to now,
// not up to the year 9999 that no later reply would pass.
TEST(ThreadMarkAllReadTest, AFarFutureLastReplyMarksNoFurtherThanNow) {
    ThreadDevice d;
    // Read from the device's own clock before the call; the exact comparisons below rely on that
    // clock standing still in between.
    const qint64 now = local_db::toMicros(d.org.time->now());
    d.message(QStringLiteral("followed"), kT);
    d.org.exec(QStringLiteral("UPDATE messages SET last_reply_at = 253370764800000000 WHERE id = 'followed'"));
    d.state(QStringLiteral("followed"), true, 3, 0, kT);
    await(d.repo->markAllRead());
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_at || ':' || unread_count FROM thread_state")),
              QString::number(now) + QStringLiteral(":0"));
    // The same limit goes to the service, so the far date does not travel in the payload either.
    EXPECT_EQ(d.outboxColumn(QStringLiteral("markAllThreadsRead"), QStringLiteral("payload")),
              QStringLiteral("{\"org_id\":\"") + kOrgId + QStringLiteral("\",\"upto\":") + QString::number(now) +
                  QLatin1Char('}'));
}

TEST(ThreadMarkAllReadTest, WithoutFollowedThreadsZeroesCountsAndKeepsPositions) {
    ThreadDevice d;
    d.message(QStringLiteral("a"), kT);
    // Not followed, but with counts and a position at +7, to show which of them changes.
    d.state(QStringLiteral("a"), false, 2, 2, kT + 7);
    await(d.repo->markAllRead());
    EXPECT_EQ(d.org.text(QStringLiteral("SELECT last_read_at || ':' || unread_count || mention_count FROM thread_state")),
              QString::number(kT + 7) + QStringLiteral(":00"));
    // With no followed thread there is no activity to set a limit, so "upto" is null; the counts
    // still go to 0 and the position stays at +7.
    EXPECT_EQ(d.outboxColumn(QStringLiteral("markAllThreadsRead"), QStringLiteral("payload")),
              QStringLiteral("{\"org_id\":\"") + kOrgId + QStringLiteral("\",\"upto\":null}"));
}

// Roots with replies in the stand-in's world, followed by Bob; `n` roots, newest first.
QStringList seedInbox(ThreadDevice &d, int n) {
    test::World &world = d.org.backend.world();
    // An hour back, so that the added seconds still leave the roots in the past.
    const QDateTime base = d.org.time->now().addSecs(-3600);
    QStringList ids;
    for (int i = 0; i < n; ++i) {
        const QString root = newUuid();
        // Index 0 gets the latest time: for 35 roots it lies 35 seconds after the base and the
        // last one 1 second after it. The returned ids are therefore already in inbox order.
        const QString at = test::World::timestampText(local_db::toMicros(base.addSecs(n - i)));
        world.insert(QStringLiteral("messages"),
                     QJsonObject{{QStringLiteral("id"), root},
                                 {QStringLiteral("org_id"), kOrgId},
                                 {QStringLiteral("conversation_id"), kGeneralId},
                                 {QStringLiteral("sender_id"), kAliceId},
                                 {QStringLiteral("kind"), QStringLiteral("text")},
                                 {QStringLiteral("body"), QStringLiteral("root %1").arg(i)},
                                 {QStringLiteral("reply_count"), 0},
                                 {QStringLiteral("created_at"), at},
                                 {QStringLiteral("updated_at"), at}});
        // The inbox lists followed threads of a user, so a root needs this row for Bob beside its
        // message.
        world.insert(QStringLiteral("thread_user_state"),
                     QJsonObject{{QStringLiteral("id"), newUuid()},
                                 {QStringLiteral("root_id"), root},
                                 {QStringLiteral("user_id"), kBobId},
                                 {QStringLiteral("org_id"), kOrgId},
                                 {QStringLiteral("conversation_id"), kGeneralId},
                                 {QStringLiteral("following"), true},
                                 {QStringLiteral("opted_out"), false},
                                 {QStringLiteral("unread_count"), 1},
                                 {QStringLiteral("mention_count"), 0},
                                 {QStringLiteral("updated_at"), at}});
        ids.append(root);
    }
    return ids;
}

TEST(ThreadInboxFetchTest, PagesOfThirtyStoredAndReadBack) {
    ThreadDevice d;
    // Five more than a page holds, so that a second page exists and is not full.
    const QStringList ids = seedInbox(d, 35);
    const ThreadInboxPage first = await(d.repo->fetchInbox());
    ASSERT_EQ(first.items.size(), 30);
    EXPECT_EQ(first.rootIds(), ids.mid(0, 30));
    ASSERT_TRUE(first.next.has_value());
    EXPECT_TRUE(first.items.first().state.following);
    // Fetching stores what it returns: one state row for each root of the first page and none for
    // the other five.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM thread_state")), 30);
    const auto bodies = d.org.bodiesTo("POST", QStringLiteral("/rest/v1/rpc/thread_inbox"));
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_EQ(bodies.first().value(QLatin1String("p_limit")).toInt(), 30);
    // The first request sends an explicit null cursor.
    EXPECT_TRUE(bodies.first().value(QLatin1String("p_after")).isNull());

    // The last page's empty cursor ends paging.
    const ThreadInboxPage second = await(d.repo->fetchInbox(first.next));
    // Continuing from the first page's cursor gives the remaining five ids, with no overlap and no
    // gap.
    EXPECT_EQ(second.rootIds(), ids.mid(30));
    EXPECT_FALSE(second.next.has_value());
}

// Returns whatever answer is set and ignores the cursor, which allows answers that a well-behaved
// backend would not give.
class ScriptedRemote final : public ThreadInboxRemote {
public:
    QJsonObject answer;
    bool fail = false;
    QCoro::Task<QJsonObject> threadInbox(QString, std::optional<QString>) override {
        // Because the function is a coroutine, the exception is held in the task and comes out
        // when the task is awaited.
        if (fail) throw std::runtime_error("offline");
        co_return answer;
    }
};

TEST(ThreadInboxFetchTest, SkipsMalformedThreadsAndFailsWithoutWriting) {
    auto remote = std::make_shared<ScriptedRemote>();
    ThreadDevice d(remote);
    // This local lambda hides the helper of the same name from test_support; it builds a full
    // entry, with root, state and latest replies.
    auto thread = [](const QString &id, const QString &kind) {
        return QJsonObject{{QStringLiteral("root"), QJsonObject{{QStringLiteral("id"), id},
                                                                {QStringLiteral("conversation_id"), kGeneralId},
                                                                {QStringLiteral("kind"), kind},
                                                                {QStringLiteral("body"), QStringLiteral("hi")},
                                                                {QStringLiteral("reply_count"), 1},
                                                                {QStringLiteral("created_at"),
                                                                 QStringLiteral("2026-01-02T03:04:05Z")}}},
                           {QStringLiteral("state"), QJsonObject{{QStringLiteral("id"), newUuid()},
                                                                 {QStringLiteral("root_id"), id},
                                                                 {QStringLiteral("user_id"), kBobId},
                                                                 {QStringLiteral("conversation_id"), kGeneralId},
                                                                 {QStringLiteral("following"), true}}},
                           {QStringLiteral("latest"), QJsonArray{}}};
    };
    // Of the four entries just "ok" is usable: one is a work item, one is plain text and one has a
    // number as its root. Such entries are skipped one by one and do not spoil the page.
    remote->answer = QJsonObject{
        {QStringLiteral("threads"),
         QJsonArray{thread(QStringLiteral("ok"), QStringLiteral("text")),
                    thread(QStringLiteral("item"), QStringLiteral("work_item")), QStringLiteral("not a map"),
                    QJsonObject{{QStringLiteral("root"), 3}}}},
        {QStringLiteral("next"), QString()}};
    const ThreadInboxPage page = await(d.repo->fetchInbox());
    EXPECT_EQ(page.rootIds(), QStringList{QStringLiteral("ok")});
    EXPECT_FALSE(page.next.has_value());
    // The work item is also not stored, beyond being left out of the result.
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM messages WHERE id = 'item'")), 0);

    // A root whose id is not text rolls the whole page back.
    QJsonObject bad = thread(QStringLiteral("x"), QStringLiteral("text"));
    QJsonObject badRoot = bad.value(QLatin1String("root")).toObject();
    badRoot.insert(QStringLiteral("id"), 7);
    bad.insert(QStringLiteral("root"), badRoot);
    // The good thread comes first, so it would already have been written when the bad one fails;
    // its absence below shows that the page is stored as one unit.
    remote->answer = QJsonObject{
        {QStringLiteral("threads"), QJsonArray{thread(QStringLiteral("second"), QStringLiteral("text")), bad}}};
    EXPECT_ANY_THROW(await(d.repo->fetchInbox()));
    EXPECT_EQ(d.org.count(QStringLiteral("SELECT count(*) FROM messages WHERE id = 'second'")), 0);

    remote->fail = true;
    // The remote throws a runtime_error, so catching AppException shows that the repository
    // translates the failure. Any other type would escape the handler and fail the test.
    try {
        await(d.repo->fetchInbox());
        ADD_FAILURE() << "the failed call passed";
    } catch (const AppException &) {
    }
}

TEST(ThreadInboxReadTest, TwoNewestLiveRepliesInOrderAndBlankStates) {
    ThreadDevice d;
    d.message(QStringLiteral("root"), kT);
    for (int i = 1; i <= 5; ++i) d.message(QStringLiteral("r%1").arg(i), kT + i, QStringLiteral("root"));
    // The newest reply of all at +9, deleted just below, so it must not take one of the two
    // places.
    d.message(QStringLiteral("deleted"), kT + 9, QStringLiteral("root"));
    d.org.exec(QStringLiteral("UPDATE messages SET deleted_at = ? WHERE id = 'deleted'"), {kT + 10});
    // The next newest, at +8, is of a kind that is not listed as a reply here.
    d.message(QStringLiteral("odd"), kT + 8, QStringLiteral("root"), kAliceId, QStringLiteral("work_item"));
    d.message(QStringLiteral("item-root"), kT, std::nullopt, kAliceId, QStringLiteral("work_item"));

    // Four ids give two items: the missing root and the work item are dropped without an error,
    // while the repeated root is returned twice.
    const QList<ThreadInboxItem> items =
        await(d.repo->readInboxItems({QStringLiteral("root"), QStringLiteral("missing"), QStringLiteral("item-root"),
                                      QStringLiteral("root")}));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0), items.at(1));
    QStringList replies;
    for (const Message &m : items.at(0).latestReplies) replies.append(m.id);
    // r4 and r5 are the newest two of the live replies, shown oldest first.
    EXPECT_EQ(replies, (QStringList{QStringLiteral("r4"), QStringLiteral("r5")}));
    // The root has no thread_state row, so a blank state for its conversation takes that place.
    EXPECT_EQ(items.at(0).state, blankThreadState(QStringLiteral("root"), kGeneralId));
}

TEST(ThreadInboxReadTest, ManyIdsComeBackInTheGivenOrder) {
    ThreadDevice d;
    QStringList ids;
    for (int i = 0; i < 1200; ++i) {
        // Padded to four digits, from m0000 to m1199.
        ids.append(QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')));
    }
    QStringList values;
    local_db::SqlArgs args;
    for (const QString &id : ids) {
        // Every row has the same creation time, 1, so the order of the result cannot come from the
        // messages' times.
        values.append(QStringLiteral("(?, '") + kOrgId + QStringLiteral("', '") + kGeneralId +
                      QStringLiteral("', 'text', 'b', 1, 'synced')"));
        // Just the id is bound, one value for the single placeholder in each row.
        args.push_back(id);
    }
    d.org.exec(QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, kind, body, created_at, "
                              "local_state) VALUES ") +
                   values.join(QStringLiteral(", ")),
               args);
    // Asking in the reverse of the insertion order shows that the result follows the request, not
    // the table.
    QStringList reversed(ids.crbegin(), ids.crend());
    auto stream = d.repo->watchInboxItems(reversed);
    test::processUntil([&] { return stream->hasValue(); });
    ASSERT_EQ(stream->value().size(), 1200);
    EXPECT_EQ(stream->value().first().root.id, reversed.first());
    EXPECT_EQ(stream->value().last().root.id, reversed.last());
}

TEST(ThreadInboxReadTest, ChangesDuringOneReadCauseOneMoreRead) {
    ThreadDevice d;
    d.message(QStringLiteral("root"), kT);
    auto stream = d.repo->watchInboxItems({QStringLiteral("root")});
    // The first read is on its way: twenty changes of the watched tables arrive meanwhile.
    for (int i = 0; i < 20; ++i) {
        // The updates are announced without changing a row: it is the notice for a watched table
        // that triggers a read, not new content.
        d.org.db->publishUpdates({local_db::TableUpdate{QStringLiteral("thread_state")}});
    }
    test::processUntil([&] { return stream->publishCount() >= 2; });
    // Gives a third read the chance to happen, so that the exact counts below mean something.
    test::drainEvents();
    // One read for the start and one for all twenty changes together. The second is still needed,
    // as the first may have run before the changes.
    EXPECT_EQ(d.repo->inboxReads(), 2);
    EXPECT_EQ(stream->publishCount(), 2);

    // A change of another table reads nothing.
    d.org.db->publishUpdates({local_db::TableUpdate{QStringLiteral("reactions")}});
    test::drainEvents();
    // The stream watches particular tables, and reactions is not among them, so the count stays at
    // 2.
    EXPECT_EQ(d.repo->inboxReads(), 2);
}

}  // namespace
}  // namespace vantery::threads
