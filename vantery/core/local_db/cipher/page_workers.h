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

// As shareWork, and on the calling thread `ready(end)` each time the ranges before `end` are all
// done (end grows, the last call gives `count`), between the ranges the caller runs itself: the
// first items can be used while later ones are still being worked on. False when a call of
// either returned false (every range is still run).
// At most `mostHelpers` workers are woken (waking one costs the caller a few microseconds).
bool shareWorkInOrder(std::size_t count, std::size_t perRange,
                      const std::function<bool(std::size_t, std::size_t)> &work,
                      const std::function<bool(std::size_t)> *ready, unsigned mostHelpers = ~0u);

// The cores this process may run on (a process pinned to two cores gets two).
unsigned usableCores();

// The helper threads shareWork may use besides the caller (0 on one core).
unsigned sharedWorkers();

}  // namespace vantery::local_db::cipher_detail
