/*
 * Checks the planning rules on small records whose results can be worked out by hand, then on
 * extreme ones. d() makes a day in 2025, and point() gives points and counts the same numbers, so
 * a test can chart either. The chart tests build a record, run a series function and look at
 * entries by axis index, with the axis length asserted first where a wrong one would make the
 * indexes meaningless.
 */
#include "vantery/features/planning/domain/planning_series.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantery::planning {
namespace {

using namespace vantery::work;

WorkDate d(int m, int day) { return WorkDate{2025, m, day}; }

ProgressPoint point(WorkDate day, double scope, double done) {
    ProgressPoint p;
    p.day = day;
    p.scopePoints = scope;
    p.donePoints = done;
    p.scopeCount = qint64(scope);
    p.doneCount = qint64(done);
    return p;
}

TEST(PlanningRules, RoundsHalvesAwayFromZero) {
    // 2.25 and -1.25 are exact in binary, so times ten they are true halves, 22.5 and -12.5, and
    // go to 23 and -13 tenths.
    const struct { double in, out; } cases[] = {{2.25, 2.3}, {2.96, 3}, {0.04, 0}, {-1.25, -1.3}, {-0.04, 0}};
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(planningRound(c.in), c.out) << c.in;
}

TEST(PlanningRules, ProgressSkipsCanceledAndCountsMissingEstimatesAsZero) {
    WorkItemSummary done, started, canceled;
    done.statusCategory = WorkStatusCategory::done;
    done.estimate = 3;
    started.statusCategory = WorkStatusCategory::started;
    canceled.statusCategory = WorkStatusCategory::canceled;
    canceled.estimate = 5;
    const PlanningProgress p = PlanningProgress::of({done, started, canceled});
    // Two items count, one done and one open. The canceled item's 5 is left out and the started
    // one has no estimate, so the total and the done points are both 3.
    EXPECT_EQ(p, (PlanningProgress{2, 1, 1, 3, 3}));
}

TEST(PlanningRules, NextPlannedSprintIsTheSmallestNumberOfTheOthers) {
    Sprint active, nine, seven, sevenToo;
    active.id = QStringLiteral("a");
    active.state = SprintState::active;
    active.number = 1;
    nine.id = QStringLiteral("n");
    nine.number = 9;
    seven.id = QStringLiteral("s");
    seven.number = 7;
    sevenToo.id = QStringLiteral("t");
    sevenToo.number = 7;
    // The two sevens tie, and the earlier one in the list wins. Sprints whose state isn't set here
    // count as planned.
    EXPECT_EQ(nextPlannedSprint({active, nine, seven, sevenToo}, QStringLiteral("a"))->id, QStringLiteral("s"));
    // Leaving out the sprint being asked about moves the choice on from 7 to 9.
    EXPECT_EQ(nextPlannedSprint({active, nine, seven}, QStringLiteral("s"))->id, QStringLiteral("n"));
    EXPECT_FALSE(nextPlannedSprint({active}, QStringLiteral("a")));
}

TEST(PlanningRules, StatesMatchTheirWireTextExactly) {
    // Matching is case-sensitive, and an unknown text or a number falls back to planned or
    // unreleased instead of failing. That is why the row with "Completed" below reads as planned.
    EXPECT_EQ(parseSprintState(Json("active")), SprintState::active);
    EXPECT_EQ(parseSprintState(Json("Active")), SprintState::planned);
    EXPECT_EQ(parseSprintState(Json("")), SprintState::planned);
    EXPECT_EQ(parseSprintState(Json(3)), SprintState::planned);
    EXPECT_EQ(parseReleaseStatus(Json("Released")), ReleaseStatus::unreleased);
    EXPECT_EQ(parseReleaseStatus(Json("archived")), ReleaseStatus::archived);
    Json row = Json::object();
    row["id"] = "s";
    row["project_id"] = "p";
    row["state"] = "Completed";
    EXPECT_EQ(Sprint::fromRow(row).state, SprintState::planned);
}

TEST(PlanningSeries, BurndownIdealFallsFromCommittedToZeroAndRemainingNeverGoesNegative) {
    SprintReport r;
    r.startsOn = d(3, 3);
    r.endsOn = d(3, 13);
    r.committedPoints = 20;
    // 25 done of 20 on the 5th would leave -5, and the point on the 14th lies a day past the
    // sprint's end.
    r.days = {point(d(3, 3), 20, 0), point(d(3, 5), 20, 25), point(d(3, 14), 20, 4)};
    r.scopeChanges = {ScopeChange{d(3, 4), 3, 0}, ScopeChange{d(3, 6), 0, 0}, ScopeChange{d(4, 30), 1, 0}};
    const BurndownData b = burndownData(r, true);
    ASSERT_EQ(b.days.size(), 12);  // the report day after the end extends the axis
    EXPECT_DOUBLE_EQ(*b.ideal[0], 20);
    // Index 5 is 8 March, halfway through the 10 days, so half of the 20 is left.
    EXPECT_DOUBLE_EQ(*b.ideal[5], 10);
    EXPECT_DOUBLE_EQ(*b.ideal[10], 0);
    // The 14th is on the axis because of its point, but the ideal line stops with the sprint on
    // the 13th.
    EXPECT_FALSE(b.ideal[11]);
    EXPECT_DOUBLE_EQ(*b.remaining[2], 0);
    EXPECT_FALSE(b.remaining[1]);
    EXPECT_DOUBLE_EQ(*b.remainingNow(), 16);
    // Just the change on the 4th, at index 1, is kept: the one on the 6th adds and removes
    // nothing, and 30 April is off the axis.
    EXPECT_EQ(b.scopeChanges.keys(), QList<int>{1});

    // The two dates alone are enough for an axis of one day, even without report points. Its
    // length is 0, so the ideal is the full commitment.
    SprintReport oneDay;
    oneDay.startsOn = d(3, 3);
    oneDay.endsOn = d(3, 3);
    oneDay.committedCount = 4;
    const BurndownData single = burndownData(oneDay, false);
    ASSERT_EQ(single.ideal.size(), 1);
    EXPECT_DOUBLE_EQ(*single.ideal[0], 4);

    // Without a start date the axis begins at the first point, giving 8 to 10 March, and there is
    // no line to draw for the ideal.
    SprintReport noStart;
    noStart.endsOn = d(3, 10);
    noStart.days = {point(d(3, 8), 2, 1)};
    const BurndownData open = burndownData(noStart, false);
    EXPECT_EQ(open.days.size(), 3);
    for (const auto &v : open.ideal) EXPECT_FALSE(v);
}

TEST(PlanningSeries, BurnUpProjectsFromTheBaseAWeekBeforeTheLastPoint) {
    BurnUp up;
    // The points are out of order, so the result depends on the sort. Once sorted, the 5th is 5
    // days before the 10th and too near, which leaves the 1st as the base.
    up.days = {point(d(3, 10), 22, 10), point(d(3, 1), 2, 2), point(d(3, 5), 4, 4)};
    const BurnUpData data = burnUpData(up, true, true);
    ASSERT_TRUE(data.rate);
    // Done grew from 2 to 10 over 9 days. The remaining 12 need 13.5 days at that rate, rounded up
    // to 14 after the 10th, hence the 24th.
    EXPECT_DOUBLE_EQ(*data.rate, 8.0 / 9.0);
    EXPECT_EQ(data.projectedFinish, d(3, 24));
    EXPECT_EQ(data.days.size(), 10);
    EXPECT_DOUBLE_EQ(*data.projection.last(), 10);

    const BurnUpData released = burnUpData(up, true, false);
    EXPECT_FALSE(released.rate);
    EXPECT_FALSE(released.projectedFinish);
    for (const auto &v : released.projection) EXPECT_FALSE(v);

    // The axis now runs 10 days past the last point. Scope is empty there, while the projection
    // climbs to about 18.9, still under the scope of 22.
    up.targetDate = d(3, 20);
    const BurnUpData toTarget = burnUpData(up, true, true);
    EXPECT_EQ(toTarget.days.size(), 20);
    EXPECT_FALSE(toTarget.scope.last());
    EXPECT_DOUBLE_EQ(*toTarget.projection.last(), 10 + 8.0 / 9.0 * 10);

    // No progress between the points means no rate. The next record gains 3 in 8 days and has one,
    // but with nothing left there is no finish to project.
    BurnUp flat;
    flat.days = {point(d(3, 1), 5, 2), point(d(3, 9), 5, 2)};
    EXPECT_FALSE(burnUpData(flat, true, true).rate);
    BurnUp finished;
    finished.days = {point(d(3, 1), 5, 2), point(d(3, 9), 5, 5)};
    const BurnUpData allDone = burnUpData(finished, true, true);
    EXPECT_TRUE(allDone.rate);
    EXPECT_FALSE(allDone.projectedFinish);

    // The target date is passed on even without points, though by itself it lays out no axis.
    BurnUp empty;
    empty.targetDate = d(5, 1);
    const BurnUpData none = burnUpData(empty, true, true);
    EXPECT_TRUE(none.days.isEmpty());
    EXPECT_EQ(none.targetDate, d(5, 1));
}

TEST(PlanningSeries, VelocityAveragesTheCompletedAmounts) {
    Velocity v;
    for (int n : {3, 4, 8}) {
        VelocitySprint s;
        s.completedCount = n;
        s.committedCount = 10;
        v.sprints.append(s);
    }
    const VelocityData data = velocityData(v, false);
    // (3 + 4 + 8) / 3 = 5; the committed tens play no part.
    EXPECT_DOUBLE_EQ(data.average, 5.0);
    EXPECT_EQ(data.completed, (QList<double>{3, 4, 8}));
    EXPECT_TRUE(velocityData(Velocity{}, true).isEmpty());
    EXPECT_DOUBLE_EQ(velocityData(Velocity{}, true).average, 0);
}

TEST(PlanningSeries, NiceMaximumHasFourStepsOfOneTwoOrFive) {
    const struct {
        double in, out;
    } cases[] = {{0, 4}, {-3, 4}, {4, 4}, {4.0001, 8}, {9, 20}, {21, 40}, {41, 80}, {100, 200}, {0.3, 0.4}, {0.4, 4}};
    for (const auto &c : cases) EXPECT_NEAR(planningNiceMax(c.in), c.out, 1e-9) << c.in;
}

// A member's estimates and dates past what the service accepts (written by another client or an
// older service): the totals, the charts' scale and their days stay within bounds, so no label
// has hundreds of digits and no axis lays out a day of every year since year 1.
TEST(PlanningSeries, HugeEstimatesAndFarDatesKeepEveryAmountAndAxisWithinBounds) {
    WorkItemSummary huge, endless, none;
    huge.statusCategory = WorkStatusCategory::done;
    huge.estimate = 1e300;
    endless.statusCategory = WorkStatusCategory::started;
    endless.estimate = std::numeric_limits<double>::infinity();
    none.statusCategory = WorkStatusCategory::started;
    none.estimate = std::numeric_limits<double>::quiet_NaN();
    const PlanningProgress p = PlanningProgress::of({huge, endless, none});
    // 1e300 is held at the largest estimate while infinity and NaN add 0, so the total equals the
    // done points.
    EXPECT_DOUBLE_EQ(p.totalPoints, kPlanningMaxEstimate);
    EXPECT_DOUBLE_EQ(p.donePoints, kPlanningMaxEstimate);

    const struct { double in, out; } shown[] = {{1e300, kPlanningMaxAmount}, {-1e300, -kPlanningMaxAmount},
                                                {std::numeric_limits<double>::quiet_NaN(), 0},
                                                {std::numeric_limits<double>::infinity(), 0}};
    for (const auto &c : shown) EXPECT_DOUBLE_EQ(planningRound(c.in), c.out) << c.in;
    // The value is first held at 1e9, which gives a base of 1e8; the step of 5e8 then makes the
    // top 2e9, inside the bound.
    EXPECT_LE(planningNiceMax(1e300), 4 * kPlanningMaxAmount);

    SprintReport r;
    r.startsOn = WorkDate{1, 1, 1};
    r.endsOn = d(3, 13);
    r.committedPoints = 1e300;
    r.days = {point(WorkDate{1, 1, 1}, 1e300, 0), point(d(3, 12), 1e300, 1)};
    const BurndownData b = burndownData(r, true);
    ASSERT_EQ(b.days.size(), kPlanningMaxAxisDays);
    EXPECT_EQ(b.days.last(), d(3, 13));
    EXPECT_DOUBLE_EQ(b.committed, kPlanningMaxAmount);
    // The last day, the 13th, has no point, so the one before it is checked: the 12th.
    EXPECT_DOUBLE_EQ(*b.remaining[b.days.size() - 2], kPlanningMaxAmount);
    for (const auto &v : b.ideal) EXPECT_TRUE(!v || (*v >= 0 && *v <= kPlanningMaxAmount));

    BurnUp up;
    up.days = {point(WorkDate{1, 1, 1}, 1e300, 0), point(d(3, 12), 1e300, 1e300)};
    const BurnUpData u = burnUpData(up, true, true);
    ASSERT_EQ(u.days.size(), kPlanningMaxAxisDays);
    EXPECT_DOUBLE_EQ(*u.scope.last(), kPlanningMaxAmount);

    Velocity v;
    VelocitySprint s;
    s.committedPoints = 1e300;
    s.completedPoints = 1e300;
    // Two amounts of 1e300 still add up to a finite double, so the average is clamped to the
    // maximum; an infinite one would come out as 0.
    v.sprints = {s, s};
    const VelocityData vd = velocityData(v, true);
    EXPECT_DOUBLE_EQ(vd.committed.first(), kPlanningMaxAmount);
    EXPECT_DOUBLE_EQ(vd.average, kPlanningMaxAmount);
}

}  // namespace
}  // namespace vantery::planning
