#include "vantery/main/org_services_binding.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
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

void startCurrentOrgServices(ProviderContainer &container) {
    holdWhileContainerLives(container, container.listen<bool>(currentOrgServicesProvider, [](const bool &) {}));
}

}  // namespace vantery
