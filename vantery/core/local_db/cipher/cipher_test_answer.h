#pragma once

// Shared by the cipher tests and their child process.

#include <sqlite3.h>

#include <string>

namespace vantery::local_db {

// Runs one statement: the first column of its first row ("" for none, "NULL" for null), or
// "error <primary code>".
inline std::string firstColumnText(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::string out;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto *value = sqlite3_column_text(stmt, 0);
            out = value ? reinterpret_cast<const char *>(value) : "NULL";
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK ? out : "error " + std::to_string(rc & 0xff);
}

}  // namespace vantery::local_db
