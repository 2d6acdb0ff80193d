#pragma once

namespace vantery::local_db {

// SQLite's process-wide settings, made once before its first use: no allocation counters, its
// memory from the per-thread caches of sqlite_memory, and its page cache behind
// sqlite_page_cache's bound. Safe to call from any thread, any
// number of times; where something else started SQLite first, it stays as it was.
void startSqlite();

}  // namespace vantery::local_db
