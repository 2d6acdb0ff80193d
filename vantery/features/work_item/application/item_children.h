#pragma once

// An item's children: the type a new child gets, and how many of them are done.

#include <QtCore/QList>
#include <optional>
#include <utility>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/features/work_item/application/item_actions.h"

namespace vantery::work {

// A subtask for a standard item, a standard item for an epic, none under a subtask: the
// project's default type when it has that level, else the first active type of it.
std::optional<WorkItemType> childTypeFor(const ItemSectionContext &context);

// (done, total): canceled children count in neither.
std::pair<int, int> childProgress(const QList<WorkItemSummary> &children);

}  // namespace vantery::work
