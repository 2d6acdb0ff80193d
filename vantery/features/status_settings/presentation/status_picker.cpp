/*
 * Asks the user for a status, an end time, an emoji or the length of a pause, and saves the
 * status. Each small dialog is opened by a coroutine that waits for it to close and returns an
 * optional, empty when the user backed out. The status dialog keeps its state in fields: a handler
 * changes fields and then calls refresh, which writes them all out to the widgets. Settings are
 * copied in once, and saving locks the form until the request ends. The date and emoji questions
 * are reached through providers, so the dialog depends on the function they hold.
 */
#include "vantery/features/status_settings/presentation/status_picker.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/features/status/presentation/status_text.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

namespace {

// The order of these three lists is the order in which the user sees the entries.
const QList<StatusPreset> kPresets{StatusPreset::meeting, StatusPreset::focusing, StatusPreset::sick,
                                   StatusPreset::commuting, StatusPreset::lunch};
// refresh looks up the current choice among these entries by value. A value missing here would
// leave the box blank, because findData would give -1.
const QList<StatusClearAfter> kClearAfter{StatusClearAfter::never,    StatusClearAfter::thirtyMinutes,
                                          StatusClearAfter::oneHour,  StatusClearAfter::today,
                                          StatusClearAfter::thisWeek, StatusClearAfter::custom};
const QList<DndDuration> kDndChoices{DndDuration::thirtyMinutes, DndDuration::oneHour, DndDuration::twoHours,
                                     DndDuration::tomorrowMorning, DndDuration::custom};

// The result is used both in object names and as the key of the translated label, so a changed
// string affects both.
QString availabilityName(PickerAvailability a) {
    switch (a) {
        case PickerAvailability::active:
            return QStringLiteral("active");
        case PickerAvailability::away:
            return QStringLiteral("away");
        case PickerAvailability::busy:
            return QStringLiteral("busy");
        case PickerAvailability::automatic:
            // Leaves the switch for the return below. Without a default case, compilers can warn
            // when a new enumerator is not handled.
            break;
    }
    return QStringLiteral("automatic");
}

// The picker's automatic has no manual counterpart and becomes an empty optional. pickerOf is the
// inverse, so away turns into ManualAvailability::away and back again.
std::optional<ManualAvailability> manualOf(PickerAvailability a) {
    switch (a) {
        case PickerAvailability::active:
            return ManualAvailability::active;
        case PickerAvailability::away:
            return ManualAvailability::away;
        case PickerAvailability::busy:
            return ManualAvailability::busy;
        case PickerAvailability::automatic:
            break;
    }
    return std::nullopt;
}

PickerAvailability pickerOf(std::optional<ManualAvailability> a) {
    if (!a) {
        return PickerAvailability::automatic;
    }
    switch (*a) {
        case ManualAvailability::active:
            return PickerAvailability::active;
        case ManualAvailability::away:
            return PickerAvailability::away;
        case ManualAvailability::busy:
            return PickerAvailability::busy;
    }
    return PickerAvailability::automatic;
}

// Gives the clock function and not a time; callers add a second pair of brackets to read the
// present moment.
NowFn clockOf(ProviderContainer &container) { return container.read(clockProvider); }

// Opens a finished dialog, waits for it to close and returns what its buttons stored. A button
// must write the answer before it calls accept; a dialog closed in another way leaves the optional
// empty.
template <class T>
QCoro::Task<std::optional<T>> finishedWith(QPointer<QDialog> dialog, std::shared_ptr<std::optional<T>> answer) {
    dialog->open();
    co_await dialogClosed(dialog.data());
    // The dialog may have been destroyed along with its parent window during the wait. The answer
    // is shared, so it can be read in either case.
    if (dialog) {
        dialog->deleteLater();
    }
    std::optional<T> result = *answer;
    co_return result;
}

// A dialog keyed `key` around `input` with an OK button; the value `read` gives on OK.
template <class T>
QCoro::Task<std::optional<T>> askWith(QWidget *context, QString key, QWidget *input, std::function<T()> read) {
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(key);
    auto *column = new QVBoxLayout(dialog);
    // The dialog owns the input from here on, so the caller must not use it after the wait. read
    // may still hold a bare pointer to it, because it runs on the OK click, while the dialog and
    // its input exist.
    input->setParent(dialog);
    column->addWidget(input);
    auto *ok = filledButton(AppLocalizations::of(dialog).commonOk(), dialog, key + QStringLiteral("-ok"));
    column->addWidget(ok, 0, Qt::AlignRight);
    auto answer = std::make_shared<std::optional<T>>();
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, answer, read] {
        *answer = read();
        dialog->accept();
    });
    auto asking = finishedWith<T>(dialog, answer);
    std::optional<T> result = co_await std::move(asking);
    co_return result;
}

}  // namespace

// ---- Questions ------------------------------------------------------------------------

QCoro::Task<std::optional<QDateTime>> pickDateTime(QWidget *context, QDateTime now, qint64 aheadSecs,
                                                   std::optional<QDateTime> initial) {
    QPointer<QWidget> guard(context);
    // Without an initial time the question starts one hour ahead: asked at 14:20, it offers 15:20.
    const QDateTime start = (initial ? *initial : now.addSecs(3600)).toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    auto *calendar = new QCalendarWidget;
    calendar->setMinimumDate(localNow.date());
    // The limits work on whole days. Asked on 10 May at 14:00 with seven days ahead, the calendar
    // allows 10 to 17 May, so 09:00 today or 20:00 on the 17th can still be put together. runSave
    // and pickDndEnd therefore check the exact time again.
    calendar->setMaximumDate(localNow.addSecs(aheadSecs).date());
    // An initial time that has passed would lie before the minimum date or earlier today, so today
    // is selected instead. The time question still starts from the initial hour and minute.
    calendar->setSelectedDate(start < localNow ? localNow.date() : start.date());
    auto askingDate = askWith<QDate>(context, QStringLiteral("date-picker"), calendar,
                                     [calendar] { return calendar->selectedDate(); });
    const std::optional<QDate> chosenDate = co_await std::move(askingDate);
    // The second dialog needs the same context, so the question ends if that has gone in the
    // meantime.
    if (!chosenDate || !guard) {
        co_return std::nullopt;
    }
    // Seconds are dropped, so 14:37:52 starts as 14:37 and the answer falls on a full minute.
    auto *timeEdit = new QTimeEdit(QTime(start.time().hour(), start.time().minute()));
    timeEdit->setDisplayFormat(QStringLiteral("HH:mm"));
    auto askingTime = askWith<QTime>(guard, QStringLiteral("time-picker"), timeEdit,
                                     [timeEdit] { return QTime(timeEdit->time().hour(), timeEdit->time().minute()); });
    const std::optional<QTime> chosenTime = co_await std::move(askingTime);
    if (!chosenTime) {
        co_return std::nullopt;
    }
    co_return localDateTime(*chosenDate, *chosenTime);
}

QCoro::Task<std::optional<QString>> pickEmoji(QWidget *context) {
    static const QStringList emoji{
        QStringLiteral("😀"),       QStringLiteral("🙂"), QStringLiteral("😎"),    QStringLiteral("🤒"),
        QStringLiteral("🤔"),    QStringLiteral("😴"),    QStringLiteral("🎧"),    QStringLiteral("📅"),
        QStringLiteral("🚆"),       QStringLiteral("🚗"),    QStringLiteral("🥪"), QStringLiteral("☕"),
        QStringLiteral("🏖️"), QStringLiteral("🏠"),    QStringLiteral("💻"),    QStringLiteral("📞"),
        QStringLiteral("✈️"),  QStringLiteral("🎉"),    QStringLiteral("🔥"),    QStringLiteral("✅"),
        QStringLiteral("❤️"),  QStringLiteral("👍"),    QStringLiteral("🌴"),    QStringLiteral("📚")};
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("emoji-picker"));
    auto *grid = new QGridLayout(dialog);
    auto answer = std::make_shared<std::optional<QString>>();
    for (int i = 0; i < emoji.size(); ++i) {
        auto *b = new QPushButton(emoji[i], dialog);
        // Named by position, so reordering the list gives an emoji a different object name.
        b->setObjectName(QStringLiteral("emoji-") + QString::number(i));
        b->setFlat(true);
        b->setFixedSize(40, 40);
        {
            QFont f = b->font();
            f.setPixelSize(22);
            b->setFont(f);
        }
        // The string is copied into the lambda by e, so the click doesn't depend on the loop
        // variable.
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, answer, e = emoji[i]] {
            *answer = e;
            dialog->accept();
        });
        // Six to a row: index 8 goes to row 1, column 2, and the 24 entries fill four rows.
        grid->addWidget(b, i / 6, i % 6);
    }
    auto asking = finishedWith<QString>(dialog, answer);
    co_return co_await std::move(asking);
}

// askCustom and pickDndEnd both take the question from here instead of calling pickDateTime, so
// they share whichever function the provider holds.
const Provider<DateTimeQuestion> dateTimeQuestionProvider(
    QStringLiteral("dateTimeQuestionProvider"),
    [](Ref &) -> DateTimeQuestion {
        return [](QWidget *c, QDateTime now, qint64 ahead, std::optional<QDateTime> initial) {
            return pickDateTime(c, now, ahead, initial);
        };
    },
    ProviderLifetime::KeepAlive);

const Provider<EmojiQuestion> emojiQuestionProvider(
    QStringLiteral("emojiQuestionProvider"),
    [](Ref &) -> EmojiQuestion { return [](QWidget *c) { return pickEmoji(c); }; }, ProviderLifetime::KeepAlive);

// ---- The picker -----------------------------------------------------------------------

StatusPickerDialog::StatusPickerDialog(ProviderContainer &container, QWidget *parent)
    : QDialog(parent), _container(container) {
    // Installed before the first lookup of texts for this dialog.
    installLocaleScope(this, container);
    setObjectName(QStringLiteral("status-picker"));
    const AppLocalizations t = AppLocalizations::of(this);
    setWindowTitle(t.statusPickerTitle());
    setModal(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(10);
    column->addWidget(titleText(t.statusPickerTitle(), this, 20));

    auto *textRow = new QHBoxLayout;
    _emojiButton = new QPushButton(this);
    _emojiButton->setObjectName(QStringLiteral("status-emoji"));
    _emojiButton->setToolTip(t.statusPickerEmoji());
    _emojiButton->setFixedSize(44, 44);
    _emojiButton->setFlat(true);
    textRow->addWidget(_emojiButton);
    _text = new QLineEdit(this);
    _text->setObjectName(QStringLiteral("status-text"));
    _text->setPlaceholderText(t.statusPickerHint());
    // The limit holds for setText as well, so a loaded status or a preset's text is also cut at
    // 100 characters.
    _text->setMaxLength(100);
    _text->setMinimumHeight(40);
    textRow->addWidget(_text, 1);
    _clearText = new QPushButton(QStringLiteral("✕"), this);
    _clearText->setObjectName(QStringLiteral("status-text-clear"));
    _clearText->setToolTip(t.statusMenuClear());
    _clearText->setFlat(true);
    _clearText->setFixedSize(36, 36);
    textRow->addWidget(_clearText);
    column->addLayout(textRow);

    _suggestions = new QWidget(this);
    auto *suggestions = new QVBoxLayout(_suggestions);
    suggestions->setContentsMargins(0, 0, 0, 0);
    suggestions->setSpacing(0);
    suggestions->addWidget(bodyText(t.statusPickerSuggestions(), _suggestions, false, true));
    const AppFormats formats = AppFormats::of(this);
    for (StatusPreset preset : kPresets) {
        const StatusPresetInfo info = presetInfo(preset);
        // A preset with a fixed length shows that length; the others show the name of their
        // clear-after choice.
        const QString second =
            info.duration ? formats.duration(*info.duration) : t.statusClearAfter(valueName(info.clearAfter));
        auto *row = new QPushButton(
            info.emoji + QStringLiteral("   ") + t.statusPreset(valueName(preset)) + QStringLiteral("  ·  ") + second,
            _suggestions);
        row->setObjectName(QStringLiteral("status-preset-") + valueName(preset));
        row->setFlat(true);
        setKitLook(row, "left-aligned");
        connect(row, &QPushButton::clicked, this, [this, preset] { applyPreset(preset); });
        suggestions->addWidget(row);
    }
    column->addWidget(_suggestions);

    _pauseTooBox = new QCheckBox(t.statusPickerPauseToo(), this);
    _pauseTooBox->setObjectName(QStringLiteral("status-pause-too"));
    // refresh sets this box from _pauseToo. The signal then writes the same value back, so the two
    // don't chase each other.
    connect(_pauseTooBox, &QCheckBox::toggled, this, [this](bool on) { _pauseToo = on; });
    column->addWidget(_pauseTooBox);

    column->addWidget(bodyText(t.statusPickerAvailability(), this, false, true));
    auto *segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("status-availability"));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    _availabilityGroup = new QButtonGroup(this);
    for (PickerAvailability a : {PickerAvailability::automatic, PickerAvailability::active, PickerAvailability::away,
                                 PickerAvailability::busy}) {
        const QString label = a == PickerAvailability::automatic ? t.statusAvailabilityAutomatic()
                                                                 : t.statusAvailability(availabilityName(a));
        auto *b = new QPushButton(label, segments);
        b->setObjectName(QStringLiteral("status-availability-") + availabilityName(a));
        b->setCheckable(true);
        b->setProperty("variant", QStringLiteral("segment"));
        // The enum value serves as the button's id. refresh finds the button by it and the click
        // handler turns it back into the enum.
        _availabilityGroup->addButton(b, int(a));
        segmentRow->addWidget(b);
    }
    // idClicked reports the user's clicks and not setChecked, so refresh can select a segment
    // without calling setAvailability again.
    connect(_availabilityGroup, &QButtonGroup::idClicked, this,
            [this](int id) { setAvailability(PickerAvailability(id)); });
    for (QAbstractButton *b : _availabilityGroup->buttons()) setKitLook(b, "segment-square");
    column->addWidget(segments);

    _clearAfterBox = new QComboBox(this);
    _clearAfterBox->setObjectName(QStringLiteral("status-clear-after"));
    _clearAfterBox->setAccessibleName(t.statusPickerClearAfter());
    for (StatusClearAfter after : kClearAfter) {
        _clearAfterBox->addItem(t.statusClearAfter(valueName(after)), int(after));
    }
    // activated fires for the user's choice and not for setCurrentIndex, which refresh calls. It
    // also fires when the current entry is chosen again, so choosing custom twice asks for a time
    // twice.
    connect(_clearAfterBox, &QComboBox::activated, this, [this](int index) {
        const auto after = StatusClearAfter(_clearAfterBox->itemData(index).toInt());
        if (after == StatusClearAfter::custom) {
            // With one hour chosen before, a click on custom puts the box back to one hour. It
            // moves to custom in setCustomTime, and a cancelled question leaves the earlier choice
            // in force.
            refresh();  // the menu shows the previous choice until a time comes back
            askCustom(QPointer<StatusPickerDialog>(this));
        } else {
            setClearAfter(after);
        }
    });
    auto *clearAfterRow = new QHBoxLayout;
    clearAfterRow->addWidget(bodyText(t.statusPickerClearAfter(), this, false, true));
    clearAfterRow->addWidget(_clearAfterBox, 1);
    column->addLayout(clearAfterRow);

    _clearsAtRow = new QWidget(this);
    auto *clearsAtLayout = new QHBoxLayout(_clearsAtRow);
    clearsAtLayout->setContentsMargins(0, 0, 0, 0);
    _clearsAt = bodyText(QString(), _clearsAtRow, false, true);
    _clearsAt->setObjectName(QStringLiteral("status-clears-at"));
    clearsAtLayout->addWidget(_clearsAt, 1);
    auto *edit = new QPushButton(QStringLiteral("✎"), _clearsAtRow);
    edit->setObjectName(QStringLiteral("status-clears-at-edit"));
    edit->setToolTip(t.statusClearAfter(valueName(StatusClearAfter::custom)));
    edit->setFlat(true);
    // Asks again with the present custom time as the starting point.
    connect(edit, &QPushButton::clicked, this, [this] { askCustom(QPointer<StatusPickerDialog>(this)); });
    clearsAtLayout->addWidget(edit);
    column->addWidget(_clearsAtRow);

    _problem = new QLabel(this);
    _problem->setObjectName(QStringLiteral("status-problem"));
    setColorRole(_problem, RolePart::text, ColorRole::error);
    column->addWidget(_problem);
    _banner = new BannerSlot(this);
    column->addWidget(_banner);

    column->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    _clear = textButton(t.statusMenuClear(), this, QStringLiteral("status-clear"));
    _cancel = textButton(t.commonCancel(), this, QStringLiteral("status-cancel"));
    _save = filledButton(t.statusPickerSave(), this, QStringLiteral("status-save"));
    buttons->addWidget(_clear);
    buttons->addWidget(_cancel);
    buttons->addWidget(_save);
    column->addLayout(buttons);

    // textChanged also fires for setText and clear. Methods that set the text together with other
    // fields therefore pass through a refresh with some old fields, and their own refresh at the
    // end puts the form right.
    connect(_text, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(_text, &QLineEdit::returnPressed, this, &StatusPickerDialog::save);
    connect(_clearText, &QPushButton::clicked, this, &StatusPickerDialog::clearText);
    connect(_emojiButton, &QPushButton::clicked, this, [this] { askEmoji(QPointer<StatusPickerDialog>(this)); });
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save, &QPushButton::clicked, this, &StatusPickerDialog::save);
    connect(_clear, &QPushButton::clicked, this, [this] {
        // runClear doesn't test the flag itself, so a click during a running request has to be
        // stopped here.
        if (!_saving) {
            runClear(QPointer<StatusPickerDialog>(this));
        }
    });

    // Placed after the widgets and their connections, because loadOnce writes to the form.
    _settings = _container.listen<std::shared_ptr<MyStatusSettingsController>>(
        myStatusSettingsProvider,
        [this](const std::shared_ptr<MyStatusSettingsController> &c) {
            // Drops the connection to the former controller when the provider hands out a new one.
            disconnect(_settingsChanged);
            _settingsChanged = connect(c.get(), &ControllerBase::changed, this, &StatusPickerDialog::loadOnce);
            loadOnce();
        },
        true);
    setMinimumWidth(420);
    // Brings the form into a consistent state even if the settings have not arrived yet.
    refresh();
    keepTypedFields(this, container, QStringLiteral("status"));
}

// Fills the form from the first settings that have a value. Later changes are ignored, so a reload
// can't overwrite what the user is editing.
void StatusPickerDialog::loadOnce() {
    if (_loaded) {
        return;
    }
    const AsyncValue<MyStatusSettings> state = _container.read(myStatusSettingsProvider)->state();
    // Still loading or failed: _loaded stays false and the next change signal tries again.
    if (!state.value) {
        return;
    }
    _loaded = true;
    const MyStatusSettings &s = *state.value;
    // A status that no longer holds at this moment counts as none, so the form keeps its defaults
    // and the clear button stays hidden.
    if (!s.hasStatusAt(clockOf(_container)())) {
        refresh();
        return;
    }
    _hadStatus = true;
    _text->setText(s.statusText.value_or(QString()));
    _emoji = s.statusEmoji;
    _availability = pickerOf(s.availability);
    // The settings give an end as a point in time and not as the choice that led to it. A status
    // ending at 15:00 therefore opens as custom with 15:00, even if it was saved with another
    // entry.
    if (s.clearsAt) {
        _clearAfter = StatusClearAfter::custom;
        _customTime = s.clearsAt->toLocalTime();
    } else {
        _clearAfter = StatusClearAfter::never;
    }
    refresh();
}

// Writes every field out to the widgets and may run at any time after construction. It sets values
// without starting requests or questions.
void StatusPickerDialog::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    // Trimmed here but not for the clear button below. Text of three spaces leaves the suggestions
    // in view, as nothing real was typed, yet it can be cleared.
    const bool hasText = !_text->text().trimmed().isEmpty();
    const bool hasEmoji = _emoji.has_value();
    _emojiButton->setText(_emoji.value_or(QStringLiteral("☺+")));
    // Starts from the dialog's font each time, so the larger size disappears when the emoji is
    // removed.
    QFont emojiFont = font();
    if (_emoji) emojiFont.setPixelSize(22);
    _emojiButton->setFont(emojiFont);
    _clearText->setVisible(!_text->text().isEmpty() || hasEmoji);
    _suggestions->setVisible(!hasText && !hasEmoji);
    // _preset survives edits of the text, so the offer to pause stays while the user rewords the
    // focusing preset. It goes when another preset is applied or the text is cleared with the
    // button.
    _pauseTooBox->setVisible(_preset == StatusPreset::focusing && (!_text->text().isEmpty() || hasEmoji));
    _pauseTooBox->setChecked(_pauseToo);
    _availabilityGroup->button(int(_availability))->setChecked(true);
    _clearAfterBox->setCurrentIndex(_clearAfterBox->findData(int(_clearAfter)));
    // Custom without a time has nothing to show, so the row stays hidden.
    const bool showTime = _clearAfter == StatusClearAfter::custom && _customTime.has_value();
    _clearsAtRow->setVisible(showTime);
    if (showTime) {
        _clearsAt->setText(
            t.statusPickerClearsAt(statusTime(AppFormats::of(this), *_customTime, clockOf(_container)())));
    }
    _problem->setText(_problemText);
    _problem->setVisible(!_problemText.isEmpty());
    if (_error) {
        const AppLocalizations table = AppLocalizations::of(this);
        _banner->showError(L10nContext(table, &_container).errorText(_error));
    } else {
        _banner->clear();
    }
    // Tied to the status found on loading and not to what is typed now.
    _clear->setVisible(_hadStatus);
    // Locks the form during a request, so its fields can't change under a save that already took
    // its values. Disabling a container also disables the buttons inside it.
    for (QWidget *w :
         {static_cast<QWidget *>(_emojiButton), static_cast<QWidget *>(_text), static_cast<QWidget *>(_clearText),
          _suggestions, static_cast<QWidget *>(_pauseTooBox), static_cast<QWidget *>(_clearAfterBox), _clearsAtRow,
          static_cast<QWidget *>(_clear), static_cast<QWidget *>(_cancel), static_cast<QWidget *>(_save)}) {
        w->setEnabled(!_saving);
    }
    for (QAbstractButton *b : _availabilityGroup->buttons()) {
        b->setEnabled(!_saving);
    }
}

// Overwrites the fields with the preset's values; a choice made before it in the same form is
// lost.
void StatusPickerDialog::applyPreset(StatusPreset preset) {
    const StatusPresetInfo info = presetInfo(preset);
    const AppLocalizations t = AppLocalizations::of(this);
    _preset = preset;
    _emoji = info.emoji;
    _text->setText(t.statusPreset(valueName(preset)));
    _availability = pickerOf(info.availability);
    _clearAfter = info.clearAfter;
    // The end is fixed at the click and not at saving: a duration of 1800 seconds clicked at 14:00
    // gives 14:30, even if the user saves at 14:10. Without a duration an older custom time is
    // dropped.
    _customTime =
        info.duration ? std::optional<QDateTime>(clockOf(_container)().addSecs(info.duration->count())) : std::nullopt;
    // Ticked in advance for focusing and reset for the others, so a tick from an earlier preset
    // can't linger unseen.
    _pauseToo = preset == StatusPreset::focusing;
    _problemText.clear();
    refresh();
}

// _customTime is kept, so a later custom question starts from it; refresh hides it while another
// entry is chosen.
void StatusPickerDialog::setClearAfter(StatusClearAfter after) {
    _clearAfter = after;
    _problemText.clear();
    refresh();
}

void StatusPickerDialog::setCustomTime(std::optional<QDateTime> time) {
    _clearAfter = StatusClearAfter::custom;
    _customTime = std::move(time);
    _problemText.clear();
    refresh();
}

void StatusPickerDialog::setAvailability(PickerAvailability availability) {
    _availability = availability;
    refresh();
}

// Empties the text, the emoji and what came with a preset. The availability and the clear-after
// choice stay.
void StatusPickerDialog::clearText() {
    _text->clear();
    _emoji.reset();
    _preset.reset();
    _pauseToo = false;
    refresh();
}

// Static with a QPointer, because the dialog can be closed while the question is open. The pointer
// must be valid on entry, as it is used before the first wait.
QCoro::Task<void> StatusPickerDialog::askCustom(QPointer<StatusPickerDialog> self) {
    const DateTimeQuestion ask = self->_container.read(dateTimeQuestionProvider);
    // The bound is 366 days, 31622400 seconds, and limits the days on offer. runSave makes the
    // exact check against kYearSecs.
    auto asking = ask(self, clockOf(self->_container)(), 366 * 86400, self->_customTime);
    const std::optional<QDateTime> time = co_await std::move(asking);
    if (time && self) {
        self->setCustomTime(time);
    }
}

QCoro::Task<void> StatusPickerDialog::askEmoji(QPointer<StatusPickerDialog> self) {
    const EmojiQuestion ask = self->_container.read(emojiQuestionProvider);
    auto asking = ask(self);
    const std::optional<QString> emoji = co_await std::move(asking);
    if (emoji && self) {
        self->_emoji = emoji;
        self->refresh();
    }
}

void StatusPickerDialog::save() {
    // Enter in the text field and the save button both lead here; the flag turns a second call
    // during a request into a no-op.
    if (_saving) {
        return;
    }
    runSave(QPointer<StatusPickerDialog>(this));
}

// Checks the form, locks it, sends the status and then the pause if one was asked for. What is
// needed after the first wait is copied into locals, since the dialog may be gone by then.
QCoro::Task<void> StatusPickerDialog::runSave(QPointer<StatusPickerDialog> self) {
    const QDateTime now = clockOf(self->_container)();
    const QString text = self->_text->text().trimmed();
    const std::optional<ManualAvailability> availability = manualOf(self->_availability);
    // With no text, no emoji and automatic availability there is nothing that could end, so a
    // chosen end time is dropped and the request carries empty values.
    const bool nothing = text.isEmpty() && !self->_emoji && !availability;
    std::optional<QDateTime> clearsAt;
    if (!nothing) {
        clearsAt = clearTimeFor(self->_clearAfter, now, AppFormats::of(self).firstDayOfWeek(), self->_customTime);
    }
    const AppLocalizations t = AppLocalizations::of(self);
    // A custom time can pass while the dialog stays open: 14:30 chosen at 14:00 is refused when
    // saved at 14:35. Both checks come before _saving is set, so the form stays editable.
    if (clearsAt && *clearsAt <= now) {
        self->_problemText = t.statusErrorPast();
        self->refresh();
        co_return;
    }
    // A time exactly kYearSecs ahead is still accepted.
    if (clearsAt && now.secsTo(*clearsAt) > kYearSecs) {
        self->_problemText = t.statusErrorStatusTooFar();
        self->refresh();
        co_return;
    }
    self->_saving = true;
    self->_error = nullptr;
    self->_problemText.clear();
    self->refresh();
    std::shared_ptr<StatusActions> actions = self->_container.read(statusActionsProvider);
    // The focusing test is repeated because the tick alone says nothing about whether its box was
    // on show.
    const bool pause = self->_pauseToo && self->_preset == StatusPreset::focusing && !nothing;
    const std::optional<QString> emoji = self->_emoji;
    try {
        const std::optional<QString> sentText = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        // The status goes first; if it fails, the exception skips the pause.
        co_await actions->setStatus(availability, sentText, emoji, clearsAt);
        if (pause) {
            const QDateTime latest = now.addSecs(kPauseMaxSecs);
            // The pause ends with the status. One without an end gets kPauseWithoutEndSecs, and an
            // end beyond kPauseMaxSecs is cut to that limit instead of being refused.
            QDateTime until = clearsAt.value_or(now.addSecs(kPauseWithoutEndSecs));
            if (until > latest) {
                until = latest;
            }
            co_await actions->pause(until);
        }
        // The requests run to their end without the dialog; it is closed here if it still exists.
        if (self) {
            self->accept();
        }
    } catch (...) {
        if (self) {
            // Unlocks the form with the entries untouched, so the user can try again below the
            // error banner.
            self->_saving = false;
            self->_error = std::current_exception();
            self->refresh();
        }
    }
}

// Works like runSave without the checks: it locks the form, closes it on success and unlocks it
// with the error on failure.
QCoro::Task<void> StatusPickerDialog::runClear(QPointer<StatusPickerDialog> self) {
    self->_saving = true;
    self->_error = nullptr;
    self->refresh();
    std::shared_ptr<StatusActions> actions = self->_container.read(statusActionsProvider);
    try {
        co_await actions->clearStatus();
        if (self) {
            self->accept();
        }
    } catch (...) {
        if (self) {
            self->_saving = false;
            self->_error = std::current_exception();
            self->refresh();
        }
    }
}

QCoro::Task<void> showStatusPicker(QWidget *context, ProviderContainer &container) {
    // The dialog is a child of the context's window, which may destroy it during the wait; the
    // QPointer then turns null and the deletion is skipped. Neither context nor container is used
    // after the wait.
    QPointer<StatusPickerDialog> dialog = new StatusPickerDialog(container, context ? context->window() : nullptr);
    dialog->open();
    co_await dialogClosed(dialog.data());
    if (dialog) {
        dialog->deleteLater();
    }
}

// ---- Pause ----------------------------------------------------------------------------

QCoro::Task<std::optional<QDateTime>> pickDndEnd(QWidget *context, ProviderContainer &container) {
    QPointer<QWidget> guard(context);
    const AppLocalizations t = AppLocalizations::of(context);
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("dnd-menu"));
    dialog->setWindowTitle(t.statusDndPause());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->addWidget(titleText(t.statusDndPause(), dialog, 18));
    auto answer = std::make_shared<std::optional<DndDuration>>();
    for (DndDuration d : kDndChoices) {
        // The same value name picks the label and forms the object name.
        auto *option = new QPushButton(t.statusDndFor(valueName(d)), dialog);
        option->setObjectName(QStringLiteral("dnd-") + valueName(d));
        option->setFlat(true);
        setKitLook(option, "left-aligned");
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, answer, d] {
            *answer = d;
            dialog->accept();
        });
        column->addWidget(option);
    }
    auto asking = finishedWith<DndDuration>(dialog, answer);
    const std::optional<DndDuration> choice = co_await std::move(asking);
    // The context is needed again for the time question and the toasts, so the flow stops once it
    // has gone.
    if (!choice || !guard) {
        co_return std::nullopt;
    }
    // Read after the choice and not when the menu opened: half an hour chosen at 14:05 counts from
    // 14:05, however long the menu had been open.
    const QDateTime now = clockOf(container)();
    if (*choice != DndDuration::custom) {
        co_return dndUntilFor(*choice, now);
    }
    const DateTimeQuestion ask = container.read(dateTimeQuestionProvider);
    // No initial time is passed, so pickDateTime starts one hour from now.
    auto picking = ask(guard, now, StatusPickerDialog::kPauseMaxSecs, std::nullopt);
    const std::optional<QDateTime> time = co_await std::move(picking);
    if (!time || !guard) {
        co_return std::nullopt;
    }
    // The calendar allows any hour of today, so a time that has already passed is caught here.
    if (*time <= now) {
        showToast(guard, t.statusErrorPast());
        co_return std::nullopt;
    }
    // Also a matter of whole days: on the last day offered, an hour later than the present one is
    // over the limit. The limit itself is accepted.
    if (now.secsTo(*time) > StatusPickerDialog::kPauseMaxSecs) {
        showToast(guard, t.statusErrorDndTooFar());
        co_return std::nullopt;
    }
    co_return time;
}

}  // namespace vantery
