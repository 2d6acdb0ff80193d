#pragma once

// What the quick editors of work lists offer and where they open: the menu's point next to the
// control that opened it, and the assignee menu's entries (unassigned, me, my agents, then the
// other active members by name).

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/orgs/org_models.h"

class QWidget;

namespace vantery {
class AppLocalizations;
}

namespace vantery::work {

// The point a picker menu opens at for an anchor (both in one coordinate space): near the upper
// middle of an anchor taller than 120 (a panel, the list), else its lower left corner. None for
// an anchor without a size: the caller opens the menu where it can.
std::optional<QPointF> workMenuPosition(const QRectF &anchor);
// Where a picker for `anchor` opens; with no cell to go by, in the middle of `owner` (the pointer
// is anywhere after a key or a reader's press).
QPoint workMenuPoint(const QRect &anchor, const QWidget *owner);

// The personal agents the signed-in user may make assignees: none for a guest, outside the
// item's channel or without a user; else the user's agents that are not disabled.
QList<OrgApp> workAssignableAgents(const AppDirectory &directory, bool guest, bool inChannel,
                                   const std::optional<QString> &me);

struct WorkAssigneeChoice {
    QString key;    // "work-assignee-option-" …
    QString label;  // plain text, shown as typed
    std::optional<QString> userId;
    std::optional<QString> agentId;
    bool marked = false;  // what the item has now
};
// The assignee menu's entries: Unassigned, me (when active), my agents (when `me` is known),
// then the other active members by lower-cased name.
QList<WorkAssigneeChoice> workAssigneeChoices(const AppLocalizations &l, const QHash<QString, MemberProfile> &members,
                                              const std::optional<QString> &me, const QList<OrgApp> &agents,
                                              const std::optional<QString> &assigneeId,
                                              const std::optional<QString> &agentId);

}  // namespace vantery::work
