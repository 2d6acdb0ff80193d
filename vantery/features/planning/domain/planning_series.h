#pragma once

// Pure rules of planning: the tally of a sprint's or release's items, the next planned sprint,
// the one-decimal rounding every planning text uses, and the series the report charts draw
// (burndown, burn-up with a projected finish, velocity).

#include <QtCore/QList>
#include <QtCore/QMap>
#include <optional>

#include "vantery/core/models/work/planning_results.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"

namespace vantery::planning {

using work::WorkDate;

struct PlanningProgress {
    int count = 0;      // not canceled
    int doneCount = 0;  // status category done
    int openCount = 0;  // neither done nor canceled
    double totalPoints = 0;
    double donePoints = 0;
    static PlanningProgress of(const QList<work::WorkItemSummary> &items);
    friend bool operator==(const PlanningProgress &, const PlanningProgress &) = default;
};

// Among the planned sprints other than `sprintId`, the one with the smallest number (the first
// in the list on a tie); none when there is none.
std::optional<work::Sprint> nextPlannedSprint(const QList<work::Sprint> &sprints, const QString &sprintId);

// The largest estimate the service accepts for an item, and the largest amount a total of them
// is shown as: a member's `estimate 1e300` (another client, an older service) would print a
// 300-digit label and set the charts' scale.
inline constexpr double kPlanningMaxEstimate = 9999.99;
inline constexpr double kPlanningMaxAmount = 1e9;
// The most days a chart's axis spans (the latest of them): a sprint dated from year 1 would lay
// out a label for each of 739,000 days.
inline constexpr qint64 kPlanningMaxAxisDays = 3660;

// An amount as shown: a number that is none (infinite, NaN) is 0, and one past
// kPlanningMaxAmount either way is that.
double planningAmount(double value);

// Rounded to one decimal, halves away from zero, within planningAmount's bounds.
double planningRound(double value);

// Whole days from a to b (UTC calendar days).
qint64 planningDaysBetween(const WorkDate &a, const WorkDate &b);

struct BurndownData {
    QList<WorkDate> days;
    QList<std::optional<double>> remaining;
    QList<std::optional<double>> ideal;
    QMap<int, work::ScopeChange> scopeChanges;  // by axis index
    double committed = 0;
    double completed = 0;
    std::optional<double> remainingNow() const;
};

struct BurnUpData {
    QList<WorkDate> days;
    QList<std::optional<double>> scope;
    QList<std::optional<double>> done;
    QList<std::optional<double>> projection;
    std::optional<WorkDate> targetDate;
    std::optional<double> rate;  // done per day
    std::optional<WorkDate> projectedFinish;
    std::optional<double> scopeNow() const;
    std::optional<double> doneNow() const;
};

struct VelocityData {
    QList<work::VelocitySprint> sprints;
    QList<double> committed;
    QList<double> completed;
    double average = 0;
    bool isEmpty() const { return sprints.isEmpty(); }
};

BurndownData burndownData(const work::SprintReport &report, bool points);
// `project`: whether to compute a rate and projection at all (only for an unreleased release).
BurnUpData burnUpData(const work::BurnUp &burnUp, bool points, bool project);
VelocityData velocityData(const work::Velocity &velocity, bool points);

// The top of a chart's value axis: four equal steps of 1, 2, 5 or 10 times a power of ten.
double planningNiceMax(double maxValue);

}  // namespace vantery::planning
