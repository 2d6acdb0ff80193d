#include "vantery/features/calls/transport/http_broker_client.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QCoroFuture>

#include "vantery/features/calls/transport/broker_json.h"

namespace vantery::calls {

using broker::BrokerFormatError;
using broker::DataChannelsRequest;
using broker::DataChannelsResponse;
using broker::EstablishDataChannelsRequest;
using broker::EstablishDataChannelsResponse;
using broker::IceServersResponse;
using broker::NewSessionResponse;
using broker::RenegotiateRequest;
using broker::RenegotiateResponse;
using broker::RtcIceServer;
using broker::SessionState;
using broker::TracksRequest;
using broker::TracksResponse;
using broker::UpdateTracksRequest;
using broker::CloseTracksRequest;

struct HttpBrokerClient::State {
    BrokerOptions options;
    QString roomId;
    std::unique_ptr<QNetworkAccessManager> net = std::make_unique<QNetworkAccessManager>();
    QHash<QString, QString> tokens;
    QSet<QNetworkReply *> inFlight;
    bool disposed = false;
};

namespace {

using State = HttpBrokerClient::State;

struct Response {
    int status = 0;
    QJsonObject object;
    QList<QNetworkReply::RawHeaderPair> headers;
};

const QString kDisposed = QStringLiteral("HttpBrokerClient has been disposed.");

void throwIfDisposed(const State &s) {
    if (s.disposed) throw BrokerStateError(kDisposed);
}

// The task's outcome, or a BrokerTimeoutException once the deadline passes first (the task is
// left to finish on its own; its late outcome is dropped).
template <class T>
QCoro::Task<T> untilDeadline(QCoro::Task<T> task, QDeadlineTimer deadline, QString operation, std::chrono::milliseconds limit) {
    auto promise = std::make_shared<QPromise<T>>();
    auto settled = std::make_shared<bool>(false);
    promise->start();
    QFuture<T> future = promise->future();
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<QPromise<T>> p, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        try {
            T value = co_await std::move(t);
            if (!*done) {
                *done = true;
                p->addResult(std::move(value));
                p->finish();
            }
        } catch (...) {
            if (!*done) {
                *done = true;
                p->setException(std::current_exception());
                p->finish();
            }
        }
    };
    runner(std::move(task), promise, settled);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [promise, settled, operation, limit] {
        if (*settled) return;
        *settled = true;
        promise->setException(std::make_exception_ptr(BrokerTimeoutException(operation, limit)));
        promise->finish();
    });
    timer.start(std::max<qint64>(0, deadline.remainingTime()));
    T result = co_await future;
    co_return result;
}

bool reserved(const QString &name) {
    return name.compare(QLatin1String("X-Realtime-Room"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("X-Realtime-Session-Token"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("Accept"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
}

QUrl callUrl(const QUrl &base, const QStringList &segments) {
    QUrl url = base;
    QStringList parts;
    for (const QString &p : base.path(QUrl::FullyDecoded).split(u'/')) {
        if (!p.isEmpty()) parts << QString::fromLatin1(QUrl::toPercentEncoding(p));
    }
    for (const QString &p : segments) parts << QString::fromLatin1(QUrl::toPercentEncoding(p));
    url.setPath(u'/' + parts.join(u'/'), QUrl::StrictMode);
    return url;
}

std::exception_ptr errorFor(int status, const std::optional<QString> &code, const std::optional<QString> &description,
                            const QString &operation) {
    if (status == 401) return std::make_exception_ptr(BrokerUnauthorizedException(operation, status, code, description));
    if (status == 403) return std::make_exception_ptr(BrokerForbiddenException(operation, status, code, description));
    if (status == 410 || code == QStringLiteral("session_error")) {
        return std::make_exception_ptr(SessionGoneException(operation, status, code, description));
    }
    return std::make_exception_ptr(BrokerResponseException(operation, status, code, description));
}

std::optional<QString> stringAt(const std::optional<QJsonObject> &o, const char *key) {
    if (!o) return std::nullopt;
    const QJsonValue v = o->value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// One exchange on the wire, within the deadline and the answer cap.
QCoro::Task<Response> exchange(std::shared_ptr<State> s, QNetworkRequest request, QByteArray method, QByteArray body,
                               QString operation, QDeadlineTimer deadline) {
    QPointer<QNetworkReply> reply = s->net->sendCustomRequest(request, method, body);
    s->inFlight.insert(reply.data());
    auto finished = std::make_shared<QPromise<void>>();
    finished->start();
    QFuture<void> done = finished->future();
    bool timedOut = false;
    bool tooLarge = false;
    QByteArray data;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&tooLarge, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > HttpBrokerClient::kMaxAnswerBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&data, &tooLarge, reply] {
        data += reply->read(HttpBrokerClient::kMaxAnswerBytes + 1 - data.size());
        if (data.size() > HttpBrokerClient::kMaxAnswerBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished->finish(); });
    timer.start(std::max<qint64>(0, deadline.remainingTime()));
    co_await done;
    timer.stop();
    s->inFlight.remove(reply.data());
    Response r;
    if (!reply) throw BrokerNetworkException(operation);
    reply->disconnect();
    reply->deleteLater();
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (timedOut) throw BrokerTimeoutException(operation, s->options.requestTimeout);
    if (tooLarge) {
        throw BrokerProtocolException(operation, r.status,
                                      QStringLiteral("Response body is larger than %1 bytes.").arg(HttpBrokerClient::kMaxAnswerBytes));
    }
    if (r.status == 0) throw BrokerNetworkException(operation);
    if (!tooLarge && data.size() <= HttpBrokerClient::kMaxAnswerBytes) {
        data += reply->read(HttpBrokerClient::kMaxAnswerBytes + 1 - data.size());
    }
    if (data.size() > HttpBrokerClient::kMaxAnswerBytes) {
        throw BrokerProtocolException(operation, r.status,
                                      QStringLiteral("Response body is larger than %1 bytes.").arg(HttpBrokerClient::kMaxAnswerBytes));
    }
    r.headers = reply->rawHeaderPairs();
    std::optional<QJsonObject> object;
    if (!data.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(data).toUtf8());
        if (doc.isObject()) object = doc.object();
    }
    const std::optional<QString> code = stringAt(object, "errorCode");
    const std::optional<QString> description = stringAt(object, "errorDescription");
    if (r.status < 200 || r.status > 299 || code == QStringLiteral("session_error")) {
        std::rethrow_exception(errorFor(r.status, code, description, operation));
    }
    if (!object && !data.isEmpty()) {
        throw BrokerProtocolException(operation, r.status, QStringLiteral("Response body is not a JSON object."));
    }
    r.object = object.value_or(QJsonObject());
    co_return r;
}

QCoro::Task<BrokerHeaders> fetchHeaders(std::shared_ptr<State> s) {
    QCoro::Task<BrokerHeaders> fetching = s->options.headers();
    BrokerHeaders headers = co_await std::move(fetching);
    co_return headers;
}

QCoro::Task<Response> send(std::shared_ptr<State> s, QByteArray method, QStringList segments, QString operation,
                           std::optional<QJsonObject> body, std::optional<QString> sessionId) {
    throwIfDisposed(*s);
    // The limit covers the header function too: a token refresh that hangs is this request's.
    const QDeadlineTimer deadline(s->options.requestTimeout);
    BrokerHeaders extra;
    if (s->options.headers) {
        QCoro::Task<BrokerHeaders> fetching = untilDeadline(fetchHeaders(s), deadline, operation, s->options.requestTimeout);
        extra = co_await std::move(fetching);
    }
    throwIfDisposed(*s);
    QNetworkRequest request(callUrl(s->options.baseUri, segments));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : extra) {
        if (!reserved(name)) request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-Realtime-Room", s->roomId.toUtf8());
    if (sessionId) {
        if (const auto t = s->tokens.constFind(*sessionId); t != s->tokens.cend()) {
            request.setRawHeader("X-Realtime-Session-Token", t->toUtf8());
        }
    }
    QByteArray payload;
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    QCoro::Task<Response> exchanging = exchange(s, request, method, payload, operation, deadline);
    Response r = co_await std::move(exchanging);
    co_return r;
}

QCoro::Task<Response> sessionCall(std::shared_ptr<State> s, QByteArray method, QString sessionId, QStringList rest,
                                  std::optional<QJsonObject> body, QString operation = {}) {
    if (sessionId.isEmpty()) throw BrokerArgumentError(QStringLiteral("sessionId"), QStringLiteral("must not be empty"));
    if (operation.isEmpty()) operation = rest.join(u'/');
    QStringList segments{QStringLiteral("sessions"), sessionId};
    segments += rest;
    QCoro::Task<Response> sending = send(s, method, segments, operation, std::move(body), sessionId);
    Response r = co_await std::move(sending);
    co_return r;
}

template <class T>
T parse(const QString &operation, const Response &r, T (*reader)(const QJsonObject &)) {
    try {
        return reader(r.object);
    } catch (const BrokerFormatError &e) {
        throw BrokerProtocolException(operation, r.status, e.message());
    }
}

}  // namespace

HttpBrokerClient::HttpBrokerClient(BrokerOptions options, QString roomId) : _state(std::make_shared<State>()) {
    if (roomId.isEmpty() || roomId.contains(u'\r') || roomId.contains(u'\n')) {
        throw BrokerArgumentError(QStringLiteral("roomId"), QStringLiteral("must be a non-empty line"));
    }
    _state->options = std::move(options);
    _state->roomId = std::move(roomId);
}

HttpBrokerClient::~HttpBrokerClient() { dispose(); }

QCoro::Task<NewSessionResponse> HttpBrokerClient::newSession() {
    auto s = _state;
    const QString op = QStringLiteral("sessions/new");
    QCoro::Task<Response> sending = send(s, "POST", {QStringLiteral("sessions"), QStringLiteral("new")}, op, std::nullopt, std::nullopt);
    const Response r = co_await std::move(sending);
    const QJsonValue id = r.object.value(QLatin1String("sessionId"));
    const QJsonValue code = r.object.value(QLatin1String("errorCode"));
    if (!id.isString() && code.isString()) {
        const QJsonValue description = r.object.value(QLatin1String("errorDescription"));
        throw BrokerResponseException(op, r.status, code.toString(),
                                      description.isString() ? std::optional<QString>(description.toString()) : std::nullopt);
    }
    NewSessionResponse response = parse(op, r, &NewSessionResponse::fromJson);
    for (const auto &[name, value] : r.headers) {
        if (QString::fromLatin1(name).compare(QLatin1String("X-Realtime-Session-Token"), Qt::CaseInsensitive) == 0 &&
            !value.isEmpty()) {
            s->tokens.insert(response.sessionId, QString::fromUtf8(value));
        }
    }
    co_return response;
}

QCoro::Task<QList<RtcIceServer>> HttpBrokerClient::getIceServers() {
    const QString op = QStringLiteral("generate-ice-servers");
    QCoro::Task<Response> sending = send(_state, "POST", {op}, op, std::nullopt, std::nullopt);
    const Response r = co_await std::move(sending);
    co_return toRtcIceServers(parse(op, r, &IceServersResponse::fromJson));
}

QCoro::Task<SessionState> HttpBrokerClient::getSessionState(QString sessionId) {
    QCoro::Task<Response> sending = sessionCall(_state, "GET", sessionId, {}, std::nullopt, QStringLiteral("sessions/{id}"));
    const Response r = co_await std::move(sending);
    co_return parse(QStringLiteral("sessions/{id}"), r, &SessionState::fromJson);
}

#define VANTERY_SESSION_CALL(Method, Result, Request, Verb, A, B)                                                    \
    QCoro::Task<Result> HttpBrokerClient::Method(QString sessionId, Request request) {                            \
        QCoro::Task<Response> sending = sessionCall(_state, Verb, sessionId, {QStringLiteral(A), QStringLiteral(B)}, \
                                                    request.toJson());                                             \
        const Response r = co_await std::move(sending);                                                            \
        co_return parse(QStringLiteral(A "/" B), r, &Result::fromJson);                                            \
    }

VANTERY_SESSION_CALL(newTracks, TracksResponse, TracksRequest, "POST", "tracks", "new")
VANTERY_SESSION_CALL(updateTracks, TracksResponse, UpdateTracksRequest, "PUT", "tracks", "update")
VANTERY_SESSION_CALL(closeTracks, TracksResponse, CloseTracksRequest, "PUT", "tracks", "close")
VANTERY_SESSION_CALL(newDataChannels, DataChannelsResponse, DataChannelsRequest, "POST", "datachannels", "new")
VANTERY_SESSION_CALL(updateDataChannels, DataChannelsResponse, DataChannelsRequest, "PUT", "datachannels", "update")
VANTERY_SESSION_CALL(closeDataChannels, DataChannelsResponse, DataChannelsRequest, "PUT", "datachannels", "close")
VANTERY_SESSION_CALL(establishDataChannels, EstablishDataChannelsResponse, EstablishDataChannelsRequest, "POST",
                     "datachannels", "establish")
#undef VANTERY_SESSION_CALL

QCoro::Task<RenegotiateResponse> HttpBrokerClient::renegotiate(QString sessionId, RenegotiateRequest request) {
    QCoro::Task<Response> sending = sessionCall(_state, "PUT", sessionId, {QStringLiteral("renegotiate")}, request.toJson());
    const Response r = co_await std::move(sending);
    co_return parse(QStringLiteral("renegotiate"), r, &RenegotiateResponse::fromJson);
}

void HttpBrokerClient::forgetSession(const QString &sessionId) { _state->tokens.remove(sessionId); }

void HttpBrokerClient::dispose() {
    State &s = *_state;
    if (s.disposed) return;
    s.disposed = true;
    s.tokens.clear();
    // Each request in flight ends now, as a network failure of its caller.
    const QSet<QNetworkReply *> replies = s.inFlight;
    for (QNetworkReply *r : replies) r->abort();
    s.net.release()->deleteLater();
}

bool HttpBrokerClient::hasToken(const QString &sessionId) const { return _state->tokens.contains(sessionId); }
bool HttpBrokerClient::disposed() const { return _state->disposed; }

}  // namespace vantery::calls
