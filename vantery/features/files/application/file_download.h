#pragma once

// The download action of a file: the bytes from the organisation's file cache when it holds the
// whole file, else from a signed link; saved into Downloads under a free name, then kept in the
// cache when they came from the network. Failures become a toast with a retry.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/files/data/file_saver.h"

namespace vantery {

class DbFileCache;
class FileDownloads;
class FileRepository;
class ProviderContainer;

// (received bytes, total bytes).
using DownloadProgressFn = std::function<void(qint64, qint64)>;

class FileDownloadService {
public:
    FileDownloadService(std::shared_ptr<FileRepository> repository, std::shared_ptr<FileDownloads> downloads,
                        std::shared_ptr<FileSaver> saver, std::shared_ptr<DbFileCache> cache = nullptr);

    // Saves the file; none when the saver saved nothing. Progress starts at (0, total) and counts
    // the bytes handed to the saver.
    QCoro::Task<std::optional<SavedDownload>> download(FileInfo info, DownloadProgressFn onProgress = {});
    std::shared_ptr<FileSaver> saver() const { return _saver; }

private:
    std::shared_ptr<FileRepository> _repository;
    std::shared_ptr<FileDownloads> _downloads;
    std::shared_ptr<FileSaver> _saver;
    std::shared_ptr<DbFileCache> _cache;
};

// A stream passing the lists of `source` on, calling `onList(length)` for each.
ByteStreamPtr countingStream(ByteStreamPtr source, std::function<void(qint64)> onList);

// Saves the file to Downloads and shows "Saved to Downloads", or a failure toast whose retry runs
// `onRetry` (by default the same download again while `context` lives). Never fails.
QCoro::Task<void> downloadFile(QPointer<QWidget> context, ProviderContainer *container, QString fileId,
                               DownloadProgressFn onProgress = {}, std::function<void()> onRetry = {});

// The service over the current organisation's cache (none when no organisation is open).
extern const Provider<std::shared_ptr<FileDownloadService>> fileDownloadServiceProvider;

}  // namespace vantery
