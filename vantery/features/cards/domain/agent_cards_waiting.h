#pragma once

// The agent cards that still wait for the signed-in member: which messages, in which agent direct
// conversations and threads, which of them are questions that may be dismissed, and when the next
// one closes. Pure: computed from rows the local database gives.

#include <QtCore/QDateTime>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <optional>

namespace vantery {

class InteractiveCard;

struct AgentCardRow {
    QString id;
    QString conversationId;
    QString agentAppId;
    bool isDm = false;  // in the agent's own direct conversation
    std::optional<QString> parentId;
    std::optional<QString> appId;
    QJsonValue card;  // undefined when the stored text is not JSON
};

struct AgentCardsWaiting {
    QSet<QString> messageIds;
    QSet<QString> dmConversationIds;
    QSet<QString> threadIds;
    QSet<QString> questionIds;  // not plan, approval or handoff cards: these may be dismissed
    std::optional<QDateTime> nextClose;
    bool operator==(const AgentCardsWaiting &) const = default;
};

// The card's template holds params with an "outcome" key, whatever its value.
bool agentCardHasOutcome(const InteractiveCard &card);

AgentCardsWaiting agentCardsWaitingFrom(const QList<AgentCardRow> &rows,
                                        const std::function<bool(const QString &agentAppId)> &isMine,
                                        const QDateTime &now);

}  // namespace vantery
