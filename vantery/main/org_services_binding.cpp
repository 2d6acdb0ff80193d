/*
 * Keeps two groups of services going: those of the organisation on screen, and the outbox queues
 * of the user's other organisations with a copy on disk. The first provider listens to the current
 * organisation's services and is rebuilt when that organisation changes. The second watches the
 * user's database, and each snapshot of memberships runs a coroutine that starts the queues not
 * yet started. Both only do their work once startCurrentOrgServices has listened to them.
 */
#include "vantery/main/org_services_binding.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <memory>

#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/user_memberships.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/local_db/retention/eviction_schedule.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/main/local_store_binding.h"

namespace vantery {

const Provider<bool> currentOrgServicesProvider(
    QStringLiteral("currentOrgServicesProvider"),
    [](Ref &ref) {
        // The engine provider follows the organisation itself; it starts the engine when built.
        ref.listen<std::shared_ptr<sync::SyncEngine>>(sync::currentOrgSyncProvider, [](const auto &) {});
        // Watching the id reruns this builder on a switch, which replaces the subscriptions of the
        // old organisation. With no organisation, only the engine provider is listened to.
        if (const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider)) {
            ref.listen<std::shared_ptr<outbox::Outbox>>(outbox::outboxProvider(*orgId), [](const auto &) {});
            ref.listen<bool>(local_db::evictionScheduleProvider(*orgId), [](const bool &) {});
            // The message store every chat screen reads and writes through.
            ref.listen<std::shared_ptr<messages::LocalMessageRepository>>(messages::localMessageRepositoryProvider,
                                                                          [](const auto &) {});
            // The work items of the organisation: its repository lives with the organisation.
            ref.listen<std::shared_ptr<work::WorkItemRepository>>(work::workItemRepositoryProvider,
                                                                  [](const auto &) {});
        }
        return true;
    },
    ProviderLifetime::KeepAlive);

namespace {

// Reads the queue of each member organisation whose copy is on disk; a queue, once read, lives
// with its provider and keeps its database open (outbox_providers.cpp). Organisations kept in
// memory have no copy to start from: their queue lives from their first write on.
QCoro::Task<void> startQueues(QPointer<ProviderContainer> container, QString userId, local_db::OrgsOnDevice orgs,
                              std::shared_ptr<QSet<QString>> started) {
    // The container is a QPointer because this coroutine can outlast it. A device set to keep
    // nothing has no copies to look for.
    if (!container || !orgs.keepOnDevice) co_return;
    QStringList onDisk;
    try {
        auto listing = container->read(local_db::localDbLocationProvider)->orgIds(userId);
        onDisk = co_await std::move(listing);
    } catch (...) {
        logSafe(QStringLiteral("outbox: the organisations on this device could not be listed"),
                std::current_exception());
        // Nothing has been added to `started` at this point, so the next snapshot tries the
        // listing again.
        co_return;
    }
    // Time has passed during the await: the container may be gone, or another user signed in,
    // whose container must not get queues for this user's organisations.
    if (!container || container->read(local_db::localDataUserIdProvider) != userId) co_return;
    for (const QString &orgId : onDisk) {
        const auto limit = orgs.offlineMaxDays.constFind(orgId);
        // Being on disk is not enough: the organisation must also be in the memberships with a
        // limit other than 0. With a, b and c on disk and limits a = 30 and b = 0, only a is
        // started; c has no entry.
        if (limit == orgs.offlineMaxDays.constEnd() || limit.value() == 0 || started->contains(orgId)) continue;
        // Marked before the read and with no await in between, so overlapping runs for two
        // snapshots cannot both start the same queue.
        started->insert(orgId);
        container->read(outbox::outboxQueueProvider(orgId));
    }
}

}  // namespace

const Provider<bool> backgroundOutboxesProvider(
    QStringLiteral("backgroundOutboxesProvider"),
    [](Ref &ref) {
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        std::shared_ptr<local_db::UserDatabase> userDb = ref.watch(local_db::userDbProvider);
        // Signed out, or the user's database is not there yet. Both are watched, so the builder
        // runs again when either changes.
        if (!userId || !userDb) return false;
        std::shared_ptr<local_db::OrgsOnDeviceWatch> watch = local_db::watchOrgsOnDevice(userDb);
        QPointer<ProviderContainer> container(&ref.container());
        // Shared by the runs of this build only; a rebuild for another user begins with an empty
        // set.
        auto started = std::make_shared<QSet<QString>>();
        const QString user = *userId;
        // The watch is also the context object, so the connection ends with it. The lambda does
        // not capture the watch, which would keep it alive through its own connection.
        QObject::connect(watch.get(), &local_db::OrgsOnDeviceWatch::snapshot, watch.get(),
                         [container, user, started](const local_db::OrgsOnDevice &orgs) {
                             // The coroutine runs on after its task object is dropped. Its
                             // parameters are taken by value, so it does not depend on the
                             // signal's `orgs` reference after suspending.
                             auto starting = startQueues(container, user, orgs, started);
                             Q_UNUSED(starting);
                         });
        // The empty callback exists for its capture: it owns the watch until this build is
        // disposed, and without it the watch could go when the builder returns.
        ref.onDispose([watch] {});
        return true;
    },
    ProviderLifetime::KeepAlive);

void startCurrentOrgServices(ProviderContainer &container) {
    // KeepAlive alone builds nothing; these subscriptions trigger the first build and have the
    // providers rebuilt when something they watch changes.
    holdWhileContainerLives(container, container.listen<bool>(currentOrgServicesProvider, [](const bool &) {}));
    holdWhileContainerLives(container, container.listen<bool>(backgroundOutboxesProvider, [](const bool &) {}));
}

}  // namespace vantery
