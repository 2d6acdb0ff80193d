#pragma once

// Working hours, holidays and time off, the drafts the dialogs fill in with their checks, and
// who may change what. Dates are calendar days; times are wall times in a schedule's own zone.

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>
#include <utility>
#include <vector>

#include "vantery/core/models/orgs/member_text.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/time/wall_time.h"

namespace vantery::schedule {

// One block of a member's working hours, repeating on some weekdays (1 Monday .. 7 Sunday).
struct WorkSchedule {
    QString id;
    QString userId;
    QSet<int> weekdays;
    WallTime start;
    WallTime end;
    QString timeZone;
    QDate effectiveFrom;
    std::optional<QDate> effectiveUntil;
    std::optional<QString> note;

    // The weekday is one of the block's and the day is inside its effective range (both ends in).
    bool appliesOn(const QDate &date) const;
    friend bool operator==(const WorkSchedule &, const WorkSchedule &) = default;
};

// An organisation-wide holiday (no user) or one member's time off, first to last day inclusive.
struct Holiday {
    QString id;
    std::optional<QString> userId;
    MemberText name;  // as its maker named it: drawn only through the one helper
    QDate startsOn;
    QDate endsOn;

    bool covers(const QDate &date) const { return date >= startsOn && date <= endsOn; }
    int dayCount() const { return int(startsOn.daysTo(endsOn)) + 1; }
    friend bool operator==(const Holiday &, const Holiday &) = default;
};

// The dates the schedule screen watches, both inclusive.
struct DateWindow {
    QDate from;
    QDate until;

    // 92 days before the first day to 92 days after the last.
    static DateWindow around(const QDateTime &first, const QDateTime &last);
    bool contains(const QDateTime &first, const QDateTime &last) const;
    // "DateWindow(2025-01-01–2025-06-30)".
    QString toString() const;
    friend bool operator==(const DateWindow &, const DateWindow &) = default;
};

// In the order of their index.
enum class ScheduleProblem {
    noDays,
    unknownWeekday,
    endNotAfterStart,
    lastBeforeFirst,
    noteTooLong,
    unknownTimeZone,
    noName,
    nameTooLong,
};

// The longest note and name, in UTF-16 units after trimming.
constexpr int kScheduleTextLimit = 200;

// A column and its value, in the order the row is written.
using ScheduleRowValues = std::vector<std::pair<QString, QJsonValue>>;

struct ScheduleDraft {
    QSet<int> weekdays;
    WallTime start;
    WallTime end;
    QString timeZone;  // trimmed by the dialog, which also checks that it is known
    QDate effectiveFrom;
    std::optional<QDate> effectiveUntil;
    QString note;

    // The first problem, in the order of ScheduleProblem; an overnight block is two blocks.
    std::optional<ScheduleProblem> validate() const;
    // Trimmed; none when nothing is left.
    std::optional<QString> cleanNote() const;
    // weekdays (ascending), start_time, end_time, time_zone, effective_from, effective_until, note.
    ScheduleRowValues toRow() const;
};

struct HolidayDraft {
    QString name;
    QDate startsOn;
    QDate endsOn;

    std::optional<ScheduleProblem> validate() const;
    // name (trimmed), starts_on, ends_on.
    ScheduleRowValues toRow() const;
};

// The unsynced state of a row: its change is queued or in flight, or failed for good.
enum class ScheduleRowSync { pending, failed };

struct SchedulePermissions {
    QString userId;
    OrgRole role = OrgRole::member;

    // Only one's own working hours, whatever the role.
    bool canEditSchedule(const WorkSchedule &schedule) const { return schedule.userId == userId; }
    // One's own time off; an organisation holiday only as owner or admin.
    bool canEditHoliday(const Holiday &holiday) const;
};

}  // namespace vantery::schedule
