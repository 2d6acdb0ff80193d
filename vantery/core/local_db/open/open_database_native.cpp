#include "vantery/core/local_db/open/open_database_native.h"

#include "vantery/core/local_db/access/background_executor.h"
#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/local_db/open/background_checkpoint.h"
#include "vantery/core/local_db/open/connection_setup.h"
#include "vantery/core/local_db/open/local_db_state_error.h"
#include "vantery/core/local_db/open/sqlite_steps.h"
#include "vantery/core/local_db/sqlite_start/sqlite_memory.h"

#if VANTERY_HAVE_CIPHER_VFS
#include "vantery/core/local_db/cipher/cipher_vfs.h"
#endif

#include <malloc.h>
#include <sqlite3.h>

namespace vantery::local_db {

namespace {
constexpr int kNotADatabase = 26;  // SQLITE_NOTADB: with encryption, the wrong key
// Frames of the log waiting to be copied before a checkpoint starts (see below). A checkpoint
// reads what it copies into one buffer to check it ahead, so this bounds the memory of a long
// run of writes: at 4000 frames a burst of 5,000 realtime messages held 16-24 MiB of it
// throughout, and the page of a sync took no longer at 1000 (within the noise of a busy machine).
constexpr int kCheckpointFrames = 1000;
}

QByteArray encryptingVfsName() {
#if VANTERY_HAVE_CIPHER_VFS
    registerCipherVfs();
    return QByteArray(kCipherVfsName);
#else
    return QByteArray();
#endif
}

void applyEncryptionKey(sqlite3 *db, const QByteArray &keyHex) {
    if (!queryHasRow(db, "PRAGMA cipher")) {
        throw LocalDbStateError(QStringLiteral(
            "The SQLite build has no encryption: link the vantery_core_local_db_cipher library so that local "
            "databases open through its encrypting VFS"));
    }
    execStep(db, "PRAGMA cipher = 'sqlcipher'");
    execStep(db, "PRAGMA legacy = 4");
    {
        // The key as a blob literal, so it is used raw and not as a pass phrase. The
        // statement text holds the key: it never goes into an error or a log.
        const QByteArray statement = QByteArrayLiteral("PRAGMA key = \"x'") + keyHex + QByteArrayLiteral("'\"");
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, statement.constData(), int(statement.size()), &stmt, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            if (rc == SQLITE_DONE) {
                rc = SQLITE_OK;
            }
        }
        const int code = rc == SQLITE_OK ? SQLITE_OK : sqlite3_extended_errcode(db);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_OK) {
            throw LocalDbStateError(QStringLiteral("Could not set the local database key (SQLite code %1).").arg(code));
        }
    }
    try {
        execStep(db, "SELECT count(*) FROM sqlite_master");
    } catch (const SqliteException &e) {
        if (e.primaryCode() == kNotADatabase) {
            throw LocalDbKeyMismatch();
        }
        throw;
    }
}

namespace {

// Under AddressSanitizer the allocator is its own and the C library's heaps were never set up:
// trimming them reads a null arena.
void trimHeaps() {
#if !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

// After a pause in the store's work: the log's write buffer and a checkpoint's are megabytes
// each, needed only while the store writes, and the page cache and the blocks SQLite freed on
// this thread are read and kept again as the next work needs them (a page read back costs a
// few microseconds). The heaps are trimmed after, or they would keep what was freed.
void releaseIdleMemory(sqlite3 *db) {
#if VANTERY_HAVE_CIPHER_VFS
    releaseIdleCipherBuffers(db);
#endif
    sqlite3_db_release_memory(db);
    sqlite_memory::releaseThreadBlocks();
    trimHeaps();
}

// After a pause in the checkpoints of every database: the buffer kept for the next one and
// the blocks SQLite freed on their thread.
void releaseCheckpointMemory() {
#if VANTERY_HAVE_CIPHER_VFS
    releaseSpareCheckpointBuffer();
#endif
    sqlite_memory::releaseThreadBlocks();
    trimHeaps();
}

// A second connection to the file of `db` that only copies its log into the database (see
// checkpointInBackground); null when it cannot be opened.
sqlite3 *openCheckpointConnection(sqlite3 *db, const QByteArray &keyHex) {
    const char *file = sqlite3_db_filename(db, "main");
    const QByteArray vfs = encryptingVfsName();
    if (!file || !*file || vfs.isEmpty()) {
        return nullptr;
    }
    sqlite3 *second = nullptr;
    if (sqlite3_open_v2(file, &second, SQLITE_OPEN_READWRITE, vfs.constData()) != SQLITE_OK) {
        sqlite3_close_v2(second);
        return nullptr;
    }
    try {
        sqlite3_busy_timeout(second, 5000);
        applyEncryptionKey(second, keyHex);
        execStep(second, "PRAGMA synchronous = NORMAL");
        execStep(second, "PRAGMA journal_size_limit = 67108864");
        execStep(second, "PRAGMA wal_autocheckpoint = 0");
        execStep(second, "PRAGMA cache_size = 16");
    } catch (...) {
        sqlite3_close_v2(second);
        return nullptr;
    }
    return second;
}

}  // namespace

void EncryptedSetup::apply(sqlite3 *db) const {
    applyEncryptionKey(db, keyHex);
    execStep(db, "PRAGMA auto_vacuum = INCREMENTAL");
    execStep(db, "PRAGMA journal_mode = WAL");
    execStep(db, "PRAGMA synchronous = NORMAL");
    // Bulk writes (a sync of many messages) rewrite the same index pages in consecutive
    // transactions: checkpointing every 4000 pages instead of 1000 copies each of them, and
    // syncs both files, a quarter as often. One such cycle is about 16 MB of log.
    execStep(db, "PRAGMA wal_autocheckpoint = 4000");
    // Without a limit the log keeps the size of the largest transaction it ever held (a first
    // sync can write hundreds of MB). Once checkpointed, the next write cuts it back to 64 MiB:
    // above the size at which a bulk write's log starts again (the background checkpoint
    // catches up from three cycles of its frames of 4 KiB plus headers), so a sync does not
    // truncate and regrow it every few pages. That truncation ran in the first commit after
    // each start and, on a busy disk, held it for 80-130 ms.
    execStep(db, "PRAGMA journal_size_limit = 67108864");
    // Statement and savepoint journals stay in memory: a batch runs in a savepoint of the open
    // transaction, and its statement journals otherwise spill to a temp file and add a file
    // write for every page each triggered insert touches.
    execStep(db, "PRAGMA temp_store = MEMORY");
    execStep(db, "PRAGMA foreign_keys = ON");
    configureConnection(db);
    // A checkpoint of a bulk write copies thousands of pages, checks each one's HMAC and syncs
    // both files: done by the committing thread it took a fifth of its CPU and a quarter of
    // the wall time of a large sync. Elsewhere it overlaps the next transactions.
    checkpointInBackground(db, [db, this] { return openCheckpointConnection(db, keyHex); }, kCheckpointFrames,
                           &releaseCheckpointMemory);
}

void MemorySetup::apply(sqlite3 *db) const {
    // An in-memory database holds data that must not reach the disk: sorts, temporary tables
    // and statement journals stay in memory too, instead of unencrypted temporary files.
    execStep(db, "PRAGMA temp_store = MEMORY");
    execStep(db, "PRAGMA foreign_keys = ON");
    configureConnection(db);
}

std::shared_ptr<QueryExecutor> createEncryptedBackgroundExecutor(const QString &file, const QByteArray &keyHex) {
    BackgroundConnectionOptions options;
    options.path = file;
    options.vfsName = encryptingVfsName();
    EncryptedSetup setup{keyHex};
    options.setup = [setup](sqlite3 *db) { setup.apply(db); };
    options.idle = [](sqlite3 *db) { releaseIdleMemory(db); };
    // The access layer hands a setup failure back as the same exception type, so a key
    // mismatch reaches the opener as LocalDbKeyMismatch without unwrapping.
    return createBackgroundExecutor(std::move(options));
}

std::shared_ptr<QueryExecutor> createMemoryBackgroundExecutor() {
    BackgroundConnectionOptions options;
    options.setup = [](sqlite3 *db) { MemorySetup().apply(db); };
    return createBackgroundExecutor(std::move(options));
}

}  // namespace vantery::local_db
