/*
 * Picks the type for a new child from the level below the item's own, and counts finished children
 * for a progress display.
 */
#include "vantery/features/work_item/application/item_children.h"

namespace vantery::work {

std::optional<WorkItemType> childTypeFor(const ItemSectionContext &context) {
    if (!context.config) return std::nullopt;
    WorkItemLevel childLevel;
    switch (context.level()) {
    case WorkItemLevel::standard: childLevel = WorkItemLevel::subtask; break;
    case WorkItemLevel::epic: childLevel = WorkItemLevel::standard; break;
    default: return std::nullopt;
    }
    QList<WorkItemType> candidates;
    for (const WorkItemType &t : context.config->activeTypes())
        if (t.level == childLevel) candidates.append(t);
    if (candidates.isEmpty()) return std::nullopt;
    // The default type wins only if it is among the candidates; a standard default is ignored when
    // a subtask is wanted.
    if (context.project && context.project->defaultTypeId) {
        for (const WorkItemType &t : candidates)
            if (t.id == *context.project->defaultTypeId) return t;
    }
    return candidates.first();
}

std::pair<int, int> childProgress(const QList<WorkItemSummary> &children) {
    int done = 0, total = 0;
    for (const WorkItemSummary &c : children) {
        // Two done, one started and one canceled child give (2, 3).
        if (c.statusCategory == WorkStatusCategory::canceled) continue;
        ++total;
        if (c.statusCategory == WorkStatusCategory::done) ++done;
    }
    return {done, total};
}

}  // namespace vantery::work
