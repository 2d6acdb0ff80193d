/*
 * Builds a first guess at how an imported table maps onto a project, and holds the edits and
 * lookups that refine it. Control usually runs from detectImportPreset over the header to
 * importPresetSpec, whose alias lists drive suggestMapping; the type, status and priority words
 * found in the cells then go through the three value suggesters. Header names and value words are
 * compared after normalizeImportValue, so a key that skips that step will not be found. Mappings
 * are plain values: the with... methods return an altered copy and leave the original as it was.
 * statusForType and doneStatusForType fit a chosen status to the workflow of one item type.
 */
#include "vantery/features/work_transfer/domain/import_mapping.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <stdexcept>

namespace vantery::work_transfer {

using work::ProjectConfig;
using work::WorkflowStatus;
using work::WorkItemType;

// withColumn consults this when a user reassigns a column, while suggestMapping goes by the
// preset's multiColumn list. A generic file thus gets one suggested labels column, and further
// ones can still be added by hand.
bool importFieldTakesColumns(ImportField f) {
    return f == ImportField::labels || f == ImportField::sprint || f == ImportField::release || f == ImportField::custom;
}

// Columns come back in ascending order because the map is keyed by column index, and callers that
// take the first filled cell rely on that. The fieldId counts for custom targets only: asking for
// custom without an id finds just the targets that carry no id.
QList<int> ImportMapping::columnsFor(ImportField field, const std::optional<QString> &fieldId) const {
    QList<int> out;
    for (const auto &[column, target] : columns)
        if (target.field == field && (field != ImportField::custom || target.customFieldId == fieldId)) out.append(column);
    return out;
}

// Several columns may feed one custom field, so each id is listed once, in the order of its
// leftmost column.
QStringList ImportMapping::customFieldIds() const {
    QStringList out;
    for (const auto &[column, target] : columns)
        if (target.field == ImportField::custom && target.customFieldId && !out.contains(*target.customFieldId))
            out.append(*target.customFieldId);
    return out;
}

bool ImportMapping::hasTitle() const { return !columnsFor(ImportField::title).isEmpty(); }

// Passing no target unassigns the column. A field that takes a single column moves instead of
// doubling: with title on column 0, assigning title to column 2 removes the entry for 0 and leaves
// only 2. Labels, sprint, release and custom targets keep their other columns.
ImportMapping ImportMapping::withColumn(int column, const std::optional<ImportColumnTarget> &target) const {
    ImportMapping out = *this;
    out.columns.erase(column);
    if (target) {
        if (!importFieldTakesColumns(target->field)) {
            for (auto it = out.columns.begin(); it != out.columns.end();) {
                if (it->second == *target) it = out.columns.erase(it);
                else ++it;
            }
        }
        out.columns[column] = *target;
    }
    return out;
}

QString importPresetName(ImportPreset p) {
    switch (p) {
    case ImportPreset::generic: return QStringLiteral("generic");
    case ImportPreset::jira: return QStringLiteral("jira");
    case ImportPreset::trello: return QStringLiteral("trello");
    case ImportPreset::asana: return QStringLiteral("asana");
    }
    // Reached only by a value outside the enum, which yields an empty name.
    return {};
}

// Differs from importPresetName for the generic preset alone, which reports "csv".
QString importPresetSource(ImportPreset p) { return p == ImportPreset::generic ? QStringLiteral("csv") : importPresetName(p); }

// Each preset is recognised by a combination of headers, since one such as "summary" or "task id"
// alone also occurs among the generic aliases. The tests run in order, so a header that satisfies
// two of them gets the earlier preset, and anything unrecognised falls back to generic.
ImportPreset detectImportPreset(const QStringList &header) {
    QSet<QString> names;
    for (const QString &h : header) names.insert(normalizeImportValue(h));
    if (names.contains("issue key") && names.contains("summary")) return ImportPreset::jira;
    if (names.contains("card name") && names.contains("list name")) return ImportPreset::trello;
    if (names.contains("task id") && (names.contains("section/column") || names.contains("assignee email")))
        return ImportPreset::asana;
    return ImportPreset::generic;
}

// The tables are function-local statics, built on first use and alive until the program ends, so
// callers may keep the reference. Alias order is preference order, and the aliases must be written
// in normalised form because suggestMapping compares them with normalised headers.
const ImportPresetSpec &importPresetSpec(ImportPreset p) {
    using F = ImportField;
    static const ImportPresetSpec generic{
        {{F::title, {"title", "summary", "name", "task", "task name", "subject", "card name"}},
         {F::description, {"description", "details", "notes", "body", "card description"}},
         {F::type, {"type", "issue type", "item type", "work item type", "kind"}},
         {F::status, {"status", "state", "stage", "column", "list", "list name", "section/column"}},
         {F::assignee, {"assignee", "assignee email", "assigned to", "owner", "members"}},
         {F::reporter, {"reporter", "created by", "author", "requester", "creator"}},
         {F::priority, {"priority"}},
         {F::labels, {"labels", "label", "tags", "tag"}},
         {F::startDate, {"start date", "start", "starts", "start on"}},
         {F::dueDate, {"due date", "due", "deadline", "due on"}},
         {F::estimate, {"estimate", "story points", "points", "size", "story point estimate"}},
         {F::sprint, {"sprint", "iteration"}},
         {F::release, {"release", "fix version", "fix version/s", "fix versions", "version", "milestone"}},
         {F::parent, {"parent", "parent id", "parent task"}},
         {F::externalId, {"id", "external id", "issue id", "task id", "card id", "key"}},
         {F::done, {"completed", "completed at", "done", "resolved", "closed"}}},
        ImportDateFormat::iso, ImportParentMatch::externalId, false, {}, {}};
    // Labels, sprint and release are collected from every column that bears the matching name, as
    // this export repeats a header once per value. The custom pattern is lower case because it
    // runs on headers that are already normalised.
    static const ImportPresetSpec jira{
        {{F::title, {"summary"}},
         {F::description, {"description"}},
         {F::type, {"issue type"}},
         {F::status, {"status"}},
         {F::assignee, {"assignee"}},
         {F::reporter, {"reporter"}},
         {F::priority, {"priority"}},
         {F::labels, {"labels"}},
         {F::startDate, {"custom field (start date)", "start date"}},
         {F::dueDate, {"due date"}},
         {F::estimate, {"custom field (story points)", "custom field (story point estimate)", "story points"}},
         {F::sprint, {"sprint"}},
         {F::release, {"fix version/s", "fix versions"}},
         {F::parent, {"parent id", "parent"}},
         {F::externalId, {"issue id"}}},
        ImportDateFormat::jira, ImportParentMatch::externalId, false, {F::labels, F::sprint, F::release},
        QStringLiteral("^custom field \\((.+)\\)$")};
    static const ImportPresetSpec trello{
        {{F::title, {"card name"}},
         {F::description, {"card description"}},
         {F::status, {"list name"}},
         {F::assignee, {"members"}},
         {F::labels, {"labels"}},
         {F::startDate, {"start date"}},
         {F::dueDate, {"due date"}},
         {F::externalId, {"card id"}},
         {F::done, {"due complete"}}},
        ImportDateFormat::iso, ImportParentMatch::externalId, true, {}, {}};
    // Parents are matched by title here, as the "parent task" column is looked up among task
    // titles and not among the values of "task id".
    static const ImportPresetSpec asana{
        {{F::title, {"name"}},
         {F::description, {"notes"}},
         {F::status, {"section/column"}},
         {F::assignee, {"assignee email", "assignee"}},
         {F::labels, {"tags"}},
         {F::startDate, {"start date"}},
         {F::dueDate, {"due date"}},
         {F::parent, {"parent task"}},
         {F::externalId, {"task id"}},
         {F::done, {"completed at"}}},
        ImportDateFormat::iso, ImportParentMatch::title, false, {}, {}};
    switch (p) {
    case ImportPreset::jira: return jira;
    case ImportPreset::trello: return trello;
    case ImportPreset::asana: return asana;
    default: return generic;
    }
}

// Works in passes whose order matters: standard fields claim their columns first, custom fields
// get what is left, and only then can the date format be judged from the columns that turned out
// to hold dates. Columns nobody claims stay out of the mapping.
ImportMapping suggestMapping(const csv::CsvTable &table, const ProjectConfig &config, ImportPreset preset) {
    const ImportPresetSpec &spec = importPresetSpec(preset);
    QStringList header;
    for (const QString &h : table.header) header.append(normalizeImportValue(h));
    ImportMapping mapping;
    // Captures the mapping by reference, so it sees columns claimed earlier in the same pass.
    auto taken = [&](int column) { return mapping.columns.count(column) > 0; };
    // Fields are tried in enum order by casting the index, so importFieldCount has to match the
    // number of enumerators. Custom has no entry in the preset tables and is skipped here.
    for (int f = 0; f < importFieldCount; ++f) {
        const ImportField field = ImportField(f);
        const auto names = spec.columns.find(field);
        if (names == spec.columns.end()) continue;
        // The first alias with a free column wins, wherever that column stands. With the generic
        // preset and headers "name", "title", the title goes to column 1 because "title" is listed
        // before "name"; column 0 stays free for the custom field pass.
        for (const QString &name : names->second) {
            QList<int> found;
            for (int c = 0; c < header.size(); ++c)
                if (header[c] == name && !taken(c)) found.append(c);
            if (found.isEmpty()) continue;
            // Without multiColumn only the leftmost of several equal headers is kept; the others
            // remain available as custom field columns.
            if (!spec.multiColumn.contains(field)) found = {found.first()};
            for (int c : found) mapping.columns[c] = ImportColumnTarget{field, std::nullopt};
            break;
        }
    }
    const QList<work::CustomFieldDef> fields = config.fieldsFor(std::nullopt);
    const QRegularExpression pattern(spec.customPattern);
    for (int c = 0; c < header.size(); ++c) {
        if (taken(c)) continue;
        QString name = header[c];
        // An empty pattern would match any header and capture nothing, wiping the name, so it is
        // tested first. With the Jira pattern, "custom field (team)" is reduced to "team".
        if (!spec.customPattern.isEmpty()) {
            const auto m = pattern.match(name);
            if (m.hasMatch()) name = m.captured(1);
        }
        name = normalizeImportValue(name);
        // Lets a header ending in "/s" match a singular field name: "component/s" is tried as it
        // stands and as "component".
        const QString plural = name.endsWith(QStringLiteral("/s")) ? name.chopped(2) : name;
        for (const work::CustomFieldDef &def : fields) {
            const QString n = normalizeImportValue(def.name);
            if (n != name && n != plural) continue;
            // A second column with the same name is added only for a multi-valued field. For other
            // kinds the first column keeps the field and this one is left unmapped.
            if (!mapping.columnsFor(ImportField::custom, def.id).isEmpty() && !work::isMulti(def.kind)) break;
            mapping.columns[c] = ImportColumnTarget{ImportField::custom, def.id};
            break;
        }
    }
    QStringList dateCells;
    bool anyDateColumn = false;
    // Gathers the cells of all date columns, standard and custom, into one list, because the
    // mapping holds a single date format for the whole file.
    for (const auto &[column, target] : mapping.columns) {
        bool date = target.field == ImportField::startDate || target.field == ImportField::dueDate;
        if (target.field == ImportField::custom && target.customFieldId) {
            const work::CustomFieldDef *def = config.field(*target.customFieldId);
            date = def && def->kind == work::CustomFieldKind::date;
        }
        if (!date) continue;
        anyDateColumn = true;
        dateCells += table.column(column);
    }
    mapping.dateFormat = spec.dateFormat;
    if (anyDateColumn) {
        const QList<ImportDateFormat> fit = matchingDateFormats(dateCells);
        // The preset's format stands as long as it is among those that fit the cells, which
        // settles ambiguous dates in its favour. It gives way to the first fitting format only
        // when it does not fit itself, and if nothing fits it is kept too.
        if (!fit.isEmpty() && !fit.contains(spec.dateFormat)) mapping.dateFormat = fit.first();
    }
    const QList<int> ext = mapping.columnsFor(ImportField::externalId);
    if (!ext.isEmpty()) {
        const QString extHeader = header.value(ext.first());
        // Looks for a text field to store the source's own id in, named either "external id" or
        // like the mapped column, for example "issue id". buildImportRows fills that field later;
        // if none is found, the ids serve only to link parents.
        for (const work::CustomFieldDef &def : fields) {
            const QString n = normalizeImportValue(def.name);
            if (def.kind == work::CustomFieldKind::text && (n == QLatin1String("external id") || n == extHeader)) {
                mapping.externalIdFieldId = def.id;
                break;
            }
        }
    }
    mapping.parentMatch = spec.parentMatch;
    mapping.stripLabelColors = spec.stripLabelColors;
    return mapping;
}

// An empty choice is stored for type and status, recording that the word maps to nothing. A
// priority cannot be left open this way, so priority without a choice throws just as an
// unsupported field does.
ImportValueMapping ImportValueMapping::withValue(ImportField field, const QString &value,
                                                 const std::optional<QString> &choice) const {
    ImportValueMapping out = *this;
    const QString key = normalizeImportValue(value);
    if (field == ImportField::type) out.types.insert(key, choice);
    else if (field == ImportField::status) out.statuses.insert(key, choice);
    else if (field == ImportField::priority && choice) out.priorities.insert(key, work::parseWorkPriorityText(*choice));
    else throw std::invalid_argument("field: no value mapping");
    return out;
}

ImportValueMapping ImportValueMapping::withPriority(const QString &value, work::WorkPriority choice) const {
    ImportValueMapping out = *this;
    out.priorities.insert(normalizeImportValue(value), choice);
    return out;
}

QList<WorkItemType> importableTypes(const ProjectConfig &config) {
    QList<WorkItemType> out;
    for (const WorkItemType &t : config.activeTypes())
        if (!t.archivedAt) out.append(t);
    return out;
}

// Falls back to the project's first workflow both when no type is given and when the type has no
// workflow; the result is empty only if the project has no workflows.
std::optional<QString> importDefaultWorkflowId(const ProjectConfig &config, const std::optional<QString> &typeId) {
    if (typeId)
        if (const auto w = config.workflowForType(*typeId)) return w;
    if (!config.workflows.isEmpty()) return config.workflows.first().id;
    return std::nullopt;
}

namespace {

// Turns a word into the shape of a system key, so "in progress" becomes "in_progress" and can
// match without an entry in the word tables.
QString systemKeyOf(const QString &normalized) {
    QString key = normalized;
    key.replace(QLatin1Char(' '), QLatin1Char('_'));
    return key;
}

}  // namespace

// The name shown through typeName is tried before the synonyms, so a project's own type called
// "defect" beats the synonym that leads to the bug type. Each word gets an entry, empty when
// nothing matched, so a caller can list the words still to be decided.
QHash<QString, std::optional<QString>> suggestTypeMapping(const QStringList &values, const ProjectConfig &config,
                                                          const std::function<QString(const WorkItemType &)> &typeName) {
    static const QHash<QString, QString> words{
        {"epic", "epic"},       {"story", "story"},     {"user story", "story"}, {"feature", "story"},
        {"task", "task"},       {"bug", "bug"},         {"defect", "bug"},       {"chore", "chore"},
        {"sub-task", "subtask"}, {"subtask", "subtask"}, {"sub task", "subtask"}, {"request", "request"},
        {"service request", "request"}, {"incident", "incident"}, {"deliverable", "deliverable"},
        {"campaign", "campaign"}};
    const QList<WorkItemType> types = importableTypes(config);
    QHash<QString, std::optional<QString>> out;
    for (const QString &value : values) {
        const QString v = normalizeImportValue(value);
        std::optional<QString> found;
        for (const WorkItemType &t : types)
            if (normalizeImportValue(typeName(t)) == v) {
                found = t.id;
                break;
            }
        if (!found) {
            const QString key = words.value(v, systemKeyOf(v));
            for (const WorkItemType &t : types)
                if (t.systemKey == key) {
                    found = t.id;
                    break;
                }
        }
        out.insert(v, found);
    }
    return out;
}

// Matches by displayed name first, then by system keys in order of preference. For "in review", a
// workflow without an "in_review" status gets its "in_progress" one. Words without a match are
// kept with an empty entry.
QHash<QString, std::optional<QString>> suggestStatusMapping(const QStringList &values, const ProjectConfig &config,
                                                            const std::function<QString(const WorkflowStatus &)> &statusName,
                                                            const QString &workflowId) {
    static const QHash<QString, QStringList> words{
        {"backlog", {"backlog", "todo", "new"}}, {"to do", {"todo", "new", "backlog"}},
        {"todo", {"todo", "new", "backlog"}}, {"open", {"todo", "new", "backlog"}}, {"new", {"new", "todo", "backlog"}},
        {"selected for development", {"todo"}}, {"ready", {"todo"}}, {"in progress", {"in_progress"}},
        {"doing", {"in_progress"}}, {"started", {"in_progress"}}, {"in development", {"in_progress"}},
        {"in review", {"in_review", "in_progress"}}, {"review", {"in_review", "in_progress"}},
        {"code review", {"in_review", "in_progress"}}, {"qa", {"in_review", "in_progress"}},
        {"testing", {"in_review", "in_progress"}}, {"done", {"done", "resolved"}}, {"closed", {"done", "resolved"}},
        {"complete", {"done", "resolved"}}, {"completed", {"done", "resolved"}}, {"resolved", {"resolved", "done"}},
        {"canceled", {"canceled", "wont_do", "wont_fix"}}, {"cancelled", {"canceled", "wont_do", "wont_fix"}},
        {"won't do", {"wont_do", "canceled"}}, {"won't fix", {"wont_fix", "canceled"}}, {"triage", {"triage", "new"}},
        {"waiting", {"waiting", "waiting_on_requester"}}, {"blocked", {"waiting", "in_progress"}}};
    const QList<WorkflowStatus> statuses = config.statusesOf(workflowId);
    QHash<QString, std::optional<QString>> out;
    for (const QString &value : values) {
        const QString v = normalizeImportValue(value);
        std::optional<QString> found;
        for (const WorkflowStatus &s : statuses)
            if (normalizeImportValue(statusName(s)) == v) {
                found = s.id;
                break;
            }
        const QStringList keys = words.value(v, QStringList{systemKeyOf(v)});
        for (const QString &key : keys) {
            // Ends the search both after a name match, before any key is tried, and after the
            // first key that hits.
            if (found) break;
            for (const WorkflowStatus &s : statuses)
                if (s.systemKey == key) {
                    found = s.id;
                    break;
                }
        }
        out.insert(v, found);
    }
    return out;
}

// Unlike the type and status suggestions, words that are not recognised are left out, as the map
// has no way to hold an empty priority.
QHash<QString, work::WorkPriority> suggestPriorityMapping(const QStringList &values) {
    QHash<QString, work::WorkPriority> out;
    for (const QString &v : values)
        if (const auto p = suggestPriority(v)) out.insert(normalizeImportValue(v), *p);
    return out;
}

// A status is chosen once per word, but rows of different types may use different workflows. The
// nearest equivalent is sought from strictest to loosest: same id, same system key, same name, the
// initial status of the same category, then the first status of that category. The result is empty
// if the type has no workflow, the status is unknown or no status shares its category.
std::optional<QString> statusForType(const QString &statusId, const QString &typeId, const ProjectConfig &config) {
    const auto workflow = config.workflowForType(typeId);
    if (!workflow) return std::nullopt;
    const WorkflowStatus *chosen = config.status(statusId);
    if (!chosen) return std::nullopt;
    const QList<WorkflowStatus> live = config.statusesOf(*workflow);
    for (const WorkflowStatus &s : live)
        if (s.id == statusId) return s.id;
    // The guard matters: two absent keys compare equal, so without it a status that has no key
    // would match the first other one without a key.
    if (chosen->systemKey)
        for (const WorkflowStatus &s : live)
            if (s.systemKey == chosen->systemKey) return s.id;
    if (!chosen->name.isEmpty())
        for (const WorkflowStatus &s : live)
            if (normalizeImportValue(s.name) == normalizeImportValue(chosen->name)) return s.id;
    for (const WorkflowStatus &s : live)
        if (s.category == chosen->category && s.isInitial) return s.id;
    for (const WorkflowStatus &s : live)
        if (s.category == chosen->category) return s.id;
    return std::nullopt;
}

// Takes the first status of the done category in the order statusesOf gives, or nothing if the
// workflow has none.
std::optional<QString> doneStatusForType(const QString &typeId, const ProjectConfig &config) {
    const auto workflow = config.workflowForType(typeId);
    if (!workflow) return std::nullopt;
    for (const WorkflowStatus &s : config.statusesOf(*workflow))
        if (s.category == work::WorkStatusCategory::done) return s.id;
    return std::nullopt;
}

}  // namespace vantery::work_transfer
