/*
 * Checks the bounded page cache against real database files. Calls go from SQLite to the bounded
 * layer, then to counting wrappers, then to SQLite's default cache, so the counters see only what
 * the layer lets through. One test requires that no useless drop gets past it while a file grows;
 * the other requires that needed drops still do when a file shrinks. The cache methods are set
 * once for the process, before SQLite starts, and the counters are global, so tests compare them
 * with values read earlier.
 */
#include "vantery/core/local_db/sqlite_start/sqlite_page_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace vantery::local_db {
namespace {

// SQLite's default cache, counted, behind the bounded layer: the test sees the drops that reach
// the cache, what they dropped, and whether SQLite parked pages on the swap number at all.
sqlite3_pcache_methods2 g_default{};
int g_emptyDrops = 0;  // drops passed on that found no page (each a walk over the cache)
int g_swapRekeys = 0;
// Holds the default cache's own pointers, not the bounded layer's, since countedCreate sits below
// that layer. cachedBetween can therefore pass them straight to g_default.
std::set<sqlite3_pcache *> g_caches;
// Gives 262144 + 1 = 262145. It must follow the page size set in SetUp, or countedRekey would
// watch the wrong number.
constexpr unsigned kSwapKey = 0x40000000u / 4096 + 1;

// An unchanged page count means the drop removed nothing.
void countedTruncate(sqlite3_pcache *cache, unsigned limit) {
    const int before = g_default.xPagecount(cache);
    g_default.xTruncate(cache, limit);
    if (g_default.xPagecount(cache) == before) {
        ++g_emptyDrops;
    }
}

sqlite3_pcache *countedCreate(int szPage, int szExtra, int bPurgeable) {
    sqlite3_pcache *cache = g_default.xCreate(szPage, szExtra, bPurgeable);
    g_caches.insert(cache);
    return cache;
}

void countedDestroy(sqlite3_pcache *cache) {
    g_caches.erase(cache);
    g_default.xDestroy(cache);
}

// How many pages numbered (from, to] any cache holds.
int cachedBetween(unsigned from, unsigned to) {
    int found = 0;
    for (sqlite3_pcache *cache : g_caches) {
        for (unsigned key = from + 1; key <= to; ++key) {
            // A create flag of 0 only looks a page up. A page found comes back pinned, so it is
            // unpinned without discarding, which leaves the cache's contents as they were.
            if (sqlite3_pcache_page *page = g_default.xFetch(cache, key, 0)) {
                ++found;
                g_default.xUnpin(cache, page, 0);
            }
        }
    }
    return found;
}

// Counts moves onto the swap number only, so a page parked and moved off again adds one.
void countedRekey(sqlite3_pcache *cache, sqlite3_pcache_page *page, unsigned oldKey, unsigned newKey) {
    if (newKey == kSwapKey) {
        ++g_swapRekeys;
    }
    g_default.xRekey(cache, page, oldKey, newKey);
}

// Order matters: the default methods must be read before they are replaced, and both settings are
// accepted only while SQLite is not initialized. call_once is needed because every test's SetUp
// comes here.
void startCounted() {
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &g_default), SQLITE_OK);
        sqlite3_pcache_methods2 counted = g_default;
        counted.xTruncate = countedTruncate;
        counted.xRekey = countedRekey;
        counted.xCreate = countedCreate;
        counted.xDestroy = countedDestroy;
        ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_PCACHE2, &boundedPageCache(counted)), SQLITE_OK);
        ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    });
}

class SqlitePageCache : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        startCounted();
        static int n = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("page_cache_" + std::to_string(::getpid()) + "_" + std::to_string(++n) + ".db");
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
        // Page size and auto-vacuum must be set while the database is still empty, and the page
        // size before WAL mode fixes it. The 64 MiB cache keeps pages in memory, so stale ones
        // would be there to find.
        exec("PRAGMA page_size = 4096");
        exec("PRAGMA auto_vacuum = INCREMENTAL");
        exec(std::string("PRAGMA journal_mode = ") + GetParam());
        exec("PRAGMA cache_size = -65536");
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT, v BLOB)");
        exec("CREATE INDEX t_k ON t (k)");
    }

    void TearDown() override {
        sqlite3_close(db_);
        std::error_code ignored;
        // Which side files exist depends on the journal mode, so a failed removal is ignored.
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(path_.string() + suffix, ignored);
        }
    }

    void exec(const std::string &sql) {
        char *error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    }

    // Gives the first column of the first row, or an empty string when there is no row or the
    // value is NULL.
    std::string text(const std::string &sql) {
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
            out = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Rows whose index keys land all over the index, so its pages split and get swapped.
    void insertScattered(int from, int count, int size) {
        // The multiplication spreads consecutive values: 12 gives key 00095028 and 13 wraps round
        // to 00002944. `size` is the blob's length, which later lets a test tell from length(v)
        // which batch a row came from.
        const std::string last = std::to_string(from + count - 1);
        exec("WITH RECURSIVE s(value) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT value + 1 FROM s WHERE value < " +
             last + ") INSERT INTO t (k, v) SELECT printf('%08d', (value * 7919) % 100003), randomblob(" +
             std::to_string(size) + ") FROM s");
    }

    std::filesystem::path path_;
    sqlite3 *db_ = nullptr;
};

// The first batch gives the trees some pages to split. The file never shrinks here, so any drop
// reaching the default cache would find nothing and raise g_emptyDrops. The final count is 2000 +
// 20 * 500 = 12000.
TEST_P(SqlitePageCache, CommitsAfterPageSwapsReachNoDropWhileTheFileOnlyGrows) {
    insertScattered(1, 2000, 40);
    const int swapsBefore = g_swapRekeys;
    const int emptyBefore = g_emptyDrops;
    for (int round = 0; round < 20; ++round) {
        exec("BEGIN");
        insertScattered(3000 + round * 500, 500, 40);
        exec("COMMIT");
    }
    EXPECT_GT(g_swapRekeys, swapsBefore);  // the case the layer is for did happen
    EXPECT_EQ(g_emptyDrops, emptyBefore);
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(text("SELECT count(*) FROM t"), "12000");
}

// A file that shrinks must lose the cached pages past its new end, or a later write that
// reuses their numbers would read them back.
TEST_P(SqlitePageCache, PagesPastTheEndGoWhenTheFileShrinks) {
    insertScattered(1, 3000, 300);
    const std::string pagesBefore = text("PRAGMA page_count");

    struct Case {
        const char *name;
        const char *shrink;
    } cases[] = {
        {"a growing transaction rolled back", nullptr},
        {"free pages given back", "DELETE FROM t WHERE id > 1000 AND length(v) = 300; PRAGMA incremental_vacuum;"},
    };
    // Both cases run on the same database, so the second starts with the 700-byte rows the first
    // one added.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned longest = 0;
        if (c.shrink) {
            longest = unsigned(std::stoi(text("PRAGMA page_count")));
            exec(c.shrink);
        } else {
            exec("BEGIN");
            insertScattered(10000, 3000, 900);
            // Read inside the transaction, where the count includes the pages about to be rolled
            // back.
            longest = unsigned(std::stoi(text("PRAGMA page_count")));
            exec("ROLLBACK");
            EXPECT_EQ(text("PRAGMA page_count"), pagesBefore);
        }
        const auto end = unsigned(std::stoi(text("PRAGMA page_count")));
        // Requires more than 100 vanished page numbers, so that finding none of them cached means
        // something.
        ASSERT_GT(longest, end + 100);
        EXPECT_EQ(cachedBetween(end, longest), 0);
        // Reuse the freed numbers with other bytes and read everything back.
        exec("BEGIN");
        // 700 bytes differs from the 300 of the first batch and the 900 rolled back. Stale pages
        // read back here would show up as a failed integrity check or a blob of another length.
        insertScattered(20000, 2000, 700);
        exec("COMMIT");
        EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(text("SELECT count(*) FROM t WHERE length(v) NOT IN (300, 700)"), "0");
    }
    // Each of the two cases committed 2000 such rows, and the delete in the second case spares
    // them by its length condition.
    EXPECT_EQ(text("SELECT count(*) FROM t WHERE length(v) = 700"), "4000");
}

INSTANTIATE_TEST_SUITE_P(Journals, SqlitePageCache, ::testing::Values("WAL", "DELETE"));

}  // namespace
}  // namespace vantery::local_db
