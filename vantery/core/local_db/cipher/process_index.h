#pragma once

// The WAL index of an encrypted database in this process's own memory, with its locks, for
// every connection of the process to that database; and the lock that keeps every other
// process away from the database while this one has it open. The store is one process by
// design: a read transaction then takes a mutex instead of a pair of fcntl calls on the
// index file. Internal to this library.

#include <sqlite3.h>

#include <cstdint>

namespace vantery::local_db::cipher_detail {

struct ProcessDatabase;

// One connection's use of the index: the locks it holds.
struct IndexClient {
    std::uint16_t shared = 0;
    std::uint16_t exclusive = 0;
};

// Claims the database file `path` (open already) for this process. SQLITE_BUSY when another
// process has it open, another code when it could not be checked; every call that succeeded
// is matched by releaseDatabase.
int claimDatabase(const char *path, ProcessDatabase **out);
void releaseDatabase(ProcessDatabase *database);

// The shared-memory methods of SQLite's VFS, on the database's index. `client` is created by
// the first map and ended by unmap.
int mapIndex(ProcessDatabase *database, IndexClient *&client, int region, int size, bool extend, void volatile **out);
int lockIndex(ProcessDatabase *database, IndexClient *client, int offset, int n, int flags);
void indexBarrier();
void unmapIndex(ProcessDatabase *database, IndexClient *&client);

}  // namespace vantery::local_db::cipher_detail
