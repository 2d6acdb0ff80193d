/*
 * Sends the app card's request to open a location to the main router's go function, and does
 * nothing when that function is empty.
 */
#include "vantery/main/app_card_binding.h"

#include "vantery/app/app_router.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/apps/application/app_card_services.h"

namespace vantery {

std::vector<ProviderOverride> appCardBindingOverrides() {
    return {appCardGoToProvider.overrideWith([](Ref &ref) -> AppCardGoTo {
        std::function<void(QString)> go = ref.watch(navigatorGoProvider);
        return [go](const QString &location) {
            if (go) go(location);
        };
    })};
}

}  // namespace vantery
