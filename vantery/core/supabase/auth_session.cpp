/*
 * Converts sessions between JSON and AuthSession and reads the assurance level out of the access
 * token. parse() goes through fromJson(), so a stored text and a fresh token answer meet the same
 * checks. toText() writes the kept JSON object, not the separate fields, so a change to a field
 * must be made in json as well.
 */
#include "vantery/core/supabase/auth_session.h"

#include <QtCore/QJsonDocument>

namespace vantery {

QString assuranceLevelOf(const QString &accessToken) {
    const QStringList parts = accessToken.split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return QStringLiteral("aal1");
    }
    const QByteArray payload =
        QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QString aal = QJsonDocument::fromJson(payload).object().value(QLatin1String("aal")).toString();
    return aal.isEmpty() ? QStringLiteral("aal1") : aal;
}

bool AuthSession::owesSecondFactor() const {
    bool verifiedFactor = false;
    // One verified factor is enough; a factor with another status does not count.
    for (const QJsonValue &f : user.value(QLatin1String("factors")).toArray()) {
        verifiedFactor = verifiedFactor || f.toObject().value(QLatin1String("status")).toString() == QLatin1String("verified");
    }
    return verifiedFactor && assuranceLevelOf(accessToken) == QLatin1String("aal1");
}

std::optional<AuthSession> AuthSession::fromJson(const QJsonObject &object, qint64 nowSecs) {
    AuthSession s;
    s.accessToken = object.value(QLatin1String("access_token")).toString();
    s.refreshToken = object.value(QLatin1String("refresh_token")).toString();
    // Only the access token is required; a missing refresh token is left as an empty string.
    if (s.accessToken.isEmpty()) {
        return std::nullopt;
    }
    s.tokenType = object.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    s.expiresIn = object.value(QLatin1String("expires_in")).toInteger(0);
    const QJsonValue at = object.value(QLatin1String("expires_at"));
    // An expiry in the object wins. Otherwise nowSecs 1000 with expires_in 3600 gives 4600, and
    // with neither expiresAt stays unset.
    if (at.isDouble()) {
        s.expiresAt = qint64(at.toDouble());
    } else if (s.expiresIn > 0) {
        s.expiresAt = nowSecs + s.expiresIn;
    }
    s.user = object.value(QLatin1String("user")).toObject();
    s.json = object;
    if (s.expiresAt) {
        // Kept as an absolute time, so that a later parse() does not count expires_in afresh from
        // its own clock.
        s.json.insert(QLatin1String("expires_at"), double(*s.expiresAt));
    }
    return s;
}

std::optional<AuthSession> AuthSession::parse(const QString &text, qint64 nowSecs) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        return std::nullopt;
    }
    return fromJson(doc.object(), nowSecs);
}

QString AuthSession::toText() const { return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)); }

}  // namespace vantery
