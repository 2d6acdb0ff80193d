#pragma once

// What the calls feature sees of the media engine: a provider that joins a call's media and
// hands back the joined call, with its participants, devices, connection state, shared screen
// and the one error type of the abstraction.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/errors/common_errors.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/domain/call_defaults.h"
#include "vantery/features/calls/media/publish_gate.h"

class QWidget;

namespace vantery {
class AppLocalizations;
}

namespace vantery::calls {

struct VideoJoinRequest {
    QString callId;  // the room id is this id in lower case
    QString userId;
    QString installationId;
    QString conversationId;
    bool outgoing = false;
    bool withVideo = false;
    bool microphone = true;
    bool camera = false;
    // The microphone picked in the settings: the call starts on it, not on the system's default
    // first and then on it (which publishes the sound twice).
    std::optional<StoredDevice> microphoneDevice;
    std::optional<QString> displayName;
    // The call's one right to send: the join enters nothing without its presence pass, and the
    // microphone and camera follow it for the whole call.
    std::shared_ptr<PublishGate> gate;

    QString participantId() const;
    bool operator==(const VideoJoinRequest &) const = default;
};

// "user:installation". One user may be in a call from several installations.
struct VideoParticipantIds {
    QString userId;
    QString installationId;
    bool operator==(const VideoParticipantIds &) const = default;
};
namespace VideoParticipantId {
QString of(const QString &userId, const QString &installationId);
// None unless there is one ':' past the first character that is not the last one.
std::optional<VideoParticipantIds> parse(const QString &id);
}  // namespace VideoParticipantId

enum class VideoTrackSource { Microphone, Camera, Screen, ScreenAudio };
enum class VideoDeviceKind { Microphone, Camera, Speaker };
enum class VideoConnectionState { Connecting, Connected, Reconnecting, Disconnected };
enum class VideoConnectionQuality { Unknown, Lost, Poor, Good, Excellent };
enum class VideoErrorKind {
    PermissionDenied,
    DeviceUnavailable,
    // The device she chose for the call went away: it is off until she turns it on.
    Unplugged,
    Cancelled,
    ScreenShareUnavailable,
    ScreenShareStalled,
    ScreenShareNotSending,
    NotAllowed,
    Network,
    Other,
};

QString videoDeviceKindName(VideoDeviceKind kind);

struct VideoSharedScreen;
struct VideoScreenShareEnded;

// Text forms for logs and test failures. The value names alone ("camera"), as the records'
// forms show them, and each enumeration's own form, its type and the name
// ("VideoErrorKind.network").
QString videoValueName(VideoTrackSource value);
QString videoValueName(VideoConnectionState value);
QString videoValueName(VideoConnectionQuality value);
QString videoValueName(VideoErrorKind value);
QString videoEnumText(VideoTrackSource value);
QString videoEnumText(VideoDeviceKind value);
QString videoEnumText(VideoConnectionState value);
QString videoEnumText(VideoConnectionQuality value);
QString videoEnumText(VideoErrorKind value);

struct VideoDevice {
    QString id;
    VideoDeviceKind kind = VideoDeviceKind::Microphone;
    QString label;
    bool isDefault = false;
    bool selected = false;
    bool operator==(const VideoDevice &) const = default;
    // VideoDevice(camera, "Front camera", selected)
    QString text() const;
};

// One published track of a participant, as the views ask for it.
struct VideoTrack {
    QString participantId;
    QString trackName;
    VideoTrackSource source = VideoTrackSource::Camera;
    bool muted = false;
    bool operator==(const VideoTrack &) const = default;
    // The participant id, "/" and the publication's name: one track of the call.
    QString id() const { return participantId + QLatin1Char('/') + trackName; }
    // VideoTrack(camera, ada:device/cam, muted)
    QString text() const;
};

struct VideoParticipant {
    QString participantId;
    QString userId;
    QString installationId;
    bool isLocal = false;
    std::optional<VideoTrack> microphone;
    std::optional<VideoTrack> camera;
    std::optional<VideoTrack> screen;
    VideoConnectionQuality quality = VideoConnectionQuality::Unknown;
    bool operator==(const VideoParticipant &) const = default;
    // VideoParticipant(ada:device, local, mic: true, camera: false, screen: false, good); a
    // flag is true for a track that is there and not muted.
    QString text() const;
};

struct VideoSharedScreen {
    enum class SourceType { Screen, Window };
    SourceType sourceType = SourceType::Screen;
    QString sourceId;
    // The frame may be drawn around it (a window share of this desktop).
    bool allowsFrame = true;
    QRect frame;
    bool operator==(const VideoSharedScreen &) const = default;
    // VideoSharedScreen(window, 4194311, Rect(10, 20, 640, 480)); "null" without a frame.
    QString text() const;
};

QString videoValueName(VideoSharedScreen::SourceType value);

// A screen or window the user may share, as the app's own picker lists it.
struct VideoScreenSource {
    QString id;
    QString name;
    VideoSharedScreen::SourceType type = VideoSharedScreen::SourceType::Screen;
    std::shared_ptr<const QImage> thumbnail;  // compared by identity
    bool operator==(const VideoScreenSource &) const = default;
    // VideoScreenSource(window, "Notes")
    QString text() const;
};

struct VideoScreenShareEnded {
    enum class Reason { Closed, Hidden, Minimized };
    Reason reason = Reason::Closed;
    VideoSharedScreen::SourceType sourceType = VideoSharedScreen::SourceType::Window;
    // VideoScreenShareEnded(closed, window)
    QString text() const;
};

// What the picker shows: the sources (screens first, then windows) and how their listing went.
struct VideoScreenPickerState {
    QList<VideoScreenSource> sources;
    bool loading = false;
    bool failed = false;
    bool permissionMissing = false;
    QList<VideoScreenSource> screens() const;
    QList<VideoScreenSource> windows() const;
    bool operator==(const VideoScreenPickerState &) const = default;
};

// The sources of one opened picker, kept current while it is open (thumbnails every 3 s).
class VideoScreenPicker : public QObject {
    Q_OBJECT
public:
    ~VideoScreenPicker() override = default;
    virtual VideoScreenPickerState state() const = 0;
    // Lists again (only while open).
    virtual void refresh() = 0;
    virtual QCoro::Task<void> dispose() = 0;

Q_SIGNALS:
    void stateChanged();
};

// The only error of the abstraction. Its log text names the kind and source and only the safe
// description of the cause; `text` holds the cause's own text and is not for logs.
class VideoException : public std::runtime_error, public SelfDescribingError {
public:
    explicit VideoException(VideoErrorKind kind, std::optional<VideoTrackSource> source = std::nullopt,
                            std::exception_ptr cause = nullptr)
        : std::runtime_error("video error"), _kind(kind), _source(source), _cause(std::move(cause)) {}
    VideoErrorKind kind() const { return _kind; }
    std::optional<VideoTrackSource> source() const { return _source; }
    const std::exception_ptr &cause() const { return _cause; }
    // VideoException(network, camera: <the cause's text>)
    QString text() const;
    // VideoException(network, camera) and the describer's " <- …" for the cause.
    QString safeLogText(const CauseDescriber &describeCause) const override;

private:
    VideoErrorKind _kind;
    std::optional<VideoTrackSource> _source;
    std::exception_ptr _cause;
};

// The text of a media error; none for a cancelled one (screens show callsMediaErrorOther for none).
std::optional<QString> videoErrorText(const AppLocalizations &l10n, const VideoException &error);
// The same for any error: a VideoException's text, else none.
std::optional<QString> videoErrorText(const AppLocalizations &l10n, const std::exception_ptr &error);

// The joined media of one call. Every getter is the current value; each change is a signal.
class VideoCall : public QObject {
    Q_OBJECT
public:
    ~VideoCall() override = default;
    virtual QString callId() const = 0;

    // Idempotent: later calls return the same leave.
    virtual QCoro::Task<void> leave() = 0;
    virtual bool isLeft() const = 0;

    virtual VideoConnectionState connectionState() const = 0;
    // Disconnected for good: the service answered that this device is no longer in the call.
    virtual bool isOutOfCall() const { return false; }
    virtual std::optional<VideoSharedScreen> sharedScreen() const = 0;
    virtual QList<VideoParticipant> participants() const = 0;
    virtual VideoParticipant local() const = 0;

    virtual QList<VideoDevice> devices() const = 0;
    virtual QCoro::Task<void> selectDevice(VideoDevice device) = 0;
    virtual bool canSelectAudioOutput() const { return true; }

    // Her choice for the call; what is sent of it is the call's to decide (nothing while it rings).
    virtual QCoro::Task<void> setMicrophoneEnabled(bool on) = 0;
    virtual QCoro::Task<void> setCameraEnabled(bool on) = 0;
    // Her last choice, which a toggle turns around: while the call rings it is not sent yet.
    virtual bool microphoneChosen() const;
    virtual bool cameraChosen() const;
    virtual QCoro::Task<void> reconnect() = 0;

    // Speakers, sound the system blocked, and screen sharing. The defaults fit a call that has
    // none of them.
    virtual QList<QString> activeSpeakers() const { return {}; }
    virtual std::optional<QString> dominantSpeaker() const { return std::nullopt; }
    virtual bool isAudioPlaybackBlocked() const { return false; }
    // Whether remote sound plays now.
    virtual QCoro::Task<bool> startAudio() { co_return true; }
    virtual bool isScreenShareStarting() const { return false; }
    // Whether sources are chosen in the app's own picker; where not (Wayland), a share starts
    // without a source and the desktop's own picker chooses.
    virtual bool usesScreenPicker() const { return true; }
    // The sources the app's picker offers (screens first, then windows).
    virtual QCoro::Task<QList<VideoScreenSource>> screenSources() { co_return QList<VideoScreenSource>{}; }
    // A picker model; by default one that lists `screenSources` now and every 3 s.
    virtual QCoro::Task<std::shared_ptr<VideoScreenPicker>> openScreenPicker();
    virtual QCoro::Task<void> startScreenShare(std::optional<VideoScreenSource> source) {
        Q_UNUSED(source);
        throw VideoException(VideoErrorKind::ScreenShareUnavailable);
        co_return;
    }
    virtual QCoro::Task<void> stopScreenShare() { co_return; }

Q_SIGNALS:
    void connectionStateChanged();
    void sharedScreenChanged();
    void participantsChanged();
    void localChanged();
    void devicesChanged();
    void screenShareEnded(vantery::calls::VideoScreenShareEnded ended);
    void errorOccurred(std::exception_ptr error);
    void speakersChanged();
    void audioPlaybackBlockedChanged();
    void screenShareStartingChanged();
};

class VideoProvider {
public:
    virtual ~VideoProvider() = default;
    // Fails only with VideoException.
    virtual QCoro::Task<std::shared_ptr<VideoCall>> join(VideoJoinRequest request) = 0;
    virtual QCoro::Task<void> prewarm() { co_return; }
    // The view of one track; nullptr when the track is not (or no longer) there.
    virtual QWidget *videoView(const VideoTrack &track, bool cover, bool mirror, QWidget *parent) = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

// The provider in use; the app binds the one over the media engine.
extern const Provider<std::shared_ptr<VideoProvider>> videoProviderProvider;

}  // namespace vantery::calls

Q_DECLARE_METATYPE(vantery::calls::VideoScreenShareEnded)
