/*
 * Checks how the planning records read backend JSON and how velocity averages it. The first test
 * sets the tolerant start plan against the report, where one bad day rejects everything; the
 * second traces averages over three sprints and over none.
 */
#include "vantery/core/models/work/planning_results.h"

#include <gtest/gtest.h>

namespace vantery::work {
namespace {

TEST(PlanningResults, StartPlansAreLenientReportsAreWhole) {
    const SprintStartPlan plan = SprintStartPlan::fromJson(Json::parse(
        R"({"moved_to_board": [{"item_id": "a", "from_status_id": "s1", "to_status_id": "s2"},
                               {"item_id": "b", "from_status_id": "s1", "to_status_id": "s2"},
                               {"item_id": "c", "from_status_id": "s1", "to_status_id": "s2"}, "x"],
            "not_moved": [{}, {}]})"));
    // Four elements go in, but the plain string "x" is no object and is skipped, leaving 3.
    EXPECT_EQ(plan.moves.size(), 3);
    EXPECT_EQ(plan.notMovedCount, 2);
    EXPECT_FALSE(plan.isEmpty());
    EXPECT_TRUE(SprintStartPlan::fromJson(Json::object()).isEmpty());
    // A day without its date fails the whole report.
    EXPECT_THROW(SprintReport::fromJson(Json::parse(R"({"sprint_id": "s", "days": [{"scope_points": 1}]})")),
                 WorkFormatException);
    // Numbers sent as text must still parse, and a null scope_changes must not fail the report.
    const SprintReport report = SprintReport::fromJson(Json::parse(
        R"({"sprint_id": "s", "committed_points": "5.5", "days": [{"day": "2025-03-03", "done_count": "2"}],
            "scope_changes": null})"));
    EXPECT_EQ(report.committedPoints, 5.5);
    ASSERT_EQ(report.days.size(), 1);
    EXPECT_EQ(report.days.front().doneCount, 2);
    EXPECT_EQ(wireName(SprintCarryTo::newSprint), "new");
}

TEST(PlanningResults, VelocityAveragesCompletedWork) {
    const Velocity v = Velocity::fromJson(Json::parse(
        R"({"project_id": "p", "sprints": [{"sprint_id": "1", "completed_count": 3, "completed_points": 2},
                                           {"sprint_id": "2", "completed_count": 4, "committed_count": 40},
                                           {"sprint_id": "3", "completed_count": 8, "name": null}]})"));
    // (3 + 4 + 8) / 3 = 5; the 40 committed items must not count.
    EXPECT_EQ(v.averageCount(), 5.0);
    // Two sprints lack completed_points and count as 0, yet still divide: (2 + 0 + 0) / 3.
    EXPECT_NEAR(v.averagePoints(), 2.0 / 3.0, 1e-9);
    EXPECT_EQ(v.sprints.at(2).name, "");
    // Without sprints the averages must be 0, not the result of dividing by zero.
    const Velocity none = Velocity::fromJson(Json::parse(R"({"project_id": "p"})"));
    EXPECT_EQ(none.averageCount(), 0.0);
    EXPECT_EQ(none.averagePoints(), 0.0);
}

}  // namespace
}  // namespace vantery::work
