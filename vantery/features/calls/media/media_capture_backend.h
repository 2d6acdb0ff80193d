#pragma once

// The media engine's door to capture: getUserMedia and getDisplayMedia with constraint maps,
// the device list and its changes, and the desktop capturer of screens and windows.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QSize>
#include <QCoroTask>

#include <optional>

#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/media/media_types.h"
#include "vantery/features/calls/media/screen_source.h"

namespace vantery::calls {

class DesktopCapturer {
public:
    virtual ~DesktopCapturer() = default;
    // The sources of the given types, thumbnails of that size when one is given, with geometry.
    virtual QCoro::Task<QList<ScreenSource>> getSources(QSet<ScreenSourceType> types, std::optional<QSize> thumbnailSize) = 0;
    // Re-lists and reports what changed on the event streams; with `thumbnails`, also captures
    // fresh thumbnails of the size last asked for.
    virtual QCoro::Task<void> updateSources(QSet<ScreenSourceType> types, bool thumbnails = false) = 0;
    virtual std::optional<ScreenSourceEndCause> endCauseOf(const ScreenSource &source) = 0;
    virtual std::optional<ScreenGeometry> geometryOf(const ScreenSource &source) = 0;

    Broadcast<ScreenSource> onAdded;
    Broadcast<ScreenSource> onRemoved;
    // A window the platform itself reports destroyed (before its removal): gone for good, even
    // when a new window is later given the same id.
    Broadcast<ScreenSource> onDestroyed;
    Broadcast<ScreenSource> onNameChanged;
    Broadcast<ScreenSource> onThumbnailChanged;
};

class MediaCaptureBackend {
public:
    virtual ~MediaCaptureBackend() = default;
    virtual QCoro::Task<MediaStreamPtr> getUserMedia(QJsonObject constraints) = 0;
    virtual QCoro::Task<MediaStreamPtr> getDisplayMedia(QJsonObject constraints) = 0;
    virtual QCoro::Task<QList<MediaDevice>> enumerateDevices() = 0;
    // One event per platform device change while someone listens.
    virtual Subscription watchDeviceChanges(std::function<void()> onChange) = 0;
    virtual DesktopCapturer &desktopCapturer() = 0;
    // Where the desktop's own picker chooses what is shared (Wayland): nothing is listed, and
    // getDisplayMedia without a "deviceId" opens that picker.
    virtual bool usesSystemPicker() const { return false; }
};

}  // namespace vantery::calls
