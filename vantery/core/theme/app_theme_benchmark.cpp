#include <benchmark/benchmark.h>

#include <QtGui/QGuiApplication>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/theme/app_theme.h"

namespace {

// Building the light theme of a seed that no cache has seen: an organisation switch.
void BM_ThemeFromNewSeed(benchmark::State &state) {
    quint32 next = 0x102030;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        next = (next * 2654435761u + 12345u) & 0xFFFFFFu;
        auto theme = vantery::AppTheme::light(0xFF000000u | next);
        benchmark::DoNotOptimize(theme);
    }
}
BENCHMARK(BM_ThemeFromNewSeed)->Unit(benchmark::kMicrosecond);

// Only the colour scheme, without the palette and style sheet.
void BM_SchemeFromNewSeed(benchmark::State &state) {
    quint32 next = 0x405060;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        next = (next * 2654435761u + 12345u) & 0xFFFFFFu;
        auto scheme = vantery::ColorScheme::tonalSpot(0xFF000000u | next, true);
        benchmark::DoNotOptimize(scheme);
    }
}
BENCHMARK(BM_SchemeFromNewSeed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
