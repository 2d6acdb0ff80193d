#pragma once

// An agent's request to hand a subtask of a work item to another of its owner's sessions (or to
// any session of an agent with the needed capabilities): the card's template, its targets
// (at most 4) and the answers "hand_" + index and "cancel".

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <optional>
#include <variant>

#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/features/agents/domain/agent_scopes.h"

namespace vantery {

enum class AgentHandoffOutcome { applied, cancelled, expired, stale, withdrawn, closed };
QString agentHandoffOutcomeWire(AgentHandoffOutcome outcome);
std::optional<AgentHandoffOutcome> parseAgentHandoffOutcome(const QJsonValue &value);

struct AgentHandoffTarget {
    int i = 0;
    QString agent;
    std::optional<QString> label;  // none for an agent target
    std::optional<QString> sid;
    QStringList caps;
    QList<agents::AgentScope> scopes;
    static std::optional<AgentHandoffTarget> fromJson(const QJsonValue &json, int position);
};

struct AgentHandoffCardTemplate {
    QString item;
    QString parent;
    QStringList needs;
    std::optional<QString> from;
    std::optional<QString> fromAgent;
    QStringList has;
    QList<AgentHandoffTarget> targets;
    std::optional<AgentHandoffOutcome> outcome;
    QJsonValue to;  // undefined: none
    bool queued = false;
    std::optional<QString> reason;
    bool cancellable = false;

    // `to` when it is a text that is not an integer.
    std::optional<QString> toLabel() const;
    const AgentHandoffTarget *chosen() const;
    // The item key up to its last "-" (unless that is the first character).
    QString projectKey() const;
};
struct AgentHandoffFallbackTemplate {};
using AgentHandoffTemplate = std::variant<AgentHandoffCardTemplate, AgentHandoffFallbackTemplate>;
std::optional<AgentHandoffTemplate> agentHandoffTemplateOf(const InteractiveCard &card);

QString agentHandoffAnswer(int i);
// The target index of a "hand_" answer; none for anything else.
std::optional<int> agentHandoffTargetOf(const QString &action);

// Capability tags of a list of texts or one text split at commas and white space: trimmed,
// lower-cased, valid only, once each, sorted.
QStringList agentCapabilitiesFrom(const QJsonValue &value);
// The known scopes named in a list or one text of names.
QList<agents::AgentScope> agentScopesFrom(const QJsonValue &value);

}  // namespace vantery
