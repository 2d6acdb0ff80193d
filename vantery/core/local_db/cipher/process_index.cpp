#include "vantery/core/local_db/cipher/process_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vantery::local_db::cipher_detail {

struct ProcessDatabase {
    std::pair<dev_t, ino_t> id;
    int lockFd = -1;
    // Under the registry's mutex: main files of this database open in the process, and
    // connections that mapped its index.
    int files = 0;
    int clients = 0;
    // The index and its locks, for all connections of the process.
    std::mutex mutex;
    std::vector<void *> regions;
    // Per lock slot: the connections holding it shared, or -1 while one holds it exclusive.
    int locks[SQLITE_SHM_NLOCK] = {};
};

namespace {

// Where SQLite's unix layer keeps the locks of the index file, and its "in use" byte after
// them: another process's SQLite takes a read lock there before it uses the index, and finds
// it taken by us.
constexpr off_t kIndexLocksStart = 120;
constexpr off_t kIndexLocksLength = SQLITE_SHM_NLOCK + 1;

struct Registry {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, ProcessDatabase *> databases;
};
// Never destroyed: a database thread may still close a file while the process runs its exit
// handlers.
Registry &registry() {
    static auto *r = new Registry;
    return *r;
}

// An open file description lock: it belongs to this descriptor alone, so SQLite's own POSIX
// locks in this process neither release nor replace it, and every other process's SQLite sees it.
int lockOutOtherProcesses(const char *path, int *fd) {
    const std::string file = std::string(path) + "-shm";
    const int handle = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle < 0) {
        return SQLITE_CANTOPEN;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kIndexLocksStart;
    lock.l_len = kIndexLocksLength;
    if (::fcntl(handle, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        ::close(handle);
        return error == EAGAIN || error == EACCES ? SQLITE_BUSY : SQLITE_IOERR_LOCK;
    }
    *fd = handle;
    return SQLITE_OK;
}

// A copy of the lock this process already holds on `path`'s index file, or -1. A database
// replaced under the same path while a connection still has the old file open (a wipe that made
// it anew) has another inode but can find the old index file: a second lock on it from here would
// conflict with ours as another process's does. The lock lasts until its last copy is closed.
int sharedLock(Registry &r, const char *path) {
    struct stat index {};
    if (::stat((std::string(path) + "-shm").c_str(), &index) != 0) {
        return -1;
    }
    for (const auto &entry : r.databases) {
        const ProcessDatabase *database = entry.second;
        struct stat held {};
        if (database->lockFd >= 0 && ::fstat(database->lockFd, &held) == 0 && held.st_dev == index.st_dev &&
            held.st_ino == index.st_ino) {
            return ::fcntl(database->lockFd, F_DUPFD_CLOEXEC, 0);
        }
    }
    return -1;
}

void freeRegions(ProcessDatabase *database) {
    for (void *region : database->regions) {
        std::free(region);
    }
    database->regions.clear();
}

// Drops the database once no file and no connection of the process uses it (registry locked).
void forgetIfUnused(Registry &r, ProcessDatabase *database) {
    if (database->files > 0 || database->clients > 0) {
        return;
    }
    r.databases.erase(database->id);
    if (database->lockFd >= 0) {
        ::close(database->lockFd);
    }
    freeRegions(database);
    delete database;
}

}  // namespace

int claimDatabase(const char *path, ProcessDatabase **out) {
    *out = nullptr;
    struct stat info {};
    if (!path || ::stat(path, &info) != 0) {
        return SQLITE_CANTOPEN;
    }
    const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.databases.find(id);
    if (found == r.databases.end()) {
        int fd = sharedLock(r, path);
        if (fd < 0) {
            const int rc = lockOutOtherProcesses(path, &fd);
            if (rc != SQLITE_OK) {
                return rc;
            }
        }
        auto *database = new ProcessDatabase;
        database->id = id;
        database->lockFd = fd;
        found = r.databases.emplace(id, database).first;
    }
    ++found->second->files;
    *out = found->second;
    return SQLITE_OK;
}

void releaseDatabase(ProcessDatabase *database) {
    if (!database) {
        return;
    }
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    --database->files;
    forgetIfUnused(r, database);
}

int mapIndex(ProcessDatabase *database, IndexClient *&client, int region, int size, bool extend, void volatile **out) {
    *out = nullptr;
    if (!client) {
        client = new (std::nothrow) IndexClient;
        if (!client) {
            return SQLITE_NOMEM;
        }
        std::lock_guard lock(registry().mutex);
        ++database->clients;
    }
    std::lock_guard lock(database->mutex);
    if (std::size_t(region) >= database->regions.size()) {
        if (!extend) {
            return SQLITE_OK;
        }
        while (database->regions.size() <= std::size_t(region)) {
            // Zeroed, as a new index file reads: SQLite then builds the index from the log.
            void *memory = std::calloc(1, std::size_t(size));
            if (!memory) {
                return SQLITE_NOMEM;
            }
            database->regions.push_back(memory);
        }
    }
    *out = database->regions[std::size_t(region)];
    return SQLITE_OK;
}

int lockIndex(ProcessDatabase *database, IndexClient *client, int offset, int n, int flags) {
    if (!client || offset < 0 || n < 1 || offset + n > SQLITE_SHM_NLOCK) {
        return SQLITE_IOERR_SHMLOCK;
    }
    const auto mask = std::uint16_t((1u << (offset + n)) - (1u << offset));
    std::lock_guard lock(database->mutex);
    int *slots = database->locks;
    if (flags & SQLITE_SHM_UNLOCK) {
        if (flags & SQLITE_SHM_SHARED) {
            if (client->shared & mask) {
                --slots[offset];
                client->shared &= std::uint16_t(~mask);
            }
        } else if (client->exclusive & mask) {
            for (int i = offset; i < offset + n; ++i) {
                slots[i] = 0;
            }
            client->exclusive &= std::uint16_t(~mask);
        }
        return SQLITE_OK;
    }
    if (flags & SQLITE_SHM_SHARED) {
        if (client->shared & mask) {
            return SQLITE_OK;
        }
        if (slots[offset] < 0) {
            return SQLITE_BUSY;
        }
        ++slots[offset];
        client->shared |= mask;
        return SQLITE_OK;
    }
    if ((client->exclusive & mask) == mask) {
        return SQLITE_OK;
    }
    for (int i = offset; i < offset + n; ++i) {
        if (slots[i] != 0) {
            return SQLITE_BUSY;
        }
    }
    for (int i = offset; i < offset + n; ++i) {
        slots[i] = -1;
    }
    client->exclusive |= mask;
    return SQLITE_OK;
}

void indexBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }

void unmapIndex(ProcessDatabase *database, IndexClient *&client) {
    if (!client) {
        return;
    }
    {
        std::lock_guard lock(database->mutex);
        // What the connection still holds is released with it.
        for (int i = 0; i < SQLITE_SHM_NLOCK; ++i) {
            const auto bit = std::uint16_t(1u << i);
            if (client->exclusive & bit) {
                database->locks[i] = 0;
            } else if (client->shared & bit) {
                --database->locks[i];
            }
        }
    }
    delete client;
    client = nullptr;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // The last connection gone, the index goes with it: the next one builds it anew from the
    // log, as SQLite does with an index file no process has open.
    if (--database->clients == 0) {
        std::lock_guard index(database->mutex);
        freeRegions(database);
    }
    forgetIfUnused(r, database);
}

}  // namespace vantery::local_db::cipher_detail
