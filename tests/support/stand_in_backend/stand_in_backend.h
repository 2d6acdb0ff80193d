#pragma once

// A stand-in for the hosted backend, for tests: one loopback port that speaks HTTP/1.1
// (auth, REST, functions, storage) and upgrades "/realtime/v1/websocket" to a WebSocket
// speaking the Phoenix channel protocol. The app is simply pointed at url().
//
// HTTP
//   StandInBackend backend;                       // listens on 127.0.0.1, a free port
//   backend.on("POST", "/auth/v1/token", StandInReply::json(200, session));
//   backend.on("GET", "/rest/v1/items", [](const StandInRequest &r) {
//       return StandInReply::json(200, QJsonArray{...});
//   });
//   backend.on("POST", "/auth/v1/token", matcher, reply);   // only where matcher(request)
//   Routes match on method and exact path (query not included); the route added last wins.
//   An unmatched request gets 404 {"message":"no stand-in route"}.
//   backend.requests() / requestsTo("POST", "/auth/v1/token"): every request with its
//   query, headers (names lower-cased) and body, in arrival order (WebSocket upgrades too).
//   Faults on a reply: .delayMs (answer after a few real ms), .drop (act, then close the
//   connection without an answer), .cutBody (announce the full length, send half, close);
//   any status, headers and body. A HEAD request gets the headers of the reply and no body.
//
// Realtime (Phoenix, vsn 1.0.0 or 2.0.0, whose frames are arrays and whose broadcasts are
// binary; an upgrade asking for another version gets 403)
//   backend.phoenixLog(): every message the app sent (heartbeats included) in order.
//   By default a phx_join is answered ok with ids for its postgres_changes and followed by
//   the system message "Subscribed to PostgreSQL"; heartbeats, phx_leave and presence
//   pushes are answered ok. Switch off with setAutoJoin(false) / setConfirmPostgres(false)
//   and answer by hand with reply(...).
//   send(topic, event, payload) pushes any message; postgresChange(), broadcast(),
//   presenceState(), presenceDiff(), channelError() (phx_error), channelClose() (phx_close)
//   are shorthands addressed to the channel's current join. closeSockets() cuts every socket.
//   Topics are the wire topics: "realtime:" + the app's topic.
//
// Hooks for a stateful server built on this one (see world_backend.h): setFallback()
// answers requests no route matches; setPhoenixHook() sees every Phoenix message first
// (returning true stops the automatic answers); sendToSocket() addresses one socket.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTimer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace vantery::test {

struct StandInRequest {
    QByteArray method;
    QByteArray version;  // "HTTP/1.1", as the request line says
    QString path;       // decoded path, no query
    QByteArray rawQuery;  // as sent
    QHash<QByteArray, QByteArray> headers;  // lower-cased names
    QByteArray body;
    QString peer;  // the connection's remote address

    QUrlQuery query() const { return QUrlQuery(QString::fromUtf8(rawQuery)); }
    QString queryValue(const QString &key) const { return query().queryItemValue(key, QUrl::FullyDecoded); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QJsonObject json() const;
};

struct StandInReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    bool drop = false;
    bool cutBody = false;
    // Act, send the headers and less body than announced, then close. Unlike `drop`, the
    // client has begun to read an answer, so Qt's HTTP stack does not send the request again.
    bool loseAnswer = false;
    // An answer that comes later (a handler that waits on other work): called once with the
    // function that sends the real reply.
    std::function<void(std::function<void(StandInReply)>)> later;

    static StandInReply json(int status, const QJsonValue &body);
    static StandInReply text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
};

struct PhoenixMessage {
    QString topic;
    QString event;
    QJsonValue payload;
    QString ref;
    QString joinRef;
    QJsonObject object() const { return payload.toObject(); }
};

class StandInBackend : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<StandInReply(const StandInRequest &)>;
    using Matcher = std::function<bool(const StandInRequest &)>;

    StandInBackend();
    ~StandInBackend() override;

    QUrl url() const;  // http://127.0.0.1:<port>
    // Moves to `port` on the loopback address (before any client connects); false when taken.
    bool listenOn(quint16 port);

    void on(const QByteArray &method, const QString &path, Handler handler);
    void on(const QByteArray &method, const QString &path, StandInReply reply);
    void on(const QByteArray &method, const QString &path, Matcher matcher, Handler handler);
    void on(const QByteArray &method, const QString &path, Matcher matcher, StandInReply reply);
    void clearRoutes();
    // Answers every request that no route matches.
    void setFallback(Handler handler) { _fallback = std::move(handler); }
    // Sees a request's head (no body yet) that no route takes: an answer refuses it before its
    // body is read (the body is dropped as it arrives, never kept).
    using HeadCheck = std::function<std::optional<StandInReply>(const StandInRequest &head)>;
    void setHeadCheck(HeadCheck check) { _headCheck = std::move(check); }
    // The largest body a request may announce (413 and the connection closed past it).
    void setBodyLimit(std::function<qint64(const StandInRequest &head)> limit) { _bodyLimit = std::move(limit); }

    // The HTTP side's bounds, as a gateway's: a head past kMaxHeadBytes (431), a malformed or
    // doubled length or a transfer coding (400), a body past the limit (413) are answered and
    // the connection closed. A peer that reads nothing while more than kMaxPendingWrite bytes
    // wait for it, beyond the largest frame that may still wait, loses its connection: one large
    // frame on its way to a peer that reads is not a backlog.
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;
    static constexpr qint64 kMaxBodyBytes = 32 * 1024 * 1024;
    // What of a refused body is still read, so that the refusal reaches its sender.
    static constexpr qint64 kMaxRefusedDrainBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxPendingWrite = 4 * 1024 * 1024;
    static constexpr int kMaxConnectionsPerAddress = 1024;
    // Connections over all addresses stay this many descriptors below the process's limit (read
    // at start): the rest is the server's own (files, its threads' wakeups, media), so running out
    // refuses a connection and never ends the process.
    static constexpr int kReservedDescriptors = 256;
    // The connections held at once, over all addresses (and so from one): below the limit above.
    int maxConnections() const { return _maxConnections; }
    // The bodies one address may have announced and not yet sent in full, over all its
    // connections (429 and the connection closed past it): a few of the largest objects.
    static constexpr qint64 kMaxInFlightBytesPerAddress = 1024LL * 1024 * 1024;
    // An HTTP connection idle this long, and a realtime socket that sends nothing (not even a
    // heartbeat) this long, is closed; 0: never (tests on a fake clock send no heartbeats).
    int idleMs = 0;
    int socketIdleMs = 0;
    int httpConnections() const { return int(_connections.size()); }
    // The body bytes announced by the requests whose bodies are still on their way.
    qint64 bodyBytesAwaited() const {
        qint64 n = 0;
        for (const Connection &c : _connections) n += c.head ? c.bodyLength : 0;
        return n;
    }
    int socketsDroppedForBacklog() const { return _droppedForBacklog; }

    // The realtime socket's bounds: a message over kMaxRealtimeMessage bytes, or a broadcast
    // whose frame is over kMaxBroadcastBytes, closes the connection (1009, too much data), as
    // the service drops a client past its limits. The app's own frames are a few kilobytes.
    static constexpr qint64 kMaxRealtimeMessage = 1 << 20;
    static constexpr qint64 kMaxBroadcastBytes = 256 * 1024;
    int socketsDroppedForSize() const { return _droppedForSize; }
    // Closes a connection that sent something past those bounds in another form (presence).
    void closeForSize(int socketId);

    using PhoenixHook = std::function<bool(int socketId, const PhoenixMessage &)>;
    void setPhoenixHook(PhoenixHook hook) { _phoenixHook = std::move(hook); }
    void setSocketClosedHook(std::function<void(int socketId)> hook) { _socketClosedHook = std::move(hook); }
    // Told when an answer held back by a planned delay goes out: "<method> <path>".
    std::function<void(const QString &)> lateAnswerTrace;
    void sendToSocket(int socketId, const QString &topic, const QString &event, const QJsonValue &payload,
                      const QString &ref = {}, const QString &joinRef = {});
    // The same with the payload already as JSON text: one change sent to many channels is
    // written out once.
    void sendJsonToSocket(int socketId, const QString &topic, const QString &event, const QByteArray &payloadJson,
                          const QString &ref = {}, const QString &joinRef = {});
    // Whether the socket speaks the 2.0.0 arrays (its broadcasts go out as binary frames).
    bool sendsArrays(int socketId) const;

    const QList<StandInRequest> &requests() const { return _requests; }
    // Forgets the requests and realtime messages seen so far (a long run keeps no history).
    void clearLogs() {
        _requests.clear();
        _phoenix.clear();
        _phoenixSizes.clear();
        _requestBytes = 0;
        _phoenixBytes = 0;
    }
    // The requests and realtime messages kept: the latest `entries` of each and at most `bytes`
    // of their bodies; older ones are forgotten first. A refused request keeps no body.
    void setLogLimits(int entries, qint64 bytes) {
        _logEntries = entries;
        _logBytes = bytes;
    }
    QList<StandInRequest> requestsTo(const QByteArray &method, const QString &path) const;

    // Realtime.
    const QList<PhoenixMessage> &phoenixLog() const { return _phoenix; }
    QList<PhoenixMessage> phoenixMessages(const QString &event, const QString &topic = {}) const;
    int openSockets() const;
    int socketsAccepted() const { return _socketsAccepted; }
    void setAutoJoin(bool on) { _autoJoin = on; }
    void setConfirmPostgres(bool on) { _confirmPostgres = on; }
    void setAutoHeartbeat(bool on) { _autoHeartbeat = on; }

    void send(const QString &topic, const QString &event, const QJsonValue &payload, const QString &ref = {},
              const QString &joinRef = {});
    void reply(const PhoenixMessage &to, const QString &status, const QJsonObject &response = {});
    // The last join of `topic`, or an empty message.
    PhoenixMessage lastJoin(const QString &topic) const;
    void confirmPostgres(const QString &topic);
    void postgresChange(const QString &topic, const QString &type, const QString &table, const QJsonObject &record,
                        const QJsonObject &oldRecord = {});
    void broadcast(const QString &topic, const QString &event, const QJsonValue &payload);
    void presenceState(const QString &topic, const QJsonObject &state);
    void presenceDiff(const QString &topic, const QJsonObject &joins, const QJsonObject &leaves);
    void channelError(const QString &topic);
    void channelClose(const QString &topic);
    void closeSockets();

Q_SIGNALS:
    void requestReceived();
    void phoenixReceived();

private:
    struct Route {
        QByteArray method;
        QString path;
        Matcher matcher;
        Handler handler;
    };
    // One HTTP connection: what it sent that is not read yet.
    struct Connection {
        QByteArray buffer;
        std::optional<StandInRequest> head;  // parsed, its body still arriving
        qint64 bodyLength = 0;
        qint64 discard = 0;  // body bytes of a refused request still to drop
        bool ending = false;  // closes once its last answer is out
        qint64 lastActive = 0;  // ms since the epoch
    };
    void onNewConnection();
    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const StandInReply &reply, bool headOnly = false, bool closes = false);
    void onWebSocket();
    bool dropOversized(QWebSocket *socket, qint64 size, bool broadcast);
    void onPhoenixText(QWebSocket *socket, const QString &text);
    void onPhoenixBinary(QWebSocket *socket, const QByteArray &frame);
    void onPhoenix(QWebSocket *socket, const PhoenixMessage &m, qint64 size);
    void dispatch(QTcpSocket *socket, StandInRequest req);
    void refuse(QTcpSocket *socket, int status, const QByteArray &reason, qint64 drain = 0);
    void logRequest(StandInRequest req);
    // Closes a peer that does not read what waits for it; false while it keeps up.
    bool dropBacklogged(QObject *closer, qint64 pending);
    void sweepIdle();
    void autoAnswer(QWebSocket *socket, const PhoenixMessage &m);
    void sendOn(QWebSocket *socket, const QString &topic, const QString &event, const QJsonValue &payload,
                const QString &ref, const QString &joinRef);
    QWebSocket *socketFor(const QString &topic) const;

    std::unique_ptr<QTcpServer> _server;
    std::unique_ptr<QWebSocketServer> _ws;
    QList<Route> _routes;
    Handler _fallback;
    PhoenixHook _phoenixHook;
    std::function<void(int)> _socketClosedHook;
    QHash<QWebSocket *, int> _socketIds;
    QHash<int, QWebSocket *> _socketsById;
    int _nextSocketId = 1;
    QList<StandInRequest> _requests;
    QHash<QTcpSocket *, Connection> _connections;
    HeadCheck _headCheck;
    std::function<qint64(const StandInRequest &)> _bodyLimit;
    int _logEntries = 20000;
    qint64 _logBytes = 256 * 1024 * 1024;
    qint64 _requestBytes = 0;
    qint64 _phoenixBytes = 0;
    QList<qint64> _phoenixSizes;
    int _droppedForBacklog = 0;
    QSet<QObject *> _closing;
    bool _trimPending = false;
    QHash<QObject *, qint64> _lastFrameBytes;
    QHash<QWebSocket *, qint64> _lastHeard;  // ms since the epoch
    std::unique_ptr<QTimer> _idleSweep;
    QList<QWebSocket *> _sockets;
    int _maxConnections = kMaxConnectionsPerAddress;
    QSet<QWebSocket *> _arrayFrames;  // sockets on protocol 2.0.0
    QList<PhoenixMessage> _phoenix;
    QHash<QString, QWebSocket *> _topicSocket;
    bool _autoJoin = true;
    bool _confirmPostgres = true;
    bool _autoHeartbeat = true;
    int _droppedForSize = 0;
    int _socketsAccepted = 0;
    int _nextServerRef = 1000;
};

}  // namespace vantery::test
