/*
 * Builds the two sides of message pins: a source over the organisation's local database, and a
 * repository that combines the Supabase calls with that database, the connectivity state and the
 * sync engine. Watching the current organisation id rebuilds both on a switch, so neither keeps
 * the previous organisation's database. The remote repository does not depend on the organisation
 * and survives the switch.
 */
#include "vantery/features/messages/application/message_pin_providers.h"

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/messages/data/message_pins.h"

namespace vantery::messages {

const Provider<std::shared_ptr<MessagePinSource>> messagePinSourceProvider(
    QStringLiteral("messagePinSourceProvider"), [](Ref &ref) -> std::shared_ptr<MessagePinSource> {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        // The database provider is keyed by organisation id, so without an id there is nothing to
        // open and callers must handle null.
        if (!orgId) {
            return nullptr;
        }
        return std::make_shared<LocalMessagePinSource>(ref.watch(local_db::orgDbProvider(*orgId)));
    });

const Provider<std::shared_ptr<SupabaseMessagePinRepository>> remoteMessagePinRepositoryProvider(
    QStringLiteral("remoteMessagePinRepositoryProvider"), [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // The client is looked up for each use, so a replaced client needs no rebuild here.
        SupabaseMessagePinRepository::ClientReader client = [container] {
            return container->read(supabaseClientProvider);
        };
        return std::make_shared<SupabaseMessagePinRepository>(std::move(client),
                                                              RequestLimits(std::move(loss), std::move(timers)));
    });

const Provider<std::shared_ptr<MessagePinRepository>> messagePinRepositoryProvider(
    QStringLiteral("messagePinRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<MessagePinRepository> {
        OnlineMessagePinConfig c;
        c.remote = ref.watch(remoteMessagePinRepositoryProvider);
        ProviderContainer *container = &ref.container();
        c.connectivity = [container] { return container->read(connectivityProvider); };
        c.orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        // Unlike the pin source, the repository is built even without an organisation; the
        // database then keeps its default value.
        if (c.orgId) {
            c.db = ref.watch(local_db::orgDbProvider(*c.orgId));
        }
        // The engine is read at each use, never kept: it lives and dies with the organisation.
        c.syncEngine = [container] { return container->read(sync::currentOrgSyncProvider); };
        NowFn now = ref.watch(clockProvider);
        // The clock provider may hold an empty function, and calling one throws, so the system
        // time in UTC stands in for it.
        c.now = [now] { return now ? now() : QDateTime::currentDateTimeUtc(); };
        return std::make_shared<OnlineMessagePinRepository>(std::move(c));
    });

// Nothing is watched here, so a change of organisation does not reset the set. The shared pointer
// gives every reader the same set, so an id added by one is seen by the others.
const Provider<std::shared_ptr<QSet<QString>>> askedPinTargetsProvider(
    QStringLiteral("askedPinTargetsProvider"), [](Ref &) { return std::make_shared<QSet<QString>>(); });

}  // namespace vantery::messages
