// An encrypted organisation database of 50,000 work items in 50 projects (each with a workflow
// of three statuses and one type) and 100,000 messages: one read of the targets of 500
// references (the lookup's rebuild), and the device's key suggestions for a key and a "#"
// search. Reports the median and the 99th percentile. Run: work_refs_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/models/chat/work_keys.h"
#include "vantery/features/work/data/work_config_reads.h"
#include "vantery/features/work/data/work_key_suggestions.h"
#include "vantery/features/work/data/work_ref_targets.h"

namespace vantery::work {
namespace {

constexpr int kItems = 50000;
// The seeding of items and the building of references write this 50 as a literal, so a change here
// has to be made there too.
constexpr int kProjects = 50;

// The order of statements matters: workflows, project types and statuses are inserted by selecting
// from projects, and would come out empty if the projects were not there yet.
QCoro::Task<void> seed(local_db::OrgDatabase &db) {
    auto messages = test::seedBenchMessages(db, 100000);
    co_await std::move(messages);
    // Counts from 0 up to the bound, hence kProjects - 1, giving p-00 to p-49. i % 40 puts
    // projects 0 and 40 in the same channel.
    auto projects = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO projects (id, org_id, channel_id, key, estimate_scale) "
                       "SELECT printf('p-%02d', i), 'org', printf('conv-%02d', i % 40), printf('P%02d', i), 'points' FROM n"),
        {qint64(kProjects - 1)});
    co_await std::move(projects);
    auto types = db.customStatement(QStringLiteral("INSERT INTO work_item_types (id, name) VALUES ('t-task', 'Task')"));
    co_await std::move(types);
    auto workflows = db.customStatement(QStringLiteral(
        "INSERT INTO workflows (id, project_id) SELECT 'w-' || id, id FROM projects; "));
    co_await std::move(workflows);
    auto projectTypes = db.customStatement(QStringLiteral(
        "INSERT INTO project_types (id, project_id, type_id, workflow_id) SELECT 'pt-' || id, id, 't-task', 'w-' || id "
        "FROM projects"));
    co_await std::move(projectTypes);
    for (const char *category : {"not_started", "started", "done"}) {
        // ?1 is bound once and used for the id, name and category. For "started" and p-07 the id
        // is s-started-p-07, the form the item rows refer to.
        auto statuses = db.customStatement(
            QStringLiteral("INSERT INTO workflow_statuses (id, project_id, workflow_id, name, category, position) "
                           "SELECT 's-' || ?1 || '-' || id, id, 'w-' || id, ?1, ?1, 0 FROM projects"),
            {QString::fromLatin1(category)});
        co_await std::move(statuses);
    }
    // Item 107 becomes w-000107 in project p-07 with number 107 / 50 + 1 = 3, so a project holds
    // the numbers 1 to 1000.
    auto items = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, "
                       "title) SELECT printf('w-%06d', i), 'org', printf('p-%02d', i % 50), i / 50 + 1, 't-task', "
                       "printf('s-started-p-%02d', i % 50), 'started', printf('Écran item %d of the release', i) FROM n"),
        {qint64(kItems - 1)});
    co_await std::move(items);
}

// A static local: the first benchmark to ask pays for the seeding, before its timed loop, and
// later ones share the database.
test::BenchOrgDb &store() {
    static test::BenchOrgDb db(seed);
    return db;
}

void BM_LookupReadOf500References(benchmark::State &state) {
    test::BenchOrgDb &bench = store();
    QList<WorkRef> refs;
    // 500 items of ten projects, and a few the device cannot read.
    for (int i = 0; i < 490; ++i) {
        // i = 123 gives item 3 + 50 * 12 = 603, which is number 13 of project 3. The references
        // thus cover projects 0 to 9 with 49 items each.
        const int item = (i % 10) + 50 * (i / 10);
        refs.append(WorkRef{QStringLiteral("P%1").arg(item % 50, 2, 10, QLatin1Char('0')), item / 50 + 1,
                            QStringLiteral("w-%1").arg(item, 6, 10, QLatin1Char('0')), WorkRefKind::item});
    }
    // Without an id these add nothing to the item query and come back as noAccess.
    for (int i = 0; i < 10; ++i) refs.append(WorkRef{QStringLiteral("ZZ"), i + 1, std::nullopt, WorkRefKind::item});
    // Arg 1: with the configurations kept between reads, as the live lookup reads again after a
    // change of items; arg 0: every read cold.
    const auto configs = state.range(0) == 1 ? std::make_shared<WorkConfigCache>(*bench.db) : nullptr;
    std::vector<double> micros;
    for (auto _ : state) {
        // Timed by hand because percentiles need the single samples, not a mean over the run.
        QElapsedTimer t;
        t.start();
        const WorkRefTargets targets = test::await(readWorkRefTargets(bench.db, refs, configs));
        micros.push_back(double(t.nsecsElapsed()) / 1000.0);
        benchmark::DoNotOptimize(targets.size());
    }
    test::reportPercentiles(state, micros);
}

void BM_DeviceKeySuggestions(benchmark::State &state) {
    test::BenchOrgDb &bench = store();
    const bool hash = state.range(0) == 1;
    // Both searches hit many rows: "écran" is in the title of all 1,000 items of p-07 once case is
    // folded, and 112 of their numbers start with 1 (1, 10 to 19, 100 to 199 and 1000).
    const QString text = hash ? QStringLiteral("écran") : QStringLiteral("P07-1");
    const WorkKeyQuery query{hash ? WorkKeyTrigger::hash : WorkKeyTrigger::key, 0, int(text.size()), text,
                             hash ? std::nullopt : std::optional<QString>(QStringLiteral("P07"))};
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const WorkKeySuggestions s =
            test::await(suggestWorkKeysFromDevice(*bench.db, query, QStringLiteral("p-07")));
        micros.push_back(double(t.nsecsElapsed()) / 1000.0);
        benchmark::DoNotOptimize(s.items.size());
    }
    test::reportPercentiles(state, micros);
}

}  // namespace

// A fixed iteration count fixes the number of samples: with 200 of them, the 99th percentile rests
// on the two or three slowest.
BENCHMARK(BM_LookupReadOf500References)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceKeySuggestions)->Arg(0)->Arg(1)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace vantery::work

int main(int argc, char **argv) {
    // Qt's event loop needs an application object, so it is created before any benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
