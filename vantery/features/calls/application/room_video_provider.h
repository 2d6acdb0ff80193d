#pragma once

// The media of calls over the app's own room: joining a call's room with the call's presence
// as its signaling, the broker's headers with a fresh access token, the one mapping of engine
// failures to VideoException, the joined call's participants, devices and their selection, and
// the leave sequence.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QCoroTask>

#include <functional>
#include <memory>

#include "vantery/core/clock/app_clock.h"
#include "vantery/features/calls/application/call_media_presence.h"
#include "vantery/features/calls/media/connection_quality.h"
#include "vantery/features/calls/application/video_provider.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/media/screen_share_source.h"
#include "vantery/features/calls/media/screen_source.h"
#include "vantery/features/calls/room/room.h"

namespace vantery {
class SupabaseClient;
class TimerFactory;
namespace rtc {
class Engine;
}
}  // namespace vantery

namespace vantery::calls {

class MediaDeviceList;
class MediaCaptureBackend;

// The room's rating of a participant's connection as the abstraction's (same names).
VideoConnectionQuality videoQualityOf(ConnectionQuality quality);

// The engine failure as the abstraction's error (first matching rule wins).
VideoException videoExceptionFrom(const std::exception_ptr &error, std::optional<VideoTrackSource> source = std::nullopt,
                                  bool pickerCancelled = false);

// The access token of the backend's session, refreshed first when it has under 60 s left;
// VideoException(notAllowed) without a session.
QCoro::Task<QString> freshAccessToken(SupabaseClient *client, NowFn now);
// The anonymous key the backend client sends as "apikey".
QString anonKeyOf(SupabaseClient *client);
// "Authorization", "apikey" and "X-Vantery-Device" for the media broker.
QCoro::Task<QList<std::pair<QString, QString>>> brokerHeaders(SupabaseClient *client, QString anonKey, NowFn now,
                                                              QString installationId);

// The engine's Signaling over the call's media presence; metadata never travels on it.
class SupabaseCallSignaling final : public Signaling {
public:
    explicit SupabaseCallSignaling(std::shared_ptr<CallMediaPresence> presence) : _presence(std::move(presence)) {}
    QCoro::Task<void> join(const PublishGate::PresencePass &pass, ParticipantState state) override;
    QCoro::Task<void> update(ParticipantState state) override;
    QCoro::Task<void> leave() override;
    Subscription listenParticipants(std::function<void(const QList<ParticipantState> &)> onList,
                                    std::function<void(const QString &error)> onError) override;
    static bool isValidState(const QJsonObject &state);
    static std::optional<ParticipantState> parse(const QJsonObject &state);
    static QJsonObject toJson(const ParticipantState &state);

private:
    std::shared_ptr<CallMediaPresence> _presence;
};

class RoomVideoProvider;

// The input among `devices` that a stored microphone names: by id, else by label.
std::optional<MediaDevice> storedMicrophone(const StoredDevice &stored, const QList<MediaDevice> &devices);

// Whether a share's frames flow by the room's statistics of its track: any layer encoded one or
// runs at some rate. None while the statistics have no entry for the track.
std::optional<bool> broadcastFramesFlowing(const RoomStats &stats, const QString &trackName);

class RoomVideoCall final : public VideoCall, public std::enable_shared_from_this<RoomVideoCall> {
    Q_OBJECT
public:
    RoomVideoCall(QString callId, RoomPtr room, std::shared_ptr<PublishGate> gate,
                  std::shared_ptr<CallMediaPresence> presence, std::shared_ptr<MediaDeviceList> devices,
                  MediaCaptureBackend *capture, std::function<void(const QString &)> afterLeave,
                  std::shared_ptr<TimerFactory> timers = systemTimerFactory());
    ~RoomVideoCall() override;

    QString callId() const override { return _callId; }
    QCoro::Task<void> leave() override;
    bool isLeft() const override { return _left; }
    VideoConnectionState connectionState() const override { return _connection; }
    bool isOutOfCall() const override { return _room->outOfCall(); }
    std::optional<VideoSharedScreen> sharedScreen() const override { return _shared; }
    QList<VideoParticipant> participants() const override { return _participants; }
    VideoParticipant local() const override { return _local; }
    QList<VideoDevice> devices() const override { return _devices; }
    QCoro::Task<void> selectDevice(VideoDevice device) override;
    QCoro::Task<void> setMicrophoneEnabled(bool on) override;
    QCoro::Task<void> setCameraEnabled(bool on) override;
    bool microphoneChosen() const override { return _gate->chosen(GatedMedia::microphone); }
    bool cameraChosen() const override { return _gate->chosen(GatedMedia::camera); }
    QCoro::Task<void> reconnect() override;

    QList<QString> activeSpeakers() const override;
    std::optional<QString> dominantSpeaker() const override;
    bool isScreenShareStarting() const override { return _shareStarting; }
    bool usesScreenPicker() const override { return !(_capture && _capture->usesSystemPicker()); }
    QCoro::Task<QList<VideoScreenSource>> screenSources() override;
    QCoro::Task<std::shared_ptr<VideoScreenPicker>> openScreenPicker() override;
    QCoro::Task<void> startScreenShare(std::optional<VideoScreenSource> source) override;
    QCoro::Task<void> stopScreenShare() override;

    const RoomPtr &room() const { return _room; }
    // The microphone the call starts on (picked in the settings), as if it had been selected.
    void startedOnMicrophone(MediaDevice device);
    // Sends what the gate allows now, the microphone then the camera; a failure is the call's error.
    QCoro::Task<void> start();
    // Makes the room's microphone and camera what the gate allows, at each of its changes.
    void followGate();

private:
    void checkNotLeft() const;
    void refreshParticipants();
    void refreshDevices();
    QCoro::Task<void> runLeave();
    std::optional<MediaDevice> engineDevice(const QString &id) const;

    // One change of the local camera or microphone runs at a time: a switch or device choice asked
    // meanwhile waits, and the running change applies the latest of them before it ends, so a
    // source never gets a second publication.
    struct ChangeWait;
    struct SourceChanges {
        bool busy = false;
        bool asked = false;           // a switch, or a change of the gate, not applied yet
        bool deviceChosen = false;    // a device choice not applied yet
        QList<std::shared_ptr<ChangeWait>> waiting;
    };
    SourceChanges &changesOf(TrackSource source) {
        return source == TrackSource::camera ? _cameraChanges : _microphoneChanges;
    }
    // Applies what is asked of `source`, waiting for a change already running to apply it.
    QCoro::Task<void> changeSource(TrackSource source);
    QCoro::Task<void> applyCamera(bool deviceChosen);
    QCoro::Task<void> applyMicrophone(bool deviceChosen);
    // A start of the microphone or camera that failed, told as the call's error.
    void reportStartFailure(TrackSource source, const std::exception_ptr &failure);
    // Whether the microphone she chose is in the device list (none chosen, or no list yet: there).
    void judgeChosenMicrophone();
    // The desktop's picker chooses: a share this call publishes and watches itself.
    QCoro::Task<void> startBroadcast();
    QCoro::Task<void> endBroadcast();
    void watchBroadcastFrames();
    QCoro::Task<void> checkBroadcastFrames(std::shared_ptr<ScreenShareSource> watched);
    void stopFrameWatch();

    QString _callId;
    RoomPtr _room;
    std::shared_ptr<CallMediaPresence> _presence;
    std::shared_ptr<MediaDeviceList> _deviceList;
    std::function<void(const QString &)> _afterLeave;
    MediaCaptureBackend *_capture = nullptr;
    QList<ScreenSource> _listed;
    std::shared_ptr<TimerFactory> _timers;
    std::shared_ptr<ScreenShareSource> _pendingBroadcast;
    std::shared_ptr<ScreenShareSource> _broadcast;
    Subscription _broadcastEnd;
    std::unique_ptr<Timer> _frameWatch;
    std::chrono::milliseconds _framesMissing{0};
    bool _frameCheckRunning = false;
    bool _shareStarting = false;
    bool _left = false;
    std::shared_ptr<class Completion> _leaving;
    VideoConnectionState _connection = VideoConnectionState::Connecting;
    std::optional<VideoSharedScreen> _shared;
    QList<VideoParticipant> _participants;
    VideoParticipant _local;
    QList<VideoDevice> _devices;
    std::optional<QString> _chosenMicrophone;
    // The settings' microphone until the call first publishes it: it may not be listed yet.
    std::optional<MediaDevice> _startMicrophone;
    std::optional<QString> _chosenCamera;
    std::optional<QString> _chosenSpeaker;
    SourceChanges _cameraChanges;
    SourceChanges _microphoneChanges;
    std::vector<Subscription> _subscriptions;
    std::shared_ptr<PublishGate> _gate;
    PublishGate::Listening _gateListening;
    PublishGate::Listening _unpluggedListening;
};

struct RoomVideoProviderOptions {
    std::function<SupabaseClient *()> client;
    QString anonKey;  // empty: the key the backend client is configured with
    NowFn now;
    std::function<QString()> installationId;
    // The engine and capture of the process (made on first join when not given).
    std::function<rtc::Engine &()> engine;
    // Tests give capture of their own; by default the engine's.
    std::function<std::unique_ptr<MediaCaptureBackend>()> capture;
    std::shared_ptr<TimerFactory> timers;
    // The call's presence for a join.
    std::function<std::shared_ptr<CallMediaPresence>(const VideoJoinRequest &)> presence;
    // The media side ended a call: hang it up through its controller.
    std::function<void(const QString &callId)> hangUp;
    // The network's returns, handed to each room (see RoomEnvironment::networkReturns).
    std::function<std::function<void()>(std::function<void()>)> networkReturns;
    RoomOptions roomOptions = RoomOptions::defaults();
};

class RoomVideoProvider final : public QObject, public VideoProvider {
    Q_OBJECT
public:
    explicit RoomVideoProvider(RoomVideoProviderOptions options);
    ~RoomVideoProvider() override;

    QCoro::Task<std::shared_ptr<VideoCall>> join(VideoJoinRequest request) override;
    // Makes the engine's first connection ahead of a join (see PeerConnectionWarmup).
    QCoro::Task<void> prewarm() override;
    QWidget *videoView(const VideoTrack &track, bool cover, bool mirror, QWidget *parent) override;
    QCoro::Task<void> dispose() override;

    int joinedCalls() const { return int(_calls.size()); }

private:
    MediaCaptureBackend &capture();
    RoomVideoProviderOptions _o;
    std::unique_ptr<MediaCaptureBackend> _capture;
    QHash<QString, std::weak_ptr<RoomVideoCall>> _calls;
    bool _disposed = false;
};

}  // namespace vantery::calls
