/*
 * Checks how the JSON summary in a meeting message becomes live meetings, a call's card and the
 * unread state of its chat. The first tests feed text straight to MeetingSummary::parse and values
 * to withoutThoseGone. Those on LiveMeetingsTest write rows into an in-memory database and read
 * them back, either once through liveMeetingsSql and liveMeetingsFrom or through the streams,
 * which run their queries again when the table changes. Stream results arrive through the event
 * loop, so each is awaited with processUntil before it is checked. The MeetingChatSeen tests need
 * no database.
 */
#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/calls/application/meeting_chat.h"
#include "vantery/features/calls/domain/meeting_summary.h"

namespace vantery::calls {
namespace {

// A document is taken whole or not at all: the version must be the number 1, so "1" and 2 both
// fail, and the state must be present and match in case. Each failure gives a default summary, not
// an error.
TEST(MeetingSummary, UnreadableDocumentsGiveTheEmptySummary) {
    for (const char *text : {"not json", "[1]", R"({"v":"1","state":"live"})", R"({"v":2,"state":"live"})",
                             R"({"v":1,"state":"LIVE"})", R"({"v":1})"}) {
        EXPECT_EQ(MeetingSummary::parse(QString::fromUtf8(text)), MeetingSummary{}) << text;
    }
    // JSON has a single number type, so 1.0 is the same version as 1.
    EXPECT_EQ(MeetingSummary::parse(QStringLiteral(R"({"v":1.0,"state":"live"})")).state, MeetingState::live);
}

// The second "a", the empty string and the number 5 are dropped, which leaves a and b. Neither
// total may be below the people listed, so the absent count and the people of 0 both become 2.
TEST(MeetingSummary, JoinedIdsAreCleanedAndRaiseTheCounts) {
    const MeetingSummary s =
        MeetingSummary::parse(QStringLiteral(R"({"v":1,"state":"live","joined":["a","a","",5,"b"],"people":0})"));
    EXPECT_EQ(s.joined, QStringList({"a", "b"}));
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.people, 2);
    struct Case {
        const char *count;
        qint64 expected;
    };
    // Fractions are cut off, not rounded, and the list then sets the lower limit: 1.9 becomes 1
    // and is raised to the 2 joined, while 7.9 becomes 7 and stays.
    for (const Case c : {Case{"1.9", 2}, Case{"7.9", 7}}) {
        const QString text = QStringLiteral(R"({"v":1,"state":"ended","joined":["a","b"],"count":%1})")
                                 .arg(QString::fromLatin1(c.count));
        EXPECT_EQ(MeetingSummary::parse(text).count, c.expected) << c.count;
    }
}

// Whom this device's call has lost is no longer counted: the listed ones come off, the count by
// as many (the rest it holds beyond the list stays), and no one else is touched.
TEST(MeetingSummary, ThoseTheCallLostAreNoLongerCounted) {
    struct Case {
        QStringList joined;
        qint64 count;
        QSet<QString> gone;
        QStringList joinedAfter;
        qint64 countAfter;
    };
    // In the second case the count of 5 includes two people beyond the three listed. Taking off
    // ben and carol gives 3: ada and those two.
    const Case cases[] = {
        {{"ada", "ben", "carol"}, 3, {"ben"}, {"ada", "carol"}, 2},
        {{"ada", "ben", "carol"}, 5, {"ben", "carol"}, {"ada"}, 3},
        {{"ada", "ben"}, 2, {"zed"}, {"ada", "ben"}, 2},  // never listed: nothing to take off
        {{"ada", "ben"}, 2, {}, {"ada", "ben"}, 2},
        {{"ada"}, 1, {"ada"}, {}, 0},
    };
    for (const Case &c : cases) {
        LiveMeeting m{QStringLiteral("c1"), QStringLiteral("m1"), QStringLiteral("call"), c.joined, c.count, {}};
        const LiveMeeting after = withoutThoseGone(m, c.gone);
        EXPECT_EQ(after.joined, c.joinedAfter) << c.joined.join(u',').toStdString();
        EXPECT_EQ(after.count, c.countAfter) << c.joined.join(u',').toStdString();
        EXPECT_EQ(after.call, m.call);
    }
}

// A start that is a number and not a text is treated as absent, and without it there is no
// duration even though the end is readable.
TEST(MeetingSummary, TimesAndDuration) {
    const MeetingSummary bad =
        MeetingSummary::parse(QStringLiteral(R"({"v":1,"state":"ended","started_at":42,"ended_at":"2026-01-01T10:00:00Z"})"));
    EXPECT_FALSE(bad.startedAt);
    EXPECT_FALSE(bad.durationSeconds());
    // An end before the start keeps the start but gives no duration, so callers never get a
    // negative one.
    const MeetingSummary backwards = MeetingSummary::parse(QStringLiteral(
        R"({"v":1,"state":"ended","started_at":"2026-01-01T10:00:00Z","ended_at":"2026-01-01T09:00:00Z"})"));
    EXPECT_TRUE(backwards.startedAt);
    EXPECT_FALSE(backwards.durationSeconds());
    // 11:00 at +01:00 is 10:00 UTC, which leaves 30 minutes, or 1800 seconds, until 10:30. The
    // start is also converted to UTC, not left with its offset.
    const MeetingSummary fine = MeetingSummary::parse(QStringLiteral(
        R"({"v":1,"state":"ended","started_at":"2026-01-01T11:00:00+01:00","ended_at":"2026-01-01T10:30:00Z"})"));
    EXPECT_EQ(fine.durationSeconds(), 1800);
    EXPECT_EQ(fine.startedAt->timeSpec(), Qt::UTC);
}

// Gives each test an empty in-memory database and a fixed current time. The tests of the card and
// of the newest reply use it too, for the same messages table.
class LiveMeetingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_shared<local_db::OrgDatabase>(test::await(local_db::openMemoryExecutor()), QStringLiteral("org"));
        test::await(db->ensureOpen());
    }
    static qint64 micros(const QDateTime &t) { return t.toMSecsSinceEpoch() * 1000; }
    // Writes a meeting message that by default is top-level, not deleted and part of call-1; each
    // test changes just the argument it is about. For deleted_at it only matters whether the value
    // is NULL, so 1 will do.
    void message(const QString &id, const QString &conversation, const QString &body, const QDateTime &created,
                 std::optional<QString> call = QStringLiteral("call-1"), std::optional<QString> parent = {},
                 bool deleted = false) {
        test::await(db->customStatement(
            QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, call_session_id, "
                           "parent_id, deleted_at, created_at, fetched_at) VALUES (?, 'org', ?, 'u', 'meeting', ?, ?, "
                           "?, ?, ?, 1)"),
            {id, conversation, body, call ? local_db::SqlValue(*call) : local_db::SqlValue(nullptr),
             parent ? local_db::SqlValue(*parent) : local_db::SqlValue(nullptr),
             deleted ? local_db::SqlValue(qint64(1)) : local_db::SqlValue(nullptr), micros(created)}));
    }
    // The given time is used twice: the query gets the horizon before it, in the microseconds of
    // created_at, and liveMeetingsFrom gets the time itself to judge each summary.
    LiveMeetings read(const QDateTime &at) {
        return liveMeetingsFrom(
            test::await(db->customSelect(liveMeetingsSql(), {micros(at.addSecs(-kLiveMeetingHorizonSeconds))})), at);
    }
    // joined goes into the JSON array as it is, so callers pass the ids with their quotes and
    // commas.
    static QString live(const QDateTime &start, const QString &joined = QStringLiteral("\"a\"")) {
        return QStringLiteral(R"({"v":1,"state":"live","joined":[%1],"started_at":"%2"})")
            .arg(joined, start.toString(Qt::ISODate));
    }
    std::shared_ptr<local_db::OrgDatabase> db;
    // Fixed, so the ages in the tests do not depend on the day they run.
    const QDateTime now = QDateTime(QDate(2026, 12, 18), QTime(12, 0), QTimeZone::utc());
};

TEST_F(LiveMeetingsTest, OnlyLiveTopLevelMeetingsWithACallWithinADay) {
    // Each row has a channel of its own and all but "no-start" break one rule. This one was
    // created an hour ago, yet its summary started 25 hours ago, and that start decides.
    message("stale", "c1", live(now.addSecs(-25 * 3600)), now.addSecs(-3600));  // summary started 25 h ago
    message("no-start", "c2", QStringLiteral(R"({"v":1,"state":"live"})"), now.addSecs(-600));
    message("no-call", "c3", live(now.addSecs(-60)), now, std::nullopt);
    message("reply", "c4", live(now.addSecs(-60)), now, QStringLiteral("call-4"), QStringLiteral("root"));
    message("deleted", "c5", live(now.addSecs(-60)), now, QStringLiteral("call-5"), {}, true);
    message("ended", "c6", QStringLiteral(R"({"v":1,"state":"ended"})"), now);
    const LiveMeetings meetings = read(now);
    ASSERT_EQ(meetings.byConversation.keys(), QStringList({"c2"}));
    // A summary without a start falls back to the time the message was created, 600 seconds ago.
    EXPECT_EQ(meetings.of("c2")->startedAt, now.addSecs(-600));
    EXPECT_EQ(meetings.of("c2")->card, "no-start");
}

TEST_F(LiveMeetingsTest, TheLaterStartWinsInAChannelAndTiesKeepTheFirstRow) {
    message("early", "c1", live(now.addSecs(-600)), now.addSecs(-600), QStringLiteral("call-a"));
    message("late", "c1", live(now.addSecs(-60), QStringLiteral("\"a\",\"b\"")), now.addSecs(-60),
            QStringLiteral("call-b"));
    const LiveMeeting *m = read(now).of("c1");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->call, "call-b");
    EXPECT_EQ(m->count, 2);

    // Rows built by hand fix their order, which a tie depends on: both meetings started 60 seconds
    // ago, and the second must not replace the first. The values have to follow the order of the
    // columns named here.
    local_db::SqlResultSet rows;
    rows.columns = {"id", "conversation_id", "kind", "body", "call_session_id", "created_at"};
    for (const char *id : {"first", "second"}) {
        rows.rows.push_back({QString::fromLatin1(id), QStringLiteral("c9"), QStringLiteral("meeting"),
                             live(now.addSecs(-60)), QStringLiteral("call"), micros(now)});
    }
    EXPECT_EQ(liveMeetingsFrom(rows, now).of("c9")->card, "first");
}

TEST_F(LiveMeetingsTest, TheStreamPassesOnOnlyChanges) {
    LiveMeetingsStream stream(db, [this] { return now; });
    int changes = 0;
    QObject::connect(&stream, &ControllerBase::changed, [&] { ++changes; });
    // A state with a value but no meetings means the first query has finished; no value means it
    // is still loading.
    ASSERT_TRUE(test::processUntil([&] { return stream.state().has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(stream.state()->isEmpty());
    message("m1", "c1", live(now.addSecs(-60)), now);
    ASSERT_TRUE(test::processUntil([&] { return stream.state() && stream.state()->of("c1"); }, std::chrono::seconds(60)));
    const int seen = changes;
    // A message that is not a meeting re-runs the query but changes nothing.
    test::await(db->customStatement(QStringLiteral(
        "INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, created_at, fetched_at) VALUES "
        "('t1', 'org', 'c1', 'u', 'text', 'hi', 1, 1)")));
    // That nothing happened cannot be awaited, so a second meeting marks the end: once c2 shows
    // up, a change caused by the text message would have made the total more than one higher.
    message("m2", "c2", live(now.addSecs(-30)), now);
    ASSERT_TRUE(test::processUntil([&] { return stream.state()->of("c2"); }, std::chrono::seconds(60)));
    EXPECT_EQ(changes, seen + 1);
}

TEST_F(LiveMeetingsTest, TheCardOfACallIsItsNewestMeetingMessageAndFollowsItsSummary) {
    MeetingCardStream stream(db, QStringLiteral("call-1"));
    ASSERT_TRUE(test::processUntil([&] { return stream.state().loaded; }, std::chrono::seconds(60)));
    EXPECT_FALSE(stream.state().card);  // no meeting message yet
    // The two newer rows must not win: one belongs to call-2, the other is deleted. That leaves
    // "old" as the newest card of call-1.
    message("old", "c1", live(now.addSecs(-600)), now.addSecs(-600));
    message("other-call", "c1", live(now.addSecs(-60)), now, QStringLiteral("call-2"));
    message("gone", "c1", live(now.addSecs(-60)), now.addSecs(-30), QStringLiteral("call-1"), {}, true);
    ASSERT_TRUE(test::processUntil([&] { return stream.state().card.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(stream.state().card->message.id, "old");
    EXPECT_EQ(stream.state().card->message.conversationId, "c1");
    EXPECT_EQ(stream.state().card->summary.state, MeetingState::live);
    // The backend rewrites the summary when the meeting ends.
    test::await(db->customStatement(QStringLiteral("UPDATE messages SET body = ? WHERE id = 'old'"),
                                    {QStringLiteral(R"({"v":1,"state":"ended","people":2})")}));
    // The same row gets a new body, so the stream has to report a changed summary although the
    // card's id stays the same.
    ASSERT_TRUE(test::processUntil([&] { return stream.state().card->summary.state == MeetingState::ended; },
                                   std::chrono::seconds(60)));
    EXPECT_EQ(stream.state().card->summary.people, 2);
}

TEST(MeetingChatSeen, SeedActsOnceAndSeenNeverMovesBack) {
    struct Step {
        const char *op;
        std::optional<qint64> time;
        std::optional<qint64> after;
    };
    // All steps run on one marker in this order, each with the value expected afterwards; moving a
    // step changes what the later ones should give.
    const std::vector<Step> steps = {
        {"seen", 50, 50},                 // seen before the seed: the marker takes it
        {"seed", 10, 50},                 // a later seed changes nothing
        {"seen", 40, 50},                 // older
        {"seen", std::nullopt, 50},       // none
        {"seen", 50, 50},                 // the same
        {"seen", 70, 70},
    };
    MeetingChatSeen marker;
    for (const Step &step : steps) {
        if (QByteArray(step.op) == "seed") marker.seed(step.time); else marker.seen(step.time);
        EXPECT_EQ(marker.state(), step.after) << step.op << " " << step.time.value_or(-1);
    }
    MeetingChatSeen loading;
    loading.seed(std::nullopt);  // nothing known yet: every reply counts until seen
    // The marker becomes 0 and not unset, since an unset marker would keep every reply from
    // counting as unread.
    EXPECT_EQ(loading.state(), 0);
}

TEST(MeetingChatSeen, UnreadNeedsAKnownReplyNewerThanASetMarker) {
    // The typed empty value matters: wrapped in MeetingChatLatest it says the replies are loaded
    // and there are none, whereas a bare nullopt says they are still loading.
    const std::optional<qint64> none;
    EXPECT_FALSE(meetingChatUnread(std::nullopt, 5));             // still loading
    EXPECT_FALSE(meetingChatUnread(MeetingChatLatest(none), 5));  // no replies
    EXPECT_FALSE(meetingChatUnread(MeetingChatLatest(9), none));  // before the view seeded the marker
    EXPECT_TRUE(meetingChatUnread(MeetingChatLatest(9), 0));
    EXPECT_TRUE(meetingChatUnread(MeetingChatLatest(9), 8));
    // A reply at exactly the marker's time has been seen; only a later one is unread.
    EXPECT_FALSE(meetingChatUnread(MeetingChatLatest(9), 9));
}

TEST_F(LiveMeetingsTest, TheNewestReplyLeavesOutOnesOwnAndDeletedReplies) {
    auto reply = [&](const QString &id, const QString &sender, qint64 created, bool deleted = false) {
        test::await(db->customStatement(
            QStringLiteral("INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, parent_id, "
                           "deleted_at, created_at, fetched_at) VALUES (?, 'org', 'c1', ?, 'text', 'hi', 'root', ?, ?, 1)"),
            {id, sender, deleted ? local_db::SqlValue(qint64(1)) : local_db::SqlValue(nullptr), created}));
    };
    // The two streams follow the same thread and differ only in whose replies are left out: those
    // of "me", or nobody's.
    LatestMeetingReplyStream mine(db, QStringLiteral("root"), QStringLiteral("me"));
    LatestMeetingReplyStream anyone(db, QStringLiteral("root"), std::nullopt);
    ASSERT_TRUE(test::processUntil([&] { return mine.state().loaded && anyone.state().loaded; },
                                   std::chrono::seconds(60)));
    // With no stream to read from, the answer is known and empty, not still loading.
    EXPECT_EQ(latestOf(nullptr), MeetingChatLatest(std::optional<qint64>()));
    EXPECT_EQ(mine.state().latest, std::nullopt);
    reply("r1", "ben", 100);
    reply("r2", "me", 300);           // one's own
    reply("r3", "ben", 400, true);    // deleted
    // The deleted reply at 400 counts for neither stream. The newest is then r2 at 300 for anyone,
    // and r1 at 100 once one's own r2 is left out.
    ASSERT_TRUE(test::processUntil([&] { return anyone.state().latest == 300; }, std::chrono::seconds(60)));
    ASSERT_TRUE(test::processUntil([&] { return mine.state().latest == 100; }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vantery::calls
