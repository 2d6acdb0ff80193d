#include "vantery/core/supabase/auth_client.h"

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/error_mapping.h"
#include "vantery/core/supabase/session_storage.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>

namespace vantery {

namespace {
// Refresh this long before the access token expires.
constexpr qint64 kRefreshMarginSecs = 90;
// A refresh that could not be done now is tried again after 5 s, doubling up to 10 minutes.
constexpr std::chrono::seconds kRefreshRetryFirst(5);
constexpr std::chrono::seconds kRefreshRetryMost(600);

// Only the auth service refusing the refresh token itself ends the session; anything else
// (a server or gateway failure, a missing answer, a status without a code) keeps it.
bool refusesRefreshToken(const AuthException &e) {
    const bool refusal = e.statusCode == QLatin1String("400") || e.statusCode == QLatin1String("401") ||
                         e.statusCode == QLatin1String("403");
    return refusal && e.code && !e.code->isEmpty();
}

QJsonValue decodeBody(const QByteArray &body) {
    if (body.trimmed().isEmpty()) {
        return QJsonValue::Null;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) {
        return doc.object();
    }
    if (doc.isArray()) {
        return doc.array();
    }
    return QString::fromUtf8(body);
}

QString base64Url(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
}  // namespace

AuthClient::AuthClient(Options options, QObject *parent) : QObject(parent), _o(std::move(options)) {
    if (!_o.timers) {
        _o.timers = systemTimerFactory();
    }
    if (!_o.now) {
        _o.now = systemNow;
    }
    if (!_o.storage) {
        _o.storage = std::make_shared<MemorySessionStorage>();
    }
}

AuthClient::~AuthClient() = default;

qint64 AuthClient::nowSecs() const { return _o.now().toSecsSinceEpoch(); }

QString AuthClient::bearerToken() const { return _session ? _session->accessToken : _o.anonKey; }

QCoro::Task<QJsonValue> AuthClient::request(QByteArray method, QString path, std::optional<QJsonObject> body,
                                            bool withSession, QString query) {
    QUrl url = _o.baseUrl;
    url.setPath(url.path() + QStringLiteral("/auth/v1/") + path);
    if (!query.isEmpty()) {
        url.setQuery(query);
    }
    HttpRequest req;
    req.method = method;
    req.url = url;
    req.headers = _o.extraHeaders;
    req.setHeader("apikey", _o.anonKey.toUtf8());
    const QString bearer = withSession ? bearerToken() : _o.anonKey;
    req.setHeader("Authorization", "Bearer " + bearer.toUtf8());
    req.setHeader("Content-Type", "application/json;charset=UTF-8");
    req.setHeader("Accept", "application/json");
    req.body = body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();
    HttpResponse response;
    try {
        response = co_await _o.http->send(std::move(req));
    } catch (const HttpClientException &e) {
        // No answer from the service: retryable, and the session stays.
        throw AuthRetryableFetchException(e.message, QStringLiteral("0"));
    }
    if (!response.ok()) {
        throwAuthError(response);
    }
    co_return decodeBody(response.body);
}

QCoro::Task<AuthSession> AuthClient::tokenRequest(QString grantType, QJsonObject body) {
    const QJsonValue answer =
        co_await request("POST", QStringLiteral("token"), body, false, QStringLiteral("grant_type=") + grantType);
    auto session = AuthSession::fromJson(answer.toObject(), nowSecs());
    if (!session) {
        throw AuthApiException(QStringLiteral("the token answer holds no session"), QStringLiteral("500"));
    }
    co_return *session;
}

// await-safe: the app's one client (init_supabase) is never let go: it and its auth live as long as the process
QCoro::Task<void> AuthClient::initialize() {
    co_await _o.storage->initialize();
    if (!co_await _o.storage->hasAccessToken()) {
        co_return;
    }
    const std::optional<QString> text = co_await _o.storage->accessToken();
    if (!text) {
        co_return;
    }
    const auto session = AuthSession::parse(*text, nowSecs());
    if (!session) {
        co_await removeSession();
        co_return;
    }
    try {
        co_await recoverSession(*session);
    } catch (const AuthRetryableFetchException &) {
        // Offline at start: the session stays and the refresh is tried again later.
        logSafe(QStringLiteral("auth: the stored session could not be refreshed yet"), std::current_exception());
    } catch (const AuthException &) {
        logSafe(QStringLiteral("auth: the stored session was refused"), std::current_exception());
        // The service ended it, not the user: whose device copy this is stays known.
        if (!session->userId().isEmpty()) {
            _refusedAtStart = RefusedSession{session->userId(), session->user.value(QLatin1String("email")).toString()};
        }
    }
}

QCoro::Task<void> AuthClient::settled() {
    while (_refreshing && !_refreshing.isDone()) {
        try {
            co_await _refreshing.wait();
        } catch (...) {
            // The refresh's own caller reports it.
        }
    }
}

// await-safe: the app's one client (init_supabase) is never let go: it and its auth live as long as the process
QCoro::Task<void> AuthClient::recoverSession(AuthSession session) {
    if (_session) {
        co_return;
    }
    const bool expired = session.expiresAt && *session.expiresAt - kRefreshMarginSecs <= nowSecs();
    if (!expired) {
        co_await saveSession(std::move(session), AuthChangeEvent::InitialSession);
        co_return;
    }
    if (session.refreshToken.isEmpty()) {
        co_await removeSession();
        co_return;
    }
    // Keep the expired session installed while refreshing so that the refresh guard can
    // compare it with the keychain's copy.
    _session = session;
    try {
        co_await refreshSession(session.refreshToken);
    } catch (const AuthRetryableFetchException &) {
        ++_refreshFailures;
        scheduleRefresh();
        throw;
    }
}

QCoro::Task<AuthSession> AuthClient::signInWithPassword(QString email, QString password) {
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    AuthSession session = co_await tokenRequest(QStringLiteral("password"), body);
    co_await saveSession(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<AuthSession> AuthClient::refreshSession(std::optional<QString> refreshToken) {
    QString token = refreshToken.value_or(_session ? _session->refreshToken : QString());
    if (token.isEmpty()) {
        throw AuthSessionMissingException();
    }
    if (!_refreshing || _refreshing.isDone() || _refreshingToken != token) {
        _refreshingToken = token;
        _refreshing = SharedTask<AuthSession>::start(refreshOnce(token));
    }
    const SharedTask<AuthSession> running = _refreshing;
    co_return co_await running.wait();
}

namespace {
QCoro::Task<void> checkRefused(QPointer<AuthClient> auth) {
    try {
        if (auth) co_await auth->refreshSession();
    } catch (...) {
        // A definitive refusal ended the session already; anything else waits for the next check.
        logSafe(QStringLiteral("auth: the check of a refused session failed"), std::current_exception());
    }
}
}  // namespace

void AuthClient::sessionRefused() {
    if (!_session) return;
    const qint64 now = nowSecs();
    if (_refusedCheckedAt && now - *_refusedCheckedAt < kRefusedCheckSecs) return;
    _refusedCheckedAt = now;
    auto checking = checkRefused(QPointer<AuthClient>(this));
    Q_UNUSED(checking);
}

// await-safe: the app's one client (init_supabase) is never let go: it and its auth live as long as the process
QCoro::Task<AuthSession> AuthClient::refreshOnce(QString token) {
    std::exception_ptr refused;
    try {
        QJsonObject body;
        body.insert(QStringLiteral("refresh_token"), token);
        AuthSession session = co_await tokenRequest(QStringLiteral("refresh_token"), body);
        _refreshFailures = 0;
        co_await saveSession(session, AuthChangeEvent::TokenRefreshed);
        co_return session;
    } catch (const AuthRetryableFetchException &) {
        throw;
    } catch (const AuthException &e) {
        if (!refusesRefreshToken(e)) {
            // The session stays; the caller tries again later.
            throw AuthRetryableFetchException(e.message, e.statusCode, e.code);
        }
        refused = std::current_exception();
    }
    // A definitive refusal of the refresh token ends the session.
    co_await removeSession();
    std::rethrow_exception(refused);
}

QCoro::Task<AuthSession> AuthClient::setSession(QString refreshToken) { co_return co_await refreshSession(refreshToken); }

QCoro::Task<void> AuthClient::signOut(bool global) {
    if (_session) {
        try {
            co_await request("POST", QStringLiteral("logout"), std::nullopt, true,
                             global ? QString() : QStringLiteral("scope=local"));
        } catch (const AuthException &) {
            // An already ended or unreachable session is still ended here.
        }
    }
    co_await removeSession();
}

QCoro::Task<QJsonObject> AuthClient::getUser() {
    if (!_session) {
        throw AuthSessionMissingException();
    }
    const QJsonValue v = co_await request("GET", QStringLiteral("user"));
    co_return v.toObject();
}

// await-safe: the app's one client (init_supabase) is never let go: it and its auth live as long as the process
QCoro::Task<QJsonObject> AuthClient::updateUser(QJsonObject attributes) {
    if (!_session) {
        throw AuthSessionMissingException();
    }
    const QJsonObject user = (co_await request("PUT", QStringLiteral("user"), attributes)).toObject();
    if (_session) {
        AuthSession s = *_session;
        s.user = user;
        s.json.insert(QStringLiteral("user"), user);
        co_await saveSession(s, AuthChangeEvent::UserUpdated);
    }
    co_return user;
}

QCoro::Task<PkceChallenge> AuthClient::startPkce() {
    QByteArray random(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QString verifier = base64Url(random);
    co_await _o.storage->persistCodeVerifier(verifier);
    PkceChallenge challenge;
    challenge.codeChallenge = base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
    co_return challenge;
}

// await-safe: the app's one client (init_supabase) is never let go: it and its auth live as long as the process
QCoro::Task<AuthSession> AuthClient::exchangeCodeForSession(QString authCode) {
    const std::optional<QString> verifier = co_await _o.storage->codeVerifier();
    if (!verifier) {
        throw AuthApiException(QStringLiteral("Code verifier could not be found in local storage."), QStringLiteral("400"),
                               QStringLiteral("pkce_verifier_missing"));
    }
    QJsonObject body{{QStringLiteral("auth_code"), authCode}, {QStringLiteral("code_verifier"), *verifier}};
    AuthSession session = co_await tokenRequest(QStringLiteral("pkce"), body);
    co_await _o.storage->persistCodeVerifier(std::nullopt);
    co_await saveSession(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<AuthSession> AuthClient::getSessionFromUrl(QUrl link) {
    QUrlQuery params(link.query());
    const QUrlQuery fragment(link.fragment());
    for (const auto &item : fragment.queryItems(QUrl::FullyDecoded)) {
        if (!params.hasQueryItem(item.first)) {
            params.addQueryItem(item.first, item.second);
        }
    }
    auto value = [&params](const char *key) { return params.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    if (params.hasQueryItem(QStringLiteral("error")) || params.hasQueryItem(QStringLiteral("error_code")) ||
        params.hasQueryItem(QStringLiteral("error_description"))) {
        const QString code = value("error_code").isEmpty() ? value("error") : value("error_code");
        throw AuthApiException(value("error_description"), QStringLiteral("400"), code);
    }
    if (params.hasQueryItem(QStringLiteral("code"))) {
        co_return co_await exchangeCodeForSession(value("code"));
    }
    throw AuthApiException(QStringLiteral("the link finishes no sign-in"), QStringLiteral("400"),
                           QStringLiteral("validation_failed"));
}

QCoro::Task<QJsonObject> AuthClient::mfaEnroll(QJsonObject params) {
    co_return (co_await request("POST", QStringLiteral("factors"), params)).toObject();
}

QCoro::Task<QJsonObject> AuthClient::mfaChallenge(QString factorId) {
    const QString path = QStringLiteral("factors/") + QString::fromLatin1(QUrl::toPercentEncoding(factorId)) +
                         QStringLiteral("/challenge");
    const QJsonObject empty;
    co_return (co_await request("POST", path, empty)).toObject();
}

QCoro::Task<AuthSession> AuthClient::mfaVerify(QString factorId, QString challengeId, QString code) {
    const QString path = QStringLiteral("factors/") + QString::fromLatin1(QUrl::toPercentEncoding(factorId)) +
                         QStringLiteral("/verify");
    QJsonObject body{{QStringLiteral("challenge_id"), challengeId}, {QStringLiteral("code"), code}};
    const QJsonValue answer = co_await request("POST", path, body);
    auto session = AuthSession::fromJson(answer.toObject(), nowSecs());
    if (!session) {
        throw AuthApiException(QStringLiteral("the verify answer holds no session"), QStringLiteral("500"));
    }
    co_await saveSession(*session, AuthChangeEvent::MfaChallengeVerified);
    co_return *session;
}

QCoro::Task<QJsonObject> AuthClient::mfaUnenroll(QString factorId) {
    const QString path = QStringLiteral("factors/") + QString::fromLatin1(QUrl::toPercentEncoding(factorId));
    co_return (co_await request("DELETE", path)).toObject();
}

// await-safe: the app's one client (init_supabase) is never let go: it and its auth live as long as the process
QCoro::Task<void> AuthClient::saveSession(AuthSession session, AuthChangeEvent event) {
    _session = std::move(session);
    const QString text = _session->toText();
    // Stored before anyone is told: what runs on the news (a refresh, a reconnect) may spend
    // this session's refresh token, and a kill meanwhile must find its successor stored.
    std::exception_ptr failure;
    try {
        co_await _o.storage->persistSession(text);
    } catch (...) {
        failure = std::current_exception();
    }
    if (_session && _session->toText() == text) {
        Q_EMIT authStateChanged(event);
        scheduleRefresh();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AuthClient::removeSession() {
    _refreshTimer.reset();
    const bool had = _session.has_value();
    _session.reset();
    if (had) {
        Q_EMIT authStateChanged(AuthChangeEvent::SignedOut);
    }
    co_await _o.storage->removePersistedSession();
}

void AuthClient::scheduleRefresh() {
    _refreshTimer.reset();
    if (!_o.autoRefresh || !_session || !_session->expiresAt) {
        return;
    }
    std::chrono::milliseconds delay(0);
    if (_refreshFailures > 0) {
        const int doublings = qMin(_refreshFailures - 1, 10);
        delay = qMin<std::chrono::milliseconds>(kRefreshRetryFirst * (qint64(1) << doublings), kRefreshRetryMost);
    } else {
        // A token that lives no longer than the margin is refreshed halfway, not at once again
        // and again.
        const qint64 left = *_session->expiresAt - nowSecs();
        delay = std::chrono::seconds(qMax<qint64>(0, left > kRefreshMarginSecs ? left - kRefreshMarginSecs : left / 2));
    }
    _refreshTimer = _o.timers->oneShot(delay, [this] { autoRefresh(); });
}

// await-safe: the app's one client (init_supabase) is never let go: it and its auth live as long as the process
QCoro::Task<void> AuthClient::autoRefresh() {
    try {
        co_await refreshSession();
    } catch (const AuthRetryableFetchException &) {
        logSafe(QStringLiteral("auth: the session refresh failed; the session is kept and tried again"),
                std::current_exception());
        ++_refreshFailures;
        scheduleRefresh();
    } catch (...) {
        logSafe(QStringLiteral("auth: the session refresh failed"), std::current_exception());
    }
}

}  // namespace vantery
