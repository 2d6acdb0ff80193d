// The timeline on an encrypted organisation database of 100,000 messages (40 conversations, a
// reaction on every fifth): opening a conversation to its first state, and one incoming message
// reaching an open timeline (the window's re-run, the assembly and the row diff). Reports the
// median and the 99th percentile. Run: timeline_benchmark
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <vector>

#include "tests/support/bench_org_db.h"
#include "tests/support/bench_percentiles.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/application/timeline/conversation_controllers.h"
#include "vantery/features/messages/data/supabase_message_repository.h"

namespace vantery::messages {
namespace {

// The incoming-message benchmark adds this count to its own row number when it dates new rows, so
// changing it moves those dates as well as the seeded size.
constexpr int kStored = 100000;
constexpr qint64 kBase = test::kBenchBase;

// Drops the listener it is given, so no room event reaches the timeline and the measured work
// comes from local database changes alone.
class QuietStream final : public FeedStream {
public:
    void listen(std::function<void(const FeedEvent &)>) override {}
    QCoro::Task<void> cancel() override { co_return; }
};

struct Bench {
    test::BenchOrgDb org{[](local_db::OrgDatabase &db) { return test::seedBenchMessages(db, kStored); }};
    std::shared_ptr<local_db::OrgDatabase> db = org.db;
    std::shared_ptr<LocalMessageRepository> store;
    std::unique_ptr<ProviderContainer> container;
    // Counts microseconds, as created_at does, and starts 100,000 ms after kBase.
    qint64 clock = kBase + qint64(kStored) * 1000;

    Bench() {
        LocalMessageRepositoryConfig c;
        c.db = db;
        c.outbox = org.queue;
        c.orgId = QStringLiteral("org");
        c.userId = QStringLiteral("me");
        c.remote = std::make_shared<SupabaseMessageRepository>(nullptr, nullptr);
        // Each call moves the store's clock on by 1,000 µs and then divides down to milliseconds,
        // so two calls never return the same time. The lambda captures this, so the Bench must
        // stay where it was built.
        c.now = [this] { return QDateTime::fromMSecsSinceEpoch((clock += 1000) / 1000, Qt::UTC); };
        store = std::make_shared<LocalMessageRepository>(std::move(c));
        // Awaited here so that this work is finished before either benchmark starts a timer.
        test::await(store->touchLog());
        auto s = store;
        std::vector<ProviderOverride> o;
        // Both repository providers hand out the same store object; with two stores, a write
        // through one would not have to be noticed by the other.
        o.push_back(localMessageRepositoryProvider.overrideWith([s](Ref &) { return s; }));
        o.push_back(messageRepositoryProvider.overrideWith([s](Ref &) -> std::shared_ptr<MessageRepository> { return s; }));
        o.push_back(roomEventsProvider.overrideWith([](Ref &, const QString &) {
            return std::make_shared<RoomEvents>([] { return std::make_unique<QuietStream>(); });
        }));
        o.push_back(connectivityProvider.overrideWithValue(ConnectivityState::online));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
        o.push_back(clockProvider.overrideWithValue(NowFn([] { return QDateTime::currentDateTimeUtc(); })));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
    // The container goes first because its controllers use the store. Draining then lets queued
    // teardown work run while the store still exists, and only after that is this reference
    // dropped.
    ~Bench() {
        container.reset();
        test::drainEvents();
        store.reset();
    }
};

// A conversation view opens: live window, reactions, outbox state, assembly, first state.
void BM_OpenConversation(benchmark::State &state) {
    Bench b;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // Two digits, zero padded: n = 7 opens conv-07 and n = 40 wraps round to conv-00, so 200
        // iterations open every conversation five times.
        const QString conversation = QStringLiteral("conv-%1").arg(n++ % 40, 2, 10, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        auto c = b.container->read(conversationControllerProvider(conversation));
        ProviderSubscription keep = b.container->listen<std::shared_ptr<ConversationController>>(
            conversationControllerProvider(conversation), [](const std::shared_ptr<ConversationController> &) {});
        test::await(c->ready());
        // Taken before the check and the teardown below, so neither counts towards the sample.
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // A short or missing first state would make the opening look fast, so the run is reported
        // as an error instead.
        if (!c->state().value || c->state().value->timeline.messages().size() != 50) {
            state.SkipWithError("the first state is not 50 messages");
            break;
        }
        // Both the subscription and the pointer must go before disposal is flushed. Otherwise the
        // second round over the 40 conversations could find a controller still alive and measure a
        // lookup instead of an opening.
        keep.close();
        c.reset();
        b.container->flushDisposals();
        test::drainEvents();
    }
    test::reportPercentiles(state, micros);
}

// One message is stored in an open conversation; measured from its commit to the state with
// the new row among the inserted ids.
void BM_IncomingMessage(benchmark::State &state) {
    Bench b;
    const QString conversation = QStringLiteral("conv-00");
    auto c = b.container->read(conversationControllerProvider(conversation));
    ProviderSubscription keep = b.container->listen<std::shared_ptr<ConversationController>>(
        conversationControllerProvider(conversation), [](const std::shared_ptr<ConversationController> &) {});
    test::await(c->ready());
    std::vector<double> micros;
    std::vector<double> apply;
    int n = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("in-%1").arg(n, 6, 10, QLatin1Char('0'));
        // Rows are dated one millisecond apart, on the same microsecond scale as the store's
        // clock.
        const qint64 at = kBase + qint64(kStored + n) * 1000;
        ++n;
        test::await(b.db->customStatement(
            QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state) "
                           "VALUES (?, ?, 'other', 'hello', ?, 'synced')"),
            {id, conversation, at}));
        // From the committed insert to the state holding the new row (re-run, assembly, diff).
        QElapsedTimer timer;
        timer.start();
        // Minus one means not reached yet; the check below keeps the first matching change and
        // ignores later ones.
        qint64 reached = -1;
        QMetaObject::Connection watch = QObject::connect(c.get(), &ControllerBase::changed, [&] {
            if (reached < 0 && c->state().value && c->state().value->inserted.contains(id)) {
                reached = timer.nsecsElapsed();
            }
        });
        const bool seen = test::processUntil([&] { return reached >= 0; });
        // The handler holds id, timer and reached by reference, and all three end with this
        // iteration, so it must be disconnected before the next one.
        QObject::disconnect(watch);
        micros.push_back(double(reached) / 1000.0);
        // The controller's own figure for its last apply, reported as a separate series to tell
        // that share from the whole wait.
        apply.push_back(double(c->lastApplyNanos()) / 1000.0);
        if (!seen) {
            state.SkipWithError("the message did not reach the timeline");
            break;
        }
    }
    test::reportPercentiles(state, micros);
    test::reportPercentilesAs(state, "apply", apply, "us");
}

// Fixed counts also fix the number of samples behind the percentiles. The library's own time per
// iteration covers the whole loop body, setup and teardown included, so the percentiles are the
// figures to compare.
BENCHMARK(BM_OpenConversation)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IncomingMessage)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantery::messages

// The application object comes first because the benchmarks wait on Qt's event loop for tasks,
// timers and signals.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
