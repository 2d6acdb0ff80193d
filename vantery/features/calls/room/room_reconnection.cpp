// Replacing a room's SFU session: episodes of attempts spaced by the backoff, each connecting a
// new session, republishing, announcing it, resubscribing and waiting for it to connect.

#include "vantery/core/supabase/app_lifecycle.h"
#include "vantery/features/calls/engine/realtime_log.h"
#include "vantery/features/calls/media/local_media_source.h"
#include "vantery/features/calls/transport/broker_exception.h"
#include "vantery/features/calls/room/room_internals.h"

namespace vantery::calls {

namespace {
// Without a negotiation an initial session is merely idle, so it gives nullopt and
// reconnectionSessionState tells the trigger nothing; whenConnected reports fresh itself when it
// has to wait on such a session.
std::optional<PeerState> peerStateFor(SfuConnectionState s, bool negotiated) {
    switch (s) {
    case SfuConnectionState::initial: return negotiated ? std::optional(PeerState::fresh) : std::nullopt;
    case SfuConnectionState::connecting: return PeerState::connecting;
    case SfuConnectionState::connected: return PeerState::connected;
    case SfuConnectionState::disconnected: return PeerState::disconnected;
    case SfuConnectionState::failed: return std::nullopt;  // failures come through the failure stream
    case SfuConnectionState::closed: return PeerState::closed;
    }
    return std::nullopt;
}

// The broker's answers that this member is no longer in the call: its room's call is over, or it
// counts as gone from it. Trying again changes nothing.
bool outOfCallAnswer(const std::exception_ptr &e) {
    // Rethrowing is how an exception_ptr gives up its type, so e must not be null. Anything but a
    // forbidden answer ends in the catch-all and counts as worth another try.
    try {
        std::rethrow_exception(e);
    } catch (const BrokerForbiddenException &f) {
        // An answer without a code becomes an empty string, which matches neither name below.
        const QString code = f.errorCode().value_or(QString());
        return code == QLatin1String("not_in_call") || code == QLatin1String("session_ended");
    } catch (...) {
    }
    return false;
}

// An empty session has no reason to leave the initial state. attempt uses this to decide on
// connectEarly, and whenConnected to avoid waiting for a connection that nothing would start.
bool hasSomethingToNegotiate(SfuSession &s) {
    return s.negotiated() || !s.publications().isEmpty() || !s.subscriptions().isEmpty() || !s.dataChannels().channels().isEmpty();
}

// Takes the pointer by value so that the coroutine's frame keeps the session alive until it has
// closed, even where the caller drops the task. Null is accepted, and a failing close is swallowed
// so that it cannot fail the attempt around it.
QCoro::Task<void> closeQuietly(std::shared_ptr<SfuSession> session) {
    if (!session) co_return;
    try {
        QCoro::Task<void> closing = session->close();
        co_await std::move(closing);
    } catch (...) {
    }
}
}  // namespace

void RoomInternals::reconnectionSessionState(SfuConnectionState s, const SfuSession &session) {
    if (reconnectDisposed) return;
    const std::optional<PeerState> mapped = peerStateFor(s, session.negotiated());
    if (!mapped) return;
    fire(trigger.peerConnectionStateChanged(*mapped, elapsed()));
}

// Failures reach the trigger here and not through peerStateFor, which maps failed to nullopt;
// otherwise one failure would be reported twice.
void RoomInternals::sessionFailed(const SfuSessionFailure &failure) {
    if (failure.kind == SfuSessionFailure::Kind::sessionGone) {
        fire(trigger.sessionGone());
    } else {
        fire(trigger.peerConnectionStateChanged(PeerState::failed, elapsed()));
    }
}

void RoomInternals::lifecycle(int state) {
    if (reconnectDisposed) return;
    const auto s = AppLifecycleState(state);
    if (s == AppLifecycleState::paused) {
        trigger.appPaused(elapsed());
    } else if (s == AppLifecycleState::resumed) {
        // The trigger hears of the resume before retryNow acts. Its reason is fired only if
        // retryNow set nothing off itself, so one resume does not ask for two retries.
        const std::optional<ReconnectReason> reason = trigger.appResumed(elapsed());
        if (!retryNow(ReconnectReason::resumedFromBackground)) fire(reason);
    }
}

void RoomInternals::networkReturned() {
    if (reconnectDisposed || room._left) return;
    const std::optional<ReconnectReason> reason = trigger.networkChanged(elapsed());
    if (retryNow(ReconnectReason::networkChanged)) return;
    // A healthy attempt in flight is left to finish; only an idle room reads the trigger.
    if (!running) fire(reason);
}

// Returns true when it has set a retry off itself, and the caller then drops the trigger's reason.
// A sleeping episode is woken, a network change may cut the attempt in flight, and a room that
// gave up starts a new episode. An idle room that did not give up gets false, which leaves the
// decision to the trigger.
bool RoomInternals::retryNow(ReconnectReason reason) {
    if (running && sleeping) {
        wakeUp();
        return true;
    }
    if (running) {
        if (reason == ReconnectReason::networkChanged && abandonAttempt()) return true;
        // The attempt goes on, but if it fails the next one follows without its backoff pause.
        skipNextSleep = true;
        return false;
    }
    if (gaveUp && !room._left) {
        backoff.reset();
        // After a network change the first attempt runs at once; after a resume it still waits for
        // the first backoff delay.
        startEpisode(reason, reason == ReconnectReason::networkChanged);
        return true;
    }
    return false;
}

// An attempt begun on the dead network may hang on it for long; one whose session connected is
// healthy and is kept.
bool RoomInternals::abandonAttempt() {
    if (!attemptInFlight || !abandon || abandon->event.isSet()) return false;
    // awaited is set once the attempt has installed its session, so while the broker is still
    // being asked it is null and the attempt can be cut.
    if (awaited && awaited->connectionState() == SfuConnectionState::connected) return false;
    // Taken first: ending the old wait starts the next attempt at once, with waits of its own.
    const std::function<void()> cutConnect = std::exchange(connectWait, {});
    const WakePtr cutWait = wake;
    // The signal is set before the waits are cut, so that whoever wakes finds it set and throws
    // RoomAbandoned instead of taking the wake for an ordinary one.
    abandon->fire();
    if (cutConnect) cutConnect();
    if (cutWait) cutWait->fire();
    return true;
}

// Callers share one episode: during a running one they get its result, with any backoff sleep cut
// short, and otherwise they get that of a new one which starts without a pause.
SharedTask<bool> RoomInternals::manual() {
    if (running && episode) {
        if (sleeping) wakeUp();
        return *episode;
    }
    backoff.reset();
    startEpisode(ReconnectReason::manual, true);
    return *episode;
}

void RoomInternals::scheduleCheck() {
    checkTimer.reset();
    const std::optional<Micros> at = trigger.nextCheckAt();
    if (!at || reconnectDisposed) return;
    // A check that is already overdue gives a delay of zero, not a negative one.
    const Micros left = std::max(Micros(0), *at - elapsed());
    // Rounded up so that the check does not run before its time: 2.3 ms left gives a 3 ms timer,
    // where rounding down would ask the trigger too early.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(left);
    checkTimer = timers->oneShot(delay, [this] { fire(trigger.check(elapsed())); });
}

// Callers pass on what the trigger has just answered, so the check timer is set again even when
// there is no reason. During an episode a reason is only noted, and after giving up it starts
// nothing: that takes retryNow or manual.
void RoomInternals::fire(std::optional<ReconnectReason> reason) {
    scheduleCheck();
    if (!reason || reconnectDisposed || room._left) return;
    if (running) {
        // The first reason stands until an attempt clears it. checkUsable turns it into a failure
        // of the session being set up.
        if (!pendingReason) pendingReason = reason;
        // This ends the wait in whenConnected, which then finds pendingReason and throws. A
        // backoff sleep is left to run out, since an attempt follows it anyway.
        if (!sleeping) wakeUp();
        return;
    }
    if (!gaveUp) startEpisode(*reason, *reason == ReconnectReason::networkChanged);
}

void RoomInternals::startEpisode(ReconnectReason reason, bool immediate) {
    // Set before the coroutine is started, because it runs at once up to its first suspension and
    // a trigger fired in that stretch must find the episode running.
    running = true;
    // await-safe: `keep` holds the room, which owns `in`
    auto run = [](RoomInternals *in, std::shared_ptr<Room> keep, ReconnectReason reason, bool immediate) -> QCoro::Task<bool> {
        (void)keep;
        bool ok = false;
        try {
            QCoro::Task<bool> episode = in->runEpisode(reason, immediate);
            ok = co_await std::move(episode);
        } catch (...) {
        }
        in->running = false;
        co_return ok;
    };
    // The shared task lets several callers of manual wait for the same result.
    episode = SharedTask<bool>::start(run(this, room.shared_from_this(), reason, immediate));
    if (episode->isDone()) running = false;
}

// One wake serves both sleep and whenConnected, whichever waits at the moment. Without a wait this
// does nothing.
void RoomInternals::wakeUp() {
    if (wake) wake->fire();
}

// Ends when the timer runs out or when wakeUp cuts it. The caller is not told which, so it has to
// check the room's state again afterwards.
QCoro::Task<void> RoomInternals::sleep(Micros delay) {
    WakePtr mine = std::make_shared<Wake>();
    wake = mine;
    sleeping = true;
    std::unique_ptr<Timer> timer =
        timers->oneShot(std::chrono::ceil<std::chrono::milliseconds>(delay), [mine] { mine->fire(); });
    co_await mine->event.wait();
    timer.reset();
    sleeping = false;
    // A later wait may have put its own wake here by now; clearing that one would leave it deaf to
    // wakeUp.
    if (wake == mine) wake.reset();
}

// await-safe: run only by startEpisode's run, which holds the room (the owner of these internals) while it awaits this
QCoro::Task<bool> RoomInternals::runEpisode(ReconnectReason reason, bool immediate) {
    const Micros started = elapsed();
    gaveUp = false;
    outOfCall = false;
    // If the last session broke before its stable period ended, the pending backoff reset is
    // dropped here and the delays go on from where they stood.
    stableTimer.reset();
    setState(RoomConnectionState::reconnecting);
    emit(std::make_shared<RoomReconnectingEvent>(reason));
    skipNextSleep = false;
    int attempts = 0;
    bool restarted = false;
    std::optional<QString> last;
    while (!room._left) {
        // A delay is taken for each attempt, including one that will not sleep, so immediate and
        // restarted attempts also use up the backoff.
        const std::optional<Micros> delay = backoff.nextDelay();
        if (!delay) {
            giveUp(reason, attempts, last);
            co_return false;
        }
        // In an immediate episode attempt 1 runs at once and attempt 2 sleeps. An attempt that
        // follows an abandoned one does not sleep either.
        const bool sleepDecided =
            !(immediate && attempts == 0) && !restarted;  // await-safe: no reference (a plain int)
        const Micros before = elapsed();
        if (sleepDecided && !skipNextSleep) {
            QCoro::Task<void> sleeping_ = sleep(*delay);
            co_await std::move(sleeping_);
            if (room._left) co_return false;
        }
        skipNextSleep = false;
        ++attempts;
        auto event = std::make_shared<RoomReconnectAttemptEvent>();
        event->reason = reason;
        event->attempt = attempts;
        // delay is the planned pause and waited the real one. A 4 s delay cut by wakeUp after 1 s
        // is reported as delay 4 s, waited 1 s.
        event->delay = sleepDecided ? *delay : Micros(0);
        event->waited = elapsed() - before;
        // Cleared as it is read, since the test after the attempt takes a set flag to mean that
        // this attempt was abandoned.
        event->restarted = std::exchange(restarted, false);
        emit(event);
        std::exception_ptr failed;
        try {
            QCoro::Task<void> trying = attempt();
            co_await std::move(trying);
        } catch (const RoomAborted &) {
            co_return false;
        } catch (const RoomAbandoned &) {
            // reconnectionDispose fires the same abandon signal, so an abandoned attempt in a
            // disposed room ends the episode instead of starting over.
            if (room._left || reconnectDisposed) co_return false;
            restarted = true;
        } catch (...) {
            failed = std::current_exception();
        }
        if (restarted) {
            trigger.reset();
            scheduleCheck();
            last = QStringLiteral("the attempt was abandoned");
            continue;
        }
        if (failed) {
            if (room._left) co_return false;
            error(QStringLiteral("reconnect"), failed);
            // The broker will not change this answer, so the episode ends here with backoff delays
            // still unused.
            if (outOfCallAnswer(failed)) {
                giveUp(reason, attempts, errorText(failed), true);
                co_return false;
            }
            trigger.reset();
            scheduleCheck();
            last = errorText(failed);
            continue;
        }
        if (room._left) co_return false;
        const std::shared_ptr<SfuSession> session = room._session;
        // A reason or failure may have come in since the attempt's last check. The episode then
        // goes round again instead of reporting a connection that has already broken.
        if (!pendingReason && !session->closed() && !session->failure()) {
            announceHeld = false;
            runAnnouncer();
            setState(RoomConnectionState::connected);
            auto done = std::make_shared<RoomReconnectedEvent>();
            done->reason = reason;
            done->duration = elapsed() - started;
            done->attempts = attempts;
            emit(done);
            // The backoff starts afresh only after the session has held for the stable period.
            // With a period of 10 s, a session that breaks after 3 s leaves the next episode with
            // the grown delays.
            stableTimer = timers->oneShot(std::chrono::duration_cast<std::chrono::milliseconds>(room._env.options.stablePeriod),
                                          [this] { backoff.reset(); });
            scheduleCheck();
            co_return true;
        }
        last = session->failure() ? session->failure()->describe()
                                  : QStringLiteral("the new session broke (%1)").arg(reconnectReasonName(*pendingReason));
    }
    co_return false;
}

// Called after the waits of an attempt, since anything may have happened meanwhile. The order
// decides what runEpisode does: RoomAborted ends the episode, RoomAbandoned starts the next
// attempt without a pause, and the rest count as failures that go through the backoff.
void RoomInternals::checkUsable(const std::shared_ptr<SfuSession> &session) const {
    if (room._left) throw RoomAborted();
    if (abandon && abandon->event.isSet()) throw RoomAbandoned();
    if (session != room._session) throw SfuInterruptedException(QStringLiteral("the session was replaced"));
    if (session->closed()) throw SfuSessionClosedException();
    if (session->failure()) throw SfuSessionFailedException(*session->failure());
    if (pendingReason) {
        throw SfuInterruptedException(QStringLiteral("the new session broke (%1)").arg(reconnectReasonName(*pendingReason)));
    }
}

// Returns normally only when the room's session is the new one and usable. Every other way out is
// an exception, and a new session that was already installed is closed first.
QCoro::Task<void> RoomInternals::attempt() {
    pendingReason.reset();
    // The member abandon is replaced by the next attempt, while this local copy stays tied to this
    // one, also for a connect that finishes late.
    WakePtr signal = std::make_shared<Wake>();
    abandon = signal;
    // Clears both fields on every way out, exceptions included, so that abandonAttempt does not
    // judge a later attempt by this one's session.
    struct InFlight {
        RoomInternals *in;
        explicit InFlight(RoomInternals *i) : in(i) { in->attemptInFlight = true; }
        ~InFlight() {
            in->attemptInFlight = false;
            in->awaited.reset();
        }
    } inFlight(this);
    // announceSession sends the state itself, so the regular announcer is held first and a run
    // under way is waited for.
    announceHeld = true;
    {
        QFuture<void> current = runAnnouncer();
        co_await current;
    }
    if (signal->event.isSet()) throw RoomAbandoned();
    // The connect races the attempt's abandonment; a session that comes too late is closed.
    struct Slot {
        std::shared_ptr<SfuSession> session;
        std::exception_ptr error;
        // Tells a finished connect from a wait that was merely cut, as the same wake ends both.
        bool done = false;
        Wake wake;
    };
    auto slot = std::make_shared<Slot>();
    // The lambda captures nothing because its coroutine may outlive this attempt. Parameters are
    // copied into the coroutine's frame, while captures would go with the lambda.
    auto connect = [](std::function<QCoro::Task<std::shared_ptr<SfuSession>>(std::shared_ptr<BrokerClient>)> fn,
                      std::shared_ptr<BrokerClient> client, std::shared_ptr<Slot> slot, WakePtr signal) -> QCoro::Task<void> {
        try {
            QCoro::Task<std::shared_ptr<SfuSession>> connecting = fn(client);
            slot->session = co_await std::move(connecting);
        } catch (...) {
            slot->error = std::current_exception();
        }
        slot->done = true;
        // The attempt has gone by now and nobody will take the session, so it is closed here.
        if (signal->event.isSet()) {
            QCoro::Task<void> closing = closeQuietly(slot->session);
            co_await std::move(closing);
            co_return;
        }
        slot->wake.fire();
    };
    connect(room._env.connect, room._client, slot, signal);
    // The connect may have finished without suspending, and then there is nothing to wait for.
    if (!slot->done) {
        // Lets abandonAttempt and reconnectionDispose end this wait. The connect itself goes on
        // and tidies up after itself.
        connectWait = [slot] { slot->wake.fire(); };
        co_await slot->wake.event.wait();
        connectWait = {};
    }
    if (!slot->done || (room._left && slot->session) || (signal->event.isSet() && slot->session)) {
        if (slot->done) {
            QCoro::Task<void> closing = closeQuietly(slot->session);
            co_await std::move(closing);
        }
        if (room._left) throw RoomAborted();
        throw RoomAbandoned();
    }
    if (slot->error) std::rethrow_exception(slot->error);
    std::shared_ptr<SfuSession> next = slot->session;
    if (room._left) {
        QCoro::Task<void> closing = closeQuietly(next);
        co_await std::move(closing);
        throw RoomAborted();
    }
    // Whatever was reported up to here concerned the old session; left in place, it would fail the
    // new one at the first checkUsable.
    trigger.reset();
    pendingReason.reset();
    std::shared_ptr<SfuSession> old = replaceSession(next);
    awaited = next;
    {
        QCoro::Task<void> closing = closeQuietly(old);
        co_await std::move(closing);
    }
    try {
        checkUsable(next);
        {
            std::vector<SharedTask<bool>> all;
            auto wrapVoid = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
                co_await std::move(t);
                co_return true;
            };
            for (const LocalMediaPublicationPtr &p : room._local->_publications) all.push_back(SharedTask<bool>::start(wrapVoid(republish(next, p))));
            auto channels = room._data->republishAll(next);
            for (QCoro::Task<void> &t : channels) all.push_back(SharedTask<bool>::start(wrapVoid(std::move(t))));
            std::exception_ptr firstError;
            // All tasks are waited for even after one has failed, so that none is still working on
            // the session when the handler below closes it. The first error in list order is the
            // one passed on.
            for (SharedTask<bool> &t : all) {
                try {
                    co_await t.wait();
                } catch (...) {
                    if (!firstError) firstError = std::current_exception();
                }
            }
            if (firstError) std::rethrow_exception(firstError);
        }
        checkUsable(next);
        {
            QCoro::Task<void> announcing = announceSession(next);
            co_await std::move(announcing);
        }
        announceHeld = false;
        {
            std::vector<QFuture<void>> runs;
            for (const RemoteParticipantPtr &rp : room._participants) {
                for (const RemoteTrackPublicationPtr &pub : rp->_publications) {
                    // reconcile returns early while a retry timer is set, so without this a track
                    // that was waiting to retry would not be pulled on the new session yet.
                    pub->_impl->retryTimer.reset();
                    pub->_impl->backoff->reset();
                    runs.push_back(pub->_impl->runner->run());
                }
            }
            for (const auto &weak : room._data->_subscriptions) {
                if (RemoteDataSubscriptionPtr s = weak.lock()) runs.push_back(s->_runner->run());
            }
            // Waited for here so that the test below sees the subscriptions these runs have made.
            for (QFuture<void> &f : runs) co_await f;
        }
        checkUsable(next);
        if (!hasSomethingToNegotiate(*next)) {
            QCoro::Task<void> early = connectEarly(next);
            co_await std::move(early);
            checkUsable(next);
        }
        {
            QCoro::Task<void> waiting = whenConnected(next);
            co_await std::move(waiting);
        }
        checkUsable(next);
    } catch (...) {
        std::exception_ptr e = std::current_exception();
        // The listeners go first, so that closing the broken session does not reach the trigger as
        // one more failure.
        if (room._session == next) stopListeningToSession();
        // A handler cannot co_await, so the task is dropped; it has already started and finishes
        // on its own.
        closeQuietly(next);
        std::rethrow_exception(e);
    }
}

QCoro::Task<void> RoomInternals::republish(std::shared_ptr<SfuSession> session, LocalMediaPublicationPtr publication) {
    // await-safe: into `publication`, which this frame holds
    const LocalTrackPublicationPtr &sfu = publication->sfuPublication();
    // Skips what was not published, what is closed, and what already hangs on a session.
    if (!sfu || sfu->state.isClosed() || sfu->session) co_return;
    try {
        QCoro::Task<void> pushing = session->republish(sfu);
        co_await std::move(pushing);
    } catch (const SfuTrackException &) {
        // A problem with a single track is reported and the attempt goes on without it; any other
        // exception fails the attempt.
        error(QStringLiteral("republish ") + sfu->trackName, std::current_exception());
    }
}

// await-safe: run only inside attempt, awaited by runEpisode while startEpisode's run holds the room (their owner)
QCoro::Task<void> RoomInternals::announceSession(std::shared_ptr<SfuSession> session) {
    // These retries have a backoff of their own, so they do not use up the episode's delays.
    Backoff retries(room._env.options.reconnectBackoff, elapsed, room._env.random);
    while (true) {
        checkUsable(session);
        // Read again on each round, so that a retry sends the state as it is by then.
        const ParticipantState state = room._local->state();
        std::exception_ptr failed;
        try {
            QCoro::Task<void> updating = room._signaling->update(state);
            co_await std::move(updating);
            lastAnnounced = state;
            co_return;
        } catch (...) {
            failed = std::current_exception();
        }
        if (room._left) throw RoomAborted();
        error(QStringLiteral("signaling.update"), failed);
        const std::optional<Micros> delay = retries.nextDelay();
        // With the retries used up, the last error fails the whole attempt and is judged by
        // runEpisode.
        if (!delay) std::rethrow_exception(failed);
        QCoro::Task<void> sleeping_ = sleep(*delay);
        co_await std::move(sleeping_);
    }
}

QCoro::Task<void> RoomInternals::whenConnected(std::shared_ptr<SfuSession> session) {
    // Failed and closed count as settled too, as there is nothing left to wait for. So does an
    // initial session with nothing to negotiate, which the last test accepts as a good end.
    auto settled = [session] {
        const SfuConnectionState s = session->connectionState();
        return s == SfuConnectionState::connected || s == SfuConnectionState::failed || s == SfuConnectionState::closed ||
               (s == SfuConnectionState::initial && !hasSomethingToNegotiate(*session));
    };
    if (!settled()) {
        if (session->connectionState() == SfuConnectionState::initial) {
            // peerStateFor keeps quiet about a session that has not negotiated, so the trigger
            // learns here that the connection is being waited for.
            fire(trigger.peerConnectionStateChanged(PeerState::fresh, elapsed()));
        }
        WakePtr mine = std::make_shared<Wake>();
        wake = mine;
        Subscription listening = session->connectionStates().onChange([mine, settled](const SfuConnectionState &) {
            if (settled()) mine->fire();
        });
        // Tested again now that the listener is in place, so that a change before it is not
        // missed. fire and abandonAttempt also end this wait, so waking does not mean connected.
        if (!settled()) co_await mine->event.wait();
        listening.cancel();
        if (wake == mine) wake.reset();
    }
    if (room._left) throw RoomAborted();
    if (abandon && abandon->event.isSet()) throw RoomAbandoned();
    checkUsable(session);
    const SfuConnectionState s = session->connectionState();
    if (s != SfuConnectionState::connected && s != SfuConnectionState::initial) {
        throw SfuInterruptedException(QStringLiteral("the new session did not connect (%1)").arg(sfuConnectionStateName(s)));
    }
}

void RoomInternals::giveUp(ReconnectReason reason, int attempts, std::optional<QString> last, bool out) {
    gaveUp = true;
    outOfCall = out;
    // The next episode, started by retryNow or manual, begins with fresh delays.
    backoff.reset();
    trigger.reset();
    scheduleCheck();
    // Attempts hold the announcer back; it is let go here so that local changes do not stay held
    // after the last one.
    announceHeld = false;
    runAnnouncer();
    setState(RoomConnectionState::disconnected);
    auto e = std::make_shared<RoomReconnectFailedEvent>();
    e->reason = reason;
    e->attempts = attempts;
    e->lastFailure = std::move(last);
    e->outOfCall = out;
    emit(e);
}

void RoomInternals::reconnectionDispose() {
    // Set before the waits are ended, as whoever they wake reads it.
    reconnectDisposed = true;
    checkTimer.reset();
    stableTimer.reset();
    if (abandon) abandon->fire();
    // Emptied before it is called, because the attempt it wakes assigns connectWait itself.
    if (connectWait) std::exchange(connectWait, {})();
    wakeUp();
}

}  // namespace vantery::calls
