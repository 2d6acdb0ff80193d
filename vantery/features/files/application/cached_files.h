#pragma once

// The organisation's file bytes as views want them: from the device's file cache when it has
// them, else from the object store (and then kept in the cache when the cache takes them).

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {
class DbFileCache;
class FileDownloads;
class FileRepository;
}  // namespace vantery

namespace vantery::files {

class CachedFiles {
public:
    CachedFiles(QString orgId, std::shared_ptr<DbFileCache> cache, std::shared_ptr<FileRepository> repository,
                std::shared_ptr<FileDownloads> downloads);

    const QString &orgId() const { return _orgId; }
    // The cached thumbnail, else the cached full file, else the thumbnail from the store, else
    // the whole file from the store.
    QCoro::Task<QByteArray> preview(QString fileId);
    // The whole file.
    QCoro::Task<QByteArray> image(QString fileId);
    // The thumbnail; none when the file has none.
    QCoro::Task<std::optional<QByteArray>> thumbnail(QString fileId);

private:
    QString _orgId;
    std::shared_ptr<DbFileCache> _cache;
    std::shared_ptr<FileRepository> _repository;
    std::shared_ptr<FileDownloads> _downloads;
};

// The current organisation's cached files; null while no organisation is open.
extern const Provider<std::shared_ptr<CachedFiles>> cachedFilesProvider;

}  // namespace vantery::files
