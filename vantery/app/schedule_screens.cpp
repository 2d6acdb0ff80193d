/*
 * Connects the schedule route to its screen: the registered factory builds the screen under the
 * given parent and adds a search button to its app bar, wired to the app's navigation.
 */
#include "vantery/app/schedule_screens.h"

#include "vantery/app/app_router.h"
#include "vantery/app/screen_registry.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/schedule/presentation/schedule_screen.h"
#include "vantery/features/search/presentation/phone_search.h"

namespace vantery {

void registerScheduleScreens() {
    // A function-local static runs its initialiser on the first call, so later calls register
    // nothing.
    static const bool once = [] {
        // The three-parameter lambda selects the overload that passes the parent.
        registerScreen(QStringLiteral("ScheduleScreen"),
                       [](const RouteMatch &, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           auto *screen = new schedule::ScheduleScreen(c, parent);
                           // Where the top bar has no search field, the app bar opens the search page.
                           screen->appBar()->addAction(new PhoneSearchButton(c, c.read(navigatorGoProvider), screen->appBar()));
                           return screen;
                       });
        return true;
    }();
    Q_UNUSED(once);
}

}  // namespace vantery
