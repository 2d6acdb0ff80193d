#pragma once

// The zone the device is set to, as an IANA name ("Europe/Belgrade"); asked of the operating
// system each time, so a change of zone counts at the next call.

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {

class DeviceTimeZoneSource {
public:
    virtual ~DeviceTimeZoneSource() = default;
    // None when the zone cannot be read; never fails.
    virtual QCoro::Task<std::optional<QString>> localZone() = 0;
};

// The operating system's time-zone service; a failure is one log line and no zone.
class PlatformTimeZoneSource final : public DeviceTimeZoneSource {
public:
    QCoro::Task<std::optional<QString>> localZone() override;
};

// Always the same answer (tests, and the zone a caller already knows).
class FixedTimeZoneSource final : public DeviceTimeZoneSource {
public:
    explicit FixedTimeZoneSource(std::optional<QString> zone) : zone_(std::move(zone)) {}
    QCoro::Task<std::optional<QString>> localZone() override;

private:
    std::optional<QString> zone_;
};

// One shared platform source.
extern const Provider<std::shared_ptr<DeviceTimeZoneSource>> deviceTimeZoneSourceProvider;

}  // namespace vantery
