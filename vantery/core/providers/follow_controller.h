/*
 * Turns a provider subscription into a stream of controller states, covering both a controller's
 * own changes and its replacement by a rebuild.
 */
#pragma once

#include <functional>
#include <memory>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

// Calls `onValue` with the provider's controller now and at each of its changes, until the
// subscription ends.
template <class C>
ProviderSubscription followController(ProviderContainer &container, const Provider<std::shared_ptr<C>> &provider,
                                      QObject *owner, std::function<void(const C &)> onValue) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    return container.listen<std::shared_ptr<C>>(
        provider,
        [owner, onValue, connection](const std::shared_ptr<C> &c) {
            // The container calls this again on changes and rebuilds; without dropping the
            // previous connection, calls would pile up.
            QObject::disconnect(*connection);
            if (!c) return;
            // A strong pointer here would let the controller keep itself alive through its own
            // connection.
            std::weak_ptr<C> weak = c;
            *connection = QObject::connect(c.get(), &ControllerBase::changed, owner, [weak, onValue] {
                if (const auto s = weak.lock()) onValue(*s);
            });
            onValue(*c);
        },
        true);
}

}  // namespace vantery
