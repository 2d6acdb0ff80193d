/*
 * Builds the schedule's dialogs: two editors, a details window and a delete confirmation, run as
 * coroutines that finish once their dialog has closed. Both editors share one frame. A save
 * gathers the fields into a draft, checks it, and hands it to a write coroutine that goes through
 * the schedule controller; the dialog is accepted only after that write succeeds, while a failure
 * is shown in its banner and leaves it open. The details window records which button was pressed,
 * closes, and only then leads on to an editor or a confirmation. Dialogs and the calling widget
 * are held as QPointer because a wait can outlast them.
 */
#include "vantery/features/schedule/presentation/schedule_dialogs.h"

#include <QtCore/QStringListModel>
#include <QtCore/QTimeZone>
#include <QtGui/QPainter>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/device/time_zone_source.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/time/calendar_dates.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/time_zones/device_time_zone.h"
#include "vantery/core/time_zones/time_zones.h"
#include "vantery/core/time_zones/zoned_time.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/shown_text_paint.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/schedule/application/schedule_state.h"
#include "vantery/features/schedule/application/schedule_texts.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::schedule {

namespace {

// Both editors put their fields in a column of this fixed width, so the dialog can grow for a
// scroll bar without the fields changing width.
constexpr int kEditorWidth = 420;
constexpr int kDetailsWidth = 380;
// The popup never gets more names than this, however short the typed text is; a single typed
// letter can match far more zones.
constexpr int kSuggestions = 50;

// The day comes from the container's clock, falling back to the system clock when the provider
// holds an empty function. It is the device's local day: 23:30 UTC on 4 March is already 5 March
// at UTC+1. The date is rebuilt with calendarDate, the same form the editors use when they read
// their date fields into a draft.
QDate todayOf(ProviderContainer &container) {
    const NowFn now = container.read(clockProvider);
    const QDate local = (now ? now() : systemNow()).toLocalTime().date();
    return calendarDate(local.year(), local.month(), local.day());
}

// Both arguments are used at once, so after a wait the caller must first check that the widget
// still lives.
QString errorTextOf(QWidget *w, ProviderContainer &container, const std::exception_ptr &error) {
    const AppLocalizations l10n = AppLocalizations::of(w);
    return L10nContext(l10n, &container).errorText(error);
}

// Names are plain text wherever they are shown, never rich text.
QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The range is set before the value, so the value is held to 2000 through the first day of 2100.
// An invalid date is ignored by the field, which lets a caller pass QDate() and set the real value
// later, as the optional last day does.
QDateEdit *dateField(const QString &key, QDate value, QWidget *parent) {
    auto *edit = new QDateEdit(parent);
    edit->setObjectName(key);
    edit->setCalendarPopup(true);
    edit->setDateRange(QDate(2000, 1, 1), QDate(2100, 1, 1));
    edit->setDisplayFormat(QStringLiteral("ddd d MMM yyyy"));
    edit->setMinimumWidth(150);
    edit->setDate(value);
    return edit;
}

// The field shows hours and minutes only, which is all a WallTime is given when the draft is read
// back.
QTimeEdit *timeField(const QString &key, const WallTime &value, QWidget *parent) {
    auto *edit = new QTimeEdit(QTime(value.hour, value.minute), parent);
    edit->setObjectName(key);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    return edit;
}

QWidget *labelled(const QString &label, QWidget *field, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *caption = new QLabel(label, box);
    QFont f = caption->font();
    f.setPixelSize(12);
    caption->setFont(f);
    column->addWidget(caption);
    column->addWidget(field);
    // The caption is the field's name to a reader too.
    caption->setBuddy(field);
    // A name the field already carries wins over the caption, so set a more specific one before
    // calling this.
    if (field->accessibleName().isEmpty()) field->setAccessibleName(label);
    return box;
}

// The frame of both editors: a title, a banner slot, a scrolled column 420 wide, and the two actions.
struct Editor {
    // The dialog owns the banner, column and buttons below, which are plain pointers. Copies of
    // this struct live on in click handlers and write coroutines, so after a wait test this
    // pointer first; if it is null, the others dangle.
    QPointer<QDialog> dialog;
    BannerSlot *banner = nullptr;
    QVBoxLayout *column = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *save = nullptr;
};

// Cancel is wired here, save is not: each editor connects its own handler to the returned save
// button. The caller adds its fields to `column`, with the column's parent widget as their parent,
// then calls fitEditor once they are all in place.
Editor makeEditor(QWidget *context, const QString &key, const QString &title, const QString &saveKey) {
    Editor e;
    e.dialog = new QDialog(context ? context->window() : nullptr);
    e.dialog->setObjectName(key);
    e.dialog->setWindowTitle(windowTitleText(title));
    const AppLocalizations t = AppLocalizations::of(context);
    auto *outer = new QVBoxLayout(e.dialog);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->addWidget(titleText(title, e.dialog, 18));
    auto *scroll = new QScrollArea(e.dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    // The fixed width makes long help texts and banners wrap and the column grow downwards, where
    // the scroll area can take it, instead of widening the dialog.
    content->setFixedWidth(kEditorWidth);
    e.column = new QVBoxLayout(content);
    e.column->setContentsMargins(0, 8, 0, 8);
    e.column->setSpacing(10);
    e.banner = new BannerSlot(content);
    e.column->addWidget(e.banner);
    scroll->setWidget(content);
    scroll->setMinimumWidth(kEditorWidth + 8);
    outer->addWidget(scroll, 1);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    e.cancel = textButton(t.commonCancel(), e.dialog, QStringLiteral("cancel"));
    e.save = filledButton(t.statusPickerSave(), e.dialog, saveKey);
    // Enter in any field saves.
    e.cancel->setAutoDefault(false);
    e.save->setDefault(true);
    actions->addWidget(e.cancel);
    actions->addWidget(e.save);
    outer->addLayout(actions);
    QObject::connect(e.cancel, &QPushButton::clicked, e.dialog.data(), &QDialog::reject);
    return e;
}

// The editor as tall as its content needs, within reason; it scrolls beyond that.
void fitEditor(const Editor &e) {
    // Call this after the last field is added, since the size is measured here once. Content that
    // hints at 400 gives a minimum height of 404 and needs no scrolling; content that hints at 700
    // stops at 560 and scrolls.
    QWidget *content = e.column->parentWidget();
    content->adjustSize();
    // A scroll area puts its widget inside a viewport, so the area itself is the grandparent of
    // the content, not its parent.
    auto *scroll = qobject_cast<QScrollArea *>(content->parentWidget() ? content->parentWidget()->parentWidget() : nullptr);
    if (!scroll) return;
    // Room for the vertical bar is reserved even when it is hidden; otherwise its appearance would
    // cover part of the 420 wide column and bring up a horizontal bar.
    scroll->setMinimumWidth(content->width() + scroll->verticalScrollBar()->sizeHint().width() + 4);
    scroll->setMinimumHeight(std::min(560, content->sizeHint().height() + 4));
}

// Resolves to true only for an accepted dialog. The dialog is scheduled for deletion before the
// caller resumes, so whatever the caller needs from its fields must have been taken earlier, in a
// click handler.
QCoro::Task<bool> runDialog(QPointer<QDialog> dialog) {
    // open() shows the dialog window-modal and returns at once, without a nested event loop; the
    // coroutine waits for the close instead.
    dialog->open();
    co_await dialogClosed(dialog.data());
    // The parent window can destroy the dialog during the wait. The pointer is then null and the
    // outcome counts as not accepted.
    const bool accepted = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return accepted;
}

// A write of an editor: saving locks both actions, a failure shows in the banner.
struct SaveState {
    // Shared between the click handler, which refuses a second save while it is true, and the
    // write coroutine, which sets and clears it.
    bool saving = false;
};

// The null checks cover a button that was never made, not one that was destroyed. After a wait,
// call this only once the dialog is known to live.
void setSaving(const Editor &e, SaveState &state, bool saving) {
    state.saving = saving;
    if (e.save) e.save->setEnabled(!saving);
    if (e.cancel) e.cancel->setEnabled(!saving);
}

// await-safe: `container` is read after the wait only once `dialog`, a widget within it, says it lives
QCoro::Task<void> saveWorkingHours(Editor e, std::shared_ptr<SaveState> state, ProviderContainer *container,
                                   std::optional<QString> existingId, ScheduleDraft draft) {
    QPointer<QDialog> dialog = e.dialog;
    setSaving(e, *state, true);
    e.banner->clear();
    std::exception_ptr failure;
    try {
        // The read stands inside the try so that a provider that throws ends in the banner like a
        // failed write. The local shared pointer keeps the controller alive until the write has
        // finished.
        std::shared_ptr<ScheduleController> controller = container->read(scheduleControllerProvider);
        // The id decides the kind of write: with one the stored schedule is updated, without one a
        // new schedule is created.
        if (existingId) {
            auto write = controller->updateSchedule(*existingId, draft);
            (void)co_await std::move(write);
        } else {
            auto write = controller->createSchedule(draft);
            (void)co_await std::move(write);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Escape or a closing window can end the dialog while the write is pending, as only the two
    // buttons are locked. From here on the buttons, the banner and the container may be gone, so
    // nothing is touched.
    if (!dialog) co_return;
    setSaving(e, *state, false);
    // A failure unlocks the buttons and leaves the dialog open with the typed values in place, so
    // the user can try again.
    if (failure) {
        e.banner->showError(errorTextOf(dialog, *container, failure));
        co_return;
    }
    // Accepting is what lets runDialog resume with true, so the caller sees success only after the
    // write has gone through.
    dialog->accept();
}

// await-safe: `container` is read after the wait only once `dialog`, a widget within it, says it lives
QCoro::Task<void> saveTimeOff(Editor e, std::shared_ptr<SaveState> state, ProviderContainer *container,
                              std::optional<QString> existingId, HolidayDraft draft, bool orgWide) {
    QPointer<QDialog> dialog = e.dialog;
    setSaving(e, *state, true);
    e.banner->clear();
    std::exception_ptr failure;
    try {
        std::shared_ptr<ScheduleController> controller = container->read(scheduleControllerProvider);
        // `orgWide` matters only for a new entry. An update is sent without it, so editing does
        // not turn time off into a holiday or the reverse.
        if (existingId) {
            auto write = controller->updateHoliday(*existingId, draft);
            (void)co_await std::move(write);
        } else {
            auto write = controller->createHoliday(draft, orgWide);
            (void)co_await std::move(write);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The same rule as for working hours: a closed dialog means no more access to the buttons, the
    // banner or the container.
    if (!dialog) co_return;
    setSaving(e, *state, false);
    if (failure) {
        e.banner->showError(errorTextOf(dialog, *container, failure));
        co_return;
    }
    dialog->accept();
}

// Fills the zone field with the device's zone while it still reads "UTC".
QCoro::Task<void> offerDeviceZone(QPointer<QLineEdit> field, std::shared_ptr<DeviceTimeZoneSource> source) {
    // Without a source the field simply stays at "UTC", which is a valid choice.
    if (!source) co_return;
    auto ask = deviceTimeZone(source);
    const QString zone = co_await std::move(ask);
    // Only while the field still reads "UTC": a zone the user typed stays.
    if (field && field->text() == QLatin1String("UTC")) field->setText(zone);
}

// Makes typed text and zone names comparable: "America/New_York" becomes "america/new york", so
// both "new york" and "New_York" find it. The result is for matching only; the list shows the
// names as they are spelled.
QString searchKey(const QString &text) { return text.toLower().replace(QLatin1Char('_'), QLatin1Char(' ')); }

}  // namespace

// The default is an empty function, meaning there is nothing to offer. Whoever reads this provider
// must test the value before calling it, as showWorkingHoursDialog does.
const Provider<OfferFollowHours> offerFollowHoursProvider(QStringLiteral("offerFollowHoursProvider"),
                                                          [](Ref &) { return OfferFollowHours(); });

// The switch has no default branch, so compilers that warn about unhandled enumerators can point
// here when a problem is added. Until it gets a case, such a value yields an empty string and so a
// banner without words.
QString problemMessage(const AppLocalizations &l10n, ScheduleProblem problem) {
    switch (problem) {
        case ScheduleProblem::noDays:
            return l10n.scheduleProblemNoDays();
        case ScheduleProblem::unknownWeekday:
            return l10n.scheduleProblemUnknownWeekday();
        case ScheduleProblem::endNotAfterStart:
            return l10n.scheduleProblemEndNotAfterStart();
        case ScheduleProblem::lastBeforeFirst:
            return l10n.scheduleProblemLastBeforeFirst();
        case ScheduleProblem::noteTooLong:
            return l10n.scheduleProblemNoteTooLong(kScheduleTextLimit);
        case ScheduleProblem::unknownTimeZone:
            // The zone name is only a sample of the expected spelling for the message, not the
            // name the user typed.
            return l10n.scheduleProblemUnknownTimeZone(QStringLiteral("America/New_York"));
        case ScheduleProblem::noName:
            return l10n.scheduleProblemNoName();
        case ScheduleProblem::nameTooLong:
            return l10n.scheduleProblemNameTooLong(kScheduleTextLimit);
    }
    return {};
}

QStringList timeZoneSuggestions(const QString &typed) {
    // Built on the first call and kept for the life of the process, since this runs again on each
    // edit of the zone field. UTC is taken out before sorting and put back in front, so it appears
    // once and leads the list.
    static const QStringList sorted = [] {
        QStringList names = TimeZones::names();
        names.removeAll(QStringLiteral("UTC"));
        names.sort();
        names.prepend(QStringLiteral("UTC"));
        return names;
    }();
    const QString key = searchKey(typed.trimmed());
    QStringList out;
    for (const QString &name : sorted) {
        if (out.size() == kSuggestions) break;
        // The match may be anywhere in the name, so "york" finds "America/New_York". An empty key
        // matches everything and gives the first 50 names, starting with UTC.
        if (key.isEmpty() || searchKey(name).contains(key)) out << name;
    }
    return out;
}

// await-safe: `container` is read after a wait only once `context`, a widget within it, says it lives
QCoro::Task<bool> showWorkingHoursDialog(QPointer<QWidget> context, ProviderContainer &container,
                                         std::optional<WorkSchedule> existing) {
    if (!context) co_return false;
    const AppLocalizations t = AppLocalizations::of(context);
    const AppFormats formats = AppFormats::of(context);
    Editor e = makeEditor(context, QStringLiteral("working-hours-dialog"),
                          existing ? t.scheduleHoursEditTitle() : t.scheduleHoursAddTitle(),
                          QStringLiteral("save-schedule"));
    // Fields need this widget as their parent to sit inside the scroll area; the dialog itself
    // holds only the title, the scroll area and the actions.
    QWidget *content = e.column->parentWidget();

    // Days: one chip per weekday in the locale's week order.
    e.column->addWidget(new QLabel(t.scheduleHoursDays(), content));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(4);
    // A new schedule starts with Monday to Friday ticked, counting weekdays as Qt does, from 1 for
    // Monday to 7 for Sunday.
    const QSet<int> initialDays = existing ? existing->weekdays : QSet<int>{1, 2, 3, 4, 5};
    QList<QToolButton *> chipButtons;
    for (int day : formats.weekdays()) {
        auto *chip = new QToolButton(content);
        chip->setObjectName(QStringLiteral("weekday-") + QString::number(day));
        chip->setCheckable(true);
        chip->setChecked(initialDays.contains(day));
        chip->setText(formats.weekdayShort(day));
        chip->setToolTip(QLocale().standaloneDayName(day, QLocale::LongFormat));
        chip->setAccessibleName(chip->toolTip());
        // The number travels with the chip because the chips follow the locale's order: in a week
        // that starts on Sunday the first chip still stands for 7, not 1. The save handler reads
        // it back from here.
        chip->setProperty("weekday", day);
        chip->setMinimumWidth(48);
        setKitLook(chip, "toggle-chip");
        chips->addWidget(chip);
        chipButtons << chip;
    }
    chips->addStretch(1);
    e.column->addLayout(chips);

    auto *times = new QHBoxLayout;
    auto *start = timeField(QStringLiteral("start-time"), existing ? existing->start : WallTime{8, 0}, content);
    auto *end = timeField(QStringLiteral("end-time"), existing ? existing->end : WallTime{17, 0}, content);
    times->addWidget(labelled(t.scheduleHoursStart(), start, content));
    times->addWidget(labelled(t.scheduleHoursEnd(), end, content));
    e.column->addLayout(times);

    auto *zone = new QLineEdit(existing ? existing->timeZone : QStringLiteral("UTC"), content);
    fieldNeedNotKeep(zone, "a value: a time zone picked from its suggestions");
    zone->setObjectName(QStringLiteral("time-zone"));
    auto *model = new QStringListModel(timeZoneSuggestions({}), zone);
    auto *completer = new QCompleter(model, zone);
    // The model already holds only the matches. The completer's own filter works by prefix and
    // would drop "America/New_York" for a typed "york", so it is turned off.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setMaxVisibleItems(8);
    zone->setCompleter(completer);
    QObject::connect(zone, &QLineEdit::textEdited, zone, [model, completer](const QString &typed) {
        // This hangs on textEdited, which fires for typing but not for setText, so filling in the
        // device's zone does not open the popup.
        model->setStringList(timeZoneSuggestions(typed));
        completer->complete();
    });
    e.column->addWidget(labelled(t.scheduleTimeZone(), zone, content));
    auto *help = bodyText(t.scheduleHoursZoneHelp(), content, false, true);
    e.column->addWidget(help);
    // Only a new schedule is offered the device's zone; an existing one that says "UTC" was saved
    // that way and keeps it. The task is not awaited, so the dialog opens at once and the zone
    // arrives later, if the field is still there.
    if (!existing) {
        offerDeviceZone(QPointer<QLineEdit>(zone), container.read(deviceTimeZoneSourceProvider));
    }

    auto *dates = new QHBoxLayout;
    const QDate today = todayOf(container);
    auto *first = dateField(QStringLiteral("first-day"), existing ? existing->effectiveFrom : today, content);
    // The last day is optional: the lowest date reads "No end".
    auto *last = dateField(QStringLiteral("last-day"), QDate(), content);
    // The minimum moves one day below the range dateField sets, which makes 31 December 1999 a
    // marker for "no last day". Qt shows the special text exactly when the value equals the
    // minimum, so the marker and the minimum must stay the same date.
    last->setMinimumDate(QDate(1999, 12, 31));
    last->setSpecialValueText(t.scheduleHoursNoLastDay());
    last->setDate(existing && existing->effectiveUntil ? *existing->effectiveUntil : QDate(1999, 12, 31));
    auto *clear = new QToolButton(content);
    clear->setObjectName(QStringLiteral("last-day-clear"));
    clear->setText(QStringLiteral("\u2715"));
    clear->setToolTip(t.settingsStorageClearConfirm());
    clear->setAccessibleName(clear->toolTip());
    // The caption names the row around the field: the field carries it too.
    last->setAccessibleName(t.scheduleHoursLastDay());
    // Going back to the minimum is what clearing means here: the field then shows its special text
    // and the save handler leaves the last day out.
    QObject::connect(clear, &QToolButton::clicked, last, [last] { last->setDate(last->minimumDate()); });
    auto *lastBox = new QWidget(content);
    auto *lastRow = new QHBoxLayout(lastBox);
    lastRow->setContentsMargins(0, 0, 0, 0);
    lastRow->addWidget(last, 1);
    lastRow->addWidget(clear);
    dates->addWidget(labelled(t.scheduleHoursFirstDay(), first, content));
    dates->addWidget(labelled(t.scheduleHoursLastDay(), lastBox, content));
    e.column->addLayout(dates);

    auto *note = new QLineEdit(existing ? existing->note.value_or(QString()) : QString(), content);
    note->setObjectName(QStringLiteral("schedule-note"));
    note->setMaxLength(kScheduleTextLimit);
    e.column->addWidget(labelled(t.scheduleHoursNote(), note, content));

    auto state = std::make_shared<SaveState>();
    ProviderContainer *c = &container;
    // Copied out as a plain id, so the click handler need not hold the whole schedule. An empty
    // value makes the save a create.
    std::optional<QString> existingId = existing ? std::optional<QString>(existing->id) : std::nullopt;
    // The handler captures plain pointers to the fields. That holds because the dialog is the
    // connection's context and also owns the fields, so the connection ends with them.
    QObject::connect(e.save, &QPushButton::clicked, e.dialog.data(), [=] {
        if (state->saving) return;
        ScheduleDraft draft;
        for (QToolButton *chip : chipButtons) {
            if (chip->isChecked()) draft.weekdays.insert(chip->property("weekday").toInt());
        }
        draft.start = WallTime{start->time().hour(), start->time().minute()};
        draft.end = WallTime{end->time().hour(), end->time().minute()};
        draft.timeZone = zone->text().trimmed();
        const QDate f = first->date();
        draft.effectiveFrom = calendarDate(f.year(), f.month(), f.day());
        // With the marker date, effectiveUntil is left unset and the schedule has no end. A real
        // choice such as 30 June 2025 differs from the minimum and is stored.
        if (last->date() != last->minimumDate()) {
            const QDate l = last->date();
            draft.effectiveUntil = calendarDate(l.year(), l.month(), l.day());
        }
        draft.note = note->text();
        // The zone is checked first, so with an unknown zone and no day ticked the user reads
        // about the zone, and about the days on the next try. The name has been trimmed by now, so
        // stray spaces around it do no harm.
        const std::optional<ScheduleProblem> problem =
            TimeZones::isKnown(draft.timeZone) ? draft.validate() : std::optional(ScheduleProblem::unknownTimeZone);
        if (problem) {
            e.banner->showError(problemMessage(AppLocalizations::of(e.dialog), *problem));
            return;
        }
        // The task is not awaited, because the handler is an ordinary function. The coroutine
        // takes its arguments by value and reports through the banner or by accepting the dialog.
        saveWorkingHours(e, state, c, existingId, draft);
    });

    // The key holds the schedule's id, or "new", so text typed for one schedule is not mixed up
    // with that of another or of a new one.
    keepTypedFields(e.dialog, container, QStringLiteral("working-hours.") + (existing ? existing->id : QStringLiteral("new")));
    fitEditor(e);
    auto run = runDialog(e.dialog);
    const bool saved = co_await std::move(run);
    // The context first: a quit closing the dialog lets the container go with the window.
    if (!saved || existing || !context) co_return saved;
    // Reached only after a new schedule was saved and while the calling widget still lives. An
    // edit ends before this point and offers nothing.
    const OfferFollowHours offer = container.read(offerFollowHoursProvider);
    if (offer) {
        auto offering = offer(context, container);
        co_await std::move(offering);
    }
    co_return saved;
}

QCoro::Task<bool> showTimeOffDialog(QPointer<QWidget> context, ProviderContainer &container,
                                    std::optional<Holiday> existing, bool orgWide) {
    if (!context) co_return false;
    const AppLocalizations t = AppLocalizations::of(context);
    // An edited entry is what it is: with a user it is time off, without one a holiday.
    const bool wide = existing ? !existing->userId.has_value() : orgWide;
    const QString title = wide ? (existing ? t.scheduleHolidayEditTitle() : t.scheduleHolidayAddTitle())
                               : (existing ? t.scheduleTimeOffEditTitle() : t.scheduleTimeOffAddTitle());
    Editor e = makeEditor(context, QStringLiteral("time-off-dialog"), title, QStringLiteral("save-time-off"));
    QWidget *content = e.column->parentWidget();
    if (wide) e.column->addWidget(new InfoBanner(t.scheduleHolidayInfo(), content));

    auto *name = new QLineEdit(existing ? existing->name.written() : QString(), content);
    name->setObjectName(QStringLiteral("time-off-name"));
    name->setPlaceholderText(wide ? t.scheduleHolidayNameHint() : t.scheduleTimeOffNameHint());
    name->setMaxLength(kScheduleTextLimit);
    e.column->addWidget(labelled(t.scheduleTimeOffName(), name, content));

    const QDate today = todayOf(container);
    auto *dates = new QHBoxLayout;
    auto *first = dateField(QStringLiteral("time-off-first"), existing ? existing->startsOn : today, content);
    // A new entry covers a single day at first: the last day takes its value from the first field.
    auto *last = dateField(QStringLiteral("time-off-last"), existing ? existing->endsOn : first->date(), content);
    // A first day after the last moves the last day along; the last day never moves the first.
    QObject::connect(first, &QDateEdit::dateChanged, last, [last](QDate d) {
        // With 10 to 12 March shown, moving the first day to the 14th moves the last day to the
        // 14th too, while moving it to the 11th changes nothing else. A last day picked before the
        // first is left as it is for the draft's check on save.
        if (d > last->date()) last->setDate(d);
    });
    dates->addWidget(labelled(t.scheduleTimeOffFirstDay(), first, content));
    dates->addWidget(labelled(t.scheduleTimeOffLastDay(), last, content));
    e.column->addLayout(dates);

    auto state = std::make_shared<SaveState>();
    ProviderContainer *c = &container;
    std::optional<QString> existingId = existing ? std::optional<QString>(existing->id) : std::nullopt;
    auto save = [=] {
        // One Enter in the name field can arrive twice, through returnPressed and through the
        // dialog's default button. The first starts the write, which sets this flag straight away,
        // so the second does not send the entry again.
        if (state->saving) return;
        const QDate f = first->date();
        const QDate l = last->date();
        HolidayDraft draft{name->text(), calendarDate(f.year(), f.month(), f.day()),
                           calendarDate(l.year(), l.month(), l.day())};
        if (const auto problem = draft.validate()) {
            e.banner->showError(problemMessage(AppLocalizations::of(e.dialog), *problem));
            return;
        }
        // `wide` goes along instead of `orgWide`, so the write agrees with the title and hints the
        // dialog has shown.
        saveTimeOff(e, state, c, existingId, draft, wide);
    };
    QObject::connect(e.save, &QPushButton::clicked, e.dialog.data(), save);
    QObject::connect(name, &QLineEdit::returnPressed, e.dialog.data(), save);
    name->setFocus();

    // A new holiday and new time off have separate keys, so text begun for one does not turn up in
    // the other.
    keepTypedFields(e.dialog, container, QStringLiteral("time-off.") + (existing ? existing->id : wide ? QStringLiteral("new-holiday") : QStringLiteral("new")));
    fitEditor(e);
    auto run = runDialog(e.dialog);
    const bool saved = co_await std::move(run);
    co_return saved;
}

namespace {

// A detail line's icon, painted: a reader hears the line's text, not the glyph's name read as
// a word of it (a label would be read as "calendar" or "beach with umbrella").
class DetailLineGlyph final : public QWidget {
public:
    DetailLineGlyph(QString glyph, QWidget *parent) : QWidget(parent), _glyph(std::move(glyph)) {
        // The fixed width lets the texts of all lines start at the same x, however wide each glyph
        // is drawn.
        setFixedWidth(22);
        setMinimumHeight(fontMetrics().height());
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        // Drawn at the top, so beside a text that wraps the glyph stays level with the first line.
        p.drawText(rect(), Qt::AlignTop | Qt::AlignHCenter, _glyph);
    }

private:
    QString _glyph;
};

// A line of the details: an icon's worth of space, then the text as plain text.
QWidget *detailLine(const QString &glyph, const QString &text, const QString &key, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addWidget(new DetailLineGlyph(glyph, row));
    auto *label = plainLabel(text, row);
    label->setObjectName(key + QStringLiteral("-text"));
    layout->addWidget(label, 1);
    return row;
}

}  // namespace

// await-safe: `container` is read after the wait only once `context`, a widget within it, says it lives
QCoro::Task<void> showScheduleEventDetails(QPointer<QWidget> context, ProviderContainer &container,
                                           ScheduleEvent event, NameOf nameOf) {
    if (!context) co_return;
    const AppLocalizations t = AppLocalizations::of(context);
    const AppFormats formats = AppFormats::of(context);
    const ScheduleFormats sf(formats);
    // Without permissions in the provider, both checks below come out false and the window offers
    // nothing but Close.
    const std::optional<SchedulePermissions> permissions = container.read(schedulePermissionsProvider);
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("event-details"));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto *body = new QWidget(dialog);
    body->setFixedWidth(kDetailsWidth);
    auto *lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    bool mayChange = false;
    QString title;
    if (event.holiday) {
        const Holiday &h = *event.holiday;
        title = memberLine(h.name, t.scheduleHolidayUntitled(), kLongestShownColumns);
        mayChange = permissions && permissions->canEditHoliday(h);
        lines->addWidget(detailLine(QStringLiteral("\U0001F4C5"),
                                    formats.dateRange(dateTimeOf(h.startsOn), dateTimeOf(h.endsOn)),
                                    QStringLiteral("details-dates"), body));
        if (h.userId) {
            lines->addWidget(detailLine(QStringLiteral("\U0001F3D6"), t.scheduleDetailsTimeOff(isolatedName(nameOf(*h.userId))),
                                        QStringLiteral("details-kind"), body));
        } else {
            lines->addWidget(detailLine(QStringLiteral("\U0001F389"), t.scheduleDetailsHoliday(),
                                        QStringLiteral("details-kind"), body));
        }
        if (h.dayCount() > 1) {
            // Counted as plain 24 hour days, so a clock change inside the period does not alter
            // the length: 3 days are 72 hours, or 259,200,000,000 microseconds.
            const auto days = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::hours(24) * h.dayCount());
            lines->addWidget(detailLine(QStringLiteral("\u23F3"), formats.duration(days),
                                        QStringLiteral("details-duration"), body));
        }
    } else if (event.shift) {
        const ShiftOccurrence &s = *event.shift;
        title = nameOf(s.schedule.userId);
        mayChange = permissions && permissions->canEditSchedule(s.schedule);
        // The date is the device's local day of the start, so a shift that runs past midnight is
        // listed under the day it begins.
        lines->addWidget(detailLine(QStringLiteral("\U0001F4C5"), formats.dateWithWeekday(s.start.toLocalTime()),
                                    QStringLiteral("details-date"), body));
        lines->addWidget(detailLine(QStringLiteral("\U0001F552"), t.scheduleDetailsLocalTimes(sf.localSpan(s)),
                                    QStringLiteral("details-local"), body));
        // The zone line only when the schedule's offset differs from the device's at that instant.
        if (const auto zone = TimeZones::find(s.schedule.timeZone)) {
            const int theirs = zone->offsetFromUtc(s.start);
            const int mine = s.start.toLocalTime().offsetFromUtc();
            // Offsets are compared, not names: a schedule in Paris seen from Berlin gets no extra
            // line. One in New York seen from Berlin does: in January a start at 14:00 UTC reads
            // 15:00 locally and 09:00 in the schedule's zone. As the offset is taken at this
            // start, the line can show for some occurrences of a schedule and not for others.
            if (theirs != mine) {
                const QString span = sf.wallSpan(zonedWallTime(*zone, s.start), zonedWallTime(*zone, s.end));
                lines->addWidget(detailLine(
                    QStringLiteral("\U0001F310"),
                    t.scheduleDetailsZoneTimes(span, zoneAbbreviation(*zone, s.start), s.schedule.timeZone),
                    QStringLiteral("details-zone"), body));
            }
        }
        lines->addWidget(detailLine(QStringLiteral("\U0001F501"), sf.scheduleRepeat(s.schedule),
                                    QStringLiteral("details-repeat"), body));
        if (s.schedule.note) {
            lines->addWidget(
                detailLine(QStringLiteral("\U0001F4DD"), *s.schedule.note, QStringLiteral("details-note"), body));
        }
    }
    // A member's name or their holiday's: the desktop lists the window beside the app's own.
    setShownWindowTitle(dialog, memberWindowTitle(t, title, t.scheduleHolidayUntitled()));
    auto *heading = titleText(title, dialog, 18);
    // The title can be a member's name or a typed entry name. A label left to guess the format
    // could render markup in it instead of showing the characters.
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(QStringLiteral("details-title"));
    column->addWidget(heading);
    column->addWidget(body);
    auto *actions = new QHBoxLayout;
    // Shared with the button handlers and read after the dialog is gone. It stays empty when the
    // window is closed in any way other than Edit or Delete.
    auto choice = std::make_shared<QString>();
    if (mayChange) {
        auto *remove = textButton(t.schedulePanelRowDelete(), dialog, QStringLiteral("event-delete"));
        remove->setProperty("variant", QStringLiteral("danger"));
        auto *edit = textButton(t.schedulePanelRowEdit(), dialog, QStringLiteral("event-edit"));
        QObject::connect(remove, &QPushButton::clicked, dialog, [dialog, choice] {
            *choice = QStringLiteral("delete");
            // The choice is stored before accepting, since accepting is what ends the wait below.
            dialog->accept();
        });
        QObject::connect(edit, &QPushButton::clicked, dialog, [dialog, choice] {
            *choice = QStringLiteral("edit");
            dialog->accept();
        });
        actions->addWidget(remove);
        actions->addStretch(1);
        actions->addWidget(edit);
    } else {
        actions->addStretch(1);
    }
    auto *close = filledButton(t.commonClose(), dialog, QStringLiteral("event-close"));
    QObject::connect(close, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    actions->addWidget(close);
    column->addLayout(actions);

    auto run = runDialog(dialog);
    (void)co_await std::move(run);
    // An empty choice means the window was merely closed. The context is checked as well, because
    // the next dialog needs it as its parent and the container is used again.
    if (!context || choice->isEmpty()) co_return;
    if (*choice == QLatin1String("edit")) {
        if (event.shift) {
            auto next = showWorkingHoursDialog(context, container, event.shift->schedule);
            (void)co_await std::move(next);
        } else if (event.holiday) {
            // The false has no effect here: for an existing entry the dialog decides by its user
            // whether it is time off or a holiday.
            auto next = showTimeOffDialog(context, container, event.holiday, false);
            (void)co_await std::move(next);
        }
    } else if (event.shift) {
        auto next = confirmDeleteSchedule(context, container, event.shift->schedule);
        (void)co_await std::move(next);
    } else if (event.holiday) {
        auto next = confirmDeleteHoliday(context, container, *event.holiday);
        (void)co_await std::move(next);
    }
}

namespace {

// The write comes as a function, not as a task, because a QCoro task starts running as soon as it
// is created. Passing a ready task would delete the entry before the user had answered. The result
// is true only when the user confirmed and the write succeeded.
QCoro::Task<bool> confirmDelete(QPointer<QWidget> context, QString title, QString message, std::function<QCoro::Task<void>()> write) {
    if (!context) co_return false;
    const AppLocalizations t = AppLocalizations::of(context);
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("confirm-delete-dialog"));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto *heading = titleText(title, dialog, 18);
    column->addWidget(heading);
    // The message can contain an entry's name, so it goes through the plain text label; the
    // heading is the app's own wording.
    column->addWidget(plainLabel(message, dialog));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = textButton(t.commonCancel(), dialog, QStringLiteral("confirm-cancel"));
    auto *remove = filledButton(t.schedulePanelRowDelete(), dialog, QStringLiteral("confirm-delete"));
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(remove, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    actions->addWidget(cancel);
    actions->addWidget(remove);
    column->addLayout(actions);
    auto run = runDialog(dialog);
    const bool confirmed = co_await std::move(run);
    if (!confirmed) co_return false;
    std::exception_ptr failure;
    try {
        auto task = write();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // The confirmation has already closed, so the error appears as a toast over the calling
    // widget, or nowhere if that is gone. False covers both a refusal and a failed write.
    if (failure) {
        if (context) showErrorToast(context, failure);
        co_return false;
    }
    co_return true;
}

// A free function with by-value parameters: the id is copied into the coroutine's own frame. A
// lambda that was itself the coroutine would read its captures from the lambda object, which must
// then outlive the wait.
QCoro::Task<void> deleteScheduleWrite(ProviderContainer *container, QString id) {
    auto task = container->read(scheduleControllerProvider)->deleteSchedule(id);
    co_await std::move(task);
}

QCoro::Task<void> deleteHolidayWrite(ProviderContainer *container, QString id) {
    auto task = container->read(scheduleControllerProvider)->deleteHoliday(id);
    co_await std::move(task);
}

}  // namespace

QCoro::Task<bool> confirmDeleteSchedule(QPointer<QWidget> context, ProviderContainer &container,
                                        WorkSchedule schedule) {
    if (!context) co_return false;
    const AppLocalizations t = AppLocalizations::of(context);
    const AppFormats formats = AppFormats::of(context);
    const QString message = t.scheduleDeleteHoursMessage(ScheduleFormats(formats).scheduleSummary(schedule),
                                                          schedule.timeZone);
    ProviderContainer *c = &container;
    const QString id = schedule.id;
    // This lambda is not a coroutine; it only calls one and returns its task, so nothing reads its
    // captures once the call has returned.
    std::function<QCoro::Task<void>()> write = [c, id] { return deleteScheduleWrite(c, id); };
    auto task = confirmDelete(context, t.scheduleDeleteHoursTitle(), message, write);
    const bool done = co_await std::move(task);
    co_return done;
}

QCoro::Task<bool> confirmDeleteHoliday(QPointer<QWidget> context, ProviderContainer &container, Holiday holiday) {
    if (!context) co_return false;
    const AppLocalizations t = AppLocalizations::of(context);
    const AppFormats formats = AppFormats::of(context);
    const QString message =
        t.scheduleDeleteTimeOffMessage(isolatedName(holiday.name.written(), t.scheduleHolidayUntitled()),
                                       formats.dateRange(dateTimeOf(holiday.startsOn), dateTimeOf(holiday.endsOn)));
    ProviderContainer *c = &container;
    const QString id = holiday.id;
    std::function<QCoro::Task<void>()> write = [c, id] { return deleteHolidayWrite(c, id); };
    // The title follows the same split as the editor: an entry with a user is time off, one
    // without is a holiday.
    auto task = confirmDelete(context,
                              holiday.userId ? t.scheduleDeleteTimeOffTitle() : t.scheduleDeleteHolidayTitle(), message,
                              write);
    const bool done = co_await std::move(task);
    co_return done;
}

}  // namespace vantery::schedule
