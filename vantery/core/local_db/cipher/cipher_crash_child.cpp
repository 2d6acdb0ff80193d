// Writes to an encrypted database until it is killed; used to test crash safety.
// Usage: cipher_crash_child <path> <wal|rollback>. Prints "committed <n>" after each commit.
#include "vantery/core/local_db/cipher/cipher_vfs.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Fixed, so that a later run can open the database a killed run left behind.
constexpr const char *kKeyPragma =
    "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\"";

bool run(sqlite3 *db, const std::string &sql) {
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "child: %s: %s\n", sql.c_str(), error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

}  // namespace

// Exit codes tell the failed stage: 2 arguments, 3 open, 4 setup, 5 a write. The loop has no
// normal end.
int main(int argc, char **argv) {
    if (argc < 3) {
        return 2;
    }
    const bool wal = std::strcmp(argv[2], "wal") == 0;
    vantery::local_db::registerCipherVfs();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vantery::local_db::kCipherVfsName) !=
        SQLITE_OK) {
        return 3;
    }
    // The key must come before anything that reads the file. The count then forces a read, so a
    // wrong key ends here with 4. The tiny cache makes SQLite write out changed pages before the
    // commit.
    if (!run(db, kKeyPragma) || !run(db, "SELECT count(*) FROM sqlite_master") ||
        !run(db, wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE") ||
        !run(db, wal ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL") ||
        !run(db, "PRAGMA cache_size = 20") ||
        !run(db, "CREATE TABLE IF NOT EXISTS t(n INTEGER PRIMARY KEY, body TEXT)")) {
        return 4;
    }
    sqlite3_stmt *last = nullptr;
    int first = 1;
    // Continues after the highest committed row, or at 1 in an empty table; reusing a number would
    // break the primary key.
    if (sqlite3_prepare_v2(db, "SELECT coalesce(max(n), 0) + 1 FROM t", -1, &last, nullptr) == SQLITE_OK &&
        sqlite3_step(last) == SQLITE_ROW) {
        first = sqlite3_column_int(last, 0);
    }
    sqlite3_finalize(last);
    for (int n = first;; ++n) {
        // Rewrites many pages per transaction, so a kill often lands in the middle of one.
        if (!run(db, "BEGIN") ||
            !run(db, "INSERT INTO t(n, body) VALUES (" + std::to_string(n) + ", hex(randomblob(200)))") ||
            !run(db, "UPDATE t SET body = hex(randomblob(200)) WHERE n % 7 = " + std::to_string(n % 7)) ||
            !run(db, "COMMIT")) {
            return 5;
        }
        std::printf("committed %d\n", n);
        // Without the flush, a kill would lose lines buffered for a pipe. A printed number is
        // therefore committed, though the last commit may lack its line.
        std::fflush(stdout);
    }
}
