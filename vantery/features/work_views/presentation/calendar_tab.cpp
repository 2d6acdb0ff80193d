/*
 * Shows a project's items, sprints and releases on a month or week grid beside a list of
 * unscheduled items, and lets the user open, create, move and stretch them. CalendarTab follows
 * the project's controllers; on a change, rebuild() turns their state into events and gives the
 * page to CalendarCanvas, which lays out and paints tiles and turns mouse, touch and keys into
 * calls on the tab. A drop returns through the tab as a patch, with the new dates kept in _pending
 * until a newer item list arrives or the patch fails. Events reach the canvas one event-loop turn
 * after the page. CalendarDayList and CalendarSheet show a day, or a phone's unscheduled items, in
 * a panel over the window.
 */
#include "vantery/features/work_views/presentation/calendar_tab.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTouchEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>
#include <qcoro/qcorotask.h>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_item/presentation/work_create_form.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/width_layout.h"

namespace vantery::work_views {

using namespace vantery::work;

namespace {

// Both conversions copy year, month and day as they stand, with no time zone in between, so a date
// cannot slip to the day before or after on its way.
QDate qdate(const WorkDate &d) { return QDate(d.year, d.month, d.day); }
WorkDate wdate(const QDate &d) { return WorkDate{d.year(), d.month(), d.day()}; }

// Hands the first finger of a touch begin, update or end to `handle`, in the widget's
// coordinates; false for any other event.
bool handleFirstTouch(QEvent *e, const std::function<void(QEvent::Type, const QPoint &)> &handle) {
    // A cancelled touch is not among the three, so it comes back as false and the widgets deal
    // with it themselves, where they drop the gesture instead of finishing it.
    if (e->type() != QEvent::TouchBegin && e->type() != QEvent::TouchUpdate && e->type() != QEvent::TouchEnd) return false;
    const auto *touch = static_cast<QTouchEvent *>(e);
    // An event without points is still accepted and counted as touch below, but the handler is not
    // called, so it gets no made-up position.
    if (!touch->points().isEmpty()) handle(e->type(), touch->points().first().position().toPoint());
    // Qt sends the updates and the end of a touch to a widget that accepted its begin; without
    // this the gesture would stop after the first event.
    e->accept();
    return true;
}

// The chosen options by project id, held in memory for as long as the process runs. The entries
// belong to the one user named by optionsUser(), so the two have to change together.
QHash<QString, WorkCalendarOptions> &optionsStore() {
    static QHash<QString, WorkCalendarOptions> store;
    return store;
}
// The user whose choices optionsStore() holds. It is compared on each read, and written by
// setWorkCalendarOptions() together with clearing the store.
QString &optionsUser() {
    static QString user;
    return user;
}

// The strip left of the seven day columns, where week numbers are painted. A grid 740 px wide
// leaves (740 − 40) / 7 = 100 px for a day.
constexpr int kWeekGutter = 40;
constexpr int kHeading = 28;
// The height kept free at the top of a month cell for its date; the first lane of tiles starts
// right below it.
constexpr int kDayNumber = 22;
constexpr int kMonthTile = 22;
constexpr int kMonthTileCompact = 20;
constexpr int kWeekTile = 28;
constexpr int kWeekHeader = 48;
constexpr int kTileGap = 2;
// The two prefixes tell an entry from a "+N" in _keyPart. keys() and the tab's traces spell out
// the same names, so a change here has to be made there too.
const QString kEntryKey = QStringLiteral("work-calendar-entry-");
const QString kMoreKey = QStringLiteral("work-calendar-more-");
constexpr int kEdgeGrip = 5;    // px of a span's edge that stretch it
constexpr int kEdgeBand = 16;   // px at the grid's side where a held drag pages
// The wait before a drag held at the side turns the page, and again between one page and the next.
constexpr int kEdgeHoldMs = 750;
// Shorter than kEdgeHoldMs, so a page has come to rest before a held drag turns the next one.
constexpr int kPageSlideMs = 300;
constexpr int kTouchHoldMs = 500;  // a finger rests this long before it drags
constexpr int kTouchSlop = 8;      // px a finger may wander and still be holding or tapping
constexpr int kListRow = 44;
constexpr int kListHint = 34;
constexpr int kDayHeader = 48;
constexpr int kDayRow = 48;

}  // namespace

WorkCalendarOptions workCalendarOptionsFor(const std::optional<QString> &userId, const QString &projectId,
                                           const std::optional<QString> &templateKey) {
    // The mode depends on the project's template; the two other options start switched on. The
    // defaults are worked out on each call, so a project without a stored choice follows its
    // template once that is known.
    const WorkCalendarOptions defaults{defaultWorkCalendarMode(templateKey), true, true};
    // Reading for another user gives the defaults but leaves the store as it is; the old entries
    // go when that user first sets something.
    if (optionsUser() != userId.value_or(QString())) return defaults;
    return optionsStore().value(projectId, defaults);
}

void setWorkCalendarOptions(const std::optional<QString> &userId, const QString &projectId, const WorkCalendarOptions &options) {
    // Another user brings every project back to its defaults.
    if (optionsUser() != userId.value_or(QString())) {
        // Cleared before the new entry goes in, since the store has no user in its keys and the
        // last user's choices would otherwise be read as this one's.
        optionsStore().clear();
        optionsUser() = userId.value_or(QString());
    }
    optionsStore().insert(projectId, options);
}

// The month or week grid and the unscheduled list in one painted surface, so a drag from the list
// to a day never leaves it. Tiles and rows are laid out on each change, then painted.
class CalendarCanvas final : public QWidget {
    Q_OBJECT
public:
    explicit CalendarCanvas(CalendarTab *tab) : QWidget(tab), _tab(tab) {
        setObjectName(QStringLiteral("work-calendar"));
        // The calendar's focus node: the tab's keys (C, /) come up from it.
        setFocusPolicy(Qt::StrongFocus);
        // Brings move events while no button is down; pointerMove() needs them to show the stretch
        // cursor over a tile's edge.
        setMouseTracking(true);
        // Qt then does not clear the background before a paint, so paintGrid() has to fill the
        // whole rectangle itself, and does so as its first step.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Held at the grid's edge, a drag pages on, and on again while it stays there.
        _edgeTimer.setSingleShot(true);
        // Qt's default coarse timer may be off by some 5 percent; a precise one keeps the rhythm
        // of a held drag even.
        _edgeTimer.setTimerType(Qt::PreciseTimer);
        _edgeTimer.setInterval(kEdgeHoldMs);
        QObject::connect(&_edgeTimer, &QTimer::timeout, this, [this] {
            if (!_drag || !_drag->moved || _edgeSide == 0) return;
            // page() gives the canvas its new page before it returns, so updateTarget() below
            // reads the day that now lies under the pointer. The pointer rests, so no move event
            // would come to do that.
            _tab->page(_edgeSide);
            updateTarget();
            _edgeTimer.start();
        });
        // A page slides in over 300 ms, easing in and out; the old one slides away before it.
        QEasingCurve ease(QEasingCurve::BezierSpline);
        // The control points of the CSS ease-in-out curve. A spline easing has to end at (1, 1),
        // or the page would not stop at its place.
        ease.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        // A member with a QObject parent is not deleted twice: members are destroyed before the
        // base class deletes its children, and the animation takes itself off the parent's list as
        // it goes. The parent makes it findable by its object name.
        _slideAnimation.setParent(this);
        _slideAnimation.setObjectName(QStringLiteral("work-calendar-slide"));
        _slideAnimation.setDuration(kPageSlideMs);
        _slideAnimation.setStartValue(0.0);
        _slideAnimation.setEndValue(1.0);
        _slideAnimation.setEasingCurve(ease);
        QObject::connect(&_slideAnimation, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // Without _slide, paintEvent() paints the plain page again and sliding() turns false,
        // which the tab's trace timer waits for.
        QObject::connect(&_slideAnimation, &QVariantAnimation::finished, this, [this] {
            _slide.reset();
            update();
        });
        // Touch drags only after the finger has rested, so a swipe still scrolls.
        setAttribute(Qt::WA_AcceptTouchEvents);
        _touchHold.setSingleShot(true);
        _touchHold.setInterval(kTouchHoldMs);
        QObject::connect(&_touchHold, &QTimer::timeout, this, [this] {
            if (!_drag || _drag->moved || !_touchDown) return;
            // Where the event's flags forbid this drag, moved stays false and the finger's lift
            // still counts as a tap that opens the item.
            _drag->moved = dragAllowed();
            if (!_drag->moved) return;
            _press.reset();
            updateTarget();
            update();
        });
    }

    // One piece of an entry in one week row. An entry that runs over three rows has three tiles
    // with the same `entry`, an index into _events, so tiles are good just until that list is
    // replaced.
    struct Tile {
        QRect rect;
        int entry = -1;
        QDate first;  // the days of this row's piece
        QDate last;
    };
    // The "+N" of one day in the month, with the number of entries that found no lane there. The
    // week makes none, since its lanes scroll.
    struct More {
        QRect rect;
        QDate day;
        int hidden = 0;
    };
    // What a drag changes: both dates of an entry, its first day, its last day, or an unscheduled
    // item that gets a date. Start and end are meant in time, not as left and right.
    enum class DragKind { move, stretchStart, stretchEnd, unscheduled };

    // Takes the page and all that goes with it except the events, which come through setEvents().
    // While those are still on their way, the old tiles stay in place and still fit the old
    // _events.
    void setPage(const WorkCalendarPage &page, bool week, const QList<WorkItemSummary> &unscheduled, bool docked,
                 int listWidth, bool listShown, const QString &projectKey, QDate today, int firstWeekday, bool compact,
                 bool draggable, bool dueSettable, std::optional<ProjectConfig> config, QString selected,
                 bool entriesComing) {
        setAccessibleName(AppLocalizations::of(this).projectTabsCalendar());
        _config = std::move(config);
        _selected = std::move(selected);
        // Another view or another first day starts at the top again. A rebuild for changed data
        // keeps the place, so the week does not jump under the reader.
        if (week != _week || page.first != _page.first) _scroll = 0;
        _page = page;
        _week = week;
        _unscheduled = unscheduled;
        _docked = docked;
        _listWidth = listWidth;
        _listShown = listShown;
        _key = projectKey;
        _today = today;
        _firstWeekday = firstWeekday;
        _compact = compact;
        _draggable = draggable;
        _dueSettable = dueSettable;
        // The list may have become shorter than the place scrolled to. This has to follow the
        // assignments above, since maxListScroll() reads the rows, the docking and the drag hint
        // from the new fields.
        _listScroll = std::clamp(_listScroll, 0, maxListScroll());
        // New entries are on their way and lay the tiles out themselves.
        if (!entriesComing) layoutTiles();
        update();
    }
    // The events last handed over; the tab hands them at most once a frame.
    void setEvents(const QList<WorkCalendarEvent> &events) {
        // Tiles hold indexes into _events, so they are laid out again at once; a tile kept from a
        // longer list would point past the end.
        _events = events;
        layoutTiles();
        update();
    }
    // Paints the page now shown into a picture, which slides away while the next page slides in
    // (direction +1: the next page comes from the end side).
    void beginSlide(int direction) {
        // Has to be called before the new page is set, since it paints whatever the canvas holds
        // now. With a hidden or empty canvas, or direction 0, there is nothing to slide and the
        // page just changes.
        if (!isVisible() || width() <= 0 || height() <= 0 || direction == 0) return;
        const QRect g = gridRect();
        const qreal dpr = devicePixelRatioF();
        // The picture is sized in device pixels and then told its ratio, so painting goes on in
        // the usual coordinates and stays sharp. A grid of 700 × 500 at ratio 2 gets 1400 × 1000
        // pixels.
        QPixmap from(g.size() * dpr);
        from.setDevicePixelRatio(dpr);
        from.fill(Qt::transparent);
        {
            // The braces end the painter before the pixmap is moved into _slide; a pixmap must not
            // be handed on while it is being painted on.
            QPainter pp(&from);
            pp.translate(-g.topLeft());
            paintGrid(pp);
        }
        // Stopping early does not emit finished(), so the slide set on the next line is not thrown
        // away. A page turned during a slide starts over from the page last set.
        _slideAnimation.stop();
        _slide = Slide{std::move(from), direction};
        _slideAnimation.start();
    }
    bool sliding() const { return _slide.has_value(); }
    bool touchDragging() const { return _drag && _drag->moved && _touchDown; }
    int listScroll() const { return _listScroll; }
    bool week() const { return _week; }
    int edgeSide() const { return _edgeSide; }
    // A docked list takes its width from the grid, while a floating one lies over it. At 1200 px
    // with a docked list of 300, the grid is 900 px wide.
    QRect gridRect() const {
        QRect r = rect();
        if (_listShown && _docked) r.setRight(r.right() - _listWidth);
        return r;
    }
    QRect listRect() const {
        if (!_listShown) return {};
        if (_docked) return QRect(width() - _listWidth, 0, _listWidth, height());
        // The floating list is as high as its rows need, up to the canvas height less 24. Three
        // rows with the hint make 44 + 34 + 3 × 44 + 8 = 218 px.
        const int h = std::min(height() - 24, listHeader() + int(kListRow * _unscheduled.size()) + 8);
        return QRect(width() - _listWidth - 12, height() - h - 12, _listWidth, std::max(listHeader() + kListRow, h));
    }
    // The title row, then the drag hint while items can be dragged.
    bool listHint() const { return _draggable && !_unscheduled.isEmpty(); }
    int listHeader() const { return kListRow + (listHint() ? kListHint : 0); }
    QRect listCloseRect() const {
        const QRect l = listRect();
        return QRect(l.right() - 36, l.top() + (kListRow - 28) / 2, 28, 28);
    }
    // Whole pixels, so up to 6 px at the right belong to no day: 900 − 40 = 860 gives 122 px a
    // column, 854 px in all. A point in the rest makes dayAt() return none.
    int columnWidth() const { return (gridRect().width() - kWeekGutter) / 7; }
    // A month cell, or in the week the whole column of the day (a drop low in it lands on it).
    QRect dayRect(const QDate &day) const {
        // Days are counted from the page's first day. A day off the page gives an empty rectangle,
        // which the callers read as "not shown".
        const int index = int(_page.first.daysTo(day));
        if (index < 0 || index >= _page.weeks * 7) return {};
        const QRect g = gridRect();
        const int w = columnWidth();
        // The column runs from the very top, day header included, and does not move with _scroll.
        if (_week) return QRect(g.left() + kWeekGutter + index * w, 0, w, g.height());
        const QRect body = g.adjusted(kWeekGutter, kHeading, 0, 0);
        // Rows share the height below the weekday names in whole pixels. The day at index 9 sits
        // in row 9 / 7 = 1 and column 9 % 7 = 2.
        const int h = body.height() / std::max(1, _page.weeks);
        return QRect(body.left() + (index % 7) * w, body.top() + (index / 7) * h, w, h);
    }
    QRect dateLabelRect(const QDate &day) const {
        const QRect r = dayRect(day);
        if (r.isEmpty()) return {};
        // The week's whole day header counts as the label; in a month just a small box at the date
        // does, and the rest of the cell is the day itself.
        if (_week) return QRect(r.left(), 0, r.width(), kWeekHeader);
        return QRect(r.left() + 3, r.top() + 3, 20, 18);
    }
    std::optional<QDate> dayAt(const QPoint &p) const {
        // Asks the same rectangles that are painted, so a hit cannot differ from what is seen, in
        // the month as in the week.
        for (int i = 0; i < _page.weeks * 7; ++i)
            if (dayRect(_page.first.addDays(i)).contains(p)) return _page.first.addDays(i);
        return std::nullopt;
    }
    const QList<Tile> &tiles() const { return _tiles; }
    const QList<More> &mores() const { return _mores; }
    QRect listRowRect(int row) const {
        const QRect l = listRect();
        // The rectangle follows the scroll but is not cut: a row scrolled out of sight still has
        // one. Whoever paints, names or presses rows has to compare with listBody(). 4 px of the
        // row's height stay free as a gap.
        return QRect(l.left() + 8, l.top() + listHeader() + row * kListRow - _listScroll, l.width() - 16, kListRow - 4);
    }
    // Where the rows scroll: the list below its title and hint.
    QRect listBody() const {
        const QRect l = listRect();
        return l.adjusted(0, listHeader(), 0, 0);
    }
    int maxListScroll() const {
        if (!_listShown) return 0;
        // The rows and 8 px of space below them, less what the body shows: 10 rows need 448 px, so
        // a body of 300 px scrolls by up to 148.
        return std::max(0, int(_unscheduled.size()) * kListRow + 8 - listBody().height());
    }
    QRect setDueRect(int row) const {
        const QRect rr = listRowRect(row);
        return QRect(rr.right() - 32, rr.center().y() - 14, 28, 28);
    }
    void scrollList(int delta) {
        const int top = _listScroll;
        // Clamped at both ends, so a long wheel or swipe stops at the first or last row; the
        // repaint is saved when nothing moved.
        _listScroll = std::clamp(_listScroll + delta, 0, maxListScroll());
        if (_listScroll != top) update();
    }
    // The named places on the canvas, in its own coordinates, for the tab's visibleKeys() and its
    // trace.
    QHash<QString, QRect> keys() const {
        QHash<QString, QRect> out;
        for (int i = 0; i < _page.weeks * 7; ++i) {
            const QDate d = _page.first.addDays(i);
            out.insert(QStringLiteral("work-calendar-day-") + d.toString(Qt::ISODate), dayRect(d));
            out.insert(QStringLiteral("work-calendar-date-") + d.toString(Qt::ISODate), dateLabelRect(d));
        }
        if (_week) out.insert(QStringLiteral("work-calendar-week-number"), QRect(gridRect().left(), 0, kWeekGutter, kWeekHeader));
        for (const Tile &t : _tiles) {
            // An entry cut by the week rows has several tiles; the key keeps the first of them.
            const QString key = QStringLiteral("work-calendar-entry-") + _events[t.entry].id;
            if (!out.contains(key)) out.insert(key, t.rect);
        }
        for (const More &m : _mores) out.insert(QStringLiteral("work-calendar-more-") + m.day.toString(Qt::ISODate), m.rect);
        if (_listShown) out.insert(QStringLiteral("work-calendar-unscheduled-close"), listCloseRect());
        if (_listShown) {
            const QRect body = listBody();
            for (int r = 0; r < _unscheduled.size(); ++r) {
                const QRect rr = listRowRect(r);
                // Rows that are not wholly in sight are left out. Rows run downwards, so the first
                // one past the bottom ends the loop.
                if (rr.top() < body.top()) continue;
                if (rr.bottom() > body.bottom()) break;
                out.insert(QStringLiteral("work-calendar-unscheduled-") + _unscheduled[r].id, rr);
                if (_dueSettable) out.insert(QStringLiteral("work-calendar-set-due-") + _unscheduled[r].id, setDueRect(r));
            }
        }
        return out;
    }

    // What a reader finds on the page and presses as the pointer acts: each entry's tile, each
    // "+N", each day, and the unscheduled list's rows, their date buttons and its close.
    QList<CalendarReaderPart> readerParts() {
        // The list is made anew for each question a reader asks, and a part is known by its index
        // in it. keyDayPart() looks through the same list, so both agree as long as nothing
        // changes in between.
        QList<CalendarReaderPart> out;
        const AppLocalizations l = AppLocalizations::of(this);
        const AppFormats formats = AppFormats::of(this);
        // Noon lies well inside the day; local midnight does not exist in some zones on the day
        // the clocks go forward.
        const auto dayText = [&formats](const QDate &d) { return formats.dateWithWeekday(QDateTime(d, QTime(12, 0))); };
        const auto dateText = [&formats](const WorkDate &d) {
            return formats.dateShort(QDateTime(qdate(d), QTime(0, 0), QTimeZone::utc()));
        };
        // In the week, tiles scrolled up behind the day headers are out of sight though their
        // rectangles are still on the canvas.
        const QRect sight = _week ? QRect(0, kWeekHeader, width(), height() - kWeekHeader) : rect();
        QSet<QString> named;
        // The tile Tab is on is the one of the keyboard's day, where its ring is.
        const QString keyEntry = keyPart();
        const QRect keyTile = keyEntry.startsWith(kEntryKey) ? keyPartRect() : QRect();
        for (const Tile &t : _tiles) {
            const WorkCalendarEntry &e = _events[t.entry].entry();
            // An entry is told once, however many week rows it runs over, and not while it is
            // scrolled out of sight.
            if (!t.rect.intersects(sight) || named.contains(e.id())) continue;
            named.insert(e.id());
            // keyDayPart() finds the focused part by equal rectangles. For an entry in several
            // rows, the piece on the keyboard's day is therefore given here and not its first
            // piece.
            const bool onKey = !keyTile.isEmpty() && keyEntry == kEntryKey + _events[t.entry].id;
            CalendarReaderPart part{{}, onKey ? keyTile : t.rect, {}};
            // A sprint gets a name but no press, as a click on it does nothing either; the same
            // goes for a release below.
            if (e.kind == WorkCalendarEntryKind::sprint) {
                part.name = l.workCalendarSprintSemantics(isolatedName(e.sprint->name), dateText(e.firstDate), dateText(e.lastDate));
            } else if (e.kind == WorkCalendarEntryKind::release) {
                part.name = l.workCalendarReleaseSemantics(isolatedName(e.release->name), dateText(e.firstDate));
            } else {
                const QString key = e.item->keyWith(_key), id = e.item->id;
                part.name =
                    e.isSpan() ? l.workCalendarItemSpanSemantics(key, isolatedName(e.item->title, l.workItemUntitled()),
                                                                 dateText(e.firstDate), dateText(e.lastDate))
                               : l.workCalendarItemSemantics(key, isolatedName(e.item->title, l.workItemUntitled()),
                                                             dateText(e.lastDate));
                // The id is copied into the press, since the events may have been replaced by the
                // time the reader presses.
                part.press = [this, id] { openItem(id); };
            }
            out.append(part);
        }
        for (const More &m : _mores) {
            const QDate day = m.day;
            out.append({l.workCalendarMoreSemantics(m.hidden) + QStringLiteral(", ") + dayText(day), m.rect,
                        [this, day] { _tab->showDay(day); }});
        }
        // The days come after the entries that lie on them. Pressing one goes through tapDay(),
        // which shows the day or starts a new item, as a click on free space does.
        for (int i = 0; i < _page.weeks * 7; ++i) {
            const QDate day = _page.first.addDays(i);
            out.append({dayText(day), dayRect(day), [this, day] { _tab->tapDay(day); }});
        }
        if (_listShown) {
            out.append({l.workCalendarUnscheduledHide(), listCloseRect(), [this] { _tab->setListShown(false); }});
            const QRect body = listBody();
            for (int r = 0; r < _unscheduled.size(); ++r) {
                const QRect row = listRowRect(r);
                if (row.top() < body.top()) continue;
                if (row.bottom() > body.bottom()) break;
                const WorkItemSummary &item = _unscheduled[r];
                const QString id = item.id, title = item.keyWith(_key) + QLatin1Char(' ') +
                                                    isolatedName(item.title, l.workItemUntitled());
                out.append({title, row, [this, id] { openItem(id); }});
                if (_dueSettable)
                    out.append({l.workCalendarSetDueDate() + QStringLiteral(", ") + title, setDueRect(r),
                                [this, id] { _tab->setDue(id); }});
            }
        }
        return out;
    }

protected:
    // Tiles store their rectangles, which follow from the canvas size; nothing else would move
    // them after a resize.
    void resizeEvent(QResizeEvent *) override { layoutTiles(); }

    void wheelEvent(QWheelEvent *e) override {
        if (_listShown && listRect().contains(e->position().toPoint())) {
            // One notch of a common wheel is 120 units, so it scrolls 60 px. The event is accepted
            // even at the end of the list, so nothing behind it scrolls instead.
            scrollList(-e->angleDelta().y() / 2);
            return e->accept();
        }
        // A month fits its rows to the height and has nothing to scroll, so the wheel is passed
        // on.
        if (!_week) return QWidget::wheelEvent(e);
        // The week's lanes are not cut: they scroll under the day headers.
        const int top = _scroll;
        _scroll = std::clamp(_scroll - e->angleDelta().y() / 2, 0, maxScroll());
        if (_scroll != top) {
            // The tiles' places already include _scroll, unlike the list's rows, so a repaint
            // alone would show them where they were.
            layoutTiles();
            update();
        }
        e->accept();
    }

    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const ThemePtr theme = AppTheme::resolve(this);
        const AppLocalizations l = AppLocalizations::of(this);
        if (_slide) {
            // The old page leaves as the new one comes in, mirrored right to left.
            const QRect g = gridRect();
            // The curve is already in the value, which goes from 0 to 1. With a grid of 900 px
            // going forward, t = 0.25 draws the old page at −225 and the new one at 675.
            const double t = _slideAnimation.currentValue().toDouble();
            const int direction = layoutDirection() == Qt::RightToLeft ? -_slide->direction : _slide->direction;
            p.fillRect(rect(), theme->color(ColorRole::surface));
            p.save();
            // Keeps both moving pages off a docked list beside the grid.
            p.setClipRect(g);
            p.drawPixmap(QPointF(g.left() - direction * t * g.width(), g.top()), _slide->from);
            p.translate(direction * (1 - t) * g.width(), 0);
            paintGrid(p);
            p.restore();
        } else {
            paintGrid(p);
        }
        // A drag out of the floating list hides it, so the day under it can take the drop.
        const bool listHidden = _drag && _drag->moved && _drag->kind == DragKind::unscheduled && !_docked;
        if (_listShown && !listHidden) paintList(p, *theme, l);
        if (_drag && _drag->moved && (_drag->kind == DragKind::move || _drag->kind == DragKind::unscheduled)) {
            // A moved entry and an item from the list have a copy under the pointer; a stretch
            // shows just its target band. The copy starts 60 px left of the pointer and 10 px
            // above it, so the pointer stays on it.
            p.setFont(workViewFont(font(), 12));
            const QRect ghost(_drag->at - QPoint(60, 10), QSize(160, tileHeight()));
            p.setOpacity(0.85);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme->color(ColorRole::primaryContainer));
            p.drawRoundedRect(ghost, 4, 4);
            p.setPen(theme->color(ColorRole::onPrimaryContainer));
            p.drawText(ghost.adjusted(6, 0, -6, 0), Qt::AlignVCenter, p.fontMetrics().elidedText(_drag->label, Qt::ElideRight, 148));
            p.setOpacity(1);
        }
    }

public:
    // The reader's part of the keyboard's day, or of the entry Tab is on in it, while the calendar
    // has the focus; else -1.
    int keyDayPart() {
        if (!hasFocus()) return -1;
        // The part is recognised by its rectangle, which both sides take from the same layout. If
        // none fits, for example when the entry is out of sight, the answer is -1.
        const QRect r = keyPart().isEmpty() ? dayRect(keyDay()) : keyPartRect();
        const QList<CalendarReaderPart> parts = readerParts();
        for (int i = 0; i < parts.size(); ++i)
            if (parts[i].rect == r && parts[i].press) return i;
        return -1;
    }

    // The keyboard's day on the page shown: the one moved to, else today when shown, else the
    // page's first day.
    QDate keyDay() const {
        const QDate first = _page.first, end = _page.first.addDays(_page.weeks * 7);
        // _keyDay is kept while its day is off the page, so paging back finds the ring where it
        // was. The end is the day after the last one shown.
        if (_keyDay.isValid() && _keyDay >= first && _keyDay < end) return _keyDay;
        if (_today >= first && _today < end) return _today;
        return first;
    }

    // What Tab goes through from the keyboard's day: its items' tiles as drawn, top to bottom,
    // then its "+N". Sprints and releases open nothing and are not stops.
    QStringList dayTabParts() const {
        const QDate day = keyDay();
        // Tiles are taken with their top edge, as the layout's order need not be the order on
        // screen.
        QList<std::pair<int, QString>> tiles;
        for (const Tile &t : _tiles)
            if (day >= t.first && day <= t.last && _events[t.entry].entry().kind == WorkCalendarEntryKind::item)
                tiles.append({t.rect.top(), kEntryKey + _events[t.entry].id});
        // A stable sort leaves tiles with the same top in layout order, so Tab takes the same way
        // each time.
        std::stable_sort(tiles.begin(), tiles.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        QStringList out;
        for (const auto &[top, key] : tiles) out << key;
        for (const More &m : _mores)
            if (m.day == day) out << kMoreKey + day.toString(Qt::ISODate);
        return out;
    }
    // The entry or "+N" of the keyboard's day that Tab is on; empty on the day itself (also once
    // the entry has left the day).
    QString keyPart() const { return dayTabParts().contains(_keyPart) ? _keyPart : QString(); }
    QRect keyPartRect() const {
        const QString key = keyPart();
        // An entry over several week rows has a tile in each; the one that covers the keyboard's
        // day is ringed and told.
        const QDate day = keyDay();
        for (const Tile &t : _tiles)
            if (key == kEntryKey + _events[t.entry].id && day >= t.first && day <= t.last) return t.rect;
        for (const More &m : _mores)
            if (key == kMoreKey + m.day.toString(Qt::ISODate)) return m.rect;
        return {};
    }

protected:
    // Tab goes from the keyboard's day through its entries and leaves after the last; Shift+Tab
    // comes back the same way.
    bool focusNextPrevChild(bool next) override {
        // Not while the toolkit moves the focus away from it (disabled or hidden).
        if (hasFocus() && isEnabled() && isVisible()) {
            const QStringList parts = dayTabParts();
            // -1 stands for the day itself, which is not in the list of parts.
            const int at = int(parts.indexOf(keyPart()));
            const int to = next ? at + 1 : at - 1;
            // With two parts, Tab goes from the day (-1) to 0 and 1, and 2 leaves the calendar.
            // Shift+Tab goes from 1 to 0 and to the day; from the day, `at` is -1, so it leaves.
            if (to < int(parts.size()) && (to >= 0 || (!next && at >= 0))) {
                setKeyPart(to >= 0 ? parts[to] : QString());
                return true;
            }
            // The focus is leaving: the entry is forgotten, so the ring does not come back to it
            // by itself.
            _keyPart.clear();
            update();
        }
        return QWidget::focusNextPrevChild(next);
    }
    // `tell`: a reader hears the part reached (a focus-in names it by itself).
    void setKeyPart(const QString &key, bool tell = true) {
        // Has to be set before keyPartRect() is asked below, since that reads it.
        _keyPart = key;
        // A week's lanes scroll under its day headers: the entry reached comes into sight.
        const QRect r = keyPartRect();
        if (_week && !r.isEmpty()) {
            const int top = _scroll;
            // A tile whose top is at 20 lies 28 px under the 48 px header, so the week scrolls
            // back by 28. One past the bottom scrolls up by its overhang and a gap.
            if (r.top() < kWeekHeader) _scroll -= kWeekHeader - r.top();
            else if (r.bottom() > height()) _scroll += r.bottom() - height() + kTileGap;
            _scroll = std::clamp(_scroll, 0, maxScroll());
            // The tiles move before the reader is told below, so it gets the rectangle after the
            // scroll.
            if (_scroll != top) layoutTiles();
        }
        update();
        if (tell) paintedPartFocused(this);
    }

    // The arrows move a day (Up and Down a week) and page on at the edges; Return and Space
    // press the day, or the entry Tab is on, as a click does; Escape goes from an entry back to its
    // day. Other keys are the tab's.
    void keyPressEvent(QKeyEvent *event) override {
        // Shortcuts with Ctrl, Alt or Meta are passed up, so they are not taken for plain arrows
        // or Return.
        if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return QWidget::keyPressEvent(event);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QString part = keyPart();
        int step = 0;
        switch (event->key()) {
        case Qt::Key_Left: step = rtl ? 1 : -1; break;
        case Qt::Key_Right: step = rtl ? -1 : 1; break;
        case Qt::Key_Up: step = -7; break;
        case Qt::Key_Down: step = 7; break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // The "+N" opens the day's full list. Otherwise the loop below looks for the entry;
            // dayTabParts() offers just items, so entry().item is set there.
            if (part.startsWith(kMoreKey)) return void(_tab->showDay(keyDay()));
            for (const Tile &t : _tiles)
                if (!part.isEmpty() && part == kEntryKey + _events[t.entry].id) return openItem(_events[t.entry].entry().item->id);
            _tab->tapDay(keyDay());
            return;
        case Qt::Key_Escape:
            if (part.isEmpty()) return QWidget::keyPressEvent(event);
            setKeyPart(QString());
            return;
        default: return QWidget::keyPressEvent(event);
        }
        // An arrow leaves the entry first, as it belongs to the day being left.
        _keyPart.clear();
        const QDate next = keyDay().addDays(step);
        const QDate first = _page.first, end = _page.first.addDays(_page.weeks * 7);
        // Set before the page turns, so the rebuild inside page() already finds the day on the new
        // page. A step of 7 can land several days past the edge, and the neighbouring page still
        // shows it.
        _keyDay = next;
        if (next < first) _tab->page(-1);
        else if (next >= end) _tab->page(+1);
        update();
        paintedPartFocused(this);
    }
    void focusInEvent(QFocusEvent *event) override {
        // On the way back in, a day without entries asks for value(-1), which gives an empty key,
        // the day itself. A focus that came neither by Tab nor by Shift+Tab keeps the entry.
        QWidget::focusInEvent(event);
        // Tabbed into from before: the day; from after: the day's last entry.
        if (event->reason() == Qt::TabFocusReason) _keyPart.clear();
        else if (event->reason() == Qt::BacktabFocusReason) setKeyPart(dayTabParts().value(dayTabParts().size() - 1), false);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override {
        QWidget::focusOutEvent(event);
        update();
    }

    // The page itself: days, tiles, "+N" and the drop target; not the list nor the ghost.
    void paintGrid(QPainter &p) {
        const ThemePtr theme = AppTheme::resolve(this);
        const AppLocalizations l = AppLocalizations::of(this);
        const AppFormats formats = AppFormats::of(this);
        // Fills the whole canvas, not just the grid: the widget is marked opaque, so whatever is
        // left unpainted would keep old pixels.
        p.fillRect(rect(), theme->color(ColorRole::surface));
        if (_week) paintWeek(p, *theme, l, formats);
        else paintMonth(p, *theme, formats);
        p.setFont(workViewFont(font(), 12));
        p.save();
        // Lanes scroll up behind the day headers and must not be drawn over them. Intersecting
        // keeps the clip that a running slide has set.
        if (_week) p.setClipRect(QRect(0, kWeekHeader, gridRect().width(), height()), Qt::IntersectClip);
        // An unscheduled item being dragged has no tile on the grid, so nothing is dimmed for it.
        // A dragged entry is drawn at 40 percent in all its pieces, once the drag has really
        // begun.
        const QString dragged = _drag && _drag->kind != DragKind::unscheduled ? _drag->entryId : QString();
        const QRect sight = _week ? QRect(0, kWeekHeader, width(), height() - kWeekHeader) : rect();
        for (const Tile &t : _tiles) {
            if (!t.rect.intersects(sight)) continue;  // lanes scrolled out of the week
            const WorkCalendarEntry &entry = _events[t.entry].entry();
            paintTile(p, *theme, t.rect, entry, !dragged.isEmpty() && entry.id() == dragged && _drag->moved ? 0.4 : 1.0);
        }
        p.restore();
        if (hasFocus()) {
            // The keyboard's day, or the entry Tab is on, ringed as the kit's controls are.
            p.save();
            p.setPen(QPen(theme->color(ColorRole::primary), 2));
            p.setBrush(Qt::NoBrush);
            if (const QRect part = keyPartRect(); !part.isEmpty()) {
                p.setRenderHint(QPainter::Antialiasing);
                p.drawRoundedRect(QRectF(part).adjusted(1, 1, -1, -1), 4, 4);
            } else {
                p.drawRect(dayRect(keyDay()).adjusted(1, 1, -2, -2));
            }
            p.restore();
        }
        const QColor muted = theme->color(ColorRole::onSurfaceVariant);
        for (const More &m : _mores) {
            p.setPen(muted);
            p.drawText(m.rect.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, l.workCalendarMore(m.hidden));
        }
        if (_drag && _drag->moved) paintTarget(p, *theme);
    }

    // Mouse events made from touch are left to the touch handling below.
    static bool fromTouch(const QMouseEvent *e) {
        // Qt and the platform can send mouse events for a touch as well. The touch is handled in
        // event(), so taking them too would let one tap act twice.
        return e->source() != Qt::MouseEventNotSynthesized ||
               (e->pointingDevice() && e->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen);
    }
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton || fromTouch(e)) return;
        pointerPress(e->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (fromTouch(e)) return;
        pointerMove(e->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton || fromTouch(e)) return;
        pointerRelease(e->position().toPoint());
    }

    // One finger: a tap acts as a click; a rest of 500 ms picks the entry or item up; a swipe
    // before that scrolls the list (or the week's lanes) and drags nothing.
    bool event(QEvent *e) override {
        // pointerPress() and pointerRelease() are shared with the mouse; _touchDown tells them
        // that the longer hold and the wider slop of a finger apply.
        const bool touched = handleFirstTouch(e, [this](QEvent::Type type, const QPoint &at) {
            if (type == QEvent::TouchBegin) {
                _touchDown = true;
                _touchLast = at;
                _swiping = false;
                pointerPress(at);
                // The hold runs from the moment of touch. touchMove() stops it when the finger
                // wanders, and lifting the finger stops it too.
                _touchHold.start();
            } else if (type == QEvent::TouchUpdate) {
                touchMove(at);
            } else {
                _touchHold.stop();
                if (!_swiping) pointerRelease(at);
                // Cleared after pointerRelease(), which still reads it to give a finger 8 px
                // instead of the mouse's 3.
                _touchDown = false;
                _swiping = false;
                _press.reset();
            }
        });
        if (touched) return true;
        if (e->type() != QEvent::TouchCancel) return QWidget::event(e);
        // The system took the touch away: everything is put down and nothing is dropped, so no
        // date is written.
        _touchHold.stop();
        _touchDown = false;
        _swiping = false;
        _press.reset();
        _drag.reset();
        _target.reset();
        stopEdge();
        update();
        return true;
    }
    void touchMove(const QPoint &at) {
        const QPoint step = at - _touchLast;
        _touchLast = at;
        // Once the hold has picked the item up, the finger drags it and no longer scrolls.
        if (_drag && _drag->moved) return pointerMove(at);
        const QPoint start = _drag ? _drag->start : _press.value_or(at);
        if (!_swiping && (at - start).manhattanLength() < kTouchSlop) return;
        // Moved before the hold: a swipe.
        _touchHold.stop();
        // From here on, steps scroll at once, without the slop. With _drag and _press gone, and
        // the lift ignored while swiping, a swipe opens and creates nothing.
        _swiping = true;
        _drag.reset();
        _press.reset();
        if (_listShown && listRect().contains(at)) {
            scrollList(-step.y());
        } else if (_week) {
            const int top = _scroll;
            _scroll = std::clamp(_scroll - step.y(), 0, maxScroll());
            if (_scroll != top) {
                layoutTiles();
                update();
            }
        }
    }

    void pointerPress(const QPoint &at) {
        // Things are asked from the top down: the list, which may float over the grid, then "+N",
        // then tiles. A press on free space is just remembered, and pointerRelease() decides
        // whether it was a click on the day.
        _press = at;
        if (_listShown && listRect().contains(at)) {
            if (listCloseRect().contains(at)) {
                _press.reset();
                _tab->setListShown(false);
                return;
            }
            if (!listBody().contains(at)) return;
            // The date button lies inside its row, so the buttons are asked first; otherwise a
            // press on one would pick up the row.
            for (int r = 0; r < _unscheduled.size(); ++r)
                if (_dueSettable && setDueRect(r).contains(at)) {
                    _press.reset();
                    _tab->setDue(_unscheduled[r].id);
                    return;
                }
            for (int r = 0; r < _unscheduled.size(); ++r)
                if (listRowRect(r).contains(at)) {
                    const WorkItemSummary &i = _unscheduled[r];
                    // A press on a row prepares a drag with moved still false; let go without
                    // moving, it opens the item. There is no day it comes from, so `from` stays
                    // invalid.
                    _drag = Drag{DragKind::unscheduled,
                                 i.id,
                                 i.id,
                                 {},
                                 at,
                                 at,
                                 false,
                                 i.keyWith(_key) + QLatin1Char(' ') +
                                     isolatedName(i.title, AppLocalizations::of(this).workItemUntitled())};
                    return;
                }
            return;
        }
        for (const More &m : _mores)
            if (m.rect.contains(at)) {
                // Acts on the press itself. _press is then dropped, so the release does not also
                // count as a click on the day beneath.
                _tab->showDay(m.day);
                _press.reset();
                return;
            }
        if (const std::optional<Tile> t = tileAt(at)) {
            _press.reset();
            const WorkCalendarEntry &entry = _events[t->entry].entry();
            // A press on a sprint or release ends here with neither a drag nor a press kept, so
            // letting go does not create an item on the day behind it.
            if (entry.kind != WorkCalendarEntryKind::item) return;
            // The day under the pointer, which for a long span need not be its first. A move
            // shifts the entry by the days between this one and the drop.
            const std::optional<QDate> day = dayAt(at);
            const QString label = entry.item->keyWith(_key) + QLatin1Char(' ') +
                                  isolatedName(entry.item->title, AppLocalizations::of(this).workItemUntitled());
            // Near an edge that may be pulled this is a stretch, elsewhere a move. Whether a move
            // is allowed is asked later, so an entry that cannot move can still be opened.
            _drag = Drag{stretchAt(*t, at).value_or(DragKind::move), entry.id(), entry.item->id, day.value_or(QDate()), at, at, false, label};
        }
    }
    void pointerMove(const QPoint &at) {
        if (!_drag) {
            // With nothing held, the mouse just learns whether an edge under it can be pulled.
            const std::optional<Tile> t = tileAt(at);
            setCursor(t && stretchAt(*t, at) ? Qt::SizeHorCursor : Qt::ArrowCursor);
            return;
        }
        _drag->at = at;
        // A mouse drags at once: any movement starts it (a finger only after its hold).
        if (!_drag->moved && !_touchDown && (_drag->at - _drag->start).manhattanLength() >= 3) _drag->moved = dragAllowed();
        // Until the drag has begun, neither the edge timer nor the target band may show, as this
        // may still be a click.
        if (_drag->moved) {
            followEdge();
            updateTarget();
        }
        update();
    }
    void pointerRelease(const QPoint &at) {
        // Taken and cleared in one step, so the press cannot be used again by a later release.
        const std::optional<QPoint> press = std::exchange(_press, std::nullopt);
        stopEdge();
        if (!_drag) {
            // No press on free space, or one that moved 3 px or more: not a click, so nothing
            // opens.
            if (!press || (at - *press).manhattanLength() >= 3) return;
            const std::optional<QDate> day = dayAt(at);
            if (!day) return;
            if (dateLabelRect(*day).contains(at)) _tab->tapDateLabel(*day);
            else _tab->tapDay(*day);
            return;
        }
        // Copied and cleared before the tab is called, since its methods rebuild this canvas or
        // open other widgets; the canvas should no longer be dragging by then.
        const Drag drag = *_drag;
        const std::optional<std::pair<QDate, QDate>> target = _target;
        _drag.reset();
        _target.reset();
        update();
        if (!drag.moved) {
            // Not moved means it never became a drag. A small wander still opens the item; a
            // longer one, as when dragging something that may not move, does nothing.
            if ((drag.at - drag.start).manhattanLength() < (_touchDown ? kTouchSlop : 3) && !drag.itemId.isEmpty())
                openItem(drag.itemId);
            return;
        }
        // Moves and drops from the list need a day under the pointer; let go elsewhere, they
        // change nothing.
        const std::optional<QDate> onto = dayAt(at);
        switch (drag.kind) {
        case DragKind::unscheduled:
            if (onto) _tab->dropUnscheduled(drag.itemId, *onto);
            break;
        case DragKind::move:
            if (onto && drag.from.isValid()) _tab->dropEntry(drag.entryId, drag.from, *onto);
            break;
        case DragKind::stretchStart:
        case DragKind::stretchEnd:
            // A stretch uses the range last shown, not the day under the pointer, so it also holds
            // when let go beside the grid.
            if (target) _tab->stretchEntry(drag.entryId, target->first, target->second);
            break;
        }
    }

private:
    // What was picked up and how far it has come. It exists from the press on, so having a _drag
    // does not yet mean that something is being dragged.
    struct Drag {
        DragKind kind = DragKind::move;
        QString entryId;  // the entry's id; the item's id for the unscheduled list
        QString itemId;
        // The day that was grabbed, not the entry's first day; invalid for an item from the list.
        QDate from;
        QPoint start;
        QPoint at;
        // True once the pointer went far enough, or the finger rested long enough, and the drag is
        // allowed. Until then a release can be a click.
        bool moved = false;
        QString label;
    };

    void openItem(const QString &id);

    int tileHeight() const { return _week ? kWeekTile : (_compact ? kMonthTileCompact : kMonthTile); }
    // Used by the week, whose lanes scroll. Lanes count from 0, so the highest plus one is their
    // number: 20 lanes need 48 + 4 + 20 × 30 + 8 = 660 px, which at a height of 500 scrolls by up
    // to 160.
    int maxScroll() const {
        int lanes = 0;
        for (const WorkCalendarPlaced &placed : workCalendarLanes(_events, _page.first)) lanes = std::max(lanes, placed.lane + 1);
        return std::max(0, kWeekHeader + 4 + lanes * (kWeekTile + kTileGap) + 8 - height());
    }
    // Points into _events, so the result may be used just until the events are replaced; null when
    // the entry has gone, for instance deleted during a drag.
    const WorkCalendarEvent *eventOf(const QString &id) const {
        for (const WorkCalendarEvent &e : _events)
            if (e.id == id) return &e;
        return nullptr;
    }
    // What the pressed event (or the list) lets a drag do: the event's own flags decide.
    bool dragAllowed() const {
        if (!_drag) return false;
        if (_drag->kind == DragKind::unscheduled) return _draggable;
        const WorkCalendarEvent *e = eventOf(_drag->entryId);
        if (!e) return false;
        switch (_drag->kind) {
        case DragKind::move: return e->movable;
        case DragKind::stretchStart: return e->startResizable;
        case DragKind::stretchEnd: return e->endResizable;
        case DragKind::unscheduled: break;
        }
        return false;
    }
    std::optional<Tile> tileAt(const QPoint &at) const {
        // Tiles scrolled behind the day headers cannot be hit there; the press goes to the header.
        if (_week && at.y() < kWeekHeader) return std::nullopt;
        for (const Tile &t : _tiles)
            if (t.rect.contains(at)) return t;
        return std::nullopt;
    }
    // Near an edge that is the span's own first or last day (not where a row cuts it).
    std::optional<DragKind> stretchAt(const Tile &t, const QPoint &at) const {
        const WorkCalendarEvent &event = _events[t.entry];
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // 5 px at either side of the tile are the grips; the middle moves the entry.
        const bool nearLeft = at.x() <= t.rect.left() + kEdgeGrip, nearRight = at.x() >= t.rect.right() - kEdgeGrip;
        const bool atStart = rtl ? nearRight : nearLeft, atEnd = rtl ? nearLeft : nearRight;
        // The end is asked first, so where a piece is too narrow to tell its edges apart the end
        // is pulled. The piece must hold the entry's real last day; a row's cut in the middle of a
        // span is no edge.
        if (event.endResizable && atEnd && t.last == qdate(event.lastDate())) return DragKind::stretchEnd;
        if (event.startResizable && atStart && t.first == qdate(event.firstDate())) return DragKind::stretchStart;
        return std::nullopt;
    }

    void followEdge() {
        const QRect g = gridRect();
        const int x = _drag->at.x();
        int side = 0;
        // A floating list covers the grid, so a pointer on it is not at the grid's edge. A drag
        // out of that list hides it, and then the edge beneath counts.
        if (g.contains(_drag->at) && !(_listShown && !_docked && _drag->kind != DragKind::unscheduled && listRect().contains(_drag->at))) {
            // Paging back starts anywhere in the week-number gutter and 16 px beyond it, so below
            // 40 + 16 = 56 px from the left.
            if (x < g.left() + kWeekGutter + kEdgeBand) side = -1;
            else if (x > g.right() - kEdgeBand) side = +1;
        }
        // In a right-to-left layout the left side pages on and the right side back.
        if (layoutDirection() == Qt::RightToLeft) side = -side;
        // Moving along the same edge leaves the timer running; restarting it on each move would
        // keep a slightly shaking hand from ever turning the page.
        if (side == _edgeSide) return;
        _edgeSide = side;
        if (side == 0) _edgeTimer.stop();
        else _edgeTimer.start();
    }
    void stopEdge() {
        _edgeSide = 0;
        _edgeTimer.stop();
    }
    // The days the dragged entry would cover if let go here.
    void updateTarget() {
        if (!_drag) return;
        const std::optional<QDate> day = dayAt(_drag->at);
        if (_drag->kind == DragKind::unscheduled) {
            // An item from the list lands on a single day, which is its first and its last.
            _target = day ? std::optional(std::pair{*day, *day}) : std::nullopt;
            return;
        }
        const WorkCalendarEvent *event = eventOf(_drag->entryId);
        if (!event || !day) {
            // A move off the grid shows no band, in line with a drop there doing nothing.
            if (_drag->kind == DragKind::move) _target.reset();
            return;  // a stretch keeps its last range off the grid
        }
        const QDate first = qdate(event->firstDate()), last = qdate(event->lastDate());
        switch (_drag->kind) {
        case DragKind::move: {
            // The whole entry shifts by the days the pointer has gone. An entry from the 2nd to
            // the 4th, grabbed on the 3rd and held over the 6th, shifts by 3 and would cover the
            // 5th to the 7th.
            const qint64 shift = _drag->from.daysTo(*day);
            _target = std::pair{first.addDays(shift), last.addDays(shift)};
            break;
        }
        // The pulled end stops at the other one, so the range cannot turn around: a start pulled
        // past the last day leaves a span of one day.
        case DragKind::stretchStart: _target = std::pair{std::min(*day, last), last}; break;
        case DragKind::stretchEnd: _target = std::pair{first, std::max(*day, first)}; break;
        case DragKind::unscheduled: break;
        }
    }

    // Goes through the page row by row, so an entry over several weeks becomes a tile in each. It
    // reads the size, the page, the events and _scroll, and has to run again after a change in any
    // of them.
    void layoutTiles() {
        _tiles.clear();
        _mores.clear();
        const int tile = tileHeight();
        for (int week = 0; week < _page.weeks; ++week) {
            const QDate first = _page.first.addDays(week * 7);
            const QRect row0 = dayRect(first);
            if (row0.isEmpty()) continue;
            // In the week _scroll is taken off here, which is why scrolling lays the tiles out
            // again.
            const int top = _week ? kWeekHeader + 4 - _scroll : row0.top() + kDayNumber;
            // In a month, one tile's height is held back for the "+N". A row of 120 px with tiles
            // of 22 fits (120 − 22 − 22) / 24 = 3 lanes, and the "+N" takes the place of the
            // fourth.
            const int lanesFit = _week ? std::numeric_limits<int>::max()
                                       : std::max(0, (row0.height() - kDayNumber - tile) / (tile + kTileGap));
            QList<int> hidden(7, 0);
            for (const WorkCalendarPlaced &placed : workCalendarLanes(_events, first)) {
                if (placed.lane >= lanesFit) {
                    // A hidden entry counts on each day it covers, so one over three days adds 1
                    // to three "+N".
                    for (int c = placed.firstColumn; c <= placed.lastColumn; ++c) ++hidden[c];
                    continue;
                }
                const QRect a = dayRect(first.addDays(placed.firstColumn)), b = dayRect(first.addDays(placed.lastColumn));
                const int left = std::min(a.left(), b.left()), right = std::max(a.right(), b.right());
                // Leaves 2 px free at both sides, so tiles on neighbouring days do not touch. A
                // day from x = 40 to 161 gets a tile from 42 to 159.
                _tiles.append({QRect(left + 2, top + placed.lane * (tile + kTileGap), right - left - 3, tile), placed.entry,
                               first.addDays(placed.firstColumn), first.addDays(placed.lastColumn)});
            }
            for (int c = 0; c < 7; ++c)
                if (hidden[c] > 0) {
                    const QRect d = dayRect(first.addDays(c));
                    _mores.append({QRect(d.left() + 2, top + lanesFit * (tile + kTileGap), d.width() - 4, tile), first.addDays(c), hidden[c]});
                }
        }
    }

    void paintDayNumber(QPainter &p, const Theme &theme, const QRect &r, const QDate &d, const QColor &pen) {
        if (d == _today) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme.color(ColorRole::primary));
            p.drawEllipse(QRectF(r.center().x() - r.height() / 2.0 - 1, r.top(), r.height() + 2, r.height()));
            p.restore();
            p.setPen(theme.color(ColorRole::onPrimary));
        } else {
            p.setPen(pen);
        }
        p.drawText(r, Qt::AlignCenter, QString::number(d.day()));
    }

    void paintMonth(QPainter &p, const Theme &theme, const AppFormats &formats) {
        const QRect g = gridRect();
        const QColor line = theme.color(ColorRole::outlineVariant);
        const QColor muted = theme.color(ColorRole::onSurfaceVariant);
        const QColor onSurface = theme.color(ColorRole::onSurface);
        p.setFont(workViewFont(font(), 12, QFont::Medium));
        const int w = columnWidth();
        for (int c = 0; c < 7; ++c) {
            // Weekdays run from 1 to 7 and wrap around. With 7 as the first, the columns give (6 +
            // 0) % 7 + 1 = 7, then (6 + 1) % 7 + 1 = 1.
            const int weekday = (_firstWeekday - 1 + c) % 7 + 1;
            p.setPen(muted);
            p.drawText(QRect(g.left() + kWeekGutter + c * w, 0, w, kHeading), Qt::AlignCenter,
                       _compact ? formats.weekdayNarrow(weekday) : formats.weekdayShort(weekday));
        }
        // The page may begin in the month before, so its month is asked for and not read from its
        // first day. Days of the other months get a different fill and paler numbers.
        const QDate month = workCalendarPageMonth(_page.first, _page.weeks * 7);
        for (int i = 0; i < _page.weeks * 7; ++i) {
            const QDate d = _page.first.addDays(i);
            const QRect r = dayRect(d);
            const bool inMonth = d.month() == month.month();
            p.fillRect(r, theme.color(inMonth ? ColorRole::surface : ColorRole::surfaceContainerLow));
            p.fillRect(QRect(r.left(), r.top(), r.width(), 1), line);
            p.fillRect(QRect(r.left(), r.top(), 1, r.height()), line);
            paintDayNumber(p, theme, dateLabelRect(d), d, inMonth ? onSurface : muted);
            if (i % 7 == 0) {
                // A row of seven days can touch two numbered weeks; the second number is then set
                // and both are written as a range.
                const auto [a, b] = workCalendarWeekNumbers(d);
                p.setPen(muted);
                p.setFont(workViewFont(font(), 11));
                p.drawText(QRect(g.left(), r.top() + 2, kWeekGutter - 4, kDayNumber), Qt::AlignRight | Qt::AlignVCenter,
                           b ? QStringLiteral("%1–%2").arg(a).arg(*b) : QString::number(a));
                // The next cells' dates need their own font again, as the week number has just
                // changed it.
                p.setFont(workViewFont(font(), 12, QFont::Medium));
            }
        }
    }

    void paintWeek(QPainter &p, const Theme &theme, const AppLocalizations &l, const AppFormats &formats) {
        const QRect g = gridRect();
        const QColor line = theme.color(ColorRole::outlineVariant);
        const QColor muted = theme.color(ColorRole::onSurfaceVariant);
        for (int c = 0; c < 7; ++c) {
            const QDate d = _page.first.addDays(c);
            const QRect r = dayRect(d);
            const bool weekend = d.dayOfWeek() >= 6;
            // Fills the column over the full height. Tiles are painted later by paintGrid(), so
            // they lie on top of it.
            p.fillRect(r, theme.color(weekend ? ColorRole::surfaceContainerLow : ColorRole::surface));
            p.fillRect(QRect(r.left(), 0, 1, r.height()), line);
            p.setPen(muted);
            p.setFont(workViewFont(font(), 11, QFont::Medium));
            p.drawText(QRect(r.left(), 4, r.width(), 16), Qt::AlignCenter,
                       _compact ? formats.weekdayNarrow(d.dayOfWeek()) : formats.weekdayShort(d.dayOfWeek()));
            p.setFont(workViewFont(font(), 15, QFont::Medium));
            paintDayNumber(p, theme, QRect(r.left(), 21, r.width(), 24), d, theme.color(ColorRole::onSurface));
        }
        p.fillRect(QRect(g.left(), kWeekHeader, g.width(), 1), line);
        // The week's ISO number; a week from Sunday holds two.
        const auto [a, b] = workCalendarWeekNumbers(_page.first);
        p.setPen(muted);
        p.setFont(workViewFont(font(), 11, QFont::Medium));
        const QString label = b ? l.scheduleWeekNumberRange(a, *b) : l.scheduleWeekNumber(a);
        p.drawText(QRect(g.left() + 2, 0, kWeekGutter - 4, kWeekHeader), Qt::AlignCenter | Qt::TextWordWrap, label);
    }

    void paintTarget(QPainter &p, const Theme &theme) {
        if (!_target) return;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = theme.color(ColorRole::primary);
        fill.setAlphaF(0.08f);
        p.setBrush(fill);
        p.setPen(QPen(theme.color(ColorRole::primary), 1.5));
        // One rounded band per week row the range touches.
        for (int week = 0; week < _page.weeks; ++week) {
            const QDate rowFirst = _page.first.addDays(week * 7), rowLast = rowFirst.addDays(6);
            // The range is cut to the row. With weeks from Monday, a target from Friday to Tuesday
            // gives one band from Friday to Sunday and one from Monday to Tuesday.
            const QDate a = std::max(_target->first, rowFirst), b = std::min(_target->second, rowLast);
            if (a > b) continue;
            const QRect ra = dayRect(a), rb = dayRect(b);
            // In the week the band starts below the day header, though the day's rectangle
            // includes it.
            const QRect band = ra.united(rb).adjusted(1, _week ? kWeekHeader + 1 : 1, -1, -1);
            p.drawRoundedRect(QRectF(band), 4, 4);
        }
        p.restore();
    }

    void paintTile(QPainter &p, const Theme &theme, const QRect &r, const WorkCalendarEntry &entry, double opacity) {
        p.save();
        p.setOpacity(opacity);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = theme.color(ColorRole::surfaceContainerHigh), text = theme.color(ColorRole::onSurface);
        QString label;
        std::optional<QColor> strip, border;
        bool struck = false;
        if (entry.kind == WorkCalendarEntryKind::sprint) {
            fill = theme.color(ColorRole::secondaryContainer);
            text = theme.color(ColorRole::onSecondaryContainer);
            label = QStringLiteral("» ") + isolatedName(entry.sprint->name);
        } else if (entry.kind == WorkCalendarEntryKind::release) {
            fill = theme.color(ColorRole::tertiaryContainer);
            text = theme.color(ColorRole::onTertiaryContainer);
            label = QStringLiteral("◆ ") + isolatedName(entry.release->name);
        } else {
            const WorkItemSummary &item = *entry.item;
            label = item.keyWith(_key) + QLatin1Char(' ') +
                    isolatedName(item.title, AppLocalizations::of(this).workItemUntitled());
            // The workflow status's colour, or its category's when the configuration lost it.
            strip = workStatusColor(_config ? _config->status(item.statusId) : nullptr, item.statusCategory);
            // The item last opened stands out, so it can be found again once its view is closed.
            if (item.id == _selected) {
                fill = theme.color(ColorRole::primaryContainer);
                text = theme.color(ColorRole::onPrimaryContainer);
            }
            // Asked after the selection: a selected overdue item keeps the selection's fill and
            // takes the error colour for text and border.
            if (workDueState(item.dueDate, wdate(_today), item.statusCategory) == WorkDueState::overdue) {
                text = theme.color(ColorRole::error);
                border = text;
            }
            struck = !item.isOpen();
        }
        p.setPen(border ? QPen(*border, 1) : QPen(Qt::NoPen));
        p.setBrush(fill);
        // Moving the outline in by half a pixel puts a 1 px line on whole pixels, so it is not
        // smeared over two.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        int inset = 6;
        if (strip) {
            p.setClipRect(r);
            p.fillRect(QRect(r.left(), r.top(), 3, r.height()), *strip);
            inset = 7;
        }
        if (struck) {
            // The restore() at the end takes the struck font back; without it the tiles painted
            // afterwards would be struck through too.
            QFont f = p.font();
            f.setStrikeOut(true);
            p.setFont(f);
        }
        p.setPen(text);
        p.drawText(r.adjusted(inset, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(label, Qt::ElideRight, r.width() - inset - 4));
        p.restore();
    }

    void paintList(QPainter &p, const Theme &theme, const AppLocalizations &l) {
        const QRect r = listRect();
        p.fillRect(r, theme.color(_docked ? ColorRole::surfaceContainerLow : ColorRole::surfaceContainerHigh));
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), theme.color(ColorRole::outlineVariant));
        p.setPen(theme.color(ColorRole::onSurface));
        p.setFont(workViewFont(font(), 13, QFont::DemiBold));
        p.drawText(QRect(r.left() + 12, r.top(), r.width() - 56, kListRow), Qt::AlignVCenter,
                   l.workCalendarUnscheduledCount(int(_unscheduled.size())));
        p.setPen(theme.color(ColorRole::onSurfaceVariant));
        p.setFont(workViewFont(font(), 16));
        p.drawText(listCloseRect(), Qt::AlignCenter, QStringLiteral("×"));
        p.setFont(workViewFont(font(), 12));
        // The condition is the same one listHeader() uses for the height, so the text and the
        // space for it come and go together.
        if (listHint())
            p.drawText(QRect(r.left() + 12, r.top() + kListRow - 6, r.width() - 24, kListHint), Qt::AlignTop | Qt::TextWordWrap,
                       l.workCalendarUnscheduledDragHint());
        if (_unscheduled.isEmpty()) {
            p.drawText(r.adjusted(12, kListRow, -12, 0), Qt::AlignTop | Qt::TextWordWrap, l.workCalendarUnscheduledEmpty());
            return;
        }
        const QRect body = listBody();
        p.save();
        // Keeps half-scrolled rows from running over the title and the hint.
        p.setClipRect(body);
        // Only rows in sight are painted.
        for (int row = std::max(0, (_listScroll - 8) / kListRow); row < _unscheduled.size(); ++row) {
            const QRect rr = listRowRect(row);
            if (rr.top() > body.bottom()) break;
            const WorkItemSummary &i = _unscheduled[row];
            p.fillRect(rr, theme.color(ColorRole::surface));
            p.setPen(theme.color(ColorRole::onSurfaceVariant));
            p.drawText(rr.adjusted(8, 0, 0, 0), Qt::AlignVCenter, i.keyWith(_key));
            p.setPen(theme.color(ColorRole::onSurface));
            // What is left for the title: the key takes 72 px at the start, 8 stay free at the
            // end, and a date button takes 36. A row of 284 px with a button leaves 168.
            const int room = rr.width() - 80 - (_dueSettable ? 36 : 0);
            p.drawText(rr.adjusted(72, 0, -8, 0), Qt::AlignVCenter,
                       p.fontMetrics().elidedText(isolatedName(i.title, l.workItemUntitled()), Qt::ElideRight, room));
            if (_dueSettable)
                paintKitGlyph(p, QRectF(setDueRect(row)).adjusted(5, 5, -5, -5), KitGlyph::monthCalendar,
                              theme.color(ColorRole::onSurfaceVariant));
        }
        p.restore();
    }

    // Calls go straight to the tab, which made the canvas and answers them by rebuilding it.
    CalendarTab *_tab;
    QDate _keyDay;  // the keyboard's day: moved by the arrows, pressed by Return and Space
    QString _keyPart;  // the key of the day's entry or "+N" Tab is on, empty for the day
    WorkCalendarPage _page;
    QList<WorkCalendarEvent> _events;
    QList<WorkItemSummary> _unscheduled;
    bool _docked = true;
    int _listWidth = 300;
    bool _listShown = true;
    QString _key;
    QDate _today;
    int _firstWeekday = 1;
    bool _week = false;
    bool _compact = false;
    bool _draggable = false;
    std::optional<ProjectConfig> _config;
    QString _selected;  // the item last opened from the calendar
    // How far the week's lanes are scrolled, in pixels; reset when the view or the page's first
    // day changes.
    int _scroll = 0;
    QList<Tile> _tiles;
    QList<More> _mores;
    std::optional<Drag> _drag;
    // Where the pointer went down. On free space it is the sign that a release may be a click on
    // the day.
    std::optional<QPoint> _press;
    // The first and last day the dragged entry would cover, both included; it is what the band
    // shows.
    std::optional<std::pair<QDate, QDate>> _target;
    QTimer _edgeTimer;
    // The direction a held drag pages in, as page() takes it: -1 back, +1 on, 0 while not at an
    // edge.
    int _edgeSide = 0;
    bool _dueSettable = false;
    int _listScroll = 0;
    // The picture of the page that leaves and the way it goes. While this is set, paintEvent()
    // draws two pages.
    struct Slide {
        QPixmap from;
        int direction = 0;
    };
    std::optional<Slide> _slide;
    QVariantAnimation _slideAnimation;
    QTimer _touchHold;
    bool _touchDown = false;
    // Set once a finger moved before its hold was over; until it lifts, the gesture scrolls and
    // can no longer tap or drag.
    bool _swiping = false;
    QPoint _touchLast;
};

namespace {

// A painted calendar read as it is painted: a reader's press does what a click on the part does.
template <typename View>
void registerCalendarForReaders(const char *className, QAccessible::Role role) {
    PaintedParts parts;
    parts.role = role;
    // Readers ask through a const widget, but readerParts() is not const, as its presses call back
    // into the widget. Asking changes nothing in the view.
    const auto partsOf = [](const QWidget &w) { return const_cast<View &>(static_cast<const View &>(w)).readerParts(); };
    parts.count = [partsOf](const QWidget &w) { return int(partsOf(w).size()); };
    // value() gives an empty part for an index that has gone, so a reader that asks after the page
    // changed gets an empty name, not a crash.
    parts.name = [partsOf](const QWidget &w, int i) { return partsOf(w).value(i).name; };
    parts.rect = [partsOf](const QWidget &w, int i) { return partsOf(w).value(i).rect; };
    parts.pressable = [partsOf](const QWidget &w, int i) { return bool(partsOf(w).value(i).press); };
    parts.press = [partsOf](QWidget &w, int i) {
        const QList<CalendarReaderPart> found = partsOf(w);
        // The parts are fetched anew, so the index is checked again before pressing; parts without
        // a press, such as sprints, are passed over.
        if (i >= 0 && i < found.size() && found[i].press) found[i].press();
    };
    // The two views keep their keyboard place differently, the canvas as a day or entry and the
    // list as a row, so the method to ask is picked at compile time.
    if constexpr (std::is_same_v<View, CalendarCanvas>)
        parts.current = [](const QWidget &w) { return const_cast<CalendarCanvas &>(static_cast<const CalendarCanvas &>(w)).keyDayPart(); };
    else
        parts.current = [](const QWidget &w) { return const_cast<View &>(static_cast<const View &>(w)).keyRowPart(); };
    registerPaintedParts(className, std::move(parts));
}

}  // namespace

CalendarTab::CalendarTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("work-calendar-tab"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _orgId = container.read(currentOrgIdProvider).value_or(QString());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    const WorkViewKey viewKey{_projectId, WorkViewKind::calendar, std::nullopt};
    // The view bar: search, filter, saved views; its actions the options menu, New item and
    // the transfer menu. No groupings or sorts: the calendar places items by their dates.
    auto actionButton = [this](const char *key, const QString &text, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(key));
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    _mode = actionButton("work-calendar-mode", l.workCalendarModeSpans(), l.workCalendarShow());
    _new = projects::workViewNewItemButton(this, QStringLiteral("work-calendar-new"));
    connect(_new, &QToolButton::clicked, this, [this] { create(std::nullopt); });
    projects::WorkViewBarOptions barOptions;
    barOptions.viewKey = viewKey;
    barOptions.keyPrefix = QStringLiteral("work-calendar");
    barOptions.allowUngrouped = true;
    barOptions.actions = {_mode, _new, workViewTransfer(container, viewKey, _channelId, this)};
    _bar = new projects::WorkViewBar(container, std::move(barOptions), this);
    connect(_bar, &projects::WorkViewBar::menuShown, this, [this](QMenu *menu) { Q_EMIT shown(menu); });
    auto *barRow = new QHBoxLayout;
    barRow->setContentsMargins(16, 0, 16, 0);
    barRow->addWidget(_bar);
    column->addLayout(barRow);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 0);
    auto button = [this, bar](const char *key, const QString &text, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(key));
        b->setText(text);
        b->setToolTip(tip);
        // "‹", "›" and "▦" read as what they do.
        if (text != tip) b->setAccessibleName(tip);
        bar->addWidget(b);
        return b;
    };
    _prev = button("work-calendar-previous", QStringLiteral("‹"), l.workCalendarPrevious());
    _next = button("work-calendar-next", QStringLiteral("›"), l.workCalendarNext());
    _today = button("work-calendar-today", l.workCalendarGoToday(), l.workCalendarGoToday());
    bar->addSpacing(8);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("work-calendar-title"));
    _title->setFont(workViewFont(font(), 16, QFont::Medium));
    // Without a minimum of its own, the label would ask for its whole text and keep a narrow bar
    // from shrinking.
    _title->setMinimumWidth(40);
    bar->addWidget(_title, 1);
    _zoneNote = new QLabel(this);
    _zoneNote->setObjectName(QStringLiteral("work-calendar-zone"));
    bar->addWidget(_zoneNote);
    _unscheduledButton = button("work-calendar-unscheduled-button", l.workCalendarUnscheduledCount(0), l.workCalendarUnscheduledCount(0));
    connect(_unscheduledButton, &QToolButton::clicked, this, [this] { setListShown(true); });
    // Month | Week as two segments on a wide bar; a menu with Today on a narrow one.
    _viewSegment = new QWidget(this);
    _viewSegment->setObjectName(QStringLiteral("work-calendar-view"));
    auto *segments = new QHBoxLayout(_viewSegment);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto segment = [this, segments](const char *key, const QString &text, WorkCalendarView view) {
        auto *b = new QToolButton(_viewSegment);
        b->setObjectName(QLatin1String(key));
        b->setText(text);
        b->setCheckable(true);
        // Works among buttons with the same parent, which is why both segments are made inside
        // _viewSegment and not directly in the tab.
        b->setAutoExclusive(true);
        segments->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, view] { setView(view); });
        return b;
    };
    _viewMonth = segment("work-calendar-view-month", l.workCalendarViewMonth(), WorkCalendarView::month);
    _viewWeek = segment("work-calendar-view-week", l.workCalendarViewWeek(), WorkCalendarView::week);
    bar->addWidget(_viewSegment);
    _viewMenu = button("work-calendar-view-menu", QStringLiteral("▦"), l.workCalendarViewMenu());
    connect(_viewMenu, &QToolButton::clicked, this, [this] { showViewMenu(); });
    column->addLayout(bar);
    // A static inside the constructor: the two views are registered with the first calendar tab
    // and not again for later ones.
    static const bool readable = [] {
        registerCalendarForReaders<CalendarCanvas>("vantery::work_views::CalendarCanvas", QAccessible::Table);
        registerCalendarForReaders<CalendarDayList>("vantery::work_views::CalendarDayList", QAccessible::List);
        return true;
    }();
    Q_UNUSED(readable);
    _canvas = new CalendarCanvas(this);
    // Toasts go below the view's bars, never over Filter, Group and Views.
    column->addWidget(ToastArea::around(_canvas), 1);

    connect(_prev, &QToolButton::clicked, this, [this] { page(-1); });
    connect(_next, &QToolButton::clicked, this, [this] { page(+1); });
    // Goes to today in the view that is open. The day is taken in the project's time zone, so it
    // can differ from the device's date.
    connect(_today, &QToolButton::clicked, this, [this] { setView(_view, qdate(workCalendarToday(now(), zone()))); });
    connect(_mode, &QToolButton::clicked, this, [this] {
        const AppLocalizations t = AppLocalizations::of(this);
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("work-calendar-mode-menu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Read when the menu opens. The check marks and the two toggles below work from this copy,
        // so a toggle turns around what the menu showed.
        const WorkCalendarOptions o = options();
        QAction *due = menu->addAction(t.workCalendarModeDue(), this, [this] { setMode(WorkCalendarMode::dueDates); });
        due->setObjectName(QStringLiteral("work-calendar-mode-due"));
        due->setCheckable(true);
        due->setChecked(o.mode == WorkCalendarMode::dueDates);
        QAction *spans = menu->addAction(t.workCalendarModeSpans(), this, [this] { setMode(WorkCalendarMode::spans); });
        spans->setObjectName(QStringLiteral("work-calendar-mode-spans"));
        spans->setCheckable(true);
        spans->setChecked(o.mode == WorkCalendarMode::spans);
        menu->addSeparator();
        QAction *sprints = menu->addAction(t.workCalendarShowSprints(), this, [this, o] {
            WorkCalendarOptions n = o;
            n.showSprints = !o.showSprints;
            setWorkCalendarOptions(_container.read(currentUserIdProvider), _projectId, n);
            rebuild();
        });
        sprints->setCheckable(true);
        sprints->setChecked(o.showSprints);
        QAction *releases = menu->addAction(t.workCalendarShowReleases(), this, [this, o] {
            WorkCalendarOptions n = o;
            n.showReleases = !o.showReleases;
            setWorkCalendarOptions(_container.read(currentUserIdProvider), _projectId, n);
            rebuild();
        });
        releases->setCheckable(true);
        releases->setChecked(o.showReleases);
        popupUnder(menu, _mode);
        Q_EMIT shown(menu);
        projects::traceMenuLater(menu, QStringLiteral("work-calendar-mode-menu"));
    });

    _viewState = container.read(workViewStateProvider(viewKey));
    _subs.push_back(container.listen<std::shared_ptr<WorkViewController>>(workViewStateProvider(viewKey),
                                                                           [](const std::shared_ptr<WorkViewController> &) {}));
    // The bar's search and filter change the items asked for.
    _connections.push_back(connect(_viewState.get(), &ControllerBase::changed, this, [this] {
        // Other changes in the view's state come through here as well; just another filter needs
        // another list of items.
        if (!(_viewState->state().filter == _watchedFilter)) watchItems();
    }));
    watchItems();
    // Stores the controller a provider hands over, rebuilds on its changes and rebuilds once right
    // away. A null controller is stored too, and rebuild() then goes on without that data.
    auto follow = [this](auto &slot, const auto &controller) {
        slot = controller;
        if (controller) _connections.push_back(connect(controller.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
        rebuild();
    };
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(_projectId), [this, follow](const std::shared_ptr<WorkProjectController> &c) { follow(_project, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectConfigController>>(
        workProjectConfigProvider(_projectId), [this, follow](const std::shared_ptr<WorkProjectConfigController> &c) { follow(_config, c); },
        true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Sprint>>>(
        workSprintsProvider(_projectId), [this, follow](const std::shared_ptr<WorkListController<Sprint>> &c) { follow(_sprints, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Release>>>(
        workReleasesProvider(_projectId), [this, follow](const std::shared_ptr<WorkListController<Release>> &c) { follow(_releases, c); }, true));

    _midnightTimer.setSingleShot(true);
    connect(&_midnightTimer, &QTimer::timeout, this, [this] {
        // The rebuild moves the mark for today and what counts as overdue; the timer fires once,
        // so it is armed again for the next day.
        rebuild();
        armMidnight();
    });
    // Sleep or a zone change moves the wall clock under a running timer: a new day re-arms it.
    _clockCheck.setInterval(60 * 1000);
    connect(&_clockCheck, &QTimer::timeout, this, [this] {
        // Compares with the day rebuild() last showed, so the minute's check costs next to nothing
        // until the date has really changed.
        if (workCalendarToday(now(), zone()) != _shownToday) {
            rebuild();
            armMidnight();
        }
    });
    _clockCheck.start();
    _traceTimer.setSingleShot(true);
    _traceTimer.setInterval(60);
    connect(&_traceTimer, &QTimer::timeout, this, [this] {
        if (!isVisible()) return;
        // A page sliding in takes no press yet: its places are traced once it is in place.
        if (_canvas->sliding()) {
            // Asks again 60 ms later until the slide is over.
            _traceTimer.start();
            return;
        }
        QJsonObject keys;
        const QHash<QString, QRect> rects = visibleKeys();
        for (auto it = rects.begin(); it != rects.end(); ++it) {
            // Traced places are on the screen, not within the canvas.
            const QPoint at = _canvas->mapToGlobal(it->topLeft());
            keys.insert(it.key(), QJsonArray{at.x(), at.y(), it->width(), it->height(), true, QString()});
        }
        projects::traceKeysNow(QStringLiteral("work-calendar-cells"), keys);
    });
    const QDate today = qdate(workCalendarToday(now(), zone()));
    _weekStart = workCalendarWeekStart(today, AppFormats::of(this).firstDayOfWeek());
    // The first showMonth() sets the month to show. It comes last of the page's setup, since it
    // rebuilds and needs the canvas, the bar and the week's start in place.
    showMonth(today);
    armMidnight();
}

CalendarTab::~CalendarTab() = default;

QWidget *CalendarTab::canvas() const { return _canvas; }

QHash<QString, QRect> CalendarTab::visibleKeys() const { return _canvas->keys(); }

std::optional<QString> CalendarTab::zone() const {
    // No zone is given while the project is not loaded; the functions that take it then have to do
    // without one.
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    return project ? std::optional<QString>(project->timeZone) : std::nullopt;
}

bool CalendarTab::editable() const {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    // A project that is not loaded yet counts as not editable, so nothing can be dragged before it
    // is known whether the project is archived.
    return project && !project->archivedAt && !workViewIsGuest(_container);
}

bool CalendarTab::listDocked() const { return width() >= 1000; }
int CalendarTab::listWidth() const { return listDocked() ? 300 : std::min(int(width() * 0.6), 300); }

// A width of 0, before the first layout, does not count as a phone.
bool CalendarTab::phone() const { return width() > 0 && width() < 760; }

bool CalendarTab::toolbarCompact() const {
    if (phone() || width() < 720) return true;
    // What the full bar needs: Today, the arrows and a title, the zone note, both view labels.
    const QFontMetrics fm(workViewFont(font(), 14, QFont::Medium));
    const AppLocalizations l = AppLocalizations::of(this);
    int needs = fm.horizontalAdvance(l.workCalendarGoToday()) + 56 + 240;
    // isVisibleTo() asks whether the note would show if the tab did, so the sum is also right
    // while the tab itself is hidden.
    if (_zoneNote->isVisibleTo(this)) needs += 26;
    if (_unscheduledButton->isVisibleTo(this)) needs += fm.horizontalAdvance(_unscheduledButton->text()) + 54;
    needs += fm.horizontalAdvance(l.workCalendarViewMonth()) + 26 + fm.horizontalAdvance(l.workCalendarViewWeek()) + 26;
    return width() < needs;
}

std::optional<QString> CalendarTab::templateKey() const {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    return project ? project->templateKey : std::nullopt;
}

WorkCalendarOptions CalendarTab::options() const {
    return workCalendarOptionsFor(_container.read(currentUserIdProvider), _projectId, templateKey());
}

std::pair<QDate, QDate> CalendarTab::visibleRange() const {
    // The second date is the day after the last one shown, so callers test with "before" and not
    // "up to".
    if (_view == WorkCalendarView::week) return {_weekStart, _weekStart.addDays(7)};
    const WorkCalendarPage page = workCalendarMonthPage(_month.year(), _month.month(), AppFormats::of(this).firstDayOfWeek());
    return {page.first, page.first.addDays(page.weeks * 7)};
}

QString CalendarTab::titleText() const {
    const AppFormats formats = AppFormats::of(this);
    if (_view == WorkCalendarView::week)
        return formats.dateRange(QDateTime(_weekStart, QTime(12, 0)), QDateTime(_weekStart.addDays(6), QTime(12, 0)));
    return formats.monthYear(QDateTime(_month, QTime(12, 0)));
}

void CalendarTab::armMidnight() {
    const QDateTime now = this->now().toUTC();
    _midnight = workCalendarNextMidnight(now, zone());
    // One second past the day's start, so the new day is surely there.
    _midnightTimer.start(int(std::min<qint64>(now.msecsTo(_midnight) + 1000, 24LL * 3600 * 1000)));
}

QDateTime CalendarTab::now() const { return _container.read(clockProvider)(); }

void CalendarTab::showMonth(const QDate &anyDay) {
    // Kept at the first of the month, so that months can be compared and counted without minding
    // the day. The week view stores it too, for the way back to the month.
    _month = QDate(anyDay.year(), anyDay.month(), 1);
    rebuild();
}

void CalendarTab::setView(WorkCalendarView view, std::optional<QDate> date) {
    if (!date) {
        // Without a date, the view stays where the user was: on today if it is in sight, else on
        // the first day shown.
        const auto [start, end] = visibleRange();
        const QDate today = qdate(workCalendarToday(now(), zone()));
        date = today >= start && today < end ? today : start;
    }
    // Within the same view (Today) the page slides to the date; a switch of view jumps. A month's
    // page is the month of the date, even where the grid already shows the day among the next
    // or the last month's days.
    if (view == _view) {
        if (view == WorkCalendarView::month) {
            const QDate month(date->year(), date->month(), 1);
            if (month < _month) _canvas->beginSlide(-1);
            else if (month > _month) _canvas->beginSlide(+1);
        } else {
            const auto [start, end] = visibleRange();
            if (*date < start) _canvas->beginSlide(-1);
            else if (*date >= end) _canvas->beginSlide(+1);
        }
    }
    // The new values come just now, because the comparisons above read the old ones and
    // beginSlide() paints the page still shown.
    _view = view;
    _weekStart = workCalendarWeekStart(*date, AppFormats::of(this).firstDayOfWeek());
    showMonth(*date);
}

void CalendarTab::page(int delta) {
    // Has to come first: showMonth() below rebuilds and gives the canvas its new page, and then
    // the old one could no longer be painted.
    _canvas->beginSlide(delta);
    if (_view == WorkCalendarView::week) {
        _weekStart = _weekStart.addDays(7 * delta);
        // The month follows, so switching back shows the month of the week looked at.
        showMonth(_weekStart.addDays(3));
        return;
    }
    // _month is a first of the month, so adding months cannot run into a day the target month does
    // not have.
    showMonth(_month.addMonths(delta));
}

void CalendarTab::setMode(WorkCalendarMode mode) {
    WorkCalendarOptions o = options();
    o.mode = mode;
    setWorkCalendarOptions(_container.read(currentUserIdProvider), _projectId, o);
    rebuild();
}

QMenu *CalendarTab::showViewMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-calendar-view-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The Today button is hidden while this menu is offered, but click() still runs its handler,
    // so both ways do the same.
    QAction *today = menu->addAction(l.workCalendarGoToday(), this, [this] { _today->click(); });
    today->setObjectName(QStringLiteral("work-calendar-view-today"));
    menu->addSeparator();
    for (const auto &[view, key, text] : {std::tuple{WorkCalendarView::month, "work-calendar-view-month", l.workCalendarViewMonth()},
                                          std::tuple{WorkCalendarView::week, "work-calendar-view-week", l.workCalendarViewWeek()}}) {
        const WorkCalendarView v = view;
        QAction *a = menu->addAction(text, this, [this, v] { setView(v); });
        a->setObjectName(QLatin1String(key));
        a->setCheckable(true);
        a->setChecked(_view == view);
    }
    popupUnder(menu, _viewMenu);
    Q_EMIT shown(menu);
    projects::traceMenuLater(menu, QStringLiteral("work-calendar-view-menu"));
    // The menu deletes itself when it closes, so a caller must not hold on to the pointer.
    return menu;
}

void CalendarTab::watchItems() {
    // Remembered so that the view state's change handler can tell a new filter from other changes.
    _watchedFilter = _viewState->state().filter;
    // The list left behind may still change; it must no longer clear _pending or rebuild.
    disconnect(_itemsChanged);
    _items = _container.read(workViewItemsProvider(WorkItemsQuery{_projectId, _watchedFilter, std::nullopt}));
    if (_items)
        _itemsChanged = connect(_items.get(), &ControllerBase::changed, this, [this] {
            // A newer list holds what was written; pending moves give way to it.
            _pending.clear();
            rebuild();
        });
    rebuild();
}

void CalendarTab::layoutToolbar() {
    const bool compact = toolbarCompact();
    // Compact, the view menu holds Today, Month and Week.
    _today->setVisible(!compact);
    _viewSegment->setVisible(!compact);
    _viewMenu->setVisible(compact);
    // The view also changes through the menu or a date label, so the segments are set from it
    // here. setChecked() does not emit clicked(), so this does not call setView() again.
    _viewMonth->setChecked(_view == WorkCalendarView::month);
    _viewWeek->setChecked(_view == WorkCalendarView::week);
}

void CalendarTab::setListShown(bool shown) {
    if (phone()) {
        if (shown) showUnscheduled();
        return;
    }
    // The docked and the floating list remember separately whether they are open, so crossing 1000
    // px brings back what was last chosen for that width.
    if (listDocked()) _dockedShown = shown;
    else _floatingOpen = shown;
    rebuild();
}

bool CalendarTab::listShown() const {
    if (phone()) return false;  // a phone has the sheet instead
    return listDocked() ? _dockedShown : _floatingOpen;
}

void CalendarTab::tapDay(const QDate &day) {
    // Phones and guests get the day's list; on a wide window a click on a day starts a new item
    // due that day.
    if (phone() || workViewIsGuest(_container)) showDay(day);
    else create(day);
}

void CalendarTab::tapDateLabel(const QDate &day) {
    // From the month a date label leads into its week. In the week, or on a phone, it lists the
    // day.
    if (!phone() && _view == WorkCalendarView::month) setView(WorkCalendarView::week, day);
    else showDay(day);
}

void CalendarTab::create(std::optional<QDate> due) {
    WorkCreatePreset preset;
    if (due) preset.dueDate = wdate(*due);
    QPointer<CalendarTab> self(this);
    QDialog *dialog = showWorkCreate(this, _container, _projectId, preset, [self](std::optional<WorkCreated> created) {
        // The form may finish after the tab is closed, so the guarded pointer is asked first.
        // Without a created item, the form was left and there is nothing to announce.
        if (!self || !created) return;
        showWorkCreatedToast(self, *created, [self](const QString &id) {
            if (self) self->open(id);
        });
        self->_canvas->setFocus();
    });
    Q_EMIT shown(dialog);
}

void CalendarTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { rebuild(); });
}

void CalendarTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    rebuild();
    // The calendar takes the keys when it opens, unless on a phone.
    const QWidget *focus = QApplication::focusWidget();
    if (!phone() && (!focus || !isAncestorOf(focus))) _canvas->setFocus(Qt::OtherFocusReason);
}

void CalendarTab::keyPressEvent(QKeyEvent *event) {
    // Plain keys the canvas does not use come up to here; combinations are passed further on, so
    // Ctrl+C does not open a new item.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    switch (event->key()) {
    case Qt::Key_C:
        // As the "New item" control: none in an archived project.
        if (project && !project->archivedAt) create(std::nullopt);
        return;
    case Qt::Key_Slash: _bar->focusSearch(); return;
    default: QWidget::keyPressEvent(event);
    }
}

// Brings everything on screen in line with the controllers: the pending moves are laid over the
// items, content and page are worked out, then the bars, the events and the canvas are set. It can
// run at any time, as each controller may still be missing.
void CalendarTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const WorkCalendarOptions options = this->options();
    _mode->setText(options.mode == WorkCalendarMode::spans ? l.workCalendarModeSpans() : l.workCalendarModeDue());
    QList<WorkItemSummary> items = _items ? _items->state() : QList<WorkItemSummary>{};
    // Moves not yet read back show where they were dropped (the list is copied only for them).
    if (!_pending.isEmpty())
        for (WorkItemSummary &i : items)
            if (const auto it = _pending.constFind(i.id); it != _pending.constEnd()) {
                // In due-date mode just the due date is written, but a start later than it is
                // drawn on the same day: a start on the 10th with the due date dropped on the 8th
                // shows both on the 8th.
                i.dueDate = it->second;
                if (options.mode == WorkCalendarMode::spans) i.startDate = it->first;
                else if (i.startDate && i.startDate->isAfter(it->second)) i.startDate = it->second;
            }
    _content = workCalendarContent(items, options, _releases ? _releases->state() : QList<Release>{},
                                   project && project->releasesEnabled, _sprints ? _sprints->state() : QList<Sprint>{},
                                   project && project->sprintsEnabled, zone());
    const int firstWeekday = AppFormats::of(this).firstDayOfWeek();
    const bool week = _view == WorkCalendarView::week;
    const WorkCalendarPage page = week ? WorkCalendarPage{_weekStart, 1} : workCalendarMonthPage(_month.year(), _month.month(), firstWeekday);
    // Stored for the minute's check, which compares against it to notice a new day.
    _shownToday = workCalendarToday(now(), zone());
    _title->setText(titleText());
    // The note shows whenever the project's wall clock differs from the device's (to the minute),
    // and only for a zone that is known.
    const QDateTime now = this->now();
    if (project && project->timeZone != _zoneName) {
        _zoneName = project->timeZone;
        // Looking up a zone is repeated just when the project's zone name changes, not on each
        // rebuild.
        _zoneKnown = _zoneName == QLatin1String("UTC") || QTimeZone(_zoneName.toUtf8()).isValid();
    }
    const bool knownZone = project && _zoneKnown;
    const bool foreignZone = knownZone && workCalendarNow(now, project->timeZone).toString(u"yyyyMMddHHmm") !=
                                              workCalendarNow(now, std::nullopt).toString(u"yyyyMMddHHmm");
    _zoneNote->setVisible(foreignZone);
    if (project) {
        // "America/New_York" becomes "America/New York" in the tooltip, and the note below takes
        // its last part, "New York".
        const QString name = QString(project->timeZone).replace(QLatin1Char('_'), QLatin1Char(' '));
        _zoneNote->setText(QStringLiteral("◷ ") + name.section(QLatin1Char('/'), -1));
        _zoneNote->setToolTip(l.workCalendarTimeZone(name));
    }
    // A narrow window keeps New item and the way to the week, as the other views do.
    _new->setProperty(projects::kWorkBarHidden, !project || project->archivedAt);
    _bar->relayout();
    layoutToolbar();
    // The list: docked and shown at first from 1000 px, floating and closed at first below.
    const bool listShown = this->listShown();
    // The button and the list replace each other: it offers the list and its count while the list
    // is closed.
    _unscheduledButton->setVisible(!listShown);
    _unscheduledButton->setText(l.workCalendarUnscheduledCount(int(_content.unscheduled.size())));
    // Items move when editable, and stretch only from start to due date. The entries move into
    // their events (the day list and content() read them there).
    _events.clear();
    _events.reserve(_content.entries.size());
    const bool canEdit = editable(), resizable = canEdit && options.mode == WorkCalendarMode::spans;
    for (WorkCalendarEntry &e : _content.entries) _events.append(WorkCalendarEvent::of(std::move(e), canEdit, resizable));
    _content.entries.clear();
    // Comes before setPage(), which is told through _syncScheduled whether new events are on their
    // way and then leaves the tiles alone.
    sync(_events);
    _canvas->setPage(page, week, _content.unscheduled, listDocked(), listWidth(), listShown, project ? project->key : QString(),
                     qdate(_shownToday), firstWeekday, phone(), editable() && !phone(), editable(), _config ? _config->state() : std::nullopt, _selected, _syncScheduled);
    traceLater();
}

// Events go to the canvas after the current turn of the event loop, once, however many changes
// came in it; a list equal to the one shown changes nothing (a mode switch changes the flags, so
// it replaces them).
void CalendarTab::sync(const QList<WorkCalendarEvent> &events) {
    // When a hand-over is already due, even a list equal to the shown one has to go on, as it must
    // replace the different one that is waiting.
    if (!_syncScheduled && events == _applied) return;
    // The last list wins; changes that follow each other in one turn cost the canvas a single
    // layout.
    _syncPending = events;
    if (_syncScheduled) return;
    _syncScheduled = true;
    // Queued with the tab as its context, so the call is dropped if the tab is destroyed before
    // its turn comes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _syncScheduled = false;
            _applied = std::exchange(_syncPending, {});
            ++_replacements;
            _canvas->setEvents(_applied);
            traceLater();
        },
        Qt::QueuedConnection);
}

WorkCalendarContent CalendarTab::content() const {
    WorkCalendarContent out;
    out.unscheduled = _content.unscheduled;
    // rebuild() moved the entries into the events, so _content alone would come without any; they
    // are put together again here.
    for (const WorkCalendarEvent &e : _events) out.entries.append(e.entry());
    return out;
}

bool CalendarTab::sliding() const { return _canvas->sliding(); }
bool CalendarTab::touchDragging() const { return _canvas->touchDragging(); }

void CalendarTab::setDue(const QString &itemId) {
    if (!editable()) return;
    QPointer<CalendarTab> self(this);
    const WorkDate today = workCalendarToday(now(), zone());
    pickWorkDate(
        this, today,
        [self, itemId](WorkDate picked) {
            // dropUnscheduled() checks again whether the project can be edited and the item is
            // still unscheduled, since both may have changed while the picker was open.
            if (self) self->dropUnscheduled(itemId, qdate(picked));
        },
        QDate(today.year - 5, 1, 1), QDate(today.year + 10, 12, 31));
}

void CalendarTab::traceLater() {
    if (!projects::projectsTraceOn()) return;
    projects::traceKeyedLater(this, QStringLiteral("work-calendar"));
    // Starting it again pushes it back, so a run of rebuilds is traced once, 60 ms after the last.
    _traceTimer.start();
}

void CalendarTab::write(QString itemId, WorkRow patch, std::optional<WorkDate> first, WorkDate last) {
    if (patch.empty()) return;
    // Noted before the rebuild, so the entry is drawn at its new place at once, without waiting
    // for the server. It stays noted after a success too, until a newer list comes in through
    // watchItems().
    _pending.insert(itemId, {first, last});
    rebuild();
    QPointer<CalendarTab> self(this);
    patchWorkItem(this, _container.read(workItemRepositoryProvider), itemId, std::move(patch), [self, itemId](std::exception_ptr error) {
        // The answer may come after the tab has gone. A success needs nothing more here.
        if (!self || !error) return;
        // A refused move puts the entry back where it was.
        self->_pending.remove(itemId);
        self->rebuild();
        toastWorkError(self, error, std::nullopt);
    });
}

// The newest events: those on their way to the canvas when a sync is due (the mode just changed).
const WorkCalendarEvent *CalendarTab::appliedEvent(const QString &id) const {
    // Points into one of the two lists, so the result is good until the next sync() or hand-over.
    for (const WorkCalendarEvent &e : _syncScheduled ? _syncPending : _applied)
        if (e.id == id) return &e;
    return nullptr;
}

void CalendarTab::moved(const WorkCalendarEvent &event) {
    if (event.entry().kind != WorkCalendarEntryKind::item || !event.entry().item) return;
    const WorkCalendarMode mode = options().mode;
    // Made from the moved event and the mode. An empty patch means that the dates are as before,
    // such as an entry dropped on the day it was grabbed.
    WorkRow patch = workCalendarPatch(event, mode);
    // Nothing to write: the event goes back where it was drawn.
    if (patch.empty()) return _canvas->setEvents(_applied), void();
    // With spans both dates are noted. With due dates the start stays unset, and rebuild() leaves
    // the item's own start unless it would lie after the due date.
    write(event.entry().item->id, std::move(patch), mode == WorkCalendarMode::spans ? std::optional(event.firstDate()) : std::nullopt,
          event.lastDate());
}

void CalendarTab::dropEntry(const QString &entryId, const QDate &from, const QDate &onto) {
    const WorkCalendarEvent *e = appliedEvent(entryId);
    if (!e || !e->movable) return;
    // Both ends shift by the same number of days, so a span keeps its length.
    const qint64 shift = from.daysTo(onto);
    moved(e->over(e->firstDate().addDays(shift), e->lastDate().addDays(shift)));
}

void CalendarTab::stretchEntry(const QString &entryId, const QDate &first, const QDate &last) {
    // Only spans stretch; a due date alone has nothing to pull.
    const WorkCalendarEvent *e = appliedEvent(entryId);
    if (!e || last < first) return;
    // Just the end that really moved needs its permission, so a span whose start is fixed can
    // still be pulled at its end.
    const bool startMoves = wdate(first) != e->firstDate(), endMoves = wdate(last) != e->lastDate();
    if ((startMoves && !e->startResizable) || (endMoves && !e->endResizable)) return;
    moved(e->over(wdate(first), wdate(last)));
}

void CalendarTab::dropUnscheduled(const QString &itemId, const QDate &onto) {
    if (!editable()) return;
    for (const WorkItemSummary &i : _content.unscheduled)
        if (i.id == itemId) {
            const WorkDate day = wdate(onto);
            // Writes a due date in either mode. write() rebuilds and so replaces the list this
            // loop goes through; it takes its arguments by value, and the return right after ends
            // the loop.
            write(i.id, workCalendarPatch(i, day, day, WorkCalendarMode::dueDates), std::nullopt, day);
            return;
        }
}

CalendarDayList::CalendarDayList(QWidget *parent, const QDate &day, QList<WorkCalendarEntry> entries, QString projectKey,
                                 std::optional<ProjectConfig> config, bool canCreate)
    : QWidget(parent), _day(day), _entries(std::move(entries)), _key(std::move(projectKey)),
      _config(std::move(config)) {
    setObjectName(QStringLiteral("work-calendar-day"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // The keys go through its items as a click picks them.
    setFocusPolicy(Qt::StrongFocus);
    const AppLocalizations l = AppLocalizations::of(parent);
    // Without a valid day the title is left empty; unscheduled() then sets its own.
    if (day.isValid()) _title = AppFormats::of(parent).dateWithWeekday(QDateTime(day, QTime(0, 0), QTimeZone::utc()));
    _emptyText = l.workCalendarDayEmpty();
    setAccessibleName(_title);
    if (canCreate) {
        _add = new QToolButton(this);
        _add->setObjectName(QStringLiteral("work-calendar-day-new"));
        _add->setText(QStringLiteral("+"));
        _add->setToolTip(l.workCalendarNewOnDay());
        _add->setAutoRaise(true);
        connect(_add, &QToolButton::clicked, this, [this] {
            // The list closes before the signal, so it is gone when the form opens. Deletion on
            // close is put off to the event loop, so the object is still there to emit.
            const QDate d = _day;
            close();
            Q_EMIT createOnDay(d);
        });
    }
    resize(sizeHint());
}

void CalendarDayList::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The add button ends the header row, however wide the sheet is.
    if (_add) _add->setGeometry(width() - 40, 8, 32, 32);
    // A higher window shows more rows, so the old place may lie past the new end.
    _scroll = std::clamp(_scroll, 0, maxScroll());
}

CalendarDayList *CalendarDayList::unscheduled(QWidget *parent, const QList<WorkItemSummary> &items, QString projectKey,
                                              std::optional<ProjectConfig> config, bool dueSettable) {
    QList<WorkCalendarEntry> entries;
    for (const WorkItemSummary &i : items) entries.append({WorkCalendarEntryKind::item, i, std::nullopt, std::nullopt, {}, {}});
    // The same widget serves the unscheduled items: an invalid day, no add button, and the name,
    // title, key and empty text replaced below.
    auto *list = new CalendarDayList(parent, QDate(), std::move(entries), std::move(projectKey), std::move(config), false);
    const AppLocalizations l = AppLocalizations::of(parent);
    list->setObjectName(QStringLiteral("work-calendar-unscheduled"));
    list->_title = l.workCalendarUnscheduledCount(int(items.size()));
    list->setAccessibleName(list->_title);
    list->_rowKey = QStringLiteral("work-calendar-unscheduled-");
    list->_emptyText = l.workCalendarUnscheduledEmpty();
    list->_dueSettable = dueSettable;
    return list;
}

QSize CalendarDayList::sizeHint() const {
    // At least one row, where the empty text goes. Three entries make 48 + 3 × 48 + 8 = 200 px,
    // and more than 480 scrolls.
    const int rows = std::max<int>(1, int(_entries.size()));
    return {320, std::min(kDayHeader + rows * kDayRow + 8, 480)};
}

// The rows the keyboard can stop at; sprints and releases are passed over, as a tap on them opens
// nothing.
QList<int> CalendarDayList::keyRows() const {
    QList<int> rows;
    for (int row = 0; row < _entries.size(); ++row)
        if (_entries[row].kind == WorkCalendarEntryKind::item) rows << row;
    return rows;
}

void CalendarDayList::setKeyRow(int row) {
    _keyRow = row;
    // The row reached comes into sight.
    const QRect r = rowRect(row);
    // Scrolls by just what is missing, up for a row behind the header and down for one below the
    // edge.
    if (r.top() < kDayHeader)
        scrollBy(r.top() - kDayHeader);
    else if (r.bottom() > height())
        scrollBy(r.bottom() - height() + 1);
    update();
    paintedPartFocused(this);
}

int CalendarDayList::keyRowPart() {
    // No part when the focus is elsewhere or the row is not an item. A row partly out of sight
    // gives -1 as well, since readerParts() leaves it out.
    if (!hasFocus() || !keyRows().contains(_keyRow)) return -1;
    const QRect r = rowRect(_keyRow);
    const QList<CalendarReaderPart> parts = readerParts();
    for (int i = 0; i < parts.size(); ++i)
        if (parts[i].rect == r && parts[i].press) return i;
    return -1;
}

// Down and Up go through the items, Home and End to the ends; Return and Space open the item (a
// tap on it). Escape and the rest are the sheet's.
void CalendarDayList::keyPressEvent(QKeyEvent *event) {
    const QList<int> rows = keyRows();
    // -1 when the remembered row is not an item; Down then starts at 0, and Up, held at 0, does
    // the same.
    const int at = int(rows.indexOf(_keyRow));
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier) || rows.isEmpty())
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_Down:
            return setKeyRow(rows.value(std::min(at + 1, int(rows.size()) - 1)));
        case Qt::Key_Up:
            return setKeyRow(rows.value(std::max(at - 1, 0)));
        case Qt::Key_Home:
            return setKeyRow(rows.first());
        case Qt::Key_End:
            return setKeyRow(rows.last());
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (at >= 0) {
                // Kept in a local, so the function being run outlives the closing of the list that
                // it causes. keyRowPart() counts in a list made from the same state, so its index
                // fits.
                const QList<CalendarReaderPart> parts = readerParts();
                if (const int part = keyRowPart(); part >= 0) return parts[part].press();
            }
            return;
        default:
            return QWidget::keyPressEvent(event);
    }
}

void CalendarDayList::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    const QList<int> rows = keyRows();
    // The first focus picks the first item; coming back keeps the row that was reached.
    if (!rows.contains(_keyRow) && !rows.isEmpty()) _keyRow = rows.first();
    update();
}

void CalendarDayList::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}

QRect CalendarDayList::rowRect(int row) const { return QRect(4, kDayHeader + row * kDayRow - _scroll, width() - 8, kDayRow); }

QRect CalendarDayList::setDueRect(int row) const {
    const QRect r = rowRect(row);
    return QRect(r.right() - 36, r.center().y() - 16, 32, 32);
}

int CalendarDayList::maxScroll() const { return std::max(0, kDayHeader + int(_entries.size()) * kDayRow + 8 - height()); }

void CalendarDayList::scrollBy(int delta) {
    const int top = _scroll;
    _scroll = std::clamp(_scroll + delta, 0, maxScroll());
    if (_scroll != top) update();
}

// A drag of the rows moves the sheet first: up it grows to its highest before the rows scroll,
// down the rows go back to their top before it shrinks.
void CalendarDayList::dragBy(int delta) {
    if (!_sheet) return scrollBy(delta);
    // A positive delta is a finger going up. The sheet takes what it can: of 30 px it may grow by
    // 20, and the rows scroll by the other 10.
    if (delta > 0) return scrollBy(delta - _sheet->growBy(delta));
    // Going down, the rows come first. With 30 px scrolled, a pull of 50 brings them back to the
    // top and leaves 20 for the sheet to shrink by.
    const int back = std::min(-delta, _scroll);
    scrollBy(-back);
    if (delta + back < 0) _sheet->growBy(delta + back);
}

void CalendarDayList::dragTo(const QPoint &global) {
    if (!_swiping && _pressAt && (global - *_pressAt).manhattanLength() >= kTouchSlop) {
        _swiping = true;
        // Starts from the press and not from here, so the first step also covers the slop and the
        // rows do not lag behind the finger.
        _dragLast = *_pressAt;
    }
    if (!_swiping) return;
    dragBy(_dragLast.y() - global.y());
    _dragLast = global;
}

void CalendarDayList::dragEnd() {
    const bool swiped = std::exchange(_swiping, false);
    _pressAt.reset();
    // After a swipe, the sheet closes if it was pulled down to its lowest; a plain tap leaves it
    // as it is.
    if (swiped && _sheet) _sheet->settle();
}

QHash<QString, QRect> CalendarDayList::keys() const {
    QHash<QString, QRect> out;
    if (_add) out.insert(_add->objectName(), _add->geometry());
    for (int row = 0; row < _entries.size(); ++row) {
        const WorkCalendarEntry &e = _entries[row];
        const QRect r = rowRect(row);
        // Just rows wholly in sight are named; a row under the header cannot be pressed there.
        if (r.top() < kDayHeader) continue;
        if (r.bottom() > height()) break;
        out.insert(e.kind == WorkCalendarEntryKind::item ? _rowKey + e.item->id : QStringLiteral("work-calendar-day-") + e.id(), r);
        if (_dueSettable && e.kind == WorkCalendarEntryKind::item)
            out.insert(QStringLiteral("work-calendar-set-due-") + e.item->id, setDueRect(row));
    }
    return out;
}

QList<CalendarReaderPart> CalendarDayList::readerParts() {
    QList<CalendarReaderPart> out;
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    const auto dateText = [&formats](const WorkDate &d) {
        return formats.dateShort(QDateTime(qdate(d), QTime(0, 0), QTimeZone::utc()));
    };
    if (_add && _add->isVisible()) {
        // A reader may keep the press and use it after the list has closed, so the button is held
        // by a guarded pointer, as the list itself is below.
        QPointer<QToolButton> add(_add);
        out.append({_add->toolTip(), _add->geometry(), [add] {
                        if (add) add->click();
                    }});
    }
    for (int row = 0; row < _entries.size(); ++row) {
        const WorkCalendarEntry &e = _entries[row];
        const QRect r = rowRect(row);
        if (r.top() < kDayHeader) continue;
        if (r.bottom() > height()) break;
        if (e.kind == WorkCalendarEntryKind::sprint) {
            out.append({l.workCalendarSprintSemantics(isolatedName(e.sprint->name), dateText(e.firstDate), dateText(e.lastDate)), r, {}});
            continue;
        }
        if (e.kind == WorkCalendarEntryKind::release) {
            out.append({l.workCalendarReleaseSemantics(isolatedName(e.release->name), dateText(e.firstDate)), r, {}});
            continue;
        }
        // As a tap: the list closes, then the item opens or its date is asked for.
        const QString id = e.item->id, title = e.item->keyWith(_key) + QLatin1Char(' ') +
                                               isolatedName(e.item->title, l.workItemUntitled());
        QPointer<CalendarDayList> self(this);
        out.append({title, r, [self, id] {
                        if (!self) return;
                        self->close();
                        Q_EMIT self->openItem(id);
                    }});
        if (_dueSettable)
            out.append({l.workCalendarSetDueDate() + QStringLiteral(", ") + title, setDueRect(row), [self, id] {
                            if (!self) return;
                            self->close();
                            Q_EMIT self->setDue(id);
                        }});
    }
    return out;
}

void CalendarDayList::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    p.fillRect(rect(), theme->color(ColorRole::surfaceContainerLow));
    p.setPen(theme->color(ColorRole::onSurface));
    p.setFont(workViewFont(font(), 15, QFont::Medium));
    p.drawText(QRect(16, 0, width() - 60, kDayHeader), Qt::AlignVCenter | Qt::TextWordWrap, _title);
    p.fillRect(QRect(0, kDayHeader - 1, width(), 1), theme->color(ColorRole::outlineVariant));
    if (_entries.isEmpty()) {
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        p.setFont(workViewFont(font(), 13));
        p.drawText(QRect(16, kDayHeader, width() - 32, kDayRow), Qt::AlignCenter | Qt::TextWordWrap, _emptyText);
        return;
    }
    // Rows scrolled up must not run over the title, which is already painted.
    p.setClipRect(QRect(0, kDayHeader, width(), height() - kDayHeader));
    auto dateText = [&formats](const WorkDate &d) { return formats.dateShort(QDateTime(qdate(d), QTime(0, 0), QTimeZone::utc())); };
    for (int row = std::max(0, _scroll / kDayRow); row < _entries.size(); ++row) {
        const QRect r = rowRect(row);
        if (r.top() > height()) break;  // only rows in sight are painted
        const WorkCalendarEntry &e = _entries[row];
        const QRect text = r.adjusted(40, 4, _dueSettable ? -44 : -8, -4);
        if (e.kind != WorkCalendarEntryKind::item) {
            const bool sprint = e.kind == WorkCalendarEntryKind::sprint;
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.setFont(workViewFont(font(), 15));
            p.drawText(QRect(r.left() + 8, r.top(), 24, r.height()), Qt::AlignCenter, sprint ? QStringLiteral("»") : QStringLiteral("◆"));
            p.setPen(theme->color(ColorRole::onSurface));
            p.setFont(workViewFont(font(), 13));
            const QString label = sprint ? l.workCalendarSprintSemantics(isolatedName(e.sprint->name), dateText(e.firstDate), dateText(e.lastDate))
                                         : l.workCalendarReleaseSemantics(isolatedName(e.release->name), dateText(e.firstDate));
            p.drawText(text, Qt::AlignVCenter | Qt::TextWordWrap, label);
            continue;
        }
        const WorkItemSummary &item = *e.item;
        const WorkItemType *type = _config ? _config->type(item.typeId) : nullptr;
        paintWorkTypeIcon(&p, QPointF(r.left() + 11, r.center().y() - 9), type, 18);
        QFont title = workViewFont(font(), 13);
        // Closed items are struck through, as their tiles on the grid are.
        title.setStrikeOut(!item.isOpen());
        p.setFont(title);
        p.setPen(theme->color(ColorRole::onSurface));
        p.drawText(
            QRect(text.left(), text.top(), text.width(), 20), Qt::AlignVCenter,
            p.fontMetrics().elidedText(isolatedName(item.title, l.workItemUntitled()), Qt::ElideRight, text.width()));
        p.setFont(workViewFont(font(), 11, QFont::Medium));
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        const QString key = item.keyWith(_key);
        const QRect sub(text.left(), text.top() + 22, text.width(), 16);
        p.drawText(sub, Qt::AlignVCenter, key);
        // The dot and the name need the project's configuration; without it, or with a status it
        // does not know, the row shows just the key.
        if (const WorkflowStatus *status = _config ? _config->status(item.statusId) : nullptr) {
            // Placed after the key's real width, as keys differ in length; measured in the font
            // just set for this line.
            const int x = sub.left() + p.fontMetrics().horizontalAdvance(key) + 8;
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(workStatusColor(status, item.statusCategory));
            p.drawEllipse(QRectF(x, sub.center().y() - 3.5, 8, 8));
            p.restore();
            p.drawText(QRect(x + 12, sub.top(), sub.right() - x - 12, sub.height()), Qt::AlignVCenter, workStatusName(l, *status));
        }
        if (_dueSettable)
            paintKitGlyph(p, QRectF(setDueRect(row)).adjusted(6, 6, -6, -6), KitGlyph::monthCalendar,
                          theme->color(ColorRole::onSurfaceVariant));
    }
    if (hasFocus() && keyRows().contains(_keyRow)) {
        // The row the keys are on, ringed as the kit's controls are.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme->color(ColorRole::primary), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rowRect(_keyRow)).adjusted(1, 1, -1, -1), 4, 4);
    }
}

void CalendarDayList::mousePressEvent(QMouseEvent *event) {
    event->accept();
    // Screen coordinates, because the list itself moves while the sheet grows and a position
    // within it would drift. Mouse events made from touch are left to event().
    if (event->source() == Qt::MouseEventNotSynthesized && event->button() == Qt::LeftButton)
        _pressAt = event->globalPosition().toPoint();
}

void CalendarDayList::mouseMoveEvent(QMouseEvent *event) {
    if (event->source() == Qt::MouseEventNotSynthesized && (event->buttons() & Qt::LeftButton))
        dragTo(event->globalPosition().toPoint());
}

void CalendarDayList::mouseReleaseEvent(QMouseEvent *event) {
    if (event->source() != Qt::MouseEventNotSynthesized) return;
    // Read before dragEnd(), which clears it; otherwise the end of a swipe would open the row
    // under the pointer.
    const bool swiped = _swiping;
    dragEnd();
    if (!swiped) tap(event->position().toPoint());
}

void CalendarDayList::tap(const QPoint &at) {
    // The header lies over rows that are scrolled up, so a tap there must not reach them.
    if (at.y() < kDayHeader) return;
    for (int row = 0; row < _entries.size(); ++row) {
        if (!rowRect(row).contains(at) || _entries[row].kind != WorkCalendarEntryKind::item) continue;
        // Id and button are read first, while the list is unchanged; then it closes, and last the
        // tab is told, so what opens does not lie under the sheet.
        const QString id = _entries[row].item->id;
        const bool due = _dueSettable && setDueRect(row).contains(at);
        close();
        if (due) Q_EMIT setDue(id);
        else Q_EMIT openItem(id);
        return;
    }
}

void CalendarDayList::wheelEvent(QWheelEvent *event) {
    scrollBy(-event->angleDelta().y() / 2);
    event->accept();
}

// A finger taps a row or swipes the rows (and the sheet with them), as a mouse drag does. Points
// are taken on the screen: the list moves under the finger while the sheet grows.
bool CalendarDayList::event(QEvent *event) {
    const bool touched = handleFirstTouch(event, [this](QEvent::Type type, const QPoint &at) {
        const QPoint global = mapToGlobal(at);
        if (type == QEvent::TouchBegin) {
            _pressAt = global;
            _swiping = false;
        } else if (type == QEvent::TouchUpdate) {
            dragTo(global);
        } else {
            const bool tapped = !_swiping && _pressAt;
            dragEnd();
            if (tapped) tap(at);
        }
    });
    if (touched) return true;
    if (event->type() == QEvent::TouchCancel) {
        // Ends the swipe without a tap; the sheet still settles, so it does not stay at its
        // lowest.
        dragEnd();
        return true;
    }
    return QWidget::event(event);
}

// Covers the whole window and holds the content in a panel at the bottom. The three sizes are
// fractions of the window's height: where the panel starts, and how far it can be pulled down and
// up.
CalendarSheet::CalendarSheet(QWidget *window, QWidget *content, double start, double lowest, double highest)
    : QWidget(window), _content(content), _extent(start), _lowest(lowest), _highest(highest) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // The dimming is no stop of its own: the focus goes to what it holds.
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    // The window's size changes reach the sheet through eventFilter(); closeEvent() takes the
    // filter off again.
    window->installEventFilter(this);
    // A new parent hides a widget in Qt, so the content has to be shown again on the next line.
    content->setParent(this);
    content->show();
    // setFocus() on the sheet thereby lands on the content, which handles the keys.
    setFocusProxy(content);
    // Gives the list its way back to the sheet, so that dragging its rows can pull the panel.
    if (auto *list = qobject_cast<CalendarDayList *>(content)) list->_sheet = this;
    // The content closing (a row tapped) closes the sheet with it, before what the tap opens shows.
    content->installEventFilter(this);
    // The content is a child, so this also comes while the sheet itself is being destroyed; the
    // guarded pointer is therefore asked both here and again in the queued call.
    connect(content, &QObject::destroyed, this, [self = QPointer<CalendarSheet>(this)] {
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->close(); }, Qt::QueuedConnection);
    });
    layoutContent();
    // The window under the dimming takes no keys, clicks or reader's action while the sheet shows.
    makeCover(this, CoverOptions{CoverKind::modal, {}, [this]() -> QWidget * { return _content; }});
    raise();
}

QRect CalendarSheet::panelRect() const {
    const int w = std::min(width(), 640);
    // The panel stands on the window's lower edge. A window 800 px high at 0.5 gives a panel of
    // 400 px that starts at y = 400.
    const int h = int(std::round(height() * _extent));
    return QRect((width() - w) / 2, height() - h, w, h);
}

QRect CalendarSheet::gripRect() const {
    const QRect panel = panelRect();
    // The whole width of the panel's top 24 px can be pulled, not just the short bar that is
    // drawn.
    return QRect(panel.left(), panel.top(), panel.width(), 24);
}

void CalendarSheet::layoutContent() {
    if (_content) _content->setGeometry(panelRect().adjusted(0, gripRect().height(), 0, 0));
    update();
}

void CalendarSheet::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const ThemePtr theme = AppTheme::resolve(this);
    p.fillRect(rect(), QColor(0, 0, 0, 82));
    p.setRenderHint(QPainter::Antialiasing);
    const QRect panel = panelRect();
    QPainterPath shape;
    // The shape reaches 16 px below the panel and is cut off by the clip, so just the upper
    // corners look round.
    shape.addRoundedRect(QRectF(panel.adjusted(0, 0, 0, 16)), 16, 16);
    p.setClipRect(panel);
    p.fillPath(shape, theme->color(ColorRole::surfaceContainerLow));
    QColor grip = theme->color(ColorRole::onSurfaceVariant);
    grip.setAlphaF(0.4f);
    p.setPen(Qt::NoPen);
    p.setBrush(grip);
    p.drawRoundedRect(QRectF(panel.center().x() - 16, panel.top() + 10, 32, 4), 2, 2);
}

void CalendarSheet::press(const QPoint &at) {
    // A click beside the panel closes it, but the decision waits for release(), so both ends of
    // the click have to be outside.
    _pressedOutside = !panelRect().contains(at);
    if (gripRect().contains(at)) {
        _gripFrom = at.y();
        _extentFrom = _extent;
    }
}

void CalendarSheet::move(const QPoint &at) {
    if (!_gripFrom || height() <= 0) return;
    // Worked out from where the pull began and not step by step, so rounding does not add up. In a
    // window of 800 px, 80 px up from 0.5 gives 0.6.
    _extent = std::clamp(_extentFrom + double(*_gripFrom - at.y()) / height(), _lowest, _highest);
    layoutContent();
    Q_EMIT extentChanged();
}

int CalendarSheet::growBy(int pixels) {
    if (height() <= 0) return 0;
    const double from = _extent;
    // Returns what the sheet really took, so the caller can scroll by the rest. At 800 px, from
    // 0.85 with a highest of 0.9, a wish for 60 px gives 40.
    _extent = std::clamp(_extent + double(pixels) / height(), _lowest, _highest);
    if (_extent == from) return 0;
    layoutContent();
    Q_EMIT extentChanged();
    return int(std::lround((_extent - from) * height()));
}

void CalendarSheet::settle() {
    // The small margin allows for rounding in the fraction. A panel let go anywhere higher stays
    // where it is.
    if (_extent <= _lowest + 1e-6) close();
}

void CalendarSheet::release(const QPoint &at) {
    // A pull on the grip ends in settle() and does not count as a click beside the panel, even if
    // the pointer ended up there.
    const bool dragged = std::exchange(_gripFrom, std::nullopt).has_value();
    if (dragged) return settle();
    if (!dragged && _pressedOutside && !panelRect().contains(at)) close();
}

void CalendarSheet::mousePressEvent(QMouseEvent *event) {
    if (event->source() == Qt::MouseEventNotSynthesized) press(event->position().toPoint());
}
void CalendarSheet::mouseMoveEvent(QMouseEvent *event) {
    if (event->source() == Qt::MouseEventNotSynthesized) move(event->position().toPoint());
}
void CalendarSheet::mouseReleaseEvent(QMouseEvent *event) {
    if (event->source() == Qt::MouseEventNotSynthesized) release(event->position().toPoint());
}

bool CalendarSheet::event(QEvent *event) {
    const bool touched = handleFirstTouch(event, [this](QEvent::Type type, const QPoint &at) {
        if (type == QEvent::TouchBegin) press(at);
        else if (type == QEvent::TouchUpdate) move(at);
        else release(at);
    });
    return touched || QWidget::event(event);
}

void CalendarSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) return close(), void();
    QWidget::keyPressEvent(event);
}

void CalendarSheet::closeEvent(QCloseEvent *event) {
    // Deletion follows later, so the filter is taken off now; a closed sheet should not lay itself
    // out for a window that changes size.
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    Q_EMIT closed();
    QWidget::closeEvent(event);
}

bool CalendarSheet::eventFilter(QObject *watched, QEvent *event) {
    // isHidden() is true when the content itself was closed, not when it went out of sight with
    // its parent. isVisible() keeps a sheet that is already closing from closing twice.
    if (watched == _content && event->type() == QEvent::Hide && _content->isHidden() && isVisible()) close();
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutContent();
    }
    return QWidget::eventFilter(watched, event);
}

namespace {
// Rows are traced at their places on the screen, so this has to run again whenever the sheet
// changes its height.
void traceList(const CalendarDayList *list, const QString &name) {
    if (!projects::projectsTraceOn()) return;
    QJsonObject keys;
    const QHash<QString, QRect> rects = list->keys();
    for (auto it = rects.begin(); it != rects.end(); ++it) {
        const QPoint g = list->mapToGlobal(it->topLeft());
        keys.insert(it.key(), QJsonArray{g.x(), g.y(), it->width(), it->height(), true, QString()});
    }
    projects::traceKeysNow(name, keys);
}
}  // namespace

CalendarDayList *CalendarTab::showDay(const QDate &day) {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    QList<WorkCalendarEntry> entries;
    const WorkDate d = wdate(day);
    // Taken from _events, the newest, even if the canvas has not got them yet. First and last day
    // both count as covered.
    for (const WorkCalendarEvent &event : _events)
        if (const WorkCalendarEntry &e = event.entry(); !d.isBefore(e.firstDate) && !d.isAfter(e.lastDate)) entries.append(e);
    // On a phone the day's list has no add button. The tab is the parent just until the sheet
    // takes the list over.
    auto *list = new CalendarDayList(this, day, std::move(entries), project ? project->key : QString(),
                                     _config ? _config->state() : std::nullopt, !phone());
    connect(list, &CalendarDayList::openItem, this, [this](const QString &id) { open(id); });
    connect(list, &CalendarDayList::createOnDay, this, [this](const QDate &on) { create(on); });
    // A sheet from the bottom at every width, half the height at first.
    auto *holder = new CalendarSheet(window(), list, 0.5, 0.25, 0.9);
    holder->setObjectName(QStringLiteral("work-calendar-day-sheet"));
    holder->show();
    holder->setFocus();
    Q_EMIT shown(holder);
    traceList(list, QStringLiteral("work-calendar-day"));
    // The list is the context, so tracing ends with it, even if the sheet lives a little longer.
    connect(holder, &CalendarSheet::extentChanged, list, [list] { traceList(list, QStringLiteral("work-calendar-day")); });
    return list;
}

CalendarSheet *CalendarTab::showUnscheduled() {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    // Where the project can be edited, the rows carry a date button, which on a phone stands in
    // for dragging an item onto a day.
    auto *list = CalendarDayList::unscheduled(this, _content.unscheduled, project ? project->key : QString(),
                                              _config ? _config->state() : std::nullopt, editable());
    connect(list, &CalendarDayList::openItem, this, [this](const QString &id) { open(id); });
    connect(list, &CalendarDayList::setDue, this, [this](const QString &id) { setDue(id); });
    auto *sheet = new CalendarSheet(window(), list, 0.6, 0.25, 0.95);
    sheet->setObjectName(QStringLiteral("work-calendar-unscheduled-sheet"));
    sheet->show();
    sheet->setFocus();
    Q_EMIT shown(sheet);
    traceList(list, QStringLiteral("work-calendar-unscheduled-sheet"));
    connect(sheet, &CalendarSheet::extentChanged, list,
            [list] { traceList(list, QStringLiteral("work-calendar-unscheduled-sheet")); });
    return sheet;
}

void CalendarTab::open(const QString &itemId) {
    // Set before the rebuild, which passes it to the canvas for the highlight. rebuild() changes
    // the canvas's events in a later turn, so an id that refers into them stays good through this
    // call.
    _selected = itemId;
    rebuild();
    if (const std::shared_ptr<ItemOpener> opener = _container.read(itemOpenerProvider)) opener->open(this, itemId, _channelId);
}

void CalendarCanvas::openItem(const QString &id) { _tab->open(id); }


void registerCalendarTabScreen() {
    projects::registerProjectTabScreen(
        projects::ChannelTab::calendar,
        [](ProviderContainer &container, const QString &conversationId, const QString &projectId, QWidget *parent) -> QWidget * {
            return new CalendarTab(container, conversationId, projectId, parent);
        });
}

}  // namespace vantery::work_views

#include "calendar_tab.moc"
