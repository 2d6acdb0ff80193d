#pragma once

// The device's zone as a known name: the operating system's answer normalised, so "UTC" when
// the device gives none or a name the zone database does not have.

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/device/time_zone_source.h"

namespace vantery {

QCoro::Task<QString> deviceTimeZone(std::shared_ptr<DeviceTimeZoneSource> source);

}  // namespace vantery
