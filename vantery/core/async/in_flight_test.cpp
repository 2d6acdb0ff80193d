#include "vantery/core/async/in_flight.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

#include <memory>
#include <stdexcept>

#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

using test::await;

// A fetch that counts its starts and ends when its gate opens, with `value` or, when
// `failWith` is set, with that error.
struct Source {
    OneShotEvent gate;
    int starts = 0;
    int value = 0;
    std::optional<std::string> failWith;
};

QCoro::Task<int> fetchFrom(std::shared_ptr<Source> source) {
    ++source->starts;
    co_await source->gate.wait();
    if (source->failWith) {
        throw std::runtime_error(*source->failWith);
    }
    const int value = source->value;
    co_return value;
}

InFlight<QString, int>::Fetch fetching(std::shared_ptr<Source> source) {
    return [source] { return fetchFrom(source); };
}

TEST(InFlight, CallersOfOneKeyShareOneFetchAndOtherKeysFetchApart) {
    InFlight<QString, int> flights;
    auto a = std::make_shared<Source>();
    a->value = 7;
    auto b = std::make_shared<Source>();
    b->value = 9;

    auto first = flights.run(QStringLiteral("a"), fetching(a));
    auto second = flights.run(QStringLiteral("a"), fetching(a));
    auto other = flights.run(QStringLiteral("b"), fetching(b));
    EXPECT_EQ(a->starts, 1);
    EXPECT_EQ(b->starts, 1);
    EXPECT_TRUE(flights.isRunning(QStringLiteral("a")));
    EXPECT_EQ(flights.count(), 2);

    a->gate.set();
    EXPECT_EQ(await(std::move(first)), 7);
    EXPECT_EQ(await(std::move(second)), 7);
    EXPECT_FALSE(flights.isRunning(QStringLiteral("a")));
    EXPECT_TRUE(flights.isRunning(QStringLiteral("b"))) << "another key's fetch is its own";
    b->gate.set();
    EXPECT_EQ(await(std::move(other)), 9);
    EXPECT_EQ(flights.count(), 0);
}

TEST(InFlight, AFailureReachesEveryWaiterAndIsNotRemembered) {
    InFlight<QString, int> flights;
    auto source = std::make_shared<Source>();
    source->failWith = "offline";
    auto first = flights.run(QStringLiteral("k"), fetching(source));
    auto second = flights.run(QStringLiteral("k"), fetching(source));
    source->gate.set();
    for (auto *task : {&first, &second}) {
        try {
            await(std::move(*task));
            ADD_FAILURE() << "the error did not reach a waiter";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "offline");
        }
    }
    EXPECT_EQ(source->starts, 1);

    auto again = std::make_shared<Source>();
    again->value = 3;
    again->gate.set();
    EXPECT_EQ(await(flights.run(QStringLiteral("k"), fetching(again))), 3) << "the next call fetches anew";
}

// Waits for the fetch of "k", notes whether it is still listed, and asks for "k" again.
QCoro::Task<void> waitThenAskAgain(InFlight<QString, int> *flights, std::shared_ptr<Source> source,
                                   std::shared_ptr<Source> next, std::optional<QCoro::Task<int>> *retried,
                                   bool *runningAtResume) {
    auto waiting = flights->run(QStringLiteral("k"), fetching(source));
    co_await std::move(waiting);
    *runningAtResume = flights->isRunning(QStringLiteral("k"));
    retried->emplace(flights->run(QStringLiteral("k"), fetching(next)));
}

// A waiter that asks again as it resumes (a retry, a refresh) starts a new fetch: the ended one
// is gone before its waiters run. So is a fetch that ends without ever waiting.
TEST(InFlight, AnEndedFetchIsGoneBeforeItsWaitersResume) {
    InFlight<QString, int> flights;
    auto source = std::make_shared<Source>();
    source->value = 1;
    auto next = std::make_shared<Source>();
    next->value = 2;
    std::optional<QCoro::Task<int>> retried;
    bool runningAtResume = true;
    auto waiter = waitThenAskAgain(&flights, source, next, &retried, &runningAtResume);
    source->gate.set();
    await(std::move(waiter));
    EXPECT_FALSE(runningAtResume);
    ASSERT_TRUE(retried);
    EXPECT_EQ(next->starts, 1);
    next->gate.set();
    EXPECT_EQ(await(std::move(*retried)), 2);

    auto ready = std::make_shared<Source>();
    ready->value = 5;
    ready->gate.set();
    EXPECT_EQ(await(flights.run(QStringLiteral("now"), fetching(ready))), 5);
    EXPECT_FALSE(flights.isRunning(QStringLiteral("now"))) << "a fetch that never waited stays listed";
    EXPECT_EQ(flights.count(), 0);
}

// The owner of the table goes away (a screen closed, an organisation switched) while callers
// wait: the fetch runs to its end and they get its answer.
TEST(InFlight, WaitersGetTheAnswerAfterTheTableIsDestroyed) {
    auto flights = std::make_unique<InFlight<QString, int>>();
    auto source = std::make_shared<Source>();
    source->value = 4;
    auto first = flights->run(QStringLiteral("k"), fetching(source));
    auto second = flights->run(QStringLiteral("k"), fetching(source));
    flights.reset();
    source->gate.set();
    EXPECT_EQ(await(std::move(first)), 4);
    EXPECT_EQ(await(std::move(second)), 4);
    EXPECT_EQ(source->starts, 1);
}

QCoro::Task<void> waitFor(std::shared_ptr<Source> source) {
    ++source->starts;
    co_await source->gate.wait();
}

TEST(InFlight, AFetchOfNothingIsSharedToo) {
    InFlight<QString, void> flights;
    auto source = std::make_shared<Source>();
    const InFlight<QString, void>::Fetch fetch = [source] { return waitFor(source); };
    auto first = flights.run(QStringLiteral("k"), fetch);
    auto second = flights.run(QStringLiteral("k"), fetch);
    EXPECT_EQ(source->starts, 1);
    source->gate.set();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(flights.count(), 0);
}

}  // namespace
}  // namespace vantery
