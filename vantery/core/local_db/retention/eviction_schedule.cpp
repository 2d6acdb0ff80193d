/*
 * Drives an organisation's evictor from three triggers that share one Schedule: a one-shot timer,
 * a periodic timer and a listener on the storage policy. They meet in Schedule::run, which reads
 * the evictor and starts a coroutine that nobody awaits. Disposing the provider drops both timers.
 */
#include "vantery/core/local_db/retention/eviction_schedule.h"

#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/retention/db_evictor.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {

// Takes the pointer by value so that the coroutine frame owns the evictor until the run ends, even
// if its provider lets go of it meanwhile.
QCoro::Task<void> runIgnoringResult(std::shared_ptr<Evictor> evictor) {
    try {
        co_await evictor->run();
    } catch (...) {
        // A scheduled run that fails is simply tried again at the next trigger.
    }
}

struct Schedule {
    ProviderContainer *container = nullptr;
    QString orgId;
    std::unique_ptr<Timer> first;
    std::unique_ptr<Timer> hourly;
    std::optional<StoragePolicy> policy;

    void run() const { runIgnoringResult(container->read(evictorProvider(orgId))); }
};

}  // namespace

const ProviderFamily<bool, QString> evictionScheduleProvider(
    QStringLiteral("evictionScheduleProvider"), [](Ref &ref, const QString &orgId) {
        auto schedule = std::make_shared<Schedule>();
        schedule->container = &ref.container();
        schedule->orgId = orgId;
        std::shared_ptr<TimerFactory> timers = ref.read(timerFactoryProvider);
        // The schedule owns the timers, so a strong pointer in their callbacks would form a cycle
        // and keep it alive.
        std::weak_ptr<Schedule> weak = schedule;
        schedule->first = timers->oneShot(kFirstEvictionAfter, [weak] {
            if (const auto s = weak.lock()) {
                s->run();
            }
        });
        schedule->hourly = timers->periodic(kEvictionEvery, [weak] {
            if (const auto s = weak.lock()) {
                s->run();
            }
        });
        try {
            schedule->policy = ref.read(storagePolicyProvider(orgId));
        } catch (...) {
            // No first value yet: the first one that arrives is only remembered.
        }
        ref.listen<StoragePolicy>(storagePolicyProvider(orgId), [weak](const StoragePolicy &next) {
            const auto s = weak.lock();
            if (!s) {
                return;
            }
            // Without a remembered policy nothing counts as changed. A later value runs the
            // evictor only if it differs, say 30 days after 90.
            const bool changed = s->policy && *s->policy != next;
            s->policy = next;
            if (changed) {
                s->run();
            }
        });
        // This capture is the strong reference that keeps the schedule alive once the function
        // returns.
        ref.onDispose([schedule] {
            schedule->first.reset();
            schedule->hourly.reset();
        });
        return true;
    });

}  // namespace vantery::local_db
