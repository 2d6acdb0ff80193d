/*
 * Pins the text AppFormats produces in several locales at a frozen time. formatsFor joins a locale
 * tag to its text table and a fixed clock, so most tests compare one call with a literal string.
 * The last test leaves that helper aside and builds a small widget tree, to check that
 * AppFormats::of finds the scope and the clock above a child. Many expected strings come from CLDR
 * data, so an update of that data can change them while AppFormats stays the same.
 */
#include "vantery/l10n/app_formats.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include "vantery/l10n/app_localizations_lookup.h"

using namespace std::chrono_literals;

namespace vantery {
namespace {

// Written as a code point because it looks like an ordinary space in source and in failure output;
// an expectation typed with U+0020 would not match. French uses the same character between
// thousands.
const QString kNnbsp(QChar(0x202F));  // CLDR's space before the day period

// 5 January 2025, a Sunday, 15:07 local time.
const QDateTime kNow(QDate(2025, 1, 5), QTime(15, 7));

// The clock lambda holds its own copy of `now`, so the returned value may outlive the argument.
// The tag must name a language with a text table, since lookupAppLocalizations throws otherwise; a
// tag such as "de-DE" can be given to intlLocaleFor but not to this helper.
AppFormats formatsFor(const char *tag, bool use24 = false, QDateTime now = kNow) {
    const Locale locale = Locale::fromTag(QString::fromLatin1(tag));
    return AppFormats(
        lookupAppLocalizations(locale), locale, [now] { return now; }, use24);
}

// Locale data is chosen separately from the text table and is finer grained: es-MX and es-AR share
// the table "es" but format with es_MX and es_419. A candidate may drop the region (fr-BE gives
// fr) or widen it (es-AR gives es_419), and xx-YY ends at en. Both test locales use en, so ar-XB
// does not get Arabic dates.
TEST(IntlLocaleFor, ChoosesTheFirstCandidateWithDateData) {
    const struct {
        const char *tag;
        const char *expected;
    } cases[] = {
        {"en-XA", "en"}, {"ar-XB", "en"},        {"es-MX", "es_MX"},        {"es-AR", "es_419"},  {"es-ES", "es_ES"},
        {"es", "es"},    {"sr-Latn", "sr_Latn"}, {"sr-Latn-RS", "sr_Latn"}, {"sr-Cyrl-RS", "sr"}, {"fr-CA", "fr_CA"},
        {"fr-BE", "fr"}, {"en-GB", "en_GB"},     {"de-DE", "de"},           {"xx-YY", "en"},      {"iw", "he"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(intlLocaleFor(Locale::fromTag(QString::fromLatin1(c.tag))), QLatin1String(c.expected)) << c.tag;
    }
    // formatLocale rebuilds a Locale from the chosen data name, so it reports the fallback and not
    // the request: es-AR comes back with region 419. Latn has to land in the script field, not the
    // region.
    EXPECT_EQ(formatsFor("sr-Latn").formatLocale(), Locale::withScript(QStringLiteral("sr"), QStringLiteral("Latn")));
    EXPECT_EQ(formatsFor("es-AR").formatLocale(), Locale(QStringLiteral("es"), QStringLiteral("419")));
    EXPECT_EQ(formatsFor("en").formatLocale(), Locale(QStringLiteral("en")));
}

TEST(AppFormats, NumbersAndFileSizes) {
    const AppFormats f = formatsFor("en");
    EXPECT_EQ(f.number(1234.5), QStringLiteral("1,234.5"));
    EXPECT_EQ(f.number(qint64(1234567)), QStringLiteral("1,234,567"));
    EXPECT_EQ(f.decimal(2.0), QStringLiteral("2"));
    // 1.25 is exact in binary, so this is a true tie and shows a half rounding up; ICU's default,
    // half to even, would give 1.2.
    EXPECT_EQ(f.decimal(1.25), QStringLiteral("1.3"));
    EXPECT_EQ(f.decimal(1.23456, 3), QStringLiteral("1.235"));
    EXPECT_EQ(f.percent(0.25), QStringLiteral("25%"));
    EXPECT_EQ(formatsFor("fr").number(qint64(1234)), QStringLiteral("1") + kNnbsp + QStringLiteral("234"));

    // The unit follows the raw byte count, before rounding: 1048575 is one byte short of 1 MB, so
    // it stays in KB and rounds to 1,024. A decimal appears below 100 and is dropped above: 102300
    // / 1024 = 99.902 gives 99.9, 102349 / 1024 = 99.9502 rounds to 100, and 150000 / 1024 =
    // 146.48 gives 146. Sizes past 1024 GB stay in GB.
    const struct {
        qint64 bytes;
        const char *expected;
    } sizes[] = {
        {0, "0 B"},
        {1023, "1,023 B"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {102300, "99.9 KB"},
        {102349, "100 KB"},
        {150000, "146 KB"},
        {1048575, "1,024 KB"},
        {1048576, "1 MB"},
        {5LL * 1024 * 1024 * 1024, "5 GB"},
        {5LL * 1024 * 1024 * 1024 * 1024, "5,120 GB"},
    };
    for (const auto &c : sizes) {
        EXPECT_EQ(f.fileSize(c.bytes), QString::fromLatin1(c.expected)) << c.bytes;
    }
}

TEST(AppFormats, Lists) {
    const AppFormats f = formatsFor("en");
    EXPECT_EQ(f.list({}), QString());
    EXPECT_EQ(f.list({QStringLiteral("a")}), QStringLiteral("a"));
    EXPECT_EQ(f.list({QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a and b"));
    // The expectation is nested from the right: the end message joins the last two items, then the
    // middle message puts an earlier item in front of that result.
    EXPECT_EQ(f.list({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
              f.l10n().formatListMiddle(QStringLiteral("a"),
                                        f.l10n().formatListEnd(QStringLiteral("b"), QStringLiteral("c"))));
    EXPECT_EQ(f.list({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}),
              QStringLiteral("a, b, c and d"));
}

TEST(AppFormats, DatesBySkeleton) {
    const AppFormats f = formatsFor("en");
    EXPECT_EQ(f.date(kNow), QStringLiteral("Jan 5, 2025"));
    EXPECT_EQ(f.dateShort(kNow), QStringLiteral("Jan 5"));
    EXPECT_EQ(f.monthYear(kNow), QStringLiteral("January 2025"));
    EXPECT_EQ(f.dateWithWeekday(kNow), QStringLiteral("Sun, Jan 5, 2025"));
    EXPECT_EQ(f.dateLong(kNow), QStringLiteral("Sunday, January 5, 2025"));
    EXPECT_EQ(f.dateLong(kNow, false), QStringLiteral("Sunday, January 5"));
    // A date is read in its own zone: late evening in Tokyo is still that day there.
    const QDateTime tokyo(QDate(2025, 1, 5), QTime(23, 30), QTimeZone(QByteArray("Asia/Tokyo")));
    EXPECT_EQ(f.date(tokyo), QStringLiteral("Jan 5, 2025"));
    // 23:30 in Tokyo is 14:30 UTC. The same instant is 09:30 on 5 January in New York but 04:30 on
    // 6 January in Kiritimati (UTC+14), so the date follows the zone carried by the value.
    EXPECT_EQ(f.date(tokyo.toTimeZone(QTimeZone(QByteArray("America/New_York")))), QStringLiteral("Jan 5, 2025"));
    EXPECT_EQ(f.date(tokyo.toTimeZone(QTimeZone(QByteArray("Pacific/Kiritimati")))), QStringLiteral("Jan 6, 2025"));

    // Three shapes of range: one day collapses to a single date, two days of one year show the
    // year once at the end, and a range across New Year shows it on both sides.
    EXPECT_EQ(f.dateRange(kNow, kNow.addSecs(3600)), QStringLiteral("Jan 5, 2025"));
    EXPECT_EQ(f.dateRange(kNow, kNow.addDays(4)), QStringLiteral("Jan 5 – Jan 9, 2025"));
    EXPECT_EQ(f.dateRange(kNow.addDays(-7), kNow), QStringLiteral("Dec 29, 2024 – Jan 5, 2025"));
}

TEST(AppFormats, SerbianLongDatesUseTheGenitiveMonth) {
    // The nominative "јануар" is a prefix of the genitive, so the final "а" is what this check
    // turns on. Matching a part leaves the weekday and the year ending free.
    EXPECT_TRUE(formatsFor("sr").dateLong(kNow).contains(QStringLiteral("5. јануара")))
        << formatsFor("sr").dateLong(kNow).toStdString();
    EXPECT_TRUE(formatsFor("sr-Latn").dateLong(kNow, false).contains(QStringLiteral("5. januara")))
        << formatsFor("sr-Latn").dateLong(kNow, false).toStdString();
}

TEST(AppFormats, TimesOfDay) {
    const AppFormats en = formatsFor("en");
    const QDateTime t1507 = kNow;
    const QDateTime t1500(kNow.date(), QTime(15, 0));
    EXPECT_EQ(en.time(t1507), QStringLiteral("3:07") + kNnbsp + QStringLiteral("PM"));
    // Minutes are dropped on the full hour in 12-hour style only; with the 24-hour flag the same
    // time stays 15:00, as a bare 15 would not read as a time.
    EXPECT_EQ(en.compactTime(t1500), QStringLiteral("3") + kNnbsp + QStringLiteral("PM"));
    EXPECT_EQ(en.compactTime(t1507), en.time(t1507));
    EXPECT_EQ(formatsFor("en", true).compactTime(t1500), QStringLiteral("15:00"));
    EXPECT_EQ(formatsFor("en", true).time(t1507), QStringLiteral("15:07"));
    EXPECT_EQ(en.wallTime(9, 5), QStringLiteral("9:05") + kNnbsp + QStringLiteral("AM"));
    // A range keeps the minutes of 3:00, unlike compactTime, and repeats the day period on both
    // ends.
    EXPECT_EQ(en.timeRange(t1500, t1507),
              QStringLiteral("3:00") + kNnbsp + QStringLiteral("PM – 3:07") + kNnbsp + QStringLiteral("PM"));
    EXPECT_EQ(en.dateTimeShort(t1507), QStringLiteral("Jan 5, 3:07") + kNnbsp + QStringLiteral("PM"));

    // Quebec: no leading zero, and nothing after "h" on the hour.
    const AppFormats frCa = formatsFor("fr-CA");
    // The 24-hour flag is off here, yet 21:30 is written with hour 21: leaving it off keeps the
    // locale's own hour cycle and does not force AM and PM.
    EXPECT_EQ(frCa.wallTime(9, 5), QStringLiteral("9 h 05"));
    EXPECT_EQ(frCa.wallTime(9, 0), QStringLiteral("9 h"));
    EXPECT_EQ(frCa.wallTime(21, 30), QStringLiteral("21 h 30"));
    EXPECT_EQ(formatsFor("fr-FR").wallTime(9, 5), QStringLiteral("09:05"));
    EXPECT_EQ(formatsFor("fr-FR").wallTime(9, 0), QStringLiteral("09:00"));
}

TEST(AppFormats, RelativeLabelsReadTheClock) {
    const AppFormats f = formatsFor("en");
    // Values sit on both sides of each threshold, and units are cut, not rounded: 23 h 59 min is
    // still 23h. A time 30 seconds ahead of the clock reads as now. From 24 hours on the calendar
    // decides, and the year appears once it differs from the clock's.
    const struct {
        qint64 secondsAgo;
        QString expected;
    } cases[] = {
        {-30, QStringLiteral("now")},
        {59, QStringLiteral("now")},
        {60, QStringLiteral("1m")},
        {59 * 60 + 59, QStringLiteral("59m")},
        {3600, QStringLiteral("1h")},
        {23 * 3600 + 59 * 60, QStringLiteral("23h")},
        {24 * 3600, QStringLiteral("Yesterday")},
        {3 * 86400, QStringLiteral("Jan 2")},
        {10 * 86400, QStringLiteral("Dec 26, 2024")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(f.ago(kNow.addSecs(-c.secondsAgo)), c.expected) << c.secondsAgo;
    }
    // 24 hours ago can still be "yesterday" by the calendar only: at 00:30, 24 h back is two days ago.
    const AppFormats earlyMorning = formatsFor("en", false, QDateTime(QDate(2025, 1, 5), QTime(0, 30)));
    EXPECT_EQ(earlyMorning.ago(QDateTime(QDate(2025, 1, 4), QTime(0, 30))), QStringLiteral("Yesterday"));
    // 23:30 on 3 January is just 25 hours back but two calendar dates away, so dividing the
    // elapsed time by 24 hours would wrongly give "Yesterday".
    EXPECT_EQ(earlyMorning.ago(QDateTime(QDate(2025, 1, 3), QTime(23, 30))), QStringLiteral("Jan 3"));

    // 22:00 is later than the clock's 15:07 but on the same date, so the time is shown; tomorrow
    // gets a date.
    EXPECT_EQ(f.listTime(QDateTime(kNow.date(), QTime(22, 0))),
              QStringLiteral("10:00") + kNnbsp + QStringLiteral("PM"));
    EXPECT_EQ(f.listTime(kNow.addDays(1)), QStringLiteral("Jan 6"));
    EXPECT_EQ(f.listTime(kNow.addDays(-1)), QStringLiteral("Yesterday"));

    EXPECT_EQ(f.dayLabel(kNow), QStringLiteral("Today"));
    EXPECT_EQ(f.dayLabel(kNow.addDays(-1)), QStringLiteral("Yesterday"));
    EXPECT_EQ(f.dayLabel(kNow.addDays(-3)), QStringLiteral("Thursday, January 2"));
    EXPECT_EQ(f.dayLabel(kNow.addYears(-1)), QStringLiteral("Friday, January 5, 2024"));

    EXPECT_TRUE(isSameLocalDay(kNow, QDateTime(kNow.date(), QTime(0, 0))));
    EXPECT_FALSE(isSameLocalDay(kNow, kNow.addDays(1)));
}

TEST(AppFormats, DurationsAndCountdowns) {
    const AppFormats f = formatsFor("en");
    EXPECT_EQ(f.duration(0s), QStringLiteral("0 seconds"));
    EXPECT_EQ(f.duration(1s), QStringLiteral("1 second"));
    EXPECT_EQ(f.duration(90s), QStringLiteral("1 minute and 30 seconds"));
    // At most two units are shown, starting from the largest that is not zero. Zero units are
    // skipped, so 24 h 5 min 3 s pairs the day with the minutes and loses the seconds.
    EXPECT_EQ(f.duration(25h + 30min), QStringLiteral("1 day and 1 hour"));
    EXPECT_EQ(f.duration(24h + 5min + 3s), QStringLiteral("1 day and 5 minutes"));
    EXPECT_EQ(f.duration(48h), QStringLiteral("2 days"));
    EXPECT_EQ(f.duration(1500ms), QStringLiteral("1 second"));

    // A countdown rounds up to whole seconds, while duration cuts: 59.001 s becomes 60 s, or 1:00.
    // It thus reaches 0:00 only when no time is left. Minutes do not roll over into hours, and
    // negative input is held at zero.
    EXPECT_EQ(f.countdown(59001ms), QStringLiteral("1:00"));
    EXPECT_EQ(f.countdown(59000ms), QStringLiteral("0:59"));
    EXPECT_EQ(f.countdown(0s), QStringLiteral("0:00"));
    EXPECT_EQ(f.countdown(5s), QStringLiteral("0:05"));
    EXPECT_EQ(f.countdown(61min), QStringLiteral("61:00"));
    EXPECT_EQ(f.countdown(-3s), QStringLiteral("0:00"));
}

TEST(AppFormats, Weekdays) {
    const AppFormats en = formatsFor("en");
    EXPECT_EQ(en.weekdayShort(1), QStringLiteral("Mon"));
    // Sunday is accepted as 0 as well as 7, though firstDayOfWeek and weekdays report it as 7.
    EXPECT_EQ(en.weekdayShort(0), QStringLiteral("Sun"));
    EXPECT_EQ(en.weekdayShort(7), QStringLiteral("Sun"));
    EXPECT_EQ(en.weekdayNarrow(1), QStringLiteral("M"));
    EXPECT_EQ(en.firstDayOfWeek(), 7);
    EXPECT_EQ(en.weekdays(), (QList<int>{7, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(formatsFor("fr").firstDayOfWeek(), 1);
    EXPECT_EQ(formatsFor("fr").weekdays(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace vantery

#include <QtWidgets/QWidget>

#include "vantery/l10n/l10n_scope.h"

namespace vantery {
namespace {

// The scope and the clock are installed on the root and looked up from the child. QWidget needs a
// QApplication to exist before the first one is built.
TEST(AppFormats, OfReadsTheScopeAndTheClockAboveTheWidget) {
    QWidget root;
    auto *child = new QWidget(&root);
    L10nScope *scope =
        L10nScope::install(&root, {AppLanguage::french, Locale(QStringLiteral("fr"), QStringLiteral("CA"))});
    AppClock::install(&root, [] { return kNow; });
    const AppFormats f = AppFormats::of(child);
    // One scope yields two names: the data keeps the region (fr_CA) while the text table goes by
    // language (fr).
    EXPECT_EQ(f.localeDataName(), QStringLiteral("fr_CA"));
    EXPECT_EQ(f.l10n().localeName(), QStringLiteral("fr"));
    EXPECT_EQ(f.ago(kNow.addSecs(-120)), f.l10n().formatAgoMinutes(2));
    EXPECT_FALSE(f.use24HourFormat());
    scope->setUse24HourFormat(true);
    // `f` holds its own copy of the flag, so a change in the scope shows up only in a value built
    // afterwards.
    EXPECT_TRUE(AppFormats::of(child).use24HourFormat());
}

}  // namespace
}  // namespace vantery
