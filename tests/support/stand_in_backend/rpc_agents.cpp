// The agent procedures on the stand-in: one's own agent's sessions, the request kinds of an
// organisation, who can take a request, sending one, and handing a request whose session ended
// to another session. As the service does, a member sees and asks only their own live personal
// agents, guests ask nothing, a request's items must be readable and of one project, and only
// the member who asked hands a waiting request on.

#include <QtCore/QJsonArray>
#include <QtCore/QSet>
#include <QtCore/QVersionNumber>

#include "tests/support/stand_in_backend/agent_rules.h"
#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

// Every refusal in these procedures is built here, so they share status 400 and SQLSTATE P0001
// (PostgreSQL's code for a raised exception) and differ only in the leading word of the message:
// agentRefusal("app_not_found") carries "app_not_found: refused". A caller has to tell refusals
// apart by that word, so changing one changes what the client sees.
PgError agentRefusal(const QString &wire) { return PgError(400, QStringLiteral("P0001"), wire + QStringLiteral(": refused")); }

// These are the kinds that sendAgentRequest accepts through requireKind. A kind added here is also
// offered by agentRequestKinds, and it gets the 0.13.0 minimum from minClientOf unless a case is
// added there.
const QStringList &kindWires() {
    static const QStringList kinds{QStringLiteral("catch_up"), QStringLiteral("thread_to_items"), QStringLiteral("triage")};
    return kinds;
}
// Notes are asked for through the capture procedures; only their targets are looked up here.
const QString kMeetingNotes = QStringLiteral("meeting_notes");
// Gives the lowest client version that can take a kind. Any kind not named here falls through to
// 0.13.0, unknown ones included, so callers check the kind first.
QString minClientOf(const QString &kind) {
    if (kind == kMeetingNotes) return QStringLiteral("0.14.0");
    return kind == QLatin1String("catch_up") ? QStringLiteral("0.11.0") : QStringLiteral("0.13.0");
}

// The one test of whether an app counts as the user's agent for requests. The owner and the
// organisation must both match, so a member of two organisations never gets an agent of one
// offered for a request in the other. A deleted or disabled agent drops out at once, and its
// sessions with it, because both choosing a session and accepting one go through myAgents.
bool isLivePersonalAgentOf(const QJsonObject &app, const QString &userId, const QString &orgId) {
    return rowText(app, "kind") == QLatin1String("agent") && rowText(app, "mode") == QLatin1String("personal") &&
           rowText(app, "owner_user_id") == userId && rowText(app, "org_id") == orgId && !rowHeld(app, "deleted_at") &&
           !rowHeld(app, "disabled_at");
}

// Computed afresh from the apps rows on each call, in their stored order, which is also the order
// in which requestTargets lists the agents' sessions. A user may have several live agents, or
// none.
QList<QJsonObject> myAgents(const World &world, const QString &userId, const QString &orgId) {
    QList<QJsonObject> out;
    for (const QJsonObject &app : world.rows(QStringLiteral("apps")))
        if (isLivePersonalAgentOf(app, userId, orgId)) out << app;
    return out;
}

// The member's role; guests are refused.
void requireMember(RpcCall &call, const QString &orgId) {
    if (call.roleIn(orgId) == QLatin1String("guest")) throw agentRefusal(QStringLiteral("guest_not_allowed"));
}

// Hands the kind back unchanged, so a caller can check and assign in one step. It refuses
// "meeting_notes", which is not in kindWires; a procedure that allows that kind has to test for it
// before calling this.
QString requireKind(const QString &kind) {
    if (!kindWires().contains(kind)) throw agentRefusal(QStringLiteral("invalid_kind"));
    return kind;
}

// The project of an items context: 1 to 20 readable items of the organisation, one project.
// The project of a thread context: a readable top-level message of a channel the caller is in,
// whose project is the one of that channel.
QJsonObject threadProject(RpcCall &call, const QString &orgId, const QJsonObject &c) {
    // Both rows are looked up separately, so the test below must also tie the message to the
    // conversation; without that, a message from one channel could be paired with another channel
    // the caller is in. Every failure gives the same "context_not_found", so the answer does not
    // reveal which part was missing or closed to the caller. A message with a parent is a reply
    // and is refused too.
    const auto conversation = call.world.row(QStringLiteral("conversations"), rowText(c, "conversation_id"));
    const auto root = call.world.row(QStringLiteral("messages"), rowText(c, "root_message_id"));
    if (!conversation || !root || rowText(*conversation, "org_id") != orgId ||
        !call.world.inConversation(call.me(), rowText(*conversation, "id")) ||
        rowText(*root, "conversation_id") != rowText(*conversation, "id") || rowHeld(*root, "parent_id") ||
        rowHeld(*root, "deleted_at"))
        throw agentRefusal(QStringLiteral("context_not_found"));
    // A project is found through its channel_id, since the conversation row is not asked for one.
    // The first unarchived match wins; a channel whose projects are all archived ends in
    // "no_project", which differs from "context_not_found" because by now the caller is known to
    // be in the channel.
    for (const QJsonObject &p : call.world.rows(QStringLiteral("projects")))
        if (rowText(p, "channel_id") == rowText(*conversation, "id") && !rowHeld(p, "archived_at")) return p;
    throw agentRefusal(QStringLiteral("no_project"));
}

// The project of a channel context: a live channel of the organisation the caller is in.
QJsonObject channelProject(RpcCall &call, const QString &orgId, const QJsonObject &c) {
    const auto conversation = call.world.row(QStringLiteral("conversations"), rowText(c, "conversation_id"));
    // A direct message is refused as "context_not_found" even when the caller is in it, before any
    // project is looked for.
    if (!conversation || rowText(*conversation, "org_id") != orgId || rowText(*conversation, "kind") == QLatin1String("dm") ||
        !call.world.inConversation(call.me(), rowText(*conversation, "id")))
        throw agentRefusal(QStringLiteral("context_not_found"));
    for (const QJsonObject &p : call.world.rows(QStringLiteral("projects")))
        if (rowText(p, "channel_id") == rowText(*conversation, "id") && !rowHeld(p, "archived_at")) return p;
    throw agentRefusal(QStringLiteral("no_project"));
}

// The project of a call context: the channel of a call of the organisation that the caller is in.
QJsonObject callProject(RpcCall &call, const QString &orgId, const QJsonObject &c) {
    const auto session = call.world.row(QStringLiteral("call_sessions"), rowText(c, "call_id"));
    // The context names only the call. Its conversation comes from the stored call row and not
    // from the caller, and both the membership test and the project lookup use that stored value.
    if (!session || rowText(*session, "org_id") != orgId || !call.world.inConversation(call.me(), rowText(*session, "conversation_id")))
        throw agentRefusal(QStringLiteral("context_not_found"));
    for (const QJsonObject &p : call.world.rows(QStringLiteral("projects")))
        if (rowText(p, "channel_id") == rowText(*session, "conversation_id") && !rowHeld(p, "archived_at")) return p;
    throw agentRefusal(QStringLiteral("no_project"));
}

// Turns any context into its one project, which the callers then compare with a session's reach.
// The type picks the helper, and an items context is handled here. A context that is not a JSON
// object becomes an empty one, matches no type and is refused as "invalid_context". Access is
// checked on every path for the current caller, so a stored context is judged again each time it
// is used.
QJsonObject contextProject(RpcCall &call, const QString &orgId, const QJsonValue &context) {
    const QJsonObject c = context.toObject();
    if (rowText(c, "type") == QLatin1String("call")) return callProject(call, orgId, c);
    if (rowText(c, "type") == QLatin1String("thread")) return threadProject(call, orgId, c);
    if (rowText(c, "type") == QLatin1String("channel")) return channelProject(call, orgId, c);
    if (rowText(c, "type") != QLatin1String("items")) throw agentRefusal(QStringLiteral("invalid_context"));
    const QJsonArray ids = c.value(QLatin1String("item_ids")).toArray();
    // The count is of the ids as sent, so the same id twice counts as two. An item_ids that is
    // missing or not an array reads as empty and is refused here, which also means the loop below
    // runs at least once and sets projectId.
    if (ids.isEmpty() || ids.size() > 20) throw agentRefusal(QStringLiteral("invalid_context"));
    QString projectId;
    for (const QJsonValue &id : ids) {
        const auto item = call.world.row(QStringLiteral("work_items"), id.toString());
        if (!item || rowHeld(*item, "deleted_at") || rowText(*item, "org_id") != orgId ||
            !call.world.canRead(call.me(), QStringLiteral("work_items"), *item))
            throw agentRefusal(QStringLiteral("context_not_found"));
        // The first item sets the project and each later one must agree with it. Items in projects
        // A, A and B pass twice and are refused at the third. The readability test stands before
        // this one, so an unreadable item gives "context_not_found" and not a hint about its
        // project.
        if (!projectId.isEmpty() && rowText(*item, "project_id") != projectId)
            throw agentRefusal(QStringLiteral("context_mixed_projects"));
        projectId = rowText(*item, "project_id");
    }
    const auto project = call.world.row(QStringLiteral("projects"), projectId);
    if (!project) throw agentRefusal(QStringLiteral("context_not_found"));
    return *project;
}

// An empty project_ids means no limit and not no access: a session with [] or without the field
// reaches every project, while one with ["A"] reaches A alone. Removing the last id from a
// session's list therefore widens its reach.
bool reaches(const QJsonObject &session, const QString &projectId) {
    const QJsonArray projects = session.value(QLatin1String("project_ids")).toArray();
    return projects.isEmpty() || projects.contains(projectId);
}

// Versions are compared number by number, not as text, so 0.9.0 is older than 0.11.0. A missing or
// unreadable client_version parses to a null version, which sorts below every minimum, so such a
// session needs an update. A shorter version also sorts lower: 0.13 counts as older than 0.13.0.
bool needsUpdate(const QJsonObject &session, const QString &kind) {
    const QVersionNumber have = QVersionNumber::fromString(rowText(session, "client_version"));
    return have < QVersionNumber::fromString(minClientOf(kind));
}

// Lists every session of one app whatever its status. It checks the app row directly and not
// through myAgents, so a disabled app of the caller can still be listed, though a deleted one
// cannot. An app owned by a fellow member gives "not_allowed", as its existence is no secret
// inside the organisation.
QJsonValue listAgentSessions(RpcCall &call) {
    const auto app = call.world.row(QStringLiteral("apps"), call.text(QStringLiteral("p_app")));
    // Another organisation's app is answered as one that is not there.
    if (!app || rowHeld(*app, "deleted_at") || call.world.orgRole(call.me(), rowText(*app, "org_id")).isEmpty())
        throw agentRefusal(QStringLiteral("app_not_found"));
    call.roleIn(rowText(*app, "org_id"));
    if (rowText(*app, "owner_user_id") != call.me()) throw agentRefusal(QStringLiteral("not_allowed"));
    // A session acts as its owner: where two-factor sign-in is required, it reaches nothing
    // until the owner has a verified factor, and says so.
    const auto org = call.world.row(QStringLiteral("orgs"), rowText(*app, "org_id"));
    const UserAccount *owner = call.world.userById(call.me());
    // An organisation row without two_factor_required reads as false and asks for nothing. Where
    // it is required, a missing account counts the same as one with no verified factor.
    const bool needsTwoFactor = org && org->value(QLatin1String("two_factor_required")).toBool() &&
                                !(owner && owner->hasVerifiedFactor());
    QJsonArray out;
    // The row is taken by value because the flag is added to it: needs_two_factor belongs to this
    // answer only and must not end up in the stored session. The key is left out altogether when
    // it does not apply.
    for (QJsonObject s : call.world.rows(QStringLiteral("agent_sessions"))) {
        if (rowText(s, "app_id") != rowText(*app, "id")) continue;
        if (needsTwoFactor) s.insert(QStringLiteral("needs_two_factor"), true);
        out.append(s);
    }
    return out;
}

QJsonValue agentRequestKinds(RpcCall &call) {
    requireMember(call, call.text(QStringLiteral("p_org")));
    // Adds meeting_notes to the ordinary kinds in a new list, leaving the shared static one as it
    // was. The answer therefore holds one kind more than sendAgentRequest takes.
    return QJsonObject{{QStringLiteral("kinds"), QJsonArray::fromStringList(kindWires() + QStringList{kMeetingNotes})}};
}

// Who of the caller's running sessions can take a request of this kind about this context.
QJsonObject requestTargets(RpcCall &call, const QString &orgId, const QString &kind, const QJsonValue &context) {
    // The context is resolved before the agents are looked at, so a bad context is refused even
    // for a caller who has no agent.
    const QJsonObject project = contextProject(call, orgId, context);
    const QString projectId = rowText(project, "id");
    QJsonObject answer{{QStringLiteral("project"), QJsonObject{{QStringLiteral("id"), projectId},
                                                               {QStringLiteral("key"), project.value(QLatin1String("key"))},
                                                               {QStringLiteral("name"), project.value(QLatin1String("name"))}}}};
    const QList<QJsonObject> agents = myAgents(call.world, call.me(), orgId);
    if (agents.isEmpty()) {
        answer.insert(QStringLiteral("none"), QStringLiteral("no_agent"));
        answer.insert(QStringLiteral("sessions"), QJsonArray());
        return answer;
    }
    QJsonArray sessions;
    // Notes that some active session was seen, whether or not it reaches the project. It is set
    // before the reach test so that the two empty outcomes can be told apart at the end.
    bool any = false;
    for (const QJsonObject &agent : agents) {
        for (const QJsonObject &s : call.world.rows(QStringLiteral("agent_sessions"))) {
            if (rowText(s, "app_id") != rowText(agent, "id") || rowText(s, "status") != QLatin1String("active"))
                continue;
            any = true;
            if (!reaches(s, projectId)) continue;
            // A session that is too old stays in the list, marked with the version it needs, so
            // the caller can be told to update it. The same session is refused with
            // "client_too_old" when a request is sent or handed to it. Sessions that are offline
            // are listed too, with online false.
            const bool update = needsUpdate(s, kind);
            sessions.append(QJsonObject{{QStringLiteral("session_id"), s.value(QLatin1String("id"))},
                                        {QStringLiteral("app_id"), agent.value(QLatin1String("id"))},
                                        {QStringLiteral("agent_name"), agent.value(QLatin1String("name"))},
                                        {QStringLiteral("label"), s.value(QLatin1String("label"))},
                                        {QStringLiteral("online"), s.value(QLatin1String("online")).toBool()},
                                        {QStringLiteral("last_seen_at"), s.value(QLatin1String("last_seen_at"))},
                                        {QStringLiteral("is_default"), s.value(QLatin1String("is_dm_target")).toBool()},
                                        {QStringLiteral("needs_update"), update},
                                        {QStringLiteral("needs_version"),
                                         update ? QJsonValue(minClientOf(kind)) : QJsonValue(QJsonValue::Null)}});
        }
    }
    // The "none" key appears only when no session is offered, and gives the reason. With one
    // active session limited to project A and a request about project B, any is true and the list
    // is empty, so it says "no_reach"; with only ended sessions it says "no_session".
    if (sessions.isEmpty()) answer.insert(QStringLiteral("none"), any ? QStringLiteral("no_reach") : QStringLiteral("no_session"));
    answer.insert(QStringLiteral("sessions"), sessions);
    return answer;
}

QJsonValue listAgentRequestSessions(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    requireMember(call, orgId);
    const QString asked = call.text(QStringLiteral("p_kind"));
    // Lets meeting_notes past the kind check so its targets can be listed, with 0.14.0 as the
    // minimum version.
    const QString kind = asked == kMeetingNotes ? asked : requireKind(asked);
    return requestTargets(call, orgId, kind, call.param(QStringLiteral("p_context")));
}

// The caller's own request that waits for a session; anyone else's is as unknown as a missing one.
QJsonObject ownWaitingRequest(RpcCall &call) {
    // Ownership is tested before the status, so only the asker can learn that a request is closed.
    // The membership check uses the organisation stored on the request, which also refuses someone
    // who has become a guest since asking. Any status other than "waiting" counts as closed, a
    // queued request included.
    const auto request = call.world.row(QStringLiteral("agent_requests"), call.text(QStringLiteral("p_request")));
    if (!request || rowText(*request, "user_id") != call.me()) throw agentRefusal(QStringLiteral("request_not_found"));
    requireMember(call, rowText(*request, "org_id"));
    if (rowText(*request, "status") != QLatin1String("waiting")) throw agentRefusal(QStringLiteral("request_closed"));
    return *request;
}

QJsonValue listAgentRequestSessionsForRequest(RpcCall &call) {
    const QJsonObject request = ownWaitingRequest(call);
    // Kind and context come from the stored request and not from the caller, so the list fits what
    // handAgentRequest will test for that same request.
    return requestTargets(call, rowText(request, "org_id"), rowText(request, "kind"), request.value(QLatin1String("context")));
}

// Moves a waiting request to another session and puts it back to "queued". It repeats the tests
// behind the target list, because a session may have ended, lost its reach or changed hands since
// the list was fetched. All refusals come before the update, so a refused call leaves the request
// waiting as it was.
QJsonValue handAgentRequest(RpcCall &call) {
    const QJsonObject request = ownWaitingRequest(call);
    const QString orgId = rowText(request, "org_id");
    const QJsonObject project = contextProject(call, orgId, request.value(QLatin1String("context")));
    const auto session = call.world.row(QStringLiteral("agent_sessions"), call.text(QStringLiteral("p_session")));
    bool own = false;
    if (session)
        for (const QJsonObject &a : myAgents(call.world, call.me(), orgId)) own = own || rowText(a, "id") == rowText(*session, "app_id");
    // A session of someone else, or of the caller's own deleted or disabled agent, gets the same
    // answer as an id that does not exist. The status and reach tests follow, so their more
    // telling answers are given only for the caller's own sessions.
    if (!session || !own) throw agentRefusal(QStringLiteral("session_not_found"));
    if (rowText(*session, "status") != QLatin1String("active")) throw agentRefusal(QStringLiteral("session_not_live"));
    if (!reaches(*session, rowText(project, "id"))) throw agentRefusal(QStringLiteral("outside_reach"));
    if (needsUpdate(*session, rowText(request, "kind"))) throw agentRefusal(QStringLiteral("client_too_old"));
    call.world.update(QStringLiteral("agent_requests"), rowText(request, "id"),
                      QJsonObject{{QStringLiteral("session_id"), session->value(QLatin1String("id"))},
                                  {QStringLiteral("status"), QStringLiteral("queued")},
                                  {QStringLiteral("handed_from"), request.value(QLatin1String("session_id"))}});
    // The request was copied out before the update, so its session_id here is still the previous
    // session, the same value that was stored as handed_from.
    return QJsonObject{{QStringLiteral("handed"), true},
                       {QStringLiteral("from_session_id"), request.value(QLatin1String("session_id"))},
                       {QStringLiteral("to_session_id"), session->value(QLatin1String("id"))}};
}

QJsonValue sendAgentRequest(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    requireMember(call, orgId);
    // With the organisation's sessions off no session gets a request.
    if (const auto org = call.world.row(QStringLiteral("orgs"), orgId);
        org && org->value(QLatin1String("agent_sessions_enabled")) == QJsonValue(false))
        throw agentRefusal(QStringLiteral("agent_sessions_off"));
    const QString requestId = call.text(QStringLiteral("p_id"));
    if (requestId.isEmpty()) throw agentRefusal(QStringLiteral("invalid_params"));
    const QString kind = requireKind(call.text(QStringLiteral("p_kind")));
    const QJsonObject project = contextProject(call, orgId, call.param(QStringLiteral("p_context")));
    const auto session = call.world.row(QStringLiteral("agent_sessions"), call.text(QStringLiteral("p_session")));
    // Keeps the whole agent row and not just a yes or no, because the answer at the end gives the
    // agent's id and name. It stays empty when the session's app is not one of the caller's live
    // agents.
    std::optional<QJsonObject> agent;
    if (session)
        for (const QJsonObject &a : myAgents(call.world, call.me(), orgId))
            if (rowText(a, "id") == rowText(*session, "app_id")) agent = a;
    // Another member's session is as unknown as a missing one.
    if (!session || !agent) throw agentRefusal(QStringLiteral("session_not_found"));
    if (rowText(*session, "status") != QLatin1String("active")) throw agentRefusal(QStringLiteral("session_not_live"));
    if (!reaches(*session, rowText(project, "id"))) throw agentRefusal(QStringLiteral("outside_reach"));
    if (needsUpdate(*session, kind)) throw agentRefusal(QStringLiteral("client_too_old"));
    bool created = false;
    // The caller chooses the request id, which makes a retry harmless: sending the same id to the
    // same session again inserts nothing and answers with created false. The same id from another
    // user, or aimed at another session, is a conflict. This comes after all the other tests, so a
    // retry is refused if, say, the session has ended in the meantime.
    if (const auto existing = call.world.row(QStringLiteral("agent_requests"), requestId)) {
        if (rowText(*existing, "user_id") != call.me() || rowText(*existing, "session_id") != rowText(*session, "id"))
            throw agentRefusal(QStringLiteral("idempotency_conflict"));
    } else {
        call.world.insert(QStringLiteral("agent_requests"),
                          QJsonObject{{QStringLiteral("id"), requestId},
                                      {QStringLiteral("org_id"), orgId},
                                      {QStringLiteral("user_id"), call.me()},
                                      {QStringLiteral("session_id"), session->value(QLatin1String("id"))},
                                      {QStringLiteral("kind"), kind},
                                      {QStringLiteral("context"), call.param(QStringLiteral("p_context"))},
                                      {QStringLiteral("status"), QStringLiteral("queued")},
                                      {QStringLiteral("created_at"), World::timestampText(call.world.stamp())}});
        created = true;
    }
    return QJsonObject{{QStringLiteral("request_id"), requestId},
                       {QStringLiteral("created"), created},
                       {QStringLiteral("status"), QStringLiteral("queued")},
                       {QStringLiteral("session"), QJsonObject{{QStringLiteral("id"), session->value(QLatin1String("id"))},
                                                               {QStringLiteral("label"), session->value(QLatin1String("label"))},
                                                               {QStringLiteral("online"), session->value(QLatin1String("online")).toBool()}}},
                       {QStringLiteral("agent"), QJsonObject{{QStringLiteral("id"), agent->value(QLatin1String("id"))},
                                                             {QStringLiteral("name"), agent->value(QLatin1String("name"))}}}};
}

}  // namespace

// Called with a session that has ended: each request still queued for it becomes "waiting", and
// its asker gets an inbox entry. That status is what ownWaitingRequest demands, so this step is
// what makes a request open to handing on. Requests in any other status are passed over, so a
// second call for the same session adds no second entry.
void waitRequestsOf(World &world, const QJsonObject &session) {
    // Prefers the stored row for the label and id shown in the entry, and falls back to the object
    // passed in when the row is no longer there.
    const QJsonObject ended = world.row(QStringLiteral("agent_sessions"), rowText(session, "id")).value_or(session);
    for (const QJsonObject &r : world.rows(QStringLiteral("agent_requests"))) {
        if (rowText(r, "session_id") != rowText(session, "id") || rowText(r, "status") != QLatin1String("queued")) continue;
        world.update(QStringLiteral("agent_requests"), rowText(r, "id"), QJsonObject{{QStringLiteral("status"), QStringLiteral("waiting")}});
        // The entry's detail carries only the type of the context, not its ids. The request_id in
        // it is what the asker needs to list new targets and hand the request on.
        const QJsonObject context = r.value(QLatin1String("context")).toObject();
        QJsonObject detail{{QStringLiteral("request_id"), r.value(QLatin1String("id"))},
                           {QStringLiteral("kind"), r.value(QLatin1String("kind"))},
                           {QStringLiteral("context"), context.value(QLatin1String("type"))},
                           {QStringLiteral("session"), ended.value(QLatin1String("label"))},
                           {QStringLiteral("session_id"), ended.value(QLatin1String("id"))}};
        // A label is added only when the context names a conversation that exists and has a name.
        // For an items context without a conversation_id the key is simply absent.
        if (const auto c = world.row(QStringLiteral("conversations"), rowText(context, "conversation_id")))
            if (!rowText(*c, "name").isEmpty()) detail.insert(QStringLiteral("context_label"), c->value(QLatin1String("name")));
        world.insert(QStringLiteral("work_inbox"),
                     QJsonObject{{QStringLiteral("id"), World::newId()},
                                 {QStringLiteral("org_id"), r.value(QLatin1String("org_id"))},
                                 {QStringLiteral("user_id"), r.value(QLatin1String("user_id"))},
                                 {QStringLiteral("project_id"), QJsonValue::Null},
                                 {QStringLiteral("work_item_id"), QJsonValue::Null},
                                 {QStringLiteral("event"), QStringLiteral("agent_request_waiting")},
                                 {QStringLiteral("actor_id"), QJsonValue::Null},
                                 {QStringLiteral("detail"), detail},
                                 {QStringLiteral("created_at"), World::timestampText(world.stamp())},
                                 {QStringLiteral("read_at"), QJsonValue::Null}});
    }
}

// Ties each procedure name to its handler and its parameter names. The handlers read their
// parameters by these same strings, so renaming one here means renaming it in the handler as well.
void registerAgentRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("list_agent_sessions"), {QStringLiteral("p_app")}, &listAgentSessions);
    registry.add(QStringLiteral("agent_request_kinds"), {QStringLiteral("p_org")}, &agentRequestKinds);
    registry.add(QStringLiteral("list_agent_request_sessions"),
                 {QStringLiteral("p_org"), QStringLiteral("p_kind"), QStringLiteral("p_context")}, &listAgentRequestSessions);
    registry.add(QStringLiteral("send_agent_request"),
                 {QStringLiteral("p_id"), QStringLiteral("p_org"), QStringLiteral("p_session"), QStringLiteral("p_kind"),
                  QStringLiteral("p_context")},
                 &sendAgentRequest);
    registry.add(QStringLiteral("list_agent_request_sessions_for_request"), {QStringLiteral("p_request")},
                 &listAgentRequestSessionsForRequest);
    registry.add(QStringLiteral("hand_agent_request"), {QStringLiteral("p_request"), QStringLiteral("p_session")},
                 &handAgentRequest);
}

}  // namespace vantery::test
