#pragma once

// The columns of a work export, resolved through project data loaded once per export, and the
// name of the file it is saved under.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>

#include "vantery/core/models/csv/csv_writer.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::work_transfer {

enum class WorkExportScope { shown, all };

struct WorkExportData {
    QHash<QString, work::Project> projects;
    QHash<QString, work::ProjectConfig> configs;
    QHash<QString, MemberProfile> members;
    QHash<QString, work::Sprint> sprints;
    QHash<QString, work::Release> releases;
    QHash<QString, work::WorkItemSummary> items;
    QStringList configOrder;  // project ids in the order their configurations were loaded
};

struct CsvColumn {
    QString header;
    std::function<csv::CsvValue(const work::WorkItemSummary &)> value;
};

QList<CsvColumn> workExportColumns(const AppLocalizations &l, const WorkExportData &data, WorkExportScope scope,
                                   const QStringList &columns = {QStringLiteral("status")});
// The work table's export: key and title, then one column per table column id ("_parent",
// "_reporter" and "_created" too); "git" and "comments" give none.
QList<CsvColumn> workTableExportColumns(const AppLocalizations &l, const QStringList &columnIds,
                                        const WorkExportData &data);
QByteArray workExportCsv(const QList<CsvColumn> &columns, const QList<work::WorkItemSummary> &items);
// File-system-safe name, "-", the date and ".csv"; "export" when nothing of the name is left.
QString workExportFileName(const QString &name, const work::WorkDate &date);
// "status" first, then the view's columns without "git" and "comments".
QStringList workExportViewColumns(const QStringList &viewColumns);

}  // namespace vantery::work_transfer
