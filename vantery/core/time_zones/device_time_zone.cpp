/*
 * Awaits the source's answer and normalises it; a null source counts as no answer and gives "UTC"
 * without waiting.
 */
#include "vantery/core/time_zones/device_time_zone.h"

#include "vantery/core/time_zones/time_zones.h"

namespace vantery {

QCoro::Task<QString> deviceTimeZone(std::shared_ptr<DeviceTimeZoneSource> source) {
    std::optional<QString> zone;
    if (source) {
        auto asking = source->localZone();
        zone = co_await std::move(asking);
    }
    const QString name = TimeZones::normalize(zone);
    co_return name;
}

}  // namespace vantery
