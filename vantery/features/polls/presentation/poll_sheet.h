#pragma once

// The sheet where a member writes a poll before the composer sends it.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

#include "vantery/features/polls/domain/poll_draft.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vantery {
class OutlinedTextField;
class ProviderContainer;
}

namespace vantery::polls {

class PollSheet final : public QDialog {
    Q_OBJECT
public:
    PollSheet(QString question, bool phone, bool anonymousPollsAllowed, std::function<QDateTime()> now,
              QWidget *parent = nullptr);
    ~PollSheet() override;

    // The draft as the fields hold it now.
    PollDraft draft() const;
    // Fills the fields with a draft kept from an earlier sheet.
    void restore(const PollDraft &kept);
    // Whether a question or an option holds text.
    bool hasText() const;
    // Set when the sheet closed with a valid draft.
    const std::optional<PollDraft> &result() const { return _result; }

    void create();
    void addOption();
    void removeOption(int index);
    void move(int from, int to);
    void pickClose(PollCloseChoice choice);
    int optionCount() const { return int(_options.size()); }
    // The height that shows every field without scrolling.
    int contentHeight() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Option;
    Option *makeOption();
    void relayoutOptions();
    void followViewOrder();
    void refresh();
    QCoro::Task<void> pickDate();

    std::function<QDateTime()> _now;
    bool _anonymousAllowed;
    QScrollArea *_scroll = nullptr;
    OutlinedTextField *_question = nullptr;
    QLabel *_questionCount = nullptr;
    QVBoxLayout *_optionColumn = nullptr;
    QList<Option *> _options;
    int _nextId = 0;
    bool _questionTouched = false;
    bool _attempted = false;
    QPushButton *_add = nullptr;
    QCheckBox *_multiple = nullptr;
    QCheckBox *_anonymous = nullptr;
    QCheckBox *_hideResults = nullptr;
    QCheckBox *_guests = nullptr;
    QComboBox *_closes = nullptr;
    QLabel *_closesHint = nullptr;
    QLabel *_closesError = nullptr;
    QPushButton *_create = nullptr;
    PollCloseChoice _close = PollCloseChoice::none;
    std::optional<QDateTime> _closesOn;
    std::optional<PollDraft> _result;
    bool _picking = false;
};

// Opens the sheet (a bottom sheet in a narrow window, else a dialog) and gives the finished draft,
// or none when the member cancels.
QCoro::Task<std::optional<PollDraft>> showPollSheet(QWidget *parent, bool anonymousPollsAllowed, QString question,
                                                    std::function<QDateTime()> now);
// The same for one conversation of the organisation on screen: hiding voters is allowed in
// channels and in direct messages of at least four members.
QCoro::Task<std::optional<PollDraft>> showPollSheet(QWidget *parent, ProviderContainer &container,
                                                    QString conversationId, QString question);

}  // namespace vantery::polls
