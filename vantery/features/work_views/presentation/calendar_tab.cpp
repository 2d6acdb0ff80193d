#include "vantery/features/work_views/presentation/calendar_tab.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_views {

using namespace vantery::work;

namespace {

QDate qdate(const WorkDate &d) { return QDate(d.year, d.month, d.day); }
WorkDate wdate(const QDate &d) { return WorkDate{d.year(), d.month(), d.day()}; }

QHash<QString, WorkCalendarOptions> &optionsStore() {
    static QHash<QString, WorkCalendarOptions> store;
    return store;
}
QString &optionsUser() {
    static QString user;
    return user;
}

constexpr int kWeekGutter = 40;
constexpr int kHeading = 28;
constexpr int kDayNumber = 22;
constexpr int kTile = 20;
constexpr int kTileGap = 2;
constexpr int kListRow = 44;

}  // namespace

WorkCalendarOptions workCalendarOptionsFor(const std::optional<QString> &userId, const QString &projectId) {
    if (optionsUser() != userId.value_or(QString())) return {};
    return optionsStore().value(projectId, WorkCalendarOptions{});
}

void setWorkCalendarOptions(const std::optional<QString> &userId, const QString &projectId, const WorkCalendarOptions &options) {
    // Another user brings every project back to its defaults.
    if (optionsUser() != userId.value_or(QString())) {
        optionsStore().clear();
        optionsUser() = userId.value_or(QString());
    }
    optionsStore().insert(projectId, options);
}

// The month grid and the unscheduled list in one painted surface, so a drag from the list to a
// day never leaves it. Tiles and rows are laid out on each change, then painted.
class CalendarCanvas final : public QWidget {
public:
    explicit CalendarCanvas(CalendarTab *tab) : QWidget(tab), _tab(tab) {
        setObjectName(QStringLiteral("work-calendar"));
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    struct Tile {
        QRect rect;
        int entry = -1;
    };
    struct More {
        QRect rect;
        QDate day;
        int hidden = 0;
    };

    void setPage(const WorkCalendarPage &page, const QList<WorkCalendarEntry> &entries, const QList<WorkItemSummary> &unscheduled,
                 bool docked, int listWidth, bool listShown, const QString &projectKey, QDate today, int firstWeekday) {
        _page = page;
        _entries = entries;
        _unscheduled = unscheduled;
        _docked = docked;
        _listWidth = listWidth;
        _listShown = listShown;
        _key = projectKey;
        _today = today;
        _firstWeekday = firstWeekday;
        layoutTiles();
        update();
    }
    QRect gridRect() const {
        QRect r = rect();
        if (_listShown && _docked) r.setRight(r.right() - _listWidth);
        return r;
    }
    QRect listRect() const {
        if (!_listShown) return {};
        if (_docked) return QRect(width() - _listWidth, 0, _listWidth, height());
        const int h = std::min(height() - 24, int(kListRow * (_unscheduled.size() + 1)) + 8);
        return QRect(width() - _listWidth - 12, height() - h - 12, _listWidth, std::max(kListRow * 2, h));
    }
    QRect dayRect(const QDate &day) const {
        const int index = int(_page.first.daysTo(day));
        if (index < 0 || index >= _page.weeks * 7) return {};
        const QRect g = gridRect().adjusted(kWeekGutter, kHeading, 0, 0);
        const int w = g.width() / 7, h = g.height() / std::max(1, _page.weeks);
        return QRect(g.left() + (index % 7) * w, g.top() + (index / 7) * h, w, h);
    }
    std::optional<QDate> dayAt(const QPoint &p) const {
        for (int i = 0; i < _page.weeks * 7; ++i)
            if (dayRect(_page.first.addDays(i)).contains(p)) return _page.first.addDays(i);
        return std::nullopt;
    }
    const QList<Tile> &tiles() const { return _tiles; }
    const QList<More> &mores() const { return _mores; }
    QRect listRowRect(int row) const {
        const QRect l = listRect();
        return QRect(l.left() + 8, l.top() + kListRow + row * kListRow, l.width() - 16, kListRow - 4);
    }
    QHash<QString, QRect> keys() const {
        QHash<QString, QRect> out;
        for (int i = 0; i < _page.weeks * 7; ++i) {
            const QDate d = _page.first.addDays(i);
            out.insert(QStringLiteral("work-calendar-day-") + d.toString(Qt::ISODate), dayRect(d));
        }
        for (const Tile &t : _tiles) {
            const QString key = QStringLiteral("work-calendar-entry-") + _entries[t.entry].id();
            if (!out.contains(key)) out.insert(key, t.rect);
        }
        for (const More &m : _mores) out.insert(QStringLiteral("work-calendar-more-") + m.day.toString(Qt::ISODate), m.rect);
        if (_listShown)
            for (int r = 0; r < _unscheduled.size(); ++r) {
                const QRect rr = listRowRect(r);
                if (rr.bottom() > listRect().bottom()) break;
                out.insert(QStringLiteral("work-calendar-unscheduled-") + _unscheduled[r].id, rr);
            }
        return out;
    }

protected:
    void resizeEvent(QResizeEvent *) override { layoutTiles(); }

    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const ThemePtr theme = AppTheme::resolve(this);
        const AppLocalizations l = AppLocalizations::of(this);
        const AppFormats formats = AppFormats::of(this);
        p.fillRect(rect(), theme->color(ColorRole::surface));
        const QRect g = gridRect();
        const QColor line = theme->color(ColorRole::outlineVariant);
        const QColor muted = theme->color(ColorRole::onSurfaceVariant);
        const QColor onSurface = theme->color(ColorRole::onSurface);
        p.setFont(workViewFont(font(), 12, QFont::Medium));
        // Weekday heading.
        const int w = (g.width() - kWeekGutter) / 7;
        for (int c = 0; c < 7; ++c) {
            const int weekday = (_firstWeekday - 1 + c) % 7 + 1;
            p.setPen(muted);
            p.drawText(QRect(g.left() + kWeekGutter + c * w, 0, w, kHeading), Qt::AlignCenter, formats.weekdayShort(weekday));
        }
        const QDate month = workCalendarPageMonth(_page.first, _page.weeks * 7);
        for (int i = 0; i < _page.weeks * 7; ++i) {
            const QDate d = _page.first.addDays(i);
            const QRect r = dayRect(d);
            const bool inMonth = d.month() == month.month();
            p.fillRect(r, theme->color(inMonth ? ColorRole::surface : ColorRole::surfaceContainerLow));
            if (_hoverDay == d && _drag) p.fillRect(r, theme->color(ColorRole::primaryContainer));
            p.fillRect(QRect(r.left(), r.top(), r.width(), 1), line);
            p.fillRect(QRect(r.left(), r.top(), 1, r.height()), line);
            const QRect number(r.left() + 6, r.top() + 2, r.width() - 12, kDayNumber - 2);
            if (d == _today) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(theme->color(ColorRole::primary));
                p.drawEllipse(QRectF(number.left() - 3, number.top() + 1, 20, 18));
                p.setPen(theme->color(ColorRole::onPrimary));
            } else {
                p.setPen(inMonth ? onSurface : muted);
            }
            p.drawText(QRect(number.left() - 3, number.top() + 1, 20, 18), Qt::AlignCenter, QString::number(d.day()));
            if (i % 7 == 0) {
                const auto [a, b] = workCalendarWeekNumbers(d);
                p.setPen(muted);
                p.setFont(workViewFont(font(), 11));
                p.drawText(QRect(g.left(), r.top() + 2, kWeekGutter - 4, kDayNumber), Qt::AlignRight | Qt::AlignVCenter,
                           b ? QStringLiteral("%1–%2").arg(a).arg(*b) : QString::number(a));
                p.setFont(workViewFont(font(), 12, QFont::Medium));
            }
        }
        p.setFont(workViewFont(font(), 12));
        for (const Tile &t : _tiles) paintTile(p, *theme, t.rect, _entries[t.entry], _drag && _drag->entryIndex == t.entry ? 0.4 : 1.0);
        for (const More &m : _mores) {
            p.setPen(muted);
            p.drawText(m.rect.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, l.workCalendarMore(m.hidden));
        }
        if (_listShown) paintList(p, *theme, l);
        if (_drag && _drag->moved) {
            const QRect ghost(_drag->at - QPoint(60, 10), QSize(160, kTile));
            p.setOpacity(0.85);
            p.fillRect(ghost, theme->color(ColorRole::primaryContainer));
            p.setPen(theme->color(ColorRole::onPrimaryContainer));
            p.drawText(ghost.adjusted(6, 0, -6, 0), Qt::AlignVCenter, _drag->label);
            p.setOpacity(1);
        }
    }

    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return;
        const QPoint at = e->position().toPoint();
        if (_listShown && listRect().contains(at)) {
            for (int r = 0; r < _unscheduled.size(); ++r)
                if (listRowRect(r).contains(at)) {
                    _drag = Drag{-1, _unscheduled[r].id, {}, at, at, false, _unscheduled[r].keyWith(_key) + QLatin1Char(' ') + _unscheduled[r].title};
                    return;
                }
            return;
        }
        for (const More &m : _mores)
            if (m.rect.contains(at)) {
                _tab->showDay(m.day, mapToGlobal(m.rect.bottomLeft()));
                return;
            }
        for (const Tile &t : _tiles)
            if (t.rect.contains(at)) {
                const WorkCalendarEntry &entry = _entries[t.entry];
                if (entry.kind != WorkCalendarEntryKind::item) return;
                const std::optional<QDate> day = dayAt(at);
                _drag = Drag{t.entry, entry.item->id, day.value_or(QDate()), at, at, false, entry.item->keyWith(_key) + QLatin1Char(' ') + entry.item->title};
                return;
            }
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!_drag) return;
        _drag->at = e->position().toPoint();
        // A mouse drags at once: any movement starts it.
        if (!_drag->moved && (_drag->at - _drag->start).manhattanLength() >= 3) _drag->moved = _tab->editable();
        _hoverDay = dayAt(_drag->at);
        update();
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (!_drag) return;
        const Drag drag = *_drag;
        _drag.reset();
        const std::optional<QDate> onto = dayAt(e->position().toPoint());
        _hoverDay.reset();
        update();
        if (!drag.moved) {
            if ((drag.at - drag.start).manhattanLength() < 3 && !drag.itemId.isEmpty()) openItem(drag.itemId);
            return;
        }
        if (!onto) return;
        if (drag.entryIndex < 0) _tab->dropUnscheduled(drag.itemId, *onto);
        else if (drag.from.isValid()) _tab->dropEntry(_entries[drag.entryIndex].id(), drag.from, *onto);
    }

private:
    struct Drag {
        int entryIndex = -1;  // -1: an item of the unscheduled list
        QString itemId;
        QDate from;
        QPoint start;
        QPoint at;
        bool moved = false;
        QString label;
    };

    void openItem(const QString &id);

    void layoutTiles() {
        _tiles.clear();
        _mores.clear();
        for (int week = 0; week < _page.weeks; ++week) {
            const QDate first = _page.first.addDays(week * 7);
            const QRect row0 = dayRect(first);
            if (row0.isEmpty()) continue;
            const int lanesFit = std::max(0, (row0.height() - kDayNumber - kTile) / (kTile + kTileGap));
            QList<int> hidden(7, 0);
            for (const WorkCalendarPlaced &placed : workCalendarLanes(_entries, first)) {
                if (placed.lane >= lanesFit) {
                    for (int c = placed.firstColumn; c <= placed.lastColumn; ++c) ++hidden[c];
                    continue;
                }
                const QRect a = dayRect(first.addDays(placed.firstColumn)), b = dayRect(first.addDays(placed.lastColumn));
                _tiles.append({QRect(a.left() + 2, a.top() + kDayNumber + placed.lane * (kTile + kTileGap), b.right() - a.left() - 3, kTile),
                               placed.entry});
            }
            for (int c = 0; c < 7; ++c)
                if (hidden[c] > 0) {
                    const QRect d = dayRect(first.addDays(c));
                    _mores.append({QRect(d.left() + 2, d.top() + kDayNumber + lanesFit * (kTile + kTileGap), d.width() - 4, kTile),
                                   first.addDays(c), hidden[c]});
                }
        }
    }

    void paintTile(QPainter &p, const Theme &theme, const QRect &r, const WorkCalendarEntry &entry, double opacity) {
        p.save();
        p.setOpacity(opacity);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = theme.color(ColorRole::secondaryContainer), text = theme.color(ColorRole::onSecondaryContainer);
        QString label;
        if (entry.kind == WorkCalendarEntryKind::sprint) {
            fill = theme.color(ColorRole::tertiaryContainer);
            text = theme.color(ColorRole::onTertiaryContainer);
            label = entry.sprint->name;
        } else if (entry.kind == WorkCalendarEntryKind::release) {
            fill = theme.color(ColorRole::surfaceContainerHighest);
            text = theme.color(ColorRole::onSurface);
            label = QStringLiteral("◆ ") + entry.release->name;
        } else {
            label = entry.item->keyWith(_key) + QLatin1Char(' ') + entry.item->title;
            if (!entry.item->isOpen()) text = theme.color(ColorRole::onSurfaceVariant);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 4, 4);
        p.setPen(text);
        p.drawText(r.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(label, Qt::ElideRight, r.width() - 10));
        p.restore();
    }

    void paintList(QPainter &p, const Theme &theme, const AppLocalizations &l) {
        const QRect r = listRect();
        p.fillRect(r, theme.color(_docked ? ColorRole::surfaceContainerLow : ColorRole::surfaceContainerHigh));
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), theme.color(ColorRole::outlineVariant));
        p.setPen(theme.color(ColorRole::onSurface));
        p.setFont(workViewFont(font(), 13, QFont::DemiBold));
        p.drawText(QRect(r.left() + 12, r.top(), r.width() - 24, kListRow), Qt::AlignVCenter,
                   l.workCalendarUnscheduledCount(int(_unscheduled.size())));
        p.setFont(workViewFont(font(), 12));
        if (_unscheduled.isEmpty()) {
            p.setPen(theme.color(ColorRole::onSurfaceVariant));
            p.drawText(r.adjusted(12, kListRow, -12, 0), Qt::AlignTop | Qt::TextWordWrap, l.workCalendarUnscheduledEmpty());
            return;
        }
        for (int row = 0; row < _unscheduled.size(); ++row) {
            const QRect rr = listRowRect(row);
            if (rr.bottom() > r.bottom()) break;  // only rows in sight are painted
            const WorkItemSummary &i = _unscheduled[row];
            p.fillRect(rr, theme.color(ColorRole::surface));
            p.setPen(theme.color(ColorRole::onSurfaceVariant));
            p.drawText(rr.adjusted(8, 0, 0, 0), Qt::AlignVCenter, i.keyWith(_key));
            p.setPen(theme.color(ColorRole::onSurface));
            p.drawText(rr.adjusted(72, 0, -8, 0), Qt::AlignVCenter, p.fontMetrics().elidedText(i.title, Qt::ElideRight, rr.width() - 80));
        }
    }

    CalendarTab *_tab;
    WorkCalendarPage _page;
    QList<WorkCalendarEntry> _entries;
    QList<WorkItemSummary> _unscheduled;
    bool _docked = true;
    int _listWidth = 300;
    bool _listShown = true;
    QString _key;
    QDate _today;
    int _firstWeekday = 1;
    QList<Tile> _tiles;
    QList<More> _mores;
    std::optional<Drag> _drag;
    std::optional<QDate> _hoverDay;
};

CalendarTab::CalendarTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("work-calendar-tab"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _orgId = container.read(currentOrgIdProvider).value_or(QString());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 0);
    auto button = [this, bar](const char *key, const QString &text, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(key));
        b->setText(text);
        b->setToolTip(tip);
        bar->addWidget(b);
        return b;
    };
    _prev = button("work-calendar-previous", QStringLiteral("‹"), l.schedulePrevious());
    _today = button("work-calendar-today", l.formatToday(), l.formatToday());
    _next = button("work-calendar-next", QStringLiteral("›"), l.workCalendarNext());
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("work-calendar-title"));
    _title->setFont(workViewFont(font(), 16, QFont::Medium));
    bar->addWidget(_title, 1);
    _zoneNote = new QLabel(this);
    _zoneNote->setObjectName(QStringLiteral("work-calendar-zone"));
    bar->addWidget(_zoneNote);
    _mode = button("work-calendar-mode", l.workCalendarModeSpans(), l.workCalendarShow());
    column->addLayout(bar);
    _canvas = new CalendarCanvas(this);
    column->addWidget(_canvas, 1);

    connect(_prev, &QToolButton::clicked, this, [this] { page(-1); });
    connect(_next, &QToolButton::clicked, this, [this] { page(+1); });
    connect(_today, &QToolButton::clicked, this, [this] { showMonth(qdate(workCalendarToday(QDateTime::currentDateTime(), zone()))); });
    connect(_mode, &QToolButton::clicked, this, [this] {
        const AppLocalizations t = AppLocalizations::of(this);
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("work-calendar-mode-menu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const WorkCalendarOptions o = workCalendarOptionsFor(_container.read(currentUserIdProvider), _projectId);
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
        menu->popup(_mode->mapToGlobal(QPoint(0, _mode->height())));
        Q_EMIT shown(menu);
        projects::traceMenuLater(menu, QStringLiteral("work-calendar-mode-menu"));
    });

    const WorkViewKey viewKey{_projectId, WorkViewKind::calendar, std::nullopt};
    _viewState = container.read(workViewStateProvider(viewKey));
    _subs.push_back(container.listen<std::shared_ptr<WorkViewController>>(workViewStateProvider(viewKey),
                                                                           [](const std::shared_ptr<WorkViewController> &) {}));
    _items = container.read(workViewItemsProvider(WorkItemsQuery{_projectId, _viewState->state().filter, std::nullopt}));
    if (_items)
        _connections.push_back(connect(_items.get(), &ControllerBase::changed, this, [this] {
            // A newer list holds what was written; pending moves give way to it.
            _pending.clear();
            rebuild();
        }));
    auto follow = [this](auto &slot, const auto &controller) {
        slot = controller;
        if (controller) _connections.push_back(connect(controller.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
        rebuild();
    };
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(_projectId), [this, follow](const std::shared_ptr<WorkProjectController> &c) { follow(_project, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Sprint>>>(
        workSprintsProvider(_projectId), [this, follow](const std::shared_ptr<WorkListController<Sprint>> &c) { follow(_sprints, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Release>>>(
        workReleasesProvider(_projectId), [this, follow](const std::shared_ptr<WorkListController<Release>> &c) { follow(_releases, c); }, true));

    _midnightTimer.setSingleShot(true);
    connect(&_midnightTimer, &QTimer::timeout, this, [this] {
        rebuild();
        armMidnight();
    });
    // Sleep or a zone change moves the wall clock under a running timer: a new day re-arms it.
    _clockCheck.setInterval(60 * 1000);
    connect(&_clockCheck, &QTimer::timeout, this, [this] {
        if (workCalendarToday(QDateTime::currentDateTime(), zone()) != _shownToday) {
            rebuild();
            armMidnight();
        }
    });
    _clockCheck.start();
    _traceTimer.setSingleShot(true);
    _traceTimer.setInterval(60);
    connect(&_traceTimer, &QTimer::timeout, this, [this] {
        if (!isVisible()) return;
        QJsonObject keys;
        const QHash<QString, QRect> rects = visibleKeys();
        for (auto it = rects.begin(); it != rects.end(); ++it) {
            const QPoint at = _canvas->mapToGlobal(it->topLeft());
            keys.insert(it.key(), QJsonArray{at.x(), at.y(), it->width(), it->height(), true, QString()});
        }
        projects::traceKeysNow(QStringLiteral("work-calendar-cells"), keys);
    });
    showMonth(qdate(workCalendarToday(QDateTime::currentDateTime(), zone())));
    armMidnight();
}

CalendarTab::~CalendarTab() = default;

QHash<QString, QRect> CalendarTab::visibleKeys() const { return _canvas->keys(); }

std::optional<QString> CalendarTab::zone() const {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    return project ? std::optional<QString>(project->timeZone) : std::nullopt;
}

bool CalendarTab::editable() const {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    return project && !project->archivedAt && !workViewIsGuest(_container);
}

bool CalendarTab::listDocked() const { return width() >= 1000; }
int CalendarTab::listWidth() const { return listDocked() ? 300 : std::min(int(width() * 0.6), 300); }

QString CalendarTab::titleText() const { return AppFormats::of(this).monthYear(QDateTime(_month, QTime(12, 0))); }

void CalendarTab::armMidnight() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    _midnight = workCalendarNextMidnight(now, zone());
    // One second past the day's start, so the new day is surely there.
    _midnightTimer.start(int(std::min<qint64>(now.msecsTo(_midnight) + 1000, 24LL * 3600 * 1000)));
}

void CalendarTab::showMonth(const QDate &anyDay) {
    _month = QDate(anyDay.year(), anyDay.month(), 1);
    rebuild();
}

void CalendarTab::page(int delta) { showMonth(_month.addMonths(delta)); }

void CalendarTab::setMode(WorkCalendarMode mode) {
    WorkCalendarOptions o = workCalendarOptionsFor(_container.read(currentUserIdProvider), _projectId);
    o.mode = mode;
    setWorkCalendarOptions(_container.read(currentUserIdProvider), _projectId, o);
    rebuild();
}

void CalendarTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    rebuild();
}

void CalendarTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    rebuild();
}

void CalendarTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const WorkCalendarOptions options = workCalendarOptionsFor(_container.read(currentUserIdProvider), _projectId);
    _mode->setText(options.mode == WorkCalendarMode::spans ? l.workCalendarModeSpans() : l.workCalendarModeDue());
    QList<WorkItemSummary> items = _items ? _items->state() : QList<WorkItemSummary>{};
    // Moves not yet read back show where they were dropped.
    for (WorkItemSummary &i : items)
        if (const auto it = _pending.constFind(i.id); it != _pending.constEnd()) {
            i.dueDate = it->second;
            if (options.mode == WorkCalendarMode::spans) i.startDate = it->first;
            else if (i.startDate && i.startDate->isAfter(it->second)) i.startDate = it->second;
        }
    _content = workCalendarContent(items, options, _releases ? _releases->state() : QList<Release>{},
                                   project && project->releasesEnabled, _sprints ? _sprints->state() : QList<Sprint>{},
                                   project && project->sprintsEnabled, zone());
    const int firstWeekday = AppFormats::of(this).firstDayOfWeek();
    const WorkCalendarPage page = workCalendarMonthPage(_month.year(), _month.month(), firstWeekday);
    _shownToday = workCalendarToday(QDateTime::currentDateTime(), zone());
    _title->setText(titleText());
    const bool foreignZone = project && project->timeZone != QString::fromUtf8(QTimeZone::systemTimeZoneId());
    _zoneNote->setVisible(foreignZone);
    if (project) _zoneNote->setText(l.workCalendarTimeZone(project->timeZone));
    _canvas->setPage(page, _content.entries, _content.unscheduled, listDocked(), listWidth(), true, project ? project->key : QString(),
                     qdate(_shownToday), firstWeekday);
    traceLater();
}

void CalendarTab::traceLater() {
    if (!projects::projectsTraceOn()) return;
    projects::traceKeyedLater(this, QStringLiteral("work-calendar"));
    _traceTimer.start();
}

void CalendarTab::write(const QString &itemId, WorkRow patch, std::optional<WorkDate> first, WorkDate last) {
    if (patch.empty()) return;
    _pending.insert(itemId, {first, last});
    rebuild();
    QPointer<CalendarTab> self(this);
    patchWorkItem(this, _container.read(workItemRepositoryProvider), itemId, std::move(patch), [self, itemId](std::exception_ptr error) {
        if (!self || !error) return;
        // A refused move puts the entry back where it was.
        self->_pending.remove(itemId);
        self->rebuild();
        toastWorkError(self, error, std::nullopt);
    });
}

void CalendarTab::dropEntry(const QString &entryId, const QDate &from, const QDate &onto) {
    if (!editable()) return;
    for (const WorkCalendarEntry &e : _content.entries) {
        if (e.id() != entryId || e.kind != WorkCalendarEntryKind::item) continue;
        const WorkCalendarMode mode = workCalendarOptionsFor(_container.read(currentUserIdProvider), _projectId).mode;
        const qint64 shift = from.daysTo(onto);
        const WorkDate last = wdate(qdate(e.lastDate).addDays(shift));
        const std::optional<WorkDate> first = mode == WorkCalendarMode::spans ? std::optional(wdate(qdate(e.firstDate).addDays(shift)))
                                                                              : std::optional(last);
        write(e.item->id, workCalendarPatch(*e.item, first, last, mode), mode == WorkCalendarMode::spans ? first : std::nullopt, last);
        return;
    }
}

void CalendarTab::dropUnscheduled(const QString &itemId, const QDate &onto) {
    if (!editable()) return;
    for (const WorkItemSummary &i : _content.unscheduled)
        if (i.id == itemId) {
            const WorkDate day = wdate(onto);
            write(i.id, workCalendarPatch(i, day, day, WorkCalendarMode::dueDates), std::nullopt, day);
            return;
        }
}

QMenu *CalendarTab::showDay(const QDate &day, const QPoint &globalPos) {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-calendar-day-list"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const WorkDate d = wdate(day);
    for (const WorkCalendarEntry &e : _content.entries) {
        if (d.isBefore(e.firstDate) || d.isAfter(e.lastDate)) continue;
        QString text;
        if (e.kind == WorkCalendarEntryKind::item) text = e.item->keyWith(project ? project->key : QString()) + QLatin1Char(' ') + e.item->title;
        else if (e.kind == WorkCalendarEntryKind::sprint) text = e.sprint->name;
        else text = e.release->name;
        QAction *a = menu->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setObjectName(QStringLiteral("work-calendar-day-entry-") + e.id());
        if (e.kind == WorkCalendarEntryKind::item) {
            const QString id = e.item->id;
            connect(a, &QAction::triggered, this, [this, id] { open(id); });
        } else {
            a->setEnabled(false);
        }
    }
    if (menu->isEmpty()) menu->addAction(l.workCalendarDayEmpty())->setEnabled(false);
    menu->popup(globalPos);
    Q_EMIT shown(menu);
    projects::traceMenuLater(menu, QStringLiteral("work-calendar-day-list"));
    return menu;
}

void CalendarTab::open(const QString &itemId) {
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
