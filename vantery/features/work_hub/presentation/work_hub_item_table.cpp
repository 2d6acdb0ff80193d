/*
 * Turns work items into the rows of a nine-column table and paints them under a header that sorts.
 * workHubTableRow resolves an item's project, type, status and assignee into finished texts and
 * marks, so paintCell has no project data to look up. WorkHubItemTable keeps those rows and the
 * current sort; its PinnedGrid calls back for painting, cell keys and clicks. Grid row 0 is the
 * header and grid column 0 an empty edge, so data row r and column c sit at r + 1 and c + 1.
 * Clicks leave as signals, and the owner answers with setRows and setSort.
 */
#include "vantery/features/work_hub/presentation/work_hub_item_table.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/pinned_grid.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using namespace vantery::work;

namespace {
constexpr int kEdge = 16;
constexpr int kGap = 8;
constexpr int kRowHeight = 40;

QString columnHeader(const AppLocalizations &l, const QString &id) {
    if (id == QLatin1String("key")) return l.workSearchColumnKey();
    if (id == QLatin1String("title")) return l.workCommonFieldTitle();
    if (id == QLatin1String("project")) return l.workSearchColumnProject();
    return workColumnName(l, id, std::nullopt);
}
}  // namespace

// The order is a contract: workHubTableRow fills its cells in this order, and painting, header
// clicks and headerText find a column by its index.
const QList<WorkHubTableColumn> &workHubTableColumns() {
    static const QList<WorkHubTableColumn> columns{
        {QStringLiteral("key"), 96, QStringLiteral("number")},
        {QStringLiteral("title"), 320, QStringLiteral("title")},
        {QStringLiteral("project"), 96, QString()},
        {QStringLiteral("type"), 140, QString()},
        {QStringLiteral("status"), 160, QStringLiteral("status_category")},
        {QStringLiteral("assignee"), 160, QString()},
        {QStringLiteral("priority"), 120, QStringLiteral("priority")},
        {QStringLiteral("due_date"), 110, QStringLiteral("due_date")},
        {QStringLiteral("updated_at"), 120, QStringLiteral("updated_at")},
    };
    return columns;
}

// Adds up to 1426: 2 * 16 for the edges, 1322 for the nine columns and 9 * 8 for their gaps. The
// constructor builds the grid's widths from the same numbers, so the two have to change together.
int workHubTableWidth() {
    int width = 2 * kEdge;
    for (const WorkHubTableColumn &c : workHubTableColumns()) width += c.width + kGap;
    return width;
}

WorkHubTableRow workHubTableRow(const AppFormats &formats, const WorkItemSummary &item, const WorkHubRowData &data) {
    const AppLocalizations &l = formats.l10n();
    WorkHubTableRow row;
    row.key = QStringLiteral("work-table-row-") + item.id;
    row.itemId = item.id;
    row.category = item.statusCategory;
    const auto project = data.projects.constFind(item.projectId);
    const QString projectKey = project != data.projects.constEnd() ? project->key : QString();
    const auto config = data.configs.constFind(item.projectId);
    const bool hasConfig = config != data.configs.constEnd();
    QString type;
    QString status = workCategoryName(l, item.statusCategory);
    // Stays null when the project has no configuration or the configuration lacks the item's
    // status; the category then supplies both the name set above and the colour. The pointer leads
    // into data.configs and is not kept in the row.
    const WorkflowStatus *workflowStatus = nullptr;
    if (hasConfig) {
        for (const WorkItemType &t : config->types)
            if (t.id == item.typeId) {
                type = workTypeName(l, t);
                row.type = t;
            }
        for (const WorkflowStatus &s : config->statuses)
            if (s.id == item.statusId) workflowStatus = &s;
        if (workflowStatus) status = workStatusName(l, *workflowStatus);
    }
    row.statusColor = workStatusColor(workflowStatus, item.statusCategory);
    row.priority = item.priority;
    row.notSent = data.notSent.contains(item.id);
    QString assignee;
    if (item.assigneeId) {
        // Set even when the member is unknown. The cell text stays empty then, and paintCell draws
        // a "?" avatar without a name.
        row.assigned = true;
        row.assigneeId = *item.assigneeId;
        const auto m = data.members.constFind(*item.assigneeId);
        if (m != data.members.constEnd()) assignee = m->displayName;
    }
    QString due;
    if (item.dueDate) {
        // Only the day is wanted. Noon keeps clear of midnight, which in some time zones falls
        // into a daylight-saving gap.
        due = formats.dateShort(QDateTime(QDate(item.dueDate->year, item.dueDate->month, item.dueDate->day), QTime(12, 0)));
        row.overdue = workDueState(item.dueDate, data.today, item.statusCategory) == WorkDueState::overdue;
    }
    // updatedAt counts microseconds, so it is divided by 1000 for Qt's milliseconds; 1,500,000
    // becomes 1,500 ms.
    const QString updated =
        item.updatedAt ? formats.dateShort(QDateTime::fromMSecsSinceEpoch(*item.updatedAt / 1000).toLocalTime()) : QString();
    // One text per column, in column order. An item whose key cannot be formatted shows its
    // project's key with "-…", such as "ENG-…", and nothing when the project is unknown too.
    row.cells = {formatWorkKey(projectKey, item.number)
                     .value_or(projectKey.isEmpty() ? QString() : projectKey + QStringLiteral("-…")),
                 shownText(item.title, l.workItemUntitled(), kLongestShownColumns).line(),
                 projectKey,
                 type,
                 status,
                 assignee,
                 item.priority == WorkPriority::none ? QString() : workPriorityName(l, item.priority),
                 due,
                 updated};
    return row;
}

WorkHubItemTable::WorkHubItemTable(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("work-table"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _grid = new PinnedGrid(this);
    _grid->setObjectName(QStringLiteral("work-table-grid"));
    column->addWidget(_grid);
    // Eleven grid columns: an edge, the nine columns with their gap included (104, 328, 104 and so
    // on), and an edge.
    QList<int> widths{kEdge};
    for (const WorkHubTableColumn &c : workHubTableColumns()) widths.append(c.width + kGap);
    widths.append(kEdge);
    _grid->setColumnWidths(widths);
    _grid->setPinned(1, 0);
    _grid->setLineColors(palette().color(QPalette::Mid), palette().color(QPalette::Mid));
    _grid->setCellPainter([this](QPainter &p, const PinnedGridCell &cell, const QRect &rect) { paintCell(p, cell, rect); });
    _grid->setCellKey([this](const PinnedGridCell &cell) -> QString {
        if (cell.row == 0) {
            const int c = cell.column - 1;
            return c >= 0 && c < workHubTableColumns().size()
                       ? QStringLiteral("work-table-header-") + workHubTableColumns().at(c).id
                       : QString();
        }
        // One key per row, on its first column.
        return cell.column == 1 && cell.row - 1 < _rows.size() ? _rows.at(cell.row - 1).key : QString();
    });
    // A header click without a sort field does nothing, and neither does a click on a heading row.
    // Other rows open from each of their cells, the edges included.
    connect(_grid, &PinnedGrid::cellClicked, this, [this](const PinnedGridCell &cell, Qt::KeyboardModifiers, const QPoint &) {
        if (cell.row == 0) {
            const int c = cell.column - 1;
            if (c >= 0 && c < workHubTableColumns().size() && !workHubTableColumns().at(c).sortField.isEmpty())
                Q_EMIT sortClicked(workHubTableColumns().at(c).sortField);
            return;
        }
        // Passes a copy of the id, because a handler may call setRows and replace the row while
        // the signal is still being delivered.
        if (cell.row - 1 < _rows.size() && !_rows.at(cell.row - 1).heading) Q_EMIT opened(QString(_rows.at(cell.row - 1).itemId));
    });
    // Gives the grid its header row before there are results.
    setRows({});
}

void WorkHubItemTable::setRows(QList<WorkHubTableRow> rows) {
    _rows = std::move(rows);
    // One height more than there are rows, for the header: three rows give 40, 41, 41, 41.
    QList<int> heights(_rows.size() + 1, kRowHeight + 1);
    heights[0] = kRowHeight;
    _grid->setRowHeights(heights);
    _grid->viewport()->update();
}

// Changes the arrow in the header only; the rows keep the order in which setRows received them.
void WorkHubItemTable::setSort(const WorkSort &sort) {
    _sort = sort;
    _grid->viewport()->update();
}

// The index counts data columns, without the edge, and one out of range gives an empty text. Only
// the first sort key gets an arrow, though a sort may have more.
QString WorkHubItemTable::headerText(int column) const {
    if (column < 0 || column >= workHubTableColumns().size()) return {};
    const WorkHubTableColumn &c = workHubTableColumns().at(column);
    QString text = columnHeader(AppLocalizations::of(const_cast<WorkHubItemTable *>(this)), c.id);
    if (!c.sortField.isEmpty() && !_sort.keys.isEmpty() && _sort.keys.first().field == c.sortField)
        text += _sort.keys.first().descending ? QStringLiteral(" ↓") : QStringLiteral(" ↑");
    return text;
}

void WorkHubItemTable::paintCell(QPainter &p, const PinnedGridCell &cell, const QRect &rect) const {
    const int c = cell.column - 1;
    if (c < 0 || c >= workHubTableColumns().size()) return;
    const QRect text = rect.adjusted(0, 0, -kGap, 0);
    const QPalette &pal = palette();
    if (cell.row == 0) {
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        p.setFont(bold);
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeading,
                   p.fontMetrics().elidedText(headerText(c), Qt::ElideRight, text.width()));
        return;
    }
    if (cell.row - 1 >= _rows.size()) return;
    const WorkHubTableRow &row = _rows.at(cell.row - 1);
    p.setFont(font());
    if (row.heading) {
        // A heading is painted from its first cell, 400 px beyond that cell's right side, and the
        // other cells of the row stay empty to make room.
        if (c != 0) return;
        p.setPen(pal.color(QPalette::PlaceholderText));
        QFont muted = font();
        muted.setWeight(QFont::DemiBold);
        p.setFont(muted);
        p.drawText(rect.adjusted(0, 0, 400, 0), Qt::AlignVCenter | Qt::AlignLeading, row.cells.value(0));
        return;
    }
    const QString value = row.cells.value(c);
    const QString id = workHubTableColumns().at(c).id;
    const ThemePtr theme = AppTheme::resolve(const_cast<WorkHubItemTable *>(this));
    // QRect::center rounds to whole pixels. For a cell 41 high at y 0 it gives 20, and the half
    // pixel makes that the true middle, 20.5.
    const qreal cy = text.center().y() + 0.5;
    QRect area = text;
    if (id == QLatin1String("status")) {
        if (value.isEmpty()) return;
        // The status chip in the workflow status's colour; it never runs past its column.
        p.save();
        // The chip painter is given no width, so the clip is what keeps a long status name inside
        // the column.
        p.setClipRect(text);
        paintWorkStatusChip(&p, QPointF(text.left(), cy), value, row.statusColor, true, *theme, font());
        p.restore();
        return;
    }
    if (id == QLatin1String("type")) {
        if (!row.type) return;
        area.setLeft(area.left() + int(paintWorkTypeIcon(&p, QPointF(area.left(), cy), &*row.type, 16)) + 6);
    } else if (id == QLatin1String("priority")) {
        if (row.priority == WorkPriority::none) return;
        area.setLeft(area.left() + int(paintWorkPriorityIcon(&p, QPointF(area.left(), cy), row.priority, 16, false)) + 6);
    } else if (id == QLatin1String("assignee")) {
        if (!row.assigned) return;
        paintWorkAvatar(p, QRectF(area.left(), cy - 10, 20, 20), value.isEmpty() ? QStringLiteral("?") : value, false,
                        *theme, row.assigneeId);
        area.setLeft(area.left() + 26);
    }
    // A refused change is marked even when the item has no key text to put the mark behind.
    if (value.isEmpty() && !(c == 0 && row.notSent)) return;
    QColor ink = pal.color(QPalette::Text);
    if (id == QLatin1String("due_date") && row.overdue) ink = theme->color(ColorRole::error);
    p.setFont(font());
    p.setPen(ink);
    if (c == 0 && row.notSent) {
        // A change of this item the server refused: the not-sent mark after the key.
        const int keyWidth = std::min(p.fontMetrics().horizontalAdvance(value), area.width() - 22);
        p.drawText(QRect(area.left(), area.top(), keyWidth, area.height()), Qt::AlignVCenter | Qt::AlignLeading,
                   p.fontMetrics().elidedText(value, Qt::ElideRight, keyWidth));
        paintWorkNotSentMarker(&p, QPointF(area.left() + keyWidth, cy), 14, *theme);
        return;
    }
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeading, p.fontMetrics().elidedText(value, Qt::ElideRight, area.width()));
}

}  // namespace vantery::work_hub
