/*
 * Assembles a running queue for each organisation out of its database, the registered handlers and
 * the online state. Features register builders in a process-wide table, which is read when a
 * handler list is built, so registration has to come first: a later one doesn't reach a list that
 * already exists. The queue provider watches the database and the handlers, so a change in either
 * replaces the queue, while the clock, signals and timers are only read. Connectivity and the
 * sender's session are joined into one online flag.
 */
#include "vantery/core/outbox/outbox_providers.h"

#include <map>
#include <vector>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_errors.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::outbox {

namespace {

// Created on first use, so it exists however early a feature registers. The multimap sorts by slot
// and keeps equal keys in insertion order: a work builder registered before a chat one still comes
// after it. There is no lock.
std::multimap<int, OutboxHandlerListBuilder> &registeredBuilders() {
    static std::multimap<int, OutboxHandlerListBuilder> builders;
    return builders;
}

// Takes its arguments by value because they must outlive the first suspension, when the caller has
// long returned. The caller drops the task, so an exception has to be dealt with here; a closed
// database is an expected end and isn't logged.
QCoro::Task<void> startLogged(std::shared_ptr<OutboxQueue> queue, QString orgId) {
    try {
        auto starting = queue->start();
        co_await std::move(starting);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!isClosedDatabaseError(error)) {
            logSafe(QStringLiteral("outbox: the queue for ") + orgId + QStringLiteral(" stopped"), error);
        }
    }
}

// The organisation database, from the store; watching it rebuilds the queue with it.
std::shared_ptr<local_db::OrgDatabase> orgDatabaseFor(Ref &ref, const QString &orgId) {
    return ref.watch(local_db::orgDbProvider(orgId));
}

}  // namespace

// Adds and never replaces: registering the same builder twice puts its handlers in the list twice.
void registerOutboxHandlers(OutboxHandlerSlot slot, OutboxHandlerListBuilder build) {
    registeredBuilders().emplace(static_cast<int>(slot), std::move(build));
}

const Provider<std::shared_ptr<OutboxSender>> outboxSenderProvider(
    QStringLiteral("outboxSenderProvider"), [](Ref &) { return std::make_shared<OutboxSender>(); },
    ProviderLifetime::KeepAlive);

const ProviderFamily<OutboxHandlerList, QString> outboxHandlersProvider(
    QStringLiteral("outboxHandlersProvider"),
    [](Ref &ref, const QString &orgId) {
        OutboxHandlerList all;
        for (const auto &[slot, build] : registeredBuilders()) {
            Q_UNUSED(slot);
            // The builder gets this provider's own ref, so whatever it watches invalidates this
            // list, and through it the queue.
            OutboxHandlerList part = build(ref, orgId);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<local_db::OrgDatabase>, QString> outboxOrgDatabaseProvider(
    QStringLiteral("outboxOrgDatabaseProvider"),
    [](Ref &ref, const QString &orgId) { return orgDatabaseFor(ref, orgId); }, ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<OutboxQueue>, QString> outboxQueueProvider(
    QStringLiteral("outboxQueueProvider"),
    [](Ref &ref, const QString &orgId) {
        auto db = ref.watch(outboxOrgDatabaseProvider(orgId));
        auto handlers = ref.watch(outboxHandlersProvider(orgId));
        auto clock = ref.read(clockProvider);
        auto signals = ref.read(connectivitySignalsProvider);
        auto timers = ref.read(timerFactoryProvider);
        auto queue = std::make_shared<OutboxQueue>(std::move(db), std::move(handlers), orgId, std::move(clock),
                                                   std::move(signals), std::move(timers));
        // The queue works in the background also for an organisation that is not the current
        // one: closing its database on the timer would only rebuild the queue and reopen it.
        std::shared_ptr<void> keptOpen = ref.read(local_db::localDatabasesProvider)->keepOpen(orgId);
        // The callback owns both the queue and the hold on the database, so neither is let go
        // while this registration lasts.
        ref.onDispose([queue, keptOpen] {
            auto disposing = queue->dispose();
            Q_UNUSED(disposing);
        });
        // The callbacks below outlive this function. A strong pointer in them would keep a
        // replaced queue alive, in the signal connection even by itself.
        std::weak_ptr<OutboxQueue> weak = queue;
        const std::shared_ptr<OutboxSender> sender = ref.read(outboxSenderProvider);
        // Shared because std::function copies its captures: the listener writes the flag and each
        // copy of apply must see it.
        auto reached = std::make_shared<bool>(ref.read(connectivityProvider) == ConnectivityState::online);
        const std::function<void()> apply = [weak, sender, reached] {
            // Both conditions must hold: online but signed out still gives setOnline(false).
            if (auto q = weak.lock()) q->setOnline(*reached && sender->signedIn());
        };
        apply();
        std::function<void(const ConnectivityState &)> onState = [reached, apply](const ConnectivityState &state) {
            *reached = state == ConnectivityState::online;
            apply();
        };
        ref.listen(connectivityProvider, std::move(onState));
        // With the queue as context object, the connection ends when the queue is destroyed.
        QObject::connect(sender.get(), &OutboxSender::changed, queue.get(), apply);
        // Started last, when the online state is set and both sources of change are connected.
        startLogged(queue, orgId);
        return queue;
    },
    ProviderLifetime::KeepAlive);

// Watches rather than reads, so features get the new queue after a rebuild instead of holding a
// disposed one.
const ProviderFamily<std::shared_ptr<Outbox>, QString> outboxProvider(
    QStringLiteral("outboxProvider"),
    [](Ref &ref, const QString &orgId) -> std::shared_ptr<Outbox> { return ref.watch(outboxQueueProvider(orgId)); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::outbox
