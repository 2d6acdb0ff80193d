#pragma once

// The checks a workflow passes before the designer sends it: the first problem found, in a
// fixed order, as the work error the backend would answer; and the warnings a user should see
// before saving, which never block a save.

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <optional>
#include <variant>

#include "vantery/core/models/work/work_error.h"
#include "vantery/features/projects/domain/workflow_draft.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::projects {

enum class WorkflowProblemReason { shape, name, initial, notStarted, done, unreachable, replacement };
QString detailText(WorkflowProblemReason reason);

enum class WorkflowShapeIssue {
    workflowId,
    workflowName,
    workflowSystemKey,
    statusId,
    statusOfOtherWorkflow,
    missingStatus,
    statusName,
    statusColor,
    statusSystemKey,
    statusColumn,
    transitionId,
    transitionEnds,
    requiredField,
    duplicateMove,
};
QString issueName(WorkflowShapeIssue issue);

struct WorkflowProblem {
    work::WorkError error;
    std::optional<WorkflowShapeIssue> issue;
    std::optional<QString> statusId;
    std::optional<QString> transitionId;

    std::optional<WorkflowProblemReason> reason() const;
    QString toString() const;
    friend bool operator==(const WorkflowProblem &a, const WorkflowProblem &b);
};

struct WorkflowWarningCategoryChange {
    QString statusId;
    work::WorkStatusCategory from;
    work::WorkStatusCategory to;
    friend bool operator==(const WorkflowWarningCategoryChange &, const WorkflowWarningCategoryChange &) = default;
};
struct WorkflowWarningNoColumn {
    QString statusId;
    friend bool operator==(const WorkflowWarningNoColumn &, const WorkflowWarningNoColumn &) = default;
};
using WorkflowWarning = std::variant<WorkflowWarningCategoryChange, WorkflowWarningNoColumn>;
QString toString(const WorkflowWarning &warning);

// `statusIdsWithItems`: statuses with at least one item on this device.
std::optional<WorkflowProblem> validateWorkflow(const WorkflowDefinition &definition, const work::ProjectConfig &config,
                                                const QSet<QString> &statusIdsWithItems = {});
std::optional<WorkflowProblemReason> workflowWholeProblem(bool restrict, const QList<work::WorkflowStatus> &live,
                                                          const QList<work::WorkflowTransition> &liveTransitions);
// The statuses reached from `start` through moves into allowed statuses; a move from any
// status starts anywhere.
QSet<QString> reachableStatuses(const QSet<QString> &allowed, const QString &start,
                                const QList<work::WorkflowTransition> &transitions);
bool isWorkflowUuid(const std::optional<QString> &text);
std::optional<QString> workflowTrimmedName(const std::optional<QString> &text);
// Category changes of live statuses first, then live statuses without a board column.
QList<WorkflowWarning> workflowWarnings(const WorkflowDefinition &definition, const work::ProjectConfig &config);
// What the designer shows for a problem; `statusName` gives a status's display name.
QString designerProblemText(const AppLocalizations &l, const WorkflowProblem &problem,
                            const std::function<std::optional<QString>(const QString &)> &statusName);

}  // namespace vantery::projects
