#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

namespace vantery {

// A session as the auth service hands it out and as it is stored: the JSON object of a
// token answer plus "expires_at" (seconds since the epoch).
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0;
    std::optional<qint64> expiresAt;
    QJsonObject user;
    QJsonObject json;  // the whole object, kept so that unknown fields survive a round trip

    QString userId() const { return user.value(QLatin1String("id")).toString(); }
    // The user has a verified factor and this session has not passed it yet (its token is at
    // "aal1"): it is only the first step of a sign-in.
    bool owesSecondFactor() const;

    // From a token answer (or a stored text); `nowSecs` fills a missing "expires_at".
    static std::optional<AuthSession> fromJson(const QJsonObject &object, qint64 nowSecs);
    static std::optional<AuthSession> parse(const QString &text, qint64 nowSecs);
    QString toText() const;
};

// The "aal" claim of an access token ("aal1" when absent or unreadable).
QString assuranceLevelOf(const QString &accessToken);

}  // namespace vantery
