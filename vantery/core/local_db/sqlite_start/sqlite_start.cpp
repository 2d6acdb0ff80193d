#include "vantery/core/local_db/sqlite_start/sqlite_start.h"

#include <sqlite3.h>

#include <mutex>

#include "vantery/core/local_db/sqlite_start/sqlite_memory.h"
#include "vantery/core/local_db/sqlite_start/sqlite_page_cache.h"

namespace vantery::local_db {

void startSqlite() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Nothing here reads SQLite's allocation counters, and keeping them takes a global
        // mutex on every allocation. These settings are refused once SQLite has started.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
#if !defined(__SANITIZE_ADDRESS__)
        // (A sanitizer build leaves SQLite on the system allocator, which it watches.)
        sqlite3_config(SQLITE_CONFIG_MALLOC, &cachingSqliteMemory());
#endif
        sqlite3_pcache_methods2 defaults{};
        if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &defaults) == SQLITE_OK && defaults.xFetch) {
            sqlite3_config(SQLITE_CONFIG_PCACHE2, &boundedPageCache(defaults));
        }
        sqlite3_initialize();
    });
}

}  // namespace vantery::local_db
