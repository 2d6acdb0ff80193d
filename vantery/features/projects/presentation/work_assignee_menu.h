#pragma once

// The quick assignee menu of the work views (list, board, backlog): Unassigned, me, my agents
// (only while I am in the project's channel), then the other active members by name; the item's
// assignee is ticked. A choice answers the patch to write.

#include <QtCore/QPoint>
#include <QtCore/QRect>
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

// The priority picker of a row's priority cell, next to `cell` (global): urgent to none; a choice
// answers the priority.
QMenu *showWorkPriorityMenu(QWidget *parent, const QRect &cell, std::function<void(work::WorkPriority)> chosen);

}  // namespace vantery::projects
