// Organisation calls: the two-factor requirement, leaving, and invitations.

#include <QtCore/QJsonArray>
#include <QtCore/QRandomGenerator>

#include "tests/support/stand_in_backend/rest.h"
#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

bool isAdmin(const QString &role) { return role == QLatin1String("owner") || role == QLatin1String("admin"); }

QString adminRole(RpcCall &call, const QString &orgId) {
    const QString role = call.roleIn(orgId);
    if (!isAdmin(role)) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied"));
    }
    return role;
}

QStringList membersWithoutFactor(World &world, const QString &orgId, int *members) {
    QStringList out;
    *members = 0;
    for (const QJsonObject &m : world.rows(QStringLiteral("org_members"))) {
        if (m.value(QLatin1String("org_id")).toString() != orgId ||
            m.value(QLatin1String("status")).toString(QStringLiteral("active")) != QLatin1String("active")) {
            continue;
        }
        ++*members;
        const UserAccount *u = world.userById(m.value(QLatin1String("user_id")).toString());
        if (!u || !u->hasVerifiedFactor()) {
            out.append(m.value(QLatin1String("user_id")).toString());
        }
    }
    return out;
}

QJsonValue overview(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    adminRole(call, orgId);
    int members = 0;
    const QStringList without = membersWithoutFactor(call.world, orgId, &members);
    const auto org = call.world.row(QStringLiteral("orgs"), orgId);
    return QJsonObject{{QStringLiteral("required"), org && org->value(QLatin1String("two_factor_required")).toBool()},
                       {QStringLiteral("members"), members},
                       {QStringLiteral("members_without"), QJsonArray::fromStringList(without)}};
}

QJsonValue setRequired(RpcCall &call, AccountSettings &settings) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    adminRole(call, orgId);
    const bool required = call.param(QStringLiteral("p_required")).toBool();
    const UserAccount *me = call.world.userById(call.me());
    const bool ownReady = me && call.caller.aal == QLatin1String("aal2") && me->hasVerifiedFactor();
    if (required && !ownReady) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("own_two_factor_required"));
    }
    call.world.update(QStringLiteral("orgs"), orgId, QJsonObject{{QStringLiteral("two_factor_required"), required}});
    int members = 0;
    const QStringList without = membersWithoutFactor(call.world, orgId, &members);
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

QJsonValue leaveOrg(RpcCall &call, AccountSettings &settings) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const auto member = call.world.orgMember(call.me(), orgId);
    if (!member) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("you are not a member of this organization"));
    }
    if (member->value(QLatin1String("role")).toString() == QLatin1String("owner")) {
        if (call.world.activeOwners(orgId) <= 1) {
            throw PgError(400, QStringLiteral("P0001"), QStringLiteral("an org must keep at least one active owner"));
        }
    }
    call.world.update(QStringLiteral("org_members"), member->value(QLatin1String("id")).toString(),
                      QJsonObject{{QStringLiteral("status"), QStringLiteral("deactivated")}});
    // Leaving a conversation set goes with leaving the organisation.
    QStringList rows;
    for (const QJsonObject &m : call.world.rows(QStringLiteral("conversation_members"))) {
        if (m.value(QLatin1String("user_id")).toString() == call.me() &&
            m.value(QLatin1String("org_id")).toString() == orgId) {
            rows.append(m.value(QLatin1String("id")).toString());
        }
    }
    for (const QString &id : rows) {
        call.world.remove(QStringLiteral("conversation_members"), id);
    }
    if (settings.broadcast) {
        settings.broadcast(QStringLiteral("user:") + call.me(), QStringLiteral("membership_ended"),
                           QJsonObject{{QStringLiteral("org_id"), orgId}});
    }
    return QJsonValue::Null;
}

QString newToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    for (char &b : bytes) {
        b = char(QRandomGenerator::global()->bounded(256));
    }
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QJsonObject issued(const QJsonObject &invite) {
    return QJsonObject{{QStringLiteral("invite_id"), invite.value(QLatin1String("id"))},
                       {QStringLiteral("email"), invite.value(QLatin1String("email"))},
                       {QStringLiteral("role"), invite.value(QLatin1String("role"))},
                       {QStringLiteral("expires_at"), invite.value(QLatin1String("expires_at"))},
                       {QStringLiteral("locale"), invite.value(QLatin1String("locale"))}};
}

void requireAdmin(FunctionCall &call, const QString &orgId) {
    if (!isAdmin(call.world.orgRole(call.caller.userId, orgId))) {
        throw FunctionRefusal(403, QStringLiteral("forbidden"));
    }
}

QString expiry(World &world, int hours) {
    return World::timestampText(world.nowMicros() + qint64(std::max(1, hours)) * 3600 * 1000000);
}

QJsonValue inviteCreate(FunctionCall &call, AccountSettings &settings) {
    const QString orgId = call.text(QStringLiteral("org_id"));
    requireAdmin(call, orgId);
    const QString email = call.text(QStringLiteral("email")).trimmed();
    if (!email.contains(QLatin1Char('@'))) {
        throw FunctionRefusal(400, QStringLiteral("invalid_request"));
    }
    if (const UserAccount *u = call.world.userByEmail(email); u && call.world.orgMember(u->id, orgId)) {
        throw FunctionRefusal(409, QStringLiteral("already_member"));
    }
    const QString token = newToken();
    const QJsonObject invite = call.world.insert(
        QStringLiteral("invites"),
        QJsonObject{{QStringLiteral("org_id"), orgId},
                    {QStringLiteral("email"), email},
                    {QStringLiteral("role"), call.body.value(QLatin1String("role")).toString(QStringLiteral("member"))},
                    {QStringLiteral("invited_by"), call.caller.userId},
                    {QStringLiteral("expires_at"),
                     expiry(call.world, call.body.value(QLatin1String("expires_in_hours")).toInt(168))},
                    {QStringLiteral("locale"), call.body.value(QLatin1String("locale"))},
                    {QStringLiteral("token_hash"), tokenHash(token)},
                    {QStringLiteral("consumed_at"), QJsonValue::Null},
                    {QStringLiteral("revoked_at"), QJsonValue::Null}});
    settings.mail.append(SentMail{email, QStringLiteral("invite"), token});
    return issued(invite);
}

QJsonValue inviteResend(FunctionCall &call, AccountSettings &settings) {
    const auto invite = call.world.row(QStringLiteral("invites"), call.text(QStringLiteral("invite_id")));
    if (!invite || !invite->value(QLatin1String("revoked_at")).isNull()) {
        throw FunctionRefusal(404, QStringLiteral("not_found"));
    }
    requireAdmin(call, invite->value(QLatin1String("org_id")).toString());
    if (!invite->value(QLatin1String("consumed_at")).isNull()) {
        throw FunctionRefusal(409, QStringLiteral("invite_used"));
    }
    const QString token = newToken();
    QJsonObject patch{{QStringLiteral("expires_at"),
                       expiry(call.world, call.body.value(QLatin1String("expires_in_hours")).toInt(168))},
                      {QStringLiteral("token_hash"), tokenHash(token)}};
    if (call.body.contains(QLatin1String("locale"))) {
        patch.insert(QStringLiteral("locale"), call.body.value(QLatin1String("locale")));
    }
    const QJsonObject updated =
        call.world.update(QStringLiteral("invites"), invite->value(QLatin1String("id")).toString(), patch);
    settings.mail.append(SentMail{updated.value(QLatin1String("email")).toString(), QStringLiteral("invite"), token});
    return issued(updated);
}

}  // namespace

void registerOrgCalls(RpcRegistry &rpcs, FunctionRegistry &functions, AccountSettings &settings) {
    rpcs.add(QStringLiteral("org_two_factor_overview"), {QStringLiteral("p_org_id")},
             [](RpcCall &call) { return overview(call); });
    rpcs.add(QStringLiteral("set_org_two_factor_required"), {QStringLiteral("p_org_id"), QStringLiteral("p_required")},
             [&settings](RpcCall &call) { return setRequired(call, settings); });
    rpcs.add(QStringLiteral("leave_org"), {QStringLiteral("p_org_id")},
             [&settings](RpcCall &call) { return leaveOrg(call, settings); });
    functions.add(QStringLiteral("invite-create"),
                  [&settings](FunctionCall &call) { return inviteCreate(call, settings); });
    functions.add(QStringLiteral("invite-resend"),
                  [&settings](FunctionCall &call) { return inviteResend(call, settings); });
}

}  // namespace vantery::test
