#pragma once

#include <functional>

// The Calendar tab of a project: a painted month or week of its items (by due date, or from start
// to due date), sprints and releases, with the open items that have no due date in a painted list
// beside it (docked from 1000 px, floating below). A mouse drags an entry to another day, stretches
// a span by its edge, or drops an item of the list onto a day, at once; held at the grid's edge a
// drag pages on. Writes are local first, so they work offline.

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work_views/domain/work_calendar.h"

class QLabel;
class QMenu;
class QToolButton;

namespace vantery::projects {
class WorkViewBar;
}
namespace vantery::work_views {

class CalendarCanvas;

class CalendarSheet;

// A part of a painted calendar as a reader finds it, pressed as a click on it acts.
struct CalendarReaderPart {
    QString name;
    QRect rect;
    std::function<void()> press;  // none: a click does nothing either
};

// Everything on one day, painted: sprints and releases as plain rows, items as tiles with their
// type, key and status; a tap on an item opens it. "New item due this day" when creating is open.
// The body of a sheet; the same rows make a phone's unscheduled list. The rows scroll by wheel,
// and a drag of them (finger or mouse) moves their sheet first.
class CalendarDayList final : public QWidget {
    Q_OBJECT
public:
    CalendarDayList(QWidget *parent, const QDate &day, QList<work::WorkCalendarEntry> entries, QString projectKey,
                    std::optional<work::ProjectConfig> config, bool canCreate);
    // The open items without a due date, each with "Set due date" when `dueSettable`.
    static CalendarDayList *unscheduled(QWidget *parent, const QList<work::WorkItemSummary> &items, QString projectKey,
                                        std::optional<work::ProjectConfig> config, bool dueSettable);
    const QList<work::WorkCalendarEntry> &entries() const { return _entries; }
    // Rows and the add button, in the list's coordinates.
    QHash<QString, QRect> keys() const;
    // The add button and the rows in sight with their date buttons, for a reader.
    QList<CalendarReaderPart> readerParts();
    QSize sizeHint() const override;
    int scrollOffset() const { return _scroll; }
    // The reader's part of the row the keys are on while the list has the focus; else -1.
    int keyRowPart();

Q_SIGNALS:
    void openItem(const QString &itemId);
    void createOnDay(const QDate &day);
    void setDue(const QString &itemId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class CalendarSheet;
    // The item rows the keys go through, in order.
    QList<int> keyRows() const;
    void setKeyRow(int row);
    QRect rowRect(int row) const;
    QRect setDueRect(int row) const;
    int maxScroll() const;
    void scrollBy(int delta);
    // Positive: the rows go up under the finger.
    void dragBy(int delta);
    void dragTo(const QPoint &global);
    void dragEnd();
    void tap(const QPoint &at);
    QDate _day;
    QString _title;
    QString _rowKey = QStringLiteral("work-calendar-day-item-");
    QString _emptyText;
    bool _dueSettable = false;
    QList<work::WorkCalendarEntry> _entries;
    QString _key;
    std::optional<work::ProjectConfig> _config;
    QToolButton *_add = nullptr;
    QPointer<CalendarSheet> _sheet;
    int _scroll = 0;
    int _keyRow = -1;                // the entry the keys are on
    std::optional<QPoint> _pressAt;  // on the screen
    QPoint _dragLast;
    bool _swiping = false;
};

// A modal sheet rising from the window's bottom over a dimmed window. Its grip, or a drag of the
// list it holds, moves it between its lowest and highest share of the height, without snapping;
// let go at the lowest it closes, as it does on a tap outside it, Escape, or when its content goes.
class CalendarSheet final : public QWidget {
    Q_OBJECT
public:
    CalendarSheet(QWidget *window, QWidget *content, double start, double lowest, double highest);
    double extent() const { return _extent; }
    QRect panelRect() const;
    QRect gripRect() const;
    QWidget *content() const { return _content; }
    // Grows (or, negative, shrinks) by up to `pixels` within its bounds; the pixels it took.
    int growBy(int pixels);
    // A drag has ended: at the lowest the sheet closes.
    void settle();

Q_SIGNALS:
    void closed();
    void extentChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void press(const QPoint &at);
    void move(const QPoint &at);
    void release(const QPoint &at);
    void layoutContent();
    QPointer<QWidget> _content;
    double _extent;
    double _lowest;
    double _highest;
    std::optional<int> _gripFrom;
    double _extentFrom = 0;
    bool _pressedOutside = false;
};

// The options of each project's calendar live in memory until the signed-in user changes; until
// set they are the defaults of the project's template.
work::WorkCalendarOptions workCalendarOptionsFor(const std::optional<QString> &userId, const QString &projectId,
                                                 const std::optional<QString> &templateKey);
void setWorkCalendarOptions(const std::optional<QString> &userId, const QString &projectId,
                            const work::WorkCalendarOptions &options);

class CalendarTab final : public QWidget {
    Q_OBJECT
public:
    CalendarTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent = nullptr);
    ~CalendarTab() override;

    QWidget *canvas() const;
    // The painted days, entries, "+N" buttons and list rows in sight, in canvas coordinates.
    QHash<QString, QRect> visibleKeys() const;
    // What the calendar shows now: its entries and the open items without a due date.
    work::WorkCalendarContent content() const;
    QDate pageMonth() const { return _month; }
    QDate weekStart() const { return _weekStart; }
    work::WorkCalendarView view() const { return _view; }
    // The first day shown and the day after the last.
    std::pair<QDate, QDate> visibleRange() const;
    QString titleText() const;
    bool listDocked() const;
    // The docked list (closed by its ×) or the floating one (opened from the toolbar).
    bool listShown() const;
    void setListShown(bool shown);
    int listWidth() const;
    bool editable() const;
    // Narrower than 760: no week view, no view switch, taps open the day list.
    bool phone() const;
    // The toolbar trades the Today button and the view segments for the view menu.
    bool toolbarCompact() const;
    work::WorkCalendarOptions options() const;
    void showMonth(const QDate &anyDay);
    // Without a date the page keeps today in sight when it was, else its first day.
    void setView(work::WorkCalendarView view, std::optional<QDate> date = std::nullopt);
    void page(int delta);
    void setMode(work::WorkCalendarMode mode);
    // A drop: an entry or an unscheduled item let go on a day.
    void dropEntry(const QString &entryId, const QDate &from, const QDate &onto);
    void dropUnscheduled(const QString &itemId, const QDate &onto);
    // An item's span stretched (or shrunk) by one of its edges to first..last.
    void stretchEntry(const QString &entryId, const QDate &first, const QDate &last);
    // A tap on the empty part of a day, and on its date label.
    void tapDay(const QDate &day);
    void tapDateLabel(const QDate &day);
    void create(std::optional<QDate> due);
    QMenu *showViewMenu();
    const QHash<QString, std::pair<std::optional<work::WorkDate>, work::WorkDate>> &pending() const { return _pending; }
    QDateTime midnightTarget() const { return _midnight; }
    void open(const QString &itemId);
    // Every entry of a day (what "+N" hides too), in a sheet from the bottom; an item's entry
    // opens it.
    CalendarDayList *showDay(const QDate &day);
    // A phone's unscheduled list: a sheet without dragging; a row opens its item, its button the
    // date picker.
    CalendarSheet *showUnscheduled();
    // The date picker for an item's due date, from today.
    void setDue(const QString &itemId);
    // A page is sliding in (prev, next, Today, or a drag held at the edge).
    bool sliding() const;
    // An entry or an unscheduled item is being dragged by a finger (after its hold).
    bool touchDragging() const;
    // How often the painted entries were replaced: once per turn of the event loop at most.
    int entryReplacements() const { return _replacements; }

Q_SIGNALS:
    void shown(QWidget *widget);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void sync(const QList<work::WorkCalendarEvent> &events);
    const work::WorkCalendarEvent *appliedEvent(const QString &id) const;
    // A moved or stretched event: its patch written local first, or put back when it changes nothing.
    void moved(const work::WorkCalendarEvent &event);
    void layoutToolbar();
    // Follows the items of the view's filter (again when the bar changes it).
    void watchItems();
    std::optional<QString> templateKey() const;
    void armMidnight();
    // The id by value: the rebuild it starts replaces the entries a caller's reference points into.
    void write(QString itemId, work::WorkRow patch, std::optional<work::WorkDate> first, work::WorkDate last);
    void traceLater();
    std::optional<QString> zone() const;
    // The app clock's time, so a fixed clock fixes today too.
    QDateTime now() const;

    ProviderContainer &_container;
    QString _channelId;
    QString _projectId;
    QString _orgId;
    std::shared_ptr<work::WorkViewController> _viewState;
    std::shared_ptr<work::WorkViewItemsController> _items;
    std::shared_ptr<work::WorkProjectController> _project;
    std::shared_ptr<work::WorkProjectConfigController> _config;
    std::shared_ptr<work::WorkListController<work::Sprint>> _sprints;
    std::shared_ptr<work::WorkListController<work::Release>> _releases;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _connections;

    QToolButton *_prev = nullptr;
    QToolButton *_today = nullptr;
    QToolButton *_next = nullptr;
    QLabel *_title = nullptr;
    QToolButton *_mode = nullptr;
    QToolButton *_new = nullptr;
    projects::WorkViewBar *_bar = nullptr;
    work::WorkFilter _watchedFilter;
    QMetaObject::Connection _itemsChanged;
    QToolButton *_unscheduledButton = nullptr;
    bool _dockedShown = true;
    bool _floatingOpen = false;
    QString _zoneName;  // the zone last checked, and whether it is one the device knows
    bool _zoneKnown = false;
    QString _selected;
    QWidget *_viewSegment = nullptr;
    QToolButton *_viewMonth = nullptr;
    QToolButton *_viewWeek = nullptr;
    QToolButton *_viewMenu = nullptr;
    QLabel *_zoneNote = nullptr;
    CalendarCanvas *_canvas = nullptr;

    work::WorkCalendarView _view = work::WorkCalendarView::month;
    QDate _month;
    QDate _weekStart;
    work::WorkCalendarContent _content;  // the unscheduled items (the entries are in _events)
    QList<work::WorkCalendarEvent> _events;  // the newest built
    QHash<QString, std::pair<std::optional<work::WorkDate>, work::WorkDate>> _pending;
    QTimer _midnightTimer;
    QTimer _clockCheck;
    QDateTime _midnight;
    work::WorkDate _shownToday;
    QTimer _traceTimer;
    QList<work::WorkCalendarEvent> _applied;  // what the canvas shows
    QList<work::WorkCalendarEvent> _syncPending;
    bool _syncScheduled = false;
    int _replacements = 0;
};

void registerCalendarTabScreen();

}  // namespace vantery::work_views
