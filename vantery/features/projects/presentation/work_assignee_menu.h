#pragma once

// The quick assignee menu of the work views (list, board, backlog): Unassigned, me, my agents
// (only while I am in the project's channel), then the other active members by name; the item's
// assignee is ticked. A choice answers the patch to write. Also the priority picker and the row
// menu the list and the backlog share.

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QList>
#include <QtCore/QString>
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

// The priority picker of a row's priority cell, next to `cell` (global): urgent to none, `current`
// checked as the one of its exclusive choices; a choice answers the priority.
QMenu *showWorkPriorityMenu(QWidget *parent, const QRect &cell, std::optional<work::WorkPriority> current,
                            std::function<void(work::WorkPriority)> chosen);

// An entry a host adds to a row's menu, after a divider (the backlog's "Move to").
struct WorkListRowMenuEntry {
    QString id;  // keys the entry: "work-list-menu-" + id
    QString label;
    std::function<void()> action;
};
// What a row's menu offers: Open always; each other entry only when its action is given.
struct WorkListRowMenuActions {
    std::function<void()> open;
    std::function<void()> editTitle;
    std::function<void()> assign;
    std::function<void()> status;
    std::function<void()> priority;
    QList<WorkListRowMenuEntry> more;
};
// A row's menu ("Item actions") next to `cell` (global), its entries with their keys' shortcuts
// beside them and keyed "work-list-menu-open", "-title", "-assign", "-status", "-priority".
QMenu *showWorkListRowMenu(QWidget *parent, const QRect &cell, const WorkListRowMenuActions &actions);

}  // namespace vantery::projects
