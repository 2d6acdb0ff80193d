/*
 * Holds the rules of the work item table as free functions without stored state: which columns,
 * sorts, groupings and bulk fields a project offers, how grouped items become a flat list of rows,
 * and what an edit or export uses. The project's switches and the config's custom fields decide
 * what is offered, and one shared check keeps the column, sort and grouping lists in step. Custom
 * fields appear among the column ids as "cf:" plus the field id, and workTableField turns such an
 * id back into its definition. Rows are built group by group, with subtasks placed under their
 * parents.
 */
#include "vantery/features/work_views/domain/work_table.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <algorithm>

namespace vantery::work {

namespace {

// The order here is the order in which workTableColumnsFor offers the columns, with custom fields
// after them.
const QStringList kFieldColumns{"type",   "status",   "priority", "assignee",    "due_date",  "start_date",
                                "estimate", "labels", "sprint",   "fix_release", "updated_at"};

// Without a project the three switchable columns are off. Any other id passes, even an unknown
// one, so callers should only ask about built-in ids.
bool builtInApplies(const QString &column, const std::optional<Project> &project) {
    if (column == QLatin1String("estimate")) return project && project->estimateScale != EstimateScale::none;
    if (column == QLatin1String("sprint")) return project && project->sprintsEnabled;
    if (column == QLatin1String("fix_release")) return project && project->releasesEnabled;
    return true;
}

// Used both for the offered sort fields and for header clicks, so the two agree on which custom
// fields can be sorted.
bool sortableKind(CustomFieldKind kind) { return kind != CustomFieldKind::member && kind != CustomFieldKind::multiMember; }

QList<CustomFieldDef> liveFields(const std::optional<ProjectConfig> &config) {
    return config ? config->fieldsFor(std::nullopt) : QList<CustomFieldDef>();
}

}  // namespace

QStringList workTableColumnsFor(const std::optional<ProjectConfig> &config, const std::optional<Project> &project) {
    QStringList out;
    for (const QString &c : kFieldColumns)
        if (builtInApplies(c, project)) out << c;
    for (const CustomFieldDef &f : liveFields(config)) out << QStringLiteral("cf:") + f.id;
    return out;
}

// A starting selection in its own order: it leaves out start_date, fix_release and custom fields,
// which workTableColumnsFor may still offer.
QStringList defaultWorkTableColumns(const std::optional<Project> &project) {
    QStringList out;
    for (const char *c : {"type", "status", "assignee", "priority", "due_date", "estimate", "sprint", "labels", "updated_at"})
        if (builtInApplies(QLatin1String(c), project)) out << QLatin1String(c);
    return out;
}

// Keeps the caller's order and drops repeats and whatever is not offered. With sprints off,
// {"sprint", "status", "status"} becomes {"status"}. Ids with a leading underscore, such as
// "_title", are not among the offered ones and are dropped too.
QStringList workTableShownColumns(const QStringList &columns, const std::optional<ProjectConfig> &config,
                                  const std::optional<Project> &project) {
    const QStringList offered = workTableColumnsFor(config, project);
    const QSet<QString> allowed(offered.begin(), offered.end());
    QStringList out;
    for (const QString &c : columns)
        if (allowed.contains(c) && !out.contains(c)) out << c;
    return out;
}

double workTableColumnWidth(const QString &column, const std::optional<ProjectConfig> &config, bool compact) {
    static const QHash<QString, double> widths{
        {"_select", 44},   {"_item", 168},     {"_key", 96},     {"type", 140},     {"status", 168},
        {"priority", 132}, {"assignee", 176},  {"due_date", 128}, {"start_date", 128}, {"estimate", 104},
        {"labels", 184},   {"sprint", 160},    {"fix_release", 160}, {"updated_at", 136}};
    // The title is looked at first because it is the one column whose width depends on compact.
    if (column == QLatin1String("_title")) return compact ? 220 : 320;
    if (const auto it = widths.constFind(column); it != widths.constEnd()) return *it;
    if (const CustomFieldDef *f = workTableField(column, config)) {
        if (f->kind == CustomFieldKind::checkbox) return 112;
        if (f->kind == CustomFieldKind::text || f->kind == CustomFieldKind::url) return 200;
    }
    // Also reached by other kinds of custom field and by a "cf:" id that the config does not know.
    return 168;
}

// Null stands for three cases alike: no config, a column without the prefix, and an id the config
// cannot find. Callers have to test the result before using it.
const CustomFieldDef *workTableField(const QString &column, const std::optional<ProjectConfig> &config) {
    if (!config || !column.startsWith(QLatin1String("cf:"))) return nullptr;
    return config->field(column.mid(3));
}

// Translates a column id to the field name that sorting uses, which differs for some columns:
// "_key" sorts by "number" and "status" by "status_category". An empty result means the column
// cannot be sorted, as with "labels" or a member field.
std::optional<QString> workTableSortField(const QString &column, const std::optional<ProjectConfig> &config) {
    if (column == QLatin1String("_key")) return QStringLiteral("number");
    if (column == QLatin1String("_title")) return QStringLiteral("title");
    if (column == QLatin1String("status")) return QStringLiteral("status_category");
    static const QSet<QString> self{"type",     "assignee", "priority", "due_date",    "start_date",
                                    "estimate", "sprint",   "fix_release", "updated_at"};
    if (self.contains(column)) return column;
    if (const CustomFieldDef *f = workTableField(column, config); f && sortableKind(f->kind)) return column;
    return std::nullopt;
}

// A click on the leading sort field flips its direction; any other field starts ascending. The
// result has a single key, so with due_date then title, both ascending, a click on due_date gives
// due_date descending and title is dropped.
WorkSort workTableHeaderSort(const WorkSort &current, const QString &field) {
    if (!current.keys.isEmpty() && current.keys.first().field == field)
        return WorkSort{{WorkSortKey{field, !current.keys.first().descending}}};
    return WorkSort{{WorkSortKey{field, false}}};
}

// These are sort field names, not column ids: "rank" and "created_at" have no column in
// kFieldColumns, and the status column appears as "status_category".
QStringList workTableSortFieldsFor(const std::optional<ProjectConfig> &config, const std::optional<Project> &project) {
    QStringList out{"rank", "number", "title", "type", "status_category", "assignee", "priority", "due_date", "start_date"};
    for (const char *c : {"estimate", "sprint", "fix_release"})
        if (builtInApplies(QLatin1String(c), project)) out << QLatin1String(c);
    out << QStringLiteral("updated_at") << QStringLiteral("created_at");
    for (const CustomFieldDef &f : liveFields(config))
        if (sortableKind(f.kind)) out << QStringLiteral("cf:") + f.id;
    return out;
}

// Of the custom fields only single selects and single members qualify; multiMember fields are not
// offered, and neither are labels.
QStringList workTableGroupingsFor(const std::optional<ProjectConfig> &config, const std::optional<Project> &project) {
    QStringList out{"status", "assignee", "priority", "type"};
    if (builtInApplies(QStringLiteral("sprint"), project)) out << QStringLiteral("sprint");
    if (builtInApplies(QStringLiteral("fix_release"), project)) out << QStringLiteral("fix_release");
    for (const CustomFieldDef &f : liveFields(config))
        if (f.kind == CustomFieldKind::singleSelect || f.kind == CustomFieldKind::member) out << QStringLiteral("cf:") + f.id;
    return out;
}

// Copies the list so that the overload below can move items out of its argument while the caller's
// groups stay as they were.
QList<WorkTableRow> workTableRows(const QList<WorkItemGroup> &groups, const std::optional<ProjectConfig> &config) {
    return workTableRows(QList<WorkItemGroup>(groups), config);
}

// Consumes the groups. Each one yields its heading, if it has one, then its items in order, with a
// subtask directly after its parent at depth 1 when both are in the same group.
QList<WorkTableRow> workTableRows(QList<WorkItemGroup> &&groups, const std::optional<ProjectConfig> &config) {
    QList<WorkTableRow> rows;
    qsizetype total = 0;
    // One row for each item plus one for a heading; a group without a heading just leaves a spare
    // slot.
    for (const WorkItemGroup &group : groups) total += group.items.size() + 1;
    rows.reserve(total);
    for (WorkItemGroup &group : groups) {
        // An empty by marks an ungrouped list, which gets no heading row.
        if (!group.by.isEmpty()) rows.append(WorkTableGroupRow{group});
        QSet<QString> ids;
        ids.reserve(group.items.size());
        // The ids are collected per group, so a subtask whose parent is in another group stays at
        // the top level of its own.
        for (const WorkItemSummary &i : group.items) ids.insert(i.id);
        QSet<QString> candidates;
        if (config)
            for (const WorkItemSummary &i : group.items) {
                // The type can be missing from the config, hence the null check below. An item
                // that names itself as parent is no candidate, so its own subtasks can still nest
                // under it.
                const WorkItemType *type = config->type(i.typeId);
                if (i.parentId && *i.parentId != i.id && type && type->level == WorkItemLevel::subtask &&
                    ids.contains(*i.parentId))
                    candidates.insert(i.id);
            }
        // One level only: a subtask under a nested subtask stays where it is, so no row is lost.
        QHash<QString, QList<qsizetype>> nested;
        // Take S under P and T under S, both subtasks: S and T are candidates, S nests under P,
        // and T stays at the top level because its parent is a candidate. Two subtasks naming each
        // other are likewise both left at the top level.
        QSet<qsizetype> nestedAt;
        for (qsizetype k = 0; k < group.items.size(); ++k) {
            const WorkItemSummary &i = group.items[k];
            if (candidates.contains(i.id) && !candidates.contains(*i.parentId)) {
                // Positions are stored instead of items; they stay valid because members below has
                // the same order as group.items.
                nested[*i.parentId].append(k);
                nestedAt.insert(k);
            }
        }
        // The heading keeps its own copy of the items; the rows take the group's.
        QList<WorkItemSummary> members = group.by.isEmpty() ? std::move(group.items) : group.items;
        for (qsizetype k = 0; k < members.size(); ++k) {
            if (nestedAt.contains(k)) continue;
            // Must come before the next line, which moves the item away and may leave its id
            // empty.
            const auto children = nested.constFind(members[k].id);
            rows.append(WorkTableItemRow{std::move(members[k]), 0});
            if (children != nested.constEnd())
                for (qsizetype c : *children) rows.append(WorkTableItemRow{std::move(members[c]), 1});
        }
    }
    return rows;
}

// Skips the headings and keeps the row order, so a range taken over the result follows the rows as
// laid out.
QList<WorkItemSummary> workTableItems(const QList<WorkTableRow> &rows) {
    QList<WorkItemSummary> out;
    out.reserve(rows.size());
    for (const WorkTableRow &row : rows)
        if (const auto *item = std::get_if<WorkTableItemRow>(&row)) out.append(item->item);
    return out;
}

bool workTableCellEditable(const QString &column, const WorkItemSummary &item, const WorkItemAccess &access,
                           const ProjectConfig &config) {
    // Comes first because an archived project blocks every edit, the title included.
    if (access.projectArchived) return false;
    // The title is the one column a guest can edit, and only on an item they reported; the next
    // check turns guests away from everything else.
    if (column == QLatin1String("_title")) return !access.guest || access.reporter;
    if (access.guest) return false;
    static const QSet<QString> fields{"status", "assignee", "priority", "due_date", "start_date",
                                      "estimate", "sprint", "fix_release", "labels"};
    if (fields.contains(column)) return true;
    // A column that is neither listed above nor a custom field, such as "type" or "updated_at",
    // ends up read-only.
    if (const CustomFieldDef *f = workTableField(column, config)) return !f->archivedAt && f->appliesTo(item.typeId);
    return false;
}

// Compact grids pin one column whatever the other arguments say. Otherwise a shown select column
// adds one and a width of 900 or more adds another: 3 with select at 1000, 1 without it at 800.
int workTablePinnedColumns(bool compact, bool selectShown, qreal gridWidth) {
    if (compact) return 1;
    return (selectShown ? 2 : 1) + (gridWidth >= 900 ? 1 : 0);
}

// Both ends are included and the anchor may lie before or after the target. If either id is
// absent, for example after a filter change, the range is empty. Items without a number are left
// out of the result.
QStringList workTableRange(const QList<WorkItemSummary> &items, const QString &anchorId, const QString &targetId) {
    qsizetype a = -1, b = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].id == anchorId) a = i;
        if (items[i].id == targetId) b = i;
    }
    if (a < 0 || b < 0) return {};
    QStringList out;
    for (qsizetype i = std::min(a, b); i <= std::max(a, b); ++i)
        if (items[i].number) out << items[i].id;
    return out;
}

// Returns the smallest scroll that brings the whole row into view, or nothing when it already is.
// With 36 px rows, a viewport of 400 and offset 0, row 20 spans 720–756 and the body is 360, so
// the new offset is 756 - 360 = 396.
std::optional<int> workTableRevealOffset(int rowIndex, int rowHeight, int offset, int viewportHeight, int maximum) {
    const int top = rowIndex * rowHeight;
    const int body = viewportHeight - 40;
    int target = offset;
    if (top < offset) target = top;
    else if (top + rowHeight > offset + body) target = top + rowHeight - body;
    else return std::nullopt;
    // std::clamp needs its upper bound to be no less than the lower one, so a negative maximum is
    // raised to 0 first.
    return std::clamp(target, 0, std::max(0, maximum));
}

QString WorkTableBulkField::id() const {
    // The prefix here is "cf-", unlike the "cf:" of column ids, so the two cannot be swapped. A
    // custom kind without a field falls through to plain "custom".
    if (kind == WorkTableBulkKind::custom && field) return QStringLiteral("cf-") + field->id;
    // Indexed by the enum's value, so a new or reordered WorkTableBulkKind needs the same change
    // here.
    static const char *names[] = {"status",   "assignee", "priority", "dueDate",   "startDate",    "estimate",
                                  "sprint",   "release",  "addLabels", "removeLabels", "custom"};
    return QLatin1String(names[int(kind)]);
}

bool WorkTableBulkField::isDate() const {
    return kind == WorkTableBulkKind::dueDate || kind == WorkTableBulkKind::startDate ||
           (kind == WorkTableBulkKind::custom && field && field->kind == CustomFieldKind::date);
}

QList<WorkTableBulkField> workTableBulkFields(const ProjectConfig &config, const Project &project) {
    QList<WorkTableBulkField> out;
    for (WorkTableBulkKind k : {WorkTableBulkKind::status, WorkTableBulkKind::assignee, WorkTableBulkKind::priority,
                                WorkTableBulkKind::dueDate, WorkTableBulkKind::startDate})
        out.append({k, std::nullopt});
    if (project.estimateScale != EstimateScale::none) out.append({WorkTableBulkKind::estimate, std::nullopt});
    if (project.sprintsEnabled) out.append({WorkTableBulkKind::sprint, std::nullopt});
    if (project.releasesEnabled) out.append({WorkTableBulkKind::release, std::nullopt});
    // Without any labels in the config there is nothing to add or remove, so neither action is
    // offered.
    if (!config.labels.isEmpty()) {
        out.append({WorkTableBulkKind::addLabels, std::nullopt});
        out.append({WorkTableBulkKind::removeLabels, std::nullopt});
    }
    for (const CustomFieldDef &f : config.fieldsFor(std::nullopt)) out.append({WorkTableBulkKind::custom, f});
    return out;
}

// An empty result covers differing workflows, an item whose type has none, and an empty list; the
// caller cannot tell these apart.
std::optional<QString> workTableSharedWorkflow(const QList<WorkItemSummary> &items, const ProjectConfig &config) {
    std::optional<QString> shared;
    for (const WorkItemSummary &i : items) {
        const std::optional<QString> w = config.workflowForType(i.typeId);
        if (!w || (shared && *shared != *w)) return std::nullopt;
        shared = w;
    }
    return shared;
}

// A blank string such as "  " and an empty array become null; 0, false and objects pass through
// unchanged.
Json workTableEmptyToNull(const Json &value) {
    if (value.is_string() && QString::fromStdString(value.get<std::string>()).trimmed().isEmpty()) return nullptr;
    if (value.is_array() && value.empty()) return nullptr;
    return value;
}

// Builds an object with one key for the chosen field. Null goes through as it is for most kinds.
WorkRow workTableBulkPatch(const WorkTableBulkField &field, const Json &value) {
    WorkRow patch = Json::object();
    switch (field.kind) {
    case WorkTableBulkKind::status: patch["status_id"] = value; break;
    case WorkTableBulkKind::assignee: patch["assignee_id"] = value; break;
    case WorkTableBulkKind::priority:
        // A cleared priority is written as the wire name of none instead of null.
        patch["priority"] = value.is_null() ? Json(wireName(WorkPriority::none).toStdString()) : value;
        break;
    case WorkTableBulkKind::dueDate: patch["due_date"] = value; break;
    case WorkTableBulkKind::startDate: patch["start_date"] = value; break;
    case WorkTableBulkKind::estimate: patch["estimate"] = value; break;
    case WorkTableBulkKind::sprint: patch["sprint_id"] = value; break;
    case WorkTableBulkKind::release: patch["fix_release_id"] = value; break;
    // Null becomes an empty list, so the patch names no labels.
    case WorkTableBulkKind::addLabels: patch["add_label_ids"] = value.is_null() ? Json::array() : value; break;
    case WorkTableBulkKind::removeLabels: patch["remove_label_ids"] = value.is_null() ? Json::array() : value; break;
    case WorkTableBulkKind::custom: {
        Json custom = Json::object();
        // Custom values sit under "custom", keyed by field id, and only they are passed through
        // workTableEmptyToNull here. Without a field the inner object stays empty.
        if (field.field) custom[field.field->id.toStdString()] = workTableEmptyToNull(value);
        patch["custom"] = custom;
        break;
    }
    }
    return patch;
}

QStringList workTableExportColumnIds(WorkTableExportScope scope, const std::optional<ProjectConfig> &config,
                                     const std::optional<Project> &project, const QStringList &shownColumns) {
    if (scope == WorkTableExportScope::visible) return shownColumns;
    QStringList plain, custom;
    for (const QString &c : workTableColumnsFor(config, project))
        (c.startsWith(QLatin1String("cf:")) ? custom : plain) << c;
    // Reached for a scope other than visible, where shownColumns plays no part: the built-in
    // columns come first, then these three, then the custom fields.
    return plain + QStringList{"_parent", "_reporter", "_created"} + custom;
}

QString workTableCsvFileName(const QString &projectKey, const WorkDate &date) {
    // Pads the date to fixed widths, so key OPS on 1 June 2025 gives "OPS-2025-06-01.csv". The arg
    // calls apply to the literal alone, so a percent sign in the key is not taken for a
    // placeholder.
    return projectKey + QLatin1Char('-') + QStringLiteral("%1-%2-%3.csv")
                                               .arg(date.year, 4, 10, QLatin1Char('0'))
                                               .arg(date.month, 2, 10, QLatin1Char('0'))
                                               .arg(date.day, 2, 10, QLatin1Char('0'));
}

}  // namespace vantery::work
