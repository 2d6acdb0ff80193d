/*
 * Builds the form for writing a poll and hands back a draft, or nothing when it is closed without
 * one. The widgets hold the state, apart from the closing choice and its date: draft reads them
 * out, and refresh derives counters, errors, row numbers and enabled buttons from that draft after
 * each change and on a timer. create checks once more, stores the result and accepts, after which
 * the waiting runSheet reads it. The container variant of showPollSheet adds what lies around the
 * sheet: whether voters may be hidden, and text kept for each conversation between openings.
 */
#include "vantery/features/polls/presentation/poll_sheet.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/cards/card_validation.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::polls {

// One answer row. The struct is owned by _options and freed by hand, while its widgets belong to
// the Qt tree once the row is in the column, so deleting the struct leaves them alone. The id
// stays with the row when it moves; its position is looked up in _options.
struct PollSheet::Option {
    int id = 0;
    QWidget *row = nullptr;
    QLabel *handle = nullptr;
    OutlinedTextField *field = nullptr;
    QLabel *count = nullptr;
    QToolButton *remove = nullptr;
    bool touched = false;
};

namespace {

QLabel *counterLabel(QWidget *parent) {
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QPalette muted = label->palette();
    muted.setColor(QPalette::WindowText, AppTheme::resolve(parent)->color(ColorRole::onSurfaceVariant));
    label->setPalette(muted);
    return label;
}

// Counts code points of the trimmed text, so an emoji outside the basic plane counts once, not as
// two UTF-16 units. "  hi " with a max of 80 gives "2/80".
QString countText(const QString &text, int max) {
    return QStringLiteral("%1/%2").arg(codePoints(text.trimmed())).arg(max);
}

QString closeLabel(const AppLocalizations &t, PollCloseChoice choice) {
    switch (choice) {
    case PollCloseChoice::none:
        return t.pollsClosesNone();
    case PollCloseChoice::oneHour:
        return t.pollsClosesOneHour();
    case PollCloseChoice::today:
        return t.pollsClosesToday();
    case PollCloseChoice::tomorrow:
        return t.pollsClosesTomorrow();
    case PollCloseChoice::week:
        return t.pollsClosesWeek();
    case PollCloseChoice::date:
        return t.pollsClosesDate();
    }
    return {};
}

QLabel *heading(const QString &text, QWidget *parent, int px) {
    QLabel *label = titleText(text, parent, px);
    label->setAccessibleDescription(QStringLiteral("heading"));
    return label;
}

}  // namespace

// Wires the fields to refresh as it goes and calls it once at the end, when all widgets it touches
// exist. The labels, names and numbers of the option rows are set there, not where the rows are
// made.
PollSheet::PollSheet(QString question, bool phone, bool anonymousPollsAllowed, std::function<QDateTime()> now,
                     QWidget *parent)
    : QDialog(parent), _now(std::move(now)), _anonymousAllowed(anonymousPollsAllowed) {
    setObjectName(phone ? QStringLiteral("poll-sheet") : QStringLiteral("poll-dialog"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(t.pollsSheetTitle());
    setMaximumSize(phone ? QWIDGETSIZE_MAX : 560, 720);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, phone ? 8 : 24, 24, 16);
    outer->setSpacing(12);
    outer->addWidget(heading(t.pollsSheetTitle(), this, 20));

    auto *scroll = _scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 8, 8);
    column->setSpacing(6);

    _question = textField(t.pollsQuestionLabel(), QStringLiteral("poll-question"), body);
    fieldNeedNotKeep(_question, "kept as the sheet's draft by the keep its opener registers (showPollSheet)");
    _question->edit()->setPlaceholderText(t.pollsQuestionHint());
    _question->edit()->setText(question);
    // The filter sees the field lose focus, which allows its empty error to show, and takes Return
    // before the dialog does.
    _question->edit()->installEventFilter(this);
    _questionCount = counterLabel(body);
    column->addWidget(_question);
    column->addWidget(_questionCount);
    connect(_question->edit(), &QLineEdit::textChanged, this, &PollSheet::refresh);

    column->addSpacing(8);
    column->addWidget(heading(t.pollsOptionsLabel(), body, 15));
    auto *optionsBox = new QWidget(body);
    _optionColumn = new QVBoxLayout(optionsBox);
    _optionColumn->setContentsMargins(0, 0, 0, 0);
    _optionColumn->setSpacing(4);
    column->addWidget(optionsBox);
    _options.append(makeOption());
    _options.append(makeOption());

    _add = textButton(t.pollsOptionAdd(), body, QStringLiteral("poll-add-option"));
    setThemedKitIcon(_add, KitGlyph::add, ColorRole::primary, 18);
    connect(_add, &QPushButton::clicked, this, &PollSheet::addOption);
    auto *addRow = new QHBoxLayout();
    addRow->addWidget(_add);
    addRow->addStretch();
    column->addLayout(addRow);

    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    const auto addSwitch = [&](const QString &text, const QString &key, bool on) {
        auto *box = new QCheckBox(text, body);
        box->setObjectName(key);
        box->setChecked(on);
        column->addWidget(box);
        connect(box, &QCheckBox::toggled, this, &PollSheet::refresh);
        return box;
    };
    _multiple = addSwitch(t.pollsMultipleLabel(), QStringLiteral("poll-multiple"), false);
    _anonymous = addSwitch(t.pollsHideVotersLabel(), QStringLiteral("poll-anonymous"), false);
    // Switched off and left unticked where voters may not be hidden; draft and restore mask the
    // value as well, so a kept draft cannot bring it back.
    _anonymous->setEnabled(_anonymousAllowed);
    QLabel *anonymousHelp = bodyText(_anonymousAllowed ? t.pollsSheetAnonymousHelp() : t.pollsSheetAnonymousSmallDm(),
                                     body, false, true);
    anonymousHelp->setObjectName(QStringLiteral("poll-anonymous-help"));
    anonymousHelp->setWordWrap(true);
    anonymousHelp->setContentsMargins(26, 0, 0, 4);
    column->addWidget(anonymousHelp);
    _hideResults = addSwitch(t.pollsHideResultsLabel(), QStringLiteral("poll-hide-results"), false);
    _guests = addSwitch(t.pollsGuestsLabel(), QStringLiteral("poll-guests"), true);

    column->addSpacing(8);
    auto *closesLabel = new QLabel(t.pollsClosesLabel(), body);
    column->addWidget(closesLabel);
    _closes = new QComboBox(body);
    _closes->setObjectName(QStringLiteral("poll-closes"));
    for (const PollCloseChoice choice : allPollCloseChoices()) {
        // The choice travels as item data, so the order of the entries is free: code finds an
        // entry with findData on the same int and never by position.
        _closes->addItem(closeLabel(t, choice), int(choice));
        _closes->setItemData(_closes->count() - 1, QStringLiteral("poll-closes-") + toString(choice),
                             Qt::AccessibleDescriptionRole);
    }
    closesLabel->setBuddy(_closes);
    column->addWidget(_closes);
    // activated comes only from the user's own pick, even of the entry already shown. That lets
    // the code set the index without opening the date picker, and lets the user choose the date
    // entry again to change the date.
    connect(_closes, &QComboBox::activated, this,
            [this](int index) { pickClose(PollCloseChoice(_closes->itemData(index).toInt())); });
    _closesHint = bodyText(QString(), body, false, true);
    _closesHint->setObjectName(QStringLiteral("poll-closes-hint"));
    column->addWidget(_closesHint);
    _closesError = bodyText(QString(), body, false, true);
    _closesError->setObjectName(QStringLiteral("poll-closes-error"));
    QPalette errorColour = _closesError->palette();
    errorColour.setColor(QPalette::WindowText, AppTheme::resolve(this)->color(ColorRole::error));
    _closesError->setPalette(errorColour);
    column->addWidget(_closesError);
    column->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    QPushButton *cancel = textButton(t.commonCancel(), this, QStringLiteral("poll-cancel"));
    _create = filledButton(t.pollsCreate(), this, QStringLiteral("poll-create"));
    buttons->addWidget(cancel);
    buttons->addWidget(_create);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_create, &QPushButton::clicked, this, &PollSheet::create);
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter),
                                     QKeySequence(Qt::META | Qt::Key_Return)}) {
        // The shortcuts call create directly, so they work while the Create button is disabled.
        // This is the way to reach the branch in create that shows the errors of fields not
        // visited yet.
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &PollSheet::create);
    }
    // A minute hint line for fixed and moving closing times alike.
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &PollSheet::refresh);
    // Time alone can alter the form: a picked closing time may pass while nobody types, and this
    // brings up its error and turns Create off within 30 seconds.
    tick->start(30000);

    refresh();
    // Focus is set from the event loop, once the sheet has been opened. A question given by the
    // caller is taken as done and the first option gets the focus. A draft restored later does not
    // count here, as only the constructor's argument is looked at.
    QTimer::singleShot(0, this, [this, question] {
        if (!question.trimmed().isEmpty() && !_options.isEmpty()) {
            _options.first()->field->edit()->setFocus();
        } else {
            _question->edit()->setFocus();
        }
    });
}

// Frees only the structs; the row widgets are deleted with the sheet's children.
PollSheet::~PollSheet() { qDeleteAll(_options); }

int PollSheet::contentHeight() const {
    // A scroll area asks for little of its own; the fields between title and buttons ask for all.
    const QWidget *body = _scroll->widget();
    // Takes the scroll area's own hint out of the sheet's and puts the full body in its place. A
    // sheet hint of 300 with 100 for the scroll area and a body of 500 gives 700, plus the frame
    // on both sides, which is 0 with NoFrame.
    return sizeHint().height() - _scroll->sizeHint().height() + body->sizeHint().height() + 2 * _scroll->frameWidth();
}

// Makes a row and adds it at the end of the column, but not to _options: the caller appends it and
// then runs refresh, which gives it its number and label. Adding it to the layout is also what
// gives the parentless row its parent.
PollSheet::Option *PollSheet::makeOption() {
    auto *option = new Option;
    // Ids are not reused after a removal, so the object name built from one points to the same row
    // for the life of the sheet.
    option->id = _nextId++;
    const AppLocalizations t = AppLocalizations::of(this);
    option->row = new QWidget();
    auto *line = new QHBoxLayout(option->row);
    line->setContentsMargins(0, 0, 0, 0);
    option->handle = new QLabel(QStringLiteral("⋮⋮"), option->row);
    option->handle->setToolTip(t.pollsOptionDrag());
    option->handle->setCursor(Qt::OpenHandCursor);
    option->handle->installEventFilter(this);
    option->handle->setAccessibleName(QString());
    line->addWidget(option->handle, 0, Qt::AlignTop);
    auto *fieldColumn = new QVBoxLayout();
    fieldColumn->setSpacing(0);
    option->field = new OutlinedTextField(QString(), option->row);
    fieldNeedNotKeep(option->field, "kept as the sheet's draft by the keep its opener registers (showPollSheet)");
    option->field->edit()->installEventFilter(this);
    option->count = counterLabel(option->row);
    fieldColumn->addWidget(option->field);
    fieldColumn->addWidget(option->count);
    line->addLayout(fieldColumn, 1);
    option->remove = new QToolButton(option->row);
    option->remove->setAutoRaise(true);
    setThemedKitIcon(option->remove, KitGlyph::close, ColorRole::onSurfaceVariant, 18);
    line->addWidget(option->remove, 0, Qt::AlignTop);
    connect(option->field->edit(), &QLineEdit::textChanged, this, &PollSheet::refresh);
    connect(option->remove, &QToolButton::clicked, this, [this, option] {
        // The position is looked up at the click because rows move and others are removed. A row
        // already taken out gives -1 and the click does nothing.
        const qsizetype at = _options.indexOf(option);
        if (at >= 0) {
            removeOption(int(at));
        }
    });
    _optionColumn->addWidget(option->row);
    return option;
}

void PollSheet::followViewOrder() {
    // Rows made after the sheet (added, moved) would come last in the focus chain: the chain
    // follows the rows as shown, then "Add option" and what follows it.
    QWidget *previous = _question->edit();
    for (Option *option : std::as_const(_options)) {
        QWidget::setTabOrder(previous, option->field->edit());
        QWidget::setTabOrder(option->field->edit(), option->remove);
        previous = option->remove;
    }
    QWidget::setTabOrder(previous, _add);
}

// Takes all rows out of the column and adds them back in the order of _options. removeWidget
// neither deletes nor hides a row, so text and state stay.
void PollSheet::relayoutOptions() {
    for (Option *option : std::as_const(_options)) {
        _optionColumn->removeWidget(option->row);
    }
    for (Option *option : std::as_const(_options)) {
        _optionColumn->addWidget(option->row);
    }
}

// Fills the form from a kept draft. Rows are added up to kOptionsMax and further kept options are
// left out; rows are not taken away, so a draft with fewer options than the form leaves the rest
// blank. The setters already run refresh halfway through, with the old closing choice, so the call
// at the end is the one that counts.
void PollSheet::restore(const PollDraft &kept) {
    _question->edit()->setText(kept.question);
    // Rows made here take no focus: the sheet places it as it opens.
    while (_options.size() < std::min<qsizetype>(kept.options.size(), kOptionsMax)) _options.append(makeOption());
    followViewOrder();
    for (qsizetype i = 0; i < _options.size() && i < kept.options.size(); ++i) {
        _options.at(i)->field->edit()->setText(kept.options.at(i));
    }
    _multiple->setChecked(kept.multiple);
    _anonymous->setChecked(kept.anonymous && _anonymousAllowed);
    _hideResults->setChecked(kept.results == PollResultsChoice::onClose);
    _guests->setChecked(kept.guests);
    _close = kept.close;
    _closesOn = kept.closesOn;
    _closes->setCurrentIndex(_closes->findData(int(_close)));
    refresh();
}

// Tells whether closing the sheet would lose anything written: the cleaned question or at least
// one option is not empty. Switches and the closing choice alone do not count.
bool PollSheet::hasText() const {
    const PollDraft d = draft();
    const QStringList options = d.cleanOptions();
    return !d.cleanQuestion().isEmpty() ||
           std::any_of(options.cbegin(), options.cend(), [](const QString &o) { return !o.isEmpty(); });
}

// Copies the fields as typed, blanks included; cleaning and checking are left to the draft's own
// methods.
PollDraft PollSheet::draft() const {
    PollDraft d;
    d.question = _question->edit()->text();
    for (const Option *option : _options) {
        d.options.append(option->field->edit()->text());
    }
    d.multiple = _multiple->isChecked();
    d.anonymous = _anonymous->isChecked() && _anonymousAllowed;
    d.results = _hideResults->isChecked() ? PollResultsChoice::onClose : PollResultsChoice::live;
    d.close = _close;
    d.closesOn = _closesOn;
    d.guests = _guests->isChecked();
    return d;
}

// Derives everything shown from the fields and the present time, and can be run at any moment. It
// writes to labels, errors, names and buttons but never to the text of a field, so it does not set
// itself off through textChanged.
void PollSheet::refresh() {
    // The question and the switches are wired to this slot before the constructor has made the
    // Create button, so a call that early must do nothing.
    if (!_create) {
        return;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    const QDateTime now = _now ? _now() : QDateTime::currentDateTime();
    const PollDraft d = draft();
    const PollCheck check = d.check(now);

    _questionCount->setText(countText(d.question, kQuestionMax));
    QString questionError;
    // An empty field is reported only once it has lost focus or a create was tried, so a fresh
    // form does not open full of errors. Text that is too long is reported at once.
    if (check.question == PollFieldProblem::empty && (_questionTouched || _attempted)) {
        questionError = t.pollsErrorQuestionEmpty();
    } else if (check.question == PollFieldProblem::tooLong) {
        questionError = t.pollsErrorTooLong(kQuestionMax);
    }
    _question->setErrorText(questionError);

    const bool last = _options.size() <= kOptionsMin;
    for (int i = 0; i < _options.size(); ++i) {
        Option *option = _options.at(i);
        // The row is named by its id and the parts inside by position. After a move the input
        // names follow the new order while the row name stays with its row.
        option->row->setObjectName(QStringLiteral("poll-option-row-%1").arg(option->id));
        option->field->setObjectName(QStringLiteral("poll-option-%1").arg(i));
        option->field->edit()->setObjectName(QStringLiteral("poll-option-%1-input").arg(i));
        option->field->setProperty("label", t.pollsOptionLabel(i + 1));
        option->field->edit()->setAccessibleName(t.pollsOptionLabel(i + 1));
        option->field->edit()->setPlaceholderText(t.pollsOptionLabel(i + 1));
        option->remove->setObjectName(QStringLiteral("poll-remove-option-%1").arg(i));
        option->remove->setToolTip(t.pollsOptionRemove(i + 1));
        option->remove->setEnabled(!last);
        option->count->setText(countText(option->field->edit()->text(), kOptionMax));
        QString error;
        // value() gives an empty optional past the end of the list, which reads as no problem.
        const std::optional<PollFieldProblem> problem = check.options.value(i);
        if (problem == PollFieldProblem::empty && (option->touched || _attempted)) {
            error = t.pollsErrorOptionEmpty();
        } else if (problem == PollFieldProblem::tooLong) {
            error = t.pollsErrorTooLong(kOptionMax);
        } else if (problem == PollFieldProblem::duplicate) {
            error = t.pollsErrorOptionDuplicate();
        }
        option->field->setErrorText(error);
    }
    const bool full = _options.size() >= kOptionsMax;
    _add->setEnabled(!full);
    _add->setText(full ? t.pollsOptionsMax(kOptionsMax) : t.pollsOptionAdd());

    if (!_anonymousAllowed && _anonymous->isChecked()) {
        // Emits toggled and so runs refresh once more from within; that inner call finds the box
        // unticked and goes no further.
        _anonymous->setChecked(false);
    }
    const std::optional<QDateTime> closesAt = d.closesAt(now);
    _closesHint->setVisible(closesAt.has_value());
    _closesHint->setText(closesAt ? t.pollsClosesAt(AppFormats::of(this).dateTimeShort(closesAt->toLocalTime()))
                                  : QString());
    QString closingError;
    if (check.closing == PollFieldProblem::past) {
        closingError = t.pollsErrorClosingPast();
    } else if (check.closing == PollFieldProblem::empty && _attempted) {
        // A missing date is held back until a create was tried, whereas a time in the past is
        // shown at once.
        closingError = t.pollsErrorClosingDate();
    }
    _closesError->setText(closingError);
    _closesError->setVisible(!closingError.isEmpty());
    _create->setEnabled(check.isValid());
}

// Checks again with a fresh time, as the state of the button can be up to 30 seconds old: a
// closing time of 17:00 that was fine at 16:59:45 may be past at 17:00:05. The result is stored
// before accept, because whoever waits for the dialog reads it once the sheet has closed.
void PollSheet::create() {
    const PollDraft d = draft();
    const QDateTime now = _now ? _now() : QDateTime::currentDateTime();
    if (d.check(now).isValid()) {
        _result = d;
        accept();
        return;
    }
    _attempted = true;
    refresh();
}

void PollSheet::addOption() {
    if (_options.size() >= kOptionsMax) {
        return;
    }
    Option *option = makeOption();
    _options.append(option);
    followViewOrder();
    refresh();
    // The new field is focused from the event loop, and by then the row may have been removed
    // again, hence the guarded pointer.
    QPointer<QLineEdit> edit = option->field->edit();
    QTimer::singleShot(0, this, [edit] {
        if (edit) {
            edit->setFocus();
        }
    });
}

// Keeps at least kOptionsMin rows, whatever the state of the remove buttons. The row leaves
// _options and the column at once, so refresh renumbers the others, while its deletion waits for
// the event loop.
void PollSheet::removeOption(int index) {
    if (_options.size() <= kOptionsMin || index < 0 || index >= _options.size()) {
        return;
    }
    Option *gone = _options.takeAt(index);
    _optionColumn->removeWidget(gone->row);
    gone->row->hide();
    refresh();
    // Focus goes to the row that moved up into the gap, or to the new last row. Removing index 0
    // of 3 focuses 0; removing index 2 of 3 leaves two rows and focuses 1.
    const int focusAt = std::min<int>(index, int(_options.size()) - 1);
    QPointer<QLineEdit> edit = _options.at(focusAt)->field->edit();
    // This runs inside the clicked signal of a button in the very row being removed. Deleting the
    // row or the struct here would pull the sender out from under its own handler.
    QTimer::singleShot(0, this, [gone, edit] {
        gone->row->deleteLater();
        delete gone;
        if (edit) {
            edit->setFocus();
        }
    });
}

// `to` is the position the row has afterwards: with A, B, C, moving 0 to 2 gives B, C, A, and
// moving 2 to 0 gives C, A, B. A target outside the list or equal to the start is ignored, so
// callers may pass i - 1 or i + 1 unchecked.
void PollSheet::move(int from, int to) {
    if (to < 0 || to >= _options.size() || to == from || from < 0 || from >= _options.size()) {
        return;
    }
    Option *option = _options.takeAt(from);
    _options.insert(to, option);
    relayoutOptions();
    followViewOrder();
    refresh();
    option->field->edit()->setFocus();
}

// Fixed choices take effect at once. The date choice is only a request: _close stays as it was
// until pickDate is accepted, so cancelling the picker needs nothing undone.
void PollSheet::pickClose(PollCloseChoice choice) {
    if (choice != PollCloseChoice::date) {
        _close = choice;
        refresh();
        return;
    }
    // The drop-down shows the previous choice until a date and time are picked.
    _closes->setCurrentIndex(_closes->findData(int(_close)));
    auto picking = pickDate();
    Q_UNUSED(picking);
}

QCoro::Task<void> PollSheet::pickDate() {
    // One picker at a time: the flag stays up during the wait, and a second request made meanwhile
    // is dropped.
    if (_picking) {
        co_return;
    }
    _picking = true;
    QPointer<PollSheet> self(this);
    const QDateTime now = (_now ? _now() : QDateTime::currentDateTime()).toLocalTime();
    const AppLocalizations t = AppLocalizations::of(this);
    auto *picker = new QDialog(this);  // await-safe: read after the wait only once `guard` says the picker lives
    picker->setObjectName(QStringLiteral("poll-date-picker"));
    auto *column = new QVBoxLayout(picker);
    // await-safe: a child of the picker, read after the wait only once `guard` says it lives
    auto *calendar = new QCalendarWidget(picker);
    calendar->setObjectName(QStringLiteral("poll-date-calendar"));
    // The calendar limits the day and not the hour: an earlier time today can still be chosen, and
    // is then left to the check in refresh. The last day offered is 365 days from now.
    calendar->setMinimumDate(now.date());
    calendar->setMaximumDate(now.addDays(365).date());
    // Opens on the date picked before, or else on tomorrow at 17:00, the time being set in the
    // field below.
    calendar->setSelectedDate(_closesOn ? _closesOn->toLocalTime().date() : now.addDays(1).date());
    // await-safe: a child of the picker, read after the wait only once `guard` says it lives
    auto *time = new QTimeEdit(_closesOn ? _closesOn->toLocalTime().time() : QTime(17, 0), picker);
    time->setObjectName(QStringLiteral("poll-date-time"));
    column->addWidget(calendar);
    column->addWidget(time);
    auto *row = new QHBoxLayout();
    row->addStretch();
    QPushButton *cancel = textButton(t.commonCancel(), picker, QStringLiteral("poll-date-cancel"));
    QPushButton *ok = filledButton(t.commonOk(), picker, QStringLiteral("poll-date-ok"));
    row->addWidget(cancel);
    row->addWidget(ok);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, picker, &QDialog::reject);
    connect(ok, &QPushButton::clicked, picker, &QDialog::accept);
    QPointer<QDialog> guard(picker);
    picker->open();
    co_await dialogClosed(picker);
    // The sheet or the picker may have been destroyed during the wait; past this point both are
    // used, along with the picker's children.
    if (!self || !guard) {
        co_return;
    }
    _picking = false;
    if (picker->result() == QDialog::Accepted) {
        const QTime picked = time->time();
        // Built from hour and minute only, so seconds carried by the time field are dropped and
        // the poll closes on the full minute. The value is in local time.
        _closesOn = QDateTime(calendar->selectedDate(), QTime(picked.hour(), picked.minute()), Qt::LocalTime);
        _close = PollCloseChoice::date;
        _closes->setCurrentIndex(_closes->findData(int(PollCloseChoice::date)));
        refresh();
    }
    picker->deleteLater();
}

// Watches the question, the option fields and the drag handles. Losing focus only sets a mark and
// is passed on, while Return, Alt with an arrow and the release of a handle are swallowed once
// handled.
bool PollSheet::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == _question->edit()) {
            _questionTouched = true;
            refresh();
        }
        for (Option *option : std::as_const(_options)) {
            if (watched == option->field->edit()) {
                option->touched = true;
                refresh();
            }
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Return in a field moves the focus on and goes no further: left to the dialog it would
        // press its default button (the first one, "Add option").
        const bool submit = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                            !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier));
        if (submit && watched == _question->edit()) {
            if (!_options.isEmpty()) {
                _options.first()->field->edit()->setFocus();
            }
            return true;
        }
        for (int i = 0; submit && i < _options.size(); ++i) {
            if (watched == _options.at(i)->field->edit()) {
                // In the last option there is no next field: the focus stays, but the key is still
                // swallowed to keep it from the dialog.
                if (i + 1 < _options.size()) {
                    _options.at(i + 1)->field->edit()->setFocus();
                }
                return true;
            }
        }
        if (key->modifiers() == Qt::AltModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            for (int i = 0; i < _options.size(); ++i) {
                if (watched == _options.at(i)->field->edit()) {
                    // At the first or last row move ignores the target outside the list, and the
                    // key is swallowed all the same.
                    move(i, key->key() == Qt::Key_Up ? i - 1 : i + 1);
                    return true;
                }
            }
        }
    }
    // Dragging a handle: the row goes where the pointer is let go.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int i = 0; i < _options.size(); ++i) {
            if (watched != _options.at(i)->handle) {
                continue;
            }
            // Qt sends the release to the handle where the press began, wherever the pointer is by
            // then, so both the pointer and the rows are compared in global coordinates. Only the
            // height counts; let go above, below or between the rows, `to` stays i and nothing
            // moves.
            const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            int to = i;
            for (int j = 0; j < _options.size(); ++j) {
                const QWidget *row = _options.at(j)->row;
                const QRect box(row->mapToGlobal(QPoint(0, 0)), row->size());
                if (at.y() >= box.top() && at.y() <= box.bottom()) {
                    to = j;
                }
            }
            move(i, to);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

namespace {

// `left`: what the fields held when the sheet closed without a poll.
QCoro::Task<std::optional<PollDraft>> runSheet(QWidget *parent, bool anonymousPollsAllowed, QString question,
                                               std::function<QDateTime()> now, std::optional<PollDraft> start,
                                               std::shared_ptr<std::optional<PollDraft>> left,
                                               std::function<void(PollSheet *)> opened = {}) {
    // The parent's window decides the form, a bottom sheet or a dialog. Without a parent it is the
    // dialog, so the phone branch below can use the window without a test.
    QWidget *window = parent ? parent->window() : nullptr;
    const bool phone = window && pollSheetIsPhone(window->width());
    // await-safe: read after the wait only once `guard` says it lives
    auto *sheet = new PollSheet(question, phone, anonymousPollsAllowed, std::move(now), parent);
    // Before the sizing below, so that rows added from a draft count towards the content height.
    if (start) sheet->restore(*start);
    if (opened) opened(sheet);
    if (phone) {
        // A bottom sheet: the window's width, sized to its content, resting on the bottom edge.
        sheet->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        sheet->adjustSize();
        const int height = std::min(sheet->contentHeight(), window->height());
        // In a window 800 high, a sheet of 500 starts 300 down and ends at the bottom edge. The
        // point is mapped to the screen because a dialog is placed in global coordinates.
        sheet->setGeometry(QRect(window->mapToGlobal(QPoint(0, window->height() - height)), QSize(window->width(), height)));
    } else {
        // The smallest of the three wins: content of 900 in a window 600 high gives 600, and the
        // fields scroll inside it.
        sheet->resize(560, std::min({720, sheet->contentHeight(), window ? window->height() : 720}));
    }
    QPointer<PollSheet> guard(sheet);
    sheet->open();
    co_await dialogClosed(sheet);
    // The sheet goes with its parent if that is destroyed during the wait; there is then no result
    // to read and `left` stays unset.
    if (!guard) {
        co_return std::nullopt;
    }
    std::optional<PollDraft> result = sheet->result();
    if (!result && left && sheet->hasText()) *left = sheet->draft();
    sheet->deleteLater();
    co_return result;
}

}  // namespace

// The plain variant: whether voters may be hidden and the clock come from the caller, and text
// left in a cancelled sheet is not kept.
QCoro::Task<std::optional<PollDraft>> showPollSheet(QWidget *parent, bool anonymousPollsAllowed, QString question,
                                                    std::function<QDateTime()> now) {
    return runSheet(parent, anonymousPollsAllowed, std::move(question), std::move(now), std::nullopt, nullptr);
}

namespace {

// Voters may be hidden in channels, and in direct messages of at least four members.
QCoro::Task<bool> anonymousAllowedIn(std::shared_ptr<local_db::OrgDatabase> db, QString conversationId) {
    // With no database, or no row for the conversation, hiding voters is allowed; a read that
    // throws is logged and answers no.
    if (!db) {
        co_return true;
    }
    try {
        auto reading = db->customSelect(
            QStringLiteral("SELECT c.kind, (SELECT count(*) FROM conversation_members m WHERE m.conversation_id = c.id) "
                           "FROM conversations c WHERE c.id = ?"),
            {conversationId});
        const local_db::SqlResultSet result = co_await std::move(reading);
        if (result.rows.empty()) {
            co_return true;
        }
        // get_if gives null when a cell holds another type, so an empty kind counts as no channel
        // and the member count decides: 3 members give false, 4 give true.
        const auto *kind = std::get_if<QString>(&result.rows.at(0)[0]);
        const auto *members = std::get_if<qint64>(&result.rows.at(0)[1]);
        const bool channel = kind && *kind == QLatin1String("channel");
        co_return channel || (members && *members >= 4);
    } catch (...) {
        logSafe(QStringLiteral("polls: reading the conversation for the poll sheet"), std::current_exception());
        co_return false;
    }
}

}  // namespace

// await-safe: `container` is read after a wait only once `guard`, a widget within it, says it lives
QCoro::Task<std::optional<PollDraft>> showPollSheet(QWidget *parent, ProviderContainer &container,
                                                    QString conversationId, QString question) {
    const std::optional<QString> orgId = container.read(local_db::localDataCurrentOrgIdProvider);
    std::shared_ptr<local_db::OrgDatabase> db = orgId ? container.read(local_db::orgDbProvider(*orgId)) : nullptr;
    QPointer<QWidget> guard(parent);
    auto asking = anonymousAllowedIn(db, conversationId);
    const bool allowed = co_await std::move(asking);
    // The parent may be gone after the database read. The container is not touched in that case,
    // since the parent is what vouches for it.
    if (!guard) {
        co_return std::nullopt;
    }
    NowFn now = container.read(clockProvider);
    std::function<QDateTime()> localNow = [now] {
        return (now ? now() : QDateTime::currentDateTimeUtc()).toLocalTime();
    };
    // A sheet closed by Escape or Cancel keeps what was written: the poll button opens it again
    // with it (a /poll command starts from its own question). Held here: the container is not
    // read again after the sheet's wait.
    std::shared_ptr<PollSheetDrafts> drafts = container.read(pollSheetDraftsProvider);
    // A kept draft is used only when the caller brings no question of its own; otherwise the two
    // would compete for the same field.
    const std::optional<PollDraft> kept = question.trimmed().isEmpty() ? drafts->at(conversationId) : std::nullopt;
    auto left = std::make_shared<std::optional<PollDraft>>();
    // Open at a quit, a signal or a sign-out: what it holds is kept as its draft, as Cancel keeps it.
    std::shared_ptr<UnsavedEdits> edits = container.read(unsavedEditsProvider);
    const auto opened = [edits, drafts, conversationId](PollSheet *sheet) {
        // The callback may run when the sheet is already gone, so it holds the sheet weakly, and
        // shares the drafts so that they outlast it.
        QPointer<PollSheet> open(sheet);
        keepWhileAlive(sheet, edits, QStringLiteral("poll sheet"),
                       [open, drafts, conversationId](UnsavedExit) -> QCoro::Task<void> {
                           if (open && open->hasText()) drafts->keep(conversationId, open->draft());
                           co_return;
                       });
        markTypedFieldKept(sheet);
    };
    auto showing = runSheet(guard, allowed, question, localNow, kept, left, opened);
    std::optional<PollDraft> draft = co_await std::move(showing);
    // Set only when the sheet closed without a poll and with something written. It replaces
    // whatever was kept for this conversation, also when the sheet had started from the caller's
    // own question.
    if (*left) {
        drafts->keep(conversationId, std::move(**left));
    } else if (draft || kept) {
        drafts->drop(conversationId);
    }
    co_return draft;
}

}  // namespace vantery::polls
