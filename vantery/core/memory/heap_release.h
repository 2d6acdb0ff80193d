#pragma once

// glibc keeps what the app frees inside its heaps, so the resident size stays at its high-water
// mark after a burst (a long history paged in, a conversation let go). These hand the free pages
// back to the system once the burst is over.

namespace vantery {

// Asks for a release a moment from now; asks made meanwhile join it. UI thread only.
void releaseFreedMemorySoon();

}  // namespace vantery
