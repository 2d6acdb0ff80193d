#pragma once

// Which agent view a message's card takes: a card of the viewer's own agent in that agent's
// direct conversation or in a channel thread is trusted; one of another member's agent in a
// channel thread is shown read-only with its owner's name.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/features/cards/presentation/agent/agent_card_view.h"
#include "vantery/features/conversations/domain/conversation.h"

namespace vantery {

class AppLocalizations;

struct AgentCardFacts {
    std::optional<QString> me;
    AppDirectory apps;
    conversations::ConversationListPtr conversations;  // null while the list loads
    QHash<QString, MemberProfile> members;
};

bool isTrustedAgentCardMessage(const Message &message, const AgentCardFacts &facts);
// The owner of another member's agent card in a channel thread ("" for an agent without owner).
std::optional<QString> agentCardOwner(const Message &message, const AgentCardFacts &facts);
// Open: not closed, takes answers, no outcome in a template card, and before its closing time.
bool agentCardOpen(const InteractiveCard &card, bool closed, const QDateTime &now);

struct AgentCardRoute {
    std::optional<AgentCardInputs> view;  // the agent view, when one takes the card
    bool owned = false;                   // another member's agent card (the generic view strips it)
    bool trusted = false;
};
AgentCardRoute agentCardRouteOf(const Message &message, const AgentCardFacts &facts, const AppLocalizations &texts,
                                const QDateTime &now);

}  // namespace vantery
