// An item link resolved from the device, as the wide window's redirect does it: the projects
// switch, the item and its project read from an encrypted organisation database of 50,000 items
// in 20 projects, and the channel's remembered tab. p50 and p99 per link.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/bench_work_items.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_hub/application/item_link.h"

namespace {

using namespace vantery;
using namespace vantery::work;

constexpr int kItems = 50000;

QCoro::Task<void> seedItems(local_db::OrgDatabase &db) {
    // The recursive query counts i from 0 to 19, giving projects p-00 to p-19 with channels c-00
    // to c-19 and keys K00 to K19. The count agrees with the 20 passed to seedBenchWorkItems
    // below.
    const QStringList sql{
        QStringLiteral("INSERT INTO org_features (id, org_id, feature) VALUES ('f1', 'org', 'projects')"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19) "
                       "INSERT INTO projects (id, org_id, channel_id, key, template_key) SELECT printf('p-%02d', i), "
                       "'org', printf('c-%02d', i), printf('K%02d', i), 'software_kanban' FROM n"),
        QStringLiteral("INSERT INTO work_item_types (id, name) VALUES ('task', 'Task')"),
    };
    for (const QString &s : sql) {
        auto step = db.customStatement(s);
        co_await std::move(step);
    }
    auto items = test::seedBenchWorkItems(db, kItems, 20);
    co_await std::move(items);
}

void BM_ItemLinkRedirectFromTheDevice(benchmark::State &state) {
    test::BenchOrgDb f(seedItems);
    auto items = test::benchItemRepository(f);
    std::shared_ptr<local_db::OrgDatabase> db = f.db;
    std::vector<ProviderOverride> o;
    o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(items)));
    o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org"))));
    // Whatever organisation id is asked for, the answer is the one seeded database.
    o.push_back(local_db::orgDbProvider.overrideWith([db](Ref &, const QString &) { return db; }));
    o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
    o.push_back(prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(std::make_shared<MemoryPrefsStore>())));
    ProviderContainer container(std::move(o));
    std::vector<double> micros;
    int n = 0;
    int missed = 0;
    for (auto _ : state) {
        // Steps through the items in scattered order: n = 0, 1 and 7 give w-00000000, w-00007919
        // and w-00005433 (55433 mod 50000). 7919 shares no factor with 50000, so no id comes twice
        // within 50,000 links.
        const QString id = QStringLiteral("w-%1").arg((n++ * 7919) % kItems, 8, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        // The outer optional is empty until done arrives; the inner one is empty when the link
        // stays as it was.
        std::optional<std::optional<QString>> answer;
        auto *resolver = new work_hub::ItemLinkResolver(container, id, std::nullopt);
        QObject::connect(resolver, &work_hub::ItemLinkResolver::done,
                         [&answer](const std::optional<QString> &location) { answer = location; });
        resolver->start();
        // The resolver moves from read to read through zero timers, so it gets no further unless
        // events are processed here.
        test::processUntil([&answer] { return answer.has_value(); });
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // A link that ends early would look fast, so misses are counted and reported beside the
        // times.
        if (!answer || !*answer) ++missed;
        // Deleting the resolver and draining its events stay out of the benchmark's own timing;
        // the sample for the percentiles was already taken above.
        state.PauseTiming();
        delete resolver;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    test::reportPercentiles(state, micros);
    state.counters["not_redirected"] = missed;
}
// The fixed count gives 100 samples, so p99 rests on the slowest one or two links.
BENCHMARK(BM_ItemLinkRedirectFromTheDevice)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char **argv) {
    // Must exist before the benchmarks run, since timers and event processing depend on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
