/*
 * Groups a project's statuses into slots by category and name, so that like statuses of several
 * workflows show as one. workStatusSlots first picks the statuses to show, then fixes an order of
 * workflows, merges category by category in that order, and lastly sorts each category by board
 * column. The order of workflows matters because the first status put in a slot supplies the
 * slot's id and category. workToggledStatuses then applies a click on such a slot to a list of
 * selected status ids.
 */
#include "vantery/core/models/work/status_slots.h"

#include <algorithm>

namespace vantery::work {

QStringList WorkStatusSlot::ids() const {
    QStringList out;
    for (const WorkflowStatus &s : statuses) {
        out.push_back(s.id);
    }
    return out;
}

// The pointer leads into this slot's own list, so it must not outlive the slot or a change to that
// list.
const WorkflowStatus *WorkStatusSlot::inWorkflow(const QString &workflowId) const {
    for (const WorkflowStatus &s : statuses) {
        if (s.workflowId == workflowId) {
            return &s;
        }
    }
    return nullptr;
}

QList<WorkStatusSlot> workStatusSlots(const ProjectConfig &config, const StatusNameFn &statusName,
                                      const QSet<QString> &holding) {
    QSet<QString> used;
    for (const ProjectType &pt : config.projectTypes) {
        used.insert(pt.workflowId);
    }
    QList<const WorkflowStatus *> slotted;
    for (const WorkflowStatus &s : config.statuses) {
        // With no project types there is nothing to tell which workflows are in use, so any status
        // that is not archived counts as live.
        const bool live = !s.archivedAt && (config.projectTypes.isEmpty() || used.contains(s.workflowId));
        // A status in `holding` is kept even when archived or in an unused workflow.
        if (holding.contains(s.id) || live) {
            slotted.push_back(&s);
        }
    }
    QStringList workflowOrder;
    const auto addWorkflow = [&workflowOrder](const QString &id) {
        if (!workflowOrder.contains(id)) {
            workflowOrder.push_back(id);
        }
    };
    for (const ProjectType &pt : config.projectTypes) {
        addWorkflow(pt.workflowId);
    }
    for (const Workflow &w : config.workflows) {
        addWorkflow(w.id);
    }
    // Catches statuses whose workflow is in neither list above; without this the merge loop would
    // never reach them.
    for (const WorkflowStatus *s : slotted) {
        addWorkflow(s->workflowId);
    }
    const auto nameOf = [&statusName](const WorkflowStatus &s) -> QString {
        if (statusName) {
            if (auto name = statusName(s)) {
                return *name;
            }
        }
        const QString trimmed = s.name.trimmed();
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
        // The control characters keep a nameless status from merging with one whose typed name
        // happens to equal its system key or id.
        return s.systemKey ? QString(QChar(2)) + *s.systemKey : QString(QChar(1)) + s.id;
    };
    const qsizetype columnCount = config.boardColumns.size();
    const auto columnOf = [&config, columnCount](const WorkStatusSlot &slot) {
        // The leftmost column of the slot's statuses wins. A slot with no known column gets
        // columnCount and so sorts last.
        qsizetype best = columnCount;
        for (const WorkflowStatus &s : slot.statuses) {
            if (!s.boardColumnId) {
                continue;
            }
            for (qsizetype i = 0; i < columnCount; ++i) {
                if (config.boardColumns[i].id == *s.boardColumnId) {
                    best = std::min(best, i);
                    break;
                }
            }
        }
        return best;
    };
    QList<WorkStatusSlot> result;
    for (const WorkStatusCategory category : {WorkStatusCategory::notStarted, WorkStatusCategory::started,
                                              WorkStatusCategory::done, WorkStatusCategory::canceled}) {
        QList<WorkStatusSlot> slots;
        for (const QString &workflowId : workflowOrder) {
            for (const WorkflowStatus *s : slotted) {
                if (s->workflowId != workflowId || s->category != category) {
                    continue;
                }
                const QString key = wireName(category) + QChar(0) + nameOf(*s).trimmed().toLower();
                auto slot = std::find_if(slots.begin(), slots.end(), [&](const WorkStatusSlot &candidate) {
                    // Two statuses of one workflow never share a slot, even with equal names. If
                    // w1 has "Review" twice and w2 once, the result is two slots with the same
                    // key: w1's first with w2's, and w1's second alone. A key therefore does not
                    // identify a slot.
                    return candidate.key == key && !candidate.inWorkflow(workflowId);
                });
                if (slot != slots.end()) {
                    slot->statuses.push_back(*s);
                } else {
                    slots.push_back(WorkStatusSlot{key, {*s}});
                }
            }
        }
        // Stability keeps slots of the same column in workflow order.
        std::stable_sort(slots.begin(), slots.end(), [&columnOf](const WorkStatusSlot &a, const WorkStatusSlot &b) {
            return columnOf(a) < columnOf(b);
        });
        result += slots;
    }
    return result;
}

// With slot ids a and b, a selection of x, a becomes x, and the next toggle gives x, a, b; a
// partial selection is not restored. Appending cannot duplicate an id of the slot, since none was
// selected.
QStringList workToggledStatuses(const QStringList &statusIds, const WorkStatusSlot &slot) {
    const QStringList ids = slot.ids();
    const bool any = std::any_of(ids.begin(), ids.end(), [&statusIds](const QString &id) { return statusIds.contains(id); });
    if (any) {
        QStringList out;
        for (const QString &id : statusIds) {
            if (!ids.contains(id)) {
                out.push_back(id);
            }
        }
        return out;
    }
    return statusIds + ids;
}

}  // namespace vantery::work
