#pragma once

// The generic view of a card inside a message: header, body, inputs, buttons, links, results and
// a footer with the card's status. Every decision comes from CardViewState, derived again on each
// build; unsent values live in CardDrafts; answers go through the card interaction.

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

namespace vantery {

struct InteractiveCardInputs {
    QString messageId;
    std::shared_ptr<const InteractiveCard> card;  // as shown: the slot may have removed actions
    std::optional<CardState> state;
    std::optional<CardApp> app;
    std::optional<QString> appId;
    std::vector<CardFooterAction> footerActions;
    bool agentForm = false;
    // Buttons the client handles itself (their `action`), pressed with this view as the host;
    // none: such buttons answer like any other.
    std::function<void(const QString &action, QWidget *host)> runAction;
};

class InteractiveCardView final : public QWidget {
    Q_OBJECT
public:
    // Built at once for `width`, so that a card made for a row is not built again when placed.
    InteractiveCardView(ProviderContainer &container, InteractiveCardInputs inputs, QWidget *parent = nullptr,
                        int width = 420);
    ~InteractiveCardView() override;

    void setInputs(InteractiveCardInputs inputs);
    const InteractiveCardInputs &inputs() const { return _inputs; }

    // Resizes and, when the card turns narrow or wide, builds it again at once (for measuring).
    void layoutFor(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // The content was built again and may need another height.
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void subscribe();
    void scheduleRebuild();
    void rebuild();
    QWidget *buildMain(QWidget *parent, const struct CardViewState &view, bool narrow, qreal width);
    QWidget *buildFooter(QWidget *parent, const struct CardViewState &view);
    void armClose();
    void armWait();
    void send(QJsonObject answer);
    void submit(const struct CardViewState &view);
    void press(const CardButtonAction &button);
    std::optional<MyCardAnswer> providerAnswer() const;
    std::optional<MyCardAnswer> currentMine() const;
    bool unchanged() const;
    QDateTime now() const;
    QString selectValue() const;
    QString appName() const;
    QString failedText(const std::optional<QString> &code, bool poll) const;

    ProviderContainer &_container;
    InteractiveCardInputs _inputs;
    std::unique_ptr<MyCardAnswerWatch> _mine;
    std::unique_ptr<SharedCardAnswersWatch> _shared;
    std::vector<ProviderSubscription> _subs;
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _content;
    QTimer *_closeTimer = nullptr;
    QTimer *_waitTimer = nullptr;
    bool _rebuildQueued = false;
    std::optional<bool> _builtNarrow;
    int _sends = 0;

    // _InteractiveCardViewState
    bool _editing = false;
    bool _showNames = false;
    std::optional<MyCardAnswer> _localAnswer;
    // The provider's answers are counted; a send remembers the count it began at, so "unchanged"
    // means no new answer arrived since.
    int _providerGeneration = 0;
    std::optional<int> _sentGeneration;
    std::optional<QDateTime> _sentAt;
    std::exception_ptr _sendError;
    QHash<QString, QString> _inputErrors;
};

}  // namespace vantery
