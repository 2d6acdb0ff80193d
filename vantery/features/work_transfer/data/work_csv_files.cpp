/*
 * Lets the user choose a CSV path in a Qt dialog, then reads or writes the file there. Both
 * directions go through askPath, a coroutine that hands back an empty path on cancel, which the
 * callers turn into false or nullopt before they touch the disk. Saving runs from the file service
 * through the saver it holds to writeWholeFile, while opening runs through readPickedCsv, which
 * enforces the size limit. Disk failures leave as std::runtime_error.
 */
#include "vantery/features/work_transfer/data/work_csv_files.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtWidgets/QFileDialog>
#include <stdexcept>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/models/csv/csv_parser.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::work_transfer {

// QSaveFile collects the bytes in a temporary file and renames it over the target in commit(), so
// each throw here leaves an existing target as it was.
void writeWholeFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("work file: cannot open the target");
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        throw std::runtime_error("work file: write failed");
    }
    if (!file.commit()) throw std::runtime_error("work file: commit failed");
}

namespace {

// One dialog at a time per call; the toolkit's own dialog so that it looks and answers the
// same on every desktop. Empty when cancelled.
QCoro::Task<QString> askPath(QWidget *context, QFileDialog::AcceptMode mode, QString proposed, QString filter,
                             QString key) {
    // The dialog is a child of the caller's window, which may be destroyed while the coroutine
    // waits. QPointer then turns null, and the check after the wait skips the dead dialog.
    // `context` itself is not used after this line.
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setObjectName(key);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    if (mode == QFileDialog::AcceptSave) {
        dialog->setDefaultSuffix(QStringLiteral("csv"));
        dialog->selectFile(proposed);
    }
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    co_await dialogClosed(dialog.data());
    QString path;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) path = dialog->selectedFiles().first();
        // With no `context` the dialog has no parent, so this is what frees it.
        dialog->deleteLater();
    }
    co_return path;
}

}  // namespace

// `bytes` is taken by value because it is needed after the dialog closes, when the caller's own
// copy may be gone.
QCoro::Task<bool> DialogWorkTableFileSaver::save(QWidget *context, QString fileName, QByteArray bytes) {
    auto ask = askPath(context, QFileDialog::AcceptSave, fileName, QStringLiteral("CSV (*.csv)"),
                       QStringLiteral("work-save-dialog"));
    const QString path = co_await std::move(ask);
    if (path.isEmpty()) co_return false;
    writeWholeFile(path, bytes);
    co_return true;
}

PickedCsv readPickedCsv(const QString &path, qint64 reportedSize) {
    PickedCsv picked{QFileInfo(path).fileName(), std::nullopt};
    // Zero or less counts as not reported, so the file is measured. A missing file measures 0,
    // passes the limit and then throws at open.
    const qint64 size = reportedSize > 0 ? reportedSize : QFileInfo(path).size();
    if (size > csv::csvMaxBytes) return picked;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("work file: cannot read the chosen file");
    // One byte past the limit tells a file that grew after it was measured.
    QByteArray bytes = file.read(csv::csvMaxBytes + 1);
    if (bytes.size() > csv::csvMaxBytes) return picked;
    picked.bytes = std::move(bytes);
    return picked;
}

// There are three outcomes: nullopt for a cancelled dialog, a PickedCsv without bytes for a file
// over the limit, and a PickedCsv with bytes. An unreadable file throws instead.
QCoro::Task<std::optional<PickedCsv>> PlatformWorkCsvFiles::pickCsv(QWidget *context) {
    auto ask = askPath(context, QFileDialog::AcceptOpen, QString(), QStringLiteral("CSV (*.csv *.txt)"),
                       QStringLiteral("work-open-dialog"));
    const QString path = co_await std::move(ask);
    if (path.isEmpty()) co_return std::nullopt;
    std::optional<PickedCsv> picked = readPickedCsv(path);
    co_return picked;
}

QCoro::Task<bool> PlatformWorkCsvFiles::saveCsv(QWidget *context, QString fileName, QByteArray bytes) {
    auto saving = _saver->save(context, fileName, bytes);
    const bool saved = co_await std::move(saving);
    co_return saved;
}

const Provider<std::shared_ptr<WorkTableFileSaver>> workTableFileSaverProvider(
    QStringLiteral("workTableFileSaverProvider"),
    [](Ref &) -> std::shared_ptr<WorkTableFileSaver> { return std::make_shared<DialogWorkTableFileSaver>(); });

const Provider<std::shared_ptr<WorkCsvFiles>> workCsvFilesProvider(
    QStringLiteral("workCsvFilesProvider"), [](Ref &ref) -> std::shared_ptr<WorkCsvFiles> {
        return std::make_shared<PlatformWorkCsvFiles>(ref.watch(workTableFileSaverProvider));
    });

}  // namespace vantery::work_transfer
