/*
 * Decides whether a user may change a channel, its members or its pins. A check returns normally
 * to allow and throws a PgError to refuse, and none of them writes to the world, so they have to
 * run before the change is stored. Most work on a ChannelActor, which channelActor fills with one
 * user's standing in one conversation. checkChannelTableWrite applies the same checks to direct
 * row writes, where an empty old row means an insert and an empty new row a delete. When several
 * rules are broken, the first one tested gives the message.
 */
#include "tests/support/stand_in_backend/channel_rules.h"

#include <QtCore/QJsonArray>

namespace vantery::test {

namespace {
// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic
// plane, such as most emoji, uses two of the 100.
constexpr int kChannelNameLimit = 100;
constexpr int kChannelAddLimit = 100;
}  // namespace

QJsonObject appTextMessage(const QJsonObject &conversation, const QString &appId, const QString &body, const QJsonValue &parentId,
                           const QString &createdAt) {
    // Only builds the row; storing it is left to the caller. The sender is null because app_id
    // names the author, and a parentId that is not a string, whether null or undefined, is written
    // as null.
    return QJsonObject{{QStringLiteral("id"), World::newId()},
                       {QStringLiteral("org_id"), conversation.value(QLatin1String("org_id"))},
                       {QStringLiteral("conversation_id"), conversation.value(QLatin1String("id"))},
                       {QStringLiteral("sender_id"), QJsonValue::Null},
                       {QStringLiteral("app_id"), appId},
                       {QStringLiteral("kind"), QStringLiteral("text")},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("parent_id"), parentId.isString() ? parentId : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("mention_ids"), QJsonArray()},
                       {QStringLiteral("reply_count"), 0},
                       {QStringLiteral("reply_user_ids"), QJsonArray()},
                       {QStringLiteral("created_at"), createdAt}};
}

// P0001 is the code PostgreSQL gives to an exception raised by a procedure, and 42501 below is its
// insufficient_privilege. The first is used for a broken rule, the second for a missing right.
PgError channelReason(const QString &word) { return PgError(400, QStringLiteral("P0001"), word); }
PgError channelNotAllowed() { return PgError(403, QStringLiteral("42501"), QStringLiteral("channel_not_allowed")); }

std::optional<QJsonObject> channelMember(const World &world, const QString &conversationId, const QString &userId) {
    return world.conversationMember(conversationId, userId);
}

// Takes a snapshot: the conversation, role and membership are read once, and later changes to the
// world do not show in it. An empty orgRole stands for someone outside the organisation, and an
// empty membership for someone outside the conversation.
ChannelActor channelActor(const World &world, const QJsonObject &conversation, const QString &userId) {
    ChannelActor c;
    c.conversation = conversation;
    c.id = conversation.value(QLatin1String("id")).toString();
    c.orgId = conversation.value(QLatin1String("org_id")).toString();
    c.me = userId;
    c.orgRole = world.orgRole(userId, c.orgId);
    c.membership = channelMember(world, c.id, userId);
    return c;
}

// Goes by the role in the member row alone. Unlike staffOf, it does not ask whether the person is
// a guest or still belongs to the organisation.
int channelManagerCount(const World &world, const QString &conversationId) {
    int n = 0;
    for (const QJsonObject &m : world.conversationMembers(conversationId)) {
        n += m.value(QLatin1String("role")).toString() == QLatin1String("manager") ? 1 : 0;
    }
    return n;
}

// Expects a name that is already trimmed. With spaces left around it, " general" would not match
// an existing "general" in the comparison below.
void checkChannelRename(const World &world, const ChannelActor &c, const QString &trimmedName) {
    if (!c.canManage()) throw channelNotAllowed();
    // A name of 100 units passes and one of 101 is refused.
    if (!hasVisibleText(trimmedName) || trimmedName.size() > kChannelNameLimit) {
        throw channelReason(QStringLiteral("channel_name_invalid"));
    }
    // The channel's own row is skipped, so changing "general" to "General" is allowed, while
    // another channel of the same organisation holding either spelling is a conflict.
    // Conversations that are not channels do not reserve a name. 23505 is PostgreSQL's
    // unique_violation.
    for (const QJsonObject &other : world.rows(QStringLiteral("conversations"))) {
        if (other.value(QLatin1String("id")).toString() != c.id &&
            other.value(QLatin1String("org_id")).toString() == c.orgId &&
            other.value(QLatin1String("kind")).toString() == QLatin1String("channel") &&
            other.value(QLatin1String("name")).toString().compare(trimmedName, Qt::CaseInsensitive) == 0) {
            throw PgError(409, QStringLiteral("23505"),
                          QStringLiteral("duplicate key value violates unique constraint \"conversations_org_name_key\""));
        }
    }
}

void checkChannelDescription(const ChannelActor &c) {
    if (!c.canAdd()) throw channelNotAllowed();
}

void checkChannelVisibility(const ChannelActor &c, const QString &visibility) {
    // The two directions need different rights: canManage is enough to make a channel private,
    // unless it is organisation-wide, while any other value takes the second branch and needs an
    // admin.
    if (visibility == QLatin1String("private")) {
        if (!c.canManage()) throw channelNotAllowed();
        if (c.orgWide()) throw channelReason(QStringLiteral("channel_org_wide"));
    } else if (!c.admin()) {
        throw channelNotAllowed();
    }
}

// The archived and private rules apply only when switching on; switching off asks for nothing
// beyond an admin.
void checkChannelOrgWide(const ChannelActor &c, bool on) {
    if (!c.admin()) throw channelNotAllowed();
    if (on && c.archived()) throw channelReason(QStringLiteral("channel_archived"));
    if (on && c.isPrivate()) throw channelReason(QStringLiteral("channel_private"));
}

void checkChannelArchive(const ChannelActor &c) {
    // Being organisation-wide raises the right needed from canManage to admin. The direction is
    // not passed in, so archiving and restoring follow the same rule.
    if (c.orgWide() ? !c.admin() : !c.canManage()) throw channelNotAllowed();
}

void checkChannelDelete(const World &world, const ChannelActor &c) {
    if (!c.admin()) throw channelNotAllowed();
    // The table is tested for first, so a world set up without projects skips the lookup and the
    // channel can be deleted.
    if (world.hasTable(QStringLiteral("projects")) &&
        world.findRow(QStringLiteral("projects"), {{QStringLiteral("channel_id"), c.id}})) {
        throw channelReason(QStringLiteral("channel_has_project"));
    }
}

void checkChannelPinPolicy(const ChannelActor &c, const QString &policy) {
    // The value is tested before the right, so an unknown policy gives 22023 even to someone who
    // may not set one.
    if (policy != QLatin1String("everyone") && policy != QLatin1String("managers")) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("invalid pin policy"));
    }
    if (!c.admin() && !c.manager()) throw PgError(403, QStringLiteral("42501"), QStringLiteral("not_allowed"));
}

namespace {
// Active members of the channel who are active, non-guest members of the organisation.
QStringList staffOf(const World &world, const ChannelActor &c) {
    QStringList out;
    for (const QJsonObject &m : world.conversationMembers(c.id)) {
        const QString user = m.value(QLatin1String("user_id")).toString();
        const QString role = world.orgRole(user, c.orgId);
        if (!role.isEmpty() && role != QLatin1String("guest")) out << user;
    }
    return out;
}
}  // namespace

void checkChannelLeave(const World &world, const ChannelActor &c) {
    if (!c.membership) throw channelReason(QStringLiteral("channel_not_member"));
    if (c.orgWide()) throw channelReason(QStringLiteral("channel_org_wide"));
    // Guests are not in this list, so they neither keep a private channel going nor count as a
    // remaining manager.
    QStringList others = staffOf(world, c);
    others.removeAll(c.me);
    // If Alice is the only non-guest in a private channel, the list is empty once she is taken out
    // and she may not leave, even with a guest still there. A channel that is not private has no
    // such limit.
    if (c.staff() && c.isPrivate() && others.isEmpty()) throw channelReason(QStringLiteral("channel_last_member"));
    // Applies only while other staff remain. A manager who leaves Bob behind as a plain member is
    // refused, but with nobody left the previous test has already decided, and a manager may be
    // the last to leave a public channel.
    if (c.staff() && c.manager() && !others.isEmpty()) {
        bool otherManager = false;
        for (const QString &user : others) {
            const auto row = channelMember(world, c.id, user);
            otherManager =
                otherManager || (row && row->value(QLatin1String("role")).toString() == QLatin1String("manager"));
        }
        if (!otherManager) throw channelReason(QStringLiteral("channel_last_manager"));
    }
}

void checkChannelAdd(const World &world, const ChannelActor &c, const QStringList &userIds) {
    if (c.archived()) throw channelReason(QStringLiteral("channel_archived"));
    if (!c.canAdd()) throw channelNotAllowed();
    // The length of the list is compared, so an id given twice counts twice: 100 entries pass and
    // 101 do not. This comes before the loop, so an overlong list is refused without looking
    // anyone up.
    if (userIds.size() > kChannelAddLimit) throw channelReason(QStringLiteral("channel_too_many"));
    for (const QString &user : userIds) {
        // One person outside the organisation refuses the whole list. Guests have a role and so
        // may be added.
        if (world.orgRole(user, c.orgId).isEmpty()) throw channelReason(QStringLiteral("channel_not_org_member"));
    }
}

void checkChannelRemove(const World &world, const ChannelActor &c, const QJsonObject &member) {
    if (!c.canManage()) throw channelNotAllowed();
    if (c.orgWide()) throw channelReason(QStringLiteral("channel_org_wide"));
    // The member is still in the channel and is part of the count, so a count of 1 means this very
    // person. With two managers the first can be removed and the second cannot.
    if (member.value(QLatin1String("role")).toString() == QLatin1String("manager") &&
        channelManagerCount(world, c.id) <= 1) {
        throw channelReason(QStringLiteral("channel_last_manager"));
    }
}

// `manager` is the state wanted, while the role in `member` is the present one, so the row has to
// be passed as it was before the change.
void checkChannelManager(const World &world, const ChannelActor &c, const QJsonObject &member, bool manager) {
    if (!c.canManage()) throw channelNotAllowed();
    const QString userRole = world.orgRole(member.value(QLatin1String("user_id")).toString(), c.orgId);
    // Only a promotion looks at the role in the organisation, so someone who has since left it can
    // still be demoted.
    if (manager && userRole.isEmpty()) throw channelReason(QStringLiteral("channel_not_org_member"));
    if (manager && userRole == QLatin1String("guest")) throw channelReason(QStringLiteral("channel_guest_manager"));
    const bool isManager = member.value(QLatin1String("role")).toString() == QLatin1String("manager");
    // Demoting someone who is no manager changes nothing and is let through without counting.
    if (!manager && isManager && channelManagerCount(world, c.id) <= 1) {
        throw channelReason(QStringLiteral("channel_last_manager"));
    }
}

int checkPinRoom(const World &world, const QString &conversationId) {
    const int count = int(
        world.heldCount(QStringLiteral("message_pins"), QStringLiteral("conversation_id"), conversationId, kMaxPins));
    // The count covers pins already held, without the new one, so kMaxPins - 1 still leaves room
    // for one more. The value returned on success is therefore always below the limit.
    if (count >= kMaxPins) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("message_pin_limit"));
    }
    return count;
}

void checkMessagePin(const World &world, const QString &userId, const QJsonObject &message) {
    const auto conversation =
        world.row(QStringLiteral("conversations"), message.value(QLatin1String("conversation_id")).toString());
    if (!conversation) throw PgError(400, QStringLiteral("P0001"), QStringLiteral("message_not_found"));
    const ChannelActor c = channelActor(world, *conversation, userId);
    // Tested before membership, so in an archived channel even someone outside it is told
    // channel_archived.
    if (conversationArchived(*conversation)) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("channel_archived"));
    }
    // Membership is required of admins too; being an admin or manager only lifts the "managers"
    // policy. In a direct conversation that policy is not consulted, and a guest may not pin
    // anywhere.
    if (!c.membership || c.orgRole == QLatin1String("guest") ||
        (!c.isDm() && conversation->value(QLatin1String("pin_policy")).toString() == QLatin1String("managers") &&
         !c.admin() && !c.manager())) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("message_pin_not_allowed"));
    }
}

namespace {

// A column missing from both rows compares equal, but one missing on one side and null on the
// other counts as changed, because undefined and null are different JSON values.
bool changed(const QJsonObject &old, const QJsonObject &now, const char *column) {
    return old.value(QLatin1String(column)) != now.value(QLatin1String(column));
}

void checkConversationRow(const World &world, const QString &userId, const QJsonObject &old, const QJsonObject &now) {
    if (old.isEmpty()) {
        return;  // an insert: the read policy already refuses a row the user cannot see yet
    }
    // Built from the old row, so rights are judged by the channel as it was. A write that restores
    // an archived channel and renames it at once is refused for the name, since the channel still
    // counts as archived.
    const ChannelActor c = channelActor(world, old, userId);
    if (now.isEmpty()) {
        if (c.isDm()) throw channelNotAllowed();
        checkChannelDelete(world, c);
        return;
    }
    static const QStringList kFree{QStringLiteral("updated_at")};
    // Only columns whose value differs are judged, so writing back a whole row with one new field
    // is held to that field's rule. QJsonObject iterates in key order, so if both description and
    // name are refused, the message is the one for description.
    for (auto it = now.begin(); it != now.end(); ++it) {
        const QString column = it.key();
        if (kFree.contains(column) || old.value(column) == it.value()) {
            continue;
        }
        if (c.isDm()) throw channelNotAllowed();
        if (column == QLatin1String("name")) {
            if (c.archived()) throw channelReason(QStringLiteral("channel_archived"));
            checkChannelRename(world, c, it.value().toString().trimmed());
        } else if (column == QLatin1String("description")) {
            if (c.archived()) throw channelReason(QStringLiteral("channel_archived"));
            checkChannelDescription(c);
        } else if (column == QLatin1String("visibility")) {
            if (c.archived()) throw channelReason(QStringLiteral("channel_archived"));
            checkChannelVisibility(c, it.value().toString());
        } else if (column == QLatin1String("is_org_wide")) {
            checkChannelOrgWide(c, it.value().toBool());
        } else if (column == QLatin1String("is_archived") || column == QLatin1String("archived_at")) {
            // Either column counts as archiving, so changing just one of them does not get past
            // the rule.
            checkChannelArchive(c);
        } else if (column == QLatin1String("pin_policy")) {
            // Has no archived test of its own, unlike the name, description and visibility above.
            checkChannelPinPolicy(c, it.value().toString());
        } else if (!c.canManage()) {
            // Every column without a rule of its own falls here and needs canManage.
            throw channelNotAllowed();
        }
    }
}

void checkMemberRow(const World &world, const QString &userId, const QJsonObject &old, const QJsonObject &now) {
    // Only an insert is judged by the new row. An update is judged by the member and conversation
    // the row already belongs to, whatever the new values claim.
    const QJsonObject &row = old.isEmpty() ? now : old;
    const auto conversation =
        world.row(QStringLiteral("conversations"), row.value(QLatin1String("conversation_id")).toString());
    if (!conversation) {
        return;  // the foreign key refuses it
    }
    const ChannelActor c = channelActor(world, *conversation, userId);
    const QString member = row.value(QLatin1String("user_id")).toString();
    const bool own = member == userId;
    if (old.isEmpty()) {
        // Joining alone is the join procedure's rule; adding someone is the add procedure's.
        if (c.isDm()) throw channelNotAllowed();
        // This branch is for someone adding their own row without the right to add others: the
        // channel must be open to join and not archived. With that right, or for another person's
        // row, the add rule applies instead, as for a list of one.
        if (own && !c.canAdd()) {
            if (!c.openToJoin()) throw channelReason(QStringLiteral("channel is not open to join"));
            if (c.archived()) throw channelReason(QStringLiteral("channel is archived"));
        } else {
            checkChannelAdd(world, c, {member});
        }
        // A row without a role reads as a plain member. Any other role is treated as a promotion
        // on top of joining, so the writer must also be able to manage the channel, and joining an
        // open channel does not bring the manager role with it.
        if (now.value(QLatin1String("role")).toString(QStringLiteral("member")) != QLatin1String("member")) {
            QJsonObject plain = now;
            plain.insert(QStringLiteral("role"), QStringLiteral("member"));
            checkChannelManager(world, c, plain, true);
        }
        return;
    }
    if (now.isEmpty()) {
        // Deleting one's own row is leaving and deleting someone else's is removal, which have
        // different rules: only leaving looks at whether other staff remain.
        if (own) {
            checkChannelLeave(world, c);
        } else {
            checkChannelRemove(world, c, old);
        }
        return;
    }
    if (changed(old, now, "role")) {
        // Any new role other than "manager" is handled as a demotion, so the last manager cannot
        // be moved to it either.
        checkChannelManager(world, c, old, now.value(QLatin1String("role")).toString() == QLatin1String("manager"));
    }
    static const QStringList kKeys{QStringLiteral("id"), QStringLiteral("conversation_id"), QStringLiteral("user_id"),
                                   QStringLiteral("org_id")};
    // These keys are fixed for everyone, admins and the row's own member included. Otherwise an
    // update could move a membership to another channel or person without passing the insert
    // rules.
    for (const QString &key : kKeys) {
        if (old.value(key) != now.value(key)) throw channelNotAllowed();
    }
    // One's own row's settings are one's own; someone else's are not.
    for (auto it = now.begin(); it != now.end(); ++it) {
        // The role is left out because it was judged above; without that, a manager could not
        // change anyone else's.
        if (!own && it.key() != QLatin1String("role") && it.key() != QLatin1String("updated_at") &&
            old.value(it.key()) != it.value()) {
            throw channelNotAllowed();
        }
    }
}

}  // namespace

// Tables other than the three named here pass through without a check.
void checkChannelTableWrite(const World &world, const QString &userId, const QString &table, const QJsonObject &old,
                            const QJsonObject &now) {
    if (table == QLatin1String("conversations")) {
        checkConversationRow(world, userId, old, now);
    } else if (table == QLatin1String("conversation_members")) {
        checkMemberRow(world, userId, old, now);
    } else if (table == QLatin1String("message_pins")) {
        const QJsonObject &row = old.isEmpty() ? now : old;
        const auto message = world.row(QStringLiteral("messages"), row.value(QLatin1String("message_id")).toString());
        // This test and the one on pin rights run before the kind of write is told apart, so
        // unpinning and updating need a message that is not deleted and the same rights as
        // pinning.
        if (!message || message->value(QLatin1String("deleted_at")).isString()) {
            throw PgError(400, QStringLiteral("P0001"), QStringLiteral("message_not_found"));
        }
        checkMessagePin(world, userId, *message);
        if (old.isEmpty()) {
            // A pin written through the table is held to the procedure's rules: the writer's own,
            // of the message's conversation, while the conversation has room for it.
            const QJsonValue app = now.value(QLatin1String("pinned_by_app"));
            // The writer has to name themselves in pinned_by and leave pinned_by_app null or
            // absent. conversation_id may be left out, but if it is given it must be that of the
            // message.
            if (now.value(QLatin1String("pinned_by")).toString() != userId || !(app.isNull() || app.isUndefined()) ||
                (now.contains(QLatin1String("conversation_id")) &&
                 now.value(QLatin1String("conversation_id")) != message->value(QLatin1String("conversation_id")))) {
                throw PgError(403, QStringLiteral("42501"),
                              QStringLiteral("new row violates row-level security policy for table \"message_pins\""));
            }
            // Counts by the message's conversation because the row may not name one. Only an
            // insert is counted, as an update adds no pin.
            checkPinRoom(world, message->value(QLatin1String("conversation_id")).toString());
        } else if (!now.isEmpty()) {
            // Who pinned what, and when, is the service's record.
            for (const char *k : {"message_id", "conversation_id", "org_id", "pinned_by", "pinned_by_app", "pinned_at"}) {
                if (old.value(QLatin1String(k)) != now.value(QLatin1String(k))) throw channelNotAllowed();
            }
        }
    }
}

}  // namespace vantery::test
