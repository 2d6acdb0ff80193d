// Device codes and the member's own agents on the stand-in, with the service's rules: a code is
// handed to an outside client (no sign-in), looked up and approved once by a member, and only
// the client holding its device code collects the session, once. Approving re-derives the
// session's projects from the keys the code asked for and the projects the member can reach,
// and never grants a scope the member lacks.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/agent_rules.h"
#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

// Times here are whole microseconds, the unit nowMicros() is compared in, so a span given in
// seconds is multiplied by this before it is added to a clock value.
constexpr qint64 kCodeSecond = 1000000;
constexpr qsizetype kMaxStartBytes = 16 * 1024;  // label, machine, client, version, project keys, capabilities
// Twenty consonants, with no vowels, no Y and no digits. The pattern in normalisedUserCode()
// spells out the same set; a letter added here alone would produce codes that can never be looked
// up.
const QString kCodeLetters = QStringLiteral("BCDFGHJKLMNPQRSTVWXZ");

// Shapes a refusal like an exception raised inside PostgreSQL, whose SQLSTATE is P0001. The wire
// name leads the message, as in "name_taken: refused", and an empty hint is sent as JSON null
// rather than as an empty string.
PgError agentConnectRefusal(const QString &wire, const QString &hint = {}) {
    return PgError(400, QStringLiteral("P0001"), wire + QStringLiteral(": refused"), QJsonValue::Null,
                   hint.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(hint));
}

// Accepts a code as people type it: " bcdf-ghjk" becomes "BCDFGHJK", the form used as the key in
// s.codes. Anything that is not exactly eight letters of the alphabet after clean-up gives a null
// string, which matches no stored code.
QString normalisedUserCode(QString text) {
    text = text.toUpper().remove(QRegularExpression(QStringLiteral("[\\s-]")));
    static const QRegularExpression code(QStringLiteral("^[BCDFGHJKLMNPQRSTVWXZ]{8}$"));
    return code.match(text).hasMatch() ? text : QString();
}

// Splits the eight letters for reading, so "BCDFGHJK" is shown as "BCDF-GHJK".
// normalisedUserCode() drops the hyphen again, which lets the shown form be typed back unchanged.
QString displayedCode(const QString &code) { return code.left(4) + QLatin1Char('-') + code.mid(4); }

// Format characters count as well as control characters, because they are invisible or reorder the
// text around them: U+200B and U+202E are both caught. An emoji sequence held together by a
// zero-width joiner is refused for the same reason.
bool hasControlChars(const QString &text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return true;
    return false;
}

QString randomCodeText(const QString &alphabet, int n) {
    QString out;
    // The upper bound of bounded() is exclusive, so the index stays inside the alphabet. Each draw
    // is independent and letters may repeat.
    for (int i = 0; i < n; ++i) out += alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size())));
    return out;
}

// A live code by its typed form; expired ones are dropped on the way.
AgentSettings::Code *liveCode(AgentSettings &s, const World &world, const QString &typed) {
    const QString code = normalisedUserCode(typed);
    auto it = s.codes.find(code);
    if (it == s.codes.end()) return nullptr;
    // A code is already dead at the exact microsecond of its expiry. The sweep in deviceFlow() and
    // the expiry test in its poll draw the line at the same point.
    if (it->expiresAt <= world.nowMicros()) {
        s.codes.erase(it);
        return nullptr;
    }
    // A code that was approved or denied is hidden from members but stays stored, since the client
    // has yet to poll for the outcome. The returned pointer leads into s.codes, so callers must
    // not insert or erase codes while they hold it.
    return it->state == QLatin1String("pending") ? &*it : nullptr;
}

// Reads the client's wish list defensively: a missing or non-array value gives an empty list,
// entries that are not strings are skipped, and duplicates fall away after upper-casing. ["web",
// "WEB", 7] yields just "WEB", and first-seen order is kept.
QStringList requestedKeys(const AgentSettings::Code &code) {
    QStringList keys;
    for (const QJsonValue &k : code.request.value(QLatin1String("project_keys")).toArray())
        if (k.isString() && !keys.contains(k.toString().toUpper())) keys << k.toString().toUpper();
    return keys;
}

// The member's non-guest organisations.
QStringList memberOrgs(const World &world, const QString &me) {
    QStringList out;
    // Being listed is not enough: a membership whose status is anything but "active" gives no
    // organisation, whatever its role.
    for (const QJsonObject &m : world.rows(QStringLiteral("org_members")))
        if (rowText(m, "user_id") == me && rowText(m, "status") == QLatin1String("active") &&
            rowText(m, "role") != QLatin1String("guest"))
            out << rowText(m, "org_id");
    return out;
}

// The live projects with those keys that the member can read, in any of their organisations.
QList<QJsonObject> reachable(const World &world, const QString &me, const QStringList &keys, const QString &orgId = {}) {
    QList<QJsonObject> out;
    const QStringList orgs = memberOrgs(world, me);
    for (const QJsonObject &p : world.rows(QStringLiteral("projects"))) {
        // Keys are compared exactly, and requestedKeys() has upper-cased the wanted ones, so a
        // project row is found only if its own key is stored in upper case.
        if (!keys.contains(rowText(p, "key")) || rowHeld(p, "archived_at") || !orgs.contains(rowText(p, "org_id")))
            continue;
        // Without an organisation the search spans all of the member's, so one key may bring back
        // several projects, one from each organisation that uses it. The lookup shows them all;
        // the approval passes its organisation to narrow them.
        if (!orgId.isEmpty() && rowText(p, "org_id") != orgId) continue;
        if (world.canRead(me, QStringLiteral("projects"), p)) out << p;
    }
    return out;
}

// Failures are kept per member, not per code. With lookupAttempts at 5, the first four misses only
// count, and the fifth sets a lock that ends lockSeconds from now.
void countFailure(AgentSettings &s, const World &world, const QString &me) {
    auto &[count, until] = s.failedLookups[me];
    if (++count >= s.lookupAttempts) until = world.nowMicros() + qint64(s.lockSeconds) * kCodeSecond;
}

void refuseWhileLocked(const AgentSettings &s, const World &world, const QString &me) {
    const auto found = s.failedLookups.constFind(me);
    if (found == s.failedLookups.constEnd() || found->second <= world.nowMicros()) return;
    // Rounds up to whole seconds, so a locked member is never told to wait 0: with 1,500,000
    // microseconds left, (1,500,000 + 999,999) / 1,000,000 gives 2. The number travels as the
    // refusal's hint.
    const qint64 left = (found->second - world.nowMicros() + kCodeSecond - 1) / kCodeSecond;
    throw agentConnectRefusal(QStringLiteral("too_many_attempts"), QString::number(left));
}

// The gate for calls that act on an agent: it must exist, not be deleted, be of kind "agent", and
// be a personal one owned by the caller. A deleted app or one of another kind answers exactly like
// a missing one. The role is not compared here, so a call closed to guests must also use
// requireNotGuest().
QJsonObject ownAgent(RpcCall &call, const QString &appId) {
    const auto app = call.world.row(QStringLiteral("apps"), appId);
    if (!app || rowHeld(*app, "deleted_at") || rowText(*app, "kind") != QLatin1String("agent"))
        throw agentConnectRefusal(QStringLiteral("app_not_found"));
    call.roleIn(rowText(*app, "org_id"));
    if (rowText(*app, "owner_user_id") != call.me() || rowText(*app, "mode") != QLatin1String("personal"))
        throw agentConnectRefusal(QStringLiteral("not_allowed"));
    return *app;
}

void requireNotGuest(RpcCall &call, const QString &orgId) {
    if (call.roleIn(orgId) == QLatin1String("guest")) throw agentConnectRefusal(QStringLiteral("guest_not_allowed"));
}

bool sessionsEnabled(const World &world, const QString &orgId) {
    const auto org = world.row(QStringLiteral("orgs"), orgId);
    // Sessions are on unless the organisation says a literal false. A missing organisation row, an
    // absent field or a null all count as enabled.
    return !org || org->value(QLatin1String("agent_sessions_enabled")) != QJsonValue(false);
}

// The scopes a member may hand on: "projects:admin" only as an admin of every project.
bool mayGrant(const World &world, const QString &me, const QString &orgId, const QString &scope,
              const QList<QJsonObject> &projects) {
    if (scope != QLatin1String("projects:admin")) return true;
    const QString role = world.orgRole(me, orgId);
    if (role == QLatin1String("owner") || role == QLatin1String("admin")) return true;
    // An empty project list would pass this loop and grant the scope. connectApprove() rules that
    // out by refusing an empty request and any unreached key before it checks scopes; keep that
    // order.
    for (const QJsonObject &p : projects)
        if (!world.findRow(QStringLiteral("project_admins"),
                           QJsonObject{{QStringLiteral("project_id"), p.value(QLatin1String("id"))},
                                       {QStringLiteral("user_id"), me}}))
            return false;
    return true;
}

// Shows a member what a code asks for without changing the code, so the same code can be looked up
// again and then approved or denied.
QJsonValue connectLookup(RpcCall &call, AgentSettings &s) {
    const QString me = call.me();
    // Has to come before the code is searched for; otherwise a locked member would still learn
    // whether a guess was right.
    refuseWhileLocked(s, call.world, me);
    AgentSettings::Code *code = liveCode(s, call.world, call.text(QStringLiteral("p_user_code")));
    // Expired codes and codes already approved or denied land here too, and each counts as a
    // failed attempt just like a mistyped one.
    if (!code) {
        countFailure(s, call.world, me);
        return QJsonObject{{QStringLiteral("error"), QStringLiteral("code_not_found")}};
    }
    QJsonArray projects;
    for (const QJsonObject &p : reachable(call.world, me, requestedKeys(*code)))
        projects.append(QJsonObject{{QStringLiteral("org_id"), p.value(QLatin1String("org_id"))},
                                    {QStringLiteral("project_id"), p.value(QLatin1String("id"))},
                                    {QStringLiteral("key"), p.value(QLatin1String("key"))},
                                    {QStringLiteral("name"), p.value(QLatin1String("name"))}});
    const QJsonObject &r = code->request;
    // requested_projects and projects may differ, and the difference is what the member needs to
    // see. If the client asked for WEB and OPS but only WEB is readable, the first holds both keys
    // and the second only WEB; an approval would then be refused with OPS as its hint.
    return QJsonObject{{QStringLiteral("user_code"), displayedCode(code->userCode)},
                       {QStringLiteral("label"), r.value(QLatin1String("label"))},
                       {QStringLiteral("machine"), r.value(QLatin1String("machine"))},
                       {QStringLiteral("client"), r.value(QLatin1String("client"))},
                       {QStringLiteral("requested_projects"), QJsonArray::fromStringList(requestedKeys(*code))},
                       {QStringLiteral("projects"), projects},
                       {QStringLiteral("capabilities"), r.value(QLatin1String("capabilities"))},
                       {QStringLiteral("created_at"), World::timestampText(code->createdAt)},
                       {QStringLiteral("expires_at"), World::timestampText(code->expiresAt)}};
}

// Turns a pending code into a pending session. Every check comes before the insert, so a refusal
// creates no session and leaves the code pending, and the member can correct the input and approve
// again until the code expires.
QJsonValue connectApprove(RpcCall &call, AgentSettings &s) {
    const QString me = call.me();
    const QString orgId = call.text(QStringLiteral("p_org"));
    requireNotGuest(call, orgId);
    AgentSettings::Code *code = liveCode(s, call.world, call.text(QStringLiteral("p_user_code")));
    if (!code) return QJsonObject{{QStringLiteral("error"), QStringLiteral("code_not_found")}};
    const QJsonObject app = ownAgent(call, call.text(QStringLiteral("p_app")));
    // ownAgent() proves ownership but not place. The agent must also live in the organisation
    // whose guest rule and project reach are applied here.
    if (rowText(app, "org_id") != orgId) throw agentConnectRefusal(QStringLiteral("not_allowed"));
    if (rowHeld(app, "disabled_at")) throw agentConnectRefusal(QStringLiteral("app_disabled"));
    if (!sessionsEnabled(call.world, orgId)) throw agentConnectRefusal(QStringLiteral("agent_sessions_off"));
    const QString label = call.text(QStringLiteral("p_label")).trimmed();
    if (label.isEmpty() || label.size() > 40 || hasControlChars(label)) throw agentConnectRefusal(QStringLiteral("invalid_name"));
    // The session's projects are the asked-for keys the member reaches here; the client's list
    // is not trusted, only checked against that.
    const QStringList keys = requestedKeys(*code);
    const QList<QJsonObject> projects = reachable(call.world, me, keys, orgId);
    QStringList reachedKeys;
    QJsonArray projectIds;
    for (const QJsonObject &p : projects) {
        reachedKeys << rowText(p, "key");
        projectIds.append(p.value(QLatin1String("id")));
    }
    // A code that named no projects cannot be approved at all; there is no fallback to everything
    // the member can read.
    if (keys.isEmpty()) throw agentConnectRefusal(QStringLiteral("outside_request"));
    // All requested keys must be reached, not just some. The first one that is not goes back as
    // the hint, so the caller can name it.
    for (const QString &k : keys)
        if (!reachedKeys.contains(k)) throw agentConnectRefusal(QStringLiteral("outside_request"), k);
    // The submitted ids can cause a refusal but never change the outcome: the session stores
    // projectIds as derived above, even when the list sent is shorter or empty.
    for (const QJsonValue &id : call.param(QStringLiteral("p_project_ids")).toArray())
        if (!projectIds.contains(id)) throw agentConnectRefusal(QStringLiteral("outside_reach"));
    QStringList scopes;
    for (const QJsonValue &v : call.param(QStringLiteral("p_scopes")).toArray()) {
        // A value that is not a string reads as empty text, which is no known scope, so it is
        // refused rather than skipped. One bad scope refuses the whole approval.
        if (!agentSessionScopeNames().contains(v.toString()) || !mayGrant(call.world, me, orgId, v.toString(), projects))
            throw agentConnectRefusal(QStringLiteral("invalid_scopes"));
        if (!scopes.contains(v.toString())) scopes << v.toString();
    }
    // An empty list has its own wire name, invalid_scope in the singular, distinct from
    // invalid_scopes for a scope that is unknown or may not be granted.
    if (scopes.isEmpty()) throw agentConnectRefusal(QStringLiteral("invalid_scope"));
    // Approved sessions still waiting for their client hold a place as well. With sessionsPerAgent
    // at 3, two active sessions and one pending one are enough to refuse the next.
    int live = 0;
    for (const QJsonObject &row : call.world.rows(QStringLiteral("agent_sessions")))
        if (rowText(row, "app_id") == rowText(app, "id") && (rowText(row, "status") == QLatin1String("active") ||
                                                             rowText(row, "status") == QLatin1String("pending")))
            ++live;
    if (live >= s.sessionsPerAgent) throw agentConnectRefusal(QStringLiteral("session_limit_reached"));
    QJsonArray capabilities;
    // A tag has 1 to 32 characters and starts with a lower-case letter or a digit: "c++" passes,
    // while "C++" and ".net" do not.
    static const QRegularExpression tag(QStringLiteral("^[a-z0-9][a-z0-9+._-]{0,31}$"));
    for (const QJsonValue &v : call.param(QStringLiteral("p_capabilities")).toArray()) {
        // The size is tested before appending, so the twentieth tag is still accepted (19 are held
        // at that moment) and the twenty-first refuses the approval.
        if (!tag.match(v.toString()).hasMatch() || capabilities.size() >= 20)
            throw agentConnectRefusal(QStringLiteral("invalid_capabilities"));
        capabilities.append(v);
    }
    // Taken once, so that created_at and approved_at carry the same instant.
    const QString now = World::timestampText(call.world.stamp());
    const QJsonObject &r = code->request;
    // The session begins pending and offline; deviceFlow() makes it active when the client
    // collects it. The capabilities the member confirmed are stored apart from
    // capabilities_detected, which keeps what the client reported. Machine and client come from
    // the client's own description and are cut to 80 characters.
    const QJsonObject session = call.world.insert(
        QStringLiteral("agent_sessions"),
        QJsonObject{{QStringLiteral("id"), World::newId()},
                    {QStringLiteral("org_id"), orgId},
                    {QStringLiteral("app_id"), app.value(QLatin1String("id"))},
                    {QStringLiteral("label"), label},
                    {QStringLiteral("machine"), r.value(QLatin1String("machine")).toString().left(80)},
                    {QStringLiteral("client"), r.value(QLatin1String("client")).toString().left(80)},
                    {QStringLiteral("client_version"), r.value(QLatin1String("client_version"))},
                    {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
                    {QStringLiteral("project_ids"), projectIds},
                    {QStringLiteral("status"), QStringLiteral("pending")},
                    {QStringLiteral("online"), false},
                    {QStringLiteral("is_dm_target"), false},
                    {QStringLiteral("capabilities"), capabilities},
                    {QStringLiteral("capabilities_detected"), r.value(QLatin1String("capabilities"))},
                    {QStringLiteral("last_seen_at"), QJsonValue::Null},
                    {QStringLiteral("created_at"), now},
                    {QStringLiteral("approved_at"), now},
                    {QStringLiteral("revoked_at"), QJsonValue::Null},
                    {QStringLiteral("revoked_reason"), QJsonValue::Null}});
    // The code stays in s.codes as the link between approval and poll. The poll treats any state
    // other than pending or denied as approved and then reads sessionId, so both fields must be
    // set together.
    code->state = QStringLiteral("approved");
    code->sessionId = rowText(session, "id");
    return QJsonObject{{QStringLiteral("session_id"), session.value(QLatin1String("id"))},
                       {QStringLiteral("app_id"), app.value(QLatin1String("id"))},
                       {QStringLiteral("org_id"), orgId},
                       {QStringLiteral("label"), label}};
}

// The organisation serves only the guest check, since a code belongs to none until it is approved.
// liveCode() returns pending codes only, so an approval cannot be turned into a denial here.
QJsonValue connectDeny(RpcCall &call, AgentSettings &s) {
    requireNotGuest(call, call.text(QStringLiteral("p_org")));
    AgentSettings::Code *code = liveCode(s, call.world, call.text(QStringLiteral("p_user_code")));
    if (!code) return QJsonObject{{QStringLiteral("error"), QStringLiteral("code_not_found")}};
    // Marked rather than erased, so the client's next poll hears "denied" instead of an expired
    // token.
    code->state = QStringLiteral("denied");
    return QJsonObject{{QStringLiteral("denied"), true}};
}

// Looks at every app of the organisation that is not deleted, not only at agents. Stored names are
// trimmed and case is ignored, so "Helper " blocks "helper"; the name passed in must already be
// trimmed, which checkedName() does.
bool nameTaken(const World &world, const QString &orgId, const QString &name, const QString &exceptId = {}) {
    for (const QJsonObject &a : world.rows(QStringLiteral("apps")))
        if (rowText(a, "org_id") == orgId && !rowHeld(a, "deleted_at") && rowText(a, "id") != exceptId &&
            rowText(a, "name").trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The length is measured after trimming: "  A  " counts as one character and is refused. The
// trimmed text is returned and is what callers must store.
QString checkedName(const QString &raw) {
    const QString name = raw.trimmed();
    if (name.size() < 2 || name.size() > 40 || hasControlChars(name)) throw agentConnectRefusal(QStringLiteral("invalid_name"));
    return name;
}

QJsonValue createAgent(RpcCall &call) {
    const QString me = call.me();
    const QString orgId = call.text(QStringLiteral("p_org"));
    requireNotGuest(call, orgId);
    const QString name = checkedName(call.text(QStringLiteral("p_name")));
    const QString description = call.text(QStringLiteral("p_description")).trimmed();
    if (description.size() > 300) throw agentConnectRefusal(QStringLiteral("invalid_description"));
    int mine = 0;
    for (const QJsonObject &a : call.world.rows(QStringLiteral("apps")))
        if (rowText(a, "org_id") == orgId && rowText(a, "owner_user_id") == me && !rowHeld(a, "deleted_at") &&
            rowText(a, "kind") == QLatin1String("agent"))
            ++mine;
    // The limit is per member and organisation. Deleted agents were not counted, so deleting one
    // frees a place.
    if (mine >= 5) throw agentConnectRefusal(QStringLiteral("agent_limit_reached"));
    if (nameTaken(call.world, orgId, name)) throw agentConnectRefusal(QStringLiteral("name_taken"));
    const QJsonObject app = call.world.insert(
        QStringLiteral("apps"), QJsonObject{{QStringLiteral("id"), World::newId()},
                                            {QStringLiteral("org_id"), orgId},
                                            {QStringLiteral("name"), name},
                                            {QStringLiteral("description"), description},
                                            {QStringLiteral("kind"), QStringLiteral("agent")},
                                            {QStringLiteral("mode"), QStringLiteral("personal")},
                                            {QStringLiteral("owner_user_id"), me},
                                            {QStringLiteral("created_by"), me},
                                            {QStringLiteral("created_at"), World::timestampText(call.world.stamp())}});
    return QJsonObject{{QStringLiteral("id"), app.value(QLatin1String("id"))},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("installation_id"), QJsonValue::Null}};
}

QJsonValue renameAgent(RpcCall &call) {
    const QJsonObject app = ownAgent(call, call.text(QStringLiteral("p_app")));
    const QString name = checkedName(call.text(QStringLiteral("p_name")));
    // The agent's own row is left out, so changing only the case of its name, "helper" to
    // "Helper", is not refused as taken.
    if (nameTaken(call.world, rowText(app, "org_id"), name, rowText(app, "id"))) throw agentConnectRefusal(QStringLiteral("name_taken"));
    call.world.update(QStringLiteral("apps"), rowText(app, "id"), QJsonObject{{QStringLiteral("name"), name}});
    return QJsonObject{{QStringLiteral("name"), name}};
}

// Revokes a session but keeps its row, then lets the helpers deal with its requests and its open
// cards. Callers first check that it is not already revoked; a second run would overwrite the
// original reason and time.
void endSession(World &world, const QJsonObject &session, const QString &reason) {
    world.update(QStringLiteral("agent_sessions"), rowText(session, "id"),
                 QJsonObject{{QStringLiteral("status"), QStringLiteral("revoked")},
                             {QStringLiteral("online"), false},
                             {QStringLiteral("revoked_reason"), reason},
                             {QStringLiteral("revoked_at"), World::timestampText(world.stamp())}});
    waitRequestsOf(world, session);
    closeAgentSessionCards(world, rowText(session, "id"), QStringLiteral("session_ended"));
}

QJsonValue deleteAgent(RpcCall &call) {
    const QJsonObject app = ownAgent(call, call.text(QStringLiteral("p_app")));
    // Sessions are ended before the agent is marked deleted, so no session that could still be
    // used is left on a deleted agent.
    for (const QJsonObject &s : call.world.rows(QStringLiteral("agent_sessions")))
        if (rowText(s, "app_id") == rowText(app, "id") && rowText(s, "status") != QLatin1String("revoked"))
            endSession(call.world, s, QStringLiteral("agent_deleted"));
    // The row stays and only gains deleted_at. From then on ownAgent() reports it as not found,
    // and nameTaken() lets its name be used again.
    call.world.update(QStringLiteral("apps"), rowText(app, "id"),
                      QJsonObject{{QStringLiteral("deleted_at"), World::timestampText(call.world.stamp())}});
    return QJsonValue::Null;
}

QJsonValue revokeSession(RpcCall &call) {
    const auto session = call.world.row(QStringLiteral("agent_sessions"), call.text(QStringLiteral("p_session")));
    if (!session) throw agentConnectRefusal(QStringLiteral("session_not_found"));
    const auto app = call.world.row(QStringLiteral("apps"), rowText(*session, "app_id"));
    // Another member's session is as unknown as a missing one.
    if (!app || rowText(*app, "owner_user_id") != call.me()) throw agentConnectRefusal(QStringLiteral("session_not_found"));
    // Revoking twice succeeds quietly and keeps the first revoked_at and revoked_reason.
    if (rowText(*session, "status") != QLatin1String("revoked")) endSession(call.world, *session, QStringLiteral("revoked"));
    return QJsonValue::Null;
}

// The member's direct conversation with their agent, made on first use.
QJsonValue openAgentDm(RpcCall &call) {
    const QString me = call.me();
    const QJsonObject app = ownAgent(call, call.text(QStringLiteral("p_app")));
    // An existing conversation counts only if the member is in it, so repeated calls return the
    // same id instead of creating another.
    for (const QJsonObject &c : call.world.rows(QStringLiteral("conversations")))
        if (rowText(c, "agent_app_id") == rowText(app, "id") && call.world.inConversation(me, rowText(c, "id")))
            return c.value(QLatin1String("id"));
    const QString id = World::newId();
    call.world.insert(QStringLiteral("conversations"),
                      QJsonObject{{QStringLiteral("id"), id},
                                  {QStringLiteral("org_id"), app.value(QLatin1String("org_id"))},
                                  {QStringLiteral("kind"), QStringLiteral("dm")},
                                  {QStringLiteral("agent_app_id"), app.value(QLatin1String("id"))},
                                  {QStringLiteral("created_by"), me},
                                  {QStringLiteral("created_at"), World::timestampText(call.world.stamp())}});
    // Without this membership row the search above would miss the new conversation, and each call
    // would make one more. The agent gets no member row; agent_app_id on the conversation ties it
    // in.
    call.world.insert(QStringLiteral("conversation_members"),
                      QJsonObject{{QStringLiteral("conversation_id"), id},
                                  {QStringLiteral("org_id"), app.value(QLatin1String("org_id"))},
                                  {QStringLiteral("user_id"), me},
                                  {QStringLiteral("role"), QStringLiteral("member")}});
    return id;
}

// The outside client's side: "start" hands out a code, "poll" collects the session once.
QJsonValue deviceFlow(FunctionCall &call, AgentSettings &s) {
    const QString action = call.text(QStringLiteral("action"));
    const qint64 now = call.world.nowMicros();
    if (action == QLatin1String("start")) {
        // Each client its own budget: the anonymous key used up from one address refuses nobody else.
        for (auto it = s.starts.begin(); it != s.starts.end();) {
            // Keeps a sliding window of one minute: a start exactly 60 seconds old no longer
            // counts.
            it->erase(std::remove_if(it->begin(), it->end(), [&](qint64 t) { return t <= now - 60 * kCodeSecond; }),
                      it->end());
            // Clients with nothing left in the window are removed entirely, so the table does not
            // grow with each address ever seen. erase() already returns the next entry, hence no
            // step forward in that case.
            it = it->isEmpty() ? s.starts.erase(it) : std::next(it);
        }
        // Callers without a user id are told apart by address. The prefix keeps those entries from
        // colliding with user ids in the same table.
        const QString client = call.caller.userId.isEmpty() ? QStringLiteral("address:") + call.caller.peer
                                                            : call.caller.userId;
        // Codes nobody collected go at their expiry, and a code keeps no more of its start than a
        // client's description holds: codes from anyone, the anonymous key's too, are not kept.
        for (auto it = s.codes.begin(); it != s.codes.end();) {
            it = it->expiresAt <= now ? s.codes.erase(it) : std::next(it);
        }
        QJsonObject request = call.body;
        // What remains is the client's description of itself, kept with the code and later read by
        // lookup and approval.
        request.remove(QStringLiteral("action"));
        // Measured as compact JSON in bytes, without the action; exactly 16,384 bytes still
        // passes. An oversized start is refused before it is counted, so it costs nothing from the
        // client's budget.
        if (QJsonDocument(request).toJson(QJsonDocument::Compact).size() > kMaxStartBytes) {
            throw FunctionRefusal(413, QStringLiteral("request_too_large"));
        }
        QList<qint64> &starts = s.starts[client];
        // With startsPerMinute at 10, the eleventh start inside a minute is refused. Refused
        // starts are not recorded, so retrying does not prolong the wait.
        if (starts.size() >= s.startsPerMinute) throw FunctionRefusal(429, QStringLiteral("rate_limited"));
        starts << now;
        AgentSettings::Code code;
        // The user code is the key in s.codes, so a repeated one would overwrite another client's
        // pending request; it is drawn again until it is free.
        do code.userCode = randomCodeText(kCodeLetters, 8);
        while (s.codes.contains(code.userCode));
        code.deviceCode = randomCodeText(QStringLiteral("0123456789abcdef"), 40);
        code.request = request;
        code.createdAt = now;
        // Widened to 64 bits before multiplying: 3,600 seconds are 3,600,000,000 microseconds,
        // more than a 32-bit int holds.
        code.expiresAt = now + qint64(s.codeLifetimeSeconds) * kCodeSecond;
        s.codes.insert(code.userCode, code);
        return QJsonObject{{QStringLiteral("device_code"), code.deviceCode},
                           {QStringLiteral("user_code"), displayedCode(code.userCode)},
                           {QStringLiteral("verification_uri"),
                            QStringLiteral("vantery://connect?code=") + displayedCode(code.userCode)},
                           {QStringLiteral("expires_in"), s.codeLifetimeSeconds},
                           {QStringLiteral("interval"), 1}};
    }
    if (action != QLatin1String("poll")) throw FunctionRefusal(400, QStringLiteral("invalid_params"));
    const QString device = call.text(QStringLiteral("device_code"));
    // The table is keyed by user code, so the device code has to be searched for. It is the secret
    // only the client was given, and the user code alone collects nothing.
    for (auto it = s.codes.begin(); it != s.codes.end(); ++it) {
        if (device.isEmpty() || it->deviceCode != device) continue;
        // Only a pending code is refused for its age here. One approved in time can still be
        // collected after its expiry, as long as no start or lookup has removed it meanwhile.
        if (it->state == QLatin1String("pending") && it->expiresAt <= now) break;
        if (it->state == QLatin1String("pending")) return QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}};
        if (it->state == QLatin1String("denied")) {
            s.codes.erase(it);
            return QJsonObject{{QStringLiteral("status"), QStringLiteral("denied")}};
        }
        // Copied out because the erase on the next line destroys the entry it comes from.
        const QString sessionId = it->sessionId;
        s.codes.erase(it);  // collected once
        const auto session = call.world.row(QStringLiteral("agent_sessions"), sessionId);
        // The session may have been revoked between approval and this poll. It must not be brought
        // back to active, so the client gets the expired answer, and its code is already spent.
        if (!session || rowText(*session, "status") != QLatin1String("pending")) break;
        call.world.update(QStringLiteral("agent_sessions"), sessionId,
                          QJsonObject{{QStringLiteral("status"), QStringLiteral("active")},
                                      {QStringLiteral("online"), true},
                                      {QStringLiteral("last_seen_at"), World::timestampText(call.world.stamp())}});
        s.collected << sessionId;
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("approved")},
                           {QStringLiteral("session_id"), sessionId},
                           {QStringLiteral("label"), session->value(QLatin1String("label"))}};
    }
    // Unknown, expired and already collected codes all end here with the same answer, so the
    // client cannot tell them apart and has to start again.
    throw FunctionRefusal(400, QStringLiteral("expired_token"));
}

}  // namespace

void registerAgentConnectCalls(RpcRegistry &rpcs, FunctionRegistry &functions, AgentSettings &settings) {
    // The handlers keep this pointer, so settings must outlive both registries. Sharing one object
    // is what makes the flow work: member calls change the code that the outside client polls.
    AgentSettings *s = &settings;
    rpcs.add(QStringLiteral("agent_connect_lookup"), {QStringLiteral("p_user_code")},
             [s](RpcCall &call) { return connectLookup(call, *s); });
    rpcs.add(QStringLiteral("agent_connect_approve"),
             {QStringLiteral("p_user_code"), QStringLiteral("p_org"), QStringLiteral("p_app"), QStringLiteral("p_label"),
              QStringLiteral("p_scopes"), QStringLiteral("p_project_ids"), QStringLiteral("p_capabilities")},
             [s](RpcCall &call) { return connectApprove(call, *s); });
    rpcs.add(QStringLiteral("agent_connect_deny"), {QStringLiteral("p_user_code"), QStringLiteral("p_org")},
             [s](RpcCall &call) { return connectDeny(call, *s); });
    rpcs.add(QStringLiteral("create_personal_agent"),
             {QStringLiteral("p_org"), QStringLiteral("p_name"), QStringLiteral("p_description")}, &createAgent);
    rpcs.add(QStringLiteral("rename_personal_agent"), {QStringLiteral("p_app"), QStringLiteral("p_name")}, &renameAgent);
    rpcs.add(QStringLiteral("delete_personal_agent"), {QStringLiteral("p_app")}, &deleteAgent);
    rpcs.add(QStringLiteral("revoke_agent_session"), {QStringLiteral("p_session")}, &revokeSession);
    rpcs.add(QStringLiteral("open_agent_dm"), {QStringLiteral("p_app")}, &openAgentDm);
    // Open to callers who are not signed in, because the client has no session until it has
    // collected one; the device code is what identifies it.
    functions.add(QStringLiteral("agent-connect"), FunctionCaller::Anyone, [s](FunctionCall &call) { return deviceFlow(call, *s); });
}

// The complete list of scopes an approval accepts; connectApprove() refuses any other name.
// "projects:admin" also needs the rights checked in mayGrant(), so a new scope with conditions has
// to be handled there as well.
const QStringList &agentSessionScopeNames() {
    static const QStringList names{QStringLiteral("projects:read"), QStringLiteral("projects:write"),
                                   QStringLiteral("projects:delete"), QStringLiteral("projects:admin"),
                                   QStringLiteral("pages:read"),    QStringLiteral("pages:write"),
                                   QStringLiteral("chat:read"),     QStringLiteral("files:read"),
                                   QStringLiteral("files:write")};
    return names;
}

}  // namespace vantery::test
