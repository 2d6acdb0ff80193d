#include "vantery/core/local_db/sqlite_start/sqlite_page_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>

namespace vantery::local_db {

namespace {

// Where SQLite keeps its lock bytes: the page at this offset is never a database page, so
// SQLite borrows its number when it swaps two pages.
constexpr unsigned kLockByteOffset = 0x40000000u;

sqlite3_pcache_methods2 g_inner{};

struct BoundedCache {
    sqlite3_pcache *inner = nullptr;
    unsigned swapKey = 0;
    // No page above this number is in the inner cache, apart from those parked on swapKey.
    unsigned highestKey = 0;
    // Pages moved onto swapKey and not yet moved off it (a page dropped while parked keeps
    // its count, which only makes a drop go through when it need not).
    int parked = 0;
};

BoundedCache *bounded(sqlite3_pcache *cache) { return reinterpret_cast<BoundedCache *>(cache); }

int cacheInit(void *) { return g_inner.xInit ? g_inner.xInit(g_inner.pArg) : SQLITE_OK; }

void cacheShutdown(void *) {
    if (g_inner.xShutdown) {
        g_inner.xShutdown(g_inner.pArg);
    }
}

sqlite3_pcache *cacheCreate(int szPage, int szExtra, int bPurgeable) {
    auto *cache = new (std::nothrow) BoundedCache;
    if (!cache) {
        return nullptr;
    }
    cache->inner = g_inner.xCreate(szPage, szExtra, bPurgeable);
    if (!cache->inner) {
        delete cache;
        return nullptr;
    }
    cache->swapKey = szPage > 0 ? kLockByteOffset / unsigned(szPage) + 1 : 0;
    return reinterpret_cast<sqlite3_pcache *>(cache);
}

void cacheCachesize(sqlite3_pcache *cache, int nCachesize) { g_inner.xCachesize(bounded(cache)->inner, nCachesize); }

int cachePagecount(sqlite3_pcache *cache) { return g_inner.xPagecount(bounded(cache)->inner); }

sqlite3_pcache_page *cacheFetch(sqlite3_pcache *cache, unsigned key, int createFlag) {
    BoundedCache *c = bounded(cache);
    sqlite3_pcache_page *page = g_inner.xFetch(c->inner, key, createFlag);
    if (page) {
        c->highestKey = std::max(c->highestKey, key);
    }
    return page;
}

void cacheUnpin(sqlite3_pcache *cache, sqlite3_pcache_page *page, int discard) {
    g_inner.xUnpin(bounded(cache)->inner, page, discard);
}

void cacheRekey(sqlite3_pcache *cache, sqlite3_pcache_page *page, unsigned oldKey, unsigned newKey) {
    BoundedCache *c = bounded(cache);
    g_inner.xRekey(c->inner, page, oldKey, newKey);
    if (oldKey == c->swapKey && c->parked > 0) {
        --c->parked;
    }
    if (newKey == c->swapKey) {
        ++c->parked;
    } else {
        c->highestKey = std::max(c->highestKey, newKey);
    }
}

void cacheTruncate(sqlite3_pcache *cache, unsigned limit) {
    BoundedCache *c = bounded(cache);
    const bool parkedAbove = c->parked > 0 && c->swapKey >= limit;
    if (!parkedAbove && limit > c->highestKey) {
        return;  // nothing at or above `limit`
    }
    g_inner.xTruncate(c->inner, limit);
    if (limit > 0) {
        c->highestKey = std::min(c->highestKey, limit - 1);
    } else {
        c->highestKey = 0;
    }
    if (parkedAbove) {
        c->parked = 0;
    }
}

void cacheDestroy(sqlite3_pcache *cache) {
    BoundedCache *c = bounded(cache);
    g_inner.xDestroy(c->inner);
    delete c;
}

void cacheShrink(sqlite3_pcache *cache) { g_inner.xShrink(bounded(cache)->inner); }

const sqlite3_pcache_methods2 kBounded = {
    1,          nullptr,       cacheInit,   cacheShutdown,  cacheCreate,  cacheCachesize, cachePagecount,
    cacheFetch, cacheUnpin,    cacheRekey,  cacheTruncate,  cacheDestroy, cacheShrink,
};

}  // namespace

const sqlite3_pcache_methods2 &boundedPageCache(const sqlite3_pcache_methods2 &inner) {
    g_inner = inner;
    return kBounded;
}

}  // namespace vantery::local_db
