/*
 * Turns work items, sprints and releases into calendar entries, lays them out in weeks and turns a
 * moved or resized event back into a patch of dates. workCalendarContent picks the entries,
 * WorkCalendarEvent wraps each one with a range, and workCalendarLanes stacks the events of one
 * week. Event ranges are held as UTC midnights whatever the viewer's zone, so days don't shift
 * with the clock. The zone matters only where a real instant becomes a day or a wall time.
 */
#include "vantery/features/work_views/domain/work_calendar.h"

#include <QtCore/QTimeZone>
#include <algorithm>

#include "vantery/features/projects/domain/project_templates.h"

namespace vantery::work {

namespace {
QDate qdate(const WorkDate &d) { return QDate(d.year, d.month, d.day); }
WorkDate wdate(const QDate &d) { return WorkDate{d.year(), d.month(), d.day()}; }
// A missing, empty or unknown zone name gives none, and the callers then use the system's local
// time.
std::optional<QTimeZone> zoneOf(const std::optional<QString> &name) {
    if (!name || name->isEmpty()) return std::nullopt;
    if (*name == QLatin1String("UTC")) return QTimeZone::utc();
    const QTimeZone z(name->toUtf8());
    return z.isValid() ? std::optional<QTimeZone>(z) : std::nullopt;
}
}  // namespace

// The prefix keeps ids apart when, say, an item and a sprint share the same raw id.
QString WorkCalendarEntry::id() const {
    switch (kind) {
    case WorkCalendarEntryKind::item: return QStringLiteral("item:") + (item ? item->id : QString());
    case WorkCalendarEntryKind::sprint: return QStringLiteral("sprint:") + (sprint ? sprint->id : QString());
    case WorkCalendarEntryKind::release: return QStringLiteral("release:") + (release ? release->id : QString());
    }
    return {};
}

WorkCalendarEvent WorkCalendarEvent::of(WorkCalendarEntry entry, bool editable, bool resizable) {
    WorkCalendarEvent e;
    // The id and the range are read from the entry before it is moved into the shared pointer
    // below; this order must stay.
    e.id = entry.id();
    const bool item = editable && entry.kind == WorkCalendarEntryKind::item;
    e.startResizable = e.endResizable = item && resizable;
    e.movable = item;
    e.setRange(entry.firstDate, entry.lastDate);
    e._entry = std::make_shared<const WorkCalendarEntry>(std::move(entry));
    return e;
}

// Midnight UTC of the first day to midnight UTC after the last; the days are read back from the
// instants once, here, and kept.
void WorkCalendarEvent::setRange(const WorkDate &first, const WorkDate &last) {
    // The end is exclusive: 3 to 5 May runs from 3 May 00:00 to 6 May 00:00, and the last day is
    // read back as the day one millisecond before the end.
    _start = first.toUtc();
    _end = last.addDays(1).toUtc();
    _first = workCalendarDateOf(_start);
    _last = workCalendarLastDateOf(_end);
}

// The copy shares the entry, which keeps its old dates. workCalendarPatch finds what changed by
// comparing the new range with the item in that entry.
WorkCalendarEvent WorkCalendarEvent::over(const WorkDate &first, const WorkDate &last) const {
    WorkCalendarEvent e = *this;
    e.setRange(first, last);
    return e;
}

bool operator==(const WorkCalendarEvent &a, const WorkCalendarEvent &b) {
    // Two events that share an entry skip the deep comparison; separately built ones are equal
    // when their entries are. The instants need no check because setRange sets them together with
    // the days.
    return a.id == b.id && a._first == b._first && a._last == b._last && a.startResizable == b.startResizable &&
           a.endResizable == b.endResizable && a.movable == b.movable && a.allDay == b.allDay &&
           (a._entry == b._entry || (a._entry && b._entry && *a._entry == *b._entry));
}

WorkDate workCalendarDateOf(const QDateTime &instant) {
    return wdate(instant.timeSpec() == Qt::UTC ? instant.date() : instant.toUTC().date());
}

// A millisecond is the finest step a QDateTime holds.
WorkDate workCalendarLastDateOf(const QDateTime &end) { return workCalendarDateOf(end.addMSecs(-1)); }

WorkCalendarMode defaultWorkCalendarMode(const std::optional<QString> &templateKey) {
    return projects::templateDueDatesProminent(templateKey) ? WorkCalendarMode::dueDates : WorkCalendarMode::spans;
}

WorkCalendarContent workCalendarContent(const QList<WorkItemSummary> &items, const WorkCalendarOptions &options,
                                        const QList<Release> &releases, bool releasesEnabled, const QList<Sprint> &sprints,
                                        bool sprintsEnabled, const std::optional<QString> &zone) {
    WorkCalendarContent out;
    if (sprintsEnabled && options.showSprints)
        for (const Sprint &s : sprints)
            if (s.startsOn && s.endsOn && !s.endsOn->isBefore(*s.startsOn))
                out.entries.append({WorkCalendarEntryKind::sprint, std::nullopt, s, std::nullopt, *s.startsOn, *s.endsOn});
    if (releasesEnabled && options.showReleases)
        for (const Release &r : releases) {
            // The target date wins over the actual release time. A release time becomes a day in
            // the viewer's zone: 20 May 23:30 UTC falls on 21 May in Berlin.
            std::optional<WorkDate> day = r.targetDate;
            if (!day && r.releasedAt)
                day = workCalendarToday(QDateTime::fromMSecsSinceEpoch(*r.releasedAt / 1000, QTimeZone::utc()), zone);
            if (day) out.entries.append({WorkCalendarEntryKind::release, std::nullopt, std::nullopt, r, *day, *day});
        }
    for (const WorkItemSummary &i : items) {
        // Without a due date an item has no place on the calendar. Open ones are listed as
        // unscheduled, closed ones are left out.
        if (!i.dueDate) {
            if (i.isOpen()) out.unscheduled.append(i);
            continue;
        }
        // A span needs a start strictly before the due date. With a start on 10 May and a due date
        // of 8 May, the item shows on 8 May alone.
        const bool span = options.mode == WorkCalendarMode::spans && i.startDate && i.startDate->isBefore(*i.dueDate);
        out.entries.append({WorkCalendarEntryKind::item, i, std::nullopt, std::nullopt, span ? *i.startDate : *i.dueDate, *i.dueDate});
    }
    return out;
}

// Holds just the fields that must change; an empty object means there is nothing to save.
WorkRow workCalendarPatch(const WorkItemSummary &item, const std::optional<WorkDate> &firstDate, const WorkDate &last,
                          WorkCalendarMode mode) {
    WorkRow patch = Json::object();
    if (item.dueDate != last) patch["due_date"] = last.toJson().toStdString();
    if (mode == WorkCalendarMode::spans) {
        std::optional<WorkDate> first = firstDate;
        // An item without a start that is moved as a single day stays without one. Moved from 8 to
        // 10 May it gets only a new due date; stretched over 8 to 10 May it gets a start as well.
        if (!item.startDate && first == last) first.reset();
        if (first == item.startDate) return patch;
        // Null clears the stored start. This happens when no first day is passed for an item that
        // has one.
        patch["start_date"] = first ? Json(first->toJson().toStdString()) : Json();
    } else if (item.startDate && item.startDate->isAfter(last)) {
        // In this mode the start isn't shown, so it changes only when it would fall after the new
        // due date. With a start on 10 May and a move to 7 May, both become 7 May.
        patch["start_date"] = last.toJson().toStdString();
    }
    return patch;
}

WorkRow workCalendarPatch(const WorkCalendarEvent &event, WorkCalendarMode mode) {
    const WorkCalendarEntry &entry = event.entry();
    if (entry.kind != WorkCalendarEntryKind::item || !entry.item) return Json::object();
    return workCalendarPatch(*entry.item, event.firstDate(), event.lastDate(), mode);
}

// Returns the zone's wall time labelled as UTC, to line up with the events' UTC midnights: 10:00
// UTC in a Berlin summer becomes 12:00 UTC. The result is not a real instant and must not be
// converted to a zone again.
QDateTime workCalendarNow(const QDateTime &instant, const std::optional<QString> &zone) {
    const std::optional<QTimeZone> z = zoneOf(zone);
    const QDateTime wall = z ? instant.toTimeZone(*z) : instant.toLocalTime();
    const QTime t = wall.time();
    return QDateTime(wall.date(), QTime(t.hour(), t.minute(), t.second()), QTimeZone::utc());
}

WorkDate workCalendarToday(const QDateTime &instant, const std::optional<QString> &zone) {
    return wdate(workCalendarNow(instant, zone).date());
}

// Expects a real instant, not the result of workCalendarNow. Going by calendar day rather than
// adding 24 hours stays right on days of 23 or 25 hours.
QDateTime workCalendarNextMidnight(const QDateTime &now, const std::optional<QString> &zone) {
    const std::optional<QTimeZone> z = zoneOf(zone);
    const QDate today = z ? now.toTimeZone(*z).date() : now.toLocalTime().date();
    // startOfDay finds the first valid moment of the day, also where 00:00 is skipped.
    const QDateTime next = z ? today.addDays(1).startOfDay(*z) : today.addDays(1).startOfDay();
    // Keeps the result at least one second ahead, even just before midnight.
    return std::max(next, now.addSecs(1));
}

WorkCalendarPage workCalendarMonthPage(int year, int month, int firstWeekday) {
    const QDate first(year, month, 1);
    const QDate start = workCalendarWeekStart(first, firstWeekday);
    const QDate last(year, month, first.daysInMonth());
    // Whole weeks from the page's start to the month's last day. May 2024 with Monday first starts
    // on 29 April; 32 days to 31 May give 4 + 1 = 5 weeks.
    const int weeks = int((start.daysTo(last) / 7) + 1);
    return {start, weeks};
}

QDate workCalendarWeekStart(const QDate &day, int firstWeekday) {
    // Weekdays run from 1 for Monday to 7 for Sunday. Adding 7 keeps the remainder from going
    // negative: a Wednesday with Sunday first gives (3 - 7 + 7) % 7 = 3 days back.
    return day.addDays(-((day.dayOfWeek() - firstWeekday + 7) % 7));
}

// Gives the month that covers most of the days shown. The comparison is strict, so on a tie the
// earlier month stays.
QDate workCalendarPageMonth(const QDate &first, int days) {
    QHash<int, int> counts;
    int best = 0;
    QDate month = QDate(first.year(), first.month(), 1);
    for (int i = 0; i < days; ++i) {
        const QDate d = first.addDays(i);
        const int key = d.year() * 12 + d.month();
        if (++counts[key] > best) {
            best = counts[key];
            month = QDate(d.year(), d.month(), 1);
        }
    }
    return month;
}

// Qt numbers weeks by ISO 8601, from Monday, so a row that starts on another day covers two. The
// row from Sunday 5 May 2024 gives 18 and 19.
std::pair<int, std::optional<int>> workCalendarWeekNumbers(const QDate &first) {
    const int a = first.weekNumber(), b = first.addDays(6).weekNumber();
    return {a, a == b ? std::nullopt : std::optional<int>(b)};
}

QList<WorkCalendarPlaced> workCalendarLanes(const QList<WorkCalendarEvent> &events, const QDate &weekFirst) {
    const QDate weekLast = weekFirst.addDays(6);
    QList<WorkCalendarPlaced> placed;
    QList<int> order;
    // The days each event covers now (a moved copy covers its new range).
    struct Days {
        QDate first, last;
    };
    QList<Days> days;
    days.reserve(events.size());
    for (int i = 0; i < events.size(); ++i) {
        // Added for every event, before any is skipped, so that days and events share the same
        // index.
        days.append({qdate(events[i].firstDate()), qdate(events[i].lastDate())});
        if (days[i].last < weekFirst || days[i].first > weekLast) continue;
        order << i;
    }
    // Longer and earlier entries take the upper lanes.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        // Starts are clipped to the week, so all events begun earlier tie on its first day. The
        // full length then decides, including days outside the week.
        const QDate ax = std::max(days[x].first, weekFirst), ay = std::max(days[y].first, weekFirst);
        if (ax != ay) return ax < ay;
        return days[x].first.daysTo(days[x].last) > days[y].first.daysTo(days[y].last);
    });
    QList<QList<bool>> lanes;
    for (int i : order) {
        const int c0 = int(weekFirst.daysTo(std::max(days[i].first, weekFirst)));
        const int c1 = int(weekFirst.daysTo(std::min(days[i].last, weekLast)));
        int lane = 0;
        // Takes the first lane whose columns are all free. With events on columns 0-2, 1-3 and
        // 3-6, the third returns to lane 0. A newly added lane is empty, so the search ends.
        for (;; ++lane) {
            if (lane == lanes.size()) lanes.append(QList<bool>(7, false));
            bool free = true;
            for (int c = c0; c <= c1; ++c) free = free && !lanes[lane][c];
            if (free) break;
        }
        for (int c = c0; c <= c1; ++c) lanes[lane][c] = true;
        placed.append({i, lane, c0, c1});
    }
    return placed;
}

}  // namespace vantery::work
