#pragma once

// The "Close poll" footer button of a poll card and its confirmation.

#include <QCoroTask>
#include <QtWidgets/QWidget>
#include <memory>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/providers/provider_container.h"

class QPushButton;
class QTimer;

namespace vantery::polls {

// Asks, then closes the poll: true once it closed. A failure shows as an error toast.
QCoro::Task<bool> confirmClosePoll(QWidget *context, ProviderContainer *container, Message message);

// Shows nothing unless the current user may close the poll; disabled while offline.
class ClosePollButton final : public QWidget {
    Q_OBJECT
public:
    ClosePollButton(ProviderContainer &container, Message message, QWidget *parent = nullptr);
    QPushButton *button() const { return _button; }
    // Points the button at another poll (a pooled button reused for another row).
    void setMessage(Message message);

private:
    void refresh();

    ProviderContainer &_container;
    Message _message;
    QPushButton *_button = nullptr;
    QTimer *_closing = nullptr;
    ProviderSubscription _user;
    ProviderSubscription _connection;
};

}  // namespace vantery::polls
