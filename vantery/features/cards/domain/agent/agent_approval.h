#pragma once

// An agent's request to use a tool in one of its owner's sessions: the card's template (which
// tool, which subagent, the outcome once settled), the details only the owner may load (what the
// call would run) and the cleaning every agent-supplied text goes through before it is shown.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <variant>

#include "vantery/core/models/cards/interactive_card.h"

namespace vantery {

enum class AgentApprovalOutcome { approved, approvedSession, denied, expired, answeredElsewhere, stale, closed };
QString agentApprovalOutcomeWire(AgentApprovalOutcome outcome);
// None for every other value, also for a value that is not text.
std::optional<AgentApprovalOutcome> parseAgentApprovalOutcome(const QJsonValue &value);

// 1 to 64 of letters, digits, "_", ".", ":" and "-", starting with a letter or digit.
bool isAgentApprovalSubagent(const QString &text);

struct AgentApprovalCardTemplate {
    QString tool;  // never blank, as sent
    std::optional<QString> subagent;
    std::optional<AgentApprovalOutcome> outcome;
    std::optional<QString> reason;
    bool hasApprove = false;
    bool hasApproveSession = false;
    // A tool that runs a command line. Compared trimmed: " Bash" runs a shell all the same.
    bool shell() const;
};
struct AgentApprovalFallbackTemplate {};
using AgentApprovalTemplate = std::variant<AgentApprovalCardTemplate, AgentApprovalFallbackTemplate>;
// None unless the card is an approval card naming the approval template.
std::optional<AgentApprovalTemplate> agentApprovalTemplateOf(const InteractiveCard &card);

struct AgentApprovalField {
    QString key;
    QString value;
    int cut = 0;
    int masked = 0;
    // Code points that would not show (zero-width, bidi, tags, controls), shown as ⟨U+XXXX⟩.
    int invisible = 0;
};

struct AgentApprovalRuleLine {
    QString toolName;
    std::optional<QString> ruleContent;  // none: every call of the tool
    bool operator==(const AgentApprovalRuleLine &) const = default;
};
struct AgentApprovalAddRules {
    QList<AgentApprovalRuleLine> rules;  // 1 to 5
    bool operator==(const AgentApprovalAddRules &) const = default;
};
struct AgentApprovalAcceptEdits {
    bool operator==(const AgentApprovalAcceptEdits &) const = default;
};
using AgentApprovalRule = std::variant<AgentApprovalAddRules, AgentApprovalAcceptEdits>;
std::optional<AgentApprovalRule> agentApprovalRuleFromJson(const QJsonValue &value);

struct AgentApprovalDetails {
    std::optional<QString> description;
    int descriptionMasked = 0;
    QList<AgentApprovalField> fields;
    int moreFields = 0;
    std::optional<AgentApprovalRule> suggestion;

    // The "command" field's value, else the first field's; none without fields.
    std::optional<QString> command() const;
    bool cut() const;
    // A value hidden as a credential, or one holding characters that would not show: what is
    // shown is then not all that would run.
    bool hidden() const;
    // A value hidden because it looks like a credential.
    bool masked() const;
    // A value holding characters that would not show (written out as U+XXXX).
    bool invisible() const;

    // Throws std::invalid_argument when "message_id" or "tool_name" is neither text nor absent.
    static AgentApprovalDetails fromJson(const QJsonObject &object);
};

// Line breaks normalised (CR LF, CR, U+2028 and U+2029 become LF), then the characters that
// would not show removed.
QString approvalPlainText(const QString &text);
// The same, but each removed character is written visibly as ⟨U+XXXX⟩ and counted in `shown`.
QString approvalVisibleText(const QString &text, int *shown = nullptr);

// A count: a number above 0 gives its whole part; anything else 0.
int agentCardCount(const QJsonValue &value);
// A text whose trimmed form is not empty, as sent; none otherwise.
std::optional<QString> agentCardText(const QJsonValue &value);
// The card document's template params when its "id" is `id`; `isTemplate` tells whether the
// template object names that id at all.
std::optional<QJsonObject> agentCardParams(const InteractiveCard &card, const QString &id, bool *isTemplate);
// The ids of the card's button actions, in order.
QStringList agentCardButtonIds(const InteractiveCard &card);

}  // namespace vantery
