#pragma once

// The organisation's cache of file bytes in its file-cache database: each (key, variant) is an
// entry plus its bytes in chunks of 1 MiB. Full files count against the user's cap; the small
// variants (thumbnails, avatars, link-preview and custom emoji pictures) never do and go when
// nothing in the organisation database refers to them any more.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/file_cache/byte_stream.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

namespace local_db {
class FilesDatabase;
class OrgDatabase;
}  // namespace local_db

enum class FileVariant { thumbnail, avatar, full, linkPreview, emoji };
QString fileVariantName(FileVariant variant);

enum class FileCacheError { sizeMismatch, entryGone };

class FileCacheException : public std::runtime_error {
public:
    FileCacheException(FileCacheError error, const QString &message);
    FileCacheError error;
    QString message;
};

// A complete full file in the cache: its size and fresh, independent reads of its chunks.
struct CachedFile {
    qint64 size = 0;
    std::function<ByteStreamPtr()> openStream;
};

class DbFileCache : public std::enable_shared_from_this<DbFileCache> {
public:
    static constexpr qint64 kChunk = 1'048'576;
    // The cap of full files in bytes, read at every keep decision.
    using CapFn = std::function<qint64()>;
    // Wall-clock microseconds since the epoch.
    using NowFn = std::function<qint64()>;

    DbFileCache(std::shared_ptr<local_db::FilesDatabase> files, std::shared_ptr<local_db::OrgDatabase> org, CapFn cap,
                NowFn now = {});
    ~DbFileCache();
    DbFileCache(const DbFileCache &) = delete;
    DbFileCache &operator=(const DbFileCache &) = delete;

    // Full files up to a quarter of the cap (none with a cap of 0); every other variant.
    bool wouldKeep(FileVariant variant, qint64 size) const;
    // The bytes of a complete, consistent copy; none otherwise (the caller downloads again).
    QCoro::Task<std::optional<QByteArray>> read(QString key, FileVariant variant);
    // The full file of the key, read chunk by chunk; none without a complete entry. A stream
    // whose bytes are removed or rewritten meanwhile fails with entryGone.
    QCoro::Task<std::optional<CachedFile>> open(QString key);
    // Stores `size` bytes from the stream, holding one chunk at a time; a write of the same key
    // and variant already under way is shared and this stream is cancelled unread. Fails with
    // sizeMismatch (and keeps nothing) when the stream gives more or fewer bytes.
    QCoro::Task<void> write(QString key, FileVariant variant, ByteStreamPtr stream, qint64 size,
                            std::optional<QString> kind = {});
    QCoro::Task<void> write(QString key, FileVariant variant, QByteArray bytes, std::optional<QString> kind = {});
    // The keys that have a complete entry of the variant.
    QCoro::Task<QSet<QString>> cachedIds(QStringList keys, FileVariant variant);
    // Deletes the variant of the key, or every variant without one.
    QCoro::Task<void> remove(QString key, std::optional<FileVariant> variant = std::nullopt);
    // Evicts full files, least recently used first, down to the cap, skipping files being
    // written or read; the bytes freed.
    QCoro::Task<qint64> trimFull();
    // Deletes incomplete entries and complete ones nothing refers to any more.
    QCoro::Task<void> pruneOrphans();
    // From now on a failed write leaves its incomplete rows for the next prune.
    void dispose() { _disposed = true; }

private:
    struct Entry {
        qint64 size = 0;
        bool complete = false;
        qint64 lastUsedAt = 0;
        qint64 createdAt = 0;
    };
    class ChunkStream;
    QCoro::Task<void> runWrite(QString key, FileVariant variant, ByteStreamPtr stream, qint64 size,
                               std::optional<QString> kind);
    QCoro::Task<std::optional<Entry>> entry(QString key, FileVariant variant);
    QCoro::Task<void> touch(QString key, FileVariant variant, Entry entry);
    QCoro::Task<qint64> trim(qint64 target);
    QCoro::Task<void> deleteKeys(QList<QPair<QString, FileVariant>> keys);
    bool busy(const QString &key, FileVariant variant) const;

    std::shared_ptr<local_db::FilesDatabase> _files;
    std::shared_ptr<local_db::OrgDatabase> _org;
    CapFn _cap;
    NowFn _now;
    QHash<QString, QFuture<void>> _writes;  // by "variant/key"
    QHash<QString, int> _readers;           // open streams of full files, by key
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The organisation's file cache; null while its databases are not open.
extern const ProviderFamily<std::shared_ptr<DbFileCache>, QString> fileCacheProvider;
// Whether pictures shown on screen are kept in the file cache (true in the app).
extern const Provider<bool> filesCacheInScreensProvider;

}  // namespace vantery
