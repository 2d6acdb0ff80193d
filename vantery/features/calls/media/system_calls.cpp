/*
 * Keeps the list of calls known to the system interface and moves each through its states. A
 * request made on a call goes to the backend; answering, muting and a successful end take effect
 * when the backend's signal comes back through onSignal(), while connecting and connected are set
 * as soon as the backend's task completes. configure() must have run before calls can be
 * registered or used. Changes to the list are published as a whole list, apart from the events for
 * single calls. The backend here keeps its own table of ids and sends its signals from a zero
 * timer.
 */
#include "vantery/features/calls/media/system_calls.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QCoroFuture>

#include "vantery/features/calls/engine/realtime_log.h"

namespace vantery::calls {

// The name is picked by the enumerator's number, so the table must keep the enum's order: held is
// 4 and gives the fifth entry. A new enumerator needs its name at the same place, or names shift
// or the index runs past the end.
QString systemCallStateName(SystemCallState s) {
    static const char *n[] = {"ringing", "dialing", "connecting", "active", "held", "ended"};
    return QLatin1String(n[int(s)]);
}
QString systemCallEndReasonName(SystemCallEndReason r) {
    static const char *n[] = {"local", "remoteEnded", "declined", "declinedElsewhere", "answeredElsewhere", "unanswered", "failed"};
    return QLatin1String(n[int(r)]);
}
QString systemCallErrorCodeName(SystemCallErrorCode c) {
    static const char *n[] = {"notFound", "alreadyExists", "unavailable", "filtered", "failed"};
    return QLatin1String(n[int(c)]);
}

QString SystemCallInfo::text() const {
    QString s = QStringLiteral("SystemCallInfo(") + id + QStringLiteral(", ") + handle.text() + QStringLiteral(", ") + systemCallStateName(state);
    if (outgoing) s += QStringLiteral(", outgoing");
    if (video) s += QStringLiteral(", video");
    return s + u')';
}

// Accepts groups of 8-4-4-4-12 hex digits in either case. Version and variant digits are not
// checked, and braces are refused.
bool isCallUuid(const QString &id) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(id).hasMatch();
}

// ---- in-process backend

void LocalSystemCallBackend::send(SystemCallSignal signal) {
    // The timer outlives this call and has no context object, so its lambda carries a weak pointer
    // to _alive. That pointer expires when the backend is destroyed, and the lambda then leaves
    // the dangling this alone.
    std::weak_ptr<bool> alive = _alive;
    QTimer::singleShot(0, [this, alive, signal] {
        if (alive.lock()) signals.emit(signal);
    });
}

QCoro::Task<void> LocalSystemCallBackend::reportIncomingCall(SystemCallInfo info) {
    // Thrown inside a coroutine, so the caller meets the exception when it awaits the task, not at
    // the call.
    if (_calls.contains(info.id)) throw SystemCallException(SystemCallErrorCode::alreadyExists);
    _calls.insert(info.id, info);
    co_return;
}

QCoro::Task<void> LocalSystemCallBackend::startOutgoingCall(SystemCallInfo info) {
    QCoro::Task<void> storing = reportIncomingCall(info);
    co_await std::move(storing);
}

QCoro::Task<void> LocalSystemCallBackend::reportConnecting(QString id) {
    if (!_calls.contains(id)) throw SystemCallException(SystemCallErrorCode::notFound);
    co_return;
}

QCoro::Task<void> LocalSystemCallBackend::reportConnected(QString id) {
    if (!_calls.contains(id)) throw SystemCallException(SystemCallErrorCode::notFound);
    co_return;
}

QCoro::Task<bool> LocalSystemCallBackend::answer(QString id) {
    if (!_calls.contains(id)) co_return false;
    send(CallAnsweredSignal{id});
    co_return true;
}

QCoro::Task<bool> LocalSystemCallBackend::setMuted(QString id, bool muted) {
    if (!_calls.contains(id)) co_return false;
    send(CallMutedSignal{id, muted});
    co_return true;
}

QCoro::Task<bool> LocalSystemCallBackend::end(QString id, SystemCallEndReason reason) {
    // remove() tells whether the id was there, so a repeated end returns false and sends no second
    // signal.
    if (!_calls.remove(id)) co_return false;
    send(CallEndedSignal{id, reason});
    co_return true;
}

// ---- calls

SystemCall::SystemCall(SystemCalls &registry, const SystemCallInfo &info)
    : stateStream(info.state, true),
      _registry(registry),
      _id(info.id),
      _handle(info.handle),
      _outgoing(info.outgoing),
      _video(info.video),
      _payload(info.payload),
      _ended(std::make_shared<QPromise<SystemCallEndReason>>()) {
    _ended->start();
}

QString SystemCall::text() const {
    QString s = QStringLiteral("SystemCall(") + _id + QStringLiteral(", ") + _handle.value + QStringLiteral(", ") + systemCallStateName(state());
    if (_outgoing) s += QStringLiteral(", outgoing");
    if (_video) s += QStringLiteral(", video");
    if (isMuted()) s += QStringLiteral(", muted");
    return s + u')';
}

void SystemCall::finish(SystemCallEndReason reason) {
    // A call ends once: a second reason is dropped, which also keeps the promise from being
    // finished twice.
    if (isEnded()) return;
    // The state changes before the future completes, so whoever waits on ended() already finds
    // isEnded() true. The stream is closed later, since the final state must still go through it.
    stateStream.set(SystemCallState::ended);
    _ended->addResult(reason);
    _ended->finish();
    stateStream.close();
    mutedStream.close();
}

QCoro::Task<void> SystemCall::answer() {
    if (_outgoing || state() != SystemCallState::ringing) throw StateError(QStringLiteral("Only a ringing incoming call can be answered."));
    // The state stays ringing here; onSignal() makes it active when the backend's signal arrives.
    QCoro::Task<bool> answering = _registry.requireBackend().answer(_id);
    if (!co_await std::move(answering)) throw SystemCallException(SystemCallErrorCode::unavailable);
}

QCoro::Task<void> SystemCall::reportConnecting() {
    if (!_outgoing || state() != SystemCallState::dialing) throw StateError(QStringLiteral("Only a dialing outgoing call can connect."));
    QCoro::Task<void> reporting = _registry.requireBackend().reportConnecting(_id);
    co_await std::move(reporting);
    // The call may have ended during the await. Ended is final and its stream is closed, so it
    // must not be overwritten.
    if (!isEnded()) stateStream.set(SystemCallState::connecting);
}

QCoro::Task<void> SystemCall::reportConnected() {
    if (!_outgoing || (state() != SystemCallState::dialing && state() != SystemCallState::connecting)) {
        throw StateError(QStringLiteral("Only a dialing outgoing call can connect."));
    }
    QCoro::Task<void> reporting = _registry.requireBackend().reportConnected(_id);
    co_await std::move(reporting);
    if (!isEnded()) stateStream.set(SystemCallState::active);
}

QCoro::Task<void> SystemCall::setMuted(bool muted) {
    if (isEnded()) throw StateError(QStringLiteral("The call ") + _id + QStringLiteral(" has ended."));
    QCoro::Task<bool> asking = _registry.requireBackend().setMuted(_id, muted);
    // Success means the backend took the request; mutedStream changes with the signal.
    if (!co_await std::move(asking)) throw SystemCallException(SystemCallErrorCode::unavailable);
}

QCoro::Task<void> SystemCall::end(SystemCallEndReason reason) {
    if (isEnded()) co_return;
    SystemCalls &registry = _registry;  // await-safe: the app's registry is SystemCalls::instance(), never deleted
    // Copied before the await because this call may be destroyed while the coroutine is suspended;
    // after the await no member is read.
    const QString id = _id;
    bool ended = false;
    try {
        QCoro::Task<bool> ending = registry.requireBackend().end(id, reason);
        ended = co_await std::move(ending);
    } catch (const SystemCallException &e) {
        // A backend that does not know the call counts as not having ended it, so the registry
        // entry is still removed below. Other errors go to the caller and leave the call listed.
        if (e.code != SystemCallErrorCode::notFound) throw;
    }
    // On true the backend's ended signal brings the removal; on false no signal is expected, so it
    // is done here.
    if (!ended) registry.endedInRegistry(id, reason);
}

QString SystemCallEvent::text() const {
    switch (type) {
    case Type::added: return QStringLiteral("SystemCallAddedEvent(") + call->text() + u')';
    case Type::answered: return QStringLiteral("SystemCallAnsweredEvent(") + call->text() + u')';
    case Type::ended: return QStringLiteral("SystemCallEndedEvent(") + call->text() + QStringLiteral(", ") + systemCallEndReasonName(reason) + u')';
    case Type::muted:
        return QStringLiteral("SystemCallMutedEvent(") + call->text() + QStringLiteral(", muted: ") +
               (muted ? QStringLiteral("true") : QStringLiteral("false")) + u')';
    }
    return {};
}

// ---- registry

SystemCalls &SystemCalls::instance() {
    static SystemCalls *registry = new SystemCalls(std::make_unique<LocalSystemCallBackend>());
    return *registry;
}

SystemCalls::SystemCalls(std::unique_ptr<SystemCallBackend> backend) : _backend(std::move(backend)) {}

SystemCallBackend &SystemCalls::requireBackend() const {
    if (!_configured) throw StateError(QStringLiteral("Call SystemCalls.configure() first."));
    return *_configured;
}

void SystemCalls::publishCalls() { calls.set(_calls); }

SystemCallPtr SystemCalls::call(const QString &id) const {
    // registerCall() stores ids in lower case, so a lookup with capitals finds the same call.
    const QString lower = id.toLower();
    for (const SystemCallPtr &c : _calls)
        if (c->id() == lower) return c;
    return nullptr;
}

// await-safe: the app's registry is SystemCalls::instance(), never deleted, and owns its backend
QCoro::Task<bool> SystemCalls::configure() {
    if (_configured) co_return _systemUi;
    try {
        QCoro::Task<void> configuring = _backend->configure();
        co_await std::move(configuring);
    } catch (...) {
        // A failed backend setup is logged and the registry goes on with that backend, so calls
        // can still be registered.
        RealtimeLog::warning(QStringLiteral("system calls unavailable"), std::current_exception());
    }
    // Checked again because another configure() may have finished during the await; going on would
    // list the active calls a second time.
    if (_configured) co_return _systemUi;
    _systemUi = _backend->showsSystemUi();
    _configured = _backend.get();
    // Subscribed before the listing, so that signals sent while it runs are heard.
    _signals = _backend->signals.listen([this](const SystemCallSignal &s) { onSignal(s); });
    try {
        QCoro::Task<QList<SystemCallInfo>> listing = _backend->activeCalls();
        const QList<SystemCallInfo> active = co_await std::move(listing);
        for (const SystemCallInfo &info : active) {
            // call() also skips a call registered while the listing was awaited; without it the id
            // would be held twice.
            if (info.state == SystemCallState::ended || call(info.id)) continue;
            auto c = std::make_shared<SystemCall>(*this, info);
            _calls.append(c);
            publishCalls();
            _audio.run();
            events.emit({SystemCallEvent::Type::added, c});
        }
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("listing system calls failed"), std::current_exception());
    }
    co_return _systemUi;
}

QCoro::Task<SystemCallPtr> SystemCalls::startOutgoingCall(QString displayName, CallHandle handle, QString id, bool video) {
    QCoro::Task<SystemCallPtr> registering = registerCall(displayName, handle, id, video, true, {});
    SystemCallPtr c = co_await std::move(registering);
    co_return c;
}

QCoro::Task<SystemCallPtr> SystemCalls::reportIncomingCall(QString displayName, CallHandle handle, QString id, bool video,
                                                           QVariantMap payload) {
    QCoro::Task<SystemCallPtr> registering = registerCall(displayName, handle, id, video, false, payload);
    SystemCallPtr c = co_await std::move(registering);
    co_return c;
}

// await-safe: the app's registry is SystemCalls::instance(), never deleted, and owns its backend
QCoro::Task<SystemCallPtr> SystemCalls::registerCall(QString displayName, CallHandle handle, QString id, bool video, bool outgoing,
                                                     QVariantMap payload) {
    SystemCallBackend &backend = requireBackend();  // await-safe: the registry's own backend (see above)
    const QString lower = id.toLower();
    if (!isCallUuid(lower)) throw ArgumentError(QStringLiteral("must be a UUID"), QStringLiteral("id"));
    // There is no await between this check and the append, so two overlapping registrations of one
    // id cannot both pass.
    if (call(lower)) throw SystemCallException(SystemCallErrorCode::alreadyExists);
    SystemCallInfo info{lower, handle, displayName, video, outgoing, outgoing ? SystemCallState::dialing : SystemCallState::ringing,
                        outgoing ? QVariantMap() : payload};
    auto c = std::make_shared<SystemCall>(*this, info);
    _calls.append(c);
    publishCalls();
    QFuture<void> audio = _audio.run();
    co_await audio;
    // C++ forbids co_await inside a catch block, so the exception is kept here and the cleanup
    // below runs after the block.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> reporting = outgoing ? backend.startOutgoingCall(info) : backend.reportIncomingCall(info);
        co_await std::move(reporting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // If the call was ended during the await, endedInRegistry() has already removed and
        // finished it.
        if (_calls.contains(c)) {
            _calls.removeAll(c);
            c->finish(SystemCallEndReason::failed);
            publishCalls();
            QFuture<void> again = _audio.run();
            co_await again;
        }
        std::rethrow_exception(failure);
    }
    // The call was in the published list before the backend was asked; the added event waits until
    // the backend has accepted it.
    events.emit({SystemCallEvent::Type::added, c});
    co_return c;
}

void SystemCalls::endedInRegistry(const QString &id, SystemCallEndReason reason) {
    // The local pointer keeps the call alive once the list lets go of it. An id no longer listed
    // is ignored, so a late or repeated end signal has no effect.
    const SystemCallPtr c = call(id);
    if (!c) return;
    _calls.removeAll(c);
    c->finish(reason);
    publishCalls();
    _audio.run();
    events.emit({SystemCallEvent::Type::ended, c, reason});
}

void SystemCalls::onSignal(const SystemCallSignal &signal) {
    if (const auto *e = std::get_if<CallEndedSignal>(&signal)) {
        endedInRegistry(e->id, e->reason);
    } else if (const auto *a = std::get_if<CallAnsweredSignal>(&signal)) {
        const SystemCallPtr c = call(a->id);
        // An answer for a call that is not ringing, such as a repeated one, changes nothing and
        // emits nothing.
        if (c && c->state() == SystemCallState::ringing) {
            c->stateStream.set(SystemCallState::active);
            events.emit({SystemCallEvent::Type::answered, c});
        }
    } else if (const auto *m = std::get_if<CallMutedSignal>(&signal)) {
        const SystemCallPtr c = call(m->id);
        if (c && c->isMuted() != m->muted) {
            c->mutedStream.set(m->muted);
            // The reason is a filler to reach the muted field; text() does not print it for this
            // type.
            events.emit({SystemCallEvent::Type::muted, c, SystemCallEndReason::local, m->muted});
        }
    }
}

}  // namespace vantery::calls
