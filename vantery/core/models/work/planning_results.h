#pragma once

// What only the backend computes for planning and the work hub: the preview of a sprint start,
// the outcome of completing a sprint, the sprint report, a release's burn-up, the velocity of
// the last sprints, the outcome of generating release notes, and one row of the organisation's
// project directory. Each parse yields the whole record or fails with WorkFormatException.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

// Where the open items of a completed sprint go.
enum class SprintCarryTo { next, newSprint, backlog };
// "next", "new" or "backlog", as the complete_sprint procedure takes it.
QString wireName(SprintCarryTo value);

enum class InitiativeStatus { planned, active, done, canceled };
QString wireName(InitiativeStatus value);
// One of the four names gives its status; anything else (null, another type, unknown text) planned.
InitiativeStatus parseInitiativeStatus(const Json &value);

struct SprintBoardMove {
    QString itemId;
    QString fromStatusId;
    QString toStatusId;
    friend bool operator==(const SprintBoardMove &, const SprintBoardMove &) = default;
};

struct SprintStartPlan {
    QList<SprintBoardMove> moves;
    int notMovedCount = 0;
    bool isEmpty() const { return moves.isEmpty() && notMovedCount == 0; }
    // Lenient: a moved_to_board that is no list gives no moves, elements that are no objects
    // are skipped; not_moved is only counted.
    static SprintStartPlan fromJson(const Json &map);
    friend bool operator==(const SprintStartPlan &, const SprintStartPlan &) = default;
};

struct SprintCompletion {
    QString sprintId;
    qint64 committedCount = 0;
    qint64 completedCount = 0;
    double committedPoints = 0;
    double completedPoints = 0;
    qint64 carriedCount = 0;
    std::optional<QString> carriedToSprintId;
    static SprintCompletion fromJson(const Json &map);
    friend bool operator==(const SprintCompletion &, const SprintCompletion &) = default;
};

// One day of a sprint's or release's history.
struct ProgressPoint {
    WorkDate day;
    double scopePoints = 0;
    double donePoints = 0;
    qint64 scopeCount = 0;
    qint64 doneCount = 0;
    static ProgressPoint fromRow(const Json &map);
    friend bool operator==(const ProgressPoint &, const ProgressPoint &) = default;
};

struct ScopeChange {
    WorkDate day;
    qint64 added = 0;
    qint64 removed = 0;
    friend bool operator==(const ScopeChange &, const ScopeChange &) = default;
};

struct SprintReport {
    QString sprintId;
    std::optional<WorkDate> startsOn;
    std::optional<WorkDate> endsOn;
    double committedPoints = 0;
    qint64 committedCount = 0;
    double completedPoints = 0;
    qint64 completedCount = 0;
    QList<ProgressPoint> days;
    QList<ScopeChange> scopeChanges;
    static SprintReport fromJson(const Json &map);
    friend bool operator==(const SprintReport &, const SprintReport &) = default;
};

struct BurnUp {
    QString releaseId;
    std::optional<WorkDate> targetDate;
    QList<ProgressPoint> days;
    static BurnUp fromJson(const Json &map);
    friend bool operator==(const BurnUp &, const BurnUp &) = default;
};

struct VelocitySprint {
    QString sprintId;
    qint64 number = 0;
    QString name;
    double committedPoints = 0;
    double completedPoints = 0;
    qint64 committedCount = 0;
    qint64 completedCount = 0;
    static VelocitySprint fromJson(const Json &map);
    friend bool operator==(const VelocitySprint &, const VelocitySprint &) = default;
};

struct Velocity {
    QString projectId;
    QList<VelocitySprint> sprints;  // as the backend sent them
    // Completed counts and points per sprint; 0 without sprints.
    double averageCount() const;
    double averagePoints() const;
    static Velocity fromJson(const Json &map);
    friend bool operator==(const Velocity &, const Velocity &) = default;
};

struct ReleaseNotesResult {
    QString pageId;
    bool overwroteEdits = false;
    bool needsConfirmation = false;
    std::optional<qint64> pageVersion;
    static ReleaseNotesResult fromJson(const Json &map);
    friend bool operator==(const ReleaseNotesResult &, const ReleaseNotesResult &) = default;
};

// One public project channel of the organisation, from the backend's project_directory.
struct ProjectDirectoryEntry {
    QString id;
    QString orgId;
    QString channelId;
    QString channelName;
    QString key;
    std::optional<WorkTime> archivedAt;
    static ProjectDirectoryEntry fromRow(const WorkRowRef &row);
    friend bool operator==(const ProjectDirectoryEntry &, const ProjectDirectoryEntry &) = default;
};

}  // namespace vantery::work
