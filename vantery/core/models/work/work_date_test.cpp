/*
 * Pins the calendar date types to fixed inputs: strict parsing and printing of dates and filter
 * bounds, day arithmetic, resolving a stored range to real days, the due state, and the start of a
 * day. The current day or instant is passed in as a value, so no expectation depends on the
 * machine's clock.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/work/work_date.h"

namespace vantery::work {
namespace {

// Gives the failure message, or "accepted" when nothing was thrown, so that a text wrongly let
// through shows up as a mismatch in the comparison.
QString parseError(const QString &text) {
    try {
        WorkDate::parse(text);
    } catch (const WorkFormatException &e) {
        return e.message;
    }
    return QStringLiteral("accepted");
}

TEST(WorkDates, ParseAcceptsOnlyRealCalendarDates) {
    EXPECT_EQ(WorkDate::parse("2024-02-29"), (WorkDate{2024, 2, 29}));
    EXPECT_EQ(WorkDate::parse("2024-03-01T10:00:00Z"), (WorkDate{2024, 3, 1}));
    // A member's sprint to year 99999 is a date the service keeps, and reads back as one.
    EXPECT_EQ(WorkDate::parse("99999-12-31"), (WorkDate{99999, 12, 31}));
    EXPECT_EQ(WorkDate::parse("5874897-12-31"), (WorkDate{5874897, 12, 31}));
    EXPECT_EQ((WorkDate{99999, 12, 31}.toJson()), "99999-12-31");
    // 97973 years at an average of 365.2425 days each; the leap days of the whole span are
    // counted.
    EXPECT_EQ((WorkDate{2026, 12, 31}.daysUntil(WorkDate{99999, 12, 31})), 35783903);
    // In order: 29 February outside a leap year, months 13 and 0, 31 April, day 0, a leading
    // space, a one-digit month, a word, years of three and eight digits, and 30 February in a long
    // year.
    for (const char *bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "2024-01-00", " 2024-01-01",
                            "2024-1-01", "today", "999-01-01", "12345678-01-01", "99999-02-30"}) {
        EXPECT_EQ(parseError(bad), QStringLiteral("not a date: ") + bad) << bad;
    }
    // Years below 1000 are padded to four digits.
    EXPECT_EQ((WorkDate{987, 3, 4}.toJson()), "0987-03-04");
}

TEST(WorkDates, ArithmeticCarriesAcrossMonthsAndYears) {
    EXPECT_EQ((WorkDate{2024, 1, 31}.addDays(1)), (WorkDate{2024, 2, 1}));
    EXPECT_EQ((WorkDate{2024, 3, 1}.addDays(-1)), (WorkDate{2024, 2, 29}));
    EXPECT_EQ((WorkDate{2023, 12, 31}.addDays(1)), (WorkDate{2024, 1, 1}));
    // 31 days of January plus 29 of February, as 2024 is a leap year.
    EXPECT_EQ((WorkDate{2024, 1, 1}.daysUntil(WorkDate{2024, 3, 1})), 60);
    EXPECT_EQ((WorkDate{2024, 3, 1}.daysUntil(WorkDate{2024, 1, 1})), -60);
    EXPECT_EQ((WorkDate{2024, 3, 1}.toUtc()), QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC));
}

TEST(WorkDateBounds, ParseAndPrint) {
    struct Case {
        const char *input;
        const char *printed;  // nullptr: refused
    };
    // Zero days prints as "today", while zero weeks keeps its unit and loses its minus sign. Outer
    // spaces are accepted; a capital letter, a missing sign or a five-digit amount is refused.
    const Case cases[] = {{"today", "today"}, {"+0d", "today"},   {"-0w", "+0w"},    {"+3d", "+3d"},
                          {" -1w ", "-1w"},   {"2026-10-20", "2026-10-20"},          {"+10000d", nullptr},
                          {"+2W", nullptr},   {"Today", nullptr}, {"2023-02-29", nullptr}, {"3d", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const auto bound = WorkDateBound::tryParse(Json(c.input));
        if (c.printed) {
            ASSERT_TRUE(bound);
            EXPECT_EQ(bound->toJson(), c.printed);
        } else {
            EXPECT_FALSE(bound);
        }
    }
    try {
        WorkDateBound::parse(" +2W");
        FAIL();
    } catch (const WorkFormatException &e) {
        // The message quotes the input untrimmed, hence two spaces after the colon.
        EXPECT_EQ(e.message, "not a date bound:  +2W");
    }
}

TEST(WorkDateRanges, UnreadableBoundsDropAndRelativeBoundsResolve) {
    EXPECT_FALSE(WorkDateRange::fromJson(Json::parse(R"({"after":"soon"})")));
    EXPECT_FALSE(WorkDateRange::fromJson(Json("today")));
    // One unreadable bound does not cost the range its other bound; it is just absent when written
    // back.
    const auto before = WorkDateRange::fromJson(Json::parse(R"({"after":"bad","before":"+7d"})"));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->toJson().dump(), R"({"before":"+7d"})");
    const auto range = WorkDateRange::fromJson(Json::parse(R"({"after":"-1w","before":"2024-04-01"})"));
    const auto days = WorkDayRange::resolve(*range, WorkDate{2024, 3, 10});
    // One week before 10 March is 3 March; the fixed date passes through unchanged.
    EXPECT_EQ(days.after, (WorkDate{2024, 3, 3}));
    EXPECT_EQ(days.before, (WorkDate{2024, 4, 1}));
}

TEST(WorkDueStates, ByDaysUntilDueAndOnlyForOpenItems) {
    const WorkDate today{2024, 3, 10};
    EXPECT_EQ(workDueState(today, today, WorkStatusCategory::started), WorkDueState::today);
    EXPECT_EQ(workDueState(today.addDays(1), today, WorkStatusCategory::started), WorkDueState::soon);
    // Seven days ahead is the last "soon" day, eight is the first "later" one.
    EXPECT_EQ(workDueState(today.addDays(7), today, WorkStatusCategory::started), WorkDueState::soon);
    EXPECT_EQ(workDueState(today.addDays(8), today, WorkStatusCategory::notStarted), WorkDueState::later);
    EXPECT_EQ(workDueState(today.addDays(-1), today, WorkStatusCategory::notStarted), WorkDueState::overdue);
    EXPECT_EQ(workDueState(today.addDays(-1), today, WorkStatusCategory::done), WorkDueState::none);
    EXPECT_EQ(workDueState(today.addDays(-1), today, WorkStatusCategory::canceled), WorkDueState::none);
    EXPECT_EQ(workDueState(std::nullopt, today, WorkStatusCategory::started), WorkDueState::none);
}

TEST(WorkDayStart, UtcClockGivesUtcMidnight) {
    // At 23:30 UTC, zones ahead by more than half an hour are already on 11 March, so there a
    // reading in local time would fail these checks.
    const QDateTime now(QDate(2024, 3, 10), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(workDayStart(WorkDate{2024, 3, 10}, now), QDateTime(QDate(2024, 3, 10), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(workToday(now), (WorkDate{2024, 3, 10}));
}

}  // namespace
}  // namespace vantery::work
