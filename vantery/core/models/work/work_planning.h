#pragma once

// The planning records work views read for sorting, grouping and titles: sprints, releases and
// initiatives, as far as the work views need them.

#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/orgs/member_text.h"
#include "vantery/core/models/work/planning_results.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

enum class SprintState { planned, active, completed };
enum class ReleaseStatus { unreleased, released, archived };
QString wireName(SprintState value);
QString wireName(ReleaseStatus value);
// The value whose wire text equals the input exactly; anything else (no text, another case, a
// missing value) gives the default, planned and unreleased.
SprintState parseSprintState(const Json &value);
ReleaseStatus parseReleaseStatus(const Json &value);

struct Sprint {
    QString id;
    QString orgId;
    QString projectId;
    qint64 number = 0;
    QString name;
    std::optional<QString> goal;
    std::optional<WorkDate> startsOn;
    std::optional<WorkDate> endsOn;
    SprintState state = SprintState::planned;
    std::optional<WorkTime> startedAt;
    std::optional<WorkTime> completedAt;
    std::optional<QString> completedBy;
    std::optional<QString> createdBy;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    // A sprints row (local or from the backend); a missing org_id or name reads as "".
    static Sprint fromRow(const WorkRowRef &row);
    friend bool operator==(const Sprint &, const Sprint &) = default;
};

struct Release {
    QString id;
    QString orgId;
    QString projectId;
    QString name;
    std::optional<QString> description;
    std::optional<WorkDate> startDate;
    std::optional<WorkDate> targetDate;
    ReleaseStatus status = ReleaseStatus::unreleased;
    std::optional<WorkTime> releasedAt;
    std::optional<QString> notesPageId;
    std::optional<qint64> notesVersion;
    std::optional<QString> createdBy;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;

    static Release fromRow(const WorkRowRef &row);
    friend bool operator==(const Release &, const Release &) = default;
};

struct Initiative {
    QString id;
    QString orgId;
    qint64 number = 0;
    MemberText name;  // as its maker named it (null reads empty): drawn only through the one helper
    QString status;
    std::optional<WorkTime> archivedAt;
    std::optional<QString> description;
    std::optional<QString> ownerId;
    std::optional<WorkDate> startDate;
    std::optional<WorkDate> targetDate;
    std::optional<QString> color;
    std::optional<QString> rank;
    std::optional<qint64> version;
    std::optional<QString> createdBy;
    std::optional<WorkTime> createdAt;
    std::optional<WorkTime> updatedAt;
    // Read from a row that left the description out: never editable, no description shown.
    bool limited = false;

    static Initiative fromRow(const WorkRowRef &row);
    InitiativeStatus initiativeStatus() const { return parseInitiativeStatus(Json(status.toStdString())); }
    bool archived() const { return archivedAt.has_value(); }
    // The prefix, a hyphen and the number: "INIT" and 12 give INIT-12.
    QString keyWith(const QString &prefix) const { return prefix + QLatin1Char('-') + QString::number(number); }
    friend bool operator==(const Initiative &, const Initiative &) = default;
};

}  // namespace vantery::work
