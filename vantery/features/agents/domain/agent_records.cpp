#include "vantery/features/agents/domain/agent_records.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include "vantery/features/agents/domain/agent_capabilities.h"

namespace vantery::agents {

namespace {
QString textOr(const QJsonObject &o, const char *key, const QString &fallback = {}) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}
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
        static const QRegularExpression split(QStringLiteral("[,\\s]+"));
        tags = v.toString().split(split, Qt::SkipEmptyParts);
    }
    return normalizeAgentCapabilities(tags);
}
AgentSessionStatus statusOf(const QJsonValue &v) {
    const QString s = v.toString();
    if (s == QLatin1String("active")) return AgentSessionStatus::active;
    if (s == QLatin1String("pending")) return AgentSessionStatus::pending;
    if (s == QLatin1String("expired")) return AgentSessionStatus::expired;
    if (s == QLatin1String("suspended")) return AgentSessionStatus::suspended;
    return AgentSessionStatus::revoked;
}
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
    s.lastSeenAt = timeOf(row.value(QLatin1String("last_seen_at")));
    s.status = statusOf(row.value(QLatin1String("status")));
    s.online = exactlyTrue(row, "online");
    s.capabilities = capabilitiesFrom(row.value(QLatin1String("capabilities")));
    s.capabilitiesDetected = capabilitiesFrom(row.value(QLatin1String("capabilities_detected")));
    return s;
}

bool AgentSession::covers(const QStringList &needs) const {
    for (const QString &need : needs)
        if (!capabilities.contains(need)) return false;
    return true;
}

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

QString agentRequestKindMinClient(AgentRequestKind kind) {
    if (kind == AgentRequestKind::catchUp) return QStringLiteral("0.11.0");
    if (kind == AgentRequestKind::meetingNotes) return QStringLiteral("0.14.0");
    return QStringLiteral("0.13.0");
}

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

QJsonObject AgentRequestItemsContext::toJson() const {
    return {{QStringLiteral("type"), QStringLiteral("items")}, {QStringLiteral("item_ids"), QJsonArray::fromStringList(itemIds)}};
}

std::optional<QString> agentClientVersionFrom(const QJsonValue &value) {
    static const QRegularExpression version(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    if (!value.isString() || !version.match(value.toString()).hasMatch()) return std::nullopt;
    return value.toString();
}

AgentRequestTargets AgentRequestTargets::fromJson(const QJsonObject &object) {
    AgentRequestTargets t;
    const QJsonValue project = object.value(QLatin1String("project"));
    if (project.isObject()) {
        const QJsonObject p = project.toObject();
        t.project = AgentRequestProject{requiredText(p, "id"), textOr(p, "key"), std::nullopt};
        if (p.value(QLatin1String("name")).isString()) t.project->name = p.value(QLatin1String("name")).toString();
    }
    const QJsonValue sessions = object.value(QLatin1String("sessions"));
    if (!sessions.isNull() && !sessions.isUndefined()) {
        if (!sessions.isArray()) throw AgentAnswerError("sessions is not a list");
        for (const QJsonValue &e : sessions.toArray()) {
            if (!e.isObject()) throw AgentAnswerError("a session is not an object");
            const QJsonObject s = e.toObject();
            AgentRequestSession r;
            r.sessionId = requiredText(s, "session_id");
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

std::optional<AgentRequestSession> AgentRequestTargets::preselected() const {
    const QList<AgentRequestSession> p = pickable();
    for (const AgentRequestSession &s : p)
        if (s.isDefault) return s;
    if (!p.isEmpty()) return p.first();
    return std::nullopt;
}

bool AgentRequestTargets::needsConnect() const {
    if (!none) return sessions.isEmpty();
    return *none != AgentRequestNone::noAgent;
}

AgentRequestSent AgentRequestSent::fromJson(const QJsonObject &object) {
    requiredText(object, "request_id");
    auto part = [&object](const char *key) {
        const QJsonValue v = object.value(QLatin1String(key));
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

}  // namespace vantery::agents
