#include "vantery/core/local_db/cipher/cipher_vfs.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <mutex>
#include <new>
#include <vector>

#include "vantery/core/local_db/cipher/cipher_files.h"
#include "vantery/core/local_db/cipher/process_index.h"
#include "vantery/core/local_db/sqlite_start/sqlite_start.h"

namespace vantery::local_db {

namespace {

using cipher_detail::FileImpl;
using cipher_detail::IndexClient;
using cipher_detail::JournalFile;
using cipher_detail::MainDbFile;
using cipher_detail::ProcessDatabase;
using cipher_detail::TempFile;
using cipher_detail::WalFile;

struct CipherHandle {
    sqlite3_file base;
    FileImpl *impl;
    // The same object when it is a main database file: the lock and shared-memory methods run
    // for every transaction and ask for it without a dynamic cast.
    MainDbFile *main;
    // A main database file's claim on its database, and its connection's use of the WAL index
    // the process keeps in memory.
    ProcessDatabase *database;
    IndexClient *index;
};

constexpr int kHandleSize = int((sizeof(CipherHandle) + 7) & ~std::size_t(7));
constexpr int kTempFlags =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;

sqlite3_vfs *g_parent = nullptr;
sqlite3_vfs g_vfs;

// Main database files that are open, so that a WAL or journal finds the codec of its database:
// SQLite names a WAL or journal with a pointer into its database's own file name. Never
// destroyed: a database thread may still open a file while the process runs its exit handlers.
struct OpenMainFiles {
    std::mutex mutex;
    std::vector<MainDbFile *> files;
};
OpenMainFiles &openMain() {
    static auto *open = new OpenMainFiles;
    return *open;
}

FileImpl *implOf(sqlite3_file *file) { return reinterpret_cast<CipherHandle *>(file)->impl; }
MainDbFile *mainOf(sqlite3_file *file) { return reinterpret_cast<CipherHandle *>(file)->main; }
sqlite3_file *realOf(sqlite3_file *file) {
    return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kHandleSize);
}

MainDbFile *ownerOf(const char *name) {
    if (!name) {
        return nullptr;
    }
    const char *database = sqlite3_filename_database(name);
    OpenMainFiles &open = openMain();
    std::lock_guard lock(open.mutex);
    for (MainDbFile *file : open.files) {
        if (file->name() == database) {
            return file;
        }
    }
    // No match by path: another connection's file may be used on another thread. Without an
    // owner the file refuses page I/O.
    return nullptr;
}

int ioClose(sqlite3_file *file) {
    FileImpl *impl = implOf(file);
    sqlite3_file *real = impl->real();
    const int flushRc = real->pMethods ? impl->flush() : SQLITE_OK;
    int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    if (rc == SQLITE_OK) {
        rc = flushRc;
    }
    if (MainDbFile *main = mainOf(file)) {
        OpenMainFiles &open = openMain();
        std::lock_guard lock(open.mutex);
        std::erase(open.files, main);
    }
    delete impl;
    auto *handle = reinterpret_cast<CipherHandle *>(file);
    handle->impl = nullptr;
    handle->main = nullptr;
    if (handle->database) {
        cipher_detail::unmapIndex(handle->database, handle->index);
        cipher_detail::releaseDatabase(handle->database);
        handle->database = nullptr;
    }
    return rc;
}

int ioRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset) {
    return implOf(file)->read(buffer, amount, offset);
}
int ioWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset) {
    return implOf(file)->write(buffer, amount, offset);
}
int ioTruncate(sqlite3_file *file, sqlite3_int64 size) { return implOf(file)->truncate(size); }
int ioSync(sqlite3_file *file, int flags) { return implOf(file)->sync(flags); }
int ioFileSize(sqlite3_file *file, sqlite3_int64 *size) { return implOf(file)->fileSize(size); }
int ioFileControl(sqlite3_file *file, int op, void *arg) { return implOf(file)->fileControl(op, arg); }

// A change of lock may let another connection change the file: the main file forgets what it
// read ahead.
void noteLock(sqlite3_file *file) {
    if (MainDbFile *main = mainOf(file)) {
        main->noteLock();
    }
}
int ioLock(sqlite3_file *file, int level) {
    noteLock(file);
    sqlite3_file *real = realOf(file);
    return real->pMethods->xLock(real, level);
}
int ioUnlock(sqlite3_file *file, int level) {
    noteLock(file);
    sqlite3_file *real = realOf(file);
    return real->pMethods->xUnlock(real, level);
}
int ioCheckReservedLock(sqlite3_file *file, int *out) {
    sqlite3_file *real = realOf(file);
    return real->pMethods->xCheckReservedLock(real, out);
}
int ioSectorSize(sqlite3_file *file) {
    sqlite3_file *real = realOf(file);
    return real->pMethods->xSectorSize(real);
}
int ioDeviceCharacteristics(sqlite3_file *file) {
    sqlite3_file *real = realOf(file);
    int characteristics = real->pMethods->xDeviceCharacteristics(real);
    if (mainOf(file)) {
        // Without it SQLite pads the WAL to sector boundaries and may split a page image across
        // two writes; the WAL file encrypts whole images only. (The unix default says so too.)
        characteristics |= SQLITE_IOCAP_POWERSAFE_OVERWRITE;
    }
    return characteristics;
}
// The shared-memory methods belong to the main database file; it learns where the WAL index
// is and when the connection's write lock on the log is released. The index is the process's
// own (see process_index.h) wherever the database was claimed for the process.
CipherHandle *claimed(sqlite3_file *file) {
    auto *handle = reinterpret_cast<CipherHandle *>(file);
    return handle->database ? handle : nullptr;
}
int ioShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out) {
    sqlite3_file *real = realOf(file);
    CipherHandle *own = claimed(file);
    const int rc = own ? cipher_detail::mapIndex(own->database, own->index, region, size, extend != 0, out)
                       : real->pMethods->xShmMap(real, region, size, extend, out);
    if ((rc & 0xff) == SQLITE_OK) {
        if (MainDbFile *main = mainOf(file)) {
            main->noteShmMap(region, *out);
        }
    }
    return rc;
}
int ioShmLock(sqlite3_file *file, int offset, int n, int flags) {
    sqlite3_file *real = realOf(file);
    CipherHandle *own = claimed(file);
    const int rc = own ? cipher_detail::lockIndex(own->database, own->index, offset, n, flags)
                       : real->pMethods->xShmLock(real, offset, n, flags);
    if (rc == SQLITE_OK) {
        if (MainDbFile *main = mainOf(file)) {
            main->noteShmLock(offset, n, flags);
        }
    }
    return rc;
}
void ioShmBarrier(sqlite3_file *file) {
    if (claimed(file)) {
        cipher_detail::indexBarrier();
        return;
    }
    sqlite3_file *real = realOf(file);
    real->pMethods->xShmBarrier(real);
}
int ioShmUnmap(sqlite3_file *file, int deleteFlag) {
    if (MainDbFile *main = mainOf(file)) {
        main->noteShmUnmap();
    }
    if (CipherHandle *own = claimed(file)) {
        cipher_detail::unmapIndex(own->database, own->index);
        return SQLITE_OK;
    }
    sqlite3_file *real = realOf(file);
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

// Version 2: no xFetch, so SQLite never maps encrypted pages into memory and reads them raw.
const sqlite3_io_methods g_methods = {
    2,
    ioClose,
    ioRead,
    ioWrite,
    ioTruncate,
    ioSync,
    ioFileSize,
    ioLock,
    ioUnlock,
    ioCheckReservedLock,
    ioFileControl,
    ioSectorSize,
    ioDeviceCharacteristics,
    ioShmMap,
    ioShmLock,
    ioShmBarrier,
    ioShmUnmap,
    nullptr,
    nullptr,
};

int vfsOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
    auto *handle = reinterpret_cast<CipherHandle *>(file);
    handle->base.pMethods = nullptr;
    handle->impl = nullptr;
    handle->main = nullptr;
    handle->database = nullptr;
    handle->index = nullptr;
    sqlite3_file *real = realOf(file);
    real->pMethods = nullptr;
    int rc = g_parent->xOpen(g_parent, name, real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (real->pMethods) {
            real->pMethods->xClose(real);
        }
        return rc;
    }
    // A database file is this process's alone while it has it open (refused with SQLITE_BUSY
    // when another process has it), before SQLite reads any of it.
    ProcessDatabase *database = nullptr;
    if ((flags & SQLITE_OPEN_MAIN_DB) && name && !(flags & SQLITE_OPEN_DELETEONCLOSE)) {
        rc = cipher_detail::claimDatabase(name, &database);
        if (rc != SQLITE_OK) {
            real->pMethods->xClose(real);
            return rc;
        }
    }
    FileImpl *impl = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        impl = new (std::nothrow) MainDbFile(real, name);
    } else if (flags & SQLITE_OPEN_WAL) {
        impl = new (std::nothrow) WalFile(real, ownerOf(name));
    } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        impl = new (std::nothrow) JournalFile(real, ownerOf(name));
    } else if (flags & kTempFlags) {
        auto *temp = new (std::nothrow) TempFile(real);
        if (temp && !temp->valid()) {
            delete temp;
            real->pMethods->xClose(real);
            return SQLITE_IOERR;
        }
        impl = temp;
    } else {
        // The super-journal holds only file names.
        impl = new (std::nothrow) FileImpl(real);
    }
    if (!impl) {
        real->pMethods->xClose(real);
        cipher_detail::releaseDatabase(database);
        return SQLITE_NOMEM;
    }
    auto *main = dynamic_cast<MainDbFile *>(impl);
    if (main) {
        OpenMainFiles &open = openMain();
        std::lock_guard lock(open.mutex);
        open.files.push_back(main);
    }
    handle->impl = impl;
    handle->main = main;
    handle->database = database;
    handle->base.pMethods = &g_methods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs *, const char *name, int syncDir) { return g_parent->xDelete(g_parent, name, syncDir); }
int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *out) {
    return g_parent->xAccess(g_parent, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out) {
    return g_parent->xFullPathname(g_parent, name, size, out);
}
void *vfsDlOpen(sqlite3_vfs *, const char *name) { return g_parent->xDlOpen(g_parent, name); }
void vfsDlError(sqlite3_vfs *, int size, char *out) { g_parent->xDlError(g_parent, size, out); }
void (*vfsDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void) {
    return g_parent->xDlSym(g_parent, handle, symbol);
}
void vfsDlClose(sqlite3_vfs *, void *handle) { g_parent->xDlClose(g_parent, handle); }
int vfsRandomness(sqlite3_vfs *, int size, char *out) { return g_parent->xRandomness(g_parent, size, out); }
int vfsSleep(sqlite3_vfs *, int micros) { return g_parent->xSleep(g_parent, micros); }
int vfsCurrentTime(sqlite3_vfs *, double *out) { return g_parent->xCurrentTime(g_parent, out); }
int vfsGetLastError(sqlite3_vfs *, int size, char *out) { return g_parent->xGetLastError(g_parent, size, out); }
int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out) { return g_parent->xCurrentTimeInt64(g_parent, out); }

// Runs on every new connection: a main database of ours learns its connection, which it needs
// to ask SQLite for reserved bytes when it is keyed while still empty.
int attachConnection(sqlite3 *db, char **, const sqlite3_api_routines *) {
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods == &g_methods) {
        if (auto *main = dynamic_cast<MainDbFile *>(implOf(file))) {
            main->setConnection(db);
        }
    }
    return SQLITE_OK;
}

}  // namespace

void releaseIdleCipherBuffers(sqlite3 *db) {
    sqlite3_file *file = nullptr;
    if (db && sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods == &g_methods) {
        sqlite3_file_control(db, "main", cipher_detail::kReleaseIdleBuffersOp, nullptr);
    }
}

void releaseSpareCheckpointBuffer() { cipher_detail::releaseSpareScratch(); }

namespace {

void registerOnce() {
    startSqlite();
    g_parent = sqlite3_vfs_find("unix");
    if (!g_parent) {
        g_parent = sqlite3_vfs_find(nullptr);
    }
    if (!g_parent) {
        return;
    }
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = kHandleSize + g_parent->szOsFile;
    g_vfs.mxPathname = g_parent->mxPathname;
    g_vfs.zName = kCipherVfsName;
    g_vfs.xOpen = vfsOpen;
    g_vfs.xDelete = vfsDelete;
    g_vfs.xAccess = vfsAccess;
    g_vfs.xFullPathname = vfsFullPathname;
    g_vfs.xDlOpen = vfsDlOpen;
    g_vfs.xDlError = vfsDlError;
    g_vfs.xDlSym = vfsDlSym;
    g_vfs.xDlClose = vfsDlClose;
    g_vfs.xRandomness = vfsRandomness;
    g_vfs.xSleep = vfsSleep;
    g_vfs.xCurrentTime = vfsCurrentTime;
    g_vfs.xGetLastError = vfsGetLastError;
    g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    sqlite3_vfs_register(&g_vfs, 0);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(reinterpret_cast<void *>(attachConnection)));
}

}  // namespace

void keepCryptoThroughExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

void registerCipherVfs() {
    keepCryptoThroughExit();
    static std::once_flag once;
    std::call_once(once, registerOnce);
}

}  // namespace vantery::local_db
