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

    // From a token answer (or a stored text); `nowSecs` fills a missing "expires_at".
    static std::optional<AuthSession> fromJson(const QJsonObject &object, qint64 nowSecs);
    static std::optional<AuthSession> parse(const QString &text, qint64 nowSecs);
    QString toText() const;
};

}  // namespace vantery
