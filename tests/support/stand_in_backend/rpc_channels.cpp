// The channel administration procedures. Each checks the same rules the app shows (who may
// rename, archive, delete, add or remove), so a client that skips its own checks is still
// refused. Refusals carry the reason word the app maps to its texts.

#include <QtCore/QJsonArray>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/channel_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/work_rules.h"

namespace vantery::test {

namespace {

using ChannelCall = ChannelActor;

PgError reason(const QString &word) { return channelReason(word); }

// Every procedure below starts here. It turns p_conversation_id into the channel's row and the
// caller's standing in it; the procedure then applies its own rule and writes only after that.
ChannelCall channelCall(RpcCall &call) {
    const QString id = call.text(QStringLiteral("p_conversation_id"));
    const auto row = call.world.row(QStringLiteral("conversations"), id);
    if (!row) throw reason(QStringLiteral("channel_not_found"));
    call.roleIn(row->value(QLatin1String("org_id")).toString());
    const ChannelCall c = channelActor(call.world, *row, call.me());
    // Membership, administration or sight of the conversation is each enough to pass. Everyone
    // else gets the same word as for an id that does not exist.
    if (!c.membership && !c.admin() && !call.world.canSeeConversation(c.me, c.id)) {
        throw reason(QStringLiteral("channel_not_found"));
    }
    // Comes after the visibility test, so an outsider asking about a direct conversation is told
    // channel_not_found and does not learn what it is.
    if (c.isDm()) throw reason(QStringLiteral("channel_dm"));
    return c;
}

// Writes the flag and the time together so that they cannot disagree. Restoring a channel clears
// the time to null.
void setArchivedRow(World &world, const ChannelCall &c, bool archived) {
    world.update(QStringLiteral("conversations"), c.id,
                 QJsonObject{{QStringLiteral("is_archived"), archived},
                             {QStringLiteral("archived_at"), archived ? QJsonValue(World::timestampText(world.stamp()))
                                                                      : QJsonValue(QJsonValue::Null)}});
}

// Inserts without asking whether the person may join or is already in, so callers must test both
// first. added_by is the caller, also for the people brought in by setOrgWide.
void addMember(World &world, const ChannelCall &c, const QString &userId, const QString &role) {
    world.insert(QStringLiteral("conversation_members"),
                 QJsonObject{{QStringLiteral("conversation_id"), c.id},
                             {QStringLiteral("org_id"), c.orgId},
                             {QStringLiteral("user_id"), userId},
                             {QStringLiteral("role"), role},
                             {QStringLiteral("added_by"), c.me},
                             {QStringLiteral("joined_at"), World::timestampText(world.stamp())}});
    // Someone added by another member hears of it in their work inbox.
    if (userId != c.me && !c.isDm()) {
        // The inbox item carries the channel's name as it is at this moment, or null if the row
        // cannot be found. Adding oneself writes no item.
        const auto channel = world.row(QStringLiteral("conversations"), c.id);
        writeWorkInbox(world, QJsonObject{{QStringLiteral("org_id"), c.orgId}}, userId, QStringLiteral("channel_added"), c.me,
                       QJsonObject{{QStringLiteral("conversation_id"), c.id},
                                   {QStringLiteral("name"), channel ? channel->value(QLatin1String("name")) : QJsonValue()}});
    }
}

QJsonValue updateChannel(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (c.archived()) throw reason(QStringLiteral("channel_archived"));
    const QJsonValue name = call.param(QStringLiteral("p_name"));
    const QJsonValue description = call.param(QStringLiteral("p_description"));
    // A parameter that is not a string leaves its field as it was, so name and description can be
    // changed separately. Both are checked before the single update, so a refused description also
    // leaves the name unchanged.
    QJsonObject patch;
    if (name.isString()) {
        const QString trimmed = name.toString().trimmed();
        checkChannelRename(call.world, c, trimmed);
        patch.insert(QStringLiteral("name"), trimmed);
    }
    if (description.isString()) {
        checkChannelDescription(c);
        const QString trimmed = description.toString().trimmed();
        // A description of nothing but spaces is stored as null, so clearing the text and never
        // having had one look the same.
        patch.insert(QStringLiteral("description"), trimmed.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmed));
    }
    if (!patch.isEmpty()) call.world.update(QStringLiteral("conversations"), c.id, patch);
    return QJsonValue::Null;
}

QJsonValue setVisibility(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    const QString visibility = call.text(QStringLiteral("p_visibility"));
    // The match is exact, so "Public" is refused. 22023 is PostgreSQL's code for an invalid
    // parameter value, as opposed to the reason words used for the channel rules.
    if (visibility != QLatin1String("public") && visibility != QLatin1String("private")) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("visibility must be public or private"));
    }
    if (c.archived()) throw reason(QStringLiteral("channel_archived"));
    checkChannelVisibility(c, visibility);
    call.world.update(QStringLiteral("conversations"), c.id, QJsonObject{{QStringLiteral("visibility"), visibility}});
    return QJsonValue::Null;
}

QJsonValue setOrgWide(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    // A missing or non-boolean value reads as false and so asks for the channel to stop being
    // organisation-wide.
    const bool on = call.param(QStringLiteral("p_org_wide")).toBool();
    if (!c.admin()) throw channelNotAllowed();
    // Asking for the state the channel already has succeeds without a write, and repeating "on"
    // enrols nobody. The test for an admin stands before it, so others are refused even when
    // nothing would change.
    if (on == c.orgWide()) return QJsonValue::Null;
    checkChannelOrgWide(c, on);
    call.world.update(QStringLiteral("conversations"), c.id, QJsonObject{{QStringLiteral("is_org_wide"), on}});
    // Turning it on enrols the organisation's members at once. Turning it off removes no one.
    if (on) {
        for (const QJsonObject &m : call.world.rows(QStringLiteral("org_members"))) {
            const QString user = m.value(QLatin1String("user_id")).toString();
            // Skips guests, people who have a member row but no role according to orgRole, and
            // those already in the channel, who would otherwise get a second membership row.
            if (m.value(QLatin1String("org_id")).toString() != c.orgId ||
                m.value(QLatin1String("role")).toString() == QLatin1String("guest") ||
                call.world.orgRole(user, c.orgId).isEmpty() || channelMember(call.world, c.id, user)) {
                continue;
            }
            addMember(call.world, c, user, QStringLiteral("member"));
        }
    }
    return QJsonValue::Null;
}

QJsonValue setArchived(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    // The same check guards archiving and restoring, and runs even when the channel is already in
    // the state asked for.
    checkChannelArchive(c);
    const bool archived = call.param(QStringLiteral("p_archived")).toBool();
    // Archiving an archived channel is skipped, which keeps its first archived_at.
    if (archived != c.archived()) setArchivedRow(call.world, c, archived);
    return QJsonValue::Null;
}

QJsonValue deleteChannel(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (!c.admin()) throw channelNotAllowed();
    // The typed name is trimmed and compared without regard to case, so " General " confirms a
    // channel called general.
    if (call.text(QStringLiteral("p_confirm_name")).trimmed().toLower() != c.name().toLower()) {
        throw reason(QStringLiteral("channel_name_mismatch"));
    }
    checkChannelDelete(call.world, c);
    call.world.remove(QStringLiteral("conversations"), c.id);
    return QJsonValue::Null;
}

QJsonValue leaveChannel(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    checkChannelLeave(call.world, c);
    // An admin can pass channelCall without being a member, so this line depends on
    // checkChannelLeave having run first: it reads the membership without testing for one.
    call.world.remove(QStringLiteral("conversation_members"), c.membership->value(QLatin1String("id")).toString());
    return QJsonValue::Null;
}

QJsonValue addChannelMembers(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    const QJsonArray ids = call.param(QStringLiteral("p_user_ids")).toArray();
    QStringList users;
    for (const QJsonValue &v : ids) users << v.toString();
    // The whole list is checked before the first insert, so one refused person means that nobody
    // is added.
    checkChannelAdd(call.world, c, users);
    QJsonArray added;
    for (const QJsonValue &v : ids) {
        const QString user = v.toString();
        // Looked up afresh for each id, so with the list a, a the second finds the row just
        // inserted and is skipped. The answer names only those newly added; existing members are
        // left out without an error.
        if (channelMember(call.world, c.id, user)) continue;
        addMember(call.world, c, user, QStringLiteral("member"));
        added.append(user);
    }
    return added;
}

QJsonValue removeChannelMember(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (!c.canManage()) throw channelNotAllowed();
    // Nobody can be taken out of an organisation-wide channel. This is tested before the person is
    // looked up, so the answer is the same for members and non-members.
    if (c.orgWide()) throw reason(QStringLiteral("channel_org_wide"));
    const QString user = call.text(QStringLiteral("p_user_id"));
    const auto row = channelMember(call.world, c.id, user);
    if (!row) throw reason(QStringLiteral("channel_not_member"));
    // Gets the row of the person being removed as well as the caller's standing, since both are
    // known only by now.
    checkChannelRemove(call.world, c, *row);
    call.world.remove(QStringLiteral("conversation_members"), row->value(QLatin1String("id")).toString());
    return QJsonValue::Null;
}

QJsonValue setChannelManager(RpcCall &call) {
    const ChannelCall c = channelCall(call);
    if (!c.canManage()) throw channelNotAllowed();
    const QString user = call.text(QStringLiteral("p_user_id"));
    const auto row = channelMember(call.world, c.id, user);
    if (!row) throw reason(QStringLiteral("channel_not_member"));
    // Anything but a true value makes the person a plain member, so leaving the parameter out
    // takes the manager role away.
    const bool manager = call.param(QStringLiteral("p_manager")).toBool();
    checkChannelManager(call.world, c, *row, manager);
    call.world.update(QStringLiteral("conversation_members"), row->value(QLatin1String("id")).toString(),
                      QJsonObject{{QStringLiteral("role"), manager ? QStringLiteral("manager") : QStringLiteral("member")}});
    return QJsonValue::Null;
}

}  // namespace

// Each entry lists p_conversation_id because channelCall reads it for every procedure. The other
// names must match those the handler asks for.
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
