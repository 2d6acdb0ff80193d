/*
 * Serves scripted HTTP answers and Phoenix realtime sockets to tests from one loopback port. A new
 * TCP connection is tracked in _connections until its bytes show what it is: HTTP requests are
 * buffered, logged, matched against the routes and answered, while a WebSocket upgrade is handed
 * unread to the WebSocket server. Realtime frames of both protocol versions become one
 * PhoenixMessage form, which is logged and then goes to the hook or the built-in answers. HTTP
 * answers and realtime frames share a backlog check that cuts off peers that do not read. Work
 * runs in Qt signals and timers, so a socket may be gone after a handler returns.
 */
#include "tests/support/stand_in_backend/stand_in_backend.h"

#include <QtCore/QPointer>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "tests/support/stand_in_backend/change_frames.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <optional>

namespace vantery::test {

// A body that is malformed, empty or an array gives an empty object, so a handler cannot tell
// these cases apart from the result.
QJsonObject StandInRequest::json() const { return QJsonDocument::fromJson(body).object(); }

StandInReply StandInReply::json(int status, const QJsonValue &body) {
    StandInReply r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    // QJsonDocument takes an object or an array at its top level, hence one branch for each and a
    // detour for scalars. An undefined value is written as null.
    if (body.isObject()) {
        r.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        r.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    } else if (body.isNull() || body.isUndefined()) {
        r.body = "null";
    } else {
        // Scalars: wrap and strip the brackets.
        const QByteArray wrapped = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
        // The number 5 is written as [5], three bytes; taking one byte from index 1 leaves 5.
        r.body = wrapped.mid(1, wrapped.size() - 2);
    }
    return r;
}

StandInReply StandInReply::text(int status, const QByteArray &body, const QByteArray &contentType) {
    StandInReply r;
    r.status = status;
    // This header also keeps answer() from adding its own default content type.
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.body = body;
    return r;
}

StandInBackend::StandInBackend()
    : _server(std::make_unique<QTcpServer>()),
      _ws(std::make_unique<QWebSocketServer>(QStringLiteral("stand-in"), QWebSocketServer::NonSecureMode)) {
    connect(_server.get(), &QTcpServer::newConnection, this, &StandInBackend::onNewConnection);
    connect(_ws.get(), &QWebSocketServer::newConnection, this, &StandInBackend::onWebSocket);
    rlimit files{};
    // When the limit cannot be read or is unlimited, _maxConnections keeps its initial value.
    // Otherwise the reserve is taken off the soft limit, or half of the limit is used when it is
    // no more than twice the reserve. The result stays between 16 and 1048576.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const rlim_t soft = files.rlim_cur;
        _maxConnections = int(std::clamp<rlim_t>(soft > rlim_t(2 * kReservedDescriptors) ? soft - kReservedDescriptors : soft / 2,
                                                 16, rlim_t(1) << 20));
    }
    // Out of descriptors the server stops accepting: it takes connections again a moment later.
    connect(_server.get(), &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(100, this, [this] {
            if (_server) _server->resumeAccepting();
        });
    });
    // Port 0 lets the system pick a free port, so several backends can run side by side; url()
    // tells which one it is.
    _server->listen(QHostAddress::LocalHost, 0);
    _idleSweep = std::make_unique<QTimer>();
    // The sweep runs every five seconds, so an idle connection can outlive its limit by about that
    // much.
    _idleSweep->setInterval(5000);
    connect(_idleSweep.get(), &QTimer::timeout, this, &StandInBackend::sweepIdle);
    _idleSweep->start();
}

StandInBackend::~StandInBackend() {
    // Sockets die with the servers below; none may call back into this half-destroyed object.
    for (QWebSocket *s : std::as_const(_sockets)) {
        // Must come before abort(): that emits disconnected, and our handler would remove the
        // socket from the list this loop walks.
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    // The accepted TCP sockets are children of the server and are deleted with it. Without this
    // their disconnected hooks would still run and touch the connection tables.
    for (QTcpSocket *s : _server->findChildren<QTcpSocket *>()) {
        s->disconnect(this);
    }
    _server->disconnect(this);
    _ws->disconnect(this);
    _server.reset();
    _ws.reset();
}

// Moves the server to a given port. If that port is taken, it listens on a new port picked by the
// system and returns false, so url() has to be read again after either result.
bool StandInBackend::listenOn(quint16 port) {
    if (_server->serverPort() == port) {
        return true;
    }
    _server->close();
    if (_server->listen(QHostAddress::LocalHost, port)) {
        return true;
    }
    _server->listen(QHostAddress::LocalHost, 0);
    return false;
}

QUrl StandInBackend::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort()));
}

// Routes are appended and dispatch() searches them from the end, so a later route for the same
// method and path overrides an earlier one. The null matcher accepts every request.
void StandInBackend::on(const QByteArray &method, const QString &path, Handler handler) {
    _routes.append({method, path, nullptr, std::move(handler)});
}

void StandInBackend::on(const QByteArray &method, const QString &path, StandInReply reply) {
    on(method, path, [reply](const StandInRequest &) { return reply; });
}

// When the matcher returns false the search goes on to older routes, so a narrow route can sit on
// top of a general one.
void StandInBackend::on(const QByteArray &method, const QString &path, Matcher matcher, Handler handler) {
    _routes.append({method, path, std::move(matcher), std::move(handler)});
}

void StandInBackend::on(const QByteArray &method, const QString &path, Matcher matcher, StandInReply reply) {
    on(method, path, std::move(matcher), [reply](const StandInRequest &) { return reply; });
}

void StandInBackend::clearRoutes() { _routes.clear(); }

// Returns copies in order of arrival, from what the log still holds: logRequest() forgets the
// oldest entries, and clears a body larger than the whole byte budget.
QList<StandInRequest> StandInBackend::requestsTo(const QByteArray &method, const QString &path) const {
    QList<StandInRequest> out;
    for (const auto &r : _requests) {
        if (r.method == method && r.path == path) {
            out.append(r);
        }
    }
    return out;
}

void StandInBackend::onNewConnection() {
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        // HTTP connections and WebSockets of the peer count together, as both hold a descriptor.
        // With _maxConnections at 16 one address gets at most 12, or kMaxConnectionsPerAddress if
        // that is lower.
        int fromPeer = 0;
        for (auto it = _connections.cbegin(); it != _connections.cend(); ++it) {
            fromPeer += it.key()->peerAddress() == peer ? 1 : 0;
        }
        for (QWebSocket *ws : std::as_const(_sockets)) {
            fromPeer += ws->peerAddress() == peer ? 1 : 0;
        }
        // One address takes at most three quarters of what the process may hold: others still reach it.
        if (fromPeer >= std::min(kMaxConnectionsPerAddress, std::max(1, _maxConnections * 3 / 4)) ||
            _connections.size() + _sockets.size() >= _maxConnections) {
            // No hook is connected yet and the socket is in no table, so there is nothing else to
            // undo.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Connection c;
        // Set at once, so that a peer that connects and sends nothing is swept as well.
        c.lastActive = QDateTime::currentMSecsSinceEpoch();
        _connections.insert(socket, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // Bytes going out count as activity too, so a slow reader of a large answer is kept while
        // it makes progress. The lookup is needed because refuse() takes the socket out of the
        // table and leaves this hook connected.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (auto it = _connections.find(socket); it != _connections.end())
                it->lastActive = QDateTime::currentMSecsSinceEpoch();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _connections.remove(socket);
            _closing.remove(socket);
            socket->deleteLater();
        });
    }
}

// Cuts off HTTP connections and WebSockets that were quiet for too long; a limit of 0 turns either
// check off. A connection waiting for a delayed answer counts as quiet, so idleMs must be longer
// than the longest delay a test uses.
void StandInBackend::sweepIdle() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Collected first and removed after, because removing entries during the walk would invalidate
    // the iterator.
    QList<QTcpSocket *> idle;
    for (auto it = _connections.cbegin(); it != _connections.cend(); ++it) {
        if (idleMs > 0 && now - it->lastActive > idleMs && it.key()->bytesToWrite() == 0) idle.append(it.key());
    }
    for (QTcpSocket *socket : idle) {
        _connections.remove(socket);
        // The disconnected hook is cut before abort(), so the cleanup it would do is done by hand
        // here.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    QList<QWebSocket *> silent;
    for (auto it = _lastHeard.cbegin(); it != _lastHeard.cend(); ++it) {
        // Text and binary messages refresh this time; pings do not. For these sockets abort()
        // leaves the hooks connected, and the disconnected handler from onWebSocket() clears the
        // other tables.
        if (socketIdleMs > 0 && now - it.value() > socketIdleMs) silent.append(it.key());
    }
    for (QWebSocket *socket : silent) {
        _lastHeard.remove(socket);
        socket->abort();
    }
}

namespace {
// The request line and headers of one HTTP request head (without the blank line). A
// request line without a method and a target, or a header line without a name, gives none,
// unless `lenient` (the upgrade is logged anyway).
std::optional<StandInRequest> parseRequestHead(const QByteArray &head, bool lenient) {
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // Later, value() gives an empty array for a part that is not there, so a request line without
    // a version is accepted.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if ((requestLine.size() < 2 || requestLine.value(0).isEmpty() || requestLine.value(1).isEmpty()) && !lenient) {
        return std::nullopt;
    }
    StandInRequest req;
    req.method = requestLine.value(0);
    req.version = requestLine.value(2);
    const QByteArray target = requestLine.value(1);
    // The query is split off before decoding, so an encoded question mark stays in the path. For
    // "/a%20b?x=1" the path is "/a b" and rawQuery is "x=1", still encoded.
    const int q = target.indexOf('?');
    req.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    req.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            if (lenient || line.isEmpty()) continue;
            return std::nullopt;
        }
        // Names are stored in lower case, so every lookup in headers has to use lower case.
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Two different lengths leave the body's end to whoever reads it: refused, as a gateway does.
        if (name == "content-length" && req.headers.contains(name) && req.headers.value(name) != value && !lenient) {
            return std::nullopt;
        }
        req.headers.insert(name, value);
    }
    return req;
}

// Whether the client asked for its connection to end with this answer: "Connection: close", or
// HTTP/1.0 without keep-alive.
bool closesAfter(const StandInRequest &req) {
    // The header is a comma-separated list in any letter case. "Keep-Alive, Close" names both
    // options, and close wins.
    const QList<QByteArray> options = req.header("connection").toLower().split(',');
    const auto named = [&](const char *word) {
        return std::any_of(options.begin(), options.end(), [&](const QByteArray &o) { return o.trimmed() == word; });
    };
    return named("close") || (req.version == "HTTP/1.0" && !named("keep-alive"));
}

// A Content-Length of digits only (at most 15 of them), else none.
std::optional<qint64> contentLength(const StandInRequest &req) {
    // No header means no body, which is a valid length of 0 and not a refusal.
    if (!req.headers.contains("content-length")) return 0;
    const QByteArray text = req.headers.value("content-length");
    // Fifteen digits are at most 999999999999999, which fits a qint64, so the conversion below
    // cannot overflow. The digit check also refuses signs, as in "+5" or "-1".
    if (text.isEmpty() || text.size() > 15) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return text.toLongLong();
}
}  // namespace

void StandInBackend::refuse(QTcpSocket *socket, int status, const QByteArray &reason, qint64 drain) {
    // Out of the table, the socket is ignored by onReadable() and by the idle sweep; its
    // disconnected hook still deletes it. Any Connection pointer the caller holds is invalid from
    // here, so callers return at once.
    _connections.remove(socket);
    // Up to `drain` bytes more (the body a refused head announced, within a bound) are read and
    // dropped, and only our side is closed once the answer is out: a close with the body unread
    // would reset the connection, and the answer with it, before the peer read it. Past that
    // nothing more is read; a peer that does not close is cut off soon after.
    QTimer::singleShot(2000, socket, &QTcpSocket::abort);
    // Shared, because the lambda is copied into the connection and also called directly below;
    // both must count down the same number. A negative drain, from a buffer holding more than the
    // announced body, becomes 0.
    auto left = std::make_shared<qint64>(std::clamp<qint64>(drain, 0, kMaxRefusedDrainBytes));
    const auto dropSome = [socket, left] {
        const qint64 n = std::min(*left, socket->bytesAvailable());
        socket->skip(n);
        *left -= n;
        // With a read buffer of one byte Qt stops taking data from the system, and TCP flow
        // control holds the peer back.
        if (*left == 0) socket->setReadBufferSize(1);
    };
    connect(socket, &QTcpSocket::readyRead, socket, dropSome);
    // The reason is put into the JSON text without escaping, so it must hold no quotes or
    // backslashes.
    const QByteArray body = "{\"message\":\"" + reason + "\"}";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                  "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const auto answered = [socket] {
        // Closes the sending half once Qt's own buffer is empty. The descriptor is -1 when the
        // socket has already closed.
        if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, answered);
    socket->flush();
    // Both steps also run once by hand: the flush may have emptied the buffer, and bytes that
    // arrived earlier need not cause another readyRead.
    answered();
    dropSome();
}

void StandInBackend::logRequest(StandInRequest req) {
    // The latest is always there to read; a body past the whole budget is not kept with it.
    if (req.body.size() > _logBytes) req.body.clear();
    // The budget counts body bytes; heads are bounded by the number of entries alone.
    _requestBytes += req.body.size();
    _requests.append(std::move(req));
    if (_requests.size() <= _logEntries && _requestBytes <= _logBytes) return;
    // Forgets a quarter at once, so that a full log costs no shift per request.
    qsizetype drop = 0;
    // With _logEntries at 100, the 101st request drops the 26 oldest and leaves 75. The byte
    // budget is brought down to three quarters in the same way. The loop stops before the last
    // entry, so the newest request stays even when it is large.
    while (drop < _requests.size() - 1 &&
           (_requests.size() - drop > _logEntries * 3 / 4 || _requestBytes > _logBytes * 3 / 4)) {
        _requestBytes -= _requests.at(drop).body.size();
        ++drop;
    }
    _requests.remove(0, drop);
}

void StandInBackend::onReadable(QTcpSocket *socket) {
    // True for a socket that refuse() is draining: its readyRead hook is still connected, but its
    // bytes belong to the drain there.
    if (!_connections.contains(socket)) {
        return;
    }
    // This points into the table. A call that may remove the connection, such as answer() or
    // dispatch(), makes it unreliable, so it is looked up again after those.
    Connection *c = &_connections[socket];
    c->lastActive = QDateTime::currentMSecsSinceEpoch();
    // The closing answer is already decided. Whatever still arrives is read and dropped, so no
    // further request is dispatched from it.
    if (c->ending) {
        socket->readAll();
        return;
    }
    if (c->buffer.isEmpty() && !c->head && c->discard == 0) {
        // The first request of a connection may be a WebSocket upgrade: look without reading,
        // so the WebSocket server gets the handshake untouched.
        const QByteArray head = socket->peek(std::min(socket->bytesAvailable(), kMaxHeadBytes + 4));
        // The peek reaches 4 bytes past the limit, so a head of exactly kMaxHeadBytes can be found
        // together with its blank line. While the end is missing nothing is read, and the next
        // readyRead looks at the same bytes again with the new ones behind them.
        const int end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (socket->bytesAvailable() > kMaxHeadBytes) {
                refuse(socket, 431, "Request Header Fields Too Large");
            }
            return;
        }
        // The lenient parse below gives a request for every head, so its result can be
        // dereferenced without a check.
        if (head.left(end).toLower().contains("upgrade: websocket")) {
            // Logged like any request, so tests can check the socket URL and headers.
            StandInRequest upgrade = *parseRequestHead(head.left(end), true);
            upgrade.peer = socket->peerAddress().toString();
            logRequest(upgrade);
            Q_EMIT requestReceived();
            // The socket serves protocols 1.0.0 (the default when none is asked for) and
            // 2.0.0; the realtime server refuses the upgrade for any other.
            const QString vsn = upgrade.queryValue(QStringLiteral("vsn"));
            if (!vsn.isEmpty() && vsn != QLatin1String("1.0.0") && vsn != QLatin1String("2.0.0")) {
                // Our hooks are gone after this, including the one that deletes the socket, so a
                // deletion on disconnect is connected separately below.
                socket->disconnect(this);
                _connections.remove(socket);
                socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->flush();
                socket->disconnectFromHost();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                return;
            }
            // Our readyRead hook would read the handshake and the frames away from the WebSocket
            // server, so it must go before the hand-over. The handshake is still complete in the
            // socket, since it was only peeked at.
            socket->disconnect(this);
            _connections.remove(socket);
            // The socket answers each ping itself, past any hook of ours: a peer that pings and
            // reads no pong is cut off too, once its backlog is past the bound with room for the
            // largest frames we send (a frame's own size is allowed on top of the bound).
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // Taking three bounds off first makes the check trip above four times
                // kMaxPendingWrite. No frame size is recorded for the TCP socket itself, so
                // nothing more is deducted.
                dropBacklogged(socket, socket->bytesToWrite() - 3 * kMaxPendingWrite);
            });
            // _closing is keyed by address. A stale entry would make a later socket at the same
            // address look as if it were being cut off.
            connect(socket, &QObject::destroyed, this, [this, socket] { _closing.remove(socket); });
            _ws->handleConnection(socket);
            return;
        }
    }
    c->buffer += socket->readAll();
    for (;;) {
        // Skips the body of a request that was refused by its head. With 10 bytes to discard and 4
        // in the buffer, 6 remain for the next read; if 8 bytes come then, the last 2 start the
        // next request.
        if (c->discard > 0) {
            const qint64 dropped = std::min<qint64>(c->discard, c->buffer.size());
            c->buffer.remove(0, dropped);
            c->discard -= dropped;
            if (c->discard > 0) {
                return;
            }
            continue;
        }
        if (!c->head) {
            const int end = c->buffer.indexOf("\r\n\r\n");
            // A head is too long whether its end was found past the limit or has not turned up
            // within it.
            if (end < 0 ? c->buffer.size() > kMaxHeadBytes : end > kMaxHeadBytes) {
                refuse(socket, 431, "Request Header Fields Too Large");
                return;
            }
            if (end < 0) {
                // Every request read: a kept-alive connection holds no buffer a large body grew.
                if (c->buffer.isEmpty()) c->buffer = QByteArray();
                return;
            }
            std::optional<StandInRequest> parsed = parseRequestHead(c->buffer.left(end), false);
            const std::optional<qint64> length = parsed ? contentLength(*parsed) : std::nullopt;
            if (!parsed || !length) {
                refuse(socket, 400, "Bad Request");
                return;
            }
            // No transfer coding is taken: a chunked body would be read as the next request.
            if (parsed->headers.contains("transfer-encoding")) {
                refuse(socket, 501, "Not Implemented");
                return;
            }
            parsed->peer = socket->peerAddress().toString();
            if (*length > (_bodyLimit ? _bodyLimit(*parsed) : kMaxBodyBytes)) {
                // The body bytes already in the buffer are taken off the length. If 1000 were
                // announced and 200 follow the blank line, 800 are still to be drained.
                refuse(socket, 413, "Payload Too Large", *length - (c->buffer.size() - end - 4));
                return;
            }
            // Bodies on their way in are bounded over all of an address's connections too.
            qint64 inFlight = *length;
            // A connection has a head set while its body is awaited. The announced length counts
            // in full, however much has arrived, so the sum is the most that these bodies can
            // take.
            for (auto it = _connections.cbegin(); it != _connections.cend(); ++it) {
                if (it.key() != socket && it->head && it.key()->peerAddress() == socket->peerAddress())
                    inFlight += it->bodyLength;
            }
            if (inFlight > kMaxInFlightBytesPerAddress) {
                refuse(socket, 429, "Too Many Requests");
                return;
            }
            // From here on the buffer starts with the body.
            c->buffer.remove(0, end + 4);
            // Matchers are not asked here: they may look at the body, which may not have arrived.
            // A route for this method and path therefore skips the head check even if its matcher
            // later declines.
            bool routed = false;
            for (const Route &route : std::as_const(_routes)) {
                routed = routed || (route.method == parsed->method && route.path == parsed->path);
            }
            if (!routed && _headCheck) {
                // No value means the head is accepted, and the request goes the usual way once its
                // body is complete. A refused request is logged here with an empty body.
                if (std::optional<StandInReply> refusal = _headCheck(*parsed)) {
                    // Answered now, whatever the body's size; the body is dropped as it arrives.
                    const bool closes = closesAfter(*parsed);
                    logRequest(*parsed);
                    Q_EMIT requestReceived();
                    answer(socket, *refusal, false, closes);
                    // answer() can abort the socket, and the disconnected hook then removes the
                    // table entry before it returns.
                    if (!_connections.contains(socket)) return;
                    c = &_connections[socket];
                    c->ending = closes;
                    if (closes) return;
                    c->discard = *length;
                    continue;
                }
            }
            // The parsed head is kept across reads, so a body that comes in pieces does not have
            // it parsed again.
            c->head = std::move(parsed);
            c->bodyLength = *length;
        }
        if (c->buffer.size() < c->bodyLength) {
            return;
        }
        // Head and body leave the connection before the dispatch, so this request no longer counts
        // as in flight and the buffer starts with the next one.
        StandInRequest req = std::move(*c->head);
        c->head.reset();
        req.body = c->buffer.left(c->bodyLength);
        c->buffer.remove(0, c->bodyLength);
        dispatch(socket, std::move(req));
        // The loop goes on to serve requests the client sent back to back. A socket in _closing is
        // still in the table because its abort comes later, so it needs its own check.
        if (!_connections.contains(socket) || _closing.contains(socket) || _connections[socket].ending) {
            return;
        }
        c = &_connections[socket];
    }
}

// Logs the request, finds its reply and sends it now or later. Logging comes first, so a handler
// already finds the request in the log.
void StandInBackend::dispatch(QTcpSocket *socket, StandInRequest req) {
    logRequest(req);
    std::optional<StandInReply> routed;
    for (auto it = _routes.crbegin(); it != _routes.crend(); ++it) {
        if (it->method == req.method && it->path == req.path && (!it->matcher || it->matcher(req))) {
            routed = it->handler(req);
            break;
        }
    }
    // Asked when no route matched; it too may give no value, and the 404 below is then the answer.
    if (!routed && _fallback) {
        routed = _fallback(req);
    }
    const StandInReply reply = routed.value_or(
        StandInReply::json(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("no stand-in route")}}));
    // Emitted after the handler ran and before the answer is written, so whoever waits on it
    // cannot take the answer as sent.
    Q_EMIT requestReceived();
    const bool head = req.method == "HEAD";
    const bool closes = closesAfter(req);
    // Nothing more is read from a connection that closes after this answer.
    if (auto it = _connections.find(socket); closes && it != _connections.end()) it->ending = true;
    // The handler supplies its reply through a callback at a time of its choosing. If the socket
    // has gone by then the reply is dropped. answer() does not look at the later and delayMs of
    // that second reply.
    if (reply.later) {
        QPointer<QTcpSocket> guarded(socket);
        reply.later([this, guarded, head, closes](StandInReply real) {
            if (guarded) answer(guarded, real, head, closes);
        });
    } else if (reply.delayMs > 0) {
        const QString what = QString::fromUtf8(req.method) + QLatin1Char(' ') + req.path;
        // With the socket as context, the timer is cancelled when the socket is deleted, so the
        // raw pointer in the lambda holds.
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply, head, what, closes] {
            answer(socket, reply, head, closes);
            if (lateAnswerTrace) lateAnswerTrace(what);
        });
    } else {
        answer(socket, reply, head, closes);
    }
}

// Returns true when the caller must not write to this socket. The largest frame recorded as
// waiting is allowed on top of the bound: with a bound of 10 and a frame of 50, up to 60 may be
// pending, and 61 cuts the socket off.
bool StandInBackend::dropBacklogged(QObject *closer, qint64 pending) {
    // A socket already being cut off is reported again, but not counted or scheduled a second
    // time.
    if (_closing.contains(closer)) return true;
    if (pending - _lastFrameBytes.value(closer) <= kMaxPendingWrite) return false;
    ++_droppedForBacklog;
    _closing.insert(closer);
    // Later: the closing socket's hooks may not run inside the caller's loop over its listeners.
    QPointer<QObject> guarded(closer);
    QTimer::singleShot(0, this, [guarded] {
        // QWebSocket and QTcpSocket have no common base with abort(), hence the casts. The guard
        // is null if the socket was deleted in the meantime, and both casts then fail.
        if (auto *ws = qobject_cast<QWebSocket *>(guarded.data())) ws->abort();
        else if (auto *tcp = qobject_cast<QTcpSocket *>(guarded.data())) tcp->abort();
    });
    // The backlog it held (up to the bound, for each socket cut off) goes back to the system,
    // once for a burst of them: the allocator would keep it for the process's life.
    if (!std::exchange(_trimPending, true)) {
        QTimer::singleShot(500, this, [this] {
            // Cleared before the trim, so the next burst schedules its own.
            _trimPending = false;
            malloc_trim(0);
        });
    }
    return true;
}

void StandInBackend::answer(QTcpSocket *socket, const StandInReply &reply, bool headOnly, bool closes) {
    // A peer that sends requests and reads none of the answers is not answered without end.
    if (dropBacklogged(socket, socket->bytesToWrite())) {
        return;
    }
    // The client sees the connection end without a single byte of an answer.
    if (reply.drop) {
        socket->abort();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Stand-in\r\n";
    bool hasType = false;
    // Content-Length is added further down without a look at these headers, so a reply must not
    // bring its own.
    for (const auto &[k, v] : reply.headers) {
        out += k + ": " + v + "\r\n";
        hasType = hasType || k.toLower() == "content-type";
    }
    if (!hasType) {
        out += "Content-Type: application/octet-stream\r\n";
    }
    if (reply.loseAnswer) {
        // Qt's HTTP stack sends a request again when the connection closes before the
        // headers are complete: announce one byte more than is sent instead.
        out += "Content-Length: " + QByteArray::number(reply.body.size() + 1) + "\r\n\r\n" + reply.body;
        // A two-byte body is announced as three. The client has full headers and waits for the
        // last byte, then sees the connection close.
        socket->write(out);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (closes) {
        out += "Connection: close\r\n";
        // The answer is written out before the connection closes.
        QTimer::singleShot(0, socket, [socket] { socket->disconnectFromHost(); });
    }
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    if (headOnly) {
        // A HEAD answer announces the length a GET would get and sends no body.
        socket->write(out);
        return;
    }
    // Announces the full length but sends half, rounded down: 2 of 5 bytes. Unlike loseAnswer, the
    // client gets a body that is visibly short.
    if (reply.cutBody) {
        out += reply.body.left(reply.body.size() / 2);
        socket->write(out);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    out += reply.body;
    socket->write(out);
}

void StandInBackend::onWebSocket() {
    while (QWebSocket *socket = _ws->nextPendingConnection()) {
        ++_socketsAccepted;
        _sockets.append(socket);
        _socketsById.insert(_nextSocketId, socket);
        // The counter moves on in this second insert, so both tables hold the same id for the
        // socket.
        _socketIds.insert(socket, _nextSocketId++);
        // Exactly 2.0.0 selects the array and binary frames; any other value, or none, means
        // object frames.
        if (QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("vsn")) == QLatin1String("2.0.0")) {
            _arrayFrames.insert(socket);
        }
        socket->setMaxAllowedIncomingMessageSize(quint64(kMaxRealtimeMessage));
        socket->setMaxAllowedIncomingFrameSize(quint64(kMaxRealtimeMessage));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onPhoenixText(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray &frame) { onPhoenixBinary(socket, frame); });
        _lastHeard.insert(socket, QDateTime::currentMSecsSinceEpoch());
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            _sockets.removeAll(socket);
            _closing.remove(socket);
            _lastFrameBytes.remove(socket);
            _lastHeard.remove(socket);
            _arrayFrames.remove(socket);
            const int id = _socketIds.take(socket);
            _socketsById.remove(id);
            // The id is already out of the tables when the hook runs, so sending to it from the
            // hook does nothing.
            if (_socketClosedHook) {
                _socketClosedHook(id);
            }
            // One socket may have joined several topics, so the whole table is searched by value.
            for (auto it = _topicSocket.begin(); it != _topicSocket.end();) {
                it = it.value() == socket ? _topicSocket.erase(it) : std::next(it);
            }
            socket->deleteLater();
        });
    }
}

int StandInBackend::openSockets() const { return int(_sockets.size()); }

QList<PhoenixMessage> StandInBackend::phoenixMessages(const QString &event, const QString &topic) const {
    QList<PhoenixMessage> out;
    for (const auto &m : _phoenix) {
        // An empty topic matches messages of every topic.
        if (m.event == event && (topic.isEmpty() || m.topic == topic)) {
            out.append(m);
        }
    }
    return out;
}

// Returns true when the caller must stop handling the message. A size equal to the limit passes.
// close() is used instead of abort(), so the peer gets a close code and the reason.
bool StandInBackend::dropOversized(QWebSocket *socket, qint64 size, bool broadcast) {
    if (size <= (broadcast ? kMaxBroadcastBytes : kMaxRealtimeMessage)) return false;
    ++_droppedForSize;
    socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("message too large"));
    return true;
}

void StandInBackend::closeForSize(int socketId) {
    // One byte over the limit forces the size path, so the close looks like that of a real
    // oversized message. An unknown id does nothing.
    if (QWebSocket *socket = _socketsById.value(socketId)) dropOversized(socket, kMaxRealtimeMessage + 1, false);
}

void StandInBackend::onPhoenixText(QWebSocket *socket, const QString &text) {
    _lastHeard[socket] = QDateTime::currentMSecsSinceEpoch();
    const QByteArray bytes = text.toUtf8();
    // The general limit is checked before any parsing, on UTF-8 bytes and not on the length of the
    // QString. The limit for broadcasts has to wait until the event is known.
    if (dropOversized(socket, bytes.size(), false)) return;
    // Malformed JSON gives an empty document. The message then has empty fields and is still
    // logged and passed on. A ref that is not a string also reads as empty.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    PhoenixMessage m;
    if (_arrayFrames.contains(socket)) {
        // 2.0.0: [join_ref, ref, topic, event, payload].
        const QJsonArray a = doc.array();
        m = PhoenixMessage{a.at(2).toString(), a.at(3).toString(), a.at(4), a.at(1).toString(), a.at(0).toString()};
    } else {
        const QJsonObject o = doc.object();
        m = PhoenixMessage{o.value(QLatin1String("topic")).toString(), o.value(QLatin1String("event")).toString(),
                           o.value(QLatin1String("payload")), o.value(QLatin1String("ref")).toString(),
                           o.value(QLatin1String("join_ref")).toString()};
    }
    if (dropOversized(socket, bytes.size(), m.event == QLatin1String("broadcast"))) return;
    onPhoenix(socket, m, bytes.size());
}

void StandInBackend::onPhoenixBinary(QWebSocket *socket, const QByteArray &frame) {
    // 2.0.0's broadcast push: kind 3, the lengths of join_ref, ref, topic, event and metadata,
    // the payload's encoding (1: JSON), then those fields and the payload.
    _lastHeard[socket] = QDateTime::currentMSecsSinceEpoch();
    if (dropOversized(socket, frame.size(), true)) return;
    // The fixed part is 7 bytes: the kind at 0, five lengths at 1 to 5, the encoding at 6. Other
    // frames are ignored and the socket stays open.
    if (!_arrayFrames.contains(socket) || frame.size() < 7 || quint8(frame.at(0)) != 3) {
        return;
    }
    qsizetype at = 7;
    // Each call moves the offset on, so the fields must be read in wire order, including those not
    // used. With lengths 1, 1, 5, 3 and 0 they start at 7, 8, 9, 14 and 17, and the payload starts
    // at 17. A length past the end gives a shortened field.
    const auto field = [&](int index) {
        const qsizetype length = quint8(frame.at(index));
        const QByteArray out = frame.mid(at, length);
        at += length;
        return QString::fromUtf8(out);
    };
    const QString joinRef = field(1);
    const QString ref = field(2);
    const QString topic = field(3);
    const QString event = field(4);
    field(5);  // metadata: nothing here reads it
    if (quint8(frame.at(6)) != 1) {
        return;  // binary payloads reach no client of this server
    }
    // The brackets let a scalar payload be parsed too. Text that is not valid JSON gives an
    // undefined value.
    const QJsonValue payload = QJsonDocument::fromJson("[" + frame.mid(at) + "]").array().at(0);
    // Rebuilt in the shape of a text broadcast, so the hook and the log see one form for both
    // kinds of frame.
    onPhoenix(socket, PhoenixMessage{topic, QStringLiteral("broadcast"),
                                     QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast")},
                                                 {QStringLiteral("event"), event},
                                                 {QStringLiteral("payload"), payload}},
                                     ref, joinRef},
              frame.size());
}

// Both frame readers end here. The message is logged before it is answered, because
// confirmPostgres() finds the join_ref of this very join through lastJoin().
void StandInBackend::onPhoenix(QWebSocket *socket, const PhoenixMessage &m, qint64 size) {
    _phoenix.append(m);
    // Runs parallel to _phoenix, so both lists must be appended to and trimmed together.
    _phoenixSizes.append(size);
    _phoenixBytes += size;
    if (_phoenix.size() > _logEntries || _phoenixBytes > _logBytes) {
        qsizetype drop = 0;
        while (drop < _phoenix.size() - 1 &&
               (_phoenix.size() - drop > _logEntries * 3 / 4 || _phoenixBytes > _logBytes * 3 / 4)) {
            _phoenixBytes -= _phoenixSizes.at(drop);
            ++drop;
        }
        _phoenix.remove(0, drop);
        _phoenixSizes.remove(0, drop);
    }
    // For the scripted answers only: a server behind the hook keeps its own joins (and bounds them).
    if (m.event == QLatin1String("phx_join") && !_phoenixHook) {
        // Must happen before autoAnswer(), whose replies find their socket by topic. When two
        // sockets join one topic, the later one gets its messages.
        _topicSocket.insert(m.topic, socket);
    }
    // The hook returns true when it has dealt with the message; false leaves it to the built-in
    // answers.
    if (!_phoenixHook || !_phoenixHook(_socketIds.value(socket), m)) {
        autoAnswer(socket, m);
    }
    Q_EMIT phoenixReceived();
}

void StandInBackend::autoAnswer(QWebSocket *socket, const PhoenixMessage &m) {
    if (m.topic == QLatin1String("phoenix")) {
        if (m.event == QLatin1String("heartbeat") && _autoHeartbeat) {
            // Sent straight to the socket: nobody joins this topic, so a lookup by topic could
            // pick another socket.
            sendOn(socket, m.topic, QStringLiteral("phx_reply"),
                   QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("response"), QJsonObject{}}},
                   m.ref, {});
        }
        return;
    }
    if (m.event == QLatin1String("phx_join")) {
        // With this off the join stays open, and the test answers it itself with reply().
        if (!_autoJoin) {
            return;
        }
        QJsonArray changes;
        int id = 1;
        for (const QJsonValue &c : m.object()
                                       .value(QLatin1String("config"))
                                       .toObject()
                                       .value(QLatin1String("postgres_changes"))
                                       .toArray()) {
            QJsonObject withId = c.toObject();
            // Ids follow the order of the request: 77001 for the first binding, 77002 for the
            // second. postgresChange() derives them again by position, so both must count alike.
            withId.insert(QStringLiteral("id"), 77000 + id++);
            changes.append(withId);
        }
        // The join reply goes out before the system message that confirms the subscription.
        reply(m, QStringLiteral("ok"), QJsonObject{{QStringLiteral("postgres_changes"), changes}});
        if (_confirmPostgres && !changes.isEmpty()) {
            confirmPostgres(m.topic);
        }
        return;
    }
    if (m.event == QLatin1String("phx_leave") || m.event == QLatin1String("presence")) {
        reply(m, QStringLiteral("ok"));
    }
}

void StandInBackend::sendOn(QWebSocket *socket, const QString &topic, const QString &event, const QJsonValue &payload,
                            const QString &ref, const QString &joinRef) {
    // The socket is null for an unknown id or when none is open; the message is then dropped.
    if (!socket || dropBacklogged(socket, socket->bytesToWrite())) {
        return;
    }
    // The largest frame that may still wait: the bound counts what waits beyond it.
    if (socket->bytesToWrite() == 0) _lastFrameBytes.remove(socket);
    // Keeps the largest frame since the socket's buffer was last seen empty, which
    // dropBacklogged() allows on top of its bound.
    const auto sent = [this, socket](qint64 bytes) {
        _lastFrameBytes.insert(socket, std::max(_lastFrameBytes.value(socket), bytes));
    };
    const auto orNull = [](const QString &ref) { return ref.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(ref); };
    if (_arrayFrames.contains(socket)) {
        const QJsonObject o = payload.toObject();
        // A broadcast whose payload lacks an event name cannot fill the binary frame and goes out
        // as a text array instead.
        if (event == QLatin1String("broadcast") && o.value(QLatin1String("event")).isString()) {
            // A broadcast goes out as 2.0.0's binary frame: kind 4, the lengths of topic, event
            // and metadata, the payload's encoding (1: JSON), the fields, the payload.
            const QByteArray topicBytes = topic.toUtf8().left(255);
            // Each length has one byte in the frame, so topic and event are cut at 255 bytes.
            const QByteArray eventBytes = o.value(QLatin1String("event")).toString().toUtf8().left(255);
            const QJsonValue inner = o.value(QLatin1String("payload"));
            // A missing payload is sent as an empty object. The array around it lets scalars be
            // serialized, and its brackets are removed again.
            QByteArray body = QJsonDocument(QJsonArray{inner.isUndefined() ? QJsonValue(QJsonObject{}) : inner})
                                  .toJson(QJsonDocument::Compact);
            body = body.mid(1, body.size() - 2);
            QByteArray frame;
            // For topic "room:1" and event "msg" the frame starts with 4, 6, 3, 0, 1, and the
            // payload begins at byte 14.
            frame.append(char(4)).append(char(topicBytes.size())).append(char(eventBytes.size())).append(char(0));
            frame.append(char(1)).append(topicBytes).append(eventBytes).append(body);
            sent(socket->sendBinaryMessage(frame));
            return;
        }
        const QJsonArray a{orNull(joinRef), orNull(ref), topic, event, payload};
        sent(socket->sendTextMessage(QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact))));
        return;
    }
    QJsonObject o{{QStringLiteral("topic"), topic}, {QStringLiteral("event"), event}, {QStringLiteral("payload"), payload}};
    o.insert(QStringLiteral("ref"), orNull(ref));
    o.insert(QStringLiteral("join_ref"), orNull(joinRef));
    sent(socket->sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))));
}

void StandInBackend::sendToSocket(int socketId, const QString &topic, const QString &event, const QJsonValue &payload,
                                  const QString &ref, const QString &joinRef) {
    sendOn(_socketsById.value(socketId), topic, event, payload, ref, joinRef);
}

void StandInBackend::sendJsonToSocket(int socketId, const QString &topic, const QString &event,
                                      const QByteArray &payloadJson, const QString &ref, const QString &joinRef) {
    QWebSocket *socket = _socketsById.value(socketId);
    if (!socket || dropBacklogged(socket, socket->bytesToWrite())) {
        return;
    }
    if (socket->bytesToWrite() == 0) _lastFrameBytes.remove(socket);
    const auto text = [](const QString &value, bool orNull) -> QByteArray {
        if (orNull && value.isEmpty()) return "null";
        // A plain text (the usual topic, event and ref) needs no escapes.
        if (std::all_of(value.cbegin(), value.cend(),
                        [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\'; }))
            return '"' + value.toLatin1() + '"';
        // Texts with quotes, backslashes, control or non-ASCII characters get their escapes from
        // QJsonDocument, again through an array that loses its brackets.
        const QByteArray quoted = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return quoted.mid(1, quoted.size() - 2);
    };
    // As sendOn() writes it: the array of 2.0.0, else the object with its keys in order.
    const QByteArray frame = _arrayFrames.contains(socket)
                                 ? '[' + text(joinRef, true) + ',' + text(ref, true) + ',' + text(topic, false) + ',' +
                                       text(event, false) + ',' + payloadJson + ']'
                                 : "{\"event\":" + text(event, false) + ",\"join_ref\":" + text(joinRef, true) +
                                       ",\"payload\":" + payloadJson + ",\"ref\":" + text(ref, true) +
                                       ",\"topic\":" + text(topic, false) + '}';
    const qint64 bytes = socket->sendTextMessage(QString::fromUtf8(frame));
    _lastFrameBytes.insert(socket, std::max(_lastFrameBytes.value(socket), bytes));
}

bool StandInBackend::sendsArrays(int socketId) const { return _arrayFrames.contains(_socketsById.value(socketId)); }

QWebSocket *StandInBackend::socketFor(const QString &topic) const {
    // A topic without a recorded join, which includes every join seen while a hook is set, falls
    // back to the newest open socket, or to null when there is none.
    return _topicSocket.value(topic, _sockets.isEmpty() ? nullptr : _sockets.last());
}

void StandInBackend::send(const QString &topic, const QString &event, const QJsonValue &payload, const QString &ref,
                          const QString &joinRef) {
    sendOn(socketFor(topic), topic, event, payload, ref, joinRef);
}

// Echoes both refs so the client can match the reply to its push. The socket is found by topic and
// not by where the message came from.
void StandInBackend::reply(const PhoenixMessage &to, const QString &status, const QJsonObject &response) {
    send(to.topic, QStringLiteral("phx_reply"),
         QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("response"), response}}, to.ref, to.joinRef);
}

// Searches from the newest message back. Without a join in the log the result is empty, and its
// empty join_ref is sent as null.
PhoenixMessage StandInBackend::lastJoin(const QString &topic) const {
    for (auto it = _phoenix.crbegin(); it != _phoenix.crend(); ++it) {
        if (it->event == QLatin1String("phx_join") && it->topic == topic) {
            return *it;
        }
    }
    return {};
}

// The channel is the topic after its first colon: "realtime:room" gives "room". Without a colon
// the search gives -1, and the whole topic is used.
void StandInBackend::confirmPostgres(const QString &topic) {
    send(topic, QStringLiteral("system"),
         QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                     {QStringLiteral("message"), QStringLiteral("Subscribed to PostgreSQL")},
                     {QStringLiteral("extension"), QStringLiteral("postgres_changes")},
                     {QStringLiteral("channel"), topic.mid(topic.indexOf(QLatin1Char(':')) + 1)}},
         {}, lastJoin(topic).joinRef);
}

// Sends one change with the ids of the bindings it matches in the last join. Only table and event
// are compared; any other condition in a binding is ignored. The change is sent even if no id
// matches.
void StandInBackend::postgresChange(const QString &topic, const QString &type, const QString &table,
                                    const QJsonObject &record, const QJsonObject &oldRecord) {
    const PhoenixMessage join = lastJoin(topic);
    QJsonArray ids;
    int id = 1;
    for (const QJsonValue &c :
         join.object().value(QLatin1String("config")).toObject().value(QLatin1String("postgres_changes")).toArray()) {
        const QJsonObject binding = c.toObject();
        const QString event = binding.value(QLatin1String("event")).toString();
        if (binding.value(QLatin1String("table")).toString() == table && (event == QLatin1String("*") || event == type)) {
            ids.append(77000 + id);
        }
        // Counts bindings that did not match as well, as the id stands for the position. If the
        // second of two bindings is the one that matches, the list holds 77002.
        ++id;
    }
    const QJsonObject data =
        postgresChangeData(type, table, record, oldRecord, QStringLiteral("2026-01-15T10:00:00Z"));
    send(topic, QStringLiteral("postgres_changes"), QJsonObject{{QStringLiteral("ids"), ids}, {QStringLiteral("data"), data}},
         {}, join.joinRef);
}

void StandInBackend::broadcast(const QString &topic, const QString &event, const QJsonValue &payload) {
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("broadcast")}, {QStringLiteral("event"), event}};
    // An undefined payload leaves the key out, while a null payload is sent as null.
    if (!payload.isUndefined()) {
        message.insert(QStringLiteral("payload"), payload);
    }
    send(topic, QStringLiteral("broadcast"), message, {}, lastJoin(topic).joinRef);
}

void StandInBackend::presenceState(const QString &topic, const QJsonObject &state) {
    send(topic, QStringLiteral("presence_state"), state, {}, lastJoin(topic).joinRef);
}

void StandInBackend::presenceDiff(const QString &topic, const QJsonObject &joins, const QJsonObject &leaves) {
    send(topic, QStringLiteral("presence_diff"),
         QJsonObject{{QStringLiteral("joins"), joins}, {QStringLiteral("leaves"), leaves}}, {}, lastJoin(topic).joinRef);
}

// Sends the event and changes nothing here: the socket stays open and the topic stays assigned to
// it. The same holds for channelClose().
void StandInBackend::channelError(const QString &topic) {
    send(topic, QStringLiteral("phx_error"), QJsonObject{}, {}, lastJoin(topic).joinRef);
}

void StandInBackend::channelClose(const QString &topic) {
    send(topic, QStringLiteral("phx_close"), QJsonObject{}, {}, lastJoin(topic).joinRef);
}

void StandInBackend::closeSockets() {
    // A copy, because abort() runs the disconnected handler, which removes the socket from
    // _sockets during the loop.
    const auto sockets = _sockets;
    for (QWebSocket *s : sockets) {
        s->abort();
    }
}

}  // namespace vantery::test
