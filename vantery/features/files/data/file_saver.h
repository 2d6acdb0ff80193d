#pragma once

// Saving a file into the user's Downloads folder under a name that never overwrites another,
// and showing it in the desktop's file manager afterwards.

#include <QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/file_cache/byte_stream.h"

namespace vantery {

// Where a saved file went; the desktop saver only ever saves into Downloads.
enum class SavedWhere { downloads, elsewhere };

struct SavedDownload {
    SavedWhere where = SavedWhere::downloads;
    QString path;  // links resolved when that works
    // A new read of the saved file's bytes.
    std::function<ByteStreamPtr()> open;
};

class FileSaver {
public:
    virtual ~FileSaver() = default;
    // Writes the stream under a free name; a failure leaves no partial file.
    virtual QCoro::Task<std::optional<SavedDownload>> save(ByteStreamPtr chunks, QString fileName) = 0;
    // Shows the saved file in the file manager.
    virtual QCoro::Task<void> show(SavedDownload saved) = 0;
};

class DesktopFileSaver final : public FileSaver {
public:
    // Shows a file to the user; true when something took it.
    using Reveal = std::function<QCoro::Task<bool>(QString path)>;
    // `downloads` names the folder (none: the desktop has none); empty functions use the
    // desktop's Downloads folder and its file manager.
    explicit DesktopFileSaver(std::function<std::optional<QString>()> downloads = {}, Reveal reveal = {});
    QCoro::Task<std::optional<SavedDownload>> save(ByteStreamPtr chunks, QString fileName) override;
    QCoro::Task<void> show(SavedDownload saved) override;

private:
    std::function<std::optional<QString>()> _downloads;
    Reveal _reveal;
};

// The n-th candidate for `name`: "report.pdf", "report (1).pdf", "report (2).pdf"; a dot only at
// the start or none puts the number at the end.
QString numberedFileName(const QString &name, int n);
// Claims a new, empty file (0600 before it is written, never runnable) in `dir` named after
// `wantedName` made safe; the path. Throws std::system_error on a file-system failure.
QString createUniqueFile(const QString &dir, const QString &wantedName);
// Marks a downloaded file as coming from outside. The desktop has no such mark: true.
bool markDownload(const QString &path);
// "Couldn't save the file. Try again.", code "save_failed", the cause's type kept.
AppException saveFailedException(const std::exception_ptr &error);
// Logs a failed "show in folder" by the error's type only.
void logShowError(const std::exception_ptr &error);

// Shows `path` selected in the file manager through the host; a host without that service
// opens its folder. The host's refusal (a path that is not absolute) propagates.
QCoro::Task<bool> revealInFileManager(QString path);

}  // namespace vantery
