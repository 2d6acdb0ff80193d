#pragma once

// The painted rows the planning lists share (headings, sprint and release tiles, item rows),
// and how a screen follows a controller a provider holds.

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QStyledItemDelegate>
#include <functional>
#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;

#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/follow_controller.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {
class NeedsConnection;
}

namespace vantery::planning {

// kAvatar: the assignee's name for an item row's avatar, empty for the unassigned one; kAgent:
// the agent app working for that assignee, when one is; kCard: the row takes the card form;
// kAvatarId: the assignee's user id, which colours their avatar as everywhere else.
enum PlanningRowRole {
    kKind = Qt::UserRole + 1,
    kId,
    kSubtitle,
    kProgress,
    kSelected,
    kExtra,
    kCategory,
    kAvatar,
    kAgent,
    kCard,
    kAvatarId
};
enum PlanningRowKind { kHeading = 0, kRow = 1 };

work::WorkItemsQuery sprintItemsQuery(const QString &projectId, const QString &sprintId);
work::WorkItemsQuery releaseItemsQuery(const QString &projectId, const QString &releaseId);

// Paints headings and rows of the planning lists; no widget per row.
class PlanningRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

QStandardItem *planningHeadingItem(const QString &text, const QString &key);

// The panes the Sprints and Releases tabs share, laid side by side into the tab: a list pane
// (heading, a create button behind the connection guard, the empty line and the painted list),
// a divider and the scrolling page of the chosen row.
struct PlanningPanes {
    QWidget *listPane = nullptr;
    QWidget *divider = nullptr;
    QLabel *heading = nullptr;
    QPushButton *create = nullptr;
    NeedsConnection *createGuard = nullptr;
    QLabel *listEmpty = nullptr;
    QListView *list = nullptr;
    QStandardItemModel *listModel = nullptr;
    QScrollArea *page = nullptr;
};
// `kind` names the keys: "planning-<kind>s-heading", "planning-<kind>-create",
// "planning-<kind>s-empty" and "planning-<kind>-list".
PlanningPanes buildPlanningPanes(QWidget *tab, const QString &kind, const QString &createText,
                                 const QString &emptyText);

// Puts `next` in the page area in place of what it showed; with `keepPlace` (the same sprint or
// release rebuilt) the page stays scrolled where it was, else it starts at the top.
void planningReplacePage(QScrollArea *page, QWidget *next, bool keepPlace);

// Runs `run` once on the next turn of the event loop, however often it is asked meanwhile;
// `queued` (the owner's) says a run is pending.
void planningOnceSoon(QObject *owner, bool &queued, std::function<void()> run);

// With the projects trace on, shortly after: the list's rows as `prefix` + id with their place
// on screen, selection and title, under `what`.
void planningTraceRowsSoon(QListView *list, const QString &what, const QString &prefix);

using vantery::followController;

}  // namespace vantery::planning
