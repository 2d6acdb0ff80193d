#pragma once

// The median and the 99th percentile of a benchmark's per-iteration times as counters, with the
// machine's load beside them. Benchmark code only.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "tests/support/load_average.h"

namespace vantery::test {

// `micros` as the counters p50_us and p99_us (sorted in place), and load1 unless the benchmark
// reports its load itself.
inline void reportPercentiles(benchmark::State &state, std::vector<double> &micros) {
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    if (!state.counters.count("load") && !state.counters.count("load1")) state.counters["load1"] = loadAverage();
}

}  // namespace vantery::test
