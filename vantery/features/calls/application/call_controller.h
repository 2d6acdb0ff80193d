#pragma once

// The state holder of one call: reads the call's rows and follows them live, rings, accepts,
// declines and hangs up through the call procedures, joins and leaves the call's media, beats
// the heartbeat, and turns every change into one CallState (reduceCall) that the call screens,
// the pop-out window and remote control read.
//
//   auto controller = container.read(callControllerProvider(callId));   // one per call id
//   QObject::connect(controller.get(), &ControllerBase::changed, ...);  // controller->state()
//   controller->accept(); controller->decline(); controller->hangUp();
//   controller->videoCall();  // the joined media, or null

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/application/video_provider.h"
#include "vantery/features/calls/data/call_repository.h"
#include "vantery/features/calls/domain/call_defaults.h"
#include "vantery/features/calls/domain/call_state.h"

namespace vantery {
class RealtimeHolds;
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::calls {

class Ringtone;
class MediaPermissions;
class ShareBorderController;

inline constexpr std::chrono::seconds kRingTimeout{60};
inline constexpr std::chrono::seconds kHeartbeatInterval{30};
inline constexpr std::chrono::seconds kMediaJoinLimit{90};
inline constexpr std::chrono::seconds kMediaLostTimeout{60};
inline constexpr std::chrono::seconds kSystemEndLimit{3};
inline constexpr std::chrono::seconds kHangUpWait{1};
// How late past the beat the service may have heard this device last before the link counts as
// gone: the beat's own request on a loaded machine.
inline constexpr std::chrono::seconds kHeartbeatGrace{10};

// Something that completes once and can be waited for by many.
class Completion : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return _done; }
    void finish() {
        if (!_done) {
            _done = true;
            Q_EMIT finished();
        }
    }
    static std::shared_ptr<Completion> done() {
        auto c = std::make_shared<Completion>();
        c->_done = true;
        return c;
    }
Q_SIGNALS:
    void finished();

private:
    bool _done = false;
};
QCoro::Task<void> waitFor(std::shared_ptr<Completion> completion);
// Starts `task` and finishes the completion when it ends (its errors swallowed).
std::shared_ptr<Completion> runToCompletion(QCoro::Task<void> task);
// False when `limit` passed first.
QCoro::Task<bool> waitFor(std::shared_ptr<Completion> completion, TimerFactory &timers,
                          std::chrono::milliseconds limit);

// The microphone and camera a user chose before joining a meeting.
struct CallJoinChoice {
    bool microphone = true;
    bool camera = false;
    bool operator==(const CallJoinChoice &) const = default;
    // CallJoinChoice(mic: true, camera: false)
    QString text() const;
};

// The ring of the operating system's call interface; this desktop has none.
class IncomingCallUi {
public:
    virtual ~IncomingCallUi() = default;
    virtual bool isSystemUi() const = 0;
    virtual QCoro::Task<void> end(QString callId, CallEndCause cause) = 0;
    virtual QCoro::Task<void> setConnected(QString callId) = 0;
};
class NoopIncomingCallUi final : public IncomingCallUi {
public:
    bool isSystemUi() const override { return false; }
    QCoro::Task<void> end(QString, CallEndCause) override { co_return; }
    QCoro::Task<void> setConnected(QString) override { co_return; }
};

// The app-wide streams the controllers listen to: pushes cancelling a ring, hang-ups from the
// media side or the system, and the pre-join choices of meetings.
class CallSignals : public QObject {
    Q_OBJECT
public:
    void cancel(const QString &callId, CallCancelReason reason) { Q_EMIT cancelled(callId, reason); }
    void hangUp(const QString &callId) { Q_EMIT hungUp(callId); }
    void choose(const QString &callId, std::optional<CallJoinChoice> choice);
    std::optional<CallJoinChoice> choice(const QString &callId) const;
Q_SIGNALS:
    void cancelled(const QString &callId, vantery::calls::CallCancelReason reason);
    void hungUp(const QString &callId);
    void choiceChanged(const QString &callId);

private:
    QHash<QString, CallJoinChoice> _choices;
};

// What must reach the server before this device leaves a call, registered by what runs in the
// call: remote control ends its grants itself rather than leave that to the server. A hang-up
// starts the call's steps and leaves once they are done, or after kLeaveStepsLimit.
inline constexpr std::chrono::milliseconds kLeaveStepsLimit{1500};
class CallLeaveSteps {
public:
    using Step = std::function<QCoro::Task<void>()>;
    // An id for remove().
    quint64 add(const QString &callId, Step step);
    void remove(quint64 id);
    // Starts every step of the call at once; done when all have ended, whatever their outcome.
    std::shared_ptr<Completion> run(const QString &callId);

private:
    struct Entry {
        quint64 id = 0;
        QString callId;
        Step step;
    };
    QList<Entry> _entries;
    quint64 _next = 1;
};
extern const Provider<std::shared_ptr<CallLeaveSteps>> callLeaveStepsProvider;

// Everything a controller works with; the provider fills it from the app's container.
struct CallServices {
    std::shared_ptr<CallRepository> repository;
    std::shared_ptr<CallEventHub> events;
    NowFn now;
    std::shared_ptr<TimerFactory> timers;
    std::shared_ptr<Ringtone> ringtone;
    std::shared_ptr<IncomingCallUi> incomingUi;
    std::shared_ptr<VideoProvider> video;
    std::shared_ptr<MediaPermissions> permissions;
    std::shared_ptr<CallSignals> callSignals;
    std::shared_ptr<RealtimeHolds> holds;                // may be null
    std::shared_ptr<ShareBorderController> shareBorder;  // may be null
    std::shared_ptr<CallLeaveSteps> leaveSteps;          // may be null
    std::function<std::optional<QString>()> userId;
    std::function<QString()> installationId;
    std::function<CallDefaults()> defaults;
    std::function<std::optional<QString>(const QString &userId)> memberName;  // may be empty
    // May be empty; a hold is taken at once, a release on the next turn.
    std::function<void(const QString &callId, bool held)> myCalls;
    std::function<void(const QString &callId)> cancelNotification;           // may be empty
    std::chrono::milliseconds mediaLostTimeout = kMediaLostTimeout;
};

class CallController : public Controller<CallState> {
    Q_OBJECT
public:
    CallController(QString callId, CallServices services);
    ~CallController() override;

    // Subscribes to the call's events and signals and queues the first reload.
    void start();

    const QString &callId() const { return _callId; }
    QCoro::Task<void> reload();
    QCoro::Task<void> accept();
    QCoro::Task<void> decline();
    QCoro::Task<void> hangUp();
    // Accepts now when ringing in, or at the first ring when still loading.
    void answerWhenRinging();
    // Single flight.
    QCoro::Task<void> joinMedia();
    // Back into a live 1:1 call the user is still joined in but this device does not run (the app
    // ended without leaving it): once the call is read, the service must take the join again, and
    // the media then joins as for an answered call. A refusal, or a call that is over, is thrown
    // (and the call read again); a call this device already runs is left as it is.
    QCoro::Task<void> rejoin();

    std::shared_ptr<VideoCall> videoCall() const { return _call; }
    // The media leave that follows the end of the call (done when none runs).
    std::shared_ptr<Completion> leaveDone() const { return _leave; }
    // The leave or decline started by the last hang-up; null when none.
    std::shared_ptr<Completion> pendingHangUp() const { return _pendingHangUp; }
    // The quit sequence: a call ringing here only stops ringing (a quit is no decline); an ended
    // call waits for its media leave; this device's call is hung up and its media left; a call
    // the user is in on another device is left alone.
    QCoro::Task<void> leaveForQuit();
    // Whether this device takes part in the call (not only another device of the same user).
    bool isThisDevicesCall() const;

    void dispose();
    bool disposed() const { return _disposed; }
    bool holdsRealtime() const { return _realtimeHeld; }
    bool heartbeatSilenced() const { return _heartbeatUnsupported; }

private:
    void apply(const CallEvent &event);
    void afterTransition(const CallState &before, const CallState &after, bool hungUpHere);
    bool shouldJoinMedia(const CallState &s) const;
    // False only for a meeting the user is not in at the service (its pre-join view).
    bool joinedAtService() const;
    QCoro::Task<void> runJoinMedia();
    QCoro::Task<bool> rejoinMeeting();
    QCoro::Task<void> hangUpImpl(bool connectionLost);
    QCoro::Task<void> leaveMedia(std::shared_ptr<Completion> after);
    void setMedia(CallMediaState media, std::exception_ptr error = nullptr);
    void onConnectionState();
    // Whether the link to the call is gone now: the service has not taken this device's
    // heartbeat for longer than the beat, or the one other side of a 1:1 call lost its media.
    bool linkLost() const;
    bool serviceOutOfTouch() const;
    void watchPeer();
    void watchMediaLost(VideoConnectionState state);
    void feedShareBorder();
    void startHeartbeat();
    void stopHeartbeat();
    QCoro::Task<void> sendHeartbeat();
    void startRinging();
    void stopRinging();
    void decideRealtimeHold();
    std::optional<QString> otherName() const;
    static CallMediaState mediaOf(VideoConnectionState state);

    QString _callId;
    CallServices _s;
    QPointer<CallController> _self;
    std::unique_ptr<Timer> _ringTimer;
    bool _ringTimerMade = false;
    bool _acceptWhenRinging = false;
    bool _prewarmed = false;
    bool _ringing = false;
    std::shared_ptr<VideoCall> _call;
    // What the joined media may send: her choice, held while the call rings out.
    std::shared_ptr<PublishGate> _gate;
    std::shared_ptr<Completion> _joining;
    std::shared_ptr<Completion> _leave = Completion::done();
    std::shared_ptr<Completion> _pendingHangUp;
    std::unique_ptr<KeepAliveLink> _keepAlive;
    std::unique_ptr<Timer> _mediaLostTimer;
    std::unique_ptr<Timer> _heartbeatTimer;
    bool _heartbeatInFlight = false;
    bool _heartbeatUnsupported = false;
    QDateTime _heardAt;      // the last heartbeat the service took, else the media join
    bool _unanswered = false;  // a heartbeat or the media join got no answer since the last beat taken
    bool _peerLost = false;  // the other side's media was rated lost when last seen
    bool _realtimeHeld = false;
    bool _realtimeWanted = false;
    bool _inMyCalls = false;
    bool _disposed = false;
    bool _started = false;
    CallEventHub::Subscription _events;
    QList<QMetaObject::Connection> _connections;
    QList<QMetaObject::Connection> _callConnections;
};

// Whether a call event asks for the call's rows again: the ready event and row changes of
// every table but the remote-control grants and the captures.
bool refetchesCall(const FeedEvent &event);

extern const Provider<NowFn> callClockProvider;
extern const Provider<std::shared_ptr<IncomingCallUi>> incomingCallUiProvider;
extern const Provider<std::shared_ptr<CallSignals>> callSignalsProvider;
extern const Provider<CallServices> callServicesProvider;
extern const ProviderFamily<std::shared_ptr<CallController>, QString> callControllerProvider;
// The controllers alive now (the quit sequence ends their calls).
class LiveCallControllers {
public:
    QList<QPointer<CallController>> all() const;
    void add(CallController *c) { _live.insert(c); }
    void remove(CallController *c) { _live.remove(c); }

private:
    QSet<CallController *> _live;
};
extern const Provider<std::shared_ptr<LiveCallControllers>> liveCallControllersProvider;
// Before starting or joining a call again: an ended controller is dropped, so the next reader
// gets a fresh one.
void restartEndedCall(ProviderContainer &container, const QString &callId);

}  // namespace vantery::calls
