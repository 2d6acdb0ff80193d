#pragma once

// The records that cross between the calls feature and the media of one call: participants,
// their tracks, devices, screen sources and shares, and the one error type. Immutable values.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vantery/core/errors/common_errors.h"

namespace vantery::calls {

enum class VideoConnectionState { connecting, connected, reconnecting, disconnected };
enum class VideoConnectionQuality { unknown, lost, poor, good, excellent };
enum class VideoTrackSource { camera, microphone, screen, screenAudio };
enum class VideoDeviceKind { microphone, camera, speaker };
enum class VideoScreenSourceType { screen, window };
enum class VideoScreenShareEndCause { closed, hidden, minimized };
enum class CallInputLinkRole { host, viewer };
enum class VideoFit { contain, cover };
enum class VideoErrorKind {
    permissionDenied,
    deviceUnavailable,
    cancelled,
    screenShareUnavailable,
    screenShareStalled,
    screenShareNotSending,
    notAllowed,
    network,
    other,
};

// Bare value names ("network"); the text forms add the type name ("VideoErrorKind.network").
QString valueName(VideoConnectionState v);
QString valueName(VideoConnectionQuality v);
QString valueName(VideoTrackSource v);
QString valueName(VideoDeviceKind v);
QString valueName(VideoScreenSourceType v);
QString valueName(VideoScreenShareEndCause v);
QString valueName(CallInputLinkRole v);
QString valueName(VideoFit v);
QString valueName(VideoErrorKind v);
QString toText(VideoConnectionState v);
QString toText(VideoConnectionQuality v);
QString toText(VideoTrackSource v);
QString toText(VideoDeviceKind v);
QString toText(VideoScreenSourceType v);
QString toText(VideoScreenShareEndCause v);
QString toText(CallInputLinkRole v);
QString toText(VideoFit v);
QString toText(VideoErrorKind v);

// One participant is one installation of a user in one call: "user:installation".
struct VideoParticipantId {
    static QString of(const QString &userId, const QString &installationId);
    // The pair, only for exactly one colon with text on both sides.
    static std::optional<std::pair<QString, QString>> parse(const QString &id);
};

struct VideoTrack {
    QString callId;
    QString id;  // participant id, "/" and the publication key
    QString participantId;
    VideoTrackSource source = VideoTrackSource::camera;
    bool isLocal = false;
    bool muted = false;
    bool operator==(const VideoTrack &) const = default;
    QString toString() const;
};

struct VideoParticipant {
    QString id;
    QString userId;
    QString installationId;
    bool isLocal = false;
    std::optional<VideoTrack> microphone;
    std::optional<VideoTrack> camera;
    std::optional<VideoTrack> screen;
    VideoConnectionQuality quality = VideoConnectionQuality::unknown;
    bool operator==(const VideoParticipant &) const = default;
    QString toString() const;

    // The track exists and is not muted.
    bool micOn() const { return microphone && !microphone->muted; }
    bool cameraOn() const { return camera && !camera->muted; }
    bool sharing() const { return screen && !screen->muted; }
};

struct VideoDevice {
    QString id;
    VideoDeviceKind kind = VideoDeviceKind::microphone;
    QString label;
    bool isDefault = false;  // the system's "default" or "communications" alias
    bool selected = false;
    bool operator==(const VideoDevice &) const = default;
    QString toString() const;
};

// A screen or window offered for sharing. Equal only with the very same thumbnail object.
struct VideoScreenSource {
    QString id;
    QString name;
    VideoScreenSourceType type = VideoScreenSourceType::screen;
    std::shared_ptr<const QByteArray> thumbnail;
    bool operator==(const VideoScreenSource &o) const {
        return id == o.id && name == o.name && type == o.type && thumbnail == o.thumbnail;
    }
    QString toString() const;
};
size_t qHash(const VideoScreenSource &s, size_t seed = 0);

struct VideoScreenPickerState {
    QList<VideoScreenSource> sources;  // screens first, then windows
    bool loading = false;
    bool failed = false;
    bool permissionMissing = false;
    bool operator==(const VideoScreenPickerState &) const = default;
    QList<VideoScreenSource> screens() const;
    QList<VideoScreenSource> windows() const;
};

// What this device shares, for the share border and remote control.
struct VideoSharedScreen {
    VideoScreenSourceType type = VideoScreenSourceType::screen;
    QString sourceId;
    std::optional<QRectF> frame;  // global screen points; none where the platform gives none
    std::optional<double> scale;
    bool flag = true;
    bool operator==(const VideoSharedScreen &) const = default;
    QString toString() const;
};

// The local share ended because its source went away.
struct VideoScreenShareEnded {
    std::optional<VideoScreenShareEndCause> cause;
    std::optional<VideoScreenSourceType> sourceType;
    bool operator==(const VideoScreenShareEnded &) const = default;
    QString toString() const;
};

// The only error type that crosses from a call's media to the screens. Compared by identity.
class VideoException : public std::exception, public SelfDescribingError {
public:
    explicit VideoException(VideoErrorKind kind, std::optional<VideoTrackSource> source = std::nullopt,
                            std::exception_ptr cause = nullptr);
    VideoErrorKind kind() const { return _kind; }
    std::optional<VideoTrackSource> source() const { return _source; }
    std::exception_ptr cause() const { return _cause; }
    // "VideoException(network, camera: <the cause's text>)"
    QString toString() const;
    // The same without the cause's message: `describe` gives "" or " <- " and a safe description.
    QString safeLogText(const CauseDescriber &describe) const override;
    const char *what() const noexcept override { return _what.constData(); }

private:
    VideoErrorKind _kind;
    std::optional<VideoTrackSource> _source;
    std::exception_ptr _cause;
    QByteArray _what;
};

// What the call controller hands to the provider's join.
struct VideoJoinRequest {
    QString callId;
    QString userId;
    QString installationId;
    std::optional<QString> conversationId;
    bool outgoing = false;
    bool video = false;
    bool microphone = true;
    bool camera = false;
    std::optional<QString> displayName;
    QString participantId() const { return VideoParticipantId::of(userId, installationId); }
    bool operator==(const VideoJoinRequest &) const = default;
};

}  // namespace vantery::calls
