/*
 * Runs fake requests through RequestLimits on fake time and checks which came first: the answer,
 * the time limit or a connection loss. A test passes the run to start, which lets capture await it
 * and write the result into a shared Outcome; the test then advances the time and reads that
 * Outcome. Requests and limits share one FakeTime, so both deadlines lie on the same clock. The
 * last two tests check the loss registry itself and the provider that triggers it.
 */
#include "vantery/core/connectivity/request_limits.h"

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/realtime_socket_source.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/providers/provider_container.h"

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace vantery {
namespace {

// A request that answers `value` after `after` of fake time, or fails with `error`.
struct FakeRequest {
    std::shared_ptr<test::FakeTime> time;
    std::chrono::milliseconds after;
    int value = 7;
    std::exception_ptr error;
    // Null until run has started; a test may read it only after launching the request.
    std::shared_ptr<AbortSignal> abort;
    // Also turns true after a limit has failed the run, which shows that the request went on to
    // its end.
    bool answered = false;

    // The coroutine is a free function: a coroutine lambda's captures die with the closure,
    // which the caller may drop while the request still runs.
    static QCoro::Task<int> run(FakeRequest *request, std::shared_ptr<AbortSignal> signal) {
        // Stored before the first suspension, so the signal can be inspected as soon as start
        // returns.
        request->abort = std::move(signal);
        auto wait = delayFor(*request->time, request->after);
        // The wait does not look at the abort signal. That is what lets an aborted request still
        // produce a late answer.
        co_await std::move(wait);
        request->answered = true;
        if (request->error) {
            std::rethrow_exception(request->error);
        }
        co_return request->value;
    }

    // The function holds a raw pointer to this object, which must outlive any advance of time that
    // resumes the request.
    std::function<QCoro::Task<int>(std::shared_ptr<AbortSignal>)> fn() {
        return [this](std::shared_ptr<AbortSignal> signal) { return run(this, std::move(signal)); };
    }
};

// Runs `task` to completion while fake time moves on in 1 s steps.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Turns the task's result or exception into plain data, so nothing is thrown out of a coroutine
// that nobody awaits. The frame shares ownership of `out`.
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    // Set last, so a true `done` means that either the value or the error is in place.
    out->done = true;
}

// A QCoro task starts running when it is called, so the request is under way on return. Dropping
// the handle does not stop it.
template <class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    auto running = capture(std::move(task), out);
    Q_UNUSED(running);
    return out;
}

// Gives the message and the limit in milliseconds, such as "No answer/30000". Another exception
// type gives a fixed text, so the comparison fails instead of the test being thrown out. `e` must
// not be null.
QString timeoutMessage(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const TimeoutException &t) {
        return t.message + QLatin1Char('/') + QString::number(t.duration.value_or(0ms).count());
    } catch (...) {
        return QStringLiteral("not a timeout");
    }
}

QString lostMessage(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const ConnectionLostException &c) {
        return c.message;
    } catch (...) {
        return QStringLiteral("not a connection loss");
    }
}

class RequestLimitsTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<ConnectionLoss> loss = std::make_shared<ConnectionLoss>();
    // Declared after `loss` and `time` because members are initialized in declaration order.
    RequestLimits limits{loss, time};
};

TEST_F(RequestLimitsTest, AnAnswerAt29SecondsPasses) {
    FakeRequest req{time, 29s};
    auto out = start(limits.run<int>(req.fn()));
    time->advance(29s);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->value, 7);
    EXPECT_FALSE(req.abort->isAborted()) << "a finished request is never told to abort";
    // The request's own delay has fired at 29 s, so a timer left here could only be the limit.
    EXPECT_EQ(time->pendingTimers(), 0) << "the time limit is cancelled";
}

TEST_F(RequestLimitsTest, NoAnswerWithin30SecondsFailsAbortsAndDropsTheLateValue) {
    FakeRequest req{time, 31s};
    int abortedTransfers = 0;
    auto fn = req.fn();
    // Registers its counter before the request starts, so no abort can be missed.
    auto observed = [&](std::shared_ptr<AbortSignal> s) {
        s->onAbort([&] { ++abortedTransfers; });
        return fn(s);
    };
    auto out = start(limits.run<int>(observed));
    time->advance(30s);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(timeoutMessage(out->error), QStringLiteral("No answer/30000"));
    EXPECT_TRUE(isNetworkError(out->error));
    EXPECT_EQ(abortedTransfers, 1);
    // Moves to 31 s, when the request answers a run that already failed at 30 s.
    time->advance(1s);
    EXPECT_TRUE(req.answered);
    EXPECT_FALSE(out->value) << "the late value is dropped";
}

TEST_F(RequestLimitsTest, TheRequestsOwnErrorPassesUnchanged) {
    FakeRequest req{time, 1s};
    req.error = std::make_exception_ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("23505")));
    auto out = start(limits.run<int>(req.fn()));
    time->advance(1s);
    ASSERT_TRUE(out->done);
    // Two exception pointers are equal only when they refer to the same exception object, so a
    // copy or a wrapper would fail here.
    EXPECT_EQ(out->error, req.error);
    loss->lost();  // the registration is gone: nothing to run
    EXPECT_FALSE(req.abort->isAborted());
}

TEST_F(RequestLimitsTest, WithoutConnectionLossOnlyTheTimeLimitBounds) {
    RequestLimits timeOnly(nullptr, time);
    FakeRequest req{time, 40s};
    auto out = start(timeOnly.run<int>(req.fn()));
    time->advance(30s);
    EXPECT_EQ(timeoutMessage(out->error), QStringLiteral("No answer/30000"));
}

TEST_F(RequestLimitsTest, VoidRequests) {
    auto fn = [this](std::shared_ptr<AbortSignal>) -> QCoro::Task<void> {
        auto wait = delayFor(*time, 2s);
        co_await std::move(wait);
    };
    auto out = std::make_shared<bool>(false);
    // Outcome cannot hold void, so completion is reported through a shared bool, which stays false
    // if the run throws. The lambda captures nothing: its parameters live in the coroutine frame.
    auto body = [](RequestLimits &l, std::function<QCoro::Task<void>(std::shared_ptr<AbortSignal>)> f,
                   std::shared_ptr<bool> done) -> QCoro::Task<void> {
        auto run = l.run<void>(f);
        co_await std::move(run);
        *done = true;
    };
    auto running = body(limits, fn, out);
    time->advance(2s);
    EXPECT_TRUE(*out);
}

// Going offline fails every running request with the connection-loss error, through the
// app's providers.
TEST(RequestLimitsWithConnectivity, GoingOfflineFailsRunningRequests) {
    auto time = std::make_shared<test::FakeTime>();
    struct Socket final : RealtimeSocketSource {
        std::function<void()> down;
        std::function<void()> listen(std::function<void()> d, std::function<void()>, std::function<void()>) override {
            down = std::move(d);
            return [] {};
        }
    };
    auto socket = std::make_shared<Socket>();
    // The connectivity grace period must run on the same fake time as the requests, or the steps
    // below would not line up.
    ProviderContainer container({connectivityTimerProvider.overrideWithValue(time),
                                 realtimeSocketSourceProvider.overrideWithValue(socket)});
    auto loss = container.read(connectionLossProvider);
    RequestLimits limits(loss, time);

    FakeRequest first{time, 20s};
    FakeRequest second{time, 25s};
    FakeRequest finished{time, 1s};
    auto doneEarly = start(limits.run<int>(finished.fn()));
    time->advance(2s);
    ASSERT_EQ(doneEarly->value, 7);

    // Both start at 2 s and would answer at 22 s and 27 s. The drop at 2 s becomes offline at 10
    // s, before either answer and before the time limits at 32 s.
    auto a = start(limits.run<int>(first.fn()));
    auto b = start(limits.run<int>(second.fn()));
    socket->down();  // connecting, then offline after the 8 s grace
    time->advance(7s);
    EXPECT_FALSE(a->done);
    time->advance(1s);
    ASSERT_TRUE(a->done && b->done);
    EXPECT_EQ(lostMessage(a->error), QStringLiteral("the connection was lost"));
    EXPECT_EQ(lostMessage(b->error), QStringLiteral("the connection was lost"));
    EXPECT_TRUE(first.abort->isAborted() && second.abort->isAborted());
    EXPECT_FALSE(finished.abort->isAborted()) << "a finished request is not touched by a later drop";
    EXPECT_TRUE(isNetworkError(a->error));
    // Moves to 40 s, past both answers, to show that a late value does not replace the error.
    time->advance(30s);
    EXPECT_FALSE(a->value);
}

TEST(ConnectionLossRegistry, FiresOnceInOrderAndDefersReRegistration) {
    ConnectionLoss loss;
    std::vector<int> order;
    loss.onNextLoss([&] { order.push_back(1); });
    auto unregister = loss.onNextLoss([&] { order.push_back(2); });
    // Registers again while lost() is still running; the new entry must wait for the next loss.
    loss.onNextLoss([&] {
        order.push_back(3);
        loss.onNextLoss([&] { order.push_back(4); });
    });
    unregister();
    loss.lost();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    unregister();  // twice is harmless
    // Entries 1 and 3 were used up by the first loss, so only 4 is left to run.
    loss.lost();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
    loss.lost();
    EXPECT_EQ(order.size(), 3u);
}

TEST(ConnectionLossProvider, FiresOnlyOnAChangeToOffline) {
    auto time = std::make_shared<test::FakeTime>();
    ProviderContainer container({connectivityTimerProvider.overrideWithValue(time)});
    auto loss = container.read(connectionLossProvider);
    auto controller = container.read(connectivityControllerProvider);
    int fired = 0;
    // A registration serves one loss, so it has to be renewed before the next one can be counted.
    auto rearm = [&] { loss->onNextLoss([&] { ++fired; }); };
    rearm();
    controller->osNetwork(false);  // online -> offline
    EXPECT_EQ(fired, 1);
    rearm();
    // The state does not change here, so the renewed registration stays armed and is the one that
    // fires after the 8 s below.
    controller->requestFailed(std::make_exception_ptr(TimeoutException()));  // offline -> offline
    EXPECT_EQ(fired, 1);
    controller->realtime(true);
    controller->realtime(false);  // online -> connecting
    time->advance(8s);            // connecting -> offline
    EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace vantery
