#pragma once

// What dropping a list row onto a group changes: the group's field for the item, or why it
// may not (the status is not in the item's workflow, a type never changes by dragging, or a
// rule refuses). Pure: the list tab writes what it answers.

#include <QtCore/QList>
#include <optional>
#include <variant>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/workflow_rules.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::projects {

struct WorkGroupDropChange {
    work::WorkRow fields = work::WorkRow::object();  // empty: nothing changes
    std::optional<work::StatusOption> status;        // a status drop that changes the status
};
enum class WorkGroupDropRefusal { notInWorkflow, type, rule };
struct WorkGroupDropRefused {
    WorkGroupDropRefusal reason = WorkGroupDropRefusal::rule;
    std::optional<work::WorkError> error;         // rule refusals
    std::optional<work::WorkflowStatus> status;  // notInWorkflow: the group's status, when known
};
using WorkGroupDrop = std::variant<WorkGroupDropChange, WorkGroupDropRefused>;

WorkGroupDrop workGroupDrop(const work::WorkItemSummary &item, const work::WorkItemGroup &group,
                            const work::ProjectConfig &config, bool guest, bool admin,
                            const std::optional<work::Project> &project, const QList<work::Sprint> &sprints);

// The toast of a refused drop.
QString workGroupDropRefusalText(const AppLocalizations &l, const WorkGroupDropRefused &refused,
                                 const work::WorkItemSummary &item, const work::ProjectConfig &config);

}  // namespace vantery::projects
