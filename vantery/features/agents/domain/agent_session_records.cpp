/*
 * Reads the JSON of session settings, subscriptions and thread bindings. The small helpers each
 * fix one policy for a field: reject when missing, reject only a wrong type, or fall back quietly.
 * The fromJson functions choose a helper per field, so that choice is the contract with the
 * service. The check functions return nothing and report a bad answer by throwing.
 */
#include "vantery/features/agents/domain/agent_session_records.h"

#include <QtCore/QJsonArray>

namespace vantery::agents {

namespace {
// Named apart from agent_records.cpp's helpers: both files share one unity unit.
QString settingText(const QJsonObject &o, const char *key) {
    // A missing key reads as undefined, so absent, null and wrongly typed values all end as empty
    // text without an error.
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}
// Only the type is checked, so an empty text passes.
QString settingRequired(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) throw AgentAnswerError(std::string("missing text: ") + key);
    return v.toString();
}
std::optional<QString> settingTextOrNone(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString()) return v.toString();
    // Null and absent mean the same; a number or a list falls through to the throw.
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    throw AgentAnswerError(std::string("not a text: ") + key);
}
// A text "true" or a 1 counts as false.
bool settingTrue(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}
// Unknown names are skipped, so a scope this app does not know does not spoil the whole answer. An
// entry that is not text becomes an empty text, which matches no scope, and is skipped as well.
QList<AgentScope> settingScopes(const QJsonValue &v) {
    if (v.isNull() || v.isUndefined()) return {};
    if (!v.isArray()) throw AgentAnswerError("scopes: not a list");
    QList<AgentScope> out;
    for (const QJsonValue &e : v.toArray())
        if (const auto scope = agentScopeFromWire(e.toString())) out << *scope;
    return out;
}
// A single text is accepted beside a list, since tags can also come comma-separated. The entries
// of a list are not looked at.
void settingCapabilities(const QJsonValue &v) {
    if (!v.isNull() && !v.isUndefined() && !v.isArray() && !v.isString())
        throw AgentAnswerError("capabilities: not a list");
}
// Unknown, absent or non-text values all end as revoked, the state that grants nothing.
AgentSessionStatus settingStatus(const QJsonValue &v) {
    const QString s = v.toString();
    if (s == QLatin1String("active")) return AgentSessionStatus::active;
    if (s == QLatin1String("pending")) return AgentSessionStatus::pending;
    if (s == QLatin1String("expired")) return AgentSessionStatus::expired;
    if (s == QLatin1String("suspended")) return AgentSessionStatus::suspended;
    return AgentSessionStatus::revoked;
}
}  // namespace

AgentSessionScopesChange AgentSessionScopesChange::fromJson(const QJsonObject &o) {
    // The results of these calls are dropped on purpose: they run for their throw, so a badly
    // typed field rejects the answer even though only "removed" is kept.
    settingTextOrNone(o, "session_id");
    settingScopes(o.value(QLatin1String("scopes")));
    settingScopes(o.value(QLatin1String("added")));
    return {settingScopes(o.value(QLatin1String("removed")))};
}

void checkAgentSessionCapabilitiesChange(const QJsonObject &o) {
    settingTextOrNone(o, "session_id");
    settingCapabilities(o.value(QLatin1String("capabilities")));
    settingCapabilities(o.value(QLatin1String("added")));
    settingCapabilities(o.value(QLatin1String("removed")));
}

AgentReporterQuestionsSetting AgentReporterQuestionsSetting::fromJson(const QJsonObject &o) {
    // The two flags lean opposite ways. Anything but exactly false, such as null, 0 or a text,
    // leaves "enabled" on, while "applies" needs exactly true.
    return {o.value(QLatin1String("enabled")) != QJsonValue(false), settingTrue(o, "applies")};
}

QString agentSubscriptionKindWire(AgentSubscriptionKind kind) {
    // With two kinds, everything but morningBrief takes the second branch. A third kind would
    // silently pass as triage here and in agentSubscriptionRequestKind.
    return kind == AgentSubscriptionKind::morningBrief ? QStringLiteral("morning_brief") : QStringLiteral("triage_new_item");
}

std::optional<AgentSubscriptionKind> agentSubscriptionKindFrom(const QJsonValue &value) {
    if (value == QJsonValue(QStringLiteral("morning_brief"))) return AgentSubscriptionKind::morningBrief;
    if (value == QJsonValue(QStringLiteral("triage_new_item"))) return AgentSubscriptionKind::triageNewItem;
    return std::nullopt;
}

AgentRequestKind agentSubscriptionRequestKind(AgentSubscriptionKind kind) {
    return kind == AgentSubscriptionKind::morningBrief ? AgentRequestKind::catchUp : AgentRequestKind::triage;
}

std::optional<AgentSubscription> AgentSubscription::fromJson(const QJsonObject &row) {
    const std::optional<AgentSubscriptionKind> kind = agentSubscriptionKindFrom(row.value(QLatin1String("kind")));
    // Tested before the required id, so a row of an unknown kind is skipped and not rejected, even
    // when it has no id.
    if (!kind) return std::nullopt;
    AgentSubscription s;
    s.kind = *kind;
    s.id = settingRequired(row, "id");
    s.projectId = settingTextOrNone(row, "project_id");
    s.projectKey = settingTextOrNone(row, "project_key");
    s.paused = settingTrue(row, "paused");
    const QString problem = settingText(row, "problem");
    // An empty text counts as no problem, so callers need to test only whether the optional is
    // set.
    if (!problem.isEmpty()) s.problem = problem;
    return s;
}

AgentThreadBinding AgentThreadBinding::fromJson(const QJsonObject &row) {
    return {settingRequired(row, "root_message_id"), settingRequired(row, "session_id")};
}

void checkAgentThreadHanded(const QJsonObject &o) {
    settingTextOrNone(o, "from_session_id");
    settingTextOrNone(o, "to_session_id");
    settingTextOrNone(o, "system_message_id");
}

AgentItemThread AgentItemThread::fromJson(const QJsonObject &row) {
    AgentItemThread t;
    // A row is useless without its item and session, so these two throw. App id and label may be
    // missing and then stay empty.
    t.itemId = settingRequired(row, "item_id");
    t.appId = settingText(row, "app_id");
    t.sessionId = settingRequired(row, "session_id");
    t.label = settingText(row, "label");
    t.status = settingStatus(row.value(QLatin1String("status")));
    t.online = settingTrue(row, "online");
    return t;
}

}  // namespace vantery::agents
