#include "vantery/core/clock/timer_factory.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <chrono>
#include <thread>

namespace vantery {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` or `timeout` of wall time.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// A process stopped for longer than the limit (here, the loop held up) has not spent it: the
// limit fires only once the loop has run for it again, where a wall-clock timer fires at once.
TEST(AfterRunningFor, AStallDoesNotSpendTheLimitButRunningDoes) {
    bool fired = false;
    const auto limit = afterRunningFor(*systemTimerFactory(), 300ms, [&] { fired = true; }, 50ms);
    ASSERT_TRUE(limit->isActive());
    std::this_thread::sleep_for(600ms);  // the stall: nothing of the process runs
    QElapsedTimer since;
    since.start();
    QCoreApplication::processEvents();
    EXPECT_FALSE(fired) << "the limit was spent while the loop did not run";
    ASSERT_TRUE(runUntil([&] { return fired; }, 5s));
    EXPECT_GE(since.elapsed(), 200);
    EXPECT_FALSE(limit->isActive());
}

TEST(AfterRunningFor, ACancelledLimitNeverFiresAndOneLetGoInsideItsCallbackIsSafe) {
    bool fired = false;
    auto cancelled = afterRunningFor(*systemTimerFactory(), 50ms, [&] { fired = true; }, 10ms);
    cancelled->cancel();
    std::unique_ptr<Timer> selfReleasing;
    bool released = false;
    selfReleasing = afterRunningFor(*systemTimerFactory(), 30ms, [&] {
        selfReleasing.reset();
        released = true;
    }, 10ms);
    ASSERT_TRUE(runUntil([&] { return released; }, 5s));
    runUntil([] { return false; }, 100ms);
    EXPECT_FALSE(fired);
    EXPECT_FALSE(cancelled->isActive());
}

}  // namespace
}  // namespace vantery
