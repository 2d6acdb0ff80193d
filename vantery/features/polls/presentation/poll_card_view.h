#pragma once

// One poll card as a widget: the painted card of poll_card.h with its pointer handling, answering
// through the card interaction and the footer actions (the close button) as real widgets. Hosts that
// paint many rows use PollCardLayout directly and place this view only over the row being used.

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/features/polls/presentation/poll_card.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::polls {

class PollCardView final : public QWidget {
    Q_OBJECT
public:
    PollCardView(ProviderContainer &container, Message message, std::optional<MyPollAnswer> mine,
                 QWidget *parent = nullptr);

    void setMessage(Message message, std::optional<MyPollAnswer> mine);
    const std::optional<PollCardModel> &model() const { return _model; }
    const PollCardLayout &cardLayout() const { return _layout; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // An answer went to the card interaction and was stored (or failed: `ok` false).
    void answered(bool ok);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void rebuild();
    void placeFooter();
    void send(QList<QString> optionIds);

    ProviderContainer &_container;
    Message _message;
    std::optional<MyPollAnswer> _mine;
    std::optional<PollCardModel> _model;
    PollCardLayout _layout;
    std::optional<int> _hovered;
    QSet<QString> _picked;
    QList<QWidget *> _footer;
};

}  // namespace vantery::polls
