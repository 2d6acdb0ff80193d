#include "vantery/app/home_shell_navigator.h"

#include <QtCore/QPointer>

#include "vantery/app/app_router.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

namespace {
// The navigator reads the container as long as it lives.
// await-safe: `container` is read after the wait only once `navigator` says it lives
QCoro::Task<void> landThenGo(QPointer<RouterShellNavigator> navigator, ProviderContainer *container, QString orgId,
                             std::optional<int> branch) {
    OrgSwitch orgSwitch(*container);
    auto landing = orgSwitch.landing(orgId, branch);
    const QString location = co_await std::move(landing);
    // The shell is gone or the organisation changed meanwhile: the place is not ours.
    if (!navigator || container->read(currentOrgIdProvider) != orgId) co_return;
    container->read(routerProvider)->router().go(location);
}
}  // namespace

RouterShellNavigator::RouterShellNavigator(ProviderContainer &container, QObject *parent)
    : HomeShellNavigator(parent), _container(container) {
    connect(&container.read(routerProvider)->router(), &Router::navigated, this,
            [this](const RouteMatch &) { Q_EMIT branchChanged(); });
}

int RouterShellNavigator::currentBranch() const {
    return homeBranchOf(_container.read(routerProvider)->router().currentLocation()).value_or(0);
}

void RouterShellNavigator::goBranch(int branch, bool initialLocation) {
    Router &router = _container.read(routerProvider)->router();
    std::optional<QString> place;
    if (!initialLocation) {
        if (const auto org = _container.read(currentOrgIdProvider)) {
            place = _container.read(orgRoutesProvider)->lastIn(*org, branch);
        }
    }
    router.go(place.value_or(branchRoot(branch)));
}

bool RouterShellNavigator::isStale(int branch) const {
    return _container.read(orgRoutesProvider)->isStale(branch, _container.read(currentOrgIdProvider));
}

void RouterShellNavigator::goToOrgPlace(std::optional<int> branch) {
    const auto org = _container.read(currentOrgIdProvider);
    if (!org) return;
    landThenGo(QPointer<RouterShellNavigator>(this), &_container, *org, branch);
}

}  // namespace vantery
