/*
 * Draws a calendar page of one day, one week or one month into a scroll area's viewport and turns
 * clicks into signals. Tile rectangles are not stored: layoutNow() computes them from _events,
 * _view, _first and the scroll value, and painting, hit testing, tooltips, tracing and the
 * screen-reader parts go through it, so they share one geometry. show() sets the page and
 * setEvents() the data; a tile points to its event by index into _events. Names for tooltips and
 * screen readers sit in the "tileNames" property, matched to tiles by index. The callbacks for
 * texts and colours may be unset, and painting then uses plain fallbacks.
 */
#include "vantery/features/schedule/presentation/schedule_calendar.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>
#include <algorithm>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::schedule {

namespace {

// The month's row height is worked out from this heading in layoutMonth(), dayAt(), paintMonth()
// and traceTiles(). The four formulas must stay alike, or clicks and traces would miss the painted
// cells.
constexpr int kMonthHeading = 28;
// Height kept free at the top of a month cell for the day number; the compact tiles start below
// it.
constexpr int kMonthDayLine = 20;
constexpr int kCompactTile = 18;
constexpr int kCompactGap = 2;

QColor role(const QWidget *w, ColorRole r) { return AppTheme::of(w)->color(r); }

// Days are bounded by two calls of this on consecutive dates, not by adding 24 hours, so a day of
// 23 or 25 hours still ends at its own midnight.
QDateTime localMidnight(const QDate &day) { return QDateTime(day, QTime(0, 0), Qt::LocalTime); }

}  // namespace

// Clamps a moment to one day's column, as minutes from 0 to 1440 on the local clock. For a shift
// from Monday 22:00 to Tuesday 06:00, Monday's column gets 1320 and 1440, Tuesday's 0 and 360.
int wallMinutesOn(const QDate &day, const QDateTime &at) {
    const QDateTime local = at.toLocalTime();
    if (local.date() < day) return 0;
    if (local.date() > day) return 24 * 60;
    return local.time().hour() * 60 + local.time().minute();
}

namespace {

// Each tile of the view as one button for screen readers, named as painted.
void registerTilesForReaders() {
    // The static cast holds because the callbacks are registered below under this view's class
    // name.
    const auto view = [](const QWidget &w) -> const ScheduleCalendarView & {
        return static_cast<const ScheduleCalendarView &>(w);
    };
    PaintedParts parts;
    parts.role = QAccessible::Table;
    parts.count = [view](const QWidget &w) { return int(view(w).tiles().size()); };
    // The name comes from the list that setEvents() stored; value(i) gives an empty string past
    // its end, so an index without a name does no harm.
    parts.name = [view](const QWidget &w, int i) { return view(w).property("tileNames").toStringList().value(i); };
    parts.rect = [view](const QWidget &w, int i) {
        // Laid out again on each request, so the index is checked against the present tiles: a
        // reader may still hold one from a longer list.
        const auto tiles = view(w).tiles();
        if (i >= int(tiles.size())) return QRect();
        const QRect r = tiles[size_t(i)].rect;
        // Tile rectangles are in viewport coordinates, while the part's rectangle is wanted in
        // those of the widget itself.
        return QRect(view(w).viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [](const QWidget &, int) { return QAccessible::Button; };
    // A tile's press opens its event, as its click does.
    parts.press = [view](QWidget &w, int i) {
        auto &calendar = static_cast<ScheduleCalendarView &>(w);
        const auto tiles = calendar.tiles();
        if (i >= int(tiles.size())) return;
        const int event = tiles[size_t(i)].event;
        // Emits the same signal as a click in mouseReleaseEvent(), so listeners need no separate
        // path for screen readers.
        if (event >= 0 && event < int(calendar.events().size())) Q_EMIT calendar.eventActivated(calendar.events()[size_t(event)]);
    };
    registerPaintedParts("vantery::schedule::ScheduleCalendarView", std::move(parts));
}

}  // namespace

ScheduleCalendarView::ScheduleCalendarView(QWidget *parent) : QAbstractScrollArea(parent) {
    // A function-local static runs its initialiser once per process, so the parts are registered
    // with the first view built and not again for later ones.
    static const bool registered = [] {
        registerTilesForReaders();
        return true;
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("schedule-calendar"));
    // Named where a localisation scope is above it (the app always has one; a bare widget has not).
    try {
        setAccessibleName(AppLocalizations::of(parent ? parent : this).homeNavSchedule());
    } catch (const std::exception &) {
    }
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, the viewport would get move events only while a button is held.
    viewport()->setMouseTracking(true);
    _today = QDate::currentDate();
    // _first is the first day of the page shown, which in a month may belong to the month before.
    // The other date arithmetic counts from it.
    _first = pageStart(_view, _today);
    verticalScrollBar()->setSingleStep(kHourHeight / 2);
}

void ScheduleCalendarView::setFirstDayOfWeek(int weekday) {
    if (weekday == _firstDayOfWeek) return;
    // Anchor on a day of the page shown (today when it is on it), not on its first day: a week
    // starting on Monday the 14th would otherwise become the one of Sunday the 13th, without the
    // Sunday the 20th it showed.
    const int count = dayCount();
    // Taken while _first still describes the old page, since show() replaces it. For a week the
    // fallback is _first + 3, for a month of 35 cells _first + 17, which lies well inside the
    // month.
    const QDate anchor = _today >= _first && _today < _first.addDays(count) ? _today : _first.addDays(count / 2);
    _firstDayOfWeek = weekday;
    show(_view, anchor);
}

// Changes the highlighted day only; the page stays where it is, even if the new day is not on it.
void ScheduleCalendarView::setToday(QDate today) {
    _today = today;
    viewport()->update();
}

// Maps any day to the first day of the page that holds it. Weekdays run from 1 for Monday to 7 for
// Sunday, as in QDate.
QDate ScheduleCalendarView::pageStart(ScheduleView view, QDate day) const {
    switch (view) {
        case ScheduleView::day:
            return day;
        case ScheduleView::week:
            // Adding 7 before the remainder keeps it from going negative. With weeks starting on
            // Sunday (7), a Wednesday (3) gives (3 - 7 + 7) % 7 = 3, so the page starts three days
            // earlier.
            return day.addDays(-((day.dayOfWeek() - _firstDayOfWeek + 7) % 7));
        case ScheduleView::month: {
            const QDate first(day.year(), day.month(), 1);
            // Steps back 0 to 6 days from the 1st, so the grid begins on the chosen weekday.
            return first.addDays(-((first.dayOfWeek() - _firstDayOfWeek + 7) % 7));
        }
    }
    return day;
}

int ScheduleCalendarView::dayCount() const {
    switch (_view) {
        case ScheduleView::day:
            return 1;
        case ScheduleView::week:
            return 7;
        case ScheduleView::month: {
            // The month is the one of the grid's eighth day (always inside it).
            const QDate inMonth = _first.addDays(7);
            const QDate last(inMonth.year(), inMonth.month(), inMonth.daysInMonth());
            const int days = int(_first.daysTo(last)) + 1;
            // Rounds up to whole weeks. With 5 leading days and a month of 31, days is 36 and the
            // grid has 42 cells; a 28-day February without leading days has 28.
            return ((days + 6) / 7) * 7;
        }
    }
    return 1;
}

// The one place where a page change takes effect. _view and _first are set before the scroll range
// is worked out from them, and the signal goes last so that a listener reading rangeStart() and
// rangeEnd() gets the new page.
void ScheduleCalendarView::show(ScheduleView view, QDate day) {
    _view = view;
    _first = pageStart(view, day);
    updateScrollRange();
    viewport()->update();
    Q_EMIT rangeChanged();
}

// Moves by whole pages; a negative delta goes back.
void ScheduleCalendarView::page(int delta) {
    if (_view == ScheduleView::month) {
        const QDate inMonth = _first.addDays(7);
        // Counts from the 1st, which exists in every month, so addMonths() has no day to shorten,
        // as it would from the 31st into a shorter month.
        show(_view, QDate(inMonth.year(), inMonth.month(), 1).addMonths(delta));
    } else {
        show(_view, _first.addDays(qint64(delta) * dayCount()));
    }
}

QDateTime ScheduleCalendarView::rangeStart() const { return localMidnight(_first); }
// The end is exclusive: midnight after the last day shown.
QDateTime ScheduleCalendarView::rangeEnd() const { return localMidnight(_first.addDays(dayCount())); }

void ScheduleCalendarView::setEvents(std::vector<ScheduleEvent> events) {
    _events = std::move(events);
    QStringList names;
    // Laid out after the move, because tiles hold indexes into the new _events.
    const Layout layout = layoutNow();
    for (const PaintedTile &t : layout.tiles) {
        // Without _describe an empty name is still added, so that name i keeps belonging to tile
        // i.
        names << (_describe ? _describe(_events[size_t(t.event)]).accessibleName : QString());
    }
    setProperty("tileNames", names);
    viewport()->update();
}

int ScheduleCalendarView::columnWidth() const {
    const int columns = _view == ScheduleView::month ? 7 : dayCount();
    const int gutter = _view == ScheduleView::month ? 0 : kGutter;
    // Division drops the remainder, so a few pixels may stay unused at the right edge. The minimum
    // of 1 keeps dayAt() from dividing by zero in a very narrow view.
    return std::max(1, (viewport()->width() - gutter) / columns);
}

// Hands out rows just as layoutTimeGrid() does, to learn how many are needed. The two loops must
// be changed together, or the strip's height would no longer fit the tiles placed in it.
int ScheduleCalendarView::allDayHeight() const {
    if (_view == ScheduleView::month) return 0;
    // Rows in use, at most three, and one more for "+N" when something does not fit.
    int rows = 1;
    bool hidden = false;
    std::vector<std::vector<bool>> used;
    const int days = dayCount();
    for (const ScheduleEvent &e : _events) {
        if (!e.isAllDay) continue;
        const int from = std::max(0, int(_first.daysTo(e.start.toLocalTime().date())));
        // The end is exclusive, so one second is taken off: an event ending on the 15th at 00:00
        // has the 14th as its last day.
        const int to = std::min(days - 1, int(_first.daysTo(e.end.toLocalTime().addSecs(-1).date())));
        // Drops events wholly before or after the page, and those whose end leaves no day at all,
        // such as a start and end at the same midnight.
        if (to < 0 || from >= days || to < from) continue;
        size_t row = 0;
        for (;; ++row) {
            // A newly added row is free on all days, so the search ends here at the latest.
            if (row == used.size()) used.emplace_back(size_t(days), false);
            bool free = true;
            for (int d = from; d <= to; ++d) free = free && !used[row][size_t(d)];
            if (free) break;
        }
        for (int d = from; d <= to; ++d) used[row][size_t(d)] = true;
        if (row >= size_t(kAllDayRows)) hidden = true;
        // Events past the limit do not raise the row count; they set hidden, which adds a single
        // row for the counts, however many there are.
        rows = std::max(rows, std::min(int(row) + 1, kAllDayRows));
    }
    return rows * kAllDayRow + (hidden ? kAllDayRow : 0) + 4;
}

// Must follow whatever changes the view or the viewport's height. The bar's value is in pixels of
// the 24-hour grid, of which the part below gridTop() is in view.
void ScheduleCalendarView::updateScrollRange() {
    if (_view == ScheduleView::month) {
        verticalScrollBar()->setRange(0, 0);
        return;
    }
    const int visible = std::max(0, viewport()->height() - gridTop());
    // When the whole day fits, the maximum is 0 and there is nothing to scroll.
    verticalScrollBar()->setRange(0, std::max(0, 24 * kHourHeight - visible));
    verticalScrollBar()->setPageStep(visible);
}

// Scrolls so that the given hour is at the top of the grid, as far as the range allows. The hour
// is also remembered, since setValue() is cut to the present range and a view not yet at its final
// size may stop short; resizeEvent() then tries again.
void ScheduleCalendarView::scrollToHour(int hour) {
    updateScrollRange();
    _wantedHour = hour;
    verticalScrollBar()->setValue(hour * kHourHeight);
    // Connects once, however often this is called. actionTriggered comes from the user's own
    // scrolling and not from setValue(), so the remembered hour is dropped when the user takes
    // over.
    if (!_wantedHourWatched) {
        _wantedHourWatched = true;
        connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { _wantedHour.reset(); });
    }
}

// Computed afresh on each call. The indexes in the result hold until _events is replaced.
ScheduleCalendarView::Layout ScheduleCalendarView::layoutNow() const {
    Layout out;
    if (_view == ScheduleView::month) {
        layoutMonth(out);
    } else {
        layoutTimeGrid(out);
    }
    return out;
}

// Adds the all-day tiles first and the timed ones after them, day by day. eventAt() and the names
// depend on this order.
void ScheduleCalendarView::layoutTimeGrid(Layout &out) const {
    const int days = dayCount();
    const int cw = columnWidth();
    // All-day strip: rows assigned first come, first served; what does not fit is counted.
    std::vector<std::vector<bool>> used;
    std::vector<int> hidden(size_t(days), 0);
    for (size_t i = 0; i < _events.size(); ++i) {
        const ScheduleEvent &e = _events[i];
        if (!e.isAllDay) continue;
        const int from = std::max(0, int(_first.daysTo(e.start.toLocalTime().date())));
        const int to = std::min(days - 1, int(_first.daysTo(e.end.toLocalTime().addSecs(-1).date())));
        // Same tests as in allDayHeight(), so both pass over the same events.
        if (to < 0 || from >= days || to < from) continue;
        size_t row = 0;
        for (;; ++row) {
            if (row == used.size()) used.emplace_back(size_t(days), false);
            bool free = true;
            for (int d = from; d <= to; ++d) free = free && !used[row][size_t(d)];
            if (free) break;
        }
        for (int d = from; d <= to; ++d) used[row][size_t(d)] = true;
        if (row >= size_t(kAllDayRows)) {
            // A hidden event counts on each day it covers: one from Monday to Wednesday adds 1 to
            // three separate "+N" buttons.
            for (int d = from; d <= to; ++d) ++hidden[size_t(d)];
            continue;
        }
        // Spans its days as one rectangle, with 2 px left free on either side. The scroll offset
        // is left out because the strip stays in place.
        const QRect r(kGutter + from * cw + 2, kHeading + int(row) * kAllDayRow + 2, (to - from + 1) * cw - 4,
                      kAllDayRow - 2);
        out.tiles.push_back({r, int(i), false});
    }
    for (int d = 0; d < days; ++d) {
        if (hidden[size_t(d)] > 0) {
            // Sits in the row just below the last one for tiles, which allDayHeight() adds when
            // something is hidden.
            out.more.push_back({QRect(kGutter + d * cw + 2, kHeading + kAllDayRows * kAllDayRow + 2, cw - 4,
                                      kAllDayRow - 2),
                                _first.addDays(d), hidden[size_t(d)]});
        }
    }
    // Timed tiles, side by side where they overlap. A shift past midnight goes on in the next
    // day's column. Tiles sit at the wall-clock hours the axis names, not at the time elapsed
    // since midnight: on a day of 23 or 25 hours the two differ by an hour.
    const int top = gridTop();
    // Subtracted from the tiles' y below, so their rectangles are already in viewport coordinates
    // and can be compared with the mouse position directly.
    const int offset = verticalScrollBar()->value();
    for (int d = 0; d < days; ++d) {
        const QDate day = _first.addDays(d);
        const QDateTime dayStart = localMidnight(day);
        const QDateTime dayEnd = localMidnight(day.addDays(1));
        std::vector<size_t> here;
        for (size_t i = 0; i < _events.size(); ++i) {
            const ScheduleEvent &e = _events[i];
            if (e.isAllDay) continue;
            // Half-open test: a shift ending exactly at midnight gets no tile in the next day's
            // column.
            if (e.start < dayEnd && e.end > dayStart) here.push_back(i);
        }
        // Start and end cut to this day, so that the part of a shift from yesterday competes for
        // lanes from midnight on.
        auto from = [&](size_t i) { return std::max(_events[i].start, dayStart); };
        auto until = [&](size_t i) { return std::min(_events[i].end, dayEnd); };
        // By start, and the longer one first on equal starts, which gives it the lane further
        // left.
        std::sort(here.begin(), here.end(), [&](size_t a, size_t b) {
            return from(a) != from(b) ? from(a) < from(b) : until(a) > until(b);
        });
        size_t clusterStart = 0;
        while (clusterStart < here.size()) {
            // One cluster: events linked by overlap; each takes the first free lane.
            std::vector<QDateTime> laneEnds;
            std::vector<int> lanes;
            // The latest end seen so far. An event starting at or after it overlaps none of the
            // cluster, and since the list is sorted by start, neither does a later one.
            QDateTime clusterEnd = until(here[clusterStart]);
            size_t k = clusterStart;
            for (; k < here.size(); ++k) {
                const QDateTime start = from(here[k]);
                const QDateTime end = until(here[k]);
                // The first event is exempt, so a cluster has at least one member and the outer
                // loop moves on even when that event has no length.
                if (k > clusterStart && start >= clusterEnd) break;
                clusterEnd = std::max(clusterEnd, end);
                // Takes the first lane whose last event has ended. With A 9-12, B 10-11 and C
                // 11-13, A gets lane 0, B lane 1, and C lane 1 again because B ends as C starts.
                // An event at 13:00 then opens a new cluster.
                size_t lane = 0;
                while (lane < laneEnds.size() && laneEnds[lane] > start) ++lane;
                if (lane == laneEnds.size()) laneEnds.push_back(end);
                else laneEnds[lane] = end;
                lanes.push_back(int(lane));
            }
            // Known only once the cluster is complete, so rectangles are made in a second pass;
            // all tiles of a cluster share one width.
            const int laneCount = int(laneEnds.size());
            for (size_t j = clusterStart; j < k; ++j) {
                const ScheduleEvent &e = _events[here[j]];
                const int fromMin = e.start <= dayStart ? 0 : wallMinutesOn(day, e.start);
                // When clocks go back, an event from 02:30 to the second 02:10 would end above its
                // start on the wall clock; the maximum gives it zero length instead.
                const int toMin = std::max(fromMin, e.end >= dayEnd ? 24 * 60 : wallMinutesOn(day, e.end));
                // Multiplies before dividing, as fromMin / 60 alone would cut the position to
                // whole hours.
                const int y1 = top + fromMin * kHourHeight / 60 - offset;
                const int y2 = top + toMin * kHourHeight / 60 - offset;
                const int laneWidth = (cw - 4) / laneCount;
                // At least 12 px high, so a very short event can still be seen and clicked, even
                // if it then reaches past its real end.
                const QRect r(kGutter + d * cw + 2 + lanes[j - clusterStart] * laneWidth, y1 + 1, laneWidth - 2,
                              std::max(12, y2 - y1 - 2));
                // An event running over midnight yields one tile per day, both with the same
                // index.
                out.tiles.push_back({r, int(here[j]), true});
            }
            clusterStart = k;
        }
    }
}

void ScheduleCalendarView::layoutMonth(Layout &out) const {
    const int weeks = dayCount() / 7;
    const int cw = columnWidth();
    const int rh = std::max(1, (viewport()->height() - kMonthHeading) / weeks);
    // Number of compact slots in a cell, at least one. A row of 100 px gives (100 - 20 - 2) / 20 =
    // 3.
    const int fits = std::max(1, (rh - kMonthDayLine - 2) / (kCompactTile + kCompactGap));
    for (int d = 0; d < weeks * 7; ++d) {
        const QDate day = _first.addDays(d);
        const QDateTime dayStart = localMidnight(day);
        const QDateTime dayEnd = localMidnight(day.addDays(1));
        std::vector<size_t> here;
        for (size_t i = 0; i < _events.size(); ++i) {
            const ScheduleEvent &e = _events[i];
            // A shift is listed on the day it starts; its tile names that start.
            const bool on = e.isAllDay ? e.start < dayEnd && e.end > dayStart
                                       : e.start >= dayStart && e.start < dayEnd;
            if (on) here.push_back(i);
        }
        // All-day events first, then by start; the stable sort leaves equal ones in the order of
        // _events.
        std::stable_sort(here.begin(), here.end(), [&](size_t a, size_t b) {
            if (_events[a].isAllDay != _events[b].isAllDay) return _events[a].isAllDay;
            return _events[a].start < _events[b].start;
        });
        const int x = (d % 7) * cw;
        const int y = kMonthHeading + (d / 7) * rh;
        // When not all fit, the last slot is given to the "+N" button. With 5 events and 3 slots,
        // 2 are shown and the button says 3; with a single slot and 2 events, none is shown and
        // the button stands for both.
        const int shown = int(here.size()) <= fits ? int(here.size()) : fits - 1;
        for (int k = 0; k < shown; ++k) {
            out.tiles.push_back({QRect(x + 2, y + kMonthDayLine + k * (kCompactTile + kCompactGap), cw - 4,
                                       kCompactTile),
                                 int(here[size_t(k)]), false});
        }
        if (shown < int(here.size())) {
            out.more.push_back({QRect(x + 2, y + kMonthDayLine + shown * (kCompactTile + kCompactGap), cw - 4,
                                      kCompactTile),
                                day, int(here.size()) - shown});
        }
    }
}

std::vector<ScheduleCalendarView::PaintedTile> ScheduleCalendarView::tiles() const { return layoutNow().tiles; }

std::vector<ScheduleCalendarView::MoreButton> ScheduleCalendarView::moreButtons() const { return layoutNow().more; }

// Searches from the back, since later tiles of the same kind are painted over earlier ones.
std::optional<ScheduleEvent> ScheduleCalendarView::eventAt(QPoint p) const {
    const Layout layout = layoutNow();
    for (auto it = layout.tiles.rbegin(); it != layout.tiles.rend(); ++it) {
        // Timed rectangles are not cut at the strip, so one scrolled up would otherwise answer
        // clicks meant for the all-day tile painted over it.
        if (it->timed && p.y() < gridTop()) continue;  // under the sticky strip
        if (it->rect.contains(p)) return _events[size_t(it->event)];
    }
    return std::nullopt;
}

std::optional<QDate> ScheduleCalendarView::dayAt(QPoint p) const {
    const int cw = columnWidth();
    if (_view == ScheduleView::month) {
        const int weeks = dayCount() / 7;
        const int rh = std::max(1, (viewport()->height() - kMonthHeading) / weeks);
        if (p.y() < kMonthHeading) return std::nullopt;
        // The clamp gives the leftover pixels to the last column: at a width of 703, cw is 100 and
        // x = 702 would come out as column 7.
        const int col = std::clamp(p.x() / cw, 0, 6);
        const int row = std::clamp((p.y() - kMonthHeading) / rh, 0, weeks - 1);
        return _first.addDays(row * 7 + col);
    }
    // In the day and week views the gutter and everything below the heading name no day, so a
    // click on an empty hour does nothing.
    if (p.x() < kGutter || p.y() >= kHeading) return std::nullopt;  // the heading names the day
    return _first.addDays(std::clamp((p.x() - kGutter) / cw, 0, dayCount() - 1));
}

void ScheduleCalendarView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    // Tiles come before the "+N" buttons and those before the day. In the month both lie inside a
    // day's cell, so asking dayAt() first would swallow their clicks.
    if (const auto e = eventAt(p)) {
        Q_EMIT eventActivated(*e);
        return;
    }
    for (const MoreButton &more : moreButtons()) {
        if (more.rect.contains(p)) {
            // The position is the button's lower left corner in screen coordinates.
            Q_EMIT moreActivated(more.day, viewport()->mapToGlobal(more.rect.bottomLeft()));
            return;
        }
    }
    if (const auto day = dayAt(p)) Q_EMIT dayActivated(*day);
}

void ScheduleCalendarView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    // After the range is updated, because the value is cut to it.
    if (_wantedHour) verticalScrollBar()->setValue(*_wantedHour * kHourHeight);
}

// Repaints everything instead of shifting pixels: the heading and the all-day strip must stay put
// while the grid moves.
void ScheduleCalendarView::scrollContentsBy(int, int) { viewport()->update(); }

bool ScheduleCalendarView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        // The badge names its weeks in full; a tile says what it shows.
        if (_view != ScheduleView::month && _labels.weekNumberTooltip && weekBadge().contains(help->pos())) {
            const auto weeks = isoWeekNumbers(rangeStart(), rangeEnd());
            QToolTip::showText(help->globalPos(), _labels.weekNumberTooltip(weeks.first, weeks.second), viewport());
            return true;
        }
        const QStringList names = property("tileNames").toStringList();
        const std::vector<PaintedTile> painted = tiles();
        for (size_t i = 0; i < painted.size(); ++i) {
            // Names and tiles are separate lists, so the index is checked before the name is read.
            if (painted[i].rect.contains(help->pos()) && int(i) < names.size()) {
                QToolTip::showText(help->globalPos(), names.at(int(i)), viewport());
                return true;
            }
        }
        // Nothing under the pointer: a tooltip left from another tile is taken down.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ScheduleCalendarView::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    // Colours and fonts are read while painting, so a repaint is enough to pick up a new theme.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) viewport()->update();
}

// Paints one tile of either kind. It leaves its own font and pen on the painter, so callers set
// theirs again before drawing more text.
void ScheduleCalendarView::paintTile(QPainter &p, const PaintedTile &tile) const {
    const ScheduleEvent &e = _events[size_t(tile.event)];
    const auto [bg, fg] = _colors ? _colors(e) : std::pair<QColor, QColor>{Qt::lightGray, Qt::black};
    const ScheduleTileText text = _describe ? _describe(e) : ScheduleTileText{};
    QPainterPath path;
    path.addRoundedRect(QRectF(tile.rect), 4, 4);
    p.fillPath(path, bg);
    // A holiday with a userId gets a thin outline in the text colour at 40 percent opacity; others
    // have none.
    if (e.holiday && e.holiday->userId) {
        QColor border = fg;
        border.setAlphaF(0.4f);
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }
    QRect inner = tile.rect.adjusted(4, 1, -4, -1);
    // The icon takes 12 px at the right, level with the first line in a timed tile and centred in
    // a low one. The text area is then narrowed so that the first line is elided before it.
    if (e.sync) {
        const QRect icon(inner.right() - 12, inner.top() + (tile.timed ? 3 : (inner.height() - 12) / 2), 12, 12);
        const QIcon glyph = kitIcon(*e.sync == ScheduleRowSync::pending ? KitGlyph::upload : KitGlyph::warning,
                                    *e.sync == ScheduleRowSync::failed ? role(this, ColorRole::error) : fg, 12);
        glyph.paint(&p, icon);
        inner.setRight(icon.left() - 2);
    }
    QFont bold = font();
    bold.setPixelSize(12);
    bold.setWeight(QFont::DemiBold);
    p.setFont(bold);
    p.setPen(fg);
    const QFontMetrics fm(bold);
    // The compact line is for shifts in tiles without a time axis, as in the month.
    const QString first = tile.timed ? text.firstLine : (e.shift ? text.compactLine : text.firstLine);
    const int lineHeight = fm.height();
    const QRect firstRect(inner.left(), inner.top() + (tile.timed ? 2 : 0), inner.width(),
                          tile.timed ? lineHeight : inner.height());
    p.drawText(firstRect, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(first, Qt::ElideRight, inner.width()));
    // Below 30 px there is no room for a second line. It uses the tile's width rather than
    // inner's, as the icon stands beside the first line only.
    if (tile.timed && tile.rect.height() >= 30 && !text.secondLine.isEmpty()) {
        QFont normal = font();
        normal.setPixelSize(11);
        p.setFont(normal);
        const QFontMetrics nm(normal);
        p.drawText(QRect(inner.left(), firstRect.bottom() + 1, tile.rect.width() - 8, nm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, nm.elidedText(text.secondLine, Qt::ElideRight, tile.rect.width() - 8));
    }
}

// Works from back to front: the scrolled grid with its timed tiles under a clip, then the heading
// and all-day strip over it without one.
void ScheduleCalendarView::paintTimeGrid(QPainter &p) const {
    const int days = dayCount();
    const int cw = columnWidth();
    const int top = gridTop();
    const int offset = verticalScrollBar()->value();
    const QRect area = viewport()->rect();
    const QColor line = role(this, ColorRole::outlineVariant);
    const QColor quiet = role(this, ColorRole::onSurfaceVariant);
    QFont small = font();
    small.setPixelSize(11);

    // The grid scrolls under the sticky heading and all-day strip.
    p.save();
    p.setClipRect(QRect(0, top, area.width(), area.height() - top));
    // The hours keep 4 px from the view's start edge and 6 px from the grid: a 12-hour clock's
    // labels take a smaller size rather than touching either.
    // Measured again only when the hours read otherwise (another language or clock).
    if (_labels.hour && _hourKey != _labels.hour(10) + _labels.hour(22)) {
        // The labels for 10 and 22 serve as a key: they differ between languages or clocks, and
        // comparing them saves measuring all 23 labels on each paint.
        _hourKey = _labels.hour(10) + _labels.hour(22);
        QStringList hours;
        for (int h = 1; h < 24; ++h) hours << _labels.hour(h);
        const auto widest = [&hours](const QFont &f) {
            int w = 0;
            for (const QString &hour : hours) w = std::max(w, QFontMetrics(f).horizontalAdvance(hour));
            return w;
        };
        // Starts again from 11, so a language with shorter labels gets the full size back. It
        // stops at 8 even if the labels are still too wide.
        _hourPixelSize = 11;
        while (_hourPixelSize > 8 && widest(small) > kGutter - 10) small.setPixelSize(--_hourPixelSize);
    }
    // Needed when the measuring was skipped, as small then still has its initial size.
    small.setPixelSize(_hourPixelSize);
    p.setFont(small);
    for (int h = 0; h <= 24; ++h) {
        const int y = top + h * kHourHeight - offset;
        p.setPen(line);
        p.drawLine(kGutter, y, area.width(), y);
        // The lines at 0 and 24 go without a label; one centred on the midnight line would be half
        // cut by the clip when scrolled to the top.
        if (h > 0 && h < 24 && _labels.hour) {
            p.setPen(quiet);
            p.drawText(QRect(0, y - 8, kGutter - 6, 16), Qt::AlignRight | Qt::AlignVCenter, _labels.hour(h));
        }
    }
    for (int d = 0; d <= days; ++d) {
        p.setPen(line);
        p.drawLine(kGutter + d * cw, top, kGutter + d * cw, area.height());
    }
    // One layout serves both passes, timed tiles here and all-day tiles after the heading's
    // background.
    const Layout layout = layoutNow();
    for (const PaintedTile &t : layout.tiles) {
        if (t.timed) paintTile(p, t);
    }
    p.restore();

    // Heading: weekday and day; the week badge in the corner.
    p.fillRect(QRect(0, 0, area.width(), top), role(this, ColorRole::surface));
    for (int d = 0; d < days; ++d) {
        const QDate day = _first.addDays(d);
        const QRect cell(kGutter + d * cw, 0, cw, kHeading);
        const bool today = day == _today;
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(today ? QFont::Bold : QFont::Normal);
        p.setFont(f);
        p.setPen(today ? role(this, ColorRole::primary) : role(this, ColorRole::onSurface));
        const QString label = (_labels.weekdayShort ? _labels.weekdayShort(day.dayOfWeek()) : QString()) +
                              QStringLiteral(" ") + QString::number(day.day());
        p.drawText(cell, Qt::AlignCenter, label);
    }
    if (_labels.weekNumber) {
        const auto weeks = isoWeekNumbers(rangeStart(), rangeEnd());
        const QRect badge = weekBadge();
        QPainterPath path;
        path.addRoundedRect(QRectF(badge), 8, 8);
        p.fillPath(path, role(this, ColorRole::secondaryContainer));
        // One line: a range of two weeks takes a smaller size rather than breaking at its dash.
        const QString text = _labels.weekNumber(weeks.first, weeks.second);
        // Shrinks from 10 px down to 7; a text too wide even then is elided.
        QFont f = font();
        int size = 10;
        f.setPixelSize(size);
        while (size > 7 && QFontMetrics(f).horizontalAdvance(text) > badge.width() - 4) f.setPixelSize(--size);
        p.setFont(f);
        p.setPen(role(this, ColorRole::onSecondaryContainer));
        p.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine,
                   QFontMetrics(f).elidedText(text, Qt::ElideRight, badge.width() - 2));
    }
    p.setPen(line);
    p.drawLine(0, top - 1, area.width(), top - 1);
    // After the surface fill above, which would otherwise cover them.
    for (const PaintedTile &t : layout.tiles) {
        if (!t.timed) paintTile(p, t);
    }
    // Set again because paintTile() changed the painter's font.
    p.setFont(small);
    p.setPen(role(this, ColorRole::primary));
    for (const MoreButton &more : layout.more) {
        p.drawText(more.rect, Qt::AlignLeft | Qt::AlignVCenter, _labels.more ? _labels.more(more.hidden) : QString());
    }
}

void ScheduleCalendarView::paintMonth(QPainter &p) const {
    const int weeks = dayCount() / 7;
    const int cw = columnWidth();
    const int rh = std::max(1, (viewport()->height() - kMonthHeading) / weeks);
    const QColor line = role(this, ColorRole::outlineVariant);
    // Days outside this month are drawn in the fainter outline colour.
    const QDate inMonth = _first.addDays(7);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    for (int c = 0; c < 7; ++c) {
        // Turns a column into a weekday from 1 to 7. With weeks starting on Sunday (7), column 0
        // gives 7 and column 1 gives 1, Monday.
        const int weekday = (_firstDayOfWeek - 1 + c) % 7 + 1;
        p.setPen(role(this, ColorRole::onSurfaceVariant));
        p.drawText(QRect(c * cw, 0, cw, kMonthHeading), Qt::AlignCenter,
                   _labels.weekdayShort ? _labels.weekdayShort(weekday) : QString());
    }
    for (int d = 0; d < weeks * 7; ++d) {
        const QDate day = _first.addDays(d);
        const QRect cell((d % 7) * cw, kMonthHeading + (d / 7) * rh, cw, rh);
        p.setPen(line);
        // A rectangle drawn with a 1 px pen reaches one pixel beyond its size, hence the cut at
        // the right and bottom.
        p.drawRect(cell.adjusted(0, 0, -1, -1));
        const bool today = day == _today;
        QFont df = f;
        df.setWeight(today ? QFont::Bold : QFont::Normal);
        p.setFont(df);
        p.setPen(today ? role(this, ColorRole::primary)
                       : (day.month() == inMonth.month() ? role(this, ColorRole::onSurface)
                                                         : role(this, ColorRole::outline)));
        p.drawText(cell.adjusted(4, 2, -4, 0), Qt::AlignLeft | Qt::AlignTop, QString::number(day.day()));
    }
    const Layout layout = layoutNow();
    // After the cells, so that their borders do not run over the tiles.
    for (const PaintedTile &t : layout.tiles) paintTile(p, t);
    QFont small = font();
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(role(this, ColorRole::primary));
    for (const MoreButton &more : layout.more) {
        p.drawText(more.rect, Qt::AlignLeft | Qt::AlignVCenter, _labels.more ? _labels.more(more.hidden) : QString());
    }
}

namespace {

// For tests that drive the app from outside: each painted layout's tiles with their screen
// rectangles and screen-reader names, one line each, to the file VANTERY_SCHEDULE_TRACE names.
QFile *scheduleTraceFile() {
    // The variable is read and the file opened once per process. A failure is remembered as null
    // too, so it is not tried again; an opened file stays open until the program ends.
    static QFile *file = []() -> QFile * {
        const QString path = qEnvironmentVariable("VANTERY_SCHEDULE_TRACE");
        if (path.isEmpty()) return nullptr;
        auto *f = new QFile(path);
        // Append keeps what earlier runs wrote.
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) {
            delete f;
            return nullptr;
        }
        return f;
    }();
    return file;
}

}  // namespace

// Does nothing when tracing is off. The flush lets another process read the line at once.
void writeScheduleTrace(const QByteArray &line) {
    if (QFile *file = scheduleTraceFile()) {
        file->write(line);
        file->flush();
    }
}

void ScheduleCalendarView::traceTiles() {
    QFile *file = scheduleTraceFile();
    // Leaves before any layout work, so painting costs next to nothing more when tracing is off.
    if (!file) return;
    const QStringList names = property("tileNames").toStringList();
    QByteArray out;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::vector<PaintedTile> painted = tiles();
    // Where the time grid's columns and its midnight line are, so that tiles can be read
    // against the hours the axis names (in the month: its first week's row and the rows' height).
    const bool month = _view == ScheduleView::month;
    // In the time grid this is the midnight line with the scroll offset taken off, so it may lie
    // above the view. A minute m of the day is then at y + m * step / 60.
    const QPoint gridOrigin = viewport()->mapToGlobal(
        month ? QPoint(0, kMonthHeading) : QPoint(kGutter, gridTop() - verticalScrollBar()->value()));
    const int step = month ? std::max(1, (viewport()->height() - kMonthHeading) / (dayCount() / 7)) : kHourHeight;
    // Fields: time, "grid", view, first day, number of days, x and y of the origin, column width,
    // and the height of an hour or of a week's row.
    out += QStringLiteral("%1 grid %2 %3 %4 %5 %6 %7 %8\n")
               .arg(now)
               .arg(_view == ScheduleView::month ? QStringLiteral("month")
                                                 : (_view == ScheduleView::week ? QStringLiteral("week")
                                                                                : QStringLiteral("day")))
               .arg(_first.toString(Qt::ISODate))
               .arg(dayCount())
               .arg(gridOrigin.x())
               .arg(gridOrigin.y())
               .arg(columnWidth())
               .arg(step)
               .toUtf8();
    for (size_t i = 0; i < painted.size(); ++i) {
        const PaintedTile &t = painted[i];
        QRect r = t.rect;
        if (t.timed) {
            // Where a timed tile runs on the grid, also past the part in view.
            const QPoint at = viewport()->mapToGlobal(t.rect.topLeft());
            out += QStringLiteral("%1 span %2 %3 %4 %5 %6\n")
                       .arg(now)
                       .arg(_events[size_t(t.event)].id)
                       .arg(at.x())
                       .arg(at.y())
                       .arg(t.rect.width())
                       .arg(t.rect.height())
                       .toUtf8();
            // The "tile" line gives just the part in view, unlike the "span" line above.
            r = r.intersected(QRect(0, gridTop(), viewport()->width(), viewport()->height() - gridTop()));
        }
        // A tile scrolled out of view has a "span" line but no "tile" line.
        if (r.isEmpty()) continue;
        const QPoint origin = viewport()->mapToGlobal(r.topLeft());
        // Written as a JSON array of one string, so that quotes and line breaks in a name are
        // escaped and the record stays on one line. It is also the last argument filled in, so a
        // percent sign in it is not taken for a placeholder.
        const QString name = QString::fromUtf8(QJsonDocument(QJsonArray{accessibleText(names.value(int(i)))}).toJson(QJsonDocument::Compact));
        out += QStringLiteral("%1 tile %2 %3 %4 %5 %6 %7\n")
                   .arg(now)
                   .arg(_events[size_t(t.event)].id)
                   .arg(origin.x())
                   .arg(origin.y())
                   .arg(r.width())
                   .arg(r.height())
                   .arg(name)
                   .toUtf8();
    }
    // Closes the block with the count of all tiles in the layout, including those out of view.
    out += QStringLiteral("%1 painted %2\n").arg(now).arg(painted.size()).toUtf8();
    if (out == _lastTrace) return;
    _lastTrace = out;
    file->write(out);
    file->flush();
}

// Traces first, then fills the background and hands over to the painter of the current view, which
// relies on that fill.
void ScheduleCalendarView::paintEvent(QPaintEvent *) {
    traceTiles();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(viewport()->rect(), role(this, ColorRole::surface));
    if (_view == ScheduleView::month) {
        paintMonth(p);
    } else {
        paintTimeGrid(p);
    }
}

}  // namespace vantery::schedule
