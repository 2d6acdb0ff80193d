// The channel administration procedures. Each checks the same rules the app shows (who may
// rename, archive, delete, add or remove), so a client that skips its own checks is still
// refused. Refusals carry the reason word the app maps to its texts.

#include <QtCore/QJsonArray>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

constexpr int kChannelNameMax = 100;
constexpr int kAddLimit = 100;

PgError reason(const QString &word) { return PgError(400, QStringLiteral("P0001"), word); }
PgError notAllowed() { return PgError(403, QStringLiteral("42501"), QStringLiteral("channel_not_allowed")); }

struct ChannelCall {
    QJsonObject conversation;
    QString id;
    QString orgId;
    QString me;
    QString orgRole;
    std::optional<QJsonObject> membership;  // the caller's member row

    bool admin() const { return orgRole == QLatin1String("owner") || orgRole == QLatin1String("admin"); }
    bool staff() const { return orgRole != QLatin1String("guest"); }
    bool manager() const {
        return membership && membership->value(QLatin1String("role")).toString() == QLatin1String("manager");
    }
    bool archived() const { return conversation.value(QLatin1String("is_archived")).toBool(); }
    bool orgWide() const { return conversation.value(QLatin1String("is_org_wide")).toBool(); }
    bool isPrivate() const { return conversation.value(QLatin1String("visibility")).toString() == QLatin1String("private"); }
    QString name() const { return conversation.value(QLatin1String("name")).toString(); }
    bool canManage() const { return (staff() && manager()) || admin(); }
    bool canAdd() const { return !archived() && (canManage() || (staff() && membership.has_value())); }
};

std::optional<QJsonObject> memberRow(const World &world, const QString &conversationId, const QString &userId) {
    return world.findRow(QStringLiteral("conversation_members"),
                         {{QStringLiteral("conversation_id"), conversationId}, {QStringLiteral("user_id"), userId}});
}

QList<QJsonObject> membersOf(const World &world, const QString &conversationId) {
    QList<QJsonObject> out;
    for (const QJsonObject &m : world.rows(QStringLiteral("conversation_members"))) {
        if (m.value(QLatin1String("conversation_id")).toString() == conversationId) out << m;
    }
    return out;
}

ChannelCall channelCall(RpcCall &call) {
    ChannelCall c;
    c.id = call.text(QStringLiteral("p_conversation_id"));
    const auto row = call.world.row(QStringLiteral("conversations"), c.id);
    if (!row) throw reason(QStringLiteral("channel_not_found"));
    c.conversation = *row;
    c.orgId = row->value(QLatin1String("org_id")).toString();
    c.me = call.me();
    c.orgRole = call.roleIn(c.orgId);
    c.membership = memberRow(call.world, c.id, c.me);
    if (!c.membership && !c.admin() && !call.world.canSeeConversation(c.me, c.id)) {
        throw reason(QStringLiteral("channel_not_found"));
    }
    if (row->value(QLatin1String("kind")).toString() == QLatin1String("dm")) throw reason(QStringLiteral("channel_dm"));
    return c;
}

void setArchivedRow(World &world, const ChannelCall &c, bool archived) {
    world.update(QStringLiteral("conversations"), c.id,
                 QJsonObject{{QStringLiteral("is_archived"), archived},
                             {QStringLiteral("archived_at"), archived ? QJsonValue(World::timestampText(world.stamp()))
                                                                      : QJsonValue(QJsonValue::Null)}});
}

void addMember(World &world, const ChannelCall &c, const QString &userId, const QString &role) {
    world.insert(QStringLiteral("conversation_members"),
                 QJsonObject{{QStringLiteral("conversation_id"), c.id},
                             {QStringLiteral("org_id"), c.orgId},
                             {QStringLiteral("user_id"), userId},
                             {QStringLiteral("role"), role},
                             {QStringLiteral("added_by"), c.me},
                             {QStringLiteral("joined_at"), World::timestampText(world.stamp())}});
}

// Active members of the channel who are active, non-guest members of the organisation.
QStringList staffMembers(const World &world, const ChannelCall &c) {
    QStringList out;
    for (const QJsonObject &m : membersOf(world, c.id)) {
        const QString user = m.value(QLatin1String("user_id")).toString();
        const QString role = world.orgRole(user, c.orgId);
        if (!role.isEmpty() && role != QLatin1String("guest")) out << user;
    }
    return out;
}

int managerCount(const World &world, const ChannelCall &c) {
    int n = 0;
    for (const QJsonObject &m : membersOf(world, c.id)) {
        n += m.value(QLatin1String("role")).toString() == QLatin1String("manager") ? 1 : 0;
    }
    return n;
}

QJsonValue updateChannel(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (c.archived()) throw reason(QStringLiteral("channel_archived"));
    const QJsonValue name = call.param(QStringLiteral("p_name"));
    const QJsonValue description = call.param(QStringLiteral("p_description"));
    QJsonObject patch;
    if (name.isString()) {
        if (!c.canManage()) throw notAllowed();
        const QString trimmed = name.toString().trimmed();
        if (trimmed.isEmpty() || trimmed.size() > kChannelNameMax) throw reason(QStringLiteral("channel_name_invalid"));
        for (const QJsonObject &other : call.world.rows(QStringLiteral("conversations"))) {
            if (other.value(QLatin1String("id")).toString() != c.id &&
                other.value(QLatin1String("org_id")).toString() == c.orgId &&
                other.value(QLatin1String("kind")).toString() == QLatin1String("channel") &&
                other.value(QLatin1String("name")).toString().compare(trimmed, Qt::CaseInsensitive) == 0) {
                throw PgError(409, QStringLiteral("23505"),
                              QStringLiteral("duplicate key value violates unique constraint \"conversations_org_name_key\""));
            }
        }
        patch.insert(QStringLiteral("name"), trimmed);
    }
    if (description.isString()) {
        if (!c.canAdd()) throw notAllowed();
        const QString trimmed = description.toString().trimmed();
        patch.insert(QStringLiteral("description"), trimmed.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmed));
    }
    if (!patch.isEmpty()) call.world.update(QStringLiteral("conversations"), c.id, patch);
    return QJsonValue::Null;
}

QJsonValue setVisibility(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    const QString visibility = call.text(QStringLiteral("p_visibility"));
    if (visibility != QLatin1String("public") && visibility != QLatin1String("private")) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("visibility must be public or private"));
    }
    if (c.archived()) throw reason(QStringLiteral("channel_archived"));
    if (visibility == QLatin1String("private")) {
        if (!c.canManage()) throw notAllowed();
        if (c.orgWide()) throw reason(QStringLiteral("channel_org_wide"));
    } else if (!c.admin()) {
        throw notAllowed();
    }
    call.world.update(QStringLiteral("conversations"), c.id, QJsonObject{{QStringLiteral("visibility"), visibility}});
    return QJsonValue::Null;
}

QJsonValue setOrgWide(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (!c.admin()) throw notAllowed();
    const bool on = call.param(QStringLiteral("p_org_wide")).toBool();
    if (on == c.orgWide()) return QJsonValue::Null;
    if (on) {
        if (c.archived()) throw reason(QStringLiteral("channel_archived"));
        if (c.isPrivate()) throw reason(QStringLiteral("channel_private"));
    }
    call.world.update(QStringLiteral("conversations"), c.id, QJsonObject{{QStringLiteral("is_org_wide"), on}});
    if (on) {
        for (const QJsonObject &m : call.world.rows(QStringLiteral("org_members"))) {
            const QString user = m.value(QLatin1String("user_id")).toString();
            if (m.value(QLatin1String("org_id")).toString() != c.orgId ||
                m.value(QLatin1String("role")).toString() == QLatin1String("guest") ||
                call.world.orgRole(user, c.orgId).isEmpty() || memberRow(call.world, c.id, user)) {
                continue;
            }
            addMember(call.world, c, user, QStringLiteral("member"));
        }
    }
    return QJsonValue::Null;
}

QJsonValue setArchived(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (c.orgWide() ? !c.admin() : !c.canManage()) throw notAllowed();
    const bool archived = call.param(QStringLiteral("p_archived")).toBool();
    if (archived != c.archived()) setArchivedRow(call.world, c, archived);
    return QJsonValue::Null;
}

QJsonValue deleteChannel(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (!c.admin()) throw notAllowed();
    if (call.text(QStringLiteral("p_confirm_name")).trimmed().toLower() != c.name().toLower()) {
        throw reason(QStringLiteral("channel_name_mismatch"));
    }
    if (call.world.hasTable(QStringLiteral("projects")) &&
        call.world.findRow(QStringLiteral("projects"), {{QStringLiteral("channel_id"), c.id}})) {
        throw reason(QStringLiteral("channel_has_project"));
    }
    call.world.remove(QStringLiteral("conversations"), c.id);
    return QJsonValue::Null;
}

QJsonValue leaveChannel(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (!c.membership) throw reason(QStringLiteral("channel_not_member"));
    if (c.orgWide()) throw reason(QStringLiteral("channel_org_wide"));
    QStringList others = staffMembers(call.world, c);
    others.removeAll(c.me);
    if (c.staff() && c.isPrivate() && others.isEmpty()) throw reason(QStringLiteral("channel_last_member"));
    if (c.staff() && c.manager() && !others.isEmpty()) {
        bool otherManager = false;
        for (const QString &user : others) {
            const auto row = memberRow(call.world, c.id, user);
            otherManager = otherManager || (row && row->value(QLatin1String("role")).toString() == QLatin1String("manager"));
        }
        if (!otherManager) throw reason(QStringLiteral("channel_last_manager"));
    }
    call.world.remove(QStringLiteral("conversation_members"), c.membership->value(QLatin1String("id")).toString());
    return QJsonValue::Null;
}

QJsonValue addChannelMembers(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (c.archived()) throw reason(QStringLiteral("channel_archived"));
    if (!c.canAdd()) throw notAllowed();
    const QJsonArray ids = call.param(QStringLiteral("p_user_ids")).toArray();
    if (ids.size() > kAddLimit) throw reason(QStringLiteral("channel_too_many"));
    for (const QJsonValue &v : ids) {
        if (call.world.orgRole(v.toString(), c.orgId).isEmpty()) throw reason(QStringLiteral("channel_not_org_member"));
    }
    QJsonArray added;
    for (const QJsonValue &v : ids) {
        const QString user = v.toString();
        if (memberRow(call.world, c.id, user)) continue;
        addMember(call.world, c, user, QStringLiteral("member"));
        added.append(user);
    }
    return added;
}

QJsonValue removeChannelMember(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (!c.canManage()) throw notAllowed();
    if (c.orgWide()) throw reason(QStringLiteral("channel_org_wide"));
    const QString user = call.text(QStringLiteral("p_user_id"));
    const auto row = memberRow(call.world, c.id, user);
    if (!row) throw reason(QStringLiteral("channel_not_member"));
    if (row->value(QLatin1String("role")).toString() == QLatin1String("manager") && managerCount(call.world, c) <= 1) {
        throw reason(QStringLiteral("channel_last_manager"));
    }
    call.world.remove(QStringLiteral("conversation_members"), row->value(QLatin1String("id")).toString());
    return QJsonValue::Null;
}

QJsonValue setChannelManager(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (!c.canManage()) throw notAllowed();
    const QString user = call.text(QStringLiteral("p_user_id"));
    const auto row = memberRow(call.world, c.id, user);
    if (!row) throw reason(QStringLiteral("channel_not_member"));
    const bool manager = call.param(QStringLiteral("p_manager")).toBool();
    const QString userRole = call.world.orgRole(user, c.orgId);
    if (manager && userRole.isEmpty()) throw reason(QStringLiteral("channel_not_org_member"));
    if (manager && userRole == QLatin1String("guest")) {
        throw reason(QStringLiteral("channel_guest_manager"));
    }
    const bool isManager = row->value(QLatin1String("role")).toString() == QLatin1String("manager");
    if (!manager && isManager && managerCount(call.world, c) <= 1) throw reason(QStringLiteral("channel_last_manager"));
    call.world.update(QStringLiteral("conversation_members"), row->value(QLatin1String("id")).toString(),
                      QJsonObject{{QStringLiteral("role"), manager ? QStringLiteral("manager") : QStringLiteral("member")}});
    return QJsonValue::Null;
}

}  // namespace

void registerChannelRpcs(RpcRegistry &registry) {
    const QString id = QStringLiteral("p_conversation_id");
    registry.add(QStringLiteral("update_channel"), {id, QStringLiteral("p_name"), QStringLiteral("p_description")},
                 &updateChannel);
    registry.add(QStringLiteral("set_channel_visibility"), {id, QStringLiteral("p_visibility")}, &setVisibility);
    registry.add(QStringLiteral("set_channel_org_wide"), {id, QStringLiteral("p_org_wide")}, &setOrgWide);
    registry.add(QStringLiteral("set_channel_archived"), {id, QStringLiteral("p_archived")}, &setArchived);
    registry.add(QStringLiteral("delete_channel"), {id, QStringLiteral("p_confirm_name")}, &deleteChannel);
    registry.add(QStringLiteral("leave_channel"), {id}, &leaveChannel);
    registry.add(QStringLiteral("add_channel_members"), {id, QStringLiteral("p_user_ids")}, &addChannelMembers);
    registry.add(QStringLiteral("remove_channel_member"), {id, QStringLiteral("p_user_id")}, &removeChannelMember);
    registry.add(QStringLiteral("set_channel_manager"), {id, QStringLiteral("p_user_id"), QStringLiteral("p_manager")},
                 &setChannelManager);
}

}  // namespace vantery::test
