/*
 * Converts timestamps between server JSON, ISO-style text, QDateTime and a signed count of
 * microseconds since the epoch. A JSON value enters through timestampMicros, which hands text to
 * parseTimestampMicros and takes numbers as microseconds already. The parser walks the text once
 * with a single index, each step relying on the bounds checks of the one before. Text that does
 * not fit raises ServerValueFormatException instead of giving an empty result. QDateTime holds
 * milliseconds, so only the integer and text forms keep full microseconds.
 */
#include "vantery/core/local_db/mappers/timestamps.h"

#include <QtCore/QDate>
#include <QtCore/QTime>
#include <QtCore/QTimeZone>
#include <cmath>

namespace vantery::local_db {

namespace {
// Equals 100,000,000 days of 86,400 seconds on either side of the epoch, which still fits in a
// qint64.
constexpr qint64 kMaxMicros = 8'640'000'000'000'000'000LL;

// The bounds check comes first, so callers may pass an index at or past the end. QChar::isDigit
// also accepts digits of other scripts, which number() would turn into wrong values, hence the
// ASCII test.
bool digitsAt(const QString &s, qsizetype at, qsizetype count) {
    if (at + count > s.size()) {
        return false;
    }
    for (qsizetype i = at; i < at + count; ++i) {
        if (!s[i].isDigit() || s[i].unicode() > 127) {
            return false;
        }
    }
    return true;
}

// Checks nothing itself: the range must already have been proven to hold ASCII digits. Callers
// pass at most six, so the int cannot overflow.
int number(const QString &s, qsizetype at, qsizetype count) {
    int out = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        out = out * 10 + (s[i].unicode() - '0');
    }
    return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls last. For 2024-03-01 the era is 5, yoe 24, doy 0 and doe 8766, giving 730485 +
    // 8766 - 719468 = 19783.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down: year -1
    // gives era -1 and yoe 399, keeping yoe within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

[[noreturn]] void notADate() { throw ServerValueFormatException(QStringLiteral("Invalid date format")); }
}  // namespace

// The result is a multiple of 1000, so a trip through fromMicros and back drops the last three
// digits: 1234567 returns as 1234000.
qint64 toMicros(const QDateTime &time) { return time.toMSecsSinceEpoch() * 1000; }

QDateTime fromMicros(qint64 micros) {
    if (micros > kMaxMicros || micros < -kMaxMicros) {
        throw TimeRangeException(QStringLiteral("microsecondsSinceEpoch"));
    }
    // Floor division, so times before the epoch keep their millisecond.
    qint64 ms = micros / 1000;
    // Division truncates toward zero: -1500 gives -1 with remainder -500, and the decrement makes
    // it -2.
    if (micros % 1000 < 0) {
        --ms;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<QDateTime> fromMicrosOrNull(std::optional<qint64> micros) {
    if (!micros) {
        return std::nullopt;
    }
    return fromMicros(*micros);
}

QString formatTimestampMicros(qint64 micros) {
    // Floor division, so that times before the epoch keep a positive fraction.
    const qint64 seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    // Lies between 0 and 999999 because seconds was rounded down: -1 gives second -1 and fraction
    // 999999, printed as 1969-12-31T23:59:59.999999Z.
    const qint64 fraction = micros - seconds * 1000000;
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char('.') + QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

qint64 parseTimestampMicros(const QString &raw) {
    const QString s = raw.trimmed();
    // Date: YYYY-MM-DD (a sign and more year digits are accepted as the ISO extended form).
    qsizetype i = 0;
    bool negativeYear = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negativeYear = s[i] == QLatin1Char('-');
        ++i;
    }
    qsizetype yearDigits = 0;
    while (i + yearDigits < s.size() && s[i + yearDigits].isDigit() && s[i + yearDigits].unicode() < 128) {
        ++yearDigits;
    }
    // Also rejects dates without hyphens, since 20240301 reads as eight year digits.
    if (yearDigits < 4 || yearDigits > 6) {
        notADate();
    }
    int year = number(s, i, yearDigits) * (negativeYear ? -1 : 1);
    i += yearDigits;
    if (i >= s.size() || s[i] != QLatin1Char('-') || !digitsAt(s, i + 1, 2)) {
        notADate();
    }
    const int month = number(s, i + 1, 2);
    i += 3;
    if (i >= s.size() || s[i] != QLatin1Char('-') || !digitsAt(s, i + 1, 2)) {
        notADate();
    }
    const int day = number(s, i + 1, 2);
    i += 3;
    const QDate date(year, month, day);
    // QDate knows month lengths and leap years, so 2023-02-29 stops here.
    if (!date.isValid()) {
        notADate();
    }
    int hour = 0, minute = 0, second = 0;
    qint64 fractionMicros = 0;
    if (i < s.size()) {
        // A zone directly after the date, as in 2024-03-01Z, is refused: a time has to come first.
        if (s[i] != QLatin1Char('T') && s[i] != QLatin1Char('t') && s[i] != QLatin1Char(' ')) {
            notADate();
        }
        ++i;
        if (!digitsAt(s, i, 2)) {
            notADate();
        }
        hour = number(s, i, 2);
        i += 2;
        if (i < s.size() && s[i] == QLatin1Char(':')) {
            ++i;
        }
        // Minutes and seconds may be left out and stay 0. In T10+02 the sign fails this test and
        // is left for the zone step.
        if (digitsAt(s, i, 2)) {
            minute = number(s, i, 2);
            i += 2;
            if (i < s.size() && s[i] == QLatin1Char(':')) {
                ++i;
            }
            if (digitsAt(s, i, 2)) {
                second = number(s, i, 2);
                i += 2;
                if (i < s.size() && (s[i] == QLatin1Char('.') || s[i] == QLatin1Char(','))) {
                    ++i;
                    qsizetype digits = 0;
                    while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) {
                        // Digits past the sixth are consumed but dropped, so the fraction is
                        // truncated, not rounded: .1234567 gives 123456.
                        if (digits < 6) {
                            fractionMicros = fractionMicros * 10 + (s[i].unicode() - '0');
                        }
                        ++digits;
                        ++i;
                    }
                    if (digits == 0) {
                        notADate();
                    }
                    // Scales short fractions up to microseconds: .5 is read as 5 and multiplied by
                    // ten five times, giving 500000.
                    for (qsizetype d = digits; d < 6; ++d) {
                        fractionMicros *= 10;
                    }
                }
            }
        }
        if (hour > 24 || minute > 59 || second > 59) {
            notADate();
        }
    }
    // Stays empty when the text names no zone, which is different from an offset of 0 and selects
    // local time below.
    std::optional<int> offsetSeconds;
    if (i < s.size()) {
        // Zone: Z, or +HH, +HHMM, +HH:MM, with an optional blank before it.
        if (s[i] == QLatin1Char(' ')) {
            ++i;
        }
        if (i < s.size() && (s[i] == QLatin1Char('Z') || s[i] == QLatin1Char('z'))) {
            offsetSeconds = 0;
            ++i;
        } else if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
            const int sign = s[i] == QLatin1Char('-') ? -1 : 1;
            ++i;
            if (!digitsAt(s, i, 2)) {
                notADate();
            }
            int offH = number(s, i, 2);
            i += 2;
            int offM = 0;
            if (i < s.size() && s[i] == QLatin1Char(':')) {
                ++i;
            }
            if (digitsAt(s, i, 2)) {
                offM = number(s, i, 2);
                i += 2;
            }
            offsetSeconds = sign * (offH * 3600 + offM * 60);
        }
        // Leftover characters make the whole text invalid, so a valid beginning is not enough.
        if (i != s.size()) {
            notADate();
        }
    }
    // 24:00 is the end of the day.
    const bool endOfDay = hour == 24;
    const QTime time(endOfDay ? 0 : hour, minute, second);
    // addDays carries over month and year ends: 2024-02-29T24:00Z becomes 2024-03-01T00:00Z.
    const QDate actualDate = endOfDay ? date.addDays(1) : date;
    qint64 seconds;
    if (offsetSeconds) {
        // The offset is subtracted to reach UTC: 2024-03-01T02:00+02:00 is 19783 * 86400 + 7200 -
        // 7200 = 1709251200 seconds.
        seconds = daysFromCivil(actualDate.year(), unsigned(actualDate.month()), unsigned(actualDate.day())) * 86400 +
                  time.msecsSinceStartOfDay() / 1000 - *offsetSeconds;
    } else {
        // Without a zone, and so for a date alone too, the result depends on the time zone of the
        // device.
        const QDateTime local(actualDate, time, Qt::LocalTime);
        seconds = local.toSecsSinceEpoch();
    }
    return seconds * 1'000'000 + fractionMicros;
}

std::optional<qint64> timestampMicros(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::String: {
            const QString text = value.toString();
            // Only truly empty text counts as no value. Text of blanks alone goes on to the
            // parser, which trims it and throws.
            if (text.isEmpty()) {
                return std::nullopt;
            }
            return parseTimestampMicros(text);
        }
        case QJsonValue::Double: {
            // The minimum serves as a marker for a number that is not a whole qint64. Such a
            // number is then cut toward zero, so 1.5 gives 1.
            const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
            if (whole != std::numeric_limits<qint64>::min()) {
                return whole;
            }
            return qint64(std::trunc(value.toDouble()));
        }
        // Null, a missing value, booleans, arrays and objects all end here as no value, without an
        // exception.
        default:
            return std::nullopt;
    }
}

}  // namespace vantery::local_db
