/*
 * Runs a call's room from joining to leaving: the media session, the signaling, the participants
 * and the events told to the outside. joinRoom() connects a session, builds the room around it and
 * lets the internals announce it and start listening; leaving undoes this in a fixed order.
 * Participant lists are compared with the last one, and the difference becomes participants,
 * tracks and queued events. Session states become the room's state unless a reconnect is running,
 * and operations that lose their session can be repeated on its replacement. The left flag is the
 * common brake: code that resumes after a wait checks it before acting.
 */
#include "vantery/features/calls/room/room.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include "vantery/core/supabase/app_lifecycle.h"
#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/call_audio.h"
#include "vantery/features/calls/media/call_background.h"
#include "vantery/features/calls/media/screen_awake.h"
#include "vantery/features/calls/media/system_calls.h"
#include "vantery/features/calls/room/room_internals.h"

namespace vantery::calls {

namespace {
// Whole milliseconds, cut off rather than rounded: 1999 microseconds give "1".
QString ms(Micros d) { return QString::number(d.count() / 1000); }
}  // namespace

QString roomConnectionStateName(RoomConnectionState s) {
    switch (s) {
    case RoomConnectionState::connecting: return QStringLiteral("connecting");
    case RoomConnectionState::connected: return QStringLiteral("connected");
    case RoomConnectionState::reconnecting: return QStringLiteral("reconnecting");
    case RoomConnectionState::disconnected: return QStringLiteral("disconnected");
    }
    return {};
}

RoomOptions RoomOptions::defaults() {
    RoomOptions o;
    o.cameraEncodings = defaultVideoEncodings();
    return o;
}

// Rethrows the stored exception to get its type back. The handlers are tried from the top, so the
// one for std::exception has to stay below the specific ones, or it would take those that derive
// from it and lose their own text.
QString errorText(const std::exception_ptr &error) {
    if (!error) return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (const SfuSessionException &e) {
        return e.text();
    } catch (const BrokerException &e) {
        return e.text();
    } catch (const RemoteSessionGoneException &e) {
        return e.text();
    } catch (const MediaException &e) {
        return e.text();
    } catch (const AudioOutputException &e) {
        return e.text();
    } catch (const StateError &e) {
        return QStringLiteral("StateError: ") + e.message;
    } catch (const ArgumentError &e) {
        return QStringLiteral("ArgumentError(%1): %2").arg(e.name, e.message);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

StateError leftError(const QString &roomId) { return StateError(QStringLiteral("The room \"%1\" was left.").arg(roomId)); }

// ---- event texts ----

QString RoomConnectionStateChangedEvent::text() const {
    return QStringLiteral("RoomConnectionStateChangedEvent(%1)").arg(roomConnectionStateName(state));
}
QString RoomErrorEvent::text() const { return QStringLiteral("RoomErrorEvent(%1, %2)").arg(area, errorText(error)); }
QString RoomSessionFailedEvent::text() const { return QStringLiteral("RoomSessionFailedEvent(%1)").arg(failure.describe()); }
QString RoomReconnectingEvent::text() const { return QStringLiteral("RoomReconnectingEvent(%1)").arg(reconnectReasonName(reason)); }
// Each arg() fills the lowest markers still open, so the order of the chain has to match the
// numbering. A delay of 1,500,000 microseconds shows as 1500 ms.
QString RoomReconnectAttemptEvent::text() const {
    return QStringLiteral("RoomReconnectAttemptEvent(%1, attempt: %2, delay: %3 ms, waited: %4 ms%5)")
        .arg(reconnectReasonName(reason))
        .arg(attempt)
        .arg(ms(delay), ms(waited), restarted ? QStringLiteral(", restarted") : QString());
}
QString RoomReconnectedEvent::text() const {
    return QStringLiteral("RoomReconnectedEvent(%1, %2 ms, attempts: %3)").arg(reconnectReasonName(reason), ms(duration)).arg(attempts);
}
QString RoomReconnectFailedEvent::text() const {
    return QStringLiteral("RoomReconnectFailedEvent(%1, attempts: %2, %3%4)")
        .arg(reconnectReasonName(reason))
        .arg(attempts)
        .arg(lastFailure.value_or(QStringLiteral("null")), outOfCall ? QStringLiteral(", out of the call") : QString());
}
QString ParticipantJoinedEvent::text() const { return QStringLiteral("ParticipantJoinedEvent(%1)").arg(participant->id()); }
QString ParticipantLeftEvent::text() const { return QStringLiteral("ParticipantLeftEvent(%1)").arg(participant->id()); }
QString ParticipantUpdatedEvent::text() const {
    return QStringLiteral("ParticipantUpdatedEvent(%1%2%3%4)")
        .arg(participant->id(), sessionChanged ? QStringLiteral(", session") : QString(),
             metadataChanged ? QStringLiteral(", metadata") : QString(), tracksChanged ? QStringLiteral(", tracks") : QString());
}
QString ParticipantConnectionQualityChangedEvent::text() const {
    return QStringLiteral("ParticipantConnectionQualityChangedEvent(%1, %2)").arg(participantId, connectionQualityText(quality));
}
QString TrackPublishedEvent::text() const { return QStringLiteral("TrackPublishedEvent(%1)").arg(publication->id()); }
QString TrackUnpublishedEvent::text() const { return QStringLiteral("TrackUnpublishedEvent(%1)").arg(publication->id()); }
QString TrackMutedEvent::text() const {
    return QStringLiteral("TrackMutedEvent(%1, muted: %2)").arg(publication->id(), muted ? QStringLiteral("true") : QStringLiteral("false"));
}
QString TrackSubscribedEvent::text() const { return QStringLiteral("TrackSubscribedEvent(%1)").arg(publication->id()); }
QString TrackSubscriptionFailedEvent::text() const {
    return QStringLiteral("TrackSubscriptionFailedEvent(%1, %2, willRetry: %3)")
        .arg(publication->id(), errorText(error), willRetry ? QStringLiteral("true") : QStringLiteral("false"));
}
QString TrackEndedEvent::text() const { return QStringLiteral("TrackEndedEvent(%1)").arg(publication->id()); }
QString LocalTrackPublishedEvent::text() const { return QStringLiteral("LocalTrackPublishedEvent(%1)").arg(publication->trackName()); }
// Built piece by piece, so an absent reason leaves out its comma as well. With both given, the end
// reads like ", sourceClosed, minimized)".
QString LocalTrackUnpublishedEvent::text() const {
    QString out = QStringLiteral("LocalTrackUnpublishedEvent(") + publication->trackName();
    if (endReason) out += *endReason == ScreenShareEndReason::stopped ? QStringLiteral(", stopped") : QStringLiteral(", sourceClosed");
    if (sourceEndCause) {
        out += *sourceEndCause == ScreenSourceEndCause::closed      ? QStringLiteral(", closed")
               : *sourceEndCause == ScreenSourceEndCause::minimized ? QStringLiteral(", minimized")
                                                                    : QStringLiteral(", hidden");
    }
    return out + u')';
}
QString LocalTrackStalledEvent::text() const {
    return QStringLiteral("LocalTrackStalledEvent(%1, %2)").arg(publication->trackName(), error);
}

// ---- the room ----

Room::Room(RoomEnvironment env, QString id, QString participantId, std::shared_ptr<Signaling> signaling,
           std::shared_ptr<HttpBrokerClient> client, std::shared_ptr<SfuSession> session)
    : _env(std::move(env)), _id(std::move(id)), _signaling(std::move(signaling)), _client(std::move(client)),
      _session(std::move(session)) {
    _local.reset(new LocalParticipant(*this, std::move(participantId)));
    _data.reset(new RoomData(*this));
    // Made last: its constructor copies the clock, timers and options out of _env, which
    // joinRoom() has filled in by then.
    _in = std::make_unique<RoomInternals>(*this);
}

Room::~Room() {
    *_alive = false;
    // A room dropped without leaving: what still runs for its publications stops here.
    _local->stopWatchers();
}

QString Room::text() const {
    return QStringLiteral("Room(%1, %2, %3, %4 remote)")
        .arg(_id, roomConnectionStateName(_state.value()), _local->id())
        .arg(_participants.size());
}

// None has two meanings here: the session id is unknown, or more than one participant has claimed
// it.
std::optional<QString> Room::participantForSession(const QString &sessionId) const {
    return _in->sessionOwners.value(sessionId, std::nullopt);
}

bool Room::isReconnecting() const { return _in->running; }
bool Room::outOfCall() const { return _in->outOfCall; }

QList<QString> Room::activeSpeakers() const { return _in->monitor ? _in->monitor->activeSpeakers.value() : QList<QString>{}; }
std::optional<QString> Room::dominantSpeaker() const {
    return _in->monitor ? _in->monitor->dominantSpeaker.value() : std::nullopt;
}
// Null while there is no monitor. The stream belongs to the monitor, so the pointer must not be
// kept beyond it.
StateStream<QList<QString>> *Room::activeSpeakersChanges() { return _in->monitor ? &_in->monitor->activeSpeakers : nullptr; }
StateStream<std::optional<QString>> *Room::dominantSpeakerChanges() {
    return _in->monitor ? &_in->monitor->dominantSpeaker : nullptr;
}
StateStream<std::shared_ptr<const RoomStats>> &Room::statsChanges() { return _in->snapshots; }

QMap<QString, QString> Room::layerDemand() const { return _in->demand(); }

QCoro::Task<RoomStats> Room::getStats() {
    _in->checkNotLeft();
    QCoro::Task<RoomStats> taking = _in->statsTake();
    RoomStats stats = co_await std::move(taking);
    co_return stats;
}

QCoro::Task<void> Room::setAudioOutputDevice(QString deviceId) {
    _in->checkNotLeft();
    if (!_env.engine) throw StateError(QStringLiteral("This room has no call engine."));
    // A local of the coroutine: it stays in the frame, and so alive, until the selection has been
    // answered.
    NativeRemoteAudioSink sink(*_env.engine);
    QCoro::Task<void> selecting = sink.setOutputDevice(deviceId);
    co_await std::move(selecting);
}

QCoro::Task<bool> Room::startAudio() {
    // After leaving, or without an engine, there is nothing to resume, so this just tells whether
    // playback is free. Unlike most requests to a room, it does not throw then.
    if (_left || !_env.engine) co_return !isAudioPlaybackBlocked();
    NativeRemoteAudioSink sink(*_env.engine);
    QCoro::Task<bool> resuming = sink.resume();
    const bool ok = co_await std::move(resuming);
    co_return ok;
}

QCoro::Task<bool> Room::reconnect() {
    _in->checkNotLeft();
    // Holds the room through the wait, even if the caller drops its own reference.
    auto keep = shared_from_this();
    SharedTask<bool> episode = _in->manual();
    const bool ok = co_await episode.wait();
    co_return ok;
}

// Ties the room to a call known to the operating system: the system's mute reaches the microphone,
// local changes reach the system, and the end of the call leaves the room. An ended call is
// refused, and attaching the same call again changes nothing.
void Room::attachSystemCall(std::shared_ptr<SystemCall> call) {
    _in->checkNotLeft();
    if (call->state() == SystemCallState::ended) {
        throw StateError(QStringLiteral("The call %1 has ended.").arg(call->id()));
    }
    if (_in->systemCall == call) return;
    // The previous call is let go before its successor is stored, because the detach works on the
    // call held in the internals.
    _in->systemCallDetach();
    _in->systemCall = call;
    _in->micSeen = false;
    _in->systemCallLocalChanged();
    RoomInternals *in = _in.get();
    std::weak_ptr<bool> alive = _alive;
    bool first = true;
    _in->systemCallSubscriptions.push_back(call->mutedStream.listen([in, alive, first](bool muted) mutable {
        if (std::exchange(first, false) || !alive.lock()) return;  // the value current when listening
        // Mutes that this side requested come back as reports, in the order of the requests. With
        // true pending, a report of true is the echo and is dropped; a report of false came from
        // the system.
        if (!in->pendingMutes.isEmpty()) {
            const bool oldest = in->pendingMutes.takeFirst();
            if (oldest == muted) return;  // the echo of our own request
            // A report that does not match the oldest request shows that the queue is out of step,
            // so the remaining entries could swallow real changes.
            in->pendingMutes.clear();
        }
        // The system's mute is her choice like any other: the gate hears it first.
        const std::shared_ptr<PublishGate> &gate = in->room.gate();
        if (gate) gate->choose(GatedMedia::microphone, !muted);
        LocalMediaPublicationPtr mic = in->room.localParticipant().microphone();
        // Asked after the choice has been recorded, so that the answer takes the new choice into
        // account.
        const std::optional<PublishGate::Pass> pass = gate ? gate->pass(GatedMedia::microphone) : std::nullopt;
        // Muting needs no pass, unmuting does. Without one the microphone stays muted, even if the
        // system says otherwise.
        if (mic && !mic->unpublished() && mic->isMuted() != muted && (muted || pass)) {
            // await-safe: `in` is read after the wait only once `alive` (the room's) says it lives
            auto run = [](LocalMediaPublicationPtr p, std::optional<PublishGate::Pass> pass, RoomInternals *in,
                          std::weak_ptr<bool> alive) -> QCoro::Task<void> {
                try {
                    if (pass) {
                        QCoro::Task<bool> setting = p->unmute(*pass);
                        co_await std::move(setting);
                    } else {
                        QCoro::Task<void> setting = p->mute();
                        co_await std::move(setting);
                    }
                } catch (...) {
                    // Nobody waits for this coroutine, so a failure is reported as a room event.
                    // Once the room is gone or left there is no one to tell.
                    if (alive.lock() && !in->room.left())
                        in->error(QStringLiteral("systemCall"), std::current_exception());
                }
            };
            // An absent pass selects mute() inside. The returned task is dropped, and the
            // coroutine runs on to its end.
            run(mic, muted ? std::nullopt : pass, in, alive);
        }
    }));
    _in->systemCallSubscriptions.push_back(
        _local->changes().listen([in, alive](LocalParticipant *) { if (alive.lock()) in->systemCallLocalChanged(); }));
    auto ended = call->ended();
    // The values go in as parameters because those are copied into the coroutine's frame, while
    // captures would end with the closure. Room and call are held weakly, so that waiting for the
    // end keeps neither alive.
    auto watch = [](QFuture<SystemCallEndReason> ended, std::weak_ptr<Room> weak, std::weak_ptr<SystemCall> which) -> QCoro::Task<void> {
        co_await ended;
        RoomPtr room = weak.lock();
        // The end of a call that has since been replaced by another must not close the room.
        if (!room || room->_in->systemCall != which.lock()) co_return;
        room->_in->systemCallDetach();
        if (!room->left()) {
            QCoro::Task<void> leaving = room->leave();
            co_await std::move(leaving);
        }
    };
    watch(ended, weak_from_this(), call);
}

// The first caller starts the teardown; later callers wait for the same run instead of starting a
// second one.
QCoro::Task<void> Room::leave() {
    auto keep = shared_from_this();
    if (!_in->leaving) {
        _left = true;  // before the first suspension: everything that resumes later sees it
        auto steps = [](RoomInternals *in, RoomPtr keep) -> QCoro::Task<bool> {
            (void)keep;  // the room lives until its teardown ends
            QCoro::Task<void> running = in->leaveSteps();
            co_await std::move(running);
            co_return true;
        };
        _in->leaving = SharedTask<bool>::start(steps(_in.get(), keep));
    }
    SharedTask<bool> leaving = *_in->leaving;
    // Waits on a local copy, so the wait does not depend on the optional in the internals.
    co_await leaving.wait();
}

// ---- joining ----

QCoro::Task<RoomPtr> joinRoom(RoomEnvironment env, QString roomId, QString participantId, std::shared_ptr<Signaling> signaling) {
    // The checks come before the first connection is made, so a refused join leaves nothing to
    // undo.
    if (roomId.isEmpty()) throw ArgumentError(QStringLiteral("must not be empty"), QStringLiteral("roomId"));
    if (participantId.isEmpty()) throw ArgumentError(QStringLiteral("must not be empty"), QStringLiteral("participantId"));
    // Nothing of a call not joined here reaches the media service, not even a session.
    if (!env.gate || !env.gate->presencePass())
        throw StateError(QStringLiteral("The room \"%1\" may not be joined: the call is not joined here.").arg(roomId));
    // The defaults have to be in place before the room is built, because the internals take their
    // clock and timers from env in their constructor. The clock is monotonic and counts from here.
    if (!env.elapsed) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        env.elapsed = [clock] { return Micros(clock->nsecsElapsed() / 1000); };
    }
    if (!env.timers) env.timers = systemTimerFactory();
    auto client = std::make_shared<HttpBrokerClient>(env.broker, roomId);
    // Opened now, while the media connects, so the first sound that comes is heard at once.
    std::shared_ptr<void> playoutHold;
    if (rtc::Engine *engine = env.engine) {
        engine->holdPlayoutOpen(true);
        // A shared pointer runs its deleter even when it holds null, so this works as a guard: the
        // playout is released when the last copy goes, also if connecting throws. The engine must
        // outlive it.
        playoutHold = std::shared_ptr<void>(nullptr, [engine](void *) { engine->holdPlayoutOpen(false); });
    }
    // The default connector uses the engine, so a caller that gives no connector has to give an
    // engine.
    if (!env.connect) {
        rtc::Engine *engine = env.engine;
        std::shared_ptr<TimerFactory> timers = env.timers;
        env.connect = [engine, timers](std::shared_ptr<BrokerClient> c) { return connectSfuSession(std::move(c), *engine, timers); };
    }
    std::shared_ptr<SfuSession> session;
    try {
        QCoro::Task<std::shared_ptr<SfuSession>> connecting = env.connect(client);
        session = co_await std::move(connecting);
    } catch (...) {
        // No room owns the client yet, so it has to be disposed of here.
        client->dispose();
        throw;
    }
    RoomPtr room(new Room(std::move(env), roomId, participantId, std::move(signaling), client, session));
    room->_playoutHold = std::move(playoutHold);
    std::exception_ptr failed;
    try {
        QCoro::Task<void> joining = room->_in->join();
        co_await std::move(joining);
    } catch (...) {
        // Only stored here: co_await is not allowed inside a handler, and the cleanup below has to
        // wait for the session to close.
        failed = std::current_exception();
    }
    if (failed) {
        // Set before the close, so that state changes caused by it are ignored by the internals.
        room->_left = true;
        QCoro::Task<void> closing = session->close();
        co_await std::move(closing);
        client->dispose();
        std::rethrow_exception(failed);
    }
    co_return room;
}

// The trigger and the backoff take their options from the environment. The backoff shares the
// room's clock, so both measure the same time.
RoomInternals::RoomInternals(Room &r)
    : room(r), elapsed(r._env.elapsed), timers(r._env.timers), trigger(r._env.options.reconnectTrigger),
      backoff(r._env.options.reconnectBackoff, r._env.elapsed, r._env.random) {
    announcer = std::make_unique<CoalescingRunner>([this] { return announce(); });
}

// leaveSteps() empties both functions when it calls them, so this covers a room dropped without
// leaving. The listeners point back to this object without a guard and must not outlast it.
RoomInternals::~RoomInternals() {
    if (lifecycleCancel) lifecycleCancel();
    if (networkCancel) networkCancel();
}

void RoomInternals::checkNotLeft() const {
    if (room._left) throw leftError(room._id);
}

void RoomInternals::emit(std::shared_ptr<RoomEvent> event) {
    if (room._events.isClosed()) return;
    std::weak_ptr<bool> alive = room._alive;
    Room *r = &room;
    RoomEventPtr e = std::move(event);
    // Queued, so listeners run after the current change is complete and in the order of the emits.
    // The room may be gone or closed by then, which is why both are tested again on delivery.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, r, e] {
            if (alive.lock() && !r->_events.isClosed()) r->_events.emit(e);
        },
        Qt::QueuedConnection);
    // Runs at once, not with the queued event. Events accompany changes of tracks and state, so
    // this is where video that came or went is noticed.
    noteVideo();
    updateScreenAwake();
}

void RoomInternals::error(const QString &area, std::exception_ptr e) {
    RealtimeLog::warning(QStringLiteral("room ") + area + QStringLiteral(" failed"), e);
    emit(std::make_shared<RoomErrorEvent>(area, e));
}

void RoomInternals::setState(RoomConnectionState s) {
    // A repeated state gives no event, and once the stream is closed nothing is set. leaveSteps()
    // relies on this when it sets the last state before closing.
    if (room._state.isClosed() || room._state.value() == s) return;
    room._state.set(s);
    emit(std::make_shared<RoomConnectionStateChangedEvent>(s));
    if (s == RoomConnectionState::reconnecting || s == RoomConnectionState::disconnected) statsOnRoomState(s);
}

// await-safe: called only by the room's start, which holds the room (the owner of these internals) while it awaits this
QCoro::Task<void> RoomInternals::join() {
    try {
        QFuture<void> preparing = CallAudio::instance().prepare(&room);
        co_await preparing;
    } catch (...) {
        // Audio routing is not needed to be in the call, so a failure is reported and the join
        // goes on.
        error(QStringLiteral("audioRouting"), std::current_exception());
    }
    // Starts the media connection alongside the signaling join, so that the two waits overlap
    // instead of adding up.
    SharedTask<bool> early = SharedTask<bool>::start([](RoomInternals *in, std::shared_ptr<SfuSession> s) -> QCoro::Task<bool> {
        QCoro::Task<void> connecting = in->connectEarly(s);
        co_await std::move(connecting);
        co_return true;
    }(this, room._session));
    const ParticipantState state = room._local->state();
    // joinRoom() has checked this too, but connecting took time and the call may have been given
    // up since.
    const std::optional<PublishGate::PresencePass> pass =
        room._env.gate ? room._env.gate->presencePass() : std::nullopt;
    if (!pass)
        throw StateError(
            QStringLiteral("The room \"%1\" may not be announced: the call is not joined here.").arg(room._id));
    QCoro::Task<void> joining = room._signaling->join(*pass, state);
    co_await std::move(joining);
    // Records what was sent, not what is current: a local state that changed during the wait
    // differs from this and goes out with the next announce().
    lastAnnounced = state;
    // connectEarly() catches its own failures, so a connection that did not come up does not fail
    // the join here.
    co_await early.wait();
    // Read once by hand, since changes made before the listener is attached would otherwise go
    // unnoticed.
    onSessionState(room._session.get(), room._session->connectionState());
    listenToSession(room._session);
    roomSubscriptions.push_back(room._signaling->listenParticipants(
        [this](const QList<ParticipantState> &states) { onParticipants(states); },
        [this](const QString &e) {
            error(QStringLiteral("signaling.participants"), std::make_exception_ptr(std::runtime_error(e.toStdString())));
        }));
    if (AppLifecycleSource *source = room._env.lifecycle) {
        lifecycleCancel = source->listen([this](AppLifecycleState s) { lifecycle(int(s)); });
    }
    if (room._env.networkReturns) networkCancel = room._env.networkReturns([this] { networkReturned(); });
    speakersStart();
    statsStart();
    backgroundStart();
    // Until this is set, updateScreenAwake() returns at once, so events emitted during the join
    // cause no screen request.
    screenAwakeStarted = true;
    updateScreenAwake();
}

QCoro::Task<void> RoomInternals::connectEarly(std::shared_ptr<SfuSession> session) {
    try {
        QCoro::Task<void> establishing = session->establishConnection();
        co_await std::move(establishing);
    } catch (...) {
        // A session with a recorded failure, a closed one or a left room is expected to fail here,
        // so those cases are not reported a second time.
        if (!room._left && !session->closed() && !session->failure()) error(QStringLiteral("connectEarly"), std::current_exception());
    }
}

// Turns a full list of states into changes to the room. Participants that left are taken out
// first, then the new ones are added, and updates are applied last.
void RoomInternals::onParticipants(const QList<ParticipantState> &states) {
    if (room._left) return;
    QList<ParticipantState> kept;
    const QString mySession = room._session ? room._session->sessionId() : QString();
    for (const ParticipantState &s : states) {
        if (s.participantId == room._local->id()) continue;
        // Drops an entry that carries our own session under another participant id, so the room
        // does not take its own media for someone else's.
        if (s.sessionId && *s.sessionId == mySession) continue;
        kept << s;
    }
    const ParticipantsDiff diff = diffParticipants(lastRemoteStates, kept);
    // The filtered list is what gets compared next time. Storing the raw one would make the own
    // entry look like someone who left.
    lastRemoteStates = kept;
    if (diff.isEmpty()) return;
    // Notes who speaks for a session. If "a" claims s1 and then "b" claims it too, the owner
    // becomes none, and it stays none even when "a" claims it again, because none matches no id.
    auto own = [this](const ParticipantState &s) {
        if (!s.sessionId) return;
        auto it = sessionOwners.find(*s.sessionId);
        if (it == sessionOwners.end() || it.value() == s.participantId) {
            sessionOwners.insert(*s.sessionId, s.participantId);
        } else {
            it.value() = std::nullopt;
        }
    };
    // Owners are settled before tracks are added below, so lookups by session already see
    // conflicts within this same list.
    for (const ParticipantState &s : diff.joined) own(s);
    for (const ParticipantChange &c : diff.updated) own(c.current);
    for (const ParticipantState &s : diff.left) {
        RemoteParticipantPtr p = room._participants.take(s.participantId);
        if (!p) continue;
        room._participantOrder.removeAll(s.participantId);
        // Copied before the participant's own containers are cleared; closing and the events work
        // on the copy.
        QList<RemoteTrackPublicationPtr> pubs = p->trackPublications();
        p->_publications.clear();
        p->_order.clear();
        for (const RemoteTrackPublicationPtr &pub : pubs) closePublication(pub);
        for (const RemoteTrackPublicationPtr &pub : pubs) emit(std::make_shared<TrackUnpublishedEvent>(pub));
        // The object may live on in events and with callers, so it is marked as gone and its
        // streams are closed.
        p->_present = false;
        p->_changes.close();
        p->_quality.close();
        if (monitor) monitor->removeParticipant(p->id());
        remoteTrackers.remove(p->id());
        lastFlow.remove(p->id());
        emit(std::make_shared<ParticipantLeftEvent>(p));
    }
    for (const ParticipantState &s : diff.joined) {
        RemoteParticipantPtr p(new RemoteParticipant(room, s));
        room._participants.insert(s.participantId, p);
        room._participantOrder << s.participantId;
        // Queued before its tracks are added, so a listener hears of the participant before it
        // hears of those tracks.
        emit(std::make_shared<ParticipantJoinedEvent>(p));
        addTracks(p, s.tracks);
    }
    for (const ParticipantChange &c : diff.updated) {
        // Looked up afresh; an update for someone not in the room is passed over.
        if (RemoteParticipantPtr p = room._participants.value(c.current.participantId)) applyChange(p, c);
    }
    QList<RemoteParticipantPtr> list;
    // The separate order list keeps the participants in the order they joined, which the lookup by
    // id does not provide.
    for (const QString &id : room._participantOrder) list << room._participants.value(id);
    if (!room._participantList.isClosed()) room._participantList.set(list);
}

QFuture<void> RoomInternals::runAnnouncer() { return announcer->run(); }

// Sends the local state if it differs from the last one that was accepted. While it is held back,
// or after leaving, it does nothing.
QCoro::Task<void> RoomInternals::announce() {
    if (room._left || announceHeld) co_return;
    const RoomPtr keep = room.weak_from_this().lock();  // none while joining: the join holds it
    const ParticipantState state = room._local->state();
    if (lastAnnounced && *lastAnnounced == state) co_return;
    try {
        QCoro::Task<void> updating = room._signaling->update(state);
        co_await std::move(updating);
        // Set after success only. After a failure the old value stays, so the next run sends the
        // same state again.
        lastAnnounced = state;
    } catch (...) {
        if (!room._left) error(QStringLiteral("signaling.update"), std::current_exception());
    }
}

// Created at the first request and then shared, so a room that never asks for devices needs no
// capture backend.
std::shared_ptr<MediaDeviceList> RoomInternals::devices() {
    if (!deviceList) {
        if (!room._env.capture) throw StateError(QStringLiteral("This room has no capture backend."));
        deviceList = MediaDeviceList::create(*room._env.capture, timers);
    }
    return deviceList;
}

// Happens once in a room's life: after the first video is noted, later calls return at once.
// Remote video counts when subscribed, muted or not.
void RoomInternals::noteVideo() {
    if (videoNoted || room._left) return;
    bool video = false;
    for (const LocalMediaPublicationPtr &p : room._local->_publications) video = video || p->kind() == TrackKind::video;
    for (const RemoteParticipantPtr &rp : room._participants) {
        for (const RemoteTrackPublicationPtr &pub : rp->_publications) video = video || (pub->kind() == TrackKind::video && pub->isSubscribed());
    }
    if (!video) return;
    videoNoted = true;
    CallAudio::instance().videoStarted(&room);
}

// Stricter than noteVideo(): it looks at the present moment and leaves out muted video. A camera
// that is published but muted was noted there, yet gives false here.
bool RoomInternals::videoLive() const {
    for (const LocalMediaPublicationPtr &p : room._local->_publications) {
        if (p->kind() == TrackKind::video && !p->unpublished() && !p->isMuted()) return true;
    }
    for (const RemoteParticipantPtr &rp : room._participants) {
        for (const RemoteTrackPublicationPtr &pub : rp->_publications) {
            if (pub->kind() == TrackKind::video && pub->isSubscribed() && !pub->info().muted) return true;
        }
    }
    return false;
}

void RoomInternals::updateScreenAwake() {
    if (!screenAwakeStarted || room._left) return;
    // A disconnected room gives up its wish even if its publications still look live.
    const bool wanted = room._state.value() != RoomConnectionState::disconnected && videoLive();
    // Only changes are passed on, because this runs with each emitted event.
    if (lastAwakeWish == wanted) return;
    lastAwakeWish = wanted;
    ScreenAwake::instance().update(&room, wanted);
}

// ---- sessions ----

void RoomInternals::listenToSession(const std::shared_ptr<SfuSession> &session) {
    // The raw pointer tells the handlers which session is speaking. They compare it with the
    // current one before using it, so a late report of a replaced session is dropped.
    SfuSession *raw = session.get();
    std::weak_ptr<bool> alive = room._alive;
    sessionSubscriptions.push_back(session->connectionStates().listen([this, raw, alive](const SfuConnectionState &s) {
        if (alive.lock()) onSessionState(raw, s);
    }));
    sessionSubscriptions.push_back(session->listenFailures([this, raw, alive](const SfuSessionFailure &f) {
        if (alive.lock()) onSessionFailure(raw, f);
    }));
}

void RoomInternals::stopListeningToSession() { sessionSubscriptions.clear(); }

void RoomInternals::onSessionState(SfuSession *session, SfuConnectionState state) {
    if (room._left || session != room._session.get()) return;
    // The reconnect logic hears of states that the room's own state ignores below, such as those
    // during a running episode.
    reconnectionSessionState(state, *session);
    // In these cases the session no longer decides alone what the room shows: during a reconnect
    // it would flicker between reconnecting and the new session's early states.
    if (running || gaveUp || session->failure()) return;
    switch (state) {
    case SfuConnectionState::initial:
        // A session that has negotiated nothing has no media connection to wait for, so an idle
        // room shows as connected instead of connecting for good.
        setState(session->negotiated() ? RoomConnectionState::connecting : RoomConnectionState::connected);
        break;
    case SfuConnectionState::connecting: setState(RoomConnectionState::connecting); break;
    case SfuConnectionState::connected: setState(RoomConnectionState::connected); break;
    // A lost connection may still recover, so it shows as reconnecting; failed and closed show as
    // disconnected.
    case SfuConnectionState::disconnected: setState(RoomConnectionState::reconnecting); break;
    case SfuConnectionState::failed:
    case SfuConnectionState::closed: setState(RoomConnectionState::disconnected); break;
    }
}

void RoomInternals::onSessionFailure(SfuSession *session, const SfuSessionFailure &failure) {
    // One failure can come in twice, from the session's listener and from onSessionWithRetry().
    // Remembering the session lets the first report through and drops the second.
    if (room._left || session != room._session.get() || failedSession == session) return;
    failedSession = session;
    emit(std::make_shared<RoomSessionFailedEvent>(failure));
    sessionFailed(failure);
    // Read after sessionFailed(), which may have started a reconnect. In that case the room must
    // not show as disconnected first.
    if (!running) setState(RoomConnectionState::disconnected);
}

// Puts a new session in place and hands back the old one, which is not closed here. Listening
// stops before the exchange, so the old session's last states do not reach the room.
std::shared_ptr<SfuSession> RoomInternals::replaceSession(std::shared_ptr<SfuSession> next) {
    stopListeningToSession();
    std::shared_ptr<SfuSession> old = std::exchange(room._session, std::move(next));
    listenToSession(room._session);
    levelSource.reset();  // the speakers' levels bind afresh on their next poll
    if (monitor) {
        // A new level source reads the new session.
    }
    statsRebind();
    return old;
}

QCoro::Task<void> RoomInternals::waitForNewSession() {
    // A loop, because another episode may be running by the time this one ends. The copy keeps the
    // awaited episode alive if the member is replaced meanwhile.
    while (running && episode) {
        SharedTask<bool> e = *episode;
        co_await e.wait();
    }
}

// Runs an operation on the current session, and once more on its successor if the session was lost
// under it. If a publish fails because its session died, this waits for the reconnect and
// publishes again on the new one. The operation can therefore run twice and has to start from
// scratch with the session it is given.
template <class T>
QCoro::Task<T> RoomInternals::onSessionWithRetry(std::function<QCoro::Task<T>(std::shared_ptr<SfuSession>)> operation) {
    if (running) {
        QCoro::Task<void> waiting = waitForNewSession();
        co_await std::move(waiting);
        // The room may have been left during the wait, and nothing new should start then.
        checkNotLeft();
    }
    std::shared_ptr<SfuSession> session = room._session;
    std::exception_ptr first;
    try {
        QCoro::Task<T> doing = operation(session);
        T result = co_await std::move(doing);
        // Errors about one track or data channel are not a sign of a lost session, so they go
        // straight to the caller.
        co_return result;
    } catch (const SfuTrackException &) {
        throw;
    } catch (const SfuDataChannelException &) {
        throw;
    } catch (...) {
        first = std::current_exception();
    }
    if (room._left) std::rethrow_exception(first);
    const bool underWay = running || session != room._session;
    // A second try needs a failed session, or a closed one that is being or has been replaced.
    // Other errors would come back the same way on a new session.
    if (!session->failure() && (!session->closed() || !underWay)) std::rethrow_exception(first);
    // The failure may be noticed here before the listener reports it. Passing it on now lets a
    // reconnect start, which the wait below depends on.
    if (session->failure()) onSessionFailure(session.get(), *session->failure());
    QCoro::Task<void> waiting = waitForNewSession();
    co_await std::move(waiting);
    std::shared_ptr<SfuSession> next = room._session;
    // Without a usable successor the caller gets the first error, which names the real cause. An
    // error of the second try is passed on as it is.
    if (room._left || next == session || !next->usable()) std::rethrow_exception(first);
    QCoro::Task<T> again = operation(next);
    T result = co_await std::move(again);
    co_return result;
}

// The template's body is visible in this source only, so the types used elsewhere are instantiated
// here. A new result type needs its own line.
template QCoro::Task<LocalTrackPublicationPtr> RoomInternals::onSessionWithRetry(
    std::function<QCoro::Task<LocalTrackPublicationPtr>(std::shared_ptr<SfuSession>)>);
template QCoro::Task<LocalDataChannelPtr> RoomInternals::onSessionWithRetry(
    std::function<QCoro::Task<LocalDataChannelPtr>(std::shared_ptr<SfuSession>)>);
template QCoro::Task<RemoteDataChannelPtr> RoomInternals::onSessionWithRetry(
    std::function<QCoro::Task<RemoteDataChannelPtr>(std::shared_ptr<SfuSession>)>);

// ---- leaving ----

QCoro::Task<void> RoomInternals::leaveSteps() {
    // 1: `_left` is set by leave() itself.
    // 2
    if (systemCall) {
        // The local reference keeps the call alive past the detach, for its state and for ending
        // it below.
        std::shared_ptr<SystemCall> call = systemCall;
        systemCallDetach();
        if (call->state() != SystemCallState::ended) {
            // An outgoing call, or an incoming one past ringing, ends as the local side's doing.
            // An incoming call that is still ringing ends as failed.
            const SystemCallEndReason reason = call->outgoing() || call->state() != SystemCallState::ringing ? SystemCallEndReason::local
                                                                                                               : SystemCallEndReason::failed;
            auto end = [](std::shared_ptr<SystemCall> c, SystemCallEndReason r) -> QCoro::Task<void> {
                try {
                    QCoro::Task<void> ending = c->end(r);
                    co_await std::move(ending);
                } catch (...) {
                    RealtimeLog::warning(QStringLiteral("ending the system call failed"), std::current_exception());
                }
            };
            // Not awaited: the system may take its time to answer, and the teardown must not hang
            // on it. The parameter holds the call until then.
            end(call, reason);
        }
    }
    // 3
    if (monitor) monitor->stop();
    // 4
    statsRunning = false;
    statsUpdate();
    // 5
    layersDisposed = true;
    if (controller) controller->dispose();
    layerTracks.clear();
    // 6: layer pausing is off in this system; nothing is registered.
    // 7
    reconnectionDispose();
    // 8
    stopListeningToSession();
    // 9
    if (screenAwakeStarted) {
        // Cleared before the wait, so a repeated update cannot register the room again while it is
        // being signed off.
        screenAwakeStarted = false;
        QFuture<void> awake = ScreenAwake::instance().leave(&room);
        co_await awake;
    }
    // 10
    roomSubscriptions.clear();
    // Exchanging for an empty function before the call makes sure the destructor does not cancel a
    // second time.
    if (lifecycleCancel) std::exchange(lifecycleCancel, {})();
    if (networkCancel) std::exchange(networkCancel, {})();
    // 11
    if (monitor) {
        localChanges.cancel();
        monitor->dispose();
    }
    if (!statsDisposed) {
        statsDisposed = true;
        roomStates.cancel();
        // Closed under the statsDisposed flag, so the streams are not closed twice if statistics
        // have been disposed of before.
        snapshots.close();
        localQuality.close();
    }
    remoteAudio.clear();
    // 12
    try {
        CallAudio::instance().leave(&room);
    } catch (...) {
    }
    // Drops this room's hold on the playout that joinRoom() opened, after the audio has been given
    // up.
    room._playoutHold.reset();
    // 13
    for (Subscription &s : backgroundSubscriptions) s.cancel();
    backgroundSubscriptions.clear();
    if (interruption) {
        interruption.reset();
        setSilenced(false);
    }
    if (backgroundJoined) {
        backgroundJoined = false;
        QFuture<void> bg = CallBackground::instance().leave(&room);
        co_await bg;
    }
    // 14
    room._data->disposeForLeave();
    // 15
    QList<RemoteParticipantPtr> copy;
    for (const QString &id : room._participantOrder) copy << room._participants.value(id);
    // Emptied before the participants are disposed of, so code that looks at the room meanwhile
    // finds nobody half torn down.
    room._participants.clear();
    room._participantOrder.clear();
    for (const RemoteParticipantPtr &p : copy) disposeParticipantForLeave(p);
    // 16
    if (!room._participantList.isClosed()) room._participantList.set({});
    // 17
    try {
        QCoro::Task<void> leavingSignaling = room._signaling->leave();
        co_await std::move(leavingSignaling);
    } catch (...) {
    }
    // 18
    std::exception_ptr failure;
    // A failure here is kept and not thrown, because the session, the client and the streams still
    // have to be closed below.
    try {
        QCoro::Task<void> unpublishing = room._local->unpublishAllForLeave();
        co_await std::move(unpublishing);
    } catch (...) {
        failure = std::current_exception();
    }
    // 19
    QCoro::Task<void> closing = room._session->close();
    co_await std::move(closing);
    // 20
    if (deviceList) deviceList.reset();
    // 21
    room._client->dispose();
    // 22
    setState(RoomConnectionState::disconnected);
    // 23: after what is queued, so the last state change is still delivered.
    room._local->_changes.close();
    // These streams close after the last state has been set, since setState() does nothing on a
    // closed one.
    room._participantList.close();
    room._state.close();
    std::weak_ptr<bool> alive = room._alive;
    Room *r = &room;
    // Closing the event stream at once would lose events still waiting in the queue, as the queued
    // delivery in emit() skips a closed stream.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, r] {
            if (alive.lock()) r->_events.close();
        },
        Qt::QueuedConnection);
    // Thrown last, so the caller learns of the failed unpublishing from a room that is
    // nevertheless fully taken down.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vantery::calls
