/*
 * Keeps files in SQLite as one row in file_entries plus numbered chunks in file_chunks. A write
 * marks the entry incomplete, stores the chunks as they arrive and marks it complete last; reads
 * accept complete entries only. The entry's created_at serves as its version, which lets streams
 * and writers notice that it was removed or replaced. Full files are held to a byte cap by
 * evicting the least recently used, and pruneOrphans() drops what the organisation's database no
 * longer refers to. _writes and _readers shield entries in use from both.
 */
#include "vantery/core/file_cache/db_file_cache.h"

#include <QCoroFuture>
#include <QtCore/QDateTime>
#include <QtCore/QPromise>
#include <QtCore/QtDebug>
#include <cstring>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

namespace {

using local_db::SqlArgs;
using local_db::SqlResultSet;
using local_db::SqlValue;

constexpr qint64 kHourMicros = 3'600LL * 1'000'000;
// This counts ids, not bound values: referenced() binds each id once per table and column pair, so
// four pairs make up to 2000 values.
constexpr qsizetype kSlice = 500;
// A variant has to be listed here to be found by variantNamed() and to be deleted by a remove()
// without a variant.
constexpr FileVariant kAllVariants[] = {FileVariant::thumbnail, FileVariant::avatar, FileVariant::full,
                                        FileVariant::linkPreview, FileVariant::emoji};

// The unit is microseconds, but the value moves in steps of 1000.
qint64 wallClockMicros() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

// Null, text and blobs read as 0; a floating value loses its fraction.
qint64 integerOf(const SqlValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) return *i;
    if (const auto *d = std::get_if<double>(&v)) return qint64(*d);
    return 0;
}

QString textOf(const SqlValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) return *s;
    return {};
}

std::optional<FileVariant> variantNamed(const QString &name) {
    for (FileVariant v : kAllVariants) {
        if (fileVariantName(v) == name) return v;
    }
    return std::nullopt;
}

// Gives for example "full/abc". The variant comes first and holds no slash, so two different pairs
// cannot share an id.
QString writeKey(const QString &key, FileVariant variant) { return fileVariantName(variant) + u'/' + key; }

// Three gives "?, ?, ?".
QString placeholders(qsizetype n) {
    QStringList marks;
    marks.reserve(n);
    for (qsizetype i = 0; i < n; ++i) marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// Which of `candidates` appear in any of the (table, column) pairs.
QCoro::Task<QSet<QString>> referenced(local_db::OrgDatabase &org, QStringList candidates,
                                      QList<QPair<QString, QString>> pairs) {
    QSet<QString> found;
    // 1200 candidates go out as 500, 500 and 200. An empty list runs no query.
    for (qsizetype from = 0; from < candidates.size(); from += kSlice) {
        const QStringList slice = candidates.mid(from, kSlice);
        QStringList parts;
        SqlArgs args;
        for (const auto &[table, column] : pairs) {
            // Table and column names are pasted into the SQL because they cannot be bound; they
            // have to be fixed names from the code. The ids are bound.
            parts << QStringLiteral("SELECT ") + column + QStringLiteral(" AS id FROM ") + table +
                         QStringLiteral(" WHERE ") + column + QStringLiteral(" IN (") + placeholders(slice.size()) +
                         u')';
            // The placeholders are positional, so the whole slice is added again for each SELECT,
            // in the order of the SELECTs.
            for (const QString &c : slice) args.push_back(c);
        }
        QString sql = parts.join(QStringLiteral(" UNION "));
        auto selecting = org.customSelect(std::move(sql), std::move(args));
        const SqlResultSet rows = co_await std::move(selecting);
        for (const auto &row : rows.rows) found.insert(textOf(row.at(0)));
    }
    co_return found;
}

// A read of a file whose cache is gone.
class GoneStream final : public ByteStream {
public:
    // Fails once and then ends, so a reader learns that the bytes are gone instead of taking the
    // stream for an empty file.
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (!_done) {
            _done = true;
            throw FileCacheException(FileCacheError::entryGone, QStringLiteral("chunk 0"));
        }
        co_return std::nullopt;
    }
    void cancel() override { _done = true; }

private:
    bool _done = false;
};

// Copies `bytes` into the chunk buffer, storing each buffer that fills.
qint64 chunkLength(qint64 total, qint64 offset) {
    // With a total of two chunks and 10 bytes, offset 0 gives kChunk, the offset of chunk 2 gives
    // 10, and an offset at or past the total gives 0.
    const qint64 left = total - offset;
    if (left <= 0) return 0;
    return std::min(left, DbFileCache::kChunk);
}

}  // namespace

// These names are stored in the variant column, and some queries spell out 'full' themselves.
// Changing a name would cut existing rows off from the code.
QString fileVariantName(FileVariant variant) {
    switch (variant) {
    case FileVariant::thumbnail: return QStringLiteral("thumbnail");
    case FileVariant::avatar: return QStringLiteral("avatar");
    case FileVariant::full: return QStringLiteral("full");
    case FileVariant::linkPreview: return QStringLiteral("linkPreview");
    case FileVariant::emoji: return QStringLiteral("emoji");
    }
    return {};
}

FileCacheException::FileCacheException(FileCacheError e, const QString &m)
    : std::runtime_error(("FileCacheException(" +
                          QString(e == FileCacheError::sizeMismatch ? QStringLiteral("sizeMismatch")
                                                                    : QStringLiteral("entryGone")) +
                          QStringLiteral(": ") + m + u')')
                             .toStdString()),
      error(e),
      message(m) {}

// Without a clock the wall clock is used. Without a cap function the cap counts as 0, so no full
// file is kept.
DbFileCache::DbFileCache(std::shared_ptr<local_db::FilesDatabase> files, std::shared_ptr<local_db::OrgDatabase> org,
                         CapFn cap, NowFn now)
    : _files(std::move(files)), _org(std::move(org)), _cap(std::move(cap)), _now(now ? std::move(now) : wallClockMicros) {}

// The flag is shared with the chunk streams and the write runners, which check it before they go
// back to the cache through a raw pointer.
DbFileCache::~DbFileCache() { *_alive = false; }

// Only full files are limited, to a quarter of the cap: with a cap of 1000, a size of 250 is kept
// and 251 is not. A cap below 1 keeps none.
bool DbFileCache::wouldKeep(FileVariant variant, qint64 size) const {
    if (variant != FileVariant::full) return true;
    const qint64 cap = _cap ? _cap() : 0;
    return cap >= 1 && size <= cap / 4;
}

// Only full files are read chunk by chunk over several queries, so only they have reader counts.
bool DbFileCache::busy(const QString &key, FileVariant variant) const {
    return _writes.contains(writeKey(key, variant)) || (variant == FileVariant::full && _readers.contains(key));
}

// One read of a cached full file: a chunk per query, checked against the version the file had
// when it was opened, so a removed or rewritten file fails instead of mixing bytes.
class DbFileCache::ChunkStream final : public ByteStream {
public:
    ChunkStream(DbFileCache *cache, QString key, qint64 count, qint64 createdAt)
        : _cache(cache), _alive(cache->_alive), _key(std::move(key)), _count(count), _createdAt(createdAt) {}
    ~ChunkStream() override { release(); }

    QCoro::Task<std::optional<QByteArray>> next() override {
        std::optional<QByteArray> out;
        // _cache is a raw pointer and may be followed only while the flag is true.
        if (_done || !*_alive) {
            release();
            co_return out;
        }
        // The reader is counted from its first next(), not from open(), so a stream nobody pulls
        // does not hold its file in the cache.
        if (!_reading) {
            _reading = true;
            ++_cache->_readers[_key];
        }
        if (_chunk >= _count) {
            release();
            co_return out;
        }
        const qint64 chunk = _chunk;
        // Copied into the coroutine frame, so the check after the wait does not have to go through
        // a member.
        std::shared_ptr<bool> alive = _alive;
        // The join ties the chunk to a complete entry with the created_at seen at open(). After a
        // removal or a rewrite with another created_at, no row comes back.
        auto selecting = _cache->_files->customSelect(
            QStringLiteral("SELECT c.bytes AS bytes FROM file_chunks c JOIN file_entries e ON e.file_id = c.file_id "
                           "AND e.variant = c.variant WHERE c.file_id = ?1 AND c.variant = ?2 AND c.chunk = ?3 AND "
                           "e.complete = 1 AND e.created_at = ?4"),
            {_key, QStringLiteral("full"), chunk, _createdAt});
        SqlResultSet rows;
        try {
            rows = co_await std::move(selecting);
        } catch (...) {
            if (*alive) release();
            throw;
        }
        if (!*alive) co_return out;
        const QByteArray *bytes = rows.rows.empty() ? nullptr : std::get_if<QByteArray>(&rows.rows.front().at(0));
        // No row, or a value that is not a blob, means this version of the file is gone. The
        // reader count is given back before the throw, so the entry does not stay busy.
        if (!bytes) {
            release();
            throw FileCacheException(FileCacheError::entryGone, QStringLiteral("chunk ") + QString::number(chunk));
        }
        ++_chunk;
        out = *bytes;
        co_return out;
    }
    void cancel() override { release(); }

private:
    void release() {
        // May run several times, from the end of the stream, cancel(), a failure and the
        // destructor; _reading makes sure the count drops only once.
        _done = true;
        if (!_reading) return;
        _reading = false;
        if (!*_alive) return;
        auto it = _cache->_readers.find(_key);
        // The entry is erased at zero because busy() asks whether the key is present, not for its
        // count.
        if (it != _cache->_readers.end() && --it.value() <= 0) _cache->_readers.erase(it);
    }
    DbFileCache *_cache;
    std::shared_ptr<bool> _alive;
    QString _key;
    qint64 _count;
    qint64 _createdAt;
    qint64 _chunk = 0;
    bool _reading = false;
    bool _done = false;
};

QCoro::Task<std::optional<CachedFile>> DbFileCache::open(QString key) {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<DbFileCache> hold = weak_from_this().lock();
    std::optional<CachedFile> out;
    auto reading = entry(key, FileVariant::full);
    const std::optional<Entry> found = co_await std::move(reading);
    // A file still being written counts as not cached.
    if (!found || !found->complete) co_return out;
    // The use is recorded before the stream is handed out, which moves the file to the far end of
    // the eviction order.
    auto touching = touch(key, FileVariant::full, *found);
    co_await std::move(touching);
    // Rounds up: one byte more than two chunks makes 3, exactly one chunk makes 1, and an empty
    // file has 0.
    const qint64 count = (found->size + kChunk - 1) / kChunk;
    const qint64 createdAt = found->createdAt;
    std::weak_ptr<bool> alive = _alive;
    DbFileCache *self = this;
    CachedFile file;
    file.size = found->size;
    // Each call makes a new stream, so one CachedFile can be read more than once. createdAt ties
    // chunk streams to the version found above.
    file.openStream = [self, alive, key, count, createdAt]() -> ByteStreamPtr {
        if (alive.expired()) {
            // The cache went with its organisation: the bytes are no longer there.
            return std::make_shared<GoneStream>();
        }
        return std::make_shared<ChunkStream>(self, key, count, createdAt);
    };
    out = std::move(file);
    co_return out;
}

// Incomplete entries are returned too; the callers look at `complete` themselves.
QCoro::Task<std::optional<DbFileCache::Entry>> DbFileCache::entry(QString key, FileVariant variant) {
    auto selecting = _files->customSelect(
        QStringLiteral("SELECT size, complete, last_used_at, created_at FROM file_entries WHERE file_id = ?1 AND "
                       "variant = ?2"),
        {key, fileVariantName(variant)});
    const SqlResultSet rows = co_await std::move(selecting);
    if (rows.rows.empty()) co_return std::nullopt;
    const auto &r = rows.rows.front();
    const Entry found{integerOf(r.at(0)), integerOf(r.at(1)) == 1, integerOf(r.at(2)), integerOf(r.at(3))};
    co_return found;
}

// Full files are touched at each use, since trim() evicts them in last_used_at order.
QCoro::Task<void> DbFileCache::touch(QString key, FileVariant variant, Entry e) {
    const qint64 now = _now();
    // Small pictures are touched at most hourly, so showing them does not write each time.
    if (variant != FileVariant::full && now - e.lastUsedAt < kHourMicros) co_return;
    auto updating = _files->customUpdate(
        QStringLiteral("UPDATE file_entries SET last_used_at = ?3 WHERE file_id = ?1 AND variant = ?2"),
        {key, fileVariantName(variant), now});
    co_await std::move(updating);
}

QCoro::Task<std::optional<QByteArray>> DbFileCache::read(QString key, FileVariant variant) {
    std::optional<QByteArray> result;
    std::optional<Entry> found;
    {
        // Entry and chunks are read in one transaction, so a write in between cannot pair the size
        // of one version with the bytes of another.
        auto tx = _files->transaction();
        auto selecting = tx->customSelect(
            QStringLiteral("SELECT size, complete, last_used_at, created_at FROM file_entries WHERE file_id = ?1 AND "
                           "variant = ?2"),
            {key, fileVariantName(variant)});
        const SqlResultSet entries = co_await std::move(selecting);
        if (!entries.rows.empty() && integerOf(entries.rows.front().at(1)) == 1) {
            const auto &r = entries.rows.front();
            found = Entry{integerOf(r.at(0)), true, integerOf(r.at(2)), integerOf(r.at(3))};
            auto chunking = tx->customSelect(
                QStringLiteral("SELECT chunk, bytes FROM file_chunks WHERE file_id = ?1 AND variant = ?2 ORDER BY chunk"),
                {key, fileVariantName(variant)});
            const SqlResultSet chunks = co_await std::move(chunking);
            // The buffer starts uninitialised and is handed out only if the chunks cover it
            // without a gap.
            QByteArray bytes(found->size, Qt::Uninitialized);
            qint64 offset = 0;
            bool consistent = true;
            for (const auto &row : chunks.rows) {
                const QByteArray *part = std::get_if<QByteArray>(&row.at(1));
                const qint64 length = part ? part->size() : 0;
                // The chunk number must match the bytes gathered so far. If chunk 1 is missing,
                // the row numbered 2 meets an expected 1 and the read gives none. The second test
                // keeps the copy below inside the buffer.
                if (integerOf(row.at(0)) != offset / kChunk || offset + length > found->size) {
                    consistent = false;
                    break;
                }
                if (length > 0) std::memcpy(bytes.data() + offset, part->constData(), size_t(length));
                offset += length;
            }
            if (consistent && offset == found->size) result = std::move(bytes);
        }
        // The commit also runs when nothing was found, so the transaction ends on that path as
        // well.
        co_await tx->commit();
    }
    if (result && found) {
        // The touch waits until the transaction's scope is closed, because it goes through _files
        // and not through tx.
        auto touching = touch(key, variant, *found);
        co_await std::move(touching);
    }
    co_return result;
}

QCoro::Task<void> DbFileCache::write(QString key, FileVariant variant, QByteArray bytes, std::optional<QString> kind) {
    // The size has to be taken before the bytes are moved into the stream.
    const qint64 size = bytes.size();
    ByteStreamPtr stream = bytesStream(std::move(bytes));
    auto writing = write(std::move(key), variant, std::move(stream), size, std::move(kind));
    co_await std::move(writing);
}

// At most one run exists per key and variant. A second caller joins it, has its own stream
// cancelled, and shares the result or the exception. `size` must be the exact length of the
// stream, because the chunk boundaries are worked out from it.
QCoro::Task<void> DbFileCache::write(QString key, FileVariant variant, ByteStreamPtr stream, qint64 size,
                                     std::optional<QString> kind) {
    if (size < 0) {
        throw std::invalid_argument("size: must not be negative, got " + std::to_string(size));
    }
    const QString id = writeKey(key, variant);
    QFuture<void> running = _writes.value(id);
    if (running.isValid()) {
        // The same bytes are on their way already: this copy is not read.
        if (stream) stream->cancel();
    } else {
        auto promise = std::make_shared<QPromise<void>>();
        running = promise->future();
        promise->start();
        // Registered before the run starts: the coroutine begins at once and may finish without
        // waiting, and its removal of the id would then come before the insert and leave a stale
        // entry.
        _writes.insert(id, running);
        // The write runs on when its callers let the cache go (an org switch): where the cache is
        // shared the runner holds it to the end.
        // await-safe: `self` is held by `hold` where shared, and read after the wait only once `*alive` says it lives
        auto writing = [](DbFileCache *self, [[maybe_unused]] std::shared_ptr<DbFileCache> hold,
                          std::shared_ptr<bool> alive, QString id, QString key, FileVariant variant,
                          ByteStreamPtr stream, qint64 size, std::optional<QString> kind,
                          std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<void> {
            try {
                auto task = self->runWrite(key, variant, std::move(stream), size, std::move(kind));
                co_await std::move(task);
            } catch (...) {
                // The exception is stored for the waiting callers; nobody awaits the runner
                // itself.
                promise->setException(std::current_exception());
            }
            // The id goes before finish(), so a caller that wakes up and writes again starts a new
            // run instead of joining this finished one.
            if (*alive) self->_writes.remove(id);
            promise->finish();
        };
        // The values go in as parameters because the coroutine frame keeps those; captures would
        // end with the lambda object at the close of this block.
        writing(this, weak_from_this().lock(), _alive, id, key, variant, std::move(stream), size, std::move(kind),
                promise);
    }
    co_await std::move(running);
}

// await-safe: only a write's runner calls it, awaiting it at once and holding the cache where it is shared
QCoro::Task<void> DbFileCache::runWrite(QString key, FileVariant variant, ByteStreamPtr stream, qint64 size,
                                        std::optional<QString> kind) {
    // A missing stream acts as an empty one: it completes a file of size 0 and fails with
    // sizeMismatch for a larger size.
    if (!stream) stream = bytesStream({});
    // A file too large to keep is not an error, so a write that returns normally does not prove
    // that the file is cached.
    if (!wouldKeep(variant, size)) {
        stream->cancel();
        co_return;
    }
    auto reading = entry(key, variant);
    const std::optional<Entry> existing = co_await std::move(reading);
    // The same size is taken to mean the same content: the bytes are not compared and only the
    // time of use is renewed.
    if (existing && existing->complete && existing->size == size) {
        stream->cancel();
        auto touching = touch(key, variant, *existing);
        co_await std::move(touching);
        co_return;
    }
    if (variant == FileVariant::full) {
        // Makes room before the bytes arrive: with a cap of 100 and a size of 20, the stored files
        // are first brought down to 80. This key is already in _writes, so trim() passes over it.
        auto trimming = trim((_cap ? _cap() : 0) - size);
        co_await std::move(trimming);
    }
    // The version of this write, compared again when the entry is completed.
    const qint64 createdAt = _now();
    const QString variantName = fileVariantName(variant);
    {
        // Old chunks go and the entry turns incomplete in one transaction, so no reader finds the
        // new entry with old bytes. The previous file is lost from here on, even if the write
        // fails later.
        auto tx = _files->transaction();
        auto clearing = tx->customUpdate(QStringLiteral("DELETE FROM file_chunks WHERE file_id = ?1 AND variant = ?2"),
                                         {key, variantName});
        co_await std::move(clearing);
        const SqlValue kindValue = kind ? SqlValue(*kind) : SqlValue(nullptr);
        auto upserting = tx->customUpdate(
            QStringLiteral("INSERT INTO file_entries (file_id, variant, size, kind, complete, last_used_at, created_at) "
                           "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?5) ON CONFLICT (file_id, variant) DO UPDATE SET "
                           "size = excluded.size, kind = excluded.kind, complete = 0, "
                           "last_used_at = excluded.last_used_at, created_at = excluded.created_at"),
            {key, variantName, size, kindValue, createdAt});
        co_await std::move(upserting);
        co_await tx->commit();
    }
    // A catch handler cannot contain co_await, so the exception is kept here and the clean-up runs
    // after the handler.
    std::exception_ptr failure;
    bool replaced = false;
    try {
        qint64 chunk = 0;
        qint64 total = 0;
        QByteArray buffer;
        buffer.reserve(chunkLength(size, 0));
        for (;;) {
            auto pulling = stream->next();
            const std::optional<QByteArray> part = co_await std::move(pulling);
            if (!part) break;
            // Checked before the part is used. Besides refusing surplus bytes, it keeps the loop
            // below finite: past the declared size `want` would be 0 and `from` would stop moving.
            if (total + part->size() > size) {
                stream->cancel();
                throw FileCacheException(FileCacheError::sizeMismatch,
                                         QStringLiteral("expected ") + QString::number(size) + QStringLiteral(", got more"));
            }
            qsizetype from = 0;
            while (from < part->size()) {
                // Take a size of 2.5 chunks arriving as 1.5 and then 1. The first part stores
                // chunk 0 and leaves half a chunk in the buffer; the second fills chunk 1 and then
                // stores the last half as chunk 2.
                const qint64 want = chunkLength(size, chunk * kChunk) - buffer.size();
                const qsizetype take = qsizetype(std::min<qint64>(want, part->size() - from));
                buffer.append(part->constData() + from, take);
                from += take;
                // The last chunk is full at its own shorter length, so nothing remains to be
                // flushed after the loop. The test for an empty buffer avoids storing a chunk of
                // no bytes.
                if (buffer.size() == chunkLength(size, chunk * kChunk) && !buffer.isEmpty()) {
                    // Chunks are stored outside a common transaction, so a slow stream does not
                    // hold one open; complete = 0 hides the partial file meanwhile.
                    auto inserting = _files->customUpdate(
                        QStringLiteral("INSERT INTO file_chunks (file_id, variant, chunk, bytes) VALUES (?1, ?2, ?3, ?4) "
                                       "ON CONFLICT (file_id, variant, chunk) DO UPDATE SET bytes = excluded.bytes"),
                        {key, variantName, chunk, buffer});
                    co_await std::move(inserting);
                    ++chunk;
                    buffer = QByteArray();
                    buffer.reserve(chunkLength(size, chunk * kChunk));
                }
            }
            total += part->size();
        }
        if (total < size) {
            throw FileCacheException(FileCacheError::sizeMismatch, QStringLiteral("expected ") + QString::number(size) +
                                                                       QStringLiteral(", got ") + QString::number(total));
        }
        // The version is part of the condition. If remove() deleted the entry during the write, no
        // row is updated and the file does not come back to life.
        auto completing = _files->customUpdate(
            QStringLiteral("UPDATE file_entries SET complete = 1, last_used_at = ?4 WHERE file_id = ?1 AND "
                           "variant = ?2 AND created_at = ?3"),
            {key, variantName, createdAt, _now()});
        const int updated = co_await std::move(completing);
        replaced = updated == 0;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // With _disposed set the clean-up is skipped and the entry stays incomplete: reads ignore
        // it and a later pruneOrphans() can delete it. A failure of the clean-up itself is
        // swallowed, so the caller gets the first error.
        if (!_disposed) {
            try {
                auto deleting = deleteKeys({{key, variant}});
                co_await std::move(deleting);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
    if (replaced) {
        // Removed or rewritten meanwhile: these chunks belong to nobody.
        auto clearing = _files->customUpdate(
            QStringLiteral("DELETE FROM file_chunks WHERE file_id = ?1 AND variant = ?2 AND NOT EXISTS (SELECT 1 FROM "
                           "file_entries WHERE file_id = ?1 AND variant = ?2)"),
            {key, variantName});
        co_await std::move(clearing);
        co_return;
    }
    if (variant == FileVariant::full) {
        // The cap may have changed during the write, so it is asked again. The new file is still
        // busy and is not evicted by its own write.
        auto trimming = trim(_cap ? _cap() : 0);
        co_await std::move(trimming);
    }
}

// Evicts full files, oldest use first, until the total fits. With sizes 30, 40 and 20 and a target
// of 50, the total of 90 falls to 60 and then 20, and 70 is returned. A negative target counts as
// 0.
QCoro::Task<qint64> DbFileCache::trim(qint64 target) {
    target = std::max<qint64>(0, target);
    auto selecting = _files->customSelect(QStringLiteral(
        "SELECT file_id, size FROM file_entries WHERE variant = 'full' ORDER BY last_used_at, created_at"));
    const SqlResultSet rows = co_await std::move(selecting);
    qint64 total = 0;
    // Incomplete entries count with their declared size, which reserves room for writes still
    // under way.
    for (const auto &row : rows.rows) total += integerOf(row.at(1));
    QList<QPair<QString, FileVariant>> doomed;
    qint64 freed = 0;
    for (const auto &row : rows.rows) {
        if (total <= target) break;
        const QString key = textOf(row.at(0));
        // A busy file stays in the total, so the result can remain above the target while files
        // are in use.
        if (busy(key, FileVariant::full)) continue;
        doomed.append({key, FileVariant::full});
        freed += integerOf(row.at(1));
        total -= integerOf(row.at(1));
    }
    auto deleting = deleteKeys(doomed);
    co_await std::move(deleting);
    co_return freed;
}

QCoro::Task<qint64> DbFileCache::trimFull() {
    auto trimming = trim(_cap ? _cap() : 0);
    const qint64 freed = co_await std::move(trimming);
    co_return freed;
}

// Does not look at busy(); trim() and pruneOrphans() filter their keys first, while remove()
// deletes regardless.
QCoro::Task<void> DbFileCache::deleteKeys(QList<QPair<QString, FileVariant>> keys) {
    if (keys.isEmpty()) co_return;
    // One batch is one transaction in one trip to the database's worker: a prune deletes tens
    // of thousands of keys.
    local_db::Batch batch;
    for (const auto &[key, variant] : keys) {
        batch.customStatement(QStringLiteral("DELETE FROM file_chunks WHERE file_id = ?1 AND variant = ?2"),
                              {key, fileVariantName(variant)});
        batch.customStatement(QStringLiteral("DELETE FROM file_entries WHERE file_id = ?1 AND variant = ?2"),
                              {key, fileVariantName(variant)});
    }
    auto running = _files->runBatch(std::move(batch));
    co_await std::move(running);
}

QCoro::Task<QSet<QString>> DbFileCache::cachedIds(QStringList keys, FileVariant variant) {
    keys.removeDuplicates();
    QSet<QString> found;
    for (qsizetype from = 0; from < keys.size(); from += kSlice) {
        const QStringList slice = keys.mid(from, kSlice);
        SqlArgs args;
        // The variant is bound first because its placeholder stands before the list in the SQL.
        args.push_back(fileVariantName(variant));
        for (const QString &k : slice) args.push_back(k);
        QString sql = QStringLiteral("SELECT file_id FROM file_entries WHERE variant = ? AND complete = 1 AND file_id IN (") +
                      placeholders(slice.size()) + u')';
        auto selecting = _files->customSelect(std::move(sql), std::move(args));
        const SqlResultSet rows = co_await std::move(selecting);
        for (const auto &row : rows.rows) found.insert(textOf(row.at(0)));
    }
    co_return found;
}

// Works on files in use as well: a running write then finds no entry to complete, and an open
// chunk stream fails with entryGone at its next chunk.
QCoro::Task<void> DbFileCache::remove(QString key, std::optional<FileVariant> variant) {
    QList<QPair<QString, FileVariant>> keys;
    if (variant) {
        keys.append({key, *variant});
    } else {
        for (FileVariant v : kAllVariants) keys.append({key, v});
    }
    auto deleting = deleteKeys(keys);
    co_await std::move(deleting);
}

QCoro::Task<void> DbFileCache::pruneOrphans() {
    // Held while it waits where it is shared (the app's provider lets it go at an org switch).
    const std::shared_ptr<DbFileCache> hold = weak_from_this().lock();
    // The cached entries are listed before the references are read, so a file cached later is not
    // in this list and cannot be deleted by this run.
    auto selecting = _files->customSelect(QStringLiteral("SELECT file_id, variant, complete FROM file_entries"));
    const SqlResultSet rows = co_await std::move(selecting);
    QList<QPair<QString, FileVariant>> doomed;
    QStringList files, avatars, previews, emoji;
    for (const auto &row : rows.rows) {
        const QString key = textOf(row.at(0));
        const std::optional<FileVariant> variant = variantNamed(textOf(row.at(1)));
        // Rows with an unknown variant name are left alone.
        if (!variant || busy(key, *variant)) continue;
        // Incomplete without a running write means a leftover of a write that did not finish, so
        // it goes whether or not it is referenced.
        if (integerOf(row.at(2)) != 1) {
            doomed.append({key, *variant});
            continue;
        }
        switch (*variant) {
        // A thumbnail is stored under the id of its file, so both are looked up in the same
        // tables.
        case FileVariant::thumbnail:
        case FileVariant::full: files << key; break;
        case FileVariant::avatar: avatars << key; break;
        case FileVariant::linkPreview: previews << key; break;
        case FileVariant::emoji: emoji << key; break;
        }
    }
    files.removeDuplicates();
    avatars.removeDuplicates();
    previews.removeDuplicates();
    emoji.removeDuplicates();
    auto fileRefs = referenced(*_org, files, {{QStringLiteral("files"), QStringLiteral("id")},
                                              {QStringLiteral("messages"), QStringLiteral("file_id")}});
    const QSet<QString> usedFiles = co_await std::move(fileRefs);
    auto avatarRefs = referenced(*_org, avatars,
                                 {{QStringLiteral("members"), QStringLiteral("avatar_key")},
                                  {QStringLiteral("conversations"), QStringLiteral("avatar_key")},
                                  {QStringLiteral("org"), QStringLiteral("avatar_key")},
                                  {QStringLiteral("apps"), QStringLiteral("avatar_key")}});
    const QSet<QString> usedAvatars = co_await std::move(avatarRefs);
    QSet<QString> usedPreviews;
    // Preview keys sit inside JSON, so referenced() cannot look them up. This query goes through
    // the messages that have previews, and is skipped when no preview is cached.
    if (!previews.isEmpty()) {
        auto previewKeys = _org->customSelect(QStringLiteral(
            "SELECT json_extract(j.value, '$.image_key') AS k1, json_extract(j.value, '$.icon_key') AS k2 FROM "
            "messages, json_each(messages.link_previews) AS j WHERE messages.link_previews IS NOT NULL"));
        const SqlResultSet keys = co_await std::move(previewKeys);
        for (const auto &row : keys.rows) {
            for (const SqlValue &v : row) {
                // A preview without an image or icon gives null here, which is passed over.
                if (const auto *s = std::get_if<QString>(&v)) usedPreviews.insert(*s);
            }
        }
    }
    auto emojiRefs = referenced(*_org, emoji, {{QStringLiteral("custom_emoji"), QStringLiteral("still_key")},
                                               {QStringLiteral("custom_emoji"), QStringLiteral("anim_key")}});
    const QSet<QString> usedEmoji = co_await std::move(emojiRefs);
    for (const auto &row : rows.rows) {
        const QString key = textOf(row.at(0));
        const std::optional<FileVariant> variant = variantNamed(textOf(row.at(1)));
        // Busy is asked again because the waits above gave reads and writes time to start.
        // Incomplete rows were dealt with in the first pass.
        if (!variant || integerOf(row.at(2)) != 1 || busy(key, *variant)) continue;
        bool used = false;
        switch (*variant) {
        case FileVariant::thumbnail:
        case FileVariant::full: used = usedFiles.contains(key); break;
        case FileVariant::avatar: used = usedAvatars.contains(key); break;
        case FileVariant::linkPreview: used = usedPreviews.contains(key); break;
        case FileVariant::emoji: used = usedEmoji.contains(key); break;
        }
        if (!used) doomed.append({key, *variant});
    }
    auto deleting = deleteKeys(doomed);
    co_await std::move(deleting);
}

namespace {
// A lowered cap trims at once; a failure waits for the next write or eviction.
QCoro::Task<void> trimQuietly(std::shared_ptr<DbFileCache> cache) {
    // The shared pointer is a parameter, so it keeps the cache alive in the coroutine frame until
    // the trim ends. The listener drops the task, so an exception would reach nobody.
    try {
        auto trimming = cache->trimFull();
        co_await std::move(trimming);
    } catch (...) {
    }
}
}  // namespace

const ProviderFamily<std::shared_ptr<DbFileCache>, QString> fileCacheProvider(
    QStringLiteral("fileCacheProvider"), [](Ref &ref, const QString &orgId) -> std::shared_ptr<DbFileCache> {
        std::shared_ptr<local_db::FilesDatabase> files = ref.watch(local_db::filesDbProvider(orgId));
        std::shared_ptr<local_db::OrgDatabase> org = ref.watch(local_db::orgDbProvider(orgId));
        // Without both databases there is no cache, and users of this provider have to expect
        // null.
        if (!files || !org) return nullptr;
        // One shared cell holds the cap: the listener below changes it and the cache reads it
        // through its cap function, so a new cap applies without building a new cache.
        auto cap = std::make_shared<qint64>(local_db::StorageLimits::kDefaultFilesCapBytes);
        try {
            *cap = ref.read(local_db::storagePolicyProvider(orgId)).filesCapBytes;
        } catch (...) {
            // No storage choices yet: the default cap.
        }
        auto cache = std::make_shared<DbFileCache>(files, org, [cap] { return *cap; });
        // The listener holds the cache weakly, so waiting for policy changes does not keep it
        // alive.
        std::weak_ptr<DbFileCache> weak = cache;
        try {
            ref.listen<local_db::StoragePolicy>(local_db::storagePolicyProvider(orgId),
                                                [cap, weak](const local_db::StoragePolicy &policy) {
                                                    // Compared before the cell is overwritten. Going
                                                    // from 200 to 100 starts a trim; going back up only
                                                    // stores the number.
                                                    const bool lower = policy.filesCapBytes < *cap;
                                                    *cap = policy.filesCapBytes;
                                                    if (const auto c = weak.lock(); c && lower) trimQuietly(c);
                                                });
        } catch (...) {
        }
        ref.onDispose([cache] { cache->dispose(); });
        return cache;
    });

const Provider<bool> filesCacheInScreensProvider(QStringLiteral("filesCacheInScreensProvider"),
                                                 [](Ref &) { return true; });

}  // namespace vantery
