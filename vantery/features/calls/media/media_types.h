#pragma once

// What local capture is made of: track kinds and sources, the capture options and the
// captured track with the stream that holds it.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/features/calls/engine/media_backend.h"
#include "vantery/features/calls/engine/track_types.h"

namespace vantery::calls {

enum class MutePolicy { releaseCapture, keepCapture };

QString mediaDeviceKindWireName(MediaDeviceKind kind);

// Identity is the device: same kind and the same non-empty id, else the same non-empty label.
bool sameDeviceAs(const MediaDevice &a, const MediaDevice &b);
QString mediaDeviceText(const MediaDevice &d);

struct CameraOptions {
    VideoPreset preset;
    CameraFacing facing = CameraFacing::user;
    bool operator==(const CameraOptions &) const = default;
};

struct MicrophoneOptions {
    bool aec = true;
    bool ns = true;
    bool agc = true;
    bool operator==(const MicrophoneOptions &) const = default;
};

struct ScreenShareOptions {
    int frameRate = 15;
    bool audio = false;
    bool borderless = false;
    bool operator==(const ScreenShareOptions &) const = default;
};

// A captured stream: its tracks, released together. Compared by identity.
struct MediaStream {
    QList<rtc::MediaTrackPtr> tracks;
    // The device each track was opened on, by track id, where the backend knows it.
    QHash<QString, QString> deviceIds;
    QList<rtc::MediaTrackPtr> tracksOf(TrackKind kind) const;
};
using MediaStreamPtr = std::shared_ptr<MediaStream>;

// Stops every track of the stream; failures are logged and ignored.
void releaseStream(const MediaStreamPtr &stream);

struct CapturedTrack {
    rtc::MediaTrackPtr track;
    MediaStreamPtr stream;
    std::optional<MediaDevice> device;
    QString id() const { return track ? track->id() : QString(); }
    bool operator==(const CapturedTrack &o) const {
        return track == o.track && stream == o.stream && device == o.device;
    }
};

}  // namespace vantery::calls
