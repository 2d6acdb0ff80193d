/*
 * Redraws the whole column from provider state instead of patching single rows. Provider changes
 * lead to scheduleRebuild, which folds a burst of them into one rebuild on a later event-loop
 * turn; rebuild then reads the providers afresh, so a callback only has to say that something
 * changed. The buttons and menus do not alter rows themselves: they call a controller or open a
 * dialog, and the new state comes back through the subscriptions. Handlers that open dialogs hold
 * a guarded pointer to the panel.
 */
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/eliding_label.h"
#include "vantery/features/schedule/presentation/schedule_panel.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/models/time/calendar_dates.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/schedule/application/schedule_state.h"
#include "vantery/features/schedule/application/schedule_texts.h"
#include "vantery/features/schedule/presentation/schedule_dialogs.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::schedule {

namespace {

// A circle in a person's colour.
class Swatch final : public QWidget {
public:
    // The fixed 14 by 14 size and the ellipse in paintEvent belong together; change both or the
    // circle is cut off or off-centre.
    Swatch(int hue, QWidget *parent) : QWidget(parent), _hue(hue) { setFixedSize(14, 14); }

protected:
    // The hue is turned into colours at paint time, so a switch between light and dark needs no
    // more than a repaint.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto [bg, fg] = hueColors(_hue, AppTheme::of(this)->isDark());
        QColor border = fg;
        border.setAlphaF(0.3f);
        p.setPen(QPen(border, 1));
        p.setBrush(bg);
        // The pen is 1 pixel wide and centred on the outline, hence the half-pixel inset: 0.5 + 13
        // + 0.5 fills the 14 pixels exactly. Drawn from 0 to 14, the outer half of the border
        // would be clipped.
        p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    }

private:
    int _hue;
};

// Plain text is forced because QLabel otherwise guesses the format, and a member's name containing
// tags would be rendered as markup.
QLabel *plain(const QString &text, QWidget *parent, int px = 13, bool bold = false) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(px);
    if (bold) f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

// The title takes all the stretch, which pushes the trailing widget to the right edge. A null
// trailing widget is allowed; any other is moved under the row and is destroyed with it.
QWidget *heading(const QString &title, QWidget *trailing, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 12, 8, 4);
    layout->addWidget(plain(title, row, 14, true), 1);
    if (trailing) {
        trailing->setParent(row);
        layout->addWidget(trailing);
    }
    return row;
}

// The button shows an icon without words, so the tooltip text also serves as the name a screen
// reader speaks.
QToolButton *addButton(const QString &tooltip, const QString &key, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    setThemedKitIcon(b, KitGlyph::add, ColorRole::onSurfaceVariant, 20);
    b->setAutoRaise(true);
    b->setProperty("variant", QStringLiteral("text"));
    return b;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Both callbacks are copied into connections that end with the button, so they may outlive the
// caller's scope but must capture by value. The action names derive from the key:
// "my-schedule-7-menu" gives "my-schedule-7-menu-edit" and "my-schedule-7-menu-delete".
QToolButton *rowActions(const QString &key, std::function<void()> onEdit, std::function<void()> onDelete,
                        QWidget *parent) {
    const AppLocalizations t = AppLocalizations::of(parent);
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setText(QStringLiteral("\u22EE"));
    b->setToolTip(t.schedulePanelRowMenu());
    b->setAccessibleName(t.schedulePanelRowMenu());
    b->setAutoRaise(true);
    b->setProperty("variant", QStringLiteral("text"));
    b->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(b);
    QAction *edit = menu->addAction(t.schedulePanelRowEdit());
    edit->setObjectName(key + QStringLiteral("-edit"));
    QAction *remove = menu->addAction(t.schedulePanelRowDelete());
    remove->setObjectName(key + QStringLiteral("-delete"));
    QObject::connect(edit, &QAction::triggered, b, [onEdit] { onEdit(); });
    QObject::connect(remove, &QAction::triggered, b, [onDelete] { onDelete(); });
    // QToolButton does not take ownership of a menu set on it; the menu is freed because it was
    // created as the button's child.
    b->setMenu(menu);
    return b;
}

QDateTime dt(const QDate &d) { return dateTimeOf(d); }

}  // namespace

// May return null, which addRow accepts as "no marker". A state other than pending falls through
// to the failed form with its menu, so a new ScheduleRowSync value needs its own branch here.
QWidget *scheduleSyncMarker(ProviderContainer &container, const QString &rowId, std::optional<ScheduleRowSync> state,
                            QWidget *parent) {
    if (!state) return nullptr;
    const AppLocalizations t = AppLocalizations::of(parent);
    const ThemePtr theme = AppTheme::of(parent);
    const QString label = scheduleSyncLabel(t, *state);
    if (*state == ScheduleRowSync::pending) {
        auto *icon = new QLabel(parent);
        icon->setObjectName(QStringLiteral("pending-") + rowId);
        setThemedKitIcon(icon, KitGlyph::upload, ColorRole::outline, 18);
        icon->setToolTip(label);
        icon->setAccessibleName(label);
        return icon;
    }
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("failed-") + rowId);
    button->setIcon(themedKitIcon(button, KitGlyph::warning, ColorRole::error, 18));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(button);
    QAction *retry = menu->addAction(t.messagesNotSentRetry());
    retry->setObjectName(QStringLiteral("retry-") + rowId);
    QAction *discard = menu->addAction(t.messagesNotSentDiscard());
    discard->setObjectName(QStringLiteral("discard-") + rowId);
    // The lambdas copy this pointer, so the container has to outlive the button.
    ProviderContainer *c = &container;
    // The marker changes only when the row's state does; the write runs on its own.
    QObject::connect(retry, &QAction::triggered, button, [c, rowId] {
        c->read(scheduleControllerProvider)->retryWrite(rowId);
    });
    QObject::connect(discard, &QAction::triggered, button, [c, rowId] {
        c->read(scheduleControllerProvider)->discardWrite(rowId);
    });
    button->setMenu(menu);
    return button;
}

// Subscribes first, then draws once directly rather than through the timer, so the panel has its
// content before it is first shown.
SchedulePanel::SchedulePanel(ProviderContainer &container, QWidget *parent)
    : QScrollArea(parent), _container(container) {
    setObjectName(QStringLiteral("schedule-side-panel"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The screen's surface shows through, in light and dark.
    viewport()->setAutoFillBackground(false);
    // The generic parameter lets one callback serve three subscriptions with different value
    // types; the value is ignored because rebuild reads it again.
    auto changed = [this](const auto &) { scheduleRebuild(); };
    _subs.push_back(container.listen<std::shared_ptr<ScheduleController>>(scheduleControllerProvider, changed));
    _subs.push_back(container.listen<std::shared_ptr<HiddenPeopleController>>(hiddenPeopleProvider, changed));
    _subs.push_back(container.listen<std::optional<SchedulePermissions>>(schedulePermissionsProvider, changed));
    // Ties the panel to the member directory of one organisation, so changed names and colours
    // redraw the rows. The returned subscription is optional and has to be moved into _subs to
    // stay alive.
    const auto follow = [this](const std::optional<QString> &org) {
        if (!org) return;
        if (auto sub = followScheduleDirectory(_container, *org, [this] { scheduleRebuild(); })) {
            _subs.push_back(std::move(*sub));
        }
    };
    _subs.push_back(container.listen<std::optional<QString>>(currentOrgIdProvider, [this, follow](const auto &org) {
        follow(org);
        scheduleRebuild();
    }));
    // Covers the organisation that is already current at construction; the listener above handles
    // a change of organisation.
    follow(container.read(currentOrgIdProvider));
    rebuild();
    // Counts, times and dates are composed here: a new language composes them again.
    followLanguage(this, [this] { rebuild(); });
}

// Three changes in one turn start one timer and give one rebuild. The delay also protects the
// sender: ticking a person's box changes a provider, and rebuilding inside that signal would
// delete the very checkbox that is still emitting it. The timer is bound to the panel and does not
// fire after its destruction.
void SchedulePanel::scheduleRebuild() {
    if (_pending) return;
    _pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before rebuilding, so a change that arrives during the rebuild can queue another
        // pass instead of being dropped.
        _pending = false;
        rebuild();
    });
}

// Replaces the content widget as a whole. Pointers to rows, buttons or _column from an earlier
// pass are invalid afterwards, so none should be kept outside this method.
void SchedulePanel::rebuild() {
    // Read before the content is swapped, so the reader's position can be put back at the end.
    const int scroll = verticalScrollBar()->value();
    // Setting the new content deletes the old one.
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("schedule-panel-content"));
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(0, 0, 0, 16);
    _column->setSpacing(0);

    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const std::optional<SchedulePermissions> permissions = _container.read(schedulePermissionsProvider);
    // The rows are made before the content is shown, so they show with it.
    const auto place = [this] {
        setWidget(_content);
        _content->setAutoFillBackground(false);  // setWidget turns it on
        _content->show();
    };
    // Without an organisation, a user or permissions there is nothing to list. The empty column is
    // still placed, so that rows of the previous user or organisation disappear.
    if (!orgId || !me || !permissions) {
        _column->addStretch(1);
        place();
        return;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    const ScheduleFormats sf(formats);
    // Empty while there is no value yet. The sections are then still drawn, with their headings
    // and over empty lists.
    const std::optional<ScheduleData> data = _container.read(scheduleControllerProvider)->state().value;
    const std::optional<MemberMap> directory = scheduleDirectory(_container, *orgId);
    const MemberMap members = directory.value_or(MemberMap{});
    // The same map the calendar's tiles use.
    const QHash<QString, int> hues = scheduleHues(directory, data);
    auto hiddenController = _container.read(hiddenPeopleProvider);
    const QSet<QString> hidden = hiddenController->state();
    // The provided clock may be an empty function; the system clock stands in then.
    const NowFn now = _container.read(clockProvider);
    const QDate local = (now ? now() : systemNow()).toLocalTime().date();
    // The local day decides what is over, not the UTC day. At 23:30 UTC on 4 May with a local
    // offset of two hours, it is already 01:30 on 5 May, and today is 5 May.
    const QDate today = calendarDate(local.year(), local.month(), local.day());
    const UnsyncedRows unsynced = data ? data->unsynced : UnsyncedRows{};
    // An id that is not in the map has nothing outstanding and gives nullopt, for which
    // scheduleSyncMarker returns no widget.
    const auto syncOf = [&](const QString &id) -> std::optional<ScheduleRowSync> {
        const auto it = unsynced.constFind(id);
        return it == unsynced.constEnd() ? std::nullopt : std::optional<ScheduleRowSync>(*it);
    };
    QPointer<QWidget> self(this);
    ProviderContainer *c = &_container;
    // Decides only about the button that adds an organisation holiday. Editing an existing one is
    // asked of canEditHoliday for each row.
    const bool admin = permissions->role == OrgRole::owner || permissions->role == OrgRole::admin;

    // People.
    if (permissions->role != OrgRole::guest) {
        QList<MemberProfile> people;
        for (const MemberProfile &m : members) {
            if (m.active) people << m;
        }
        std::sort(people.begin(), people.end(), [&](const MemberProfile &a, const MemberProfile &b) {
            // The viewer comes first whatever the name. If exactly one of the two is the viewer,
            // that alone decides; otherwise lower-cased names do. The check for "exactly one"
            // keeps the ordering consistent when an element is compared with itself.
            if ((a.userId == *me) != (b.userId == *me)) return a.userId == *me;
            return a.displayName.toLower() < b.displayName.toLower();
        });
        QPushButton *toggle = nullptr;
        // One button with two roles: with nobody hidden it offers to show the viewer alone, and as
        // soon as one person is hidden it offers to show everyone again.
        if (hidden.isEmpty()) {
            toggle = textButton(t.schedulePanelOnlyMe(), _content, QStringLiteral("only-me"));
            // Copied for the click handler, which runs long after this call has returned. The ids
            // come from the whole directory, including inactive members who have no row below.
            QList<QString> ids = members.keys();
            const QString mine = *me;
            connect(toggle, &QPushButton::clicked, this, [hiddenController, mine, ids] { hiddenController->only(mine, ids); });
        } else {
            toggle = textButton(t.messagesPinPolicyEveryone(), _content, QStringLiteral("show-everyone"));
            connect(toggle, &QPushButton::clicked, this, [hiddenController] { hiddenController->showAll(); });
        }
        _column->addWidget(heading(t.schedulePanelPeople(), toggle, _content));
        for (const MemberProfile &m : people) {
            auto *row = new QWidget(_content);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(12, 0, 12, 0);
            auto *box = new QCheckBox(row);
            box->setObjectName(QStringLiteral("person-") + m.userId);
            // Has to come before the toggled connection below. Ticking the fresh box emits
            // toggled, and with the handler in place that would flip the person's hidden state on
            // each rebuild.
            box->setChecked(!hidden.contains(m.userId));
            const QString name = m.userId == *me ? t.schedulePanelPersonYou(isolatedName(m.displayName)) : isolatedName(m.displayName);
            box->setAccessibleName(name);
            layout->addWidget(box);
            // A person missing from the shared colour map gets the hue worked out from the id
            // alone.
            auto *swatch = new Swatch(hues.value(m.userId, memberHue(m.userId)), row);
            swatch->setObjectName(QStringLiteral("swatch-") + m.userId);
            layout->addWidget(swatch);
            auto *label = plain(name, row);
            label->setMinimumWidth(0);
            // An ignored width hint lets a long name be cut to the space left. Otherwise it would
            // widen the content past the panel, where horizontal scrolling is switched off.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            layout->addWidget(label, 1);
            const QString id = m.userId;
            connect(box, &QCheckBox::toggled, this, [hiddenController, id] { hiddenController->toggle(id); });
            _column->addWidget(row);
        }
        _column->addWidget(divider(_content));
    }

    // My working hours.
    auto *addHours = addButton(t.scheduleHoursAddTitle(), QStringLiteral("add-working-hours"), _content);
    connect(addHours, &QToolButton::clicked, this, [self, c] { showWorkingHoursDialog(self, *c); });
    _column->addWidget(heading(t.schedulePanelMyHours(), addHours, _content));
    std::vector<WorkSchedule> mine;
    if (data) {
        for (const WorkSchedule &s : data->schedules) {
            if (s.userId == *me) mine.push_back(s);
        }
    }
    // Each line is made by the one helper: a holiday's name, a member's zone and note are theirs.
    const auto addRow = [&](const QString &key, const ShownText &first, const ShownText &second, QWidget *marker,
                            QWidget *actions, const QString &glyph) {
        auto *row = new QWidget(_content);
        row->setObjectName(key);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 4, 8, 4);
        // Working hours pass an empty glyph and get no label at all, so their text starts directly
        // at the margin.
        if (!glyph.isEmpty()) layout->addWidget(plain(glyph, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        // Long zones, dates and notes end in "…" at a narrow width.
        const auto line = [row](const QString &text, int px) {
            auto *label = new ElidingLabel(text, row);
            QFont f = label->font();
            f.setPixelSize(px);
            label->setFont(f);
            return label;
        };
        auto *a = line(first.line(), 13);
        a->setObjectName(key + QStringLiteral("-title"));
        auto *b = line(second.line(), 11);
        b->setObjectName(key + QStringLiteral("-detail"));
        texts->addWidget(a);
        texts->addWidget(b);
        layout->addLayout(texts, 1);
        // Marker and actions are created under _content and handed to the row here, so they are
        // laid out and destroyed with it. Either may be null.
        if (marker) {
            marker->setParent(row);
            layout->addWidget(marker);
        }
        if (actions) {
            actions->setParent(row);
            layout->addWidget(actions);
        }
        _column->addWidget(row);
    };
    if (mine.empty()) {
        auto *empty = plain(t.schedulePanelHoursEmpty(), _content, 12);
        empty->setWordWrap(true);
        empty->setContentsMargins(16, 2, 16, 6);
        _column->addWidget(empty);
    }
    for (const WorkSchedule &s : mine) {
        // A schedule without an end date reads "from" its first day; one with an end shows both
        // days as a range.
        const QString dates = s.effectiveUntil ? formats.dateRange(dt(s.effectiveFrom), dt(*s.effectiveUntil))
                                               : t.scheduleFrom(formats.date(dt(s.effectiveFrom)));
        // The two-part pattern is used twice: zone and dates are joined first, and that result is
        // then joined with the note. The separator thus stays the translation's own in both
        // places.
        QString detail = t.searchPanelMessageMetaPlaceOnly(isolatedName(s.timeZone), dates);
        if (s.note) detail = t.searchPanelMessageMetaPlaceOnly(detail, isolatedName(*s.note));
        const QString key = QStringLiteral("my-schedule-") + s.id;
        // The record is captured by value, because the vector it comes from is gone once rebuild
        // returns.
        auto *actions = rowActions(
            key + QStringLiteral("-menu"), [self, c, s] { showWorkingHoursDialog(self, *c, s); },
            [self, c, s] { confirmDeleteSchedule(self, *c, s); }, _content);
        addRow(key, ShownText::appWords(sf.scheduleSummary(s)), ShownText::appWords(detail),
               scheduleSyncMarker(_container, s.id, syncOf(s.id), _content), actions, {});
    }
    _column->addWidget(divider(_content));

    // Upcoming entries of the watched window.
    std::vector<Holiday> myTimeOff;
    std::vector<Holiday> orgHolidays;
    if (data) {
        for (const Holiday &h : data->holidays) {
            // An entry counts until its last day is past: one from 3 to 5 May is still listed on 5
            // May and drops out on 6 May.
            if (h.endsOn < today) continue;
            // An entry without a user belongs to the whole organisation. Time off of other people
            // matches neither branch and is left out of this panel.
            if (!h.userId) {
                orgHolidays.push_back(h);
            } else if (*h.userId == *me) {
                myTimeOff.push_back(h);
            }
        }
    }
    auto *addOff = addButton(t.scheduleTimeOffAddTitle(), QStringLiteral("add-time-off"), _content);
    connect(addOff, &QToolButton::clicked, this, [self, c] { showTimeOffDialog(self, *c); });
    _column->addWidget(heading(t.schedulePanelMyTimeOff(), addOff, _content));
    if (myTimeOff.empty()) {
        auto *empty = plain(t.schedulePanelTimeOffEmpty(), _content, 12);
        empty->setContentsMargins(16, 2, 16, 6);
        _column->addWidget(empty);
    }
    for (const Holiday &h : myTimeOff) {
        const QString key = QStringLiteral("my-time-off-") + h.id;
        auto *actions = rowActions(
            key + QStringLiteral("-menu"), [self, c, h] { showTimeOffDialog(self, *c, h); },
            [self, c, h] { confirmDeleteHoliday(self, *c, h); }, _content);
        addRow(key, shownText(h.name.written(), t.scheduleHolidayUntitled(), kLongestShownColumns),
               ShownText::appWords(formats.dateRange(dt(h.startsOn), dt(h.endsOn))),
               scheduleSyncMarker(_container, h.id, syncOf(h.id), _content), actions, QStringLiteral("\U0001F3D6"));
    }
    _column->addWidget(divider(_content));

    // Stays null for anyone but owners and admins, and the heading is then drawn without a button.
    QToolButton *addHoliday = nullptr;
    if (admin) {
        addHoliday = addButton(t.scheduleHolidayAddTitle(), QStringLiteral("add-org-holiday"), _content);
        // No existing holiday means a new one, and the last argument makes it apply to the whole
        // organisation. The viewer's own button above leaves that argument at false.
        connect(addHoliday, &QToolButton::clicked, this, [self, c] { showTimeOffDialog(self, *c, std::nullopt, true); });
    }
    _column->addWidget(heading(t.schedulePanelHolidays(), addHoliday, _content));
    if (orgHolidays.empty()) {
        auto *empty = plain(t.schedulePanelHolidaysEmpty(), _content, 12);
        empty->setContentsMargins(16, 2, 16, 6);
        _column->addWidget(empty);
    }
    for (const Holiday &h : orgHolidays) {
        const QString key = QStringLiteral("org-holiday-") + h.id;
        QWidget *actions = nullptr;
        // Without the right to edit, the row keeps its sync marker but gets no menu.
        if (permissions->canEditHoliday(h)) {
            actions = rowActions(
                key + QStringLiteral("-menu"), [self, c, h] { showTimeOffDialog(self, *c, h); },
                [self, c, h] { confirmDeleteHoliday(self, *c, h); }, _content);
        }
        addRow(key, shownText(h.name.written(), t.scheduleHolidayUntitled(), kLongestShownColumns),
               ShownText::appWords(formats.dateRange(dt(h.startsOn), dt(h.endsOn))),
               scheduleSyncMarker(_container, h.id, syncOf(h.id), _content), actions, QStringLiteral("\U0001F389"));
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading out.
    _column->addStretch(1);
    place();
    // Must follow place(), since swapping the content can move the bar. A position beyond the
    // bar's range is clamped to its end.
    verticalScrollBar()->setValue(scroll);
}

}  // namespace vantery::schedule
