/*
 * Turns planning records into plain numbers and day-by-day series for the charts. Amounts read for
 * a series pass through planningAmount, so NaN, infinity and huge values can't set a chart's
 * scale. Burndown and burn-up first lay out a gapless axis with axisOf, then look up each day's
 * point in a map. Their value lists are therefore as long as the axis and share its index, and a
 * day without a point holds an empty value, not zero. Nothing is kept between calls.
 */
#include "vantery/features/planning/domain/planning_series.h"

#include <QtCore/QDate>
#include <algorithm>
#include <cmath>

namespace vantery::planning {

using namespace vantery::work;

PlanningProgress PlanningProgress::of(const QList<WorkItemSummary> &items) {
    PlanningProgress p;
    for (const WorkItemSummary &item : items) {
        if (item.statusCategory == WorkStatusCategory::canceled) continue;
        // planningAmount has to come first: std::clamp would hand NaN back unchanged and raise
        // infinity to the maximum, while this way both count as 0. A negative estimate becomes 0
        // as well, and 1e300 becomes 9999.99.
        const double estimate = std::clamp(planningAmount(item.estimate.value_or(0)), 0.0, kPlanningMaxEstimate);
        ++p.count;
        p.totalPoints += estimate;
        if (item.statusCategory == WorkStatusCategory::done) {
            ++p.doneCount;
            p.donePoints += estimate;
        } else {
            ++p.openCount;
        }
    }
    return p;
}

std::optional<Sprint> nextPlannedSprint(const QList<Sprint> &sprints, const QString &sprintId) {
    std::optional<Sprint> best;
    for (const Sprint &s : sprints) {
        if (s.state != SprintState::planned || s.id == sprintId) continue;
        if (!best || s.number < best->number) best = s;
    }
    return best;
}

double planningAmount(double value) {
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, -kPlanningMaxAmount, kPlanningMaxAmount);
}

double planningRound(double value) {
    value = planningAmount(value);
    const double r = std::round(value * 10.0) / 10.0;  // std::round takes halves away from zero
    // -0.04 rounds to negative zero, which equals 0 but can print with a minus sign, so a plain 0
    // is returned.
    return r == 0 ? 0.0 : r;
}

// Negative when b is before a. QDate's daysTo gives 0 if either date is invalid.
qint64 planningDaysBetween(const WorkDate &a, const WorkDate &b) {
    return QDate(a.year, a.month, a.day).daysTo(QDate(b.year, b.month, b.day));
}

namespace {

WorkDate plusDays(const WorkDate &d, qint64 n) {
    const QDate q = QDate(d.year, d.month, d.day).addDays(n);
    return WorkDate{q.year(), q.month(), q.day()};
}

// Every day from the earliest to the latest of the candidates; empty without any.
QList<WorkDate> axisOf(const QList<std::optional<WorkDate>> &candidates, const QList<ProgressPoint> &points) {
    QList<WorkDate> all;
    for (const auto &c : candidates)
        if (c) all.append(*c);
    for (const ProgressPoint &p : points) all.append(p.day);
    if (all.isEmpty()) return {};
    const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
    QList<WorkDate> days;
    // n is a distance, so the axis has n + 1 entries and the cap is one below
    // kPlanningMaxAxisDays. Counting back from the latest day means that a longer range loses its
    // earliest days.
    const qint64 n = std::min(planningDaysBetween(*lo, *hi), kPlanningMaxAxisDays - 1);
    const WorkDate first = plusDays(*hi, -n);
    days.reserve(int(n + 1));
    for (qint64 i = 0; i <= n; ++i) days.append(plusDays(first, i));
    return days;
}

// Skips empty days at the end, such as those between the last point and a later target date.
std::optional<double> lastPresent(const QList<std::optional<double>> &values) {
    for (auto it = values.crbegin(); it != values.crend(); ++it)
        if (*it) return *it;
    return std::nullopt;
}

}  // namespace

std::optional<double> BurndownData::remainingNow() const { return lastPresent(remaining); }
std::optional<double> BurnUpData::scopeNow() const { return lastPresent(scope); }
std::optional<double> BurnUpData::doneNow() const { return lastPresent(done); }

BurndownData burndownData(const SprintReport &report, bool points) {
    BurndownData out;
    QMap<WorkDate, ProgressPoint> byDay;
    // A later point for the same day replaces the earlier one.
    for (const ProgressPoint &p : report.days) byDay.insert(p.day, p);
    out.days = axisOf({report.startsOn, report.endsOn}, report.days);
    out.committed = planningAmount(points ? report.committedPoints : double(report.committedCount));
    out.completed = planningAmount(points ? report.completedPoints : double(report.completedCount));
    std::optional<qint64> length;
    if (report.startsOn && report.endsOn) length = planningDaysBetween(*report.startsOn, *report.endsOn);
    QMap<WorkDate, int> index;
    for (int i = 0; i < out.days.size(); ++i) {
        const WorkDate &d = out.days[i];
        index.insert(d, i);
        std::optional<double> ideal;
        // `length` is set just when both dates are, so they can be dereferenced here. If the end
        // lies before the start, no day passes both tests and the ideal line stays empty.
        if (length && !d.isBefore(*report.startsOn) && !d.isAfter(*report.endsOn)) {
            // A straight fall: with 20 committed over 10 days, day 5 gives 20 * (1 - 5/10) = 10
            // and the last day 0. A one-day sprint has length 0, which can't be divided by, so it
            // shows the full commitment.
            if (*length > 0)
                ideal = out.committed * (1.0 - double(planningDaysBetween(*report.startsOn, d)) / double(*length));
            else
                ideal = out.committed;
        }
        out.ideal.append(ideal);
        const auto point = byDay.constFind(d);
        if (point == byDay.constEnd()) {
            out.remaining.append(std::nullopt);
        } else {
            const double left =
                points ? point->scopePoints - point->donePoints : double(point->scopeCount - point->doneCount);
            out.remaining.append(std::max(0.0, planningAmount(left)));
        }
    }
    for (const ScopeChange &c : report.scopeChanges) {
        const auto at = index.constFind(c.day);
        // A change on a day off the axis has no index to hang on and is dropped. Of two changes on
        // one day, the later in the list is kept.
        if (at == index.constEnd() || (c.added <= 0 && c.removed <= 0)) continue;
        out.scopeChanges.insert(*at, c);
    }
    return out;
}

BurnUpData burnUpData(const BurnUp &burnUp, bool points, bool project) {
    BurnUpData out;
    out.targetDate = burnUp.targetDate;
    QList<ProgressPoint> sorted = burnUp.days;
    // Stable, so points of the same day keep their incoming order, and `last` and the map below
    // settle on the same one.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ProgressPoint &a, const ProgressPoint &b) { return a.day.isBefore(b.day); });
    if (sorted.isEmpty()) return out;
    const auto doneOf = [points](const ProgressPoint &p) {
        return planningAmount(points ? p.donePoints : double(p.doneCount));
    };
    const auto scopeOf = [points](const ProgressPoint &p) {
        return planningAmount(points ? p.scopePoints : double(p.scopeCount));
    };
    const ProgressPoint last = sorted.last();
    ProgressPoint base = sorted.first();
    // Walks back to the nearest point at least 7 days before the last; with a shorter history,
    // base stays the first point. Given points on the 1st, 5th and 10th, the 5th is too close and
    // the 1st is taken.
    for (auto it = sorted.crbegin(); it != sorted.crend(); ++it) {
        if (planningDaysBetween(it->day, last.day) >= 7) {
            base = *it;
            break;
        }
    }
    const qint64 span = planningDaysBetween(base.day, last.day);
    // No rate without elapsed days or without a gain, so a rate that is set is positive and can be
    // divided by below.
    if (project && span > 0 && doneOf(last) - doneOf(base) > 0) out.rate = (doneOf(last) - doneOf(base)) / double(span);
    const double remaining = scopeOf(last) - doneOf(last);
    if (out.rate && remaining > 0) out.projectedFinish = plusDays(last.day, qint64(std::ceil(remaining / *out.rate)));
    std::optional<WorkDate> end = last.day;
    // A target on or before the last point doesn't shorten the axis.
    if (burnUp.targetDate && burnUp.targetDate->isAfter(last.day)) end = burnUp.targetDate;
    out.days = axisOf({sorted.first().day, end}, sorted);
    QMap<WorkDate, ProgressPoint> byDay;
    for (const ProgressPoint &p : sorted) byDay.insert(p.day, p);
    for (const WorkDate &d : out.days) {
        const auto point = byDay.constFind(d);
        out.scope.append(point == byDay.constEnd() ? std::nullopt : std::optional<double>(scopeOf(*point)));
        out.done.append(point == byDay.constEnd() ? std::nullopt : std::optional<double>(doneOf(*point)));
        // The projection starts at the done amount on the last point's day and levels off once it
        // reaches the scope.
        if (!out.rate || d.isBefore(last.day))
            out.projection.append(std::nullopt);
        else
            out.projection.append(
                std::min(doneOf(last) + *out.rate * double(planningDaysBetween(last.day, d)), scopeOf(last)));
    }
    return out;
}

VelocityData velocityData(const Velocity &velocity, bool points) {
    VelocityData out;
    out.sprints = velocity.sprints;
    for (const VelocitySprint &s : velocity.sprints) {
        out.committed.append(planningAmount(points ? s.committedPoints : double(s.committedCount)));
        out.completed.append(planningAmount(points ? s.completedPoints : double(s.completedCount)));
    }
    out.average = planningAmount(points ? velocity.averagePoints() : velocity.averageCount());
    return out;
}

double planningNiceMax(double m) {
    m = planningAmount(m);
    if (!(m > 0)) return 4;
    // base is the power of ten at or below m / 4. For m = 9, m / 4 is 2.25 and base is 1; steps 1
    // and 2 reach just 4 and 8, so step 5 gives 20.
    const double e = std::floor(std::log(m / 4) / 2.302585092994046);
    const double base = std::pow(10.0, e);
    for (double multiplier : {1.0, 2.0, 5.0, 10.0}) {
        const double step = multiplier * base;
        if (step >= 1 && 4 * step >= m) return 4 * step;
    }
    return base * 10 * 4;
}

}  // namespace vantery::planning
