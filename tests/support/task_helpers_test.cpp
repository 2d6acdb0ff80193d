#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <chrono>
#include <stdexcept>

namespace {

using namespace vantery;

QCoro::Task<int> afterGate(QTimer &gate, bool &ended) {
    co_await gate;
    ended = true;
    co_return 7;
}

// The loop a task is awaited in can leave before the task ends (the application quits): the
// caller hears so, and the task, resumed afterwards, writes into nothing the caller let go.
TEST(TestAwait, ALoopLeftBeforeItsTaskEndsFailsAndTheTaskEndsLaterUnharmed) {
    QTimer gate;
    gate.setSingleShot(true);
    gate.start(std::chrono::hours(1));  // opened below
    bool ended = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    EXPECT_THROW(test::await(afterGate(gate, ended)), std::runtime_error);
    EXPECT_FALSE(ended);
    // The quit holds every loop until the application's own runs again.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    gate.start(0);
    EXPECT_TRUE(test::processUntil([&] { return ended; }));
    // And the next run waits for its task as before.
    ended = false;
    gate.start(0);
    EXPECT_EQ(test::await(afterGate(gate, ended)), 7);
    EXPECT_TRUE(ended);
}

}  // namespace
