// 10,000 realtime message inserts applied in order, counters included, to an encrypted
// organisation database: handed over all at once, one awaited at a time, and through the
// engine all at once or paced as socket reads arrive; and a store of 300,000 messages written
// and then applied to steadily with page caches of 64, 16 and 8 MiB. Run: sync_realtime_benchmark; for medians,
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true. CPU is the whole
// process's (the database writes on its own thread); the p50 and p99 of the passes and the
// machine's load are reported beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include "tests/support/bench_percentiles.h"
#include "tests/support/load_average.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/pull/search_merge.h"
#include "vantery/core/sync/realtime/realtime_applier.h"

namespace vantery::sync {
namespace {

constexpr int kEvents = 10000;
constexpr int kConversations = 20;

QString id(const char *prefix, int run, int i) {
    return QStringLiteral("%1%2-0000-4000-8000-%3")
        .arg(QLatin1String(prefix))
        .arg(run)
        .arg(i, 12, 10, QLatin1Char('0'));
}

// Every fifth message mentions the user; every tenth is a reply in a followed thread.
FeedEvent insertEvent(int run, int i) {
    const QString conversation = QStringLiteral("conv-%1").arg(i % kConversations);
    QJsonObject record{{"id", id("m", run, i)},
                       {"org_id", "org"},
                       {"conversation_id", conversation},
                       {"sender_id", QStringLiteral("user-%1").arg(i % 25)},
                       {"kind", "text"},
                       {"body", QStringLiteral("message number %1 with a few words in it").arg(i)},
                       {"created_at", QStringLiteral("2026-12-01T10:00:00.123456+00:00")},
                       {"updated_at", QStringLiteral("2026-12-01T10:00:01.123456+00:00")},
                       {"mention_ids", i % 5 == 0 ? QJsonArray{"me"} : QJsonArray{}},
                       {"reply_count", 0}};
    if (i % 10 == 0) {
        record.insert(QStringLiteral("parent_id"), QStringLiteral("root-%1").arg(i % kConversations));
    }
    DbChange change;
    change.table = QStringLiteral("messages");
    change.event = DbEvent::Insert;
    change.newRecord = record;
    return FeedChange{change};
}

QCoro::Task<void> prepare(local_db::OrgDatabase &db) {
    for (int c = 0; c < kConversations; ++c) {
        const QString conversation = QStringLiteral("conv-%1").arg(c);
        const QString root = QStringLiteral("root-%1").arg(c);
        const local_db::SqlArgs one{conversation};
        const local_db::SqlArgs two{root, conversation};
        auto state = db.customStatement(
            QStringLiteral(
                "INSERT INTO conversation_state (conversation_id, user_id, last_read_at) VALUES (?, 'me', 1)"),
            one);
        co_await std::move(state);
        auto message = db.customStatement(
            QStringLiteral("INSERT INTO messages (id, conversation_id, created_at) VALUES (?, ?, 1)"), two);
        co_await std::move(message);
        auto thread =
            db.customStatement(QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, following, "
                                              "last_read_at) VALUES (?, ?, 1, 1)"),
                               two);
        co_await std::move(thread);
    }
}

std::vector<FeedEvent> insertEvents(int run) {
    std::vector<FeedEvent> events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        events.push_back(insertEvent(run, i));
    }
    return events;
}

// An encrypted organisation database in `dir`, with read states and followed threads when
// `prepared`.
std::shared_ptr<local_db::OrgDatabase> openStore(const QTemporaryDir &dir, bool prepared) {
    auto db = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x5a')),
        QStringLiteral("me"));
    test::await(db->ensureOpen());
    if (prepared) {
        test::await(prepare(*db));
    }
    return db;
}

// As a burst from the socket arrives: every event handed over at once, applied in order.
QCoro::Task<void> applyBurst(DatabaseRealtimeApplier &applier, std::vector<FeedEvent> events) {
    std::vector<QCoro::Task<void>> applying;
    applying.reserve(events.size());
    for (FeedEvent &event : events) {
        applying.push_back(applier.apply(std::move(event)));
    }
    for (auto &task : applying) {
        co_await std::move(task);
    }
}

// Each event handed over only once the one before it has been applied.
QCoro::Task<void> applyEachAwaited(DatabaseRealtimeApplier &applier, std::vector<FeedEvent> events) {
    for (FeedEvent &event : events) {
        auto applying = applier.apply(std::move(event));
        co_await std::move(applying);
    }
}

template <bool Burst>
void BM_ApplyMessageInserts(benchmark::State &state) {
    QTemporaryDir dir;
    auto db = openStore(dir, true);
    DatabaseRealtimeApplier applier(db, QStringLiteral("org"), QStringLiteral("me"), RealtimeApplierHooks{});
    int run = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        std::vector<FeedEvent> events = insertEvents(run++);
        laps.resume();
        if constexpr (Burst) {
            test::await(applyBurst(applier, std::move(events)));
        } else {
            test::await(applyEachAwaited(applier, std::move(events)));
        }
    }
    const auto unread =
        test::await(db->customSelect(QStringLiteral("SELECT sum(unread_count) FROM conversation_state")));
    state.counters["unread_total"] = double(std::get<qint64>(unread.rows.front().front()));
    state.counters["events_per_second"] =
        benchmark::Counter(double(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
    state.counters["load1"] = test::loadAverage();
}
BENCHMARK(BM_ApplyMessageInserts<true>)
    ->Name("BM_ApplyMessageInserts/burst")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ApplyMessageInserts<false>)
    ->Name("BM_ApplyMessageInserts/each_awaited")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A feed the benchmark pushes events into, as the socket delivers them.
class PushedFeed final : public FeedStream {
public:
    void listen(std::function<void(const FeedEvent &)> onEvent) override { handler = std::move(onEvent); }
    QCoro::Task<void> cancel() override { co_return; }
    std::function<void(const FeedEvent &)> handler;
};

// Counts applied events; the gate opens once all of one burst are in.
struct Applied {
    int count = 0;
    int expected = 0;
    local_db::OneShotEvent all;
};

QCoro::Task<void> applyCounted(std::shared_ptr<DatabaseRealtimeApplier> applier, std::shared_ptr<Applied> applied,
                               FeedEvent event) {
    auto applying = applier->apply(std::move(event));
    co_await std::move(applying);
    if (++applied->count == applied->expected) {
        applied->all.set();
    }
}

QCoro::Task<void> waitFor(local_db::OneShotEvent all) { co_await all.wait(); }

// Hands `events` to the feed `chunk` at a time from `from` on, one chunk per turn of the event
// loop, as reads from a busy socket arrive while earlier events are being applied.
void deliverPaced(PushedFeed *feed, std::shared_ptr<const std::vector<FeedEvent>> events, size_t from, size_t chunk) {
    const size_t to = std::min(events->size(), from + chunk);
    for (size_t i = from; i < to; ++i) {
        feed->handler((*events)[i]);
    }
    if (to < events->size()) {
        QTimer::singleShot(0, [feed, events, to, chunk] { deliverPaced(feed, events, to, chunk); });
    }
}

// The app's path: the organisation engine takes the feed's events and hands them to the applier.
// Burst: every event at once. Paced: ten events per turn of the event loop.
template <bool Paced>
void BM_ApplyMessageInsertsThroughEngine(benchmark::State &state) {
    QTemporaryDir dir;
    auto db = openStore(dir, true);
    auto applier = std::make_shared<DatabaseRealtimeApplier>(db, QStringLiteral("org"), QStringLiteral("me"),
                                                             RealtimeApplierHooks{});
    auto applied = std::make_shared<Applied>();
    OrgSyncEngineConfig config;
    config.orgId = QStringLiteral("org");
    config.userId = QStringLiteral("me");
    config.db = db;
    config.parts.applyEvent = [applier, applied](FeedEvent event) {
        return applyCounted(applier, applied, std::move(event));
    };
    OrgSyncEngine engine(std::move(config));
    auto *feed = static_cast<PushedFeed *>(engine.attachFeed(std::make_unique<PushedFeed>()));
    // A started engine merges the search index in idle steps between the applier's batches.
    SearchIndexMerger merger(db);
    merger.start();
    test::processUntil([&] { return !merger.isMerging(); });
    int run = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        auto events = std::make_shared<const std::vector<FeedEvent>>(insertEvents(run++));
        applied->count = 0;
        applied->expected = kEvents;
        applied->all = local_db::OneShotEvent();
        laps.resume();
        if constexpr (Paced) {
            deliverPaced(feed, events, 0, 10);
        } else {
            for (const FeedEvent &event : *events) {
                feed->handler(event);
            }
        }
        test::await(waitFor(applied->all));
    }
    state.counters["events_per_second"] =
        benchmark::Counter(double(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
    state.counters["merge_steps"] = merger.stepsRun();
    state.counters["load1"] = test::loadAverage();
}
BENCHMARK(BM_ApplyMessageInsertsThroughEngine<false>)
    ->Name("BM_ApplyMessageInsertsThroughEngine")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ApplyMessageInsertsThroughEngine<true>)
    ->Name("BM_ApplyMessageInsertsThroughEngine/paced")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// CPU seconds of the whole process so far.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

constexpr int kLargeStore = 300000;

// As the service sends them: every id random, so each write lands on a random leaf of the
// id and search indexes.
std::vector<FeedEvent> randomIdEvents(int run) {
    std::vector<FeedEvent> events = insertEvents(run);
    for (FeedEvent &event : events) {
        DbChange &change = std::get<FeedChange>(event).change;
        change.newRecord.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    return events;
}
constexpr int kSteady = 2000;

// A large store written through the applier with a page cache of range(0) MiB per connection:
// 300,000 messages in bursts of 10,000 (the timed part), then a steady realtime apply on it,
// one event awaited at a time, whose wall and CPU time are the steady_* counters.
void BM_LargeStoreWithPageCache(benchmark::State &state) {
    QTemporaryDir dir;
    auto db = openStore(dir, true);
    auto cache = db->customStatement(QStringLiteral("PRAGMA cache_size = -%1").arg(state.range(0) * 1024));
    test::await(std::move(cache));
    DatabaseRealtimeApplier applier(db, QStringLiteral("org"), QStringLiteral("me"), RealtimeApplierHooks{});
    int run = 0;
    for (auto _ : state) {
        for (int written = 0; written < kLargeStore; written += kEvents) {
            state.PauseTiming();
            std::vector<FeedEvent> events = randomIdEvents(run++);
            state.ResumeTiming();
            test::await(applyBurst(applier, std::move(events)));
        }
    }
    std::vector<FeedEvent> steady = randomIdEvents(run++);
    steady.resize(kSteady);
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    test::await(applyEachAwaited(applier, std::move(steady)));
    const auto pages = test::await(db->customSelect(QStringLiteral("PRAGMA page_count")));
    state.counters["store_mib"] = double(std::get<qint64>(pages.rows.front().front())) * 4096 / (1024 * 1024);
    state.counters["steady_cpu_ms"] = (processCpuSeconds() - cpuStart) * 1000;
    state.counters["steady_wall_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["load1"] = test::loadAverage();
}
BENCHMARK(BM_LargeStoreWithPageCache)
    ->Arg(64)
    ->Arg(16)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

QCoro::Task<void> upsertEach(local_db::OrgDatabase &db, std::vector<FeedEvent> events) {
    qint64 stamp = 1000;
    for (const FeedEvent &event : events) {
        const QList<local_db::ServerRow> rows{std::get<FeedChange>(event).change.newRecord};
        auto writing = local_db::upsertRowsAt(db, QStringLiteral("messages"), rows, stamp += 1000);
        co_await std::move(writing);
    }
}

// The store's share: the same rows through the mirror write path alone, one transaction each.
void BM_MirrorWriteOnly(benchmark::State &state) {
    QTemporaryDir dir;
    auto db = openStore(dir, true);
    int run = 0;
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        laps.pause();
        std::vector<FeedEvent> events = insertEvents(run++);
        laps.resume();
        test::await(upsertEach(*db, std::move(events)));
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(double(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
    state.counters["load1"] = test::loadAverage();
}
BENCHMARK(BM_MirrorWriteOnly)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

QCoro::Task<void> selectMany(local_db::OrgDatabase &db, int times) {
    const QString sql = QStringLiteral("SELECT 1");
    for (int i = 0; i < times; ++i) {
        auto reading = db.customSelect(sql);
        co_await std::move(reading);
    }
}

// The floor under every statement the applier awaits: one trip to the connection's thread.
void BM_StatementRoundTrip(benchmark::State &state) {
    QTemporaryDir dir;
    auto db = openStore(dir, false);
    test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        test::await(selectMany(*db, 10000));
    }
    state.counters["trips_per_second"] =
        benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate);
    state.counters["load1"] = test::loadAverage();
}
BENCHMARK(BM_StatementRoundTrip)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
}  // namespace vantery::sync

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
