#include "vantery/features/work_hub/presentation/my_work_screen.h"

#include <QtGui/QMouseEvent>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <QtCore/QTimer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/work_item/presentation/item_required_fields.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::WorkItemSummary;

namespace {
constexpr int kMyWorkPad = 16;
constexpr int kKeyColumn = 84;

QString groupLabel(const AppLocalizations &l, MyWorkGroup g) {
    switch (g) {
    case MyWorkGroup::overdue: return l.workHubMyWorkGroupOverdue();
    case MyWorkGroup::thisWeek: return l.workHubMyWorkGroupThisWeek();
    case MyWorkGroup::inProgress: return l.workHubMyWorkGroupInProgress();
    case MyWorkGroup::toDo: return l.workHubMyWorkGroupToDo();
    case MyWorkGroup::later: return l.workHubMyWorkGroupLater();
    case MyWorkGroup::closed: return l.workHubMyWorkGroupClosed();
    }
    return {};
}

QString emptyText(const AppLocalizations &l, MyWorkTab tab) {
    switch (tab) {
    case MyWorkTab::assigned: return l.workHubMyWorkEmptyAssigned();
    case MyWorkTab::created: return l.workHubMyWorkEmptyCreated();
    case MyWorkTab::watching: return l.workHubMyWorkEmptyWatching();
    }
    return {};
}
}  // namespace

QList<MyWorkLine> myWorkLines(const QList<WorkItemSummary> &items, const work::WorkDate &today, bool showClosed) {
    QList<MyWorkLine> out;
    for (const auto &[group, list] : groupMyWork(items, today)) {
        MyWorkLine header;
        header.header = true;
        header.group = group;
        header.count = static_cast<int>(list.size());
        header.expanded = group != MyWorkGroup::closed || showClosed;
        out.push_back(header);
        if (!header.expanded) continue;
        for (const WorkItemSummary &item : list) {
            MyWorkLine row;
            row.group = group;
            row.item = item;
            out.push_back(row);
        }
    }
    return out;
}

// ---- the painted list ----

MyWorkListView::MyWorkListView(QWidget *parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

void MyWorkListView::setLines(QList<MyWorkLine> lines, QHash<QString, QString> projectKeys, work::WorkDate today,
                              bool showAssignee) {
    if (projectKeys != _projectKeys || !(today == _today)) _layouts.clear();
    _lines = std::move(lines);
    _projectKeys = std::move(projectKeys);
    _today = today;
    _showAssignee = showAssignee;
    relayout();
}

void MyWorkListView::setConfigs(QHash<QString, work::ProjectConfig> configs) {
    _configs = std::move(configs);
    _layouts.clear();
    viewport()->update();
}

void MyWorkListView::setNotSent(QSet<QString> itemIds) {
    if (itemIds == _notSent) return;
    _notSent = std::move(itemIds);
    _layouts.clear();
    viewport()->update();
}

void MyWorkListView::setSelected(const QString &itemId) {
    _selected = itemId;
    viewport()->update();
}

int MyWorkListView::heightOf(const MyWorkLine &line) const {
    if (line.header) return headerHeight;
    return oneLine() ? rowHeight : twoLineRowHeight;
}

void MyWorkListView::relayout() {
    _tops.clear();
    int y = 0;
    for (const MyWorkLine &line : _lines) {
        _tops.push_back(y);
        y += heightOf(line);
    }
    _content = y;
    verticalScrollBar()->setRange(0, std::max(0, _content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    viewport()->update();
}

void MyWorkListView::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    relayout();
}

int MyWorkListView::lineAt(int y) const {
    const int at = y + verticalScrollBar()->value();
    const auto it = std::upper_bound(_tops.begin(), _tops.end(), at);
    const int i = static_cast<int>(it - _tops.begin()) - 1;
    return i >= 0 && i < _lines.size() && at < _content ? i : -1;
}

const MyWorkListView::RowLayout &MyWorkListView::layoutOf(const WorkItemSummary &item) const {
    const int width = viewport()->width();
    RowLayout &layout = _layouts[item.id];
    if (layout.version == item.version && layout.width == width) return layout;
    const AppLocalizations l = AppLocalizations::of(this);
    layout.version = item.version;
    layout.width = width;
    layout.key = work::workKeyLabelText(l, _projectKeys.value(item.projectId), item.number);
    layout.notSent = _notSent.contains(item.id);
    // Room for the not-sent mark after the title.
    const int mark = layout.notSent ? 22 : 0;
    const int titleWidth = std::max(0, (oneLine() ? width - 2 * kMyWorkPad - kKeyColumn - 28 - 220 : width - 2 * kMyWorkPad - kKeyColumn - 28) - mark);
    layout.title = fontMetrics().elidedText(work::workIsolated(item.title), Qt::ElideRight, titleWidth);
    // The workflow's status name, else the category's.
    const auto config = _configs.constFind(item.projectId);
    const work::WorkflowStatus *status = config != _configs.cend() ? config->status(item.statusId) : nullptr;
    layout.status = status ? work::workStatusName(l, *status) : work::workCategoryName(l, item.statusCategory);
    layout.due = item.dueDate ? AppFormats::of(this).dateShort(QDateTime(QDate(item.dueDate->year, item.dueDate->month, item.dueDate->day), QTime(12, 0)))
                              : QString();
    return layout;
}

QString MyWorkListView::rowText(const QString &itemId) const {
    for (const MyWorkLine &line : _lines) {
        if (line.header || line.item.id != itemId) continue;
        const RowLayout &layout = layoutOf(line.item);
        return layout.key + QLatin1Char(' ') + layout.title + QStringLiteral(" · ") + layout.status;
    }
    return {};
}

QList<std::pair<QString, QRect>> MyWorkListView::visibleKeys() const {
    QList<std::pair<QString, QRect>> out;
    const int scroll = verticalScrollBar()->value();
    for (int i = 0; i < _lines.size(); ++i) {
        const QRect r(0, _tops[i] - scroll, viewport()->width(), heightOf(_lines[i]));
        if (r.bottom() < 0 || r.top() > viewport()->height()) continue;
        out.push_back({_lines[i].header ? QStringLiteral("work-my-work-group-") + myWorkGroupName(_lines[i].group)
                                        : QStringLiteral("work-my-work-row-") + _lines[i].item.id,
                       r});
        if (!_lines[i].header) {
            const auto chip = _statusChips.constFind(_lines[i].item.id);
            if (chip != _statusChips.cend()) out.push_back({QStringLiteral("work-my-work-status-") + _lines[i].item.id, *chip});
        }
        if (!_lines[i].header && _notSent.contains(_lines[i].item.id))
            out.push_back({QStringLiteral("work-my-work-not-sent-") + _lines[i].item.id, r});
    }
    return out;
}

void MyWorkListView::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    const ThemePtr theme = AppTheme::resolve(this);
    const AppLocalizations l = AppLocalizations::of(this);
    const int width = viewport()->width();
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    const int first = lineAt(0);
    if (first < 0) return;
    const int scroll = verticalScrollBar()->value();
    QFont small = font();
    small.setPixelSize(12);
    const bool single = oneLine();
    for (int i = first; i < _lines.size(); ++i) {
        const int top = _tops[i] - scroll;
        if (top >= viewport()->height()) break;
        const MyWorkLine &line = _lines[i];
        if (line.header) {
            const QRect r(0, top, width, headerHeight);
            QFont bold = font();
            bold.setWeight(QFont::DemiBold);
            p.setFont(bold);
            p.setPen(theme->color(line.group == MyWorkGroup::overdue ? ColorRole::error : ColorRole::onSurfaceVariant));
            const QString text = groupLabel(l, line.group) + QStringLiteral("  ") + AppFormats::of(this).number(line.count);
            p.drawText(r.adjusted(kMyWorkPad, 0, -kMyWorkPad - 24, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(text, Qt::ElideRight, width - 2 * kMyWorkPad - 24));
            if (line.group == MyWorkGroup::closed) {
                // The chevron: up while expanded, down while collapsed.
                p.setRenderHint(QPainter::Antialiasing);
                QPen pen(theme->color(ColorRole::onSurfaceVariant), 1.6);
                p.setPen(pen);
                const QPointF c(width - kMyWorkPad - 8, r.center().y());
                const qreal d = line.expanded ? -3 : 3;
                p.drawPolyline(QPolygonF({QPointF(c.x() - 5, c.y() - d), QPointF(c.x(), c.y() + d), QPointF(c.x() + 5, c.y() - d)}));
                p.setRenderHint(QPainter::Antialiasing, false);
            }
            continue;
        }
        const WorkItemSummary &item = line.item;
        const RowLayout &layout = layoutOf(item);
        const int h = single ? rowHeight : twoLineRowHeight;
        const QRect r(0, top, width, h);
        if (item.id == _selected) p.fillRect(r, theme->color(ColorRole::secondaryContainer));
        else if (i == _hover) p.fillRect(r, theme->color(ColorRole::surfaceContainer));
        const qreal firstLine = single ? top + h / 2.0 : top + 20;
        const auto config = _configs.constFind(item.projectId);
        work::paintWorkTypeIcon(&p, QPointF(kMyWorkPad, firstLine), config != _configs.cend() ? config->type(item.typeId) : nullptr, 16);
        work::paintWorkKeyLabel(&p, QPointF(kMyWorkPad + 24, firstLine), layout.key, theme->color(ColorRole::onSurfaceVariant), small);
        p.setFont(font());
        p.setPen(theme->color(ColorRole::onSurface));
        const int titleX = kMyWorkPad + 24 + kKeyColumn;
        p.drawText(QRectF(titleX, firstLine - 12, std::max(0, width - titleX - kMyWorkPad), 24),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, layout.title);
        if (layout.notSent)
            work::paintWorkNotSentMarker(&p, QPointF(titleX + p.fontMetrics().horizontalAdvance(layout.title) + 6, firstLine), 14, *theme);
        // The facts: status, priority, due date (and the assignee on the views of others' items).
        qreal x = single ? width - kMyWorkPad - 220 : kMyWorkPad + 24;
        const qreal factsY = single ? firstLine : top + 46;
        const qreal chip = work::paintWorkStatusChip(&p, QPointF(x, factsY), layout.status,
                                                     work::workCategoryColor(item.statusCategory), true, *theme, small);
        _statusChips.insert(item.id, QRectF(x, factsY - 11, chip, 22).toAlignedRect());
        x += chip + 8;
        if (item.priority != work::WorkPriority::none) x += work::paintWorkPriorityIcon(&p, QPointF(x, factsY), item.priority, 16, false) + 8;
        if (!layout.due.isEmpty())
            x += work::paintWorkDueDate(&p, QPointF(x, factsY), layout.due,
                                  work::workDueState(item.dueDate, _today, item.statusCategory), true, *theme, small) +
                 8;
        if (_showAssignee) work::paintWorkAvatar(p, QRectF(x, factsY - 10, 20, 20), item.assigneeId.value_or(QString()), !item.assigneeId, *theme);
    }
    traceWorkRows(viewport(), QStringLiteral("work-my-work-rows"), visibleKeys(),
                  [this](const QString &key) {
                      static const QString row = QStringLiteral("work-my-work-row-");
                      return std::pair<bool, QString>{true, key.startsWith(row) ? rowText(key.mid(row.size())) : QString()};
                  },
                  &_traced);
}

void MyWorkListView::mouseMoveEvent(QMouseEvent *e) {
    const int i = lineAt(e->position().toPoint().y());
    if (i != _hover) {
        _hover = i;
        viewport()->update();
    }
}

void MyWorkListView::leaveEvent(QEvent *) {
    _hover = -1;
    viewport()->update();
}

void MyWorkListView::mousePressEvent(QMouseEvent *e) {
    const int i = lineAt(e->position().toPoint().y());
    if (i < 0) return;
    const MyWorkLine &line = _lines[i];
    if (line.header) {
        if (line.group == MyWorkGroup::closed) Q_EMIT closedToggled();
        return;
    }
    const auto chip = _statusChips.constFind(line.item.id);
    if (chip != _statusChips.cend() && chip->contains(e->position().toPoint()))
        return Q_EMIT statusTapped(line.item.id, e->globalPosition().toPoint());
    Q_EMIT activated(line.item.id);
}

// ---- the screen ----

MyWorkScreen::MyWorkScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("work-my-work"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    auto *chips = new QHBoxLayout;
    chips->setContentsMargins(16, 0, 16, 8);
    const QList<std::pair<MyWorkTab, QString>> tabs{{MyWorkTab::assigned, l.workHubMyWorkTabAssigned()},
                                                    {MyWorkTab::created, l.workHubMyWorkTabCreated()},
                                                    {MyWorkTab::watching, l.workHubMyWorkTabWatching()}};
    for (const auto &[tab, label] : tabs) {
        auto *chip = new QPushButton(label, this);
        chip->setObjectName(QStringLiteral("work-my-work-tab-") + myWorkTabName(tab));
        chip->setCheckable(true);
        chip->setChecked(tab == _tab);
        const MyWorkTab t = tab;
        connect(chip, &QPushButton::clicked, this, [this, t] { setTab(t); });
        chips->addWidget(chip);
        _chips.push_back(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    _message = new QLabel(this);
    _message->setTextFormat(Qt::PlainText);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setContentsMargins(24, 24, 24, 24);
    column->addWidget(_message, 1);
    _loading = new QWidget(this);
    _loading->setObjectName(QStringLiteral("work-my-work-loading"));
    auto *ring = new QVBoxLayout(_loading);
    ring->addStretch(1);
    ring->addWidget(new ProgressRing(36, 4, _loading), 0, Qt::AlignHCenter);
    ring->addStretch(1);
    _loading->hide();
    column->addWidget(_loading, 1);
    _list = new MyWorkListView(this);
    column->addWidget(_list, 1);
    connect(_list, &MyWorkListView::activated, this, [this](const QString &id) {
        _list->setSelected(id);
        if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(_list, id);
    });
    connect(_list, &MyWorkListView::statusTapped, this, &MyWorkScreen::pickStatus);
    connect(_list, &MyWorkListView::closedToggled, this, [this] {
        _showClosed = !_showClosed;
        refresh();
    });
    _midnight = new QTimer(this);
    _midnight->setSingleShot(true);
    connect(_midnight, &QTimer::timeout, this, [this] { checkToday(); });
    // A clock that jumps (a zone change, a resumed laptop) moves midnight: look again each minute.
    _clockCheck = new QTimer(this);
    _clockCheck->setInterval(60 * 1000);
    connect(_clockCheck, &QTimer::timeout, this, [this] { checkToday(); });
    _clockCheck->start();
    const QDateTime now = _container.read(clockProvider)();
    _today = work::workToday(now);
    armMidnight();
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
        _projects = container.read(work::projectRepositoryProvider)->watchProjects(*orgId);
        connect(_projects->relay(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
        connect(_projects->relay(), &work::WorkWatchBase::failed, this, [this] { refresh(); });
    }
    // Rows of items with a change the server refused wear the not-sent mark.
    _subs.push_back(container.listen<std::shared_ptr<work::WorkNotSentController>>(
        work::workNotSentProvider,
        [this](const std::shared_ptr<work::WorkNotSentController> &c) {
            _notSent = c;
            disconnect(_notSentChanged);
            if (c) _notSentChanged = connect(c.get(), &ControllerBase::changed, this, [this] { _list->setNotSent(_notSent->itemIds()); });
            _list->setNotSent(c ? c->itemIds() : QSet<QString>());
        },
        true));
    watchSource();
}

MyWorkScreen::~MyWorkScreen() { disconnect(_notSentChanged); }

void MyWorkScreen::watchConfigs(const QList<WorkItemSummary> &items) {
    for (const WorkItemSummary &item : items) {
        if (_configs.contains(item.projectId)) continue;
        const QString projectId = item.projectId;
        _configs.insert(projectId, nullptr);
        _subs.push_back(_container.listen<std::shared_ptr<work::WorkProjectConfigController>>(
            work::workProjectConfigProvider(projectId),
            [this, projectId](const std::shared_ptr<work::WorkProjectConfigController> &c) {
                _configs.insert(projectId, c);
                if (c) connect(c.get(), &ControllerBase::changed, this, [this] { configsChanged(); });
                configsChanged();
            },
            true));
    }
}

void MyWorkScreen::pickStatus(const QString &itemId, const QPoint &globalPos) {
    const auto open = [this, &itemId] {
        if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(_list, itemId);
    };
    std::optional<WorkItemSummary> item;
    if (_items)
        for (const WorkItemSummary &i : _items->items())
            if (i.id == itemId) item = i;
    std::optional<work::Project> project;
    if (item && _projects)
        for (const work::Project &p : _projects->value())
            if (p.id == item->projectId) project = p;
    const auto controller = item ? _configs.value(item->projectId) : nullptr;
    const std::optional<work::ProjectConfig> config = controller ? controller->state() : std::nullopt;
    // The chip is a control only while the project and its configuration are known and live.
    if (!item || !project || !config || project->archivedAt) return open();
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    const bool guest = org && org->role == OrgRole::guest;
    const bool admin = work_views::workViewIsProjectAdmin(_container, config);
    const QList<work::StatusOption> options = work::WorkflowRules(*config, project).statusOptions(*item, guest, admin);
    QPointer<MyWorkScreen> self(this);
    const WorkItemSummary moving = *item;
    const work::Project where = *project;
    const work::ProjectConfig with = *config;
    work_views::showWorkStatusMenu(this, options, globalPos, [self, moving, where, with](const work::StatusOption &option) {
        if (!self) return;
        const auto write = [self, moving, option](work::WorkRow values) {
            values["status_id"] = option.status.id.toStdString();
            auto writing = work_views::patchWorkItem(self.data(), self->_container.read(work::workItemRepositoryProvider),
                                                     moving.id, values, [self](std::exception_ptr error) {
                                                         if (error) showErrorToast(self, error);
                                                     });
            Q_UNUSED(writing);
        };
        // A status that needs fields asks for them first; cancelling changes nothing.
        if (const auto *needs = std::get_if<work::TransitionNeedsFields>(&option.check); needs && !needs->fields.isEmpty()) {
            work::showItemRequiredFields(self, self->_container, work::workItemViewFor(self->_container, moving, where, with),
                                         option.status, needs->fields, [self, write](std::optional<work::WorkRow> fields) {
                                             if (self && fields) write(*fields);
                                         });
            return;
        }
        write(work::WorkRow::object());
    });
}

void MyWorkScreen::configsChanged() {
    QHash<QString, work::ProjectConfig> configs;
    for (auto it = _configs.cbegin(); it != _configs.cend(); ++it)
        if (it.value())
            if (const std::optional<work::ProjectConfig> config = it.value()->state()) configs.insert(it.key(), *config);
    _list->setConfigs(std::move(configs));
}

void MyWorkScreen::armMidnight() {
    const QDateTime now = _container.read(clockProvider)();
    _armedAt = now;
    _midnight->start(static_cast<int>(msUntilAfterMidnight(now)));
}

void MyWorkScreen::checkToday() {
    const QDateTime now = _container.read(clockProvider)();
    const work::WorkDate today = work::workToday(now);
    if (!(today == _today)) {
        _today = today;
        armMidnight();
        refresh();
        return;
    }
    // The wall clock moved against the timer: arm again from the new time.
    const qint64 expected = _armedAt.msecsTo(now);
    const qint64 left = _midnight->remainingTime();
    if (left >= 0 && std::abs((msUntilAfterMidnight(_armedAt) - expected) - left) > 5000) armMidnight();
}

void MyWorkScreen::setTab(MyWorkTab tab) {
    for (int i = 0; i < _chips.size(); ++i) _chips[i]->setChecked(i == static_cast<int>(tab));
    if (tab == _tab) return;
    _tab = tab;
    watchSource();
}

void MyWorkScreen::watchSource() {
    _items.reset();
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    const std::optional<QString> userId = _container.read(currentUserIdProvider);
    if (orgId && userId) {
        const std::shared_ptr<work::WorkItemRepository> repo = _container.read(work::workItemRepositoryProvider);
        switch (_tab) {
        case MyWorkTab::assigned: _items = repo->watchMyWork(*orgId, *userId); break;
        case MyWorkTab::created: _items = repo->watchReportedBy(*orgId, *userId); break;
        case MyWorkTab::watching: _items = repo->watchWatchedBy(*orgId, *userId); break;
        }
        connect(_items.get(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
        connect(_items.get(), &work::WorkWatchBase::failed, this, [this] { refresh(); });
    }
    refresh();
}

bool MyWorkScreen::loading() const { return !_loading->isHidden(); }

void MyWorkScreen::overlayItemChanged(const QString &itemId) { _list->setSelected(itemId); }

QStringList MyWorkScreen::shownIds() const {
    QStringList ids;
    for (const MyWorkLine &line : _list->lines()) {
        if (!line.header) ids.push_back(line.item.id);
    }
    return ids;
}

void MyWorkScreen::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool noSource = !_items || !_projects;
    std::exception_ptr error = _projects && _projects->error() ? _projects->error() : (_items ? _items->error() : nullptr);
    const auto show = [this](const QString &text, const QString &key) {
        _loading->setVisible(text.isEmpty() && key.isEmpty());
        _message->setText(text);
        _message->setObjectName(key);
        _message->setVisible(!text.isEmpty());
        _list->setVisible(false);
    };
    if (noSource) {
        show(emptyText(l, _tab), QStringLiteral("work-my-work-empty"));
        return;
    }
    if (error && (!_items->hasValue() || !_projects->hasValue())) {
        show(L10nContext(l, &_container).errorText(error), QStringLiteral("work-my-work-error"));
        return;
    }
    if (!_items->hasValue() || !_projects->hasValue()) {
        show(QString(), QString());
        _list->setVisible(false);
        return;
    }
    QSet<QString> live;
    QHash<QString, QString> keys;
    for (const work::Project &p : _projects->value()) {
        keys.insert(p.id, p.key);
        if (!p.archivedAt) live.insert(p.id);
    }
    QList<WorkItemSummary> items;
    for (const WorkItemSummary &item : _items->items()) {
        if (live.contains(item.projectId)) items.push_back(item);
    }
    if (items.isEmpty()) {
        show(emptyText(l, _tab), QStringLiteral("work-my-work-empty"));
        return;
    }
    watchConfigs(items);
    _loading->setVisible(false);
    _message->setVisible(false);
    _list->setObjectName(QStringLiteral("work-my-work-list-") + myWorkTabName(_tab));
    _list->setVisible(true);
    _list->setLines(myWorkLines(items, _today, _showClosed), keys, _today, _tab != MyWorkTab::assigned);
    // The card over the list steps through the rows shown, in order.
    setProperty("workItemOrder", shownIds());
}

}  // namespace vantery::work_hub
