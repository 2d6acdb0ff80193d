/*
 * Declares the three-way verdict on a status change and the class that reaches it. A WorkflowRules
 * object holds one project's configuration, and its check methods return a TransitionCheck that
 * transitionError maps to an error and toString to text. The project itself is optional; without
 * it, required estimates, releases and sprints are treated as in use.
 */
#pragma once

// The device's verdict on a status change, type change or move, from the project's configuration
// alone, in the same codes the backend refuses with.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <variant>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_item.h"

namespace vantery::work {

// The toString for this enum indexes a table of names by value, so both must keep the same order
// and length.
enum class TransitionRefusal { notInWorkflow, archived, notAllowed, adminsOnly, guest };
QString toString(TransitionRefusal reason);

struct TransitionAllowed {
    friend bool operator==(const TransitionAllowed &, const TransitionAllowed &) { return true; }
};
struct TransitionRefused {
    TransitionRefusal reason;
    friend bool operator==(const TransitionRefused &, const TransitionRefused &) = default;
};
struct TransitionNeedsFields {
    QStringList fields;
    // Equality goes by the comma-joined text, the form transitionError also passes on, so the
    // order of the fields counts.
    friend bool operator==(const TransitionNeedsFields &a, const TransitionNeedsFields &b) {
        return a.fields.join(QLatin1Char(',')) == b.fields.join(QLatin1Char(','));
    }
};

using TransitionCheck = std::variant<TransitionAllowed, TransitionRefused, TransitionNeedsFields>;
std::optional<WorkError> transitionError(const TransitionCheck &check);
QString toString(const TransitionCheck &check);

// In the lists from statusOptions the check is either allowed or needs fields, never refused.
struct StatusOption {
    WorkflowStatus status;
    TransitionCheck check;
};

bool isRequiredFieldSet(const WorkRow &values, const QString &name);
bool requiredFieldApplies(const ProjectConfig &config, const std::optional<Project> &project, const QString &typeId,
                          const QString &name);
// The columns that move `item` to `status` at `now`: status, category, and the start, completion
// and cancel times when the category changes.
WorkRow statusChangeFields(const WorkItemSummary &item, const WorkflowStatus &status, WorkTime now);

class WorkflowRules {
public:
    WorkflowRules(ProjectConfig config, std::optional<Project> project)
        : _config(std::move(config)), _project(std::move(project)) {}

    const ProjectConfig &config() const { return _config; }
    std::optional<QString> workflowOf(const WorkItemSummary &item) const;
    // The columns in changes are read over the item's own, as if already written; creating judges
    // statusId as the status of a new item.
    TransitionCheck check(const WorkItemSummary &item, const QString &statusId, bool admin,
                          const WorkRow &changes = WorkRow::object(), bool creating = false) const;
    TransitionCheck checkTypeChange(const WorkItemSummary &item, const QString &typeId, const QString &statusId,
                                    bool guest, bool admin) const;
    TransitionCheck checkMove(const WorkItemSummary &item, const QString &typeId, const QString &statusId, bool guest,
                              bool admin) const;
    QList<StatusOption> statusOptions(const WorkItemSummary &item, bool guest, bool admin) const;

private:
    // Held by value with no setter, so a changed configuration needs a new WorkflowRules.
    ProjectConfig _config;
    std::optional<Project> _project;
};

}  // namespace vantery::work
