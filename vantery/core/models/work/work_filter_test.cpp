/*
 * Pins down how filters are read, written, compared and searched for relative dates. Most cases
 * parse a short JSON text, build a filter from it and check its fields, its written form or the
 * exception it raises.
 */
#include "vantery/core/models/work/work_filter.h"

#include <gtest/gtest.h>

namespace vantery::work {
namespace {

Json parse(const char *text) { return Json::parse(text); }

// One input mixes usable values with a faulty one of nearly each kind, to show that a bad part is
// dropped without losing its neighbours.
TEST(WorkFilterJson, ReadsTolerantlyAndKeepsForeignKeysInOrder) {
    const WorkFilter f = WorkFilter::fromJson(parse(R"({
        "zeta": {"a": 1}, "projects": ["p1", 3, "p2", "p1"], "status_categories": ["started", "x", 3],
        "priority": "high", "labels": {"any": []}, "due": {"after": "+2W"}, "text": "  word  ",
        "custom": {"f1": {}, "f2": {"min": 3.0, "max": 2.5}}, "sprint": "active", "omega": null})"));
    EXPECT_EQ(f.projects, (QStringList{"p1", "p2", "p1"}));
    EXPECT_EQ(f.statusCategories, QList<WorkStatusCategory>{WorkStatusCategory::started});
    EXPECT_TRUE(f.priorities.isEmpty());
    EXPECT_FALSE(f.labels);
    // "+2W" is no valid bound, and with no other bound the whole range is absent.
    EXPECT_FALSE(f.due);
    EXPECT_EQ(f.text, QStringLiteral("word"));
    // The empty f1 is dropped. In f2 min exceeds max and both are kept, as the reader doesn't
    // compare them.
    ASSERT_EQ(f.custom.size(), 1);
    EXPECT_EQ(f.custom.entries().front().first, QStringLiteral("f2"));

    // Known keys in their fixed order, then the foreign ones as read; 3.0 is written 3.
    EXPECT_EQ(f.toJson().dump(),
              R"({"projects":["p1","p2","p1"],"status_categories":["started"],"sprint":"active",)"
              R"("custom":{"f2":{"min":3,"max":2.5}},"text":"word","zeta":{"a":1},"omega":null})");
    // Reading the written form must lose nothing more, foreign keys included.
    EXPECT_EQ(WorkFilter::fromJson(f.toJson()), f);
}

TEST(WorkFilterJson, EmptinessAndStoredForms) {
    EXPECT_TRUE(WorkFilter::fromJson(parse(R"({"foreign": 1})")).isEmpty());
    EXPECT_FALSE(WorkFilter::fromJson(parse(R"({"foreign": 1, "projects": ["p"]})")).isEmpty());
    EXPECT_TRUE(WorkFilter::fromJson(parse(R"({"text": "   "})")).isEmpty());
    // Null, a text that is no JSON object, a JSON text holding an array, and an array itself.
    for (const Json &stored : {Json(), Json("plain"), Json("[1, 2]"), Json::array()}) {
        EXPECT_EQ(WorkFilter::fromStored(stored), WorkFilter{}) << stored.dump();
    }
    EXPECT_EQ(WorkFilter::fromStored(Json(R"( {"types": ["t"]})")).types, QStringList{"t"});
    // Text that starts like an object but doesn't parse is an error, not an empty filter.
    EXPECT_THROW(WorkFilter::fromStored(Json("{broken")), WorkFormatException);
}

TEST(WorkFilterJson, ScalarsOfTheWrongTypeFailTheRead) {
    // The empty array for release throws as well, since only null or a missing key means not set.
    for (const char *text : {R"({"watching": "yes"})", R"({"sprint": 4})", R"({"release": []})",
                             R"({"custom": {"f": {"min": "3"}}})", R"({"custom": {"f": {"checked": 1}}})"}) {
        EXPECT_THROW(WorkFilter::fromJson(parse(text)), WorkFormatException) << text;
    }
}

TEST(WorkFilterEquality, ListOrderMattersCustomOrderDoesNot) {
    const WorkFilter a = WorkFilter::fromJson(parse(R"({"custom": {"a": {"in": ["x"]}, "b": {"checked": true}}})"));
    const WorkFilter b = WorkFilter::fromJson(parse(R"({"custom": {"b": {"checked": true}, "a": {"in": ["x"]}}})"));
    EXPECT_EQ(a, b);
    // Equal filters must hash alike, or a hashed container would hold both.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(WorkFilter::fromJson(parse(R"({"projects": ["1", "2"]})")),
              WorkFilter::fromJson(parse(R"({"projects": ["2", "1"]})")));

    WorkFilter sprint;
    sprint.sprint = QStringLiteral("active");
    EXPECT_FALSE(clearFields(sprint, {QStringLiteral("sprint")}).sprint);
}

TEST(WorkFilterJson, RelativeDatesAreNoticed) {
    EXPECT_FALSE(WorkFilter::fromJson(parse(R"({"text": "x"})")).usesRelativeDates());
    EXPECT_FALSE(WorkFilter::fromJson(parse(R"({"due": {"after": "2024-01-02"}})")).usesRelativeDates());
    EXPECT_TRUE(WorkFilter::fromJson(parse(R"({"updated": {"after": "today"}})")).usesRelativeDates());
    // Bounds inside custom conditions count as much as due and updated.
    EXPECT_TRUE(WorkFilter::fromJson(parse(R"({"custom": {"f": {"before": "-1w"}}})")).usesRelativeDates());
}

}  // namespace
}  // namespace vantery::work
