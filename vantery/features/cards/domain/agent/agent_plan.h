#pragma once

// An agent's plan of work item changes: the card's template (summary, lines, counts, outcome,
// the keys it created) and the preview of every item it would create or change, loaded on demand.

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <variant>

#include "vantery/core/models/cards/interactive_card.h"

namespace vantery {

enum class AgentPlanOutcome { applying, applied, cancelled, stale, failed, expired, unknown };
QString agentPlanOutcomeWire(AgentPlanOutcome outcome);
std::optional<AgentPlanOutcome> parseAgentPlanOutcome(const QJsonValue &value);

struct AgentPlanCardTemplate {
    QString action;
    QString summary;
    QStringList lines;
    int more = 0;
    std::optional<int> itemCount;
    std::optional<QString> warnings;
    std::optional<QString> projects;
    std::optional<AgentPlanOutcome> outcome;
    std::optional<QString> error;
    std::optional<QString> changed;
    bool replace = false;
    QStringList created;
    int createdMore = 0;

    bool hasDetails() const;
    bool knownAction() const;
};
struct AgentPlanFallbackTemplate {};
using AgentPlanTemplate = std::variant<AgentPlanCardTemplate, AgentPlanFallbackTemplate>;
std::optional<AgentPlanTemplate> agentPlanTemplateOf(const InteractiveCard &card);

// A work item key a created chip may open: a letter, 1 to 9 letters or digits, "-", a number
// without a leading zero of at most 9 digits.
bool isAgentPlanItemKey(const QString &key);

enum class AgentPlanItemChange { create, update };
enum class AgentPlanDescriptionMode { set, append, replace };

struct AgentPlanFieldChange {
    QString name;
    bool custom = false;
    QJsonValue before;  // undefined: none
    QJsonValue after;
    bool hadBefore = false;
};
struct AgentPlanLinkChange {
    QString kind;
    QString target;
};
struct AgentPlanDescription {
    AgentPlanDescriptionMode mode = AgentPlanDescriptionMode::set;
    QString text;
};
struct AgentPlanItemBlock {
    AgentPlanItemChange change = AgentPlanItemChange::create;
    QString title;
    std::optional<QString> id;
    QList<AgentPlanFieldChange> fields;
    std::optional<AgentPlanDescription> description;
    QList<AgentPlanLinkChange> links;
};
struct AgentPlanDetails {
    QList<AgentPlanItemBlock> items;
    QStringList warnings;
    int more = 0;
    // Never fails: what does not fit is skipped.
    static AgentPlanDetails fromJson(const QJsonObject &json);
};

}  // namespace vantery
