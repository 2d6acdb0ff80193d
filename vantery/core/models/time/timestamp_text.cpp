/*
 * Turns microseconds since the epoch into UTC text and back. The parser walks the text once with a
 * single index, through date, time, fraction and zone, and throws at the first part that does not
 * fit. Whole seconds and the fraction are kept apart until the final sum, with the fraction
 * counted forward from the second, so text and number agree on both sides of the epoch.
 */
#include "vantery/core/models/time/timestamp_text.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <QtCore/QTimeZone>
#include <optional>

namespace vantery {

namespace {
// False rather than out of bounds when the text is too short, so the parser can probe for optional
// parts. isDigit also accepts digits of other scripts, which number() would misread, hence the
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

int number(const QString &s, qsizetype at, qsizetype count) {
    int out = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        out = out * 10 + (s[i].unicode() - '0');
    }
    return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last, so the month formula needs no
    // leap year case. 1970-01-01 becomes year 1969 with day of year 306, and its day count comes
    // to 719468, which the return line takes off to give 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

[[noreturn]] void notADate(QStringView text) { throw TimestampFormatException(text.toString()); }
}  // namespace

QString formatTimestampMicros(qint64 micros) {
    // Floor division, so that times before the epoch keep a positive fraction.
    const qint64 seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    // Never negative: -1 gives second -1 and fraction 999999, printed as
    // 1969-12-31T23:59:59.999999Z.
    const qint64 fraction = micros - seconds * 1000000;
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char('.') + QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

qint64 parseTimestampMicros(QStringView raw, ZonelessTime zoneless) {
    const QString s = raw.trimmed().toString();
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
    // Six digits at most keeps the result of number() well inside an int.
    if (yearDigits < 4 || yearDigits > 6) {
        notADate(raw);
    }
    int year = number(s, i, yearDigits) * (negativeYear ? -1 : 1);
    i += yearDigits;
    if (i >= s.size() || s[i] != QLatin1Char('-') || !digitsAt(s, i + 1, 2)) {
        notADate(raw);
    }
    const int month = number(s, i + 1, 2);
    i += 3;
    if (i >= s.size() || s[i] != QLatin1Char('-') || !digitsAt(s, i + 1, 2)) {
        notADate(raw);
    }
    const int day = number(s, i + 1, 2);
    i += 3;
    const QDate date(year, month, day);
    // QDate knows month lengths and leap years, so 2025-02-29 fails here.
    if (!date.isValid()) {
        notADate(raw);
    }
    int hour = 0, minute = 0, second = 0;
    qint64 fractionMicros = 0;
    if (i < s.size()) {
        if (s[i] != QLatin1Char('T') && s[i] != QLatin1Char('t') && s[i] != QLatin1Char(' ')) {
            notADate(raw);
        }
        ++i;
        if (!digitsAt(s, i, 2)) {
            notADate(raw);
        }
        hour = number(s, i, 2);
        i += 2;
        if (i < s.size() && s[i] == QLatin1Char(':')) {
            ++i;
        }
        // Minutes and seconds may be left out and stay 0, and the colons are optional: T09, T0930
        // and T09:30:00 are all read.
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
                        if (digits < 6) {
                            fractionMicros = fractionMicros * 10 + (s[i].unicode() - '0');
                        }
                        ++digits;
                        ++i;
                    }
                    if (digits == 0) {
                        notADate(raw);
                    }
                    // Pads a short fraction to microseconds: .5 is read as 5 and becomes 500000.
                    for (qsizetype d = digits; d < 6; ++d) {
                        fractionMicros *= 10;
                    }
                }
            }
        }
        if (hour > 24 || minute > 59 || second > 59) {
            notADate(raw);
        }
    }
    // Stays empty when no zone is written, which is not the same as an offset of 0: only then does
    // zoneless decide.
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
                notADate(raw);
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
        // Text left after the zone makes the whole value invalid.
        if (i != s.size()) {
            notADate(raw);
        }
    }
    // 24:00 is the end of the day.
    const bool endOfDay = hour == 24;
    // QTime has no hour 24, so 2025-03-04T24:00 becomes 00:00 on 2025-03-05.
    const QTime time(endOfDay ? 0 : hour, minute, second);
    const QDate actualDate = endOfDay ? date.addDays(1) : date;
    qint64 seconds;
    if (offsetSeconds) {
        // The offset is taken off to reach UTC: 10:00+02:00 gives 08:00.
        seconds = daysFromCivil(actualDate.year(), unsigned(actualDate.month()), unsigned(actualDate.day())) * 86400 +
                  time.msecsSinceStartOfDay() / 1000 - *offsetSeconds;
    } else if (zoneless == ZonelessTime::local) {
        // The system zone's offset depends on the date, so QDateTime works it out instead of the
        // day arithmetic.
        seconds = QDateTime(actualDate, time, Qt::LocalTime).toSecsSinceEpoch();
    } else {
        seconds = daysFromCivil(actualDate.year(), unsigned(actualDate.month()), unsigned(actualDate.day())) * 86400 +
                  time.msecsSinceStartOfDay() / 1000;
    }
    return seconds * 1'000'000 + fractionMicros;
}

}  // namespace vantery
