/*
 * Passes requests straight through to another HTTP client, except a token refresh that has a body.
 * For such a refresh, the token in the body is weighed against the session in memory and the
 * stored one, and may be replaced before sending. The Auth code in the answer then decides whether
 * it is returned, the stored token is tried once, or an exception is thrown. The guard keeps no
 * session itself: both are asked for through callbacks at the moment they are needed.
 */
#include "vantery/core/supabase/session_refresh_guard.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/auth_session.h"

namespace vantery {

namespace {
void debugLog(const QString &line) {
    // Debug-only trace of the guard's choices; never carries a token.
    qDebug("%s", qPrintable(line));
}
}  // namespace

SessionRefreshGuard::SessionRefreshGuard(std::shared_ptr<HttpClient> inner, ReadStored readStored,
                                         CurrentSession currentSession, Refused refused)
    : _inner(std::move(inner)),
      _readStored(std::move(readStored)),
      _currentSession(std::move(currentSession)),
      _refused(std::move(refused)) {}

bool SessionRefreshGuard::refusedForToken(const HttpRequest &request, const HttpResponse &answer) {
    // Auth's own answers (a wrong password, a spent refresh token) say nothing of the session's token.
    return answer.status == 401 && !request.url.path().contains(QLatin1String("/auth/v1/"));
}

void SessionRefreshGuard::close() { _inner->close(); }

// A password sign-in posts to the same path, so grant_type tells the two apart. The path is
// matched by its end, which lets a base URL with its own path prefix work.
bool SessionRefreshGuard::isRefreshRequest(const HttpRequest &request) {
    return request.method == "POST" && request.url.path().endsWith(QLatin1String("/auth/v1/token")) &&
           QUrlQuery(request.url).queryItemValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token");
}

// A body that is not a JSON object, or whose token is not text, gives nothing. send() then neither
// swaps nor retries, and sendWith() leaves the body as it came.
std::optional<QString> SessionRefreshGuard::refreshTokenOf(const QByteArray &body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        return std::nullopt;
    }
    const QJsonValue v = doc.object().value(QLatin1String("refresh_token"));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// An empty result means no definitive answer from Auth, which sendWith() turns into an exception
// for a 4xx. The status is checked first: a 409 with the code "conflict" still gives nothing.
std::optional<QString> SessionRefreshGuard::codeOf(int status, const QByteArray &body) {
    if (status != 400 && status != 401 && status != 403 && status != 404) {
        return std::nullopt;
    }
    // QString::fromUtf8 replaces malformed sequences instead of failing.
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8());
    if (!doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    // Older Auth answers carry the HTTP status as a numeric "code" and the text in "error_code".
    QJsonValue v = o.value(QLatin1String("code"));
    if (!v.isString()) {
        v = o.value(QLatin1String("error_code"));
    }
    if (!v.isString() || v.toString().isEmpty()) {
        return std::nullopt;
    }
    const QString code = v.toString();
    // "over_request_rate_limit" passes both tests, so even under a 400 it counts as no code and
    // sendWith() throws.
    if (code.startsWith(QLatin1String("over_")) && code.endsWith(QLatin1String("_rate_limit"))) {
        return std::nullopt;  // rate limits are not definitive
    }
    return code;
}

std::optional<SessionRefreshGuard::Stored> SessionRefreshGuard::parseStored(const QString &text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    // A field is filled when its JSON type fits, so a session with parts missing still parses and
    // callers must test the fields they use.
    Stored s;
    if (o.value(QLatin1String("refresh_token")).isString()) {
        s.refreshToken = o.value(QLatin1String("refresh_token")).toString();
    }
    const QJsonValue user = o.value(QLatin1String("user"));
    if (user.isObject() && user.toObject().value(QLatin1String("id")).isString()) {
        s.userId = user.toObject().value(QLatin1String("id")).toString();
    }
    if (o.value(QLatin1String("expires_at")).isDouble()) {
        s.expiresAt = qint64(o.value(QLatin1String("expires_at")).toDouble());
    }
    return s;
}

// A failed read counts as nothing stored, so an unreadable store does not stop the refresh: it
// goes out with its own token.
QCoro::Task<std::optional<SessionRefreshGuard::Stored>> SessionRefreshGuard::stored() {
    std::optional<QString> text;
    try {
        auto read = _readStored();
        text = co_await std::move(read);
    } catch (...) {
        logSafe(QStringLiteral("session: the stored session could not be read"), std::current_exception());
        co_return std::nullopt;
    }
    if (!text) {
        co_return std::nullopt;
    }
    std::optional<Stored> parsed = parseStored(*text);
    co_return parsed;
}

// The current session is asked for again here, after send() has waited on the network and the
// store, so a sign-out in between gives false and stops the retry.
bool SessionRefreshGuard::sameUser(const std::optional<Stored> &s) const {
    const std::optional<AuthSession> current = _currentSession();
    if (!s || !current) {
        return false;
    }
    return s->userId && *s->userId == current->userId();
}

QCoro::Task<std::optional<QString>> SessionRefreshGuard::newerStored(std::optional<QString> token) {
    const std::optional<AuthSession> current = _currentSession();
    // The stored session may stand in just for the token in memory; a refresh of some other token
    // is sent as it is.
    if (!token || !current || current->refreshToken != *token) {
        co_return std::nullopt;
    }
    const std::optional<Stored> s = co_await stored();
    if (!s || !s->refreshToken || *s->refreshToken == *token) {
        co_return std::nullopt;
    }
    // The expiry must be strictly later: 1000 in memory and 2000 stored gives the stored token,
    // while 1000 against 1000 gives nothing, as does an expiry missing on either side.
    if (s->userId && *s->userId == current->userId() && s->expiresAt && current->expiresAt &&
        *current->expiresAt < *s->expiresAt) {
        co_return s->refreshToken;
    }
    co_return std::nullopt;
}

QCoro::Task<HttpResponse> SessionRefreshGuard::sendWith(const HttpRequest &request, std::optional<QString> token) {
    HttpRequest req = request;
    req.maxRedirects = 5;
    if (token) {
        req.body = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), *token}}).toJson(QJsonDocument::Compact);
    }
    // Nothing of the caller's request is read after the wait.
    const QString uri = safeUrlText(req.url);
    HttpResponse answer = co_await _inner->send(std::move(req));
    if (answer.status >= 400 && answer.status <= 499 && !codeOf(answer.status, answer.body)) {
        debugLog(QStringLiteral("session: the refresh got %1 without an answer from Auth; the session is kept and "
                                "the refresh tried again")
                     .arg(answer.status));
        throw HttpClientException(QStringLiteral("refresh answered %1 without an Auth error code").arg(answer.status),
                                  uri);
    }
    co_return answer;
}

// await-safe: the guard is a layer of the app's one client (init_supabase), held for the process's life
QCoro::Task<HttpResponse> SessionRefreshGuard::send(HttpRequest request) {
    if (!isRefreshRequest(request) || !request.body) {
        // Copied first, because the request is moved into the inner client and its URL is still
        // needed to judge the answer.
        const HttpRequest sent = request;
        HttpResponse answer = co_await _inner->send(std::move(request));
        if (_refused && refusedForToken(sent, answer)) _refused();
        co_return answer;
    }
    std::optional<QString> token = refreshTokenOf(*request.body);
    if (std::optional<QString> newer = co_await newerStored(token)) {
        debugLog(QStringLiteral("session: refreshing the newer stored session"));
        token = newer;
    }
    HttpResponse answer = co_await sendWith(request, token);
    const std::optional<QString> code = codeOf(answer.status, answer.body);
    if (code && token &&
        (*code == QLatin1String("refresh_token_already_used") || *code == QLatin1String("refresh_token_not_found"))) {
        // The store is read afresh, since another holder may have written a new session while the
        // refused request ran. The token compared is the one really sent, so if rt-new was swapped
        // in and is still the stored one, it is not sent twice.
        std::optional<Stored> s = co_await stored();
        if (s && s->refreshToken && *s->refreshToken != *token && sameUser(s)) {
            debugLog(QStringLiteral("session: ") + *code + QStringLiteral("; trying the stored session once"));
            answer = co_await sendWith(request, s->refreshToken);
        }
    }
    co_return answer;
}

}  // namespace vantery
