/*
 * Carries out sign-in, sign-out, password reset and password checks on top of the Supabase client,
 * and turns its failures into app errors. The client owns the session; its state changes are
 * passed on as authEvent together with the user at that moment. A reset takes three steps:
 * sendPasswordReset() asks for a code, verifyRecoveryCode() trades it for a session, and
 * updatePassword() then works on that session. checkPassword() goes around the client with plain
 * HTTP requests, so the current session is not touched.
 */
#include "vantery/features/auth/data/supabase_auth_repository.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/error_mapping.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/secure_session_storage.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/data/auth_errors.h"
#include "vantery/features/auth/domain/auth_rate_limit_exception.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// A token refresh and a passed second factor are reported as signedIn too, so a listener must
// expect that event for a user who is already signed in.
AuthEventType eventTypeOf(AuthChangeEvent event) {
    switch (event) {
        case AuthChangeEvent::InitialSession:
        case AuthChangeEvent::SignedIn:
        case AuthChangeEvent::TokenRefreshed:
        case AuthChangeEvent::MfaChallengeVerified:
            return AuthEventType::signedIn;
        case AuthChangeEvent::SignedOut:
            return AuthEventType::signedOut;
        case AuthChangeEvent::UserUpdated:
            return AuthEventType::userUpdated;
    }
    return AuthEventType::other;
}

// Header names are compared without regard to case; the result is empty when the client sends no
// such header.
QByteArray apiKeyOf(const SupabaseClient &client) {
    for (const auto &[name, value] : client.serviceHeaders()) {
        if (name.compare("apikey", Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// The auth service's address: the REST address without its "/rest/v1" tail.
QUrl authBaseOf(const SupabaseClient &client) {
    QString rest = client.url().toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Trailing slashes go first, because the next pattern allows one at most: "/rest/v1//" becomes
    // "/rest/v1" and is then removed whole.
    rest.remove(QRegularExpression(QStringLiteral("/+$")));
    rest.remove(QRegularExpression(QStringLiteral("/rest/v1/?$")));
    return QUrl(rest);
}

// Appends to the path of `base` instead of replacing it: with a base path of "/api",
// "/auth/v1/token" becomes "/api/auth/v1/token".
QUrl authUrl(const QUrl &base, const QString &path, const QString &query) {
    QUrl url = base;
    url.setPath(url.path() + path);
    url.setQuery(query);
    return url;
}

// Lets throwAuthError() parse the answer and reads the code from what it throws. An exception of
// another type passes through to the caller's catch.
bool isWrongPasswordAnswer(const HttpResponse &response) {
    try {
        throwAuthError(response);
    } catch (const AuthException &e) {
        const QString code = e.code.value_or(QString());
        return code == QLatin1String("invalid_credentials") || code == QLatin1String("invalid_grant");
    }
    return false;
}

}  // namespace

// A user without an id counts as no user, while a missing email becomes an empty string.
std::optional<AppUser> appUserOf(const QJsonObject &user) {
    const QString id = user.value(QLatin1String("id")).toString();
    if (user.isEmpty() || id.isEmpty()) {
        return std::nullopt;
    }
    return AppUser(id, user.value(QLatin1String("email")).toString());
}

// Shared by both reset functions. Codes without a branch return null and are left to
// mapFunctionFailure().
std::exception_ptr mapResetError(const std::exception_ptr &error) {
    return mapFunctionFailure(error, [&error](const FunctionError &parsed) -> std::exception_ptr {
        const QString code = parsed.code.value_or(QString());
        if (code == QLatin1String("invalid_code")) {
            return appErrorWith([](const AppLocalizations &l) { return l.authResetCodeWrong(); }, code, error);
        }
        if (code == QLatin1String("code_voided")) {
            return appErrorWith([](const AppLocalizations &l) { return l.authResetCodeVoided(); }, code, error);
        }
        if (code == QLatin1String("invalid_request")) {
            return appErrorWith([](const AppLocalizations &l) { return l.authEmailInvalid(); }, code, error);
        }
        return nullptr;
    });
}

SupabaseAuthRepository::SupabaseAuthRepository(SupabaseClient *client, SessionStoreFn sessionStore,
                                               HttpFactory httpFactory, QObject *parent)
    : AuthRepository(parent),
      _client(client),
      _sessionStore(std::move(sessionStore)),
      _httpFactory(std::move(httpFactory)) {
    // Replaces a missing factory here, so that checkPassword() can call it without a test.
    if (!_httpFactory) {
        _httpFactory = [] { return std::make_shared<QtHttpClient>(); };
    }
    // Passing `this` as the context ends the connection with this object, so the lambda cannot run
    // on a destroyed repository.
    connect(&_client->auth(), &AuthClient::authStateChanged, this, [this](AuthChangeEvent event) {
        Q_EMIT authEvent(AuthEvent{eventTypeOf(event), currentUser()});
    });
}

std::optional<AppUser> SupabaseAuthRepository::currentUser() const {
    const auto &session = _client->auth().currentSession();
    return session ? appUserOf(session->user) : std::nullopt;
}

bool SupabaseAuthRepository::needsSecondFactor() const {
    const auto &session = _client->auth().currentSession();
    return session && session->owesSecondFactor();
}

QCoro::Task<void> SupabaseAuthRepository::signIn(QString email, QString password) {
    try {
        // The email is trimmed but the password is sent as typed, since spaces may belong to it.
        co_await _client->auth().signInWithPassword(email.trimmed(), password);
    } catch (...) {
        std::rethrow_exception(guardAuthError(std::current_exception()));
    }
}

QCoro::Task<void> SupabaseAuthRepository::signOut() {
    // The failure is kept for later because the cleanup must run first, and a co_await is not
    // allowed inside a catch handler.
    std::exception_ptr failure;
    try {
        co_await _client->auth().signOut();
    } catch (...) {
        failure = guardAuthError(std::current_exception());
    }
    co_await forgetStoredSession();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SupabaseAuthRepository::forgetStoredSession() {
    const std::shared_ptr<SecureSessionStorage> store = _sessionStore ? _sessionStore() : nullptr;
    // A sign-out that failed may leave the client with its session. The stored copy is then kept,
    // so that the two still agree.
    if (store && !_client->auth().currentSession()) {
        co_await store->forgetAfterSignOut();
    }
}

QCoro::Task<std::chrono::seconds> SupabaseAuthRepository::sendPasswordReset(QString email, QString locale) {
    QJsonValue answer;
    try {
        const QJsonObject body{{QStringLiteral("email"), email.trimmed()}, {QStringLiteral("locale"), locale}};
        answer = co_await _client->invokeFunction(QStringLiteral("password-reset-request"), body);
    } catch (...) {
        std::rethrow_exception(mapResetError(std::current_exception()));
    }
    co_return resendWaitOf(answer);
}

QCoro::Task<void> SupabaseAuthRepository::verifyRecoveryCode(QString code, QString email) {
    SupabaseClient *client = _client;  // await-safe: the app's one client (init_supabase), never let go
    QJsonObject answer;
    try {
        const QJsonObject body{{QStringLiteral("email"), email.trimmed()}, {QStringLiteral("code"), code}};
        // An answer that is not an object becomes an empty one and ends in the missing-token
        // branch below.
        answer = (co_await client->invokeFunction(QStringLiteral("password-reset-verify"), body)).toObject();
    } catch (...) {
        std::rethrow_exception(mapResetError(std::current_exception()));
    }
    const QString refreshToken = answer.value(QLatin1String("refresh_token")).toString();
    if (refreshToken.isEmpty()) {
        throw AppException(ErrorTextKey::Generic, std::nullopt);
    }
    // A separate try, because this failure comes from the auth service and needs guardAuthError(),
    // not the texts for reset codes.
    try {
        co_await client->auth().setSession(refreshToken);
    } catch (...) {
        std::rethrow_exception(guardAuthError(std::current_exception()));
    }
}

QCoro::Task<void> SupabaseAuthRepository::updatePassword(QString password) {
    try {
        const QJsonObject attributes{{QStringLiteral("password"), password}};
        co_await _client->auth().updateUser(attributes);
    } catch (...) {
        std::rethrow_exception(guardAuthError(std::current_exception()));
    }
}

// Returning normally means the password is right, and InvalidCredentials means it is wrong. Any
// other exception says nothing about the password, so a caller must not treat it as a wrong one.
QCoro::Task<void> SupabaseAuthRepository::checkPassword(QString email, QString password) {
    // Address and key are copied before the first co_await, so nothing after it reads the client.
    const QUrl base = authBaseOf(*_client);
    const QByteArray apiKey = apiKeyOf(*_client);
    std::shared_ptr<HttpClient> http = _httpFactory();
    std::exception_ptr failure;
    try {
        HttpRequest request;
        request.method = "POST";
        request.url = authUrl(base, QStringLiteral("/auth/v1/token"), QStringLiteral("grant_type=password"));
        request.setHeader("apikey", apiKey);
        request.setHeader("Content-Type", "application/json");
        request.body = QJsonDocument(QJsonObject{{QStringLiteral("email"), email.trimmed()},
                                                 {QStringLiteral("password"), password}})
                           .toJson(QJsonDocument::Compact);
        const HttpResponse response = co_await http->send(std::move(request));
        if (response.ok()) {
            // A right password has opened a real session on the server, which has to be ended
            // again. Without a token in the answer there is nothing to end, and the check still
            // passes.
            const QJsonValue token =
                QJsonDocument::fromJson(response.body).object().value(QLatin1String("access_token"));
            if (token.isString()) {
                co_await endCheckSession(*http, base, apiKey, token.toString());
            }
        } else if (response.status == 429) {
            // The throws in this chain land in the catch below and not with the caller, so that
            // the HTTP client is closed first.
            throw AuthRateLimitException();
        } else if ((response.status == 400 || response.status == 401 || response.status == 422) &&
                   isWrongPasswordAnswer(response)) {
            throw AppException(ErrorTextKey::InvalidCredentials, QStringLiteral("invalid_credentials"));
        } else {
            // Any other refusal (a 422 for a malformed request among them) is no verdict on the password.
            throw AppException(QStringLiteral("password check: ") + QString::number(response.status), nullptr, true,
                               std::nullopt);
        }
    } catch (...) {
        failure = toAppError(std::current_exception());
    }
    // Reached after success and failure alike, as the failure is held back until the client is
    // closed.
    http->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Ends the session the check opened; one retry, since a session left behind stays valid.
QCoro::Task<void> SupabaseAuthRepository::endCheckSession(HttpClient &http, QUrl base, QByteArray apiKey,
                                                          QString accessToken) {
    std::exception_ptr failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Cleared for each attempt, so that what is logged belongs to the last one.
        failure = nullptr;
        try {
            HttpRequest request;
            request.method = "POST";
            // The local scope limits the logout to the session of the token sent; the user's other
            // sessions go on.
            request.url = authUrl(base, QStringLiteral("/auth/v1/logout"), QStringLiteral("scope=local"));
            request.setHeader("apikey", apiKey);
            request.setHeader("Authorization", "Bearer " + accessToken.toUtf8());
            request.body = QByteArray();
            const HttpResponse response = co_await http.send(std::move(request));
            if (response.ok()) {
                co_return;
            }
            // Turns a refusal into an exception, so that it takes the same way to the retry as a
            // failed request.
            throwAuthError(response);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Logged and not thrown: the password has already proved right, and a failed cleanup must not
    // change that answer.
    logSafe(QStringLiteral("auth: ending the password check's session failed"), failure);
}

}  // namespace vantery
