#include "vantery/main/local_store_binding.h"

#include "vantery/core/local_db/lifecycle/launch_checks.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/org_reconciler.h"
#include "vantery/core/local_db/retention/eviction_schedule.h"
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
    ProviderSubscription _subscription;
};
}  // namespace

void holdWhileContainerLives(ProviderContainer &container, ProviderSubscription subscription) {
    new SubscriptionHolder(std::move(subscription), &container);
}

std::vector<ProviderOverride> localStoreOverrides() {
    return {
        local_db::localDataUserIdProvider.overrideWith([](Ref &ref) { return ref.watch(currentUserIdProvider); }),
        local_db::localDataCurrentOrgIdProvider.overrideWith([](Ref &ref) { return ref.watch(currentOrgIdProvider); }),
    };
}

namespace {
// Runs the current organisation's eviction schedule; the schedule moves with the organisation.
class EvictionFollower final : public QObject {
public:
    explicit EvictionFollower(ProviderContainer &container) : QObject(&container), _container(container) {
        _org = container.listen<std::optional<QString>>(currentOrgIdProvider,
                                                        [this](const std::optional<QString> &org) { follow(org); });
        follow(container.read(currentOrgIdProvider));
    }

private:
    void follow(const std::optional<QString> &org) {
        if (org == _following) return;
        _following = org;
        _schedule.reset();
        if (org) {
            _schedule.emplace(_container.listen<bool>(local_db::evictionScheduleProvider(*org), [](const bool &) {}));
        }
    }
    ProviderContainer &_container;
    ProviderSubscription _org;
    std::optional<ProviderSubscription> _schedule;
    std::optional<QString> _following;
};
}  // namespace

void startLocalStore(ProviderContainer &container) {
    holdWhileContainerLives(container,
                            container.listen<bool>(local_db::localDataLifecycleProvider, [](const bool &) {}));
    // The sign-out wipe, the organisation reconciliation and the launch checks run for as
    // long as the app; the eviction schedule follows the current organisation.
    holdWhileContainerLives(container, container.listen<bool>(local_db::wipeHooksProvider, [](const bool &) {}));
    holdWhileContainerLives(container,
                            container.listen<bool>(local_db::localDataReconciliationProvider, [](const bool &) {}));
    holdWhileContainerLives(container, container.listen<local_db::SharedTask<local_db::LaunchCheckReport>>(
                                           local_db::localDataLaunchChecksProvider, [](const auto &) {}));
    new EvictionFollower(container);
}

}  // namespace vantery
