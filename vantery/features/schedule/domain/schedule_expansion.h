#pragma once

// Working hours expanded into shifts for a range of instants, each in its block's own zone,
// without the days off; the holidays beside them; ISO week numbers.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/features/schedule/domain/schedule_records.h"

namespace vantery {
class ZoneOffsets;
}

namespace vantery::schedule {

struct ShiftOccurrence {
    WorkSchedule schedule;
    QDate day;  // the day it starts, in the schedule's zone
    QDateTime start;
    QDateTime end;

    // "shift:<schedule id>:<yyyy-mm-dd>": stays when the block's times, zone or note change.
    QString id() const;
    QString toString() const;
    friend bool operator==(const ShiftOccurrence &a, const ShiftOccurrence &b) {
        return a.schedule.id == b.schedule.id && a.day == b.day && a.start == b.start && a.end == b.end;
    }
};
size_t qHash(const ShiftOccurrence &shift, size_t seed = 0);

// What the calendar shows: a shift, or a holiday as an all-day event; never dragged or resized.
struct ScheduleEvent {
    QString id;
    QDateTime start;
    QDateTime end;
    bool isAllDay = false;
    std::optional<ShiftOccurrence> shift;
    std::optional<Holiday> holiday;
    std::optional<ScheduleRowSync> sync;

    static ScheduleEvent ofShift(const ShiftOccurrence &shift, std::optional<ScheduleRowSync> sync);
    // "holiday:<id>", from local midnight of the first day to local midnight after the last.
    static ScheduleEvent ofHoliday(const Holiday &holiday, std::optional<ScheduleRowSync> sync);
    friend bool operator==(const ScheduleEvent &, const ScheduleEvent &) = default;
};

struct ScheduleEntries {
    std::vector<ShiftOccurrence> shifts;  // by start
    std::vector<Holiday> holidays;        // by first day
};

// Days off by person: organisation holidays count for everybody.
class TimeOffIndex {
public:
    explicit TimeOffIndex(const std::vector<Holiday> &holidays);
    bool isOff(const QString &userId, const QDate &date) const;

private:
    std::vector<Holiday> _orgWide;
    QHash<QString, std::vector<Holiday>> _byUser;
};

// The shifts of one block that overlap [from, until), day by day in `zone`.
std::vector<ShiftOccurrence> expandSchedule(const WorkSchedule &schedule, const QDateTime &from,
                                            const std::function<bool(const QDate &)> &isOff, const ZoneOffsets &zone,
                                            const QDateTime &until);
// Every visible person's shifts over the range without their days off, and the holidays that
// touch it. Offsets are read once per zone for the range.
ScheduleEntries buildEntries(const QDateTime &from, const std::vector<Holiday> &holidays,
                             const std::function<bool(const QString &)> &isVisible,
                             const std::vector<WorkSchedule> &schedules, const QDateTime &until);

// The ISO 8601 week of a day, 1..53.
int isoWeekNumber(const QDate &date);
// The weeks of a range's first and last day (an end at midnight is exclusive); the second is
// none when both are the same week.
std::pair<int, std::optional<int>> isoWeekNumbers(const QDateTime &first, const QDateTime &last);

}  // namespace vantery::schedule
