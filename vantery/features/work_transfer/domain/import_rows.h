#pragma once

// The rows a CSV import sends, built from the parsed file, the mapping and the project, with
// the problems found on the device, each tied to a row number. Rows with a problem that makes
// them unusable are left out; lesser problems drop only the value concerned.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/work_values.h"
#include "vantery/features/work_transfer/domain/import_mapping.h"

namespace vantery::work_transfer {

struct ImportContext {
    work::ProjectConfig config;
    std::optional<QString> defaultTypeId;
    work::EstimateScale estimateScale = work::EstimateScale::points;
    QHash<QString, QString> existingExternalIds;  // external id → item id
    static ImportContext of(const work::Project &project, const work::ProjectConfig &config,
                            QHash<QString, QString> existingExternalIds);
};

enum class ImportIssueCode {
    titleMissing, titleTooLong, dateInvalid, numberInvalid, checkboxInvalid, textTooLong,
    parentNotFound, parentAmbiguous, externalIdDuplicate, statusUnmatched
};
QString importIssueCodeName(ImportIssueCode code);
inline bool skipsRow(ImportIssueCode code) { return int(code) <= int(ImportIssueCode::textTooLong); }

inline constexpr int importTitleMax = 255;
inline constexpr int importTextMax = 2000;

struct ImportIssue {
    int row = 0;
    ImportIssueCode code = ImportIssueCode::titleMissing;
    QString fieldKey;
    std::optional<QString> value;
    QString text() const;
    friend bool operator==(const ImportIssue &, const ImportIssue &) = default;
};

struct ImportRow {
    int row = 0;
    QString id;
    QString title;
    std::optional<QString> description, typeId, statusId, priority, assignee, reporter;
    QStringList labels;
    std::optional<QString> startDate, dueDate;
    std::optional<ImportNumber> estimate;
    std::optional<QString> sprint, release, parentId;
    work::Json custom = work::Json::object();  // field id → value, in the mapping's order

    // "row", "id", "title", then each set optional key in the fixed order.
    work::Json toJson() const;
};

struct ImportBuild {
    QList<ImportRow> rows;
    QList<ImportIssue> issues;  // by row number
};

ImportBuild buildImportRows(const csv::CsvTable &table, const ImportMapping &mapping, const ImportValueMapping &values,
                            const ImportContext &context);

}  // namespace vantery::work_transfer
