#pragma once

// The work hub's results as a table of nine fixed, sortable columns: one painted grid whose
// header row stays in place; each row's texts are laid out once when the rows change.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtGui/QColor>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_view.h"

namespace vantery {
class AppFormats;
class PinnedGrid;
struct PinnedGridCell;
}

namespace vantery::work_hub {

struct WorkHubTableColumn {
    QString id;
    int width = 0;
    QString sortField;  // empty: not sortable
};
// key, title, project, type, status, assignee, priority, due_date, updated_at.
const QList<WorkHubTableColumn> &workHubTableColumns();
// The grid's full width: a 16 px edge on both sides and every column's width plus 8.
int workHubTableWidth();

// What a row shows, laid out once: a cell text per column, or the server heading.
struct WorkHubTableRow {
    QString key;  // "work-table-row-" + id, or "work-results-server"
    QString itemId;
    QStringList cells;
    bool heading = false;
    bool overdue = false;
    bool notSent = false;
    work::WorkStatusCategory category = work::WorkStatusCategory::notStarted;
    // What the marks need: the type from the project's configuration (none without one), the
    // status's colour, the priority and whether someone is assigned (and who, for the colour of
    // their avatar).
    std::optional<work::WorkItemType> type;
    QColor statusColor;
    work::WorkPriority priority = work::WorkPriority::none;
    bool assigned = false;
    QString assigneeId;
};

struct WorkHubRowData {
    QHash<QString, work::Project> projects;
    QHash<QString, work::ProjectConfig> configs;
    QHash<QString, MemberProfile> members;
    work::WorkDate today;
    // Items with a change the server refused.
    QSet<QString> notSent;
};
WorkHubTableRow workHubTableRow(const AppFormats &formats, const work::WorkItemSummary &item, const WorkHubRowData &data);

class WorkHubItemTable final : public QWidget {
    Q_OBJECT
public:
    explicit WorkHubItemTable(QWidget *parent = nullptr);
    void setRows(QList<WorkHubTableRow> rows);
    void setSort(const work::WorkSort &sort);
    PinnedGrid *grid() const { return _grid; }
    const QList<WorkHubTableRow> &rows() const { return _rows; }
    // The header's label of a column (with the arrow of the sort's first key).
    QString headerText(int column) const;

Q_SIGNALS:
    void sortClicked(const QString &field);
    void opened(const QString &itemId);

private:
    void paintCell(QPainter &p, const PinnedGridCell &cell, const QRect &rect) const;
    PinnedGrid *_grid;
    QList<WorkHubTableRow> _rows;
    work::WorkSort _sort;
};

}  // namespace vantery::work_hub
