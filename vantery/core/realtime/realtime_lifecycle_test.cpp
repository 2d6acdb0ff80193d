#include "vantery/core/realtime/realtime_lifecycle.h"

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QtCore/QFuture>
#include <QtCore/QPromise>

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/realtime/presence_budget.h"
#include "vantery/core/realtime/realtime_holds.h"
#include "vantery/core/realtime/supabase_realtime_feed.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

class RealtimeLifecycleTest : public ::testing::Test {
protected:
    RealtimeLifecycleTest() {
        SupabaseClientOptions o;
        o.url = server.url();
        o.anonKey = QStringLiteral("anon");
        o.timers = time;
        o.now = time->nowFn();
        client = std::make_unique<SupabaseClient>(o);
        feed = std::make_unique<SupabaseRealtimeFeed>(client->realtime(), time);
        // followAppLifecycle() reads the current state once when called, so it has to be set
        // before that.
        lifecycle.set(AppLifecycleState::resumed);
    }
    ~RealtimeLifecycleTest() override {
        // Dropping the stream leaves its channel, so it goes while the client still lives.
        stream.reset();
        client.reset();
    }
    void watchSomething() {
        stream = feed->watch(QStringLiteral("org:1"), {}, {QStringLiteral("typing")});
        stream->listen([](const FeedEvent &) {});
        ASSERT_TRUE(test::processUntil([&] { return joins() == 1 && client->realtime().isConnected(); }));
        ASSERT_TRUE(
            test::processUntil([&] { return client->realtime().channels().first()->state() == ChannelState::Joined; }));
    }
    int joins() const { return int(server.phoenixMessages(QStringLiteral("phx_join")).size()); }
    // Waits for both ends, as the client's state may change before the server has seen the socket
    // close.
    bool socketGoesDown() {
        return test::processUntil(
            [&] { return client->realtime().state() == SocketState::Disconnected && server.openSockets() == 0; });
    }
    void settle() {
        test::processUntil([] { return false; }, 30ms);
    }

    test::StandInBackend server;
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    ManualAppLifecycleSource lifecycle;
    ProviderContainer container;
    std::unique_ptr<SupabaseClient> client;
    std::unique_ptr<SupabaseRealtimeFeed> feed;
    std::unique_ptr<FeedStream> stream;
};

TEST_F(RealtimeLifecycleTest, TheBackgroundDisconnectsUnlessACallHoldsTheSocket) {
    watchSomething();
    followAppLifecycle(container, *client, &lifecycle);
    auto holds = container.read(realtimeHoldsProvider);

    // Losing focus changes nothing.
    lifecycle.set(AppLifecycleState::inactive);
    lifecycle.set(AppLifecycleState::hidden);
    settle();
    EXPECT_TRUE(client->realtime().isConnected());

    // The hold is in place before the pause, so the background step is decided with `_held`
    // already true and the wish stays up.
    holds->hold(QStringLiteral("call:x"));
    lifecycle.set(AppLifecycleState::paused);
    settle();
    EXPECT_TRUE(client->realtime().isConnected());

    // The release alone, with no new lifecycle event, brings the socket down.
    holds->release(QStringLiteral("call:x"));
    EXPECT_TRUE(socketGoesDown());

    // Back in front with a joined channel: connect and join again.
    lifecycle.set(AppLifecycleState::resumed);
    ASSERT_TRUE(test::processUntil([&] { return client->realtime().isConnected() && joins() == 2; }));
}

TEST_F(RealtimeLifecycleTest, BackgroundWithoutHoldDisconnectsAndResumeWithoutChannelsStaysDown) {
    watchSomething();
    followAppLifecycle(container, *client, &lifecycle);
    lifecycle.set(AppLifecycleState::detached);
    EXPECT_TRUE(socketGoesDown());
    // With the only watch cancelled the client has no channels, so the resume finds nothing to
    // connect for. One accepted socket in total shows that none was opened and closed again in
    // between.
    test::await(stream->cancel());
    lifecycle.set(AppLifecycleState::resumed);
    settle();
    EXPECT_EQ(client->realtime().state(), SocketState::Disconnected);
    EXPECT_EQ(server.socketsAccepted(), 1);
}

TEST_F(RealtimeLifecycleTest, AQuickBackgroundForegroundBackgroundEndsDown) {
    watchSomething();
    auto *rl = followAppLifecycle(container, *client, &lifecycle);
    lifecycle.set(AppLifecycleState::paused);
    lifecycle.set(AppLifecycleState::resumed);
    lifecycle.set(AppLifecycleState::paused);
    // The target changes at once with each event, before the queued steps have been worked off.
    EXPECT_FALSE(rl->target());
    EXPECT_TRUE(socketGoesDown());
    settle();
    EXPECT_EQ(client->realtime().state(), SocketState::Disconnected);
}

// A connection whose connects and disconnects finish when the test says so.
class GatedConnection final : public RealtimeConnection {
public:
    // `connects` counts starts, while `up` changes only after open(), so a test can look in
    // between.
    QCoro::Task<void> connect() override {
        ++connects;
        QFuture<void> done = gate();
        co_await done;
        up = true;
    }
    QCoro::Task<void> disconnect() override {
        ++disconnects;
        QFuture<void> done = gate();
        co_await done;
        up = false;
    }
    void rejoin() override { ++rejoins; }
    bool isUp() const override { return up; }
    bool hasChannels() const override { return true; }

    // Lets the step in flight finish.
    void open() {
        ASSERT_TRUE(pending);
        // The promise is moved out first: finishing it lets the next step run, and that step
        // stores its own promise in `pending`.
        std::unique_ptr<QPromise<void>> p = std::move(pending);
        p->finish();
        test::drainEvents();
    }

    bool up = false;
    int connects = 0, disconnects = 0, rejoins = 0;

private:
    QFuture<void> gate() {
        pending = std::make_unique<QPromise<void>>();
        pending->start();
        return pending->future();
    }
    std::unique_ptr<QPromise<void>> pending;
};

// While the disconnect waits, the queue holds true, then false, and the target is false. One
// open() ends it all: the true step differs from the target and is skipped, and the false one
// finds the socket already down.
TEST(RealtimeLifecycleSteps, AStepOvertakenWhileItWaitedDoesNothing) {
    auto connection = std::make_shared<GatedConnection>();
    connection->up = true;
    RealtimeLifecycle rl(connection, false);
    rl.onLifecycleChanged(AppLifecycleState::paused);   // disconnect starts and waits
    rl.onLifecycleChanged(AppLifecycleState::resumed);  // queued, then overtaken
    rl.onLifecycleChanged(AppLifecycleState::paused);
    connection->open();
    EXPECT_EQ(connection->connects, 0) << "the overtaken foreground step connected";
    EXPECT_EQ(connection->disconnects, 1);
    EXPECT_FALSE(rl.busy());
}

TEST(RealtimeLifecycleSteps, NoRejoinWhenTheTargetChangedDuringTheConnect) {
    auto connection = std::make_shared<GatedConnection>();
    RealtimeLifecycle rl(connection, true);
    rl.onLifecycleChanged(AppLifecycleState::resumed);  // connect starts and waits
    rl.onLifecycleChanged(AppLifecycleState::paused);
    // The connect completes, but the target is now false: no rejoin follows, and the next step
    // starts a disconnect that waits for the second open().
    connection->open();
    EXPECT_EQ(connection->connects, 1);
    EXPECT_EQ(connection->rejoins, 0) << "joined again though the socket is no longer wanted";
    connection->open();  // the background step disconnects
    EXPECT_EQ(connection->disconnects, 1);
    EXPECT_FALSE(connection->up);

    // Without a change of mind the connect is followed by the rejoin.
    rl.onLifecycleChanged(AppLifecycleState::resumed);
    connection->open();
    EXPECT_EQ(connection->rejoins, 1);
}

TEST(RealtimeHoldsTest, HoldsAreASetOfNames) {
    ProviderContainer container;
    auto holds = container.read(realtimeHoldsProvider);
    int changes = 0;
    QObject::connect(holds.get(), &ControllerBase::changed, [&] { ++changes; });
    holds->hold(QStringLiteral("call:1"));
    holds->hold(QStringLiteral("call:1"));
    EXPECT_EQ(holds->state().size(), 1);
    holds->release(QStringLiteral("call:1"));
    EXPECT_TRUE(holds->state().isEmpty());
    holds->release(QStringLiteral("call:2"));
    // The first hold and its release; the repeated hold and the release of an unknown name signal
    // nothing.
    EXPECT_EQ(changes, 2);
}

class PresenceBudgetTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    QDateTime start = time->now();
    // The budget's clock counts microseconds, so the fake clock's milliseconds are multiplied by
    // 1000. `time` and `start` must be declared above it, as that clock reads them.
    PresenceBudget budget{time, [this] { return start.msecsTo(time->now()) * 1000; }};
    QStringList sent;
    std::function<void()> sender(const QString &name) {
        return [this, name] { sent.append(name); };
    }
};

TEST_F(PresenceBudgetTest, FourSendsPer30sAndOnlyTheLatestWaitingOneRuns) {
    // Sends at 0, 100, 200 and 300 ms use up the budget; the fifth, at 400 ms, waits, and the loop
    // ends at 500 ms.
    for (int i = 1; i <= 5; ++i) {
        budget.send(sender(QString::number(i)));
        time->advance(100ms);
    }
    EXPECT_EQ(sent, (QStringList{"1", "2", "3", "4"}));
    budget.send(sender(QStringLiteral("6")));
    budget.send(sender(QStringLiteral("7")));
    budget.send(sender(QStringLiteral("8")));
    // The first send left the window 30 s after it was made.
    time->advance(30s - 501ms);
    EXPECT_EQ(sent.size(), 4);
    time->advance(1ms);
    EXPECT_EQ(sent, (QStringList{"1", "2", "3", "4", "8"}));
    time->advance(60s);
    EXPECT_EQ(sent.size(), 5);
}

TEST_F(PresenceBudgetTest, SpentUnitsCountAndDisposeDropsThePendingSend) {
    // Units spent elsewhere fill the window just as sends do, so the first send() already has to
    // wait.
    for (int i = 0; i < 4; ++i) {
        budget.spend();
    }
    budget.send(sender(QStringLiteral("late")));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(budget.hasPending());
    budget.dispose();
    // Twice the window: a waiting send that outlived dispose() would have run by now.
    time->advance(60s);
    EXPECT_TRUE(sent.isEmpty());
    budget.send(sender(QStringLiteral("after")));
    EXPECT_TRUE(sent.isEmpty());
}

}  // namespace
}  // namespace vantery
