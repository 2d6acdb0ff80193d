#pragma once

struct sqlite3;

namespace vantery::local_db {

// The setup every local database connection shares: the page cache size and the search
// functions vty_fold(x) and vty_fold_markdown(x) that the search triggers call, and
// vty_search_words (search_words.h).
// Runs on the connection's worker; throws SqliteException when a step fails.
void configureConnection(sqlite3 *db);

}  // namespace vantery::local_db
