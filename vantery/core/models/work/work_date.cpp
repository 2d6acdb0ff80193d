/*
 * Does calendar arithmetic on plain year, month and day values, and reads and writes the dates,
 * bounds and ranges built from them. Parsing checks, day shifts and distances go through a count
 * of days since 1970-01-01, made by daysFromCivil and undone by civilFromDays. Relative bounds
 * such as "+2w" stay relative until WorkDayRange::resolve is given a day to count from. The strict
 * parsers throw WorkFormatException, while the optional JSON readers turn a bad bound into no
 * value.
 */
#include "vantery/core/models/work/work_date.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

namespace vantery::work {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, with month and day overflow carried.
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d) {
    // Carry the month into the year first.
    const qint64 months = y * 12 + (m - 1);
    // Division rounds down for negative values too, so that month stays within 1 to 12: month 13
    // of 2023 becomes month 1 of 2024.
    y = months >= 0 ? months / 12 : -((-months + 11) / 12);
    m = months - y * 12 + 1;
    // Years are counted from March here, which puts the leap day at the very end; January and
    // February belong to the year before.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    // This is the offset of the month's first day from 1 March. The day is added only in the
    // return, which lets it run past the month's end: 2023-02-30 comes out as 2023-03-02.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 is the distance from 0000-03-01 to
    // 1970-01-01, which therefore gives 0.
    return era * 146097 + doe - 719468 + (d - 1);
}

WorkDate civilFromDays(qint64 z) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // The corrections take out the leap days, so that the last day of a leap cycle is not counted
    // into the next year.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 y = yoe + era * 400;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 d = doy - (153 * mp + 2) / 5 + 1;
    const qint64 m = mp + (mp < 10 ? 3 : -9);
    // Undoes the March start: January and February go back to the following calendar year.
    return WorkDate{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

qint64 epochDays(const WorkDate &d) { return daysFromCivil(d.year, d.month, d.day); }

}  // namespace

// The pattern has no end anchor, so a timestamp that begins with a date is accepted and its tail
// ignored.
std::optional<WorkDate> WorkDate::tryParse(const QString &text) {
    // The service writes a year past 9999 with all its digits (up to 5874897, its last).
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4,7})-([0-9]{2})-([0-9]{2})"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const WorkDate raw{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
    const WorkDate carried = civilFromDays(epochDays(raw));
    // A day or month that does not exist changes on the way through the day count: 2023-02-30
    // returns as 03-02 and is refused.
    if (carried.month != raw.month || carried.day != raw.day) {
        return std::nullopt;
    }
    return raw;
}

WorkDate WorkDate::parse(const QString &text) {
    const auto date = tryParse(text);
    if (!date) {
        throw WorkFormatException(QStringLiteral("not a date: ") + text);
    }
    return *date;
}

// Takes the day as it reads in the time zone of the value itself, without converting it.
WorkDate WorkDate::fromDateTime(const QDateTime &dateTime) {
    const QDate d = dateTime.date();
    return WorkDate{d.year(), d.month(), d.day()};
}

QString WorkDate::toJson() const {
    const QLatin1Char zero('0');
    // The widths are minimums, so year 7 is written as 0007 and a five-digit year keeps all its
    // digits.
    return QStringLiteral("%1-%2-%3").arg(year, 4, 10, zero).arg(month, 2, 10, zero).arg(day, 2, 10, zero);
}

int WorkDate::compareTo(const WorkDate &other) const {
    if (year != other.year) {
        return year < other.year ? -1 : 1;
    }
    if (month != other.month) {
        return month < other.month ? -1 : 1;
    }
    if (day != other.day) {
        return day < other.day ? -1 : 1;
    }
    return 0;
}

WorkDate WorkDate::addDays(qint64 n) const { return civilFromDays(epochDays(*this) + n); }

qint64 WorkDate::daysUntil(const WorkDate &other) const { return epochDays(other) - epochDays(*this); }

QDateTime WorkDate::toUtc() const { return QDateTime::fromSecsSinceEpoch(epochDays(*this) * 86400, Qt::UTC); }

// Accepts "today", a signed count such as "-3d" or "+2w", or a whole date. The sign is required,
// so "3d" throws.
WorkDateBound WorkDateBound::parse(const QString &text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("today")) {
        return WorkRelativeDate{0, WorkDateUnit::day};
    }
    static const QRegularExpression relative(QStringLiteral("^([+-])([0-9]{1,4})([dw])$"));
    if (const auto m = relative.match(t); m.hasMatch()) {
        int amount = m.captured(2).toInt();
        if (m.captured(1) == QLatin1String("-")) {
            amount = -amount;
        }
        return WorkRelativeDate{amount, m.captured(3) == QLatin1String("w") ? WorkDateUnit::week : WorkDateUnit::day};
    }
    // Stricter than WorkDate::tryParse: a time after the date or a year of five digits is refused.
    static const QRegularExpression absolute(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (absolute.match(t).hasMatch()) {
        // A date of the right shape that does not exist, such as 2023-02-30, falls through to the
        // throw.
        if (const auto date = WorkDate::tryParse(t)) {
            return WorkAbsoluteDate{*date};
        }
    }
    throw WorkFormatException(QStringLiteral("not a date bound: ") + text);
}

std::optional<WorkDateBound> WorkDateBound::tryParse(const Json &value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    try {
        return parse(toQString(value));
    } catch (const WorkFormatException &) {
        return std::nullopt;
    }
}

QString WorkDateBound::toJson() const {
    if (const auto *a = absolute()) {
        return a->date.toJson();
    }
    const auto *r = relative();
    // Zero days is written as "today", so "+0d" does not keep its spelling; zero weeks stays
    // "+0w".
    if (r->amount == 0 && r->unit == WorkDateUnit::day) {
        return QStringLiteral("today");
    }
    return (r->amount < 0 ? QStringLiteral("-") : QStringLiteral("+")) + QString::number(std::abs(r->amount)) +
           (r->unit == WorkDateUnit::week ? QStringLiteral("w") : QStringLiteral("d"));
}

// An end that cannot be read is dropped and the other kept: an after of "+2w" with a before of 5
// gives a range with only after. If neither end remains there is no range.
std::optional<WorkDateRange> WorkDateRange::fromJson(const Json &value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    WorkDateRange range;
    if (const auto it = value.find("after"); it != value.end()) {
        range.after = WorkDateBound::tryParse(*it);
    }
    if (const auto it = value.find("before"); it != value.end()) {
        range.before = WorkDateBound::tryParse(*it);
    }
    if (!range.after && !range.before) {
        return std::nullopt;
    }
    return range;
}

Json WorkDateRange::toJson() const {
    Json out = Json::object();
    if (after) {
        out["after"] = after->toJson().toStdString();
    }
    if (before) {
        out["before"] = before->toJson().toStdString();
    }
    return out;
}

WorkDayRange WorkDayRange::resolve(const WorkDateRange &range, const WorkDate &today) {
    const auto one = [&today](const std::optional<WorkDateBound> &bound) -> std::optional<WorkDate> {
        if (!bound) {
            return std::nullopt;
        }
        if (const auto *a = bound->absolute()) {
            return a->date;
        }
        const auto *r = bound->relative();
        // With today at 2024-05-06, "-1w" is -1 times 7 days, which gives 2024-04-29.
        return today.addDays(static_cast<qint64>(r->amount) * (r->unit == WorkDateUnit::week ? 7 : 1));
    };
    return WorkDayRange{one(range.after), one(range.before)};
}

WorkDate workToday(const QDateTime &now) { return WorkDate::fromDateTime(now); }

// `now` only chooses the zone, and its time is not used. Any setting other than UTC takes midnight
// in the machine's local zone; at two hours ahead of UTC, 2024-05-06 starts at 22:00 UTC on the
// 5th.
QDateTime workDayStart(const WorkDate &date, const QDateTime &now) {
    if (now.timeSpec() == Qt::UTC) {
        return date.toUtc();
    }
    return QDateTime(QDate(date.year, date.month, date.day), QTime(0, 0), Qt::LocalTime).toUTC();
}

WorkDueState workDueState(const std::optional<WorkDate> &dueDate, const WorkDate &today, WorkStatusCategory category) {
    if (!dueDate || isClosed(category)) {
        return WorkDueState::none;
    }
    const qint64 d = today.daysUntil(*dueDate);
    if (d < 0) {
        return WorkDueState::overdue;
    }
    if (d == 0) {
        return WorkDueState::today;
    }
    // Soon covers 1 to 7 days ahead; the eighth day is later.
    return d <= 7 ? WorkDueState::soon : WorkDueState::later;
}

std::optional<WorkDate> rowDateOrNull(const WorkRowRef &row, const char *key) {
    // A cell found here that holds no text counts as no date. Text that is not a date throws, here
    // as in the JSON branch below, so bad data is not mistaken for a missing date.
    if (const WorkCell *c = textOrNullCell(row, key)) {
        const auto *t = std::get_if<QString>(c);
        return t ? std::optional(WorkDate::parse(*t)) : std::nullopt;
    }
    const Json &v = rowValue(row, key);
    if (v.is_null()) {
        return std::nullopt;
    }
    if (v.is_string()) {
        return WorkDate::parse(toQString(v));
    }
    throw WorkFormatException(QString::fromUtf8(key) + QStringLiteral(": expected a date, got ") + jsonTextForm(v));
}

}  // namespace vantery::work
