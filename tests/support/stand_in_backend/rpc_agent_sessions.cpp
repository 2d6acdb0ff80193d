// What a member changes on their agent sessions, on the stand-in, with the service's rules: only
// the owner of a session changes its permissions, capabilities, subscriptions and threads (any
// other caller learns nothing: the session is "not found"); a session that is not running takes
// no change; adding a permission needs the second authentication level and never goes beyond
// what the owner may grant; only an owner or admin switches the organisation's sessions. A
// message the member starts in their agent's direct message is bound to the session that gets
// new messages (the chosen target, else the first running one).

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <memory>

#include "tests/support/stand_in_backend/agent_rules.h"
#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

// The wire name is the part that tells refusals apart: "session_not_found" goes out as
// "session_not_found: refused", with the same status and code as every other refusal built here.
PgError sessionRefusal(const QString &wire) { return PgError(400, QStringLiteral("P0001"), wire + QStringLiteral(": refused")); }

// One false covers a missing app, a deleted one, an app that is not a personal agent and another
// person's agent. Callers turn it into a single refusal, so the caller can't learn which of these
// it was.
bool isOwnAgent(const World &world, const QString &appId, const QString &me) {
    const auto app = world.row(QStringLiteral("apps"), appId);
    return app && !rowHeld(*app, "deleted_at") && rowText(*app, "kind") == QLatin1String("agent") &&
           rowText(*app, "mode") == QLatin1String("personal") && rowText(*app, "owner_user_id") == me;
}

// The caller's own session; anyone else's is as unknown as a missing one.
QJsonObject ownSession(RpcCall &call, const QString &id) {
    const auto session = call.world.row(QStringLiteral("agent_sessions"), id);
    if (!session || !isOwnAgent(call.world, rowText(*session, "app_id"), call.me()))
        throw sessionRefusal(QStringLiteral("session_not_found"));
    // The role is not used. The call comes after the ownership check, so whatever it raises can
    // reach only the owner of the session.
    call.roleIn(rowText(*session, "org_id"));
    return *session;
}

// Ownership is settled before the status is looked at, so "session_not_live" is told only to the
// owner. The row comes back by value: after a later update it still holds the old lists, which the
// callers compare against.
QJsonObject liveOwnSession(RpcCall &call, const QString &id) {
    QJsonObject session = ownSession(call, id);
    if (rowText(session, "status") != QLatin1String("active")) throw sessionRefusal(QStringLiteral("session_not_live"));
    return session;
}

// Keeps the first of each repeated entry and the order of the list: ["a","b","a"] gives a, b. A
// null or missing column is no array and gives an empty list.
QStringList textsOf(const QJsonValue &list) {
    QStringList out;
    for (const QJsonValue &v : list.toArray())
        if (!out.contains(v.toString())) out << v.toString();
    return out;
}

// What is in a but not in b, in the order of a. Called both ways round to get the added and the
// removed entries of a change.
QStringList minus(const QStringList &a, const QStringList &b) {
    QStringList out;
    for (const QString &x : a)
        if (!b.contains(x)) out << x;
    return out;
}

// "projects:admin" only for an owner or admin, or an admin of every project of the session.
bool mayGrantScope(const World &world, const QString &me, const QJsonObject &session, const QString &scope) {
    // Any other scope passes, even an unknown one; updateScopes checks the name against the known
    // scopes before it asks here.
    if (scope != QLatin1String("projects:admin")) return true;
    const QString role = world.orgRole(me, rowText(session, "org_id"));
    if (role == QLatin1String("owner") || role == QLatin1String("admin")) return true;
    // One project without an admin row for the caller is enough to refuse, since the scope would
    // cover all projects of the session.
    for (const QJsonValue &p : session.value(QLatin1String("project_ids")).toArray())
        if (!world.findRow(QStringLiteral("project_admins"),
                           QJsonObject{{QStringLiteral("project_id"), p}, {QStringLiteral("user_id"), me}}))
            return false;
    return true;
}

// The list sent is the whole new set, not a change to the old one: a scope left out is taken away.
// All checks come before the single update, so a refused call leaves the stored scopes as they
// were.
QJsonValue updateScopes(RpcCall &call) {
    const QJsonObject session = liveOwnSession(call, call.text(QStringLiteral("p_session")));
    QStringList scopes;
    for (const QJsonValue &v : call.param(QStringLiteral("p_scopes")).toArray()) {
        // Scopes the session already holds are checked again as well. An owner who has since lost
        // their admin role can't send "projects:admin" back unchanged; they have to leave it out.
        if (!agentSessionScopeNames().contains(v.toString()) || !mayGrantScope(call.world, call.me(), session, v.toString()))
            throw sessionRefusal(QStringLiteral("invalid_scopes"));
        if (!scopes.contains(v.toString())) scopes << v.toString();
    }
    // Reached for an empty list and for a value that is no array. The wire name is singular here,
    // while a bad entry above gives "invalid_scopes".
    if (scopes.isEmpty()) throw sessionRefusal(QStringLiteral("invalid_scope"));
    const QStringList before = textsOf(session.value(QLatin1String("scopes")));
    // With a, b stored and b, c sent, added is c and removed is a. Only added counts for the
    // second factor, so giving up permissions works on a plain sign-in.
    const QStringList added = minus(scopes, before);
    // A session never gains a permission on a sign-in that skipped the second factor.
    if (!added.isEmpty() && call.caller.aal != QLatin1String("aal2")) throw sessionRefusal(QStringLiteral("two_factor_required"));
    call.world.update(QStringLiteral("agent_sessions"), rowText(session, "id"),
                      QJsonObject{{QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)}});
    return QJsonObject{{QStringLiteral("session_id"), session.value(QLatin1String("id"))},
                       {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
                       {QStringLiteral("added"), QJsonArray::fromStringList(added)},
                       {QStringLiteral("removed"), QJsonArray::fromStringList(minus(before, scopes))}};
}

QJsonValue updateCapabilities(RpcCall &call) {
    const QJsonObject session = liveOwnSession(call, call.text(QStringLiteral("p_session")));
    // One to 32 characters: a lowercase letter or digit first, then up to 31 more that may include
    // + . _ and -. "gpu-2" passes; "-gpu" and "GPU" do not.
    static const QRegularExpression tag(QStringLiteral("^[a-z0-9][a-z0-9+._-]{0,31}$"));
    QStringList tags;
    for (const QJsonValue &v : call.param(QStringLiteral("p_capabilities")).toArray()) {
        if (!v.isString() || !tag.match(v.toString()).hasMatch()) throw sessionRefusal(QStringLiteral("invalid_capabilities"));
        if (!tags.contains(v.toString())) tags << v.toString();
    }
    // Counted after repeats are dropped: 21 entries of which two are equal make 20 tags and pass.
    // An empty list passes too and clears the capabilities, unlike scopes.
    if (tags.size() > 20) throw sessionRefusal(QStringLiteral("invalid_capabilities"));
    // Stored in sorted order, so the order in which the caller sends the tags makes no difference;
    // scopes keep the order they were sent in.
    tags.sort();
    const QStringList before = textsOf(session.value(QLatin1String("capabilities")));
    // The confirmation time is written even when the tags are the same as before, so sending an
    // unchanged list still confirms it.
    call.world.update(QStringLiteral("agent_sessions"), rowText(session, "id"),
                      QJsonObject{{QStringLiteral("capabilities"), QJsonArray::fromStringList(tags)},
                                  {QStringLiteral("capabilities_confirmed_at"), World::timestampText(call.world.stamp())}});
    return QJsonObject{{QStringLiteral("session_id"), session.value(QLatin1String("id"))},
                       {QStringLiteral("capabilities"), QJsonArray::fromStringList(tags)},
                       {QStringLiteral("added"), QJsonArray::fromStringList(minus(tags, before))},
                       {QStringLiteral("removed"), QJsonArray::fromStringList(minus(before, tags))}};
}

// Stores the switch on the organisation, then brings its running sessions in line. Sessions of
// other organisations and sessions that are not active are left alone.
QJsonValue setSessions(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    const QString role = call.roleIn(orgId);
    if (role != QLatin1String("owner") && role != QLatin1String("admin")) throw sessionRefusal(QStringLiteral("not_allowed"));
    // Anything that is not a JSON true reads as false, so a missing value switches the sessions
    // off.
    const bool on = call.param(QStringLiteral("p_enabled")).toBool();
    call.world.update(QStringLiteral("orgs"), orgId, QJsonObject{{QStringLiteral("agent_sessions_enabled"), on}});
    // Off stops every running session at once: none is online, and its open cards close.
    for (const QJsonObject &session : call.world.rows(QStringLiteral("agent_sessions"))) {
        if (rowText(session, "org_id") != orgId || rowText(session, "status") != QLatin1String("active")) continue;
        // Only the online flag is written, and only where it differs. The status is not touched by
        // this update, so a later switch-on finds the same active rows and marks them online
        // again.
        if (session.value(QLatin1String("online")).toBool() != on)
            call.world.update(QStringLiteral("agent_sessions"), rowText(session, "id"),
                              QJsonObject{{QStringLiteral("online"), on}});
        // Outside the check above on purpose of order: a session that was already offline may
        // still have open cards, and these must close too.
        if (!on) closeAgentSessionCards(call.world, rowText(session, "id"), QStringLiteral("session_ended"));
    }
    return QJsonValue::Null;
}

// Gate for the app settings. It tells more than the session lookup: another person's agent app
// gives "not_allowed", while a missing, deleted or non-agent app gives "app_not_found".
QJsonObject ownAgentApp(RpcCall &call, const QString &appId) {
    const auto app = call.world.row(QStringLiteral("apps"), appId);
    if (!app || rowHeld(*app, "deleted_at") || rowText(*app, "kind") != QLatin1String("agent"))
        throw sessionRefusal(QStringLiteral("app_not_found"));
    call.roleIn(rowText(*app, "org_id"));
    if (rowText(*app, "owner_user_id") != call.me()) throw sessionRefusal(QStringLiteral("not_allowed"));
    return *app;
}

// An app without a settings row gives an empty object, whose fields read as undefined. The readers
// below take that as switched on.
QJsonObject appSettings(const World &world, const QString &appId) {
    return world.row(QStringLiteral("agent_app_settings"), appId).value_or(QJsonObject{});
}

// The settings row shares its id with the app. A first write stores only the one field: after
// approvals is set to false on a fresh app, reporter_questions is still absent and so still reads
// as on.
void keepAppSetting(World &world, const QString &appId, const QString &field, bool value) {
    if (world.row(QStringLiteral("agent_app_settings"), appId))
        world.update(QStringLiteral("agent_app_settings"), appId, QJsonObject{{field, value}});
    else
        world.insert(QStringLiteral("agent_app_settings"), QJsonObject{{QStringLiteral("id"), appId}, {field, value}});
}

// Reporters can be asked where the organisation takes feedback through its feedback app.
bool reporterQuestionsApply(const World &world, const QString &orgId) {
    for (const QJsonObject &f : world.rows(QStringLiteral("feedback_orgs")))
        if (rowText(f, "org_id") == orgId && rowText(f, "status") == QLatin1String("active")) return true;
    return false;
}

QJsonValue approvalsSetting(RpcCall &call) {
    const QJsonObject app = ownAgentApp(call, call.text(QStringLiteral("p_app")));
    // Compared with false rather than read with toBool, because the default is on: a missing, null
    // or true value gives enabled, and only a stored false gives disabled. toBool would turn the
    // missing value into off.
    return QJsonObject{{QStringLiteral("enabled"), appSettings(call.world, rowText(app, "id")).value(QLatin1String("approvals")) != QJsonValue(false)}};
}

QJsonValue setApprovals(RpcCall &call) {
    const QJsonObject app = ownAgentApp(call, call.text(QStringLiteral("p_app")));
    const bool on = call.param(QStringLiteral("p_enabled")).toBool();
    keepAppSetting(call.world, rowText(app, "id"), QStringLiteral("approvals"), on);
    return QJsonObject{{QStringLiteral("enabled"), on}};
}

QJsonValue reporterSetting(RpcCall &call) {
    const QJsonObject app = ownAgentApp(call, call.text(QStringLiteral("p_app")));
    // The two answers are independent: an app can report enabled as true by default while applies
    // is false because its organisation has no active feedback row.
    return QJsonObject{{QStringLiteral("enabled"), appSettings(call.world, rowText(app, "id")).value(QLatin1String("reporter_questions")) != QJsonValue(false)},
                       {QStringLiteral("applies"), reporterQuestionsApply(call.world, rowText(app, "org_id"))}};
}

QJsonValue setReporter(RpcCall &call) {
    const QJsonObject app = ownAgentApp(call, call.text(QStringLiteral("p_app")));
    // Refused before the value is even read, so where reporter questions do not apply they can't
    // be switched off either.
    if (!reporterQuestionsApply(call.world, rowText(app, "org_id"))) throw sessionRefusal(QStringLiteral("not_allowed"));
    const bool on = call.param(QStringLiteral("p_enabled")).toBool();
    keepAppSetting(call.world, rowText(app, "id"), QStringLiteral("reporter_questions"), on);
    return QJsonObject{{QStringLiteral("enabled"), on}};
}

// --- subscriptions ---------------------------------------------------------------------------

QJsonObject subscriptionOut(const World &world, const QJsonObject &s) {
    // Works on a copy: project_key is added to the answer only and never stored with the
    // subscription. It is null when the project row no longer exists.
    QJsonObject out = s;
    const auto project = world.row(QStringLiteral("projects"), rowText(s, "project_id"));
    out.insert(QStringLiteral("project_key"), project ? project->value(QLatin1String("key")) : QJsonValue(QJsonValue::Null));
    return out;
}

QJsonValue listSubscriptions(RpcCall &call) {
    // Needs ownership but not a running session, so the owner can still see the subscriptions of
    // one that has ended.
    const QJsonObject session = ownSession(call, call.text(QStringLiteral("p_session")));
    QJsonArray out;
    for (const QJsonObject &s : call.world.rows(QStringLiteral("agent_subscriptions")))
        if (rowText(s, "session_id") == rowText(session, "id")) out.append(subscriptionOut(call.world, s));
    return out;
}

QJsonValue createSubscription(RpcCall &call) {
    const QJsonObject session = liveOwnSession(call, call.text(QStringLiteral("p_session")));
    const QString kind = call.text(QStringLiteral("p_kind"));
    if (kind != QLatin1String("morning_brief") && kind != QLatin1String("triage_new_item"))
        throw sessionRefusal(QStringLiteral("invalid_kind"));
    const QString projectId = call.text(QStringLiteral("p_project"));
    const auto project = call.world.row(QStringLiteral("projects"), projectId);
    // An unknown project, one the session does not cover and one the caller can't read all give
    // the same refusal, so the answer does not reveal which project ids exist.
    if (!project || !session.value(QLatin1String("project_ids")).toArray().contains(projectId) ||
        !call.world.canRead(call.me(), QStringLiteral("projects"), *project))
        throw sessionRefusal(QStringLiteral("outside_reach"));
    // Counts all subscriptions of the session, paused ones included, and looks for the same kind
    // and project in the same pass.
    int count = 0;
    for (const QJsonObject &s : call.world.rows(QStringLiteral("agent_subscriptions"))) {
        if (rowText(s, "session_id") != rowText(session, "id")) continue;
        ++count;
        if (rowText(s, "kind") == kind && rowText(s, "project_id") == projectId)
            throw sessionRefusal(QStringLiteral("subscription_exists"));
    }
    // Checked after the loop, so a repeat is reported as "subscription_exists" even when the
    // session is full. With 9 present the tenth is made; with 10 the next is refused.
    if (count >= 10) throw sessionRefusal(QStringLiteral("too_many_subscriptions"));
    const QJsonObject made = call.world.insert(
        QStringLiteral("agent_subscriptions"),
        QJsonObject{{QStringLiteral("id"), World::newId()},
                    {QStringLiteral("org_id"), session.value(QLatin1String("org_id"))},
                    {QStringLiteral("session_id"), session.value(QLatin1String("id"))},
                    {QStringLiteral("kind"), kind},
                    {QStringLiteral("project_id"), projectId},
                    {QStringLiteral("paused"), false},
                    {QStringLiteral("problem"), QJsonValue::Null},
                    {QStringLiteral("last_fired_at"), QJsonValue::Null},
                    {QStringLiteral("created_at"), World::timestampText(call.world.stamp())}});
    return QJsonObject{{QStringLiteral("subscription"), subscriptionOut(call.world, made)}};
}

// A subscription has no owner of its own: it is followed to its session and from there to the
// agent app. A break anywhere on that path reads as not found. The session need not be running, so
// pausing and deleting work after it has ended.
QJsonObject ownSubscription(RpcCall &call) {
    const auto s = call.world.row(QStringLiteral("agent_subscriptions"), call.text(QStringLiteral("p_subscription")));
    const auto session = s ? call.world.row(QStringLiteral("agent_sessions"), rowText(*s, "session_id")) : std::nullopt;
    if (!s || !session || !isOwnAgent(call.world, rowText(*session, "app_id"), call.me()))
        throw sessionRefusal(QStringLiteral("subscription_not_found"));
    return *s;
}

QJsonValue pauseSubscription(RpcCall &call) {
    const QJsonObject s = ownSubscription(call);
    // Sets the flag to the value sent instead of flipping it, so the same call sent twice ends in
    // the same state.
    const QJsonObject changed = call.world.update(QStringLiteral("agent_subscriptions"), rowText(s, "id"),
                                                  QJsonObject{{QStringLiteral("paused"), call.param(QStringLiteral("p_paused")).toBool()}});
    return QJsonObject{{QStringLiteral("subscription"), subscriptionOut(call.world, changed)}};
}

QJsonValue deleteSubscription(RpcCall &call) {
    // The ownership check runs while the arguments are evaluated, so a refusal is thrown before
    // anything is removed.
    call.world.remove(QStringLiteral("agent_subscriptions"), rowText(ownSubscription(call), "id"));
    return QJsonValue::Null;
}

// --- threads ---------------------------------------------------------------------------------

// The caller's direct message with one of their agents.
QJsonObject ownAgentDm(RpcCall &call, const QString &conversationId) {
    // A missing conversation, one with no agent, one the caller is not in and one with another
    // person's agent all give the same refusal.
    const auto c = call.world.row(QStringLiteral("conversations"), conversationId);
    if (!c || rowText(*c, "agent_app_id").isEmpty() || !call.world.inConversation(call.me(), conversationId) ||
        !isOwnAgent(call.world, rowText(*c, "agent_app_id"), call.me()))
        throw sessionRefusal(QStringLiteral("conversation_not_found"));
    return *c;
}

// Despite the column name, the root can also be the id of a work item, since handThread binds
// those threads in the same table.
std::optional<QJsonObject> bindingOf(const World &world, const QString &rootId) {
    return world.findRow(QStringLiteral("agent_thread_bindings"), QJsonObject{{QStringLiteral("root_message_id"), rootId}});
}

// Keeps at most one binding for a root: a second bind rewrites the session, app, reason and time
// of the existing row. The row built here has no id, so an update keeps the old one and only an
// insert gets a new one.
void bind(World &world, const QString &rootId, const QJsonObject &session, const QString &reason, const QString &itemId = {}) {
    const QJsonObject row{{QStringLiteral("root_message_id"), rootId},
                          {QStringLiteral("session_id"), session.value(QLatin1String("id"))},
                          {QStringLiteral("app_id"), session.value(QLatin1String("app_id"))},
                          {QStringLiteral("item_id"), itemId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(itemId)},
                          {QStringLiteral("reason"), reason},
                          {QStringLiteral("bound_at"), World::timestampText(world.stamp())}};
    if (const auto existing = bindingOf(world, rootId)) world.update(QStringLiteral("agent_thread_bindings"), rowText(*existing, "id"), row);
    else {
        QJsonObject fresh = row;
        fresh.insert(QStringLiteral("id"), World::newId());
        world.insert(QStringLiteral("agent_thread_bindings"), fresh);
    }
}

QJsonValue listDmThreads(RpcCall &call) {
    const QJsonObject dm = ownAgentDm(call, call.text(QStringLiteral("p_conversation")));
    QJsonArray out;
    for (const QJsonObject &b : call.world.rows(QStringLiteral("agent_thread_bindings"))) {
        // Bindings of work-item threads have no message under their root id and drop out here, as
        // do threads of other conversations.
        const auto root = call.world.row(QStringLiteral("messages"), rowText(b, "root_message_id"));
        if (root && rowText(*root, "conversation_id") == rowText(dm, "id"))
            out.append(QJsonObject{{QStringLiteral("root_message_id"), b.value(QLatin1String("root_message_id"))},
                                   {QStringLiteral("session_id"), b.value(QLatin1String("session_id"))},
                                   {QStringLiteral("reason"), b.value(QLatin1String("reason"))},
                                   {QStringLiteral("bound_at"), b.value(QLatin1String("bound_at"))}});
    }
    return out;
}

// The root may be a message in the caller's agent direct message or a work item; each has its own
// checks, and both end in the same bind. The session is checked first, so a bad session is
// reported before a bad root.
QJsonValue handThread(RpcCall &call) {
    const QString rootId = call.text(QStringLiteral("p_root_message_id"));
    const QJsonObject session = liveOwnSession(call, call.text(QStringLiteral("p_session")));
    QString appId;
    QString itemId;
    if (const auto root = call.world.row(QStringLiteral("messages"), rootId)) {
        const QJsonObject dm = ownAgentDm(call, rowText(*root, "conversation_id"));
        // A reply is not the root of a thread, so it can't be handed on by its own id.
        if (rowHeld(*root, "parent_id")) throw sessionRefusal(QStringLiteral("thread_invalid"));
        appId = rowText(dm, "agent_app_id");
    } else if (const auto item = call.world.row(QStringLiteral("work_items"), rootId)) {
        // A work item's thread: its root is the item; the caller must read it, and a thread
        // another person's agent works in is not theirs to hand on.
        if (!call.world.canRead(call.me(), QStringLiteral("work_items"), *item)) throw sessionRefusal(QStringLiteral("thread_invalid"));
        // A thread with no binding yet may be taken by any session of the caller that covers the
        // item's project.
        if (const auto bound = bindingOf(call.world, rootId); bound && !isOwnAgent(call.world, rowText(*bound, "app_id"), call.me()))
            throw sessionRefusal(QStringLiteral("thread_other_agent"));
        if (!session.value(QLatin1String("project_ids")).toArray().contains(item->value(QLatin1String("project_id"))))
            throw sessionRefusal(QStringLiteral("outside_reach"));
        appId = rowText(session, "app_id");
        itemId = rootId;
    } else {
        throw sessionRefusal(QStringLiteral("thread_invalid"));
    }
    // Matters for the message branch, where appId comes from the conversation: a session of
    // another agent, even the caller's own, can't take the thread. In the work-item branch appId
    // was taken from the session itself and is equal.
    if (rowText(session, "app_id") != appId) throw sessionRefusal(QStringLiteral("thread_other_agent"));
    // Has to be read before bind, which overwrites the session in that same row. On a first
    // handover there is no row and from_session_id is null.
    const auto before = bindingOf(call.world, rootId);
    bind(call.world, rootId, session, QStringLiteral("handed"), itemId);
    return QJsonObject{{QStringLiteral("handed"), true},
                       {QStringLiteral("from_session_id"), before ? before->value(QLatin1String("session_id")) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("to_session_id"), session.value(QLatin1String("id"))},
                       {QStringLiteral("system_message_id"), QJsonValue::Null}};
}

QJsonValue setDmTarget(RpcCall &call) {
    const QJsonObject dm = ownAgentDm(call, call.text(QStringLiteral("p_conversation")));
    const QString appId = rowText(dm, "agent_app_id");
    const QJsonValue wanted = call.param(QStringLiteral("p_session"));
    // Null or a missing value means no chosen target: the checks are skipped and the loop below
    // clears the flag everywhere. New threads then go to the first running session.
    if (!wanted.isNull() && !wanted.isUndefined()) {
        const QJsonObject session = liveOwnSession(call, wanted.toString());
        if (rowText(session, "app_id") != appId) throw sessionRefusal(QStringLiteral("session_not_found"));
    }
    // Visits every session of the agent, running or not, so at most one keeps the flag: with A as
    // target and B wanted, A is set to false and B to true. A refused session has thrown before
    // this point, and the old target stays.
    for (const QJsonObject &s : call.world.rows(QStringLiteral("agent_sessions")))
        if (rowText(s, "app_id") == appId)
            call.world.update(QStringLiteral("agent_sessions"), rowText(s, "id"),
                              QJsonObject{{QStringLiteral("is_dm_target"), wanted.isString() && rowText(s, "id") == wanted.toString()}});
    return QJsonValue::Null;
}

QJsonValue listItemThreads(RpcCall &call) {
    const QString me = call.me();  // the anonymous key is refused, whatever it asks for
    QJsonArray out;
    for (const QJsonValue &id : call.param(QStringLiteral("p_items")).toArray()) {
        const auto item = call.world.row(QStringLiteral("work_items"), id.toString());
        // Items that are missing, unreadable or without a binding are left out silently, so the
        // answer can be shorter than the list asked for; match entries by item_id, not by
        // position.
        if (!item || !call.world.canRead(me, QStringLiteral("work_items"), *item)) continue;
        const auto binding = bindingOf(call.world, id.toString());
        if (!binding) continue;
        const auto session = call.world.row(QStringLiteral("agent_sessions"), rowText(*binding, "session_id"));
        if (!session) continue;
        // Another person's session shows only that an agent works here.
        const bool mine = isOwnAgent(call.world, rowText(*session, "app_id"), me);
        // For another person's session the label is an empty text and online is false whatever the
        // stored values are.
        out.append(QJsonObject{{QStringLiteral("item_id"), id},
                               {QStringLiteral("app_id"), session->value(QLatin1String("app_id"))},
                               {QStringLiteral("session_id"), session->value(QLatin1String("id"))},
                               {QStringLiteral("label"), mine ? session->value(QLatin1String("label")) : QJsonValue(QString())},
                               {QStringLiteral("status"), session->value(QLatin1String("status"))},
                               {QStringLiteral("online"), mine && session->value(QLatin1String("online")).toBool()},
                               {QStringLiteral("reason"), binding->value(QLatin1String("reason"))},
                               {QStringLiteral("bound_at"), binding->value(QLatin1String("bound_at"))}});
    }
    return out;
}

}  // namespace

// The handlers read their arguments by the same names that are listed here, so a renamed parameter
// has to change in both places.
void registerAgentSessionRpcs(RpcRegistry &rpcs, World &world) {
    rpcs.add(QStringLiteral("update_agent_session_scopes"), {QStringLiteral("p_session"), QStringLiteral("p_scopes")}, &updateScopes);
    rpcs.add(QStringLiteral("update_agent_session_capabilities"), {QStringLiteral("p_session"), QStringLiteral("p_capabilities")},
             &updateCapabilities);
    rpcs.add(QStringLiteral("set_agent_sessions"), {QStringLiteral("p_org"), QStringLiteral("p_enabled")}, &setSessions);
    rpcs.add(QStringLiteral("agent_approvals_setting"), {QStringLiteral("p_app")}, &approvalsSetting);
    rpcs.add(QStringLiteral("set_agent_approvals"), {QStringLiteral("p_app"), QStringLiteral("p_enabled")}, &setApprovals);
    rpcs.add(QStringLiteral("agent_reporter_questions_setting"), {QStringLiteral("p_app")}, &reporterSetting);
    rpcs.add(QStringLiteral("set_agent_reporter_questions"), {QStringLiteral("p_app"), QStringLiteral("p_enabled")}, &setReporter);
    rpcs.add(QStringLiteral("list_agent_subscriptions"), {QStringLiteral("p_session")}, &listSubscriptions);
    rpcs.add(QStringLiteral("create_agent_subscription"),
             {QStringLiteral("p_session"), QStringLiteral("p_kind"), QStringLiteral("p_project")}, &createSubscription);
    rpcs.add(QStringLiteral("set_agent_subscription_paused"), {QStringLiteral("p_subscription"), QStringLiteral("p_paused")},
             &pauseSubscription);
    rpcs.add(QStringLiteral("delete_agent_subscription"), {QStringLiteral("p_subscription")}, &deleteSubscription);
    rpcs.add(QStringLiteral("list_agent_dm_threads"), {QStringLiteral("p_conversation"), QStringLiteral("p_root_ids")}, &listDmThreads);
    rpcs.add(QStringLiteral("hand_agent_thread"), {QStringLiteral("p_root_message_id"), QStringLiteral("p_session")}, &handThread);
    rpcs.add(QStringLiteral("set_agent_dm_target"), {QStringLiteral("p_conversation"), QStringLiteral("p_session")}, &setDmTarget);
    rpcs.add(QStringLiteral("list_agent_item_threads"), {QStringLiteral("p_items")}, &listItemThreads);

    // A new thread in an agent's direct message goes to the session that gets new messages.
    // Bound after the commit that wrote the message, as the service's own trigger does.
    World *w = &world;
    // A token that lives as long as the commit callback below, which holds it. Its value is never
    // read; only whether it still exists matters.
    auto alive = std::make_shared<int>(0);
    world.onCommit([w, alive](const Change &c) {
        if (c.table != QLatin1String("messages") || c.type != QLatin1String("INSERT")) return;
        // Replies belong to a thread that already has a root, and messages written by an app do
        // not start one for the member.
        if (rowHeld(c.record, "parent_id") || rowHeld(c.record, "app_id")) return;
        const QString rootId = c.rowId;
        const QString conversationId = rowText(c.record, "conversation_id");
        // Must be weak: a shared copy inside the timer would keep the token alive by itself, and
        // the check in the timer could never fail.
        const std::weak_ptr<int> living = alive;
        // A zero timer runs on a later pass of the event loop, once the commit callback has
        // returned. A test therefore sees the binding only after events have been processed, not
        // right after the insert.
        QTimer::singleShot(0, [w, living, rootId, conversationId] {
            // When the callback and its token are gone, this returns before w is touched, as the
            // pointer may no longer be valid by then.
            if (!living.lock()) return;
            const auto dm = w->row(QStringLiteral("conversations"), conversationId);
            // The state is read afresh, since it may have changed before the timer fired. A thread
            // that was handed to a session in the meantime keeps that binding instead of being
            // reset to "posted".
            if (!dm || rowText(*dm, "agent_app_id").isEmpty() || bindingOf(*w, rootId)) return;
            std::optional<QJsonObject> to;
            for (const QJsonObject &s : w->rows(QStringLiteral("agent_sessions"))) {
                if (rowText(s, "app_id") != rowText(*dm, "agent_app_id") || rowText(s, "status") != QLatin1String("active")) continue;
                // The first active session is taken as a fallback and a chosen target replaces it.
                // With A, B as target and C all active, to is A, then B, and the loop stops. A
                // target that is not active was skipped above, so the fallback stands.
                if (!to || s.value(QLatin1String("is_dm_target")).toBool()) to = s;
                if (s.value(QLatin1String("is_dm_target")).toBool()) break;
            }
            // With no running session the thread stays unbound; it can still be handed to one
            // later.
            if (!to) return;
            // The timer runs outside any call, so the binding gets a transaction of its own. Its
            // commit concerns the bindings table, which the filter at the top of the callback
            // ignores, so it does not set off another round.
            World::Transaction transaction(*w);
            bind(*w, rootId, *to, QStringLiteral("posted"));
            transaction.commit();
        });
    });
}

}  // namespace vantery::test
