/*
 * Owns the one websocket that all its channels share and keeps it running. connect opens it;
 * onConnected starts the heartbeat and lets the channels send their joins; onText hands each
 * message to the channels of its topic. When the socket drops, onDisconnected tells the channels
 * and, unless the close was asked for, plans a reconnect. The connect and disconnect coroutines
 * wait on stateChanged, so each state change has to go through setState.
 */
#include "vantery/core/supabase/realtime_client.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkRequest>
#include <QtWebSockets/QWebSocket>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/json/json_bounds.h"
#include "vantery/core/supabase/realtime_channel.h"

namespace vantery {

namespace {
// Waits after an unexpected close, by try.
constexpr int kReconnectSecs[] = {1, 2, 5, 10};
}  // namespace

RealtimeClient::RealtimeClient(Options options, QObject *parent) : QObject(parent), _o(std::move(options)) {
    if (!_o.timers) {
        _o.timers = systemTimerFactory();
    }
}

// The socket's signals are cut before the abort, or its disconnected signal would run
// onDisconnected on a client being destroyed.
RealtimeClient::~RealtimeClient() {
    _heartbeatTimer.reset();
    _reconnectTimer.reset();
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
    qDeleteAll(_channels);
}

// The http scheme becomes ws and any other becomes wss. A path in the base is kept: /x turns into
// /x/realtime/v1/websocket.
QUrl RealtimeClient::socketUrl() const {
    QUrl url = _o.baseUrl;
    url.setScheme(url.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setPath(url.path() + QStringLiteral("/realtime/v1/websocket"));
    QUrlQuery q;
    // Encoded beforehand because QUrlQuery leaves a plus sign as it is, and a server may read that
    // as a space.
    q.addQueryItem(QStringLiteral("apikey"), QString::fromLatin1(QUrl::toPercentEncoding(_o.anonKey)));
    q.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(q);
    return url;
}

void RealtimeClient::setState(SocketState s) {
    if (_state != s) {
        _state = s;
        Q_EMIT stateChanged();
    }
}

// The counter is shared by all channels and the heartbeat, so a ref names one message on this
// client.
QString RealtimeClient::makeRef() { return QString::number(++_ref); }

// Nothing is queued: false means the message is dropped and the caller must cope. True means only
// that the socket took it, not that it arrived.
bool RealtimeClient::push(const QJsonObject &message) {
    if (_state != SocketState::Open || !_socket) {
        return false;
    }
    _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    return true;
}

// await-safe: its only wait is on its own signal (nextSignal never resumes a destroyed sender's waiter)
QCoro::Task<void> RealtimeClient::connect() {
    // A close in progress finishes first; the new socket follows it.
    while (_state == SocketState::Disconnecting) {
        co_await nextSignal(this, &RealtimeClient::stateChanged);
    }
    if (_heldBack) {
        co_return;  // opened when let go, if a channel still waits
    }
    // Cleared so that a later drop counts as unexpected and is retried. The pending retry is
    // cancelled because this attempt takes its place.
    _closeRequested = false;
    _reconnectTimer.reset();
    if (_state == SocketState::Disconnected) {
        _failedEmitted = false;
        // This can run from one of the old socket's own signals, so the socket is unhooked and
        // deleted later instead of at once.
        if (_socket) {
            _socket->disconnect(this);
            _socket.release()->deleteLater();
        }
        _socket = std::make_unique<QWebSocket>();
        QWebSocket *ws = _socket.get();
        QObject::connect(ws, &QWebSocket::connected, this, &RealtimeClient::onConnected);
        QObject::connect(ws, &QWebSocket::disconnected, this, &RealtimeClient::onDisconnected);
        QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &RealtimeClient::onError);
        QObject::connect(ws, &QWebSocket::textMessageReceived, this, &RealtimeClient::onText);
        QNetworkRequest request(socketUrl());
        for (const auto &[k, v] : _o.headers) {
            request.setRawHeader(k, v);
        }
        setState(SocketState::Connecting);
        ws->open(request);
    }
    // A second caller that arrives during an attempt skips the block above and waits here too.
    // Returning means the attempt has ended, not that it succeeded.
    while (_state == SocketState::Connecting) {
        co_await nextSignal(this, &RealtimeClient::stateChanged);
    }
}

// Marks the close as wanted before anything else, so that onDisconnected plans no reconnect, then
// waits until the socket reports that it is closed.
QCoro::Task<void> RealtimeClient::disconnect() {
    _closeRequested = true;
    _reconnectTimer.reset();
    _heartbeatTimer.reset();
    if (!_socket || _state == SocketState::Disconnected) {
        setState(SocketState::Disconnected);
        co_return;
    }
    setState(SocketState::Disconnecting);
    _socket->close();
    while (_state == SocketState::Disconnecting) {
        co_await nextSignal(this, &RealtimeClient::stateChanged);
    }
}

void RealtimeClient::onConnected() {
    _reconnectTries = 0;
    _pendingHeartbeat.reset();
    // Has to come before the channels are told, because push refuses to send in any state but
    // Open.
    setState(SocketState::Open);
    _heartbeatTimer = _o.timers->periodic(_o.heartbeatInterval, [this] { sendHeartbeat(); });
    Q_EMIT opened();
    const auto channels = _channels;
    for (RealtimeChannel *ch : channels) {
        ch->socketOpened();
    }
}

// Emits failed once at most per attempt; connect clears the flag when it opens a new socket.
void RealtimeClient::onError() {
    if (_failedEmitted) {
        return;
    }
    _failedEmitted = true;
    // Closing a socket still in its handshake reports an error too: that is the app's own close.
    if (!_closeRequested && _state != SocketState::Disconnecting) {
        logSafe(QStringLiteral("realtime: the socket failed"));
    }
    Q_EMIT failed();
}

void RealtimeClient::onDisconnected() {
    _heartbeatTimer.reset();
    _pendingHeartbeat.reset();
    // Read before closed is emitted and the state changes, since either could alter the answer.
    const bool expected = _closeRequested || _state == SocketState::Disconnecting;
    Q_EMIT closed();
    setState(SocketState::Disconnected);
    // A copy, because status callbacks run inside socketDropped and may add channels during the
    // loop.
    const auto channels = _channels;
    for (RealtimeChannel *ch : channels) {
        ch->socketDropped();
    }
    if (!expected) {
        scheduleReconnect();
    }
}

// Waits 1, 2 and 5 seconds, then 10 for each further try, until onConnected sets the count back to
// zero.
void RealtimeClient::scheduleReconnect() {
    const int index = qMin<int>(_reconnectTries, int(std::size(kReconnectSecs)) - 1);
    ++_reconnectTries;
    _reconnectTimer = _o.timers->oneShot(std::chrono::seconds(kReconnectSecs[index]), [this] {
        _reconnectTimer.reset();
        if (!_closeRequested && _state == SocketState::Disconnected) {
            connect();
        }
    });
}

// Each tick expects the previous heartbeat to be answered. If ref 8 goes out on one tick and
// onText has not cleared it by the next, the socket is aborted instead of sending another.
void RealtimeClient::sendHeartbeat() {
    if (_state != SocketState::Open) {
        return;
    }
    if (_pendingHeartbeat) {
        // The last heartbeat went unanswered: the connection is dead even if TCP has not noticed.
        _pendingHeartbeat.reset();
        logSafe(QStringLiteral("realtime: heartbeat timeout"));
        _socket->abort();
        return;
    }
    _pendingHeartbeat = makeRef();
    push(QJsonObject{{QStringLiteral("topic"), QStringLiteral("phoenix")},
                     {QStringLiteral("event"), QStringLiteral("heartbeat")},
                     {QStringLiteral("payload"), QJsonObject{}},
                     {QStringLiteral("ref"), *_pendingHeartbeat}});
}

void RealtimeClient::onText(const QString &text) {
    // Text that does not parse, or is not an object, becomes an empty object, whose empty topic
    // matches no channel.
    const QJsonObject msg = parseServerJson(text.toUtf8()).value_or(QJsonValue()).toObject();
    const QString topic = msg.value(QLatin1String("topic")).toString();
    const QString event = msg.value(QLatin1String("event")).toString();
    const QString ref = msg.value(QLatin1String("ref")).toString();
    const QString joinRef = msg.value(QLatin1String("join_ref")).toString();
    if (topic == QLatin1String("phoenix")) {
        if (_pendingHeartbeat && ref == *_pendingHeartbeat) {
            _pendingHeartbeat.reset();
        }
        return;
    }
    const auto channels = _channels;
    for (RealtimeChannel *ch : channels) {
        // The check against the live list skips a channel that an earlier handler removed while
        // this copy is walked.
        if (ch->topic() != topic || !_channels.contains(ch)) {
            continue;
        }
        // Messages of an earlier join of the same channel are stale.
        if (!joinRef.isEmpty() && !ch->joinRef().isEmpty() && joinRef != ch->joinRef()) {
            continue;
        }
        ch->handleMessage(event, msg.value(QLatin1String("payload")), ref, joinRef);
    }
}

// Makes a new channel on each call, even for a topic already in use. The client owns it until
// removeChannel or its own destruction, and nothing is sent before subscribe.
RealtimeChannel *RealtimeClient::channel(const QString &topic, const ChannelOptions &options) {
    auto *ch = new RealtimeChannel(this, topic, options);
    _channels.append(ch);
    return ch;
}

// await-safe: after the wait `channel` is only compared (alive holds it for the rest)
QCoro::Task<void> RealtimeClient::removeChannel(RealtimeChannel *channel) {
    // The pointer is only compared here, so one that was already removed is harmless.
    if (!_channels.contains(channel)) {
        co_return;
    }
    QPointer<RealtimeClient> self(this);
    QPointer<RealtimeChannel> alive(channel);
    co_await channel->unsubscribe();
    if (!self) {
        co_return;  // the client went away (and took its channels) while the leave was answered
    }
    // Taken off the list first so that no further message reaches it, then deleted later, as its
    // own code may still be on the stack.
    _channels.removeAll(channel);
    if (alive) {
        alive->deleteLater();
    }
    if (_channels.isEmpty()) {
        co_await disconnect();
    }
}

// While held, connect opens nothing and a live socket is closed. Channels stay on the list, so
// letting go connects again only if some remain, and those still Errored or Joining join once the
// socket opens.
void RealtimeClient::setHeldBack(bool held) {
    if (held == _heldBack) {
        return;
    }
    _heldBack = held;
    if (held) {
        _reconnectTimer.reset();
        if (_state != SocketState::Disconnected) {
            disconnect();
        }
    } else if (!_channels.isEmpty()) {
        connect();
    }
}

// The token is kept for later joins and pushed to channels already joined. Clearing it sends
// nothing; later joins simply go without one.
void RealtimeClient::setAuth(std::optional<QString> accessToken) {
    _accessToken = std::move(accessToken);
    if (!_accessToken) {
        return;
    }
    for (RealtimeChannel *ch : std::as_const(_channels)) {
        ch->pushAccessToken(*_accessToken);
    }
}

}  // namespace vantery
