// The conversation procedures: finding or starting a direct conversation, joining a public
// channel and creating a channel. Their rows go through the world, so sync and realtime
// deliver them like any other write.

#include <QtCore/QJsonArray>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/channel_rules.h"
#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

// Handles three remote calls, each as a free function that reads its arguments and the shared
// world through an RpcCall. Each one finishes its own checks, throwing PgError on failure, before
// its first insert, so a call they refuse writes nothing. A new conversation row is inserted
// before its membership rows, which point to it by id. registerConversationRpcs at the end is the
// only entry point and ties the public procedure names to these functions.
constexpr int kDmMaxPeople = 16;  // including the caller

// 42501 is PostgreSQL's insufficient_privilege and 22023, in the next helper, its
// invalid_parameter_value. Both helpers only build the error, so the caller has to write the
// throw.
PgError refused(const QString &message) { return PgError(403, QStringLiteral("42501"), message); }
PgError invalid(const QString &message) { return PgError(400, QStringLiteral("22023"), message); }

// Only a stored read_only of true refuses. An organisation without a row, or a row without the
// flag, passes, because a missing JSON value converts to false.
void checkWritable(RpcCall &call, const QString &orgId) {
    const auto org = call.world.row(QStringLiteral("orgs"), orgId);
    if (org && org->value(QLatin1String("read_only")).toBool()) {
        throw refused(QStringLiteral("org_read_only"));
    }
}

// Does not look for an existing membership, so callers must rule out duplicates: joinChannel
// returns early for a member, and the other two write to a conversation they have just created.
// All four ids and roles are QStrings, so swapped arguments would still compile.
void addMember(World &world, const QString &conversationId, const QString &orgId, const QString &userId,
               const QString &role) {
    world.insert(QStringLiteral("conversation_members"), QJsonObject{{QStringLiteral("conversation_id"), conversationId},
                                                                     {QStringLiteral("org_id"), orgId},
                                                                     {QStringLiteral("user_id"), userId},
                                                                     {QStringLiteral("role"), role}});
}

// Scans the whole membership table and returns a set, so two groups compare equal whatever order
// their rows are in. An id with no members gives an empty set.
QSet<QString> membersOf(const World &world, const QString &conversationId) {
    QSet<QString> members;
    for (const QJsonObject &m : world.rows(QStringLiteral("conversation_members"))) {
        if (m.value(QLatin1String("conversation_id")).toString() == conversationId) {
            members.insert(m.value(QLatin1String("user_id")).toString());
        }
    }
    return members;
}

// Whether two people are both in some channel of the organisation.
bool shareAChannel(const World &world, const QString &orgId, const QString &a, const QString &b) {
    // Private and archived channels count too, since only organisation and kind are tested. Direct
    // messages are skipped, so already sharing one does not satisfy the rule.
    for (const QJsonObject &c : world.rows(QStringLiteral("conversations"))) {
        if (c.value(QLatin1String("org_id")).toString() != orgId ||
            c.value(QLatin1String("kind")).toString() != QLatin1String("channel")) {
            continue;
        }
        const QString id = c.value(QLatin1String("id")).toString();
        if (world.inConversation(a, id) && world.inConversation(b, id)) return true;
    }
    return false;
}

QJsonValue getOrCreateDm(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const QString me = call.me();
    const QString myRole = call.roleIn(orgId);
    checkWritable(call, orgId);
    // Starting from the caller makes listing oneself harmless, and the set drops repeats: caller A
    // sending [B, B, "", A] ends with {A, B}, size 2.
    QSet<QString> people{me};
    // A parameter that is not an array reads as empty, and an entry that is not a string reads as
    // "" and is skipped. Both cases then fall to the size check below.
    for (const QJsonValue &v : call.param(QStringLiteral("p_user_ids")).toArray()) {
        if (!v.toString().isEmpty()) people.insert(v.toString());
    }
    if (people.size() < 2) throw invalid(QStringLiteral("pick at least one other participant"));
    // The caller is counted, so 15 others pass and 16 others make 17 and fail.
    if (people.size() > kDmMaxPeople) {
        throw invalid(QStringLiteral("a direct message has at most %1 people").arg(kDmMaxPeople));
    }
    // One person without a role in the organisation refuses the whole call. This runs before the
    // search for an existing conversation, so an old one with such a person is refused, not
    // returned.
    for (const QString &person : people) {
        if (person != me && call.world.orgRole(person, orgId).isEmpty()) {
            throw refused(QStringLiteral("some participants are not active members"));
        }
    }
    // The guest must share a channel with each person separately. Sharing X with A and Y with B is
    // enough, even if A and B have none in common.
    if (myRole == QLatin1String("guest")) {
        for (const QString &person : people) {
            if (person != me && !shareAChannel(call.world, orgId, me, person)) {
                throw refused(QStringLiteral("dm_not_allowed"));
            }
        }
    }
    // The match is on the exact group: {A, B} does not reuse a conversation of {A, B, C}, so a
    // separate one is started.
    for (const QJsonObject &c : call.world.rows(QStringLiteral("conversations"))) {
        if (c.value(QLatin1String("org_id")).toString() == orgId &&
            c.value(QLatin1String("kind")).toString() == QLatin1String("dm")) {
            const QString id = c.value(QLatin1String("id")).toString();
            if (membersOf(call.world, id) == people) return id;
        }
    }
    const QString id = World::newId();
    const QString now = World::timestampText(call.world.stamp());
    call.world.insert(QStringLiteral("conversations"), QJsonObject{{QStringLiteral("id"), id},
                                                                   {QStringLiteral("org_id"), orgId},
                                                                   {QStringLiteral("kind"), QStringLiteral("dm")},
                                                                   {QStringLiteral("name"), QJsonValue::Null},
                                                                   {QStringLiteral("visibility"), QStringLiteral("private")},
                                                                   {QStringLiteral("is_org_wide"), false},
                                                                   {QStringLiteral("is_archived"), false},
                                                                   {QStringLiteral("created_by"), me},
                                                                   {QStringLiteral("created_at"), now}});
    // The set includes the caller, who gets the same role as everyone else. QSet has no fixed
    // order, so nothing should rely on the order of these rows.
    for (const QString &person : people) {
        addMember(call.world, id, orgId, person, QStringLiteral("member"));
    }
    return id;
}

QJsonValue joinChannel(RpcCall &call) {
    const QString id = call.text(QStringLiteral("p_conversation_id"));
    const auto c = call.world.row(QStringLiteral("conversations"), id);
    // One out of the caller's sight (private, another organisation's) is one that is not there.
    if (!c || !call.world.canSeeConversation(call.me(), id))
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("conversation not found"));
    const QString orgId = c->value(QLatin1String("org_id")).toString();
    const QString role = call.roleIn(orgId);
    checkWritable(call, orgId);
    const QString me = call.me();
    // Joining twice succeeds without a second row. Coming before the open and archived checks,
    // this also lets an existing member of a private or archived channel through, but a read-only
    // organisation has already refused.
    if (call.world.inConversation(me, id)) return QJsonValue::Null;
    // The org-wide flag opens a channel even when its visibility is private. A direct message
    // fails on kind, whatever its other fields say.
    const bool open = c->value(QLatin1String("kind")).toString() == QLatin1String("channel") &&
                      (c->value(QLatin1String("visibility")).toString() == QLatin1String("public") ||
                       c->value(QLatin1String("is_org_wide")).toBool());
    if (!open || role == QLatin1String("guest")) throw refused(QStringLiteral("channel is not open to join"));
    if (c->value(QLatin1String("is_archived")).toBool()) throw refused(QStringLiteral("channel is archived"));
    addMember(call.world, id, orgId, me, QStringLiteral("member"));
    return QJsonValue::Null;
}

QJsonValue createChannel(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const QString me = call.me();
    if (call.roleIn(orgId) == QLatin1String("guest")) throw refused(QStringLiteral("guests cannot create channels"));
    checkWritable(call, orgId);
    // The trimmed name is the one checked, compared and stored, so "  General " is saved as
    // "General" and collides with an existing "general".
    const QString name = call.text(QStringLiteral("p_name")).trimmed();
    if (!hasVisibleText(name)) throw invalid(QStringLiteral("channel name is empty"));
    const QString visibility = call.text(QStringLiteral("p_visibility"));
    if (visibility != QLatin1String("public") && visibility != QLatin1String("private")) {
        throw invalid(QStringLiteral("visibility must be public or private"));
    }
    // Names are unique per organisation, ignoring case. Archived and private channels also hold
    // their names, while direct messages and other organisations do not. 23505 is PostgreSQL's
    // unique_violation.
    for (const QJsonObject &c : call.world.rows(QStringLiteral("conversations"))) {
        if (c.value(QLatin1String("org_id")).toString() == orgId &&
            c.value(QLatin1String("kind")).toString() == QLatin1String("channel") &&
            c.value(QLatin1String("name")).toString().compare(name, Qt::CaseInsensitive) == 0) {
            throw PgError(409, QStringLiteral("23505"),
                          QStringLiteral("duplicate key value violates unique constraint \"conversations_org_name_key\""));
        }
    }
    const QJsonValue description = call.param(QStringLiteral("p_description"));
    const QString id = World::newId();
    const QString now = World::timestampText(call.world.stamp());
    // The reply is the row that insert hands back, not the object built here. A description that
    // is not a string is stored as null, and an org-wide value that is not a JSON boolean, such as
    // the text "true", counts as false.
    const QJsonObject row = call.world.insert(
        QStringLiteral("conversations"),
        QJsonObject{{QStringLiteral("id"), id},
                    {QStringLiteral("org_id"), orgId},
                    {QStringLiteral("kind"), QStringLiteral("channel")},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("description"), description.isString() ? description : QJsonValue::Null},
                    {QStringLiteral("visibility"), visibility},
                    {QStringLiteral("is_org_wide"), call.param(QStringLiteral("p_is_org_wide")).toBool()},
                    {QStringLiteral("is_archived"), false},
                    {QStringLiteral("created_by"), me},
                    {QStringLiteral("created_at"), now}});
    // The creator becomes manager, whereas joinChannel and getOrCreateDm give out only member.
    addMember(call.world, id, orgId, me, QStringLiteral("manager"));
    return row;
}

}  // namespace

// The parameter names listed here must stay the same as those the handlers read through text and
// param.
void registerConversationRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("get_or_create_dm"), {QStringLiteral("p_org_id"), QStringLiteral("p_user_ids")},
                 &getOrCreateDm);
    registry.add(QStringLiteral("join_channel"), {QStringLiteral("p_conversation_id")}, &joinChannel);
    registry.add(QStringLiteral("create_channel"),
                 {QStringLiteral("p_org_id"), QStringLiteral("p_name"), QStringLiteral("p_visibility"),
                  QStringLiteral("p_description"), QStringLiteral("p_is_org_wide")},
                 &createChannel);
}

}  // namespace vantery::test
