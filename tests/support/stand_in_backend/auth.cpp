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

// The URL-safe alphabet without padding is the form a JWT uses: the single byte 0xFF becomes _w,
// not /w==. verify compares signatures as this text, so both sides must be encoded the same way.
QByteArray b64url(const QByteArray &data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(int n) {
    // The bytes may start uninitialized because the loop writes each of them. bounded(256)
    // excludes its upper end and so covers 0 to 255.
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        out[i] = char(QRandomGenerator::global()->bounded(256));
    }
    return out;
}

// The position of a character is its 5-bit value, for base32 and unbase32 alike, so reordering it
// would change the codes of every stored secret.
const char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Collects bits and emits a character for each 5 of them; a rest is filled with zero bits on the
// right and no = is added. The byte 0x66 (01100110) gives 01100, which is M, then 110 filled to
// 11000, which is Y.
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

// Undoes base32: lower case is accepted, and characters such as spaces, dashes and = are skipped.
// Bits left over at the end are the encoder's filling and are dropped: MY holds 10 bits, gives the
// byte 0x66 and loses 2.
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

// The secret is left out on purpose of the answer's shape: userJson lists factors through here
// with every session, while the enrolment answer in factors builds its own object to hand the
// secret over.
QJsonObject factorJson(const Factor &f) {
    return QJsonObject{{QStringLiteral("id"), f.id},
                       {QStringLiteral("factor_type"), f.type},
                       {QStringLiteral("status"), f.status},
                       {QStringLiteral("friendly_name"), f.friendlyName}};
}

}  // namespace

// Keeps a sliding window. Misses are appended in time order, so the expired ones sit at the front
// and the loop can stop at the first recent one. With a window of 10 s, a miss at second 5 still
// counts at 14 and is gone at 15. A key with no misses left is erased, so the table holds no empty
// lists after this call.
void GuessBound::forgetOld(const QString &key, qint64 nowMicros) {
    auto it = _wrong.find(key);
    if (it == _wrong.end()) return;
    while (!it->isEmpty() && nowMicros - it->first() >= _windowMicros) it->removeFirst();
    if (it->isEmpty()) _wrong.erase(it);
}

// Reaching the limit already blocks: with 5 allowed, the fifth recorded miss refuses the next try
// until the oldest one leaves the window. value() returns an empty list for an unknown key without
// adding it, so asking does not grow the table.
bool GuessBound::blocked(const QString &key, qint64 nowMicros) {
    forgetOld(key, nowMicros);
    return _wrong.value(key).size() >= _allowed;
}

int GuessBound::left(const QString &key, qint64 nowMicros) {
    forgetOld(key, nowMicros);
    // wrong() records without looking at the limit, so there can be more misses than allowed; the
    // result stays at 0 then.
    return std::max(0, _allowed - int(_wrong.value(key).size()));
}

void GuessBound::wrong(const QString &key, qint64 nowMicros) {
    // forgetOld otherwise runs only for a key that is asked about. A sweep at most once per window
    // also removes the keys nobody returns to, without walking the table on each miss.
    if (nowMicros - _lastSweep >= _windowMicros) {
        _lastSweep = nowMicros;
        // keys() gives a separate list, which lets forgetOld erase from the table during the loop.
        for (const QString &k : _wrong.keys()) forgetOld(k, nowMicros);
    }
    _wrong[key].append(nowMicros);
}

// The shape shared by the refusals of this class: the HTTP status is repeated in the body as the
// number code, and the text a client can branch on is error_code.
StandInReply authError(int status, const QString &code, const QString &message) {
    return StandInReply::json(status, QJsonObject{{QStringLiteral("code"), status},
                                                  {QStringLiteral("error_code"), code},
                                                  {QStringLiteral("msg"), message}});
}

// The secret is drawn anew for each Auth, so a token signed by one instance does not verify in
// another. It is set before the body runs because sign needs it. Both API keys are ordinary signed
// tokens that carry a role but no sub or session_id, and they last 10 years of 365 days,
// 315,360,000 seconds.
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

// The signature covers the encoded text of head and body, not the JSON itself. verify can
// therefore recompute it from the token's own two parts and does not depend on how the claims were
// formatted.
QString Auth::sign(const QJsonObject &claims) const {
    const QByteArray head = b64url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray body = b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray mac = QMessageAuthenticationCode::hash(head + '.' + body, _secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(head + '.' + body + '.' + b64url(mac));
}

// Checks three things in order: three parts, the signature, the expiry. The claims are parsed only
// once the signature matches, and the algorithm named in the head is not read, as HMAC-SHA256 is
// used whatever it says. Whether the session or account still exists is left to callerOf.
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
    // The expiry second itself is already too late: exp 100 is refused once the clock reads
    // 100,000,000 microseconds. A token without exp reads as 0 and is refused as well.
    if (claims.value(QLatin1String("exp")).toDouble() * 1000000 <= double(_world.nowMicros())) {
        return std::nullopt;
    }
    return claims;
}

std::optional<Caller> Auth::callerOf(const QString &token) const {
    // An extra key is matched as whole text before any signature check, so it need not be a token
    // signed here. It yields the anon role with no user and no session.
    if (!token.isEmpty() && _extraAnonKeys.contains(token)) {
        Caller anon;
        anon.role = QStringLiteral("anon");
        return anon;
    }
    const auto claims = verify(token);
    if (!claims) {
        return std::nullopt;
    }
    // Claims that are absent become empty strings. That is how the API keys, which name no
    // session, pass the session check below, whereas an authenticated token must name a user.
    Caller c;
    c.role = claims->value(QLatin1String("role")).toString();
    c.userId = claims->value(QLatin1String("sub")).toString();
    c.sessionId = claims->value(QLatin1String("session_id")).toString();
    c.aal = claims->value(QLatin1String("aal")).toString();
    c.expiresAt = qint64(claims->value(QLatin1String("exp")).toDouble());
    if (c.role == QLatin1String("authenticated") && c.userId.isEmpty()) {
        return std::nullopt;
    }
    // A token of a session that was signed out or revoked is refused before it expires, and so
    // is one of an account that is gone.
    if (!c.sessionId.isEmpty() && !sessionLive(c.sessionId)) {
        return std::nullopt;
    }
    if (c.role == QLatin1String("authenticated") && !_world.hasUser(c.userId)) {
        return std::nullopt;
    }
    return c;
}

std::optional<Caller> Auth::caller(const StandInRequest &request) const {
    // The authorization header wins over apikey. With neither, the token is empty, does not split
    // into three parts and ends as no caller.
    QByteArray header = request.header("authorization");
    if (header.isEmpty()) {
        // No bearer: the API key alone, as the gateway allows.
        header = "Bearer " + request.header("apikey");
    }
    if (!header.startsWith("Bearer ")) {
        return std::nullopt;
    }
    std::optional<Caller> c = callerOf(QString::fromLatin1(header.mid(7)));
    // A token says nothing about where the request came from; the peer is added here because the
    // guess limits count by address too.
    if (c) c->peer = request.peer;
    return c;
}

// Reads the level from the session's newest refresh token, because newSession stores one with the
// level it grants. With tokens numbered 4 at aal1 and 9 at aal2 the answer is aal2. A session that
// is not live, or has no token of this user, gives no level.
std::optional<QString> Auth::sessionLevel(const QString &userId, const QString &sessionId) const {
    if (sessionId.isEmpty() || !sessionLive(sessionId) || !_world.hasUser(userId)) return std::nullopt;
    const Refresh *newest = nullptr;
    for (const Refresh &r : _refresh) {
        if (r.sessionId == sessionId && r.userId == userId && (!newest || r.issued > newest->issued)) newest = &r;
    }
    if (!newest) return std::nullopt;
    return newest->aal;
}

void Auth::revoke(const QString &sessionId) {
    const qint64 now = _world.nowMicros() / 1000000;
    // Tokens live no longer than a lifetime: older revocations name no live token.
    for (auto it = _revoked.begin(); it != _revoked.end();) {
        it = now - *it > tokenLifetimeSecs ? _revoked.erase(it) : std::next(it);
    }
    // Dropping the refresh tokens alone would leave issued access tokens usable until they expire,
    // so the session id is remembered as well. It is recorded before sessionEnded is called, so
    // the listener runs with the revocation already in place.
    _revoked.insert(sessionId, now);
    _recovery.remove(sessionId);
    // What the session hears ends with it, before its sign-out is answered.
    if (sessionEnded) sessionEnded(sessionId);
    for (auto it = _refresh.begin(); it != _refresh.end();) {
        it = it->sessionId == sessionId ? _refresh.erase(it) : std::next(it);
    }
}

void Auth::endOtherSessions(const QString &userId, const QString &keep) {
    // The ids are gathered first because revoke erases from the refresh table, which would upset a
    // loop still walking it. A set also gives one revoke for a session that has several tokens.
    QSet<QString> ended;
    for (auto it = _refresh.cbegin(); it != _refresh.cend(); ++it) {
        if (it->userId == userId && it->sessionId != keep) ended.insert(it->sessionId);
    }
    for (const QString &session : std::as_const(ended)) {
        if (!session.isEmpty()) revoke(session);
    }
}

QJsonObject Auth::userJson(const QString &userId) {
    const UserAccount *u = _world.userById(userId);
    if (!u) {
        return {};
    }
    // Unverified factors are listed too, told apart by their status. The account's password is not
    // part of the answer.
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

// An empty sessionId starts a session; a given one is carried on with a new pair of tokens.
// Keeping the id is what lets one revoke reach the tokens from every earlier refresh. An unknown
// user yields an empty e-mail claim and an empty user object, not a failure, so callers check the
// account beforehand.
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
    // 18 random bytes encode to exactly 24 characters. Unlike the access token this text carries
    // no claims; it only serves as the key into the refresh table.
    const QString refresh = QString::fromLatin1(b64url(randomBytes(18)));
    // Has to run before the insert: boundSessions tells a new session from a continued one by
    // whether it already has a token in the table.
    boundSessions(userId, session);
    // The running number orders tokens even when several are issued within the same second, which
    // the clock in seconds could not do.
    _refresh.insert(refresh, Refresh{userId, session, aal, false, 0, ++_issued});
    return QJsonObject{
        {QStringLiteral("access_token"), access},          {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), tokenLifetimeSecs}, {QStringLiteral("expires_at"), double(expiresAt)},
        {QStringLiteral("refresh_token"), refresh},        {QStringLiteral("user"), userJson(userId)}};
}

// Applies two limits before a token is stored: how many sessions an account holds, and how many
// used tokens a session keeps. The number noted for a session is the lowest one among the tokens
// it still has in the table.
void Auth::boundSessions(const QString &userId, const QString &sessionId) {
    QHash<QString, qint64> started;  // session -> its first token
    QList<std::pair<qint64, QString>> used;  // this session's rotated tokens
    for (auto it = _refresh.cbegin(); it != _refresh.cend(); ++it) {
        if (it->userId != userId) continue;
        const auto known = started.constFind(it->sessionId);
        if (known == started.cend() || *known > it->issued) started.insert(it->sessionId, it->issued);
        if (it->sessionId == sessionId && it->used) used.append({it->issued, it.key()});
    }
    // Only a session without tokens so far can push another out; a refresh cannot. With a limit of
    // 3 and sessions whose first tokens are numbered 2, 5 and 9, opening a fourth revokes the one
    // that began at 2.
    if (!started.contains(sessionId) && started.size() >= kMaxSessionsPerMember) {
        QString oldest;
        for (auto it = started.cbegin(); it != started.cend(); ++it) {
            if (oldest.isEmpty() || *it < started.value(oldest)) oldest = it.key();
        }
        revoke(oldest);
    }
    // Sorted by issue number, so the oldest go first. Keeping 2 of the used tokens 3, 5 and 8
    // removes only 3. The kept ones let tokenGrant recognise a reused token; a removed one is
    // simply not found.
    std::sort(used.begin(), used.end());
    for (qsizetype i = 0; i + kUsedTokensPerSession < used.size(); ++i) _refresh.remove(used.at(i).second);
}

StandInReply Auth::tokenGrant(const StandInRequest &request) {
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    const QJsonObject body = request.json();
    if (grant == QLatin1String("password")) {
        const QString email = body.value(QLatin1String("email")).toString();
        const UserAccount *u = _world.userByEmail(email);
        // Bounded per account from each address and per address: a guesser elsewhere does not
        // lock the account's owner out.
        const QString account = isEmailAddress(email) ? email.trimmed().toLower() : QString();
        const qint64 now = _world.nowMicros();
        SecretGuesses &guesses = _world.secretGuesses();
        // Asked before the password is compared, so while the block lasts the right password is
        // refused too. The account key is trimmed and in lower case, which makes different
        // spellings of one address share a count.
        if (guesses.blocked(QStringLiteral("password"), account, request.peer, now)) {
            return authError(429, QStringLiteral("over_request_rate_limit"),
                             QStringLiteral("Too many sign-in attempts; try again later"));
        }
        // An unknown account and a wrong password get the same answer and both count as a miss, so
        // the reply does not tell which addresses have an account.
        if (!u || u->password != body.value(QLatin1String("password")).toString()) {
            guesses.wrong(QStringLiteral("password"), account, request.peer, now);
            return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
        }
        guesses.right(QStringLiteral("password"), account, request.peer);
        return StandInReply::json(200, newSession(u->id));
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString token = body.value(QLatin1String("refresh_token")).toString();
        auto it = _refresh.find(token);
        if (it == _refresh.end() || !_world.userById(it->userId)) {
            return authError(400, QStringLiteral("refresh_token_not_found"),
                             QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        }
        const qint64 now = _world.nowMicros() / 1000000;
        if (it->used) {
            // Within a moment of its rotation it is a client's own race; later, a stolen copy:
            // the whole session ends, its newer tokens with it.
            if (now - it->usedAt > kReuseGraceSecs) {
                revoke(it->sessionId);
            }
            return authError(400, QStringLiteral("refresh_token_already_used"),
                             QStringLiteral("Invalid Refresh Token: Already Used"));
        }
        // Marked before newSession runs, so that boundSessions already counts this token among the
        // session's used ones.
        it->used = true;
        it->usedAt = now;
        // Copied because newSession adds to and removes from the refresh table, after which the
        // iterator may no longer be valid. The level is carried over, so a session at aal2 stays
        // there when it refreshes.
        const Refresh r = *it;
        return StandInReply::json(200, newSession(r.userId, r.aal, r.sessionId));
    }
    return authError(400, QStringLiteral("validation_failed"), QStringLiteral("unsupported grant_type"));
}

// Computes the time-based code of authenticator apps: the number of the 30-second step is hashed
// with the secret and cut down to six digits. Seconds 60 to 89 all fall in step 2 and share one
// code.
QString Auth::totpCode(const QString &base32Secret, qint64 unixSecs) {
    const qint64 step = unixSecs / 30;
    QByteArray counter(8, '\0');
    // The counter is hashed with its highest byte first, so the loop fills it from the end: step 2
    // gives seven zero bytes and then 02.
    for (int i = 7, s = 0; i >= 0; --i, s += 8) {
        counter[i] = char((step >> s) & 0xff);
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, unbase32(base32Secret), QCryptographicHash::Sha1);
    // The low four bits of the last byte choose where to read. The offset is at most 15, so the
    // four bytes end at index 18 at the latest, inside the 20 bytes of SHA-1.
    const int offset = mac.at(mac.size() - 1) & 0x0f;
    // The top bit is cleared so the number is the same whether it is read as signed or unsigned.
    const quint32 bin = (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16) |
                        (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    // Leading zeros belong to the code, which is compared as text: 4711 becomes 004711.
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QLatin1Char('0'));
}

StandInReply Auth::factors(const StandInRequest &request, const Caller &caller) {
    UserAccount *u = _world.userById(caller.userId);
    if (!u) {
        return authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: unable to find the user"));
    }
    // The bare path gives an empty list, and a path ending in an id and verify gives those two
    // parts. The branches below tell the calls apart by this count.
    const QStringList parts =
        request.path.mid(QStringLiteral("/auth/v1/factors").size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Below aal2 an account with a verified factor keeps its factors as they are: a password
    // alone neither adds one nor removes one.
    const bool belowVerified = u->hasVerifiedFactor() && caller.aal != QLatin1String("aal2");
    const auto insufficient = [] {
        return authError(403, QStringLiteral("insufficient_aal"),
                         QStringLiteral("AAL2 session is required to change the factors"));
    };
    if (parts.isEmpty() && request.method == "POST") {
        if (belowVerified) {
            return insufficient();
        }
        // Unverified factors count as well, so enrolments that were started and dropped use up the
        // limit until they are deleted.
        if (u->factors.size() >= kMaxFactorsPerMember) {
            return authError(422, QStringLiteral("too_many_enrolled_mfa_factors"),
                             QStringLiteral("Maximum number of enrolled factors reached"));
        }
        Factor f;
        f.id = World::newId();
        // 20 bytes are 160 bits, exactly 32 base32 characters with no filling.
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
    // Points into the account's own list, so a change of status below is stored directly; it must
    // not be used once the list is altered. An empty path or an unknown id leaves it null and ends
    // in the 404.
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
        // An unverified factor guards nothing yet, so a session below aal2 may still remove it.
        if (belowVerified && f->status == QLatin1String("verified")) {
            return insufficient();
        }
        // Copied first because f points into the list that remove_if is about to shift; the
        // comparison and the answer both need the id unchanged.
        const QString id = f->id;
        u->factors.erase(
            std::remove_if(u->factors.begin(), u->factors.end(), [&](const Factor &x) { return x.id == id; }),
            u->factors.end());
        return StandInReply::json(200, QJsonObject{{QStringLiteral("id"), id}});
    }
    if (parts.size() == 2 && parts[1] == QLatin1String("challenge")) {
        // A verified factor may be challenged from below aal2, since that is how a session is
        // raised. An unverified one may not: confirming it would lift a password-only session to
        // aal2 without the factor that guards the account.
        if (belowVerified && f->status != QLatin1String("verified")) {
            return insufficient();
        }
        const QString challenge = World::newId();
        // Challenges nobody answered are dropped with the factor's next one.
        for (auto it = _challenges.begin(); it != _challenges.end();) {
            it = it->factorId == f->id ? _challenges.erase(it) : std::next(it);
        }
        _challenges.insert(challenge, Challenge{f->id, 0});
        return StandInReply::json(
            200, QJsonObject{{QStringLiteral("id"), challenge},
                             {QStringLiteral("type"), f->type},
                             {QStringLiteral("expires_at"), double(_world.nowMicros() / 1000000 + 300)}});
    }
    if (parts.size() == 2 && parts[1] == QLatin1String("verify")) {
        const QJsonObject body = request.json();
        const QString challengeId = body.value(QLatin1String("challenge_id")).toString();
        const auto challenge = _challenges.find(challengeId);
        // The challenge must belong to the factor in the path, so one opened for another factor
        // cannot be answered here.
        if (challenge == _challenges.end() || challenge->factorId != f->id) {
            return authError(404, QStringLiteral("mfa_challenge_expired"), QStringLiteral("Challenge not found"));
        }
        if (belowVerified && f->status != QLatin1String("verified")) {
            return insufficient();
        }
        // Codes are bounded per challenge (a few, then a new one is needed) and per account.
        const qint64 nowMicros = _world.nowMicros();
        SecretGuesses &guesses = _world.secretGuesses();
        if (guesses.blocked(QStringLiteral("code"), u->id, caller.peer, nowMicros)) {
            return authError(429, QStringLiteral("over_request_rate_limit"),
                             QStringLiteral("Too many codes entered; try again later"));
        }
        const qint64 now = nowMicros / 1000000;
        const QString code = body.value(QLatin1String("code")).toString();
        bool ok = false;
        // Accepts the step before and after the current one, for clocks that differ a little and
        // codes typed late. The code of seconds 60 to 89 is therefore taken from second 30 to
        // second 119.
        for (int drift = -1; drift <= 1; ++drift) {
            ok = ok || code == totpCode(f->secret, now + drift * 30);
        }
        if (!ok) {
            guesses.wrong(QStringLiteral("code"), u->id, caller.peer, nowMicros);
            if (++challenge->wrong >= kCodesPerChallenge) {
                _challenges.erase(challenge);
            }
            return authError(422, QStringLiteral("mfa_verification_failed"),
                             QStringLiteral("Invalid TOTP code entered"));
        }
        guesses.right(QStringLiteral("code"), u->id, caller.peer);
        // A challenge is good for one success; the next verification needs a new one.
        _challenges.erase(challenge);
        // A factor enrolled ends no session: the account's other devices hear of it on its
        // channel and ask for the code where it is needed.
        const bool enrolled = f->status != QLatin1String("verified");
        // The old status was read just above because after this line a first enrolment can no
        // longer be told from a later sign-in check, and only an enrolment is announced through
        // factorsChanged.
        f->status = QStringLiteral("verified");
        // Continues the caller's session at the higher level, so the device keeps its session id.
        // The token stored here is the newest, which makes sessionLevel report aal2.
        const QJsonObject raised = newSession(u->id, QStringLiteral("aal2"), caller.sessionId);
        if (enrolled && factorsChanged) factorsChanged(u->id);
        return StandInReply::json(200, raised);
    }
    return authError(404, QStringLiteral("not_found"), QStringLiteral("no such factor call"));
}

// Relies on handle having found the account, so u is not checked for null. A new password takes
// effect in this call, while a new address waits until verify receives its code.
StandInReply Auth::updateUser(const StandInRequest &request, const Caller &caller) {
    UserAccount *u = _world.userById(caller.userId);
    const QJsonObject body = request.json();
    const bool changesSignIn = body.value(QLatin1String("password")).isString() || body.value(QLatin1String("email")).isString();
    // A password alone does not change how the account signs in when a factor guards it (a
    // session opened by an e-mailed reset code may set a new password).
    if (changesSignIn && u->hasVerifiedFactor() && caller.aal != QLatin1String("aal2") &&
        !(_recovery.contains(caller.sessionId) && !body.value(QLatin1String("email")).isString())) {
        // The exception for a recovery session covers the password alone: a request from one that
        // also names a new e-mail address is refused below aal2.
        return authError(403, QStringLiteral("insufficient_aal"),
                         QStringLiteral("AAL2 session is required to change the password or e-mail address"));
    }
    QString newEmail;
    if (body.value(QLatin1String("email")).isString()) {
        newEmail = body.value(QLatin1String("email")).toString().trimmed();
        if (!isEmailAddress(newEmail)) {
            return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address"));
        }
        const UserAccount *holder = _world.userByEmail(newEmail);
        // The lookup may return this very account, when the address is one it already has. That is
        // no conflict, and clearing newEmail below then skips the mail.
        if (holder && holder->id != u->id) {
            return authError(422, QStringLiteral("email_exists"),
                             QStringLiteral("A user with this email address has already been registered"));
        }
        if (holder) newEmail.clear();  // already the account's
    }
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
        // A new password signs the account's other devices out; the session that set it goes on.
        endOtherSessions(u->id, caller.sessionId);
    }
    if (!newEmail.isEmpty()) {
        // A few codes a window: each is mailed to the account's owner.
        const qint64 now = _world.nowMicros();
        if (emailChangeCodes.blocked(u->id, now)) {
            return authError(429, QStringLiteral("over_email_send_rate_limit"),
                             QStringLiteral("For security purposes, you can only request this a few times an hour"));
        }
        // wrong() counts a code sent here, not a failed guess, so the same sliding window limits
        // how often mail goes out.
        emailChangeCodes.wrong(u->id, now);
        // The change waits for the code sent to the address the account has now.
        QString code;
        for (int i = 0; i < 6; ++i) code += QChar(u'0' + QRandomGenerator::global()->bounded(10));
        // One change is pending per account: a second request replaces the first, so the earlier
        // code stops working.
        _emailChanges.insert(u->id, EmailChange{newEmail, code, 0});
        if (mail) mail(u->email, QStringLiteral("email_change"), code);
    }
    const QJsonObject data = body.value(QLatin1String("data")).toObject();
    // Merged in a copy, so metadata past the bound is refused with the stored object untouched.
    // Keys the request does not name keep their values, and a null is stored as null rather than
    // removing its key.
    QJsonObject metadata = u->userMetadata;
    for (auto it = data.begin(); it != data.end(); ++it) {
        metadata.insert(it.key(), it.value());
    }
    // Every sign-in answer carries the metadata: it is bounded as a whole.
    if (QJsonDocument(metadata).toJson(QJsonDocument::Compact).size() > bounds::kUserMetadataBytes) {
        return authError(422, QStringLiteral("validation_failed"),
                         QStringLiteral("User metadata is past its bound of %1 bytes").arg(bounds::kUserMetadataBytes));
    }
    u->userMetadata = metadata;
    QJsonObject answer = userJson(caller.userId);
    // Reports any change still waiting, even one asked for by an earlier request, while the email
    // field goes on showing the current address.
    if (_emailChanges.contains(u->id)) answer.insert(QStringLiteral("new_email"), _emailChanges.value(u->id).email);
    return StandInReply::json(200, answer);
}

// Finishes the address change that updateUser began; without a pending one, or with a wrong code,
// the answer is the same otp_expired.
StandInReply Auth::verify(const StandInRequest &request, const Caller &caller) {
    const QJsonObject body = request.json();
    if (body.value(QLatin1String("type")).toString() != QLatin1String("email_change")) {
        return authError(400, QStringLiteral("validation_failed"), QStringLiteral("unsupported verification type"));
    }
    auto it = _emailChanges.find(caller.userId);
    if (it == _emailChanges.end()) {
        return authError(403, QStringLiteral("otp_expired"), QStringLiteral("Token has expired or is invalid"));
    }
    // Counted with the account's other codes: a new code does not start the count again.
    const qint64 now = _world.nowMicros();
    SecretGuesses &guesses = _world.secretGuesses();
    if (guesses.blocked(QStringLiteral("code"), caller.userId, caller.peer, now)) {
        return authError(429, QStringLiteral("over_request_rate_limit"),
                         QStringLiteral("Too many codes entered; try again later"));
    }
    if (body.value(QLatin1String("token")).toString() != it->code) {
        guesses.wrong(QStringLiteral("code"), caller.userId, caller.peer, now);
        // The fifth wrong code drops the pending change, so a new one has to be requested even
        // when the account is not blocked.
        if (++it->wrong >= 5) _emailChanges.erase(it);
        return authError(403, QStringLiteral("otp_expired"), QStringLiteral("Token has expired or is invalid"));
    }
    guesses.right(QStringLiteral("code"), caller.userId, caller.peer);
    // Copied out because the entry is erased on the next line.
    const QString email = it->email;
    _emailChanges.erase(it);
    // Looked up again because another account may have taken the address since the code was
    // mailed. The pending change is already gone by then, so the member has to start over.
    const UserAccount *holder = _world.userByEmail(email);
    if (holder && holder->id != caller.userId) {
        return authError(422, QStringLiteral("email_exists"),
                         QStringLiteral("A user with this email address has already been registered"));
    }
    _world.userById(caller.userId)->email = email;
    return StandInReply::json(200, userJson(caller.userId));
}

StandInReply Auth::handle(const StandInRequest &request) {
    // What follows the prefix names the call, so /auth/v1/user leaves user.
    const QString path = request.path.mid(QStringLiteral("/auth/v1/").size());
    // this-> is needed because the local variable hides the method of the same name.
    const std::optional<Caller> caller = this->caller(request);
    if (!caller) {
        return authError(401, QStringLiteral("bad_jwt"),
                         QStringLiteral("invalid JWT: unable to parse or verify signature"));
    }
    // Comes before the account check because signing in is done with an API key alone, which names
    // no user. The calls after that check need the token of an existing account.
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
        return updateUser(request, *caller);
    }
    if (path == QLatin1String("verify") && request.method == "POST") {
        return verify(request, *caller);
    }
    if (path == QLatin1String("logout") && request.method == "POST") {
        const QString scope = request.queryValue(QStringLiteral("scope"));
        if (scope == QLatin1String("others")) {
            endOtherSessions(caller->userId, caller->sessionId);
            return StandInReply::text(204, {}, "application/json");
        }
        // Besides others and local, any scope, a missing one included, signs out all of the
        // account's sessions.
        const bool local = scope == QLatin1String("local");
        // Starts with the caller's own session so that it ends even if no refresh token of it is
        // left in the table.
        QSet<QString> ended{caller->sessionId};
        for (auto it = _refresh.cbegin(); it != _refresh.cend(); ++it) {
            if (!local && it->userId == caller->userId) ended.insert(it->sessionId);
        }
        // Its access tokens end with it, not only its refresh tokens.
        for (const QString &session : std::as_const(ended)) {
            if (!session.isEmpty()) revoke(session);
        }
        return StandInReply::text(204, {}, "application/json");
    }
    if (path.startsWith(QLatin1String("factors"))) {
        return factors(request, *caller);
    }
    return authError(404, QStringLiteral("not_found"), QStringLiteral("no such auth call"));
}

}  // namespace vantery::test
