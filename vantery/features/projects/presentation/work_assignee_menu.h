#pragma once

// The quick assignee menu of the work views (list, board, backlog): Unassigned, me, my agents
// (only while I am in the project's channel), then the other active members by name; the item's
// assignee is ticked. A choice answers the patch to write.

#include <QtCore/QPoint>
#include <functional>

#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_values.h"
#include "vantery/core/providers/provider_container.h"

class QMenu;
class QWidget;

namespace vantery::projects {

QMenu *showWorkAssigneeMenu(QWidget *parent, ProviderContainer &container, const work::WorkItemSummary &item,
                            const QString &channelId, const QPoint &globalPos,
                            std::function<void(const work::WorkRow &patch)> chosen);

}  // namespace vantery::projects
