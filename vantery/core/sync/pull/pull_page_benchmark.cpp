// One sync_pull page of 500 message changes with their reactions, applied the way a pull
// round applies it, to an encrypted organisation database holding 100,000 messages.
// Run: sync_pull_benchmark. Time is wall time per page; CPU is the whole process's (the page is
// written on the database's own thread). Argument 0 is the encrypted database, 1 a plain SQLite
// file with the same settings, filled and paged alike, for the ratio between them. For medians:
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true (each repetition adds
// new pages; the stores grow by 15,000 messages per repetition of 30 pages).
// The full-text indexes are merged between pages by the idle merge steps, as while the next
// page is on its way: that time is left out of the page's and reported as merge_ms per page;
// page_p50_ms, page_p99_ms and page_max_ms are over the single pages of a repetition (p50_us and
// p99_us the same in microseconds), commit_* over their commits alone (the log written, and the
// checkpoint when it falls due). Bodies run from a word to a few paragraphs; reactions come
// from 25 people with six emoji.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/bench_dirs.h"
#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/access/background_executor.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/connection_setup.h"
#include "vantery/core/local_db/open/sqlite_steps.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/sync/pull/pull_bench_pages.h"
#include "vantery/core/sync/pull/pull_round.h"
#include "vantery/core/sync/pull/search_merge.h"

namespace vantery::sync {
namespace {

using local_db::OrgDatabase;

using bench::kPage;
using bench::kStored;

const bench::Ids &orderedIds() {
    static const bench::Ids ids(false);
    return ids;
}

struct Store {
    QTemporaryDir dir;
    std::shared_ptr<OrgDatabase> db;
    std::unique_ptr<SearchIndexMerger> merger;
};

Store *filled(bool encrypted) {
    auto *out = new Store;
    test::keptBenchDirs() << out->dir.path();
    const QString file = out->dir.filePath(QStringLiteral("org.db"));
    std::shared_ptr<local_db::QueryExecutor> executor;
    if (encrypted) {
        executor = local_db::openEncryptedExecutor(file, QByteArray(32, '\x5a'));
    } else {
        local_db::BackgroundConnectionOptions options;
        options.path = file;
        options.setup = bench::plainSetup;
        executor = local_db::createBackgroundExecutor(std::move(options));
    }
    out->db = std::make_shared<OrgDatabase>(executor, QStringLiteral("me"));
    test::await(out->db->ensureOpen());
    out->merger = std::make_unique<SearchIndexMerger>(out->db);
    bench::fill(*out->db, orderedIds(), [out] { test::await(out->merger->mergeUntilSettled()); });
    return out;
}

// Filled on first use, so a filtered run fills only the store it measures.
Store &store(bool encrypted = true) {
    if (encrypted) {
        static Store *sealed = filled(true);
        return *sealed;
    }
    static Store *plain = filled(false);
    return *plain;
}

// The next new page of each store: repetitions go on adding messages, never re-sending a page.
int &nextPage(bool encrypted) {
    static int next[2] = {0, 0};
    return next[encrypted ? 1 : 0];
}

SyncPullPage page(int n) { return bench::page(n, orderedIds()); }

// The page's rows written and committed; the commit's own milliseconds in `commitMs`.
QCoro::Task<void> applyInTransaction(OrgDatabase &db, const SyncPullPage &p, qint64 fetchedAt,
                                     double *commitMs = nullptr) {
    PurgeConversation purge = [](OrgDatabase &d, QString c, local_db::Transaction *outer) {
        return local_db::purgeConversationRows(d, std::move(c), outer);
    };
    auto tx = db.transaction();
    auto applying = applyPullPage(db, p, fetchedAt, bench::kOrg, purge, tx.get());
    co_await std::move(applying);
    QElapsedTimer clock;
    clock.start();
    co_await tx->commit();
    if (commitMs) {
        *commitMs = double(clock.nsecsElapsed()) / 1e6;
    }
}

// The median, the 99th percentile and the largest of `ms` as the counters `<name>_p50_ms`,
// `<name>_p99_ms` and `<name>_max_ms`.
void reportSpread(benchmark::State &state, const char *name, std::vector<double> ms) {
    test::reportPercentilesAs(state, name, ms, "ms");
    if (!ms.empty()) {
        state.counters[std::string(name) + "_max_ms"] = ms.back();
    }
}

void BM_ApplyPullPage(benchmark::State &state) {
    const bool encrypted = state.range(0) == 0;
    Store &s = store(encrypted);
    OrgDatabase &db = *s.db;
    std::vector<double> pages;
    std::vector<double> commits;
    double mergeMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int n = nextPage(encrypted)++;
        const SyncPullPage p = page(n);
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        double commitMs = 0;
        test::await(applyInTransaction(db, p, qint64(n + 1), &commitMs));
        state.PauseTiming();
        pages.push_back(double(clock.nsecsElapsed()) / 1e6);
        commits.push_back(commitMs);
        clock.restart();
        test::await(s.merger->mergeUntilSettled());
        mergeMs += double(clock.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["merge_ms"] = mergeMs / double(pages.size());
    std::vector<double> micros;
    for (double ms : pages) {
        micros.push_back(ms * 1000.0);
    }
    test::reportPercentiles(state, micros);
    reportSpread(state, "page", std::move(pages));
    reportSpread(state, "commit", std::move(commits));
}
BENCHMARK(BM_ApplyPullPage)->Arg(0)->Arg(1)->Iterations(30)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The same page again: every row is stored already (a page number far beyond the new pages).
void BM_ApplyRepeatedPullPage(benchmark::State &state) {
    OrgDatabase &db = *store(state.range(0) == 0).db;
    const SyncPullPage p = page(100000);
    static qint64 fetched = 1000000;
    test::await(applyInTransaction(db, p, ++fetched));
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        test::await(applyInTransaction(db, p, ++fetched));
    }
}
BENCHMARK(BM_ApplyRepeatedPullPage)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantery::sync

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vantery::test::removeKeptBenchDirs();
    return 0;
}
