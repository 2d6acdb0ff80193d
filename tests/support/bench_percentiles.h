#pragma once

// The median and the 99th percentile of a benchmark's per-iteration times as counters, with the
// machine's load beside them. Benchmark code only.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/load_average.h"

namespace vantery::test {

// The value at `percent` of `sorted` (ascending, not empty); 50 gives the upper of two middles.
inline double percentileOf(const std::vector<double> &sorted, int percent) {
    return sorted[std::min(sorted.size() - 1, sorted.size() * size_t(percent) / 100)];
}

// `micros` as the counters p50_us and p99_us (sorted in place), and load1 unless the benchmark
// reports its load itself.
inline void reportPercentiles(benchmark::State &state, std::vector<double> &micros) {
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = percentileOf(micros, 50);
        state.counters["p99_us"] = percentileOf(micros, 99);
    }
    if (!state.counters.count("load1")) state.counters["load1"] = loadAverage();
}

// `values` (sorted in place) as the counters `<name>_p50_<unit>` and `<name>_p99_<unit>`;
// none when there are no values.
inline void reportPercentilesAs(benchmark::State &state, const std::string &name, std::vector<double> &values,
                                const char *unit) {
    std::sort(values.begin(), values.end());
    if (!values.empty()) {
        state.counters[name + "_p50_" + unit] = percentileOf(values, 50);
        state.counters[name + "_p99_" + unit] = percentileOf(values, 99);
    }
}

// Times the passes of a benchmark's loop and reports them through reportPercentiles when it
// goes (after the loop):
//
//     test::Laps laps(state);
//     for (auto _ : state) {
//         auto lap = laps.lap();
//         ...                      // laps.pause() / laps.resume() instead of Pause/ResumeTiming
//     }
//
// A lap runs from lap() to the end of the pass. Passes far shorter than the clock's own cost
// are timed in groups of `group` (each sample the group's mean), so the clock does not become
// what is measured; at most `kMaxSamples` samples are kept.
class Laps {
public:
    static constexpr size_t kMaxSamples = size_t(1) << 20;

    explicit Laps(benchmark::State &state, std::int64_t group = 1) : state_(state), group_(std::max<std::int64_t>(1, group)) {}
    Laps(const Laps &) = delete;
    Laps &operator=(const Laps &) = delete;
    ~Laps() { reportPercentiles(state_, micros_); }

    class Lap {
    public:
        explicit Lap(Laps &laps) : laps_(laps) { laps_.begin(); }
        Lap(const Lap &) = delete;
        Lap &operator=(const Lap &) = delete;
        ~Lap() { laps_.end(); }

    private:
        Laps &laps_;
    };

    [[nodiscard]] Lap lap() { return Lap(*this); }

    // Leaves what follows out of the benchmark's time and out of the lap, until resume().
    void pause() {
        if (running_) {
            active_ += Clock::now() - from_;
            running_ = false;
        }
        state_.PauseTiming();
    }
    void resume() {
        state_.ResumeTiming();
        from_ = Clock::now();
        running_ = true;
    }

private:
    using Clock = std::chrono::steady_clock;

    void begin() {
        if (passes_ % group_ == 0) {
            active_ = {};
            from_ = Clock::now();
            running_ = true;
        }
    }
    void end() {
        if (++passes_ % group_ != 0) {
            return;
        }
        if (running_) {
            active_ += Clock::now() - from_;
        }
        if (micros_.size() < kMaxSamples) {
            micros_.push_back(std::chrono::duration<double, std::micro>(active_).count() / double(group_));
        }
    }

    benchmark::State &state_;
    const std::int64_t group_;
    std::int64_t passes_ = 0;
    bool running_ = false;
    Clock::time_point from_{};
    Clock::duration active_{};
    std::vector<double> micros_;
};

}  // namespace vantery::test
