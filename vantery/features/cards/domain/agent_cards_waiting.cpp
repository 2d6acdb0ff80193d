/*
 * Goes once through the card rows, drops those that are not the member's, take no answers, are
 * settled or have no closing time still ahead, and gathers the ids of the rest with the earliest
 * closing time.
 */
#include "vantery/features/cards/domain/agent_cards_waiting.h"

#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/cards/message_card.h"

namespace vantery {

bool agentCardHasOutcome(const InteractiveCard &card) {
    const QJsonValue templ = card.json().value(QLatin1String("template"));
    if (!templ.isObject()) return false;
    const QJsonValue params = templ.toObject().value(QLatin1String("params"));
    return params.isObject() && params.toObject().contains(QLatin1String("outcome"));
}

AgentCardsWaiting agentCardsWaitingFrom(const QList<AgentCardRow> &rows,
                                        const std::function<bool(const QString &agentAppId)> &isMine,
                                        const QDateTime &now) {
    AgentCardsWaiting out;
    const QDateTime utc = now.toUTC();
    for (const AgentCardRow &row : rows) {
        // Without a callback no row counts; calling an empty std::function would throw.
        if (!isMine || !isMine(row.agentAppId)) continue;
        const MessageCard parsed = MessageCard::fromJson(row.card, row.appId);
        const InteractiveCard *card = parsed.card();
        if (!card || !card->takesAnswers()) continue;
        const CardSource source = card->source();
        const bool templ = source == CardSource::agentPlan || source == CardSource::agentApproval ||
                           source == CardSource::agentHandoff;
        // The outcome matters only for plan, approval and handoff cards; a question keeps waiting
        // whatever its params hold.
        if (templ && agentCardHasOutcome(*card)) continue;
        const std::optional<QDateTime> closes = card->responses().closesAt;
        // The closing moment itself is already too late.
        if (!closes || !(utc < *closes)) continue;
        out.messageIds.insert(row.id);
        if (row.isDm) out.dmConversationIds.insert(row.conversationId);
        if (row.parentId) out.threadIds.insert(*row.parentId);
        if (!templ) out.questionIds.insert(row.id);
        // Closing times of 12:30 and 12:10 leave 12:10, in whichever order the rows come.
        if (!out.nextClose || *closes < *out.nextClose) out.nextClose = closes;
    }
    return out;
}

}  // namespace vantery
