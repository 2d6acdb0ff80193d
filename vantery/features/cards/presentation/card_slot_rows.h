#pragma once

// The message card slot of the painted timeline: every card that no other view takes (app cards,
// feedback-looking cards of other apps, agent cards shown without their actions) shows as an
// InteractiveCardView placed over its row while the row is on screen. Laid-out heights are
// cached per message, width and card; drafts live outside the views, so a card scrolled away
// and back keeps what was typed.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <memory>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/cards/application/card_slot_hooks.h"
#include "vantery/features/cards/presentation/agent/agent_card_slot.h"
#include "vantery/features/cards/presentation/interactive_card_view.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"

namespace vantery {

// Which view a message's card takes in the timeline.
enum class CardSlotRoute { none, poll, agent, feedback, generic, updateNotice };

struct CardSlotFacts {
    FeedbackCardRoute feedback = FeedbackCardRoute::none;
    // What decides whether an agent card is trusted or another member's; without texts no agent
    // view is chosen.
    AgentCardFacts agent;
    const AppLocalizations *texts = nullptr;
    QDateTime now;
};

// The route, for the generic view the copy it shows (actions the viewer must not use removed),
// and for an agent view its inputs.
CardSlotRoute cardSlotRoute(const Message &message, const CardSlotFacts &facts,
                            std::shared_ptr<const InteractiveCard> *shown = nullptr, AgentCardInputs *agent = nullptr);

class CardSlotRows final : public timeline::RowContentSource {
    Q_OBJECT
public:
    explicit CardSlotRows(ProviderContainer &container);
    ~CardSlotRows() override;
    std::vector<std::shared_ptr<timeline::RowContent>> contentsFor(const Message &message, qreal width,
                                                                   const timeline::RowContentEnv &env) override;
    // The live view of a message on screen, else null (tests).
    InteractiveCardView *viewOf(const QString &messageId) const { return _views.value(messageId); }
    AgentCardView *agentViewOf(const QString &messageId) const { return _agentViews.value(messageId); }

private:
    friend class CardSlotContent;
    friend class AgentCardSlotContent;
    CardSlotFacts factsFor(const Message &message);
    void watchConversations();
    int agentHeightOf(const AgentCardInputs &inputs, int width);
    AgentCardView *makeAgentView(const AgentCardInputs &inputs, QWidget *parent, int width);
    InteractiveCardInputs inputsFor(const Message &message, std::shared_ptr<const InteractiveCard> shown);
    int heightOf(const InteractiveCardInputs &inputs, int width);
    InteractiveCardView *makeView(const InteractiveCardInputs &inputs, QWidget *parent, int width);

    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subs;
    QHash<QString, QPointer<InteractiveCardView>> _views;
    QHash<QString, InteractiveCardInputs> _latest;
    // (message, width, card and state) -> height
    QHash<QString, int> _heights;
    QHash<QString, QPointer<AgentCardView>> _agentViews;
    QHash<QString, AgentCardInputs> _agentLatest;
    QPointer<QObject> _conversations;
    QString _agentDms;  // the loaded list's agent conversations, to lay out again when they change
    conversations::ConversationListPtr _lastConversations;
    AppDirectory _lastApps;
};

}  // namespace vantery
