#pragma once

// Exporting a project view's items as a CSV file: read the view's items from the device, load
// the names they refer to once, write the file and save it through the save dialog, telling
// the user how it went.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>

#include "vantery/core/models/work/work_filter.h"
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

QCoro::Task<void> exportProjectItemsCsv(QWidget *context, ProviderContainer *container, QStringList columns,
                                        work::WorkFilter filter, QString projectId, WorkExportScope scope,
                                        work::WorkSort sort);
// Saves through the CSV file service; toasts "Exported n items.", nothing when cancelled, or
// "The file couldn't be saved." (logged) when writing failed.
QCoro::Task<void> saveWorkExport(QWidget *context, ProviderContainer *container, QByteArray bytes, int count,
                                 QString fileName);

}  // namespace vantery::work_transfer
