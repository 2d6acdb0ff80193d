/*
 * Checks how notification preferences are read from stored JSON, switched by group and channel,
 * and written back. Missing or odd values read as on, a group reads on only while its events do,
 * and writing fills in the known events without dropping unknown keys.
 */
#include <gtest/gtest.h>

#include "vantery/features/work_hub/domain/work_notify_prefs.h"

namespace vantery::work_hub {
namespace {

using work::InboxEvent;
using work::Json;
using C = WorkNotifyChannel;
using G = WorkNotifyGroup;

TEST(WorkNotifyPrefsTest, EmptyReadsAllOnAndWritesElevenEventsWithBothChannels) {
    // An empty object, null, an array and a bare string must all read like a user who never
    // changed a setting.
    for (const Json &stored : {Json::object(), Json(nullptr), Json::array(), Json("x")}) {
        const WorkNotifyPrefs prefs = WorkNotifyPrefs::fromJson(stored);
        for (G g : allNotifyGroups()) {
            EXPECT_TRUE(prefs.groupOn(g, C::push));
            EXPECT_TRUE(prefs.groupOn(g, C::inbox));
        }
        const Json out = prefs.toJson();
        ASSERT_EQ(out.size(), 11u);
        for (auto it = out.begin(); it != out.end(); ++it) {
            EXPECT_EQ(it.value()["push"], true);
            EXPECT_EQ(it.value()["inbox"], true);
        }
    }
}

TEST(WorkNotifyPrefsTest, OneEventOffTurnsItsGroupOffAndTheGroupWritesAllItsEvents) {
    // Only overdue is off, and only for the inbox. That is enough to turn dueDates off there,
    // while push stays on.
    const WorkNotifyPrefs prefs = WorkNotifyPrefs::fromJson(Json::parse(R"({"overdue": {"inbox": false}})"));
    EXPECT_FALSE(prefs.groupOn(G::dueDates, C::inbox));
    EXPECT_TRUE(prefs.groupOn(G::dueDates, C::push));
    const Json on = prefs.withGroup(G::dueDates, C::inbox, true).toJson();
    EXPECT_EQ(on["due_soon"]["inbox"], true);
    EXPECT_EQ(on["overdue"]["inbox"], true);

    const Json off = WorkNotifyPrefs().withGroup(G::changes, C::push, false).toJson();
    for (const char *e : {"status_changed", "assignee_changed", "due_changed"}) {
        EXPECT_EQ(off[e]["push"], false) << e;
        EXPECT_EQ(off[e]["inbox"], true) << e;
    }
    // assigned lies outside the changes group, so the switch must leave it alone.
    EXPECT_EQ(off["assigned"]["push"], true);
}

TEST(WorkNotifyPrefsTest, UnknownKeysAndMembersSurviveAndOddValuesReadOn) {
    const WorkNotifyPrefs prefs = WorkNotifyPrefs::fromJson(
        Json::parse(R"({"old_event": {"push": false}, "assigned": {"push": "no", "note": 3}})"));
    EXPECT_TRUE(prefs.isOn(InboxEvent::assigned, C::push));
    const Json out = prefs.withGroup(G::mentioned, C::inbox, false).toJson();
    EXPECT_EQ(out["old_event"], Json::parse(R"({"push": false})"));
    // The stored "no" is not a boolean: it read as on, and it is written back as a real true.
    EXPECT_EQ(out["assigned"]["push"], true);
    EXPECT_EQ(out["assigned"]["note"], 3);
    // Eleven known events plus old_event make twelve.
    EXPECT_EQ(out.size(), 12u);
}

TEST(WorkNotifyPrefsTest, OnWrittenOrMissingIsEqualWithTheSameHash) {
    const WorkNotifyPrefs a = WorkNotifyPrefs::fromJson(Json::parse(R"({"assigned": {"push": true}})"));
    const WorkNotifyPrefs b = WorkNotifyPrefs::fromJson(Json::object());
    const WorkNotifyPrefs c = WorkNotifyPrefs::fromJson(Json::parse(R"({"assigned": {"inbox": true, "push": true}})"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a.hash(), b.hash());
    // b has nothing stored for assigned, which equals a's written true. An explicit off is a real
    // difference.
    EXPECT_NE(a, b.withGroup(G::assigned, C::push, false));
}

}  // namespace
}  // namespace vantery::work_hub
