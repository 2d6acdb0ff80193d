/*
 * Ties the local store to the app: overrides feed it the signed-in user and the current
 * organisation, and start-up listens to its background providers. It also defines
 * holdWhileContainerLives, which the other bindings use to give a subscription the container's
 * lifetime. The overrides belong in the container's construction, before startLocalStore runs on
 * it.
 */
#include "vantery/main/local_store_binding.h"

#include "vantery/core/local_db/lifecycle/launch_checks.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/org_reconciler.h"
#include "vantery/core/local_db/wipe/sign_out_wipe.h"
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
    // Never read again: owning it is the point, since destroying the holder releases the
    // subscription.
    ProviderSubscription _subscription;
};
}  // namespace

void holdWhileContainerLives(ProviderContainer &container, ProviderSubscription subscription) {
    // No delete is needed, because the container is the holder's QObject parent and deletes it on
    // destruction. There is no way to release one subscription earlier.
    new SubscriptionHolder(std::move(subscription), &container);
}

std::vector<ProviderOverride> localStoreOverrides() {
    // Both ids are watched, so a sign-in, a sign-out or a switch of organisation reaches the
    // store's providers without a call from here.
    return {
        local_db::localDataUserIdProvider.overrideWith([](Ref &ref) { return ref.watch(currentUserIdProvider); }),
        local_db::localDataCurrentOrgIdProvider.overrideWith([](Ref &ref) { return ref.watch(currentOrgIdProvider); }),
    };
}

void startLocalStore(ProviderContainer &container) {
    holdWhileContainerLives(container,
                            container.listen<bool>(local_db::localDataLifecycleProvider, [](const bool &) {}));
    // The sign-out wipe, the organisation reconciliation and the launch checks run for as
    // long as the app.
    holdWhileContainerLives(container, container.listen<bool>(local_db::wipeHooksProvider, [](const bool &) {}));
    holdWhileContainerLives(container,
                            container.listen<bool>(local_db::localDataReconciliationProvider, [](const bool &) {}));
    // The value is a shared task with the launch report; the report is ignored here, and listening
    // serves to start the checks and keep them.
    holdWhileContainerLives(container, container.listen<local_db::SharedTask<local_db::LaunchCheckReport>>(
                                           local_db::localDataLaunchChecksProvider, [](const auto &) {}));
}

}  // namespace vantery
