#pragma once

// The stand-in's auth service: HS256 tokens signed with a secret of this instance,
// password and refresh grants, the user, sign-out and TOTP second factors.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <functional>
#include <optional>

#include "tests/support/stand_in_backend/input_bounds.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

class World;

// Who a request comes from, after its bearer token was checked.
struct Caller {
    QString userId;  // empty for the anonymous key
    QString role;    // "anon", "authenticated" or "service_role"
    QString sessionId;
    QString aal;  // "aal1" or "aal2"
    qint64 expiresAt = 0;  // seconds since the epoch (0: the key of a build)
    QString peer;  // the request's remote address, where one is known
    bool service() const { return role == QLatin1String("service_role"); }
};

// An e-mail address as a request names one: an '@' and no more than a mail path holds (254), so
// that no address kept as a key, a code's or a mail's, is larger than any real one.
inline bool isEmailAddress(const QString &text) {
    const QString t = text.trimmed();
    return t.contains(QLatin1Char('@')) && t.size() <= 254;
}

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

    // Whether the session is still live: not signed out (here or everywhere), not revoked as a
    // refresh token's reuse revokes its session.
    bool sessionLive(const QString &sessionId) const { return !_revoked.contains(sessionId); }
    // The level ("aal1", "aal2") a session of `userId` now stands at, or none once it ended (or
    // was never this account's): a link made in a session is good only while it lives.
    std::optional<QString> sessionLevel(const QString &userId, const QString &sessionId) const;
    // Ends every session of the account at once (its deletion): tokens, refreshes, what they
    // hear and the links made in them.
    void endSessions(const QString &userId) { endOtherSessions(userId, {}); }
    // A session opened by an e-mailed reset code, whose password may be set below aal2.
    void markRecovery(const QString &sessionId) { _recovery.insert(sessionId); }
    // Told of a session that ends (signed out or revoked), at once.
    std::function<void(const QString &sessionId)> sessionEnded;
    // Told of an account's factor enrolled, at once.
    std::function<void(const QString &userId)> factorsChanged;
    // Sends mail for the auth service (set by the backend): to, kind, code.
    std::function<void(const QString &, const QString &, const QString &)> mail;
    // Wrong guesses of passwords and codes are the world's (World::secretGuesses); a challenge
    // takes a few codes, then a new one is needed.
    static constexpr int kCodesPerChallenge = 5;
    // E-mail change codes sent per account a window.
    GuessBound emailChangeCodes{5, 15 * 60};
    // A rotated refresh token used again later than this is taken as stolen: its session ends.
    static constexpr qint64 kReuseGraceSecs = 10;
    // A member's bounds: live sessions (a new one past it ends the oldest), the rotated tokens a
    // session remembers to know a reuse, and factors enrolled (verified or not).
    static constexpr int kMaxSessionsPerMember = 100;
    static constexpr int kUsedTokensPerSession = 10;
    static constexpr int kMaxFactorsPerMember = 10;

private:
    struct Refresh {
        QString userId;
        QString sessionId;
        QString aal;
        bool used = false;
        qint64 usedAt = 0;  // seconds
        qint64 issued = 0;  // the order tokens were made in
    };
    struct Challenge {
        QString factorId;
        int wrong = 0;
    };
    struct EmailChange {
        QString email;
        QString code;
        int wrong = 0;
    };
    StandInReply tokenGrant(const StandInRequest &request);
    StandInReply factors(const StandInRequest &request, const Caller &caller);
    StandInReply updateUser(const StandInRequest &request, const Caller &caller);
    StandInReply verify(const StandInRequest &request, const Caller &caller);
    void revoke(const QString &sessionId);
    // Ends every session of `userId` but `keep`: their access and refresh tokens and what they
    // hear. A password change (a reset's too) and a sign-out of the others end them so.
    void endOtherSessions(const QString &userId, const QString &keep);

    World &_world;
    QByteArray _secret;
    QString _anonKey;
    QString _serviceKey;
    QHash<QString, Refresh> _refresh;
    qint64 _issued = 0;
    // Keeps `userId` within its sessions and `sessionId` within its remembered rotated tokens.
    void boundSessions(const QString &userId, const QString &sessionId);
    QHash<QString, Challenge> _challenges;  // by challenge id
    QHash<QString, EmailChange> _emailChanges;  // by user id
    QHash<QString, qint64> _revoked;  // session id -> seconds when it ended
    QSet<QString> _recovery;
    QStringList _extraAnonKeys;
};

StandInReply authError(int status, const QString &code, const QString &message);

}  // namespace vantery::test
