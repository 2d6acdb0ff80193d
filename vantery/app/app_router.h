#pragma once

#include "vantery/core/providers/provider.h"
#include "vantery/core/router/org_routes.h"
#include "vantery/core/router/redirect.h"
#include "vantery/core/router/route_tree.h"
#include "vantery/core/router/router.h"
#include "vantery/features/settings/domain/settings_pages.h"

#include <QtCore/QString>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantery {

class Ref;
class ProviderContainer;

// The route tree of the main window, in matching order. `signupEnabled` adds "/start";
// `settingsContext`, read at each navigation, guards the settings pages (none: unguarded).
std::vector<RouteNode> appRouteTree(bool signupEnabled, std::function<std::optional<bool>(const QString &)> isDirectKind,
                                    std::function<SettingsContext()> settingsContext = {});
// The settings branch: the index, the old locations, a route per registered page, app pages.
RouteNode settingsShellRoute(std::function<SettingsContext()> settingsContext);
// The Work branch: its five sections, an inbox entry, an initiative, a filter, an item and a key.
RouteNode workShellRoute();
// The key a branch keeps its screen under: the Work sections share "/work".
QString workPageKey(const RouteMatch &match);
// A channel's chat and its tabs are one page, "/conversations/:id": switching tabs keeps it.
// The details screen and an item link under a channel keep their own keys.
QString channelPageKey(const RouteMatch &match);
// The key a branch keeps one screen under for `match` at `place` (its location without the
// card's parameters): one page per Work area, one per channel, else one per place.
QString branchScreenKey(const RouteMatch &match, const QString &place);

// The redirect input gathered from the providers.
RedirectInput redirectInputOf(Ref &ref, bool signedOutHere);
RedirectInput redirectInputOf(ProviderContainer &container, bool signedOutHere);

// Holds the router with its subscriptions and the place memory.
class AppRouter {
public:
    explicit AppRouter(ProviderContainer &container);
    ~AppRouter();
    Router &router() { return *_router; }
    OrgRoutes &orgRoutes() { return *_orgRoutes; }
    const std::optional<QString> &lastSignOutLocation() const { return _lastSignOut; }

private:
    struct Subscriptions;
    ProviderContainer &_container;
    std::shared_ptr<OrgRoutes> _orgRoutes;
    std::unique_ptr<Router> _router;
    std::optional<QString> _lastSignOut;
    std::unique_ptr<Subscriptions> _subs;
};

// Whether a conversation is a direct one; none while unknown.
extern const ProviderFamily<std::optional<bool>, QString> conversationIsDirectProvider;
extern const Provider<std::shared_ptr<OrgRoutes>> orgRoutesProvider;
extern const Provider<std::shared_ptr<AppRouter>> routerProvider;
// Makes the main router go to a location, for code without a view.
extern const Provider<std::function<void(QString)>> navigatorGoProvider;

// Checks a remembered location against an organisation's data (true, false, none).
using OrgLocationCheck = std::function<QCoro::Task<std::optional<bool>>(QString orgId, QString location)>;
extern const Provider<OrgLocationCheck> orgLocationCheckProvider;

// Closes the menus, popovers and dialogs open over the app's windows.
void closeOverlays();

// Switching the current organisation with its navigation.
class OrgSwitch {
public:
    OrgSwitch(ProviderContainer &container) : _container(container) {}
    QCoro::Task<QString> landing(QString orgId, std::optional<int> branch = std::nullopt);
    QCoro::Task<void> to(QString orgId, std::optional<QString> location = std::nullopt);

private:
    ProviderContainer &_container;
};

// Follows a change of the current organisation that no switch made.
void followOrg(ProviderContainer &container, Router &router, OrgRoutes &routes, const std::optional<QString> &orgId);

}  // namespace vantery
