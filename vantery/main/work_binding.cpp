#include "vantery/main/work_binding.h"

#include "vantery/app/app_router.h"
#include "vantery/core/notifications/freedesktop_notification_clearer.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/planning/presentation/sprint_dialogs.h"
#include "vantery/features/work/application/item_opener.h"

namespace vantery {

std::vector<ProviderOverride> workBindingOverrides() {
    return {
        work::itemOpenerProvider.overrideWith([](Ref &ref) -> std::shared_ptr<work::ItemOpener> {
            std::weak_ptr<AppRouter> router = ref.watch(routerProvider);
            return std::make_shared<work::AppItemOpener>([router](const QString &location, const QString &extra) {
                if (const std::shared_ptr<AppRouter> r = router.lock()) {
                    r->router().go(location, extra);
                }
            });
        }),
        // The desktop's notifications of what the user has read are closed on its own service.
        notificationClearerProvider.overrideWith([](Ref &) -> std::shared_ptr<NotificationClearer> {
            return std::make_shared<FreedesktopNotificationClearer>();
        }),
        work::planningActionsProvider.overrideWith([](Ref &ref) -> std::shared_ptr<work::PlanningActions> {
            return std::make_shared<planning::AppPlanningActions>(&ref.container());
        }),
    };
}

}  // namespace vantery
