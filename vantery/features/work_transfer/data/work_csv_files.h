#pragma once

// Opening and saving the CSV files of imports and exports: the table file saver shows the
// save dialog with a proposed name and writes the bytes whole or not at all; the CSV file
// service adds the open dialog of an import, which never reads a file over 5 MiB.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery::work_transfer {

class WorkTableFileSaver {
public:
    virtual ~WorkTableFileSaver() = default;
    // True when saved, false when the user cancelled; a write failure throws.
    virtual QCoro::Task<bool> save(QWidget *context, QString fileName, QByteArray bytes) = 0;
};

// The toolkit's own save dialog (the same on every desktop), then a save file that replaces
// the target only once every byte is written.
class DialogWorkTableFileSaver final : public WorkTableFileSaver {
public:
    QCoro::Task<bool> save(QWidget *context, QString fileName, QByteArray bytes) override;
};

// Writes `bytes` to `path` through a save file; throws std::runtime_error on failure.
void writeWholeFile(const QString &path, const QByteArray &bytes);

struct PickedCsv {
    QString name;
    std::optional<QByteArray> bytes;  // none: the file is over 5 MiB and was not read
};

class WorkCsvFiles {
public:
    virtual ~WorkCsvFiles() = default;
    virtual QCoro::Task<std::optional<PickedCsv>> pickCsv(QWidget *context) = 0;
    virtual QCoro::Task<bool> saveCsv(QWidget *context, QString fileName, QByteArray bytes) = 0;
};

class PlatformWorkCsvFiles final : public WorkCsvFiles {
public:
    explicit PlatformWorkCsvFiles(std::shared_ptr<WorkTableFileSaver> saver) : _saver(std::move(saver)) {}
    QCoro::Task<std::optional<PickedCsv>> pickCsv(QWidget *context) override;
    QCoro::Task<bool> saveCsv(QWidget *context, QString fileName, QByteArray bytes) override;

private:
    std::shared_ptr<WorkTableFileSaver> _saver;
};

// Reads a chosen file: the name and no bytes when its size (reported, else measured) or
// what was read is over 5 MiB.
PickedCsv readPickedCsv(const QString &path, qint64 reportedSize = 0);

extern const Provider<std::shared_ptr<WorkTableFileSaver>> workTableFileSaverProvider;
extern const Provider<std::shared_ptr<WorkCsvFiles>> workCsvFilesProvider;

}  // namespace vantery::work_transfer
