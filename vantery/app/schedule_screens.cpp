#include "vantery/app/schedule_screens.h"

#include "vantery/app/screen_registry.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/schedule/presentation/schedule_screen.h"

namespace vantery {

void registerScheduleScreens() {
    static const bool once = [] {
        registerScreen(QStringLiteral("ScheduleScreen"),
                       [](const RouteMatch &, ProviderContainer &c, QWidget *parent) -> QWidget * {
                           return new schedule::ScheduleScreen(c, parent);
                       });
        return true;
    }();
    Q_UNUSED(once);
}

}  // namespace vantery
