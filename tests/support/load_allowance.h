#pragma once

// A latency a test promises ("the others see it within a second") holds on an idle machine; on a
// machine busy with other tests the same code takes longer without being wrong. The allowance
// scales such a bound by how much slower this machine runs at the moment, measured on the spot:
// how long a short busy loop takes in real time against the processor time it got, and the
// machine's run queue over the last minute per processor. An idle machine keeps the bound as it
// is.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "tests/support/load_average.h"

namespace vantery::test {

namespace detail {
inline double secondsOf(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
}  // namespace detail

// How many times slower than idle this machine runs now (1 when idle, at most 10).
inline double currentSlowdown() {
    const double wallStart = detail::secondsOf(CLOCK_MONOTONIC);
    const double cpuStart = detail::secondsOf(CLOCK_THREAD_CPUTIME_ID);
    volatile std::uint64_t sink = 1;
    while (detail::secondsOf(CLOCK_THREAD_CPUTIME_ID) - cpuStart < 0.02) {
        for (int i = 0; i < 10000; ++i) sink = sink * 6364136223846793005ull + 1442695040888963407ull;
    }
    const double wall = detail::secondsOf(CLOCK_MONOTONIC) - wallStart;
    const double cpu = std::max(detail::secondsOf(CLOCK_THREAD_CPUTIME_ID) - cpuStart, 1e-6);
    const double cores = double(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    return std::clamp(std::max(wall / cpu, loadAverage() / cores), 1.0, 10.0);
}

// `idleMs` scaled by the machine's slowdown now; printed, so that a failure shows the load.
inline double allowedMs(double idleMs, const char *what = "latency") {
    const double slowdown = currentSlowdown();
    std::printf("%s: allowed %.0f ms (%.0f ms idle, machine %.1fx slower now)\n", what, idleMs * slowdown, idleMs,
                slowdown);
    return idleMs * slowdown;
}

}  // namespace vantery::test
