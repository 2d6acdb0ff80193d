#pragma once

// A few threads shared by every encrypted database of the process for per-page crypto that
// the caller waits for (sealing a commit's frames, checking the pages a checkpoint copies).
// Internal to this library.

#include <cstddef>
#include <functional>

namespace vantery::local_db::cipher_detail {

// Runs `work` over [0, count) in ranges of at most `perRange` items, on the calling thread and
// whichever shared workers are free, and returns when every range is done: true when every call
// returned true. The calling thread takes ranges too, so the work finishes even when no worker
// runs (a process on one core has none).
bool shareWork(std::size_t count, std::size_t perRange, const std::function<bool(std::size_t, std::size_t)> &work);

// The cores this process may run on (a process pinned to two cores gets two).
unsigned usableCores();

// The helper threads shareWork may use besides the caller (0 on one core).
unsigned sharedWorkers();

}  // namespace vantery::local_db::cipher_detail
