/*
 * Wires message forwarding to the backend: one provider builds the Supabase service with its
 * request limits, and the other puts a loader for forward origins on top of it. What is watched
 * rebuilds the object when it changes, while the client and the connectivity state are read
 * through the container at call time.
 */
#include "vantery/features/messages/application/message_forwarding_providers.h"

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/messages/data/message_forwarding.h"

namespace vantery::messages {

const Provider<std::shared_ptr<MessageForwarding>> messageForwardingProvider(
    QStringLiteral("messageForwardingProvider"), [](Ref &ref) -> std::shared_ptr<MessageForwarding> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // Reading the client at each call lets a long-lived service use the current one; the
        // captured raw pointer requires the container to outlive the service's calls.
        SupabaseMessageForwarding::ClientReader client = [container] {
            return container->read(supabaseClientProvider);
        };
        std::function<bool()> offline = [container] {
            // Only a definite offline state answers true; in any other state a request is still
            // tried.
            return container->read(connectivityProvider) == ConnectivityState::offline;
        };
        return std::make_shared<SupabaseMessageForwarding>(
            std::move(client), RequestLimits(std::move(loss), std::move(timers)), std::function<QString()>(),
            std::move(offline));
    });

const Provider<std::shared_ptr<ForwardOriginLoader>> forwardOriginLoaderProvider(
    QStringLiteral("forwardOriginLoaderProvider"), [](Ref &ref) {
        // The value is ignored on purpose: watching it is what discards the loader, and the
        // origins it holds, on a change of user. The next line does the same for the organisation.
        ref.watch(local_db::localDataUserIdProvider);
        ref.watch(local_db::localDataCurrentOrgIdProvider);
        return std::make_shared<ForwardOriginLoader>(ref.watch(messageForwardingProvider));
    });

}  // namespace vantery::messages
