/*
 * Pins down how the feedback readers treat odd input: unknown words, nested JSON text, overlong
 * facts, repeated ids and elements of the wrong type. Each test feeds literal JSON through the
 * public functions and checks both what is kept and what is dropped.
 */
#include "vantery/core/models/work/feedback_item.h"

#include <gtest/gtest.h>

namespace vantery::work {
namespace {

// The device is JSON text inside the row, and the raw string is interrupted to splice in 100
// characters for "os", which must come back as 80.
TEST(FeedbackItemRow, ReadsKindsStatesAndDeviceFacts) {
    const FeedbackItem f = feedbackItemFromRow(Json::parse(
        R"({"id": "f", "work_item_id": "w", "reporter_name": null, "org_name": "Acme", "org_label": "A",
            "kind": "feature", "severity": "high", "plus_ones": "3", "state": "weird",
            "device": "{\"app\": \" 2.1 \", \"form\": \"watch\", \"os\": \")" + std::string(100, 'x') + R"(\"}"})"));
    EXPECT_EQ(f.kind, FeedbackKind::feature);
    EXPECT_EQ(f.linkState, FeedbackLinkState::ended);
    EXPECT_EQ(f.plusOnes, 3);
    EXPECT_FALSE(f.reporterName);
    EXPECT_EQ(f.device.app, QStringLiteral("2.1"));
    EXPECT_FALSE(f.device.form);
    EXPECT_EQ(f.device.os->size(), 80);
    // Three ways to an empty device: text that does not parse, text that parses to a list, and a
    // null value.
    for (const Json &bad : {Json("not json"), Json("[1]"), Json()}) {
        EXPECT_TRUE(FeedbackDevice::parse(bad).isEmpty());
    }
    EXPECT_EQ(parseFeedbackKind(Json("bug?")), FeedbackKind::bug);
}

TEST(FeedbackMarks, SkipMalformedElementsAndDefaultReasons) {
    const auto marks = feedbackMarksFromRows(Json::parse(R"([
        {"message_id": "m1", "status": "not_sent"},
        {"message_id": "m2", "status": "sent", "reason": "blocked", "last_edit": "too_late"},
        {"message_id": "m3", "status": "lost"},
        {"message_id": 4, "status": "sent"},
        {"message_id": "m5", "status": "pending"},
        {"message_id": "m5", "status": "not_sent", "reason": "limit"}, 7])"));
    // Seven elements leave three marks: "lost" is no status, the id 4 is not text, 7 is no object,
    // and the two "m5" elements share one key.
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks[QStringLiteral("m1")].reason, FeedbackNotSentReason::other);
    EXPECT_FALSE(marks[QStringLiteral("m2")].reason);
    EXPECT_EQ(marks[QStringLiteral("m2")].lastEdit, FeedbackLastEdit::tooLate);
    // The later "m5" element has replaced the pending one.
    EXPECT_EQ(marks[QStringLiteral("m5")].reason, FeedbackNotSentReason::limit);
    EXPECT_TRUE(feedbackMarksFromRows(Json::parse(R"({"message_id": "m1"})")).isEmpty());

    const auto relays = feedbackRelaysFromRows(Json::parse(
        R"([{"message_id": "a", "template": "reply"}, {"message_id": "b", "template": "x"}, {"template": "reply"}])"));
    ASSERT_EQ(relays.size(), 1);
    EXPECT_EQ(relays[QStringLiteral("a")], FeedbackRelayTemplate::reply);
}

}  // namespace
}  // namespace vantery::work
