/*
 * Counts evictor runs while a fake clock moves, with the timers, the evictor and the policy
 * overridden in the container. Events are drained before each count is checked, so that pending
 * runs and policy updates have happened by then. The expected counts build on each other, so the
 * steps depend on their order.
 */
#include "vantery/core/local_db/retention/eviction_schedule.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/retention/db_evictor.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {
namespace {

using namespace std::chrono_literals;

class CountingEvictor final : public Evictor {
public:
    QCoro::Task<EvictionReport> run() override {
        ++runs;
        co_return EvictionReport{};
    }
    int runs = 0;
};

// Gives the test a public way to publish a new policy.
class PolicySource final : public Controller<StoragePolicy> {
public:
    void set(StoragePolicy p) { setState(p); }
};
const Provider<std::shared_ptr<PolicySource>> policySourceProvider(
    QStringLiteral("schedulePolicySource"), [](Ref &) { return std::make_shared<PolicySource>(); },
    ProviderLifetime::KeepAlive);

TEST(EvictionScheduleTest, RunsAfterFiveSecondsHourlyAndOnEveryPolicyChange) {
    auto time = std::make_shared<test::FakeTime>();
    auto evictor = std::make_shared<CountingEvictor>();
    ProviderContainer container(std::vector<ProviderOverride>{
        timerFactoryProvider.overrideWithValue(time),
        evictorProvider.overrideWith([evictor](Ref &, const QString &) { return std::shared_ptr<Evictor>(evictor); }),
        storagePolicyProvider.overrideWith(
            [](Ref &ref, const QString &) { return ref.watch(policySourceProvider)->state(); }),
    });
    auto schedule = container.listen<bool>(evictionScheduleProvider(QStringLiteral("o")), [](const bool &) {});
    test::drainEvents();
    EXPECT_EQ(evictor->runs, 0) << "no run for the first policy";
    time->advance(5s);
    test::drainEvents();
    EXPECT_EQ(evictor->runs, 1);

    // Differs from the default policy only in the history, 30 days against 90.
    StoragePolicy changed;
    changed.historyDays = 30;
    container.read(policySourceProvider)->set(changed);
    test::drainEvents();
    EXPECT_EQ(evictor->runs, 2);
    container.read(policySourceProvider)->set(changed);
    test::drainEvents();
    EXPECT_EQ(evictor->runs, 2) << "an equal policy is no change";

    // Both timers were started together, so the hourly one is due at 3600 s. The clock goes from 5
    // s to 3605 s and passes that point once.
    time->advance(3600s);
    test::drainEvents();
    EXPECT_EQ(evictor->runs, 3);

    schedule.close();
    container.flushDisposals();
    // Two more hourly runs would fall in this span if the timer still existed.
    time->advance(7200s);
    test::drainEvents();
    EXPECT_EQ(evictor->runs, 3) << "the timers end with the schedule";
}

}  // namespace
}  // namespace vantery::local_db
