#pragma once

// The rules of the create form: where a new item starts (its preset), which types and status
// it may take, and what a submit checks and sends. No widgets here.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_query.h"

namespace vantery::work {

// Starting values of a new item; every field may be absent.
struct WorkCreatePreset {
    std::optional<QString> typeId;
    std::optional<QString> statusId;
    QStringList statusIds;
    std::optional<QString> assigneeId;
    std::optional<WorkPriority> priority;
    std::optional<QString> sprintId;
    std::optional<QString> fixReleaseId;
    std::optional<WorkDate> dueDate;
    std::optional<QString> parentId;
    Json custom = Json::object();

    // A group's field map ("type_id", "status_id", "status_ids", …). A value of the wrong kind
    // for an id key throws WorkTypeException.
    static WorkCreatePreset fromFields(const WorkRow &fields);
    // statusId first, then the other status ids in their order.
    QStringList statusChoices() const;
    // A status, assignee, priority, sprint, fix version or due date opens every field.
    bool opensFull() const;
};

// The form gives back a WorkCreated: the new item's id and its trimmed title.

// The active types offered; subtask types only under a parent.
QList<WorkItemType> workCreateTypes(const ProjectConfig &config, bool hasParent);
bool workTypeHasStatus(const ProjectConfig &config, const QString &typeId, const QString &statusId);
// The first preset status the type's workflow holds.
std::optional<QString> workCreatePresetStatus(const ProjectConfig &config, const QString &typeId,
                                              const WorkCreatePreset &preset);

struct WorkCreateStart {
    std::optional<QString> typeId;
    std::optional<QString> statusOverride;
};
// Preset type, else the project's default, else the first standard, else the first offered;
// a preset status only another type's workflow holds switches to that type.
WorkCreateStart workCreateStart(const ProjectConfig &config, const std::optional<Project> &project,
                                const WorkCreatePreset &preset);
// The override after a type change: kept when the new workflow holds it, else the preset's.
std::optional<QString> workCreateOverrideAfterTypeChange(const ProjectConfig &config, const QString &newTypeId,
                                                         const std::optional<QString> &override,
                                                         const WorkCreatePreset &preset);

enum class WorkCreateTitleProblem { blank, tooLong };
std::optional<WorkCreateTitleProblem> workCreateTitleProblem(const QString &title);
// The first field of the type required on create whose value is missing (absent, blank text,
// empty list); false and 0 count as filled.
std::optional<CustomFieldDef> workCreateMissingField(const ProjectConfig &config, const QString &typeId,
                                                     const Json &custom);
// The values sent: empty ones and keys of project fields the type does not have left out;
// keys naming no field of the project are kept.
Json workCreateCustomValues(const ProjectConfig &config, const QString &typeId, const Json &custom);

// The form's entries, as the draft builder reads them.
struct WorkCreateEntries {
    QString projectId;
    QString typeId;
    QString title;
    QString description;
    std::optional<QString> statusOverride;
    WorkPriority priority = WorkPriority::none;
    std::optional<QString> assigneeId;
    std::optional<QString> assigneeAgentAppId;
    std::optional<WorkDate> dueDate;
    std::optional<double> estimate;
    std::optional<QString> sprintId;
    std::optional<QString> releaseId;
    QStringList labelIds;
    QStringList needs;
    Json custom = Json::object();
};
// A guest's item carries no status, assignee, agent, estimate, sprint, release or needs.
WorkItemDraft workCreateDraft(const ProjectConfig &config, const WorkCreateEntries &entries,
                              const std::optional<QString> &parentId, bool guest);

}  // namespace vantery::work
