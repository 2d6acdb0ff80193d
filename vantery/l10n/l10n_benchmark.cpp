#include <benchmark/benchmark.h>

#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace {

using vantery::AppLocalizations;
using vantery::Locale;
using vantery::lookupAppLocalizations;

const Locale kEnglish(QStringLiteral("en"));

void BM_LookupTable(benchmark::State &state) {
    for (auto _ : state) {
        AppLocalizations t = lookupAppLocalizations(kEnglish);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_LookupTable);

void BM_PlainText(benchmark::State &state) {
    const AppLocalizations t = lookupAppLocalizations(kEnglish);
    for (auto _ : state) {
        QString s = t.commonCancel();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PlainText);

void BM_LookupAndPlainText(benchmark::State &state) {
    for (auto _ : state) {
        QString s = lookupAppLocalizations(kEnglish).commonCancel();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_LookupAndPlainText);

void BM_PluralWithGroupedNumber(benchmark::State &state) {
    const AppLocalizations t = lookupAppLocalizations(kEnglish);
    qint64 n = 1234;
    for (auto _ : state) {
        QString s = t.pollsVoteCount(n);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PluralWithGroupedNumber);

void BM_PluralFrench(benchmark::State &state) {
    // No French table yet: the French name still brings French plural and number rules.
    const AppLocalizations t(QStringLiteral("fr"));
    qint64 n = 1234567;
    for (auto _ : state) {
        QString s = t.pollsVoteCount(n);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PluralFrench);

void BM_Select(benchmark::State &state) {
    const AppLocalizations t = lookupAppLocalizations(kEnglish);
    const QString role = QStringLiteral("OrgRole.admin");
    for (auto _ : state) {
        QString s = t.orgsRole(role);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Select);

void BM_LookupAndSelect(benchmark::State &state) {
    const QString role = QStringLiteral("guest");
    for (auto _ : state) {
        QString s = lookupAppLocalizations(kEnglish).orgsRole(role);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_LookupAndSelect);

}  // namespace

BENCHMARK_MAIN();
