#pragma once

// The small pieces every work screen draws for an item: status chips, type and priority
// marks, keys, avatar stacks, badges, label chips, due dates and the dashed add box. Lists
// paint them through these painter functions.

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPainterPath>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/models/work/work_values.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/work/data/git_refs.h"

class QPainter;
class QFont;

namespace vantery {
class AppLocalizations;
}

namespace vantery::work {

// "#RRGGBB" (trimmed, either case), always opaque; anything else is none.
std::optional<QColor> parseWorkColor(const std::optional<QString> &text);
QColor workCategoryColor(WorkStatusCategory category);
// The status's own colour, else its category's; without a status, the category's.
QColor workStatusColor(const WorkflowStatus *status, WorkStatusCategory category);
// A 16-pixel icon holding the status's 8-pixel dot, for dropdown entries.
QIcon workStatusDotIcon(const QColor &colour);
QColor workTypeColor(const WorkItemType *type);
// The 36 icon keys a type may store, in the order the type dialog offers them.
const QStringList &workTypeIconKeys();
// The public icon name the type shows.
QString workTypeIconData(const WorkItemType *type);

struct WorkPriorityLook {
    QString icon;
    QColor color;
};
WorkPriorityLook workPriorityLook(WorkPriority priority);

// "ENG-7"; "ENG-…" while the number is not known.
QString workKeyLabelText(const AppLocalizations &l, const QString &projectKey, const std::optional<qint64> &number);

// The fixed layout of an avatar stack: at most three people, 14 apart, then "+n".
struct WorkAvatarStackLayout {
    QStringList shown;
    QStringList hidden;
    int width = 0;  // 0 for no ids
    static constexpr int height = 22;
    static constexpr int step = 14;
};
WorkAvatarStackLayout workAvatarStackLayout(const QStringList &userIds);

// The patch of an assignee: removing the person removes the agent too.
WorkRow workAssigneePatch(const std::optional<QString> &userId, const std::optional<QString> &agentId);

// A row of cells that never wraps: each cell says how it gives way. Cells with a drop rank
// hide, highest rank first (the later of equal ranks first); shrinkable cells get narrower;
// fill cells (the title) share what the shown others leave. Cells with none of these are
// fixed. `natural` is the cell's own width.
struct WorkFitCell {
    qreal natural = 0;
    std::optional<int> dropRank;
    bool fill = false;
    qreal minWidth = 0;
    bool shrink = false;
};
struct WorkFitPlan {
    QList<bool> shown;
    QList<qreal> widths;  // 0 for fill cells
};
// The plan for a row at most `maxWidth` wide (infinite or NaN: nothing gives way).
WorkFitPlan planWorkFitRow(const QList<WorkFitCell> &cells, qreal maxWidth);
struct WorkFitLayout {
    QList<bool> shown;
    QList<qreal> x;       // left edge of each shown cell, 0 for a hidden one
    QList<qreal> widths;  // the laid-out width of each cell (fill cells share the space left)
    qreal width = 0;      // the row's width, at most `maxWidth`
    bool overflowed = false;  // the shown cells are wider than the row by more than 0.5
};
// Places the planned cells: left to right, or from the right edge for a right-to-left row.
WorkFitLayout layoutWorkFitRow(const QList<WorkFitCell> &cells, qreal maxWidth, bool rightToLeft = false);

// The dashes of the add box's border: the rounded rectangle inset by 0.6, radius 8, dash 5,
// gap 4, along each contour.
QPainterPath workDashedBorderPath(const QRectF &area);
void paintWorkDashedBorder(QPainter &p, const QRectF &area, const QColor &color);

// Painter functions. Each paints at `at` (left edge, vertical centre `at.y()`), returns the
// width it took, and paints nothing when asked only to measure (`p` null).
qreal paintWorkStatusChip(QPainter *p, QPointF at, const QString &name, const QColor &color, bool dense,
                          const Theme &theme, const QFont &font);
qreal paintWorkTypeIcon(QPainter *p, QPointF at, const WorkItemType *type, qreal size);
qreal paintWorkPriorityIcon(QPainter *p, QPointF at, WorkPriority priority, qreal size, bool showNone);
qreal paintWorkKeyLabel(QPainter *p, QPointF at, const QString &text, const QColor &color, const QFont &font);
qreal paintWorkAvatarStack(QPainter *p, QPointF at, const WorkAvatarStackLayout &layout,
                           const std::function<QString(const QString &)> &nameOf, const Theme &theme,
                           const AppLocalizations &l);
qreal paintWorkEstimateBadge(QPainter *p, QPointF at, const QString &text, const Theme &theme, const QFont &font);
qreal paintWorkLabelChips(QPainter *p, QPointF at, const QStringList &names, qreal maxWidth, const Theme &theme,
                          const QFont &font);
qreal paintWorkDueDate(QPainter *p, QPointF at, const QString &text, WorkDueState state, bool prominent,
                       const Theme &theme, const QFont &font);
qreal paintWorkNotSentMarker(QPainter *p, QPointF at, qreal size, const Theme &theme);
// Nothing without comments unless unread; else a bubble and the count, with the unread dot
// ringed in `ring` (the surface it sits on).
qreal paintWorkCommentCount(QPainter *p, QPointF at, qint64 count, bool unread, const QColor &ring, const Theme &theme,
                            const QFont &font);
// A person: their picture, else their initials on the colour of `userId` (the one rule of every
// avatar; of the name where the caller has no id); or the empty "unassigned" outline.
void paintWorkAvatar(QPainter &p, const QRectF &square, const QString &name, bool unassigned, const Theme &theme,
                     const QString &userId = QString(), const QPixmap &picture = QPixmap());
// An agent assigned for its owner: the agent's square with the owner's disc (half the size, on a
// ring of the surface colour) over its bottom end corner.
void paintWorkAgentAvatar(QPainter &p, const QRectF &square, const QString &agentName, const QString &ownerName,
                          const Theme &theme, const QString &ownerId = QString(),
                          const QPixmap &ownerPicture = QPixmap());

// The git chip of an item: "PR #12 open", "2 branches", "5 commits" (short: "PR", "2", "5");
// empty without a pull request, branch or commit.
QString workGitText(const AppLocalizations &l, const GitItemSummary &git, bool shortText);
// The tooltip and spoken label: "PR 12 open", else the full text.
QString workGitLabel(const AppLocalizations &l, const GitItemSummary &git);
struct WorkGitLook {
    QColor background;
    QColor foreground;
    GitSummaryKind kind = GitSummaryKind::commits;
};
std::optional<WorkGitLook> workGitLook(const GitItemSummary &git, const Theme &theme);
// Compact: icon 14 and the text, no background; else icon 12 and the text in a pill.
qreal paintWorkGitChip(QPainter *p, QPointF at, const WorkGitLook &look, const QString &text, bool compact,
                       const QFont &font);

}  // namespace vantery::work
