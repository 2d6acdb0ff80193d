// The amalgamation and its few entry points in one translation unit; the library is built with
// hidden visibility, so only the sqlcref_ functions are seen outside it.
#include "sqlite3.c"

#pragma GCC visibility push(default)
#include "sqlcipher_reference.h"
#pragma GCC visibility pop

int sqlcref_open(const char *path, const char *key_hex, sqlcref_db **out) {
    sqlite3 *db = 0;
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
    if (rc == SQLITE_OK) {
        // The x'...' form makes SQLCipher take the digits as the key bytes themselves, with no
        // derivation from a passphrase.
        char *pragma = sqlite3_mprintf("PRAGMA key = \"x'%s'\"", key_hex);
        rc = sqlite3_exec(db, pragma, 0, 0, 0);
        sqlite3_free(pragma);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", 0, 0, 0);
    *out = (sqlcref_db *)db;
    // The handle has been handed over on failure too, so that sqlcref_errmsg can give the reason
    // and sqlcref_close can release it.
    return rc;
}

// With statements still unfinalized, the close succeeds and the connection lingers until the last
// of them is finalized.
int sqlcref_close(sqlcref_db *db) { return sqlite3_close_v2((sqlite3 *)db); }

int sqlcref_exec(sqlcref_db *db, const char *sql) { return sqlite3_exec((sqlite3 *)db, sql, 0, 0, 0); }

const char *sqlcref_errmsg(sqlcref_db *db) { return sqlite3_errmsg((sqlite3 *)db); }

int sqlcref_prepare(sqlcref_db *db, const char *sql, sqlcref_stmt **stmt) {
    // The length -1 reads `sql` up to its terminating NUL; the persistent flag tells SQLite that
    // the statement will be kept and reused.
    return sqlite3_prepare_v3((sqlite3 *)db, sql, -1, SQLITE_PREPARE_PERSISTENT, (sqlite3_stmt **)stmt, 0);
}

int sqlcref_bind_int64(sqlcref_stmt *stmt, int index, long long value) {
    return sqlite3_bind_int64((sqlite3_stmt *)stmt, index, value);
}

int sqlcref_bind_text(sqlcref_stmt *stmt, int index, const char *text, int bytes) {
    // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller may pass a
    // temporary string.
    return sqlite3_bind_text((sqlite3_stmt *)stmt, index, text, bytes, SQLITE_TRANSIENT);
}

int sqlcref_step(sqlcref_stmt *stmt) { return sqlite3_step((sqlite3_stmt *)stmt); }

long long sqlcref_column_int64(sqlcref_stmt *stmt, int column) {
    return sqlite3_column_int64((sqlite3_stmt *)stmt, column);
}

int sqlcref_column_bytes(sqlcref_stmt *stmt, int column) {
    return sqlite3_column_bytes((sqlite3_stmt *)stmt, column);
}

// Bound values survive a reset; a parameter not bound again keeps its previous value.
int sqlcref_reset(sqlcref_stmt *stmt) { return sqlite3_reset((sqlite3_stmt *)stmt); }

int sqlcref_finalize(sqlcref_stmt *stmt) { return sqlite3_finalize((sqlite3_stmt *)stmt); }

const char *sqlcref_version(void) { return sqlite3_libversion(); }
