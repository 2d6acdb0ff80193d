#pragma once

// The calendar of a project's items: which items, sprints and releases become all-day entries
// over which days, the patch a move writes, the items without a due date, how a month page's
// entries pack into lanes per week row, and the project zone's today and next midnight.

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"

namespace vantery::work {

enum class WorkCalendarEntryKind { item, sprint, release };
enum class WorkCalendarMode { dueDates, spans };
enum class WorkCalendarView { month, week };

struct WorkCalendarEntry {
    WorkCalendarEntryKind kind = WorkCalendarEntryKind::item;
    std::optional<WorkItemSummary> item;
    std::optional<Sprint> sprint;
    std::optional<Release> release;
    WorkDate firstDate;
    WorkDate lastDate;
    QString id() const;
    bool isSpan() const { return firstDate != lastDate; }
    friend bool operator==(const WorkCalendarEntry &, const WorkCalendarEntry &) = default;
};

struct WorkCalendarContent {
    QList<WorkCalendarEntry> entries;
    QList<WorkItemSummary> unscheduled;  // open items without a due date
};

// What the painted grid holds for one entry: an all-day event in UTC, from midnight of its first
// day to midnight after its last (the end is exclusive), with what a drag may do to it. A moved
// or stretched copy keeps the entry as built, with its old dates, and carries the new range.
class WorkCalendarEvent {
public:
    QString id;
    bool startResizable = false;
    bool endResizable = false;
    bool movable = false;
    bool allDay = true;

    // Only items move, and only when the calendar is editable; they stretch when `resizable`.
    static WorkCalendarEvent of(WorkCalendarEntry entry, bool editable, bool resizable);
    const QDateTime &start() const { return _start; }
    const QDateTime &end() const { return _end; }
    // The days in UTC: the start's, and the one the exclusive end closes.
    WorkDate firstDate() const { return _first; }
    WorkDate lastDate() const { return _last; }
    // The entry as built; the copies of a drag share it.
    const WorkCalendarEntry &entry() const { return *_entry; }
    // The same event over first..last (the id, flags and entry carry over).
    WorkCalendarEvent over(const WorkDate &first, const WorkDate &last) const;
    friend bool operator==(const WorkCalendarEvent &a, const WorkCalendarEvent &b);

private:
    void setRange(const WorkDate &first, const WorkDate &last);
    QDateTime _start;
    QDateTime _end;
    WorkDate _first;
    WorkDate _last;
    std::shared_ptr<const WorkCalendarEntry> _entry;
};

// The instant's date in UTC; the date an exclusive end closes (midnight names the day before).
WorkDate workCalendarDateOf(const QDateTime &instant);
WorkDate workCalendarLastDateOf(const QDateTime &end);

struct WorkCalendarOptions {
    WorkCalendarMode mode = WorkCalendarMode::spans;
    bool showSprints = true;
    bool showReleases = true;
    friend bool operator==(const WorkCalendarOptions &, const WorkCalendarOptions &) = default;
};

// Due dates only for templates whose due dates are prominent; start to due date otherwise, also
// for no template or one that is not known.
WorkCalendarMode defaultWorkCalendarMode(const std::optional<QString> &templateKey);

WorkCalendarContent workCalendarContent(const QList<WorkItemSummary> &items, const WorkCalendarOptions &options,
                                        const QList<Release> &releases, bool releasesEnabled, const QList<Sprint> &sprints,
                                        bool sprintsEnabled, const std::optional<QString> &zone);
// The fields to write so the item covers first..last under the mode; empty when nothing changes.
WorkRow workCalendarPatch(const WorkItemSummary &item, const std::optional<WorkDate> &first, const WorkDate &last,
                          WorkCalendarMode mode);
// The patch of a moved or stretched event: its item as built, over the event's new range.
WorkRow workCalendarPatch(const WorkCalendarEvent &event, WorkCalendarMode mode);

// The wall clock of the project zone (the device's when the name is unknown) as a UTC date-time.
QDateTime workCalendarNow(const QDateTime &instant, const std::optional<QString> &zone);
WorkDate workCalendarToday(const QDateTime &instant, const std::optional<QString> &zone);
// The start of the next day in the zone (which need not be 00:00 where daylight saving starts at
// midnight), never less than a second ahead.
QDateTime workCalendarNextMidnight(const QDateTime &now, const std::optional<QString> &zone);

// A month page: the six (or fewer) weeks that hold the month, starting on `firstWeekday`.
struct WorkCalendarPage {
    QDate first;  // first day shown
    int weeks = 6;
};
WorkCalendarPage workCalendarMonthPage(int year, int month, int firstWeekday);
// The first day of the week holding `day`, for weeks that start on `firstWeekday` (1 = Monday).
QDate workCalendarWeekStart(const QDate &day, int firstWeekday);
// The month a page of weeks shows: the month holding most of its days (28 Apr – 8 Jun is May).
QDate workCalendarPageMonth(const QDate &first, int days);
// "Wk 52–1" style numbers of a week row: the ISO week of its first and, when different, its last day.
std::pair<int, std::optional<int>> workCalendarWeekNumbers(const QDate &first);

// Events of one week row in lanes: each placed event's lane, first and last column (0–6).
struct WorkCalendarPlaced {
    int entry = -1;
    int lane = 0;
    int firstColumn = 0;
    int lastColumn = 0;
};
QList<WorkCalendarPlaced> workCalendarLanes(const QList<WorkCalendarEvent> &events, const QDate &weekFirst);

}  // namespace vantery::work
