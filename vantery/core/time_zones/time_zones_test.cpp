/*
 * Checks zone names, wall-time conversion, the device's zone and calendar texts, mostly through
 * small tables of cases. The zone tests share the process-wide name database, so the test that
 * switches files has to put the system's back before it ends. Expected instants are written in
 * UTC, which keeps them independent of the machine's own zone.
 */
#include <gtest/gtest.h>

#include <QtCore/QTemporaryFile>

#include "vantery/core/models/time/calendar_dates.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/time_zones/device_time_zone.h"
#include "vantery/core/time_zones/time_zones.h"
#include "vantery/core/time_zones/zoned_time.h"

namespace vantery {
namespace {

QDateTime utc(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()); }

// The name must be one the database has, since the result is dereferenced without a check.
QTimeZone zone(const char *name) { return *TimeZones::find(QString::fromLatin1(name)); }

TEST(TimeZones, NamesAreTheDatabasesLookedUpExactly) {
    const QStringList &names = TimeZones::names();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), QStringLiteral("UTC"));
    EXPECT_EQ(names.count(QStringLiteral("UTC")), 1);
    EXPECT_TRUE(names.contains(QStringLiteral("America/New_York")));
    EXPECT_TRUE(names.contains(QStringLiteral("Australia/ACT"))) << "links too";
    // UTC leads the list outside the order, so the check starts at the second name.
    EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end()));
    // "ACT" is just the tail of the link Australia/ACT, so a lookup that matched parts of names
    // would fail here, as would one that ignored case for "utc".
    const struct {
        std::optional<QString> name;
        QString normalized;
    } cases[] = {
        {std::nullopt, "UTC"},          {QStringLiteral(""), "UTC"},
        {QStringLiteral(" Europe/Paris "), "Europe/Paris"}, {QStringLiteral("Mars/Olympus"), "UTC"},
        {QStringLiteral("utc"), "UTC"}, {QStringLiteral("posix/Europe/Paris"), "UTC"},
        {QStringLiteral("ACT"), "UTC"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TimeZones::normalize(c.name), c.normalized) << c.name.value_or(QStringLiteral("(none)")).toStdString();
    }
    EXPECT_FALSE(TimeZones::isKnown(QStringLiteral("utc"))) << "only the exact UTC is fixed";
    EXPECT_TRUE(TimeZones::isKnown(QStringLiteral("UTC")));
}

TEST(TimeZones, AnUnreadableDatabaseKnowsOnlyUtcAndIsReadAgainLater) {
    // Switching also drops names loaded by an earlier test; otherwise Europe/Paris would still be
    // known below.
    TimeZones::useDatabase(QStringLiteral("/nonexistent/tzdata.zi"));
    EXPECT_TRUE(TimeZones::isKnown(QStringLiteral("UTC")));
    EXPECT_FALSE(TimeZones::isKnown(QStringLiteral("Europe/Paris")));
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // The comment line is neither a zone nor a link and adds no name. The link comes after its
    // zone in the file but before it in the sorted list.
    file.write("# a comment\nZ Europe/Paris 0:9:21 - LMT 1891 Mar 16\nL Europe/Paris Europe/Monaco\n");
    // Closing writes the text out, while the temporary file itself stays until the object is
    // destroyed, so its path can still be read.
    file.close();
    TimeZones::useDatabase(file.fileName());
    EXPECT_TRUE(TimeZones::isKnown(QStringLiteral("Europe/Monaco")));
    EXPECT_EQ(TimeZones::names(), (QStringList{"UTC", "Europe/Monaco", "Europe/Paris"}));
    // Without this, later tests would keep a database of two names besides UTC, and looking up
    // America/New_York would find nothing.
    TimeZones::useDatabase({});
}

// The instant a wall reading names, through gaps and repeats, with and without the offsets
// read ahead for a span.
TEST(ZonedTime, WallTimesBecomeInstantsAcrossTheChanges) {
    // In the gap, 2:30 is read with the offset before the change, UTC-5, which gives 07:30 UTC.
    // The repeated 1:30 takes its first pass, still at UTC-4, which gives 05:30 UTC rather than
    // 06:30.
    const struct {
        const char *zone;
        QDate day;
        WallTime wall;
        QDateTime instant;
    } cases[] = {
        {"America/New_York", QDate(2025, 3, 9), {2, 30}, utc(2025, 3, 9, 7, 30)},   // in the gap
        {"America/New_York", QDate(2025, 3, 9), {1, 30}, utc(2025, 3, 9, 6, 30)},
        {"America/New_York", QDate(2025, 11, 2), {1, 30}, utc(2025, 11, 2, 5, 30)},  // shown twice: the first
        {"UTC", QDate(2025, 6, 1), {13, 45}, utc(2025, 6, 1, 13, 45)},
        {"Europe/Berlin", QDate(2025, 7, 14), {9, 0}, utc(2025, 7, 14, 7, 0)},
        {"Europe/Berlin", QDate(2025, 1, 13), {9, 0}, utc(2025, 1, 13, 8, 0)},
        {"Asia/Almaty", QDate(2025, 7, 1), {12, 0}, utc(2025, 7, 1, 7, 0)},  // UTC+5 in 2025
    };
    for (const auto &c : cases) {
        const QTimeZone z = zone(c.zone);
        // The span covers the whole of 2025 and so every case; offsets read ahead must give the
        // same instants as the zone itself.
        const ZoneOffsets spanned(z, utc(2025, 1, 1, 0, 0).toMSecsSinceEpoch(), utc(2026, 1, 1, 0, 0).toMSecsSinceEpoch());
        const std::string what = std::string(c.zone) + " " + formatDate(c.day).toStdString() + " " +
                                 c.wall.toSql().toStdString();
        EXPECT_EQ(zonedInstant(z, c.day, c.wall), c.instant) << what;
        EXPECT_EQ(zonedInstant(spanned, c.day, c.wall), c.instant) << what << " (spanned)";
        EXPECT_EQ(zonedInstant(ZoneOffsets(z), c.day, c.wall), c.instant) << what << " (unspanned)";
    }
    const QTimeZone ny = zone("America/New_York");
    // New York is at UTC-4 after the change, so 03:00 UTC on the 10th is still 23:00 on the 9th.
    EXPECT_EQ(zonedDate(ny, utc(2025, 3, 10, 3, 0)), QDate(2025, 3, 9));
    // 03:59:59 UTC is 23:59:59 in New York; the seconds are dropped, not rounded up to midnight.
    EXPECT_EQ(zonedWallTime(ny, QDateTime(QDate(2025, 3, 10), QTime(3, 59, 59), QTimeZone::utc())), (WallTime{23, 59}));
    // The database gives Asia/Dubai only a numeric abbreviation, and the zone's name is expected
    // in its place.
    EXPECT_EQ(zoneAbbreviation(zone("Asia/Dubai"), utc(2025, 7, 1, 0, 0)), QStringLiteral("Asia/Dubai"));
    EXPECT_EQ(zoneAbbreviation(zone("Europe/Berlin"), utc(2025, 7, 1, 0, 0)), QStringLiteral("CEST"));
    EXPECT_EQ(zoneAbbreviation(zone("Europe/Berlin"), utc(2025, 1, 1, 0, 0)), QStringLiteral("CET"));
}

TEST(TimeZones, TheDevicesZoneIsAlwaysAKnownName) {
    const struct {
        std::optional<QString> answer;
        QString zone;
    } cases[] = {
        {std::nullopt, "UTC"},  // the platform service failed
        {QStringLiteral("Mars/Olympus"), "UTC"},
        {QStringLiteral(" Europe/Paris "), "Europe/Paris"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(test::await(deviceTimeZone(std::make_shared<FixedTimeZoneSource>(c.answer))), c.zone);
    }
    EXPECT_EQ(test::await(deviceTimeZone(nullptr)), QStringLiteral("UTC"));
}

TEST(CalendarDates, TextsAndRollOver) {
    EXPECT_EQ(formatDate(QDate(2025, 1, 5)), QStringLiteral("2025-01-05"));
    // The year is padded to four digits.
    EXPECT_EQ(formatDate(QDate(33, 2, 3)), QStringLiteral("0033-02-03"));
    EXPECT_EQ(parseDate(QStringLiteral("2025-03-09")), QDate(2025, 3, 9));
    // This instant is already 04:30 on the 10th in UTC, so converting it before taking the day
    // would give the wrong date.
    EXPECT_EQ(parseDate(QStringLiteral("2025-03-09T23:30:00-05:00")), QDate(2025, 3, 9)) << "the day as written";
    // "2025-02-30" has the right shape but names no real day, and "2025-3-9" lacks the padding.
    for (const char *bad : {"", "9 March", "2025-02-30", "2025-3-9"}) {
        EXPECT_THROW(parseDate(QString::fromLatin1(bad)), DateFormatException) << bad;
    }
    // Values out of range carry over: January 32 is one day past the 31st, month 13 is the next
    // January, and day 0 is the last day of the month before, the 28th in 2025.
    EXPECT_EQ(calendarDate(2025, 1, 32), QDate(2025, 2, 1));
    EXPECT_EQ(calendarDate(2025, 13, 1), QDate(2026, 1, 1));
    EXPECT_EQ(calendarDate(2025, 3, 0), QDate(2025, 2, 28));
    // The date is taken at the value's own offset; in UTC it would be the 10th.
    EXPECT_EQ(dateOf(QDateTime(QDate(2025, 3, 9), QTime(23, 30), QTimeZone(-5 * 3600))), QDate(2025, 3, 9));
    EXPECT_EQ((WallTime{9, 5}).toSql(), QStringLiteral("09:05"));
    EXPECT_EQ(WallTime::parse(QStringLiteral("17:00:00")), (WallTime{17, 0}));
    try {
        WallTime::parse(QStringLiteral("9"));
        // Reached only when parse does not throw, so a missing exception fails the test.
        ADD_FAILURE() << "no colon";
    } catch (const WallTimeFormatException &e) {
        EXPECT_EQ(e.message, QStringLiteral("Not a time: 9"));
    }
    EXPECT_TRUE((WallTime{9, 0}).isBefore(WallTime{9, 1}));
    EXPECT_EQ((WallTime{9, 0}).compareTo(WallTime{9, 0}), 0);
}

}  // namespace
}  // namespace vantery
