// The message store on an encrypted organisation database of 100,000 messages (40
// conversations, a reaction on every fifth message) with 1,000 entries waiting in the outbox:
// the live window with its reactions, a frozen window catching up after one edit, and a local
// send. Reports the median and the 99th percentile. Run: message_store_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "vantery/core/sync/pull/search_merge.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/messages/data/supabase_message_repository.h"

namespace vantery::messages {
namespace {

constexpr int kStored = 100000;
constexpr qint64 kBase = test::kBenchBase;
const QString kConversation = QStringLiteral("conv-00");

QCoro::Task<void> seed(local_db::OrgDatabase &db) {
    auto messages = test::seedBenchMessages(db, kStored);
    co_await std::move(messages);
    // A thousand waiting writes: sends elsewhere and reaction removals in the measured conversation.
    auto outbox = db.customStatement(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
                       "INSERT INTO outbox (op, entity_table, entity_id, conversation_id, payload, created_at) "
                       "SELECT CASE WHEN i % 10 = 0 THEN 'removeReaction' ELSE 'sendMessage' END, "
                       "CASE WHEN i % 10 = 0 THEN 'reactions' ELSE 'messages' END, printf('q-%04d', i), "
                       "printf('conv-%02d', 1 + i % 39), CASE WHEN i % 10 = 0 THEN json_object('message_id', "
                       "printf('m-%08d', 99960 - i * 40), 'emoji', '👍') ELSE '{\"body\":\"x\"}' END, ? FROM n"),
        {kBase});
    co_await std::move(outbox);
}

struct Bench {
    test::BenchOrgDb org{&seed};
    std::shared_ptr<local_db::OrgDatabase> db = org.db;
    std::unique_ptr<LocalMessageRepository> store;
    qint64 clock = kBase + qint64(kStored) * 1000;

    Bench() {
        LocalMessageRepositoryConfig c;
        c.db = db;
        c.outbox = org.queue;
        c.orgId = QStringLiteral("org");
        c.userId = QStringLiteral("me");
        c.remote = std::make_shared<SupabaseMessageRepository>(nullptr, nullptr);
        c.now = [this] { return QDateTime::fromMSecsSinceEpoch((clock += 1000) / 1000, Qt::UTC); };
        store = std::make_unique<LocalMessageRepository>(std::move(c));
        test::await(store->touchLog());
    }
};

// The newest 50 top-level messages and their reactions, as the timeline opens them.
void BM_LiveWindowWithReactions(benchmark::State &state) {
    Bench b;
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto window = b.store->watchLatest(kConversation);
        auto reactions = b.store->watchWindowReactions(kConversation, std::nullopt);
        test::processUntil([&] { return window->hasValue() && reactions->hasValue(); });
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (window->value().size() != 50) {
            state.SkipWithError("the window is not 50 rows");
            break;
        }
    }
    test::reportPercentiles(state, micros);
}

// A frozen window of 50 messages learns of one edit and reloads just that message.
void BM_TouchedSinceAfterOneEdit(benchmark::State &state) {
    Bench b;
    const MessageCursor lower{kBase + qint64(kStored - 2000) * 1000, QString()};
    const MessageCursor upper{kBase + qint64(kStored) * 1000, QString()};
    MessageRange range = test::await(b.store->readRange(kConversation, lower, std::nullopt, upper));
    qint64 position = range.position;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        const QString id = range.messages.at(n++ % range.messages.size()).id;
        test::await(b.db->customStatement(QStringLiteral("UPDATE messages SET body = ? WHERE id = ?"),
                                          {QStringLiteral("edited %1").arg(n), id}));
        QElapsedTimer timer;
        timer.start();
        const auto touched = test::await(b.store->touchedSince(position, kConversation, lower, std::nullopt, upper));
        const MessageReads reads = test::await(b.store->readMessages(touched->ids));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        position = touched->position;
        if (reads.messages.size() != 1) {
            state.SkipWithError("the edit was not reported");
            break;
        }
    }
    test::reportPercentiles(state, micros);
}

// A send: the pending row, its bookkeeping and the outbox entry in one transaction. Argument 1
// merges the search index off the write path as the running app does; 0 leaves the merging to
// the index itself, inside the sends.
void BM_LocalSend(benchmark::State &state) {
    Bench b;
    std::unique_ptr<sync::SearchIndexMerger> merger;
    if (state.range(0) == 1) {
        merger = std::make_unique<sync::SearchIndexMerger>(b.db);
        merger->start();
        test::await(merger->mergeUntilSettled());
    }
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        MessageDraft draft;
        draft.body = QStringLiteral("hello there, a quick note about the plan");
        const QString id = QStringLiteral("local-%1").arg(n++);
        QElapsedTimer timer;
        timer.start();
        test::await(b.store->send(kConversation, draft, id));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (merger) {
            // A person sends again after a moment: the merging the send started has ended.
            state.PauseTiming();
            test::processUntil([&] { return !merger->isMerging(); });
            state.ResumeTiming();
        }
    }
    test::reportPercentiles(state, micros);
}

BENCHMARK(BM_LiveWindowWithReactions)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TouchedSinceAfterOneEdit)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalSend)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantery::messages

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
