// From the open of an item to the first paint of its card, over an encrypted organisation
// database of 50,000 items: the item, its project and the configuration read on the database
// worker, then the card laid out and painted.

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/bench_work_items.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/presentation/item_overlay_host.h"
#include "vantery/l10n/l10n_scope.h"

namespace {

using namespace vantery;
using namespace vantery::work;

constexpr int kItems = 50000;

QCoro::Task<void> seedItems(local_db::OrgDatabase &db) { return test::seedBenchEngProject(db, kItems); }

void BM_ItemCardFirstPaint(benchmark::State &state) {
    test::BenchOrgDb f(seedItems);
    std::vector<ProviderOverride> o = test::benchWorkOverrides(f);
    ProviderContainer container(std::move(o));
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    window.resize(1440, 900);
    window.show();
    auto *host = new ItemCardHost(container, &window, {});
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("w-%1").arg((n++ * 7919) % kItems, 8, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        host->open(id, std::nullopt, std::nullopt, false);
        test::processUntil([host] { return host->detail() && !host->detail()->isLoading(); });
        benchmark::DoNotOptimize(window.grab());
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        host->close();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    test::reportPercentiles(state, micros);
}
BENCHMARK(BM_ItemCardFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
