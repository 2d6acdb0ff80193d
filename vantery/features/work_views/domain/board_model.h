#pragma once

// The board of one project as records: its columns, swimlanes and cells, how long closed items
// stay, and what a drop of a card onto another column may do. Pure functions of records.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <optional>
#include <variant>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/workflow_rules.h"

namespace vantery::work {

struct BoardColumnModel {
    BoardColumn column;
    QList<WorkflowStatus> statuses;
};

struct BoardLane {
    QString swimlane;  // "assignee", "priority", "epic" or empty
    // A user id, a priority's wire name or an epic id; none for the lane without a value.
    std::optional<QString> value;
    QList<QList<WorkItemSummary>> cells;  // one per column

    QString id() const { return swimlane + QLatin1Char(':') + value.value_or(QString()); }
    int count() const;
};

struct BoardModel {
    QList<BoardColumnModel> columns;
    QList<BoardLane> lanes;  // never empty
    QHash<QString, int> columnCounts;
    int offBoardCount = 0;

    // Lane by lane, column by column, top to bottom.
    QList<WorkItemSummary> ordered() const;
};

struct BoardMoveOptions {
    QList<StatusOption> options;
};
struct BoardMoveRefused {
    WorkError error;
};
using BoardMove = std::variant<BoardMoveOptions, BoardMoveRefused>;

using BoardNameFn = std::function<QString(const QString &userId)>;

BoardModel buildBoardModel(const QList<WorkItemSummary> &items, const ProjectConfig &config,
                           const QList<WorkItemSummary> &epics, const std::optional<QString> &currentUserId,
                           const BoardNameFn &memberName, const std::optional<QString> &swimlane);

// When the item was closed (completed, else canceled, else last updated); none for an open one
// or one without any of these times.
std::optional<WorkTime> boardClosedAt(const WorkItemSummary &item);
bool boardShowsClosed(const WorkItemSummary &item, const Project &project, WorkTime now);
// UTC midnight board_done_days + 1 days before today (UTC): the query's cut-off, equal all day.
WorkTime boardClosedSince(const Project &project, WorkTime now);
std::optional<Sprint> activeSprintOf(const QList<Sprint> &sprints);
QSet<QString> boardEpicTypeIds(const ProjectConfig &config);
std::optional<WorkflowStatus> boardCreateStatus(const BoardColumnModel &column, const ProjectConfig &config,
                                                const std::optional<QString> &defaultTypeId);
BoardMove boardMoveTo(const WorkItemSummary &item, const BoardColumnModel &column, const ProjectConfig &config,
                      bool isGuest, bool isAdmin, const std::optional<Project> &project);

}  // namespace vantery::work
