/*
 * Turns work items into a CSV file: workExportColumns or workTableExportColumns builds a list of
 * columns, each a header and a function from an item to a cell, and workExportCsv then runs those
 * functions over the items. The functions that need project data share one Resolver, which looks
 * ids up in its copy of that data and gives an empty cell, or a fallback text, where a lookup
 * fails. The two builders differ in the column ids they know and in how they treat a deleted
 * option. workExportFileName and workExportViewColumns are plain helpers that need no project
 * data.
 */
#include "vantery/features/work_transfer/domain/work_export_columns.h"

#include <QtCore/QSet>

#include "vantery/core/models/work/work_keys.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_transfer {

using csv::CsvValue;
using work::WorkItemSummary;

namespace {

// The columns outlive the call that makes them, so what they read is held, not borrowed (the texts
// are often a temporary, and the data's containers are shared, so a copy is cheap).
struct Resolver {
    const AppLocalizations l;
    const WorkExportData d;
    // The table's export leaves a deleted option out instead of writing its id.
    bool dropMissingOptions = false;

    // Null when the project's configuration was not loaded, so callers test the result first. The
    // pointer leads into this object's own copy of the data, which is const, and is good for as
    // long as the Resolver is.
    const work::ProjectConfig *config(const WorkItemSummary &i) const {
        const auto it = d.configs.find(i.projectId);
        return it == d.configs.end() ? nullptr : &*it;
    }
    // Empty for an unknown project. When formatWorkKey yields nothing for the item's number, the
    // localized pending form stands in, so an item without a number in project ABC reads "ABC-…"
    // in English.
    QString key(const WorkItemSummary &i) const {
        const auto p = d.projects.find(i.projectId);
        if (p == d.projects.end()) return {};
        if (const auto k = work::formatWorkKey(p->key, i.number)) return *k;
        return l.workCommonKeyPending(p->key);
    }
    QString type(const WorkItemSummary &i) const {
        const work::ProjectConfig *c = config(i);
        const work::WorkItemType *t = c ? c->type(i.typeId) : nullptr;
        return t ? work::workTypeName(l, *t) : QString();
    }
    // Unlike type, this does not come out blank when the configuration or the status is missing:
    // the item carries its category, and the category's name is used instead.
    QString status(const WorkItemSummary &i) const {
        const work::ProjectConfig *c = config(i);
        const work::WorkflowStatus *s = c ? c->status(i.statusId) : nullptr;
        return s ? work::workStatusName(l, *s) : work::workCategoryName(l, i.statusCategory);
    }
    // No priority is written as an empty cell, not as the word for "none".
    QString priority(const WorkItemSummary &i) const {
        return i.priority == work::WorkPriority::none ? QString() : work::workPriorityName(l, i.priority);
    }
    // No id and an id without a loaded member both give null, so name and email turn either case
    // into empty text.
    const MemberProfile *member(const std::optional<QString> &id) const {
        if (!id) return nullptr;
        const auto it = d.members.find(*id);
        return it == d.members.end() ? nullptr : &*it;
    }
    QString name(const std::optional<QString> &id) const {
        const MemberProfile *m = member(id);
        return m ? m->displayName : QString();
    }
    // Empty both for an unknown member and for a known one whose profile has no address.
    QString email(const std::optional<QString> &id) const {
        const MemberProfile *m = member(id);
        return m && m->email ? *m->email : QString();
    }
    // Names follow the order of the item's label ids. An id that the configuration does not know
    // is left out, with no gap or placeholder, and an item without labels gives empty text.
    QString labels(const WorkItemSummary &i) const {
        const work::ProjectConfig *c = config(i);
        QStringList names;
        for (const QString &id : i.labelIds)
            if (const work::Label *label = c ? c->label(id) : nullptr) names.append(label->name);
        return names.join(QStringLiteral(", "));
    }
    // The cell's type depends on the project: empty without an estimate, a size letter on the
    // T-shirt scale, and otherwise the number itself, so that the writer receives a number and not
    // text.
    CsvValue estimate(const WorkItemSummary &i) const {
        if (!i.estimate) return std::monostate{};
        const auto p = d.projects.find(i.projectId);
        if (p != d.projects.end() && p->estimateScale == work::EstimateScale::tshirt) {
            // On the T-shirt scale an estimate of 5 becomes "L". A value between the sizes, such
            // as 4, matches no entry, leaves the loop and is written as the number 4. The exact
            // comparison works because the sizes are small whole numbers, which a double holds
            // exactly.
            static const QList<std::pair<const char *, double>> sizes{{"XS", 1}, {"S", 2}, {"M", 3}, {"L", 5}, {"XL", 8}};
            for (const auto &[size, value] : sizes)
                if (*i.estimate == value) return QString::fromLatin1(size);
        }
        return *i.estimate;
    }
    // A sprint id that is not among the loaded sprints gives an empty cell and not the raw id;
    // release does the same.
    QString sprint(const WorkItemSummary &i) const {
        return i.sprintId && d.sprints.contains(*i.sprintId) ? d.sprints.value(*i.sprintId).name : QString();
    }
    QString release(const WorkItemSummary &i) const {
        return i.fixReleaseId && d.releases.contains(*i.fixReleaseId) ? d.releases.value(*i.fixReleaseId).name : QString();
    }
    // The parent is found by id among the loaded items and then named by key(), which uses the
    // parent's own project id, so a parent in another project gets that project's prefix. A parent
    // that was not loaded leaves the cell empty.
    QString parent(const WorkItemSummary &i) const {
        if (!i.parentId) return {};
        const auto it = d.items.find(*i.parentId);
        return it == d.items.end() ? QString() : key(*it);
    }
    // Reads one custom field of an item and shapes it by the field's kind. An unknown field,
    // custom data that is not an object, an absent entry and a JSON null all end here as an empty
    // cell, so the code below deals with a present value.
    CsvValue custom(const WorkItemSummary &i, const work::CustomFieldDef *def) const {
        if (!def || !i.custom.is_object()) return std::monostate{};
        const auto it = i.custom.find(def->id.toStdString());
        if (it == i.custom.end() || it->is_null()) return std::monostate{};
        const work::Json &v = *it;
        // Turns an option id into its label. For an id that the field no longer has,
        // dropMissingOptions decides: empty text when set, the id itself when not, which keeps the
        // information in the file.
        auto optionLabel = [this, def](const QString &id) {
            const work::CustomFieldOption *o = def->option(id);
            return o ? o->label : (dropMissingOptions ? QString() : id);
        };
        // The JSON type is tested before a value is taken out of it. Where it does not fit the
        // kind, selects and members give empty text, a checkbox gives "false", and numbers and the
        // remaining kinds fall back to the value's text form.
        switch (def->kind) {
        case work::CustomFieldKind::singleSelect:
            return v.is_string() ? optionLabel(QString::fromStdString(v.get<std::string>())) : QString();
        case work::CustomFieldKind::multiSelect: {
            if (!v.is_array()) return QString();
            QStringList out;
            for (const work::Json &e : v)
                if (e.is_string()) out.append(optionLabel(QString::fromStdString(e.get<std::string>())));
            // Dropped options came back from optionLabel as empty text. Without this step, "A", ""
            // and "C" would be joined as "A, , C" and not as "A, C".
            out.removeAll(QString());
            return out.join(QStringLiteral(", "));
        }
        // A member id that cannot be resolved leaves the cell empty. The id itself is not written,
        // whatever dropMissingOptions says.
        case work::CustomFieldKind::member:
            return v.is_string() ? name(QString::fromStdString(v.get<std::string>())) : QString();
        case work::CustomFieldKind::multiMember: {
            QStringList out;
            if (v.is_array())
                for (const work::Json &e : v)
                    if (e.is_string())
                        if (const MemberProfile *m = member(QString::fromStdString(e.get<std::string>()))) out.append(m->displayName);
            return out.join(QStringLiteral(", "));
        }
        // An unset checkbox was already returned as an empty cell above, so "false" here means
        // that a value is present and is not true. The words are fixed and not translated.
        case work::CustomFieldKind::checkbox:
            return (v.is_boolean() && v.get<bool>()) ? QStringLiteral("true") : QStringLiteral("false");
        // Handed on as a double, so the cell is a number to the writer; a value stored in some
        // other form is kept as text.
        case work::CustomFieldKind::number:
            if (v.is_number()) return v.get<double>();
            return work::jsonTextForm(v);
        default:
            return v.is_string() ? QString::fromStdString(v.get<std::string>()) : work::jsonTextForm(v);
        }
    }
    // Searches the projects in configOrder, so when several projects have a field with this id,
    // the first one loaded supplies the definition.
    const work::CustomFieldDef *field(const QString &id) const {
        for (const QString &projectId : d.configOrder)
            if (const work::CustomFieldDef *f = d.configs[projectId].field(id)) return f;
        return nullptr;
    }
};

// A missing date becomes the empty cell value; a present one is written in its JSON form, such as
// 2026-03-05.
CsvValue date(const std::optional<work::WorkDate> &d) { return d ? CsvValue(d->toJson()) : CsvValue(std::monostate{}); }
// Wrapped in CsvTime so that the writer knows it as a point in time and not as text.
CsvValue time(const std::optional<work::WorkTime> &t) { return t ? CsvValue(csv::CsvTime{*t}) : CsvValue(std::monostate{}); }
CsvValue text(const QString &s) { return s; }

}  // namespace

// Builds the columns for either scope. The functions capture the shared pointer to the Resolver,
// so it lives until the last copy of a column is gone; nothing may capture l or data by reference
// here, since both may be temporaries of the caller.
QList<CsvColumn> workExportColumns(const AppLocalizations &l, const WorkExportData &data, WorkExportScope scope,
                                   const QStringList &columns) {
    const auto r = std::make_shared<Resolver>(Resolver{l, data});
    // Key and title come first in both scopes and do not depend on the columns asked for.
    QList<CsvColumn> out{{l.workExportHeaderKey(), [r](const WorkItemSummary &i) { return text(r->key(i)); }},
                         {l.workCommonFieldTitle(), [](const WorkItemSummary &i) { return text(i.title.written()); }}};
    // Rebuilt on each call and not static, because the headers are texts of the caller's language.
    // It also holds columns that the shown scope does not offer, such as reporter and created_at.
    const QHash<QString, CsvColumn> known{
        {"type", {l.workCommonFieldType(), [r](const WorkItemSummary &i) { return text(r->type(i)); }}},
        {"status", {l.workCommonFieldStatus(), [r](const WorkItemSummary &i) { return text(r->status(i)); }}},
        {"priority", {l.workCommonFieldPriority(), [r](const WorkItemSummary &i) { return text(r->priority(i)); }}},
        {"assignee", {l.workCommonFieldAssignee(), [r](const WorkItemSummary &i) { return text(r->name(i.assigneeId)); }}},
        {"assignee_email", {l.workExportHeaderAssigneeEmail(), [r](const WorkItemSummary &i) { return text(r->email(i.assigneeId)); }}},
        {"reporter", {l.workCommonFieldReporter(), [r](const WorkItemSummary &i) { return text(r->name(i.reporterId)); }}},
        {"reporter_email", {l.workExportHeaderReporterEmail(), [r](const WorkItemSummary &i) { return text(r->email(i.reporterId)); }}},
        {"labels", {l.workCommonFieldLabels(), [r](const WorkItemSummary &i) { return text(r->labels(i)); }}},
        {"start_date", {l.initiativeFormStart(), [](const WorkItemSummary &i) { return date(i.startDate); }}},
        {"due_date", {l.workCommonFieldDueDate(), [](const WorkItemSummary &i) { return date(i.dueDate); }}},
        {"estimate", {l.workCommonFieldEstimate(), [r](const WorkItemSummary &i) { return r->estimate(i); }}},
        {"sprint", {l.workCommonFieldSprint(), [r](const WorkItemSummary &i) { return text(r->sprint(i)); }}},
        {"fix_release", {l.workCommonFieldFixVersion(), [r](const WorkItemSummary &i) { return text(r->release(i)); }}},
        {"parent", {l.workCommonFieldParent(), [r](const WorkItemSummary &i) { return text(r->parent(i)); }}},
        {"created_at", {l.workExportHeaderCreated(), [](const WorkItemSummary &i) { return time(i.createdAt); }}},
        {"updated_at", {l.workExportHeaderUpdated(), [](const WorkItemSummary &i) { return time(i.updatedAt); }}},
        {"completed_at", {l.workExportHeaderCompleted(), [](const WorkItemSummary &i) { return time(i.completedAt); }}},
    };
    // Holds the field's id and looks the definition up for each item; the header is passed in,
    // because the two scopes name it differently when the field is unknown.
    auto customColumn = [r](const QString &header, const QString &fieldId) {
        return CsvColumn{header, [r, fieldId](const WorkItemSummary &i) { return r->custom(i, r->field(fieldId)); }};
    };
    if (scope == WorkExportScope::all) {
        // The order is spelled out because a hash has none. A name here must also be a key of the
        // table above: value() would otherwise yield a column with no header and no function.
        // These 17 and the first two make 19 columns before custom fields.
        for (const char *k : {"type", "status", "priority", "assignee", "assignee_email", "reporter", "reporter_email",
                              "labels", "start_date", "due_date", "estimate", "sprint", "fix_release", "parent",
                              "created_at", "updated_at", "completed_at"})
            out.append(known.value(QLatin1String(k)));
        // Projects can share a field, which then gives one column, named after the first project
        // in load order where it is not archived. An archived definition is skipped before its id
        // is noted, so the same field can still be added through a later project.
        QSet<QString> seen;
        for (const QString &projectId : data.configOrder)
            for (const work::CustomFieldDef &f : data.configs.value(projectId).fields) {
                if (f.archivedAt || seen.contains(f.id)) continue;
                seen.insert(f.id);
                out.append(customColumn(f.name, f.id));
            }
        return out;
    }
    // The fixed columns that the shown scope fills. An id outside this set and without the "cf:"
    // prefix takes the last branch below, even when the table above knows it.
    static const QSet<QString> shownKeys{"type", "status", "priority", "assignee", "due_date", "start_date",
                                         "estimate", "labels", "sprint", "fix_release", "updated_at"};
    // A repeated id gives one column, at the place of its first mention: "status", "status",
    // "labels" yields two columns. workExportViewColumns counts on this.
    QSet<QString> seen;
    for (const QString &key : columns) {
        if (seen.contains(key)) continue;
        seen.insert(key);
        if (shownKeys.contains(key)) {
            out.append(known.value(key));
        } else if (key.startsWith(QLatin1String("cf:"))) {
            // Cuts off the three characters of "cf:", so "cf:abc" asks for field "abc". For an
            // unknown field the id becomes the header and the cells stay empty, because custom()
            // is then given no definition.
            const QString id = key.mid(3);
            const work::CustomFieldDef *f = r->field(id);
            out.append(customColumn(f ? f->name : id, id));
        } else {
            // An unknown id keeps its place and its text as header, over empty cells, so the file
            // still has a column for each distinct id asked for.
            out.append(CsvColumn{key, [](const WorkItemSummary &) { return CsvValue(std::monostate{}); }});
        }
    }
    return out;
}

QList<CsvColumn> workTableExportColumns(const AppLocalizations &l, const QStringList &columnIds,
                                        const WorkExportData &data) {
    // The third value sets dropMissingOptions, which the other builder leaves off.
    const auto r = std::make_shared<Resolver>(Resolver{l, data, true});
    QList<CsvColumn> out{{l.workExportHeaderKey(), [r](const WorkItemSummary &i) { return text(r->key(i)); }},
                         {l.workCommonFieldTitle(), [](const WorkItemSummary &i) { return text(i.title.written()); }}};
    // Column order follows the table's. Repeated ids are not filtered here, unlike in
    // workExportColumns, so each mention gives its own column.
    for (const QString &id : columnIds) {
        if (id == QLatin1String("git") || id == QLatin1String("comments")) continue;
        // Starts as a column of empty cells without a header. The branches below replace both
        // parts, except the last one, which sets only the header, so an unknown id still has a
        // function that can be called.
        CsvColumn c{QString(), [](const WorkItemSummary &) { return CsvValue(std::monostate{}); }};
        // The ids are the table's own: those with a leading underscore are known here and not in
        // the other builder. "updated_at" also takes its header from a different text than there.
        if (id == QLatin1String("type")) c = {l.workCommonFieldType(), [r](const WorkItemSummary &i) { return text(r->type(i)); }};
        else if (id == QLatin1String("status")) c = {l.workCommonFieldStatus(), [r](const WorkItemSummary &i) { return text(r->status(i)); }};
        else if (id == QLatin1String("priority")) c = {l.workCommonFieldPriority(), [r](const WorkItemSummary &i) { return text(r->priority(i)); }};
        else if (id == QLatin1String("assignee")) c = {l.workCommonFieldAssignee(), [r](const WorkItemSummary &i) { return text(r->name(i.assigneeId)); }};
        else if (id == QLatin1String("due_date")) c = {l.workCommonFieldDueDate(), [](const WorkItemSummary &i) { return date(i.dueDate); }};
        else if (id == QLatin1String("start_date")) c = {l.initiativeFormStart(), [](const WorkItemSummary &i) { return date(i.startDate); }};
        else if (id == QLatin1String("estimate")) c = {l.workCommonFieldEstimate(), [r](const WorkItemSummary &i) { return r->estimate(i); }};
        else if (id == QLatin1String("labels")) c = {l.workCommonFieldLabels(), [r](const WorkItemSummary &i) { return text(r->labels(i)); }};
        else if (id == QLatin1String("sprint")) c = {l.workCommonFieldSprint(), [r](const WorkItemSummary &i) { return text(r->sprint(i)); }};
        else if (id == QLatin1String("fix_release")) c = {l.workCommonFieldFixVersion(), [r](const WorkItemSummary &i) { return text(r->release(i)); }};
        else if (id == QLatin1String("updated_at")) c = {l.workViewBarUpdated(), [](const WorkItemSummary &i) { return time(i.updatedAt); }};
        else if (id == QLatin1String("_parent")) c = {l.workCommonFieldParent(), [r](const WorkItemSummary &i) { return text(r->parent(i)); }};
        else if (id == QLatin1String("_reporter")) c = {l.workCommonFieldReporter(), [r](const WorkItemSummary &i) { return text(r->name(i.reporterId)); }};
        else if (id == QLatin1String("_created")) c = {l.workExportHeaderCreated(), [](const WorkItemSummary &i) { return time(i.createdAt); }};
        else if (id.startsWith(QLatin1String("cf:"))) {
            const QString fieldId = id.mid(3);
            const work::CustomFieldDef *f = r->field(fieldId);
            c = {f ? f->name : fieldId, [r, fieldId](const WorkItemSummary &i) { return r->custom(i, r->field(fieldId)); }};
        } else c.header = id;
        out.append(std::move(c));
    }
    return out;
}

// Calls each column's function once per item, in column order, so each row is as wide as the
// header. Without items the file holds just the header row. Quoting, line ends and the byte order
// mark are left to the writer.
QByteArray workExportCsv(const QList<CsvColumn> &columns, const QList<WorkItemSummary> &items) {
    QList<csv::CsvRow> rows;
    rows.reserve(items.size() + 1);
    csv::CsvRow header;
    for (const CsvColumn &c : columns) header.append(c.header);
    rows.append(header);
    for (const WorkItemSummary &item : items) {
        csv::CsvRow row;
        row.reserve(columns.size());
        for (const CsvColumn &c : columns) row.append(c.value(item));
        rows.append(std::move(row));
    }
    return csv::CsvWriter::encode(rows);
}

// Works in three passes: characters that a file system may refuse become underscores, runs of
// spaces shrink, and the result is shortened to fit. "Q1/Q2: bugs?" becomes "Q1_Q2_ bugs_" before
// the date is added.
QString workExportFileName(const QString &name, const work::WorkDate &date) {
    QString out;
    for (const QChar c : name) {
        // One UTF-16 unit at a time is enough: the units replaced here all lie outside the
        // surrogate range, so both halves of a pair pass through unchanged.
        const char16_t u = c.unicode();
        // DEL and the bidirectional controls go too: they make a name read other than it is.
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F ||
                          u == 0x061C;
        if (u < 0x20 || u == 0x7F || bidi || QStringLiteral("\\/:*?\"<>|").contains(c)) out += QLatin1Char('_');
        else out += c;
    }
    // A space is written only once another character follows it, and not at the start, so "  a  b
    // " becomes "a b". Tabs and line breaks are not spaces by now; the pass above made them
    // underscores.
    QString collapsed;
    bool space = false;
    for (const QChar c : out) {
        if (csv::isCsvSpace(c)) {
            space = true;
            continue;
        }
        if (space && !collapsed.isEmpty()) collapsed += QLatin1Char(' ');
        space = false;
        collapsed += c;
    }
    // Reached for an empty name or one of spaces only. A name of forbidden characters does not get
    // here, because it has become underscores.
    if (collapsed.isEmpty()) collapsed = QStringLiteral("export");
    // For 2026-03-05 the tail takes 15 bytes, leaving 185 for the name. The limit is in UTF-8
    // bytes and not characters: 300 letters of two bytes each are cut to 92, which makes 184 + 15
    // = 199.
    const QString tail = QLatin1Char('-') + date.toJson() + QStringLiteral(".csv");
    // At most 200 bytes in all, cut on a character boundary.
    while (collapsed.size() > 1 && (collapsed + tail).toUtf8().size() > 200) {
        // A character outside the basic plane is two units in a QString. Removing just the low one
        // would leave half a character, which has no valid UTF-8 form.
        collapsed.chop(collapsed.size() >= 2 && collapsed.back().isLowSurrogate() ? 2 : 1);
    }
    return collapsed + tail;
}

QStringList workExportViewColumns(const QStringList &viewColumns) {
    // A view that lists "status" itself makes it appear twice in this result; workExportColumns
    // then keeps the first and skips the other.
    QStringList out{QStringLiteral("status")};
    for (const QString &c : viewColumns)
        if (c != QLatin1String("git") && c != QLatin1String("comments")) out.append(c);
    return out;
}

}  // namespace vantery::work_transfer
