#pragma once

// The dialogs and flows of channel administration: the one-field text dialog (rename,
// description), the delete confirmation that asks for the name, the plain confirmation, the
// add-people picker, the hand-over of management and the whole leave flow.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/channels/presentation/details_blocks.h"
#include "vantery/features/conversations/domain/conversation.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QButtonGroup;

namespace vantery {
class AppLocalizations;
}
namespace vantery::conversations {
class PeoplePickerList;
}

namespace vantery::channels {

using conversations::Conversation;
class ChannelRepository;
using TextValidator = std::function<std::optional<QString>(const AppLocalizations &, const QString &)>;

struct TextDialogForm {
    QString key;
    QString title;
    QString label;
    QString initial;
    int maxLength = 100;
    int maxLines = 1;
    std::optional<QString> prefix;
    TextValidator validator;
};

class ChannelTextDialog : public QDialog {
    Q_OBJECT
public:
    explicit ChannelTextDialog(TextDialogForm form, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);
    // Validates and, when it passes, accepts (the save button does this).
    void save();
    QLabel *errorLabel() const { return _error; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TextDialogForm _form;
    QLineEdit *_line = nullptr;
    QPlainTextEdit *_lines = nullptr;
    QLabel *_error;
};

class DeleteChannelDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeleteChannelDialog(const QString &channelName, QWidget *parent = nullptr);
    QLineEdit *nameField() const { return _field; }
    QPushButton *confirmButton() const { return _confirm; }
    // The typed text without surrounding blanks.
    QString confirmation() const;

private:
    QString _name;
    QLineEdit *_field;
    QPushButton *_confirm;
};

class HandOverDialog : public QDialog {
    Q_OBJECT
public:
    HandOverDialog(const QString &channelName, QStringList candidates, const Profiles &profiles, QWidget *parent = nullptr);
    const std::optional<QString> &chosen() const { return _chosen; }
    void choose(const QString &userId);

private:
    std::optional<QString> _chosen;
    QPushButton *_confirm;
};

class AddPeopleDialog : public QDialog {
    Q_OBJECT
public:
    AddPeopleDialog(ProviderContainer &container, Conversation conversation, QSet<QString> existing,
                    QWidget *parent = nullptr);
    conversations::PeoplePickerList *picker() const { return _picker; }
    QPushButton *submitButton() const { return _submit; }
    QLabel *errorLabel() const { return _error; }
    QWidget *guestWarning() const { return _guestWarning; }
    const QStringList &selected() const { return _selected; }
    int added() const { return _added; }
    void toggle(const QString &userId, bool ticked);
    void submit();

private:
    static QCoro::Task<void> run(QPointer<AddPeopleDialog> self, std::shared_ptr<ChannelRepository> repo,
                                 QString conversationId, QStringList ids);
    void refresh();
    ProviderContainer &_container;
    Conversation _conversation;
    QList<MemberProfile> _candidates;
    QStringList _selected;
    QString _query;
    bool _busy = false;
    int _added = 0;
    conversations::PeoplePickerList *_picker = nullptr;
    QLabel *_error;
    QWidget *_guestWarning;
    QPushButton *_cancel;
    QPushButton *_submit;
};

// A plain alert: true only when confirmed.
QCoro::Task<bool> confirmChannelChange(QWidget *context, QString title, QString body, QString confirmLabel, QString key);
// Runs a change; a saved toast on success, the error as a toast on failure. Never throws.
QCoro::Task<void> runChannelChange(QPointer<QWidget> context, QCoro::Task<void> change);
QCoro::Task<void> editChannelDescription(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation);
QCoro::Task<void> renameChannel(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation);
QCoro::Task<void> showAddPeopleDialog(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation,
                                      QSet<QString> existing);
QCoro::Task<void> leaveChannelFlow(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation);
// The newest open dialog keyed `key` among the top-level widgets (tests and flows).
QDialog *openDialog(const QString &key);

}  // namespace vantery::channels
