// An encrypted organisation database holding 50,000 work items in 20 projects: one page of 100
// items of a project's backlog (the repository's statement: section, rank-then-id paging) and a
// local create (the item row and its outbox entry in one transaction, rank after the last).
// Reports the median and the 99th percentile. Run: work_benchmark
#include <benchmark/benchmark.h>

#include <ctime>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_filter_compiler.h"
#include "vantery/features/work/data/work_item_store.h"

namespace vantery::work {
namespace {

// CPU time of every thread of the process (the database worker's included), in milliseconds.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

constexpr int kStored = 50000;

constexpr int kProjects = 20;

QCoro::Task<void> seed(local_db::OrgDatabase &db) {
    auto projects = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19) "
        "INSERT INTO projects (id, org_id, channel_id, key) SELECT printf('p-%02d', i), 'org', printf('c-%02d', i), "
        "printf('K%02d', i) FROM n"));
    co_await std::move(projects);
    // Every project uses one type with a workflow of three statuses.
    const QStringList config{
        QStringLiteral("INSERT INTO work_item_types (id, name) VALUES ('task', 'Task')"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19) "
                       "INSERT INTO project_types (id, project_id, type_id, workflow_id) "
                       "SELECT printf('pt-%02d', i), printf('p-%02d', i), 'task', printf('wf-%02d', i) FROM n"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19) "
                       "INSERT INTO workflows (id, project_id) SELECT printf('wf-%02d', i), printf('p-%02d', i) FROM n"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59) "
                       "INSERT INTO workflow_statuses (id, project_id, workflow_id, name, category, position, "
                       "is_initial) SELECT printf('st-%02d', i), printf('p-%02d', i / 3), printf('wf-%02d', i / 3), "
                       "'Status', CASE i % 3 WHEN 0 THEN 'not_started' WHEN 1 THEN 'started' ELSE 'done' END, i % 3, "
                       "i % 3 = 0 FROM n")};
    for (const QString &sql : config) {
        auto step = db.customStatement(sql);
        co_await std::move(step);
    }
    auto sprints = db.customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
        "INSERT INTO sprints (id, project_id, state) SELECT printf('sp-%02d', i), printf('p-%02d', i % 20), "
        "CASE WHEN i < 20 THEN 'completed' ELSE 'active' END FROM n"));
    co_await std::move(sprints);
    // Ranks are three-character texts, spread so that every project's items interleave. Each row
    // has 0 to 4 of 12 labels and its own values of three custom fields (a person, a number and a
    // date), so the readers' caches of list and map cells do not hit on every row; due dates lie
    // around today and every row changed within the last day.
    auto items = db.customStatement(
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?), "
            "r(i, j, a, c) AS (SELECT i, i / 20, (i / 20) % 12, ((i / 20) * 7 + i) % 5 FROM n) "
            "INSERT INTO work_items (id, org_id, project_id, number, type_id, status_id, status_category, title, "
            "priority, reporter_id, sprint_id, label_ids, custom, due_date, rank, version, created_at, updated_at, "
            "local_state, fetched_at) "
            "SELECT printf('w-%08d', i), 'org', printf('p-%02d', i % 20), j + 1, 'task', 's1', "
            "CASE i % 4 WHEN 0 THEN 'done' WHEN 1 THEN 'started' ELSE 'not_started' END, "
            "printf('Item %d of the plan', i), CASE j % 3 WHEN 0 THEN 'medium' WHEN 1 THEN 'high' ELSE 'low' END, "
            "'me', "
            "CASE i % 5 WHEN 0 THEN printf('sp-%02d', 20 + i % 20) WHEN 1 THEN printf('sp-%02d', i % 20) END, "
            "CASE c WHEN 0 THEN '[]' "
            "WHEN 1 THEN json_array(printf('l%d', 1 + a)) "
            "WHEN 2 THEN json_array(printf('l%d', 1 + a), printf('l%d', 1 + (a + 3) % 12)) "
            "WHEN 3 THEN json_array(printf('l%d', 1 + a), printf('l%d', 1 + (a + 3) % 12), printf('l%d', 1 + (a + 6) % 12)) "
            "ELSE json_array(printf('l%d', 1 + a), printf('l%d', 1 + (a + 3) % 12), printf('l%d', 1 + (a + 6) % 12), "
            "printf('l%d', 1 + (a + 9) % 12)) END, "
            "json_object('aaaaaaaa-0000-4000-8000-000000000001', CASE j % 3 WHEN 0 THEN 'me' WHEN 1 THEN 'someone' END, "
            "'aaaaaaaa-0000-4000-8000-000000000002', j % 7, "
            "'aaaaaaaa-0000-4000-8000-000000000003', date('2023-12-01', printf('+%d days', j % 400))), "
            "date('now', printf('%+d days', j % 42 - 14)), "
            "printf('a%s', substr('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"
            "klmnopqrstuvwxyz', 1 + (i / 20) % 62, 1) || printf('%04d', i / 1240)), 1, "
            "1700000000000000 + i, (strftime('%s', 'now') - i % 86400) * 1000000, 'synced', 1 FROM r"),
        {qint64(kStored - 1)});
    co_await std::move(items);
}

struct Fixture : test::BenchOrgDb {
    std::unique_ptr<LocalWorkItemRepository> repo;

    Fixture() : BenchOrgDb(seed) {
        std::shared_ptr<outbox::Outbox> box = queue;
        WorkRepositoryDeps deps{db, [box] { return box; }, {}, QStringLiteral("org"),
                                [] { return WorkActor{QStringLiteral("me"), false, false}; },
                                [] { return false; }, {}, {}, {}};
        repo = std::make_unique<LocalWorkItemRepository>(std::move(deps));
    }
};

// Pages through a project's backlog (open items without an active sprint), 100 at a time.
void BM_ProjectBacklogPage(benchmark::State &state) {
    Fixture f;
    std::vector<double> micros;
    std::optional<WorkPageAfter> after;
    int n = 0;
    for (auto _ : state) {
        const QString project = QStringLiteral("p-%1").arg(n++ % kProjects, 2, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        const QList<WorkItemSummary> page = test::await(
            f.repo->projectItems(project, WorkCondition{}, WorkSection(WorkBacklogSection{false}), after, 100));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        after = page.size() == 100 && n % 5 != 0 ? std::optional(WorkPageAfter{page.last().id, page.last().rank})
                                                  : std::nullopt;
        benchmark::DoNotOptimize(page.size());
    }
    test::reportPercentiles(state, micros);
}

// A project's whole list page of 100 by rank, without a section.
void BM_ProjectListPage(benchmark::State &state) {
    Fixture f;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        const QString project = QStringLiteral("p-%1").arg(n++ % kProjects, 2, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        const QList<WorkItemSummary> page =
            test::await(f.repo->projectItems(project, WorkCondition{}, std::nullopt, std::nullopt, 100));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        benchmark::DoNotOptimize(page.size());
    }
    test::reportPercentiles(state, micros);
}

void BM_LocalCreate(benchmark::State &state) {
    Fixture f;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        WorkItemDraft draft;
        draft.projectId = QStringLiteral("p-%1").arg(n++ % kProjects, 2, 10, QLatin1Char('0'));
        draft.typeId = QStringLiteral("task");
        draft.title = QStringLiteral("A new item from the list");
        QElapsedTimer timer;
        timer.start();
        test::await(f.repo->create(draft));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    test::reportPercentiles(state, micros);
}

// A filter holding every kind of clause.
WorkFilter everyClauseFilter() {
    return WorkFilter::fromJson(Json::parse(R"({
        "projects": ["p-03"], "types": ["task"], "status_categories": ["not_started", "started"],
        "statuses": ["s1"], "assignees": ["me", "none"], "reporters": ["me"], "watching": false,
        "labels": {"any": ["l1", "l3"], "all": ["l2"]}, "priority": ["medium", "high"], "sprint": "active",
        "release": "none", "due": {"after": "-2w", "before": "+4w"}, "updated": {"after": "-30d"},
        "custom": {"aaaaaaaa-0000-4000-8000-000000000001": {"in": ["me", "none"], "min": 1, "after": "2024-01-01",
                   "checked": false}},
        "text": "plan item"})"));
}

void BM_CompileEveryClause(benchmark::State &state) {
    const LocalWorkFilterCompiler compiler;
    const WorkFilter filter = everyClauseFilter();
    const QDateTime now = QDateTime::currentDateTime();
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        WorkCondition c = compiler.compile(filter, now, QStringLiteral("me"));
        benchmark::DoNotOptimize(c.sql.size());
    }
}

// A filter as a view holds it (open items, two assignees, one label) run over one project with
// its read (compile, select and summaries: read_p50) and an in-memory sort by priority and title.
void BM_FilterAndSortProject(benchmark::State &state) {
    Fixture f;
    const LocalWorkFilterCompiler compiler;
    const WorkFilter filter = WorkFilter::fromJson(Json::parse(
        R"({"status_categories": ["not_started", "started"], "assignees": ["me", "none"],
            "labels": {"any": ["l1"]}, "priority": ["medium", "high", "none"]})"));
    const WorkSort sort{{WorkSortKey{QStringLiteral("priority"), true}, WorkSortKey{QStringLiteral("title"), false}}};
    std::vector<double> micros;
    std::vector<double> readMicros;
    std::vector<double> sortMicros;
    int n = 0;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        const QString project = QStringLiteral("p-%1").arg(n++ % kProjects, 2, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        const WorkCondition condition = compiler.compile(filter, QDateTime::currentDateTime(), QStringLiteral("me"));
        LocalWorkItemRepository::Statement s = LocalWorkItemRepository::projectItemsStatement(
            project, condition, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        // As the repository reads: rows become summaries on the database thread.
        QList<WorkItemSummary> items = test::await(selectSummaries(*f.db, std::move(s.sql), std::move(s.args)));
        const qint64 mapped = timer.nsecsElapsed();
        const QList<WorkItemSummary> sorted = sortWorkItems(std::move(items), sort, WorkSortContext{});
        const qint64 done = timer.nsecsElapsed();
        micros.push_back(double(done) / 1000.0);
        readMicros.push_back(double(mapped) / 1000.0);
        sortMicros.push_back(double(done - mapped) / 1000.0);
        benchmark::DoNotOptimize(sorted.size());
        state.counters["rows"] = double(sorted.size());
    }
    state.counters["process_cpu_us"] = (processCpuMs() - cpuBefore) * 1000.0 / double(state.iterations());
    test::reportPercentiles(state, micros);
    const auto median = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["read_p50_us"] = median(readMicros);
    state.counters["sort_p50_us"] = median(sortMicros);
}

// Every kind of clause at once, with values that rows of each project meet, over a project's
// 2,500 items, sorted by priority and title.
WorkFilter everyClauseMatching(const QString &project, const char *text = "plan item") {
    Json filter = Json::parse(R"({
        "types": ["task"], "status_categories": ["not_started", "started", "done"],
        "statuses": ["s1"], "assignees": ["me", "none"], "reporters": ["me"], "watching": false,
        "labels": {"any": ["l1", "l2", "l3", "l4", "l5", "l6"], "all": ["l4"]}, "priority": ["medium", "high"],
        "sprint": "none", "release": "none", "due": {"after": "-2w", "before": "+4w"}, "updated": {"after": "-30d"},
        "custom": {"aaaaaaaa-0000-4000-8000-000000000001": {"in": ["me", "none"], "checked": false},
                   "aaaaaaaa-0000-4000-8000-000000000002": {"min": 1},
                   "aaaaaaaa-0000-4000-8000-000000000003": {"after": "2024-01-01"}},
        "text": "plan item"})");
    filter["projects"] = Json::array({project.toStdString()});
    filter["text"] = text;
    return WorkFilter::fromJson(filter);
}

// The text of the filter: "plan item" is in every seeded title (its full-text match lists all
// 50,000 items before the project's rows are checked); "plan 12" is in 1,111 of them.
void everyClauseFilterAndSort(benchmark::State &state, const char *text) {
    Fixture f;
    const LocalWorkFilterCompiler compiler;
    const WorkSort sort{{WorkSortKey{QStringLiteral("priority"), true}, WorkSortKey{QStringLiteral("title"), false}}};
    std::vector<double> micros;
    double rows = 0;
    int n = 0;
    for (auto _ : state) {
        // Projects whose items are outside sprints (see the seed: i % 5 of 2, 3 or 4).
        static constexpr int kOutsideSprints[] = {2, 3, 4, 7, 8, 9, 12, 13, 14, 17, 18, 19};
        const int which = kOutsideSprints[n++ % 12];
        const QString project = QStringLiteral("p-%1").arg(which, 2, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        const WorkCondition condition =
            compiler.compile(everyClauseMatching(project, text), QDateTime::currentDateTime(), QStringLiteral("me"));
        LocalWorkItemRepository::Statement s = LocalWorkItemRepository::projectItemsStatement(
            project, condition, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        QList<WorkItemSummary> items = test::await(selectSummaries(*f.db, std::move(s.sql), std::move(s.args)));
        const QList<WorkItemSummary> sorted = sortWorkItems(std::move(items), sort, WorkSortContext{});
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        rows += double(sorted.size());
        benchmark::DoNotOptimize(sorted.size());
    }
    state.counters["rows"] = rows / double(state.iterations());
    test::reportPercentiles(state, micros);
}

void BM_EveryClauseFilterAndSort(benchmark::State &state) { everyClauseFilterAndSort(state, "plan item"); }
void BM_EveryClauseNarrowTextFilterAndSort(benchmark::State &state) { everyClauseFilterAndSort(state, "plan 12"); }
// The same rows without the text clause: what the full-text match adds to the wide case.
void BM_EveryClauseButTextFilterAndSort(benchmark::State &state) { everyClauseFilterAndSort(state, ""); }

BENCHMARK(BM_CompileEveryClause)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EveryClauseNarrowTextFilterAndSort)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EveryClauseFilterAndSort)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EveryClauseButTextFilterAndSort)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterAndSortProject)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectListPage)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectBacklogPage)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalCreate)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantery::work

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
