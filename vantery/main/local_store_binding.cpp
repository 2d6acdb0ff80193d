#include "vantery/main/local_store_binding.h"

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

namespace {
// Holds a subscription until the container (its parent) goes.
class SubscriptionHolder final : public QObject {
public:
    SubscriptionHolder(ProviderSubscription subscription, QObject *parent)
        : QObject(parent), _subscription(std::move(subscription)) {}

private:
    ProviderSubscription _subscription;
};
}  // namespace

std::vector<ProviderOverride> localStoreOverrides() {
    return {
        local_db::localDataUserIdProvider.overrideWith([](Ref &ref) { return ref.watch(currentUserIdProvider); }),
        local_db::localDataCurrentOrgIdProvider.overrideWith([](Ref &ref) { return ref.watch(currentOrgIdProvider); }),
    };
}

void startLocalStore(ProviderContainer &container) {
    new SubscriptionHolder(container.listen<bool>(local_db::localDataLifecycleProvider, [](const bool &) {}),
                           &container);
}

}  // namespace vantery
