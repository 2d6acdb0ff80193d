#pragma once

#include "vantery/core/local_db/query_executor.h"

struct sqlite3;

namespace vantery::local_db {

// Small helpers for the connection setup, run on the worker thread.

// The connection's current error as an exception (the statement text is left out).
SqliteException sqliteError(sqlite3 *db, int rc);
// Runs one statement to completion, discarding rows.
void execStep(sqlite3 *db, const char *sql);
// Runs one statement; true when it gave at least one row.
bool queryHasRow(sqlite3 *db, const char *sql);

}  // namespace vantery::local_db
