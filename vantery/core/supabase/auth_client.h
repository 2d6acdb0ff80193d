#pragma once

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <memory>
#include <optional>

#include "vantery/core/async/shared_task.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/supabase/auth_session.h"
#include "vantery/core/supabase/http_client.h"

namespace vantery {

class SessionStorage;
class Timer;
class TimerFactory;

enum class AuthChangeEvent { InitialSession, SignedIn, SignedOut, TokenRefreshed, UserUpdated, MfaChallengeVerified };

struct PkceChallenge {
    QString codeChallenge;  // base64url(SHA-256(verifier)), no padding
    QString method = QStringLiteral("s256");
};

// The auth part of the backend client: password and PKCE sign-in, refresh (also on its
// own before expiry), sign-out, the user, and the second-factor endpoints.
class AuthClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        QUrl baseUrl;  // the backend address; "/auth/v1" is appended
        QString anonKey;
        HttpHeaders extraHeaders;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<SessionStorage> storage;
        std::shared_ptr<TimerFactory> timers;
        NowFn now;
        bool autoRefresh = true;
    };
    explicit AuthClient(Options options, QObject *parent = nullptr);
    ~AuthClient() override;

    // Reads the stored session (if any) and installs it; an expired one is refreshed.
    QCoro::Task<void> initialize();
    // The user of the stored session the service refused at start (ended, revoked, expired or
    // its refresh token already used); none when it was accepted or there was none.
    struct RefusedSession {
        QString userId;
        QString email;
    };
    const std::optional<RefusedSession> &refusedAtStart() const { return _refusedAtStart; }
    // Waits for a refresh under way, its rotated token stored: a quit must not leave the
    // spent token as the stored one.
    QCoro::Task<void> settled();
    const std::optional<AuthSession> &currentSession() const { return _session; }
    // The token sent as bearer: the session's access token, else the anonymous key.
    QString bearerToken() const;

    QCoro::Task<AuthSession> signInWithPassword(QString email, QString password);
    // Refreshes with `refreshToken`, or the current session's refresh token.
    QCoro::Task<AuthSession> refreshSession(std::optional<QString> refreshToken = std::nullopt);
    // The service refused a request for the session's token: a refresh, at most once a minute,
    // tells a token merely out of date from a session ended elsewhere (which it then ends here).
    void sessionRefused();
    static constexpr qint64 kRefusedCheckSecs = 60;
    // Installs a session from a refresh token (a refresh with that token).
    QCoro::Task<AuthSession> setSession(QString refreshToken);
    // Installs `session` when none is current; an expired one is refreshed first.
    QCoro::Task<void> recoverSession(AuthSession session);
    // Ends the session on the server (best effort) and always locally.
    QCoro::Task<void> signOut(bool global = true);

    QCoro::Task<QJsonObject> getUser();
    QCoro::Task<QJsonObject> updateUser(QJsonObject attributes);

    // PKCE: makes and stores a verifier and gives the challenge to send along.
    QCoro::Task<PkceChallenge> startPkce();
    QCoro::Task<AuthSession> exchangeCodeForSession(QString authCode);
    // Finishes a sign-in from an app link: an error in it raises, a code is exchanged.
    QCoro::Task<AuthSession> getSessionFromUrl(QUrl link);

    // Second factor.
    QCoro::Task<QJsonObject> mfaEnroll(QJsonObject params);
    QCoro::Task<QJsonObject> mfaChallenge(QString factorId);
    QCoro::Task<AuthSession> mfaVerify(QString factorId, QString challengeId, QString code);
    QCoro::Task<QJsonObject> mfaUnenroll(QString factorId);

    qint64 nowSecs() const;

    // Any other auth endpoint ("recover", "verify", "otp", ...): `path` below "/auth/v1/".
    QCoro::Task<QJsonValue> request(QByteArray method, QString path, std::optional<QJsonObject> body = std::nullopt,
                                    bool withSession = true, QString query = {});

Q_SIGNALS:
    void authStateChanged(vantery::AuthChangeEvent event);

private:
    QCoro::Task<AuthSession> tokenRequest(QString grantType, QJsonObject body);
    QCoro::Task<void> saveSession(AuthSession session, AuthChangeEvent event);
    QCoro::Task<void> removeSession();
    void scheduleRefresh();
    QCoro::Task<void> autoRefresh();
    QCoro::Task<AuthSession> refreshOnce(QString token);

    Options _o;
    std::optional<AuthSession> _session;
    std::optional<RefusedSession> _refusedAtStart;
    // One refresh per token: a second caller with the same token shares it, since the service
    // takes a refresh token once.
    SharedTask<AuthSession> _refreshing;
    QString _refreshingToken;
    std::unique_ptr<Timer> _refreshTimer;
    int _refreshFailures = 0;
    std::optional<qint64> _refusedCheckedAt;
};

}  // namespace vantery
