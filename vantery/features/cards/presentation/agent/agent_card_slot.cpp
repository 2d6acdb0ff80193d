/*
 * Works out from a message and the given facts whether its card gets an agent view, and fills that
 * view's inputs. agentCardRouteOf drives the rest: it runs the trust test first, looks for another
 * owner only when trust fails, and then picks the view by the card's template. Nothing is stored
 * here between calls, and the current time comes in as an argument too.
 */
#include "vantery/features/cards/presentation/agent/agent_card_slot.h"

#include "vantery/features/cards/application/card_app.h"
#include "vantery/features/cards/domain/agent/agent_approval.h"
#include "vantery/features/cards/domain/agent/agent_handoff.h"
#include "vantery/features/cards/domain/agent/agent_plan.h"
#include "vantery/features/cards/domain/agent/agent_questions.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Can be null, certainly while the list is missing. The trust test fails on null, whereas the
// owner test carries on, so a new caller has to choose its own answer.
const conversations::ConversationSummary *conversationOf(const Message &message, const AgentCardFacts &facts) {
    return facts.conversations ? facts.conversations->byId(message.conversationId) : nullptr;
}

}  // namespace

bool isTrustedAgentCardMessage(const Message &message, const AgentCardFacts &facts) {
    // A member's message is never an agent's, whatever app or session it names.
    if (!message.appId || !message.agentSessionId || message.senderId) return false;
    const std::optional<OrgApp> app = facts.apps.app(message.appId);
    if (!app || !app->isPersonalAgentOf(facts.me)) return false;
    const conversations::ConversationSummary *c = conversationOf(message, facts);
    if (!c) return false;
    // A conversation bound to an agent app accepts that app alone: with agentAppId "a1", a card
    // from "a2" fails here even if the viewer owns both agents.
    if (c->conversation.agentAppId) return *c->conversation.agentAppId == *message.appId;
    return c->conversation.kind == conversations::ConversationKind::channel && message.parentId.has_value();
}

std::optional<QString> agentCardOwner(const Message &message, const AgentCardFacts &facts) {
    if (!message.agentSessionId || !message.parentId) return std::nullopt;
    const std::optional<OrgApp> app = facts.apps.app(message.appId);
    if (!app || app->kind != AppKind::agent || app->mode != AgentMode::personal) return std::nullopt;
    // The viewer's own agent leaves here even when the trust test refused its card, so such a card
    // ends up neither trusted nor owned.
    if (app->ownerUserId && app->ownerUserId == facts.me) return std::nullopt;
    const conversations::ConversationSummary *c = conversationOf(message, facts);
    if (c && c->conversation.agentAppId) return std::nullopt;
    return app->ownerUserId.value_or(QString());
}

bool agentCardOpen(const InteractiveCard &card, bool closed, const QDateTime &now) {
    if (closed || !card.takesAnswers()) return false;
    const CardSource s = card.source();
    if (s == CardSource::agentPlan || s == CardSource::agentApproval || s == CardSource::agentHandoff) {
        const QJsonValue p = card.json().value(QLatin1String("template")).toObject().value(QLatin1String("params"));
        // The presence of the key decides, so an outcome whose value is null closes the card as
        // well.
        if (p.isObject() && p.toObject().contains(QLatin1String("outcome"))) return false;
    }
    const std::optional<QDateTime> closesAt = card.responses().closesAt;
    // The bound is strict: a card that closes at 12:00:00.000 is no longer open at that exact
    // instant.
    return !closesAt || *closesAt > now.toUTC();
}

AgentCardRoute agentCardRouteOf(const Message &message, const AgentCardFacts &facts, const AppLocalizations &texts,
                                const QDateTime &now) {
    AgentCardRoute route;
    const InteractiveCard *card = message.card.card();
    if (!card || message.deletedAt || !message.appId || message.senderId) return route;
    route.trusted = message.agentSessionId && isTrustedAgentCardMessage(message, facts);
    const std::optional<QString> ownerId = message.agentSessionId && !route.trusted ? agentCardOwner(message, facts) : std::nullopt;
    route.owned = ownerId.has_value();
    if (!route.trusted && !ownerId) return route;
    std::optional<AgentCardKind> kind;
    const auto plan = agentPlanTemplateOf(*card);
    const auto approval = agentApprovalTemplateOf(*card);
    const auto handoff = agentHandoffTemplateOf(*card);
    // A template counts only when its variant holds the card alternative; otherwise the chain
    // moves on, with question sets tried last.
    if (plan && std::holds_alternative<AgentPlanCardTemplate>(*plan)) kind = AgentCardKind::plan;
    else if (approval && std::holds_alternative<AgentApprovalCardTemplate>(*approval)) kind = AgentCardKind::approval;
    else if (handoff && std::holds_alternative<AgentHandoffCardTemplate>(*handoff)) kind = AgentCardKind::handoff;
    else if (AgentQuestionSet::of(*card)) kind = AgentCardKind::questions;
    // The view stays empty, but trusted and owned are already set and still reach the caller.
    if (!kind) return route;
    AgentCardInputs in;
    in.kind = *kind;
    in.messageId = message.id;
    // The inputs get their own copy, so the view does not depend on the message staying alive.
    in.card = std::make_shared<const InteractiveCard>(*card);
    in.state = message.cardState;
    in.app = cardAppOf(message, facts.apps);
    in.sessionLabel = message.agentSessionLabel;
    if (ownerId) {
        in.ownerId = ownerId;
        in.ownerName = memberName(texts, &facts.members, *ownerId).value_or(texts.agentAccessUnknownPerson());
        // Plan and handoff cards name the owner themselves; the others say whom they wait for.
        if (*kind != AgentCardKind::plan && *kind != AgentCardKind::handoff &&
            agentCardOpen(*card, message.cardState && message.cardState->closedAt, now))
            in.waitingFor = in.ownerName;
    }
    route.view = in;
    return route;
}

}  // namespace vantery
