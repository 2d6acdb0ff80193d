#pragma once

struct sqlite3_pcache_methods2;

namespace vantery::local_db {

// SQLite's own page cache behind a thin layer that spares each commit a walk over the whole
// cache. When SQLite splits a B-tree page it swaps page numbers through the number of the
// page holding the file's lock bytes (page 262,145 at 4 KiB pages), and its cache keeps
// that as the highest number it ever held; every later commit then asks to drop the pages
// past the end of the file, and the cache walks all its slots to find none (about half a
// millisecond per commit with a 64 MiB cache). This layer keeps its own bound on the
// numbers the cache holds, counting a page parked on the swap number until it moves on, and
// passes a drop on only when some page may lie past the bound.
//
// `inner` is the cache the layer wraps (SQLite's default, read before it is replaced); the
// methods returned hold on to it. Install with SQLITE_CONFIG_PCACHE2 before SQLite starts.
const sqlite3_pcache_methods2 &boundedPageCache(const sqlite3_pcache_methods2 &inner);

}  // namespace vantery::local_db
