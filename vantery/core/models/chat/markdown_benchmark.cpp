/*
 * Times parseMarkdown on one short, typical message and on seven 20,000-unit stress bodies built
 * by repeating a fragment. Inputs are built before the timed loops, so a lap covers just the parse
 * and the release of its result.
 */
#include <benchmark/benchmark.h>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/models/chat/markdown.h"

namespace {

using vantery::parseMarkdown;

// About 200 characters: emphasis, a link, a mention, code and a spoiler, as people write them.
const QString kTypical = QStringLiteral(
    "Hey [@Ann Lee](mention:0b6e7a3c-1f2d-4e5a-9b8c-7d6e5f4a3b2c), the **build** is _green_ again. "
    "See https://ci.example.com/runs/4821 and `make test`; ||release notes|| are in the [doc](https://a.b/x).");

// The worst bodies of 20,000 units for the scans that could go quadratic.
QString adversarial(int kind) {
    QString s;
    int n = 1;
    while (s.size() < 20000) {
        switch (kind) {
            case 0: s += QStringLiteral("[a](http://x"); break;
            // Backtick runs grow by one: 1, 2, 3 and so on up to 198. The cut then leaves 101
            // ticks of the 199th.
            case 1: s += QString(n++, QLatin1Char('`')) + QLatin1Char('a'); break;
            case 2: s += QStringLiteral("**_"); break;
            case 3: s += QStringLiteral("*a **"); break;
            case 4: s += QLatin1Char('*'); break;
            case 5: s += QStringLiteral("_a __"); break;
            case 6: s += QStringLiteral("||x ~~"); break;
        }
    }
    // Appending whole fragments can overshoot: case 0 adds 12 units at a time and reaches 20,004,
    // so the last four go.
    return s.left(20000);
}

void BM_ParseTypical(benchmark::State &state) {
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(parseMarkdown(kTypical));
    }
}
BENCHMARK(BM_ParseTypical);

void BM_ParseAdversarial(benchmark::State &state) {
    const QString body = adversarial(int(state.range(0)));
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        benchmark::DoNotOptimize(parseMarkdown(body));
    }
}
// The range must match the cases in adversarial: a kind without a case appends nothing, and its
// loop would never end.
BENCHMARK(BM_ParseAdversarial)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
