// Call captures on the stand-in: call_capture_state, start_call_capture, stop_call_capture and
// set_org_notetaker over the tables call_captures and org_capture_settings. As the service does:
// only a participant reads a call's captures; only a joined member who is not a guest starts
// notes, with a live session of their own personal agent that reaches the channel's project,
// while the organisation's switch is on; only the inviter, an owner or an admin stops them; only
// owners and admins turn the switch, and turning it off discards the notes that are on. A sign-in
// that has an authenticator must have used it (aal2) to change notes. The recorder joins at
// once: a started capture is written as requested, then live.

#include <QtCore/QJsonArray>
#include <QtCore/QVersionNumber>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// Each handler resolves the row it acts on, then tests the caller and the request, and throws a
// captureRefusal at the first rule that fails, so its writes come after its last check. A capture
// goes from requested to live, then through stopping to done or discarded. captureOn decides which
// of these count as running, for the state list, the duplicate test, the switch and the end of a
// call alike. endCapture is the shared way out for a stop, a switch-off and an ended call.
// Starting and ending notes also post a system message in the call's conversation.
const QString kCaptures = QStringLiteral("call_captures");
const QString kSettings = QStringLiteral("org_capture_settings");
// Used twice in startCapture, as the lowest client_version accepted and as the hint of the
// client_too_old refusal, so the caller is told the same version it was measured against.
const QString kNotesMinClient = QStringLiteral("0.14.0");

// Builds the error and leaves the throw to the caller. P0001 is the code PostgreSQL gives to an
// exception raised in a procedure. The reason word leads the message, as in "not_in_call:
// refused", and the hint is set only when there is one.
PgError captureRefusal(const QString &wire, const QString &hint = {}) {
    PgError e(400, QStringLiteral("P0001"), wire + QStringLiteral(": refused"));
    if (!hint.isEmpty()) e.hint = hint;
    return e;
}

// A capture in stopping still counts as on, so it blocks a second start and is still finished off
// when the call ends. Any status outside the list, such as done, discarded or an empty text,
// counts as off.
bool captureOn(const QJsonObject &c) {
    static const QStringList on{QStringLiteral("requested"), QStringLiteral("starting"), QStringLiteral("live"),
                                QStringLiteral("stopping")};
    return on.contains(rowText(c, "status"));
}

// Narrower than captureOn by one status: a capture already in stopping is on but cannot be stopped
// again.
bool captureStoppable(const QJsonObject &c) { return captureOn(c) && rowText(c, "status") != QLatin1String("stopping"); }

// Changing notes needs the second factor from whoever has one.
void requireStepUp(RpcCall &call) {
    const UserAccount *u = call.world.userById(call.me());
    // The sign-in level matters only for an account with a verified factor. An account without one
    // passes at any level.
    if (u && u->hasVerifiedFactor() && call.caller.aal != QLatin1String("aal2"))
        throw captureRefusal(QStringLiteral("two_factor_required"));
}

// Notes are on by default. An organisation without a settings row, or with a row whose
// notes_enabled is missing or null, counts as enabled; only a stored false switches them off.
bool notesEnabled(const World &world, const QString &orgId) {
    const auto row = world.findRow(kSettings, QJsonObject{{QStringLiteral("org_id"), orgId}});
    return !row || row->value(QLatin1String("notes_enabled")) != QJsonValue(false);
}

// The call of a capture procedure, for a member of its conversation.
QJsonObject captureCall(RpcCall &call, const QString &callId) {
    const auto session = call.world.row(QStringLiteral("call_sessions"), callId);
    // A missing call, a conversation the caller cannot see and a caller without a role in the
    // organisation all get the same word, so the answer does not reveal that the call exists. The
    // test for a missing row must stay first, since the other two read from it.
    if (!session || !call.world.canSeeConversation(call.me(), rowText(*session, "conversation_id")) ||
        call.world.orgRole(call.me(), rowText(*session, "org_id")).isEmpty())
        throw captureRefusal(QStringLiteral("call_not_found"));
    return *session;
}

// The message has an empty body; what happened is in its event object. The actor is written both
// as the sender and inside the event, and is JSON null when no person caused the change, as when
// the call itself ended.
void postNotesLine(World &world, const QJsonObject &session, const QString &type, const QJsonValue &actor,
                   const QString &appId, const QString &reason = {}) {
    QJsonObject event{{QStringLiteral("v"), 1},        {QStringLiteral("type"), type},
                      {QStringLiteral("actor"), actor}, {QStringLiteral("targets"), QJsonArray()},
                      {QStringLiteral("app"), appId}};
    // A start has no reason, and the key is then left out of the event instead of being stored
    // empty.
    if (!reason.isEmpty()) event.insert(QStringLiteral("reason"), reason);
    world.insert(QStringLiteral("messages"),
                 QJsonObject{{QStringLiteral("id"), World::newId()},
                             {QStringLiteral("org_id"), session.value(QLatin1String("org_id"))},
                             {QStringLiteral("conversation_id"), session.value(QLatin1String("conversation_id"))},
                             {QStringLiteral("sender_id"), actor},
                             {QStringLiteral("kind"), QStringLiteral("system")},
                             {QStringLiteral("body"), QString()},
                             {QStringLiteral("event"), event},
                             {QStringLiteral("parent_id"), QJsonValue::Null},
                             {QStringLiteral("mention_ids"), QJsonArray()},
                             {QStringLiteral("reply_count"), 0},
                             {QStringLiteral("reply_user_ids"), QJsonArray()},
                             {QStringLiteral("created_at"), World::timestampText(world.stamp())}});
}

// Does no permission check of its own and expects a capture that is still on. The reason is stored
// on the row and repeated in the posted message, so both tell the same story: "stopped",
// "switched_off" or "call_ended".
void endCapture(World &world, const QJsonObject &capture, const QString &status, const QString &reason,
                const QJsonValue &by) {
    const QString id = rowText(capture, "id");
    // The row passes through stopping before its final status, so a live capture is written twice:
    // live to stopping, then stopping to done. One that is already in stopping skips the first
    // write.
    if (rowText(capture, "status") != QLatin1String("stopping"))
        world.update(kCaptures, id, QJsonObject{{QStringLiteral("status"), QStringLiteral("stopping")}});
    world.update(kCaptures, id,
                 QJsonObject{{QStringLiteral("status"), status},
                             {QStringLiteral("stop_reason"), reason},
                             {QStringLiteral("stopped_by"), by},
                             {QStringLiteral("ended_at"), World::timestampText(world.nowMicros())}});
    // The message takes its organisation and conversation from the call's row. If that row is
    // gone, the capture is still ended and only the message is left out.
    if (const auto session = world.row(QStringLiteral("call_sessions"), rowText(capture, "call_session_id")))
        postNotesLine(world, *session, QStringLiteral("notes_stopped"), by, rowText(capture, "agent_app_id"), reason);
}

// Shapes a row for the reader: id becomes capture_id, while the inviter's request_id and
// session_id are not passed on to the other participants.
QJsonObject captureOut(const QJsonObject &c) {
    return QJsonObject{{QStringLiteral("capture_id"), c.value(QLatin1String("id"))},
                       {QStringLiteral("kind"), c.value(QLatin1String("kind"))},
                       {QStringLiteral("status"), c.value(QLatin1String("status"))},
                       {QStringLiteral("inviter_user_id"), c.value(QLatin1String("inviter_user_id"))},
                       {QStringLiteral("agent_app_id"), c.value(QLatin1String("agent_app_id"))},
                       {QStringLiteral("agent_name"), c.value(QLatin1String("agent_name"))},
                       {QStringLiteral("requested_at"), c.value(QLatin1String("requested_at"))},
                       {QStringLiteral("live_at"), c.value(QLatin1String("live_at"))}};
}

// Seeing the conversation is not enough to read the captures. Someone who can see it but is not a
// participant gets not_in_call, while someone who cannot see it gets call_not_found from
// captureCall. With nothing running the answer is an empty array, not a refusal.
QJsonValue captureState(RpcCall &call) {
    const QString callId = call.text(QStringLiteral("p_call"));
    captureCall(call, callId);
    if (!isCallParticipant(call.world, call.me(), callId)) throw captureRefusal(QStringLiteral("not_in_call"));
    QJsonArray out;
    for (const QJsonObject &c : call.world.rows(kCaptures))
        if (rowText(c, "call_session_id") == callId && captureOn(c)) out.append(captureOut(c));
    return out;
}

// The project of the call's channel, which the session must reach.
QJsonObject captureProject(const World &world, const QJsonObject &session) {
    // An archived project does not count, so a channel whose only project is archived is refused
    // just like a channel without one.
    for (const QJsonObject &p : world.rows(QStringLiteral("projects")))
        if (rowText(p, "channel_id") == rowText(session, "conversation_id") && !rowHeld(p, "archived_at")) return p;
    throw captureRefusal(QStringLiteral("no_project"));
}

// The order of the checks decides which word the caller sees when several rules fail. The lookup
// of an earlier request comes after them, so a repeat must pass the same rules as the first try:
// repeated after the call has ended, it gets call_ended and not the capture it once made.
QJsonValue startCapture(RpcCall &call) {
    const QString requestId = call.text(QStringLiteral("p_id"));
    // An empty id would make unrelated requests look like repeats of one another. 64 characters
    // pass, 65 do not.
    if (requestId.isEmpty() || requestId.size() > 64) throw captureRefusal(QStringLiteral("invalid_params"));
    const QString kind = call.text(QStringLiteral("p_kind"));
    // A recording is a known kind with a word of its own; any other text, "video" for example, is
    // an invalid_kind. Past these two lines the kind is "notes".
    if (kind == QLatin1String("recording")) throw captureRefusal(QStringLiteral("kind_not_available"));
    if (kind != QLatin1String("notes")) throw captureRefusal(QStringLiteral("invalid_kind"));
    const QJsonObject session = captureCall(call, call.text(QStringLiteral("p_call")));
    const QString callId = rowText(session, "id");
    const QString orgId = rowText(session, "org_id");
    if (call.world.orgRole(call.me(), orgId) == QLatin1String("guest")) throw captureRefusal(QStringLiteral("guest_not_allowed"));
    if (rowText(session, "status") == QLatin1String("ended")) throw captureRefusal(QStringLiteral("call_ended"));
    const auto mine = call.world.findRow(QStringLiteral("call_participants"),
                                         QJsonObject{{QStringLiteral("call_session_id"), callId}, {QStringLiteral("user_id"), call.me()}});
    // A participant row in any state other than joined is refused in the same way as no row at
    // all.
    if (!mine || rowText(*mine, "state") != QLatin1String("joined")) throw captureRefusal(QStringLiteral("not_in_call"));
    if (!notesEnabled(call.world, orgId)) throw captureRefusal(QStringLiteral("notetaker_off"));
    const auto org = call.world.row(QStringLiteral("orgs"), orgId);
    // Only a stored false refuses. A missing field leaves agent sessions allowed.
    if (org && org->value(QLatin1String("agent_sessions_enabled")) == QJsonValue(false))
        throw captureRefusal(QStringLiteral("sessions_off"));
    // Asked before the agent session is looked up, so a caller who still owes the second factor
    // hears that first and can then repeat the request with the same id.
    requireStepUp(call);
    const auto agentSession = call.world.row(QStringLiteral("agent_sessions"), call.text(QStringLiteral("p_session")));
    // Stays empty unless the session's app meets every condition: a personal agent, owned by the
    // caller, in the call's organisation, neither deleted nor disabled.
    std::optional<QJsonObject> agent;
    if (agentSession)
        if (const auto app = call.world.row(QStringLiteral("apps"), rowText(*agentSession, "app_id")))
            if (rowText(*app, "kind") == QLatin1String("agent") && rowText(*app, "mode") == QLatin1String("personal") &&
                rowText(*app, "owner_user_id") == call.me() && rowText(*app, "org_id") == orgId &&
                !rowHeld(*app, "deleted_at") && !rowHeld(*app, "disabled_at"))
                agent = app;
    // Another member's session is as unknown as a missing one.
    if (!agentSession || !agent) throw captureRefusal(QStringLiteral("session_not_found"));
    // The status is tested only once the session is known to be the caller's own, so nobody learns
    // whether another member's session is live.
    if (rowText(*agentSession, "status") != QLatin1String("active")) throw captureRefusal(QStringLiteral("session_not_live"));
    const QJsonObject project = captureProject(call.world, session);
    const QJsonArray reach = agentSession->value(QLatin1String("project_ids")).toArray();
    // An empty project list sets no limit. With a list holding only p1, a call in the channel of
    // p2 is refused. The channel needs a project in either case, because captureProject has
    // already run.
    if (!reach.isEmpty() && !reach.contains(project.value(QLatin1String("id")))) throw captureRefusal(QStringLiteral("outside_reach"));
    // Compared as numbers part by part, so 0.9.0 is older than 0.14.0 although it sorts after it
    // as text. A session without a version parses to an empty number and counts as too old.
    if (QVersionNumber::fromString(rowText(*agentSession, "client_version")) < QVersionNumber::fromString(kNotesMinClient))
        throw captureRefusal(QStringLiteral("client_too_old"), kNotesMinClient);
    // Built once, ahead of the lookup, so a repeated request and a new one describe the session
    // and the agent in the same form.
    const QJsonObject about{{QStringLiteral("session"), QJsonObject{{QStringLiteral("id"), agentSession->value(QLatin1String("id"))},
                                                                     {QStringLiteral("label"), agentSession->value(QLatin1String("label"))}}},
                            {QStringLiteral("agent"), QJsonObject{{QStringLiteral("id"), agent->value(QLatin1String("id"))},
                                                                  {QStringLiteral("name"), agent->value(QLatin1String("name"))}}}};
    // The same request again (after the second factor) is the capture it made.
    for (const QJsonObject &c : call.world.rows(kCaptures)) {
        if (rowText(c, "request_id") != requestId) continue;
        // The id is searched across all captures, not just those of this call. Reusing one for
        // another call or session, or using another member's, is a conflict and does not return
        // the capture found.
        if (rowText(c, "inviter_user_id") != call.me() || rowText(c, "call_session_id") != callId ||
            rowText(c, "session_id") != rowText(*agentSession, "id"))
            throw captureRefusal(QStringLiteral("idempotency_conflict"));
        QJsonObject out = about;
        out.insert(QStringLiteral("capture_id"), c.value(QLatin1String("id")));
        out.insert(QStringLiteral("created"), false);
        // This is the status the capture has now, not the one it started with. Repeating a request
        // whose notes have since been stopped answers done and starts nothing new.
        out.insert(QStringLiteral("status"), c.value(QLatin1String("status")));
        return out;
    }
    // Reached only with a request id not seen before. A call has at most one running notes
    // capture, whoever invited it, and one still in stopping keeps the place taken.
    for (const QJsonObject &c : call.world.rows(kCaptures))
        if (rowText(c, "call_session_id") == callId && rowText(c, "kind") == QLatin1String("notes") && captureOn(c))
            throw captureRefusal(QStringLiteral("notes_already_on"));
    const QString id = World::newId();
    const QString now = World::timestampText(call.world.nowMicros());
    call.world.insert(kCaptures, QJsonObject{{QStringLiteral("id"), id},
                                             {QStringLiteral("request_id"), requestId},
                                             {QStringLiteral("call_session_id"), callId},
                                             {QStringLiteral("org_id"), orgId},
                                             {QStringLiteral("kind"), kind},
                                             {QStringLiteral("status"), QStringLiteral("requested")},
                                             {QStringLiteral("inviter_user_id"), call.me()},
                                             {QStringLiteral("agent_app_id"), agent->value(QLatin1String("id"))},
                                             {QStringLiteral("agent_name"), agent->value(QLatin1String("name"))},
                                             {QStringLiteral("session_id"), agentSession->value(QLatin1String("id"))},
                                             {QStringLiteral("requested_at"), now},
                                             {QStringLiteral("live_at"), QJsonValue::Null}});
    call.world.update(kCaptures, id,
                      QJsonObject{{QStringLiteral("status"), QStringLiteral("live")},
                                  {QStringLiteral("live_at"), World::timestampText(call.world.nowMicros())}});
    postNotesLine(call.world, session, QStringLiteral("notes_started"), call.me(), rowText(*agent, "id"));
    QJsonObject out = about;
    out.insert(QStringLiteral("capture_id"), id);
    out.insert(QStringLiteral("created"), true);
    out.insert(QStringLiteral("status"), QStringLiteral("live"));
    return out;
}

QJsonValue stopCapture(RpcCall &call) {
    const auto capture = call.world.row(kCaptures, call.text(QStringLiteral("p_capture")));
    // A capture of a call one is not in is as unknown as a missing one.
    if (!capture || !isCallParticipant(call.world, call.me(), rowText(*capture, "call_session_id")))
        throw captureRefusal(QStringLiteral("capture_not_found"));
    const QString role = call.world.orgRole(call.me(), rowText(*capture, "org_id"));
    // The inviter may stop their own notes whatever their role is now; the role counts only for
    // somebody else's capture.
    if (rowText(*capture, "inviter_user_id") != call.me() && role != QLatin1String("owner") && role != QLatin1String("admin"))
        throw captureRefusal(QStringLiteral("not_allowed"));
    // Tested after the permission, so a caller who may not stop the capture gets not_allowed
    // whatever its status. A second stop finds the status done and is told capture_not_found, not
    // stopped a second time.
    if (!captureStoppable(*capture)) throw captureRefusal(QStringLiteral("capture_not_found"));
    requireStepUp(call);
    endCapture(call.world, *capture, QStringLiteral("done"), QStringLiteral("stopped"), call.me());
    return QJsonObject{{QStringLiteral("stopped"), true}};
}

QJsonValue setOrgNotetaker(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    const QString role = call.roleIn(orgId);
    if (role != QLatin1String("owner") && role != QLatin1String("admin")) throw captureRefusal(QStringLiteral("not_allowed"));
    const QJsonValue enabled = call.param(QStringLiteral("p_enabled"));
    // The value must be a real boolean. Read with toBool alone, a missing value or the text "true"
    // would turn into false and discard the running notes.
    if (!enabled.isBool()) throw captureRefusal(QStringLiteral("invalid_params"));
    requireStepUp(call);
    // Groups the new setting and the discarded captures into one transaction, committed after the
    // last capture is ended.
    World::Transaction tx(call.world);
    // The settings row is created the first time an organisation turns the switch; later turns
    // change that same row.
    if (const auto row = call.world.findRow(kSettings, QJsonObject{{QStringLiteral("org_id"), orgId}})) {
        call.world.update(kSettings, rowText(*row, "id"), QJsonObject{{QStringLiteral("notes_enabled"), enabled}});
    } else {
        call.world.insert(kSettings, QJsonObject{{QStringLiteral("id"), World::newId()},
                                                 {QStringLiteral("org_id"), orgId},
                                                 {QStringLiteral("notes_enabled"), enabled}});
    }
    int discarded = 0;
    // Turning the switch on touches no captures and answers with a count of 0. Turning it off ends
    // every notes capture of this organisation that is on, in whichever call it runs, including
    // one in stopping.
    if (!enabled.toBool()) {
        for (const QJsonObject &c : call.world.rows(kCaptures)) {
            if (rowText(c, "org_id") != orgId || rowText(c, "kind") != QLatin1String("notes") || !captureOn(c)) continue;
            endCapture(call.world, c, QStringLiteral("discarded"), QStringLiteral("switched_off"), call.me());
            ++discarded;
        }
    }
    tx.commit();
    return QJsonObject{{QStringLiteral("discarded"), discarded}};
}

}  // namespace

// Makes no permission check and records no person as the stopper. It ends captures of every kind
// that are still on. Calling it again for the same call changes nothing, since the captures are
// done by then.
void endCallCaptures(World &world, const QString &callId) {
    for (const QJsonObject &c : world.rows(kCaptures))
        if (rowText(c, "call_session_id") == callId && captureOn(c))
            endCapture(world, c, QStringLiteral("done"), QStringLiteral("call_ended"), QJsonValue::Null);
}

// The parameter names listed here are the ones the handlers read from the call, so a name has to
// change in both places.
void registerCaptureRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("call_capture_state"), {QStringLiteral("p_call")}, captureState);
    registry.add(QStringLiteral("start_call_capture"),
                 {QStringLiteral("p_id"), QStringLiteral("p_call"), QStringLiteral("p_kind"), QStringLiteral("p_session")},
                 startCapture);
    // The client's own request id (up to 64 characters), not a row's.
    registry.setTypes(QStringLiteral("start_call_capture"), {{QStringLiteral("p_id"), ArgType::Text}});
    registry.add(QStringLiteral("stop_call_capture"), {QStringLiteral("p_capture")}, stopCapture);
    registry.add(QStringLiteral("set_org_notetaker"), {QStringLiteral("p_org"), QStringLiteral("p_enabled")}, setOrgNotetaker);
}

}  // namespace vantery::test
