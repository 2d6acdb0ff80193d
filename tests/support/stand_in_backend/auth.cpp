#include "tests/support/stand_in_backend/auth.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QRandomGenerator>
#include <algorithm>
#include <cstring>

#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

QByteArray b64url(const QByteArray &data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        out[i] = char(QRandomGenerator::global()->bounded(256));
    }
    return out;
}

const char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

QString base32(const QByteArray &data) {
    QString out;
    int buffer = 0;
    int bits = 0;
    for (const char c : data) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kBase32[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) {
        out += QLatin1Char(kBase32[(buffer << (5 - bits)) & 31]);
    }
    return out;
}

QByteArray unbase32(const QString &text) {
    QByteArray out;
    int buffer = 0;
    int bits = 0;
    for (const QChar c : text.toUpper()) {
        const char *p = std::strchr(kBase32, c.toLatin1());
        if (!p || c.isNull()) {
            continue;
        }
        buffer = (buffer << 5) | int(p - kBase32);
        bits += 5;
        if (bits >= 8) {
            out += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

QJsonObject factorJson(const Factor &f) {
    return QJsonObject{{QStringLiteral("id"), f.id},
                       {QStringLiteral("factor_type"), f.type},
                       {QStringLiteral("status"), f.status},
                       {QStringLiteral("friendly_name"), f.friendlyName}};
}

}  // namespace

StandInReply authError(int status, const QString &code, const QString &message) {
    return StandInReply::json(status, QJsonObject{{QStringLiteral("code"), status},
                                                  {QStringLiteral("error_code"), code},
                                                  {QStringLiteral("msg"), message}});
}

Auth::Auth(World &world) : _world(world), _secret(randomBytes(32)) {
    const qint64 now = world.nowMicros() / 1000000;
    _anonKey = sign(QJsonObject{{QStringLiteral("role"), QStringLiteral("anon")},
                                {QStringLiteral("iss"), QStringLiteral("stand-in")},
                                {QStringLiteral("iat"), double(now)},
                                {QStringLiteral("exp"), double(now + 10LL * 365 * 24 * 3600)}});
    _serviceKey = sign(QJsonObject{{QStringLiteral("role"), QStringLiteral("service_role")},
                                   {QStringLiteral("iss"), QStringLiteral("stand-in")},
                                   {QStringLiteral("iat"), double(now)},
                                   {QStringLiteral("exp"), double(now + 10LL * 365 * 24 * 3600)}});
}

QString Auth::sign(const QJsonObject &claims) const {
    const QByteArray head = b64url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray body = b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray mac = QMessageAuthenticationCode::hash(head + '.' + body, _secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(head + '.' + body + '.' + b64url(mac));
}

std::optional<QJsonObject> Auth::verify(const QString &token) const {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const QByteArray mac =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], _secret, QCryptographicHash::Sha256);
    if (b64url(mac) != parts[2]) {
        return std::nullopt;
    }
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    if (claims.value(QLatin1String("exp")).toDouble() * 1000000 <= double(_world.nowMicros())) {
        return std::nullopt;
    }
    return claims;
}

std::optional<Caller> Auth::callerOf(const QString &token) const {
    if (!token.isEmpty() && _extraAnonKeys.contains(token)) {
        Caller anon;
        anon.role = QStringLiteral("anon");
        return anon;
    }
    const auto claims = verify(token);
    if (!claims) {
        return std::nullopt;
    }
    Caller c;
    c.role = claims->value(QLatin1String("role")).toString();
    c.userId = claims->value(QLatin1String("sub")).toString();
    c.sessionId = claims->value(QLatin1String("session_id")).toString();
    c.aal = claims->value(QLatin1String("aal")).toString();
    if (c.role == QLatin1String("authenticated") && c.userId.isEmpty()) {
        return std::nullopt;
    }
    return c;
}

std::optional<Caller> Auth::caller(const StandInRequest &request) const {
    QByteArray header = request.header("authorization");
    if (header.isEmpty()) {
        // No bearer: the API key alone, as the gateway allows.
        header = "Bearer " + request.header("apikey");
    }
    if (!header.startsWith("Bearer ")) {
        return std::nullopt;
    }
    return callerOf(QString::fromLatin1(header.mid(7)));
}

QJsonObject Auth::userJson(const QString &userId) {
    const UserAccount *u = _world.userById(userId);
    if (!u) {
        return {};
    }
    QJsonArray factors;
    for (const Factor &f : u->factors) {
        factors.append(factorJson(f));
    }
    return QJsonObject{
        {QStringLiteral("id"), u->id},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), u->email},
        {QStringLiteral("user_metadata"), u->userMetadata},
        {QStringLiteral("app_metadata"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")}}},
        {QStringLiteral("factors"), factors},
        {QStringLiteral("created_at"), u->createdAt}};
}

QJsonObject Auth::newSession(const QString &userId, const QString &aal, const QString &sessionId) {
    const QString session = sessionId.isEmpty() ? World::newId() : sessionId;
    const qint64 now = _world.nowMicros() / 1000000;
    const qint64 expiresAt = now + tokenLifetimeSecs;
    const UserAccount *u = _world.userById(userId);
    const QString access = sign(QJsonObject{{QStringLiteral("sub"), userId},
                                            {QStringLiteral("role"), QStringLiteral("authenticated")},
                                            {QStringLiteral("aud"), QStringLiteral("authenticated")},
                                            {QStringLiteral("email"), u ? u->email : QString()},
                                            {QStringLiteral("session_id"), session},
                                            {QStringLiteral("aal"), aal},
                                            {QStringLiteral("iat"), double(now)},
                                            {QStringLiteral("exp"), double(expiresAt)}});
    const QString refresh = QString::fromLatin1(b64url(randomBytes(18)));
    _refresh.insert(refresh, Refresh{userId, session, aal, false});
    return QJsonObject{
        {QStringLiteral("access_token"), access},          {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), tokenLifetimeSecs}, {QStringLiteral("expires_at"), double(expiresAt)},
        {QStringLiteral("refresh_token"), refresh},        {QStringLiteral("user"), userJson(userId)}};
}

StandInReply Auth::tokenGrant(const StandInRequest &request) {
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    const QJsonObject body = request.json();
    if (grant == QLatin1String("password")) {
        const UserAccount *u = _world.userByEmail(body.value(QLatin1String("email")).toString());
        if (!u || u->password != body.value(QLatin1String("password")).toString()) {
            return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
        }
        return StandInReply::json(200, newSession(u->id));
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString token = body.value(QLatin1String("refresh_token")).toString();
        auto it = _refresh.find(token);
        if (it == _refresh.end() || !_world.userById(it->userId)) {
            return authError(400, QStringLiteral("refresh_token_not_found"),
                             QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        }
        if (it->used) {
            return authError(400, QStringLiteral("refresh_token_already_used"),
                             QStringLiteral("Invalid Refresh Token: Already Used"));
        }
        it->used = true;
        const Refresh r = *it;
        return StandInReply::json(200, newSession(r.userId, r.aal, r.sessionId));
    }
    return authError(400, QStringLiteral("validation_failed"), QStringLiteral("unsupported grant_type"));
}

QString Auth::totpCode(const QString &base32Secret, qint64 unixSecs) {
    const qint64 step = unixSecs / 30;
    QByteArray counter(8, '\0');
    for (int i = 7, s = 0; i >= 0; --i, s += 8) {
        counter[i] = char((step >> s) & 0xff);
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, unbase32(base32Secret), QCryptographicHash::Sha1);
    const int offset = mac.at(mac.size() - 1) & 0x0f;
    const quint32 bin = (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16) |
                        (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QLatin1Char('0'));
}

StandInReply Auth::factors(const StandInRequest &request, const Caller &caller) {
    UserAccount *u = _world.userById(caller.userId);
    if (!u) {
        return authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: unable to find the user"));
    }
    const QStringList parts =
        request.path.mid(QStringLiteral("/auth/v1/factors").size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() && request.method == "POST") {
        Factor f;
        f.id = World::newId();
        f.secret = base32(randomBytes(20));
        f.friendlyName = request.json().value(QLatin1String("friendly_name")).toString();
        f.createdAt = World::timestampText(_world.stamp());
        u->factors.append(f);
        const QString uri =
            QStringLiteral("otpauth://totp/stand-in:%1?secret=%2&issuer=stand-in").arg(u->email, f.secret);
        return StandInReply::json(
            200, QJsonObject{{QStringLiteral("id"), f.id},
                             {QStringLiteral("type"), f.type},
                             {QStringLiteral("friendly_name"), f.friendlyName},
                             {QStringLiteral("totp"), QJsonObject{{QStringLiteral("qr_code"), QString()},
                                                                  {QStringLiteral("secret"), f.secret},
                                                                  {QStringLiteral("uri"), uri}}}});
    }
    Factor *f = nullptr;
    for (Factor &candidate : u->factors) {
        if (!parts.isEmpty() && candidate.id == parts[0]) {
            f = &candidate;
        }
    }
    if (!f) {
        return authError(404, QStringLiteral("mfa_factor_not_found"), QStringLiteral("Factor not found"));
    }
    if (parts.size() == 1 && request.method == "DELETE") {
        const QString id = f->id;
        u->factors.erase(
            std::remove_if(u->factors.begin(), u->factors.end(), [&](const Factor &x) { return x.id == id; }),
            u->factors.end());
        return StandInReply::json(200, QJsonObject{{QStringLiteral("id"), id}});
    }
    if (parts.size() == 2 && parts[1] == QLatin1String("challenge")) {
        const QString challenge = World::newId();
        _challenges.insert(challenge, f->id);
        return StandInReply::json(
            200, QJsonObject{{QStringLiteral("id"), challenge},
                             {QStringLiteral("type"), f->type},
                             {QStringLiteral("expires_at"), double(_world.nowMicros() / 1000000 + 300)}});
    }
    if (parts.size() == 2 && parts[1] == QLatin1String("verify")) {
        const QJsonObject body = request.json();
        if (_challenges.value(body.value(QLatin1String("challenge_id")).toString()) != f->id) {
            return authError(404, QStringLiteral("mfa_challenge_expired"), QStringLiteral("Challenge not found"));
        }
        const qint64 now = _world.nowMicros() / 1000000;
        const QString code = body.value(QLatin1String("code")).toString();
        bool ok = false;
        for (int drift = -1; drift <= 1; ++drift) {
            ok = ok || code == totpCode(f->secret, now + drift * 30);
        }
        if (!ok) {
            return authError(422, QStringLiteral("mfa_verification_failed"),
                             QStringLiteral("Invalid TOTP code entered"));
        }
        _challenges.remove(body.value(QLatin1String("challenge_id")).toString());
        f->status = QStringLiteral("verified");
        return StandInReply::json(200, newSession(u->id, QStringLiteral("aal2"), caller.sessionId));
    }
    return authError(404, QStringLiteral("not_found"), QStringLiteral("no such factor call"));
}

StandInReply Auth::handle(const StandInRequest &request) {
    const QString path = request.path.mid(QStringLiteral("/auth/v1/").size());
    const std::optional<Caller> caller = this->caller(request);
    if (!caller) {
        return authError(401, QStringLiteral("bad_jwt"),
                         QStringLiteral("invalid JWT: unable to parse or verify signature"));
    }
    if (path == QLatin1String("token") && request.method == "POST") {
        return tokenGrant(request);
    }
    if (caller->userId.isEmpty() || !_world.userById(caller->userId)) {
        return authError(403, QStringLiteral("no_authorization"),
                         QStringLiteral("This endpoint requires a valid session"));
    }
    if (path == QLatin1String("user") && request.method == "GET") {
        return StandInReply::json(200, userJson(caller->userId));
    }
    if (path == QLatin1String("user") && request.method == "PUT") {
        UserAccount *u = _world.userById(caller->userId);
        const QJsonObject body = request.json();
        if (body.value(QLatin1String("password")).isString()) {
            const QString password = body.value(QLatin1String("password")).toString();
            if (password == u->password) {
                return authError(422, QStringLiteral("same_password"),
                                 QStringLiteral("New password should be different from the old password."));
            }
            if (password.size() < 6) {
                return authError(422, QStringLiteral("weak_password"),
                                 QStringLiteral("Password should be at least 6 characters."));
            }
            u->password = password;
        }
        if (body.value(QLatin1String("email")).isString()) {
            u->email = body.value(QLatin1String("email")).toString();
        }
        const QJsonObject data = body.value(QLatin1String("data")).toObject();
        for (auto it = data.begin(); it != data.end(); ++it) {
            u->userMetadata.insert(it.key(), it.value());
        }
        return StandInReply::json(200, userJson(caller->userId));
    }
    if (path == QLatin1String("logout") && request.method == "POST") {
        const bool local = request.queryValue(QStringLiteral("scope")) == QLatin1String("local");
        for (auto it = _refresh.begin(); it != _refresh.end();) {
            const bool mine = local ? it->sessionId == caller->sessionId : it->userId == caller->userId;
            it = mine ? _refresh.erase(it) : std::next(it);
        }
        return StandInReply::text(204, {}, "application/json");
    }
    if (path.startsWith(QLatin1String("factors"))) {
        return factors(request, *caller);
    }
    return authError(404, QStringLiteral("not_found"), QStringLiteral("no such auth call"));
}

}  // namespace vantery::test
