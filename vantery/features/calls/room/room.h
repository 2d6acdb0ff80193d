#pragma once

// One joined call room: the local participant and what it publishes, the other participants and
// the tracks pulled from them, named data channels, the connection state with its reconnection,
// statistics and connection quality, and one event stream. A room keeps working across SFU
// session swaps: local tracks and channels are republished on the new session, remote pulls and
// subscriptions follow, and the objects handed out (publications, channels, message streams)
// stay the same.
//
// Everything runs on the Qt thread. Join with joinRoom(); leave() tears everything down in a
// fixed order and is the only way out.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/engine/state_stream.h"
#include "vantery/features/calls/engine/track_types.h"
#include "vantery/features/calls/media/call_stats_reader.h"
#include "vantery/features/calls/media/connection_quality.h"
#include "vantery/features/calls/media/layer_selection.h"
#include "vantery/features/calls/media/media_errors.h"
#include "vantery/features/calls/media/media_types.h"
#include "vantery/features/calls/media/publish_gate.h"
#include "vantery/features/calls/media/screen_source.h"
#include "vantery/features/calls/room/reconnect.h"
#include "vantery/features/calls/transport/data_channel_manager.h"
#include "vantery/features/calls/transport/http_broker_client.h"
#include "vantery/features/calls/transport/participant_state.h"
#include "vantery/features/calls/transport/sfu_session.h"

namespace vantery {
class AppLifecycleSource;
}

namespace vantery::calls {

class Room;
class RoomInternals;
class LocalParticipant;
class LocalMediaPublication;
class RemoteParticipant;
class RemoteTrackPublication;
class MediaCaptureBackend;
class LocalMediaSource;
class ScreenShareSource;
class SystemCall;
using RoomPtr = std::shared_ptr<Room>;
using RemoteParticipantPtr = std::shared_ptr<RemoteParticipant>;
using RemoteTrackPublicationPtr = std::shared_ptr<RemoteTrackPublication>;
using LocalMediaPublicationPtr = std::shared_ptr<LocalMediaPublication>;

// How the room meets the other participants: the call's presence.
class Signaling {
public:
    virtual ~Signaling() = default;
    // Enters the presence with the local state; completes when joined. Only with the gate's pass.
    virtual QCoro::Task<void> join(const PublishGate::PresencePass &pass, ParticipantState state) = 0;
    virtual QCoro::Task<void> update(ParticipantState state) = 0;
    virtual QCoro::Task<void> leave() = 0;
    // The others' states (the room drops its own entries): the current list first, then one list
    // per change of the presence. Errors arrive as texts and the stream goes on.
    virtual Subscription listenParticipants(std::function<void(const QList<ParticipantState> &)> onList,
                                            std::function<void(const QString &error)> onError) = 0;
};

enum class RoomConnectionState { connecting, connected, reconnecting, disconnected };
QString roomConnectionStateName(RoomConnectionState s);  // "connected"

// The settings every room uses.
struct RoomOptions {
    bool autoSubscribeAudio = true;
    bool autoSubscribeVideo = false;
    QList<SendEncoding> cameraEncodings;  // a 1.2 Mb/s full size, b 400 kb/s ÷2, c 150 kb/s ÷4
    BackoffOptions retryBackoff = BackoffOptions::trackRetry();
    BackoffOptions reconnectBackoff = BackoffOptions::reconnect();
    ReconnectTriggerOptions reconnectTrigger;
    Micros stablePeriod{10'000'000};
    LayerSelectionOptions layerSelection;
    std::chrono::milliseconds lingerDelay{5000};
    std::chrono::milliseconds leaseReleaseDelay{500};
    std::chrono::milliseconds statsInterval{2000};
    std::chrono::milliseconds screenShareStallLimit{8000};
    std::chrono::milliseconds sentSizeInterval{3000};
    std::chrono::milliseconds sentSizeDebounce{700};
    std::chrono::milliseconds screenWatchdogInterval{1000};
    ConnectionQualityOptions quality;
    static RoomOptions defaults();
};

// What a room needs of the process: the broker, the call engine, capture, time.
struct RoomEnvironment {
    BrokerOptions broker;
    rtc::Engine *engine = nullptr;
    // Camera, microphone and screen capture; none: those publishes fail.
    MediaCaptureBackend *capture = nullptr;
    std::shared_ptr<TimerFactory> timers = systemTimerFactory();
    // Monotonic time of the room's services; by default a stopwatch started with the room.
    ElapsedFn elapsed;
    // Uniform [0, 1) for the backoffs' jitter; by default a random generator.
    std::function<double()> random;
    // App lifecycle (paused and resumed feed reconnection); none: no app triggers.
    AppLifecycleSource *lifecycle = nullptr;
    // Registers a call for each return of the network and gives the function that unregisters it;
    // none: the room hears of the network only through its session.
    std::function<std::function<void()>(std::function<void()>)> networkReturns;
    // What this device may send: the room publishes a microphone or a camera and enters the
    // presence only with its passes. None: the room is not joined.
    std::shared_ptr<PublishGate> gate;
    // Tests can connect sessions their own way (by default connectSfuSession on the engine).
    std::function<QCoro::Task<std::shared_ptr<SfuSession>>(std::shared_ptr<BrokerClient>)> connect;
    RoomOptions options = RoomOptions::defaults();
};

// ---- events ----

class RoomEvent {
public:
    virtual ~RoomEvent() = default;
    virtual QString text() const = 0;
    template <class T>
    const T *as() const {
        return dynamic_cast<const T *>(this);
    }
};
using RoomEventPtr = std::shared_ptr<const RoomEvent>;

// The text of an error held as an exception (the error family's text, else what()).
QString errorText(const std::exception_ptr &error);

struct RoomConnectionStateChangedEvent : RoomEvent {
    RoomConnectionState state;
    explicit RoomConnectionStateChangedEvent(RoomConnectionState s) : state(s) {}
    QString text() const override;
};
struct RoomErrorEvent : RoomEvent {
    QString area;
    std::exception_ptr error;
    RoomErrorEvent(QString a, std::exception_ptr e) : area(std::move(a)), error(std::move(e)) {}
    QString text() const override;  // "RoomErrorEvent(<area>, <error>)"
};
struct RoomSessionFailedEvent : RoomEvent {
    SfuSessionFailure failure;
    explicit RoomSessionFailedEvent(SfuSessionFailure f) : failure(std::move(f)) {}
    QString text() const override;
};
struct RoomReconnectingEvent : RoomEvent {
    ReconnectReason reason;
    explicit RoomReconnectingEvent(ReconnectReason r) : reason(r) {}
    QString text() const override;
};
struct RoomReconnectAttemptEvent : RoomEvent {
    ReconnectReason reason;
    int attempt = 1;
    Micros delay{0};
    Micros waited{0};
    bool restarted = false;
    QString text() const override;
};
struct RoomReconnectedEvent : RoomEvent {
    ReconnectReason reason;
    Micros duration{0};
    int attempts = 0;
    QString text() const override;
};
struct RoomReconnectFailedEvent : RoomEvent {
    ReconnectReason reason;
    int attempts = 0;
    std::optional<QString> lastFailure;
    // The service answered that this member is no longer in the call: no try can bring it back.
    bool outOfCall = false;
    QString text() const override;
};
struct RoomCameraPausedEvent : RoomEvent {
    QString text() const override { return QStringLiteral("RoomCameraPausedEvent(background)"); }
};
struct RoomCameraResumedEvent : RoomEvent {
    QString text() const override { return QStringLiteral("RoomCameraResumedEvent()"); }
};
struct RoomAudioInterruptedEvent : RoomEvent {
    QString reason;
    explicit RoomAudioInterruptedEvent(QString r) : reason(std::move(r)) {}
    QString text() const override { return QStringLiteral("RoomAudioInterruptedEvent(%1)").arg(reason); }
};
struct RoomAudioResumedEvent : RoomEvent {
    QString after;
    explicit RoomAudioResumedEvent(QString r) : after(std::move(r)) {}
    QString text() const override { return QStringLiteral("RoomAudioResumedEvent(after %1)").arg(after); }
};
struct ParticipantJoinedEvent : RoomEvent {
    RemoteParticipantPtr participant;
    explicit ParticipantJoinedEvent(RemoteParticipantPtr p) : participant(std::move(p)) {}
    QString text() const override;
};
struct ParticipantLeftEvent : RoomEvent {
    RemoteParticipantPtr participant;
    explicit ParticipantLeftEvent(RemoteParticipantPtr p) : participant(std::move(p)) {}
    QString text() const override;
};
struct ParticipantUpdatedEvent : RoomEvent {
    RemoteParticipantPtr participant;
    bool sessionChanged = false;
    bool metadataChanged = false;
    bool tracksChanged = false;
    QString text() const override;
};
struct ParticipantConnectionQualityChangedEvent : RoomEvent {
    QString participantId;
    bool local = false;
    ConnectionQuality quality;
    QString text() const override;
};
struct TrackPublishedEvent : RoomEvent {
    RemoteTrackPublicationPtr publication;
    explicit TrackPublishedEvent(RemoteTrackPublicationPtr p) : publication(std::move(p)) {}
    QString text() const override;
};
struct TrackUnpublishedEvent : RoomEvent {
    RemoteTrackPublicationPtr publication;
    explicit TrackUnpublishedEvent(RemoteTrackPublicationPtr p) : publication(std::move(p)) {}
    QString text() const override;
};
struct TrackMutedEvent : RoomEvent {
    RemoteTrackPublicationPtr publication;
    bool muted = false;
    QString text() const override;
};
struct TrackSubscribedEvent : RoomEvent {
    RemoteTrackPublicationPtr publication;
    explicit TrackSubscribedEvent(RemoteTrackPublicationPtr p) : publication(std::move(p)) {}
    QString text() const override;
};
struct TrackSubscriptionFailedEvent : RoomEvent {
    RemoteTrackPublicationPtr publication;
    std::exception_ptr error;
    bool willRetry = false;
    QString text() const override;
};
struct TrackEndedEvent : RoomEvent {  // a pulled track's publisher stopped sending it
    RemoteTrackPublicationPtr publication;
    explicit TrackEndedEvent(RemoteTrackPublicationPtr p) : publication(std::move(p)) {}
    QString text() const override;
};
struct LocalTrackPublishedEvent : RoomEvent {
    LocalMediaPublicationPtr publication;
    explicit LocalTrackPublishedEvent(LocalMediaPublicationPtr p) : publication(std::move(p)) {}
    QString text() const override;
};
struct LocalTrackUnpublishedEvent : RoomEvent {
    LocalMediaPublicationPtr publication;
    std::optional<ScreenShareEndReason> endReason;
    std::optional<ScreenSourceEndCause> sourceEndCause;
    QString text() const override;
};
struct LocalTrackStalledEvent : RoomEvent {
    LocalMediaPublicationPtr publication;
    QString error;  // "ScreenCapturePermissionException: The screen share sent no frames for 8 s. …"
    QString text() const override;
};

// ---- local side ----

class LocalMediaPublication : public std::enable_shared_from_this<LocalMediaPublication> {
public:
    const QString &trackName() const { return _sfu->trackName; }
    TrackKind kind() const { return _kind; }
    TrackSource source() const { return _source; }
    bool isMuted() const;
    bool unpublished() const { return _unpublished; }
    const std::optional<SimulcastInfo> &simulcast() const { return _hint; }
    const LocalTrackPublicationPtr &sfuPublication() const { return _sfu; }
    const std::shared_ptr<LocalMediaSource> &mediaSource() const { return _media; }
    LocalMediaPublicationPtr companion() const { return _companion; }
    QCoro::Task<void> mute();
    // On again, with the gate's pass for its source; the resulting muted flag.
    QCoro::Task<bool> unmute(const PublishGate::Pass &pass);
    QCoro::Task<void> unpublish();
    QString text() const;

private:
    friend class LocalParticipant;
    friend class RoomInternals;
    struct Watchers;
    LocalParticipant *_participant = nullptr;
    std::weak_ptr<bool> _roomAlive;
    std::shared_ptr<LocalMediaSource> _media;
    TrackKind _kind = TrackKind::audio;
    TrackSource _source = TrackSource::microphone;
    LocalTrackPublicationPtr _sfu;
    bool _owns = false;
    std::optional<SimulcastInfo> _hint;
    bool _unpublished = false;
    LocalMediaPublicationPtr _companion;
    std::shared_ptr<StateStream<rtc::MediaTrackPtr>> _tracks;  // what the SFU publication follows
    std::shared_ptr<Watchers> _watchers;
};

class LocalParticipant {
public:
    const QString &id() const { return _id; }
    QList<LocalMediaPublicationPtr> trackPublications() const { return _publications; }
    LocalMediaPublicationPtr camera() const { return first(TrackSource::camera); }
    LocalMediaPublicationPtr microphone() const { return first(TrackSource::microphone); }
    LocalMediaPublicationPtr screen() const { return first(TrackSource::screen); }
    ConnectionQuality connectionQuality() const;
    Broadcast<LocalParticipant *> &changes() { return _changes; }
    ParticipantState state() const;

    // Only with the gate's pass for that source.
    QCoro::Task<LocalMediaPublicationPtr> publishCamera(const PublishGate::Pass &pass,
                                                        std::optional<MediaDevice> device = std::nullopt);
    QCoro::Task<LocalMediaPublicationPtr> publishMicrophone(const PublishGate::Pass &pass,
                                                            std::optional<MediaDevice> device = std::nullopt);
    QCoro::Task<LocalMediaPublicationPtr> publishScreen(ScreenShareOptions options, std::optional<ScreenSource> source);
    // A share the caller started and still owns.
    QCoro::Task<LocalMediaPublicationPtr> publishMediaSource(std::shared_ptr<ScreenShareSource> source);
    // Any started source (a synthetic or forwarded track in tests and benchmarks), not owned; a
    // camera or microphone source only with the gate's pass for it.
    QCoro::Task<LocalMediaPublicationPtr> publishSource(const PublishGate::Pass &pass,
                                                        std::shared_ptr<LocalMediaSource> source,
                                                        std::optional<QList<SendEncoding>> encodings = std::nullopt);
    QString text() const;

private:
    friend class Room;
    friend class RoomInternals;
    friend class LocalMediaPublication;
    LocalParticipant(Room &room, QString id) : _room(room), _id(std::move(id)) {}
    LocalMediaPublicationPtr first(TrackSource s) const;
    QCoro::Task<void> startCapture(std::shared_ptr<LocalMediaSource> source, std::function<QCoro::Task<bool>()> start);
    QCoro::Task<LocalMediaPublicationPtr> publish(std::shared_ptr<LocalMediaSource> source, TrackKind kind, bool owns,
                                                  TrackSource trackSource, std::optional<QList<SendEncoding>> encodings,
                                                  std::optional<SimulcastInfo> hint,
                                                  StateStream<std::optional<CapturedTrack>> *tracks = nullptr);
    QCoro::Task<void> unpublish(LocalMediaPublicationPtr p, std::optional<ScreenShareEndReason> endReason = std::nullopt,
                                std::optional<ScreenSourceEndCause> cause = std::nullopt);
    void changed();
    // Reads the size the encoder sends and updates the publication's hint with it.
    static QCoro::Task<void> checkSentSize(RoomInternals *in, std::weak_ptr<LocalMediaPublication> weak);
    QCoro::Task<void> unpublishAllForLeave();
    void stopWatchers();
    Room &_room;
    QString _id;
    QList<LocalMediaPublicationPtr> _publications;
    Broadcast<LocalParticipant *> _changes;
};

// The hint of a video: its active rids ordered by scale factor; none with fewer than two.
std::optional<SimulcastInfo> simulcastInfoFor(const QList<SendEncoding> &encodings, std::optional<int> width = std::nullopt,
                                              std::optional<int> height = std::nullopt);

// ---- remote side ----

struct RemoteTrackLayerState {
    std::optional<QString> current;
    std::optional<QString> target;
    std::optional<QString> automatic;
    bool hidden = false;
    bool released = false;
    bool operator==(const RemoteTrackLayerState &) const = default;
    QString text() const;
};

// A received track with the stream a renderer draws.
struct RenderableTrack {
    rtc::MediaTrackPtr track;
    MediaStreamPtr stream;
    bool operator==(const RenderableTrack &) const = default;
    QString text() const;
};

class RemoteTrackLease {
public:
    ~RemoteTrackLease();
    void release();

private:
    friend class RemoteTrackPublication;
    std::weak_ptr<RemoteTrackPublication> _publication;
    bool _released = false;
};
using RemoteTrackLeasePtr = std::shared_ptr<RemoteTrackLease>;

class RemoteTrackPublication : public std::enable_shared_from_this<RemoteTrackPublication> {
public:
    ~RemoteTrackPublication();
    QString id() const;  // "<participant id>/<key>"
    const QString &key() const { return _key; }
    const TrackInfo &info() const { return _info; }
    TrackKind kind() const { return _info.kind; }
    TrackSource source() const { return _info.source; }
    // None once the participant is gone.
    RemoteParticipantPtr participant() const { return _participant.lock(); }
    const QString &participantId() const { return _participantId; }
    bool isSubscribed() const;
    bool closed() const { return _closed; }
    // Holds the pull of a video while a view shows it; a release takes effect 500 ms later.
    RemoteTrackLeasePtr retain();
    StateStream<std::optional<RenderableTrack>> &track() { return _track; }
    StateStream<bool> &mutedChanges() { return _muted; }
    StateStream<RemoteTrackLayerState> &layerState() { return _layerState; }
    Broadcast<RemoteTrackPublication *> &changes() { return _changes; }
    const RemoteTrackSubscriptionPtr &subscription() const { return _subscription; }
    std::exception_ptr lastError() const { return _lastError; }
    // A view's size; views are told apart by `view`.
    void reportDemand(const void *view, const TileDemand &demand);
    void removeView(const void *view);
    QString text() const;

private:
    friend class RoomInternals;
    friend class RemoteParticipant;
    friend class RemoteTrackLease;
    RemoteTrackPublication(const RemoteParticipantPtr &participant, QString key, TrackInfo info);
    struct Impl;
    std::unique_ptr<Impl> _impl;
    std::weak_ptr<RemoteParticipant> _participant;
    QString _participantId;
    Room *_room;
    std::weak_ptr<bool> _roomAlive;  // the room may go before a view lets its publication go
    QString _key;
    TrackInfo _info;
    bool _closed = false;
    RemoteTrackSubscriptionPtr _subscription;
    std::exception_ptr _lastError;
    StateStream<std::optional<RenderableTrack>> _track{std::nullopt, true};
    StateStream<bool> _muted;
    StateStream<RemoteTrackLayerState> _layerState{RemoteTrackLayerState{}, true};
    Broadcast<RemoteTrackPublication *> _changes;
};

class RemoteParticipant : public std::enable_shared_from_this<RemoteParticipant> {
public:
    const QString &id() const { return _state.participantId; }
    const ParticipantState &state() const { return _state; }
    std::optional<QString> sessionId() const { return _state.sessionId; }
    bool present() const { return _present; }
    QList<RemoteTrackPublicationPtr> trackPublications() const;
    RemoteTrackPublicationPtr publication(const QString &key) const { return _publications.value(key); }
    RemoteTrackPublicationPtr first(TrackSource source) const;
    Broadcast<RemoteParticipant *> &changes() { return _changes; }
    StateStream<ConnectionQuality> &connectionQuality() { return _quality; }
    Room &room() const { return _room; }
    QString text() const;

private:
    friend class RoomInternals;
    RemoteParticipant(Room &room, ParticipantState state) : _room(room), _state(std::move(state)) {}
    Room &_room;
    ParticipantState _state;
    QStringList _order;
    QHash<QString, RemoteTrackPublicationPtr> _publications;
    bool _present = true;
    Broadcast<RemoteParticipant *> _changes;
    StateStream<ConnectionQuality> _quality{ConnectionQuality::unknown, true};
};

// ---- data channels ----

struct RoomDataMessage {
    SfuDataMessage message;
    std::optional<QString> from;  // the sender's participant id, when the room knows its session
    bool isBinary() const { return message.isBinary(); }
    QString text() const;
};

class RemoteDataSubscription : public std::enable_shared_from_this<RemoteDataSubscription> {
public:
    ~RemoteDataSubscription();
    const QString &name() const { return _name; }
    RemoteParticipant *participant() const { return _participant.get(); }
    bool isOpen() const;
    Broadcast<RoomDataMessage> &messages() { return _messages; }
    const RemoteDataChannelPtr &channel() const { return _channel; }
    QCoro::Task<void> close();
    QString text() const;

private:
    friend class RoomData;
    friend class RoomInternals;
    RemoteDataSubscription() = default;
    void listenToChannel();
    Room *_room = nullptr;
    std::weak_ptr<bool> _roomAlive;
    RemoteParticipantPtr _participant;
    QString _name;
    DataChannelProfile _profile = DataChannelProfile::reliable;
    RemoteDataChannelPtr _channel;
    Broadcast<RoomDataMessage> _messages;
    Subscription _participantChanges, _channelMessages;
    std::unique_ptr<class CoalescingRunner> _runner;
    bool _disposed = false;
};
using RemoteDataSubscriptionPtr = std::shared_ptr<RemoteDataSubscription>;

class RoomData {
public:
    QCoro::Task<LocalDataChannelPtr> publish(QString name, DataChannelProfile profile = DataChannelProfile::reliable);
    QCoro::Task<RemoteDataSubscriptionPtr> subscribe(RemoteParticipantPtr participant, QString name,
                                                     DataChannelProfile profile = DataChannelProfile::reliable);
    QList<LocalDataChannelPtr> localChannels() const { return _local; }

private:
    friend class Room;
    friend class RoomInternals;
    friend class RemoteDataSubscription;
    explicit RoomData(Room &room) : _room(room) {}
    QCoro::Task<void> follow(std::weak_ptr<RemoteDataSubscription> subscription);
    std::vector<QCoro::Task<void>> republishAll(std::shared_ptr<SfuSession> session);
    void disposeForLeave();
    Room &_room;
    QList<LocalDataChannelPtr> _local;
    QList<std::weak_ptr<RemoteDataSubscription>> _subscriptions;
};

// ---- the room ----

class Room : public std::enable_shared_from_this<Room> {
public:
    ~Room();
    const QString &id() const { return _id; }
    const RoomOptions &options() const { return _env.options; }
    const std::shared_ptr<PublishGate> &gate() const { return _env.gate; }
    LocalParticipant &localParticipant() { return *_local; }
    RoomData &data() { return *_data; }
    const std::shared_ptr<SfuSession> &session() const { return _session; }

    RoomConnectionState connectionState() const { return _state.value(); }
    StateStream<RoomConnectionState> &connectionStateChanges() { return _state; }
    // Every event, delivered in a later turn of the event loop, in order.
    Broadcast<RoomEventPtr> &events() { return _events; }
    QList<RemoteParticipantPtr> participants() const { return _participantList.value(); }
    StateStream<QList<RemoteParticipantPtr>> &participantsChanges() { return _participantList; }
    RemoteParticipantPtr participant(const QString &id) const { return _participants.value(id); }
    // The participant whose state claims this session id (none when two claim it).
    std::optional<QString> participantForSession(const QString &sessionId) const;

    bool isReconnecting() const;
    // Whether the service answered a reconnection that this member is no longer in the call
    // (a call ended meanwhile, or the member counted as gone): the room stays disconnected.
    bool outOfCall() const;
    QList<QString> activeSpeakers() const;
    std::optional<QString> dominantSpeaker() const;
    StateStream<QList<QString>> *activeSpeakersChanges();
    StateStream<std::optional<QString>> *dominantSpeakerChanges();
    // The latest statistics, published every 2 s while joined.
    StateStream<std::shared_ptr<const RoomStats>> &statsChanges();

    QCoro::Task<RoomStats> getStats();
    // Remote audio's output; fails with AudioOutputException (notFound for an id the sound
    // server does not list).
    bool canSelectAudioOutput() const { return true; }
    QCoro::Task<void> setAudioOutputDevice(QString deviceId);
    // Whether remote audio playback is blocked (never on this platform), and resuming it.
    bool isAudioPlaybackBlocked() const { return false; }
    QCoro::Task<bool> startAudio();
    // Starts or joins a manual reconnection: true when it reconnected.
    QCoro::Task<bool> reconnect();
    // Ties a system call to the room: mutes follow both ways; its end leaves the room.
    void attachSystemCall(std::shared_ptr<SystemCall> call);
    // The same future for every call; runs the teardown once.
    QCoro::Task<void> leave();
    bool left() const { return _left; }
    QString text() const;  // "Room(<id>, connected, <local id>, 2 remote)"

    // Layer demand of the local state: the rid wanted of each subscribed remote track.
    QMap<QString, QString> layerDemand() const;

private:
    friend class RoomInternals;
    friend class LocalParticipant;
    friend class LocalMediaPublication;
    friend class RemoteTrackPublication;
    friend class RoomData;
    friend class RemoteDataSubscription;
    friend class RemoteTrackLease;
    friend class RemoteParticipant;
    friend QCoro::Task<RoomPtr> joinRoom(RoomEnvironment, QString, QString, std::shared_ptr<Signaling>);
    Room(RoomEnvironment env, QString id, QString participantId, std::shared_ptr<Signaling> signaling,
         std::shared_ptr<HttpBrokerClient> client, std::shared_ptr<SfuSession> session);

    RoomEnvironment _env;
    QString _id;
    std::shared_ptr<Signaling> _signaling;
    std::shared_ptr<HttpBrokerClient> _client;
    std::shared_ptr<SfuSession> _session;
    std::unique_ptr<LocalParticipant> _local;
    std::unique_ptr<RoomData> _data;
    QHash<QString, RemoteParticipantPtr> _participants;
    QStringList _participantOrder;
    StateStream<QList<RemoteParticipantPtr>> _participantList{{}};
    StateStream<RoomConnectionState> _state{RoomConnectionState::connecting, true};
    Broadcast<RoomEventPtr> _events;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _left = false;
    // The engine's speaker stream kept open from the join to the leave.
    std::shared_ptr<void> _playoutHold;
    std::unique_ptr<RoomInternals> _in;
};

// Connects a session through a new broker client for `roomId`, builds the room and joins it.
// Fails with an ArgumentError (name "roomId" or "participantId", "must not be empty") for an
// empty id, checked before anything is made; else with the connect's or the join's own error,
// after closing what was made.
QCoro::Task<RoomPtr> joinRoom(RoomEnvironment env, QString roomId, QString participantId, std::shared_ptr<Signaling> signaling);


}  // namespace vantery::calls
