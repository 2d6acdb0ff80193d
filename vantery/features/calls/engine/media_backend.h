#pragma once

// The engine's door to capture and devices: getUserMedia, getDisplayMedia and the device list,
// through the call engine. Capture devices open only while no negotiation step runs.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QCoroTask>

#include <optional>

#include "packages/rtc_engine/rtc_engine.h"

namespace vantery::calls {

enum class MediaDeviceKind { audioInput, audioOutput, videoInput };
enum class CameraFacing { user, environment };

// "audioinput", "audiooutput", "videoinput"; none for anything else.
std::optional<MediaDeviceKind> mediaDeviceKindFromWireName(const QString &name);

struct MediaDevice {
    QString deviceId;
    MediaDeviceKind kind = MediaDeviceKind::audioInput;
    QString label;
    std::optional<QString> groupId;
    bool isDefault = false;
    std::optional<CameraFacing> facing;
    bool operator==(const MediaDevice &) const = default;
};

// A device from one of the engine's records ("deviceId", "kind", "label", "groupId", "facing").
std::optional<MediaDevice> mediaDeviceFromSource(const QJsonObject &record, bool pluginFacing = true);
// Whole words "front"/"user" give user, "back"/"rear"/"environment" give environment.
std::optional<CameraFacing> cameraFacingFromLabel(const QString &label);

class NativeWebrtcMediaBackend {
public:
    explicit NativeWebrtcMediaBackend(rtc::Engine &engine) : _engine(engine) {}

    QCoro::Task<QList<rtc::MediaTrackPtr>> getUserMedia(rtc::CaptureConstraints constraints);
    QCoro::Task<rtc::MediaTrackPtr> getDisplayMedia(rtc::DisplaySource source, int frameRate);
    QCoro::Task<QList<MediaDevice>> enumerateDevices();

private:
    rtc::Engine &_engine;
};

}  // namespace vantery::calls
