/*
 * Builds the list of the other participants' media states from three inputs: presence entries,
 * media-session rows and broadcast states. Feed events refresh one input, then recompute() filters
 * the entries, prunes what is no longer trusted, merges the rest and emits the list if it changed.
 * In the other direction join() and update() store the own state in `_local`; track() publishes
 * its ids and stateLoop() broadcasts the remainder. The object may be destroyed while a coroutine
 * is suspended, so members are touched after a co_await only once a QPointer has been checked.
 */
#include "vantery/features/calls/application/call_media_presence.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/application/video_provider.h"

namespace vantery::calls {

namespace {

// Later inserts win: the state overrides the presence entry, which overrides the empty `tracks`
// default. The ids go in last, so neither source can replace the ones the caller has checked.
QJsonObject merged(const QJsonObject &presence, const QJsonObject &state, const QString &participantId,
                   const QString &sessionId) {
    QJsonObject out{{QStringLiteral("tracks"), QJsonObject{}}};
    for (auto it = presence.begin(); it != presence.end(); ++it) out.insert(it.key(), it.value());
    for (auto it = state.begin(); it != state.end(); ++it) out.insert(it.key(), it.value());
    out.insert(QStringLiteral("participantId"), participantId);
    out.insert(QStringLiteral("sessionId"), sessionId);
    return out;
}

// QJsonObject keeps its keys sorted, so equal lists give equal text and the result can serve for
// comparison.
QByteArray jsonText(const QList<QJsonObject> &list) {
    QJsonArray a;
    for (const QJsonObject &o : list) a.append(o);
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

}  // namespace

QList<QJsonObject> trustedMediaStates(const QList<QJsonObject> &presences, const QDateTime &now,
                                      const QString &own, const QHash<QString, CallMediaSession> &sessions) {
    QList<QJsonObject> out;
    QSet<QString> seen;
    // Each drop of a forged or malformed entry is logged, naming who the topic says sent it and
    // why, never the entry itself: an operator sees the attempts.
    const auto dropped = [](const QJsonObject &entry, const char *why) {
        logSafe(QStringLiteral("calls: participant state dropped (%1), sent by %2")
                    .arg(QLatin1String(why), clipLogText(entry.value(kSenderKey).toString().left(64))));
    };
    for (const QJsonObject &entry : presences) {
        const QJsonValue pid = entry.value(QLatin1String("participantId"));
        const QJsonValue sid = entry.value(QLatin1String("sessionId"));
        if (!pid.isString() || !sid.isString()) {
            dropped(entry, "no participant or session id");
            continue;
        }
        const QString participant = pid.toString();
        if (participant == own) continue;
        const auto ids = VideoParticipantId::parse(participant);
        if (!ids) {
            dropped(entry, "malformed participant id");
            continue;
        }
        // A session not read yet is no forgery: the entry counts once the sessions are read.
        const auto session = sessions.constFind(sid.toString());
        if (session == sessions.cend()) continue;
        if (session->userId != ids->userId || session->deviceId != ids->installationId) {
            dropped(entry, "the session is another participant's");
            continue;
        }
        // A session that is no longer live is an ordinary state of affairs, so the entry is
        // skipped without a log line.
        if (!session->isLiveAt(now)) continue;
        // The topic stamps who tracked the entry: one user cannot speak for another.
        if (entry.value(kSenderKey).toString() != ids->userId) {
            dropped(entry, "sent by another user");
            continue;
        }
        if (seen.contains(participant)) {
            dropped(entry, "a second entry of one participant");
            continue;
        }
        // Marked only after all checks have passed: a rejected entry must not use up the
        // participant's one place and shut out a valid entry further down.
        seen.insert(participant);
        out.append(entry);
    }
    return out;
}

CallMediaPresence::CallMediaPresence(QString callId, QString participantId, std::shared_ptr<CallEventHub> events,
                                     NowFn now, std::shared_ptr<CallRepository> repository,
                                     std::shared_ptr<TimerFactory> timers, Validator isValidState,
                                     std::chrono::milliseconds stateSpacing, std::chrono::milliseconds syncDelay)
    : _callId(std::move(callId)),
      _participantId(std::move(participantId)),
      _events(std::move(events)),
      _now(std::move(now)),
      _repository(std::move(repository)),
      _timers(std::move(timers)),
      _isValid(std::move(isValidState)),
      _spacing(stateSpacing),
      _syncDelay(syncDelay) {}

CallMediaPresence::~CallMediaPresence() = default;

QCoro::Task<void> CallMediaPresence::join(QJsonObject state) {
    if (_disposed) throw StateError(QStringLiteral("The call media presence was disposed."));
    if (_joined) throw StateError(QStringLiteral("Already joined."));
    QPointer<CallMediaPresence> self(this);
    // Set before the first suspension, so a second join() throws at once; recompute() and track()
    // also do nothing while it is false.
    _joined = true;
    _local = state;
    if (!_subscription && _events) {
        _subscription = _events->listen(_callId, [self](const FeedEvent &event) {
            if (self) self->onEvent(event);
        });
    }
    // The session rows are read first, since no presence entry is trusted without them. leave()
    // may run during either wait, hence the check of `_joined` after each.
    auto fetching = refetch();
    co_await std::move(fetching);
    if (!self || !_joined) co_return;
    auto tracking = track();
    co_await std::move(tracking);
    if (!self || !_joined) co_return;
    sendState();
    askForStates();
}

QCoro::Task<void> CallMediaPresence::update(QJsonObject state) {
    if (!_joined) throw StateError(QStringLiteral("Not joined."));
    QPointer<CallMediaPresence> self(this);
    _local = state;
    auto tracking = track();
    co_await std::move(tracking);
    if (self) sendState();
}

void CallMediaPresence::onEvent(const FeedEvent &event) {
    if (std::holds_alternative<FeedReady>(event)) {
        if (_joined) {
            // A ready feed starts the exchange over: the own state goes out again, and a session
            // still without a state may be asked for once more by recompute().
            _asked.clear();
            sendState();
            askForStates();
        }
        // A QCoro task starts running when called, so the fetch goes on after the task object is
        // dropped. refetch() logs a failed read itself, as nobody awaits it here.
        auto t = refetch();
        Q_UNUSED(t);
    } else if (const auto *change = std::get_if<FeedChange>(&event)) {
        if (change->change.table == QLatin1String("call_media_sessions")) {
            auto t = refetch();
            Q_UNUSED(t);
        }
    } else if (const auto *presence = std::get_if<FeedPresence>(&event)) {
        // Each presence event replaces the whole list. recompute() runs at once with the rows at
        // hand; if a fetch was started, it recomputes again when the rows arrive.
        _presences = presence->presences;
        if (hasUnknownSession()) {
            auto t = refetch();
            Q_UNUSED(t);
        }
        recompute();
    } else if (const auto *broadcast = std::get_if<FeedBroadcast>(&event)) {
        if (broadcast->event == QLatin1String("media_state")) {
            onState(broadcast->payload);
        } else if (broadcast->event == QLatin1String("media_sync")) {
            answerSync();
        }
    }
}

// True only when an unknown session id turns up for the first time. With A known and B new, the
// first event returns true and later ones with the same ids return false, so an id that never gets
// a row costs one fetch, not one per presence event.
bool CallMediaPresence::hasUnknownSession() {
    bool added = false;
    for (const QJsonObject &entry : std::as_const(_presences)) {
        const QJsonValue sid = entry.value(QLatin1String("sessionId"));
        if (!sid.isString() || sid.toString().isEmpty() || _sessions.contains(sid.toString())) continue;
        if (!_unknownSessions.contains(sid.toString())) {
            _unknownSessions.insert(sid.toString());
            added = true;
        }
    }
    return added;
}

// Runs one fetch at a time. Calls made meanwhile only set `_fetchAgain`: three of them during a
// running fetch lead to one further fetch, which starts after they were made and so sees what they
// were about.
QCoro::Task<void> CallMediaPresence::refetch() {
    if (_fetchRunning) {
        _fetchAgain = true;
        co_return;
    }
    QPointer<CallMediaPresence> self(this);
    _fetchRunning = true;
    do {
        // Cleared before the request, so a call that arrives during the wait is kept for the next
        // round.
        _fetchAgain = false;
        std::exception_ptr failure;
        QList<CallMediaSession> rows;
        try {
            auto t = _repository->fetchMediaSessions(_callId);
            rows = co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            // The rows of the last successful read stay in force. recompute() still follows,
            // because trust also depends on the current time.
            logSafe(QStringLiteral("calls: media sessions not readable"), failure);
        } else {
            _sessions.clear();
            for (const CallMediaSession &m : rows) _sessions.insert(m.sfuSessionId, m);
        }
        if (!_joined) break;
        recompute();
    } while (_fetchAgain);
    _fetchRunning = false;
}

// Derives everything afresh from `_presences`, `_sessions` and `_states`, so it can be called
// after any change to them. `_trusted` has to be rebuilt first, as the pruning below and onState()
// rely on it.
void CallMediaPresence::recompute() {
    if (!_joined) return;
    const QList<QJsonObject> kept =
        trustedMediaStates(_presences, _now ? _now() : QDateTime::currentDateTimeUtc(), _participantId, _sessions);
    _trusted.clear();
    for (const QJsonObject &e : kept) {
        _trusted.insert(e.value(QLatin1String("sessionId")).toString(), e.value(QLatin1String("participantId")).toString());
    }
    for (auto it = _states.begin(); it != _states.end();) {
        // value() gives an empty string for a session no longer trusted, so its state goes, as
        // does one stored for a different participant than the session has now.
        it = _trusted.value(it.key()) != it->first ? _states.erase(it) : std::next(it);
    }
    for (auto it = _asked.begin(); it != _asked.end();) {
        // Forgetting a session that dropped out means it is asked for again if it comes back.
        it = !_trusted.contains(*it) ? _asked.erase(it) : std::next(it);
    }
    bool newlyAsked = false;
    QList<QJsonObject> list;
    for (const QJsonObject &e : kept) {
        const QString sid = e.value(QLatin1String("sessionId")).toString();
        const QString pid = e.value(QLatin1String("participantId")).toString();
        QJsonObject state;
        const auto stored = _states.constFind(sid);
        if (stored == _states.cend()) {
            // One request per session, however often this runs while the answer is pending.
            if (!_asked.contains(sid)) {
                _asked.insert(sid);
                newlyAsked = true;
            }
        } else {
            state = stored->second;
        }
        // A participant without a state is listed too, so it shows up before its first broadcast
        // arrives.
        list.append(merged(e, state, pid, sid));
    }
    if (newlyAsked) askForStates();
    emitOthers(list);
}

void CallMediaPresence::onState(const QJsonObject &payload) {
    if (!_joined) return;
    const QJsonValue pid = payload.value(QLatin1String("participantId"));
    const QJsonValue sid = payload.value(QLatin1String("sessionId"));
    const QJsonValue state = payload.value(QLatin1String("state"));
    const auto dropped = [&payload](const char *why) {
        logSafe(QStringLiteral("calls: media state dropped (%1), sent by %2")
                    .arg(QLatin1String(why), clipLogText(payload.value(kSenderKey).toString().left(64))));
    };
    if (!pid.isString() || !sid.isString() || !state.isObject()) return dropped("malformed");
    const QString participant = pid.toString();
    if (participant == _participantId) return;
    // A state ahead of its presence entry is no forgery: the entry asks for it again.
    if (_trusted.value(sid.toString()) != participant) return;
    // A state counts only when the topic says its named user sent it.
    const auto ids = VideoParticipantId::parse(participant);
    if (!ids || payload.value(kSenderKey).toString() != ids->userId) return dropped("sent by another user");
    // The ids inside the state are stripped; only the ones checked above are used.
    const QJsonObject clean = stateOf(state.toObject());
    // Validated in the merged form that listeners receive, but before storing, so a state that
    // does not parse leaves the previous one in place.
    if (_isValid && !_isValid(merged({}, clean, participant, sid.toString()))) return dropped("does not parse");
    _states.insert(sid.toString(), {participant, clean});
    recompute();
}

// A pending timer absorbs further triggers and is not restarted: with the default delay, triggers
// at 0, 50 and 100 ms give one "media_sync" at 150 ms.
void CallMediaPresence::askForStates() {
    if (!_joined || _askTimer) return;
    QPointer<CallMediaPresence> self(this);
    _askTimer = _timers->oneShot(_syncDelay, [self] {
        if (!self) return;
        self->_askTimer.reset();
        if (!self->_joined) return;
        auto t = self->_repository->broadcastMedia(self->_callId, QStringLiteral("media_sync"),
                                                   QJsonObject{{QStringLiteral("participantId"), self->_participantId}});
        Q_UNUSED(t);
    });
}

// Requests from several participants within the delay share one answer, since the state is
// broadcast to the whole topic.
void CallMediaPresence::answerSync() {
    if (!_joined || _answerTimer) return;
    QPointer<CallMediaPresence> self(this);
    _answerTimer = _timers->oneShot(_syncDelay, [self] {
        if (!self) return;
        self->_answerTimer.reset();
        self->sendState();
    });
}

// Only the ids, so a change to anything else in the state, such as its tracks, leaves the
// membership equal and track() has nothing to publish.
QJsonObject CallMediaPresence::membershipOf(const QJsonObject &state) {
    QJsonObject m;
    for (const char *key : {"participantId", "sessionId"}) {
        if (state.contains(QLatin1String(key))) m.insert(QLatin1String(key), state.value(QLatin1String(key)));
    }
    return m;
}

QJsonObject CallMediaPresence::stateOf(const QJsonObject &state) {
    QJsonObject s = state;
    s.remove(QStringLiteral("participantId"));
    s.remove(QStringLiteral("sessionId"));
    return s;
}

// Keeps the presence entry in step with `_local`, one request at a time. After each request the
// loop compares again, so ids changed by an update() during the wait are published by the same
// run.
QCoro::Task<void> CallMediaPresence::track() {
    QPointer<CallMediaPresence> self(this);
    while (self && _joined) {
        if (_trackInFlight) {
            // The running track checks again when it is done.
            co_return;
        }
        const QJsonObject membership = membershipOf(_local.value_or(QJsonObject{}));
        if (_tracked && *_tracked == membership) co_return;
        _tracked = membership;
        _trackInFlight = true;
        auto t = _repository->trackMedia(_callId, membership);
        co_await std::move(t);
        if (!self) co_return;
        _trackInFlight = false;
    }
}

// Only marks the state as due when the loop is already running. Five updates during one send or
// pause result in a single further broadcast, carrying the last of them.
void CallMediaPresence::sendState() {
    if (!_joined || !_local) return;
    _dirty = true;
    if (_loopRunning) return;
    auto t = stateLoop();
    Q_UNUSED(t);
}

QCoro::Task<void> CallMediaPresence::stateLoop() {
    QPointer<CallMediaPresence> self(this);
    _loopRunning = true;
    try {
        while (self && _dirty && _joined && _local) {
            // Cleared before `_local` is copied: a change made during the send sets it again and
            // brings another round.
            _dirty = false;
            const QJsonObject local = *_local;
            QJsonObject payload;
            if (local.contains(QLatin1String("participantId")))
                payload.insert(QStringLiteral("participantId"), local.value(QLatin1String("participantId")));
            if (local.contains(QLatin1String("sessionId")))
                payload.insert(QStringLiteral("sessionId"), local.value(QLatin1String("sessionId")));
            payload.insert(QStringLiteral("state"), stateOf(local));
            auto sending = _repository->broadcastMedia(_callId, QStringLiteral("media_state"), payload);
            co_await std::move(sending);
            if (!self) co_return;
            // Waits even when nothing more is due. The loop still counts as running, so a
            // sendState() in this pause is held until the spacing has passed.
            auto spacing = delayFor(*_timers, _spacing);
            co_await std::move(spacing);
        }
    } catch (...) {
        // A failed send ends the loop; the next sendState() starts it again.
        logSafe(QStringLiteral("calls: media state not sent"), std::current_exception());
    }
    if (self) _loopRunning = false;
}

void CallMediaPresence::emitOthers(const QList<QJsonObject> &list) {
    // Comparing sizes first avoids serialising both lists when they clearly differ. Because
    // unchanged lists stop here, recompute() may run freely without waking listeners.
    if (list.size() == _lastEmitted.size() && jsonText(list) == jsonText(_lastEmitted)) return;
    // Stored before the signal, so a slot that calls others() sees the new list.
    _lastEmitted = list;
    if (!_disposed) Q_EMIT othersChanged(_lastEmitted);
}

// All local state is reset before the single wait. Nothing of the object is touched afterwards, so
// it may be destroyed meanwhile, and a join() made during the wait is not wiped.
QCoro::Task<void> CallMediaPresence::leave() {
    if (!_joined) co_return;
    _joined = false;
    _local.reset();
    // Without this, joining again with the same ids would look already tracked and publish no
    // entry.
    _tracked.reset();
    _dirty = false;
    if (_askTimer) _askTimer->cancel();
    if (_answerTimer) _answerTimer->cancel();
    _askTimer.reset();
    _answerTimer.reset();
    _states.clear();
    _asked.clear();
    _trusted.clear();
    _subscription.reset();
    // Tells listeners that everyone is gone; silent if the last list was already empty.
    emitOthers({});
    std::exception_ptr failure;
    try {
        auto t = _repository->untrackMedia(_callId);
        co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logSafe(QStringLiteral("calls: untrack failed"), failure);
}

QCoro::Task<void> CallMediaPresence::dispose() {
    if (_disposed) co_return;
    QPointer<CallMediaPresence> self(this);
    auto t = leave();
    co_await std::move(t);
    // Set only after leave(), because emitOthers() stays silent once it is true and the final
    // empty list would be lost.
    if (self) _disposed = true;
}

}  // namespace vantery::calls
