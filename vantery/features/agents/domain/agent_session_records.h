#pragma once

// What the app reads of a session's settings and of where an agent works: the answer of a
// permissions change, the subscriptions a session runs on its own, which session each thread of
// an agent's direct message belongs to, which session works on a work item's thread, and an
// agent's reporter-questions setting. Readers are lenient: only a missing required field (or one
// of another type) rejects a row (AgentAnswerError).

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/features/agents/domain/agent_records.h"

namespace vantery::agents {

// The scopes a permissions change took away (empty when none).
struct AgentSessionScopesChange {
    QList<AgentScope> removed;
    static AgentSessionScopesChange fromJson(const QJsonObject &object);
};
// Type-checks a capabilities change; callers use it only as a sign of success.
void checkAgentSessionCapabilitiesChange(const QJsonObject &object);

// Absent "enabled" counts as on; "applies" only when exactly true.
struct AgentReporterQuestionsSetting {
    bool enabled = true;
    bool applies = false;
    static AgentReporterQuestionsSetting fromJson(const QJsonObject &object);
};

enum class AgentSubscriptionKind { morningBrief, triageNewItem };
QString agentSubscriptionKindWire(AgentSubscriptionKind kind);
std::optional<AgentSubscriptionKind> agentSubscriptionKindFrom(const QJsonValue &value);
// The request kind that must be on for the subscription kind to be offered.
AgentRequestKind agentSubscriptionRequestKind(AgentSubscriptionKind kind);

struct AgentSubscription {
    QString id;
    AgentSubscriptionKind kind = AgentSubscriptionKind::morningBrief;
    std::optional<QString> projectId;
    std::optional<QString> projectKey;
    bool paused = false;
    std::optional<QString> problem;  // why it cannot run; none when it can
    // None for a kind this app does not know.
    static std::optional<AgentSubscription> fromJson(const QJsonObject &row);
};

// Which session a thread of an agent's direct message belongs to.
struct AgentThreadBinding {
    QString rootMessageId;
    QString sessionId;
    static AgentThreadBinding fromJson(const QJsonObject &row);
};
// Type-checks the answer of handing a thread on.
void checkAgentThreadHanded(const QJsonObject &object);

// Which session of an agent works on a work item's thread.
struct AgentItemThread {
    QString itemId;
    QString appId;
    QString sessionId;
    QString label;
    AgentSessionStatus status = AgentSessionStatus::revoked;
    bool online = false;
    static AgentItemThread fromJson(const QJsonObject &row);
};

}  // namespace vantery::agents
