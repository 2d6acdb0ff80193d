// Organisation calls: the two-factor requirement, leaving, invitations, user status and
// the avatar service.

#include <QtCore/QJsonArray>
#include <cmath>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUuid>

#include "tests/support/stand_in_backend/channel_rules.h"
#include "tests/support/stand_in_backend/rest.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/storage.h"

namespace vantery::test {

namespace {

// The comparison is exact, so a guest, a member or an empty role text all fail. Both the RPC path
// (adminRole) and the function path (requireAdmin) rest on this one test.
bool isAdmin(const QString &role) { return role == QLatin1String("owner") || role == QLatin1String("admin"); }

// Gate for the RPC calls: it throws instead of returning a flag, so a caller places it before any
// read or write it wants protected. The two callers here use it for the throw and drop the
// returned role.
QString adminRole(RpcCall &call, const QString &orgId) {
    const QString role = call.roleIn(orgId);
    if (!isAdmin(role)) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
    }
    return role;
}

// Returns the user ids of active members lacking a verified factor and writes the number of active
// members through members, which must not be null. With three active rows, one verified, one
// unverified and one without an account, plus one deactivated row, *members becomes 3 and the list
// holds two ids.
QStringList membersWithoutFactor(World &world, const QString &orgId, int *members) {
    QStringList out;
    *members = 0;
    for (const QJsonObject &m : world.rows(QStringLiteral("org_members"))) {
        // A row with no status text counts as active, so seeded memberships may leave the column
        // out. orgsOf applies the same default, and the two need to agree on who is a member.
        if (m.value(QLatin1String("org_id")).toString() != orgId ||
            m.value(QLatin1String("status")).toString(QStringLiteral("active")) != QLatin1String("active")) {
            continue;
        }
        ++*members;
        const UserAccount *u = world.userById(m.value(QLatin1String("user_id")).toString());
        // A membership whose account cannot be found counts as lacking a factor. Skipping it would
        // make the list disagree with the total, which has already been raised.
        if (!u || !u->hasVerifiedFactor()) {
            out.append(m.value(QLatin1String("user_id")).toString());
        }
    }
    return out;
}

// Shows an admin the current requirement and whom it would affect. The role test comes before the
// member scan, so others learn nothing about who lacks a factor.
QJsonValue overview(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    adminRole(call, orgId);
    int members = 0;
    const QStringList without = membersWithoutFactor(call.world, orgId, &members);
    const auto org = call.world.row(QStringLiteral("orgs"), orgId);
    // If the organisation row is absent, the && short-circuits and required is false; the optional
    // is never dereferenced empty.
    return QJsonObject{{QStringLiteral("required"), org && org->value(QLatin1String("two_factor_required")).toBool()},
                       {QStringLiteral("members"), members},
                       {QStringLiteral("members_without"), QJsonArray::fromStringList(without)}};
}

// Switches the requirement on or off and answers with how many active members still lack a factor.
// All refusals come before the update, so a refused call leaves the organisation unchanged and
// sends no broadcast.
QJsonValue setRequired(RpcCall &call, AccountSettings &settings) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    adminRole(call, orgId);
    // toBool() yields false for anything that is not a JSON boolean, so the text "true" or the
    // number 1 reads as switching the requirement off.
    const bool required = call.param(QStringLiteral("p_required")).toBool();
    const UserAccount *me = call.world.userById(call.me());
    // Both halves are needed: the account must have a verified factor, and this session must have
    // reached aal2. An admin with a factor who is signed in at a lower level is not ready.
    const bool ownReady = me && call.caller.aal == QLatin1String("aal2") && me->hasVerifiedFactor();
    // The caller's own factor matters just for switching the requirement on. Switching it off
    // needs no more than the admin role.
    if (required && !ownReady) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("own_two_factor_required"));
    }
    call.world.update(QStringLiteral("orgs"), orgId, QJsonObject{{QStringLiteral("two_factor_required"), required}});
    int members = 0;
    const QStringList without = membersWithoutFactor(call.world, orgId, &members);
    // The broadcast is an optional hook. It runs after the update, so a client that reacts by
    // reading the organisation again finds the new value.
    if (settings.broadcast) {
        for (const QJsonObject &m : call.world.rows(QStringLiteral("org_members"))) {
            if (m.value(QLatin1String("org_id")).toString() == orgId) {
                settings.broadcast(QStringLiteral("user:") + m.value(QLatin1String("user_id")).toString(),
                                   QStringLiteral("two_factor_changed"),
                                   QJsonObject{{QStringLiteral("org_id"), orgId}});
            }
        }
    }
    return QJsonObject{{QStringLiteral("members_without"), int(without.size())}};
}

// Ends the caller's own membership: the member row stays and is marked deactivated, while the
// matching conversation rows are deleted. The order is check, deactivate, clean up, broadcast, and
// a refusal leaves everything as it was.
QJsonValue leaveOrg(RpcCall &call, AccountSettings &settings) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const auto member = call.world.orgMember(call.me(), orgId);
    if (!member) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("you are not a member of this organization"));
    }
    if (member->value(QLatin1String("role")).toString() == QLatin1String("owner")) {
        // The count is taken while the caller is still a member. With two active owners one may
        // leave; the one who remains then gets a count of 1 and is refused. Members with other
        // roles skip this test.
        if (call.world.activeOwners(orgId) <= 1) {
            throw PgError(400, QStringLiteral("P0001"), QStringLiteral("an org must keep at least one active owner"));
        }
    }
    call.world.update(QStringLiteral("org_members"), member->value(QLatin1String("id")).toString(),
                      QJsonObject{{QStringLiteral("status"), QStringLiteral("deactivated")}});
    // Leaving a conversation set goes with leaving the organisation.
    QStringList rows;
    // Ids are gathered first and removed in a second loop, so the table is not changed while it is
    // being walked. Both the user and the organisation must match, which keeps the user's
    // conversations in other organisations.
    for (const QJsonObject &m : call.world.rows(QStringLiteral("conversation_members"))) {
        if (m.value(QLatin1String("user_id")).toString() == call.me() &&
            m.value(QLatin1String("org_id")).toString() == orgId) {
            rows.append(m.value(QLatin1String("id")).toString());
        }
    }
    for (const QString &id : rows) {
        call.world.remove(QStringLiteral("conversation_members"), id);
    }
    // The event goes to the user's own channel after the rows are changed, so a device that
    // reloads on it no longer finds the old conversation memberships.
    if (settings.broadcast) {
        settings.broadcast(QStringLiteral("user:") + call.me(), QStringLiteral("membership_ended"),
                           QJsonObject{{QStringLiteral("org_id"), orgId}});
    }
    return QJsonValue::Null;
}

// Makes the secret part of an invitation: 24 random bytes written as URL-safe base64. Every 3
// bytes give 4 characters, so the text has 32 characters and would need no padding in any case.
QString newToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    // The array starts uninitialised, so each byte has to be written here. The bound is exclusive:
    // bounded(256) gives 0 to 255, the full range of a byte.
    for (char &b : bytes) {
        b = char(QRandomGenerator::global()->bounded(256));
    }
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Builds the answer shared by creating and resending. Fields are picked by name instead of
// returning the row, so token_hash stays out of the response; the plain token is not in the row at
// all and travels by mail.
QJsonObject issued(const QJsonObject &invite) {
    return QJsonObject{{QStringLiteral("invite_id"), invite.value(QLatin1String("id"))},
                       {QStringLiteral("email"), invite.value(QLatin1String("email"))},
                       {QStringLiteral("role"), invite.value(QLatin1String("role"))},
                       {QStringLiteral("expires_at"), invite.value(QLatin1String("expires_at"))},
                       {QStringLiteral("locale"), invite.value(QLatin1String("locale"))}};
}

// Counterpart of adminRole for function calls. It throws FunctionRefusal, the error type the
// function handlers here use, where the RPC handlers use PgError.
void requireAdmin(FunctionCall &call, const QString &orgId) {
    if (!isAdmin(call.world.orgRole(call.caller.userId, orgId))) {
        throw FunctionRefusal(403, QStringLiteral("forbidden"));
    }
}

// An invitation's lifetime in whole hours, 1 to 720 (168 when not given).
int inviteHours(const QJsonObject &body) {
    const QJsonValue v = body.value(QLatin1String("expires_in_hours"));
    // A missing field and an explicit null both mean the default of 168 hours, which is seven
    // days.
    if (v.isUndefined() || v.isNull()) return 168;
    const double hours = v.toDouble(-1);
    if (!v.isDouble() || hours != std::floor(hours) || hours < 1 || hours > 720) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"), QStringLiteral("invalid expires_in_hours"),
                              QJsonObject{{QStringLiteral("field"), QStringLiteral("expires_in_hours")}});
    }
    // The cast loses nothing, since the value is now known to be whole and between 1 and 720.
    return int(hours);
}

// Works in microseconds on the world's own clock, so an expiry follows the time the test world
// reports. The widening to qint64 must come before the multiplication: a single hour is already
// 3,600,000,000 microseconds, beyond a 32-bit int. 168 hours add 604,800,000,000.
QString expiry(World &world, int hours) {
    return World::timestampText(world.nowMicros() + qint64(std::max(1, hours)) * 3600 * 1000000);
}

// Issues an invitation. The admin test comes first, so a caller without the role cannot use the
// already_member answer to find out who belongs to an organisation. Every check precedes the
// insert, so a refused request leaves neither a row nor a mail.
QJsonValue inviteCreate(FunctionCall &call, AccountSettings &settings) {
    const QString orgId = call.text(QStringLiteral("org_id"));
    requireAdmin(call, orgId);
    // The address is trimmed before it is checked, and this trimmed text is the one looked up,
    // stored and mailed.
    const QString email = call.text(QStringLiteral("email")).trimmed();
    if (!isEmailAddress(email)) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"));
    }
    // An address with no account passes, as does an account outside this organisation; the
    // conflict needs both the account and its membership here.
    if (const UserAccount *u = call.world.userByEmail(email); u && call.world.orgMember(u->id, orgId)) {
        throw FunctionRefusal(409, QStringLiteral("already_member"));
    }
    // An invitation makes a member, a guest or an admin, never an owner (ownership is handed over
    // by an owner, not mailed), and lives an hour to thirty days.
    const QString role = call.body.value(QLatin1String("role")).toString(QStringLiteral("member"));
    static const QStringList invitable{QStringLiteral("member"), QStringLiteral("guest"), QStringLiteral("admin")};
    // The role falls back to "member" when the field is missing or is not a string. Any string
    // outside the list, the empty one included, is refused and the field is named in the error.
    if (!invitable.contains(role)) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"), QStringLiteral("invalid role"),
                              QJsonObject{{QStringLiteral("field"), QStringLiteral("role")}});
    }
    // Read before the token is made and the row written, because this call can still refuse the
    // request.
    const int hours = inviteHours(call.body);
    const QString token = newToken();
    // The row keeps the token's hash and not the token. The two explicit nulls mark the invitation
    // as open: inviteResend tests them with isNull().
    const QJsonObject invite = call.world.insert(
        QStringLiteral("invites"),
        QJsonObject{{QStringLiteral("org_id"), orgId},
                    {QStringLiteral("email"), email},
                    {QStringLiteral("role"), role},
                    {QStringLiteral("invited_by"), call.caller.userId},
                    {QStringLiteral("expires_at"), expiry(call.world, hours)},
                    {QStringLiteral("locale"), call.body.value(QLatin1String("locale"))},
                    {QStringLiteral("token_hash"), tokenHash(token)},
                    {QStringLiteral("consumed_at"), QJsonValue::Null},
                    {QStringLiteral("revoked_at"), QJsonValue::Null}});
    // The plain token leaves the function here alone. A test that wants to follow the invitation
    // takes it from this mail list.
    settings.mail.append(SentMail{email, QStringLiteral("invite"), token});
    return issued(invite);
}

// Renews an open invitation in place: same row, address and role, with a new token and a new
// expiry. Replacing the hash means the token mailed earlier no longer matches the row.
QJsonValue inviteResend(FunctionCall &call, AccountSettings &settings) {
    // Absent, unreadable and revoked invitations share one 404. isNull() is true for a JSON null
    // and false for a missing key, so a row that lacks revoked_at is treated as revoked.
    const auto invite = call.world.row(QStringLiteral("invites"), call.text(QStringLiteral("invite_id")));
    // An invitation the caller cannot read (another organisation's, or read by admins only) is
    // answered as one that is not there.
    if (!invite || !call.world.canRead(call.caller.userId, QStringLiteral("invites"), *invite) ||
        !invite->value(QLatin1String("revoked_at")).isNull()) {
        throw FunctionRefusal(404, QStringLiteral("not_found"));
    }
    // Comes after the 404 test: someone who may read the invitation but is no admin gets 403,
    // while someone who may not read it never learns that it exists.
    requireAdmin(call, invite->value(QLatin1String("org_id")).toString());
    if (!invite->value(QLatin1String("consumed_at")).isNull()) {
        throw FunctionRefusal(409, QStringLiteral("invite_used"));
    }
    // The new lifetime runs from now and is not added to the old expiry. Without expires_in_hours
    // it is the default 168, whatever length the invitation was first given.
    const int hours = inviteHours(call.body);
    const QString token = newToken();
    QJsonObject patch{{QStringLiteral("expires_at"), expiry(call.world, hours)},
                      {QStringLiteral("token_hash"), tokenHash(token)}};
    // The locale enters the patch just when the request names it, so a resend without one keeps
    // the stored language.
    if (call.body.contains(QLatin1String("locale"))) {
        patch.insert(QStringLiteral("locale"), call.body.value(QLatin1String("locale")));
    }
    const QJsonObject updated =
        call.world.update(QStringLiteral("invites"), invite->value(QLatin1String("id")).toString(), patch);
    // The recipient is taken from the stored row, not from the request, so a resend cannot
    // redirect an invitation to another address.
    settings.mail.append(SentMail{updated.value(QLatin1String("email")).toString(), QStringLiteral("invite"), token});
    return issued(updated);
}

// --- User status: one row per user in "user_statuses" holding the effective status and the
// user's own settings. Tests may seed rows with any effective values.

std::optional<QJsonObject> statusRow(World &world, const QString &userId) {
    // An empty optional from rowsHolding is taken as no rows. The user_id comparison inside the
    // loop decides the match, and the first matching row wins should a user have several.
    for (const QJsonObject &r : world.rowsHolding(QStringLiteral("user_statuses"), QStringLiteral("user_id"), userId).value_or(QList<QJsonObject>())) {
        if (r.value(QLatin1String("user_id")).toString() == userId) {
            return r;
        }
    }
    return std::nullopt;
}

// Called on the writing paths so that there is a row id to update. Reading paths use statusRow
// instead and create nothing, so asking for a status leaves the table as it was.
QJsonObject ensureStatusRow(World &world, const QString &userId) {
    if (auto r = statusRow(world, userId)) {
        return *r;
    }
    return world.insert(QStringLiteral("user_statuses"),
                        QJsonObject{{QStringLiteral("user_id"), userId},
                                    {QStringLiteral("availability"), QStringLiteral("active")},
                                    {QStringLiteral("reason"), QStringLiteral("active")},
                                    {QStringLiteral("dnd"), false}});
}

// Lists the organisations where the user is active now. It decides both who hears of a status
// change and who may see a status, so a deactivated membership ends both.
QStringList orgsOf(World &world, const QString &userId) {
    QStringList out;
    for (const QJsonObject &m : world.rowsHolding(QStringLiteral("org_members"), QStringLiteral("user_id"), userId).value_or(QList<QJsonObject>())) {
        if (m.value(QLatin1String("user_id")).toString() == userId &&
            m.value(QLatin1String("status")).toString(QStringLiteral("active")) == QLatin1String("active")) {
            out.append(m.value(QLatin1String("org_id")).toString());
        }
    }
    return out;
}

// Tells the user's own devices and the organisations they are in that the status changed.
void statusChanged(RpcCall &call, AccountSettings &settings) {
    if (!settings.broadcast) {
        return;
    }
    // The payload carries the user id and no status. Receivers have to ask for the status
    // themselves, which sends them through the visibility rule and the field stripping in
    // statusesFor.
    const QJsonObject payload{{QStringLiteral("user_id"), call.me()}};
    settings.broadcast(QStringLiteral("user:") + call.me(), QStringLiteral("status"), payload);
    // A user active in two organisations causes three broadcasts: one to their own channel and one
    // to each organisation.
    for (const QString &org : orgsOf(call.world, call.me())) {
        settings.broadcast(QStringLiteral("org:") + org, QStringLiteral("status"), payload);
    }
}

// Applies changes to the caller's own row, creating it first if needed. The user id comes from the
// call, so no parameter can point the change at somebody else. It does not broadcast; callers do
// that with statusChanged when others need to know.
QJsonObject patchStatus(RpcCall &call, QJsonObject patch) {
    const QJsonObject row = ensureStatusRow(call.world, call.me());
    return call.world.update(QStringLiteral("user_statuses"), row.value(QLatin1String("id")).toString(), patch);
}

// Answers in the shape of a set of rows: an empty array when the user has no status row, otherwise
// an array with one object.
QJsonValue mySettings(RpcCall &call) {
    const auto row = statusRow(call.world, call.me());
    if (!row) {
        return QJsonArray{};
    }
    QJsonObject out;
    for (const char *k : {"status_text", "status_emoji", "clears_at", "dnd_until", "dnd_follow_hours", "dnd_off_until",
                          "dnd_prompt_shown"}) {
        out.insert(QLatin1String(k), row->value(QLatin1String(k)));
    }
    // The user's own choice is returned under the name availability, not the effective value
    // stored under that name. After a choice has been cleared this is null while the effective
    // value is "active".
    out.insert(QStringLiteral("availability"), row->value(QLatin1String("manual_availability")));
    return QJsonArray{out};
}

// Returns statuses in the order asked, and a repeated id gives a repeated entry. Users without a
// row and users the caller shares no organisation with are both left out silently, so the answer
// does not tell the two apart.
QJsonValue statusesFor(RpcCall &call) {
    const QString me = call.me();
    const QStringList mine = orgsOf(call.world, me);
    QJsonArray out;
    for (const QJsonValue &id : call.param(QStringLiteral("p_user_ids")).toArray()) {
        const auto row = statusRow(call.world, id.toString());
        if (!row) {
            continue;
        }
        // The caller's own id counts as shared from the start, which lets a user in no
        // organisation read their own status. For others one common active organisation is enough:
        // A and B against B and C match through B.
        bool shared = id.toString() == me;
        for (const QString &org : orgsOf(call.world, id.toString())) {
            shared = shared || mine.contains(org);
        }
        if (!shared) {
            continue;
        }
        QJsonObject status = *row;
        // The row is copied whole and then stripped of private settings and heartbeat data. A new
        // private column therefore has to be added to this list, or it will be shown to
        // colleagues.
        for (const char *k : {"id", "manual_availability", "dnd_follow_hours", "dnd_prompt_shown", "dnd_off_until",
                              "heartbeat_at", "heartbeat_org", "heartbeat_time_zone", "heartbeats"}) {
            status.remove(QLatin1String(k));
        }
        out.append(status);
    }
    return out;
}

// Stores the user's choice and the effective value derived from it together. A string such as
// "busy" gives availability "busy" with reason "manual"; null gives availability "active" with
// reason "active", and the manual choice becomes null.
QJsonValue setMyStatus(RpcCall &call, AccountSettings &settings) {
    const QJsonValue availability = call.param(QStringLiteral("p_availability"));
    const bool manual = availability.isString();
    patchStatus(
        call,
        QJsonObject{{QStringLiteral("manual_availability"), availability},
                    {QStringLiteral("availability"), manual ? availability : QJsonValue(QStringLiteral("active"))},
                    {QStringLiteral("reason"), manual ? QStringLiteral("manual") : QStringLiteral("active")},
                    {QStringLiteral("status_text"), call.param(QStringLiteral("p_text"))},
                    {QStringLiteral("status_emoji"), call.param(QStringLiteral("p_emoji"))},
                    {QStringLiteral("clears_at"), call.param(QStringLiteral("p_clears_at"))}});
    // Sent after the row is written, so a receiver that reads the status at once gets the new one.
    statusChanged(call, settings);
    return QJsonValue::Null;
}

QJsonValue setMyDnd(RpcCall &call, AccountSettings &settings) {
    const QJsonValue until = call.param(QStringLiteral("p_until"));
    // One parameter drives both columns: a string switches dnd on and is stored as its end, null
    // switches it off and clears the end. The text is stored as given, without being parsed as a
    // time.
    patchStatus(call, QJsonObject{{QStringLiteral("dnd"), until.isString()}, {QStringLiteral("dnd_until"), until}});
    statusChanged(call, settings);
    return QJsonValue::Null;
}

QJsonValue setMyDndSettings(RpcCall &call, AccountSettings &settings) {
    QJsonObject patch;
    for (const auto &[param, column] :
         {std::pair{"p_follow_hours", "dnd_follow_hours"}, std::pair{"p_prompt_shown", "dnd_prompt_shown"}}) {
        const QJsonValue v = call.param(QLatin1String(param));
        // Just a JSON boolean reaches the patch, so a caller can change one setting and pass null
        // for the other without resetting it.
        if (v.isBool()) {
            patch.insert(QLatin1String(column), v);
        }
    }
    // The patch may be empty here. The call then still makes sure that the row exists, and still
    // broadcasts.
    patchStatus(call, patch);
    statusChanged(call, settings);
    return QJsonValue::Null;
}

QJsonValue pausedCallees(RpcCall &call) {
    call.me();            // signed-in callers only
    return QJsonArray{};  // the stand-in keeps no calls
}

QJsonValue heartbeat(RpcCall &call) {
    const QJsonValue org = call.param(QStringLiteral("p_org"));
    if (org.isString()) {
        call.roleIn(org.toString());
    }
    // The row is fetched before the patch because the new count is built from the old one. A
    // missing count reads as 0, so the first beat stores 1 and a stored 4 becomes 5. No broadcast
    // follows, so regular beats do not wake other clients.
    const QJsonObject row = ensureStatusRow(call.world, call.me());
    patchStatus(call, QJsonObject{{QStringLiteral("heartbeat_at"), World::timestampText(call.world.nowMicros())},
                                  {QStringLiteral("heartbeat_org"), org},
                                  {QStringLiteral("heartbeat_time_zone"), call.param(QStringLiteral("p_time_zone"))},
                                  {QStringLiteral("heartbeats"), row.value(QLatin1String("heartbeats")).toInt() + 1}});
    return QJsonValue::Null;
}

// --- The avatar service ("files-avatar"): keys live on the rows that own the pictures;
// uploads wait in "avatar_uploads" until completed; the pictures go through signed links to
// the "avatars" bucket of this server's storage.

struct AvatarOwner {
    // Names the row whose avatar_key column holds the picture. For an organisation member rowId is
    // the id of the membership row, not that of the user or the organisation.
    QString table;
    QString rowId;
};

// The row whose picture the call names, under the rule of its table: a picture is read by
// those who may read its row and changed by those who may change the row's look (one's own
// profile and membership, an organisation's admins, a channel's writers, an app's owner).
AvatarOwner avatarOwner(FunctionCall &call, const QString &target, const QJsonValue &id, bool writing) {
    // The user is checked before the target, so a call without one gets 401 whatever it asks for.
    // The download branch of avatarCall relies on that status to tell this case from an ordinary
    // refusal.
    const QString me = call.caller.userId;
    if (me.isEmpty()) {
        throw FunctionRefusal(401, QStringLiteral("unauthorized"));
    }
    const World &world = call.world;
    // Shared first step for most targets: a missing row is 404, an existing but unreadable one
    // 403. It returns the row because the app and conversation rules need its fields.
    const auto readable = [&](const QString &table, const QString &rowId) {
        const auto row = world.row(table, rowId);
        if (!row) throw FunctionRefusal(404, QStringLiteral("not_found"));
        if (!world.canRead(me, table, *row)) throw FunctionRefusal(403, QStringLiteral("forbidden"));
        return *row;
    };
    if (target == QLatin1String("profile")) {
        // An id that is not a string means the caller's own profile, so a client can leave it out.
        const QString rowId = id.isString() ? id.toString() : me;
        readable(QStringLiteral("profiles"), rowId);
        if (writing && rowId != me) throw FunctionRefusal(403, QStringLiteral("forbidden"));
        return {QStringLiteral("profiles"), rowId};
    }
    if (target == QLatin1String("org_member")) {
        // The id is an organisation here, and the lookup uses the caller, so the result is their
        // own membership and reading and writing need no separate rules. Pictures of other members
        // are resolved in avatarCall.
        const auto member = world.orgMember(me, id.toString());
        if (!member) {
            throw FunctionRefusal(403, QStringLiteral("forbidden"));
        }
        return {QStringLiteral("org_members"), member->value(QLatin1String("id")).toString()};
    }
    if (target == QLatin1String("org")) {
        readable(QStringLiteral("orgs"), id.toString());
        if (writing) {
            requireAdmin(call, id.toString());
        }
        return {QStringLiteral("orgs"), id.toString()};
    }
    if (target == QLatin1String("app")) {
        const QJsonObject app = readable(QStringLiteral("apps"), id.toString());
        if (writing) {
            // An app's picture is changed by its owner (a personal agent's member) or an owner or
            // admin of its organisation, at the second authentication level as all app administration.
            if (app.value(QLatin1String("deleted_at")).isString()) throw FunctionRefusal(404, QStringLiteral("not_found"));
            const QString role = world.orgRole(me, app.value(QLatin1String("org_id")).toString());
            // Owning the app is not enough by itself: its kind must also be "agent". The owner of
            // any other kind of app needs the owner or admin role in its organisation.
            const bool ownAgent = app.value(QLatin1String("owner_user_id")).toString() == me &&
                                  app.value(QLatin1String("kind")).toString() == QLatin1String("agent");
            if (!ownAgent && role != QLatin1String("owner") && role != QLatin1String("admin"))
                throw FunctionRefusal(403, QStringLiteral("forbidden"));
            // Tested last, so a caller without the right gets "forbidden", and "aal2_required"
            // goes to those who would be allowed after a stronger sign-in.
            if (call.caller.aal != QLatin1String("aal2")) throw FunctionRefusal(403, QStringLiteral("aal2_required"));
        }
        return {QStringLiteral("apps"), id.toString()};
    }
    if (target == QLatin1String("conversation")) {
        const QJsonObject conversation = readable(QStringLiteral("conversations"), id.toString());
        // Those who may set the channel's description set its picture.
        if (writing && !channelActor(world, conversation, me).canAdd()) {
            throw FunctionRefusal(403, QStringLiteral("forbidden"));
        }
        return {QStringLiteral("conversations"), id.toString()};
    }
    // An unknown target is an error for the changing actions. In a download it is caught per item
    // and simply yields no link.
    throw FunctionRefusal(400, QStringLiteral("invalid_request"));
}

// Serves four actions. "download" takes a batch and needs read rights per item. "upload",
// "complete" and "remove" act on one picture and pass the same write check first. An upload takes
// two calls: "upload" records a ticket and hands out a signed link, and "complete" puts the key on
// the owner's row.
QJsonValue avatarCall(FunctionCall &call) {
    static const QStringList types{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                   QStringLiteral("image/webp"), QStringLiteral("image/gif")};
    const QString action = call.text(QStringLiteral("action"));
    World &world = call.world;
    if (action == QLatin1String("download")) {
        QJsonArray items;
        for (const QJsonValue &v : call.body.value(QLatin1String("items")).toArray()) {
            const QJsonObject item = v.toObject();
            // Each requested item gets an answer in the same order, with its target and id echoed,
            // so the client can match them up. One without a picture comes back without url and
            // expires_at.
            QJsonObject answer{{QStringLiteral("target"), item.value(QLatin1String("target"))},
                               {QStringLiteral("id"), item.value(QLatin1String("id"))}};
            QString key;
            if (item.value(QLatin1String("target")) == QLatin1String("org_member")) {
                // The id of such an item is the organisation, so several members share it; user_id
                // is echoed to tell them apart.
                answer.insert(QStringLiteral("user_id"), item.value(QLatin1String("user_id")));
                const QString userId = item.value(QLatin1String("user_id")).toString();
                const QString orgId = item.value(QLatin1String("id")).toString();
                // A member's picture in an organisation is for that organisation's members.
                if (const auto m = world.orgMember(call.caller.userId, orgId) ? world.orgMember(userId, orgId)
                                                                               : std::nullopt) {
                    // toString() turns a null key into empty text, so a membership whose picture
                    // was removed falls through to the profile's picture below.
                    key = m->value(QLatin1String("avatar_key")).toString();
                    // As org_member_profiles shows it: the member's own picture, else the profile's.
                    if (key.isEmpty()) {
                        if (const auto profile = world.row(QStringLiteral("profiles"), userId)) {
                            key = profile->value(QLatin1String("avatar_key")).toString();
                        }
                    }
                }
            } else {
                // The refusal is caught inside the loop so that one forbidden or missing picture
                // does not spoil the rest of the batch.
                try {
                    const AvatarOwner owner = avatarOwner(call, item.value(QLatin1String("target")).toString(),
                                                          item.value(QLatin1String("id")), false);
                    if (const auto row = world.row(owner.table, owner.rowId)) {
                        key = row->value(QLatin1String("avatar_key")).toString();
                    }
                } catch (const FunctionRefusal &refusal) {
                    // A picture the caller may not see is answered as none; a call with no
                    // user is refused as a whole.
                    if (refusal.status == 401) throw;
                }
            }
            // An empty key covers every reason for having no link: no picture set, no such row, or
            // no right to see it.
            if (!key.isEmpty()) {
                // The link is signed with the service right because the caller's right was settled
                // above. Its 3600 seconds and the expires_at below state the same hour and have to
                // be changed together.
                answer.insert(
                    QStringLiteral("url"),
                    call.storage->signedDownloadUrl(QStringLiteral("avatars"), key, Storage::serviceRight(), 3600)
                        .toString());
                answer.insert(QStringLiteral("expires_at"),
                              World::timestampText(world.nowMicros() + qint64(3600) * 1000000));
            }
            items.append(answer);
        }
        return QJsonObject{{QStringLiteral("items"), items}};
    }
    const QString target = call.text(QStringLiteral("target"));
    const QJsonValue id = call.body.value(QLatin1String("id"));
    // The write right is checked before the action is examined, so "complete" is tested again even
    // though "upload" already was; a right lost in between stops the change.
    const AvatarOwner owner = avatarOwner(call, target, id, true);
    if (action == QLatin1String("upload")) {
        if (!types.contains(call.text(QStringLiteral("content_type")))) {
            throw FunctionRefusal(400, QStringLiteral("unsupported_type"));
        }
        // The limit is 2 × 1024 × 1024 bytes. A declared size of exactly 2097152 passes and
        // 2097153 is refused. The declared size and type are also handed to the signed link below.
        if (call.body.value(QLatin1String("size_bytes")).toDouble() > 2097152) {
            throw FunctionRefusal(413, QStringLiteral("too_large"));
        }
        static const UploadTickets tickets{QStringLiteral("avatar_uploads"), QStringLiteral("avatars"),
                                           QStringLiteral("user_id"), 600, [](const QJsonObject &) { return true; },
                                           [](const QJsonObject &u) { return QStringList{rowText(u, "key")}; }};
        // Counted before the new ticket is added, and with >=, so a user already at the limit gets
        // no further one.
        if (liveUploads(world, *call.storage, tickets, call.caller.userId).size() >= kMaxOpenUploadsPerMember) {
            throw FunctionRefusal(429, QStringLiteral("too_many_uploads"));
        }
        // The random UUID gives each upload a key of its own, so the current picture is not
        // overwritten while a new one is on its way. The target is one of the names avatarOwner
        // accepted.
        const QString key =
            QStringLiteral("avatars/") + target + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Ties the key to the uploader and to the row it is meant for. "complete" compares all
        // three, which is why they are recorded here instead of being taken from the second
        // request.
        world.insert(QStringLiteral("avatar_uploads"), QJsonObject{{QStringLiteral("key"), key},
                                                                   {QStringLiteral("user_id"), call.caller.userId},
                                                                   {QStringLiteral("owner_table"), owner.table},
                                                                   {QStringLiteral("owner_id"), owner.rowId}});
        // The link and its expires_at both use 600 seconds, ten minutes, and must stay in step.
        return QJsonObject{
            {QStringLiteral("upload"),
             QJsonObject{
                 {QStringLiteral("url"),
                  call.storage
                      ->signedUploadUrl(QStringLiteral("avatars"), key, call.caller.userId, 600,
                                        {call.text(QStringLiteral("content_type")),
                                         qint64(call.body.value(QLatin1String("size_bytes")).toDouble())})
                      .toString()},
                 {QStringLiteral("headers"), QJsonObject{{QStringLiteral("x-upload-owner"), call.caller.userId}}},
                 {QStringLiteral("expires_at"), World::timestampText(world.nowMicros() + qint64(600) * 1000000)}}},
            {QStringLiteral("key"), key}};
    }
    if (action == QLatin1String("complete")) {
        const QString key = call.text(QStringLiteral("key"));
        for (const QJsonObject &u : world.rows(QStringLiteral("avatar_uploads"))) {
            if (u.value(QLatin1String("key")).toString() != key) {
                continue;
            }
            // A key works just for the row and user it was issued to. An upload started for a
            // profile cannot be completed as an organisation's picture, even by the same user.
            if (u.value(QLatin1String("owner_table")).toString() != owner.table ||
                u.value(QLatin1String("owner_id")).toString() != owner.rowId ||
                u.value(QLatin1String("user_id")).toString() != call.caller.userId) {
                throw FunctionRefusal(400, QStringLiteral("upload_mismatch"));
            }
            // The ticket is still in place when this refuses, so the client can finish sending the
            // file and call "complete" again.
            if (!call.storage->object(QStringLiteral("avatars"), key)) {
                throw FunctionRefusal(400, QStringLiteral("upload_missing"));
            }
            // Removing the ticket makes the key usable once: a second "complete" finds no ticket
            // and ends in upload_missing below.
            world.remove(QStringLiteral("avatar_uploads"), u.value(QLatin1String("id")).toString());
            world.update(owner.table, owner.rowId, QJsonObject{{QStringLiteral("avatar_key"), key}});
            return QJsonObject{{QStringLiteral("avatar_key"), key}};
        }
        throw FunctionRefusal(400, QStringLiteral("upload_missing"));
    }
    if (action == QLatin1String("remove")) {
        if (!world.row(owner.table, owner.rowId)) {
            throw FunctionRefusal(404, QStringLiteral("not_found"));
        }
        // Null is what the download branch reads as no picture. For a membership that brings the
        // profile's picture back.
        world.update(owner.table, owner.rowId, QJsonObject{{QStringLiteral("avatar_key"), QJsonValue::Null}});
        return QJsonObject{};
    }
    throw FunctionRefusal(400, QStringLiteral("invalid_request"));
}

}  // namespace

// Binds the handlers to their public names. The lambdas hold settings by reference, so it must
// outlive both registries. The parameter names listed here are the ones the handlers look up by
// text, so a rename has to be made in both places.
void registerOrgCalls(RpcRegistry &rpcs, FunctionRegistry &functions, AccountSettings &settings) {
    rpcs.add(QStringLiteral("org_two_factor_overview"), {QStringLiteral("p_org_id")},
             [](RpcCall &call) { return overview(call); });
    rpcs.add(QStringLiteral("set_org_two_factor_required"), {QStringLiteral("p_org_id"), QStringLiteral("p_required")},
             [&settings](RpcCall &call) { return setRequired(call, settings); });
    rpcs.add(QStringLiteral("leave_org"), {QStringLiteral("p_org_id")},
             [&settings](RpcCall &call) { return leaveOrg(call, settings); });
    // SignedIn settles that there is a user; whether that user is an admin of the organisation is
    // tested inside the handler, once org_id is known.
    functions.add(QStringLiteral("invite-create"), FunctionCaller::SignedIn,
                  [&settings](FunctionCall &call) { return inviteCreate(call, settings); });
    functions.add(QStringLiteral("invite-resend"), FunctionCaller::SignedIn,
                  [&settings](FunctionCall &call) { return inviteResend(call, settings); });
    rpcs.add(QStringLiteral("my_status_settings"), {}, [](RpcCall &call) { return mySettings(call); });
    rpcs.add(QStringLiteral("user_statuses_for"), {QStringLiteral("p_user_ids")},
             [](RpcCall &call) { return statusesFor(call); });
    rpcs.add(QStringLiteral("set_my_status"),
             {QStringLiteral("p_availability"), QStringLiteral("p_text"), QStringLiteral("p_emoji"),
              QStringLiteral("p_clears_at")},
             [&settings](RpcCall &call) { return setMyStatus(call, settings); });
    rpcs.add(QStringLiteral("set_my_dnd"), {QStringLiteral("p_until")},
             [&settings](RpcCall &call) { return setMyDnd(call, settings); });
    rpcs.add(QStringLiteral("set_my_dnd_settings"),
             {QStringLiteral("p_follow_hours"), QStringLiteral("p_prompt_shown")},
             [&settings](RpcCall &call) { return setMyDndSettings(call, settings); });
    rpcs.add(QStringLiteral("call_paused_callees"), {QStringLiteral("p_call_id")},
             [](RpcCall &call) { return pausedCallees(call); });
    rpcs.add(QStringLiteral("status_heartbeat"), {QStringLiteral("p_time_zone"), QStringLiteral("p_org")},
             [](RpcCall &call) { return heartbeat(call); });
    functions.add(QStringLiteral("files-avatar"), FunctionCaller::SignedIn, [](FunctionCall &call) { return avatarCall(call); });
}

}  // namespace vantery::test
