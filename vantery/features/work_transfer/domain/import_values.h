#pragma once

// The free text of imported files read as the values an import sends: dates in four forms,
// numbers with a decimal comma or point, list cells, priority words, and the comparison form
// under which file values meet project names.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/work_enums.h"

namespace vantery::work_transfer {

enum class ImportDateFormat { iso, dayMonthYear, monthDayYear, jira };
inline const QList<ImportDateFormat> allImportDateFormats{ImportDateFormat::iso, ImportDateFormat::dayMonthYear,
                                                          ImportDateFormat::monthDayYear, ImportDateFormat::jira};
QString importDateFormatName(ImportDateFormat f);     // "iso", "dayMonthYear", …
QString importDatePattern(ImportDateFormat f);        // "yyyy-MM-dd", …

// An integer when the text had no decimal part, else a double.
struct ImportNumber {
    bool integer = true;
    qint64 whole = 0;
    double value = 0;
    double toDouble() const { return integer ? double(whole) : value; }
    friend bool operator==(const ImportNumber &, const ImportNumber &) = default;
};

// Trimmed, lower-cased, every run of white space one blank.
QString normalizeImportValue(const QString &text);
// "yyyy-MM-dd", or none.
std::optional<QString> parseImportDate(const QString &text, ImportDateFormat format);
QList<ImportDateFormat> matchingDateFormats(const QStringList &values);
std::optional<ImportNumber> parseImportNumber(const QString &text);
QStringList splitImportList(const QString &text);
std::optional<work::WorkPriority> suggestPriority(const QString &text);

}  // namespace vantery::work_transfer
