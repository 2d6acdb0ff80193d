#include "vantery/core/local_db/sqlite_start/sqlite_memory.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantery::local_db {

namespace sqlite_memory {
namespace {

// Each block starts with a header holding its usable size; 16 bytes keep the block as aligned
// as the system allocator's.
constexpr std::size_t kHeader = 16;
// Size classes: 16-byte steps up to 512 bytes, then 256-byte steps up to kCachedLargest.
constexpr std::size_t kFineStep = 16;
constexpr std::size_t kFineLargest = 512;
constexpr std::size_t kCoarseStep = 256;
constexpr std::size_t kFineClasses = kFineLargest / kFineStep;
constexpr std::size_t kClasses = kFineClasses + (kCachedLargest - kFineLargest) / kCoarseStep;

std::size_t classOf(std::size_t rounded) {
    if (rounded <= kFineLargest) {
        return rounded / kFineStep - 1;
    }
    return kFineClasses + (rounded - kFineLargest) / kCoarseStep - 1;
}

struct FreeBlock {
    FreeBlock *next;
};

// One thread's lists. Blocks freed on another thread than the one that took them simply join
// that thread's lists: any block of a class serves any request of it.
struct ThreadCache {
    std::array<FreeBlock *, kClasses> heads{};
    std::size_t bytes = 0;

    ~ThreadCache() { clear(); }

    void clear() {
        for (FreeBlock *&head : heads) {
            while (head) {
                FreeBlock *next = head->next;
                std::free(reinterpret_cast<char *>(head) - kHeader);
                head = next;
            }
        }
        bytes = 0;
    }
};

// Set once the thread's cache is gone: SQLite may still free memory from another
// thread-local's destructor then, which goes straight back.
thread_local bool cacheGone = false;

struct CacheOwner {
    ThreadCache cache;
    ~CacheOwner() { cacheGone = true; }
};

ThreadCache *threadCache() {
    if (cacheGone) {
        return nullptr;
    }
    thread_local CacheOwner owner;
    return &owner.cache;
}

std::size_t &sizeOf(void *block) { return *reinterpret_cast<std::size_t *>(static_cast<char *>(block) - kHeader); }

void *takeFresh(std::size_t rounded) {
    void *raw = std::malloc(kHeader + rounded);
    if (!raw) {
        return nullptr;
    }
    void *block = static_cast<char *>(raw) + kHeader;
    sizeOf(block) = rounded;
    return block;
}

void *memMalloc(int n) {
    if (n <= 0) {
        return nullptr;
    }
    const std::size_t rounded = roundedSize(std::size_t(n));
    if (rounded <= kCachedLargest) {
        if (ThreadCache *cache = threadCache()) {
            FreeBlock *&head = cache->heads[classOf(rounded)];
            if (head) {
                FreeBlock *block = head;
                head = block->next;
                cache->bytes -= rounded;
                return block;
            }
        }
    }
    return takeFresh(rounded);
}

void memFree(void *block) {
    if (!block) {
        return;
    }
    const std::size_t size = sizeOf(block);
    if (size <= kCachedLargest) {
        ThreadCache *cache = threadCache();
        if (cache && cache->bytes + size <= kCachedBytesPerThread) {
            FreeBlock *&head = cache->heads[classOf(size)];
            auto *freed = static_cast<FreeBlock *>(block);
            freed->next = head;
            head = freed;
            cache->bytes += size;
            return;
        }
    }
    std::free(static_cast<char *>(block) - kHeader);
}

void *memRealloc(void *block, int n) {
    if (!block) {
        return memMalloc(n);
    }
    if (n <= 0) {
        memFree(block);
        return nullptr;
    }
    const std::size_t old = sizeOf(block);
    const std::size_t rounded = roundedSize(std::size_t(n));
    if (rounded == old) {
        return block;
    }
    if (old > kCachedLargest && rounded > kCachedLargest) {
        // Large blocks grow in place where the system allocator can.
        void *raw = std::realloc(static_cast<char *>(block) - kHeader, kHeader + rounded);
        if (!raw) {
            return nullptr;
        }
        void *moved = static_cast<char *>(raw) + kHeader;
        sizeOf(moved) = rounded;
        return moved;
    }
    void *fresh = memMalloc(n);
    if (!fresh) {
        return nullptr;  // SQLite keeps the old block, as realloc's contract has it
    }
    std::memcpy(fresh, block, old < rounded ? old : rounded);
    memFree(block);
    return fresh;
}

int memSize(void *block) { return block ? int(sizeOf(block)) : 0; }

int memRoundup(int n) { return n <= 0 ? 0 : int(roundedSize(std::size_t(n))); }

int memInit(void *) { return SQLITE_OK; }

void memShutdown(void *) {}

}  // namespace

void releaseThreadBlocks() {
    if (ThreadCache *cache = threadCache()) {
        cache->clear();
    }
}

std::size_t roundedSize(std::size_t n) {
    // Blocks too large to be kept need no class: only the header's alignment.
    const std::size_t step = n > kFineLargest && n <= kCachedLargest ? kCoarseStep : kFineStep;
    return (n + step - 1) / step * step;
}

}  // namespace sqlite_memory

const sqlite3_mem_methods &cachingSqliteMemory() {
    static const sqlite3_mem_methods methods{
        &sqlite_memory::memMalloc,  &sqlite_memory::memFree, &sqlite_memory::memRealloc,
        &sqlite_memory::memSize,    &sqlite_memory::memRoundup, &sqlite_memory::memInit,
        &sqlite_memory::memShutdown, nullptr,
    };
    return methods;
}

}  // namespace vantery::local_db
