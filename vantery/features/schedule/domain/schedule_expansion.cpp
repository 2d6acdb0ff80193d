/*
 * Turns weekly working hours and holidays into the shifts and days off that lie in a range of
 * instants. buildEntries first drops what belongs to people who are not visible, puts the
 * remaining holidays in a TimeOffIndex, and then runs expandSchedule once per block, with one
 * ZoneOffsets shared by the blocks of a zone. Shifts are compared with the range as instants,
 * holidays as calendar days. ScheduleEvent puts either kind into one shape, and the ISO week
 * functions stand on their own.
 */
#include "vantery/features/schedule/domain/schedule_expansion.h"

#include <QtCore/QHashFunctions>
#include <algorithm>

#include "vantery/core/models/time/calendar_dates.h"
#include "vantery/core/time_zones/time_zones.h"
#include "vantery/core/time_zones/zoned_time.h"

namespace vantery::schedule {

QString ShiftOccurrence::id() const {
    return QStringLiteral("shift:") + schedule.id + u':' + formatDate(day);
}

QString ShiftOccurrence::toString() const {
    return QStringLiteral("ShiftOccurrence(") + id() + QStringLiteral(", ") + start.toString(Qt::ISODateWithMs) +
           QChar(0x2013) + end.toString(Qt::ISODateWithMs) + u')';
}

// Uses the same four fields as operator==, so equal occurrences hash alike. A field added to one
// must be added to the other.
size_t qHash(const ShiftOccurrence &shift, size_t seed) {
    return qHashMulti(seed, shift.schedule.id, shift.day, shift.start, shift.end);
}

ScheduleEvent ScheduleEvent::ofShift(const ShiftOccurrence &shift, std::optional<ScheduleRowSync> sync) {
    ScheduleEvent e;
    e.id = shift.id();
    e.start = shift.start;
    e.end = shift.end;
    e.shift = shift;
    e.sync = sync;
    return e;
}

ScheduleEvent ScheduleEvent::ofHoliday(const Holiday &holiday, std::optional<ScheduleRowSync> sync) {
    ScheduleEvent e;
    e.id = QStringLiteral("holiday:") + holiday.id;
    e.start = holiday.startsOn.startOfDay();
    // endsOn is inclusive and the event's end is not: a holiday on 25 December alone ends at the
    // start of the 26th. startOfDay gives the first moment that exists, even where a clock change
    // skips midnight.
    e.end = holiday.endsOn.addDays(1).startOfDay();
    e.isAllDay = true;
    e.holiday = holiday;
    e.sync = sync;
    return e;
}

TimeOffIndex::TimeOffIndex(const std::vector<Holiday> &holidays) {
    for (const Holiday &h : holidays) {
        if (h.userId) {
            _byUser[*h.userId].push_back(h);
        } else {
            _orgWide.push_back(h);
        }
    }
}

bool TimeOffIndex::isOff(const QString &userId, const QDate &date) const {
    const auto covers = [&date](const Holiday &h) { return h.covers(date); };
    // An organisation-wide day settles it for everybody; a person without an entry of their own
    // has only those.
    if (std::any_of(_orgWide.begin(), _orgWide.end(), covers)) return true;
    const auto own = _byUser.constFind(userId);
    return own != _byUser.constEnd() && std::any_of(own->begin(), own->end(), covers);
}

std::vector<ShiftOccurrence> expandSchedule(const WorkSchedule &schedule, const QDateTime &from,
                                            const std::function<bool(const QDate &)> &isOff, const ZoneOffsets &zone,
                                            const QDateTime &until) {
    std::vector<ShiftOccurrence> shifts;
    // Needed beyond saving work: for an empty range at 12:00, a shift from 09:00 to 17:00 would
    // pass the overlap test below.
    if (!(from < until)) return shifts;
    // A spare day each side: a shift that starts the evening before `from` in the zone.
    QDate first = zonedDate(zone, from).addDays(-1);
    QDate last = zonedDate(zone, until).addDays(1);
    // Clamping saves walking days on which the block does not apply. If it ended before the range,
    // last falls before first and the loop does not run.
    if (first < schedule.effectiveFrom) first = schedule.effectiveFrom;
    if (schedule.effectiveUntil && *schedule.effectiveUntil < last) last = *schedule.effectiveUntil;
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        if (!schedule.appliesOn(d) || isOff(d)) continue;
        const QDateTime s = zonedInstant(zone, d, schedule.start);
        const QDateTime e = zonedInstant(zone, d, schedule.end);
        // Both times are placed on the same day d, so a 22:00 to 06:00 block has its end before
        // its start and yields nothing. A shift that ends exactly at from or starts exactly at
        // until is left out.
        if (s < e && e > from && s < until) shifts.push_back(ShiftOccurrence{schedule, d, s, e});
    }
    return shifts;
}

ScheduleEntries buildEntries(const QDateTime &from, const std::vector<Holiday> &holidays,
                             const std::function<bool(const QString &)> &isVisible,
                             const std::vector<WorkSchedule> &schedules, const QDateTime &until) {
    // Time off of a hidden person is neither indexed nor listed.
    const auto counts = [&isVisible](const Holiday &h) { return !h.userId || isVisible(*h.userId); };
    std::vector<Holiday> timeOff;
    std::copy_if(holidays.begin(), holidays.end(), std::back_inserter(timeOff), counts);
    const TimeOffIndex index(timeOff);

    // Offsets read once per zone over the range and its spare days.
    const qint64 spanFrom = from.toMSecsSinceEpoch() - 3 * 86'400'000LL;
    // expandSchedule looks about two days past either end at most, the rest of a local day and its
    // spare one, so three days keep its lookups inside the span.
    const qint64 spanUntil = until.toMSecsSinceEpoch() + 3 * 86'400'000LL;
    QHash<QString, std::shared_ptr<ZoneOffsets>> zones;
    ScheduleEntries out;
    for (const WorkSchedule &schedule : schedules) {
        if (!isVisible(schedule.userId)) continue;
        // A reference into the hash: the first block of a zone finds a null pointer here and fills
        // it for the blocks that follow.
        std::shared_ptr<ZoneOffsets> &zone = zones[schedule.timeZone];
        if (!zone) {
            // An unknown name is read as UTC.
            const QTimeZone z = TimeZones::find(schedule.timeZone).value_or(QTimeZone::utc());
            zone = std::make_shared<ZoneOffsets>(z, spanFrom, spanUntil);
        }
        const QString user = schedule.userId;
        std::vector<ShiftOccurrence> shifts = expandSchedule(
            schedule, from, [&index, &user](const QDate &d) { return index.isOff(user, d); }, *zone, until);
        out.shifts.insert(out.shifts.end(), std::make_move_iterator(shifts.begin()),
                          std::make_move_iterator(shifts.end()));
    }
    // Shifts were appended block by block, so they need one sort across people. Equal starts come
    // in no particular order.
    std::sort(out.shifts.begin(), out.shifts.end(),
              [](const ShiftOccurrence &a, const ShiftOccurrence &b) { return a.start < b.start; });

    const QDate first = dateOf(from).addDays(-1);
    const QDate last = dateOf(until).addDays(1);
    for (const Holiday &h : timeOff) {
        if (!(h.endsOn < first) && !(h.startsOn > last)) out.holidays.push_back(h);
    }
    std::sort(out.holidays.begin(), out.holidays.end(),
              [](const Holiday &a, const Holiday &b) { return a.startsOn < b.startsOn; });
    return out;
}

// A week belongs to the year that holds its Thursday. Sunday 3 January 2021 gives Thursday 31
// December 2020, 365 days after 1 January, so 365 / 7 + 1 = 53.
int isoWeekNumber(const QDate &date) {
    const QDate thursday = date.addDays(4 - date.dayOfWeek());
    return int(QDate(thursday.year(), 1, 1).daysTo(thursday) / 7) + 1;
}

std::pair<int, std::optional<int>> isoWeekNumbers(const QDateTime &first, const QDateTime &last) {
    QDate lastDay = last.date();
    // Monday 00:00 as an end counts as Sunday. The second condition keeps a range that is a single
    // midnight on its own day.
    if (last.time() == QTime(0, 0) && last > first) lastDay = lastDay.addDays(-1);
    const int a = isoWeekNumber(first.date());
    const int b = isoWeekNumber(lastDay);
    return {a, a == b ? std::nullopt : std::optional<int>(b)};
}

}  // namespace vantery::schedule
