/*
 * Reads view layouts and saved filters from stored data, writes layouts back, and works out the
 * next view state when text, kind or a saved view changes. Reading forgives unknown kinds, columns
 * and sort entries, but a grouping of the wrong type throws. The state functions change nothing in
 * place: each returns a state for the caller to keep. Whether the key has a project decides most
 * of their branches.
 */
#include "vantery/core/models/work/work_view.h"

namespace vantery::work {
namespace {

// A name's position is the number of its kind, and it is used in both directions. A new kind needs
// its name at the matching position and a higher bound in the parse loop.
const char *const kViewKinds[] = {"list", "board", "backlog", "table", "calendar", "release"};

// Missing and null both mean no value; anything else that is not text throws, so a group_by of 5
// gives "group_by: expected text, got 5".
std::optional<QString> optionalViewText(const Json &map, const char *key) {
    const Json &v = rowValue(map, key);
    if (v.is_null()) {
        return std::nullopt;
    }
    if (!v.is_string()) {
        throw WorkFormatException(QString::fromLatin1(key) + QStringLiteral(": expected text, got ") +
                                  jsonTextForm(v));
    }
    return toQString(v);
}

}  // namespace

QString wireName(WorkViewKind kind) { return QString::fromLatin1(kViewKinds[int(kind)]); }

// The match is exact, so "Board" reads as a list just as a number or null does.
WorkViewKind parseWorkViewKind(const Json &value) {
    if (value.is_string()) {
        for (int i = 0; i < 6; ++i) {
            if (value.get<std::string>() == kViewKinds[i]) {
                return WorkViewKind(i);
            }
        }
    }
    return WorkViewKind::list;
}

Json WorkSortKey::toJson() const {
    Json out = Json::object();
    out["field"] = field.toStdString();
    out["dir"] = descending ? "desc" : "asc";
    return out;
}

// Entries without a text field are skipped. A list made up of such entries, like [5], gives a sort
// with no keys and not the rank sort, which isRankSort treats alike.
WorkSort WorkSort::fromJson(const Json &value) {
    if (!value.is_array() || value.empty()) {
        return rank();
    }
    WorkSort sort;
    for (const Json &e : value) {
        if (e.is_object() && rowValue(e, "field").is_string()) {
            const Json &dir = rowValue(e, "dir");
            // Only the exact text "desc" sorts downwards; a missing or unknown direction sorts
            // upwards.
            sort.keys.push_back(WorkSortKey{rowString(e, "field"), dir.is_string() && dir.get<std::string>() == "desc"});
        }
    }
    return sort;
}

Json WorkSort::toJson() const {
    Json out = Json::array();
    for (const WorkSortKey &k : keys) {
        out.push_back(k.toJson());
    }
    return out;
}

// Looks at the first key alone: ascending rank followed by other keys still counts as a rank sort,
// descending rank does not.
bool isRankSort(const WorkSort &sort) {
    return sort.keys.isEmpty() || (sort.keys.front().field == QLatin1String("rank") && !sort.keys.front().descending);
}

// Empty columns and absent groupings are left out, and fromJson reads their absence back as empty.
// Kind and sort are written even when they are defaults.
Json WorkViewSpec::toJson() const {
    Json out = Json::object();
    out["kind"] = wireName(kind).toStdString();
    if (!columns.isEmpty()) {
        out["columns"] = fromStrings(columns);
    }
    if (groupBy) {
        out["group_by"] = groupBy->toStdString();
    }
    if (swimlane) {
        out["swimlane"] = swimlane->toStdString();
    }
    out["sort"] = sort.toJson();
    return out;
}

// A value that is not an object has no columns to find, so it gives a list layout in rank order
// and no error.
WorkViewSpec WorkViewSpec::fromJson(const Json &map) {
    WorkViewSpec layout;
    layout.kind = parseWorkViewKind(rowValue(map, "kind"));
    const Json &columns = rowValue(map, "columns");
    if (columns.is_array()) {
        for (const Json &c : columns) {
            if (c.is_string()) {
                layout.columns.append(toQString(c));
            }
        }
    }
    layout.groupBy = optionalViewText(map, "group_by");
    layout.swimlane = optionalViewText(map, "swimlane");
    layout.sort = WorkSort::fromJson(rowValue(map, "sort"));
    return layout;
}

// None means that no layout was stored, which callers can tell from a stored layout full of
// defaults. Malformed JSON text throws instead of counting as none.
std::optional<WorkViewSpec> WorkViewSpec::fromStored(const Json &value) {
    const Json decoded = decodeJsonText(value);
    if (!decoded.is_object()) {
        return std::nullopt;
    }
    return fromJson(decoded);
}

// The three ids must be text or reading fails, while a missing name becomes an empty one. Filter
// and layout go through fromStored because a database row may hold them as JSON text.
SavedFilter SavedFilter::fromRow(const WorkRowRef &row) {
    SavedFilter f;
    f.id = rowString(row, "id");
    f.orgId = rowString(row, "org_id");
    f.ownerId = rowString(row, "owner_id");
    f.name = rowStringOrNull(row, "name").value_or(QString());
    f.projectId = rowStringOrNull(row, "project_id");
    f.filter = WorkFilter::fromStored(rowValue(row, "filter"));
    f.view = WorkViewSpec::fromStored(rowValue(row, "view"));
    f.shared = rowBool(row, "shared");
    f.createdAt = rowTimeOrNull(row, "created_at");
    f.updatedAt = rowTimeOrNull(row, "updated_at");
    return f;
}

// Kinds other than list and release start without columns or grouping.
WorkViewSpec defaultWorkViewSpec(WorkViewKind kind) {
    WorkViewSpec layout;
    layout.kind = kind;
    if (kind == WorkViewKind::list) {
        layout.columns = {QStringLiteral("type"), QStringLiteral("priority"), QStringLiteral("estimate"),
                        QStringLiteral("due_date"), QStringLiteral("git"), QStringLiteral("comments"),
                        QStringLiteral("assignee")};
        layout.groupBy = QStringLiteral("status");
    } else if (kind == WorkViewKind::release) {
        layout.groupBy = QStringLiteral("status");
    }
    return layout;
}

QString WorkViewKey::toString() const {
    QString out = QStringLiteral("WorkViewKey(") + projectId.value_or(QStringLiteral("org")) + QStringLiteral(", ") +
                  wireName(kind);
    if (scope) {
        out += QStringLiteral(", ") + *scope;
    }
    return out + QLatin1Char(')');
}

// Hashes the printed form, so a change to toString changes the hashes. A project with the id "org"
// collides with no project at all, which equality then has to sort out.
size_t qHash(const WorkViewKey &key, size_t seed) { return ::qHash(key.toString(), seed); }

// Without a project the view starts as a plain list with the latest update first.
WorkViewState WorkViewState::initial(const WorkViewKey &key) {
    WorkViewState state;
    if (!key.projectId) {
        state.layout = WorkViewSpec{WorkViewKind::list, {}, std::nullopt, std::nullopt,
                                  WorkSort{{WorkSortKey{QStringLiteral("updated_at"), true}}}};
    } else {
        state.layout = defaultWorkViewSpec(key.kind);
    }
    return state;
}

WorkViewState WorkViewState::withText(const QString &text) const {
    const QString trimmed = text.trimmed();
    // No text and empty text count as equal here, so typing only blanks into an unfiltered view
    // changes nothing.
    if (trimmed == filter.text.value_or(QString())) {
        return *this;
    }
    WorkViewState next = *this;
    if (trimmed.isEmpty()) {
        // Cleared text becomes absent and is not kept as an empty text.
        next.filter.text.reset();
    } else {
        next.filter.text = trimmed;
    }
    return next;
}

// Has an effect only without a project, and only towards list or table. Other requests return the
// state unchanged.
WorkViewState WorkViewState::withKind(const WorkViewKey &key, WorkViewKind kind) const {
    if (key.projectId || (kind != WorkViewKind::list && kind != WorkViewKind::table)) {
        return *this;
    }
    WorkViewState next = *this;
    next.layout.kind = kind;
    return next;
}

WorkViewState WorkViewState::applied(const WorkViewKey &key, const SavedWorkView &saved) const {
    // Starts from a fresh state, so the current filter, search text included, gives way to the
    // saved one.
    WorkViewState next;
    next.filter = saved.filter;
    next.savedViewId = saved.id;
    if (!key.projectId) {
        WorkViewSpec chosen;
        // A saved board cannot be shown without a project, so the current kind stays.
        chosen.kind = saved.layout && (saved.layout->kind == WorkViewKind::list || saved.layout->kind == WorkViewKind::table)
                        ? saved.layout->kind
                        : layout.kind;
        // A saved rank order is not taken over here: a view sorted by latest update keeps that
        // order unless the saved layout names another one.
        chosen.sort = !saved.layout || isRankSort(saved.layout->sort) ? layout.sort : saved.layout->sort;
        next.layout = chosen;
        return next;
    }
    if (!saved.layout) {
        next.layout = layout;
        return next;
    }
    WorkViewSpec chosen;
    // Inside a project the key fixes the kind, whatever kind was saved. Empty saved columns keep
    // the current ones, but an absent saved grouping or swimlane clears the current one.
    chosen.kind = key.kind;
    chosen.columns = saved.layout->columns.isEmpty() ? layout.columns : saved.layout->columns;
    chosen.groupBy = saved.layout->groupBy;
    chosen.swimlane = saved.layout->swimlane;
    chosen.sort = saved.layout->sort;
    next.layout = chosen;
    return next;
}

}  // namespace vantery::work
