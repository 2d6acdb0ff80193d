/*
 * Turns dates, times, numbers, file sizes, lists and durations into text for one locale. An
 * AppFormats object first maps its Locale to a data name, which then keys process-wide caches of
 * ICU patterns, symbols and formatters. Date text goes from skeleton to locale pattern to
 * formatted wall-clock fields, while the wording around it comes from AppLocalizations. The date
 * caches share one non-recursive mutex, so methods that take it release it before calling another
 * method that locks; number formatters have a mutex of their own. Times are shifted to local wall
 * time before formatting, and ICU is then told that they are UTC.
 */
#include "vantery/l10n/app_formats.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <cmath>
#include <map>
#include <mutex>

#include "vantery/core/models/time/local_offset.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {

namespace {

// Locale names that have their own date data. A locale whose region is missing here
// falls back to its language (Spanish of other countries to Latin-American Spanish).
const QSet<QString> &dateDataLocales() {
    // Built once, on the first call, and read-only afterwards, so later lookups need no lock.
    // Entries use an underscore because intlLocaleFor joins its candidates that way; an entry
    // spelled with a hyphen would not match.
    static const QSet<QString> names = [] {
        const char *list[] = {
            "af",     "am",    "ar",    "ar_DZ", "ar_EG", "az",    "be",    "bg",    "bm",      "bn",    "br",
            "bs",     "ca",    "chr",   "cs",    "cy",    "da",    "de",    "de_AT", "de_CH",   "el",    "en",
            "en_AU",  "en_CA", "en_GB", "en_IE", "en_IN", "en_MY", "en_NZ", "en_SG", "en_US",   "en_ZA", "es",
            "es_419", "es_ES", "es_MX", "es_US", "et",    "eu",    "fa",    "fi",    "fil",     "fr",    "fr_CA",
            "fr_CH",  "ga",    "gl",    "gsw",   "gu",    "haw",   "he",    "hi",    "hr",      "hu",    "hy",
            "id",     "is",    "it",    "ja",    "ka",    "kk",    "km",    "kn",    "ko",      "ky",    "ln",
            "lo",     "lt",    "lv",    "mg",    "mk",    "ml",    "mn",    "mr",    "ms",      "mt",    "my",
            "nb",     "ne",    "nl",    "no",    "no_NO", "or",    "pa",    "pl",    "ps",      "pt",    "pt_BR",
            "pt_PT",  "ro",    "ru",    "si",    "sk",    "sl",    "sq",    "sr",    "sr_Latn", "sv",    "sw",
            "ta",     "te",    "th",    "tr",    "uk",    "ur",    "uz",    "vi",    "zh",      "zh_CN", "zh_HK",
            "zh_TW",  "zu",
        };
        QSet<QString> s;
        for (const char *n : list) {
            s.insert(QString::fromLatin1(n));
        }
        return s;
    }();
    return names;
}

// QChar and ICU's UChar are both 16-bit UTF-16 units, so the buffer is copied without transcoding.
// The length is passed explicitly because ICU's buffer need not be null-terminated.
QString fromIcu(const icu::UnicodeString &s) {
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

icu::UnicodeString toIcu(const QString &s) {
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
}

icu::Locale icuLocale(const QString &dataName) { return icu::Locale(dataName.toLatin1().constData()); }

// ICU objects per locale data name, made on first use and kept for the process.
// ICU's date formatters are not safe for concurrent use: everything goes through `mutex`.
struct LocaleData {
    std::unique_ptr<icu::DateTimePatternGenerator> generator;
    std::unique_ptr<icu::DateFormatSymbols> symbols;
    std::unique_ptr<icu::SimpleDateFormat> symbolsFormat;  // owns the calendar's week data
    // Sunday stays in force when no calendar can be created for the locale. The value uses ICU
    // numbering, which firstDayOfWeek() converts.
    int firstDayIcu = UCAL_SUNDAY;
    icu::UnicodeString dateTimeShort;
    // Maps a skeleton such as yMMMd to the pattern found for this locale, so the generator is
    // asked once per skeleton.
    std::map<icu::UnicodeString, icu::UnicodeString> bestPatterns;
};

// Not recursive: a thread that holds it and calls formatSkeleton(), timePattern(), time() or
// firstDayOfWeek() would deadlock.
std::mutex &icuMutex() {
    static std::mutex m;
    return m;
}

// The caller must hold icuMutex(), since both the map and the entry it returns are shared and
// mutable. Entries are not removed, so the reference outlives the lock, but its contents may be
// used only while the lock is held.
LocaleData &localeData(const QString &name) {
    static std::map<QString, std::unique_ptr<LocaleData>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) {
        return *it->second;
    }
    auto data = std::make_unique<LocaleData>();
    const icu::Locale loc = icuLocale(name);
    UErrorCode status = U_ZERO_ERROR;
    data->generator.reset(icu::DateTimePatternGenerator::createInstance(loc, status));
    // ICU calls do nothing when handed a status that already holds a failure. Resetting it before
    // each step keeps one failed step from disabling the next.
    status = U_ZERO_ERROR;
    data->symbols = std::make_unique<icu::DateFormatSymbols>(loc, status);
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(loc, status));
    if (U_SUCCESS(status) && cal) {
        data->firstDayIcu = cal->getFirstDayOfWeek(status);
    }
    status = U_ZERO_ERROR;
    data->dateTimeShort =
        data->generator ? data->generator->getDateTimeFormat(UDAT_SHORT, status) : icu::UnicodeString(u"{1}, {0}");
    if (U_FAILURE(status) || data->dateTimeShort.isEmpty()) {
        data->dateTimeShort = data->generator->getDateTimeFormat();
    }
    return *cache.emplace(name, std::move(data)).first->second;
}

// Expects icuMutex() to be held, because it may insert into the entry's map. Returns a copy, so
// timePattern() can go on using the result after it releases the lock.
icu::UnicodeString bestPattern(LocaleData &data, const icu::UnicodeString &skeleton) {
    auto it = data.bestPatterns.find(skeleton);
    if (it != data.bestPatterns.end()) {
        return it->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString p = data.generator ? data.generator->getBestPattern(skeleton, status) : skeleton;
    // On failure the skeleton itself serves as the pattern: its letters are valid pattern letters,
    // though order and punctuation are then not the locale's. The fallback is cached too, so the
    // lookup is not retried.
    if (U_FAILURE(status)) {
        p = skeleton;
    }
    data.bestPatterns.emplace(skeleton, p);
    return p;
}

// The process-wide formatter cache, keyed by locale data name, "|" and pattern.
icu::SimpleDateFormat &dateFormatter(const QString &name, const icu::UnicodeString &pattern) {
    static std::map<QString, std::unique_ptr<icu::SimpleDateFormat>> cache;
    // The pattern is part of the key because a formatter is built for one fixed pattern. In fr_CA,
    // for example, full hours and other times use different patterns and so get separate
    // formatters.
    const QString key = name + QLatin1Char('|') + fromIcu(pattern);
    auto it = cache.find(key);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale(name), status);
        // Wall-clock fields are handed over as UTC (see wallMillis).
        f->adoptTimeZone(icu::TimeZone::createTimeZone(u"UTC"));
        it = cache.emplace(key, std::move(f)).first;
    }
    return *it->second;
}

// The date-time's own wall-clock reading as milliseconds of a UTC instant, so that ICU
// (whose zone data is older than the system's) never converts zones itself.
UDate wallMillis(const QDateTime &t) { return UDate(QDateTime(t.date(), t.time(), Qt::UTC).toMSecsSinceEpoch()); }

// Prints the date and time fields of `wall` as they stand. wallMillis() relabels them as UTC and
// the formatter also works in UTC, so the two cancel out: 14:30 in any zone prints as 14:30.
// Changing one side alone would shift the output. The caller holds icuMutex().
QString formatWith(const QString &name, const icu::UnicodeString &pattern, const QDateTime &wall) {
    icu::UnicodeString out;
    dateFormatter(name, pattern).format(wallMillis(wall), out);
    return fromIcu(out);
}

// Number formatters, immutable and safe to share.
struct NumberFormatters {
    icu::number::LocalizedNumberFormatter number;
    icu::number::LocalizedNumberFormatter percent;
};

const NumberFormatters &numberFormatters(const QString &name) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<NumberFormatters>> cache;
    // Guards the map alone. The returned formatters are immutable and stay in the cache, so
    // callers format with them after the lock is gone.
    std::lock_guard lock(mutex);
    auto it = cache.find(name);
    if (it == cache.end()) {
        using namespace icu::number;
        auto f = std::make_unique<NumberFormatters>();
        // ICU rounds halves to the nearest even digit by default; half-up is set here and
        // inherited by both formatters. As a percentage, 0.125 becomes 12.5 and then 13 rather
        // than 12.
        const auto base = NumberFormatter::withLocale(icuLocale(name)).roundingMode(UNUM_ROUND_HALFUP);
        // The decimal pattern #,##0.### of CLDR.
        f->number = base.precision(Precision::maxFraction(3));
        f->percent = base.unit(icu::NoUnit::percent()).scale(Scale::powerOfTen(2)).precision(Precision::integer());
        it = cache.emplace(name, std::move(f)).first;
    }
    return *it->second;
}

QString formatted(const icu::number::FormattedNumber &n) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString s = n.toString(status);
    return fromIcu(s);
}

// Indexed by month minus one, January first. The Cyrillic table below must keep the same order,
// because dateLong() uses one index for either.
const char16_t *const kSerbianGenitiveLatin[] = {u"januara",   u"februara", u"marta",    u"aprila",
                                                 u"maja",      u"juna",     u"jula",     u"avgusta",
                                                 u"septembra", u"oktobra",  u"novembra", u"decembra"};
const char16_t *const kSerbianGenitiveCyrillic[] = {u"јануара",   u"фебруара", u"марта",    u"априла",
                                                    u"маја",      u"јуна",     u"јула",     u"августа",
                                                    u"септембра", u"октобра",  u"новембра", u"децембра"};

// Calendar days from `from` to `to` (negative when `from` is later); ignores daylight saving.
qint64 daysBetween(const QDate &from, const QDate &to) { return from.daysTo(to); }

}  // namespace

// Tries candidates from most to least specific and returns the first that has date data. Spanish
// with country AR tries es_AR, then es_419, then es, and ends at es_419. Serbian with script Latn
// and country RS ends at sr_Latn, since the script is tried before the country. A language with no
// entry at all yields en.
QString intlLocaleFor(const Locale &locale) {
    const QString &lang = locale.languageCode();
    const QString &country = locale.countryCode();
    // XA and XB are the pseudo-locale regions used for testing translations; they have no date
    // data of their own, so English formats are used whatever the language.
    if (country == QLatin1String("XA") || country == QLatin1String("XB")) {
        return QStringLiteral("en");
    }
    QStringList candidates;
    if (!locale.scriptCode().isEmpty()) {
        candidates << lang + QLatin1Char('_') + locale.scriptCode();
    }
    if (!country.isEmpty()) {
        candidates << lang + QLatin1Char('_') + country;
    }
    if (lang == QLatin1String("es") && !country.isEmpty() && country != QLatin1String("ES")) {
        candidates << QStringLiteral("es_419");
    }
    candidates << lang;
    for (const QString &c : candidates) {
        if (dateDataLocales().contains(c)) {
            return c;
        }
    }
    return QStringLiteral("en");
}

// Sets the process-wide defaults of both ICU and Qt to the same data name, so code that formats
// without naming a locale agrees with AppFormats. Existing AppFormats objects are unaffected, as
// they pass their own data name.
void setDefaultFormattingLocale(const Locale &locale) {
    const QString name = intlLocaleFor(locale);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name.toLatin1().constData()), status);
    QLocale::setDefault(QLocale(name));
}

bool isSameLocalDay(const QDateTime &a, const QDateTime &b) { return localDateOf(a) == localDateOf(b); }

// _dataName is computed from the member _locale, because the parameter has been moved from by
// then; _locale must therefore stay declared before _dataName. An empty clock is replaced by
// systemNow, so _clock can be called without a check.
AppFormats::AppFormats(AppLocalizations l10n, Locale locale, NowFn clock, bool use24HourFormat)
    : _l10n(std::move(l10n)),
      _locale(std::move(locale)),
      _dataName(intlLocaleFor(_locale)),
      _clock(clock ? std::move(clock) : NowFn(&systemNow)),
      _use24(use24HourFormat) {}

// Takes locale, clock and the 24-hour setting from the context in one go. The result is a
// snapshot: a later change of the setting needs a new object.
AppFormats AppFormats::of(const QObject *context) {
    const L10nScope *scope = L10nScope::of(context);
    if (!scope) {
        throw std::logic_error("AppFormats::of called outside a localisation scope");
    }
    const Locale &locale = scope->resolvedLocale().locale;
    return AppFormats(lookupAppLocalizations(locale), locale, AppClock::of(context), scope->use24HourFormat());
}

QDateTime AppFormats::now() const {
    // The system clock read as local time asks the zone file each time; every use here
    // converts through the shared offsets, so the same instant in UTC serves.
    if (const auto *fn = _clock.target<QDateTime (*)()>(); fn && *fn == &systemNow) {
        return QDateTime::currentDateTimeUtc();
    }
    return _clock();
}

QString AppFormats::number(double x) const {
    UErrorCode status = U_ZERO_ERROR;
    return formatted(numberFormatters(_dataName).number.formatDouble(x, status));
}

QString AppFormats::number(qint64 x) const {
    UErrorCode status = U_ZERO_ERROR;
    return formatted(numberFormatters(_dataName).number.formatInt(x, status));
}

// Derives a formatter that differs from the shared one in precision alone; locale and half-up
// rounding carry over. The minimum of 0 digits drops trailing zeros, so 2.0 gives 2 and not 2.0.
QString AppFormats::decimal(double x, int maxDigits) const {
    const NumberFormatters &f = numberFormatters(_dataName);
    icu::number::LocalizedNumberFormatter fmt =
        f.number.precision(icu::number::Precision::minMaxFraction(0, maxDigits));
    UErrorCode status = U_ZERO_ERROR;
    return formatted(fmt.formatDouble(x, status));
}

// Takes a fraction, not a percentage: the formatter multiplies by 100 and rounds to a whole
// number, so 0.256 gives 26 with the locale's percent sign.
QString AppFormats::percent(double fraction) const {
    UErrorCode status = U_ZERO_ERROR;
    return formatted(numberFormatters(_dataName).percent.formatDouble(fraction, status));
}

// Units step by 1024. 1536 bytes becomes 1.5 kilobytes; 157286400 bytes passes through 153600 and
// ends as 150 megabytes.
QString AppFormats::fileSize(qint64 bytes) const {
    if (bytes < 1024) {
        return _l10n.formatFileSizeBytes(number(bytes));
    }
    double value = double(bytes) / 1024.0;
    int divisions = 1;
    // The limit of 3 makes gigabytes the largest unit, so 2048 gigabytes stays 2048 instead of
    // moving up. It also matches the default case of the switch below.
    while (value >= 1024.0 && divisions < 3) {
        value /= 1024.0;
        ++divisions;
    }
    // From 100 upwards the fraction is dropped; below that, one digit is kept at most.
    const QString text = value >= 100.0 ? number(qint64(std::round(value))) : decimal(value, 1);
    switch (divisions) {
        case 1:
            return _l10n.formatFileSizeKilobytes(text);
        case 2:
            return _l10n.formatFileSizeMegabytes(text);
        default:
            return _l10n.formatFileSizeGigabytes(text);
    }
}

QString AppFormats::list(const QStringList &items) const {
    const qsizetype n = items.size();
    if (n == 0) {
        return QString();
    }
    if (n == 1) {
        return items.first();
    }
    if (n == 2) {
        return _l10n.formatListTwo(items[0], items[1]);
    }
    // Builds from the back, because each template takes one item and the text that follows it. For
    // A, B, C, D it joins C and D with the end template, then puts B and finally A in front with
    // the middle one.
    QString result = _l10n.formatListEnd(items[n - 2], items[n - 1]);
    for (qsizetype i = n - 3; i >= 0; --i) {
        result = _l10n.formatListMiddle(items[i], result);
    }
    return result;
}

// Does no zone conversion: the fields of `wall` are printed as given. Takes icuMutex() itself, so
// it must be called without it.
QString AppFormats::formatSkeleton(const QDateTime &wall, const char16_t *skeleton) const {
    std::lock_guard lock(icuMutex());
    const icu::UnicodeString pattern = bestPattern(localeData(_dataName), icu::UnicodeString(skeleton));
    return formatWith(_dataName, pattern, wall);
}

// These four print the date that `t` itself carries. An instant held in UTC can fall on another
// day locally, so callers that want the local day convert first, as listTime() and dateTimeShort()
// do.
QString AppFormats::date(const QDateTime &t) const { return formatSkeleton(t, u"yMMMd"); }
QString AppFormats::dateShort(const QDateTime &t) const { return formatSkeleton(t, u"MMMd"); }
QString AppFormats::monthYear(const QDateTime &t) const { return formatSkeleton(t, u"yMMMM"); }
QString AppFormats::dateWithWeekday(const QDateTime &t) const { return formatSkeleton(t, u"yMMMEd"); }

QString AppFormats::dateLong(const QDateTime &t, bool withYear) const {
    QString text = formatSkeleton(t, withYear ? u"yMMMMEEEEd" : u"MMMMEEEEd");
    if (_dataName.startsWith(QLatin1String("sr"))) {
        // Serbian reads "5. januara", the genitive, in a long date.
        QString monthName;
        {
            // The lock sits in its own block after formatSkeleton() has returned, since that call
            // takes the same mutex. The name is copied out before the block ends.
            std::lock_guard lock(icuMutex());
            int32_t count = 0;
            const icu::UnicodeString *months = localeData(_dataName).symbols->getMonths(
                count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
            const int m = t.date().month() - 1;
            if (m < count) {
                monthName = fromIcu(months[m]);
            }
        }
        const auto &genitive =
            _dataName.contains(QLatin1String("Latn")) ? kSerbianGenitiveLatin : kSerbianGenitiveCyrillic;
        // Replaces the month name where it stands, leaving weekday, day and punctuation as ICU
        // placed them. If the name is not found in the text, the text stays unchanged.
        const qsizetype at = monthName.isEmpty() ? -1 : text.indexOf(monthName);
        if (at >= 0) {
            text.replace(at, monthName.size(), QString::fromUtf16(genitive[t.date().month() - 1]));
        }
    }
    return text;
}

// Expects `a` not to be later than `b`; the order is not checked. Within one year the first date
// drops its year, as in May 3 to Jun 7, 2024, and a single day prints as one date.
QString AppFormats::dateRange(const QDateTime &a, const QDateTime &b) const {
    if (a.date() == b.date()) {
        return date(a);
    }
    const QString first = a.date().year() == b.date().year() ? dateShort(a) : date(a);
    return _l10n.formatRange(first, date(b));
}

QString AppFormats::timePattern(const QDateTime &local) const {
    icu::UnicodeString base;
    {
        std::lock_guard lock(icuMutex());
        // The letter j stands for the locale's preferred hour cycle. Turning the 24-hour setting
        // off therefore does not force a 12-hour clock: a locale that prefers 24 hours keeps it.
        base = bestPattern(localeData(_dataName), icu::UnicodeString(_use24 ? u"Hm" : u"jm"));
    }
    QString pattern = fromIcu(base);
    // Canadian French writes the hour without a leading zero and omits zero minutes. A pattern HH
    // 'h' mm turns into H 'h' mm, giving 9 h 05, and on the full hour into H 'h', giving 9 h. This
    // is why the pattern depends on the time being shown.
    if (_dataName == QLatin1String("fr_CA")) {
        const qsizetype hh = pattern.indexOf(QLatin1String("HH"));
        if (hh >= 0) {
            pattern.replace(hh, 2, QStringLiteral("H"));
        }
        if (local.time().minute() == 0) {
            // The no-break and narrow no-break spaces are listed explicitly because \s does not
            // match them unless Unicode properties are enabled.
            static const QRegularExpression spaceThenMinutes(QStringLiteral("[ \\t\\n\\r\\f\\v\\x{00A0}\\x{202F}]+mm"));
            const QRegularExpressionMatch m = spaceThenMinutes.match(pattern);
            if (m.hasMatch()) {
                pattern.remove(m.capturedStart(), m.capturedLength());
            }
        }
    }
    return pattern;
}

// Converts to local wall time first, so the pattern choice and the printed fields rest on the same
// minute. The lock is taken after timePattern() returns, as that method locks too.
QString AppFormats::time(const QDateTime &t) const {
    const QDateTime local = toLocalWall(t);
    const QString pattern = timePattern(local);
    std::lock_guard lock(icuMutex());
    return formatWith(_dataName, toIcu(pattern), local);
}

QString AppFormats::compactTime(const QDateTime &t) const {
    const QDateTime local = toLocalWall(t);
    if (!_use24 && local.time().minute() == 0) {
        std::lock_guard lock(icuMutex());
        const icu::UnicodeString hourOnly = bestPattern(localeData(_dataName), icu::UnicodeString(u"j"));
        // The letter a is the AM/PM marker. With it an hour can stand alone, as in 3 PM; without
        // it a bare 15 would not read as a time, so the full form is used.
        if (hourOnly.indexOf(u'a') >= 0) {
            return formatWith(_dataName, hourOnly, local);
        }
    }
    return time(local);  // not under the lock: time() takes it
}

// The date is a placeholder that does not appear in the output, as time patterns hold no date
// fields.
QString AppFormats::wallTime(int hour, int minute) const {
    return time(QDateTime(QDate(2000, 1, 1), QTime(hour, minute)));
}

QString AppFormats::timeRange(const QDateTime &a, const QDateTime &b) const {
    return _l10n.formatRange(time(a), time(b));
}

QString AppFormats::dateTimeShort(const QDateTime &t) const {
    const QDateTime local = toLocalWall(t);
    QString pattern;
    {
        std::lock_guard lock(icuMutex());
        pattern = fromIcu(localeData(_dataName).dateTimeShort);
    }
    // Quotes in an ICU pattern mark literal text and must not be shown. They are removed before
    // the date and time go in, so apostrophes within those texts survive.
    pattern.remove(QLatin1Char('\''));
    const qsizetype d = pattern.indexOf(QLatin1String("{1}"));
    if (d >= 0) {
        pattern.replace(d, 3, dateShort(local));
    }
    const qsizetype tm = pattern.indexOf(QLatin1String("{0}"));
    if (tm >= 0) {
        // time() runs toLocalWall() on a value that is already local, so that conversion has to
        // leave such a value unchanged. listTime() relies on this as well.
        pattern.replace(tm, 3, time(local));
    }
    return pattern;
}

QString AppFormats::listTime(const QDateTime &t, std::optional<QDateTime> nowArg) const {
    const QDateTime local = toLocalWall(t);
    const QDateTime current = toLocalWall(nowArg ? *nowArg : now());
    // Counts calendar days, not 24-hour spans: 23:50 seen at 00:10 is already yesterday. A future
    // day gives a negative count, matches neither case below and prints as a date.
    const qint64 d = daysBetween(local.date(), current.date());
    if (d == 0) {
        return time(local);
    }
    if (d == 1) {
        return _l10n.formatYesterday();
    }
    return local.date().year() == current.date().year() ? dateShort(local) : date(local);
}

// Reads the clock once and hands that instant to listTime(), so both decisions use the same
// moment.
QString AppFormats::ago(const QDateTime &t) const {
    const QDateTime current = now();
    const qint64 elapsedUs = t.msecsTo(current) * 1000;
    // Also catches future times, whose elapsed value is negative, so a slightly fast remote clock
    // reads as now.
    if (elapsedUs < 60LL * 1000000) {
        return _l10n.formatAgoNow();
    }
    if (elapsedUs < 3600LL * 1000000) {
        return _l10n.formatAgoMinutes(elapsedUs / (60LL * 1000000));
    }
    // The bound is one microsecond short of 24 hours. Elapsed time comes in whole milliseconds, so
    // 23:59:59.999 still counts as 23 hours and exactly 24 hours goes to listTime().
    if (elapsedUs > 86399999999LL) {
        return listTime(t, current);
    }
    return _l10n.formatAgoHours(elapsedUs / (3600LL * 1000000));
}

QString AppFormats::dayLabel(const QDateTime &t) const {
    const QDateTime local = toLocalWall(t);
    const QDate today = localDateOf(now());
    const qint64 d = daysBetween(local.date(), today);
    if (d == 0) {
        return _l10n.formatToday();
    }
    if (d == 1) {
        return _l10n.formatYesterday();
    }
    // The year appears when it differs from the current one, for past and future days alike.
    return dateLong(local, local.date().year() != today.year());
}

// Shows at most the two largest non-zero units and drops the rest without rounding. 90061 seconds
// is 1 day, 1 hour, 1 minute and 1 second, and prints the day and the hour. The two need not be
// adjacent: 86700 seconds gives 1 day and 5 minutes. Anything under a second prints as 0 seconds.
QString AppFormats::duration(std::chrono::microseconds d) const {
    const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    const qint64 days = totalSeconds / 86400;
    const qint64 hours = (totalSeconds / 3600) % 24;
    const qint64 minutes = (totalSeconds / 60) % 60;
    const qint64 seconds = totalSeconds % 60;
    QStringList parts;
    if (days != 0) {
        parts << _l10n.formatDurationDays(days);
    }
    if (hours != 0) {
        parts << _l10n.formatDurationHours(hours);
    }
    if (minutes != 0) {
        parts << _l10n.formatDurationMinutes(minutes);
    }
    if (seconds != 0) {
        parts << _l10n.formatDurationSeconds(seconds);
    }
    if (parts.isEmpty()) {
        return _l10n.formatDurationSeconds(0);
    }
    if (parts.size() == 1) {
        return parts.first();
    }
    return _l10n.formatDurationPair(parts[0], parts[1]);
}

QString AppFormats::countdown(std::chrono::microseconds d) const {
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A countdown that has run out shows 0:00, never a negative time.
    const qint64 s = ms <= 0 ? 0 : (ms + 999) / 1000;
    return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString AppFormats::weekdayShort(int weekday) const {
    std::lock_guard lock(icuMutex());
    int32_t count = 0;
    const icu::UnicodeString *names = localeData(_dataName).symbols->getWeekdays(
        count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::ABBREVIATED);
    // The double modulo accepts any integer, negative ones included. Monday, 1, gives 2; Sunday
    // gives 1 whether passed as 7 or 0. Slot 0 of ICU's array is unused, hence the added 1.
    const int index = ((weekday % 7) + 7) % 7 + 1;  // ICU: 1 = Sunday
    return index < count ? fromIcu(names[index]) : QString();
}

QString AppFormats::weekdayNarrow(int weekday) const {
    std::lock_guard lock(icuMutex());
    int32_t count = 0;
    const icu::UnicodeString *names = localeData(_dataName).symbols->getWeekdays(
        count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::NARROW);
    const int index = ((weekday % 7) + 7) % 7 + 1;
    return index < count ? fromIcu(names[index]) : QString();
}

// ICU's Sunday, 1, becomes 6 % 7 + 1 = 7; its Monday, 2, becomes 1; its Saturday, 7, becomes 6.
int AppFormats::firstDayOfWeek() const {
    int icuDay;
    {
        std::lock_guard lock(icuMutex());
        icuDay = localeData(_dataName).firstDayIcu;
    }
    // ICU counts 1 = Sunday .. 7 = Saturday; ours 1 = Monday .. 7 = Sunday.
    return (icuDay + 5) % 7 + 1;
}

// Lists the seven days in display order, numbered 1 for Monday to 7 for Sunday. For a week
// starting on Sunday, `first` is 6 and the result is 7, 1, 2, 3, 4, 5, 6. The values can be passed
// straight to weekdayShort() and weekdayNarrow().
QList<int> AppFormats::weekdays() const {
    const int first = firstDayOfWeek() - 1;  // 0 = Monday
    QList<int> out;
    for (int i = 0; i < 7; ++i) {
        out << (i + first) % 7 + 1;
    }
    return out;
}

// Gives the locale whose data is really used, which can differ from the requested one after a
// fallback in intlLocaleFor().
Locale AppFormats::formatLocale() const {
    const QStringList parts = _dataName.split(QLatin1Char('_'));
    if (parts.size() == 1) {
        return Locale(parts[0]);
    }
    // Script codes have four letters and regions two letters or three digits, so the length tells
    // them apart: sr_Latn carries a script, es_419 a region.
    if (parts[1].size() == 4) {
        return Locale::withScript(parts[0], parts[1]);
    }
    return Locale(parts[0], parts[1]);
}

}  // namespace vantery
