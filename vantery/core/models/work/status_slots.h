#pragma once

// Like statuses of a project's workflows merged into one slot each, so that a view over every
// item of a project shows "In progress" once however many workflows have it.

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <optional>

#include "vantery/core/models/work/project_config.h"

namespace vantery::work {

struct WorkStatusSlot {
    QString key;
    QList<WorkflowStatus> statuses;  // never empty; at most one per workflow

    QStringList ids() const;
    QString id() const { return statuses.first().id; }
    WorkStatusCategory category() const { return statuses.first().category; }
    const WorkflowStatus *inWorkflow(const QString &workflowId) const;
};

using StatusNameFn = std::function<std::optional<QString>(const WorkflowStatus &)>;

QList<WorkStatusSlot> workStatusSlots(const ProjectConfig &config, const StatusNameFn &statusName = {},
                                      const QSet<QString> &holding = {});
// Removes every id of the slot when any is selected, else appends them all.
QStringList workToggledStatuses(const QStringList &statusIds, const WorkStatusSlot &slot);

}  // namespace vantery::work
