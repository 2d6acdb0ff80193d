/*
 * Turns SQLite failures into exceptions and runs single statements for callers that need no column
 * values.
 */
#include "vantery/core/local_db/open/sqlite_steps.h"

#include <sqlite3.h>

namespace vantery::local_db {

SqliteException sqliteError(sqlite3 *db, int rc) {
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    // The caller's code counts when the connection has no error recorded, as when
    // registerSearchWords passes SQLITE_ERROR because it got no FTS5 interface.
    return SqliteException(code == SQLITE_OK ? rc : code, message);
}

namespace {
bool run(sqlite3 *db, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        throw sqliteError(db, rc);
    }
    bool hadRow = false;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        hadRow = true;
    }
    if (rc != SQLITE_DONE) {
        // The exception is built before the statement is finalized, so that code and message are
        // read while they still describe the failed step.
        SqliteException error = sqliteError(db, rc);
        sqlite3_finalize(stmt);
        throw error;
    }
    sqlite3_finalize(stmt);
    return hadRow;
}
}  // namespace

void execStep(sqlite3 *db, const char *sql) { run(db, sql); }

bool queryHasRow(sqlite3 *db, const char *sql) { return run(db, sql); }

}  // namespace vantery::local_db
