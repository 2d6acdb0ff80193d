#pragma once

// The constraint maps handed to getUserMedia and getDisplayMedia, the device priority rule,
// and the reading of a map back into the engine's capture request.

#include <QtCore/QJsonObject>
#include <QtCore/QList>

#include <optional>

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/features/calls/media/media_types.h"

namespace vantery::calls {

QJsonObject deviceSelector(const QString &deviceId);
QJsonObject cameraConstraints(const CameraOptions &options, const std::optional<MediaDevice> &device);
QJsonObject microphoneConstraints(const std::optional<MediaDevice> &device);
QJsonObject desktopScreenConstraints(const ScreenShareOptions &options, const QString &sourceId);
QJsonObject webScreenConstraints(const ScreenShareOptions &options);

// The "sourceId" a constraint section asks for, if any.
std::optional<QString> selectedSourceId(const QJsonValue &section);
// The engine's request for a getUserMedia map.
rtc::CaptureConstraints captureConstraintsFrom(const QJsonObject &constraints);
// The exact "deviceId" and frame rate of a getDisplayMedia map.
std::optional<QString> displaySourceIdOf(const QJsonObject &constraints);
int displayFrameRateOf(const QJsonObject &constraints);

// The order in which devices are tried: the preferred first, failed ones last.
QList<MediaDevice> prioritizeDevices(const QList<MediaDevice> &devices, const QList<MediaDevice> &failed,
                                     const std::optional<MediaDevice> &preferred, std::optional<CameraFacing> facing);

}  // namespace vantery::calls
