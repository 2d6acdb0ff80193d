#pragma once

// The ways into conversations the user does not have yet: creating a channel, starting a
// direct conversation with up to 15 people, and the directory of channels to join.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/conversations/domain/conversation.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantery::conversations {
class PeoplePickerList;
}

namespace vantery::channels {

class CreateChannelDialog : public QDialog {
    Q_OBJECT
public:
    explicit CreateChannelDialog(ProviderContainer &container, QWidget *parent = nullptr);
    // Checks the name and, when it passes, creates the channel (the button does the same).
    void submit();
    const std::optional<conversations::Conversation> &created() const { return _created; }
    QLabel *nameError() const { return _nameError; }
    QLabel *errorLabel() const { return _error; }

private:
    static QCoro::Task<void> run(QPointer<CreateChannelDialog> self, QString name, bool isPrivate, QString description);
    void setBusy(bool busy);
    ProviderContainer &_container;
    std::optional<conversations::Conversation> _created;
    bool _busy = false;
    QLineEdit *_name;
    QPlainTextEdit *_description;
    QCheckBox *_private;
    QLabel *_nameError;
    QLabel *_error;
    QPushButton *_cancel;
    QPushButton *_create;
};

class NewDmDialog : public QDialog {
    Q_OBJECT
public:
    NewDmDialog(ProviderContainer &container, QSet<QString> chosen, QWidget *parent = nullptr);
    ~NewDmDialog() override;
    conversations::PeoplePickerList *picker() const { return _picker; }
    QPushButton *startButton() const { return _start; }
    QLabel *errorLabel() const { return _error; }
    QLabel *chosenLabel() const { return _chosenCount; }
    const QStringList &chosen() const { return _chosen; }
    const std::optional<QString> &conversationId() const { return _conversationId; }
    void toggle(const QString &userId, bool ticked);
    void submit();

private:
    static QCoro::Task<void> run(QPointer<NewDmDialog> self, QStringList ids);
    void refresh();
    ProviderContainer &_container;
    QStringList _chosen;
    QSet<QString> _initial;
    QString _query;
    bool _busy = false;
    std::optional<QString> _conversationId;
    conversations::PeoplePickerList *_picker;
    QWidget *_loading;
    QLabel *_error;
    QLabel *_chosenCount;  // shown once no one more can be chosen, so the greyed rows have a reason
    QPushButton *_cancel;
    QPushButton *_start;
    std::vector<ProviderSubscription> _subs;
};

// Open the dialogs and, after success, go to the new conversation.
QCoro::Task<void> createChannelFlow(QPointer<QWidget> context, ProviderContainer &container);
QCoro::Task<void> newDmFlow(QPointer<QWidget> context, ProviderContainer &container, QSet<QString> chosen = {});

struct DirectoryRow {
    conversations::Conversation channel;
    QString key;
    QString button;  // empty: no button (archived)
    bool enabled = false;
    bool busy = false;
};

// One painted list of directory rows; the join button is a hit region.
class DirectoryRowsView : public QListView {
    Q_OBJECT
public:
    explicit DirectoryRowsView(QWidget *parent = nullptr);
    void setRows(std::vector<DirectoryRow> rows);
    const std::vector<DirectoryRow> &rows() const;
    QRect buttonRect(int row) const;

Q_SIGNALS:
    // Carries a copy: a join refreshes the rows, which frees the model's row.
    void joinClicked(QString channelId);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    class Model;
    class Delegate;
    Model *_model;
};

// The public channels the user is not in (and the archived ones), each with a join button.
class ChannelDirectoryScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChannelDirectoryScreen(ProviderContainer &container, QWidget *parent = nullptr);
    void showArchived(bool archived);
    void join(QString channelId);
    DirectoryRowsView *list() const { return _list; }
    QLabel *emptyLabel() const { return _empty; }

private:
    static QCoro::Task<void> run(QPointer<ChannelDirectoryScreen> self, QString channelId);
    void refresh();
    ProviderContainer &_container;
    bool _archived = false;
    std::optional<QString> _joining;
    DirectoryRowsView *_list;
    QLabel *_empty;
    QWidget *_loading;
    QWidget *_failure;
    QPushButton *_active;
    QPushButton *_archivedChip;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::channels
