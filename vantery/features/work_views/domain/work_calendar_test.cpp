#include "vantery/features/work_views/domain/work_calendar.h"

#include <QtCore/QTimeZone>
#include <gtest/gtest.h>

using namespace vantery::work;

namespace {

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
    late.releasedAt = QDateTime(QDate(2025, 6, 9), QTime(23, 30), QTimeZone::utc()).toMSecsSinceEpoch() * 1000;
    Release targeted = late;
    targeted.id = "t";
    targeted.targetDate = june(20);
    const QList<WorkItemSummary> items{calendarItem("span", june(3), june(10)), calendarItem("after", june(12), june(10)),
                                       calendarItem("open", std::nullopt, std::nullopt),
                                       calendarItem("done", std::nullopt, std::nullopt, WorkStatusCategory::done),
                                       calendarItem("doneDue", std::nullopt, june(4), WorkStatusCategory::done)};
    const WorkCalendarContent c =
        workCalendarContent(items, {}, {late, targeted}, true, {noEnd, oneDay, backwards}, true, QStringLiteral("Asia/Tokyo"));
    QStringList ids;
    for (const WorkCalendarEntry &e : c.entries) ids << e.id();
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
    EXPECT_EQ(workCalendarContent(items, due, {}, false, {oneDay}, false, std::nullopt).entries.first().firstDate, june(10));
    EXPECT_EQ(workCalendarContent(items, due, {}, false, {oneDay}, false, std::nullopt).entries.size(), 3);
}

TEST(WorkCalendarPatch, MovesAndStretches) {
    const WorkItemSummary span = calendarItem("s", june(3), june(10));
    const WorkItemSummary single = calendarItem("o", std::nullopt, june(10));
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
    for (const auto &k : cases) EXPECT_EQ(workCalendarPatch(*k.item, k.first, k.last, k.mode), k.patch) << k.patch.dump();
}

TEST(WorkCalendarClock, NextMidnightAndDaylightSavingAtMidnight) {
    // 23:59:30 on 31 December in Berlin: the next day's start is 1 January.
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime late(QDate(2025, 12, 31), QTime(23, 59, 30), berlin);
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
    EXPECT_GE(atMidnight.secsTo(workCalendarNextMidnight(atMidnight.addMSecs(-1), QStringLiteral("UTC"))), 0);
    EXPECT_EQ(workCalendarNow(QDateTime(QDate(2025, 6, 1), QTime(10, 5, 7, 900), QTimeZone::utc()), QStringLiteral("UTC")),
              QDateTime(QDate(2025, 6, 1), QTime(10, 5, 7), QTimeZone::utc()));
}

TEST(WorkCalendarPages, MonthTitleWeekNumbersAndLanes) {
    EXPECT_EQ(workCalendarPageMonth(QDate(2025, 4, 28), 42), QDate(2025, 5, 1));
    const WorkCalendarPage may = workCalendarMonthPage(2025, 5, 1);
    EXPECT_EQ(may.first, QDate(2025, 4, 28));
    EXPECT_EQ(may.weeks, 5);
    // A Sunday-first row from 28 December 2025 holds ISO weeks 52 and 1.
    const auto [a, b] = workCalendarWeekNumbers(QDate(2025, 12, 28));
    EXPECT_EQ(a, 52);
    EXPECT_EQ(b, 1);
    const QList<WorkCalendarEntry> entries{
        {WorkCalendarEntryKind::item, calendarItem("x", {}, {}), {}, {}, june(2), june(4)},
        {WorkCalendarEntryKind::item, calendarItem("y", {}, {}), {}, {}, june(3), june(3)},
        {WorkCalendarEntryKind::item, calendarItem("z", {}, {}), {}, {}, june(5), june(12)},
    };
    const QList<WorkCalendarPlaced> placed = workCalendarLanes(entries, QDate(2025, 6, 2));
    ASSERT_EQ(placed.size(), 3);
    EXPECT_EQ(placed[0].lane, 0);
    EXPECT_EQ(placed[1].lane, 1);  // overlaps x
    EXPECT_EQ(placed[2].lane, 0);
    EXPECT_EQ(placed[2].lastColumn, 6);  // cut at the week's end
    // Week pages start on the first weekday, also when the day is that weekday.
    EXPECT_EQ(workCalendarWeekStart(QDate(2025, 6, 4), 1), QDate(2025, 6, 2));
    EXPECT_EQ(workCalendarWeekStart(QDate(2025, 6, 2), 1), QDate(2025, 6, 2));
    EXPECT_EQ(workCalendarWeekStart(QDate(2025, 6, 4), 7), QDate(2025, 6, 1));
    EXPECT_EQ(workCalendarWeekStart(QDate(2025, 6, 1), 7), QDate(2025, 6, 1));
}

TEST(WorkCalendarOptions, TheDefaultModeFollowsTheTemplate) {
    EXPECT_EQ(defaultWorkCalendarMode(QStringLiteral("ops")), WorkCalendarMode::dueDates);
    for (const std::optional<QString> &key : {std::optional<QString>(QStringLiteral("software_scrum")), std::optional<QString>(),
                                              std::optional<QString>(QStringLiteral("no-such-template"))})
        EXPECT_EQ(defaultWorkCalendarMode(key), WorkCalendarMode::spans) << key.value_or("(none)").toStdString();
}
