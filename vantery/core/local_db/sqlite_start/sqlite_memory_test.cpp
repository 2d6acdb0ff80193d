/*
 * Exercises the caching allocator through its sqlite3_mem_methods table, first by direct calls and
 * then underneath a running SQLite. The direct tests check size rounding, reuse within a class and
 * copying on realloc. Two further tests watch the system allocator's own total to see how much a
 * thread keeps and when it gives memory back. These run the frees on a thread of their own,
 * because the lists are per thread and a new thread starts with none.
 */
#include "vantery/core/local_db/sqlite_start/sqlite_memory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <malloc.h>

#include <cstring>
#include <thread>
#include <vector>

#include "vantery/core/local_db/sqlite_start/sqlite_start.h"

namespace vantery::local_db {
namespace {

using sqlite_memory::kCachedBytesPerThread;
using sqlite_memory::kCachedLargest;
using sqlite_memory::roundedSize;

const sqlite3_mem_methods &memory() { return cachingSqliteMemory(); }

// Covers both sides of each step change. 512 is the last size on 16-byte steps; 513 goes to
// 256-byte steps and gives 768. Past 16384 blocks are not cached, so 16385 returns to 16-byte
// steps and gives 16400. xRoundup and xSize must agree with roundedSize, since the stored size
// later picks the list a freed block joins.
TEST(SqliteMemory, SizesRoundUpToTheirClass) {
    struct Case {
        std::size_t asked, given;
    } cases[] = {{1, 16},      {16, 16},       {17, 32},      {512, 512},       {513, 768},
                 {1040, 1280}, {4096, 4096},   {4360, 4608},  {16384, 16384},   {16385, 16400}};
    for (const Case &c : cases) {
        EXPECT_EQ(roundedSize(c.asked), c.given) << c.asked;
        EXPECT_EQ(memory().xRoundup(int(c.asked)), int(c.given)) << c.asked;
        void *block = memory().xMalloc(int(c.asked));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(memory().xSize(block), int(c.given));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        memory().xFree(block);
    }
    // Empty input: a request for 0 bytes yields null, null has size 0, and freeing null does
    // nothing.
    EXPECT_EQ(memory().xMalloc(0), nullptr);
    EXPECT_EQ(memory().xSize(nullptr), 0);
    memory().xFree(nullptr);
}

// 1000 and 1010 both round to 1024, while 3000 rounds to 3072 and looks in another list. The freed
// block therefore stays at the head of its list until the request for 1010 takes it.
TEST(SqliteMemory, AFreedBlockIsHandedOutAgainForItsClassOnly) {
    void *first = memory().xMalloc(1000);
    memory().xFree(first);
    void *other = memory().xMalloc(3000);
    EXPECT_NE(other, first);
    void *again = memory().xMalloc(1010);  // the same class as 1000
    EXPECT_EQ(again, first);
    memory().xFree(again);
    memory().xFree(other);
}

TEST(SqliteMemory, ReallocKeepsTheBytesAcrossClassesAndIntoLargeBlocks) {
    auto *block = static_cast<unsigned char *>(memory().xMalloc(100));
    for (int i = 0; i < 100; ++i) {
        block[i] = static_cast<unsigned char>(i);
    }
    // Each size takes a chosen path. The 100-byte request already holds 112, so 112 returns the
    // same block; 600 and 5000 copy into a larger class; 16385 copies out of the cached sizes;
    // 200000 and 300000 go through the system realloc; 50 copies back into a small class. Only the
    // first 50 bytes are compared, as no more are sure to survive the last step.
    for (int size : {112, 600, 5000, int(kCachedLargest) + 1, 200000, 300000, 50}) {
        block = static_cast<unsigned char *>(memory().xRealloc(block, size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_GE(memory().xSize(block), size);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(block[i], i) << "after growing or shrinking to " << size;
        }
    }
    memory().xFree(block);
}

// What the system allocator holds for the process: blocks kept in a thread's lists count.
std::size_t heldBySystemAllocator() { return mallinfo2().uordblks; }

TEST(SqliteMemory, AThreadKeepsNoMoreThanItsShareAndBlocksMayEndOnAnotherThread) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not report what it holds";
#endif
    std::vector<void *> blocks;
    // Takes 8 MiB as 1024 blocks, twice what one thread may keep. The other thread's first 512
    // frees fill its 4 MiB share exactly, and the remaining 512 go straight to the system
    // allocator.
    for (std::size_t held = 0; held < 2 * kCachedBytesPerThread; held += 8192) {
        blocks.push_back(memory().xMalloc(8192));
    }
    const std::size_t atStart = heldBySystemAllocator();
    std::size_t returnedWhileRunning = 0;
    std::thread other([&blocks, &returnedWhileRunning] {
        const std::size_t before = heldBySystemAllocator();
        for (void *block : blocks) {
            memory().xFree(block);
        }
        returnedWhileRunning = before - heldBySystemAllocator();
    });
    // After the join the thread's cache has been destroyed and returnedWhileRunning can be read
    // without a race.
    other.join();
    // The thread kept its share of them and gave the rest back; its end gave back its share.
    EXPECT_GE(returnedWhileRunning, kCachedBytesPerThread * 9 / 10);
    // The tenth of slack either way leaves room for block headers and the system allocator's own
    // bookkeeping.
    EXPECT_LE(returnedWhileRunning, kCachedBytesPerThread * 11 / 10);
    EXPECT_GE(atStart - heldBySystemAllocator(), 2 * kCachedBytesPerThread * 9 / 10);
    const std::size_t afterEnd = heldBySystemAllocator();
    // Large blocks are never kept.
    void *large = memory().xMalloc(int(kCachedLargest) + 1);
    memory().xFree(large);
    EXPECT_LE(heldBySystemAllocator(), afterEnd + 64);
}

// A thread whose connection went idle gives back what it kept, and keeps blocks again after.
TEST(SqliteMemory, AThreadGivesBackWhatItKeptWhenAsked) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not report what it holds";
#endif
    std::thread worker([] {
        std::vector<void *> blocks;
        // 2 MiB is half the share, so all 512 blocks are kept and the release has a known amount
        // to give back.
        for (std::size_t held = 0; held < kCachedBytesPerThread / 2; held += 4096) {
            blocks.push_back(memory().xMalloc(4096));
        }
        for (void *block : blocks) {
            memory().xFree(block);
        }
        const std::size_t kept = heldBySystemAllocator();
        sqlite_memory::releaseThreadBlocks();
        EXPECT_GE(kept - heldBySystemAllocator(), kCachedBytesPerThread / 2 * 9 / 10);
        // The lists are empty after the release, so this block is fresh. Freeing it puts it at the
        // head of the 4096 class, which a request for 4000 also rounds to.
        void *first = memory().xMalloc(4096);
        memory().xFree(first);
        EXPECT_EQ(memory().xMalloc(4000), first);  // kept again as it was freed
        memory().xFree(first);
    });
    worker.join();
}

TEST(SqliteMemory, SqliteRunsOnItOnceStarted) {
    startSqlite();
    sqlite3_mem_methods inUse{};
    ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_GETMALLOC, &inUse), SQLITE_MISUSE);  // started: settings are closed
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    char *error = nullptr;
    // Fills 20000 rows with 500 characters each, then lengthens every body by one inside a
    // savepoint and rolls back. The sum checked below is 10,000,000; had the update survived it
    // would be 10,020,000. Undoing it makes SQLite save and restore many pages, which works the
    // allocator hard.
    const char *script =
        "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO t (body) SELECT printf('%0500d', i) FROM n;"
        "BEGIN; SAVEPOINT a; UPDATE t SET body = body || 'x'; ROLLBACK TO a; RELEASE a; COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, script, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(length(body)) FROM t", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(stmt, 0), 20000);
    EXPECT_EQ(sqlite3_column_int64(stmt, 1), 20000 * 500);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
#if !defined(__SANITIZE_ADDRESS__)
    // A block taken through SQLite has the size its class gives.
    void *block = sqlite3_malloc(1000);
    EXPECT_EQ(sqlite3_msize(block), roundedSize(1000));
    sqlite3_free(block);
#endif
}

}  // namespace
}  // namespace vantery::local_db
