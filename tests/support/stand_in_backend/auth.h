#pragma once

// The stand-in's auth service: HS256 tokens signed with a secret of this instance,
// password and refresh grants, the user, sign-out and TOTP second factors.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

class World;

// Who a request comes from, after its bearer token was checked.
struct Caller {
    QString userId;  // empty for the anonymous key
    QString role;    // "anon", "authenticated" or "service_role"
    QString sessionId;
    QString aal;  // "aal1" or "aal2"
    bool service() const { return role == QLatin1String("service_role"); }
};

class Auth {
public:
    explicit Auth(World &world);

    QString anonKey() const { return _anonKey; }
    // Also takes `key` as the anonymous key (the key an app was built with).
    void acceptAnonKey(const QString &key) { _extraAnonKeys.append(key); }
    QString serviceKey() const { return _serviceKey; }
    QString sign(const QJsonObject &claims) const;
    // The claims of a token signed here and not expired, else none.
    std::optional<QJsonObject> verify(const QString &token) const;
    // The caller of an HTTP request (its Authorization header), or none when the token is bad.
    std::optional<Caller> caller(const StandInRequest &request) const;
    std::optional<Caller> callerOf(const QString &token) const;

    // A session for `userId` as the token endpoint answers it.
    QJsonObject newSession(const QString &userId, const QString &aal = QStringLiteral("aal1"),
                           const QString &sessionId = {});
    QJsonObject userJson(const QString &userId);

    // The signing secret, the keys and the refresh tokens as JSON, and back: sessions handed
    // out before a restart stay valid after it.
    QJsonObject state() const;
    void restore(const QJsonObject &state);

    // Requests below /auth/v1/.
    StandInReply handle(const StandInRequest &request);

    // The current code of a base32 TOTP secret (30 s steps, 6 digits).
    static QString totpCode(const QString &base32Secret, qint64 unixSecs);
    int tokenLifetimeSecs = 3600;

private:
    struct Refresh {
        QString userId;
        QString sessionId;
        QString aal;
        bool used = false;
    };
    StandInReply tokenGrant(const StandInRequest &request);
    StandInReply factors(const StandInRequest &request, const Caller &caller);

    World &_world;
    QByteArray _secret;
    QString _anonKey;
    QString _serviceKey;
    QHash<QString, Refresh> _refresh;
    QHash<QString, QString> _challenges;  // challenge id -> factor id
    QStringList _extraAnonKeys;
};

StandInReply authError(int status, const QString &code, const QString &message);

}  // namespace vantery::test
