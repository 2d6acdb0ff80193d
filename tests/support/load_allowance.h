#pragma once

// A latency the app aims for ("the others see it within a second") is a figure, not a pass mark:
// a smaller or busier machine takes longer without being wrong, so tests print it beside its goal
// and how busy the machine was (a short busy loop's real time against the processor time it got,
// and the run queue of the last minute per processor), and assert only what ends a hang.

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

// The processor time this thread has had, in milliseconds. A bound on it catches a slow
// algorithm (a quadratic walk takes seconds of it) and holds on a busy machine, which stretches
// real time but not the processor time a computation needs.
inline double threadCpuMs() { return detail::secondsOf(CLOCK_THREAD_CPUTIME_ID) * 1000.0; }

// Prints a measured latency beside its goal, with the machine's slowdown now.
inline void reportMs(const char *what, double ms, double goalMs) {
    std::printf("figure: %s %.0f ms (goal %.0f ms, machine %.1fx slower now)\n", what, ms, goalMs,
                currentSlowdown());
}

}  // namespace vantery::test
