/*
 * Merges two signs of a returning network, the state turning online and the OS answer going from
 * false to true, into one call per return. Both listeners share a record of the last state, the
 * last OS answer and a told flag: the OS listener sets the flag when it calls first, and the next
 * online verdict consumes it instead of calling again.
 */
#include "vantery/core/connectivity/network_returns.h"

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"

#include <memory>
#include <optional>

namespace vantery {

std::function<void()> listenNetworkReturns(ProviderContainer &container, std::function<void()> onReturn) {
    struct Listening {
        std::function<void()> onReturn;
        ConnectivityState state;
        std::optional<bool> os;
        bool told = false;  // the OS told of this return before the connectivity state did
        ProviderSubscription connectivity, network;
    };
    auto l = std::make_shared<Listening>();
    l->onReturn = std::move(onReturn);
    l->state = container.read(connectivityProvider);
    l->os = container.read(osNetworkProvider)->state();
    // The record owns the subscriptions, so callbacks holding it strongly would form a cycle and
    // keep it alive.
    std::weak_ptr<Listening> weak = l;
    l->connectivity = container.listen<ConnectivityState>(connectivityProvider, [weak](const ConnectivityState &next) {
        const std::shared_ptr<Listening> l = weak.lock();
        if (!l) return;
        const ConnectivityState before = std::exchange(l->state, next);
        if (next != ConnectivityState::online || before == ConnectivityState::online) return;
        if (!std::exchange(l->told, false) && l->onReturn) l->onReturn();
    });
    l->network = container.listen<std::shared_ptr<OsNetworkController>>(
        osNetworkProvider, [weak](const std::shared_ptr<OsNetworkController> &network) {
            const std::shared_ptr<Listening> l = weak.lock();
            if (!l) return;
            const std::optional<bool> before = std::exchange(l->os, network->state());
            // A new loss starts a new return, so a leftover flag must not silence it.
            if (l->os == std::optional(false)) l->told = false;
            // The online verdict that follows is the same return: it is told once.
            if (before == std::optional(false) && l->os == std::optional(true) && l->state != ConnectivityState::online) {
                l->told = true;
                if (l->onReturn) l->onReturn();
            }
        });
    return [l]() mutable {
        if (!l) return;
        // Emptied first, so a callback arriving while the subscriptions close calls nothing.
        l->onReturn = {};
        l->connectivity.close();
        l->network.close();
        l.reset();
    };
}

}  // namespace vantery
