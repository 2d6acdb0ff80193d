#pragma once

// Which column of an imported file fills which field of a work item, how its dates and
// parents are read, and what its type, status and priority words mean in the project; the
// presets of files other tools export, and the suggestions a user only has to review.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <map>
#include <optional>

#include "vantery/core/models/csv/csv_parser.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/features/work_transfer/domain/import_values.h"

namespace vantery::work_transfer {

enum class ImportField {
    title, description, type, status, assignee, reporter, priority, labels, startDate, dueDate, estimate,
    sprint, release, parent, externalId, done, custom
};
inline constexpr int importFieldCount = 17;
// Fields more than one column may fill.
bool importFieldTakesColumns(ImportField f);

struct ImportColumnTarget {
    ImportField field = ImportField::title;
    std::optional<QString> customFieldId;
    friend bool operator==(const ImportColumnTarget &, const ImportColumnTarget &) = default;
};

enum class ImportParentMatch { externalId, title };

struct ImportMapping {
    std::map<int, ImportColumnTarget> columns;
    ImportDateFormat dateFormat = ImportDateFormat::iso;
    ImportParentMatch parentMatch = ImportParentMatch::externalId;
    std::optional<QString> externalIdFieldId;
    bool stripLabelColors = false;

    QList<int> columnsFor(ImportField field, const std::optional<QString> &fieldId = std::nullopt) const;
    QStringList customFieldIds() const;
    bool hasTitle() const;
    ImportMapping withColumn(int column, const std::optional<ImportColumnTarget> &target) const;
    friend bool operator==(const ImportMapping &, const ImportMapping &) = default;
};

enum class ImportPreset { generic, jira, trello, asana };
QString importPresetName(ImportPreset p);
QString importPresetSource(ImportPreset p);
ImportPreset detectImportPreset(const QStringList &header);

struct ImportPresetSpec {
    std::map<ImportField, QStringList> columns;  // normalised header names, by preference
    ImportDateFormat dateFormat = ImportDateFormat::iso;
    ImportParentMatch parentMatch = ImportParentMatch::externalId;
    bool stripLabelColors = false;
    QList<ImportField> multiColumn;
    QString customPattern;  // empty: none
};
const ImportPresetSpec &importPresetSpec(ImportPreset p);

ImportMapping suggestMapping(const csv::CsvTable &table, const work::ProjectConfig &config, ImportPreset preset);

struct ImportValueMapping {
    QHash<QString, std::optional<QString>> types;
    QHash<QString, std::optional<QString>> statuses;
    QHash<QString, work::WorkPriority> priorities;
    // Only type, status and priority have value mappings (std::invalid_argument otherwise).
    ImportValueMapping withValue(ImportField field, const QString &value, const std::optional<QString> &choice) const;
    ImportValueMapping withPriority(const QString &value, work::WorkPriority choice) const;
    friend bool operator==(const ImportValueMapping &, const ImportValueMapping &) = default;
};

QList<work::WorkItemType> importableTypes(const work::ProjectConfig &config);
std::optional<QString> importDefaultWorkflowId(const work::ProjectConfig &config, const std::optional<QString> &typeId);
QHash<QString, std::optional<QString>> suggestTypeMapping(const QStringList &values, const work::ProjectConfig &config,
                                                          const std::function<QString(const work::WorkItemType &)> &typeName);
QHash<QString, std::optional<QString>> suggestStatusMapping(
    const QStringList &values, const work::ProjectConfig &config,
    const std::function<QString(const work::WorkflowStatus &)> &statusName, const QString &workflowId);
QHash<QString, work::WorkPriority> suggestPriorityMapping(const QStringList &values);
std::optional<QString> statusForType(const QString &statusId, const QString &typeId, const work::ProjectConfig &config);
std::optional<QString> doneStatusForType(const QString &typeId, const work::ProjectConfig &config);

}  // namespace vantery::work_transfer
