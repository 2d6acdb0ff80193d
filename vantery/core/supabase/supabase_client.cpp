/*
 * Sets up the auth and realtime clients from one set of options, then turns procedure, function
 * and storage calls into HTTP requests. Such a call takes its URL from serviceUrl() and its
 * headers from serviceHeaders(), goes out through sendHttp(), and throws its service's kind of
 * error when the status is not ok. Signals tie the two clients together: auth changes hand the new
 * token to realtime, and a channel closed by the service is reported back to auth.
 */
#include "vantery/core/supabase/supabase_client.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrlQuery>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/abort_signal.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/models/json/json_bounds.h"
#include "vantery/core/supabase/answer_texts.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/error_mapping.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/core/supabase/session_storage.h"

namespace vantery {

SupabaseClient::SupabaseClient(SupabaseClientOptions options, QObject *parent)
    : QObject(parent), _o(std::move(options)) {
    // Defaults go into _o before the parts below copy from it, so auth and realtime share one
    // timer factory, and auth gets the same HTTP client that sendHttp() uses.
    if (!_o.http) {
        _o.http = std::make_shared<QtHttpClient>();
    }
    if (!_o.timers) {
        _o.timers = systemTimerFactory();
    }
    if (!_o.now) {
        _o.now = systemNow;
    }
    HttpHeaders extra;
    for (auto it = _o.headers.cbegin(); it != _o.headers.cend(); ++it) {
        extra.append({it.key().toUtf8(), it.value().toUtf8()});
    }
    AuthClient::Options auth;
    auth.baseUrl = _o.url;
    auth.anonKey = _o.anonKey;
    auth.extraHeaders = extra;
    auth.http = _o.http;
    auth.storage = _o.storage;
    auth.timers = _o.timers;
    auth.now = _o.now;
    auth.autoRefresh = _o.autoRefreshToken;
    _auth = std::make_unique<AuthClient>(std::move(auth));

    RealtimeClient::Options rt;
    rt.baseUrl = _o.url;
    rt.anonKey = _o.anonKey;
    rt.headers = extra;
    rt.timers = _o.timers;
    _realtime = std::make_unique<RealtimeClient>(std::move(rt));

    // A channel the service closed may be a session it ended ("sign out everywhere"): checked now,
    // not at the next request, which an open screen that asks nothing may not make for a minute.
    connect(_realtime.get(), &RealtimeClient::channelClosedByService, _auth.get(), [this] { _auth->sessionRefused(); });
    // Every new access token goes to the socket and on to each joined channel.
    connect(_auth.get(), &AuthClient::authStateChanged, this, [this](AuthChangeEvent event) {
        // On sign-out the token is cleared before the hold is lifted. On other events the hold is
        // set before the token is handed over, so the token of a session that still owes its
        // second factor arrives at a client already held back. Without a current session, such an
        // event changes nothing.
        if (event == AuthChangeEvent::SignedOut) {
            _realtime->setAuth(std::nullopt);
            _realtime->setHeldBack(false);
        } else if (const auto &s = _auth->currentSession()) {
            _realtime->setHeldBack(s->owesSecondFactor());
            _realtime->setAuth(s->accessToken);
        }
    });
}

SupabaseClient::~SupabaseClient() = default;

// The bearer token is asked of auth at each call, so headers built earlier may carry an older
// token; build them right before sending.
HttpHeaders SupabaseClient::serviceHeaders() const {
    HttpHeaders h;
    for (auto it = _o.headers.cbegin(); it != _o.headers.cend(); ++it) {
        h.append({it.key().toUtf8(), it.value().toUtf8()});
    }
    h.append({"apikey", _o.anonKey.toUtf8()});
    h.append({"Authorization", "Bearer " + _auth->bearerToken().toUtf8()});
    return h;
}

// Strict mode takes the path as already percent-encoded, so callers encode names first: the
// procedure "a b" must arrive as "a%20b". The base URL's own path is kept in front.
QUrl SupabaseClient::serviceUrl(const QString &path) const {
    QUrl url = _o.url;
    url.setPath(url.path() + path, QUrl::StrictMode);
    return url;
}

QUrl SupabaseClient::restUrl(const QString &table, const QString &query) const {
    QUrl url = serviceUrl(QStringLiteral("/rest/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(table)));
    // An empty but non-null query would leave a bare "?" at the end of the URL, so it is skipped.
    if (!query.isEmpty()) {
        url.setQuery(query, QUrl::StrictMode);
    }
    return url;
}

QCoro::Task<HttpResponse> SupabaseClient::sendHttp(HttpRequest request) { co_return co_await _o.http->send(std::move(request)); }

QJsonValue decodeProcedureAnswer(const QString &procedure, const QByteArray &body) {
    QJsonValue answer = decodeRpcAnswer(body);
    cutAnswerTexts(answer, AnswerOf::procedure, procedure);
    return answer;
}

// The form of an answer does not make it fail: a blank body becomes null, 12 becomes a number, and
// text that does not parse comes back as a string. A caller that expects an object must check the
// type.
QJsonValue decodeRpcAnswer(const QByteArray &body) {
    if (body.trimmed().isEmpty()) {
        return QJsonValue(QJsonValue::Null);
    }
    // Scalars come back as bare JSON values; a deep value inside never fails the answer.
    const std::optional<QJsonValue> value = parseServerJson(body);
    if (!value) {
        return QJsonValue(QString::fromUtf8(body));
    }
    return *value;
}

// The procedure calls differ at their ends alone: rpcText() and rpc() take an object, rpcJson()
// and rpcJsonText() take ready JSON, and the two with Text in their names return the raw bytes.
// All four send through rpcJsonText().
QCoro::Task<QByteArray> SupabaseClient::rpcText(QString name, QJsonObject params, AbortSignal *abort) {
    auto sending = rpcJsonText(std::move(name), QJsonDocument(params).toJson(QJsonDocument::Compact), abort);
    QByteArray body = co_await std::move(sending);
    co_return body;
}

QCoro::Task<QJsonValue> SupabaseClient::rpcJson(QString name, QByteArray params, AbortSignal *abort) {
    // The name is copied, not moved, because decodeProcedureAnswer() needs it after the wait.
    auto sending = rpcJsonText(name, std::move(params), abort);
    const QByteArray body = co_await std::move(sending);
    co_return decodeProcedureAnswer(name, body);
}

QCoro::Task<QByteArray> SupabaseClient::rpcJsonText(QString name, QByteArray params, AbortSignal *abort) {
    HttpRequest req;
    req.method = "POST";
    req.url = serviceUrl(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(QUrl::toPercentEncoding(name)));
    req.headers = serviceHeaders();
    req.setHeader("Content-Type", "application/json");
    req.setHeader("Accept", "application/json");
    req.body = std::move(params);
    req.abort = abort;
    const HttpResponse response = co_await sendHttp(std::move(req));
    if (!response.ok()) {
        throwPostgrestError(response);
    }
    QByteArray body = response.body;
    co_return body;
}

QCoro::Task<QJsonValue> SupabaseClient::rpc(QString name, QJsonObject params, AbortSignal *abort) {
    auto calling = rpcText(name, std::move(params), abort);
    const QByteArray body = co_await std::move(calling);
    co_return decodeProcedureAnswer(name, body);
}

HttpRequest SupabaseClient::functionRequest(const QString &name, const QMap<QString, QString> &headers,
                                            QByteArray method, AbortSignal *abort) const {
    HttpRequest req;
    req.method = std::move(method);
    // A "/" is left as it is here, so "group/task" names a nested path, while in a procedure or
    // table name it is encoded as %2F.
    req.url = serviceUrl(QStringLiteral("/functions/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(name, "/")));
    req.headers = serviceHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        req.setHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    req.abort = abort;
    return req;
}

QCoro::Task<QJsonValue> SupabaseClient::invokeFunction(QString name, QJsonValue body, QMap<QString, QString> headers,
                                                       QByteArray method, AbortSignal *abort) {
    HttpRequest req = functionRequest(name, headers, std::move(method), abort);
    // A string goes out as its bare text, without JSON quotes: "hi" is two bytes. Null, numbers
    // and booleans reach the last branch, which sends an empty body and sets no Content-Type.
    if (body.isObject()) {
        req.setHeader("Content-Type", "application/json");
        req.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        req.setHeader("Content-Type", "application/json");
        req.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    } else if (body.isString()) {
        req.setHeader("Content-Type", "text/plain");
        req.body = body.toString().toUtf8();
    } else {
        req.body = QByteArray();
    }
    co_return co_await sendFunction(std::move(req), name);
}

QCoro::Task<QJsonValue> SupabaseClient::invokeFunctionJson(QString name, QByteArray json) {
    HttpRequest req = functionRequest(name, {}, "POST", nullptr);
    req.setHeader("Content-Type", "application/json");
    req.body = std::move(json);
    co_return co_await sendFunction(std::move(req), name);
}

QCoro::Task<QJsonValue> SupabaseClient::sendFunction(HttpRequest req, QString name) {
    HttpResponse response;
    // Just the sending is inside the try, so a transport failure is wrapped together with its
    // cause, while a bad status below throws its function error unwrapped.
    try {
        response = co_await sendHttp(std::move(req));
    } catch (...) {
        throw FunctionFetchException(std::current_exception());
    }
    if (!response.ok()) {
        throwFunctionError(response);
    }
    const QByteArray type = response.header("Content-Type");
    QJsonValue answer;
    if (type.contains("json")) {
        answer = parseServerJson(response.body).value_or(QJsonValue());
        // The JSON branch yields an object, an array or null: a bare 12 or a body that does not
        // parse becomes null, unlike in decodeRpcAnswer(), which keeps both.
        if (!answer.isObject() && !answer.isArray()) answer = QJsonValue(QJsonValue::Null);
    } else {
        answer = QString::fromUtf8(response.body);
    }
    cutAnswerTexts(answer, AnswerOf::function, name);
    co_return answer;
}

QString SupabaseClient::storagePath(const QString &bucket, const QString &path) {
    // Bucket "files" and path "a b/c" give "files/a%20b/c". Splitting comes before encoding so
    // that the slashes stay separators. A leading, trailing or doubled slash makes an empty
    // segment and throws before a request is sent, and so does an empty bucket.
    QStringList segments{bucket};
    segments.append(path.split(QLatin1Char('/')));
    QStringList encoded;
    for (const QString &s : segments) {
        // "." and ".." would move the link to another object once the URL is normalised.
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) {
            throw StorageException(QStringLiteral("invalid object path"), QStringLiteral("400"),
                                   QStringLiteral("InvalidKey"));
        }
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(s)));
    }
    return encoded.join(QLatin1Char('/'));
}

// await-safe: the app's one client (init_supabase) is never let go: it lives as long as the process
QCoro::Task<QUrl> SupabaseClient::createSignedUrl(QString bucket, QString path, int expiresInSecs) {
    HttpRequest req;
    req.method = "POST";
    req.url = serviceUrl(QStringLiteral("/storage/v1/object/sign/") + storagePath(bucket, path));
    req.headers = serviceHeaders();
    req.setHeader("Content-Type", "application/json");
    req.body = QJsonDocument(QJsonObject{{QStringLiteral("expiresIn"), expiresInSecs}}).toJson(QJsonDocument::Compact);
    const HttpResponse response = co_await sendHttp(std::move(req));
    if (!response.ok()) {
        throwStorageError(response);
    }
    // A body that is not JSON, or lacks the field, falls through this chain as an empty string,
    // which the test for a leading slash then refuses.
    const QString signedPath = QJsonDocument::fromJson(response.body).object().value(QLatin1String("signedURL")).toString();
    if (!signedPath.startsWith(QLatin1Char('/'))) {
        throw StorageException(QStringLiteral("the signed link is missing"), QString::number(response.status));
    }
    // The served path is relative to the storage root, so base and root are put in front. The base
    // loses its trailing slash, or the path would begin with "//".
    co_return QUrl(_o.url.toString(QUrl::StripTrailingSlash) + QStringLiteral("/storage/v1") + signedPath,
                   QUrl::StrictMode);
}

// await-safe: the app's one client (init_supabase) is never let go: it lives as long as the process
QCoro::Task<SignedUpload> SupabaseClient::createSignedUploadUrl(QString bucket, QString path) {
    HttpRequest req;
    req.method = "POST";
    req.url = serviceUrl(QStringLiteral("/storage/v1/object/upload/sign/") + storagePath(bucket, path));
    req.headers = serviceHeaders();
    req.setHeader("Content-Type", "application/json");
    req.body = QByteArray("{}");
    const HttpResponse response = co_await sendHttp(std::move(req));
    if (!response.ok()) {
        throwStorageError(response);
    }
    const QString relative = QJsonDocument::fromJson(response.body).object().value(QLatin1String("url")).toString();
    if (!relative.startsWith(QLatin1Char('/'))) {
        throw StorageException(QStringLiteral("the upload link is missing"), QString::number(response.status));
    }
    SignedUpload upload;
    upload.signedUrl =
        QUrl(_o.url.toString(QUrl::StripTrailingSlash) + QStringLiteral("/storage/v1") + relative, QUrl::StrictMode);
    // The token is read out of the link's own query, and a link without one gives an empty token.
    // The path is handed back as the caller gave it, not encoded.
    upload.token = QUrlQuery(upload.signedUrl.query()).queryItemValue(QStringLiteral("token"));
    upload.path = path;
    co_return upload;
}

}  // namespace vantery
