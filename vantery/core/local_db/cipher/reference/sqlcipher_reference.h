#pragma once

// The reference encrypted SQLite (SQLCipher's amalgamation, built for the benchmarks only),
// reached through functions of its own names so that it lives in one process beside the
// system's SQLite: every other symbol of it stays inside its library.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlcref_db sqlcref_db;
typedef struct sqlcref_stmt sqlcref_stmt;

// Opens or creates `path` and keys it with a raw 32-byte key given as 64 hexadecimal digits.
int sqlcref_open(const char *path, const char *key_hex, sqlcref_db **db);
int sqlcref_close(sqlcref_db *db);
int sqlcref_exec(sqlcref_db *db, const char *sql);
const char *sqlcref_errmsg(sqlcref_db *db);
int sqlcref_prepare(sqlcref_db *db, const char *sql, sqlcref_stmt **stmt);
int sqlcref_bind_int64(sqlcref_stmt *stmt, int index, long long value);
int sqlcref_bind_text(sqlcref_stmt *stmt, int index, const char *text, int bytes);
// SQLITE_ROW (100), SQLITE_DONE (101) or an error code, as sqlite3_step answers.
int sqlcref_step(sqlcref_stmt *stmt);
long long sqlcref_column_int64(sqlcref_stmt *stmt, int column);
int sqlcref_column_bytes(sqlcref_stmt *stmt, int column);
int sqlcref_reset(sqlcref_stmt *stmt);
int sqlcref_finalize(sqlcref_stmt *stmt);
const char *sqlcref_version(void);

#ifdef __cplusplus
}
#endif
