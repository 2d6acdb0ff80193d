/*
 * Keeps one topic's conversation with the realtime server going: it joins, matches replies to what
 * was sent, and hands incoming events to the registered callbacks. Database change bindings must
 * be in place first, since the join payload is built from them; subscribe then sends the join or
 * opens the socket, and the reply makes the channel Joined. Pushes that want an answer park a
 * Waiter under their ref, which a reply, a timeout or a dropped socket finishes. State gates the
 * rest: data events are delivered only while Joined, and an Errored channel joins again by timer
 * or when the socket opens.
 */
#include "vantery/core/supabase/realtime_channel.h"

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/supabase/realtime_client.h"

#include <QtCore/QJsonArray>

namespace vantery {

namespace {
// The library's own waits before joining an errored channel again, by try.
constexpr int kRejoinSecs[] = {1, 2, 5, 10};
const QString kTopicKey = QStringLiteral("topic");
}  // namespace

// One awaited reply. The coroutine frame shares ownership with the channel's map, so the result
// stays readable after the map entry is erased. The timeout lambda holds only a weak pointer, so
// the timer, which the waiter owns, does not keep its owner alive.
struct RealtimeChannel::Waiter : QObject {
    Q_OBJECT
public:
    // The first result wins: a reply, a timeout and a socket drop can compete, and later calls
    // neither change the result nor emit again.
    void finish(PushResult r) {
        if (done) {
            return;
        }
        // Set before the signal, because the awaiting side tests it and must not wait for a signal
        // already emitted.
        done = true;
        result = std::move(r);
        timer.reset();
        Q_EMIT finished();
    }
    bool done = false;
    PushResult result;
    std::unique_ptr<Timer> timer;
Q_SIGNALS:
    void finished();
};

RealtimeChannel::RealtimeChannel(RealtimeClient *client, QString subTopic, ChannelOptions options)
    : _client(client), _subTopic(std::move(subTopic)), _options(std::move(options)) {}

// Stops the timeouts, whose lambdas hold a raw pointer to this channel: a suspended coroutine can
// keep its waiter, and so the timer, alive longer than the channel.
RealtimeChannel::~RealtimeChannel() {
    for (auto &[ref, w] : _waiters) {
        w->timer.reset();
    }
}

void RealtimeChannel::onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                        const QString &filter, std::function<void(const QJsonObject &)> callback) {
    // The server's id for this binding arrives only with the join reply; until then no change
    // message can match it.
    _postgres.append({event, schema, table, filter, std::move(callback), std::nullopt});
}

void RealtimeChannel::onBroadcast(const QString &event, std::function<void(const QJsonObject &)> callback) {
    _broadcast.append({event, std::move(callback)});
}

void RealtimeChannel::onPresenceSync(std::function<void()> callback) { _presenceSync.append(std::move(callback)); }

void RealtimeChannel::onSystem(std::function<void(const QJsonObject &)> callback) { _system.append(std::move(callback)); }

QList<QJsonObject> RealtimeChannel::presencePayloads() const {
    QList<QJsonObject> out;
    for (const auto &[key, payload] : presenceEntries()) out.append(payload);
    return out;
}

// Yields one entry per meta, not per key: a key with metas m1 and m2 gives (key, m1) and (key,
// m2). The reference fields are taken out of the copies only, since applyPresenceDiff needs them
// in the stored metas.
QList<QPair<QString, QJsonObject>> RealtimeChannel::presenceEntries() const {
    QList<QPair<QString, QJsonObject>> out;
    for (const auto &[key, metas] : _presence) {
        for (const QJsonValue &m : metas) {
            QJsonObject payload = m.toObject();
            payload.remove(QStringLiteral("phx_ref"));
            payload.remove(QStringLiteral("phx_ref_prev"));
            out.append({key, payload});
        }
    }
    return out;
}

QJsonObject RealtimeChannel::joinPayload() const {
    QJsonArray changes;
    // The order matters: onJoinReply compares the server's list with this one position by
    // position.
    for (const auto &b : _postgres) {
        QJsonObject c{{QStringLiteral("event"), b.event}, {QStringLiteral("schema"), b.schema}, {QStringLiteral("table"), b.table}};
        // An empty filter is left out of the request. A reply without one reads back as an empty
        // string, so the two still compare equal.
        if (!b.filter.isEmpty()) {
            c.insert(QStringLiteral("filter"), b.filter);
        }
        changes.append(c);
    }
    QJsonObject config{
        {QStringLiteral("broadcast"),
         QJsonObject{{QStringLiteral("ack"), _options.broadcastAck}, {QStringLiteral("self"), _options.broadcastSelf}}},
        {QStringLiteral("presence"),
         QJsonObject{{QStringLiteral("key"), _options.presenceKey}, {QStringLiteral("enabled"), _options.presenceEnabled}}},
        {QStringLiteral("postgres_changes"), changes},
        {QStringLiteral("private"), _options.isPrivate},
    };
    QJsonObject payload{{QStringLiteral("config"), config}};
    // The token is read anew for each join; a channel that is already joined hears of a change
    // through pushAccessToken.
    if (const auto &token = _client->accessToken()) {
        payload.insert(QStringLiteral("access_token"), *token);
    }
    return payload;
}

// Joining is set before any traffic, because socketOpened sends joins only for channels that are
// Joining or Errored. With the socket still Connecting nothing more is done here, and the join
// follows from there.
void RealtimeChannel::subscribe(StatusCallback callback) {
    _statusCallback = std::move(callback);
    _state = ChannelState::Joining;
    if (_client->isConnected()) {
        sendJoin();
    } else if (_client->state() == SocketState::Disconnected) {
        // The join goes out when the socket opens.
        _client->connect();
    }
}

// A channel that was left or closed stays that way. With the socket down, setting Joining is
// enough, as socketOpened then sends the join.
void RealtimeChannel::rejoin() {
    if (_state == ChannelState::Leaving || _state == ChannelState::Closed) {
        return;
    }
    _state = ChannelState::Joining;
    if (_client->isConnected()) {
        sendJoin();
    }
}

// Starts a join from scratch. The new join ref lets the client drop messages tagged with an
// earlier one, and presence is emptied to wait for a new full state.
void RealtimeChannel::sendJoin() {
    _rejoinTimer.reset();
    _joinRef = _client->makeRef();
    _presence.clear();
    _presenceStateSeen = false;
    _pendingDiffs.clear();
    // The join uses one ref for both fields, so handleMessage can recognise its reply by comparing
    // with _joinRef.
    const QJsonObject msg{{kTopicKey, topic()},
                          {QStringLiteral("event"), QStringLiteral("phx_join")},
                          {QStringLiteral("payload"), joinPayload()},
                          {QStringLiteral("ref"), _joinRef},
                          {QStringLiteral("join_ref"), _joinRef}};
    // Nothing went out, so no timeout is started; the channel stays Joining until the socket
    // opens.
    if (!_client->push(msg)) {
        return;
    }
    _joinTimer = _client->timers().oneShot(_client->pushTimeout(), [this] { onJoinTimeout(); });
}

// Reports TimedOut rather than ChannelError, then takes the same retry path as a refused join. A
// join that was settled meanwhile is left alone.
void RealtimeChannel::onJoinTimeout() {
    _joinTimer.reset();
    if (_state != ChannelState::Joining) {
        return;
    }
    _state = ChannelState::Errored;
    notify(SubscribeStatus::TimedOut);
    scheduleRejoin();
}

// The channel becomes Joined only if the status is ok and the server echoes the local database
// bindings one for one. Anything else ends in setErrored and a later retry.
void RealtimeChannel::onJoinReply(const QJsonObject &payload) {
    _joinTimer.reset();
    if (_state != ChannelState::Joining) {
        return;
    }
    const QString status = payload.value(QLatin1String("status")).toString();
    const QJsonObject response = payload.value(QLatin1String("response")).toObject();
    if (status != QLatin1String("ok")) {
        setErrored(response, SubscribeStatus::ChannelError);
        return;
    }
    const QJsonArray server = response.value(QLatin1String("postgres_changes")).toArray();
    // With no bindings on either side there is nothing to compare. Otherwise a different count is
    // enough to fail: two bindings here and one from the server make match false before the loop
    // runs.
    if (!_postgres.isEmpty() || !server.isEmpty()) {
        bool match = server.size() == _postgres.size();
        for (int i = 0; match && i < _postgres.size(); ++i) {
            const QJsonObject s = server.at(i).toObject();
            const auto &b = _postgres.at(i);
            match = s.value(QLatin1String("event")).toString() == b.event &&
                    s.value(QLatin1String("schema")).toString() == b.schema &&
                    s.value(QLatin1String("table")).toString() == b.table &&
                    s.value(QLatin1String("filter")).toString() == b.filter;
            if (match) {
                // Change messages carry this id in their ids list, which is how handleMessage
                // finds the binding.
                _postgres[i].serverId = s.value(QLatin1String("id")).toInteger();
            }
        }
        if (!match) {
            setErrored(QStringLiteral("mismatch between server and client bindings for postgres changes"),
                       SubscribeStatus::ChannelError);
            return;
        }
    }
    _state = ChannelState::Joined;
    _joinedOnce = true;
    // A successful join starts the waits over, so the next failure is retried after one second.
    _rejoinTries = 0;
    notify(SubscribeStatus::Subscribed);
}

// The state is set before the callback runs, so a callback that unsubscribes or rejoins has the
// last word: scheduleRejoin then finds the channel no longer Errored and does nothing.
void RealtimeChannel::setErrored(const QVariant &error, SubscribeStatus status) {
    _joinTimer.reset();
    _state = ChannelState::Errored;
    notify(status, error);
    scheduleRejoin();
}

// Keeps one retry pending at most; an armed timer is left to run. The wait stops growing at the
// last entry, so tries 0 to 5 wait 1, 2, 5, 10, 10 and 10 seconds.
void RealtimeChannel::scheduleRejoin() {
    if (_rejoinTimer || _state != ChannelState::Errored) {
        return;
    }
    const int index = qMin<int>(_rejoinTries, int(std::size(kRejoinSecs)) - 1);
    ++_rejoinTries;
    _rejoinTimer = _client->timers().oneShot(std::chrono::seconds(kRejoinSecs[index]), [this] {
        _rejoinTimer.reset();
        // With the socket down this try is dropped, not repeated, because socketOpened joins
        // Errored channels itself.
        if (_state == ChannelState::Errored && _client->isConnected()) {
            _state = ChannelState::Joining;
            sendJoin();
        }
    });
}

// No reply can come over a closed socket, so every pending push ends in Error. No retry timer is
// started here; the rejoin waits for the socket to open.
void RealtimeChannel::socketDropped() {
    _joinTimer.reset();
    for (auto &[ref, w] : _waiters) {
        w->finish({PushStatus::Error, {}});
    }
    _waiters.clear();
    // A channel already Errored gets no second notice. One that was Leaving has what it wanted and
    // is Closed without a word.
    if (_state == ChannelState::Joined || _state == ChannelState::Joining) {
        _state = ChannelState::Errored;
        notify(SubscribeStatus::ChannelError, QStringLiteral("the socket closed"));
    } else if (_state == ChannelState::Leaving) {
        _state = ChannelState::Closed;
    }
}

// Covers both a subscribe made before the socket was up and a channel that lost its socket. Closed
// and Leaving channels stay out.
void RealtimeChannel::socketOpened() {
    if (_state == ChannelState::Errored || _state == ChannelState::Joining) {
        _state = ChannelState::Joining;
        sendJoin();
    }
}

void RealtimeChannel::notify(SubscribeStatus status, const QVariant &error) {
    if (_statusCallback) {
        auto cb = _statusCallback;  // the callback may remove this channel
        cb(status, error);
    }
}

// Protocol events are handled first, since they matter before the channel is Joined. Data events
// come after the state check, so a database change that arrives ahead of the join reply is
// dropped.
void RealtimeChannel::handleMessage(const QString &event, const QJsonValue &payloadValue, const QString &ref,
                                    const QString &) {
    const QJsonObject payload = payloadValue.toObject();
    if (event == QLatin1String("phx_reply")) {
        // Only a reply to the current join, while Joining, settles the join. Other replies are
        // looked up among the waiters, and one with an unknown ref, such as a late answer to a
        // timed-out push, is ignored.
        if (!ref.isEmpty() && ref == _joinRef && _state == ChannelState::Joining) {
            onJoinReply(payload);
            return;
        }
        auto it = _waiters.find(ref);
        if (it != _waiters.end()) {
            // The local copy keeps the waiter alive past the erase. The erase comes first so that
            // whatever resumes inside finish sees the map without this entry.
            auto w = it->second;
            _waiters.erase(it);
            const QString status = payload.value(QLatin1String("status")).toString();
            w->finish({status == QLatin1String("ok") ? PushStatus::Ok : PushStatus::Error,
                       payload.value(QLatin1String("response")).toObject()});
        }
        return;
    }
    if (event == QLatin1String("phx_error")) {
        // An error that arrives while leaving or after closing must not start the retry cycle
        // again.
        if (_state == ChannelState::Leaving || _state == ChannelState::Closed) {
            return;
        }
        setErrored(payloadValue.toVariant(), SubscribeStatus::ChannelError);
        return;
    }
    if (event == QLatin1String("phx_close")) {
        _joinTimer.reset();
        _rejoinTimer.reset();
        // Both are read before the state is overwritten, as they decide who is told.
        const bool wasLeaving = _state == ChannelState::Leaving;
        const bool wasJoined = _state == ChannelState::Joined;
        _state = ChannelState::Closed;
        // A close that follows our own leave is silent. Any other goes to the status callback, and
        // also to the client's signal if the channel had been Joined.
        if (!wasLeaving) {
            // From here on only locals are used, as the callback may delete the client together
            // with this channel.
            QPointer<RealtimeClient> client(_client);
            notify(SubscribeStatus::Closed);
            if (wasJoined && client) Q_EMIT client->channelClosedByService();
        }
        return;
    }
    if (_state != ChannelState::Joined) {
        return;
    }
    if (event == QLatin1String("postgres_changes")) {
        const QJsonArray ids = payload.value(QLatin1String("ids")).toArray();
        const QJsonObject data = payload.value(QLatin1String("data")).toObject();
        // The loop runs over a copy, since a callback may register more bindings and change the
        // list underneath it. The listener loops below do the same.
        const auto bindings = _postgres;
        for (const auto &b : bindings) {
            bool hit = false;
            // One change can concern several bindings, and each listed one is called once: with
            // bindings 7 and 9, ids [9] calls only the second.
            for (const QJsonValue &id : ids) {
                hit = hit || (b.serverId && id.toInteger() == *b.serverId);
            }
            if (hit) {
                b.callback(data);
            }
        }
    } else if (event == QLatin1String("broadcast")) {
        const QString name = payload.value(QLatin1String("event")).toString();
        const auto listeners = _broadcast;
        for (const auto &[e, cb] : listeners) {
            if (e == name || e == QLatin1String("*")) {
                cb(payload);
            }
        }
    } else if (event == QLatin1String("presence_state")) {
        // The full state replaces what is held, then diffs that came ahead of it are applied in
        // arrival order. Listeners are called once, for the combined result.
        _presence.clear();
        for (auto it = payload.begin(); it != payload.end(); ++it) {
            _presence.append({it.key(), it.value().toObject().value(QLatin1String("metas")).toArray()});
        }
        _presenceStateSeen = true;
        const auto pending = std::exchange(_pendingDiffs, {});
        for (const QJsonObject &d : pending) {
            applyPresenceDiff(d);
        }
        const auto listeners = _presenceSync;
        for (const auto &cb : listeners) {
            cb();
        }
    } else if (event == QLatin1String("presence_diff")) {
        // A diff ahead of the full state has nothing to apply to, so it is kept and listeners are
        // not called yet.
        if (!_presenceStateSeen) {
            _pendingDiffs.append(payload);
            return;
        }
        applyPresenceDiff(payload);
        const auto listeners = _presenceSync;
        for (const auto &cb : listeners) {
            cb();
        }
    } else if (event == QLatin1String("system")) {
        const auto listeners = _system;
        for (const auto &cb : listeners) {
            cb(payload);
        }
    }
}

// Joins go before leaves, so a key whose meta is replaced is never empty in between and keeps its
// place in the order. Holding ref r1, a diff that joins r2 and leaves r1 gives [r1, r2] and then
// [r2].
void RealtimeChannel::applyPresenceDiff(const QJsonObject &diff) {
    auto indexOf = [this](const QString &key) {
        for (int i = 0; i < _presence.size(); ++i) {
            if (_presence[i].first == key) {
                return i;
            }
        }
        return -1;
    };
    const QJsonObject joins = diff.value(QLatin1String("joins")).toObject();
    for (auto it = joins.begin(); it != joins.end(); ++it) {
        const QJsonArray metas = it.value().toObject().value(QLatin1String("metas")).toArray();
        const int i = indexOf(it.key());
        if (i < 0) {
            _presence.append({it.key(), metas});
            continue;
        }
        QJsonArray merged = _presence[i].second;
        for (const QJsonValue &m : metas) {
            merged.append(m);
        }
        _presence[i].second = merged;
    }
    const QJsonObject leaves = diff.value(QLatin1String("leaves")).toObject();
    for (auto it = leaves.begin(); it != leaves.end(); ++it) {
        const int i = indexOf(it.key());
        if (i < 0) {
            continue;
        }
        // Metas are matched by phx_ref alone, so one of several metas under a key can leave while
        // the others stay.
        QStringList gone;
        for (const QJsonValue &m : it.value().toObject().value(QLatin1String("metas")).toArray()) {
            gone.append(m.toObject().value(QLatin1String("phx_ref")).toString());
        }
        QJsonArray kept;
        for (const QJsonValue &m : _presence[i].second) {
            if (!gone.contains(m.toObject().value(QLatin1String("phx_ref")).toString())) {
                kept.append(m);
            }
        }
        // With its last meta gone the key is removed too.
        if (kept.isEmpty()) {
            _presence.removeAt(i);
        } else {
            _presence[i].second = kept;
        }
    }
}

// A channel that has yet to send its join takes the token from the client when it builds the
// payload. No waiter is parked, so a reply to this push is ignored.
void RealtimeChannel::pushAccessToken(const QString &token) {
    if (_state != ChannelState::Joined) {
        return;
    }
    _client->push(QJsonObject{{kTopicKey, topic()},
                              {QStringLiteral("event"), QStringLiteral("access_token")},
                              {QStringLiteral("payload"), QJsonObject{{QStringLiteral("access_token"), token}}},
                              {QStringLiteral("ref"), _client->makeRef()},
                              {QStringLiteral("join_ref"), _joinRef}});
}

// Sends one message and suspends until its ref is settled. If the channel is not Joined or the
// send is refused, the result is Error at once. The arguments are taken by value because the frame
// can outlive the caller's temporaries.
QCoro::Task<PushResult> RealtimeChannel::pushAndWait(QString event, QJsonObject payload) {
    if (_state != ChannelState::Joined) {
        co_return PushResult{PushStatus::Error, {}};
    }
    const QString ref = _client->makeRef();
    const bool sent = _client->push(QJsonObject{{kTopicKey, topic()},
                                                {QStringLiteral("event"), event},
                                                {QStringLiteral("payload"), payload},
                                                {QStringLiteral("ref"), ref},
                                                {QStringLiteral("join_ref"), _joinRef}});
    if (!sent) {
        co_return PushResult{PushStatus::Error, {}};
    }
    auto waiter = std::make_shared<Waiter>();
    _waiters[ref] = waiter;
    std::weak_ptr<Waiter> weak = waiter;
    waiter->timer = _client->timers().oneShot(_client->pushTimeout(), [this, weak, ref] {
        if (auto w = weak.lock()) {
            // The entry is erased first, so a late reply finds nothing under this ref.
            _waiters.erase(ref);
            w->finish({PushStatus::TimedOut, {}});
        }
    });
    if (!waiter->done) {
        co_await nextSignal(waiter.get(), &Waiter::finished);
    }
    // Only the waiter, which this frame co-owns, is read after the wait, so the channel may be
    // gone by now.
    co_return waiter->result;
}

// await-safe: its one wait is in its co_return; no member is read after it
QCoro::Task<PushResult> RealtimeChannel::sendBroadcast(QString event, QJsonObject payload) {
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("broadcast"));
    message.insert(QStringLiteral("event"), event);
    message.insert(QStringLiteral("payload"), payload);
    // The same option told the server in the join config whether to acknowledge, so without it
    // there is no reply to wait for.
    if (_options.broadcastAck) {
        const QString name = QStringLiteral("broadcast");
        co_return co_await pushAndWait(name, message);
    }
    // This path does not go through pushAndWait, so it needs the state check itself.
    if (_state != ChannelState::Joined) {
        co_return PushResult{PushStatus::Error, {}};
    }
    // Without acknowledgement a send is ok once it is on the wire.
    QJsonObject envelope;
    // The outer event is the fixed word broadcast; the caller's event name sits in the inner
    // message, where onBroadcast listeners are matched against it.
    envelope.insert(kTopicKey, topic());
    envelope.insert(QStringLiteral("event"), QStringLiteral("broadcast"));
    envelope.insert(QStringLiteral("payload"), message);
    envelope.insert(QStringLiteral("ref"), _client->makeRef());
    envelope.insert(QStringLiteral("join_ref"), _joinRef);
    const bool sent = _client->push(envelope);
    co_return PushResult{sent ? PushStatus::Ok : PushStatus::Error, {}};
}

// Waits for the server's reply but does not touch _presence, which changes only when presence
// events come in.
QCoro::Task<PushResult> RealtimeChannel::track(QJsonObject payload) {
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("presence"));
    message.insert(QStringLiteral("event"), QStringLiteral("track"));
    message.insert(QStringLiteral("payload"), payload);
    const QString name = QStringLiteral("presence");
    co_return co_await pushAndWait(name, message);
}

// Like track, it leaves the local presence list to the server's next diff.
QCoro::Task<PushResult> RealtimeChannel::untrack() {
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("presence"));
    message.insert(QStringLiteral("event"), QStringLiteral("untrack"));
    const QString name = QStringLiteral("presence");
    co_return co_await pushAndWait(name, message);
}

// Stops the timers and drops the status callback first, so that no retry or status follows. A
// channel that is not Joined, or whose socket is down, becomes Closed at once and returns Ok
// without sending anything.
QCoro::Task<PushResult> RealtimeChannel::unsubscribe() {
    _joinTimer.reset();
    _rejoinTimer.reset();
    const bool joined = _state == ChannelState::Joined;
    _statusCallback = nullptr;
    if (!joined || !_client->isConnected()) {
        _state = ChannelState::Closed;
        co_return PushResult{PushStatus::Ok, {}};
    }
    // Set before the push, so that data events are dropped from now on and an error no longer
    // triggers a rejoin.
    _state = ChannelState::Leaving;
    const QString ref = _client->makeRef();
    _client->push(QJsonObject{{kTopicKey, topic()},
                              {QStringLiteral("event"), QStringLiteral("phx_leave")},
                              {QStringLiteral("payload"), QJsonObject{}},
                              {QStringLiteral("ref"), ref},
                              {QStringLiteral("join_ref"), _joinRef}});
    auto waiter = std::make_shared<Waiter>();
    _waiters[ref] = waiter;
    std::weak_ptr<Waiter> weak = waiter;
    waiter->timer = _client->timers().oneShot(_client->pushTimeout(), [this, weak, ref] {
        if (auto w = weak.lock()) {
            _waiters.erase(ref);
            w->finish({PushStatus::TimedOut, {}});
        }
    });
    // The waiter outlives the channel (this frame owns it): the client may delete its channels
    // between the socket dropping and this resuming.
    QPointer<RealtimeChannel> self(this);
    if (!waiter->done) {
        co_await nextSignal(waiter.get(), &Waiter::finished);
    }
    // Acknowledged, refused or timed out, the channel ends Closed; the leave is not tried again.
    if (self) {
        _state = ChannelState::Closed;
    }
    co_return waiter->result;
}

}  // namespace vantery

#include "realtime_channel.moc"
