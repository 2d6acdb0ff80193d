/*
 * Holds the rules for working hours and holidays: on which days a block applies, which dates a
 * window spans, what is wrong with a draft, and who may edit a holiday. A draft is checked with
 * validate and turned into columns with toRow. The two do not call each other, so toRow writes
 * whatever the draft holds, and a caller has to validate first. Both trim text in the same way, so
 * the length that is checked is the length that is written.
 */
#include "vantery/features/schedule/domain/schedule_records.h"

#include <QtCore/QJsonArray>
#include <algorithm>

#include "vantery/core/models/time/calendar_dates.h"

namespace vantery::schedule {

bool WorkSchedule::appliesOn(const QDate &date) const {
    // Without effectiveUntil the block goes on with no last day.
    return weekdays.contains(date.dayOfWeek()) && date >= effectiveFrom && (!effectiveUntil || date <= *effectiveUntil);
}

DateWindow DateWindow::around(const QDateTime &first, const QDateTime &last) {
    return DateWindow{dateOf(first).addDays(-92), dateOf(last).addDays(92)};
}

bool DateWindow::contains(const QDateTime &first, const QDateTime &last) const {
    // Both days must lie inside. An end at midnight counts with its own date here, unlike in
    // isoWeekNumbers.
    return dateOf(first) >= from && dateOf(last) <= until;
}

QString DateWindow::toString() const {
    return QStringLiteral("DateWindow(") + formatDate(from) + QChar(0x2013) + formatDate(until) + u')';
}

std::optional<QString> ScheduleDraft::cleanNote() const {
    const QString trimmed = note.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Returns at the first failure, so the order of the checks decides which problem is reported.
// unknownTimeZone does not come from here.
std::optional<ScheduleProblem> ScheduleDraft::validate() const {
    if (weekdays.isEmpty()) return ScheduleProblem::noDays;
    for (const int day : weekdays) {
        if (day < 1 || day > 7) return ScheduleProblem::unknownWeekday;
    }
    // Equal times are refused too. expandSchedule would give no shifts for such a block.
    if (!start.isBefore(end)) return ScheduleProblem::endNotAfterStart;
    if (effectiveUntil && *effectiveUntil < effectiveFrom) return ScheduleProblem::lastBeforeFirst;
    if (const auto clean = cleanNote(); clean && clean->size() > kScheduleTextLimit) return ScheduleProblem::noteTooLong;
    return std::nullopt;
}

ScheduleRowValues ScheduleDraft::toRow() const {
    // A QSet has no fixed order; sorting gives equal drafts the same row, {5, 1, 3} becoming [1,
    // 3, 5].
    QList<int> days(weekdays.begin(), weekdays.end());
    std::sort(days.begin(), days.end());
    QJsonArray dayArray;
    for (const int day : days) dayArray.append(day);
    const std::optional<QString> clean = cleanNote();
    // An absent last day or note is written as an explicit JSON null, so the row has all seven
    // columns each time.
    return {
        {QStringLiteral("weekdays"), dayArray},
        {QStringLiteral("start_time"), start.toSql()},
        {QStringLiteral("end_time"), end.toSql()},
        {QStringLiteral("time_zone"), timeZone},
        {QStringLiteral("effective_from"), formatDate(effectiveFrom)},
        {QStringLiteral("effective_until"), effectiveUntil ? QJsonValue(formatDate(*effectiveUntil)) : QJsonValue()},
        {QStringLiteral("note"), clean ? QJsonValue(*clean) : QJsonValue()},
    };
}

std::optional<ScheduleProblem> HolidayDraft::validate() const {
    const QString trimmed = name.trimmed();
    // The name is checked before the dates, so a blank name with reversed dates reports noName.
    if (trimmed.isEmpty()) return ScheduleProblem::noName;
    if (trimmed.size() > kScheduleTextLimit) return ScheduleProblem::nameTooLong;
    if (endsOn < startsOn) return ScheduleProblem::lastBeforeFirst;
    return std::nullopt;
}

ScheduleRowValues HolidayDraft::toRow() const {
    return {
        {QStringLiteral("name"), name.trimmed()},
        {QStringLiteral("starts_on"), formatDate(startsOn)},
        {QStringLiteral("ends_on"), formatDate(endsOn)},
    };
}

bool SchedulePermissions::canEditHoliday(const Holiday &holiday) const {
    // For a member's time off the role is not looked at: even an owner cannot edit someone else's.
    if (holiday.userId) return *holiday.userId == userId;
    return role == OrgRole::owner || role == OrgRole::admin;
}

}  // namespace vantery::schedule
