#pragma once

// What the four agent card views share: their inputs from the message card slot, the card frame
// with its accent, building again on every change, the close timer (closes_at + 50 ms), the
// viewer's own answer, the offline flag, and the agent's name.

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/cards/card_state.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/cards/application/card_app.h"
#include "vantery/features/cards/application/card_interaction.h"

class QTimer;
class QVBoxLayout;
class QLabel;

namespace vantery {

enum class AgentCardKind { plan, approval, handoff, questions };

struct AgentCardInputs {
    AgentCardKind kind = AgentCardKind::approval;
    QString messageId;
    std::shared_ptr<const InteractiveCard> card;
    std::optional<CardState> state;
    std::optional<CardApp> app;
    std::optional<QString> sessionLabel;
    // Set only for another member's agent: the card is then read-only.
    std::optional<QString> ownerName;
    std::optional<QString> ownerId;
    // The chip under the card: whom an open card of another member's agent waits for.
    std::optional<QString> waitingFor;
    bool operator==(const AgentCardInputs &other) const;
};

class AgentCardView : public QWidget {
    Q_OBJECT
public:
    ~AgentCardView() override;
    void setInputs(AgentCardInputs inputs);
    const AgentCardInputs &inputs() const { return _inputs; }
    void layoutFor(int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void rebuilt();

protected:
    AgentCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width);
    // The card's content (inside the frame); `width` is the content's width.
    virtual QWidget *build(QWidget *parent, bool narrow, qreal width) = 0;
    // The accessibility label of the whole card.
    virtual QString accessibleLabel() const = 0;
    // After new inputs, before the card builds again.
    virtual void inputsChanged(const AgentCardInputs &) {}
    // Call at the end of the derived constructor.
    void start();

    void scheduleRebuild();
    QDateTime now() const;
    bool offline() const;
    bool owner() const { return !_inputs.ownerName; }
    // The app's name through appLabel, else "Your agent".
    QString agentName() const;
    // The viewer's own answer of the message; none while loading.
    std::optional<MyCardAnswer> mine() const;
    // The answer's "action" when it exists and has neither failed nor been refused.
    std::optional<QString> chosenAction() const;
    // Label helpers: plain text that wraps, with an object name.
    QLabel *text(const QString &key, const QString &text, const char *look, QWidget *parent) const;

    ProviderContainer &_container;
    AgentCardInputs _inputs;
    std::vector<ProviderSubscription> _subs;

private:
    void rebuild();
    void armClose();
    void subscribe();

    std::unique_ptr<MyCardAnswerWatch> _mine;
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _content;
    QTimer *_closeTimer = nullptr;
    bool _rebuildQueued = false;
    std::optional<bool> _builtNarrow;
};

// The view of one kind.
AgentCardView *makeAgentCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width);

// Answering an agent card: {"action": id} through the card interaction, inside the agents'
// two-factor step-up. False when the step-up was not completed; other failures propagate.
QCoro::Task<bool> respondToAgentCard(QPointer<QWidget> context, ProviderContainer *container, QJsonObject answer,
                                     QString messageId, std::optional<int> revision = std::nullopt);

// The code of a card answer failure, else none.
std::optional<QString> cardAnswerCode(const std::exception_ptr &error);

}  // namespace vantery
