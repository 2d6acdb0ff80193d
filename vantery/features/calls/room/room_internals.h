/*
 * Declares the object that holds a room's working state, along with the exceptions and the wake-up
 * handle its waiting code uses. Local participant code works through it: a local change refreshes
 * the screen-awake wish and runs the announcer, and a publish reaches the session through the
 * retry helper. The parts share the timer factory and plain fields such as `running`, which the
 * screen watchdog reads to hold off its checks. It refers back to the room without owning it, so
 * code that waits has to make sure the room lives on.
 */
#pragma once

// The room's private side: its companions (announcer, layers, statistics, speakers, display
// awake, background, system call, reconnection) and the steps the public objects share.

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QSet>

#include <memory>

#include "vantery/core/async/shared_task.h"
#include "vantery/features/calls/engine/coalescing_runner.h"
#include "vantery/features/calls/media/active_speakers.h"
#include "vantery/features/calls/media/media_device_list.h"
#include "vantery/features/calls/room/room.h"

namespace vantery::calls {

// Ends an attempt: the room was left.
struct RoomAborted : std::runtime_error {
    // Both attempt endings derive from std::runtime_error, so a handler for that type or for
    // std::exception catches them too. A handler that has to tell a leave from an ordinary failure
    // must come first.
    RoomAborted() : std::runtime_error("the room was left") {}
};
// Ends an attempt: it was abandoned.
struct RoomAbandoned : std::runtime_error {
    RoomAbandoned() : std::runtime_error("the attempt was abandoned") {}
};

// A wake-up that a sleep or a wait can be cut short with.
struct Wake {
    // The event is shared through WakePtr, so the side that waits and the side that fires can let
    // go in either order without leaving the other with a dangling event.
    OneShotEvent event;
    void fire() { event.set(); }
};
using WakePtr = std::shared_ptr<Wake>;

StateError leftError(const QString &roomId);

struct RemoteTrackPublication::Impl {
    std::unique_ptr<CoalescingRunner> runner;
    std::unique_ptr<Backoff> backoff;
    bool wanted = false;
    int leases = 0;
    std::unique_ptr<Timer> retryTimer;
    int wrapCounter = 0;
    Subscription trackFollow;
    Subscription endedFollow;
    // More than one of these timers can be pending at once, unlike the single retryTimer and
    // linger. In a std::list, erasing one leaves iterators to the others valid.
    std::list<std::unique_ptr<Timer>> pendingReleases;
    // layers
    std::optional<SimulcastLadder> ladder;
    std::optional<LayerPreference> automatic;
    bool released = false;
    std::unique_ptr<Timer> linger;
    std::optional<QString> requested;
    bool lastFailed = false;
};

class RoomInternals {
public:
    using Impl = RemoteTrackPublication::Impl;
    explicit RoomInternals(Room &room);
    ~RoomInternals();

    // A reference keeps nothing alive. Coroutines such as publish and unpublish therefore lock a
    // RoomPtr before their first wait and hold it in their frame.
    Room &room;
    ElapsedFn elapsed;
    std::shared_ptr<TimerFactory> timers;

    // ---- events and state ----
    void emit(std::shared_ptr<RoomEvent> event);
    // Takes a failure that must not stop the caller: publishScreen hands over a failed screen
    // audio publish here and goes on with the video alone.
    void error(const QString &area, std::exception_ptr e);
    void setState(RoomConnectionState s);
    // Returns nothing, so the only way it can refuse is to throw. The public publish methods call
    // it before they open a device or touch the session.
    void checkNotLeft() const;
    // LocalParticipant::changed() calls this and updateScreenAwake() on each local change, whether
    // or not video is involved, so both have to bear repeated calls with nothing new to report.
    void noteVideo();
    void updateScreenAwake();
    bool videoLive() const;
    bool videoNoted = false;
    bool screenAwakeStarted = false;
    // Has three states. An empty optional compares unequal to both true and false, so the first
    // wish always differs from what is stored here.
    std::optional<bool> lastAwakeWish;

    // ---- join, participants, announcing ----
    QCoro::Task<void> join();
    QCoro::Task<void> connectEarly(std::shared_ptr<SfuSession> session);
    void onParticipants(const QList<ParticipantState> &states);
    QCoro::Task<void> announce();
    // changed() drops the returned future, but publish waits for it before emitting its event, and
    // unpublish waits before closing the SFU tracks.
    QFuture<void> runAnnouncer();
    std::unique_ptr<CoalescingRunner> announcer;
    std::optional<ParticipantState> lastAnnounced;
    bool announceHeld = false;
    QList<ParticipantState> lastRemoteStates;
    QHash<QString, std::optional<QString>> sessionOwners;
    std::vector<Subscription> roomSubscriptions;
    std::vector<Subscription> sessionSubscriptions;
    std::function<void()> lifecycleCancel;
    std::function<void()> networkCancel;
    std::shared_ptr<MediaDeviceList> devices();
    std::shared_ptr<MediaDeviceList> deviceList;

    // ---- remote tracks ----
    void addTracks(const RemoteParticipantPtr &p, const QMap<QString, TrackInfo> &tracks);
    void applyChange(const RemoteParticipantPtr &p, const ParticipantChange &change);
    void updateInfo(const RemoteTrackPublicationPtr &pub, const TrackInfo &info);
    void closePublication(const RemoteTrackPublicationPtr &pub);
    void sentAgain(const RemoteTrackPublicationPtr &pub);
    void unrelease(const RemoteTrackPublicationPtr &pub);
    void kick(const RemoteTrackPublicationPtr &pub);
    void notify(const RemoteTrackPublicationPtr &pub);
    // Takes a weak pointer, as applyLayers does, so a waiting coroutine's argument does not keep
    // the publication alive. The pointer has to be locked, and the result checked, before use.
    QCoro::Task<void> reconcile(std::weak_ptr<RemoteTrackPublication> weak);
    void onPulled(const RemoteTrackPublicationPtr &pub, const RemoteTrackSubscriptionPtr &sub);
    void onPullFailed(const RemoteTrackPublicationPtr &pub, std::exception_ptr e);
    void wrap(const RemoteTrackPublicationPtr &pub, const RemoteTrackSubscriptionPtr &sub, rtc::MediaTrackPtr track);
    void detachTrack(const RemoteTrackPublicationPtr &pub);
    void releaseLease(const RemoteTrackPublicationPtr &pub);
    void dropLease(const RemoteTrackPublicationPtr &pub);
    void disposeParticipantForLeave(const RemoteParticipantPtr &p);
    std::optional<QString> initialRid(const RemoteTrackPublication &pub) const;

    // ---- layers ----
    void layersAdd(const RemoteTrackPublicationPtr &pub);
    void layersRemove(const RemoteTrackPublication &pub);
    void onLayerChoice(const QString &id, const LayerPreference &preference);
    std::optional<QString> targetRid(const RemoteTrackPublication &pub) const;
    void publishLayers(const RemoteTrackPublicationPtr &pub);
    QCoro::Task<void> applyLayers(std::weak_ptr<RemoteTrackPublication> weak);
    void startLinger(const RemoteTrackPublicationPtr &pub);
    void demandMayHaveChanged();
    // LocalParticipant::state() copies this map into the announced state and leaves the field
    // unset when the map is empty, so a change in demand reaches others only with an announcement.
    QMap<QString, QString> demand() const;
    LayerSelectionController &layerController();
    std::unique_ptr<LayerSelectionController> controller;
    // Entries do not own their publications and can expire while still listed, so lock each one
    // and test the result.
    QHash<QString, std::weak_ptr<RemoteTrackPublication>> layerTracks;
    QMap<QString, QString> announcedDemand;
    bool layersDisposed = false;

    // ---- statistics ----
    void statsStart();
    void statsUpdate();
    QCoro::Task<RoomStats> statsTake();
    QCoro::Task<RoomStats> statsRead();
    void statsRebind();
    void statsRate(const RoomStats &stats);
    void statsOnRoomState(RoomConnectionState s);
    void setLocalQuality(ConnectionQuality q);
    void setRemoteQuality(const RemoteParticipantPtr &p, ConnectionQuality q);
    std::unique_ptr<CallStatsReader> reader;
    // Holds a null pointer until a first snapshot is set, so readers must test the value before
    // using it.
    StateStream<std::shared_ptr<const RoomStats>> snapshots{nullptr};
    StateStream<ConnectionQuality> localQuality{ConnectionQuality::unknown, true};
    std::optional<QualityTracker> localTracker;
    QHash<QString, QualityTracker> remoteTrackers;
    QHash<QString, Micros> lastFlow;
    // Participants whose media has come at least once: until then no media is no loss.
    QSet<QString> mediaCame;
    QMap<QString, RemoteTrackStats> previousRemote;
    // A plain pointer that does not keep the session alive; `failedSession` below is of the same
    // kind. Comparing it with a live session needs no ownership, but reading through it does.
    SfuSession *statsSession = nullptr;
    int statsEpoch = 0;
    bool statsRunning = false;
    bool statsDisposed = false;
    std::unique_ptr<Timer> statsTimer;
    std::optional<SharedTask<RoomStats>> statsInFlight;
    Subscription roomStates;

    // ---- speakers ----
    void speakersStart();
    std::shared_ptr<ActiveSpeakerMonitor> monitor;
    std::shared_ptr<AudioLevelSource> levelSource;
    Subscription localChanges;

    // ---- background ----
    void backgroundStart();
    void publishingChanged();
    void setSilenced(bool silenced);
    std::vector<Subscription> backgroundSubscriptions;
    std::optional<CallInterruptionReason> interruption;
    bool cameraPaused = false;
    bool backgroundJoined = false;
    bool silenced = false;
    QHash<QString, rtc::MediaTrackPtr> remoteAudio;  // by publication id

    // ---- system call ----
    void systemCallLocalChanged();
    void systemCallDetach();
    std::shared_ptr<SystemCall> systemCall;
    std::vector<Subscription> systemCallSubscriptions;
    QList<bool> pendingMutes;
    bool micSeen = false;
    int lastMic = -1;

    // ---- sessions and reconnection ----
    void listenToSession(const std::shared_ptr<SfuSession> &session);
    void onSessionState(SfuSession *session, SfuConnectionState state);
    void onSessionFailure(SfuSession *session, const SfuSessionFailure &failure);
    std::shared_ptr<SfuSession> replaceSession(std::shared_ptr<SfuSession> next);
    void stopListeningToSession();
    // Only declared here, so each type used from another source file, such as
    // LocalTrackPublicationPtr in publish, must be instantiated where the body is defined. The
    // operation receives its session as an argument and should not capture one, or another run
    // would still use the old session.
    template <class T>
    QCoro::Task<T> onSessionWithRetry(std::function<QCoro::Task<T>(std::shared_ptr<SfuSession>)> operation);
    QCoro::Task<void> waitForNewSession();
    SfuSession *failedSession = nullptr;

    void reconnectionSessionState(SfuConnectionState s, const SfuSession &session);
    void sessionFailed(const SfuSessionFailure &failure);
    void lifecycle(int state);
    void networkReturned();
    bool abandonAttempt();
    SharedTask<bool> manual();
    void fire(std::optional<ReconnectReason> reason);
    void scheduleCheck();
    void startEpisode(ReconnectReason reason, bool immediate);
    QCoro::Task<bool> runEpisode(ReconnectReason reason, bool immediate);
    QCoro::Task<void> attempt();
    QCoro::Task<void> whenConnected(std::shared_ptr<SfuSession> session);
    void giveUp(ReconnectReason reason, int attempts, std::optional<QString> last, bool outOfCall = false);
    QCoro::Task<void> sleep(Micros delay);
    void wakeUp();
    void checkUsable(const std::shared_ptr<SfuSession> &session) const;
    QCoro::Task<void> announceSession(std::shared_ptr<SfuSession> session);
    QCoro::Task<void> republish(std::shared_ptr<SfuSession> session, LocalMediaPublicationPtr publication);
    bool retryNow(ReconnectReason reason);
    void reconnectionDispose();
    ReconnectTrigger trigger;
    Backoff backoff;
    std::unique_ptr<Timer> checkTimer, stableTimer;
    std::optional<SharedTask<bool>> episode;
    // The screen share watchdog reads this through its mayCheck hook and makes no check while it
    // is true, even if the room state says connected.
    bool running = false;
    bool sleeping = false;
    bool gaveUp = false;
    bool outOfCall = false;  // the service said this member is no longer in the call
    bool reconnectDisposed = false;
    bool skipNextSleep = false;
    bool attemptInFlight = false;
    std::shared_ptr<SfuSession> awaited;  // the new session the attempt in flight waits on
    WakePtr wake;
    WakePtr abandon;
    std::function<void()> connectWait;  // cuts the wait for a new session short
    std::optional<ReconnectReason> pendingReason;

    // ---- leave ----
    QCoro::Task<void> leaveSteps();
    std::optional<SharedTask<bool>> leaving;
};

}  // namespace vantery::calls
