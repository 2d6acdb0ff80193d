/*
 * Connects item routes to the item screen and puts a card host over a widget, with the router
 * doing the navigation. Registration builds a screen from the route's parameters, while the card
 * host receives a callback that sends the router to an item's location. The callbacks hold the
 * router weakly, so one that fires after it is gone does nothing.
 */
#include "vantery/app/work_item_screens.h"

#include "vantery/app/app_router.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/work_item/presentation/item_overlay_host.h"
#include "vantery/features/work_item/presentation/work_item_screen.h"

namespace vantery {

namespace {

// Only the router is captured, not the container, so the returned callback does not depend on the
// container's lifetime.
work::ItemRoutePush routePush(ProviderContainer &container) {
    std::weak_ptr<AppRouter> router = container.read(routerProvider);
    return [router](const QString &location, const QString &extra) {
        if (const std::shared_ptr<AppRouter> r = router.lock()) r->router().go(location, extra);
    };
}

}  // namespace

void registerWorkItemScreens() {
    // The static's initialiser runs on the first call only, so repeated calls do not register the
    // screen again.
    static const bool once = [] {
        registerScreen(QStringLiteral("WorkItemScreen"),
                       [](const RouteMatch &m, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           const QString channel = m.param(QStringLiteral("id"));
                           // itemId wins whenever it is present, even if empty: with itemId "42"
                           // and key "AB-7" the screen gets "42".
                           const QString value =
                               m.params.contains(QStringLiteral("itemId")) ? m.param(QStringLiteral("itemId")) : m.param(QStringLiteral("key"));
                           std::weak_ptr<AppRouter> router = c.read(routerProvider);
                           // Closing goes back to where the item lives: its conversation, else the work area.
                           auto close = [router, channel] {
                               if (const std::shared_ptr<AppRouter> r = router.lock())
                                   r->router().go(channel.isEmpty() ? QStringLiteral("/work") : Routes::conversation(channel));
                           };
                           return new work::WorkItemScreen(c, value, m.query(QStringLiteral("comment")), close, parent);
                       });
        return true;
    }();
    Q_UNUSED(once);
}

void installItemCardHost(ProviderContainer &container, QWidget *owner, bool coverWindow) {
    auto *host = new work::ItemCardHost(container, owner, routePush(container));
    host->setCoverWindow(coverWindow);
    // The card follows the address: "?item=" opens it over the screen, going elsewhere closes it
    // (a nested host leaves the address to the root).
    if (const std::shared_ptr<AppRouter> r = container.read(routerProvider)) host->setRouter(&r->router());
}

}  // namespace vantery
