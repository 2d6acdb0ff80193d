/*
 * Checks the small helpers under the call engine: the value stream, the runner that folds
 * requests, the error codes fit for logs, the logger and the count of native negotiation steps.
 * Queued deliveries and waiting coroutines go on when a test calls drainEvents, and a Gate holds a
 * task at a chosen point until the test opens it. The logger and the negotiation count are static
 * and outlive a test, so a test that touches them puts them back at rest before it ends.
 */
#include <gtest/gtest.h>

#include <QCoroFuture>

#include "packages/rtc_engine/rtc_engine.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/channels/method_channel.h"
#include "vantery/features/calls/engine/coalescing_runner.h"
#include "vantery/features/calls/engine/native_negotiation.h"
#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/engine/state_stream.h"

using namespace vantery;
using namespace vantery::calls;
using test::drainEvents;

TEST(StateStream, DistinctSkipsRepeatsAndALateListenerGetsTheCurrentValueFirst) {
    StateStream<int> s(1, true);
    QList<int> changes;
    Subscription direct = s.onChange([&](const int &v) { changes << v; });
    s.set(1);
    s.set(2);
    EXPECT_EQ(changes, (QList<int>{2}));  // synchronous, no repeat
    QList<int> seen;
    Subscription late = s.listen([&](const int &v) { seen << v; });
    EXPECT_TRUE(seen.isEmpty());  // delivered in a later turn
    drainEvents();
    EXPECT_EQ(seen, (QList<int>{2}));
    s.set(3);
    drainEvents();
    EXPECT_EQ(seen, (QList<int>{2, 3}));
}

TEST(StateStream, EqualityRules) {
    StateStream<int> plain(1);
    int emitted = 0;
    Subscription a = plain.onChange([&](const int &) { emitted++; });
    plain.set(1);
    plain.set(1);
    EXPECT_EQ(emitted, 2);  // no equality: every set emits

    // A given equality wins over distinct: here values are equal when both are even.
    StateStream<int> custom(2, true, [](const int &x, const int &y) { return x % 2 == 0 && y % 2 == 0; });
    // From 2, setting 4 is dropped because both are even, though plain comparison would have let
    // it through. Setting 5 then emits, and the count is 1.
    int customEmitted = 0;
    Subscription b = custom.onChange([&](const int &) { customEmitted++; });
    custom.set(4);
    custom.set(5);
    EXPECT_EQ(customEmitted, 1);
}

TEST(StateStream, TwoListenersAreIndependentAndCloseIsFinal) {
    StateStream<int> s(7, true);
    QList<int> one, two;
    bool doneOne = false;
    Subscription l1 = s.listen([&](const int &v) { one << v; }, [&] { doneOne = true; });
    Subscription l2 = s.listen([&](const int &v) { two << v; });
    drainEvents();
    l2.cancel();
    s.set(8);
    drainEvents();
    EXPECT_EQ(one, (QList<int>{7, 8}));
    EXPECT_EQ(two, (QList<int>{7}));
    s.close();
    drainEvents();
    EXPECT_TRUE(doneOne);
    EXPECT_TRUE(s.isClosed());
    // The closed check comes before the assignment, so the refused 9 leaves 8 as the current value
    // for the late listener below.
    try {
        s.set(9);
        FAIL();
    } catch (const StateError &e) {
        EXPECT_EQ(e.message, QStringLiteral("Cannot set the value of a closed StateStream."));
    }
    QList<int> after;
    bool doneAfter = false;
    // Listening after the close still queues the current value first. The closed broadcast then
    // reports its end at once, which queues the done call behind it, so 8 arrives before doneAfter
    // turns true.
    Subscription l3 = s.listen([&](const int &v) { after << v; }, [&] { doneAfter = true; });
    drainEvents();
    EXPECT_EQ(after, (QList<int>{8}));
    EXPECT_TRUE(doneAfter);
}

// A listener that holds the stream's own owner (a subscription following its own track) is let
// go of when cancelled, with no emit to come; one cancelled while the stream emits is still safe.
TEST(StateStream, ACancelledListenerLetsGoOfWhatItHoldsAtOnce) {
    // Makes a cycle when followed: the owner holds the stream, the stream its listener, and the
    // listener's function the owner. Cancelling is what breaks it.
    struct Owner {
        StateStream<int> value{0};
    };
    for (const bool queued : {false, true}) {
        auto owner = std::make_shared<Owner>();
        std::weak_ptr<Owner> weak = owner;
        Subscription follow = queued ? owner->value.listen([owner](const int &) {}) : owner->value.onChange([owner](const int &) {});
        // The queued form has a first delivery waiting that also holds the listener. It has to run
        // before the checks, or it could keep the owner alive by itself.
        drainEvents();
        owner.reset();
        EXPECT_FALSE(weak.expired()) << "queued " << queued;  // held by its own listener until cancelled
        follow.cancel();
        drainEvents();
        EXPECT_TRUE(weak.expired()) << "queued " << queued;
    }

    StateStream<int> s(0);
    QList<QString> heard;
    // Declared before the first listener because that one's function cancels it by reference; it
    // is filled in below, before the first set.
    Subscription second;
    Subscription first = s.onChange([&](const int &v) {
        heard << QStringLiteral("first %1").arg(v);
        first.cancel();   // itself, while it runs
        second.cancel();  // and the one after it
    });
    second = s.onChange([&](const int &v) { heard << QStringLiteral("second %1").arg(v); });
    Subscription third = s.onChange([&](const int &v) { heard << QStringLiteral("third %1").arg(v); });
    // The emit walks a copy of the list, which still has the second listener in it, but its
    // cleared active flag makes the loop skip it. The copy also keeps the first function alive
    // while it cancels itself. The second set reaches the third listener alone.
    s.set(1);
    s.set(2);
    EXPECT_EQ(heard, (QList<QString>{QStringLiteral("first 1"), QStringLiteral("third 1"), QStringLiteral("third 2")}));
}

namespace {
// A task that waits for the test to release it.
struct Gate {
    // Empty until a task makes it, and dropped again once opened, so opening twice does nothing.
    // It is finished before being dropped because a QPromise destroyed unfinished cancels its
    // future.
    std::shared_ptr<QPromise<void>> promise;
    void open() {
        if (promise) promise->finish();
        promise.reset();
    }
};
}  // namespace

TEST(CoalescingRunner, RequestsDuringARunFoldIntoOneRerunAndFailuresDoNotReachCallers) {
    int runs = 0;
    Gate gate;
    bool fail = true;
    CoalescingRunner runner([&]() -> QCoro::Task<void> {
        runs++;
        // Each run puts a new promise in the shared gate, so opening the gate releases the run
        // that is waiting now and not a later one.
        gate.promise = std::make_shared<QPromise<void>>();
        gate.promise->start();
        QFuture<void> wait = gate.promise->future();
        co_await wait;
        if (std::exchange(fail, false)) throw std::runtime_error("task failed");
    });
    QFuture<void> first = runner.run();
    QFuture<void> second = runner.run();
    QFuture<void> third = runner.run();
    QFuture<void> fourth = runner.run();
    EXPECT_EQ(runs, 1);
    gate.open();  // the first run fails; the folded requests still cause one rerun
    drainEvents();
    EXPECT_EQ(runs, 2);
    // The rerun is now held at its own gate, and even the first caller, whose run has ended, waits
    // until the whole loop is done.
    EXPECT_FALSE(first.isFinished());
    gate.open();
    drainEvents();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(first.isFinished() && second.isFinished() && third.isFinished() && fourth.isFinished());
    EXPECT_FALSE(runner.running());
    // A request after the loop ended starts a fresh run.
    QFuture<void> again = runner.run();
    EXPECT_EQ(runs, 3);
    gate.open();
    drainEvents();
    EXPECT_TRUE(again.isFinished());
}

namespace {
struct CodedError : std::runtime_error, LogSafeCoded {
    explicit CodedError(std::optional<QString> c) : std::runtime_error("coded"), code(std::move(c)) {}
    std::optional<QString> logSafeCode() const override { return code; }
    std::optional<QString> code;
};
}  // namespace

TEST(LogSafeErrorCode, CodesByKindCleanedAndCut) {
    // 70 characters: 30 + 2 + 38. The line break becomes one space, which leaves 69, and the cut
    // keeps 64 of them (30 + 1 + 33) before adding an ellipsis. The case with exactly 64 passes
    // whole.
    const QString seventy = QString(30, u'a') + QStringLiteral("\r\n") + QString(38, u'b');
    struct Case {
        std::exception_ptr error;
        std::optional<QString> expected;
    } cases[] = {
        {nullptr, std::nullopt},
        {std::make_exception_ptr(PlatformException(QStringLiteral("bad_args"), QStringLiteral("secret text"))),
         QStringLiteral("bad_args")},
        {std::make_exception_ptr(rtc::RtcError("INVALID_STATE", "a=ice-pwd:x")), QStringLiteral("INVALID_STATE")},
        {std::make_exception_ptr(CodedError(QStringLiteral("HTTP 403"))), QStringLiteral("HTTP 403")},
        {std::make_exception_ptr(CodedError(std::nullopt)), std::nullopt},
        {std::make_exception_ptr(CodedError(QString())), std::nullopt},
        {std::make_exception_ptr(CodedError(seventy)), QString(30, u'a') + u' ' + QString(33, u'b') + QChar(0x2026)},
        {std::make_exception_ptr(CodedError(QString(64, u'c'))), QString(64, u'c')},
        {std::make_exception_ptr(std::runtime_error("other")), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(logSafeErrorCode(c.error), c.expected);
    }
}

TEST(RealtimeLog, AThrowingLoggerFallsBackAndTheCallerSeesNothing) {
    int calls = 0;
    RealtimeLog::setLogger([&](const EngineLogRecord &) {
        // Counted before the throw, so the 1 below shows that the logger was reached and not tried
        // again.
        calls++;
        throw std::runtime_error("logger broke");
    });
    EXPECT_NO_THROW(RealtimeLog::warning(QStringLiteral("prewarm failed")));
    EXPECT_EQ(calls, 1);
    QList<EngineLogRecord> records;
    RealtimeLog::setLogger([&](const EngineLogRecord &r) { records << r; });
    RealtimeLog::error(QStringLiteral("enumerateDevices failed"),
                       std::make_exception_ptr(rtc::RtcError("NOT_FOUND", "no such camera")));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().errorCode, QStringLiteral("NOT_FOUND"));
    // The text names the type and code, never the native message.
    EXPECT_EQ(records.first().text(), QStringLiteral("enumerateDevices failed (RtcError, code: NOT_FOUND)"));
    // The logger refers to a list on this test's stack and must be removed before that list goes.
    RealtimeLog::setLogger({});
}

namespace {
QCoro::Task<void> failAfter(QFuture<void> f) {
    co_await f;
    throw std::runtime_error("step failed");  // a failing step releases like any other
}
}  // namespace

TEST(NativeNegotiation, IdleWaitsForEveryStepAndAnAbandonedStepReleasesOnce) {
    EXPECT_TRUE(NativeNegotiation::whenIdle().isFinished());
    Gate one, two;
    auto hang = [](Gate &g) {
        return [&g] {
            g.promise = std::make_shared<QPromise<void>>();
            g.promise->start();
            return failAfter(g.promise->future());
        };
    };
    auto abandon = std::make_shared<AbandonSignal>();
    QCoro::Task<void> a = NativeNegotiation::releasingOn<QCoro::Task<void>>(
        abandon, [&] { return NativeNegotiation::run<void>(hang(one)); });
    QCoro::Task<void> b = NativeNegotiation::run<void>(hang(two));
    EXPECT_EQ(NativeNegotiation::inFlight(), 2);
    QFuture<void> idle = NativeNegotiation::whenIdle();
    // Gives up the first step while it still hangs: the count falls from 2 to 1, and the idle
    // future goes on waiting for the second.
    abandon->complete();
    EXPECT_EQ(NativeNegotiation::inFlight(), 1);
    two.open();
    drainEvents();
    EXPECT_EQ(NativeNegotiation::inFlight(), 0);
    EXPECT_TRUE(idle.isFinished());
    one.open();  // the abandoned step ends later: no second release
    drainEvents();
    EXPECT_EQ(NativeNegotiation::inFlight(), 0);
}
