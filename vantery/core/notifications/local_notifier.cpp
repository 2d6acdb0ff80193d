#include "vantery/core/notifications/local_notifier.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery {

const Provider<std::shared_ptr<LocalNotifier>> localNotifierProvider(QStringLiteral("localNotifierProvider"),
                                                                     [](Ref &) -> std::shared_ptr<LocalNotifier> {
                                                                         return std::make_shared<NoopLocalNotifier>();
                                                                     });

}  // namespace vantery
