/*
 * Keeps one-shot callbacks for the next loss of connectivity and, through the provider, runs them
 * when the state turns offline.
 */
#include "vantery/core/connectivity/connection_loss.h"

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/providers/provider_container.h"

#include <vector>

namespace vantery {

std::function<void()> ConnectionLoss::onNextLoss(std::function<void()> callback) {
    // Ids only grow and the map is sorted by id, which gives the order of registration.
    const quint64 id = _next++;
    _callbacks->emplace(id, std::move(callback));
    std::weak_ptr<std::map<quint64, std::function<void()>>> weak = _callbacks;
    return [weak, id] {
        if (auto callbacks = weak.lock()) {
            callbacks->erase(id);
        }
    };
}

void ConnectionLoss::lost() {
    // Work on a copy: a callback that registers again waits for the next loss.
    std::vector<std::function<void()>> now;
    now.reserve(_callbacks->size());
    for (auto &[id, cb] : *_callbacks) {
        now.push_back(std::move(cb));
    }
    // Emptied before any callback runs, so unregistering from inside one no longer stops the
    // others of this loss.
    _callbacks->clear();
    for (auto &cb : now) {
        cb();
    }
}

const Provider<std::shared_ptr<ConnectionLoss>> connectionLossProvider(
    QStringLiteral("connectionLossProvider"),
    [](Ref &ref) {
        auto loss = std::make_shared<ConnectionLoss>();
        auto previous = std::make_shared<ConnectivityState>(ref.read(connectivityProvider));
        std::weak_ptr<ConnectionLoss> weak = loss;
        ref.listen<ConnectivityState>(connectivityProvider, [weak, previous](const ConnectivityState &next) {
            // Compares with the state before: online, connecting, offline fires once, at the last
            // step. Seeding `previous` with the current state keeps a start while offline from
            // counting as a loss.
            const ConnectivityState before = std::exchange(*previous, next);
            if (next == ConnectivityState::offline && before != ConnectivityState::offline) {
                if (auto l = weak.lock()) {
                    l->lost();
                }
            }
        });
        return loss;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
