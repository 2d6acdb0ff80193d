#pragma once

#include <cstddef>

struct sqlite3_mem_methods;

namespace vantery::local_db {

// SQLite's allocator: blocks of up to kCachedLargest bytes freed by a thread are kept in that
// thread's lists by size class (at most kCachedBytesPerThread in all) and handed out again
// without the system allocator. A write allocates often (this SQLite has no lookaside): a cell
// buffer per page split, a frame per trigger run, a page buffer per page read, a 1 KiB chunk
// of the in-memory statement journal per kilobyte of each page it saves, most of them above
// the sizes the system allocator keeps per thread.
const sqlite3_mem_methods &cachingSqliteMemory();

namespace sqlite_memory {
constexpr std::size_t kCachedLargest = 16384;
constexpr std::size_t kCachedBytesPerThread = std::size_t(4) << 20;
// The usable size a request of `n` bytes is given (what SQLite's xRoundup asks).
std::size_t roundedSize(std::size_t n);
// Gives the blocks the calling thread keeps back to the system allocator (a thread whose
// connection has gone idle); the thread keeps blocks again as it frees them.
void releaseThreadBlocks();
}  // namespace sqlite_memory

}  // namespace vantery::local_db
