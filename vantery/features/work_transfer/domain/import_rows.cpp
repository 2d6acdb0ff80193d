/*
 * Turns the records of a parsed table into work item rows and a list of issues, following a column
 * mapping and a value mapping. buildImportRows goes through the records twice: the first pass
 * gives each record an id and indexes external ids and titles, the second reads the cells and
 * resolves parents against those indexes. Problems are gathered per row, and a row with an issue
 * that skipsRow accepts is left out of the result while its issues are still reported.
 * ImportRow::toJson then writes a finished row, leaving out optional values that are not set.
 */
#include "vantery/features/work_transfer/domain/import_rows.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUuid>
#include <algorithm>

namespace vantery::work_transfer {

using work::Json;

// Takes the id table by value and moves it on, so a caller that passes a temporary pays for no
// copy.
ImportContext ImportContext::of(const work::Project &project, const work::ProjectConfig &config,
                                QHash<QString, QString> existingExternalIds) {
    return ImportContext{config, project.defaultTypeId, project.estimateScale, std::move(existingExternalIds)};
}

QString importIssueCodeName(ImportIssueCode code) {
    // Indexed by the enum's numeric value, so the names must stay in the order of the enumerators;
    // a new code needs its name at the same position.
    static const char *names[] = {"titleMissing",  "titleTooLong",   "dateInvalid",     "numberInvalid",
                                  "checkboxInvalid", "textTooLong",  "parentNotFound",  "parentAmbiguous",
                                  "externalIdDuplicate", "statusUnmatched"};
    return QLatin1String(names[int(code)]);
}

QString ImportIssue::text() const {
    return QStringLiteral("ImportIssue(row ") + QString::number(row) + QStringLiteral(", ") + importIssueCodeName(code) +
           QStringLiteral(", ") + fieldKey + QLatin1Char(')');
}

namespace {

// Whole numbers are written from the integer member, so 3 stays 3 in the output and does not
// become 3.0.
Json numberJson(const ImportNumber &n) { return n.integer ? Json(n.whole) : Json(n.value); }

// An unset value leaves the key out altogether instead of writing null.
void put(Json &out, const char *key, const std::optional<QString> &value) {
    if (value) out[key] = value->toStdString();
}

}  // namespace

// Row, id and title are present in every object; the other keys appear only when they have
// content, and empty label lists and custom objects are dropped as well.
Json ImportRow::toJson() const {
    Json out = Json::object();
    out["row"] = row;
    out["id"] = id.toStdString();
    out["title"] = title.toStdString();
    put(out, "description", description);
    put(out, "type_id", typeId);
    put(out, "status_id", statusId);
    put(out, "priority", priority);
    put(out, "assignee", assignee);
    put(out, "reporter", reporter);
    if (!labels.isEmpty()) {
        Json list = Json::array();
        for (const QString &l : labels) list.push_back(l.toStdString());
        out["labels"] = list;
    }
    put(out, "start_date", startDate);
    put(out, "due_date", dueDate);
    if (estimate) out["estimate"] = numberJson(*estimate);
    put(out, "sprint", sprint);
    put(out, "release", release);
    put(out, "parent_id", parentId);
    if (!custom.empty()) out["custom"] = custom;
    return out;
}

namespace {

// Shared by the done column and checkbox fields. Entries must be in normalised form, since the
// cells are normalised before the lookup.
const QSet<QString> &noWords() {
    static const QSet<QString> words{"false", "no", "n", "0", "unchecked", "-"};
    return words;
}
const QSet<QString> &yesWords() {
    static const QSet<QString> words{"true", "yes", "y", "1", "x", "checked", "done", QStringLiteral("✓"), QStringLiteral("✔")};
    return words;
}

// Reads cells of one record through a reference, so the table has to outlive it. A record shorter
// than the header is no problem: value() yields an empty string for a missing cell.
struct Reader {
    const csv::CsvRecord &record;
    QString cell(int column) const { return csv::csvTrimmed(record.cells.value(column)); }
    QString first(const QList<int> &columns) const {
        for (int c : columns)
            if (QString v = cell(c); !v.isEmpty()) return v;
        return {};
    }
    QString last(const QList<int> &columns) const {
        for (auto it = columns.rbegin(); it != columns.rend(); ++it)
            if (QString v = cell(*it); !v.isEmpty()) return v;
        return {};
    }
    // Merges the items of all given columns into one list, keeping the order of first appearance.
    // Duplicates are dropped by exact comparison, so "UI" and "ui" both stay.
    QStringList list(const QList<int> &columns) const {
        QStringList out;
        for (int c : columns)
            for (const QString &item : splitImportList(record.cells.value(c)))
                if (!out.contains(item)) out.append(item);
        return out;
    }
};

std::optional<QString> nonEmpty(const QString &s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); }

}  // namespace

// The row order of the table is kept, and optional cells that are empty raise no issue. Within a
// row, type comes before status and status before done, because each step uses the result of the
// one before.
ImportBuild buildImportRows(const csv::CsvTable &table, const ImportMapping &mapping, const ImportValueMapping &values,
                            const ImportContext &context) {
    const work::ProjectConfig &config = context.config;
    const QList<int> titleCols = mapping.columnsFor(ImportField::title);
    const QList<int> extCols = mapping.columnsFor(ImportField::externalId);
    ImportBuild build;
    QStringList ids;
    QHash<QString, QString> idOfExternal;
    QHash<QString, QStringList> idsOfTitle;
    QList<QList<ImportIssue>> firstPass(table.records.size());
    // Ids are handed out for all records up front, so that a child can point to a parent that
    // stands further down in the file.
    for (qsizetype i = 0; i < table.records.size(); ++i) {
        const Reader r{table.records[i]};
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids.append(id);
        const QString ext = r.first(extCols);
        if (!ext.isEmpty()) {
            // The first record with an external id keeps it, and later ones only get an issue. A
            // parent reference to that id therefore leads to the first record.
            if (idOfExternal.contains(ext))
                firstPass[i].append(ImportIssue{r.record.row, ImportIssueCode::externalIdDuplicate, "external_id", ext});
            else idOfExternal.insert(ext, id);
        }
        const QString title = r.first(titleCols);
        // A list per title, because titles may repeat; its length later tells a unique parent from
        // an ambiguous one.
        if (!title.isEmpty()) idsOfTitle[normalizeImportValue(title)].append(id);
    }
    // Matches a bracketed word at the end of a label, made of letters, spaces and underscores:
    // "Urgent (red)" becomes "Urgent", while "API (v2)" is kept because of the digit.
    static const QRegularExpression colour(QStringLiteral("\\s*\\([A-Za-z_ ]+\\)$"));
    const QStringList customIds = mapping.customFieldIds();
    for (qsizetype i = 0; i < table.records.size(); ++i) {
        const Reader r{table.records[i]};
        const int rowNumber = r.record.row;
        // Starts from what the first pass found, so a duplicate external id is listed before the
        // row's other issues.
        QList<ImportIssue> issues = firstPass[i];
        auto issue = [&](ImportIssueCode code, const QString &key, std::optional<QString> value) {
            issues.append(ImportIssue{rowNumber, code, key, std::move(value)});
        };
        ImportRow row;
        row.row = rowNumber;
        row.id = ids[i];
        row.title = r.first(titleCols);
        if (row.title.isEmpty()) issue(ImportIssueCode::titleMissing, "title", std::nullopt);
        else if (row.title.size() > importTitleMax) issue(ImportIssueCode::titleTooLong, "title", row.title);

        const QString typeCell = r.first(mapping.columnsFor(ImportField::type));
        // A word that is absent from the mapping and one mapped to nothing both leave the type
        // unset. The project's default then serves to find the workflow below, but is not written
        // into the row.
        if (!typeCell.isEmpty()) row.typeId = values.types.value(normalizeImportValue(typeCell));
        const std::optional<QString> effectiveType = row.typeId ? row.typeId : context.defaultTypeId;

        const QString statusCell = r.first(mapping.columnsFor(ImportField::status));
        if (!statusCell.isEmpty()) row.statusId = values.statuses.value(normalizeImportValue(statusCell));
        // The mapped status may belong to another workflow than the row's type, so it is exchanged
        // for its equivalent there. With no type to go by, it is kept as chosen.
        if (row.statusId && effectiveType) {
            row.statusId = statusForType(*row.statusId, *effectiveType, config);
            if (!row.statusId) issue(ImportIssueCode::statusUnmatched, "status", statusCell);
        }
        const QString doneCell = normalizeImportValue(r.first(mapping.columnsFor(ImportField::done)));
        // Anything that is not a "no" word counts as done, which lets a column of completion dates
        // work like one of ticks. A status outside the not-started and started categories is left
        // alone, so the more specific choice from the status column survives.
        if (!doneCell.isEmpty() && !noWords().contains(doneCell) && effectiveType) {
            const work::WorkflowStatus *current = row.statusId ? config.status(*row.statusId) : nullptr;
            if (!current || current->category == work::WorkStatusCategory::notStarted ||
                current->category == work::WorkStatusCategory::started) {
                if (const auto done = doneStatusForType(*effectiveType, config)) row.statusId = done;
            }
        }
        const QString priorityCell = r.first(mapping.columnsFor(ImportField::priority));
        if (!priorityCell.isEmpty()) {
            const QString key = normalizeImportValue(priorityCell);
            std::optional<work::WorkPriority> p;
            // The user's mapping has precedence; the built-in guess only covers words it does not
            // contain. If neither knows the word, the priority stays unset without an issue.
            if (values.priorities.contains(key)) p = values.priorities.value(key);
            else p = suggestPriority(priorityCell);
            if (p) row.priority = work::wireName(*p);
        }
        // The key names the field in the issue, and the output is left empty when the cell cannot
        // be read in the mapping's format.
        auto date = [&](ImportField field, const char *key, std::optional<QString> &out) {
            const QString cell = r.first(mapping.columnsFor(field));
            if (cell.isEmpty()) return;
            out = parseImportDate(cell, mapping.dateFormat);
            if (!out) issue(ImportIssueCode::dateInvalid, key, cell);
        };
        date(ImportField::startDate, "start_date", row.startDate);
        date(ImportField::dueDate, "due_date", row.dueDate);
        const QString estimateCell = r.first(mapping.columnsFor(ImportField::estimate));
        if (!estimateCell.isEmpty()) {
            static const QHash<QString, qint64> sizes{{"xs", 1}, {"s", 2}, {"m", 3}, {"l", 5}, {"xl", 8}};
            const QString lower = estimateCell.toLower();
            // Letter sizes are translated only on the t-shirt scale, where "M" gives 3 and "XL"
            // gives 8. A plain number is accepted on that scale too, through the number parser.
            if (context.estimateScale == work::EstimateScale::tshirt && sizes.contains(lower))
                row.estimate = ImportNumber{true, sizes.value(lower), double(sizes.value(lower))};
            else row.estimate = parseImportNumber(estimateCell);
            if (!row.estimate) issue(ImportIssueCode::numberInvalid, "estimate", estimateCell);
        }
        for (QString label : r.list(mapping.columnsFor(ImportField::labels))) {
            // Stripping can make labels equal or empty: "Bug (red)" and "Bug (blue)" both become
            // "Bug". That is why the check for duplicates is repeated after it.
            if (mapping.stripLabelColors) label = csv::csvTrimmed(label.remove(colour));
            if (!label.isEmpty() && !row.labels.contains(label)) row.labels.append(label);
        }
        const QString parentCell = r.first(mapping.columnsFor(ImportField::parent));
        if (!parentCell.isEmpty()) {
            if (mapping.parentMatch == ImportParentMatch::title) {
                QStringList found = idsOfTitle.value(normalizeImportValue(parentCell));
                // The row's own id is removed first, so a subtask named like its parent still
                // finds it. With two other rows of that title the parent is ambiguous and remains
                // unset.
                found.removeAll(row.id);
                if (found.size() == 1) row.parentId = found.first();
                else issue(found.isEmpty() ? ImportIssueCode::parentNotFound : ImportIssueCode::parentAmbiguous, "parent",
                           parentCell);
            } else if (idOfExternal.contains(parentCell)) {
                row.parentId = idOfExternal.value(parentCell);
            } else if (context.existingExternalIds.contains(parentCell)) {
                row.parentId = context.existingExternalIds.value(parentCell);
            } else {
                issue(ImportIssueCode::parentNotFound, "parent", parentCell);
            }
            // A row that names its own external id as parent becomes a row without a parent, and
            // no issue is raised.
            if (row.parentId == row.id) row.parentId.reset();
        }
        for (const QString &fieldId : customIds) {
            const work::CustomFieldDef *def = config.field(fieldId);
            // The mapping may name a field the configuration does not know; its columns are then
            // ignored.
            if (!def) continue;
            const QList<int> cols = mapping.columnsFor(ImportField::custom, fieldId);
            const QString key = QStringLiteral("cf:") + fieldId;
            const std::string id = fieldId.toStdString();
            const QString cell = r.first(cols);
            // Values are keyed by the bare field id, while issues carry the id with a "cf:" prefix
            // to tell custom fields from standard ones. A value that fails its check is left out
            // of the row and reported.
            switch (def->kind) {
            case work::CustomFieldKind::multiSelect:
            case work::CustomFieldKind::multiMember: {
                const QStringList list = r.list(cols);
                if (list.isEmpty()) break;
                Json items = Json::array();
                for (const QString &item : list) items.push_back(item.toStdString());
                row.custom[id] = items;
                break;
            }
            case work::CustomFieldKind::number:
                if (cell.isEmpty()) break;
                if (const auto n = parseImportNumber(cell)) row.custom[id] = numberJson(*n);
                else issue(ImportIssueCode::numberInvalid, key, cell);
                break;
            case work::CustomFieldKind::date:
                if (cell.isEmpty()) break;
                if (const auto d = parseImportDate(cell, mapping.dateFormat)) row.custom[id] = d->toStdString();
                else issue(ImportIssueCode::dateInvalid, key, cell);
                break;
            // An empty cell leaves the field unset, which differs from false. Words in neither set
            // are reported and not taken as false.
            case work::CustomFieldKind::checkbox: {
                if (cell.isEmpty()) break;
                const QString v = normalizeImportValue(cell);
                if (noWords().contains(v)) row.custom[id] = false;
                else if (yesWords().contains(v)) row.custom[id] = true;
                else issue(ImportIssueCode::checkboxInvalid, key, cell);
                break;
            }
            case work::CustomFieldKind::text:
                if (cell.isEmpty()) break;
                if (cell.size() <= importTextMax) row.custom[id] = cell.toStdString();
                else issue(ImportIssueCode::textTooLong, key, std::nullopt);
                break;
            default:
                if (!cell.isEmpty()) row.custom[id] = cell.toStdString();
            }
        }
        const QString ext = r.first(extCols);
        // A value read from a column mapped directly to this field has precedence over the
        // external id.
        if (mapping.externalIdFieldId && !ext.isEmpty() && !row.custom.contains(mapping.externalIdFieldId->toStdString())) {
            if (ext.size() <= importTextMax) row.custom[mapping.externalIdFieldId->toStdString()] = ext.toStdString();
            else issue(ImportIssueCode::textTooLong, "external_id", std::nullopt);
        }
        // Checks that add issues have to stand above this point, as later ones would neither be
        // reported nor be able to skip the row. The fields read after it raise none.
        const bool skip = std::any_of(issues.begin(), issues.end(), [](const ImportIssue &x) { return skipsRow(x.code); });
        build.issues += issues;
        if (skip) continue;
        row.description = nonEmpty(r.first(mapping.columnsFor(ImportField::description)));
        auto person = [&](ImportField field) -> std::optional<QString> {
            QString firstFilled;
            for (int c : mapping.columnsFor(field)) {
                const QString v = r.cell(c);
                if (v.contains(QLatin1Char('@'))) return v;
                if (firstFilled.isEmpty()) firstFilled = v;
            }
            return nonEmpty(firstFilled);
        };
        row.assignee = person(ImportField::assignee);
        row.reporter = person(ImportField::reporter);
        // Sprint takes the last filled column and release the first. With "Sprint 1" and "Sprint
        // 2" side by side the row gets "Sprint 2", whereas releases "1.0" and "1.1" give "1.0".
        row.sprint = nonEmpty(r.last(mapping.columnsFor(ImportField::sprint)));
        row.release = nonEmpty(r.first(mapping.columnsFor(ImportField::release)));
        build.rows.append(std::move(row));
    }
    // A stable sort keeps the issues of one row in the order they were raised.
    std::stable_sort(build.issues.begin(), build.issues.end(),
                     [](const ImportIssue &a, const ImportIssue &b) { return a.row < b.row; });
    return build;
}

}  // namespace vantery::work_transfer
