#pragma once

// Forwarding a message: the dialog that picks one channel or direct conversation (searching by
// title) with an optional note, and the flow that asks the backend and confirms with a toast.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtWidgets/QDialog>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/messages/application/composer/forward_target.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vantery::messages {
class MessageForwarding;
}

namespace vantery::composer {

struct ForwardChoice {
    ForwardTarget target;
    QString note;  // trimmed, possibly empty
};

class ForwardMessageDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxNote = 20000;

    ForwardMessageDialog(const Message &message, const QHash<QString, MemberProfile> &members,
                         QList<ForwardTarget> targets, QWidget *parent = nullptr);
    std::optional<ForwardChoice> choice() const;
    const std::optional<QString> &selectedId() const { return _selected; }
    QListWidget *list() const { return _list; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    QList<ForwardTarget> listed() const;

    QList<ForwardTarget> _targets;
    std::optional<QString> _selected;
    QLineEdit *_search;
    QListWidget *_list;
    QLabel *_empty;
    QPlainTextEdit *_note;
    QPushButton *_submit;
};

struct ForwardServices {
    std::shared_ptr<messages::MessageForwarding> forwarding;
    // Asks the organisation's sync to pull now; failures are ignored.
    std::function<void()> pullNow;
    std::function<QString()> newId;  // random UUIDs when empty
    std::function<void(const QString &)> toast;
    std::function<void(std::exception_ptr)> errorToast;
    // Registers the dialog's note with the exits (keepTypedFields under `key`); none: not kept.
    std::function<void(QWidget *form, QString key)> keepTyped;
};

// Opens the dialog, forwards to the choice and confirms; reports its own failures.
QCoro::Task<void> forwardMessage(QWidget *context, ForwardServices services, Message message,
                                 QHash<QString, MemberProfile> members, QList<ForwardTarget> targets);

}  // namespace vantery::composer
