/*
 * Measures how long it takes to find a language table and to get plain, plural and select texts
 * from it. Some benchmarks build the table before the loop, so just the text call is timed; the
 * two LookupAnd ones find it again on each pass, as a caller that keeps no table would.
 */
#include <benchmark/benchmark.h>

#include "tests/support/bench_percentiles.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace {

using vantery::AppLocalizations;
using vantery::Locale;
using vantery::lookupAppLocalizations;

// Built once before main, so making the Locale is in no lap.
const Locale kEnglish(QStringLiteral("en"));

void BM_LookupTable(benchmark::State &state) {
    vantery::test::Laps laps(state, 1000);
    for (auto _ : state) {
        // Declared before t, so it is destroyed after it and t's destruction falls within its
        // lifetime.
        auto lap = laps.lap();
        AppLocalizations t = lookupAppLocalizations(kEnglish);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_LookupTable);

void BM_PlainText(benchmark::State &state) {
    const AppLocalizations t = lookupAppLocalizations(kEnglish);
    vantery::test::Laps laps(state, 10000);
    for (auto _ : state) {
        auto lap = laps.lap();
        QString s = t.commonCancel();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PlainText);

void BM_LookupAndPlainText(benchmark::State &state) {
    vantery::test::Laps laps(state, 1000);
    for (auto _ : state) {
        auto lap = laps.lap();
        // The temporary table lives until the end of this statement, so destroying it is part of
        // the cost.
        QString s = lookupAppLocalizations(kEnglish).commonCancel();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_LookupAndPlainText);

void BM_PluralWithGroupedNumber(benchmark::State &state) {
    const AppLocalizations t = lookupAppLocalizations(kEnglish);
    qint64 n = 1234;
    vantery::test::Laps laps(state, 100);
    for (auto _ : state) {
        auto lap = laps.lap();
        QString s = t.pollsVoteCount(n);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PluralWithGroupedNumber);

void BM_PluralFrench(benchmark::State &state) {
    // No French table yet: the French name still brings French plural and number rules.
    const AppLocalizations t(QStringLiteral("fr"));
    // Seven digits need two group separators.
    qint64 n = 1234567;
    vantery::test::Laps laps(state, 100);
    for (auto _ : state) {
        auto lap = laps.lap();
        QString s = t.pollsVoteCount(n);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PluralFrench);

void BM_Select(benchmark::State &state) {
    const AppLocalizations t = lookupAppLocalizations(kEnglish);
    // The prefix makes the select look after the dot. BM_LookupAndSelect passes a bare "guest", so
    // the two differ by more than the lookup.
    const QString role = QStringLiteral("OrgRole.admin");
    vantery::test::Laps laps(state, 1000);
    for (auto _ : state) {
        auto lap = laps.lap();
        QString s = t.orgsRole(role);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Select);

void BM_LookupAndSelect(benchmark::State &state) {
    const QString role = QStringLiteral("guest");
    vantery::test::Laps laps(state, 1000);
    for (auto _ : state) {
        auto lap = laps.lap();
        QString s = lookupAppLocalizations(kEnglish).orgsRole(role);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_LookupAndSelect);

}  // namespace

BENCHMARK_MAIN();
