#include "tests/support/stand_in_backend/realtime_broker.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

namespace vantery::test {

namespace {

StandInReply brokerRefusal(int status, const QString &code, const QString &description) {
    return StandInReply::json(status, QJsonObject{{QStringLiteral("errorCode"), code},
                                                  {QStringLiteral("errorDescription"), description}});
}

bool isHeaderLine(const QByteArray &v) { return !v.trimmed().isEmpty() && !v.contains('\r') && !v.contains('\n'); }

// The operations under sessions/{id}, with their methods.
bool knownSessionOperation(const QByteArray &method, const QString &operation) {
    static const QHash<QString, QByteArray> methods{
        {QString(), "GET"},
        {QStringLiteral("tracks/new"), "POST"},
        {QStringLiteral("tracks/update"), "PUT"},
        {QStringLiteral("tracks/close"), "PUT"},
        {QStringLiteral("renegotiate"), "PUT"},
        {QStringLiteral("datachannels/new"), "POST"},
        {QStringLiteral("datachannels/update"), "PUT"},
        {QStringLiteral("datachannels/close"), "PUT"},
        {QStringLiteral("datachannels/establish"), "POST"},
    };
    const auto it = methods.constFind(operation);
    return it != methods.cend() && *it == method;
}

QString newSessionToken() {
    QByteArray raw(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

RealtimeBroker::RealtimeBroker(const Auth &auth) : _auth(auth), _net(new QNetworkAccessManager(this)) {}

RealtimeBroker::~RealtimeBroker() = default;

void RealtimeBroker::setMediaService(const QUrl &base, const QString &secret) {
    _base = base;
    _secret = secret;
}

StandInReply RealtimeBroker::handle(const QString &rest, const StandInRequest &request, const Caller &caller) {
    // A signed-in user only: the anonymous key or the service key opens no media session.
    if (caller.role != QLatin1String("authenticated") || caller.userId.isEmpty()) {
        return brokerRefusal(401, QStringLiteral("unauthorized"), QStringLiteral("a signed-in user is required"));
    }
    const std::optional<Caller> key = _auth.callerOf(QString::fromLatin1(request.header("apikey")));
    if (!key || (key->role != QLatin1String("anon") && !key->service())) {
        return brokerRefusal(401, QStringLiteral("unauthorized"), QStringLiteral("a valid apikey is required"));
    }
    const QByteArray device = request.header("x-vantery-device");
    const QByteArray room = request.header("x-realtime-room");
    if (!isHeaderLine(device) || device.size() > 128) {
        return brokerRefusal(400, QStringLiteral("bad_request"), QStringLiteral("X-Vantery-Device is required"));
    }
    if (!isHeaderLine(room) || room.size() > 128) {
        return brokerRefusal(400, QStringLiteral("bad_request"), QStringLiteral("X-Realtime-Room is required"));
    }
    if (request.body.size() > kMaxBody) {
        return brokerRefusal(413, QStringLiteral("payload_too_large"), QStringLiteral("the request body is too large"));
    }
    if (!_base.isValid()) {
        return brokerRefusal(503, QStringLiteral("service_unavailable"), QStringLiteral("no media service"));
    }
    const Grant claim{caller.userId, QString::fromUtf8(device), QString::fromUtf8(room), {}};
    const QStringList parts = rest.split(u'/');
    const bool iceServers = parts == QStringList{QStringLiteral("generate-ice-servers")} && request.method == "POST";
    if (iceServers ||
        (parts == QStringList{QStringLiteral("sessions"), QStringLiteral("new")} && request.method == "POST")) {
        // Media, and the relay credentials that reach it, only for a live call the caller is
        // in, and only in that call's room.
        if (_roomCheck && !_roomCheck(claim.userId, claim.device, claim.room)) {
            return brokerRefusal(403, QStringLiteral("not_in_call"),
                                 QStringLiteral("the room is no live call the caller has joined"));
        }
        if (!iceServers) {
            int live = 0;
            int everywhere = 0;
            for (auto it = _grants.cbegin(); it != _grants.cend(); ++it) {
                // A device's earlier session lives on until its connection ends or its member
                // leaves, as a reconnecting device's does: it counts too.
                const bool mine = it->userId == claim.userId && !_ended.contains(it.key());
                live += mine && it->room == claim.room;
                everywhere += mine;
            }
            // Bounded in each room and over all rooms: calls of one's own making are no way round.
            if (live >= kMaxSessionsPerMember || everywhere >= kMaxSessionsPerMemberOverall)
                return brokerRefusal(429, QStringLiteral("too_many_sessions"),
                                     QStringLiteral("the member keeps as many media sessions as it may"));
        }
        return forward(request.method, rest, {}, claim, !iceServers);
    }
    if (parts.size() < 2 || parts[0] != QLatin1String("sessions") || parts[1].isEmpty() ||
        !knownSessionOperation(request.method, parts.mid(2).join(u'/'))) {
        return brokerRefusal(404, QStringLiteral("not_found"), QStringLiteral("no such operation"));
    }
    // A session is used only by whom it was made for, in its room, with its token.
    const auto grant = _grants.constFind(parts[1]);
    const QByteArray token = request.header("x-realtime-session-token");
    if (grant == _grants.cend() || token.isEmpty() || QString::fromLatin1(token) != grant->token ||
        grant->userId != claim.userId || grant->device != claim.device || grant->room != claim.room) {
        return brokerRefusal(403, QStringLiteral("forbidden"), QStringLiteral("the session is not yours"));
    }
    if (_ended.contains(parts[1])) {
        return brokerRefusal(403, QStringLiteral("session_ended"),
                             QStringLiteral("the session's member has left the call"));
    }
    if (_roomCheck && !_roomCheck(claim.userId, claim.device, claim.room)) {
        return brokerRefusal(403, QStringLiteral("not_in_call"),
                             QStringLiteral("the room is no live call the caller has joined"));
    }
    if (auto refused = checkNamedSessions(parts.mid(2).join(u'/'), request.body, claim, parts[1])) return *refused;
    return forward(request.method, rest, request.body, claim, false);
}

std::optional<StandInReply> RealtimeBroker::checkNamedSessions(const QString &operation, const QByteArray &body,
                                                               const Grant &claim, const QString &sessionId) const {
    const char *list = operation == QLatin1String("tracks/new")         ? "tracks"
                       : operation == QLatin1String("datachannels/new") ? "dataChannels"
                                                                        : nullptr;
    if (!list) return std::nullopt;
    // A body the service cannot read is its to refuse; here only the sessions it names count.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    QJsonArray named = o.value(QLatin1String(list)).toArray();
    if (o.value(QLatin1String("dataChannel")).isObject()) named.append(o.value(QLatin1String("dataChannel")));
    for (const QJsonValue &v : std::as_const(named)) {
        const QJsonObject t = v.toObject();
        if (_channelCheck && t.contains(QLatin1String("dataChannelName")) &&
            !_channelCheck(sessionId, t.value(QLatin1String("dataChannelName")).toString(),
                           t.value(QLatin1String("location")).toString())) {
            return brokerRefusal(403, QStringLiteral("forbidden"),
                                 QStringLiteral("dataChannels: the channel named is not this session's to use"));
        }
        if (t.value(QLatin1String("location")).toString() != QLatin1String("remote")) continue;
        const QString publisher = t.value(QLatin1String("sessionId")).toString();
        const auto it = _grants.constFind(publisher);
        if (it == _grants.cend() || it->room != claim.room || _ended.contains(publisher)) {
            return brokerRefusal(
                403, QStringLiteral("forbidden"),
                QStringLiteral("%1: the session named is not one of this room").arg(QLatin1String(list)));
        }
    }
    return std::nullopt;
}

void RealtimeBroker::endSession(const QString &sessionId) {
    if (!_grants.contains(sessionId) || _ended.contains(sessionId)) return;
    _ended.insert(sessionId);
    // Off the write that ended it: the media service's drop closes connections.
    QTimer::singleShot(0, this, [this, sessionId] {
        if (_endHook) _endHook(sessionId);
    });
}

StandInReply RealtimeBroker::forward(const QByteArray &method, const QString &path, const QByteArray &body,
                                     const Grant &claim, bool mintToken) {
    QUrl url = _base;
    url.setPath(_base.path() + u'/' + path);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + _secret.toUtf8());
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    StandInReply reply;
    QPointer<RealtimeBroker> self(this);
    reply.later = [self, request, method, body, claim, mintToken](std::function<void(StandInReply)> send) {
        if (!self) return send(brokerRefusal(503, QStringLiteral("service_unavailable"), QStringLiteral("the broker stopped")));
        QNetworkReply *r = self->_net->sendCustomRequest(request, method, body);
        QObject::connect(r, &QNetworkReply::finished, self, [self, r, send, claim, mintToken] {
            r->deleteLater();
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 0) {
                send(brokerRefusal(502, QStringLiteral("bad_gateway"), QStringLiteral("the media service did not answer")));
                return;
            }
            const QByteArray answer = r->read(kMaxBody + 1);
            if (answer.size() > kMaxBody) {
                send(brokerRefusal(502, QStringLiteral("bad_gateway"), QStringLiteral("the media service's answer is too large")));
                return;
            }
            StandInReply out = StandInReply::text(status, answer, "application/json");
            const QString sessionId = QJsonDocument::fromJson(answer).object().value(QLatin1String("sessionId")).toString();
            if (mintToken && status / 100 == 2 && !sessionId.isEmpty()) {
                Grant g = claim;
                g.token = newSessionToken();
                self->_grants.insert(sessionId, g);
                if (self->_hook) self->_hook(g, sessionId);
                out.headers.append({"X-Realtime-Session-Token", g.token.toLatin1()});
            }
            send(out);
        });
    };
    return reply;
}

}  // namespace vantery::test
