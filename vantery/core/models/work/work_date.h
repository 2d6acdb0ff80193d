#pragma once

// Calendar dates without time or zone ("YYYY-MM-DD"), the relative and fixed bounds filters
// store, their ranges, and the due state of an item.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <optional>
#include <variant>

#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

struct WorkDate {
    int year = 1970;
    int month = 1;
    int day = 1;

    // "YYYY-MM-DD" at the start of the text (a backend timestamp gives its date); a calendar date
    // that does not exist fails with WorkFormatException "not a date: " + text.
    static WorkDate parse(const QString &text);
    static std::optional<WorkDate> tryParse(const QString &text);
    // The date of the instant in its own zone.
    static WorkDate fromDateTime(const QDateTime &dateTime);

    QString toJson() const;
    int compareTo(const WorkDate &other) const;
    bool isBefore(const WorkDate &other) const { return compareTo(other) < 0; }
    bool isAfter(const WorkDate &other) const { return compareTo(other) > 0; }
    WorkDate addDays(qint64 n) const;
    qint64 daysUntil(const WorkDate &other) const;
    QDateTime toUtc() const;

    friend bool operator==(const WorkDate &, const WorkDate &) = default;
    friend auto operator<=>(const WorkDate &, const WorkDate &) = default;
};

enum class WorkDateUnit { day, week };

struct WorkRelativeDate {
    int amount = 0;
    WorkDateUnit unit = WorkDateUnit::day;
    friend bool operator==(const WorkRelativeDate &, const WorkRelativeDate &) = default;
};

struct WorkAbsoluteDate {
    WorkDate date;
    friend bool operator==(const WorkAbsoluteDate &, const WorkAbsoluteDate &) = default;
};

// "today", a signed amount of days or weeks ("+3d", "-2w"), or a fixed date.
class WorkDateBound {
public:
    WorkDateBound(WorkRelativeDate relative) : _value(relative) {}
    WorkDateBound(WorkAbsoluteDate absolute) : _value(absolute) {}

    // Fails with WorkFormatException "not a date bound: " + text.
    static WorkDateBound parse(const QString &text);
    static std::optional<WorkDateBound> tryParse(const Json &value);

    QString toJson() const;
    const WorkRelativeDate *relative() const { return std::get_if<WorkRelativeDate>(&_value); }
    const WorkAbsoluteDate *absolute() const { return std::get_if<WorkAbsoluteDate>(&_value); }
    friend bool operator==(const WorkDateBound &, const WorkDateBound &) = default;

private:
    std::variant<WorkRelativeDate, WorkAbsoluteDate> _value;
};

struct WorkDateRange {
    std::optional<WorkDateBound> after;
    std::optional<WorkDateBound> before;

    // Absent unless a map with at least one readable bound.
    static std::optional<WorkDateRange> fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const WorkDateRange &, const WorkDateRange &) = default;
};

struct WorkDayRange {
    std::optional<WorkDate> after;
    std::optional<WorkDate> before;

    static WorkDayRange resolve(const WorkDateRange &range, const WorkDate &today);
    friend bool operator==(const WorkDayRange &, const WorkDayRange &) = default;
};

enum class WorkDueState { none, overdue, today, soon, later };

// A date column: null, or a text of a date; anything else fails the row.
std::optional<WorkDate> rowDateOrNull(const WorkRowRef &row, const char *key);
WorkDate workToday(const QDateTime &now);
// Midnight starting `date`: in UTC when `now` is a UTC time, else in the local zone; as UTC.
QDateTime workDayStart(const WorkDate &date, const QDateTime &now);
WorkDueState workDueState(const std::optional<WorkDate> &dueDate, const WorkDate &today, WorkStatusCategory category);

}  // namespace vantery::work
