/*
 * Turns raw table rows into a project's configuration and answers lookups on it. Each fromRow
 * builds one record; ProjectConfig::fromRows runs them over the tables, drops what belongs to
 * other projects and hands the result to ordered, which sorts the lists and derives the item types
 * and admin ids. The lookups scan those lists from the front, so where several entries match, the
 * sort order decides which one wins. Enum texts are mapped in both directions here, with a
 * fallback for unknown text.
 */
#include "vantery/core/models/work/project_config.h"

#include <algorithm>
#include <QtCore/QHash>

namespace vantery::work {

namespace {

// Linear search that gives the first match or null. The pointer refers to an element inside the
// list, so it holds only as long as that list is neither changed nor destroyed; callers that keep
// a result longer must copy it.
template <typename T>
const T *firstWithId(const QList<T> &list, const QString &id) {
    for (const T &e : list) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

// Finds archived statuses too, so an item that still refers to one can be resolved. The same goes
// for types and fields below.
const WorkflowStatus *ProjectConfig::status(const QString &id) const { return firstWithId(statuses, id); }
const WorkItemType *ProjectConfig::type(const QString &id) const { return firstWithId(types, id); }
const CustomFieldDef *ProjectConfig::field(const QString &id) const { return firstWithId(fields, id); }
const Workflow *ProjectConfig::workflow(const QString &id) const { return firstWithId(workflows, id); }

// Entries are sorted by position, then type id, so a type listed twice takes the workflow of its
// lowest position. A type the project doesn't use gives nullopt, which differs from an entry with
// an empty workflow id.
std::optional<QString> ProjectConfig::workflowForType(const QString &typeId) const {
    for (const ProjectType &pt : projectTypes) {
        if (pt.typeId == typeId) {
            return pt.workflowId;
        }
    }
    return std::nullopt;
}

// An archived status doesn't qualify even when it is marked initial. If a workflow has live
// initial statuses at positions 1 and 3, the sorted list yields the one at 1; if it has none, the
// result is null.
const WorkflowStatus *ProjectConfig::initialStatus(const QString &workflowId) const {
    for (const WorkflowStatus &s : statuses) {
        if (s.workflowId == workflowId && s.isInitial && !s.archivedAt) {
            return &s;
        }
    }
    return nullptr;
}

// Null has two causes here: the type has no entry in the project, or its workflow has no live
// initial status.
const WorkflowStatus *ProjectConfig::initialStatusForType(const QString &typeId) const {
    const auto workflowId = workflowForType(typeId);
    return workflowId ? initialStatus(*workflowId) : nullptr;
}

// Returns copies in list order, which is board position for an ordered configuration. An unknown
// workflow gives an empty list.
QList<WorkflowStatus> ProjectConfig::statusesOf(const QString &workflowId, bool includeArchived) const {
    QList<WorkflowStatus> out;
    for (const WorkflowStatus &s : statuses) {
        if (s.workflowId == workflowId && (includeArchived || !s.archivedAt)) {
            out.push_back(s);
        }
    }
    return out;
}

QList<WorkflowTransition> ProjectConfig::transitionsOf(const QString &workflowId) const {
    QList<WorkflowTransition> out;
    for (const WorkflowTransition &t : transitions) {
        if (t.workflowId == workflowId) {
            out.push_back(t);
        }
    }
    return out;
}

// Archived fields are left out first, whatever the type. Without a type every live field is
// returned, even one whose type list is present but empty; with a type, such a field applies to
// nothing and is dropped. For "task", a field limited to "bug" is skipped and one with no type
// list is kept.
QList<CustomFieldDef> ProjectConfig::fieldsFor(const std::optional<QString> &typeId) const {
    QList<CustomFieldDef> out;
    for (const CustomFieldDef &f : fields) {
        if (f.archivedAt) {
            continue;
        }
        if (!typeId || f.appliesTo(*typeId)) {
            out.push_back(f);
        }
    }
    return out;
}

const Label *ProjectConfig::label(const QString &id) const { return firstWithId(labels, id); }

// `types` itself keeps archived entries so that lookups by id still work; this is the filtered
// view, in the same order.
QList<WorkItemType> ProjectConfig::activeTypes() const {
    QList<WorkItemType> out;
    for (const WorkItemType &t : types) {
        if (!t.archivedAt) {
            out.push_back(t);
        }
    }
    return out;
}

QList<WorkflowStatus> ProjectConfig::statusesInColumn(const QString &columnId) const {
    QList<WorkflowStatus> out;
    for (const WorkflowStatus &s : statuses) {
        // boardColumnId is optional, and an empty optional equals no string, so a status without a
        // column appears in no column, not even for an empty id.
        if (!s.archivedAt && s.boardColumnId == columnId) {
            out.push_back(s);
        }
    }
    return out;
}

namespace {

std::optional<QString> textOr(const WorkRow &row, const char *key) { return rowStringOrNull(row, key); }
// Positions are held as int, so the column's value has to fit one; the cast doesn't check it.
int intOf(const WorkRow &row, const char *key) { return static_cast<int>(rowInt(row, key)); }

// Sorts by whatever `key` returns, usually a pair whose second part is an id. The id breaks ties,
// so the result doesn't depend on the order in which rows arrived; where the whole key is equal,
// the stable sort keeps the incoming order.
template <typename T, typename Key>
void sortBy(QList<T> &list, Key key) {
    std::stable_sort(list.begin(), list.end(), [&key](const T &a, const T &b) { return key(a) < key(b); });
}

}  // namespace

EstimateScale parseEstimateScale(const Json &value) {
    const QString t = toQString(value);
    if (t == QLatin1String("points")) {
        return EstimateScale::points;
    }
    return t == QLatin1String("tshirt") ? EstimateScale::tshirt : EstimateScale::none;
}

QString wireName(EstimateScale value) {
    // `none` leaves the switch and shares the final return, so the function returns a text on
    // every path.
    switch (value) {
    case EstimateScale::points: return QStringLiteral("points");
    case EstimateScale::tshirt: return QStringLiteral("tshirt");
    case EstimateScale::none: break;
    }
    return QStringLiteral("none");
}

namespace {
// The one table for both directions of the kind mapping. A new kind needs an entry here: without
// it, its text would be read as `text` and its value written as "text".
const std::pair<CustomFieldKind, const char *> kKinds[] = {
    {CustomFieldKind::text, "text"},           {CustomFieldKind::number, "number"},
    {CustomFieldKind::date, "date"},           {CustomFieldKind::singleSelect, "single_select"},
    {CustomFieldKind::multiSelect, "multi_select"}, {CustomFieldKind::member, "member"},
    {CustomFieldKind::multiMember, "multi_member"}, {CustomFieldKind::url, "url"},
    {CustomFieldKind::checkbox, "checkbox"}};
}  // namespace

CustomFieldKind parseCustomFieldKind(const Json &value) {
    // The type is checked first because get<std::string>() throws on a value that is no string;
    // such values fall through to `text` instead.
    if (value.is_string()) {
        for (const auto &[kind, name] : kKinds) {
            if (value.get<std::string>() == name) {
                return kind;
            }
        }
    }
    return CustomFieldKind::text;
}

QString wireName(CustomFieldKind value) {
    for (const auto &[kind, name] : kKinds) {
        if (kind == value) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("text");
}

ProjectNotifyLevel parseProjectNotifyLevel(const Json &value) {
    // A null or non-string value becomes an empty text, which matches neither name and so ends as
    // `all`.
    const QString t = value.is_string() ? toQString(value) : QString();
    if (t == QLatin1String("mine")) {
        return ProjectNotifyLevel::mine;
    }
    return t == QLatin1String("none") ? ProjectNotifyLevel::none : ProjectNotifyLevel::all;
}

QString wireName(ProjectNotifyLevel value) {
    switch (value) {
    case ProjectNotifyLevel::mine: return QStringLiteral("mine");
    case ProjectNotifyLevel::none: return QStringLiteral("none");
    case ProjectNotifyLevel::all: break;
    }
    return QStringLiteral("all");
}

// Only id, org_id, channel_id and key are required. The fallbacks for the remaining columns repeat
// the member defaults in the struct, except the estimate scale, so a change to one of them belongs
// in both places.
Project Project::fromRow(const WorkRow &row) {
    Project p;
    p.id = rowString(row, "id");
    p.orgId = rowString(row, "org_id");
    p.channelId = rowString(row, "channel_id");
    p.key = rowString(row, "key");
    p.templateKey = textOr(row, "template_key");
    p.templateVersion = rowIntOrNull(row, "template_version");
    p.sprintsEnabled = rowBool(row, "sprints_enabled", false);
    p.releasesEnabled = rowBool(row, "releases_enabled", false);
    p.calendarEnabled = rowBool(row, "calendar_enabled", true);
    p.estimateScale = parseEstimateScale(rowValue(row, "estimate_scale"));
    p.estimateValues = rowDoubles(row, "estimate_values");
    p.sprintLengthDays = rowInt(row, "sprint_length_days", 14);
    p.boardDoneDays = rowInt(row, "board_done_days", 14);
    p.defaultTypeId = textOr(row, "default_type_id");
    p.timeZone = textOr(row, "time_zone").value_or(QStringLiteral("UTC"));
    p.createdBy = textOr(row, "created_by");
    p.archivedAt = rowTimeOrNull(row, "archived_at");
    p.createdAt = rowTimeOrNull(row, "created_at");
    p.updatedAt = rowTimeOrNull(row, "updated_at");
    return p;
}

WorkItemType WorkItemType::fromRow(const WorkRow &row) {
    WorkItemType t;
    t.id = rowString(row, "id");
    t.orgId = rowString(row, "org_id");
    t.systemKey = textOr(row, "system_key");
    // The name is read as optional and then emptied, so a row without a name is still accepted
    // where a row without an id is not.
    t.name = textOr(row, "name").value_or(QString());
    t.icon = textOr(row, "icon");
    t.color = textOr(row, "color");
    t.level = parseWorkItemLevel(rowValue(row, "level"));
    t.position = intOf(row, "position");
    t.createdBy = textOr(row, "created_by");
    t.archivedAt = rowTimeOrNull(row, "archived_at");
    t.createdAt = rowTimeOrNull(row, "created_at");
    t.updatedAt = rowTimeOrNull(row, "updated_at");
    return t;
}

ProjectType ProjectType::fromRow(const WorkRow &row) {
    ProjectType t;
    t.orgId = rowString(row, "org_id");
    t.projectId = rowString(row, "project_id");
    t.typeId = rowString(row, "type_id");
    t.workflowId = rowString(row, "workflow_id");
    t.position = intOf(row, "position");
    return t;
}

Workflow Workflow::fromRow(const WorkRow &row) {
    Workflow w;
    w.id = rowString(row, "id");
    w.orgId = rowString(row, "org_id");
    w.projectId = rowString(row, "project_id");
    w.name = textOr(row, "name").value_or(QString());
    w.systemKey = textOr(row, "system_key");
    w.restrictTransitions = rowBool(row, "restrict_transitions", false);
    w.createdAt = rowTimeOrNull(row, "created_at");
    w.updatedAt = rowTimeOrNull(row, "updated_at");
    return w;
}

WorkflowStatus WorkflowStatus::fromRow(const WorkRow &row) {
    WorkflowStatus s;
    s.id = rowString(row, "id");
    s.orgId = rowString(row, "org_id");
    s.projectId = rowString(row, "project_id");
    s.workflowId = rowString(row, "workflow_id");
    s.systemKey = textOr(row, "system_key");
    s.name = textOr(row, "name").value_or(QString());
    s.category = parseWorkStatusCategory(rowValue(row, "category"));
    s.color = textOr(row, "color");
    s.position = intOf(row, "position");
    s.isInitial = rowBool(row, "is_initial", false);
    s.boardColumnId = textOr(row, "board_column_id");
    s.archivedAt = rowTimeOrNull(row, "archived_at");
    s.createdAt = rowTimeOrNull(row, "created_at");
    s.updatedAt = rowTimeOrNull(row, "updated_at");
    return s;
}

WorkflowTransition WorkflowTransition::fromRow(const WorkRow &row) {
    WorkflowTransition t;
    t.id = rowString(row, "id");
    t.orgId = rowString(row, "org_id");
    t.workflowId = rowString(row, "workflow_id");
    // Kept optional because absence has a meaning of its own: the transition starts from any
    // status. The target status is required.
    t.fromStatusId = textOr(row, "from_status_id");
    t.toStatusId = rowString(row, "to_status_id");
    t.requiredFields = rowStrings(row, "required_fields");
    t.adminsOnly = rowBool(row, "admins_only", false);
    t.createdAt = rowTimeOrNull(row, "created_at");
    t.updatedAt = rowTimeOrNull(row, "updated_at");
    return t;
}

BoardColumn BoardColumn::fromRow(const WorkRow &row) {
    BoardColumn c;
    c.id = rowString(row, "id");
    c.orgId = rowString(row, "org_id");
    c.projectId = rowString(row, "project_id");
    c.name = textOr(row, "name");
    c.systemKey = textOr(row, "system_key");
    c.position = intOf(row, "position");
    c.wipLimit = rowIntOrNull(row, "wip_limit");
    c.createdAt = rowTimeOrNull(row, "created_at");
    c.updatedAt = rowTimeOrNull(row, "updated_at");
    return c;
}

Json CustomFieldOption::toJson() const {
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["label"] = label.toStdString();
    // The key is left out, not written as null, when the option has no colour.
    if (color) {
        out["color"] = color->toStdString();
    }
    return out;
}

CustomFieldDef CustomFieldDef::fromRow(const WorkRow &row) {
    CustomFieldDef f;
    f.id = rowString(row, "id");
    f.orgId = rowString(row, "org_id");
    f.projectId = rowString(row, "project_id");
    f.name = textOr(row, "name").value_or(QString());
    f.systemKey = textOr(row, "system_key");
    f.kind = parseCustomFieldKind(rowValue(row, "kind"));
    const Json options = rowJson(row, "options");
    // Anything but an array means no options. Inside the array, elements that are no objects are
    // skipped, but an object without an id still fails the whole definition, since rowString
    // requires it.
    if (options.is_array()) {
        for (const Json &o : options) {
            if (!o.is_object()) {
                continue;
            }
            CustomFieldOption option;
            option.id = rowString(o, "id");
            option.label = textOr(o, "label").value_or(QString());
            option.color = textOr(o, "color");
            f.options.push_back(std::move(option));
        }
    }
    // Absent and empty must stay apart: no list means the field applies to every type, an empty
    // list to none.
    f.typeIds = rowStringsOrNull(row, "type_ids");
    f.requiredOnCreate = rowBool(row, "required_on_create", false);
    f.position = intOf(row, "position");
    f.archivedAt = rowTimeOrNull(row, "archived_at");
    f.createdAt = rowTimeOrNull(row, "created_at");
    f.updatedAt = rowTimeOrNull(row, "updated_at");
    return f;
}

// The counterpart of fromRow, using the same column names; a column added to one has to be added
// to the other or it is lost on a round trip.
WorkRow CustomFieldDef::toRow() const {
    WorkRow row = Json::object();
    row["id"] = id.toStdString();
    row["org_id"] = orgId.toStdString();
    row["project_id"] = projectId.toStdString();
    row["name"] = name.toStdString();
    row["system_key"] = fromOptional(systemKey);
    row["kind"] = wireName(kind).toStdString();
    // Starts as an array so that a field without options writes [] and not null.
    Json list = Json::array();
    for (const CustomFieldOption &o : options) {
        list.push_back(o.toJson());
    }
    row["options"] = list;
    // Null stands for "every type" and [] for "no type", the distinction fromRow reads back.
    row["type_ids"] = typeIds ? fromStrings(*typeIds) : Json();
    row["required_on_create"] = requiredOnCreate;
    row["position"] = position;
    row["archived_at"] = writeWorkTime(archivedAt);
    // The two timestamps are omitted when unknown, whereas archived_at is written in every case.
    if (createdAt) {
        row["created_at"] = writeWorkTime(createdAt);
    }
    if (updatedAt) {
        row["updated_at"] = writeWorkTime(updatedAt);
    }
    return row;
}

const CustomFieldOption *CustomFieldDef::option(const QString &optionId) const {
    return firstWithId(options, optionId);
}

Label Label::fromRow(const WorkRow &row) {
    Label l;
    l.id = rowString(row, "id");
    l.orgId = rowString(row, "org_id");
    l.projectId = rowString(row, "project_id");
    l.name = textOr(row, "name").value_or(QString());
    l.color = textOr(row, "color");
    l.createdAt = rowTimeOrNull(row, "created_at");
    l.updatedAt = rowTimeOrNull(row, "updated_at");
    return l;
}

ProjectAdmin ProjectAdmin::fromRow(const WorkRow &row) {
    ProjectAdmin a;
    a.id = rowString(row, "id");
    a.orgId = rowString(row, "org_id");
    a.projectId = rowString(row, "project_id");
    a.userId = rowString(row, "user_id");
    a.grantedBy = textOr(row, "granted_by");
    a.createdAt = rowTimeOrNull(row, "created_at");
    return a;
}

// Takes the configuration by value, so the caller's copy stays as it was. Project types and admins
// must be sorted before `types` and `adminIds` are built below, because those take over their
// order.
ProjectConfig ProjectConfig::ordered(ProjectConfig c, const QList<WorkItemType> &orgTypes) {
    sortBy(c.projectTypes, [](const ProjectType &t) { return std::pair(t.position, t.typeId); });
    sortBy(c.workflows, [](const Workflow &w) { return w.id; });
    sortBy(c.statuses, [](const WorkflowStatus &s) { return std::pair(s.position, s.id); });
    sortBy(c.transitions, [](const WorkflowTransition &t) { return t.id; });
    sortBy(c.boardColumns, [](const BoardColumn &b) { return std::pair(b.position, b.id); });
    sortBy(c.fields, [](const CustomFieldDef &f) { return std::pair(f.position, f.id); });
    // Compares names without regard to case, so "bug" and "Bug" are equal here and the id decides
    // between them.
    sortBy(c.labels, [](const Label &l) { return std::pair(l.name.toLower(), l.id); });
    sortBy(c.admins, [](const ProjectAdmin &a) { return std::pair(a.userId, a.id); });
    // Indexes the organisation's types by id; if an id occurs twice, the later entry replaces the
    // earlier.
    QHash<QString, WorkItemType> byId;
    for (const WorkItemType &t : orgTypes) {
        byId.insert(t.id, t);
    }
    // Cleared first, so calling this again on an ordered configuration rebuilds the list and
    // doesn't double it.
    c.types.clear();
    for (const ProjectType &pt : c.projectTypes) {
        const auto it = byId.constFind(pt.typeId);
        // A project type whose item type isn't among orgTypes stays in projectTypes but adds
        // nothing to `types`, so type() can return null for an id that workflowForType() knows.
        if (it != byId.constEnd()) {
            c.types.push_back(*it);
        }
    }
    c.adminIds.clear();
    for (const ProjectAdmin &a : c.admins) {
        c.adminIds.push_back(a.userId);
    }
    return c;
}

// Reads each table through one helper, then leaves sorting and the derived lists to ordered.
// Exceptions from a reader pass straight through, so no partly filled configuration is returned.
ProjectConfig ProjectConfig::fromRows(const QString &projectId, const Json &rowsByTable) {
    const std::string project = projectId.toStdString();
    // A table that is missing or no array counts as empty. `ofProject` is switched off for tables
    // whose rows belong to the organisation.
    const auto read = [&](const char *table, auto reader, bool ofProject = true) {
        using Record = decltype(reader(Json()));
        QList<Record> out;
        const Json &rows = rowValue(rowsByTable, table);
        if (!rows.is_array()) {
            return out;
        }
        for (const Json &row : rows) {
            if (ofProject && row.is_object()) {
                const auto it = row.find("project_id");
                // A row whose project_id is present but null, not text or another project's is
                // skipped before it is parsed. For project "p1", rows with "p2" or 7 are dropped.
                // A row without the column goes on to the reader, which fails if the record needs
                // project_id; transitions don't read it.
                if (it != row.end() && (it->is_null() || !it->is_string() || it->get<std::string>() != project)) {
                    continue;
                }
            }
            out.push_back(reader(row));
        }
        return out;
    };
    ProjectConfig c;
    c.projectId = projectId;
    c.projectTypes = read("project_types", &ProjectType::fromRow);
    c.workflows = read("workflows", &Workflow::fromRow);
    // Transitions are tied to the project through their workflow, so the ids of the project's own
    // workflows have to be collected before the transitions are filtered.
    QSet<QString> workflowIds;
    for (const Workflow &w : c.workflows) {
        workflowIds.insert(w.id);
    }
    const QList<WorkItemType> orgTypes = read("work_item_types", &WorkItemType::fromRow, false);
    c.statuses = read("workflow_statuses", &WorkflowStatus::fromRow);
    // Every row that gets past the project_id check is parsed before its workflow is checked, so a
    // malformed transition of a foreign workflow also fails the read.
    for (const WorkflowTransition &t : read("workflow_transitions", &WorkflowTransition::fromRow)) {
        if (workflowIds.contains(t.workflowId)) {
            c.transitions.push_back(t);
        }
    }
    c.boardColumns = read("board_columns", &BoardColumn::fromRow);
    c.fields = read("custom_field_defs", &CustomFieldDef::fromRow);
    c.labels = read("labels", &Label::fromRow);
    c.admins = read("project_admins", &ProjectAdmin::fromRow);
    return ordered(std::move(c), orgTypes);
}

}  // namespace vantery::work
