#pragma once

// Dates without a time of day (a calendar day, compared as days) and their text form yyyy-mm-dd.

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <stdexcept>

namespace vantery {

class DateFormatException : public std::runtime_error {
public:
    explicit DateFormatException(QString message_)
        : std::runtime_error("date format error"), message(std::move(message_)) {}
    QString message;
};

// The year, month and day of an ISO 8601 date or date-time text, as written; anything else
// throws DateFormatException.
QDate parseDate(const QString &text);
// yyyy-mm-dd, the year padded to four digits.
QString formatDate(const QDate &date);
// The calendar day of a date-time as it reads itself (in its own zone or offset).
QDate dateOf(const QDateTime &dateTime);
// Out-of-range days and months roll over: day 32 of January is 1 February.
QDate calendarDate(int year, int month, int day);

}  // namespace vantery
