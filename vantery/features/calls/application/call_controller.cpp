/*
 * Runs one call on this device from the first read to the end of its media. Snapshots, user
 * actions and timers become events; apply() gives them to reduceCall, stores the new state and
 * lets afterTransition start what that state asks for: ring, media join, leave. The media has its
 * own path, from joinMedia through the heartbeat and connection watch to leaveMedia, and reports
 * back by setMedia. Coroutines can outlive the controller, so they test a QPointer after a wait or
 * work on copies of what they need. start() comes once after construction and dispose() ends it;
 * the providers at the end wire both.
 */
#include "vantery/features/calls/application/call_controller.h"

#include <QCoroSignal>
#include <QtCore/QTimer>
#include <algorithm>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_holds.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/call_defaults_controller.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/share_border.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

// Declared ahead because meetingEnded uses it before its definition.
QString postgrestCodeOfApp(const std::exception_ptr &error);

namespace {

// Runs `fn` as soon as the current task ends.
void soon(QObject *context, std::function<void()> fn) { QTimer::singleShot(0, context, std::move(fn)); }

std::shared_ptr<Completion> completionOf(QCoro::Task<void> task) { return runToCompletion(std::move(task)); }

// A request to the service or the media that got no answer: the link, not a refusal.
bool isNetworkFailure(const std::exception_ptr &error) {
    // A VideoException is judged by its kind alone and does not reach isNetworkError; any other
    // error drops out of the try and is judged there.
    try {
        std::rethrow_exception(error);
    } catch (const VideoException &v) {
        return v.kind() == VideoErrorKind::Network;
    } catch (...) {
    }
    return isNetworkError(error);
}

}  // namespace

// Turns a task into a Completion that several callers can wait on. Errors are swallowed here, so a
// task whose failure matters has to store it itself, as hangUpImpl does with its shared failure.
// The completion may already be done on return, when the task never had to wait.
std::shared_ptr<Completion> runToCompletion(QCoro::Task<void> task) {
    auto done = std::make_shared<Completion>();
    // The lambda captures nothing and takes its data as parameters: those are kept in the
    // coroutine's frame, while captures would die with this temporary lambda at the first
    // suspension.
    auto runner = [](QCoro::Task<void> t, std::shared_ptr<Completion> d) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        d->finish();
    }(std::move(task), done);
    // Dropping the QCoro task does not cancel it; the coroutine runs on by itself and finishes the
    // completion.
    Q_UNUSED(runner);
    return done;
}

// The id is the handle for remove(); ids only count up, so an old id does not hit a step added
// later.
quint64 CallLeaveSteps::add(const QString &callId, Step step) {
    const quint64 id = _next++;
    _entries.append({id, callId, std::move(step)});
    return id;
}

void CallLeaveSteps::remove(quint64 id) {
    _entries.removeIf([id](const Entry &e) { return e.id == id; });
}

// Starts the steps of this call in the order they were added, without waiting for one before
// starting the next. A step that fails counts as ended, since runToCompletion swallows its error.
// With no step for the call the result is already done, so a hang-up is not held up.
std::shared_ptr<Completion> CallLeaveSteps::run(const QString &callId) {
    std::vector<std::shared_ptr<Completion>> running;
    const QList<Entry> entries = _entries;  // a step may remove itself or another as it starts
    for (const Entry &e : entries) {
        if (e.callId == callId) running.push_back(runToCompletion(e.step()));
    }
    if (running.empty()) return Completion::done();
    // Waiting one after another costs no extra time, as the steps all run already: with steps of 1
    // s and 3 s the whole ends after 3 s.
    return runToCompletion([](std::vector<std::shared_ptr<Completion>> all) -> QCoro::Task<void> {
        for (const auto &one : all) {
            auto w = waitFor(one);
            co_await std::move(w);
        }
    }(std::move(running)));
}

const Provider<std::shared_ptr<CallLeaveSteps>> callLeaveStepsProvider(
    QStringLiteral("callLeaveStepsProvider"), [](Ref &) { return std::make_shared<CallLeaveSteps>(); },
    ProviderLifetime::KeepAlive);

namespace {

// A meeting's Join refused in its own words: it ended, or it is full.
std::exception_ptr meetingEnded(const std::exception_ptr &error) {
    // Code 54000 gives the text for a full call and P0002 the one for an ended meeting; another
    // error, a network failure among them, is returned as it came. The new exception keeps the
    // code and carries the first error along.
    const QString code = postgrestCodeOfApp(error);
    if (code == QStringLiteral("54000")) {
        return std::make_exception_ptr(AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.callsErrorCallFull(); }, false, code, error));
    }
    if (code != QStringLiteral("P0002")) return error;
    return std::make_exception_ptr(AppException(
        std::nullopt, [](const AppLocalizations &t) { return t.callsErrorMeetingEnded(); }, false,
        QStringLiteral("P0002"), error));
}

}  // namespace

// The service's error code, or an empty string when there is none, so callers can compare without
// a check. An AppException answers with its own code only; its cause is not searched. Other errors
// are left to postgrestCode.
QString postgrestCodeOfApp(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.code().value_or(QString());
    } catch (...) {
    }
    return postgrestCode(error).value_or(QString());
}

// A null or finished completion returns at once. The test is needed, not just quicker: the
// finished signal of a completion that is already done does not come again, and waiting for it
// would hang.
QCoro::Task<void> waitFor(std::shared_ptr<Completion> completion) {
    if (!completion || completion->isDone()) co_return;
    co_await qCoro(completion.get(), &Completion::finished);
}

// True when the completion ended within the limit, or was null or done from the start; false when
// the timer came first. Running out of time does not stop the work behind the completion, so a
// caller who gives up has to deal with its late end, as runJoinMedia does with its abandoned flag.
QCoro::Task<bool> waitFor(std::shared_ptr<Completion> completion, TimerFactory &timers,
                          std::chrono::milliseconds limit) {
    if (!completion || completion->isDone()) co_return true;
    auto either = std::make_shared<Completion>();
    auto expired = std::make_shared<bool>(false);
    QObject::connect(completion.get(), &Completion::finished, either.get(), [either] { either->finish(); });
    auto timer = timers.oneShot(limit, [either, expired] {
        *expired = true;
        either->finish();
    });
    co_await qCoro(either.get(), &Completion::finished);
    timer->cancel();
    co_return !*expired;
}

QString CallJoinChoice::text() const {
    return QStringLiteral("CallJoinChoice(mic: %1, camera: %2)")
        .arg(microphone ? QStringLiteral("true") : QStringLiteral("false"),
             camera ? QStringLiteral("true") : QStringLiteral("false"));
}

// Stores the choice for a call, or forgets it when given none. The signal goes out in both cases
// and after the map has changed, because listeners read the choice back through choice(); one that
// wants to join must therefore check that a choice is there.
void CallSignals::choose(const QString &callId, std::optional<CallJoinChoice> choice) {
    if (choice) {
        qDebug().noquote() << QStringLiteral("calls: joining %1 with %2").arg(callId, choice->text());
        _choices.insert(callId, *choice);
    } else {
        _choices.remove(callId);
    }
    Q_EMIT choiceChanged(callId);
}

std::optional<CallJoinChoice> CallSignals::choice(const QString &callId) const {
    const auto it = _choices.constFind(callId);
    if (it == _choices.cend()) return std::nullopt;
    return *it;
}

// The feed's ready event and row changes ask for a new read, except changes in these two tables. A
// change in call_captures is left to refetchesCaptures, so a new capture does not read the whole
// call again.
bool refetchesCall(const FeedEvent &event) {
    if (std::holds_alternative<FeedReady>(event)) return true;
    if (const auto *c = std::get_if<FeedChange>(&event)) {
        return c->change.table != QLatin1String("remote_control_grants") &&
               c->change.table != QLatin1String("call_captures");
    }
    return false;
}

// The base is built first and copies callId, before the member initialiser moves it away. Nothing
// is read or connected here; that waits for start().
CallController::CallController(QString callId, CallServices services)
    : Controller(CallState{callId}), _callId(std::move(callId)), _s(std::move(services)), _self(this) {}

// Covers a controller deleted without its provider's dispose hook; after that hook the second
// dispose() returns at once.
CallController::~CallController() { dispose(); }

// Connects the feed and the call signals, then asks for the first read. A second call, or one
// after dispose(), does nothing, so the handlers are not connected twice.
void CallController::start() {
    if (_started || _disposed) return;
    _started = true;
    if (_s.events) {
        QPointer<CallController> self(this);
        _events = _s.events->listen(_callId, [self](const FeedEvent &event) {
            if (self && !self->_disposed && refetchesCall(event)) {
                auto t = self->reload();
                Q_UNUSED(t);
            }
        });
    }
    if (_s.callSignals) {
        _connections.append(connect(_s.callSignals.get(), &CallSignals::cancelled, this,
                                    [this](const QString &id, CallCancelReason reason) {
                                        if (id == _callId) apply(RemoteCancel{reason});
                                    }));
        _connections.append(connect(_s.callSignals.get(), &CallSignals::hungUp, this, [this](const QString &id) {
            if (id == _callId) {
                auto t = hangUpImpl(false);
                Q_UNUSED(t);
            }
        }));
        _connections.append(connect(_s.callSignals.get(), &CallSignals::choiceChanged, this, [this](const QString &id) {
            // The signal also comes when a choice is cleared, hence the look at choice().
            // shouldJoinMedia wants idle media, so a choice changed while a join runs does not
            // start another.
            if (id == _callId && _s.callSignals->choice(_callId) && shouldJoinMedia(state())) {
                auto t = joinMedia();
                Q_UNUSED(t);
            }
        }));
    }
    // A coroutine runs at once up to its first wait, and start() is called while the provider is
    // still building the controller. Putting the read on the next turn keeps state changes out of
    // that; with this as the context, it is dropped if the controller goes first.
    soon(this, [this] {
        auto t = reload();
        Q_UNUSED(t);
    });
}

// The flag is set before anything else: apply and setMedia refuse a disposed controller, so the
// clean-up below publishes no state. Later calls return at the first line.
void CallController::dispose() {
    if (_disposed) return;
    _disposed = true;
    if (_ringTimer) _ringTimer->cancel();
    if (_mediaLostTimer) _mediaLostTimer->cancel();
    stopHeartbeat();
    // Released directly, because the turn that decideRealtimeHold queues does nothing once the
    // controller is disposed, and the hold would stay taken.
    if (_realtimeHeld && _s.holds) {
        _s.holds->release(QStringLiteral("call:") + _callId);
    }
    _realtimeHeld = false;
    stopRinging();
    _events.cancel();
    for (const auto &c : std::as_const(_connections)) disconnect(c);
    _connections.clear();
    // With nothing to wait for, the media's leave begins inside this call. Its coroutine holds the
    // VideoCall itself and goes on after the controller is deleted.
    auto t = leaveMedia(nullptr);
    Q_UNUSED(t);
}

// Fetches the call and turns the result into a SnapshotLoaded event. Without a signed-in user it
// does nothing. Feed events, a refused heartbeat and failed joins all come here, so several reads
// may run at the same time.
QCoro::Task<void> CallController::reload() {
    QPointer<CallController> self(this);
    const std::optional<QString> user = _s.userId ? _s.userId() : std::nullopt;
    if (!user || _disposed) co_return;
    std::exception_ptr failure;
    std::optional<CallSnapshot> snapshot;
    try {
        auto t = _s.repository->fetchCall(_callId);
        snapshot = co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    // The pointer is tested before the flag: after a wait the controller may be deleted, and
    // _disposed is then no longer there to read.
    if (!self || _disposed) co_return;
    if (failure) {
        // The error is shown only while nothing has been loaded yet. Later failures leave the
        // state as it is, and the next event reads again.
        if (state().phase == CallPhase::Loading) {
            CallState s = state();
            s.error = failure;
            setState(s);
        }
        co_return;
    }
    // Worked out before apply(): a snapshot that ends the call makes leaveMedia drop _call, and
    // serviceOutOfTouch needs it to judge the age of the last beat.
    bool lost = linkLost();
    // A 1:1 call the service ended while this device was in it: ended for the connection when the
    // other side's media had lapsed (its heartbeats had stopped), not been left.
    const CallState &now = state();
    if (!lost && _call && now.phase == CallPhase::InCall && snapshot && !snapshot->session.isMeeting &&
        snapshot->session.status == CallStatus::Ended && snapshot->others(*user).size() == 1) {
        // Asked only when this side does not count the link as lost already. If the answer cannot
        // be read, lost stays false and the call is taken as ended in the ordinary way.
        std::exception_ptr unread;
        try {
            auto t = _s.repository->mediaLapsed(_callId, snapshot->others(*user).first().userId);
            lost = co_await std::move(t);
        } catch (...) {
            unread = std::current_exception();
        }
        if (!self || _disposed) co_return;
        if (unread) logSafe(QStringLiteral("calls: reading how the other side's media ended failed"), unread);
    }
    apply(SnapshotLoaded{snapshot, *user, lost});
}

// Phase changes pass through here. A null result from reduceCall means the event changes nothing
// in this state, and then no side effect runs either. The state is stored before afterTransition,
// so what that starts already sees the new phase.
void CallController::apply(const CallEvent &event) {
    if (_disposed) return;
    if (const auto *loaded = std::get_if<SnapshotLoaded>(&event)) {
        const CallState &s = state();
        // A meeting member who left stays in the meeting's view and may join its media again.
        if (loaded->snapshot && !_call && s.phase == CallPhase::InCall && loaded->snapshot->session.isMeeting &&
            loaded->snapshot->session.status != CallStatus::Ended) {
            // Only the snapshot is replaced: the reducer is not asked and afterTransition does not
            // run, so the view keeps its InCall phase and no media is joined by itself. While this
            // device still holds the media (_call set) the event takes the usual way.
            const auto mine = loaded->snapshot->participant(loaded->userId);
            if (mine && mine->state == CallParticipantState::Left) {
                CallState next = s;
                next.snapshot = loaded->snapshot;
                setState(next);
                decideRealtimeHold();
                return;
            }
        }
    }
    const auto next = reduceCall(state(), event);
    if (!next) return;
    // A copy, because setState replaces the state it is read from and afterTransition compares the
    // two.
    const CallState before = state();
    setState(*next);
    decideRealtimeHold();
    afterTransition(before, *next, std::holds_alternative<HangUpRequested>(event));
}

// Starts and stops what hangs on the phase. It can be entered again from inside, since accept()
// applies its own event at once; the outer round therefore keeps working with the states it was
// given instead of reading state() afresh.
void CallController::afterTransition(const CallState &before, const CallState &after, bool hungUpHere) {
    const bool ringing = after.phase == CallPhase::OutgoingRinging || after.phase == CallPhase::IncomingRinging;
    // One ring timer for the controller's whole life: snapshots read again during the ring must
    // not start the time anew.
    if (ringing && !_ringTimerMade) {
        _ringTimerMade = true;
        const QDateTime now = _s.now ? _s.now() : QDateTime::currentDateTimeUtc();
        const QDateTime start =
            after.snapshot && after.snapshot->session.startedAt ? *after.snapshot->session.startedAt : now;
        // The time counts from the start of the call, not from when this device heard of it. Were
        // the limit 45 s and the call 20 s old, 25 s would be left; a call 60 s old gives 0 rather
        // than a negative time, and the timer fires at once. With no start time the full limit
        // runs from now.
        const qint64 left = std::max<qint64>(0, now.msecsTo(start.addSecs(kRingTimeout.count())));
        QPointer<CallController> self(this);
        _ringTimer = _s.timers->oneShot(std::chrono::milliseconds(left), [self] {
            if (self) self->apply(RingTimedOut{});
        });
    } else if (!ringing && _ringTimer) {
        _ringTimer->cancel();
    }
    // Reached on repeated transitions in the same phase too; startRinging and stopRinging look at
    // _ringing, so the repeats do nothing.
    if (after.phase == CallPhase::IncomingRinging) {
        startRinging();
    } else {
        stopRinging();
    }
    // While a ring waits for the answer, or a meeting's pre-join view for the choice, the engine
    // makes its first connection: the first call of a run then joins as fast as the later ones.
    // Never once media joins: the join would wait for it. The permission answer is readied too: the
    // first read of the device lists it comes from is half a second of the first join otherwise.
    const bool choosing = after.phase == CallPhase::InCall && after.snapshot && after.snapshot->session.isMeeting &&
                          _s.callSignals && !_s.callSignals->choice(_callId).has_value();
    if (!_prewarmed && _s.video && (after.phase == CallPhase::IncomingRinging || choosing)) {
        _prewarmed = true;
        auto t = _s.video->prewarm();
        Q_UNUSED(t);
        if (_s.permissions) _s.permissions->prepare();
    }
    // Only the step into Ended counts, so a later event on an ended call does not end the system's
    // call view or leave the media a second time.
    if (after.phase == CallPhase::Ended && before.phase != CallPhase::Ended) {
        const CallEndCause cause = endCauseFromOutcome(after.outcome, hungUpHere);
        auto ui = _s.incomingUi;
        auto timers = _s.timers;
        const QString id = _callId;
        // hangUpImpl stores its request before it applies the event, so it can be found here. A
        // call that ended in another way has no request of ours to wait for.
        std::shared_ptr<Completion> pending = hungUpHere ? _pendingHangUp : nullptr;
        auto after_ = [](std::shared_ptr<IncomingCallUi> ui, std::shared_ptr<TimerFactory> timers, QString id,
                         CallEndCause cause, std::shared_ptr<Completion> pending) -> QCoro::Task<void> {
            // Both waits are started before the first co_await, so their limits run side by side:
            // limits of 2 s and 3 s would hold the media for 3 s at most, not 5. A null pending
            // passes at once. The media is left when both are over, in time or not.
            std::shared_ptr<Completion> ended = ui ? completionOf(ui->end(id, cause)) : Completion::done();
            auto endWait = waitFor(ended, *timers, kSystemEndLimit);
            auto hangUpWait = waitFor(pending, *timers, kHangUpWait);
            const bool inTime = co_await std::move(endWait);
            if (!inTime) logSafe(QStringLiteral("calls: system end"));
            co_await std::move(hangUpWait);
        }(ui, timers, id, cause, pending);
        auto wait = completionOf(std::move(after_));
        auto t = leaveMedia(wait);
        Q_UNUSED(t);
    }
    // The answer was given before the call had loaded. The flag is cleared first, because accept()
    // applies an event and so comes back into this method, where a flag still set could answer
    // again.
    if (after.phase == CallPhase::IncomingRinging && _acceptWhenRinging) {
        _acceptWhenRinging = false;
        auto t = accept();
        Q_UNUSED(t);
    }
    // Answered: what she chose while it rang may be sent now.
    if (_gate && after.phase == CallPhase::InCall) _gate->setAnswered(true);
    if (shouldJoinMedia(after)) {
        auto t = joinMedia();
        Q_UNUSED(t);
    }
}

// Says whether a state calls for joining the media by itself. Media that failed is not Idle, so a
// failed join is not repeated at each transition. A 1:1 call is joined where it was accepted, or
// where it was placed, there already while it rings out; another device of the same user that sees
// the call InCall stays out. A meeting waits for the pre-join choice.
bool CallController::shouldJoinMedia(const CallState &s) const {
    if (!s.snapshot || s.mediaState != CallMediaState::Idle) return false;
    if (!s.snapshot->session.isMeeting) {
        if (s.phase == CallPhase::InCall && s.acceptedHere) return true;
        const bool placedHere = _s.repository && _s.repository->wasPlacedHere(_callId);
        return placedHere && (s.phase == CallPhase::InCall || s.phase == CallPhase::OutgoingRinging);
    }
    return s.phase == CallPhase::InCall && _s.callSignals && _s.callSignals->choice(_callId).has_value();
}

// Works only from the incoming ring. The event is applied before the request, so the state does
// not wait for the service, and AcceptSucceeded then lets afterTransition join the media.
QCoro::Task<void> CallController::accept() {
    if (state().phase != CallPhase::IncomingRinging) co_return;
    QPointer<CallController> self(this);
    apply(AcceptRequested{});
    std::exception_ptr failure;
    try {
        auto t = _s.repository->joinCall(_callId, _s.installationId());
        co_await std::move(t);
        if (!self) co_return;
        apply(AcceptSucceeded{});
        if (_s.incomingUi) {
            auto c = _s.incomingUi->setConnected(_callId);
            co_await std::move(c);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure) co_return;
    if (postgrestCodeOfApp(failure) == QStringLiteral("P0002")) {
        // Settled at the service: answered on another device a moment earlier, or ended.
        apply(AcceptRefused{});
        auto t = reload();
        co_await std::move(t);
        // The new read settles it: an ended call needs no error on top, while one still open falls
        // through and shows the refusal through AcceptFailed.
        if (!self || state().phase == CallPhase::Ended) co_return;
    }
    apply(AcceptFailed{failure});
}

// The event goes first, so the view need not wait for the service. A failed request only adds the
// error to the state; it does not bring the ring back.
QCoro::Task<void> CallController::decline() {
    if (state().phase != CallPhase::IncomingRinging) co_return;
    QPointer<CallController> self(this);
    apply(DeclineRequested{});
    std::exception_ptr failure;
    try {
        auto t = _s.repository->declineCall(_callId, _s.installationId());
        co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure && !_disposed) {
        CallState s = state();
        s.error = failure;
        setState(s);
    }
}

QCoro::Task<void> CallController::hangUp() {
    auto t = hangUpImpl(false);
    co_await std::move(t);
}

// Hangs up from any live phase: an incoming ring is declined, anything else is left. The state
// gets HangUpRequested as soon as the request is under way, and a failure is added to it
// afterwards. connectionLost travels in the event, for calls that end because of the link and not
// by a press.
QCoro::Task<void> CallController::hangUpImpl(bool connectionLost) {
    const CallPhase phase = state().phase;
    if (phase == CallPhase::Ended || phase == CallPhase::Loading || _disposed) co_return;
    QPointer<CallController> self(this);
    const QString device = _s.installationId();
    auto failure = std::make_shared<std::exception_ptr>();
    const bool declining = phase == CallPhase::IncomingRinging;
    // A meeting's pre-join view that never joined: there is nothing to leave at the service.
    if (!declining && !_call && !_joining && !joinedAtService()) {
        // Replaced even with nothing to send, as afterTransition picks it up inside the apply
        // below; being done already, it holds up nothing.
        _pendingHangUp = Completion::done();
        apply(HangUpRequested{connectionLost});
        co_return;
    }
    // What runs in the call ends its own part first (a remote-control grant among them).
    std::shared_ptr<Completion> before = _s.leaveSteps && !declining ? _s.leaveSteps->run(_callId) : Completion::done();
    // Works on copies only, so the service still hears of the leave when the controller is deleted
    // meanwhile. The leave steps get kLeaveStepsLimit; after that the request goes out without
    // them, so a stuck step cannot keep the user in the call.
    auto procedure = [](std::shared_ptr<CallRepository> repo, QString id, QString device, bool declining,
                        std::shared_ptr<std::exception_ptr> failure, std::shared_ptr<Completion> before,
                        std::shared_ptr<TimerFactory> timers) -> QCoro::Task<void> {
        if (!before->isDone() && timers) {
            auto w = waitFor(before, *timers, kLeaveStepsLimit);
            if (!co_await std::move(w)) logSafe(QStringLiteral("calls: leaving before the call's own steps ended"));
        }
        try {
            if (declining) {
                auto t = repo->declineCall(id, device);
                co_await std::move(t);
            } else {
                auto t = repo->leaveCall(id, device);
                co_await std::move(t);
            }
        } catch (...) {
            *failure = std::current_exception();
        }
    }(_s.repository, _callId, device, declining, failure, before, _s.timers);
    auto pending = completionOf(std::move(procedure));
    // Must be set before the apply: the step into Ended reads it there to hold the media until the
    // request has ended.
    _pendingHangUp = pending;
    apply(HangUpRequested{connectionLost});
    auto wait = waitFor(pending);
    co_await std::move(wait);
    if (self && !_disposed && *failure) {
        CallState s = state();
        s.error = *failure;
        setState(s);
    }
}

// For an answer given outside the call's view. While the call is still loading it is remembered,
// and afterTransition accepts once the ring shows; in other phases it has no effect.
void CallController::answerWhenRinging() {
    if (state().phase == CallPhase::IncomingRinging) {
        auto t = accept();
        Q_UNUSED(t);
    } else if (state().phase == CallPhase::Loading) {
        _acceptWhenRinging = true;
    }
}

// Callers share one running join: a second call waits for the first instead of starting another.
// It returns when the join is over, well or badly; how it went stands in the media state.
QCoro::Task<void> CallController::joinMedia() {
    if (!_joining) {
        auto joining = completionOf(runJoinMedia());
        // A join that ended without waiting is not kept. Its finished signal has already gone, so
        // nothing would clear _joining, and later joins would be taken for running ones.
        if (!joining->isDone()) {
            _joining = joining;
            QPointer<CallController> self(this);
            connect(joining.get(), &Completion::finished, this, [self, joining] {
                if (self && self->_joining == joining) self->_joining.reset();
            });
        }
    }
    auto wait = waitFor(_joining);
    co_await std::move(wait);
}

// Takes a running 1:1 call onto this device again, first waiting for it to load. Unlike accept and
// hangUp it throws to its caller: the load error, a not-found error for an ended call, or the
// failed join. A meeting, a ring and a call this device already has are left as they are.
QCoro::Task<void> CallController::rejoin() {
    QPointer<CallController> self(this);
    if (_disposed) co_return;
    const KeepAliveLink held(keepAlive());
    if (state().phase == CallPhase::Loading) {
        // Each change of the state wakes the loop, which ends on a loaded call, an error or the
        // user signing out. The state is read again each time, since a change need not be the
        // awaited one.
        while (state().phase == CallPhase::Loading) {
            if (state().error) std::rethrow_exception(state().error);
            if (!_s.userId || !_s.userId()) co_return;
            co_await qCoro(this, &ControllerBase::changed);
            if (!self || _disposed) co_return;
        }
        // Resumed inside the change: the transition that made it runs to its end first.
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await nextSignal(&turn, &QTimer::timeout);
        if (!self || _disposed) co_return;
    }
    const CallState s = state();
    if (s.phase == CallPhase::Ended || !s.snapshot) {
        throw AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.callsOutcomeNotFound(); }, false,
            QStringLiteral("P0002"), s.error);
    }
    if (s.phase != CallPhase::InCall || s.snapshot->session.isMeeting || isThisDevicesCall()) co_return;
    std::exception_ptr failure;
    try {
        auto t = _s.repository->joinCall(_callId, _s.installationId());
        co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _disposed) co_return;
    if (failure) {
        logSafe(QStringLiteral("calls: joining the call again failed"), failure);
        // The refusal may mean that the call has moved on, so it is read again while the caller
        // gets the error.
        auto t = reload();
        Q_UNUSED(t);
        std::rethrow_exception(failure);
    }
    apply(RejoinSucceeded{});
}

CallMediaState CallController::mediaOf(VideoConnectionState state) {
    switch (state) {
    case VideoConnectionState::Connecting: return CallMediaState::Joining;
    case VideoConnectionState::Connected: return CallMediaState::Connected;
    case VideoConnectionState::Reconnecting: return CallMediaState::Reconnecting;
    case VideoConnectionState::Disconnected: return CallMediaState::Disconnected;
    }
    return CallMediaState::Joining;
}

// An unchanged media state is not published again, unless it brings an error: a second failure in
// a row is still shown.
void CallController::setMedia(CallMediaState media, std::exception_ptr error) {
    if (_disposed) return;
    if (state().mediaState == media && !error) return;
    setState(state().withMedia(media, error));
}

// Tells the service that this member joins, at a meeting's first join as well as later ones. False
// means the media join has to stop; the failure is then already in the state and the keep-alive
// released, unless the controller is gone or disposed.
QCoro::Task<bool> CallController::rejoinMeeting() {
    QPointer<CallController> self(this);
    std::exception_ptr failure;
    try {
        auto t = _s.repository->joinCall(_callId, _s.installationId());
        co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _disposed) co_return false;
    if (failure) {
        logSafe(QStringLiteral("calls: joining the meeting again failed"), failure);
        _keepAlive.reset();
        // A meeting that ended during the request keeps its end; no failure is written over it.
        if (state().phase != CallPhase::Ended) {
            setMedia(CallMediaState::Failed, meetingEnded(failure));
            auto t = reload();
            Q_UNUSED(t);
        }
        co_return false;
    }
    if (state().phase == CallPhase::Ended) {
        _keepAlive.reset();
        co_return false;
    }
    co_return true;
}

// Given only when there is exactly one other person; in a group no single name would fit.
std::optional<QString> CallController::otherName() const {
    const auto user = _s.userId ? _s.userId() : std::nullopt;
    if (!state().snapshot || !user) return std::nullopt;
    const auto others = state().snapshot->others(*user);
    if (others.size() != 1 || !_s.memberName) return std::nullopt;
    return _s.memberName(others.first().userId);
}

// Joins the media in steps: the service for a meeting, the permissions, the gate, then the media
// itself. Each wait may see the call end or the controller go, so both are checked again before
// the next step. joinMedia keeps two of these from running side by side.
QCoro::Task<void> CallController::runJoinMedia() {
    QPointer<CallController> self(this);
    if (_disposed || _call) co_return;
    const std::optional<QString> user = _s.userId ? _s.userId() : std::nullopt;
    const CallState s0 = state();
    if (!s0.snapshot || !user || (s0.phase != CallPhase::InCall && s0.phase != CallPhase::OutgoingRinging)) co_return;
    // Set before the first wait, so that shouldJoinMedia no longer finds Idle and transitions
    // meanwhile do not ask for the join again.
    setMedia(CallMediaState::Joining);
    // Kept for as long as the media is joined or being joined: leaveMedia drops it, and so do the
    // ways out below that end without a call.
    if (!_keepAlive) _keepAlive = std::make_unique<KeepAliveLink>(keepAlive());
    const CallSession session = s0.snapshot->session;
    if (session.isMeeting) {
        auto t = rejoinMeeting();
        const bool ok = co_await std::move(t);
        if (!self || !ok) co_return;
    }
    const bool placedHere = !session.isMeeting && _s.repository->wasPlacedHere(_callId);
    const std::optional<CallJoinChoice> choice = _s.callSignals ? _s.callSignals->choice(_callId) : std::nullopt;
    const CallDefaults defaults = _s.defaults ? _s.defaults() : CallDefaults{};
    VideoJoinRequest request;
    request.callId = _callId;
    request.userId = *user;
    request.installationId = _s.installationId();
    request.conversationId = session.conversationId;
    request.outgoing = placedHere;
    request.withVideo = session.withVideo;
    // The pre-join choice wins over the stored defaults. Without one the microphone follows
    // joinWithMicOff, and the camera comes on only in a 1:1 video call whose joinWithCameraOff is
    // false; an audio call or a meeting starts with it off.
    request.microphone = choice ? choice->microphone : !defaults.joinWithMicOff;
    request.microphoneDevice = defaults.microphone;
    request.camera = choice ? choice->camera
                            : (session.isMeeting || !session.withVideo ? false : !defaults.joinWithCameraOff);
    if (placedHere) request.displayName = otherName();
    // The answer itself is not looked at here: the join goes on whatever was granted.
    if (_s.permissions) {
        auto t = _s.permissions->request(request.camera, request.microphone);
        co_await std::move(t);
    }
    if (!self || _disposed) co_return;
    if (state().phase == CallPhase::Ended) {
        _keepAlive.reset();
        co_return;
    }
    // Ringing out, the room is joined so that the answer is heard at once, but the microphone
    // and the camera are sent only when someone else is in the call: the gate holds her choice
    // until then, and a mute pressed meanwhile is her choice for the call.
    auto gate = std::make_shared<PublishGate>();
    gate->choose(GatedMedia::microphone, request.microphone);
    gate->choose(GatedMedia::camera, request.camera);
    gate->setJoined(true);
    // Taken from the state as it is now, not from s0: the other side may have answered during the
    // permission wait, when afterTransition found no gate to open.
    gate->setAnswered(state().phase == CallPhase::InCall);
    _gate = gate;
    request.gate = gate;
    // The join, limited to 90 s; a join that comes later is left at once.
    struct Outcome {
        std::shared_ptr<VideoCall> call;
        std::exception_ptr error;
        bool done = false;
        bool abandoned = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto joining = [](std::shared_ptr<VideoProvider> video, VideoJoinRequest request,
                      std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
        try {
            auto t = video->join(request);
            out->call = co_await std::move(t);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
        // Runs when the join ends after the limit has passed. Nobody takes the call over by then,
        // so it is left here; otherwise this device would stay in the room unseen.
        if (out->abandoned && out->call) {
            auto leaving = out->call->leave();
            try {
                co_await std::move(leaving);
            } catch (...) {
            }
        }
    }(_s.video, request, outcome);
    auto joined = completionOf(std::move(joining));
    auto limited = waitFor(joined, *_s.timers, kMediaJoinLimit);
    const bool inTime = co_await std::move(limited);
    if (!inTime) {
        outcome->abandoned = true;
        // Running out of time gets the Network kind, so isNetworkFailure counts it as a lost link.
        outcome->error = std::make_exception_ptr(VideoException(VideoErrorKind::Network));
    }
    if (outcome->error) {
        logSafe(QStringLiteral("calls: joining the media failed"), outcome->error);
        if (!self || _disposed) co_return;
        // A 1:1 call the service then ends ended for the connection; a meeting keeps its view.
        if (!session.isMeeting && isNetworkFailure(outcome->error)) _unanswered = true;
        _keepAlive.reset();
        // Failed, not Idle: the next transition must not start the join again by itself, but an
        // explicit joinMedia() still can.
        if (state().phase != CallPhase::Ended) setMedia(CallMediaState::Failed, outcome->error);
        co_return;
    }
    std::shared_ptr<VideoCall> call = outcome->call;
    // The call ended or the controller went while the join ran. leaveMedia found no _call at that
    // time, so the fresh call has to be left here.
    if (!self || _disposed || state().phase == CallPhase::Ended) {
        auto leaving = call->leave();
        try {
            co_await std::move(leaving);
        } catch (...) {
        }
        co_return;
    }
    // From here leaveMedia owns the end of the call. _call is set before the heartbeat starts,
    // since answers that come without a _call are not counted.
    _call = call;
    // The join counts as the first sign of contact, so the time allowed for a beat runs from now.
    _heardAt = _s.now ? _s.now() : QDateTime::currentDateTimeUtc();
    _unanswered = false;
    _peerLost = false;
    if (_s.myCalls) {
        _s.myCalls(_callId, true);
        _inMyCalls = true;
    }
    startHeartbeat();
    // Read once by hand: changes before the connections below gave no signal to this controller.
    setMedia(mediaOf(call->connectionState()));
    watchMediaLost(call->connectionState());
    // The handlers hold the call they listen to, so it would keep itself alive if leaveMedia did
    // not disconnect them. Comparing with _call ignores signals of a call already left.
    _callConnections.append(connect(call.get(), &VideoCall::connectionStateChanged, this, [this, call] {
        if (!_disposed && _call == call) onConnectionState();
    }));
    _callConnections.append(connect(call.get(), &VideoCall::sharedScreenChanged, this, [this, call] {
        if (_call == call) feedShareBorder();
    }));
    _callConnections.append(connect(call.get(), &VideoCall::participantsChanged, this, [this, call] {
        if (!_disposed && _call == call) watchPeer();
    }));
    feedShareBorder();
    auto applying = applyCallDefaults(call, defaults, _s.timers);
    Q_UNUSED(applying);
}

void CallController::onConnectionState() {
    const VideoConnectionState c = _call->connectionState();
    setMedia(mediaOf(c));
    watchMediaLost(c);
    feedShareBorder();
}

// Whether the service has probably stopped hearing this device. With an interval of 15 s and a
// grace of 10 s, a last beat 26 s old would say yes and one of exactly 25 s no. Where heartbeats
// are unsupported, silence proves nothing and the answer is no.
bool CallController::serviceOutOfTouch() const {
    if (_heartbeatUnsupported) return false;
    // The service counts a member out by its own clock: a beat that got no answer since the last
    // one taken tells it from a removal whatever the two clocks read.
    if (_unanswered) return true;
    if (!_call || !_heardAt.isValid()) return false;
    const QDateTime now = _s.now ? _s.now() : QDateTime::currentDateTimeUtc();
    return _heardAt.msecsTo(now) > std::chrono::milliseconds(kHeartbeatInterval + kHeartbeatGrace).count();
}

bool CallController::linkLost() const { return serviceOutOfTouch() || _peerLost; }

// Keeps _peerLost for 1:1 calls. The user's own other devices are left out, and all of the other
// side's must be rated Lost: with two of them, one Lost and one good is still a living link. A
// rating that recovers clears the flag again.
void CallController::watchPeer() {
    const CallState &s = state();
    const std::optional<QString> me = _s.userId ? _s.userId() : std::nullopt;
    if (!me || !s.snapshot || s.snapshot->session.isMeeting) return;
    QList<VideoParticipant> others;
    for (const VideoParticipant &p : _call->participants()) {
        if (!p.isLocal && p.userId != *me) others.append(p);
    }
    // Gone from the media, the other side keeps the rating it had: a hang-up leaves a good one.
    if (others.isEmpty()) return;
    _peerLost = std::all_of(others.cbegin(), others.cend(),
                            [](const VideoParticipant &p) { return p.quality == VideoConnectionQuality::Lost; });
}

// A disconnected call shows no border, even if it still names a shared screen.
void CallController::feedShareBorder() {
    if (!_s.shareBorder || !_call) return;
    _s.shareBorder->update(_callId, _call->connectionState() == VideoConnectionState::Disconnected
                                        ? std::nullopt
                                        : _call->sharedScreen());
}

// Decides what a lost connection leads to: any other state stops the wait, a call the service has
// closed is hung up on the next turn, and a plain loss gets mediaLostTimeout to recover.
void CallController::watchMediaLost(VideoConnectionState c) {
    if (c != VideoConnectionState::Disconnected) {
        if (_mediaLostTimer) _mediaLostTimer->cancel();
        _mediaLostTimer.reset();
        return;
    }
    QPointer<CallController> self(this);
    if (_call && _call->isOutOfCall()) {
        // The service says the call is over for this device: no wait brings it back. It is the
        // connection's end only when the service had stopped hearing this device (a removal is not).
        qDebug().noquote() << "calls: the service has this device out of the call; ending it";
        // Put off because this may run inside the call's own signal, and hanging up disconnects
        // its handlers and drops _call. The state is looked at again in case the media came back.
        soon(this, [self] {
            if (!self || self->_disposed || self->state().mediaState != CallMediaState::Disconnected) return;
            auto t = self->hangUpImpl(self->serviceOutOfTouch());
            Q_UNUSED(t);
        });
        return;
    }
    // Another Disconnected while the timer runs keeps the first one, so repeated signals cannot
    // push the end further away.
    if (_mediaLostTimer && _mediaLostTimer->isActive()) return;
    _mediaLostTimer = _s.timers->oneShot(_s.mediaLostTimeout, [self] {
        if (!self || self->_disposed || self->state().mediaState != CallMediaState::Disconnected) return;
        qDebug().noquote() << "calls: the media stayed disconnected; leaving the call";
        auto t = self->hangUpImpl(true);
        Q_UNUSED(t);
    });
}

// Gives up all that belongs to the media at once, then leaves the call itself when `after` is
// over, or right away when that is null. The call is taken out of _call first, so a second caller
// finds none and returns without touching the first one's _leave.
QCoro::Task<void> CallController::leaveMedia(std::shared_ptr<Completion> after) {
    std::shared_ptr<VideoCall> call = std::exchange(_call, nullptr);
    // Nothing more is sent of a call this device leaves, whatever is still on its way.
    if (const std::shared_ptr<PublishGate> gate = std::exchange(_gate, nullptr)) {
        gate->setAnswered(false);
        gate->setJoined(false);
    }
    if (_mediaLostTimer) _mediaLostTimer->cancel();
    stopHeartbeat();
    for (const auto &c : std::as_const(_callConnections)) disconnect(c);
    _callConnections.clear();
    if (_s.shareBorder) _s.shareBorder->release(_callId);
    _keepAlive.reset();
    if (_inMyCalls && _s.myCalls) {
        _inMyCalls = false;
        _s.myCalls(_callId, false);
    }
    if (!_disposed && state().mediaState != CallMediaState::Idle) setMedia(CallMediaState::Idle);
    if (!call) co_return;
    auto leaving = [](std::shared_ptr<VideoCall> call, std::shared_ptr<Completion> after) -> QCoro::Task<void> {
        auto wait = waitFor(after);
        co_await std::move(wait);
        try {
            auto t = call->leave();
            co_await std::move(t);
        } catch (...) {
            logSafe(QStringLiteral("calls: leaving the media failed"), std::current_exception());
        }
    }(call, after);
    auto done = completionOf(std::move(leaving));
    // Kept for leaveForQuit, which has to wait for a leave started elsewhere.
    _leave = done;
    auto wait = waitFor(done);
    co_await std::move(wait);
}

// Ends what this device has in the call before the app quits. An incoming ring is only silenced
// and nothing is sent, so quitting does not decline it; a call held by another device is left
// alone.
QCoro::Task<void> CallController::leaveForQuit() {
    if (_disposed) co_return;
    QPointer<CallController> self(this);
    const CallPhase phase = state().phase;
    if (phase == CallPhase::IncomingRinging) {
        stopRinging();
        co_return;
    }
    if (phase != CallPhase::Ended) {
        if (!isThisDevicesCall()) co_return;
        auto t = hangUpImpl(false);
        co_await std::move(t);
        if (!self) co_return;
    }
    // hangUpImpl waits for the service only; the media is left on its own, so it is waited for
    // here. This also serves a call that had ended just before; with no leave at all it returns at
    // once.
    auto wait = waitFor(_leave);
    co_await std::move(wait);
}

// True unless this is a meeting in which the user's own row does not say Joined. With no snapshot
// it is true as well, so in doubt hangUpImpl does tell the service.
bool CallController::joinedAtService() const {
    const CallState &s = state();
    if (!s.snapshot || !s.snapshot->session.isMeeting) return true;
    const std::optional<QString> me = _s.userId ? _s.userId() : std::nullopt;
    const std::optional<CallParticipant> mine = me ? s.snapshot->participant(*me) : std::nullopt;
    return mine && mine->state == CallParticipantState::Joined;
}

// Whether quitting or rejoining should treat the call as held here. Holding or joining the media
// is enough; otherwise it must be a meeting, or a call accepted or placed here. A 1:1 call running
// on the user's other device gives false.
bool CallController::isThisDevicesCall() const {
    const CallState &s = state();
    if (!s.snapshot) return false;
    if (s.phase != CallPhase::OutgoingRinging && s.phase != CallPhase::Connecting && s.phase != CallPhase::InCall) {
        return false;
    }
    if (_call || _joining) return true;
    if (s.snapshot->session.isMeeting || s.acceptedHere) return true;
    return _s.repository && _s.repository->wasPlacedHere(_callId);
}

// The timer is made before the first beat, because sendHeartbeat takes a missing timer as stopped.
// That beat goes out now and not one interval later. A second start while one runs does nothing.
void CallController::startHeartbeat() {
    if (_heartbeatUnsupported || _heartbeatTimer) return;
    QPointer<CallController> self(this);
    _heartbeatTimer = _s.timers->periodic(kHeartbeatInterval, [self] {
        if (self) {
            auto t = self->sendHeartbeat();
            Q_UNUSED(t);
        }
    });
    auto t = sendHeartbeat();
    Q_UNUSED(t);
}

void CallController::stopHeartbeat() {
    if (_heartbeatTimer) _heartbeatTimer->cancel();
    _heartbeatTimer.reset();
}

// One beat at a time: a tick that finds the last still on its way is skipped, so a slow link does
// not pile up requests.
QCoro::Task<void> CallController::sendHeartbeat() {
    if (_heartbeatInFlight || !_heartbeatTimer) co_return;
    _heartbeatInFlight = true;
    QPointer<CallController> self(this);
    bool unsupported = false;
    bool taken = false;
    std::exception_ptr failure;
    try {
        auto t = _s.repository->heartbeat(_callId, _s.installationId());
        taken = co_await std::move(t);
    } catch (const CallHeartbeatUnsupported &) {
        unsupported = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    _heartbeatInFlight = false;
    // An answer that arrives after the media was left is not counted, as _call is empty by then.
    if (taken && _call) {
        _heardAt = _s.now ? _s.now() : QDateTime::currentDateTimeUtc();
        _unanswered = false;
    }
    if (failure && _call && isNetworkFailure(failure)) _unanswered = true;
    if (!taken && !unsupported && !failure && !_disposed) {
        // The service answered that this device is not in the call (it stopped hearing it, or the
        // call ended): the call is read again, whatever the realtime feed still owes.
        auto t = reload();
        Q_UNUSED(t);
    }
    if (unsupported) {
        // Holds for the rest of this controller's life: no new heartbeat starts, and
        // serviceOutOfTouch answers no from now on.
        _heartbeatUnsupported = true;
        stopHeartbeat();
    } else if (failure) {
        logSafe(QStringLiteral("calls: heartbeat for ") + _callId + QStringLiteral(" failed"), failure);
    }
}

// No ringtone where the system's own call view shows the ring. _ringing makes repeated calls
// harmless and tells stopRinging that there is something to stop.
void CallController::startRinging() {
    if (_ringing || (_s.incomingUi && _s.incomingUi->isSystemUi()) || !_s.ringtone) return;
    _ringing = true;
    auto t = _s.ringtone->start(_callId);
    Q_UNUSED(t);
}

void CallController::stopRinging() {
    if (!_ringing) return;
    _ringing = false;
    if (_s.ringtone) {
        auto t = _s.ringtone->stop(_callId);
        Q_UNUSED(t);
    }
    if (_s.cancelNotification) _s.cancelNotification(_callId);
}

// Wants the realtime link held while this side rings out, connects or is in the call; an incoming
// ring takes no hold. _realtimeWanted is the aim and _realtimeHeld what was really taken, and the
// queued turn brings them together.
void CallController::decideRealtimeHold() {
    const CallPhase p = state().phase;
    const bool want = !_disposed && (p == CallPhase::OutgoingRinging || p == CallPhase::Connecting ||
                                     p == CallPhase::InCall);
    if (want == _realtimeWanted) return;
    _realtimeWanted = want;
    QPointer<CallController> self(this);
    // Compared when the turn runs, not when it was queued: a call that enters InCall and ends
    // before then finds both false, and the hold is neither taken nor released.
    soon(this, [self] {
        if (!self || !self->_s.holds || self->_realtimeWanted == self->_realtimeHeld || self->_disposed) return;
        self->_realtimeHeld = self->_realtimeWanted;
        const QString name = QStringLiteral("call:") + self->_callId;
        if (self->_realtimeHeld) {
            self->_s.holds->hold(name);
        } else {
            self->_s.holds->release(name);
        }
    });
}

// A list of its own, so callers may end calls while going through it even though controllers leave
// the set; one deleted meanwhile reads as null.
QList<QPointer<CallController>> LiveCallControllers::all() const {
    QList<QPointer<CallController>> out;
    for (CallController *c : _live) out.append(c);
    return out;
}

const Provider<NowFn> callClockProvider(QStringLiteral("callClockProvider"),
                                        [](Ref &) -> NowFn { return [] { return QDateTime::currentDateTimeUtc(); }; },
                                        ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<IncomingCallUi>> incomingCallUiProvider(
    QStringLiteral("incomingCallUiProvider"),
    [](Ref &) -> std::shared_ptr<IncomingCallUi> { return std::make_shared<NoopIncomingCallUi>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<CallSignals>> callSignalsProvider(
    QStringLiteral("callSignalsProvider"), [](Ref &) { return std::make_shared<CallSignals>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<LiveCallControllers>> liveCallControllersProvider(
    QStringLiteral("liveCallControllersProvider"), [](Ref &) { return std::make_shared<LiveCallControllers>(); },
    ProviderLifetime::KeepAlive);

const Provider<CallServices> callServicesProvider(
    QStringLiteral("callServicesProvider"),
    [](Ref &ref) {
        CallServices s;
        s.repository = ref.watch(callRepositoryProvider);
        s.events = ref.watch(callEventHubProvider);
        s.now = ref.watch(callClockProvider);
        s.timers = ref.watch(timerFactoryProvider);
        s.ringtone = ref.watch(ringtoneProvider);
        s.incomingUi = ref.watch(incomingCallUiProvider);
        s.video = ref.watch(videoProviderProvider);
        s.permissions = ref.watch(mediaPermissionsProvider);
        s.callSignals = ref.watch(callSignalsProvider);
        // Notifiers are read, not watched: a watch would rebuild every call's controller at each
        // of their changes (a hold taken by the call itself, a device default picked).
        s.holds = ref.read(realtimeHoldsProvider);
        s.shareBorder = ref.watch(shareBorderProvider);
        s.leaveSteps = ref.read(callLeaveStepsProvider);
        ProviderContainer *container = &ref.container();
        // Read at each use instead of stored, so a sign-out during a call is seen: the next
        // reload() finds no user and stops.
        s.userId = [container] { return container->read(currentUserIdProvider); };
        s.installationId = [container] { return container->read(installationIdProvider); };
        auto defaults = ref.read(callDefaultsProvider);
        // The defaults are read when media is joined, so a device picked after the controller was
        // made still counts.
        s.defaults = [defaults] { return defaults->state(); };
        auto myCalls = ref.read(myCallsProvider);
        s.myCalls = [myCalls](const QString &id, bool held) {
            if (held) {
                myCalls->hold(id);
                return;
            }
            // On the next turn, once the leave that releases it is over; the set owns the
            // turn, so one that comes after the set is gone does nothing.
            MyCallsController *set = myCalls.get();
            QTimer::singleShot(0, set, [set, id] { set->release(id); });
        };
        return s;
    });

const ProviderFamily<std::shared_ptr<CallController>, QString> callControllerProvider(
    QStringLiteral("callControllerProvider"), [](Ref &ref, const QString &callId) {
        auto controller = std::make_shared<CallController>(callId, ref.watch(callServicesProvider));
        auto live = ref.read(liveCallControllersProvider);
        live->add(controller.get());
        CallController *raw = controller.get();
        // Disposing ends the call's work even if someone still holds the shared pointer. The hook
        // is in place before start(), so a started controller always has its clean-up.
        ref.onDispose([live, raw] {
            live->remove(raw);
            raw->dispose();
        });
        controller->start();
        return controller;
    });

// Lets a call that ended here be opened afresh: the next read of the provider builds a new
// controller, which loads again. exists() is asked first because read() would create a controller
// just to look at its phase; a call in any other phase is not disturbed.
void restartEndedCall(ProviderContainer &container, const QString &callId) {
    if (container.exists(callControllerProvider(callId)) &&
        container.read(callControllerProvider(callId))->state().phase == CallPhase::Ended) {
        container.invalidate(callControllerProvider(callId));
    }
}

}  // namespace vantery::calls
