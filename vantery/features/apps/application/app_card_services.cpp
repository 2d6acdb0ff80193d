#include "vantery/features/apps/application/app_card_services.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

// The default is an empty function, and calling one throws, so test it before the call.
const Provider<AppCardGoTo> appCardGoToProvider(QStringLiteral("appCardGoToProvider"),
                                                [](Ref &) -> AppCardGoTo { return {}; });

}  // namespace vantery
