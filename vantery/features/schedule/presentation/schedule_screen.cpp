/*
 * Connects the toolbar, the side panel and the calendar to the schedule providers. When the
 * calendar reports a new range, onRangeChanged passes it to the controller and queues a sync; sync
 * then reads the providers, builds the visible entries and hands them to the calendar. Provider
 * changes queue the same sync, so several in one turn cost one pass. The calendar asks back for
 * colours, texts and labels through callbacks set in the constructor, which rely on _hues from the
 * latest sync. The first showing picks the view and starts this cycle.
 */
#include "vantery/features/schedule/presentation/schedule_screen.h"

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/duo_strip.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/schedule/application/schedule_state.h"
#include "vantery/features/schedule/application/schedule_texts.h"
#include "vantery/features/schedule/presentation/schedule_dialogs.h"
#include "vantery/features/schedule/presentation/schedule_panel.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::schedule {

namespace {

// Days of entries built on each side of the shown range. With 10 June open in a day view, sync
// covers about 29 April to 23 July, so the calendar holds more than it shows and code that walks
// its events must filter by date.
constexpr int kMarginDays = 42;

// The face is a symbol or a short word, so the tooltip is also set as the accessible name.
QToolButton *iconButton(const QString &text, const QString &tooltip, const QString &key, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setText(text);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    b->setProperty("variant", QStringLiteral("text"));
    return b;
}

// The switch has no default branch, which lets a compiler warn when a view is added without a
// symbol. The empty string covers a value outside the enum.
QString viewGlyph(ScheduleView view) {
    switch (view) {
        case ScheduleView::day:
            return QStringLiteral("\u2630");
        case ScheduleView::week:
            return QStringLiteral("\u25A6");
        case ScheduleView::month:
            return QStringLiteral("\u25A9");
    }
    return {};
}

// A holiday is looked up by its own id, but a shift by the id of its schedule, because many shifts
// are expanded from one stored row. One unsent schedule therefore marks each of its shifts.
std::vector<ScheduleEvent> eventsFor(const ScheduleEntries &entries, const UnsyncedRows &unsynced) {
    const auto syncOf = [&](const QString &id) -> std::optional<ScheduleRowSync> {
        const auto it = unsynced.constFind(id);
        return it == unsynced.constEnd() ? std::nullopt : std::optional<ScheduleRowSync>(*it);
    };
    std::vector<ScheduleEvent> out;
    out.reserve(entries.holidays.size() + entries.shifts.size());
    for (const Holiday &h : entries.holidays) out.push_back(ScheduleEvent::ofHoliday(h, syncOf(h.id)));
    for (const ShiftOccurrence &s : entries.shifts) out.push_back(ScheduleEvent::ofShift(s, syncOf(s.schedule.id)));
    return out;
}

}  // namespace

// Creates each permanent widget once; later calls fill, show or hide them. No view is chosen here,
// because the window's width is needed for that and is read in showEvent.
ScheduleScreen::ScheduleScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("schedule-screen"));
    installLocaleScope(this, container);
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _bar = new ShellAppBar(t.scheduleTitle(), this);
    _bar->addAction(StripAction::icon(
        themedKitIcon(_bar, KitGlyph::refresh, ColorRole::onSurfaceVariant), QStringLiteral("schedule-refresh"),
        t.scheduleRefresh(), [this] { _container.read(scheduleControllerProvider)->reload(); }, _bar));
    const std::optional<SchedulePermissions> permissions = container.read(schedulePermissionsProvider);
    // Unknown permissions count as guest, which selects the wording about one's own schedule.
    const bool guest = !permissions || permissions->role == OrgRole::guest;
    // Kept as a member because updateLayout shows it exactly when the inline panel is hidden.
    _panelAction = StripAction::icon(
        themedKitIcon(_bar, KitGlyph::document, ColorRole::onSurfaceVariant), QStringLiteral("schedule-panel"),
        guest ? t.schedulePanelOpenOwn() : t.schedulePanelOpenTeam(), [this] { openPanelSheet(); }, _bar);
    _bar->addAction(_panelAction);
    column->addWidget(_bar);

    // Toolbar: paging, today, the title, loading, the view choice.
    _toolbar = new QWidget(this);
    _toolbar->setObjectName(QStringLiteral("schedule-toolbar"));
    auto *row = new QHBoxLayout(_toolbar);
    row->setContentsMargins(8, 4, 8, 4);
    auto *previous = iconButton(QStringLiteral("\u2039"), t.schedulePrevious(), QStringLiteral("schedule-previous"),
                                _toolbar);
    auto *next = iconButton(QStringLiteral("\u203A"), t.workCalendarNext(), QStringLiteral("schedule-next"), _toolbar);
    _today = iconButton(t.formatToday(), t.formatToday(), QStringLiteral("schedule-today"), _toolbar);
    _title = new QLabel(_toolbar);
    _title->setObjectName(QStringLiteral("schedule-title"));
    _title->setTextFormat(Qt::PlainText);
    // The ignored width hint lets the title use whatever is left and keeps a long date range from
    // forcing the toolbar wider.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _progress = new ProgressRing(16, 2, _toolbar);
    _progress->hide();
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(_today);
    row->addWidget(_title, 1);
    row->addWidget(_progress);
    _segments = new QWidget(_toolbar);
    _segments->setObjectName(QStringLiteral("schedule-view"));
    auto *segRow = new QHBoxLayout(_segments);
    segRow->setContentsMargins(0, 0, 0, 0);
    segRow->setSpacing(0);
    // A button group is exclusive by default, so checking one view unchecks the previous one.
    auto *group = new QButtonGroup(_segments);
    // The order here has to match the enum's values: setView compares a button's position in
    // _viewButtons with int(view), and the name table below is indexed the same way.
    const std::vector<std::pair<ScheduleView, QString>> views{{ScheduleView::day, t.scheduleViewDay()},
                                                              {ScheduleView::week, t.scheduleViewWeek()},
                                                              {ScheduleView::month, t.scheduleViewMonth()}};
    for (const auto &[view, label] : views) {
        auto *b = new QPushButton(label, _segments);
        static const char *const names[] = {"day", "week", "month"};
        b->setObjectName(QStringLiteral("schedule-view-") + QLatin1String(names[int(view)]));
        b->setCheckable(true);
        group->addButton(b);
        segRow->addWidget(b);
        const ScheduleView v = view;
        // Bound to clicked, not toggled: setView checks the buttons from code, which emits toggled
        // and would call it again.
        connect(b, &QPushButton::clicked, this, [this, v] { setView(v); });
        _viewButtons.push_back(b);
    }
    row->addWidget(_segments);
    _viewMenu = iconButton(viewGlyph(ScheduleView::week), t.scheduleViewMenu(), QStringLiteral("schedule-view-menu"),
                           _toolbar);
    _viewMenu->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(_viewMenu);
    // Filled each time it opens, so the language and the tick on the current view are up to date
    // without anyone having to track them.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        const AppLocalizations l = AppLocalizations::of(this);
        // Removes the entries of the previous opening; actions that the menu itself created are
        // deleted with this call.
        menu->clear();
        QAction *today = menu->addAction(l.formatToday());
        connect(today, &QAction::triggered, this, [this] { _calendar->show(_calendar->view(), QDate::currentDate()); });
        menu->addSeparator();
        const std::vector<std::pair<ScheduleView, QString>> entries{{ScheduleView::day, l.scheduleViewDay()},
                                                                    {ScheduleView::week, l.scheduleViewWeek()},
                                                                    {ScheduleView::month, l.scheduleViewMonth()}};
        for (const auto &[view, label] : entries) {
            QAction *a = menu->addAction(label);
            a->setCheckable(true);
            a->setChecked(view == _calendar->view());
            const ScheduleView v = view;
            connect(a, &QAction::triggered, this, [this, v] { setView(v); });
        }
    });
    _viewMenu->setMenu(menu);
    row->addWidget(_viewMenu);
    column->addWidget(_toolbar);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    // Body: the panel beside the calendar, or the error view.
    _body = new QStackedWidget(this);
    auto *main = new QWidget(_body);
    auto *mainRow = new QHBoxLayout(main);
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    _panel = new SchedulePanel(container, main);
    _panel->setFixedWidth(kPanelWidth);
    mainRow->addWidget(_panel);
    _panelDivider = new QFrame(main);
    static_cast<QFrame *>(_panelDivider)->setFrameShape(QFrame::VLine);
    mainRow->addWidget(_panelDivider);
    _calendar = new ScheduleCalendarView(main);
    mainRow->addWidget(_calendar, 1);
    // Has to be the first page of the stack, since sync returns to index 0 when an error is over.
    _body->addWidget(main);
    column->addWidget(_body, 1);

    // Called while the calendar draws. It reads the theme and _hues at that moment, so new colours
    // need a repaint but no new callback.
    _calendar->setColors([this](const ScheduleEvent &e) -> std::pair<QColor, QColor> {
        const ThemePtr th = AppTheme::of(this);
        if (e.holiday && !e.holiday->userId) {
            return {th->color(ColorRole::tertiaryContainer), th->color(ColorRole::onTertiaryContainer)};
        }
        // The branch above has taken holidays without a user, so the user is present here. An
        // event without a holiday must carry a shift.
        const QString user = e.holiday ? *e.holiday->userId : e.shift->schedule.userId;
        return memberColors(user, th->isDark(), _hues);
    });
    // Organisation holidays are tested first, because both later branches need a person. Only
    // shifts get a second line and a compact line. The accessible name is built from a full
    // sentence, not from the tile's short text, and includes the sync state.
    _calendar->setDescribe([this](const ScheduleEvent &e) {
        const AppFormats f = AppFormats::of(this);
        const AppLocalizations &l = f.l10n();
        ScheduleTileText text;
        QString label;
        if (e.holiday && !e.holiday->userId) {
            text.firstLine = isolatedName(e.holiday->name.written(), l.scheduleHolidayUntitled());
            label = l.scheduleHolidaySemantics(text.firstLine);
        } else if (e.holiday) {
            const QString person = isolatedName(nameOf(*e.holiday->userId));
            const QString what = isolatedName(e.holiday->name.written(), l.scheduleHolidayUntitled());
            text.firstLine = l.scheduleTileTimeOff(person, what);
            label = l.scheduleTimeOffSemantics(person, what);
        } else if (e.shift) {
            const QString person = isolatedName(nameOf(e.shift->schedule.userId));
            const QString span = ScheduleFormats(f).localSpan(*e.shift);
            text.firstLine = person;
            text.secondLine = span;
            text.compactLine = l.scheduleTileShiftCompact(f.compactTime(e.shift->start.toLocalTime()), person);
            label = l.scheduleShiftSemantics(person, span);
        }
        text.accessibleName = scheduleSyncSemantics(l, label, e.sync);
        return text;
    });
    // The callbacks are matched by position. The third and the fifth have the same signature, so
    // swapping the week number's label and its tooltip would still compile.
    _calendar->setLabels(ScheduleCalendarView::Labels{
        [this](int weekday) { return AppFormats::of(this).weekdayShort(weekday); },
        [this](int hour) { return AppFormats::of(this).wallTime(hour, 0); },
        [this](int first, std::optional<int> second) {
            const AppLocalizations l = AppLocalizations::of(this);
            return second ? l.scheduleWeekNumberRange(first, *second) : l.scheduleWeekNumber(first);
        },
        [this](int hidden) { return AppLocalizations::of(this).workCalendarMore(hidden); },
        [this](int first, std::optional<int> second) {
            const AppLocalizations l = AppLocalizations::of(this);
            return second ? l.scheduleWeekNumberRangeTooltip(first, *second) : l.scheduleWeekNumberTooltip(first);
        }});

    connect(previous, &QToolButton::clicked, this, [this] { _calendar->page(-1); });
    connect(next, &QToolButton::clicked, this, [this] { _calendar->page(1); });
    // Keeps the current view and moves only the date, using the local day of the provided clock.
    connect(_today, &QToolButton::clicked, this, [this] {
        const NowFn now = _container.read(clockProvider);
        _calendar->show(_calendar->view(), (now ? now() : systemNow()).toLocalTime().date());
    });
    connect(_calendar, &ScheduleCalendarView::rangeChanged, this, &ScheduleScreen::onRangeChanged);
    connect(_calendar, &ScheduleCalendarView::dayActivated, this, [this](QDate day) { setView(ScheduleView::day, day); });
    // The details can stay open after the screen is gone. The name lookup therefore goes through a
    // guarded pointer and gives an empty string once the screen has been destroyed.
    connect(_calendar, &ScheduleCalendarView::eventActivated, this, [this](const ScheduleEvent &e) {
        QPointer<QWidget> self(this);
        showScheduleEventDetails(self, _container, e, [self](const QString &id) {
            return self ? static_cast<ScheduleScreen *>(self.data())->nameOf(id) : QString();
        });
    });
    connect(_calendar, &ScheduleCalendarView::moreActivated, this, [this](QDate day, QPoint at) {
        // Every event of that day, to open one.
        auto *overlay = new QMenu(this);
        overlay->setObjectName(QStringLiteral("schedule-day-overlay"));
        // popup() returns at once, so no caller is left to delete the menu; it does so itself on
        // closing.
        overlay->setAttribute(Qt::WA_DeleteOnClose);
        const QDateTime from(day, QTime(0, 0), Qt::LocalTime);
        // Midnight of the next date, not 24 hours later, because a day on which the clocks change
        // has 23 or 25 hours.
        const QDateTime until(day.addDays(1), QTime(0, 0), Qt::LocalTime);
        for (const ScheduleEvent &e : _calendar->events()) {
            // The day includes its start and excludes its end. A shift from 22:00 to 06:00 is
            // listed on both days, while one that ends at 00:00 is not listed on the day that
            // begins then.
            if (e.start >= until || e.end <= from) continue;
            // Menu entries are plain text; "&" would become a mnemonic.
            QString name = e.holiday ? memberLine(e.holiday->name, AppLocalizations::of(this).scheduleHolidayUntitled(),
                                                  kLongestShownColumns)
                                     : shownLine(nameOf(e.shift->schedule.userId), kLongestShownColumns);
            QAction *a = overlay->addAction(name.replace(QLatin1Char('&'), QStringLiteral("&&")));
            // Emits the calendar's own signal, so an entry picked here opens its details the same
            // way as a tile. The event is copied, since the calendar's list may be replaced while
            // the menu is open.
            connect(a, &QAction::triggered, this, [this, e] { Q_EMIT _calendar->eventActivated(e); });
        }
        overlay->popup(at);
    });

    // Floats above the calendar and belongs to no layout; updateLayout has to place and raise it.
    _add = new QToolButton(this);
    _add->setObjectName(QStringLiteral("schedule-add"));
    _add->setToolTip(t.agentsCapabilitiesAdd());
    _add->setAccessibleName(t.agentsCapabilitiesAdd());
    // The "+" in the colour over the button's ground of the theme in force, light or dark.
    setThemedKitIcon(_add, KitGlyph::add, ColorRole::onPrimaryContainer, 24);
    _add->setFixedSize(56, 56);
    setKitLook(_add, "round-tonal");
    connect(_add, &QToolButton::clicked, this, &ScheduleScreen::openAddMenu);

    auto sync = [this](const auto &) { scheduleSync(); };
    _subs.push_back(container.listen<std::shared_ptr<ScheduleController>>(scheduleControllerProvider, sync));
    _subs.push_back(container.listen<std::shared_ptr<HiddenPeopleController>>(hiddenPeopleProvider, sync));
    // A change of user also decides whether the add button is shown, so this listener updates the
    // layout as well as the entries.
    _subs.push_back(container.listen<std::optional<QString>>(currentUserIdProvider, [this](const auto &) {
        updateLayout();
        scheduleSync();
    }));
    _subs.push_back(container.listen<std::optional<QString>>(currentOrgIdProvider, [this](const auto &) { scheduleSync(); }));
    // Picks up state that was already there before the subscriptions.
    scheduleSync();
    // The week's first day, the title's dates and the hours follow a new language at once.
    followLanguage(this, [this] {
        updateTitle();
        // The explicit this is needed, because the local lambda named sync hides the method. The
        // pass re-reads the first day of the week for the new language.
        this->sync();
        _calendar->update();
        // Updating a scroll area does not repaint its viewport, where the content is drawn, so
        // both are asked.
        _calendar->viewport()->update();
    });
}

// Without an organisation, a loaded directory or an entry for the id, the wording for an unknown
// person is returned. A known name comes back as stored; the tiles and the day menu put it through
// isolatedName or shownLine themselves.
QString ScheduleScreen::nameOf(const QString &userId) const {
    const std::optional<QString> org = _container.read(currentOrgIdProvider);
    const AppLocalizations t = AppLocalizations::of(this);
    if (!org) return t.scheduleUnknownPerson();
    const auto members = scheduleDirectory(_container, *org);
    if (!members || !members->contains(userId)) return t.scheduleUnknownPerson();
    return members->value(userId).displayName;
}

// Qt calls this at each showing, but the start-up part runs once, so returning to the screen keeps
// the view and date the user had chosen.
void ScheduleScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (_started) return;
    _started = true;
    // The first showing decides the view: a week when the window is wide, else a day.
    const NowFn now = _container.read(clockProvider);
    const QDate today = (now ? now() : systemNow()).toLocalTime().date();
    _calendar->setToday(today);
    setView(Breakpoints::isWide(window()->width()) ? ScheduleView::week : ScheduleView::day, today);
    // Comes after setView, so that it scrolls the view just chosen.
    _calendar->scrollToHour(7);
    updateLayout();
}

// Without an explicit day, the switch stays near what is on screen. In the week of 1 to 7 June
// with today being 4 June, the day view opens on 4 June; in the week of 8 to 14 June it opens on
// the first day shown.
void ScheduleScreen::setView(ScheduleView view, std::optional<QDate> day) {
    QDate target;
    if (day) {
        target = *day;
    } else {
        const NowFn now = _container.read(clockProvider);
        const QDateTime current = now ? now() : systemNow();
        // The range's end is exclusive: at exactly rangeEnd() the present moment no longer counts
        // as shown.
        const bool nowShown = current >= _calendar->rangeStart() && current < _calendar->rangeEnd();
        target = nowShown ? current.toLocalTime().date() : _calendar->firstDay();
    }
    _calendar->show(view, target);
    // Also needed when the change did not come from these buttons, for example from the menu or
    // from a day picked in the calendar.
    for (size_t i = 0; i < _viewButtons.size(); ++i) _viewButtons[i]->setChecked(int(i) == int(view));
    _viewMenu->setText(viewGlyph(view));
}

// The controller learns the range first, so that it can supply the entries for it. The queued sync
// meanwhile draws what is already there, and a later state change queues another.
void ScheduleScreen::onRangeChanged() {
    _container.read(scheduleControllerProvider)->showRange(_calendar->rangeStart(), _calendar->rangeEnd());
    updateTitle();
    scheduleSync();
}

void ScheduleScreen::updateTitle() {
    const AppFormats f = AppFormats::of(this);
    const QDateTime start = _calendar->rangeStart();
    // rangeEnd() is the first moment after the range. For a week ending at 00:00 on 8 June, one
    // minute less gives 23:59 on 7 June, and the title names the right last day.
    const QDateTime last = _calendar->rangeEnd().addSecs(-60);
    QString title;
    switch (_calendar->view()) {
        case ScheduleView::month:
            // A month grid can begin and end in neighbouring months, so the middle decides. A grid
            // from 27 April through 7 June has its middle late on 17 May, which gives May; its
            // start would give April.
            title = f.monthYear(start.addSecs(start.secsTo(last) / 2));
            break;
        case ScheduleView::week:
            title = f.dateRange(start, last);
            break;
        case ScheduleView::day:
            title = f.dateWithWeekday(start);
            break;
    }
    _title->setText(title);
}

// Waits for the next event-loop turn and ignores further requests until then. The flag is cleared
// before the pass runs, so a change made during sync is not lost.
void ScheduleScreen::scheduleSync() {
    if (_syncPending) return;
    _syncPending = true;
    QTimer::singleShot(0, this, [this] {
        _syncPending = false;
        this->sync();
    });
}

// Can be called at any time and as often as needed, since it reads all its input again. It ends
// early on a failure without data and while nothing has loaded; the calendar then keeps the events
// it had.
void ScheduleScreen::sync() {
    // Follow the current organisation's directory, so names and visibility refresh.
    const std::optional<QString> org = _container.read(currentOrgIdProvider);
    // Runs only when the organisation differs from the one followed. The old subscriptions are
    // dropped first, so the previous directory no longer triggers syncs.
    if (org != _membersOrg) {
        _memberSubs.clear();
        _membersOrg = org;
        if (org) {
            if (auto sub = followScheduleDirectory(_container, *org, [this] { scheduleSync(); })) {
                _memberSubs.push_back(std::move(*sub));
            }
        }
    }
    const int firstDay = AppFormats::of(this).firstDayOfWeek();
    if (firstDay != _firstDayOfWeek) {
        _firstDayOfWeek = firstDay;
        _calendar->setFirstDayOfWeek(firstDay);
    }
    const AsyncValue<ScheduleData> state = _container.read(scheduleControllerProvider)->state();
    _progress->setVisible(state.isLoading());
    // The error view replaces the calendar only if there is no data at all. When a reload fails
    // but earlier data remains, the calendar stays visible with it.
    if (state.hasError() && !state.value) {
        // One view is kept for as long as the failure lasts. Its callback invalidates the
        // controller's provider, so that loading can start over.
        if (!_error) {
            _error = new ErrorView(state.error, [this] { _container.invalidate(scheduleControllerProvider); }, _body);
            _body->addWidget(_error);
        }
        _body->setCurrentWidget(_error);
        return;
    }
    if (_error) {
        _body->setCurrentIndex(0);
        // Deleted later, not at once, so that a handler of the view that may still be running can
        // finish. The pointer is cleared now, so the next failure creates a new view.
        _error->deleteLater();
        _error = nullptr;
    }
    if (!state.value) return;
    ++_syncs;
    std::optional<MemberMap> members;
    if (org) members = scheduleDirectory(_container, *org);
    // Stored before the events are set, because the colour callback reads it when the calendar
    // draws them.
    _hues = scheduleHues(members, state.value);
    const QSet<QString> hidden = _container.read(hiddenPeopleProvider)->state();
    // A hidden person is left out in any case. While the directory is unknown everyone else is
    // shown, so entries need not wait for it; once it is known, a person who is missing or
    // inactive is left out too.
    const auto visible = [&](const QString &userId) {
        if (hidden.contains(userId)) return false;
        if (!members) return true;
        const auto it = members->constFind(userId);
        return it != members->constEnd() && it->active;
    };
    // The conversion to UTC comes before the margin is added, so each of those days is exactly 24
    // hours, even across a clock change.
    const QDateTime from = _calendar->rangeStart().toUTC().addDays(-kMarginDays);
    const QDateTime until = _calendar->rangeEnd().toUTC().addDays(kMarginDays);
    const ScheduleEntries entries = buildEntries(from, state.value->holidays, visible, state.value->schedules, until);
    _calendar->setEvents(eventsFor(entries, state.value->unsynced));
    updateTitle();
    traceAdd();
}

// The window's width decides about the inline panel. The toolbar also depends on its own width,
// which can be smaller when something else stands beside this screen.
void ScheduleScreen::updateLayout() {
    const int width = window() ? window()->width() : this->width();
    const bool inlinePanel = width >= kInlinePanelWidth;
    _panel->setVisible(inlinePanel);
    _panelDivider->setVisible(inlinePanel);
    // The opposite of the panel's visibility, so there is exactly one way to the panel at each
    // width.
    _panelAction->setVisible(!inlinePanel);
    // In a wide window with an 800 pixel toolbar this is still true: the today button and the view
    // buttons give way to the view menu, which offers the same choices.
    const bool compact = !Breakpoints::isWide(width) || _toolbar->width() < 820;
    _today->setVisible(!compact);
    _segments->setVisible(!compact);
    _viewMenu->setVisible(compact);
    _add->setVisible(_container.read(currentUserIdProvider).has_value());
    // Keeps 24 pixels to the right and bottom edges. On a screen of 1000 by 700, the 56 pixel
    // button lands at 920, 620.
    _add->move(this->width() - _add->width() - 24, this->height() - _add->height() - 24);
    // The button overlaps its sibling, the calendar, and would be covered without this.
    _add->raise();
    traceAdd();
}

// Writes where the controls are, in screen coordinates: one line for the add button, then one for
// each toolbar button shown. All lines of a pass carry the same time, so they can be grouped.
// Nothing is written while the add button is invisible.
void ScheduleScreen::traceAdd() {
    if (!_add->isVisible()) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QPoint at = _add->mapToGlobal(QPoint(0, 0));
    QByteArray out = QStringLiteral("%1 add %2 %3 %4 %5\n")
                         .arg(now)
                         .arg(at.x())
                         .arg(at.y())
                         .arg(_add->width())
                         .arg(_add->height())
                         .toUtf8();
    // The toolbar's paging and view buttons, where they are shown.
    for (QWidget *control : _toolbar->findChildren<QWidget *>()) {
        if (!control->isVisibleTo(this) || !control->objectName().startsWith(QLatin1String("schedule-"))) continue;
        // The title label and the container of the view buttons have names with the same prefix;
        // this check leaves them out. The view buttons themselves are still found, as the search
        // goes through all levels.
        if (!qobject_cast<QAbstractButton *>(control)) continue;
        const QPoint origin = control->mapToGlobal(QPoint(0, 0));
        out += QStringLiteral("%1 control %2 %3 %4 %5 %6\n")
                   .arg(now)
                   .arg(control->objectName())
                   .arg(origin.x())
                   .arg(origin.y())
                   .arg(control->width())
                   .arg(control->height())
                   .toUtf8();
    }
    writeScheduleTrace(out);
}

void ScheduleScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { updateLayout(); });
}

// Works in two steps: a button stores its choice and closes the sheet, and the matching dialog
// opens from the finished signal. The two dialogs are therefore not stacked on each other.
void ScheduleScreen::openAddMenu() {
    const AppLocalizations t = AppLocalizations::of(this);
    const std::optional<SchedulePermissions> permissions = _container.read(schedulePermissionsProvider);
    const bool admin = permissions && (permissions->role == OrgRole::owner || permissions->role == OrgRole::admin);
    QPointer<QDialog> sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("schedule-add-menu"));
    sheet->setWindowTitle(t.agentsCapabilitiesAdd());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 16, 16, 16);
    // Shared between the buttons' handlers and the finished handler, because this function has
    // returned by the time any of them runs. It stays empty if the sheet is dismissed, and then no
    // dialog opens.
    auto choice = std::make_shared<QString>();
    const auto entry = [&](const QString &key, const QString &title, const QString &detail, const QString &result) {
        auto *b = new QPushButton(sheet);
        b->setObjectName(key);
        b->setText(title + QStringLiteral("\n") + detail);
        b->setAccessibleName(title);
        setKitLook(b, "left-aligned");
        // The choice must be stored before accept(), which emits finished, where it is read.
        connect(b, &QPushButton::clicked, sheet.data(), [sheet, choice, result] {
            *choice = result;
            sheet->accept();
        });
        column->addWidget(b);
    };
    entry(QStringLiteral("add-menu-hours"), t.scheduleAddMenuHours(), t.scheduleAddMenuHoursDetail(),
          QStringLiteral("hours"));
    entry(QStringLiteral("add-menu-time-off"), t.scheduleAddMenuTimeOff(), t.scheduleAddMenuTimeOffDetail(),
          QStringLiteral("off"));
    // Owners and admins alone get this entry; with unknown permissions it is left out as well.
    if (admin) {
        entry(QStringLiteral("add-menu-holiday"), t.scheduleAddMenuHoliday(), t.scheduleAddMenuHolidayDetail(),
              QStringLiteral("holiday"));
    }
    QPointer<QWidget> self(this);
    ProviderContainer *c = &_container;
    connect(sheet.data(), &QDialog::finished, this, [self, c, choice] {
        if (!self) return;
        if (*choice == QLatin1String("hours")) {
            showWorkingHoursDialog(self, *c);
        } else if (*choice == QLatin1String("off")) {
            showTimeOffDialog(self, *c);
        } else if (*choice == QLatin1String("holiday")) {
            showTimeOffDialog(self, *c, std::nullopt, true);
        }
    });
    // open() does not block, so the finished handler above must already be connected and must not
    // use local variables by reference.
    sheet->open();
}

// Used where the window is too narrow for the inline panel. The sheet gets a SchedulePanel of its
// own with its own subscriptions, so it stays current while open and is destroyed with the sheet.
void ScheduleScreen::openPanelSheet() {
    auto *sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("schedule-panel-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 12, 0, 0);
    column->addWidget(new SchedulePanel(_container, sheet));
    const int height = window() ? window()->height() : 600;
    // At most 480 wide and six tenths of the window's height: a window of 400 by 800 gives 400 by
    // 480. The multiplication has to come first, since 6 / 10 in whole numbers is 0.
    sheet->resize(std::min(480, window() ? window()->width() : 480), height * 6 / 10);
    sheet->open();
}

}  // namespace vantery::schedule
