#pragma once

// Exporting work items as CSV files: a project view's items, a saved filter's (an
// organisation-wide one read from the server page by page) and the work hub's results. Each
// loads the names its items refer to once, writes the file and saves it through the save
// dialog, telling the user how it went.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>

#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/features/work_transfer/domain/work_export_columns.h"

class QWidget;

namespace vantery {
class ProviderContainer;
class ControllerBase;
}

namespace vantery::work_transfer {

// Resumes once `ready` holds after a change of `controller`, or after `limitMs` (then false).
class ControllerWait : public QObject {
    Q_OBJECT
public:
    ControllerWait(ControllerBase *controller, std::function<bool()> ready, int limitMs);
    bool met() const { return _met; }
Q_SIGNALS:
    void over();

private:
    void check();
    std::function<bool()> _ready;
    bool _met = false;
    bool _over = false;
};
QCoro::Task<bool> waitForController(ControllerBase *controller, std::function<bool()> ready, int limitMs = 15000);

// The names the export's columns resolve through: each project's record, configuration,
// sprints, releases and items (the given items win), and the organisation's members (none when
// the directory can't be read, logged).
QCoro::Task<WorkExportData> loadWorkExportData(ProviderContainer *container, QStringList projectIds,
                                               QList<work::WorkItemSummary> items);

// One server page of an organisation-wide filter: the cursor of the previous page (none for the
// first) and the page size.
using WorkExportPageFetch = std::function<QCoro::Task<work::WorkQueryPage>(std::optional<QString>, int)>;
inline constexpr int kWorkExportPage = 200;
inline constexpr int kWorkExportMax = 5000;
// Pages of 200 until one has no next cursor or 5,000 items are gathered; the first 5,000 in
// the server's order. `progress` hears the count after each page; `cancelled` is asked before
// each page and after it: none when the user stopped the read.
QCoro::Task<std::optional<QList<work::WorkItemSummary>>> gatherServerItems(WorkExportPageFetch fetch,
                                                                          std::function<bool()> cancelled,
                                                                          std::function<void(int)> progress);

QCoro::Task<void> exportProjectItemsCsv(QWidget *context, ProviderContainer *container, QStringList columns,
                                        work::WorkFilter filter, QString projectId, WorkExportScope scope,
                                        work::WorkSort sort);
// A project's saved filter reads the device; an organisation-wide one needs a connection and
// reads the server, with a progress dialog whose Cancel stops the read.
QCoro::Task<void> exportSavedFilterCsv(QWidget *context, ProviderContainer *container, work::SavedFilter savedFilter,
                                       WorkExportScope scope);
// The work hub's current results, all fields, in the list's order; none gives a header only.
QCoro::Task<void> exportWorkHubResults(QWidget *context, ProviderContainer *container, QString name,
                                       QList<work::WorkItemSummary> items);
// Saves through the CSV file service; toasts "Exported n items.", nothing when cancelled, or
// "The file couldn't be saved." (logged) when writing failed.
QCoro::Task<void> saveWorkExport(QWidget *context, ProviderContainer *container, QByteArray bytes, int count,
                                 QString fileName);

}  // namespace vantery::work_transfer
