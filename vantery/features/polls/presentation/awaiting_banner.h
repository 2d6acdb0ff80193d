#pragma once

// The banner over a conversation's timeline with the cards waiting for the member's answer, one at a
// time (the conversation list paints the row's mark itself).

#include <QtWidgets/QWidget>
#include <functional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/polls/domain/awaiting_cards.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vantery::polls {

class AwaitingCardsBanner final : public QWidget {
    Q_OBJECT
public:
    // `onOpen` gets the message id of the card to show in the timeline.
    AwaitingCardsBanner(ProviderContainer &container, QString conversationId,
                        std::function<void(const QString &messageId)> onOpen, QWidget *parent = nullptr);

    // The card on show, none while the banner is empty.
    std::optional<AwaitingCard> shown() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void update(QList<AwaitingCard> cards);
    void render();
    void next();
    void hideShown();

    ProviderContainer &_container;
    QString _conversationId;
    std::function<void(const QString &)> _onOpen;
    QList<AwaitingCard> _cards;
    std::optional<QString> _shownId;
    QLabel *_count = nullptr;
    QLabel *_text = nullptr;
    QToolButton *_next = nullptr;
    QPushButton *_open = nullptr;
    QToolButton *_hide = nullptr;
    ProviderSubscription _subscription;
    ProviderSubscription _appsSubscription;  // the name of an app's card follows the directory
};

}  // namespace vantery::polls
