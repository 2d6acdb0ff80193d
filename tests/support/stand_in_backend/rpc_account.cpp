// Account procedures and functions: two-factor status and recovery, recovery codes,
// password reset by e-mailed code, sign-up, invitations and account deletion.

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QRandomGenerator>

#include "tests/support/stand_in_backend/channel_rules.h"
#include "tests/support/stand_in_backend/rest.h"
#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

QString tokenHash(const QString &token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

namespace {

// Builds the code as text, digit by digit, so leading zeros survive: a draw of 0, 0, 4, 2, 7, 1
// gives "004271", which a number would shorten to 4271.
QString digits(int n) {
    QString out;
    for (int i = 0; i < n; ++i) {
        out += QChar(u'0' + QRandomGenerator::global()->bounded(10));
    }
    return out;
}

// Brings a typed code to the form in which createRecoveryCodes keeps it: lower case, without dash
// or spaces. "ABCDE-23456" becomes "abcde23456". Input made of punctuation alone becomes empty,
// which twoFactorRecover must not look up.
QString normaliseRecoveryCode(const QString &code) {
    QString out;
    for (const QChar c : code) {
        if (c.isLetterOrNumber()) {
            out += c.toLower();
        }
    }
    return out;
}

// Hands out the stored account itself, not a copy, so a change made through the reference, such as
// clearing the factors, changes the world. A session whose account is gone is refused here, which
// spares the callers a null check.
UserAccount &signedInUser(RpcCall &call) {
    UserAccount *u = call.world.userById(call.me());
    if (!u) {
        throw PgError(401, QStringLiteral("42501"), QStringLiteral("no such user"));
    }
    return *u;
}

QJsonObject orgRef(const QJsonObject &org) {
    return QJsonObject{{QStringLiteral("id"), org.value(QLatin1String("id"))},
                       {QStringLiteral("name"), org.value(QLatin1String("name"))}};
}

// Separates two questions. session_ok asks whether this session has passed the user's own factor,
// so it is true for a user without one. blocked lists organisations that demand more: without a
// factor, session_ok is true and yet each organisation in required_by is blocked as well.
QJsonValue twoFactorStatus(RpcCall &call, AccountSettings &settings) {
    UserAccount &u = signedInUser(call);
    const bool factor = u.hasVerifiedFactor();
    const bool aal2 = call.caller.aal == QLatin1String("aal2");
    QString since;
    // Keeps the creation time of the last verified factor in list order; unverified factors leave
    // the value as it was. With no verified factor it stays empty and is answered as null.
    for (const Factor &f : u.factors) {
        since = f.status == QLatin1String("verified") ? f.createdAt : since;
    }
    QJsonArray requiredBy;
    QJsonArray blocked;
    for (const QJsonObject &org : call.world.rows(QStringLiteral("orgs"))) {
        if (!org.value(QLatin1String("two_factor_required")).toBool() ||
            !call.world.orgMember(u.id, org.value(QLatin1String("id")).toString())) {
            continue;
        }
        requiredBy.append(orgRef(org));
        // Both halves are needed: a verified factor that this session has not used still leaves
        // the organisation blocked, until the session reaches aal2.
        if (!(factor && aal2)) {
            blocked.append(orgRef(org));
        }
    }
    // The count of recovery codes is read with value(), which gives an empty list for a user who
    // has none and adds no entry to the settings.
    return QJsonObject{{QStringLiteral("aal"), aal2 ? QStringLiteral("aal2") : QStringLiteral("aal1")},
                       {QStringLiteral("session_ok"), !factor || aal2},
                       {QStringLiteral("has_factor"), factor},
                       {QStringLiteral("factor_since"), since.isEmpty() ? QJsonValue() : QJsonValue(since)},
                       {QStringLiteral("account_required"), false},
                       {QStringLiteral("required_by"), requiredBy},
                       {QStringLiteral("blocked"), blocked},
                       {QStringLiteral("recovery_codes_left"), int(settings.recoveryCodes.value(u.id).size())}};
}

// Trades one recovery code for the removal of the account's factors. Expected failures come back
// as an answer with ok set to false, so the caller can show the reason and the tries left; an
// account without a verified factor is turned away before any guess is counted.
QJsonValue twoFactorRecover(RpcCall &call, AccountSettings &settings) {
    UserAccount &u = signedInUser(call);
    if (!u.hasVerifiedFactor()) {
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no_factor")}};
    }
    SecretGuesses &guesses = call.world.secretGuesses();
    const qint64 now = call.world.nowMicros();
    // The subscript creates a zero count on first use, and the reference lets the lines below
    // change the stored count. Two bounds apply: this count per account, whatever address the
    // tries come from, and the shared guess counter, which also takes the caller's address.
    int &fails = settings.recoveryFails[u.id];
    if (fails >= settings.recoveryAttempts || guesses.blocked(QStringLiteral("code"), u.id, call.caller.peer, now)) {
        return QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("error"), QStringLiteral("rate_limited")},
                           {QStringLiteral("retry_after_s"), 900}};
    }
    QStringList &codes = settings.recoveryCodes[u.id];
    const QString code = normaliseRecoveryCode(call.text(QStringLiteral("p_code")));
    // removeOne both tests and spends the code, so the same code cannot succeed twice. An empty
    // entry skips the lookup and is counted as a wrong try like any other mismatch.
    if (!code.isEmpty() && codes.removeOne(code)) {
        guesses.right(QStringLiteral("code"), u.id, call.caller.peer);
        fails = 0;
        // Drops all factors, verified or not, so hasVerifiedFactor no longer holds the user back.
        // The remaining recovery codes stay stored.
        u.factors.clear();
        return QJsonObject{{QStringLiteral("ok"), true}};
    }
    guesses.wrong(QStringLiteral("code"), u.id, call.caller.peer, now);
    ++fails;
    // The count was raised just before, so the answer already includes this try: with a bound of
    // 5, the third wrong code in a row answers 2 left. The lower limit of 0 keeps the number from
    // going negative.
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("error"), QStringLiteral("invalid_code")},
                       {QStringLiteral("attempts_left"), std::max(0, settings.recoveryAttempts - fails)}};
}

// Replaces the user's recovery codes with ten new ones. The answer is the one place where they are
// shown with a dash; the settings keep them without it, as normaliseRecoveryCode produces them.
QJsonValue createRecoveryCodes(RpcCall &call, AccountSettings &settings) {
    UserAccount &u = signedInUser(call);
    // A user with a factor must have used it in this session, or a password alone would be enough
    // to make codes that remove the factor. Without a verified factor, aal1 suffices.
    if (u.hasVerifiedFactor() && call.caller.aal != QLatin1String("aal2")) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("insufficient_aal"));
    }
    QJsonArray shown;
    QStringList kept;
    // Ten letters and digits each, the length the app's recovery field accepts.
    for (int i = 0; i < 10; ++i) {
        QString code;
        for (int c = 0; c < 10; ++c) {
            // The alphabet leaves out i, l, o, 0 and 1, which are easily misread. It has 23
            // letters and 8 digits, so the bound must stay 31: bounded(31) yields 0 to 30, and a
            // larger bound would reach the string's terminating zero. Change both together.
            code += QLatin1Char("abcdefghjkmnpqrstuvwxyz23456789"[QRandomGenerator::global()->bounded(31)]);
        }
        shown.append(code.left(5) + QLatin1Char('-') + code.mid(5));
        kept.append(code);
    }
    // insert overwrites the earlier list, so older codes stop working at once. Removing the
    // failure count gives the new codes a full set of tries, which also ends a lock caused by
    // wrong entries against the old ones.
    settings.recoveryCodes.insert(u.id, kept);
    settings.recoveryFails.remove(u.id);
    return shown;
}

// Organisations in which `userId` is the last active owner.
QJsonArray lastOwned(const World &world, const QString &userId) {
    // Shared by the account_delete_blockers procedure and accountDelete, so what the app is told
    // beforehand and what deletion refuses follow one rule. An organisation with two active owners
    // is not listed, as one remains when the other leaves.
    QJsonArray out;
    for (const QJsonObject &org : world.rows(QStringLiteral("orgs"))) {
        const QString id = org.value(QLatin1String("id")).toString();
        if (world.orgRole(userId, id) != QLatin1String("owner")) {
            continue;
        }
        if (world.activeOwners(id) == 1) {
            out.append(QJsonObject{{QStringLiteral("org_id"), id},
                                   {QStringLiteral("org_name"), org.value(QLatin1String("name"))}});
        }
    }
    return out;
}

// An open invitation by its token: not consumed, not revoked, not expired.
std::optional<QJsonObject> openInvite(World &world, const QString &token, const QString &peer) {
    // A token names no account before it is found: its guesses count per address, and an address
    // past its bound finds none.
    SecretGuesses &guesses = world.secretGuesses();
    const qint64 now = world.nowMicros();
    // Asked before the lookup, so a blocked address gets the same empty result for a valid token
    // as for a made-up one. The account part of the key is empty, which puts all invitation
    // guesses of one address under one count.
    if (guesses.blocked(QStringLiteral("invitation"), {}, peer, now)) {
        return std::nullopt;
    }
    // An empty token skips the lookup and then counts as a wrong guess. Rows hold only the token's
    // hash, so the search has to hash the given text first.
    const auto invite = token.isEmpty() ? std::nullopt
                                        : world.findRow(QStringLiteral("invites"),
                                                        QJsonObject{{QStringLiteral("token_hash"), tokenHash(token)}});
    // Each date column must hold an explicit null to count as unset: a missing key is undefined,
    // for which isNull() is false, and the invitation would be taken as used. An expiry that
    // cannot be parsed becomes 0 and so counts as past, and an expiry equal to now is past too.
    if (!invite || !invite->value(QLatin1String("consumed_at")).isNull() ||
        !invite->value(QLatin1String("revoked_at")).isNull() ||
        World::parseTimestamp(invite->value(QLatin1String("expires_at")).toString()).value_or(0) <= now) {
        guesses.wrong(QStringLiteral("invitation"), {}, peer, now);
        return std::nullopt;
    }
    return invite;
}

// Makes `userId` an active member by an invitation and consumes it.
QString joinByInvite(World &world, const QJsonObject &invite, const QString &userId) {
    // The caller must pass an invitation that openInvite has just accepted, since neither its
    // state nor its e-mail address is looked at again here.
    const QString orgId = invite.value(QLatin1String("org_id")).toString();
    const auto existing =
        world.findRow(QStringLiteral("org_members"),
                      QJsonObject{{QStringLiteral("org_id"), orgId}, {QStringLiteral("user_id"), userId}});
    // A former or inactive member already has a row for this organisation. Updating it keeps one
    // membership per user and organisation; the role becomes the invitation's, whatever it was
    // before.
    if (existing) {
        world.update(QStringLiteral("org_members"), existing->value(QLatin1String("id")).toString(),
                     QJsonObject{{QStringLiteral("status"), QStringLiteral("active")},
                                 {QStringLiteral("role"), invite.value(QLatin1String("role"))}});
    } else {
        world.insert(QStringLiteral("org_members"),
                     QJsonObject{{QStringLiteral("org_id"), orgId},
                                 {QStringLiteral("user_id"), userId},
                                 {QStringLiteral("role"), invite.value(QLatin1String("role"))},
                                 {QStringLiteral("status"), QStringLiteral("active")}});
    }
    // Setting consumed_at is what makes openInvite refuse the token from now on, so an invitation
    // admits one user.
    world.update(QStringLiteral("invites"), invite.value(QLatin1String("id")).toString(),
                 QJsonObject{{QStringLiteral("consumed_at"), World::timestampText(world.stamp())}});
    return orgId;
}

// The way in for someone who already has an account; inviteAccept serves those who have none.
QJsonValue redeemInvite(RpcCall &call) {
    UserAccount &u = signedInUser(call);
    const auto invite = openInvite(call.world, call.text(QStringLiteral("p_token")), call.caller.peer);
    // The invitation must be addressed to the signed-in user, compared without regard to case. A
    // token meant for someone else gets the same refusal as an unknown one and stays open for its
    // addressee.
    if (!invite || invite->value(QLatin1String("email")).toString().compare(u.email, Qt::CaseInsensitive) != 0) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("invalid_invite"));
    }
    return joinByInvite(call.world, *invite, u.id);
}

// A few of the passwords every breach list starts with.
bool isCommonPassword(const QString &password) {
    // Matches whole passwords after lower-casing: "Password123" is found, "password1235" is not.
    // Entries must therefore be written in lower case.
    static const QStringList common{QStringLiteral("password123"), QStringLiteral("1234567890"),
                                    QStringLiteral("qwertyuiop"), QStringLiteral("iloveyou123"),
                                    QStringLiteral("password1234")};
    return common.contains(password.toLower());
}

// Password rules of new accounts: 10 to 72 characters, not the address, not a common one.
void checkNewPassword(const QString &password, const QString &email) {
    // The tests form one chain, so the first rule broken names the reason: a password of 6
    // characters that also contains the address is reported as too_short. An empty reason at the
    // end means that the password passed. Lengths count UTF-16 units, so an emoji outside the
    // basic plane counts as two.
    QString reason;
    QString message;
    if (password.size() < 10) {
        reason = QStringLiteral("too_short");
        message = QStringLiteral("Use at least 10 characters.");
    } else if (password.size() > 72) {
        reason = QStringLiteral("too_long");
        message = QStringLiteral("Use at most 72 characters.");
    } else if (!email.isEmpty() && password.contains(email.section(QLatin1Char('@'), 0, 0), Qt::CaseInsensitive)) {
        reason = QStringLiteral("contains_email");
        message = QStringLiteral("Don't use your email address in your password.");
    } else if (isCommonPassword(password)) {
        reason = QStringLiteral("too_common");
        message = QStringLiteral("That password is too common.");
    }
    if (!reason.isEmpty()) {
        throw FunctionRefusal(400, QStringLiteral("weak_password"), message,
                              QJsonObject{{QStringLiteral("reason"), reason}});
    }
}

// Opens a session at aal1 and returns its two tokens. The session id is made here rather than
// taken from the answer, so that the recovery mark can be set on the same session right after it
// exists.
QJsonObject sessionAnswer(FunctionCall &call, const QString &userId, bool recovery = false) {
    const QString sessionId = World::newId();
    const QJsonObject s = call.auth.newSession(userId, QStringLiteral("aal1"), sessionId);
    if (recovery) call.auth.markRecovery(sessionId);
    return QJsonObject{{QStringLiteral("access_token"), s.value(QLatin1String("access_token"))},
                       {QStringLiteral("refresh_token"), s.value(QLatin1String("refresh_token"))}};
}

// Checks an e-mailed code. Wrong tries count per address they come from: one that made too many
// is refused that code (voided for it), while the address's owner elsewhere still uses it; past
// a total over all addresses the code itself is voided.
void checkCode(World &world, QHash<QString, MailedCode> &codes, const QString &email, const QString &code,
               int attempts, const QString &peer, qint64 now, bool consume = true) {
    // Counted with the address's other codes for that account, however many were sent.
    SecretGuesses &guesses = world.secretGuesses();
    // Lower case is the key under which sendCode files codes, so "Ann" and "ann" share one code
    // and one guess count.
    const QString account = email.toLower();
    if (guesses.blocked(QStringLiteral("code"), account, peer, now)) {
        throw FunctionRefusal(429, QStringLiteral("rate_limited"));
    }
    auto it = codes.find(account);
    // Age is tested against the time of sending, and a code exactly as old as its lifetime is
    // already gone. Once erased it takes the path of a code that was never sent, so the answer
    // does not tell the two apart.
    if (it != codes.end() && now - it->sentAt >= MailedCode::kLifetimeMicros) {
        codes.erase(it);
        it = codes.end();
    }
    if (it == codes.end()) {
        guesses.wrong(QStringLiteral("code"), account, peer, now);
        throw FunctionRefusal(400, QStringLiteral("invalid_code"));
    }
    // Tested before the comparison, so even the right code is refused once it is voided. With
    // three attempts, the first two wrong tries answer invalid_code, the third code_voided, and so
    // does each later try from that address until a new code is sent or this one expires.
    if (it->wrong.value(peer) >= attempts || it->total >= MailedCode::kTotalWrong) {
        throw FunctionRefusal(400, QStringLiteral("code_voided"));
    }
    if (it->code != code) {
        guesses.wrong(QStringLiteral("code"), account, peer, now);
        int &wrong = it->wrong[peer];
        ++wrong;
        const bool voided = wrong >= attempts || ++it->total >= MailedCode::kTotalWrong;
        throw FunctionRefusal(400, voided ? QStringLiteral("code_voided") : QStringLiteral("invalid_code"));
    }
    // A right code clears the way for this account and address in the guess counter. With consume
    // false the code stays usable, and the caller has to remove it when its own step succeeds.
    guesses.right(QStringLiteral("code"), account, peer);
    if (consume) codes.erase(it);
}

// Sends a new code unless this address asked for one for that e-mail address less than the
// resend wait ago (429): another's request does not hold up the owner's own. An address asks
// for a bounded number of codes a window, whatever e-mail addresses it names.
QJsonValue sendCode(const World &world, AccountSettings &settings, QHash<QString, MailedCode> &codes,
                    const QString &email, const QString &kind, bool deliver, const QString &peer) {
    // The kind is part of the key, so a sign-up code and a reset code have separate waits. The
    // peer is part of it too, which is what keeps one requester from delaying another.
    const QString key = kind + QLatin1Char(':') + email.toLower() + QLatin1Char('\n') + peer;
    const qint64 now = world.nowMicros();
    const auto sent = settings.codeSentAt.constFind(key);
    if (sent != settings.codeSentAt.cend() && now - *sent < qint64(settings.resendAfterSeconds) * 1000000) {
        throw FunctionRefusal(429, QStringLiteral("rate_limited"));
    }
    if (settings.codeRequests.blocked(peer, now)) {
        throw FunctionRefusal(429, QStringLiteral("rate_limited"));
    }
    // Here the counter counts requests, not mistakes: each request that gets this far uses up one.
    // Requests refused by the resend wait above do not.
    settings.codeRequests.wrong(peer, now);
    // Waits that passed are forgotten: made-up addresses leave nothing behind.
    for (auto it = settings.codeSentAt.begin(); it != settings.codeSentAt.end();) {
        // erase returns the following element, so the loop must not advance as well. With a wait
        // of 60 seconds, an entry 60 seconds old is dropped and one of 59 seconds stays, in line
        // with the test above.
        it = now - *it >= qint64(settings.resendAfterSeconds) * 1000000 ? settings.codeSentAt.erase(it) : std::next(it);
    }
    settings.codeSentAt.insert(key, now);
    // Codes past their life go, so that codes for made-up addresses are not kept.
    for (auto it = codes.begin(); it != codes.end();) {
        it = now - it->sentAt >= MailedCode::kLifetimeMicros ? codes.erase(it) : std::next(it);
    }
    // Without delivery, the waits, the counts and the answer are the same as with it; only the
    // code and the mail are left out. Anything that made the two differ would reveal which
    // addresses have accounts.
    if (deliver) {
        const QString code = digits(6);
        // Replaces an earlier code for the address along with its counts of wrong tries, so a new
        // mail starts with a full set of attempts and the old code stops working.
        codes.insert(email.toLower(), MailedCode{code, {}, 0, now});
        settings.mail.append(SentMail{email, kind, code});
    }
    return QJsonObject{{QStringLiteral("resend_after_seconds"), settings.resendAfterSeconds}};
}

// Checks the trimmed text but does not return it, so callers that store the value have to trim it
// themselves. For the field named "email" the form of the address decides and maxLength plays no
// part.
void requireField(const QString &value, const QString &field, int maxLength = 100) {
    const QString t = value.trimmed();
    const bool ok =
        field == QLatin1String("email") ? isEmailAddress(t) : !t.isEmpty() && t.size() <= maxLength;
    if (!ok) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"), QStringLiteral("invalid ") + field,
                              QJsonObject{{QStringLiteral("field"), field}});
    }
}

// Every account has its settings row from the start, as the sign-up trigger makes it.
void addUserSettings(World &world, const QString &userId) {
    // The lookup makes this safe to repeat: sign-up also runs it for existing accounts, whose
    // chosen settings must not be reset.
    if (!world.findRow(QStringLiteral("user_settings"), {{QStringLiteral("user_id"), userId}})) {
        world.insert(QStringLiteral("user_settings"), QJsonObject{{QStringLiteral("user_id"), userId},
                                                                  {QStringLiteral("locale"), QJsonValue::Null},
                                                                  {QStringLiteral("app_locale"), QJsonValue::Null},
                                                                  {QStringLiteral("push_hold_while_active"), true}});
    }
}

// One function with three actions. "info" tells whether sign-up is open, "start" mails a code, and
// "verify" checks it and creates the organisation, with a new account or an existing one as its
// owner. "info" comes before the closed check, since it is how the app learns that sign-up is
// closed.
QJsonValue signup(FunctionCall &call, AccountSettings &settings) {
    const QString action = call.text(QStringLiteral("action"));
    if (action == QLatin1String("info")) {
        return QJsonObject{
            {QStringLiteral("available"), settings.signupOpen},
            {QStringLiteral("reason"), settings.signupOpen ? QJsonValue() : QJsonValue(QStringLiteral("closed"))},
            {QStringLiteral("turnstile_site_key"), QStringLiteral("stand-in-site-key")}};
    }
    if (!settings.signupOpen) {
        throw FunctionRefusal(403, QStringLiteral("signup_closed"));
    }
    const QString email = call.text(QStringLiteral("email")).trimmed();
    requireField(email, QStringLiteral("email"));
    requireField(call.text(QStringLiteral("name")), QStringLiteral("name"));
    requireField(call.text(QStringLiteral("org_name")), QStringLiteral("org_name"));
    if (action == QLatin1String("start")) {
        requireField(call.text(QStringLiteral("turnstile_token")), QStringLiteral("turnstile_token"), 4096);
        return sendCode(call.world, settings, settings.signupCodes, email, QStringLiteral("signup"), true,
                        call.caller.peer);
    }
    if (action != QLatin1String("verify")) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"), QStringLiteral("unknown action"));
    }
    requireField(call.text(QStringLiteral("code")), QStringLiteral("code"), 6);
    const QString password = call.text(QStringLiteral("password"));
    const qint64 now = call.world.nowMicros();
    // The mailed code first: only the address's owner learns whether it has an account, as the
    // password reset tells nobody. The code is kept until the whole step passes.
    checkCode(call.world, settings.signupCodes, email, call.text(QStringLiteral("code")), settings.codeAttempts,
              call.caller.peer, now, false);
    // An address with an account can still sign up a further organisation, provided that the
    // account's own password is given. This pointer, null for a new address, decides which of the
    // two paths each following step takes.
    UserAccount *existing = call.world.userByEmail(email);
    // An existing account's password is a sign-in's, under the sign-in's bound.
    SecretGuesses &guesses = call.world.secretGuesses();
    const QString account = email.toLower();
    if (existing && guesses.blocked(QStringLiteral("password"), account, call.caller.peer, now)) {
        throw FunctionRefusal(429, QStringLiteral("rate_limited"));
    }
    if (existing && existing->password != password) {
        guesses.wrong(QStringLiteral("password"), account, call.caller.peer, now);
        throw FunctionRefusal(401, QStringLiteral("account_exists"));
    }
    // The rules for new passwords do not apply to an existing account, which could otherwise be
    // shut out by a password it already uses.
    if (!existing) {
        checkNewPassword(password, email);
    }
    if (existing) guesses.right(QStringLiteral("password"), account, call.caller.peer);
    // Spends the code that checkCode left in place. Up to here a refusal, such as a weak password,
    // lets the user try again with the same code; from here on the rows are written.
    settings.signupCodes.remove(account);
    UserAccount &user = existing ? *existing : call.world.addUser(email, password);
    const QString userId = user.id;
    // An existing profile keeps its name and locale; those sent with the request are used only
    // when there is none.
    if (!call.world.row(QStringLiteral("profiles"), userId)) {
        call.world.insert(QStringLiteral("profiles"),
                          QJsonObject{{QStringLiteral("id"), userId},
                                      {QStringLiteral("display_name"), call.text(QStringLiteral("name")).trimmed()},
                                      {QStringLiteral("locale"), call.text(QStringLiteral("locale"))}});
    }
    addUserSettings(call.world, userId);
    const QString orgName = call.text(QStringLiteral("org_name")).trimmed();
    const QJsonObject org = call.world.insert(QStringLiteral("orgs"), QJsonObject{{QStringLiteral("name"), orgName}});
    const QString orgId = org.value(QLatin1String("id")).toString();
    call.world.insert(QStringLiteral("org_members"), QJsonObject{{QStringLiteral("org_id"), orgId},
                                                                 {QStringLiteral("user_id"), userId},
                                                                 {QStringLiteral("role"), QStringLiteral("owner")},
                                                                 {QStringLiteral("status"), QStringLiteral("active")}});
    QJsonObject answer = sessionAnswer(call, userId);
    answer.insert(QStringLiteral("user_id"), userId);
    answer.insert(QStringLiteral("org_id"), orgId);
    answer.insert(QStringLiteral("org_name"), orgName);
    answer.insert(QStringLiteral("existing_account"), existing != nullptr);
    return answer;
}

// Creates an account from an invitation without a mailed code: holding the token stands in for
// proof of the address. The address is read from the invitation, never from the request, so the
// token cannot be used to register another one.
QJsonValue inviteAccept(FunctionCall &call) {
    const auto invite = openInvite(call.world, call.text(QStringLiteral("token")), call.caller.peer);
    if (!invite) {
        throw FunctionRefusal(400, QStringLiteral("invalid_invite"));
    }
    const QString email = invite->value(QLatin1String("email")).toString();
    // The invitation is not consumed by this refusal, so its addressee can sign in and use
    // redeem_invite instead.
    if (call.world.userByEmail(email)) {
        throw FunctionRefusal(409, QStringLiteral("account_exists"));
    }
    const QString name = call.text(QStringLiteral("display_name")).trimmed();
    if (!hasVisibleText(name) || name.size() > 100) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"), QStringLiteral("invalid display_name"),
                              QJsonObject{{QStringLiteral("field"), QStringLiteral("display_name")}});
    }
    const QString password = call.text(QStringLiteral("password"));
    // The last check before anything is written. Moving addUser above it would leave an account
    // behind when the password is refused.
    checkNewPassword(password, email);
    const QString userId = call.world.addUser(email, password).id;
    call.world.insert(QStringLiteral("profiles"),
                      QJsonObject{{QStringLiteral("id"), userId}, {QStringLiteral("display_name"), name}});
    addUserSettings(call.world, userId);
    const QString orgId = joinByInvite(call.world, *invite, userId);
    return QJsonObject{{QStringLiteral("org_id"), orgId}, {QStringLiteral("email"), email}};
}

QJsonValue accountDelete(FunctionCall &call, AccountSettings &settings) {
    UserAccount *u = call.world.userById(call.caller.userId);
    if (!u) {
        throw FunctionRefusal(403, QStringLiteral("forbidden"));
    }
    const QString password = call.text(QStringLiteral("password"));
    if (password.isEmpty()) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"));
    }
    // The sign-in's bound: a session does not widen the guesses its account's password takes.
    const qint64 now = call.world.nowMicros();
    SecretGuesses &guesses = call.world.secretGuesses();
    const QString account = u->email.toLower();
    if (guesses.blocked(QStringLiteral("password"), account, call.caller.peer, now)) {
        throw FunctionRefusal(429, QStringLiteral("rate_limited"));
    }
    if (password != u->password) {
        guesses.wrong(QStringLiteral("password"), account, call.caller.peer, now);
        throw FunctionRefusal(401, QStringLiteral("wrong_password"));
    }
    // Checked after the password, so the organisations are listed only to someone who knows it.
    // Deleting would leave each of them without an active owner, hence the refusal with their ids
    // and names, which lets the app say what must be handed over first.
    const QJsonArray blockers = lastOwned(call.world, u->id);
    if (!blockers.isEmpty()) {
        QJsonArray orgs;
        for (const QJsonValue &b : blockers) {
            orgs.append(QJsonObject{{QStringLiteral("id"), b.toObject().value(QLatin1String("org_id"))},
                                    {QStringLiteral("name"), b.toObject().value(QLatin1String("org_name"))}});
        }
        throw FunctionRefusal(409, QStringLiteral("last_owner"), QStringLiteral("last owner"),
                              QJsonObject{{QStringLiteral("orgs"), orgs}});
    }
    // Copied because u points at the account that removeUser deletes, while endSessions needs the
    // id after that.
    const QString userId = u->id;
    // Every row that makes the account a member of something goes with it, not only its
    // organisations' (a channel's membership kept it among the channel's members).
    for (const auto &[table, column] : accountRows()) {
        // The ids are gathered first and removed in a second loop, so no row is removed while the
        // rows are being walked. A table for which rowsHolding gives nothing counts as empty.
        QStringList ids;
        for (const QJsonObject &r : call.world.rowsHolding(table, column, userId).value_or(QList<QJsonObject>{})) {
            if (r.value(column).toString() == userId) ids.append(r.value(QLatin1String("id")).toString());
        }
        for (const QString &id : std::as_const(ids)) call.world.remove(table, id);
    }
    call.world.remove(QStringLiteral("profiles"), userId);
    settings.recoveryCodes.remove(userId);
    call.world.removeUser(userId);
    // Every session of the account ends with it, the caller's own among them.
    call.auth.endSessions(userId);
    return QJsonObject{{QStringLiteral("ok"), true}};
}

}  // namespace

// The handlers capture settings by reference, so the settings object must outlive both registries.
// The names in braces are the parameters that a procedure accepts and have to match those its
// handler reads.
void registerAccountCalls(RpcRegistry &rpcs, FunctionRegistry &functions, AccountSettings &settings) {
    rpcs.add(QStringLiteral("two_factor_status"), {},
             [&settings](RpcCall &call) { return twoFactorStatus(call, settings); });
    rpcs.add(QStringLiteral("two_factor_recover"), {QStringLiteral("p_code")},
             [&settings](RpcCall &call) { return twoFactorRecover(call, settings); });
    rpcs.add(QStringLiteral("two_factor_recovery_codes_create"), {},
             [&settings](RpcCall &call) { return createRecoveryCodes(call, settings); });
    rpcs.add(QStringLiteral("account_delete_blockers"), {},
             [](RpcCall &call) -> QJsonValue { return lastOwned(call.world, call.me()); });
    rpcs.add(QStringLiteral("redeem_invite"), {QStringLiteral("p_token")},
             [](RpcCall &call) { return redeemInvite(call); });

    functions.add(QStringLiteral("password-reset-request"), FunctionCaller::Anyone, [&settings](FunctionCall &call) {
        const QString email = call.text(QStringLiteral("email")).trimmed();
        if (!isEmailAddress(email)) {
            throw FunctionRefusal(400, QStringLiteral("invalid_request"));
        }
        // The answer does not tell whether the address has an account.
        return sendCode(call.world, settings, settings.resetCodes, email, QStringLiteral("password_reset"),
                        call.world.userByEmail(email) != nullptr, call.caller.peer);
    });
    functions.add(QStringLiteral("password-reset-verify"), FunctionCaller::Anyone, [&settings](FunctionCall &call) -> QJsonValue {
        const QString email = call.text(QStringLiteral("email")).trimmed();
        // The code is consumed here, so a reset code opens one session. That session is marked as
        // a recovery session, which sets it apart from an ordinary sign-in.
        checkCode(call.world, settings.resetCodes, email, call.text(QStringLiteral("code")), settings.codeAttempts,
                  call.caller.peer, call.world.nowMicros());
        const UserAccount *u = call.world.userByEmail(email);
        // Covers an account that was deleted after its code was mailed. The answer is that of a
        // wrong code, so it does not show that the account is gone.
        if (!u) {
            throw FunctionRefusal(400, QStringLiteral("invalid_code"));
        }
        return sessionAnswer(call, u->id, true);
    });
    functions.add(QStringLiteral("signup"), FunctionCaller::Anyone, [&settings](FunctionCall &call) { return signup(call, settings); });
    functions.add(QStringLiteral("invite-accept"), FunctionCaller::Anyone, [](FunctionCall &call) { return inviteAccept(call); });
    functions.add(QStringLiteral("account-delete"), FunctionCaller::SignedIn,
                  [&settings](FunctionCall &call) { return accountDelete(call, settings); });
}

}  // namespace vantery::test
