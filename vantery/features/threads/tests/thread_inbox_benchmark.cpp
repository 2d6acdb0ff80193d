// The threads inbox's local read on an encrypted organisation database of 100,000 messages
// (every fifth message a thread root with four replies) and 2,000 followed threads: reading 30
// inbox items (states, roots and two newest replies each), one-shot and as the watched list's
// first value. Reports the median and the 99th percentile. Run: threads_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "vantery/features/threads/data/thread_repository.h"

namespace vantery::threads {
namespace {

constexpr int kStored = 100000;
constexpr qint64 kBase = test::kBenchBase;

// Writes message i for i from 0 to 99,999 in groups of five, each group in one conversation.
// Message 5 is a root; message 7 gets parent 7 - 7 % 5 = 5 and conversation (7 / 5) % 40 = 1. The
// root's last_reply_at uses i + 4, which is the creation time of message 9, its newest reply.
QCoro::Task<void> seed(local_db::OrgDatabase &db) {
    auto messages = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO messages (id, conversation_id, sender_id, body, parent_id, reply_count, "
                       "last_reply_at, created_at, local_state, fetched_at) SELECT printf('m-%08d', i), "
                       "printf('conv-%02d', (i / 5) % 40), CASE WHEN i % 3 = 0 THEN 'me' ELSE 'other' END, "
                       "printf('word%d alpha%d beta%d gamma delta', i % 977, i % 131, i % 53), "
                       "CASE WHEN i % 5 = 0 THEN NULL ELSE printf('m-%08d', i - i % 5) END, "
                       "CASE WHEN i % 5 = 0 THEN 4 ELSE 0 END, CASE WHEN i % 5 = 0 THEN ? + (i + 4) * 1000 END, "
                       "? + i * 1000, 'synced', 1 FROM n"),
        {qint64(kStored - 1), kBase, kBase});
    co_await std::move(messages);
    // Has to run after the messages are in, as it selects its roots from them. The newest 2,000
    // roots are taken, which are the numbers 99,995 down to 90,000 in steps of five.
    auto states = db.customStatement(
        QStringLiteral("INSERT INTO thread_state (root_id, conversation_id, org_id, following, follow_source, "
                       "unread_count, mention_count, last_read_at, local_state) SELECT id, conversation_id, 'org', 1, "
                       "'replied', rowid % 3, rowid % 7 = 0, created_at, 'synced' FROM messages WHERE parent_id IS "
                       "NULL ORDER BY created_at DESC LIMIT 2000"));
    co_await std::move(states);
}

struct Bench {
    // Declared before `repo`, so the database and queue exist before the repository is made and
    // are destroyed after it.
    test::BenchOrgDb org{&seed};
    std::unique_ptr<LocalThreadRepository> repo;

    Bench() {
        LocalThreadRepositoryConfig c;
        c.db = org.db;
        c.outbox = org.queue;
        c.orgId = QStringLiteral("org");
        c.userId = QStringLiteral("me");
        repo = std::make_unique<LocalThreadRepository>(std::move(c));
    }
    // A page of 30 followed roots, spread over the followed threads.
    QStringList page(int n) const {
        QStringList ids;
        for (int i = 0; i < 30; ++i) {
            // The remainder runs from 0 to 1,999, so the root stays between 99,995 and 90,000,
            // exactly the followed range. For n = 0, i = 1 it is 100,000 - 5 * 62 = 99,690. Within
            // a page i * 61 reaches at most 1,769, so the 30 ids never repeat.
            const int root = kStored - 5 * (1 + (n * 31 + i * 61) % 2000);
            // Padded to eight digits to match the ids that seed() writes.
            ids.append(QStringLiteral("m-%1").arg(root, 8, 10, QLatin1Char('0')));
        }
        return ids;
    }
};

// Seeding happens in `b`, ahead of the loop, and the ids are built before the timer starts, so
// just the read is timed. Each sample is kept because percentiles cannot be worked out from a
// mean.
void BM_ReadThirtyInboxItems(benchmark::State &state) {
    Bench b;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        const QStringList ids = b.page(n++);
        QElapsedTimer timer;
        timer.start();
        const QList<ThreadInboxItem> items = test::await(b.repo->readInboxItems(ids));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // The size is tested first, so first() is never called on an empty list.
        if (items.size() != 30 || items.first().latestReplies.size() != 2) {
            state.SkipWithError("the page did not come back whole");
            break;
        }
    }
    test::reportPercentiles(state, micros);
}

void BM_WatchedInboxFirstValue(benchmark::State &state) {
    Bench b;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        const QStringList ids = b.page(n++);
        QElapsedTimer timer;
        timer.start();
        auto stream = b.repo->watchInboxItems(ids);
        // Waits only if the stream has no value yet; a value that is already there might bring no
        // further signal, and the loop would then not end.
        if (!stream->hasValue()) {
            QEventLoop loop;
            QObject::connect(stream.get(), &ThreadStreamBase::updated, &loop, &QEventLoop::quit);
            loop.exec();
        }
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (stream->value().size() != 30) {
            state.SkipWithError("the page did not come back whole");
            break;
        }
    }
    test::reportPercentiles(state, micros);
}

// The iteration count is fixed, so the number of samples is known: with 500 of them, about five
// lie above the 99th percentile.
BENCHMARK(BM_ReadThirtyInboxItems)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatchedInboxFirstValue)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantery::threads

int main(int argc, char **argv) {
    // The application object comes first, as the event loop used while waiting depends on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
