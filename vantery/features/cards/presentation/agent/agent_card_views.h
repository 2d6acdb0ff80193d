#pragma once

// The agent card views and the texts they share.

#include <QtCore/QStringList>
#include <optional>

#include "vantery/features/cards/domain/agent/agent_approval.h"
#include "vantery/features/cards/domain/agent/agent_handoff.h"
#include "vantery/features/cards/domain/agent/agent_plan.h"
#include "vantery/features/cards/presentation/agent/agent_card_view.h"

class QDialog;

namespace vantery {

class AppLocalizations;
class AppFormats;

AgentCardView *makeAgentApprovalCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width);
AgentCardView *makeAgentPlanCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width);
AgentCardView *makeAgentQuestionsCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width);
AgentCardView *makeAgentHandoffCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width);

// An agent-supplied name cleaned, on one line, between isolates.
QString approvalLabel(const QString &text);
QString agentApprovalOutcomeText(const AppLocalizations &t, AgentApprovalOutcome outcome, const QString &agent,
                                 const std::optional<QString> &reason);
QStringList agentApprovalRuleText(const AppLocalizations &t, const AgentApprovalRule &rule);
// More than 12 lines or 1,000 code points: the first 12 lines, at most 1,000 code points, and "…".
std::optional<QString> foldApprovalValue(const QString &value);
// At most 500 code points, then "…".
QString cutApprovalCommand(const QString &command);

QString agentPlanTitle(const AppLocalizations &t, const AgentPlanCardTemplate &templ, const InteractiveCard &card);

QString agentHandoffTags(const AppFormats &f, const QStringList &tags);
QString agentHandoffTargetName(const AppFormats &f, const AgentHandoffTarget &target, const QStringList &needs);
QString agentHandoffOutcomeText(const AppFormats &f, const AgentHandoffCardTemplate &templ, AgentHandoffOutcome outcome,
                                const QString &asker);

// Writes where a card's dialog controls are to the agents trace, for the outside-in tests.
void traceAgentCardDialog(QDialog *dialog);

}  // namespace vantery
