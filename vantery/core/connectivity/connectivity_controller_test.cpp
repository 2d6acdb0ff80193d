/*
 * Tests the connectivity state machine, the network-return listener and the platform network
 * source, mostly through fakes that the tests fire by hand. ConnectivityTest overrides the timer,
 * socket and OS providers of a container, pushes in socket callbacks, request outcomes and OS
 * answers, and reads the resulting state back; its grace periods run on a fake clock.
 * PlatformOsSourceTest replaces the check, the change stream and the resume events with closures.
 * In ConnectivityTest build() has to come first, because state() and signals() dereference the
 * container it creates.
 */
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/network_returns.h"

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/connectivity/os_network_source.h"
#include "vantery/core/connectivity/realtime_socket_source.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace vantery {
namespace {

using S = ConnectivityState;

// Keeps the three callbacks as public members, so a test plays a socket event by calling down(),
// idle() or up(). The listener count shows whether disposal has stopped the listening.
class FakeSocket final : public RealtimeSocketSource {
public:
    // All three parameters have the same type, so a swapped order would compile and silently
    // exchange the events.
    std::function<void()> listen(std::function<void()> d, std::function<void()> i, std::function<void()> u) override {
        down = std::move(d);
        idle = std::move(i);
        up = std::move(u);
        ++listeners;
        // Captures a raw pointer, so the fake has to outlive whoever holds the stop function. The
        // fixture ensures this by declaring the fakes before the container.
        return [this] { --listeners; };
    }
    std::function<void()> down, idle, up;
    int listeners = 0;
};

// An empty onChange means that nobody is listening, which the disposal test relies on.
class FakeOs final : public OsNetworkSource {
public:
    std::optional<bool> initial;
    std::function<void(bool)> onChange;
    std::function<void()> listen(std::function<void(bool)> cb) override {
        onChange = std::move(cb);
        // Answers from inside listen(), before the caller has received its stop function. Without
        // an initial value the OS counts as not having answered yet.
        if (initial) {
            onChange(*initial);
        }
        return [this] { onChange = nullptr; };
    }
};

class ConnectivityTest : public ::testing::Test {
protected:
    void build(std::optional<bool> osInitially = std::nullopt) {
        // Has to be set before the container is listened to, since FakeOs reads it only inside
        // listen().
        os->initial = osInitially;
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            connectivityTimerProvider.overrideWithValue(time),
            realtimeSocketSourceProvider.overrideWithValue(socket),
            osNetworkSourceProvider.overrideWithValue(os),
        });
        // Listening builds the provider chain at once, so the socket callbacks are already set
        // when a test calls socket->down() without reading the state first.
        subscription = container->listen<ConnectivityState>(connectivityProvider, [](const ConnectivityState &) {});
    }
    S state() { return container->read(connectivityProvider); }
    ConnectivitySignals &signals() { return *container->read(connectivitySignalsProvider); }

    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
    std::shared_ptr<FakeOs> os = std::make_shared<FakeOs>();
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription subscription;
};

// The two kinds of failure: the first means no contact, the second is an answer from the server
// that says no.
const auto networkError = std::make_exception_ptr(HttpClientException(QStringLiteral("reset")));
const auto refusal = std::make_exception_ptr(PostgrestException(QStringLiteral("no"), QStringLiteral("42501")));

// An OS answer of no network needs no grace period, and one successful request outweighs it.
TEST_F(ConnectivityTest, OsWithoutNetworkAtStartIsOfflineUntilARequestSucceeds) {
    build(false);
    EXPECT_EQ(state(), S::offline);
    signals().requestSucceeded();
    EXPECT_EQ(state(), S::online) << "socket verdict is idle";
}

// Pins both sides of the limit: at 7999 ms the grace still runs, at 8000 ms it ends.
TEST_F(ConnectivityTest, SocketDownGivesConnectingThenOfflineAtEightSeconds) {
    build(true);
    EXPECT_EQ(state(), S::online);
    socket->down();
    EXPECT_EQ(state(), S::connecting);
    time->advance(7999ms);
    EXPECT_EQ(state(), S::connecting);
    time->advance(1ms);
    EXPECT_EQ(state(), S::offline);
}

// The second failure comes at 5 s. A restarted timer would end at 13 s, so the state would still
// be connecting at 8 s.
TEST_F(ConnectivityTest, ASecondSocketDownDoesNotRestartTheGraceTimer) {
    build();
    socket->down();
    time->advance(5s);
    socket->down();
    time->advance(3s);
    EXPECT_EQ(state(), S::offline) << "8 s after the first failure";
}

TEST_F(ConnectivityTest, SocketOpeningWithinGraceCancelsIt) {
    build();
    socket->down();
    time->advance(5s);
    socket->up();
    EXPECT_EQ(state(), S::online);
    time->advance(10s);
    EXPECT_EQ(state(), S::online);
    // Shows that the timer is really gone and did not merely fire without effect.
    EXPECT_EQ(time->pendingTimers(), 0);
}

// The success at 6 s moves the deadline from 8 s to 14 s, so the state is still connecting at 12 s
// and offline at 14 s.
TEST_F(ConnectivityTest, SuccessWhileSocketDownRestartsTheGrace) {
    build();
    socket->down();
    time->advance(6s);
    signals().requestSucceeded();
    time->advance(6s);
    EXPECT_EQ(state(), S::connecting) << "12 s after the failure but 6 s after the success";
    time->advance(2s);
    EXPECT_EQ(state(), S::offline);
    // While offline with the socket down, a success brings connecting and a fresh grace.
    signals().requestSucceeded();
    EXPECT_EQ(state(), S::connecting);
    time->advance(8s);
    EXPECT_EQ(state(), S::offline);
}

// Connecting is a step down from online only: a socket failure must not lift an offline state, nor
// start a timer.
TEST_F(ConnectivityTest, SocketFailingWhileOfflineStaysOffline) {
    build(false);
    socket->down();
    EXPECT_EQ(state(), S::offline);
    EXPECT_EQ(time->pendingTimers(), 0);
}

// A socket the app closed itself is no evidence of a lost connection, so it ends the connecting
// state. The 10 s advance passes the old deadline to show that the grace ended too.
TEST_F(ConnectivityTest, AppClosingTheSocketWhileConnectingGivesOnline) {
    build();
    socket->down();
    socket->idle();
    EXPECT_EQ(state(), S::online);
    time->advance(10s);
    EXPECT_EQ(state(), S::online);
}

// One sequence in which each step depends on the marks left by the earlier ones, so the order of
// the calls matters.
TEST_F(ConnectivityTest, RequestFailuresByKindAndSocketVerdict) {
    build(true);
    socket->up();
    signals().requestFailed(networkError);
    EXPECT_EQ(state(), S::online) << "socket up and OS has a network: ignored";

    // The OS losing its network counts at once, even though the socket is still up.
    os->onChange(false);
    EXPECT_EQ(state(), S::offline);
    signals().requestFailed(refusal);
    EXPECT_EQ(state(), S::online) << "a refusal is contact with the server";
    // The same error was ignored above. It counts now because the refusal brought the state back
    // to online without clearing the OS mark.
    signals().requestFailed(networkError);
    EXPECT_EQ(state(), S::offline) << "the OS-offline mark is set";

    os->onChange(true);
    EXPECT_EQ(state(), S::offline) << "the OS coming back never changes the state by itself";

    socket->down();
    signals().requestFailed(refusal);
    EXPECT_EQ(state(), S::connecting) << "a refusal with the socket down";
    // A network failure while connecting goes offline at once instead of waiting for the rest of
    // the 8 s.
    signals().requestFailed(std::make_exception_ptr(ConnectionLostException()));
    EXPECT_EQ(state(), S::offline);
}

// Each return of the network is told once, whichever sign of it comes first, and never while
// the state stays online.
TEST_F(ConnectivityTest, TheNetworkComingBackIsToldOnceAReturn) {
    build(true);
    int told = 0;
    std::function<void()> stop = listenNetworkReturns(*container, [&told] { ++told; });
    socket->up();
    signals().requestSucceeded();
    EXPECT_EQ(told, 0) << "online all along";

    socket->down();
    time->advance(8s);
    ASSERT_EQ(state(), S::offline);
    socket->up();
    EXPECT_EQ(told, 1) << "the socket back";

    os->onChange(false);
    // The state stays offline here, so this call can only come from the OS listener, not from an
    // online verdict.
    os->onChange(true);
    EXPECT_EQ(told, 2) << "the system's network back while offline";
    signals().requestSucceeded();
    EXPECT_EQ(state(), S::online);
    EXPECT_EQ(told, 2) << "the online verdict after it is the same return";

    stop();
    // Repeats the loss and return that raised the count to 1 above; after the stop it adds
    // nothing.
    socket->down();
    time->advance(8s);
    socket->up();
    EXPECT_EQ(told, 2) << "stopped";
}

TEST_F(ConnectivityTest, DisposalStopsSourcesAndLateTimersChangeNothing) {
    build();
    EXPECT_EQ(socket->listeners, 1);
    // This reference keeps the controller object alive after its container is gone, so the late
    // call at the end reaches a disposed controller.
    auto held = container->read(connectivitySignalsProvider);
    socket->down();
    subscription.close();
    container.reset();
    EXPECT_EQ(socket->listeners, 0);
    EXPECT_FALSE(os->onChange);
    time->advance(10s);  // must not touch the disposed controller
    held->requestSucceeded();
}

// An empty list is no answer, which differs from a list holding only none. A single real kind is
// enough, even beside none.
TEST(HasNetworkIn, Table) {
    using K = ConnectionKind;
    EXPECT_EQ(hasNetworkIn({}), std::nullopt);
    EXPECT_EQ(hasNetworkIn({K::none}), false);
    EXPECT_EQ(hasNetworkIn({K::none, K::wifi}), true);
    EXPECT_EQ(hasNetworkIn({K::vpn}), true);
}

// The socket's state at the moment of closing tells who closed it: disconnecting or disconnected
// means the app did, open or connecting means the connection was lost.
TEST(RealtimeSocketCallbacks, CloseByTheAppIsIdleAndFailureAfterItIsNothing) {
    using E = RealtimeSocketEvent;
    using St = RealtimeSocketState;
    using C = RealtimeSocketCallback;
    EXPECT_EQ(realtimeSocketCallbackFor(E::opened, St::disconnected), C::up);
    EXPECT_EQ(realtimeSocketCallbackFor(E::closed, St::disconnecting), C::idle);
    EXPECT_EQ(realtimeSocketCallbackFor(E::closed, St::disconnected), C::idle);
    EXPECT_EQ(realtimeSocketCallbackFor(E::closed, St::open), C::down);
    EXPECT_EQ(realtimeSocketCallbackFor(E::closed, St::connecting), C::down);
    EXPECT_EQ(realtimeSocketCallbackFor(E::failed, St::open), C::down);
    EXPECT_EQ(realtimeSocketCallbackFor(E::failed, St::disconnected), std::nullopt);
}

// Its signal holds a fake check suspended until the test answers it. Q_OBJECT in a source file
// needs the .moc include at the end.
class CheckGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void answered();
};

// The OS source: the one-shot check, the change stream and resume.
class PlatformOsSourceTest : public ::testing::Test {
protected:
    std::shared_ptr<PlatformOsNetworkSource> makeSource() {
        PlatformOsNetworkSource::Check check = [this]() -> QCoro::Task<QList<ConnectionKind>> {
            // Counted before the first suspension, so a test sees the check as soon as listen() or
            // resume() returns.
            ++checks;
            co_await nextSignal(&gate, &CheckGate::answered);
            // Read only after the gate opens, so each check returns the answer set last.
            co_return checkAnswer;
        };
        PlatformOsNetworkSource::Changes changes = [this](auto onList, auto) {
            pushChange = onList;
            return std::function<void()>([this] { pushChange = nullptr; });
        };
        PlatformOsNetworkSource::ResumeListener resumeListener = [this](std::function<void()> onResume) {
            resume = onResume;
            return std::function<void()>([this] { resume = nullptr; });
        };
        return std::make_shared<PlatformOsNetworkSource>(check, changes, resumeListener);
    }
    // The answer is stored before the signal, because the waiting check may resume during the
    // emit. Draining events then lets a queued resumption finish before the test goes on.
    void answerCheck(QList<ConnectionKind> kinds) {
        checkAnswer = std::move(kinds);
        Q_EMIT gate.answered();
        test::drainEvents();
    }

    CheckGate gate;
    QList<ConnectionKind> checkAnswer;
    std::function<void(const QList<ConnectionKind> &)> pushChange;
    std::function<void()> resume;
    int checks = 0;
    std::vector<bool> seen;
};

// Wifi gives true, the empty list nothing, none gives false, and the check after resume gives true
// through ethernet: three entries from four answers.
TEST_F(PlatformOsSourceTest, ChecksAtStartAndOnResumeAndReportsChanges) {
    auto source = makeSource();
    auto stop = source->listen([this](bool v) { seen.push_back(v); });
    EXPECT_EQ(checks, 1);
    answerCheck({ConnectionKind::wifi});
    pushChange({});  // an empty list says nothing
    pushChange({ConnectionKind::none});
    resume();
    EXPECT_EQ(checks, 2);
    answerCheck({ConnectionKind::none, ConnectionKind::ethernet});
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));

    stop();
    EXPECT_FALSE(pushChange);
    EXPECT_FALSE(resume);
}

// The check starts at event count 0 and the change raises it to 1, so the late wifi answer no
// longer matches and is dropped.
TEST_F(PlatformOsSourceTest, ACheckAnsweredAfterAChangeEventIsIgnored) {
    auto source = makeSource();
    auto stop = source->listen([this](bool v) { seen.push_back(v); });
    pushChange({ConnectionKind::none});
    answerCheck({ConnectionKind::wifi});  // asked before the change arrived
    EXPECT_EQ(seen, (std::vector<bool>{false}));
    stop();
}

// Stopping does not end the running check; it still finishes, but its report is swallowed.
TEST_F(PlatformOsSourceTest, AnswersAfterStopAreDropped) {
    auto source = makeSource();
    auto stop = source->listen([this](bool v) { seen.push_back(v); });
    stop();
    answerCheck({ConnectionKind::wifi});
    EXPECT_TRUE(seen.empty());
}

TEST(PlatformOsSource, FailuresAreLoggedAndTheLastAnswerStays) {
    QStringList log;
    setLogSink([&](const QString &line) { log << line; });
    std::function<void(std::exception_ptr)> streamError;
    PlatformOsNetworkSource source(
        []() -> QCoro::Task<QList<ConnectionKind>> {
            throw HttpClientException(QStringLiteral("no route"), QStringLiteral("https://h.io/?token=abc"));
            // Never reached, but it makes the lambda a coroutine, so the exception is stored in
            // the task and surfaces at the co_await.
            co_return QList<ConnectionKind>{};
        },
        [&](auto, auto onError) {
            streamError = onError;
            return std::function<void()>([] {});
        },
        [](std::function<void()>) { return std::function<void()>([] {}); });
    std::vector<bool> seen;
    auto stop = source.listen([&](bool v) { seen.push_back(v); });
    test::drainEvents();
    streamError(std::make_exception_ptr(std::runtime_error("dbus gone")));
    stop();
    // The sink refers to the local log, so it has to be removed before the test returns.
    setLogSink(nullptr);
    EXPECT_TRUE(seen.empty());
    // Only the exception's type is logged: neither its message nor the address with the token in
    // its query may appear.
    EXPECT_EQ(log, (QStringList{QStringLiteral("connectivity: OS check failed: HttpClientException"),
                                QStringLiteral("connectivity: OS events failed: runtime_error")}));
}

// The outcome depends on the machine, so only an upper limit holds: the first check reports once
// when the status is known, otherwise not at all.
TEST(QtOsNetworkSource, WorksWithOrWithoutABackend) {
    auto source = makeQtOsNetworkSource();
    std::vector<bool> seen;
    auto stop = source->listen([&](bool v) { seen.push_back(v); });
    test::drainEvents();
    EXPECT_LE(seen.size(), 1u);
    stop();
}

}  // namespace
}  // namespace vantery

#include "connectivity_controller_test.moc"
