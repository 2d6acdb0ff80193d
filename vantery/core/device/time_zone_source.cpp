/*
 * Supplies the device's time zone, either read from the system at each call or fixed at
 * construction.
 */
#include "vantery/core/device/time_zone_source.h"

#include <QtCore/QTimeZone>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

QCoro::Task<std::optional<QString>> PlatformTimeZoneSource::localZone() {
    std::optional<QString> zone;
    try {
        const QString id = QString::fromUtf8(QTimeZone::systemTimeZoneId());
        // An empty id is treated like an exception: one log line, and zone stays none.
        if (id.isEmpty()) {
            logSafe(QStringLiteral("schedule: no device time zone"));
        } else {
            zone = id;
        }
    } catch (...) {
        logSafe(QStringLiteral("schedule: no device time zone"), std::current_exception());
    }
    co_return zone;
}

QCoro::Task<std::optional<QString>> FixedTimeZoneSource::localZone() {
    // Returns a copy, so zone_ keeps its value and the next call gives the same answer.
    std::optional<QString> zone = zone_;
    co_return zone;
}

// The source holds no state, so one kept-alive instance can serve every reader.
const Provider<std::shared_ptr<DeviceTimeZoneSource>> deviceTimeZoneSourceProvider(
    QStringLiteral("deviceTimeZoneSourceProvider"),
    [](Ref &) -> std::shared_ptr<DeviceTimeZoneSource> { return std::make_shared<PlatformTimeZoneSource>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
