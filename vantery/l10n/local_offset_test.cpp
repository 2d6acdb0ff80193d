#include "vantery/core/models/time/local_offset.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <ctime>

#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery {
namespace {

// Runs a test in named zones and puts the process's zone back afterwards.
class LocalOffsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        _hadTz = qEnvironmentVariableIsSet("TZ");
        _tz = qgetenv("TZ");
    }
    void TearDown() override {
        if (_hadTz) {
            qputenv("TZ", _tz);
        } else {
            qunsetenv("TZ");
        }
        tzset();
        setLocalOffsetClock(nullptr);
        forgetLocalOffsets();
    }
    static void useZone(const char *zone) {
        qputenv("TZ", zone);
        tzset();
    }

private:
    bool _hadTz = false;
    QByteArray _tz;
};

QDateTime utc(int y, int mo, int d, int h, int mi, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi).addMSecs(ms), Qt::UTC);
}

// The remembered answers match the system's for every quarter hour of a year and the
// millisecond before it: both changes of daylight time, a zone whose change falls on the
// half hour and one three quarters off the hour, and every local midnight.
TEST_F(LocalOffsetTest, MatchesTheSystemAcrossChangesAndMidnights) {
    for (const char *zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu", "UTC"}) {
        useZone(zone);
        const qint64 from = utc(2025, 1, 1, 0, 0).toMSecsSinceEpoch();
        const qint64 to = utc(2026, 1, 1, 0, 0).toMSecsSinceEpoch();
        int mismatches = 0;
        for (qint64 quarter = from; quarter < to && mismatches < 5; quarter += 15 * 60'000) {
            for (const qint64 ms : {quarter - 1, quarter}) {
                const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
                const QDateTime expected = t.toLocalTime();
                const QDateTime wall = toLocalWall(t);
                const bool same = localOffsetAt(t) == expected.offsetFromUtc() && localDateOf(t) == expected.date() &&
                                  wall.date() == expected.date() && wall.time() == expected.time() && wall == t;
                if (!same) {
                    ++mismatches;
                    ADD_FAILURE() << zone << " " << t.toString(Qt::ISODateWithMs).toStdString() << " offset "
                                  << localOffsetAt(t) << " expected " << expected.offsetFromUtc();
                }
            }
        }
    }
}

// Formatted times and day words on both sides of a change and of midnight.
TEST_F(LocalOffsetTest, FormatsAcrossAChangeAndMidnight) {
    useZone("Europe/Berlin");
    const Locale en = Locale::fromTag(QStringLiteral("en"));
    const QDateTime now = utc(2025, 3, 30, 10, 0);  // 12:00 summer time, the day clocks went forward
    const AppFormats f(lookupAppLocalizations(en), en, [now] { return now; }, true);
    const struct {
        QDateTime t;
        const char *listTime;
        bool sameDayAsNow;
    } cases[] = {
        {utc(2025, 3, 30, 0, 59), "01:59", true},     // winter time, last minute before the change
        {utc(2025, 3, 30, 1, 0), "03:00", true},      // summer time from here
        {utc(2025, 3, 29, 23, 0), "00:00", true},     // local midnight, an hour before UTC's
        {utc(2025, 3, 29, 22, 59), "Yesterday", false},
        {utc(2025, 3, 28, 23, 0), "Yesterday", false},
        {utc(2025, 3, 28, 22, 59), "Mar 28", false},
        {utc(2024, 12, 31, 23, 0), "Jan 1", false},   // already the new year locally
        {utc(2024, 12, 31, 22, 59), "Dec 31, 2024", false},
    };
    for (const auto &c : cases) {
        const QString label = c.t.toString(Qt::ISODate);
        EXPECT_EQ(f.listTime(c.t), QString::fromUtf8(c.listTime)) << label.toStdString();
        EXPECT_EQ(isSameLocalDay(c.t, now), c.sameDayAsNow) << label.toStdString();
    }
    EXPECT_EQ(f.time(utc(2025, 10, 26, 0, 30)), QStringLiteral("02:30"));  // summer time, before going back
    EXPECT_EQ(f.time(utc(2025, 10, 26, 1, 30)), QStringLiteral("02:30"));  // the same hour again, winter time
    EXPECT_EQ(f.dayLabel(utc(2025, 3, 29, 23, 30)), QStringLiteral("Today"));
}

// A zone changed while the app runs is followed at once when TZ changes, and after
// forgetLocalOffsets otherwise.
TEST_F(LocalOffsetTest, FollowsAChangedZone) {
    const QDateTime t = utc(2025, 1, 15, 12, 0);
    useZone("Europe/Berlin");
    EXPECT_EQ(localOffsetAt(t), 3600);
    useZone("America/New_York");
    EXPECT_EQ(localOffsetAt(t), -5 * 3600);
    EXPECT_EQ(toLocalWall(t).time(), QTime(7, 0));
    EXPECT_EQ(localDateOf(utc(2025, 1, 15, 3, 0)), QDate(2025, 1, 14));
    useZone("Asia/Kathmandu");
    EXPECT_EQ(localOffsetAt(t), 5 * 3600 + 45 * 60);
    EXPECT_FALSE(localDateOf(QDateTime()).isValid());
}

qint64 fakeNowMs = 0;

// The zone behind an unchanged TZ (a zone file replaced in place, as when the system's
// zone is changed) shows once the clock enters the next hour.
TEST_F(LocalOffsetTest, RefreshesWhenTheHourPasses) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString zoneFile = dir.filePath(QStringLiteral("localtime"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"), zoneFile));
    fakeNowMs = utc(2025, 6, 1, 10, 5).toMSecsSinceEpoch();
    setLocalOffsetClock([] { return fakeNowMs; });
    useZone((":" + zoneFile).toUtf8().constData());
    const QDateTime t = utc(2025, 1, 15, 12, 0);
    EXPECT_EQ(localOffsetAt(t), 3600);

    ASSERT_TRUE(QFile::remove(zoneFile));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/zoneinfo/America/New_York"), zoneFile));
    // The C library reads the file again only for another TZ: pass through one, unseen here.
    useZone("UTC");
    useZone((":" + zoneFile).toUtf8().constData());
    fakeNowMs += 50 * 60'000;  // 10:55, the same hour: the remembered answer stands
    EXPECT_EQ(localOffsetAt(t), 3600);
    fakeNowMs += 10 * 60'000;  // 11:05
    EXPECT_EQ(localOffsetAt(t), -5 * 3600);
    EXPECT_EQ(localDateOf(utc(2025, 1, 15, 3, 0)), QDate(2025, 1, 14));
}

}  // namespace
}  // namespace vantery
