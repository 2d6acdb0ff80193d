#include "vantery/features/desktop/application/app_windowing.h"

#include "vantery/core/errors/common_errors.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

void NoAppWindowing::open(const AppWindowSpec &, QWidget *) {
    throw UnsupportedError(QStringLiteral("no windowing here"));
}

const Provider<std::shared_ptr<AppWindowing>> appWindowingProvider(
    QStringLiteral("appWindowingProvider"),
    [](Ref &) -> std::shared_ptr<AppWindowing> { return std::make_shared<NoAppWindowing>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
