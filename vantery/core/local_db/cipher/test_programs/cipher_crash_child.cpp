// A second process on an encrypted database, for the tests.
// Usage: cipher_crash_child <path> <mode> [...]
//   wal | rollback     commits in a loop until it is killed; prints "committed <n>" after each commit.
//   script             runs one SQL statement per line of its input and answers each with one line:
//                      the first column of the first row ("" for none), or "error <code>".
//   stress <who> <seed> writes, rolls back spilled transactions and checkpoints at random until it is
//                      killed; prints "committed <who> <n>" after each commit it made. While another
//                      process has the database, it waits for it.
//   foreign <sql>      runs one statement through SQLite's own file layer, without a key, and
//                      answers as script does.
// A refused open prints "open error <code>" and exits with 3.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "vantery/core/local_db/cipher/cipher_test_answer.h"
#include "vantery/core/local_db/cipher/cipher_vfs.h"

namespace {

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

int script(sqlite3 *db) {
    sqlite3_busy_timeout(db, 5000);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::printf("%s\n", vantery::local_db::firstColumnText(db, line).c_str());
        std::fflush(stdout);
    }
    return 0;
}

int commitLoop(sqlite3 *db, bool wal) {
    if (!run(db, "SELECT count(*) FROM sqlite_master") ||
        !run(db, wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE") ||
        !run(db, wal ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL") ||
        !run(db, "PRAGMA cache_size = 20") ||
        !run(db, "CREATE TABLE IF NOT EXISTS t(n INTEGER PRIMARY KEY, body TEXT)")) {
        return 4;
    }
    sqlite3_stmt *last = nullptr;
    int first = 1;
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
        std::fflush(stdout);
    }
}

// Rows of `junk` that a transaction writes and then throws away: through the small page cache they
// spill to the log before the transaction ends (and past the held frames now and then).
std::string junkInsert(std::mt19937 &random, bool failAtTheEnd) {
    const int rows = random() % 10 == 0 ? 1500 : 50 + int(random() % 300);
    const std::string last = failAtTheEnd ? "CASE WHEN n = " + std::to_string(rows) + " THEN 1 ELSE n END" : "n";
    return "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(rows) +
           ") INSERT INTO junk(k, body) SELECT " + last + ", hex(randomblob(1500)) FROM c";
}

// One step of the stress loop. False on an error that is not contention.
bool stressStep(sqlite3 *db, std::mt19937 &random, int who, int &n) {
    auto busy = [db] {
        const int code = sqlite3_errcode(db) & 0xff;
        return code == SQLITE_BUSY || code == SQLITE_LOCKED;
    };
    auto abandon = [db] {
        if (!sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    };
    const std::string row = "INSERT INTO commits(who, n, body) VALUES (" + std::to_string(who) + ", " +
                            std::to_string(n) + ", hex(randomblob(" + std::to_string(50 + random() % 1500) + ")))";
    const unsigned choice = random() % 10;
    bool ok = true;
    bool committed = false;
    if (choice < 4) {
        ok = run(db, "BEGIN IMMEDIATE") && run(db, row) &&
             run(db, "UPDATE commits SET body = hex(randomblob(80)) WHERE who = " + std::to_string(who) +
                         " AND n % 13 = " + std::to_string(random() % 13)) &&
             run(db, "COMMIT");
        committed = ok;
    } else if (choice < 6) {
        ok = run(db, "BEGIN IMMEDIATE") && run(db, junkInsert(random, false));
        if (ok && random() % 2 == 0) {
            ok = run(db, "SELECT sum(length(body)) FROM junk");  // reads spilled pages back
        }
        ok = ok && run(db, "ROLLBACK");
    } else if (choice < 8) {
        ok = run(db, "BEGIN IMMEDIATE") && run(db, row) && run(db, "SAVEPOINT s") &&
             run(db, junkInsert(random, false)) && run(db, "ROLLBACK TO s") && run(db, "RELEASE s") &&
             run(db, "COMMIT");
        committed = ok;
    } else if (choice < 9) {
        // A statement that fails at its last row ends its own transaction.
        if (sqlite3_exec(db, junkInsert(random, true).c_str(), nullptr, nullptr, nullptr) != SQLITE_CONSTRAINT) {
            ok = busy();
        }
    } else {
        static const char *const modes[] = {"PASSIVE", "FULL", "RESTART", "TRUNCATE"};
        ok = run(db, std::string("PRAGMA wal_checkpoint(") + modes[random() % 4] + ")");
    }
    if (!ok) {
        const bool contention = busy();
        abandon();
        return contention;
    }
    if (committed) {
        std::printf("committed %d %d\n", who, n);
        std::fflush(stdout);
        ++n;
    }
    return true;
}

int stress(sqlite3 *db, int who, unsigned seed) {
    sqlite3_busy_timeout(db, 10000);
    if (!run(db, "SELECT count(*) FROM sqlite_master") || !run(db, "PRAGMA journal_mode = WAL") ||
        !run(db, "PRAGMA synchronous = NORMAL") || !run(db, "PRAGMA cache_size = 30")) {
        return 4;
    }
    std::mt19937 random(seed);
    int n = 1;
    sqlite3_stmt *last = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT coalesce(max(n), 0) + 1 FROM commits WHERE who = ?", -1, &last, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_int(last, 1, who);
        if (sqlite3_step(last) == SQLITE_ROW) {
            n = sqlite3_column_int(last, 0);
        }
    }
    sqlite3_finalize(last);
    for (;;) {
        if (!stressStep(db, random, who, n)) {
            return 5;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        return 2;
    }
    vantery::local_db::registerCipherVfs();
    if (std::strcmp(argv[2], "foreign") == 0) {
        sqlite3 *db = nullptr;
        if (argc < 4 || sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK) {
            return 3;
        }
        std::printf("%s\n", vantery::local_db::firstColumnText(db, argv[3]).c_str());
        sqlite3_close(db);
        return 0;
    }
    const bool waits = std::strcmp(argv[2], "stress") == 0;
    sqlite3 *db = nullptr;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 vantery::local_db::kCipherVfsName)) == SQLITE_BUSY &&
           waits) {
        sqlite3_close(db);
        db = nullptr;
        sqlite3_sleep(2);
    }
    if (rc != SQLITE_OK) {
        std::printf("open error %d\n", rc);
        std::fflush(stdout);
        return 3;
    }
    if (!run(db, kKeyPragma)) {
        return 4;
    }
    if (std::strcmp(argv[2], "script") == 0) {
        return script(db);
    }
    if (std::strcmp(argv[2], "stress") == 0) {
        return argc < 5 ? 2 : stress(db, std::atoi(argv[3]), unsigned(std::strtoul(argv[4], nullptr, 10)));
    }
    return commitLoop(db, std::strcmp(argv[2], "wal") == 0);
}
