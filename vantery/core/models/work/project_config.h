#pragma once

// A project's configuration as the work rules read it: the project, its item types, workflows
// with statuses and transitions, board columns, custom fields and admins.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

enum class EstimateScale { none, points, tshirt };

struct Project {
    QString id;
    QString channelId;
    QString key;
    std::optional<WorkTime> archivedAt;
    EstimateScale estimateScale = EstimateScale::points;
    bool sprintsEnabled = false;
    bool releasesEnabled = false;
};

struct WorkItemType {
    QString id;
    QString name;
    WorkItemLevel level = WorkItemLevel::standard;
    int position = 0;
};

struct ProjectType {
    QString typeId;
    QString workflowId;
    int position = 0;
};

struct Workflow {
    QString id;
    bool restrictTransitions = false;
};

struct WorkflowStatus {
    QString id;
    QString workflowId;
    std::optional<QString> systemKey;
    QString name;
    WorkStatusCategory category = WorkStatusCategory::notStarted;
    bool isInitial = false;
    std::optional<QString> boardColumnId;
    std::optional<WorkTime> archivedAt;
};

struct WorkflowTransition {
    QString workflowId;
    std::optional<QString> fromStatusId;  // absent: from any status
    QString toStatusId;
    QStringList requiredFields;
    bool adminsOnly = false;
};

struct BoardColumn {
    QString id;
};

struct CustomFieldDef {
    QString id;
    QString name;
    std::optional<QStringList> typeIds;  // absent or empty: every type
    std::optional<WorkTime> archivedAt;
};

struct ProjectConfig {
    QString projectId;
    QList<WorkItemType> types;
    QList<ProjectType> projectTypes;
    QList<Workflow> workflows;
    QList<WorkflowStatus> statuses;
    QList<WorkflowTransition> transitions;
    QList<BoardColumn> boardColumns;
    QList<CustomFieldDef> fields;
    QStringList adminIds;

    const WorkflowStatus *status(const QString &id) const;
    const WorkItemType *type(const QString &id) const;
    const CustomFieldDef *field(const QString &id) const;
    const Workflow *workflow(const QString &id) const;
    // The workflow of the first project type entry of the type.
    std::optional<QString> workflowForType(const QString &typeId) const;
    const WorkflowStatus *initialStatus(const QString &workflowId) const;
    const WorkflowStatus *initialStatusForType(const QString &typeId) const;
    QList<WorkflowStatus> statusesOf(const QString &workflowId, bool includeArchived = false) const;
    QList<WorkflowTransition> transitionsOf(const QString &workflowId) const;
    // Live fields whose type list is empty or holds the type (all live fields for no type).
    QList<CustomFieldDef> fieldsFor(const std::optional<QString> &typeId) const;
    bool hasAdminRow(const QString &userId) const { return adminIds.contains(userId); }
};

}  // namespace vantery::work
