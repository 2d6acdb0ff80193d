/*
 * Reads the JSON answers about agent sessions, requests and connect codes into records, and writes
 * request kinds and contexts back as wire text. The parsers share a few small readers: some fields
 * fall back to an empty or false value, while a missing required text or a wrongly shaped part
 * throws AgentAnswerError and gives up the whole record. Unknown words from the wire mostly settle
 * on a cautious value or are skipped. The remaining methods work on the parsed records alone,
 * choosing a session, comparing needs or working out which organisations cover a request.
 */
#include "vantery/features/agents/domain/agent_records.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>

#include "vantery/features/agents/domain/agent_capabilities.h"

namespace vantery::agents {

namespace {
// Lenient reader: a missing key, null or a value of another type gives the fallback, so the caller
// can't tell these from one another.
QString textOr(const QJsonObject &o, const char *key, const QString &fallback = {}) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}
// Only a JSON true counts; the text "true", the number 1, null and a missing key all read as
// false.
bool exactlyTrue(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}
std::optional<QDateTime> timeOf(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t;
}
QString requiredText(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) throw AgentAnswerError(std::string("missing text: ") + key);
    return v.toString();
}
// Checks without returning anything: text, null and a missing key pass, any other type throws.
// Callers run it before textOr, which would quietly turn a number into an empty text.
void textOrNull(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString() && !v.isNull() && !v.isUndefined()) throw AgentAnswerError(std::string("not a text: ") + key);
}
// A list of texts or one text split at commas and white space; normalised.
QStringList capabilitiesFrom(const QJsonValue &v) {
    QStringList tags;
    if (v.isArray()) {
        for (const QJsonValue &e : v.toArray())
            if (e.isString()) tags << e.toString();
    } else if (v.isString()) {
        // A run of separators counts as one, so "node, docker  gpu" gives three tags.
        static const QRegularExpression split(QStringLiteral("[,\\s]+"));
        tags = v.toString().split(split, Qt::SkipEmptyParts);
    }
    return normalizeAgentCapabilities(tags);
}
// An unknown, missing or non-text status ends as revoked, so a session is never taken for active
// by mistake, and isRevocable answers false for it.
AgentSessionStatus statusOf(const QJsonValue &v) {
    const QString s = v.toString();
    if (s == QLatin1String("active")) return AgentSessionStatus::active;
    if (s == QLatin1String("pending")) return AgentSessionStatus::pending;
    if (s == QLatin1String("expired")) return AgentSessionStatus::expired;
    if (s == QLatin1String("suspended")) return AgentSessionStatus::suspended;
    return AgentSessionStatus::revoked;
}
// A list's elements as texts (others in their text form); anything else is empty.
QStringList idsOf(const QJsonValue &v) {
    QStringList out;
    // A value that isn't a list yields an empty array here. Elements that are neither text nor
    // number become empty texts instead of being dropped, so the result keeps the length of the
    // list.
    for (const QJsonValue &e : v.toArray())
        out << (e.isString() ? e.toString() : e.isDouble() ? QString::number(e.toDouble()) : QString());
    return out;
}
// agentRequestKindsFrom recognises just the kinds listed here, so a new enumerator needs an entry
// in this table as well as its wire text in agentRequestKindWire.
constexpr AgentRequestKind kKinds[] = {
    AgentRequestKind::catchUp,           AgentRequestKind::threadToItems,      AgentRequestKind::triage,
    AgentRequestKind::itemHelperSpec,    AgentRequestKind::itemHelperSubtasks, AgentRequestKind::itemHelperEstimate,
    AgentRequestKind::itemHelperRelated, AgentRequestKind::itemHelperStalled,  AgentRequestKind::meetingNotes,
};
}  // namespace

AgentSession AgentSession::fromJson(const QJsonObject &row) {
    AgentSession s;
    s.id = requiredText(row, "id");
    s.appId = textOr(row, "app_id");
    s.label = textOr(row, "label");
    s.machine = textOr(row, "machine");
    s.client = textOr(row, "client");
    const QJsonValue scopes = row.value(QLatin1String("scopes"));
    // A missing or null scopes field means no scopes, but any other type that isn't a list fails
    // the session. Inside the list, a scope agentScopeFromWire doesn't know is left out without
    // failing.
    if (!scopes.isNull() && !scopes.isUndefined() && !scopes.isArray()) throw AgentAnswerError("scopes: not a list");
    for (const QJsonValue &v : scopes.toArray())
        if (const auto scope = agentScopeFromWire(v.toString())) s.scopes << *scope;
    s.projectIds = idsOf(row.value(QLatin1String("project_ids")));
    s.lastSeenAt = timeOf(row.value(QLatin1String("last_seen_at")));
    s.endReason = agentSessionEndReasonFrom(row.value(QLatin1String("revoked_reason")));
    s.status = statusOf(row.value(QLatin1String("status")));
    s.online = exactlyTrue(row, "online");
    s.isDmTarget = exactlyTrue(row, "is_dm_target");
    s.needsTwoFactor = exactlyTrue(row, "needs_two_factor");
    s.clientVersion = agentClientVersionFrom(row.value(QLatin1String("client_version")));
    s.capabilities = capabilitiesFrom(row.value(QLatin1String("capabilities")));
    s.capabilitiesDetected = capabilitiesFrom(row.value(QLatin1String("capabilities_detected")));
    return s;
}

// Tags are compared exactly, which works for needs in the normalised form the session's own
// capabilities were parsed into; "GPU" would not match "gpu". Empty needs are covered by every
// session. Detected capabilities play no part here.
bool AgentSession::covers(const QStringList &needs) const {
    for (const QString &need : needs)
        if (!capabilities.contains(need)) return false;
    return true;
}

// These texts are used in both directions: agentRequestKindsFrom matches answers against them and
// agentRequestKey builds on them, so changing one alters parsing and keys together.
QString agentRequestKindWire(AgentRequestKind kind) {
    switch (kind) {
    case AgentRequestKind::catchUp: return QStringLiteral("catch_up");
    case AgentRequestKind::threadToItems: return QStringLiteral("thread_to_items");
    case AgentRequestKind::triage: return QStringLiteral("triage");
    case AgentRequestKind::itemHelperSpec: return QStringLiteral("item_helper.spec");
    case AgentRequestKind::itemHelperSubtasks: return QStringLiteral("item_helper.subtasks");
    case AgentRequestKind::itemHelperEstimate: return QStringLiteral("item_helper.estimate");
    case AgentRequestKind::itemHelperRelated: return QStringLiteral("item_helper.related");
    case AgentRequestKind::itemHelperStalled: return QStringLiteral("item_helper.stalled");
    case AgentRequestKind::meetingNotes: return QStringLiteral("meeting_notes");
    }
    return {};
}

// The version is given as text in the three-number form that agentClientVersionFrom accepts; kinds
// not named here share the last value.
QString agentRequestKindMinClient(AgentRequestKind kind) {
    if (kind == AgentRequestKind::catchUp) return QStringLiteral("0.11.0");
    if (kind == AgentRequestKind::meetingNotes) return QStringLiteral("0.14.0");
    return QStringLiteral("0.13.0");
}

// The result follows the order of the answer, not of kKinds. Unknown kinds, non-texts and repeats
// are skipped, and a value that isn't a list gives an empty result instead of an error.
QList<AgentRequestKind> agentRequestKindsFrom(const QJsonValue &value) {
    QList<AgentRequestKind> out;
    if (!value.isArray()) return out;
    for (const QJsonValue &e : value.toArray()) {
        if (!e.isString()) continue;
        for (AgentRequestKind k : kKinds)
            if (agentRequestKindWire(k) == e.toString() && !out.contains(k)) out << k;
    }
    return out;
}

std::optional<QString> agentClientVersionFrom(const QJsonValue &value) {
    // Exactly three dotted numbers are accepted: "0.13.0" passes, while "0.13" and "v0.13.0" give
    // none.
    static const QRegularExpression version(QStringLiteral("^[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,6}$"));
    if (!value.isString() || !version.match(value.toString()).hasMatch()) return std::nullopt;
    return value.toString();
}

AgentRequestTargets AgentRequestTargets::fromJson(const QJsonObject &object) {
    AgentRequestTargets t;
    const QJsonValue project = object.value(QLatin1String("project"));
    if (project.isObject()) {
        const QJsonObject p = project.toObject();
        // A project must have an id; its key may end up empty, and its name stays none unless the
        // answer holds a text, so a missing name differs from an empty one.
        t.project = AgentRequestProject{requiredText(p, "id"), textOr(p, "key"), std::nullopt};
        if (p.value(QLatin1String("name")).isString()) t.project->name = p.value(QLatin1String("name")).toString();
    }
    const QJsonValue sessions = object.value(QLatin1String("sessions"));
    if (!sessions.isNull() && !sessions.isUndefined()) {
        if (!sessions.isArray()) throw AgentAnswerError("sessions is not a list");
        for (const QJsonValue &e : sessions.toArray()) {
            // One malformed session fails the whole answer, so the list is never silently shorter
            // than what was sent.
            if (!e.isObject()) throw AgentAnswerError("a session is not an object");
            const QJsonObject s = e.toObject();
            AgentRequestSession r;
            r.sessionId = requiredText(s, "session_id");
            // The app id is checked for its type but not kept in the record.
            textOrNull(s, "app_id");
            r.agentName = textOr(s, "agent_name");
            r.label = textOr(s, "label");
            r.online = exactlyTrue(s, "online");
            r.lastSeenAt = timeOf(s.value(QLatin1String("last_seen_at")));
            r.isDefault = exactlyTrue(s, "is_default");
            r.needsUpdate = exactlyTrue(s, "needs_update");
            r.needsVersion = agentClientVersionFrom(s.value(QLatin1String("needs_version")));
            t.sessions << r;
        }
    }
    // A missing or unknown reason leaves none unset, and needsConnect then decides by whether the
    // session list is empty.
    const QString none = object.value(QLatin1String("none")).toString();
    if (none == QLatin1String("no_agent")) t.none = AgentRequestNone::noAgent;
    else if (none == QLatin1String("no_session")) t.none = AgentRequestNone::noSession;
    else if (none == QLatin1String("no_reach")) t.none = AgentRequestNone::noReach;
    return t;
}

QList<AgentRequestSession> AgentRequestTargets::pickable() const {
    QList<AgentRequestSession> out;
    for (const AgentRequestSession &s : sessions)
        if (!s.needsUpdate) out << s;
    return out;
}

// The default is sought among the pickable sessions only. If the default needs an update, the
// first other pickable session is taken instead; with none pickable there is no preselection.
std::optional<AgentRequestSession> AgentRequestTargets::preselected() const {
    const QList<AgentRequestSession> p = pickable();
    for (const AgentRequestSession &s : p)
        if (s.isDefault) return s;
    if (!p.isEmpty()) return p.first();
    return std::nullopt;
}

// A stated reason outweighs the session list: no_agent gives false because there is no agent yet
// to connect, while no_session and no_reach give true.
bool AgentRequestTargets::needsConnect() const {
    if (!none) return sessions.isEmpty();
    return *none != AgentRequestNone::noAgent;
}

AgentRequestSent AgentRequestSent::fromJson(const QJsonObject &object) {
    // The answer must carry a request id to count as sent, though the id itself isn't kept.
    requiredText(object, "request_id");
    auto part = [&object](const char *key) {
        const QJsonValue v = object.value(QLatin1String(key));
        // A missing or null part reads as an empty object, so its texts come out empty and online
        // false; a part of any other type throws.
        if (v.isNull() || v.isUndefined()) return QJsonObject();
        if (!v.isObject()) throw AgentAnswerError(std::string("not an object: ") + key);
        return v.toObject();
    };
    const QJsonObject session = part("session");
    const QJsonObject agent = part("agent");
    textOrNull(session, "id");
    textOrNull(agent, "id");
    for (const auto &[o, key] : {std::pair{&session, "label"}, std::pair{&agent, "name"}})
        textOrNull(*o, key);
    AgentRequestSent sent;
    sent.label = textOr(session, "label");
    sent.online = exactlyTrue(session, "online");
    sent.agentName = textOr(agent, "name");
    return sent;
}

AgentRequestHanded AgentRequestHanded::fromJson(const QJsonObject &object) {
    const QJsonValue handed = object.value(QLatin1String("handed"));
    // Unlike the flags read with exactlyTrue, this one decides the outcome, so a missing or
    // non-boolean value throws instead of passing for false.
    if (!handed.isBool()) throw AgentAnswerError("not a boolean: handed");
    auto id = [&object](const char *key) -> std::optional<QString> {
        textOrNull(object, key);
        const QJsonValue v = object.value(QLatin1String(key));
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    return AgentRequestHanded{handed.toBool(), id("from_session_id"), id("to_session_id")};
}

QString agentSessionStatusWire(AgentSessionStatus status) {
    switch (status) {
    case AgentSessionStatus::active: return QStringLiteral("active");
    case AgentSessionStatus::pending: return QStringLiteral("pending");
    case AgentSessionStatus::expired: return QStringLiteral("expired");
    case AgentSessionStatus::suspended: return QStringLiteral("suspended");
    case AgentSessionStatus::revoked: return QStringLiteral("revoked");
    }
    return {};
}

// Expired and revoked sessions have already ended, so they leave nothing to revoke; a pending or
// suspended one still does.
bool isRevocable(AgentSessionStatus status) {
    return status == AgentSessionStatus::active || status == AgentSessionStatus::pending ||
           status == AgentSessionStatus::suspended;
}

QString agentSessionEndReasonWire(AgentSessionEndReason reason) {
    switch (reason) {
    case AgentSessionEndReason::revoked: return QStringLiteral("revoked");
    case AgentSessionEndReason::selfRevoked: return QStringLiteral("self_revoked");
    case AgentSessionEndReason::agentDisabled: return QStringLiteral("agent_disabled");
    case AgentSessionEndReason::agentDeleted: return QStringLiteral("agent_deleted");
    case AgentSessionEndReason::notCollected: return QStringLiteral("not_collected");
    case AgentSessionEndReason::memberLeft: return QStringLiteral("member_left");
    case AgentSessionEndReason::accountDeleted: return QStringLiteral("account_deleted");
    case AgentSessionEndReason::other: return QStringLiteral("other");
    }
    return {};
}

std::optional<AgentSessionEndReason> agentSessionEndReasonFrom(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    // Counts through the enumerators from 0, so they must stay contiguous with other as the last
    // one; a reason placed after it would never be matched. Unknown texts and non-texts become
    // other, while null or missing means no reason at all.
    for (int i = 0; i < int(AgentSessionEndReason::other); ++i)
        if (value.toString() == agentSessionEndReasonWire(AgentSessionEndReason(i))) return AgentSessionEndReason(i);
    return AgentSessionEndReason::other;
}

// Leaves type at its default, unlike thread and channel, so toJson depends on that default being
// items.
AgentRequestContext AgentRequestContext::items(QStringList ids) {
    AgentRequestContext c;
    c.itemIds = std::move(ids);
    return c;
}

AgentRequestContext AgentRequestContext::thread(QString conversationId, QString rootMessageId) {
    AgentRequestContext c;
    c.type = Type::thread;
    c.conversationId = std::move(conversationId);
    c.rootMessageId = std::move(rootMessageId);
    return c;
}

AgentRequestContext AgentRequestContext::channel(QString conversationId) {
    AgentRequestContext c;
    c.type = Type::channel;
    c.conversationId = std::move(conversationId);
    return c;
}

QJsonObject AgentRequestContext::toJson() const {
    switch (type) {
    case Type::items: return {{QStringLiteral("type"), QStringLiteral("items")}, {QStringLiteral("item_ids"), QJsonArray::fromStringList(itemIds)}};
    case Type::thread:
        return {{QStringLiteral("type"), QStringLiteral("thread")},
                {QStringLiteral("conversation_id"), conversationId},
                {QStringLiteral("root_message_id"), rootMessageId}};
    case Type::channel:
        // A channel context carries no range of its own; both ends are written as explicit nulls
        // instead of being left out.
        return {{QStringLiteral("type"), QStringLiteral("channel")},
                {QStringLiteral("conversation_id"), conversationId},
                {QStringLiteral("from"), QJsonValue::Null},
                {QStringLiteral("to"), QJsonValue::Null}};
    case Type::call: return {{QStringLiteral("type"), QStringLiteral("call")}, {QStringLiteral("call_id"), callId}};
    }
    return {};
}

// QJsonObject keeps its keys sorted, so equal contexts give equal keys. A catch-up on channel c1
// gives catch_up {"conversation_id":"c1","from":null,"to":null,"type":"channel"}. Item ids keep
// their order, so the same items listed differently give another key.
QString agentRequestKey(AgentRequestKind kind, const AgentRequestContext &context) {
    return agentRequestKindWire(kind) + QLatin1Char(' ') +
           QString::fromUtf8(QJsonDocument(context.toJson()).toJson(QJsonDocument::Compact));
}

std::optional<QString> normalizeAgentUserCode(const QString &text) {
    static const QRegularExpression drop(QStringLiteral("[\\s-]"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression code(QStringLiteral("^[BCDFGHJKLMNPQRSTVWXZ]{8}$"));
    // Case, white space and hyphens are evened out before the check, wherever they stand: "bcdf
    // ghjk" and "BCDFG-HJK" both end as "BCDF-GHJK". What remains must be exactly eight of the
    // twenty allowed consonants; a vowel, a digit or Y gives none.
    const QString letters = text.toUpper().remove(drop);
    if (!code.match(letters).hasMatch()) return std::nullopt;
    return letters.left(4) + QLatin1Char('-') + letters.mid(4);
}

AgentConnectRequest AgentConnectRequest::fromJson(const QJsonObject &o) {
    AgentConnectRequest r;
    r.userCode = textOr(o, "user_code");
    r.label = textOr(o, "label");
    r.machine = textOr(o, "machine");
    r.client = textOr(o, "client");
    r.requestedProjects = idsOf(o.value(QLatin1String("requested_projects")));
    // A missing or non-list projects field gives no projects, but an entry that isn't an object,
    // or lacks its org_id or project_id, fails the request.
    for (const QJsonValue &v : o.value(QLatin1String("projects")).toArray()) {
        if (!v.isObject()) throw AgentAnswerError("projects: not an object");
        const QJsonObject p = v.toObject();
        AgentConnectProject project{requiredText(p, "org_id"), requiredText(p, "project_id"), textOr(p, "key"), std::nullopt};
        if (p.value(QLatin1String("name")).isString()) project.name = p.value(QLatin1String("name")).toString();
        r.projects << project;
    }
    r.createdAt = timeOf(o.value(QLatin1String("created_at")));
    r.expiresAt = timeOf(o.value(QLatin1String("expires_at")));
    r.capabilities = capabilitiesFrom(o.value(QLatin1String("capabilities")));
    return r;
}

QList<AgentConnectProject> AgentConnectRequest::projectsIn(const QString &orgId) const {
    QList<AgentConnectProject> out;
    for (const AgentConnectProject &p : projects)
        if (p.orgId == orgId) out << p;
    return out;
}

QStringList AgentConnectRequest::coveringOrgIds() const {
    QStringList orgs;
    // With nothing requested, every organisation would pass the test below trivially, so the
    // answer is empty instead.
    if (requestedProjects.isEmpty()) return orgs;
    for (const AgentConnectProject &p : projects)
        if (!orgs.contains(p.orgId)) orgs << p.orgId;
    QStringList out;
    // An organisation counts only if it holds all requested keys. For requested A and B, with A
    // and B in one organisation and only A in another, just the first is returned. The order is
    // that of first appearance in projects.
    for (const QString &org : orgs)
        if (unreachableIn(org).isEmpty()) out << org;
    return out;
}

// The requested entries are matched exactly against project keys, not project ids. The result
// keeps the order of the request, and an organisation with no listed projects gets every requested
// key back.
QStringList AgentConnectRequest::unreachableIn(const QString &orgId) const {
    QStringList keys;
    for (const AgentConnectProject &p : projectsIn(orgId)) keys << p.key;
    QStringList out;
    for (const QString &k : requestedProjects)
        if (!keys.contains(k)) out << k;
    return out;
}

ApprovedAgentSession ApprovedAgentSession::fromJson(const QJsonObject &o) {
    // Only proves that a session was created by demanding its id; the id is not part of the
    // record.
    requiredText(o, "session_id");
    return {textOr(o, "app_id"), textOr(o, "label")};
}

CreatedPersonalAgent CreatedPersonalAgent::fromJson(const QJsonObject &o) { return {requiredText(o, "id"), textOr(o, "name")}; }

}  // namespace vantery::agents
