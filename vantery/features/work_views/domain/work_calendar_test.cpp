/*
 * Checks the work calendar functions against fixed dates, mostly in June 2025, with expected
 * results written out by hand. The first test builds entries from items, sprints and releases; the
 * patch and event tests then follow a drag, from an entry through a moved copy to the fields that
 * get written. The clock test pins instants to named time zones so that daylight saving is
 * covered. The remaining tests cover page layout, lanes and the default mode. No state is shared
 * between tests, and nothing reads the machine's own clock.
 */
#include "vantery/features/work_views/domain/work_calendar.h"

#include <QtCore/QTimeZone>
#include <gtest/gtest.h>

using namespace vantery::work;

namespace {

// Leaves the type, parent and number at their defaults, so the results below depend on just the
// id, the two dates and the status category.
WorkItemSummary calendarItem(const char *id, std::optional<WorkDate> start, std::optional<WorkDate> due,
                             WorkStatusCategory category = WorkStatusCategory::notStarted) {
    WorkItemSummary i;
    i.id = QString::fromLatin1(id);
    i.startDate = start;
    i.dueDate = due;
    i.statusCategory = category;
    return i;
}

WorkDate june(int day) { return WorkDate{2025, 6, day}; }

}  // namespace

TEST(WorkCalendarContent, EntriesSpansAndTheUnscheduled) {
    // Two of these sprints must yield no entry: noEnd has no last day, and backwards ends on the
    // 4th, before it starts on the 5th. A sprint that starts and ends on the same day is kept.
    Sprint noEnd, oneDay, backwards;
    noEnd.id = "a";
    noEnd.startsOn = june(1);
    oneDay.id = "b";
    oneDay.startsOn = oneDay.endsOn = june(2);
    backwards.id = "c";
    backwards.startsOn = june(5);
    backwards.endsOn = june(4);
    Release late;
    late.id = "r";
    // releasedAt counts microseconds since the epoch, hence the factor of 1000 on Qt's
    // milliseconds. At UTC+9, 23:30 on the 9th is 08:30 on the 10th in Tokyo.
    late.releasedAt = QDateTime(QDate(2025, 6, 9), QTime(23, 30), QTimeZone::utc()).toMSecsSinceEpoch() * 1000;
    // The copy keeps releasedAt, so this release has both dates, and its entry on the 20th shows
    // that the target date wins over the release instant.
    Release targeted = late;
    targeted.id = "t";
    targeted.targetDate = june(20);
    // "open" and "done" both lack a due date, but only the open one may be listed as unscheduled.
    // "doneDue" shows that a finished item with a due date still gets an entry.
    const QList<WorkItemSummary> items{calendarItem("span", june(3), june(10)), calendarItem("after", june(12), june(10)),
                                       calendarItem("open", std::nullopt, std::nullopt),
                                       calendarItem("done", std::nullopt, std::nullopt, WorkStatusCategory::done),
                                       calendarItem("doneDue", std::nullopt, june(4), WorkStatusCategory::done)};
    const WorkCalendarContent c =
        workCalendarContent(items, {}, {late, targeted}, true, {noEnd, oneDay, backwards}, true, QStringLiteral("Asia/Tokyo"));
    QStringList ids;
    for (const WorkCalendarEntry &e : c.entries) ids << e.id();
    // The order is sprints, then releases, then items as given, so the indexes below rely on it.
    EXPECT_EQ(ids, (QStringList{"sprint:b", "release:r", "release:t", "item:span", "item:after", "item:doneDue"}));
    EXPECT_FALSE(c.entries[0].isSpan());
    EXPECT_EQ(c.entries[1].firstDate, june(10));  // released late on the 9th UTC is the 10th in Tokyo
    EXPECT_EQ(c.entries[2].firstDate, june(20));
    EXPECT_EQ(c.entries[3].firstDate, june(3));
    EXPECT_EQ(c.entries[4].firstDate, june(10));  // a start after the due date is a one-day entry
    ASSERT_EQ(c.unscheduled.size(), 1);
    EXPECT_EQ(c.unscheduled[0].id, "open");
    WorkCalendarOptions due;
    due.mode = WorkCalendarMode::dueDates;
    // In this mode the item due on the 10th sits on that day alone, although it starts on the 3rd.
    // It comes first because sprintsEnabled is false, which hides oneDay even though the options
    // still have showSprints on.
    EXPECT_EQ(workCalendarContent(items, due, {}, false, {oneDay}, false, std::nullopt).entries.first().firstDate, june(10));
    // The three left are span, after and doneDue; the two items without a due date make no entry.
    EXPECT_EQ(workCalendarContent(items, due, {}, false, {oneDay}, false, std::nullopt).entries.size(), 3);
}

TEST(WorkCalendarPatch, MovesAndStretches) {
    const WorkItemSummary span = calendarItem("s", june(3), june(10));
    const WorkItemSummary single = calendarItem("o", std::nullopt, june(10));
    // The cases in order: a due date moved to the 1st would fall before the start on the 3rd, so
    // the start is pulled along. Moved to the 20th, the start can stay. An item without a start
    // moved as one day gets only a due date, but stretched over the 10th to the 12th it gains a
    // start. An unchanged range writes nothing. Shrinking to the 10th leaves the due date alone
    // and writes only the start.
    const struct {
        const WorkItemSummary *item;
        std::optional<WorkDate> first;
        WorkDate last;
        WorkCalendarMode mode;
        Json patch;
    } cases[] = {
        {&span, june(1), june(1), WorkCalendarMode::dueDates, {{"due_date", "2025-06-01"}, {"start_date", "2025-06-01"}}},
        {&span, june(20), june(20), WorkCalendarMode::dueDates, {{"due_date", "2025-06-20"}}},
        {&single, june(12), june(12), WorkCalendarMode::spans, {{"due_date", "2025-06-12"}}},
        {&single, june(10), june(12), WorkCalendarMode::spans, {{"due_date", "2025-06-12"}, {"start_date", "2025-06-10"}}},
        {&span, june(3), june(10), WorkCalendarMode::spans, Json::object()},
        {&span, june(10), june(10), WorkCalendarMode::spans, {{"start_date", "2025-06-10"}}},
    };
    // The expected patch is printed on failure, since the loop would not otherwise show which case
    // broke.
    for (const auto &k : cases) EXPECT_EQ(workCalendarPatch(*k.item, k.first, k.last, k.mode), k.patch) << k.patch.dump();
}

TEST(WorkCalendarEvent, AllDayInUtcWithAnExclusiveEndAndFlagsByKindAndMode) {
    const WorkCalendarEntry span{WorkCalendarEntryKind::item, calendarItem("s", june(3), june(10)), {}, {}, june(3), june(10)};
    Sprint sprint;
    sprint.id = "sp";
    const WorkCalendarEntry sprintEntry{WorkCalendarEntryKind::sprint, {}, sprint, {}, june(1), june(14)};
    const WorkCalendarEvent e = WorkCalendarEvent::of(span, true, true);
    EXPECT_EQ(e.id, "item:s");
    EXPECT_TRUE(e.allDay);
    EXPECT_EQ(e.start(), QDateTime(QDate(2025, 6, 3), QTime(0, 0), QTimeZone::utc()));
    // The last day is the 10th, so the end is the midnight that opens the 11th.
    EXPECT_EQ(e.end(), QDateTime(QDate(2025, 6, 11), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(e.firstDate(), june(3));
    EXPECT_EQ(e.lastDate(), june(10));
    // Who may do what: items move when editable and stretch when resizable too; sprints never.
    const struct {
        const WorkCalendarEntry *entry;
        bool editable, resizable, movable, stretches;
    } flags[] = {
        {&span, true, true, true, true},   {&span, true, false, true, false},          {&span, false, true, false, false},
        {&sprintEntry, true, true, false, false},
    };
    for (const auto &f : flags) {
        const WorkCalendarEvent ev = WorkCalendarEvent::of(*f.entry, f.editable, f.resizable);
        EXPECT_EQ(ev.movable, f.movable) << ev.id.toStdString() << f.editable << f.resizable;
        EXPECT_EQ(ev.startResizable, f.stretches) << ev.id.toStdString();
        EXPECT_EQ(ev.endResizable, f.stretches) << ev.id.toStdString();
    }
    // A switched mode changes the flags, so the events are not equal and get replaced.
    EXPECT_NE(WorkCalendarEvent::of(span, true, true), WorkCalendarEvent::of(span, true, false));
    // The two events come from separate calls, so they have to be equal by content and not by
    // sharing one entry pointer.
    EXPECT_EQ(WorkCalendarEvent::of(span, true, true), e);
    // A moved copy keeps the entry as built and carries the new range into the patch.
    const WorkCalendarEvent early = e.over(june(1), june(1));
    // The old dates must survive the move, because the patch is found by comparing the item as
    // built with the new range.
    EXPECT_EQ(early.entry(), span);
    EXPECT_EQ(early.id, e.id);
    EXPECT_TRUE(early.movable && early.endResizable);
    EXPECT_EQ(workCalendarPatch(early, WorkCalendarMode::dueDates), (Json{{"due_date", "2025-06-01"}, {"start_date", "2025-06-01"}}));
    // The start is still the 3rd, so only the due date changes from the 10th to the 12th.
    EXPECT_EQ(workCalendarPatch(e.over(june(3), june(12)), WorkCalendarMode::spans), (Json{{"due_date", "2025-06-12"}}));
    EXPECT_EQ(workCalendarPatch(e, WorkCalendarMode::spans), Json::object());
    // A sprint entry holds no item, so even a copy forced onto other days gives an empty patch.
    EXPECT_EQ(workCalendarPatch(WorkCalendarEvent::of(sprintEntry, true, true).over(june(2), june(2)), WorkCalendarMode::spans),
              Json::object());
    // Midnight names the day before; the smallest step past it is that day.
    const QDateTime midnight(QDate(2025, 6, 11), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(workCalendarLastDateOf(midnight), june(10));
    EXPECT_EQ(workCalendarLastDateOf(midnight.addMSecs(1)), june(11));
    // Read in UTC whatever zone the instant is written in: 01:00 in Berlin is the day before in UTC.
    EXPECT_EQ(workCalendarDateOf(QDateTime(QDate(2025, 6, 11), QTime(1, 0), QTimeZone("Europe/Berlin"))), june(10));
}

TEST(WorkCalendarClock, NextMidnightAndDaylightSavingAtMidnight) {
    // 23:59:30 on 31 December in Berlin: the next day's start is 1 January.
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime late(QDate(2025, 12, 31), QTime(23, 59, 30), berlin);
    // QDateTime equality compares instants, so this holds whichever zone the result is expressed
    // in.
    EXPECT_EQ(workCalendarNextMidnight(late, QStringLiteral("Europe/Berlin")), QDateTime(QDate(2026, 1, 1), QTime(0, 0), berlin));
    // Santiago skips 00:00 when summer time starts (7 September 2025): the day starts at 01:00.
    const QTimeZone santiago("America/Santiago");
    const QDateTime before(QDate(2025, 9, 6), QTime(22, 0), santiago);
    const QDateTime next = workCalendarNextMidnight(before, QStringLiteral("America/Santiago"));
    EXPECT_EQ(next.toTimeZone(santiago).date(), QDate(2025, 9, 7));
    EXPECT_GT(next, before);
    EXPECT_TRUE(next.isValid());
    // Never less than a second ahead.
    const QDateTime atMidnight(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc());
    // The real midnight is 1 ms away, but a wait of at least a second from 23:59:59.999 ends at
    // 00:00:00.999 or later. secsTo drops the fraction, so the smallest passing value is 0.
    EXPECT_GE(atMidnight.secsTo(workCalendarNextMidnight(atMidnight.addMSecs(-1), QStringLiteral("UTC"))), 0);
    // The 900 ms are cut off, not rounded up to the next second.
    EXPECT_EQ(workCalendarNow(QDateTime(QDate(2025, 6, 1), QTime(10, 5, 7, 900), QTimeZone::utc()), QStringLiteral("UTC")),
              QDateTime(QDate(2025, 6, 1), QTime(10, 5, 7), QTimeZone::utc()));
}

TEST(WorkCalendarPages, MonthTitleWeekNumbersAndLanes) {
    // The 42 days hold 3 of April, 31 of May and 8 of June; the month is returned as its first
    // day.
    EXPECT_EQ(workCalendarPageMonth(QDate(2025, 4, 28), 42), QDate(2025, 5, 1));
    const WorkCalendarPage may = workCalendarMonthPage(2025, 5, 1);
    EXPECT_EQ(may.first, QDate(2025, 4, 28));
    // Five weeks from 28 April end on Sunday 1 June, which already covers 31 May, so no sixth row
    // is needed.
    EXPECT_EQ(may.weeks, 5);
    // A Sunday-first row from 28 December 2025 holds ISO weeks 52 and 1.
    const auto [a, b] = workCalendarWeekNumbers(QDate(2025, 12, 28));
    // 28 December 2025 is a Sunday and closes ISO week 52; the row's last day, 3 January, is in
    // week 1.
    EXPECT_EQ(a, 52);
    EXPECT_EQ(b, 1);
    const QList<WorkCalendarEvent> events{
        WorkCalendarEvent::of({WorkCalendarEntryKind::item, calendarItem("x", {}, {}), {}, {}, june(2), june(4)}, true, true),
        WorkCalendarEvent::of({WorkCalendarEntryKind::item, calendarItem("y", {}, {}), {}, {}, june(3), june(3)}, true, true),
        WorkCalendarEvent::of({WorkCalendarEntryKind::item, calendarItem("z", {}, {}), {}, {}, june(5), june(12)}, true, true),
    };
    // 2 June is a Monday and becomes column 0. x takes columns 0–2 and y column 1, so y needs a
    // second lane. z starts in column 3, after x has ended, and reuses lane 0.
    const QList<WorkCalendarPlaced> placed = workCalendarLanes(events, QDate(2025, 6, 2));
    ASSERT_EQ(placed.size(), 3);
    EXPECT_EQ(placed[0].lane, 0);
    EXPECT_EQ(placed[1].lane, 1);  // overlaps x
    EXPECT_EQ(placed[2].lane, 0);
    EXPECT_EQ(placed[2].lastColumn, 6);  // cut at the week's end
    // A moved copy is laid out over its new days: y off to Sunday no longer meets x.
    QList<WorkCalendarEvent> moved = events;
    moved[1] = moved[1].over(june(8), june(8));
    const QList<WorkCalendarPlaced> after = workCalendarLanes(moved, QDate(2025, 6, 2));
    ASSERT_EQ(after.size(), 3);
    // entry is the index in the list passed in, not the position in the result: y is still number
    // 1 there, but now comes last because it starts latest.
    EXPECT_EQ(after[2].entry, 1);
    EXPECT_EQ(after[2].firstColumn, 6);
    // Week pages start on the first weekday, also when the day is that weekday.
    EXPECT_EQ(workCalendarWeekStart(QDate(2025, 6, 4), 1), QDate(2025, 6, 2));
    EXPECT_EQ(workCalendarWeekStart(QDate(2025, 6, 2), 1), QDate(2025, 6, 2));
    // With 7 the week starts on Sunday, so Wednesday the 4th goes back to the 1st and not to
    // Monday the 2nd.
    EXPECT_EQ(workCalendarWeekStart(QDate(2025, 6, 4), 7), QDate(2025, 6, 1));
    EXPECT_EQ(workCalendarWeekStart(QDate(2025, 6, 1), 7), QDate(2025, 6, 1));
}

TEST(WorkCalendarOptions, TheDefaultModeFollowsTheTemplate) {
    EXPECT_EQ(defaultWorkCalendarMode(QStringLiteral("ops")), WorkCalendarMode::dueDates);
    for (const std::optional<QString> &key : {std::optional<QString>(QStringLiteral("software_scrum")), std::optional<QString>(),
                                              std::optional<QString>(QStringLiteral("no-such-template"))})
        EXPECT_EQ(defaultWorkCalendarMode(key), WorkCalendarMode::spans) << key.value_or("(none)").toStdString();
}
