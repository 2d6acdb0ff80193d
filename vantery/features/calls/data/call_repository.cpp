/*
 * Carries a call's life to and from the backend: starting, joining, declining, leaving and
 * heartbeats go out as procedures, while snapshots and media sessions are read from tables.
 * Requests step down to fewer arguments or columns when the backend does not know the newer ones.
 * Live changes come through the realtime feed, on one topic per call that watching, broadcasting
 * and tracking share. The event hub sits on top and lets many listeners use a single stream per
 * call, opened by the first and cancelled after the last.
 */
#include "vantery/features/calls/data/call_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

const QString kSessionColumns = QStringLiteral(
    "id, org_id, conversation_id, mode, status, started_by, with_video, started_at, answered_at, ended_at, end_reason");
const QString kMediaColumns =
    QStringLiteral("id, user_id, device_id, sfu_session_id, expires_at, ended_at, remote_control_host");
// The same list without remote_control_host, for a backend whose table does not have that column.
const QString kMediaColumnsOld = QStringLiteral("id, user_id, device_id, sfu_session_id, expires_at, ended_at");

// False for a null error and for errors that carry no PostgREST code, so callers can pass whatever
// they caught.
bool hasCode(const std::exception_ptr &error, const char *code) {
    const auto c = postgrestCode(error);
    return c && *c == QLatin1String(code);
}

// The original error goes along as the last argument, so the new text does not hide the cause.
std::exception_ptr callError(const std::exception_ptr &error, const QString &code, LocalizedText text) {
    return std::make_exception_ptr(AppException(std::nullopt, std::move(text), false, code, error));
}

}  // namespace

std::optional<QString> postgrestCode(const std::exception_ptr &error) {
    // Rethrowing a null exception_ptr is undefined, so null has to leave before the try.
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e.code;
    } catch (...) {
        return std::nullopt;
    }
}

// P0002 reads differently by direction: someone joining is told the call was not found, someone
// starting one that they cannot call here. 54000 gives the text for a full call in both cases.
// Everything else gets the general translation.
std::exception_ptr mapCallError(const std::exception_ptr &error, bool joining) {
    if (hasCode(error, "P0002")) {
        return callError(error, QStringLiteral("P0002"),
                         joining ? LocalizedText([](const AppLocalizations &t) { return t.callsOutcomeNotFound(); })
                                 : LocalizedText([](const AppLocalizations &t) { return t.callsErrorCannotCall(); }));
    }
    if (hasCode(error, "54000")) {
        return callError(error, QStringLiteral("54000"),
                         [](const AppLocalizations &t) { return t.callsErrorCallFull(); });
    }
    return std::make_exception_ptr(*AppException::from(error));
}

SupabaseCallRepository::SupabaseCallRepository(std::function<SupabaseClient *()> client,
                                               std::shared_ptr<RealtimeFeed> feed)
    : _client(std::move(client)), _feed(std::move(feed)) {}

SupabaseClient *SupabaseCallRepository::clientOrThrow() const {
    SupabaseClient *c = _client ? _client() : nullptr;
    if (!c) {
        throw AuthSessionMissingException();
    }
    return c;
}

QCoro::Task<QString> SupabaseCallRepository::startCall(QString conversationId, bool withVideo) {
    // Keeps the repository alive over the await, because `_startedHere` is written after it.
    const auto self = shared_from_this();
    std::exception_ptr failure;
    QString id;
    try {
        SupabaseClient *c = clientOrThrow();
        auto call = c->rpc(QStringLiteral("start_call"), QJsonObject{{QStringLiteral("p_conversation_id"), conversationId},
                                                                      {QStringLiteral("p_with_video"), withVideo}});
        const QJsonValue answer = co_await std::move(call);
        // An id that is not a JSON string is turned into text, so 42 becomes "42".
        id = answer.isString() ? answer.toString() : answer.toVariant().toString();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(mapCallError(failure, false));
    }
    // Reached only after success, so a failed start leaves no trace in the set.
    _startedHere.insert(id);
    co_return id;
}

// Tries the richest argument set first and drops one argument per step, since PostgREST finds a
// function by its argument names. With a valid device and the notice there are three sets: call,
// device and notice; call and device; call alone. An invalid device id is never sent, which leaves
// two sets with the notice and one without. Failures leave unmapped because the callers still test
// their codes.
QCoro::Task<void> SupabaseCallRepository::rpcWithDevice(QString procedure, QString callId, QString deviceId,
                                                        bool captureNotice) {
    const auto self = shared_from_this();
    const bool validDevice = isUuid(deviceId);
    QList<QJsonObject> sets;
    QJsonObject base{{QStringLiteral("p_call_id"), callId}};
    if (validDevice) {
        base.insert(QStringLiteral("p_device_id"), deviceId);
    }
    if (captureNotice) {
        QJsonObject withNotice = base;
        withNotice.insert(QStringLiteral("p_capture_notice"), true);
        sets.append(withNotice);
    }
    sets.append(base);
    if (validDevice) {
        sets.append(QJsonObject{{QStringLiteral("p_call_id"), callId}});
    }
    for (qsizetype i = 0; i < sets.size(); ++i) {
        std::exception_ptr failure;
        try {
            auto call = clientOrThrow()->rpc(procedure, sets[i]);
            co_await std::move(call);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // PGRST202 means no matching function was found, so nothing ran and another try cannot act
        // twice. Any other failure, or this one on the last set, goes to the caller.
        if (i + 1 < sets.size() && hasCode(failure, "PGRST202")) {
            continue;
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SupabaseCallRepository::joinCall(QString callId, QString deviceId) {
    std::exception_ptr failure;
    try {
        auto t = rpcWithDevice(QStringLiteral("join_call"), callId, deviceId, true);
        co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(mapCallError(failure, true));
    }
}

// P0002 counts as success, so declining a call the backend no longer finds raises no error.
QCoro::Task<void> SupabaseCallRepository::declineCall(QString callId, QString deviceId) {
    std::exception_ptr failure;
    try {
        auto t = rpcWithDevice(QStringLiteral("decline_call"), callId, deviceId, false);
        co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !hasCode(failure, "P0002")) {
        throw *AppException::from(failure);
    }
}

// Leaving is repeatable in the same way: P0002 is swallowed. Unlike joining, this makes a single
// attempt, with the device only if its id is a UUID.
QCoro::Task<void> SupabaseCallRepository::leaveCall(QString callId, QString deviceId) {
    QJsonObject params{{QStringLiteral("p_call_id"), callId}};
    if (isUuid(deviceId)) {
        params.insert(QStringLiteral("p_device_id"), deviceId);
    }
    std::exception_ptr failure;
    try {
        auto call = clientOrThrow()->rpc(QStringLiteral("leave_call"), params);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !hasCode(failure, "P0002")) {
        throw *AppException::from(failure);
    }
}

// Returns true only for a JSON true; false and any other reply read as false. If the procedure is
// unknown with the notice, `_captureNotice` is cleared and the second pass sends the plain
// arguments. If those are unknown too, CallHeartbeatUnsupported tells the caller that the backend
// has no heartbeat, as distinct from a failed one.
QCoro::Task<bool> SupabaseCallRepository::heartbeat(QString callId, QString deviceId) {
    const auto self = shared_from_this();
    const QJsonObject plain{{QStringLiteral("p_call_id"), callId}, {QStringLiteral("p_device_id"), deviceId}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        QJsonObject params = plain;
        // Copied before the await, since another heartbeat may clear the member meanwhile. The
        // checks below must judge what this attempt really sent; otherwise a rejected notice could
        // pass for an unsupported heartbeat.
        const bool withNotice = _captureNotice;
        if (withNotice) {
            params.insert(QStringLiteral("p_capture_notice"), true);
        }
        std::exception_ptr failure;
        QJsonValue answer;
        try {
            auto call = clientOrThrow()->rpc(QStringLiteral("call_heartbeat"), params);
            answer = co_await std::move(call);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            co_return answer.isBool() && answer.toBool();
        }
        if (!hasCode(failure, "PGRST202")) {
            throw *AppException::from(failure);
        }
        if (!withNotice) {
            throw CallHeartbeatUnsupported();
        }
        // Remembered in the repository, so later heartbeats start without the notice and save the
        // rejected request.
        _captureNotice = false;
    }
    throw CallHeartbeatUnsupported();
}

// No session row, or one that fromRow cannot read, gives an empty optional and not an error.
// Session and participants come from two separate reads, so the participants may already be newer
// than the session.
QCoro::Task<std::optional<CallSnapshot>> SupabaseCallRepository::fetchCall(QString callId) {
    std::exception_ptr failure;
    std::optional<CallSnapshot> out;
    try {
        SupabaseClient *c = clientOrThrow();
        auto sessionRead = c->from(QStringLiteral("call_sessions")).select(kSessionColumns).eq(QStringLiteral("id"), callId).maybeSingle().execute();
        const QJsonValue sessionRow = co_await std::move(sessionRead);
        const auto session = sessionRow.isObject() ? CallSession::fromRow(sessionRow.toObject()) : std::nullopt;
        if (session) {
            // The client is fetched again because it may have changed during the first await.
            auto participantsRead = clientOrThrow()
                                        ->from(QStringLiteral("call_participants"))
                                        .select(QStringLiteral("user_id, state"))
                                        .eq(QStringLiteral("call_session_id"), callId)
                                        .execute();
            const QJsonValue rows = co_await std::move(participantsRead);
            CallSnapshot snapshot{*session, {}};
            for (const QJsonValue &v : rows.toArray()) {
                // An unreadable row is left out and the rest of the snapshot stands.
                if (const auto p = CallParticipant::fromRow(v.toObject())) {
                    snapshot.participants.append(*p);
                }
            }
            out = std::move(snapshot);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw *AppException::from(failure);
    }
    co_return out;
}

std::unique_ptr<FeedStream> SupabaseCallRepository::watchCall(const QString &callId) {
    const QString column = QStringLiteral("call_session_id");
    // The topic has to be the one the broadcast and track methods below use, or their messages
    // would miss this stream. The session table is matched on its own id, the other four on the
    // call's id in call_session_id.
    return _feed->watch(callTopic(callId),
                        {TableWatch{QStringLiteral("call_sessions"), QStringLiteral("id"), callId, std::nullopt},
                         TableWatch{QStringLiteral("call_participants"), column, callId, std::nullopt},
                         TableWatch{QStringLiteral("call_media_sessions"), column, callId, std::nullopt},
                         TableWatch{QStringLiteral("remote_control_grants"), column, callId, std::nullopt},
                         TableWatch{QStringLiteral("call_captures"), column, callId, std::nullopt}},
                        {QStringLiteral("media_state"), QStringLiteral("media_sync")}, true);
}

// Returns the sessions that have not ended. Rows are appended only after a successful read, so the
// second pass with the older column list cannot produce duplicates.
QCoro::Task<QList<CallMediaSession>> SupabaseCallRepository::fetchMediaSessions(QString callId) {
    QList<CallMediaSession> out;
    for (const QString &columns : {kMediaColumns, kMediaColumnsOld}) {
        std::exception_ptr failure;
        QJsonValue rows;
        try {
            auto read = clientOrThrow()
                            ->from(QStringLiteral("call_media_sessions"))
                            .select(columns)
                            .eq(QStringLiteral("call_session_id"), callId)
                            .is(QStringLiteral("ended_at"), QStringLiteral("null"))
                            .execute();
            rows = co_await std::move(read);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // 42703 is PostgreSQL's code for an undefined column. The comparison with the newer
            // list allows one fallback; the same code on the older list is thrown.
            if (columns == kMediaColumns && hasCode(failure, "42703")) {
                continue;
            }
            throw *AppException::from(failure);
        }
        for (const QJsonValue &v : rows.toArray()) {
            if (const auto m = CallMediaSession::fromRow(v.toObject())) {
                out.append(*m);
            }
        }
        break;
    }
    co_return out;
}

// Tells whether the user's media in the call ran out instead of being closed in time. One session
// still open means no. Otherwise the one that ended last decides: with an expiry of 10:00:30, an
// end at 10:00:30 or later gives true and an end at 10:00:12 gives false. No rows, or no expiry on
// that session, gives false.
QCoro::Task<bool> SupabaseCallRepository::mediaLapsed(QString callId, QString userId) {
    QJsonValue rows;
    std::exception_ptr failure;
    try {
        auto read = clientOrThrow()
                        ->from(QStringLiteral("call_media_sessions"))
                        .select(kMediaColumnsOld)
                        .eq(QStringLiteral("call_session_id"), callId)
                        .eq(QStringLiteral("user_id"), userId)
                        .execute();
        rows = co_await std::move(read);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    std::optional<CallMediaSession> last;
    for (const QJsonValue &v : rows.toArray()) {
        const auto m = CallMediaSession::fromRow(v.toObject());
        if (!m) continue;
        if (!m->endedAt) co_return false;
        if (!last || *m->endedAt > *last->endedAt) last = m;
    }
    co_return last && last->expiresAt && *last->endedAt >= *last->expiresAt;
}

// Passes on the feed's own yes or no; unlike the table requests, nothing is translated to an
// AppException here.
QCoro::Task<bool> SupabaseCallRepository::broadcastMedia(QString callId, QString event, QJsonObject payload) {
    auto t = _feed->broadcast(callTopic(callId), event, payload);
    const bool ok = co_await std::move(t);
    co_return ok;
}

QCoro::Task<bool> SupabaseCallRepository::trackMedia(QString callId, QJsonObject payload) {
    auto t = _feed->track(callTopic(callId), payload);
    const bool ok = co_await std::move(t);
    co_return ok;
}

QCoro::Task<bool> SupabaseCallRepository::untrackMedia(QString callId) {
    auto t = _feed->untrack(callTopic(callId));
    const bool ok = co_await std::move(t);
    co_return ok;
}

// The calls in which the user's row is in `state`, each id once.
QCoro::Task<QStringList> SupabaseCallRepository::callIdsWhere(QString userId, QString state) {
    std::exception_ptr failure;
    QStringList ids;
    try {
        auto read = clientOrThrow()
                        ->from(QStringLiteral("call_participants"))
                        .select(QStringLiteral("call_session_id"))
                        .eq(QStringLiteral("user_id"), userId)
                        .eq(QStringLiteral("state"), state)
                        .execute();
        const QJsonValue rows = co_await std::move(read);
        for (const QJsonValue &v : rows.toArray()) {
            const QString id = v.toObject().value(QLatin1String("call_session_id")).toString();
            // Ids that are not UUIDs are dropped, and a call that appears in several rows is kept
            // at its first place.
            if (isUuid(id) && !ids.contains(id)) ids.append(id);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    co_return ids;
}

QCoro::Task<QStringList> SupabaseCallRepository::fetchRingingCallIds(QString userId) {
    auto reading = callIdsWhere(std::move(userId), QStringLiteral("ringing"));
    co_return co_await std::move(reading);
}

// Reads the calls one after another, so three joined calls take up to seven requests: one for the
// ids and two for each call. A call whose session is gone by then is left out, but an error in any
// read fails the whole list.
QCoro::Task<QList<CallSnapshot>> SupabaseCallRepository::fetchJoinedCalls(QString userId) {
    auto reading = callIdsWhere(std::move(userId), QStringLiteral("joined"));
    const QStringList ids = co_await std::move(reading);
    QList<CallSnapshot> out;
    for (const QString &id : ids) {
        auto fetch = fetchCall(id);
        std::optional<CallSnapshot> call = co_await std::move(fetch);
        if (call) out.append(std::move(*call));
    }
    co_return out;
}

// --- the shared event stream ---

CallEventHub::Subscription &CallEventHub::Subscription::operator=(Subscription &&o) noexcept {
    // Without this check, assigning a subscription to itself would cancel it.
    if (this != &o) {
        // The old registration has to go first, or its listener would stay in the hub with nothing
        // left to remove it.
        cancel();
        _hub = std::move(o._hub);
        _callId = std::move(o._callId);
        // An id of 0 marks an empty subscription, so cancelling the moved-from one does nothing.
        _id = std::exchange(o._id, 0);
    }
    return *this;
}

void CallEventHub::Subscription::cancel() {
    if (_id == 0) {
        return;
    }
    // The id is cleared before the hub is called, so a repeated or nested cancel() returns at
    // once. A subscription that outlives its hub finds the weak pointer empty and has nothing to
    // remove.
    const quint64 id = std::exchange(_id, 0);
    if (auto hub = _hub.lock()) {
        hub->remove(_callId, id);
    }
}

std::shared_ptr<CallEventHub> CallEventHub::create(std::shared_ptr<CallRepository> repository) {
    std::shared_ptr<CallEventHub> hub(new CallEventHub(std::move(repository)));
    // Must be set before the first listen(), which hands it to the stream's callback and to each
    // subscription.
    hub->_self = hub;
    return hub;
}

CallEventHub::~CallEventHub() {
    for (auto &[id, entry] : _entries) {
        if (entry.stream) {
            // A destructor cannot await, so the cancel task is dropped without waiting for its
            // end.
            auto t = entry.stream->cancel();
            Q_UNUSED(t);
        }
    }
}

// Registers the listener before opening the stream, so an event that arrives during the opening
// already reaches it. A later listener joins the running stream and gets the last known presence
// at once, before this method returns and the caller holds its subscription. Other events are not
// replayed.
CallEventHub::Subscription CallEventHub::listen(const QString &callId, Listener listener) {
    const quint64 id = _nextId++;
    Entry &entry = _entries[callId];
    auto shared = std::make_shared<Listener>(std::move(listener));
    entry.listeners.emplace_back(id, shared);
    if (!entry.stream) {
        entry.stream = _repository->watchCall(callId);
        // The hub owns the stream and the stream owns this callback; a strong pointer here would
        // close the circle and keep the hub alive for good.
        std::weak_ptr<CallEventHub> weak = _self;
        entry.stream->listen([weak, callId](const FeedEvent &event) {
            if (auto hub = weak.lock()) {
                hub->deliver(callId, event);
            }
        });
    } else if (entry.lastPresence) {
        (*shared)(FeedEvent(*entry.lastPresence));
    }
    return Subscription(_self, callId, id);
}

int CallEventHub::listeners(const QString &callId) const {
    // Looks up with find() because operator[] would create an entry for a call nobody listens to.
    const auto it = _entries.find(callId);
    return it == _entries.end() ? 0 : int(it->second.listeners.size());
}

void CallEventHub::remove(const QString &callId, quint64 id) {
    const auto it = _entries.find(callId);
    if (it == _entries.end()) {
        return;
    }
    auto &listeners = it->second.listeners;
    std::erase_if(listeners, [id](const auto &l) { return l.first == id; });
    if (listeners.empty()) {
        // The stream is taken out and the entry erased before cancelling. Events caused by the
        // cancel then find no entry, and a new listen() for the same call opens a fresh stream
        // without the old presence.
        std::unique_ptr<FeedStream> stream = std::move(it->second.stream);
        _entries.erase(it);
        if (stream) {
            auto t = stream->cancel();
            Q_UNUSED(t);
        }
    }
}

void CallEventHub::deliver(const QString &callId, const FeedEvent &event) {
    const auto it = _entries.find(callId);
    if (it == _entries.end()) {
        return;
    }
    if (const auto *presence = std::get_if<FeedPresence>(&event)) {
        // Stored before the listeners run, so one that joins during the loop gets this presence by
        // replay although the copied list below does not include it.
        it->second.lastPresence = *presence;
    }
    const auto listeners = it->second.listeners;  // a listener may leave while it is told
    // The copy shares ownership of the functions, so a listener removed midway is still valid and
    // still receives this event.
    for (const auto &[id, fn] : listeners) {
        (*fn)(event);
    }
}

const Provider<std::shared_ptr<CallRepository>> callRepositoryProvider(
    QStringLiteral("callRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<CallRepository> {
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        auto feed = ref.watch(realtimeFeedProvider);
        return std::make_shared<SupabaseCallRepository>([client] { return client; }, feed);
    }, ProviderLifetime::KeepAlive);

// Callers that take the hub from this provider share its streams; a second hub would open its own
// stream for the same call.
const Provider<std::shared_ptr<CallEventHub>> callEventHubProvider(
    QStringLiteral("callEventHubProvider"),
    [](Ref &ref) { return CallEventHub::create(ref.watch(callRepositoryProvider)); }, ProviderLifetime::KeepAlive);

}  // namespace vantery::calls
