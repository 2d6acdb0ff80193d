#pragma once

// What screens know of a file: the device's copy of its row when it is there and ready,
// otherwise the backend's, asked in batches (ids asked in one turn go out together); and a
// small memory of recent answers so that attachments keep their facts while a list rebuilds.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "vantery/core/async/batch_loader.h"
#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class FileRepository;
namespace local_db {
class OrgDatabase;
}
}  // namespace vantery

namespace vantery::files {

using FileInfoLoader = BatchLoader<QString, FileInfo>;

// The stored rows of `ids` in the organisation's database.
QCoro::Task<QHash<QString, FileInfo>> storedFileInfo(std::shared_ptr<local_db::OrgDatabase> db, QStringList ids);

// The loader's bulk call: stored rows that are ready, the rest from the backend (a fetched
// entry wins); when the backend fails, the stored rows if there are any.
QCoro::Task<QHash<QString, FileInfo>> loadFileInfo(std::shared_ptr<local_db::OrgDatabase> db,
                                                   std::shared_ptr<FileRepository> repository, QStringList ids);

// Recent answers, most recently used last: at most 2,000, and a set of at most 8,000 ids
// already asked of the database.
class FileInfoMemory {
public:
    static constexpr qsizetype kCapacity = 2000;
    static constexpr qsizetype kAskedLimit = 8000;
    static constexpr qsizetype kPrimeSlice = 500;

    explicit FileInfoMemory(std::shared_ptr<local_db::OrgDatabase> db = nullptr) : _db(std::move(db)) {}
    ~FileInfoMemory() { *_alive = false; }
    FileInfoMemory(const FileInfoMemory &) = delete;
    FileInfoMemory &operator=(const FileInfoMemory &) = delete;

    void remember(const FileInfo &info);
    std::optional<FileInfo> recall(const QString &fileId);
    bool holds(const QString &fileId) const { return _entries.contains(fileId); }
    qsizetype size() const { return _entries.size(); }
    // Reads the stored rows of the ids neither held nor asked before, 500 per query. Never fails.
    QCoro::Task<void> prime(QStringList fileIds);
    // The ids of the next prime (in order), marking them asked.
    QStringList takeUnasked(const QStringList &fileIds);

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::list<FileInfo> _order;
    QHash<QString, std::list<FileInfo>::iterator> _entries;
    QSet<QString> _asked;
    // A prime looks at this after each read: an organisation switch lets the memory go meanwhile.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// What a screen knows of one file: loading, the file's facts, or the failure to get them.
struct FileInfoValue {
    bool loading = true;
    std::optional<FileInfo> info;
    std::exception_ptr error;
};

class FileInfoController : public Controller<FileInfoValue> {
    Q_OBJECT
public:
    void setInfo(const FileInfo &info) { setState(FileInfoValue{false, info, nullptr}); }
    void setError(std::exception_ptr error) { setState(FileInfoValue{false, std::nullopt, std::move(error)}); }
};

// The facts of one file, live: the local row when it is ready or still this device's own
// upload, else the loader's answer (the row's own facts when the loader fails).
extern const ProviderFamily<std::shared_ptr<FileInfoController>, QString> fileInfoProvider;

// What a screen shows for a file: the provider's facts (remembered), or while it loads the
// remembered facts of an earlier answer.
FileInfoValue watchFileInfo(Ref &ref, const QString &fileId);

// The current organisation's loader and memory, rebuilt when the user or organisation changes.
extern const Provider<std::shared_ptr<FileInfoLoader>> fileInfoLoaderProvider;
extern const Provider<std::shared_ptr<FileInfoMemory>> fileInfoMemoryProvider;

}  // namespace vantery::files
