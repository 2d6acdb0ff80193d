/*
 * Feeds DatabaseRealtimeApplier hand-built row changes, broadcasts and ready signals, then checks
 * the rows and counters left in an in-memory organisation database and the hook calls it made.
 * Small builders turn JSON text into feed events; the fixture opens a new database for each test,
 * records hook calls in lists and reads results back by SQL. Events go in one at a time, each
 * awaited, or as a burst in which later ones queue behind the first. The burst tests expect the
 * result that applying the same events singly would give. Most counter checks need a read position
 * stored first, because without one an arriving message moves no counter.
 */
#include "vantery/core/sync/realtime/realtime_applier.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <QtCore/QJsonDocument>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/time/timestamps.h"

namespace vantery::sync {
namespace {

using test::await;

// The same id is spelled out as 'me' in the SQL and JSON literals below, so changing it here alone
// would make the user's own rows look like someone else's.
const QString kMe = QStringLiteral("me");
// Matches the org_id that message() writes; a row naming another organisation is ignored by the
// applier.
const QString kOrg = QStringLiteral("o1");

// Text that is not a JSON object yields an empty object rather than an error, so a typo in a
// literal shows up as an event without an id, not as a parse failure.
QJsonObject json(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// Fills one side of the change: a delete has just the old record, an insert or update just the new
// one. The deletes below carry no more than an id, so conversation, parent and mentions have to
// come from the row already stored.
FeedEvent change(const char *table, DbEvent event, const QString &record) {
    DbChange c;
    c.table = QString::fromLatin1(table);
    c.event = event;
    if (event == DbEvent::Delete) {
        c.oldRecord = json(record);
    } else {
        c.newRecord = json(record);
    }
    return FeedChange{c};
}

// A server message row of conversation c1 by "other" at `createdAt` (µs), mentioning `mentions`.
QString message(const QString &id, qint64 createdAt, const QString &extra = {}) {
    // A row that mentions someone has a body that does: mention ids beside a body without one are
    // not believed.
    const bool mentions = extra.contains(QLatin1String(R"("mention_ids":[")"));
    // `extra` goes last because its keys may repeat earlier ones and the later value wins: with
    // createdAt 100 and "updated_at":150 in it, the record reads created 100, updated 150. Without
    // an override both times are equal. Times are written as bare numbers, and an empty mention
    // list keeps the plain body.
    return QStringLiteral(R"({"id":"%1","org_id":"o1","conversation_id":"c1","sender_id":"other","kind":"text",)"
                          R"("body":"%4","created_at":%2,"updated_at":%2%3})")
        .arg(id)
        .arg(createdAt)
        .arg(extra.isEmpty() ? QString() : QStringLiteral(",") + extra)
        .arg(mentions ? QStringLiteral("hi @Me") : QStringLiteral("hi"));
}

// The hooks capture the fixture itself, so the applier must be gone before the lists they write
// to.
class RealtimeApplierTest : public ::testing::Test {
protected:
    void SetUp() override {
        executor_ = await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor_, kMe);
        await(db->ensureOpen());
        RealtimeApplierHooks hooks;
        // Recorded as table/id in call order, so a test checks both what was asked for and in
        // which order.
        hooks.fetchRows = [this](QString table, QString id) { fetched << table + QLatin1Char('/') + id; };
        hooks.refreshMessage = [this](QString id, QSet<QString> files) {
            // A QSet has no fixed order; sorting makes the recorded text comparable.
            QStringList sorted(files.begin(), files.end());
            sorted.sort();
            refreshed << id + QLatin1Char(':') + sorted.join(QLatin1Char(','));
        };
        hooks.membershipEnded = [this](QString reason) { ended << reason; };
        hooks.requestCardNote = [this](QString id) { cardNotes << id; };
        hooks.realtimeUp = [this] { ++ups; };
        // The two conversation hooks return a task, unlike the others, so they go through a small
        // coroutine that records the id and finishes.
        hooks.ensureConversation = [this](QString id) { return record(ensured, id); };
        hooks.purgeConversation = [this](QString id) { return record(purged, id); };
        applier = std::make_unique<DatabaseRealtimeApplier>(db, kOrg, kMe, hooks);
    }
    // Takes things down in reverse order of building. Left to the destructor, the members declared
    // after the applier, among them the executor and the recording lists, would go first while the
    // applier and its hooks still existed.
    void TearDown() override {
        applier.reset();
        db.reset();
        executor_.reset();
    }
    // The id is taken by value so that the coroutine owns it; the list is a fixture member and
    // outlives the task. A QCoro task starts running when called, so the id is recorded before the
    // caller gets the task back.
    static QCoro::Task<void> record(QStringList &into, QString id) {
        into << id;
        co_return;
    }
    // An event that fails throws out of the await, so a test using this also checks that the event
    // was accepted.
    void apply(const FeedEvent &event) { await(applier->apply(event)); }
    // Hands every event over at once, as a burst from the socket arrives; which of them failed.
    std::vector<bool> burst(const std::vector<FeedEvent> &events) {
        // The tasks are all created before the first await, which is what lets later events pile
        // up behind the first one.
        std::vector<QCoro::Task<void>> applying;
        for (const FeedEvent &event : events) {
            applying.push_back(applier->apply(event));
        }
        std::vector<bool> failed;
        // Awaited in the order handed over, so entry i of the result belongs to event i. A failure
        // is noted and the loop goes on, since the remaining tasks must still be finished.
        for (auto &task : applying) {
            try {
                await(std::move(task));
                failed.push_back(false);
            } catch (...) {
                failed.push_back(true);
            }
        }
        return failed;
    }
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) { await(db->customStatement(sql, args)); }
    // No row and a NULL column both come back as null; a test that must tell them apart counts
    // rows instead.
    local_db::SqlValue scalar(const QString &sql, const local_db::SqlArgs &args = {}) {
        const auto r = await(db->customSelect(sql, args));
        return r.rows.empty() ? local_db::SqlValue(nullptr) : r.rows.front().front();
    }
    QString text(const QString &sql, const local_db::SqlArgs &args = {}) {
        const auto v = scalar(sql, args);
        return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QStringLiteral("<none>");
    }
    // Null or a value that is not an integer reads as -1. Counters stop at zero, so -1 can only
    // mean that there was nothing to read.
    qint64 number(const QString &sql, const local_db::SqlArgs &args = {}) {
        const auto v = scalar(sql, args);
        return std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : -1;
    }
    // Unread first, then mentions; (-1, -1) means the conversation has no state row.
    std::pair<qint64, qint64> counts(const QString &conversation = QStringLiteral("c1")) {
        return {number(QStringLiteral("SELECT unread_count FROM conversation_state WHERE conversation_id = ?"),
                       {conversation}),
                number(QStringLiteral("SELECT mention_count FROM conversation_state WHERE conversation_id = ?"),
                       {conversation})};
    }
    // The same pair for one thread, looked up by the id of its root.
    std::pair<qint64, qint64> threadCounts(const QString &root) {
        return {number(QStringLiteral("SELECT unread_count FROM thread_state WHERE root_id = ?"), {root}),
                number(QStringLiteral("SELECT mention_count FROM thread_state WHERE root_id = ?"), {root})};
    }
    // Sets the position that decides what is unread: with 50, a message created at 100 counts and
    // one created at 10 does not. The counters are left to their column defaults, which the tests
    // see as zero.
    void readState(qint64 lastReadAt, const QString &conversation = QStringLiteral("c1")) {
        exec(QStringLiteral(
                 "INSERT INTO conversation_state (conversation_id, user_id, last_read_at) VALUES (?, 'me', ?)"),
             {conversation, lastReadAt});
    }

    std::shared_ptr<local_db::OrgDatabase> db;
    std::unique_ptr<DatabaseRealtimeApplier> applier;
    QStringList fetched, refreshed, ended, cardNotes, ensured, purged;
    int ups = 0;

private:
    std::shared_ptr<local_db::QueryExecutor> executor_;
};

TEST_F(RealtimeApplierTest, EchoOfOwnMessageBecomesSyncedOnlyWhenNoWaitingOutboxEntryNamesIt) {
    // An entry still waiting to be sent (queued, failed or blocked) holds a local change the echo
    // does not cover, so the row must stay pending. An entry in flight does not hold it back.
    struct Case {
        const char *outboxState;  // none: no entry
        const char *expected;
    } cases[] = {{nullptr, "synced"},
                 {"inflight", "synced"},
                 {"queued", "pending"},
                 {"failed", "pending"},
                 {"blocked", "pending"}};
    // Each echo on its own, then all of them arriving together.
    for (const bool together : {false, true}) {
        std::vector<FeedEvent> echoes;
        QStringList ids;
        for (const auto &c : cases) {
            // Both passes use one database, so the pass number is part of the id: mine0-2 is the
            // queued case applied alone, mine1-2 the same case in the burst.
            const QString id = QStringLiteral("mine%1-%2").arg(together).arg(ids.size());
            ids << id;
            // Stored without a body and with server version 100; the echo below carries version
            // 200 and is therefore newer.
            exec(QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, created_at, local_state, "
                                "server_updated_at) VALUES (?, 'c1', 'me', 100, 'pending', 100)"),
                 {id});
            // The null case stands for a message whose outbox entry is already gone.
            if (c.outboxState) {
                exec(QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, state, created_at) "
                                    "VALUES ('send', 'messages', ?, '{}', ?, 1)"),
                     {id, QString::fromLatin1(c.outboxState)});
            }
            echoes.push_back(change("messages", DbEvent::Insert,
                                    message(id, 100, QStringLiteral(R"("sender_id":"me","updated_at":200)"))));
        }
        if (together) {
            EXPECT_EQ(burst(echoes), std::vector<bool>(echoes.size(), false));
        } else {
            for (const FeedEvent &echo : echoes) {
                apply(echo);
            }
        }
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // ids was filled in the order of cases, so one index serves both.
            const Case &c = cases[i];
            EXPECT_EQ(text(QStringLiteral("SELECT local_state FROM messages WHERE id = ?"), {ids[i]}),
                      QString::fromLatin1(c.expected))
                << (c.outboxState ? c.outboxState : "no entry") << (together ? " together" : " alone");
            // The echo's content is written in each case; the outbox decides only whether the row
            // still counts as pending.
            EXPECT_EQ(text(QStringLiteral("SELECT body FROM messages WHERE id = ?"), {ids[i]}), "hi");
        }
    }
}

TEST_F(RealtimeApplierTest, AnOlderServerVersionLeavesAPendingEditCountersAndFetchesAlone) {
    readState(50);
    exec(
        QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state, "
                       "server_updated_at, parent_id) VALUES ('m', 'c1', 'other', 'mine', 100, 'pending', 500, 'p')"));
    // Version 400 against the stored 500, on a row with an unsent edit: the whole version is
    // refused, not merged.
    apply(change("messages", DbEvent::Update,
                 message(QStringLiteral("m"), 100, QStringLiteral(R"("updated_at":400,"parent_id":"p")"))));
    EXPECT_EQ(text(QStringLiteral("SELECT body || '/' || local_state FROM messages WHERE id = 'm'")), "mine/pending");
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));
    // The parent p is not stored either, so an accepted version would have asked for messages/p. A
    // refused one must start no fetch.
    EXPECT_TRUE(fetched.isEmpty());
}

TEST_F(RealtimeApplierTest, CountersFollowInsertEditAndDelete) {
    readState(50);
    // Created at 100, after the read position 50, and sent by someone else: one unread.
    apply(change("messages", DbEvent::Insert, message(QStringLiteral("a"), 100)));
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(0)));
    // The same insert again (a replay) adds nothing.
    apply(change("messages", DbEvent::Insert, message(QStringLiteral("a"), 100)));
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(0)));
    // An edit that adds a mention of the user adds one mention.
    apply(change("messages", DbEvent::Update,
                 message(QStringLiteral("a"), 100, QStringLiteral(R"("updated_at":150,"mention_ids":["me"])"))));
    // Unread stays at 1 because the message was counted on arrival; an edit moves only the
    // difference between the stored mentions and the new ones.
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(1)));
    // A message read before the position counts nothing.
    apply(change("messages", DbEvent::Insert, message(QStringLiteral("old"), 10)));
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(1)));
    // An update for a message not stored inserts it but changes no counter.
    apply(change("messages", DbEvent::Update, message(QStringLiteral("late"), 300)));
    // Created at 300, so it lies after the read position, yet it arrived as an update: the row is
    // stored, but nothing shows that it is new to the user.
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM messages WHERE id = 'late'")), 1);
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(1)));
    // Deleting takes both back, and never below zero.
    apply(change("messages", DbEvent::Delete, QStringLiteral(R"({"id":"a"})")));
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM messages WHERE id = 'a'")), 0);
    // The delete event held only the id; that one unread and one mention had to go was worked out
    // from the stored row.
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));
    apply(change("messages", DbEvent::Delete, QStringLiteral(R"({"id":"late"})")));
    // The stored row for "late" looks unread although it was never counted, so taking it back from
    // 0 has to stop at 0.
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));
}

// A root's replies are counted from the replies that arrive, never from a counter on a live
// version of a row (an older service let members write them), in a burst too; a deleted reply
// takes its count back, and this device's own reply, counted when written, is not counted again.
TEST_F(RealtimeApplierTest, ARootsRepliesAreCountedFromTheRepliesNotFromALiveCounter) {
    // The first three fields are the summary a root must not take from a live row; edited_at
    // travels with them to show how it is treated on insert and on update.
    const QString claims =
        QStringLiteral(R"("reply_count":99,"reply_user_ids":["me","carol"],"last_reply_at":200,"edited_at":150)");
    apply(change("messages", DbEvent::Insert, message(QStringLiteral("a"), 100, claims)));
    // Two events, so that the second one takes the queued path as well.
    burst({change("messages", DbEvent::Insert, message(QStringLiteral("b"), 100, claims)),
           change("messages", DbEvent::Insert, message(QStringLiteral("c"), 100))});
    // In SQL, joining text with NULL gives NULL, so the two columns that may be empty are replaced
    // by a dash. The order is count, repliers, last reply, edited.
    const QString summary = QStringLiteral(
        "SELECT reply_count || '/' || reply_user_ids || '/' || coalesce(last_reply_at, '-') || '/' || "
        "coalesce(edited_at, '-') FROM messages WHERE id = ?");
    for (const char *id : {"a", "b"}) {
        EXPECT_EQ(text(summary, {QString::fromLatin1(id)}), "0/[]/-/-") << id;
    }
    // A live update's counter is a claim too.
    apply(change("messages", DbEvent::Update,
                 message(QStringLiteral("a"), 100, QStringLiteral(R"("updated_at":300,)") + claims)));
    // Of the claims only edited_at is taken from the update; count, repliers and last reply stay
    // as they were.
    EXPECT_EQ(text(summary, {QStringLiteral("a")}), "0/[]/-/150");
    // Carol's reply counts, twice over (a replay) once; her second and Dan's count in a burst.
    const auto reply = [](const char *id, const char *sender, qint64 at, const char *more = "") {
        return change("messages", DbEvent::Insert,
                      message(QString::fromLatin1(id), at,
                              QStringLiteral(R"("parent_id":"a","sender_id":"%1")").arg(QLatin1String(sender)) +
                                  QLatin1String(more)));
    };
    apply(reply("r1", "carol", 300));
    apply(reply("r1", "carol", 300));
    // The replay found r1 stored already, so the count is 1, with Carol as the one replier and 300
    // as the last reply time.
    EXPECT_EQ(text(summary, {QStringLiteral("a")}), "1/[\"carol\"]/300/150");
    burst({reply("r2", "carol", 310), reply("r3", "dan", 320)});
    // 1 + 2 = 3 replies. Carol is not listed twice, Dan is added after her, and the last reply
    // time moves on to 320.
    EXPECT_EQ(text(summary, {QStringLiteral("a")}), "3/[\"carol\",\"dan\"]/320/150");
    // A reply deleted takes its count back; one of this device's own, stored when sent, adds none.
    apply(change("messages", DbEvent::Update,
                 message(QStringLiteral("r3"), 320, QStringLiteral(R"("parent_id":"a","sender_id":"dan","updated_at":400,"deleted_at":400)"))));
    // This deletion arrives as an update with deleted_at set, not as a delete event, and still
    // takes one off: 3 - 1 = 2.
    EXPECT_EQ(number(QStringLiteral("SELECT reply_count FROM messages WHERE id = 'a'")), 2);
    // Rebuilds what sending a reply leaves behind: the pending row, and in the next statement the
    // root's count raised from 2 to 3.
    exec(QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, parent_id, created_at, local_state, "
                        "server_updated_at) VALUES ('mine', 'c1', 'me', 'a', 330, 'pending', 330)"));
    exec(QStringLiteral("UPDATE messages SET reply_count = reply_count + 1 WHERE id = 'a'"));
    apply(change("messages", DbEvent::Insert,
                 message(QStringLiteral("mine"), 330, QStringLiteral(R"("parent_id":"a","sender_id":"me","updated_at":340)"))));
    // Still 3: the echo found its row stored, so it is no new reply, even though its version 340
    // is newer than the stored 330.
    EXPECT_EQ(number(QStringLiteral("SELECT reply_count FROM messages WHERE id = 'a'")), 3);
}

// A conversation never read on this device has no read position, so arriving messages move
// no local counter; the counts the server pushes on the user channel are written at once.
TEST_F(RealtimeApplierTest, PushedCountsReachConversationsNeverReadHere) {
    // The user belongs to c1 and c2 but not to "elsewhere", and the next line gives only c2 a read
    // position. That makes three cases for one push: create a state row, update one, and leave one
    // out.
    exec(QStringLiteral("INSERT INTO conversation_members (id, conversation_id, user_id, joined_at) VALUES "
                        "('m1', 'c1', 'me', 1), ('m2', 'c2', 'me', 1)"));
    readState(50, QStringLiteral("c2"));
    apply(change("messages", DbEvent::Insert, message(QStringLiteral("a"), 100, QStringLiteral(R"("mention_ids":["me"])"))));
    EXPECT_EQ(counts(), std::make_pair(qint64(-1), qint64(-1)));  // no state row, nothing counted
    const QJsonObject badge{
        {QStringLiteral("total"), 2},
        {QStringLiteral("counts"),
         QJsonArray{QJsonObject{{QStringLiteral("conversation_id"), QStringLiteral("c1")},
                                {QStringLiteral("unread_count"), 1},
                                {QStringLiteral("mention_count"), 1}},
                    QJsonObject{{QStringLiteral("conversation_id"), QStringLiteral("c2")},
                                {QStringLiteral("unread_count"), 4},
                                {QStringLiteral("mention_count"), 0}},
                    QJsonObject{{QStringLiteral("conversation_id"), QStringLiteral("elsewhere")},
                                {QStringLiteral("unread_count"), 9},
                                {QStringLiteral("mention_count"), 9}}}}};
    apply(FeedBroadcast{QStringLiteral("badge"), badge});
    // The state row for c1 did not exist before the push; the membership row is what allowed it to
    // be created.
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(1)));
    EXPECT_EQ(counts(QStringLiteral("c2")), std::make_pair(qint64(4), qint64(0)));
    // The push carries counts only, so the read position already stored must survive the write.
    EXPECT_EQ(number(QStringLiteral("SELECT last_read_at FROM conversation_state WHERE conversation_id = 'c2'")), 50);
    // Not a member: no state row is made up.
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM conversation_state WHERE conversation_id = 'elsewhere'")), 0);
    // Other broadcasts change nothing.
    apply(FeedBroadcast{QStringLiteral("status"), badge});
    EXPECT_EQ(counts(QStringLiteral("c2")), std::make_pair(qint64(4), qint64(0)));
}

TEST_F(RealtimeApplierTest, AReplyInAWorkItemThreadRaisesUnreadButNeverMentions) {
    readState(50);
    // The two roots differ only in kind, and both are older than the read position, so differing
    // results below can come only from the kind.
    exec(
        QStringLiteral("INSERT INTO messages (id, conversation_id, kind, created_at) VALUES ('item', 'c1', "
                       "'work_item', 10), ('root', 'c1', 'text', 10)"));
    exec(
        QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, last_read_at) VALUES ('item', 'c1', "
                       "50), ('root', 'c1', 50)"));
    apply(change("messages", DbEvent::Insert,
                 message(QStringLiteral("r1"), 100, QStringLiteral(R"("parent_id":"item","mention_ids":["me"])"))));
    // The reply mentions the user just as the one in the text thread does, but under a work item
    // it raises unread alone.
    EXPECT_EQ(threadCounts(QStringLiteral("item")), std::make_pair(qint64(1), qint64(0)));
    apply(change("messages", DbEvent::Insert,
                 message(QStringLiteral("r2"), 100, QStringLiteral(R"("parent_id":"root","mention_ids":["me"])"))));
    EXPECT_EQ(threadCounts(QStringLiteral("root")), std::make_pair(qint64(1), qint64(1)));
    // Replies are not top-level: the conversation's counters stay.
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));
    apply(change("messages", DbEvent::Delete, QStringLiteral(R"({"id":"r2"})")));
    // The delete names only r2; its parent and its mention, and so the thread to correct, come
    // from the stored reply.
    EXPECT_EQ(threadCounts(QStringLiteral("root")), std::make_pair(qint64(0), qint64(0)));
}

TEST_F(RealtimeApplierTest, RowsOfAnotherOrganisationOrAnotherUsersReadStateChangeNothing) {
    readState(50);
    // The builder's own org_id is cut out so that the record names the other organisation once,
    // without relying on which of two equal keys wins.
    apply(change("messages", DbEvent::Insert,
                 message(QStringLiteral("x"), 100, QStringLiteral(R"("org_id":"other-org")"))
                     .replace(QStringLiteral(R"("org_id":"o1",)"), QString())));
    apply(change("conversation_user_state", DbEvent::Update,
                 QStringLiteral(R"({"id":"s","conversation_id":"c1","user_id":"someone","last_read_at":999})")));
    apply(change("orgs", DbEvent::Update, QStringLiteral(R"({"id":"o2","name":"Other"})")));
    // A table the applier does not know is passed over without an error; a failure would throw out
    // of apply here.
    apply(change("unknown_table", DbEvent::Insert, QStringLiteral(R"({"id":"z"})")));
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM messages")), 0);
    EXPECT_EQ(number(QStringLiteral("SELECT last_read_at FROM conversation_state WHERE conversation_id = 'c1'")), 50);
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM org")), 0);
}

TEST_F(RealtimeApplierTest, OwnMembershipEndingAsksForConfirmationAndWipesNothing) {
    // A deleted membership is known by its member id alone, so these rows are what tells the
    // applier whether mm or mb is the user.
    exec(
        QStringLiteral("INSERT INTO members (user_id, member_id, org_id, role) VALUES ('me', 'mm', 'o1', 'member'), "
                       "('bob', 'mb', 'o1', 'member')"));
    exec(QStringLiteral("INSERT INTO messages (id, conversation_id, created_at) VALUES ('kept', 'c1', 1)"));
    // No status field: nothing to confirm.
    apply(change("org_members", DbEvent::Update,
                 QStringLiteral(R"({"id":"mm","org_id":"o1","user_id":"me","role":"admin"})")));
    EXPECT_TRUE(ended.isEmpty());
    apply(change("org_members", DbEvent::Update,
                 QStringLiteral(R"({"id":"mm","org_id":"o1","user_id":"me","status":"removed"})")));
    apply(change("org_members", DbEvent::Delete, QStringLiteral(R"({"id":"mm"})")));
    // One call for each of the two events, with a reason that tells a changed status from a
    // deleted row.
    EXPECT_EQ(ended, QStringList({QStringLiteral("membership_status"), QStringLiteral("membership_deleted")}));
    // Nothing was deleted, and later events still apply.
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM members WHERE user_id = 'me'")), 1);
    // The first update, the one without a status, was written as usual: the role went from member
    // to admin.
    EXPECT_EQ(text(QStringLiteral("SELECT role FROM members WHERE user_id = 'me'")), "admin");
    apply(change("messages", DbEvent::Insert, message(QStringLiteral("after"), 100)));
    // The seeded message plus the one applied after the membership looked ended.
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM messages")), 2);
    // Another member's row is deleted.
    apply(change("org_members", DbEvent::Delete, QStringLiteral(R"({"id":"mb"})")));
    // For somebody else the delete is carried out on the spot, with no confirmation asked for.
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM members WHERE user_id = 'bob'")), 0);
}

TEST_F(RealtimeApplierTest, OwnRoleIsWrittenToTheOrganisationRow) {
    // The organisation row keeps its own copy of the user's role, which has to follow the
    // membership row.
    exec(QStringLiteral("INSERT INTO org (id, name, my_role) VALUES ('o1', 'Org', 'member')"));
    apply(change("org_members", DbEvent::Update,
                 QStringLiteral(R"({"id":"mm","org_id":"o1","user_id":"me","role":"admin","status":"active"})")));
    EXPECT_EQ(text(QStringLiteral("SELECT my_role FROM org WHERE id = 'o1'")), "admin");
    EXPECT_TRUE(ended.isEmpty());
}

TEST_F(RealtimeApplierTest, FollowUpsFetchWhatTheDeviceLacks) {
    // A pin of a message that is not stored.
    apply(change(
        "message_pins", DbEvent::Insert,
        QStringLiteral(R"({"id":"pin","org_id":"o1","conversation_id":"c1","message_id":"gone","pinned_at":5})")));
    // A reply whose parent is missing, with a file and no photo list: the message is refreshed.
    apply(
        change("messages", DbEvent::Insert,
               message(QStringLiteral("m1"), 100, QStringLiteral(R"("parent_id":"p","file_id":"f1","app_id":"a1")"))));
    // A photo list: its missing files are fetched one by one; a ready file is present.
    exec(QStringLiteral("INSERT INTO files (id, file_name, content_type, status) VALUES ('ready', 'r', 'x', 'ready')"));
    apply(
        change("messages", DbEvent::Insert,
               message(QStringLiteral("m2"), 100,
                       QStringLiteral(R"("files":[{"file_id":"ready","position":0},{"file_id":"f2","position":1}])"))));
    // A deleted message needs no files.
    apply(change("messages", DbEvent::Insert,
                 message(QStringLiteral("m3"), 100, QStringLiteral(R"("file_id":"f3","deleted_at":200)"))));
    // In event order: the pinned message, then the parent and app of m1, then the missing photo of
    // m2. The ready file is left out, f1 goes through the refresh below instead, and f3 belongs to
    // a deleted message.
    EXPECT_EQ(fetched, QStringList({QStringLiteral("messages/gone"), QStringLiteral("messages/p"),
                                    QStringLiteral("apps/a1"), QStringLiteral("files/f2")}));
    // A lone file_id without a photo list refreshes the whole message and hands over the missing
    // file ids, rather than fetching the file row by itself.
    EXPECT_EQ(refreshed, QStringList({QStringLiteral("m1:f1")}));
}

TEST_F(RealtimeApplierTest, OwnConversationMembershipLoadsOrPurgesTheConversation) {
    apply(change("conversation_members", DbEvent::Insert,
                 QStringLiteral(R"({"id":"cm","org_id":"o1","conversation_id":"c9","user_id":"me"})")));
    // Runs what is still waiting on the event loop, so the check does not depend on the load being
    // asked for before apply completes.
    test::drainEvents();
    EXPECT_EQ(ensured, QStringList({QStringLiteral("c9")}));
    apply(change("conversation_members", DbEvent::Delete, QStringLiteral(R"({"id":"cm"})")));
    // The event held only the membership id; the conversation and the user were read from the
    // stored row before it was removed.
    EXPECT_EQ(purged, QStringList({QStringLiteral("c9")}));
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM conversation_members")), 0);
}

TEST_F(RealtimeApplierTest, APoisonEventFailsAloneAndLaterEventsStillApplyInOrder) {
    readState(50);
    // The tasks are kept rather than awaited, so the events behind this one are queued while it is
    // still open.
    auto first = applier->apply(change("messages", DbEvent::Insert, message(QStringLiteral("a"), 100)));
    // A row the store refuses fails its event; one whose time cannot be read is skipped.
    auto poison = applier->apply(
        change("messages", DbEvent::Insert, QStringLiteral(R"({"id":"bad","created_at":100})")));
    auto unreadable =
        applier->apply(change("messages", DbEvent::Insert,
                              QStringLiteral(R"({"id":"bad","conversation_id":"c1","created_at":"not a time"})")));
    auto deleting = applier->apply(change("messages", DbEvent::Delete, QStringLiteral(R"({"id":"a"})")));
    auto ready = applier->apply(FeedReady{});
    await(std::move(first));
    // The error reaches the task of the refused row and no other; the awaits around it would throw
    // if it spread.
    EXPECT_ANY_THROW(await(std::move(poison)));
    await(std::move(unreadable));
    await(std::move(deleting));
    await(std::move(ready));
    // Zero also proves the order: had the delete run before the insert of "a", that row would
    // still be here.
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM messages")), 0);
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));
    // The ready signal has its place in the queue like a row change, and a failed event ahead of
    // it does not hold it up.
    EXPECT_EQ(ups, 1);
}

TEST_F(RealtimeApplierTest, ABurstIsAppliedInOrderAndAFailingChangeInItIsUndoneAlone) {
    readState(50);
    const std::vector<bool> failed = burst({
        change("messages", DbEvent::Insert, message(QStringLiteral("a"), 100)),
        change("messages", DbEvent::Insert, message(QStringLiteral("b"), 100)),
        change("messages", DbEvent::Insert, QStringLiteral(R"({"id":"bad","created_at":100})")),
        change("messages", DbEvent::Insert,
               QStringLiteral(R"({"id":"bad","conversation_id":"c1","created_at":"not a time"})")),
        change("messages", DbEvent::Update,
               message(QStringLiteral("a"), 100,
                       QStringLiteral(R"("updated_at":150,"mention_ids":["me"],"parent_id":"p")"))),
        change("reactions", DbEvent::Insert,
               QStringLiteral(R"({"id":"r","org_id":"o1","message_id":"b","user_id":"other","emoji":"+1"})")),
        change("reactions", DbEvent::Delete, QStringLiteral(R"({"id":"r"})")),
    });
    // Only the row without a conversation fails. The one with an unreadable time is skipped, and
    // its task completes normally.
    EXPECT_EQ(failed, std::vector<bool>({false, false, true, false, false, false, false}));
    // The inner query sorts, because group_concat by itself promises no order.
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM messages ORDER BY id)")), "a,b");
    // The insert and the delete of one reaction sit in the same burst; applied the other way round
    // they would leave the row behind.
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM reactions")), 0);
    // Both new messages count, the edit adds the mention of "a" (a reply now, so not top-level:
    // it leaves the conversation's counters).
    EXPECT_EQ(counts(), std::make_pair(qint64(1), qint64(0)));
    // The edit gave "a" a parent that is not stored, which is looked up for rows from a burst as
    // well.
    EXPECT_EQ(fetched, QStringList({QStringLiteral("messages/p")}));
}

TEST_F(RealtimeApplierTest, TheSameMessageSeveralTimesInOneBurstCountsAsOneEventAtATime) {
    readState(50);
    // The first event is applied at once; the rest queue behind it and are applied together.
    const auto failed = burst({
        change("messages", DbEvent::Insert, message(QStringLiteral("first"), 100)),
        // An update for a message not stored counts nothing, and its replayed insert adds nothing.
        change("messages", DbEvent::Update, message(QStringLiteral("late"), 100)),
        change("messages", DbEvent::Insert, message(QStringLiteral("late"), 100)),
        change("messages", DbEvent::Insert,
               message(QStringLiteral("a"), 100, QStringLiteral(R"("mention_ids":["me"])"))),
        change("messages", DbEvent::Insert, message(QStringLiteral("b"), 100)),
        change(
            "messages", DbEvent::Update,
            message(QStringLiteral("a"), 100, QStringLiteral(R"("updated_at":150,"mention_ids":[],"body":"edited")"))),
        change("messages", DbEvent::Delete, QStringLiteral(R"({"id":"a"})")),
        change("messages", DbEvent::Update,
               message(QStringLiteral("b"), 100, QStringLiteral(R"("updated_at":150,"mention_ids":["me"])"))),
    });
    EXPECT_EQ(failed, std::vector<bool>(8, false));
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id || ':' || body) FROM (SELECT * FROM messages ORDER BY id)")),
              "b:hi @Me,first:hi,late:hi");
    // Unread: first 1, late 1, a 2, b 3, then the delete of a brings it to 2. Mentions: a adds 1,
    // its edit takes that back, and b's edit adds 1.
    EXPECT_EQ(counts(), std::make_pair(qint64(2), qint64(1)));
}

TEST_F(RealtimeApplierTest, CountersInABurstStopAtZeroAtEachMoveAsOneAtATime) {
    readState(50);
    exec(
        QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, kind, body, created_at, mention_ids, "
                       "server_updated_at) VALUES ('a', 'c1', 'other', 'text', 'hi', 100, '[\"me\"]', 100), "
                       "('b', 'c1', 'other', 'text', 'hi', 100, '[\"me\"]', 100)"));
    // The stored counters missed both mentions: taking them back stops at zero each time, so
    // the new mention after them still counts.
    const auto failed = burst({
        change("messages", DbEvent::Insert, message(QStringLiteral("first"), 100)),
        change("messages", DbEvent::Update,
               message(QStringLiteral("a"), 100, QStringLiteral(R"("updated_at":150,"mention_ids":[])"))),
        change("messages", DbEvent::Update,
               message(QStringLiteral("b"), 100, QStringLiteral(R"("updated_at":150,"mention_ids":[])"))),
        change("messages", DbEvent::Insert,
               message(QStringLiteral("c"), 100, QStringLiteral(R"("mention_ids":["me"])"))),
    });
    EXPECT_EQ(failed, std::vector<bool>(4, false));
    // Unread is 1 for first and 1 for c. Mentions go 0, 0, 0, then 1. Adding the moves up before
    // stopping at zero would give -1 - 1 + 1 = -1, and so 0 instead of 1.
    EXPECT_EQ(counts(), std::make_pair(qint64(2), qint64(1)));
}

TEST_F(RealtimeApplierTest, MessagesOfAnUnknownConversationInABurstAreStoredWithoutCountersOrHarmToTheRest) {
    readState(50);
    // Built by hand because message() always writes conversation c1; it also mentions the user and
    // names a missing parent, so each follow-up has its chance to run.
    const QString unknown =
        QStringLiteral(R"({"id":"y","org_id":"o1","conversation_id":"c9","sender_id":"other","kind":"text",)"
                       R"("body":"hi","created_at":100,"updated_at":100,"mention_ids":["me"],"parent_id":"missing"})");
    const auto failed = burst({change("messages", DbEvent::Insert, message(QStringLiteral("x"), 100)),
                               change("messages", DbEvent::Insert, unknown),
                               change("messages", DbEvent::Insert, message(QStringLiteral("z"), 100))});
    EXPECT_EQ(failed, std::vector<bool>(3, false));
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM messages ORDER BY id)")), "x,y,z");
    // x and z are one unread each; the mention in y goes nowhere, since c9 has no read position.
    EXPECT_EQ(counts(), std::make_pair(qint64(2), qint64(0)));
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM conversation_state WHERE conversation_id = 'c9'")), 0);
    EXPECT_EQ(fetched, QStringList({QStringLiteral("messages/missing")}));
}

TEST_F(RealtimeApplierTest, RepliesInOneBurstCountPerThreadByTheKindOfTheirRoot) {
    readState(50);
    exec(
        QStringLiteral("INSERT INTO messages (id, conversation_id, kind, created_at) VALUES ('root', 'c1', 'text', "
                       "10), ('item', 'c1', 'work_item', 10), ('hidden', 'c1', 'agent_note', 10)"));
    // The fourth thread's root is the id of a work item itself, with no message row behind it.
    exec(QStringLiteral("INSERT INTO work_items (id, project_id) VALUES ('wi', 'p')"));
    exec(
        QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, following, last_read_at) VALUES "
                       "('root', 'c1', 1, 50), ('item', 'c1', 1, 50), ('hidden', 'c1', 1, 50), ('wi', 'c1', 1, 50)"));
    std::vector<FeedEvent> replies;
    int n = 0;
    for (const char *root : {"root", "item", "hidden", "wi", "root", "item", "hidden", "wi"}) {
        // The first four replies mention the user and the last four do not, so each root gets one
        // of both. The number is raised only when the id is built, so the ids run from r0 to r7.
        const QString extra = QStringLiteral(R"("parent_id":"%1"%2)")
                                  .arg(QLatin1String(root), n < 4 ? QStringLiteral(R"(,"mention_ids":["me"])") : "");
        replies.push_back(change("messages", DbEvent::Insert, message(QStringLiteral("r%1").arg(n++), 100, extra)));
    }
    EXPECT_EQ(burst(replies), std::vector<bool>(replies.size(), false));
    EXPECT_EQ(threadCounts(QStringLiteral("root")), std::make_pair(qint64(2), qint64(1)));
    EXPECT_EQ(threadCounts(QStringLiteral("item")), std::make_pair(qint64(2), qint64(0)));
    // A root found among the work items is treated like a message of kind work_item: both replies
    // raise unread, the mention is dropped.
    EXPECT_EQ(threadCounts(QStringLiteral("wi")), std::make_pair(qint64(2), qint64(0)));
    // Replies under an agent_note root count for nothing, although the thread is followed and has
    // a read position.
    EXPECT_EQ(threadCounts(QStringLiteral("hidden")), std::make_pair(qint64(0), qint64(0)));
    EXPECT_EQ(counts(), std::make_pair(qint64(0), qint64(0)));
}

TEST_F(RealtimeApplierTest, ARefusedMessageWithACardInABurstKeepsOtherMembersAnswers) {
    readState(50);
    exec(
        QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state, "
                       "server_updated_at) VALUES ('m', 'c1', 'me', 'mine', 10, 'pending', 500)"));
    // Bob's answer to the card on m is what a half-kept write of the refused version could
    // disturb.
    exec(
        QStringLiteral("INSERT INTO card_responses (id, conversation_id, message_id, user_id, answer) VALUES "
                       "('ans', 'c1', 'm', 'bob', '{}')"));
    const auto failed = burst({
        change("messages", DbEvent::Insert, message(QStringLiteral("a"), 100)),
        // Older than the pending edit: refused, and nothing of its write may stay.
        change("messages", DbEvent::Update,
               message(QStringLiteral("m"), 10, QStringLiteral(R"("updated_at":400,"card":{"type":"poll"})"))),
        change("messages", DbEvent::Insert, message(QStringLiteral("b"), 100)),
    });
    EXPECT_EQ(failed, std::vector<bool>(3, false));
    EXPECT_EQ(text(QStringLiteral("SELECT body || '/' || local_state FROM messages WHERE id = 'm'")), "mine/pending");
    EXPECT_EQ(number(QStringLiteral("SELECT count(*) FROM card_responses WHERE id = 'ans'")), 1);
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM messages ORDER BY id)")), "a,b,m");
    // Only a and b add to unread; undoing the write of m between them must not take their moves
    // along.
    EXPECT_EQ(counts(), std::make_pair(qint64(2), qint64(0)));
}

TEST_F(RealtimeApplierTest, StampsRiseByAtLeastOneMillisecond) {
    const qint64 a = applier->nextStamp();
    const qint64 b = applier->nextStamp();
    // The stamp is in microseconds but carries whole milliseconds, so nothing is left over below
    // 1000.
    EXPECT_EQ(a % 1000, 0);
    EXPECT_EQ(b - a, 1000);
}

TEST_F(RealtimeApplierTest, ANewlyRejectedOwnCardAnswerAsksForItsNote) {
    // The placeholders are status, revision and update time, filled in that order by the calls
    // below.
    const QString answer =
        QStringLiteral(R"({"id":"r1","org_id":"o1","conversation_id":"c1","message_id":"m","user_id":"me",)"
                       R"("answer":{},"status":"%1","revision":%2,"updated_at":%3})");
    apply(change("card_responses", DbEvent::Insert, answer.arg(QStringLiteral("pending")).arg(1).arg(10)));
    apply(change("card_responses", DbEvent::Update, answer.arg(QStringLiteral("rejected")).arg(2).arg(20)));
    apply(change("card_responses", DbEvent::Update, answer.arg(QStringLiteral("rejected")).arg(2).arg(20)));
    // The move from pending to rejected asks once. The third event repeats revision 2 on a row
    // already rejected, so it is not a new rejection.
    EXPECT_EQ(cardNotes, QStringList({QStringLiteral("r1")}));
}

}  // namespace
}  // namespace vantery::sync
