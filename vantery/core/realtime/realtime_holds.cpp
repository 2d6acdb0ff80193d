/*
 * Keeps the held names as controller state and publishes a changed copy only when a name really
 * comes or goes.
 */
#include "vantery/core/realtime/realtime_holds.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

void RealtimeHolds::hold(const QString &name) {
    // Holds are not counted: after two holds of one name, the first release ends them.
    if (state().contains(name)) {
        return;
    }
    QSet<QString> next = state();
    next.insert(name);
    setState(std::move(next));
}

void RealtimeHolds::release(const QString &name) {
    if (!mounted() || !state().contains(name)) {
        return;
    }
    QSet<QString> next = state();
    next.remove(name);
    setState(std::move(next));
}

const Provider<std::shared_ptr<RealtimeHolds>> realtimeHoldsProvider(
    QStringLiteral("realtimeHoldsProvider"), [](Ref &) { return std::make_shared<RealtimeHolds>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
