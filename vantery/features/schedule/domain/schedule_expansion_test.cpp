/*
 * Checks the expansion of working hours against dates worked out by hand, with ranges given in UTC
 * and results compared as UTC text or local days. Blocks come from one helper and differ only in
 * what a test is about. Some tests go through buildEntries, with its visibility and holiday rules,
 * and others call expandSchedule directly to reach the range's edges. The last test covers the ISO
 * week numbers.
 */
#include <gtest/gtest.h>

#include "vantery/core/time_zones/time_zones.h"
#include "vantery/core/time_zones/zoned_time.h"
#include "vantery/features/schedule/domain/schedule_expansion.h"

namespace vantery::schedule {
namespace {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

// Monday to Friday from the start of 2024, so the 2025 ranges below lie well inside the effective
// days unless a test moves them.
WorkSchedule block(const QString &id, const QString &user, const QString &zone, WallTime start = {9, 0},
                   WallTime end = {17, 0}) {
    WorkSchedule s;
    s.id = id;
    s.userId = user;
    s.weekdays = {1, 2, 3, 4, 5};
    s.start = start;
    s.end = end;
    s.timeZone = zone;
    s.effectiveFrom = QDate(2024, 1, 1);
    return s;
}

// Written in UTC, so a wrong zone offset shows up as a different hour.
QStringList startsOf(const std::vector<ShiftOccurrence> &shifts) {
    QStringList out;
    for (const auto &s : shifts) out << s.start.toUTC().toString(Qt::ISODate);
    return out;
}

const auto everybody = [](const QString &) { return true; };

TEST(ScheduleExpansion, ShiftsInTheBlocksOwnZone) {
    const WorkSchedule berlin = block(QStringLiteral("b"), QStringLiteral("ada"), QStringLiteral("Europe/Berlin"));
    // Monday 14 July to Monday 21 July 2025.
    auto july = buildEntries(utc(2025, 7, 14), {}, everybody, {berlin}, utc(2025, 7, 21));
    // Berlin is two hours ahead of UTC in July, so 09:00 there is 07:00Z. The weekend gives
    // nothing, and the shift of Monday 21 starts after the range has ended at 00:00Z.
    EXPECT_EQ(startsOf(july.shifts), (QStringList{"2025-07-14T07:00:00Z", "2025-07-15T07:00:00Z", "2025-07-16T07:00:00Z",
                                                  "2025-07-17T07:00:00Z", "2025-07-18T07:00:00Z"}));
    auto january = buildEntries(utc(2025, 1, 13), {}, everybody, {berlin}, utc(2025, 1, 14));
    // In winter the offset is one hour, so the same wall time becomes 08:00Z.
    EXPECT_EQ(startsOf(january.shifts), QStringList{"2025-01-13T08:00:00Z"});
    EXPECT_EQ(july.shifts[0].id(), QStringLiteral("shift:b:2025-07-14"));
    // Stable ids and equal occurrences from two expansions.
    EXPECT_EQ(buildEntries(utc(2025, 7, 14), {}, everybody, {berlin}, utc(2025, 7, 21)).shifts, july.shifts);

    // A name nobody knows is read as UTC.
    auto mars = buildEntries(utc(2025, 1, 13), {}, everybody,
                             {block(QStringLiteral("m"), QStringLiteral("ada"), QStringLiteral("Mars/Olympus"))},
                             utc(2025, 1, 14));
    // 09:00 stays 09:00Z, so the block is still shown and not dropped.
    EXPECT_EQ(startsOf(mars.shifts), QStringList{"2025-01-13T09:00:00Z"});
}

TEST(ScheduleExpansion, TheRangesEdgesAndTheBlocksEffectiveDays) {
    const WorkSchedule s = block(QStringLiteral("u"), QStringLiteral("ada"), QStringLiteral("UTC"));
    const ZoneOffsets zone(QTimeZone::utc());
    const auto never = [](const QDate &) { return false; };
    // The block runs from 09:00 to 17:00 UTC on Monday 13 January. Touching at 17:00 or at 09:00
    // is not an overlap. The empty range lies inside the shift, so only the early return in
    // expandSchedule keeps it at none.
    const struct {
        const char *what;
        QDateTime from, until;
        int shifts;
    } cases[] = {
        {"started before from, ends after it", utc(2025, 1, 13, 12), utc(2025, 1, 13, 20), 1},
        {"ends exactly at from", utc(2025, 1, 13, 17), utc(2025, 1, 13, 20), 0},
        {"starts exactly at until", utc(2025, 1, 13, 0), utc(2025, 1, 13, 9), 0},
        {"an empty range", utc(2025, 1, 13, 12), utc(2025, 1, 13, 12), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(int(expandSchedule(s, c.from, never, zone, c.until).size()), c.shifts) << c.what;
    }
    WorkSchedule ended = s;
    ended.effectiveUntil = QDate(2025, 1, 10);
    // The last effective day, Friday 10 January, comes before the first day looked at, Sunday 12
    // January, so no day is visited.
    EXPECT_TRUE(expandSchedule(ended, utc(2025, 1, 13), never, zone, utc(2025, 1, 20)).empty());
    WorkSchedule starting = s;
    starting.effectiveFrom = QDate(2025, 1, 15);
    // Monday and Tuesday come before the first effective day, and Thursday's shift starts after
    // the end of the range.
    EXPECT_EQ(startsOf(expandSchedule(starting, utc(2025, 1, 13), never, zone, utc(2025, 1, 16))),
              QStringList{"2025-01-15T09:00:00Z"});
    WorkSchedule overnight = block(QStringLiteral("o"), QStringLiteral("ada"), QStringLiteral("UTC"), {22, 0}, {6, 0});
    // A block that crosses midnight gives no shifts at all; it has to be entered as two blocks.
    EXPECT_TRUE(expandSchedule(overnight, utc(2025, 1, 13), never, zone, utc(2025, 1, 20)).empty());
    // On the day New York's clocks go forward a 01:00-05:00 block lasts three hours.
    WorkSchedule early = block(QStringLiteral("e"), QStringLiteral("ben"), QStringLiteral("America/New_York"), {1, 0}, {5, 0});
    // 9 March 2025 is a Sunday, so the helper's Monday to Friday would skip it.
    early.weekdays = {7};
    const ZoneOffsets ny(*TimeZones::find(QStringLiteral("America/New_York")));
    const auto shifts = expandSchedule(early, utc(2025, 3, 9), never, ny, utc(2025, 3, 10));
    // Stops the test here if the shift is missing, since the next line reads the first element.
    ASSERT_EQ(shifts.size(), 1u);
    // 01:00 is still five hours behind UTC, which is 06:00Z, and 05:00 is four behind, which is
    // 09:00Z.
    EXPECT_EQ(shifts[0].start.secsTo(shifts[0].end), 3 * 3600);
}

TEST(ScheduleExpansion, DaysOffAndWhoIsShown) {
    const WorkSchedule ada = block(QStringLiteral("a"), QStringLiteral("ada"), QStringLiteral("Europe/Berlin"));
    const WorkSchedule ben = block(QStringLiteral("b"), QStringLiteral("ben"), QStringLiteral("America/New_York"));
    const WorkSchedule cy = block(QStringLiteral("c"), QStringLiteral("cy"), QStringLiteral("UTC"));
    const Holiday christmas{QStringLiteral("x"), std::nullopt, MemberText(QStringLiteral("Christmas")), QDate(2025, 12, 25),
                            QDate(2025, 12, 25)};
    const Holiday adaOff{QStringLiteral("o"), QStringLiteral("ada"), MemberText(QStringLiteral("Off")), QDate(2025, 12, 24),
                         QDate(2025, 12, 24)};
    const Holiday cyOff{QStringLiteral("p"), QStringLiteral("cy"), MemberText(QStringLiteral("Off")), QDate(2025, 12, 23),
                        QDate(2025, 12, 23)};
    // Cy has both a block and a day off inside the range, so hiding Cy has to remove both.
    const auto notCy = [](const QString &user) { return user != QStringLiteral("cy"); };
    // Monday 22 to Saturday 27 December 2025.
    const ScheduleEntries e = buildEntries(utc(2025, 12, 22), {cyOff, christmas, adaOff}, notCy, {ada, ben, cy},
                                           utc(2025, 12, 27));
    QStringList days;
    // Uses the day in each block's own zone, not the UTC date of the start.
    for (const auto &s : e.shifts) days << s.schedule.userId + u' ' + s.day.toString(Qt::ISODate);
    // The shifts come by instant, with people mixed; sorting the text groups them by person.
    days.sort();
    // Ada loses the 24th and the 25th, Ben only the 25th. Friday the 26th is the last working day
    // before the range ends.
    EXPECT_EQ(days, (QStringList{"ada 2025-12-22", "ada 2025-12-23", "ada 2025-12-26", "ben 2025-12-22",
                                 "ben 2025-12-23", "ben 2025-12-24", "ben 2025-12-26"}))
        << "each person's own 25 December, Ada's own day off, nothing of Cy";
    ASSERT_EQ(e.holidays.size(), 2u);
    // The holidays went in as 23, 25 and 24 December; Cy's is gone and the other two are in date
    // order.
    EXPECT_EQ(e.holidays[0].id, QStringLiteral("o"));
    EXPECT_EQ(e.holidays[1].id, QStringLiteral("x"));
    EXPECT_TRUE(std::is_sorted(e.shifts.begin(), e.shifts.end(),
                               [](const auto &a, const auto &b) { return a.start < b.start; }));

    const ScheduleEvent holiday = ScheduleEvent::ofHoliday(christmas, ScheduleRowSync::pending);
    EXPECT_EQ(holiday.id, QStringLiteral("holiday:x"));
    EXPECT_TRUE(holiday.isAllDay);
    // Both sides use the machine's local zone, so the check holds wherever it runs.
    EXPECT_EQ(holiday.start, QDate(2025, 12, 25).startOfDay());
    EXPECT_EQ(holiday.end, QDate(2025, 12, 26).startOfDay());
}

TEST(ScheduleExpansion, IsoWeeks) {
    EXPECT_EQ(isoWeekNumber(QDate(2021, 1, 3)), 53);
    EXPECT_EQ(isoWeekNumber(QDate(2024, 12, 30)), 1);
    // The Thursday of that week is 17 July, 197 days after 1 January, and 197 / 7 + 1 = 29.
    EXPECT_EQ(isoWeekNumber(QDate(2025, 7, 14)), 29);
    const QDateTime monday = QDate(2025, 7, 14).startOfDay();
    // Seven days on is Monday 21 July at midnight, which counts as Sunday the 20th, still week 29.
    // Eight days on makes Monday the last day, in week 30.
    EXPECT_EQ(isoWeekNumbers(monday, monday.addDays(7)), (std::pair<int, std::optional<int>>{29, std::nullopt}));
    EXPECT_EQ(isoWeekNumbers(monday, monday.addDays(8)), (std::pair<int, std::optional<int>>{29, 30}));
}

}  // namespace
}  // namespace vantery::schedule
