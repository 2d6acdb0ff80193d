#pragma once

// The table of a project's items: which columns it can show and how wide they are, what a
// header click sorts by, the rows of its groups (subtasks one level under their parent), who may
// edit which cell, the fields a selection can change at once and the columns of its export.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <variant>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/models/work/work_view.h"

namespace vantery::work {

// Column ids the column picker offers, in its order.
QStringList workTableColumnsFor(const std::optional<ProjectConfig> &config, const std::optional<Project> &project);
QStringList defaultWorkTableColumns(const std::optional<Project> &project);
// The stored columns in their order, without those the project no longer offers.
QStringList workTableShownColumns(const QStringList &columns, const std::optional<ProjectConfig> &config,
                                  const std::optional<Project> &project);
double workTableColumnWidth(const QString &column, const std::optional<ProjectConfig> &config, bool compact);
const CustomFieldDef *workTableField(const QString &column, const std::optional<ProjectConfig> &config);
std::optional<QString> workTableSortField(const QString &column, const std::optional<ProjectConfig> &config);
// One key: the same field reversed when it already sorts first, else the field ascending.
WorkSort workTableHeaderSort(const WorkSort &current, const QString &field);
QStringList workTableSortFieldsFor(const std::optional<ProjectConfig> &config, const std::optional<Project> &project);
QStringList workTableGroupingsFor(const std::optional<ProjectConfig> &config, const std::optional<Project> &project);

struct WorkTableGroupRow {
    WorkItemGroup group;
};
struct WorkTableItemRow {
    WorkItemSummary item;
    int depth = 0;
};
using WorkTableRow = std::variant<WorkTableGroupRow, WorkTableItemRow>;

QList<WorkTableRow> workTableRows(const QList<WorkItemGroup> &groups, const std::optional<ProjectConfig> &config);
QList<WorkTableRow> workTableRows(QList<WorkItemGroup> &&groups, const std::optional<ProjectConfig> &config);
QList<WorkItemSummary> workTableItems(const QList<WorkTableRow> &rows);

// Whether the user with `access` may edit this cell of the item.
bool workTableCellEditable(const QString &column, const WorkItemSummary &item, const WorkItemAccess &access,
                           const ProjectConfig &config);

// A pinned-column count: the compact layout pins one; otherwise the select column and the key
// (or the key alone), and the title too from 900 px of grid.
int workTablePinnedColumns(bool compact, bool selectShown, qreal gridWidth);
// Selection ranges: the ids between anchor and target (both included) that have a number.
QStringList workTableRange(const QList<WorkItemSummary> &items, const QString &anchorId, const QString &targetId);
// Where the vertical scroll goes to show a row: none when it is already in view.
std::optional<int> workTableRevealOffset(int rowIndex, int rowHeight, int offset, int viewportHeight, int maximum);

enum class WorkTableBulkKind { status, assignee, priority, dueDate, startDate, estimate, sprint, release, addLabels,
                               removeLabels, custom };
struct WorkTableBulkField {
    WorkTableBulkKind kind = WorkTableBulkKind::status;
    std::optional<CustomFieldDef> field;
    QString id() const;
    bool isDate() const;
    friend bool operator==(const WorkTableBulkField &a, const WorkTableBulkField &b) {
        return a.kind == b.kind && (a.field ? a.field->id : QString()) == (b.field ? b.field->id : QString());
    }
};
inline constexpr int kWorkTableBulkLimit = 500;

QList<WorkTableBulkField> workTableBulkFields(const ProjectConfig &config, const Project &project);
// The one workflow of every item's type; none when a type has none or two differ.
std::optional<QString> workTableSharedWorkflow(const QList<WorkItemSummary> &items, const ProjectConfig &config);
// Blank text and empty lists are sent as null.
Json workTableEmptyToNull(const Json &value);
// The bulk patch of one field; a null value clears it (the priority none for priority).
WorkRow workTableBulkPatch(const WorkTableBulkField &field, const Json &value);

enum class WorkTableExportScope { visible, all };
// Visible: the shown columns; all: the project's columns without custom ones, then parent,
// reporter and created, then the custom ones.
QStringList workTableExportColumnIds(WorkTableExportScope scope, const std::optional<ProjectConfig> &config,
                                     const std::optional<Project> &project, const QStringList &shownColumns);
QString workTableCsvFileName(const QString &projectKey, const WorkDate &date);

}  // namespace vantery::work
