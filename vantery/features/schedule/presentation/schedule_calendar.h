#pragma once

// The painted calendar of the schedule: a day or week time grid with a sticky all-day strip,
// or a month grid. Read-only: a tap on a tile or a day is the only gesture.

#include <QtCore/QDate>
#include <QtWidgets/QAbstractScrollArea>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/features/schedule/domain/schedule_expansion.h"

namespace vantery::schedule {

enum class ScheduleView { day, week, month };

// The wall-clock minute of `at` in local time on `day`: 0 before the day, 1440 after it.
int wallMinutesOn(const QDate &day, const QDateTime &at);

// Appends `line` to the file VANTERY_SCHEDULE_TRACE names (for tests that drive the app from outside).
void writeScheduleTrace(const QByteArray &line);

// Everything a tile shows, as the screen words it.
struct ScheduleTileText {
    QString firstLine;
    QString secondLine;  // timed shift tiles only
    QString compactLine;
    QString accessibleName;
};

class ScheduleCalendarView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Describe = std::function<ScheduleTileText(const ScheduleEvent &)>;
    using Colors = std::function<std::pair<QColor, QColor>(const ScheduleEvent &)>;
    // Texts of the heading row (weekday), the hour axis and the week badge.
    struct Labels {
        std::function<QString(int weekday)> weekdayShort;
        std::function<QString(int hour)> hour;
        std::function<QString(int first, std::optional<int> second)> weekNumber;
        std::function<QString(int hidden)> more;
        std::function<QString(int first, std::optional<int> second)> weekNumberTooltip;
    };

    static constexpr int kHourHeight = 48;
    static constexpr int kGutter = 56;
    static constexpr int kHeading = 40;
    static constexpr int kAllDayRow = 24;
    static constexpr int kAllDayRows = 3;

    explicit ScheduleCalendarView(QWidget *parent = nullptr);

    void setDescribe(Describe describe) { _describe = std::move(describe); }
    void setColors(Colors colors) { _colors = std::move(colors); }
    void setLabels(Labels labels) { _labels = std::move(labels); }
    void setFirstDayOfWeek(int weekday);
    void setToday(QDate today);

    ScheduleView view() const { return _view; }
    // Shows `view` at the page that holds `day`.
    void show(ScheduleView view, QDate day);
    // One page back (-1) or forward (+1).
    void page(int delta);
    // The first day shown and the day after the last, at local midnight.
    QDateTime rangeStart() const;
    QDateTime rangeEnd() const;
    QDate firstDay() const { return _first; }
    int dayCount() const;

    void setEvents(std::vector<ScheduleEvent> events);
    const std::vector<ScheduleEvent> &events() const { return _events; }

    // Where each painted tile is, in viewport coordinates (tests, accessibility).
    struct PaintedTile {
        QRect rect;
        int event = -1;  // index into events()
        bool timed = false;
    };
    std::vector<PaintedTile> tiles() const;
    // The "+N" buttons of the current layout: the day and how many events it hides.
    struct MoreButton {
        QRect rect;
        QDate day;
        int hidden = 0;
    };
    std::vector<MoreButton> moreButtons() const;
    std::optional<ScheduleEvent> eventAt(QPoint viewportPoint) const;
    void scrollToHour(int hour);

Q_SIGNALS:
    void eventActivated(const vantery::schedule::ScheduleEvent &event);
    void dayActivated(QDate day);
    void moreActivated(QDate day, QPoint globalPos);
    void rangeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Layout {
        std::vector<PaintedTile> tiles;
        std::vector<MoreButton> more;
    };
    Layout layoutNow() const;
    void layoutTimeGrid(Layout &out) const;
    void layoutMonth(Layout &out) const;
    void paintTile(QPainter &p, const PaintedTile &tile) const;
    void paintTimeGrid(QPainter &p) const;
    void paintMonth(QPainter &p) const;
    void updateScrollRange();
    QDate pageStart(ScheduleView view, QDate day) const;
    int columnWidth() const;
    int allDayHeight() const;
    int gridTop() const { return kHeading + allDayHeight(); }
    // The week badge in the heading row's leading corner (day and week views).
    static QRect weekBadge() { return QRect(4, 6, kGutter - 8, kHeading - 12); }
    std::optional<QDate> dayAt(QPoint p) const;
    void traceTiles();

    ScheduleView _view = ScheduleView::week;
    QDate _first;
    QDate _today;
    int _firstDayOfWeek = 1;
    // The hour asked for before the view had its height: kept until the user scrolls, so a
    // layout that comes later (a theme's restyle) does not leave the view at midnight.
    std::optional<int> _wantedHour;
    bool _wantedHourWatched = false;
    // The hours' size, fitted to the gutter for the texts they read now.
    mutable QString _hourKey;
    mutable int _hourPixelSize = 11;
    std::vector<ScheduleEvent> _events;
    Describe _describe;
    Colors _colors;
    Labels _labels;
    QByteArray _lastTrace;
};

}  // namespace vantery::schedule
