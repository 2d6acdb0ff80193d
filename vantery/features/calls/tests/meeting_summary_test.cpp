#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/calls/domain/meeting_summary.h"

namespace vantery::calls {
namespace {

TEST(MeetingSummary, UnreadableDocumentsGiveTheEmptySummary) {
    for (const char *text : {"not json", "[1]", R"({"v":"1","state":"live"})", R"({"v":2,"state":"live"})",
                             R"({"v":1,"state":"LIVE"})", R"({"v":1})"}) {
        EXPECT_EQ(MeetingSummary::parse(QString::fromUtf8(text)), MeetingSummary{}) << text;
    }
    EXPECT_EQ(MeetingSummary::parse(QStringLiteral(R"({"v":1.0,"state":"live"})")).state, MeetingState::live);
}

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
    for (const Case c : {Case{"1.9", 2}, Case{"7.9", 7}}) {
        const QString text = QStringLiteral(R"({"v":1,"state":"ended","joined":["a","b"],"count":%1})")
                                 .arg(QString::fromLatin1(c.count));
        EXPECT_EQ(MeetingSummary::parse(text).count, c.expected) << c.count;
    }
}

TEST(MeetingSummary, TimesAndDuration) {
    const MeetingSummary bad =
        MeetingSummary::parse(QStringLiteral(R"({"v":1,"state":"ended","started_at":42,"ended_at":"2026-01-01T10:00:00Z"})"));
    EXPECT_FALSE(bad.startedAt);
    EXPECT_FALSE(bad.durationSeconds());
    const MeetingSummary backwards = MeetingSummary::parse(QStringLiteral(
        R"({"v":1,"state":"ended","started_at":"2026-01-01T10:00:00Z","ended_at":"2026-01-01T09:00:00Z"})"));
    EXPECT_TRUE(backwards.startedAt);
    EXPECT_FALSE(backwards.durationSeconds());
    const MeetingSummary fine = MeetingSummary::parse(QStringLiteral(
        R"({"v":1,"state":"ended","started_at":"2026-01-01T11:00:00+01:00","ended_at":"2026-01-01T10:30:00Z"})"));
    EXPECT_EQ(fine.durationSeconds(), 1800);
    EXPECT_EQ(fine.startedAt->timeSpec(), Qt::UTC);
}

class LiveMeetingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_shared<local_db::OrgDatabase>(test::await(local_db::openMemoryExecutor()), QStringLiteral("org"));
        test::await(db->ensureOpen());
    }
    static qint64 micros(const QDateTime &t) { return t.toMSecsSinceEpoch() * 1000; }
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
    LiveMeetings read(const QDateTime &at) {
        return liveMeetingsFrom(
            test::await(db->customSelect(liveMeetingsSql(), {micros(at.addSecs(-kLiveMeetingHorizonSeconds))})), at);
    }
    static QString live(const QDateTime &start, const QString &joined = QStringLiteral("\"a\"")) {
        return QStringLiteral(R"({"v":1,"state":"live","joined":[%1],"started_at":"%2"})")
            .arg(joined, start.toString(Qt::ISODate));
    }
    std::shared_ptr<local_db::OrgDatabase> db;
    const QDateTime now = QDateTime(QDate(2026, 12, 18), QTime(12, 0), QTimeZone::utc());
};

TEST_F(LiveMeetingsTest, OnlyLiveTopLevelMeetingsWithACallWithinADay) {
    message("stale", "c1", live(now.addSecs(-25 * 3600)), now.addSecs(-3600));  // summary started 25 h ago
    message("no-start", "c2", QStringLiteral(R"({"v":1,"state":"live"})"), now.addSecs(-600));
    message("no-call", "c3", live(now.addSecs(-60)), now, std::nullopt);
    message("reply", "c4", live(now.addSecs(-60)), now, QStringLiteral("call-4"), QStringLiteral("root"));
    message("deleted", "c5", live(now.addSecs(-60)), now, QStringLiteral("call-5"), {}, true);
    message("ended", "c6", QStringLiteral(R"({"v":1,"state":"ended"})"), now);
    const LiveMeetings meetings = read(now);
    ASSERT_EQ(meetings.byConversation.keys(), QStringList({"c2"}));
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
    ASSERT_TRUE(test::processUntil([&] { return stream.state().has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(stream.state()->isEmpty());
    message("m1", "c1", live(now.addSecs(-60)), now);
    ASSERT_TRUE(test::processUntil([&] { return stream.state() && stream.state()->of("c1"); }, std::chrono::seconds(60)));
    const int seen = changes;
    // A message that is not a meeting re-runs the query but changes nothing.
    test::await(db->customStatement(QStringLiteral(
        "INSERT INTO messages (id, org_id, conversation_id, sender_id, kind, body, created_at, fetched_at) VALUES "
        "('t1', 'org', 'c1', 'u', 'text', 'hi', 1, 1)")));
    message("m2", "c2", live(now.addSecs(-30)), now);
    ASSERT_TRUE(test::processUntil([&] { return stream.state()->of("c2"); }, std::chrono::seconds(60)));
    EXPECT_EQ(changes, seen + 1);
}

}  // namespace
}  // namespace vantery::calls
