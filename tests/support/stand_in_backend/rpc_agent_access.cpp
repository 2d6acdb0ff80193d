// Agent access on the stand-in: the organisation's switch (owners and admins), members'
// personal tokens with their scopes, project and channel limits and expiry, the agent API that
// outside agents call with a token, and the call log it writes (like calls of one minute folded
// into one row). As the service does: only managers list everyone's tokens and calls, guests
// hold no tokens, a token works only while active and access is on, and a call reaches only
// what the token's scopes and limits admit. The secret is kept as a hash and shown once.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSet>
#include <algorithm>

#include "tests/support/stand_in_backend/agent_access_rules.h"
#include "tests/support/stand_in_backend/rpc.h"

namespace vantery::test {

namespace {

// Plays both sides of agent access over the shared World: procedures with which members manage the
// switch, tokens and call log, and an HTTP handler that acts on a token. The procedures refuse
// through accessRefusal, whose message starts with a code, as in "not_allowed: refused", while the
// handler answers with a status and an error object. A token's state is worked out at each use
// from its row and the organisation's switch, so turning access off takes effect at once without
// touching the tokens. A presented token passes state, owner, two-factor, scope and reach checks
// in that order, and the outcome is logged.
PgError accessRefusal(const QString &wire) { return PgError(400, QStringLiteral("P0001"), wire + QStringLiteral(": refused")); }

// The full list of scopes that a token can be given. createAgentToken refuses anything outside it,
// so a new scope must be added here before it can be granted.
const QStringList &personalScopes() {
    static const QStringList scopes{QStringLiteral("projects:read"), QStringLiteral("projects:write"),
                                    QStringLiteral("projects:delete"), QStringLiteral("projects:admin"),
                                    QStringLiteral("pages:read"),     QStringLiteral("pages:write"),
                                    QStringLiteral("chat:read")};
    return scopes;
}

bool isManager(const QString &role) { return role == QLatin1String("owner") || role == QLatin1String("admin"); }

// The settings row has the organisation's id as its own id. An organisation that never touched the
// switch has no row and gets an empty object, in which "enabled" reads as false: access is off
// until someone turns it on.
QJsonObject settingsOf(const World &world, const QString &orgId) {
    return world.row(QStringLiteral("agent_access_settings"), orgId).value_or(QJsonObject{});
}

bool accessOn(const World &world, const QString &orgId) { return settingsOf(world, orgId).value(QLatin1String("enabled")).toBool(); }

// Empty text stands for a user without a profile, so lists still show a token or call whose
// owner's profile is gone.
QString profileName(const World &world, const QString &userId) {
    const auto p = world.row(QStringLiteral("profiles"), userId);
    return p ? rowText(*p, "display_name") : QString();
}

// A token keeps its lifetime in days: its end follows its creation time wherever that moved.
std::optional<qint64> expiryOf(const QJsonObject &token) {
    // Time is in microseconds and a day is 86,400,000,000 of them, so a token of 7 days ends
    // 604,800,000,000 after its creation. The widening to 64 bits must come before the
    // multiplication, as the product does not fit an int. A creation time that cannot be read
    // gives no expiry at all.
    const auto created = World::parseTimestamp(rowText(token, "created_at"));
    if (!created) return std::nullopt;
    return *created + qint64(token.value(QLatin1String("expires_in_days")).toInt()) * 86'400'000'000LL;
}

QString statusOf(const World &world, const QJsonObject &token) {
    // The order decides when several apply: a revoked token stays "revoked" after its end date,
    // and an expired one is not shown as merely "suspended". Suspension is not stored, so tokens
    // work again as soon as access is turned back on. At the exact moment of expiry a token is
    // already expired.
    if (rowHeld(token, "revoked_at")) return QStringLiteral("revoked");
    const auto expires = expiryOf(token);
    if (expires && *expires <= world.nowMicros()) return QStringLiteral("expired");
    if (!accessOn(world, rowText(token, "org_id"))) return QStringLiteral("suspended");
    return QStringLiteral("active");
}

// What a client may see of a token. The hash is taken out, the lifetime in days is replaced by the
// end date worked out from it, and the status is computed for this moment. A new column in the
// token row shows up here unless it is removed as well.
QJsonObject tokenView(const World &world, const QJsonObject &token) {
    QJsonObject out = token;
    out.remove(QStringLiteral("token_hash"));
    out.remove(QStringLiteral("expires_in_days"));
    if (const auto expires = expiryOf(token)) out.insert(QStringLiteral("expires_at"), World::timestampText(*expires));
    out.insert(QStringLiteral("status"), statusOf(world, token));
    out.insert(QStringLiteral("kind"), QStringLiteral("pat"));
    out.insert(QStringLiteral("user_name"), profileName(world, rowText(token, "user_id")));
    return out;
}

// Refuses guests and returns the role of anyone else, so that the caller can go on to ask whether
// it is a manager's.
QString requireMember(RpcCall &call, const QString &orgId) {
    const QString role = call.roleIn(orgId);
    if (role == QLatin1String("guest")) throw accessRefusal(QStringLiteral("guest_not_allowed"));
    return role;
}

QJsonValue agentAccessStatus(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    // Reads the role without requireMember, so a guest gets an answer too, with can_create false,
    // instead of a refusal.
    const QString role = call.roleIn(orgId);
    const QJsonObject settings = settingsOf(call.world, orgId);
    const auto org = call.world.row(QStringLiteral("orgs"), orgId);
    const bool on = settings.value(QLatin1String("enabled")).toBool();
    // The feature is on when a row for it exists; nothing in the row is looked at.
    const bool projects = call.world
                              .findRow(QStringLiteral("org_features"),
                                       QJsonObject{{QStringLiteral("org_id"), orgId}, {QStringLiteral("feature"), QStringLiteral("projects")}})
                              .has_value();
    // sessions_enabled is true unless the organisation's row says false outright. A missing row or
    // column reads as undefined, which is not equal to false, and so leaves sessions on.
    return QJsonObject{{QStringLiteral("enabled"), on},
                       {QStringLiteral("projects_enabled"), projects},
                       {QStringLiteral("can_manage"), isManager(role)},
                       {QStringLiteral("can_create"), on && role != QLatin1String("guest")},
                       {QStringLiteral("updated_at"), settings.value(QLatin1String("updated_at"))},
                       {QStringLiteral("updated_by"), settings.value(QLatin1String("updated_by"))},
                       {QStringLiteral("sessions_enabled"),
                        !org || org->value(QLatin1String("agent_sessions_enabled")) != QJsonValue(false)}};
}

QJsonValue setAgentAccess(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    if (!isManager(call.roleIn(orgId))) throw accessRefusal(QStringLiteral("not_allowed"));
    const QJsonValue enabled = call.param(QStringLiteral("p_enabled"));
    // Only a real boolean is accepted. toBool() alone would turn the text "true" or a missing
    // value into false and switch access off without a word.
    if (!enabled.isBool()) throw PgError(400, QStringLiteral("22023"), QStringLiteral("p_enabled must be a boolean"));
    const QJsonObject row{{QStringLiteral("enabled"), enabled.toBool()},
                          {QStringLiteral("updated_at"), World::timestampText(call.world.stamp())},
                          {QStringLiteral("updated_by"), call.me()}};
    // The first change creates the row and later ones update it. The insert has to set the id to
    // the organisation's, because settingsOf finds the row by that id.
    if (call.world.row(QStringLiteral("agent_access_settings"), orgId)) {
        call.world.update(QStringLiteral("agent_access_settings"), orgId, row);
    } else {
        QJsonObject insert = row;
        insert.insert(QStringLiteral("id"), orgId);
        insert.insert(QStringLiteral("org_id"), orgId);
        call.world.insert(QStringLiteral("agent_access_settings"), insert);
    }
    return QJsonValue::Null;
}

QJsonValue listAgentTokens(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    const QString role = requireMember(call, orgId);
    const bool all = call.param(QStringLiteral("p_all")).toBool();
    // Asking for all tokens without being a manager is refused rather than cut down to the
    // caller's own, so a short list is never mistaken for the whole one.
    if (all && !isManager(role)) throw accessRefusal(QStringLiteral("not_allowed"));
    QList<QJsonObject> tokens;
    for (const QJsonObject &t : call.world.rows(QStringLiteral("agent_tokens")))
        if (rowText(t, "org_id") == orgId && (all || rowText(t, "user_id") == call.me())) tokens << t;
    // Newest first, by comparing the timestamps as text. This follows time only as long as they
    // share one format, such as the one World::timestampText writes.
    std::sort(tokens.begin(), tokens.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return rowText(a, "created_at") > rowText(b, "created_at");
    });
    QJsonArray out;
    for (const QJsonObject &t : tokens) out.append(tokenView(call.world, t));
    return out;
}

// Every id of the list as text; a limit that is not a list (nor null) is refused.
std::optional<QStringList> idsOf(const QJsonValue &value) {
    // No list and an empty list mean different things: null sets no limit, while an empty list
    // admits nothing. The optional carries that difference through to the stored token. Entries
    // that are not text become empty ids.
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    if (!value.isArray()) throw PgError(400, QStringLiteral("22023"), QStringLiteral("ids must be a list"));
    QStringList ids;
    for (const QJsonValue &v : value.toArray()) ids << v.toString();
    return ids;
}

// Checks everything first and writes one row at the end, so a refused request leaves nothing
// behind. The secret leaves the server in this answer alone; the row keeps its hash and last four
// characters.
QJsonValue createAgentToken(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    requireMember(call, orgId);
    if (!accessOn(call.world, orgId)) throw accessRefusal(QStringLiteral("agent_access_off"));
    const QString name = call.text(QStringLiteral("p_name")).trimmed();
    if (name.isEmpty() || name.size() > 40) throw accessRefusal(QStringLiteral("invalid_name"));
    QStringList scopes;
    // One unknown scope refuses the whole request, while a repeated one is merely dropped. A value
    // that is not a list reads as an empty one and ends in the refusal below.
    for (const QJsonValue &s : call.param(QStringLiteral("p_scopes")).toArray()) {
        if (!personalScopes().contains(s.toString())) throw accessRefusal(QStringLiteral("invalid_scope"));
        if (!scopes.contains(s.toString())) scopes << s.toString();
    }
    if (scopes.isEmpty()) throw accessRefusal(QStringLiteral("invalid_scope"));
    const int days = call.param(QStringLiteral("p_expires_in_days")).toInt();
    // Four lifetimes are allowed. A missing value or one that is not a number reads as 0 and is
    // refused with the rest, so no token is made without an end.
    if (days != 7 && days != 30 && days != 90 && days != 365) throw accessRefusal(QStringLiteral("invalid_expiry"));
    const std::optional<QStringList> projects = idsOf(call.param(QStringLiteral("p_project_ids")));
    const std::optional<QStringList> channels = idsOf(call.param(QStringLiteral("p_channel_ids")));
    for (const QString &id : projects.value_or(QStringList{})) {
        const auto p = call.world.row(QStringLiteral("projects"), id);
        // A missing project, one of another organisation and one the caller cannot read get the
        // same refusal, so the answer does not reveal which ids exist.
        if (!p || rowText(*p, "org_id") != orgId || !call.world.canRead(call.me(), QStringLiteral("projects"), *p))
            throw accessRefusal(QStringLiteral("outside_reach"));
    }
    for (const QString &id : channels.value_or(QStringList{})) {
        const auto c = call.world.row(QStringLiteral("conversations"), id);
        // Direct messages are never open to agents.
        if (!c || rowText(*c, "org_id") != orgId || rowText(*c, "kind") != QLatin1String("channel") ||
            !call.world.inConversation(call.me(), id))
            throw accessRefusal(QStringLiteral("outside_reach"));
    }
    // Setting projects up needs project admin: an owner or admin, or an admin of each project
    // the token is limited to (a token for every project needs the organisation's admin).
    if (scopes.contains(QLatin1String("projects:admin")) && !isManager(call.world.orgRole(call.me(), orgId))) {
        const QStringList named = projects.value_or(QStringList{});
        // Starts as false when no project is named, so an empty list does not pass as "admin of
        // all of them". Then each named project must have a project_admins row for the caller: an
        // admin of one out of two named projects is refused.
        bool admin = !named.isEmpty();
        for (const QString &id : named)
            admin = admin && call.world.findRow(QStringLiteral("project_admins"),
                                                QJsonObject{{QStringLiteral("project_id"), id},
                                                            {QStringLiteral("user_id"), call.me()}});
        if (!admin) throw accessRefusal(QStringLiteral("not_allowed"));
    }
    // Counts the caller's tokens in this organisation that are neither revoked nor expired; each
    // comparison adds 0 or 1. Revoking a token therefore makes room for a new one at once.
    int working = 0;
    for (const QJsonObject &t : call.world.rows(QStringLiteral("agent_tokens")))
        working += rowText(t, "org_id") == orgId && rowText(t, "user_id") == call.me() &&
                   statusOf(call.world, t) != QLatin1String("revoked") && statusOf(call.world, t) != QLatin1String("expired");
    if (working >= kAgentTokensPerMember) throw accessRefusal(QStringLiteral("token_limit_reached"));
    QString secret = QStringLiteral("vat_");
    // The alphabet holds 36 characters and bounded(36) yields 0 to 35, so the two must change
    // together. With the prefix of four the secret is 44 characters long, and the hash covers all
    // of it, prefix included, just as agentTokenOf hashes it.
    for (int i = 0; i < 40; ++i) secret += QLatin1Char("0123456789abcdefghijklmnopqrstuvwxyz"[QRandomGenerator::global()->bounded(36)]);
    // One stamp serves both the stored creation time and the answered end, so the end reported
    // here is the one that expiryOf later works out from the row.
    const qint64 now = call.world.stamp();
    const QString id = World::newId();
    const QString expires = World::timestampText(now + qint64(days) * 86'400'000'000LL);
    call.world.insert(QStringLiteral("agent_tokens"),
                      QJsonObject{{QStringLiteral("id"), id},
                                  {QStringLiteral("org_id"), orgId},
                                  {QStringLiteral("user_id"), call.me()},
                                  {QStringLiteral("name"), name},
                                  {QStringLiteral("token_hash"), tokenHash(secret)},
                                  {QStringLiteral("token_hint"), secret.right(4)},
                                  {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
                                  {QStringLiteral("project_ids"), projects ? QJsonValue(QJsonArray::fromStringList(*projects)) : QJsonValue()},
                                  {QStringLiteral("channel_ids"), channels ? QJsonValue(QJsonArray::fromStringList(*channels)) : QJsonValue()},
                                  {QStringLiteral("created_at"), World::timestampText(now)},
                                  {QStringLiteral("expires_in_days"), days},
                                  {QStringLiteral("last_used_at"), QJsonValue()},
                                  {QStringLiteral("revoked_at"), QJsonValue()}});
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("token"), secret},
                       {QStringLiteral("expires_at"), expires},
                       {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)}};
}

// Members may revoke their own tokens and managers anyone's in the organisation.
QJsonValue revokeAgentToken(RpcCall &call) {
    const auto token = call.world.row(QStringLiteral("agent_tokens"), call.text(QStringLiteral("p_token")));
    // Another organisation's token is answered as one that is not there.
    if (!token || call.world.orgRole(call.me(), rowText(*token, "org_id")).isEmpty())
        throw accessRefusal(QStringLiteral("not_allowed"));
    const QString role = call.roleIn(rowText(*token, "org_id"));
    if (rowText(*token, "user_id") != call.me() && !isManager(role)) throw accessRefusal(QStringLiteral("not_allowed"));
    // A second revocation succeeds without changing anything, so the row keeps the time of the
    // first.
    if (!rowHeld(*token, "revoked_at"))
        call.world.update(QStringLiteral("agent_tokens"), rowText(*token, "id"),
                          QJsonObject{{QStringLiteral("revoked_at"), World::timestampText(call.world.stamp())}});
    return QJsonValue::Null;
}

// Newest first by (time, id); a page starts after the cursor's call, so calls sharing a time
// are never skipped between pages.
QJsonValue listAgentCalls(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org"));
    const QString role = requireMember(call, orgId);
    const bool all = call.param(QStringLiteral("p_all")).toBool();
    if (all && !isManager(role)) throw accessRefusal(QStringLiteral("not_allowed"));
    const QString tokenFilter = call.text(QStringLiteral("p_token"));
    // Without a number the page holds 50 calls; 0 is raised to 1 and 1000 is cut to 200.
    const int limit = std::clamp(call.param(QStringLiteral("p_limit")).toInt(50), 1, 200);
    const QJsonValue beforeAt = call.param(QStringLiteral("p_before"));
    std::optional<qint64> before;
    if (beforeAt.isString()) {
        before = World::parseTimestamp(beforeAt.toString());
        if (!before) throw PgError(400, QStringLiteral("22007"), QStringLiteral("invalid input syntax for type timestamp"));
    }
    const QString beforeId = call.text(QStringLiteral("p_before_id"));
    // The caller's tokens in this organisation, revoked and expired ones included, so their past
    // calls stay visible to their owner.
    QSet<QString> mine;
    for (const QJsonObject &t : call.world.rows(QStringLiteral("agent_tokens")))
        if (rowText(t, "org_id") == orgId && rowText(t, "user_id") == call.me()) mine.insert(rowText(t, "id"));
    struct Row {
        qint64 at;
        QJsonObject call;
    };
    QList<Row> rows;
    for (const QJsonObject &c : call.world.rows(QStringLiteral("agent_calls"))) {
        if (rowText(c, "org_id") != orgId) continue;
        if (!all && !mine.contains(rowText(c, "token_id"))) continue;
        if (!tokenFilter.isEmpty() && rowText(c, "token_id") != tokenFilter) continue;
        const qint64 at = World::parseTimestamp(rowText(c, "called_at")).value_or(0);
        // Keeps what sorts after the cursor. With a cursor at 10:05 and id "m", the call at 10:05
        // with id "k" is kept, "m" and "p" are skipped, and anything from 10:04 is kept. Without
        // an id, all calls at the cursor's time are skipped. The rule must mirror the sort below.
        // Ties are common, because logCall stores times cut to the minute.
        if (before && (at > *before || (at == *before && (beforeId.isEmpty() || rowText(c, "id") >= beforeId)))) continue;
        rows.append({at, c});
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.at != b.at ? a.at > b.at : rowText(a.call, "id") > rowText(b.call, "id");
    });
    QJsonArray out;
    for (const Row &r : rows) {
        // The limit applies after filtering and sorting, so a page is short only when no more
        // calls are left.
        if (out.size() >= limit) break;
        QJsonObject c = r.call;
        // The stored column called_at goes out under the name "at"; take() removes the old key in
        // the same step.
        c.insert(QStringLiteral("at"), c.take(QStringLiteral("called_at")));
        const auto token = call.world.row(QStringLiteral("agent_tokens"), rowText(c, "token_id"));
        // Names are looked up for this answer and not kept in the log, so a renamed token shows
        // its current name on old calls as well. A token whose row is gone gives null.
        c.insert(QStringLiteral("token_name"), token ? token->value(QLatin1String("name")) : QJsonValue());
        c.insert(QStringLiteral("user_name"), profileName(call.world, rowText(c, "user_id")));
        out.append(c);
    }
    return out;
}

// What each tool of the agent API needs.
QString scopeOfTool(const QString &tool) {
    // An empty result means that the tool is unknown, which handleAgentApi answers with 404. A new
    // tool has to be listed here before a token can call it.
    if (tool == QLatin1String("list_items") || tool == QLatin1String("get_item")) return QStringLiteral("projects:read");
    if (tool == QLatin1String("create_item") || tool == QLatin1String("comment")) return QStringLiteral("projects:write");
    if (tool == QLatin1String("read_pages")) return QStringLiteral("pages:read");
    if (tool == QLatin1String("read_channel")) return QStringLiteral("chat:read");
    return {};
}

// An empty code means success and sends the body as it is. With a code, the body is left out and
// the answer has the form of an error object.
StandInReply apiAnswer(int status, const QString &code, const QJsonObject &body = {}) {
    if (code.isEmpty()) return StandInReply::json(status, body);
    return StandInReply::json(status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}}}});
}

// Logs the call; a like call (same token, tool, result) of the same minute adds to its row.
void logCall(World &world, const QJsonObject &token, const QString &tool, const QStringList &targets, int status,
             const QString &errorCode) {
    const qint64 now = world.nowMicros();
    // Cuts the time down to the start of its minute: 125,000,000 microseconds becomes 120,000,000.
    // Because the stored time is already cut this way, equal text means the same minute.
    const qint64 minute = now - (now % 60'000'000LL);
    const QString at = World::timestampText(minute);
    for (const QJsonObject &c : world.rows(QStringLiteral("agent_calls"))) {
        if (rowText(c, "token_id") == rowText(token, "id") && rowText(c, "tool") == tool &&
            c.value(QLatin1String("status")).toInt() == status && rowText(c, "called_at") == at) {
            // Folding raises the counter alone, so the row keeps the targets of its first call. A
            // row without a counter is taken as one call and becomes 2.
            world.update(QStringLiteral("agent_calls"), rowText(c, "id"),
                         QJsonObject{{QStringLiteral("repeats"), c.value(QLatin1String("repeats")).toInt(1) + 1}});
            return;
        }
    }
    world.insert(QStringLiteral("agent_calls"),
                 QJsonObject{{QStringLiteral("id"), World::newId()},
                             {QStringLiteral("org_id"), token.value(QLatin1String("org_id"))},
                             {QStringLiteral("token_id"), token.value(QLatin1String("id"))},
                             {QStringLiteral("user_id"), token.value(QLatin1String("user_id"))},
                             {QStringLiteral("called_at"), at},
                             {QStringLiteral("endpoint"), QStringLiteral("/tools/") + tool},
                             {QStringLiteral("tool"), tool},
                             {QStringLiteral("targets"), QJsonArray::fromStringList(targets)},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("error_code"), errorCode.isEmpty() ? QJsonValue() : QJsonValue(errorCode)},
                             {QStringLiteral("duration_ms"), 12},
                             {QStringLiteral("client"), QStringLiteral("vantery-mcp")},
                             {QStringLiteral("repeats"), 1}});
}

}  // namespace

// Finds the row by the hash of the bearer secret. It returns revoked and expired tokens as well,
// so callers must check the state themselves before they act on it. The scheme is matched exactly,
// "Bearer" with a capital and one space, which is the 7 characters cut off.
std::optional<QJsonObject> agentTokenOf(const World &world, const StandInRequest &request) {
    const QByteArray header = request.header("authorization");
    const QString secret = header.startsWith("Bearer ") ? QString::fromLatin1(header.mid(7)) : QString();
    if (secret.isEmpty()) return std::nullopt;
    return world.findRow(QStringLiteral("agent_tokens"), QJsonObject{{QStringLiteral("token_hash"), tokenHash(secret)}});
}

StandInReply handleAgentApi(World &world, const StandInRequest &request) {
    const std::optional<QJsonObject> token = agentTokenOf(world, request);
    // Answered before the transaction and without a log entry: a call log row names a token, and
    // here there is none.
    if (!token) return apiAnswer(401, QStringLiteral("invalid_token"));
    World::Transaction transaction(world);
    const QJsonObject body = request.json();
    const QString tool = body.value(QLatin1String("tool")).toString();
    const QString orgId = rowText(*token, "org_id");
    // Ends a refused call. It logs and commits before answering, so that the owner sees refused
    // calls in the log too. No targets are recorded for them.
    auto refuse = [&](int status, const QString &code) {
        logCall(world, *token, tool, {}, status, code);
        transaction.commit();
        return apiAnswer(status, code);
    };
    const QString status = statusOf(world, *token);
    if (status == QLatin1String("revoked")) return refuse(401, QStringLiteral("token_revoked"));
    if (status == QLatin1String("expired")) return refuse(401, QStringLiteral("token_expired"));
    // Covers the "suspended" state, which the two tests above let through. Those two come first,
    // so a revoked token is reported as revoked even while access is off.
    if (!accessOn(world, orgId)) return refuse(403, QStringLiteral("agent_access_off"));
    const QString owner = rowText(*token, "user_id");
    // The owner's role is read on each call, not just when the token is made: someone who has
    // since left the organisation or become a guest takes the token's access with them.
    if (world.orgRole(owner, orgId).isEmpty() || world.orgRole(owner, orgId) == QLatin1String("guest"))
        return refuse(403, QStringLiteral("not_allowed"));
    // A token acts as its owner and reaches no more than the owner's sign-in: where the
    // organisation requires two-factor sign-in, not before the owner has a verified factor.
    const UserAccount *ownerAccount = world.userById(owner);
    const auto org = world.row(QStringLiteral("orgs"), orgId);
    if (org && org->value(QLatin1String("two_factor_required")).toBool() &&
        !(ownerAccount && ownerAccount->hasVerifiedFactor())) {
        // Written out instead of using refuse because this answer also carries a message that
        // tells the owner what to do. It must log and commit just as refuse does.
        logCall(world, *token, tool, {}, 403, QStringLiteral("two_factor_required"));
        transaction.commit();
        return StandInReply::json(
            403, QJsonObject{{QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("code"), QStringLiteral("two_factor_required")},
                                          {QStringLiteral("message"),
                                           QStringLiteral("This organisation requires two-factor sign-in: the token's "
                                                          "owner must set up two-factor sign-in first")}}}});
    }
    const QString scope = scopeOfTool(tool);
    if (scope.isEmpty()) return refuse(404, QStringLiteral("unknown_tool"));
    // Scopes are compared as exact text and none includes another: a token with "projects:write"
    // alone cannot list items.
    if (!token->value(QLatin1String("scopes")).toArray().contains(scope)) return refuse(403, QStringLiteral("scope_missing"));
    QStringList targets;
    QJsonObject answer{{QStringLiteral("ok"), true}};
    if (scope.startsWith(QLatin1String("projects:"))) {
        const auto project = world.findRow(QStringLiteral("projects"),
                                           QJsonObject{{QStringLiteral("org_id"), orgId},
                                                       {QStringLiteral("key"), body.value(QLatin1String("project"))}});
        // A project the owner cannot read is answered like one that does not exist, so the token
        // does not reveal its key. Reading rights are checked at each call, as they may have
        // changed since the token was made.
        if (!project || !world.canRead(owner, QStringLiteral("projects"), *project)) return refuse(404, QStringLiteral("not_found"));
        const QJsonValue limit = token->value(QLatin1String("project_ids"));
        // A null limit is not an array and lets any project the owner can read pass. An empty list
        // is an array that contains nothing, so it refuses every project.
        if (limit.isArray() && !limit.toArray().contains(project->value(QLatin1String("id"))))
            return refuse(403, QStringLiteral("outside_reach"));
        targets << rowText(*project, "key");
        // Only reading is played here; the other tools stop once the token has passed its checks.
        if (tool != QLatin1String("list_items") && tool != QLatin1String("get_item"))
            return refuse(501, QStringLiteral("not_in_stand_in"));
        QJsonArray items;
        // Gathers the titles of the project's items that are not deleted. Both reading tools get
        // this same list.
        for (const QJsonObject &item : world.rows(QStringLiteral("work_items")))
            if (rowText(item, "project_id") == rowText(*project, "id") && !rowHeld(item, "deleted_at"))
                items.append(item.value(QLatin1String("title")));
        answer.insert(QStringLiteral("items"), items);
    }
    // Tools for pages and channels end here, after the state, owner and scope checks, so a caller
    // can still tell a token without the scope (403) from a tool that is not played (501).
    if (!scope.startsWith(QLatin1String("projects:"))) return refuse(501, QStringLiteral("not_in_stand_in"));
    // Reached by successful calls alone, so a refused call leaves last_used_at as it was while
    // still appearing in the log.
    world.update(QStringLiteral("agent_tokens"), rowText(*token, "id"),
                 QJsonObject{{QStringLiteral("last_used_at"), World::timestampText(world.nowMicros())}});
    logCall(world, *token, tool, targets, 200, {});
    transaction.commit();
    return apiAnswer(200, {}, answer);
}

// Lists each procedure with the parameters it accepts. The names must match those its handler
// reads, so a new parameter is added in both places.
void registerAgentAccessRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("agent_access_status"), {QStringLiteral("p_org")}, &agentAccessStatus);
    registry.add(QStringLiteral("set_agent_access"), {QStringLiteral("p_org"), QStringLiteral("p_enabled")}, &setAgentAccess);
    registry.add(QStringLiteral("list_agent_tokens"), {QStringLiteral("p_org"), QStringLiteral("p_all")}, &listAgentTokens);
    registry.add(QStringLiteral("create_agent_token"),
                 {QStringLiteral("p_org"), QStringLiteral("p_name"), QStringLiteral("p_scopes"), QStringLiteral("p_project_ids"),
                  QStringLiteral("p_channel_ids"), QStringLiteral("p_expires_in_days")},
                 &createAgentToken);
    registry.add(QStringLiteral("revoke_agent_token"), {QStringLiteral("p_token")}, &revokeAgentToken);
    registry.add(QStringLiteral("list_agent_calls"),
                 {QStringLiteral("p_org"), QStringLiteral("p_token"), QStringLiteral("p_before"), QStringLiteral("p_before_id"),
                  QStringLiteral("p_limit"), QStringLiteral("p_all")},
                 &listAgentCalls);
}

}  // namespace vantery::test
