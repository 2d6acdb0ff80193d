// A local send on an encrypted organisation database that holds 100,000 messages: the pending
// message row, its conversation's state and the outbox entry in one transaction, with the
// search triggers active. Reports the median and the 99th percentile, and the medians and 99th
// percentiles of its four steps (insert_, touch_, queue_ and commit_). Run: outbox_benchmark
// The store is kept as the app keeps it: the seed's full-text segments merged and its log
// copied into the file before the first send, and the index merger run after each send, as
// it follows the app's commits while the next message is typed (its time, left out of the
// send's, is reported as merge_us per send).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/bench_percentiles.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/sync/pull/search_merge.h"

namespace vantery::outbox {
namespace {

constexpr int kStored = 100000;

QCoro::Task<void> seed(local_db::OrgDatabase &db) {
    // One statement: every stored message is a few words in one of 40 conversations.
    auto seeding = db.customStatement(
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO messages (id, conversation_id, body, created_at, local_state, fetched_at) "
            "SELECT printf('m-%08d', i), printf('conv-%02d', i % 40), "
            "printf('word%d alpha%d beta%d gamma delta', i % 977, i % 131, i % 53), 1700000000000000 + i * 1000, "
            "'synced', 1 FROM n"),
        {qint64(kStored - 1)});
    co_await std::move(seeding);
    auto conversations = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
                       "INSERT INTO conversations (id, org_id) SELECT printf('conv-%02d', i), 'org' FROM n"));
    co_await std::move(conversations);
}

// Per step of the last run, in microseconds.
struct Steps {
    std::vector<double> insert, touch, queue, commit;
};

double microsOf(QElapsedTimer &clock) {
    const double us = double(clock.nsecsElapsed()) / 1000.0;
    clock.restart();
    return us;
}

QCoro::Task<void> send(local_db::OrgDatabase &db, OutboxQueue &queue, int n, Steps &steps) {
    QElapsedTimer clock;
    clock.start();
    const QString id = QStringLiteral("local-%1").arg(n);
    const QString conversation = QStringLiteral("conv-%1").arg(n % 40, 2, 10, QLatin1Char('0'));
    const qint64 now = 1800000000000000 + qint64(n);
    auto tx = db.transaction();
    auto inserting = tx->customUpdate(
        QStringLiteral("INSERT INTO messages (id, conversation_id, body, created_at, local_state) VALUES (?, ?, ?, ?, "
                       "'pending')"),
        {id, conversation, QStringLiteral("hello there, a quick note about the plan"), now});
    co_await std::move(inserting);
    steps.insert.push_back(microsOf(clock));
    auto touching = tx->customUpdate(QStringLiteral("UPDATE conversations SET last_message_at = ? WHERE id = ?"),
                                     {now, conversation});
    co_await std::move(touching);
    steps.touch.push_back(microsOf(clock));
    local_db::JsonMap payload = local_db::JsonMap::object();
    payload["conversation_id"] = conversation.toStdString();
    payload["body"] = "hello there, a quick note about the plan";
    auto queuing = queue.enqueue(OutboxOp::sendMessage, id, QStringLiteral("messages"), std::move(payload),
                                 std::nullopt, conversation, std::nullopt, tx.get());
    co_await std::move(queuing);
    steps.queue.push_back(microsOf(clock));
    co_await tx->commit();
    steps.commit.push_back(microsOf(clock));
}

// Measures `step` on a fresh seeded database and reports its median and 99th percentile.
template <class Step>
void measure(benchmark::State &state, Step step) {
    QTemporaryDir dir;
    auto db = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x3c')),
        QStringLiteral("me"));
    test::await(db->ensureOpen());
    test::await(seed(*db));
    sync::SearchIndexMerger merger(db);
    test::await(merger.mergeUntilSettled());
    test::await(db->customSelect(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    // No handlers and offline: the queue only watches; the write is what is measured.
    auto queue = std::make_shared<OutboxQueue>(db, OutboxHandlerList{}, QStringLiteral("bench"));
    std::vector<double> micros;
    Steps steps;
    double mergeMicros = 0;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        test::await(step(*db, *queue, n++, steps));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        state.PauseTiming();
        timer.restart();
        test::await(merger.mergeUntilSettled());
        mergeMicros += double(timer.nsecsElapsed()) / 1000.0;
        state.ResumeTiming();
    }
    state.counters["merge_us"] = micros.empty() ? 0 : mergeMicros / double(micros.size());
    test::reportPercentilesAs(state, "insert", steps.insert, "us");
    test::reportPercentilesAs(state, "touch", steps.touch, "us");
    test::reportPercentilesAs(state, "queue", steps.queue, "us");
    test::reportPercentilesAs(state, "commit", steps.commit, "us");
    test::reportPercentiles(state, micros);
    test::await(queue->dispose());
}

QCoro::Task<void> enqueueOnly(local_db::OrgDatabase &, OutboxQueue &queue, int n, Steps &) {
    auto queuing = queue.enqueue(OutboxOp::sendMessage, QStringLiteral("local-%1").arg(n), QStringLiteral("messages"),
                                 local_db::JsonMap::object(), std::nullopt, QStringLiteral("conv-00"));
    co_await std::move(queuing);
}

void BM_LocalSend(benchmark::State &state) { measure(state, send); }
// The outbox's own share: the entry alone, in a transaction of its own.
void BM_EnqueueOnly(benchmark::State &state) { measure(state, enqueueOnly); }
BENCHMARK(BM_EnqueueOnly)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalSend)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantery::outbox

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
