#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <chrono>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// The locale data name ("en", "es_419", "fr_CA", "sr_Latn") whose CLDR patterns format
// values for `locale`.
QString intlLocaleFor(const Locale &locale);

// Makes the locale data of `locale` (intlLocaleFor) the process-wide default of the
// formatting libraries (ICU and QLocale), so formatting that names no locale follows the
// user's language. UI thread, before screens of the new language format anything.
void setDefaultFormattingLocale(const Locale &locale);

// True when both times fall on the same calendar date in local time.
bool isSameLocalDay(const QDateTime &a, const QDateTime &b);

// Numbers, sizes, dates, times, ranges, relative times, durations and weekday names as
// text for the user, in one locale. A value: build one where it is needed.
// Weekday numbers are 1 = Monday .. 7 = Sunday.
class AppFormats {
public:
    AppFormats(AppLocalizations l10n, Locale locale, NowFn clock = {}, bool use24HourFormat = false);

    // From the nearest localisation scope and clock at or above `context`.
    static AppFormats of(const QObject *context);

    const Locale &locale() const { return _locale; }
    const QString &localeDataName() const { return _dataName; }
    const AppLocalizations &l10n() const & { return _l10n; }
    // A temporary's texts are handed out by value, so `const auto &t = AppFormats::of(w).l10n();` is safe.
    AppLocalizations l10n() const && { return _l10n; }
    bool use24HourFormat() const { return _use24; }

    QString number(double x) const;
    QString number(qint64 x) const;
    QString number(int x) const { return number(qint64(x)); }
    QString decimal(double x, int maxDigits = 1) const;
    QString percent(double fraction) const;
    QString fileSize(qint64 bytes) const;
    QString list(const QStringList &items) const;

    // Dates are formatted in the date-time's own time zone.
    QString date(const QDateTime &t) const;
    QString dateShort(const QDateTime &t) const;
    QString monthYear(const QDateTime &t) const;
    QString dateWithWeekday(const QDateTime &t) const;
    QString dateLong(const QDateTime &t, bool withYear = true) const;
    QString dateRange(const QDateTime &a, const QDateTime &b) const;

    // Times are formatted in local time.
    QString time(const QDateTime &t) const;
    QString compactTime(const QDateTime &t) const;
    QString wallTime(int hour, int minute) const;
    QString timeRange(const QDateTime &a, const QDateTime &b) const;
    QString dateTimeShort(const QDateTime &t) const;

    QString listTime(const QDateTime &t, std::optional<QDateTime> now = std::nullopt) const;
    QString ago(const QDateTime &t) const;
    QString dayLabel(const QDateTime &t) const;

    QString duration(std::chrono::microseconds d) const;
    QString countdown(std::chrono::microseconds d) const;

    QString weekdayShort(int weekday) const;
    QString weekdayNarrow(int weekday) const;
    QList<int> weekdays() const;
    int firstDayOfWeek() const;
    // The locale data name as a locale: "sr_Latn" -> sr with script Latn, "es_419" -> es, region 419.
    Locale formatLocale() const;

private:
    QDateTime now() const;
    QString formatSkeleton(const QDateTime &wall, const char16_t *skeleton) const;
    QString timePattern(const QDateTime &local) const;

    AppLocalizations _l10n;
    Locale _locale;
    QString _dataName;
    NowFn _clock;
    bool _use24;
};

}  // namespace vantery
