/*
 * Converts between calendar days and their text, and builds days from year, month and day numbers
 * that may lie out of range.
 */
#include "vantery/core/models/time/calendar_dates.h"

#include <QtCore/QRegularExpression>

namespace vantery {

QDate parseDate(const QString &text) {
    // The date part of an ISO 8601 date or date-time ("2025-03-09", "2025-03-09T10:00:00Z").
    static const QRegularExpression iso(QStringLiteral("^([+-]?\\d{4,6})-(\\d{2})-(\\d{2})(?:[T ].*)?$"));
    const QRegularExpressionMatch m = iso.match(text.trimmed());
    if (m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        // The pattern checks only the shape, so 2025-02-30 gets this far and is refused here.
        if (date.isValid()) return date;
    }
    throw DateFormatException(QStringLiteral("Not a date: ") + text);
}

QString formatDate(const QDate &date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QDate dateOf(const QDateTime &dateTime) { return dateTime.date(); }

QDate calendarDate(int year, int month, int day) {
    // Months first, then days, as date arithmetic normalises them.
    const int monthIndex = (month - 1) % 12;
    // Division truncates toward zero, so a negative index needs one more year taken off: month 0
    // of 2025 gives index -1, year 2024 and month 12.
    const int y = year + (month - 1) / 12 - (monthIndex < 0 ? 1 : 0);
    const int mo = (monthIndex + 12) % 12 + 1;
    return QDate(y, mo, 1).addDays(day - 1);
}

}  // namespace vantery
