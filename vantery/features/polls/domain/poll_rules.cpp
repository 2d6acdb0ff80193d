/*
 * Tells whether a message is a member's own poll and whether a given user may still close it at a
 * given time.
 */
#include "vantery/features/polls/domain/poll_rules.h"

#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/chat/message.h"

namespace vantery::polls {

bool isMemberPoll(const Message &message) {
    const InteractiveCard *card = message.card.card();
    return message.card.kind() == MessageCard::Kind::supported && card && card->source() == CardSource::poll &&
           !message.appId;
}

bool canClosePoll(const Message &message, const std::optional<QString> &userId, const QDateTime &now) {
    if (!userId || message.deletedAt || message.senderId != userId || !isMemberPoll(message)) {
        return false;
    }
    if (message.cardState && message.cardState->closedAt) {
        return false;
    }
    // isMemberPoll has passed above, so the card pointer is not null here. A poll without a
    // closing time stays closable; with one, the closing moment itself is already too late.
    const std::optional<QDateTime> closesAt = message.card.card()->responses().closesAt;
    return !closesAt || *closesAt > now.toUTC();
}

}  // namespace vantery::polls
