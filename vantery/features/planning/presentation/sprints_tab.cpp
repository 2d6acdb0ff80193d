/*
 * Two widgets live here: a list view that paints work items as rows, and a tab that shows a
 * project's sprints beside or in place of one sprint's detail. The tab's constructor subscribes to
 * connectivity, membership, channel, project and sprint data; the callbacks copy what arrives into
 * fields and then run rebuild(), at once or coalesced. rebuild() refills the sprint list on every
 * run, picks the sprint to show from the selection and the width, and hands it to rebuildDetail().
 * The detail page is costlier, so it is replaced only when a signature of its inputs changes, and
 * callbacks clear that signature to force it. Creating a sprint runs as a coroutine that may
 * outlive the tab.
 */
#include "vantery/features/planning/presentation/sprints_tab.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/planning/presentation/planning_rows.h"
#include "vantery/features/planning/presentation/planning_views.h"
#include "vantery/features/planning/presentation/reports_tab.h"
#include "vantery/features/planning/presentation/sprint_dialogs.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::planning {

using namespace vantery::work;

namespace {

// Progress is worded in points or in item counts, as the caller decides; both point figures go
// through planningRound first.
QString progressText(const QWidget *context, const PlanningProgress &p, bool points) {
    const AppLocalizations l = AppLocalizations::of(context);
    return points ? l.planningOfPoints(planningRound(p.donePoints), planningRound(p.totalPoints))
                  : l.planningOfItems(p.doneCount, p.count);
}

}  // namespace

// --- the item list -------------------------------------------------------------------------

PlanningItemList::PlanningItemList(ProviderContainer &container, QString channelId, QWidget *parent)
    : QListView(parent), _container(container), _channelId(std::move(channelId)) {
    setObjectName(QStringLiteral("planning-item-list"));
    // The view is the parent of both the model and the delegate, because setModel and
    // setItemDelegate do not take ownership.
    _model = new QStandardItemModel(this);
    setModel(_model);
    setItemDelegate(new PlanningRowDelegate(this));
    setMouseTracking(true);
    setUniformItemSizes(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area Qt reports this position in viewport coordinates, so it suits indexAt
    // directly and has to be mapped through the viewport, not the view, to become global.
    connect(this, &QListView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = indexAt(at);
        // rowMenu is looked up at click time, so it may be assigned after construction. Calling an
        // empty std::function would throw, hence the test. Headings carry another kind and get no
        // menu.
        if (!rowMenu || index.data(kKind).toInt() != kRow) return;
        rowMenu(index.data(kId).toString(), viewport()->mapToGlobal(at));
    });
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.data(kKind).toInt() != kRow) return;
        if (const std::shared_ptr<ItemOpener> opener = _container.read(itemOpenerProvider))
            opener->open(this, index.data(kId).toString(), _channelId);
    });
}

// Replaces every row, then fixes the view's height to fit them. Rows come out as one plain run,
// under status headings or under the headings of another grouping key; the three branches share
// addRow, so an item looks the same in each.
void PlanningItemList::setItems(const QList<WorkItemSummary> &items, const QString &projectKey, bool points,
                                const PlanningItemGrouping &grouping, bool compact) {
    const AppLocalizations l = AppLocalizations::of(this);
    _model->clear();
    // The app directory is read once per call and not followed, so an agent renamed later shows
    // its new name after the next setItems.
    const AppDirectory apps = _container.read(appsProvider);
    const auto addRow = [&](const WorkItemSummary &item) {
        auto *row = new QStandardItem(item.keyWith(projectKey) + QStringLiteral("  ") +
                                      isolatedName(item.title, l.workItemUntitled()));
        row->setData(kRow, kKind);
        row->setData(item.id, kId);
        row->setData(int(item.statusCategory), kCategory);
        // The assignee as an avatar (the unassigned one without), named in the tooltip.
        const QString assignee =
            item.assigneeId ? memberName(l, &grouping.members, item.assigneeId).value_or(QStringLiteral("?")) : QString();
        // Three cases meet here: no assignee gives an empty text, an assignee missing from
        // grouping.members gives "?", and a known one gives the member's name. The tooltip below
        // relies on empty meaning unassigned.
        row->setData(assignee, kAvatar);
        if (item.assigneeId) row->setData(*item.assigneeId, kAvatarId);
        QString tip = assignee.isEmpty() ? l.workCommonUnassigned() : assignee;
        // An item worked by an agent on someone's behalf has both ids; the tooltip then names the
        // agent first and the assignee second.
        if (item.assigneeId && item.assigneeAgentAppId) {
            const QString agent = apps.apps.value(*item.assigneeAgentAppId).name;
            row->setData(agent, kAgent);
            tip = planningJoin(this, {agent, assignee});
        }
        row->setData(tip, Qt::ToolTipRole);
        const QString estimate =
            points && item.estimate ? l.workEstimatePointsShort(planningRound(*item.estimate)) : QString();
        // The estimate goes to one of two places: into the subtitle on a card, or into the extra
        // slot of a single-line row. It is empty when the project does not use points or the item
        // has no estimate, and then neither place shows it.
        if (compact) {
            // The card: its status category and estimate on a second line.
            QStringList second{workCategoryName(l, item.statusCategory)};
            if (!estimate.isEmpty()) second.append(estimate);
            row->setData(planningJoin(this, second), kSubtitle);
            row->setData(true, kCard);
        } else if (!estimate.isEmpty()) {
            row->setData(estimate, kExtra);
        }
        // Enabled without selectable or editable: the row still emits clicked, which opens the
        // item, but cannot be selected or edited.
        row->setFlags(Qt::ItemIsEnabled);
        _model->appendRow(row);
    };
    std::optional<QString> by = grouping.groupBy;
    // "status" is exempt from canGroupBy, so it works with no project config, as in the sprint
    // detail. Any other key the config does not allow falls back to the ungrouped run.
    if (by && *by != QLatin1String("status") && !canGroupBy(*by, grouping.config)) by.reset();
    if (!by) {
        for (const WorkItemSummary &item : items) addRow(item);
    } else if (*by == QLatin1String("status")) {
        // The order of this array is the order of the headings on screen. An item whose category
        // is not in it would not be listed at all, so a new category has to be added here.
        for (WorkStatusCategory category : {WorkStatusCategory::started, WorkStatusCategory::notStarted,
                                            WorkStatusCategory::done, WorkStatusCategory::canceled}) {
            // The pointers refer to elements of the caller's list, which outlives this loop, so no
            // summaries are copied.
            QList<const WorkItemSummary *> group;
            for (const WorkItemSummary &item : items)
                if (item.statusCategory == category) group.append(&item);
            if (group.isEmpty()) continue;
            _model->appendRow(planningHeadingItem(l.planningCategoryHeading(workCategoryName(l, category), group.size()),
                                                  QStringLiteral("planning-items-") + wireName(category)));
            for (const WorkItemSummary *item : group) addRow(*item);
        }
    } else {
        const QHash<QString, MemberProfile> members = grouping.members;
        // A member who is not in the map is named by the raw id here, while the row's avatar text
        // uses "?".
        const WorkUserNameFn name = [l, members](const QString &id) {
            return memberName(l, &members, id).value_or(id);
        };
        WorkGroupOptions options;
        options.sprints = grouping.sprints;
        options.releases = grouping.releases;
        for (const WorkItemGroup &group : groupWorkItems(items, by, grouping.config, grouping.userId, name, options)) {
            // A group with an empty key gets no heading, but its items are still added.
            if (!group.by.isEmpty())
                _model->appendRow(planningHeadingItem(
                    l.planningGroupHeading(workGroupTitle(l, group, grouping.config, grouping.members,
                                                          grouping.releases, grouping.sprints),
                                           group.items.size()),
                    QStringLiteral("planning-items-group-") + group.id()));
            for (const WorkItemSummary &item : group.items) addRow(item);
        }
    }
    // The view is made as tall as its content, so all rows are visible without scrolling inside
    // it. Three rows of 40 px give 3 * 40 + 4 = 124. The height is computed after the rows exist,
    // and it stays fixed until the next setItems.
    int height = 0;
    for (int r = 0; r < _model->rowCount(); ++r) height += sizeHintForRow(r);
    setFixedHeight(std::max(0, height) + 4);
    if (projects::projectsTraceOn())
        planningTraceRowsSoon(this, QStringLiteral("planning-item-rows"), QStringLiteral("planning-item-"));
}

int PlanningItemList::rowsShown() const { return _model->rowCount(); }

// --- the tab ---------------------------------------------------------------------------------

SprintsLayout SprintsLayout::of(int tabWidth) {
    // A width of 639 gives one pane, 640 to 959 two panes with a 280 px list, and 960 upwards two
    // panes with 360 px. The list width of 0 below 640 is not applied: rebuild() lets the list
    // pane stretch instead.
    if (tabWidth < 640) return {false, 0};
    return {true, tabWidth >= 960 ? 360 : 280};
}

// The panes are built before any subscription because the callbacks write to them through
// rebuild(). The subscriptions are kept in _subs for the life of the tab, and the feed hold is
// kept as long.
SprintsTab::SprintsTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("planning-sprints-tab"));
    const AppLocalizations l = AppLocalizations::of(parent);
    _hold = std::make_unique<PlanningFeedHold>(container, _projectId);
    _panes = buildPlanningPanes(this, QStringLiteral("sprint"), l.workBacklogCreateSprint(), l.planningSprintsEmpty());
    _panes.list->setAccessibleName(l.projectTabsSprints());

    connect(_panes.create, &QPushButton::clicked, this, [this] { createSprint(); });
    connect(_panes.list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.data(kKind).toInt() != kRow) return;
        // The id is copied out of the index before rebuild(), which clears the model the index
        // points into.
        _selected = index.data(kId).toString();
        rebuild();
    });
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            _offline = s == ConnectivityState::offline;
            _panes.createGuard->setConnectivity(s);
            // Offline is also part of the detail signature; clearing it makes sure the page is
            // replaced on each connectivity report.
            _detailSignature.clear();
            rebuild();
        },
        true));
    _subs.push_back(container.listen<std::optional<OrgMembership>>(
        currentOrgProvider,
        [this](const std::optional<OrgMembership> &m) {
            // While no membership is known the user does not count as a guest. The signature needs
            // no clearing here, since guest status reaches it through mayManage.
            _guest = m && m->role == OrgRole::guest;
            rebuild();
        },
        true));
    _subs.push_back(followController<ChannelProjectController>(container, channelProjectProvider(_channelId), this,
                                                               [this](const ChannelProjectController &c) {
                                                                   // Until the channel's project state has arrived the
                                                                   // user is treated as no admin, so the start and
                                                                   // complete actions stay hidden.
                                                                   _admin = c.state() && c.state()->isAdmin;
                                                                   _detailSignature.clear();
                                                                   rebuild();
                                                               }));
    _subs.push_back(followController<WorkProjectController>(container, workProjectProvider(_projectId), this,
                                                            [this](const WorkProjectController &c) {
                                                                _project = c.state();
                                                                // The project's key and estimate scale shape the
                                                                // item rows but are not in the signature. Without
                                                                // this clear, a change to either would leave the old
                                                                // rows on screen.
                                                                _detailSignature.clear();
                                                                rebuild();
                                                            }));
    _subs.push_back(followController<WorkListController<Sprint>>(container, workSprintsProvider(_projectId), this,
                                                                 [this](const WorkListController<Sprint> &c) {
                                                                     _loaded = c.loaded();
                                                                     _sprints = c.state();
                                                                     // followItems runs first so that items of sprints
                                                                     // that have gone are dropped, and new sprints are
                                                                     // followed, before the list is drawn.
                                                                     followItems();
                                                                     rebuild();
                                                                 }));
}

SprintsTab::~SprintsTab() = default;

// Many item lists arrive one after another when the tab opens: one rebuild for all of them.
void SprintsTab::rebuildSoon() {
    planningOnceSoon(this, _rebuildQueued, [this] { rebuild(); });
}

// Brings the per-sprint item subscriptions in line with _sprints. If the list goes from A, B to B,
// C, then A's items and subscription are dropped, B's are left untouched and C is followed.
// itemsLoaded() compares the sizes of _items and _sprints, so leftovers in _items would make it
// wrong.
void SprintsTab::followItems() {
    QSet<QString> ids;
    for (const Sprint &s : _sprints) ids.insert(s.id);
    for (auto it = _itemSubs.begin(); it != _itemSubs.end();) {
        if (!ids.contains(it->first)) {
            // The items go first because the key is read from the map entry that the next line
            // erases; erase then returns the next valid iterator.
            _items.remove(it->first);
            it = _itemSubs.erase(it);
        } else {
            ++it;
        }
    }
    for (const Sprint &s : _sprints) {
        if (_itemSubs.count(s.id)) continue;
        // The callback outlives this loop and _sprints is replaced on every update, so it captures
        // its own copy of the id, not the reference.
        const QString id = s.id;
        _itemSubs.emplace(id, followController<WorkViewItemsController>(
                                  _container, workViewItemsProvider(sprintItemsQuery(_projectId, id)), this,
                                  [this, id](const WorkViewItemsController &c) {
                                      _items.insert(id, c.state());
                                      rebuildSoon();
                                  }));
    }
}

// Resolves which sprint is on show. A selection counts while its sprint is in the list; a stale or
// not yet listed id is ignored but kept, so a sprint just created is shown as soon as the list
// contains it. Without a valid selection, one pane yields nothing, which means the list is shown,
// while two panes fall back to the first active sprint and then to the first in the list.
std::optional<QString> SprintsTab::shownSprintId() const {
    const SprintsLayout layout = SprintsLayout::of(width());
    for (const Sprint &s : _sprints)
        if (_selected && s.id == *_selected) return s.id;
    if (!layout.twoPanes) return std::nullopt;
    for (const Sprint &s : _sprints)
        if (s.state == SprintState::active) return s.id;
    if (!_sprints.isEmpty()) return _sprints.front().id;
    return std::nullopt;
}

void SprintsTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // On the first resize Qt reports an old size of -1, which counts as one pane, so a tab that
    // starts wide is seen as a layout change.
    const SprintsLayout before = SprintsLayout::of(event->oldSize().width());
    const SprintsLayout now = SprintsLayout::of(event->size().width());
    if (before.twoPanes != now.twoPanes || before.listWidth != now.listWidth ||
        planningCompact(this) != (event->oldSize().width() < 760)) {
        _detailSignature.clear();
    }
    relayoutForWidth(this, [&] { rebuild(); });
}

// Widths and theme colors are read again on showing. If the detail signature still matches, this
// costs no more than refilling the list.
void SprintsTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    rebuild();
}

// Derives the whole tab from the fields, so a callback needs to update its field and call this,
// without patching widgets. It can run before data has arrived: a project not yet loaded counts as
// unarchived and without points.
void SprintsTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const SprintsLayout layout = SprintsLayout::of(width());
    const bool points = _project && _project->estimateScale != EstimateScale::none;
    const bool archived = _project && _project->archivedAt;
    // Creating is open to anyone but guests, whereas starting and completing in the detail also
    // need an admin.
    const bool mayCreate = !_guest && !archived;
    _panes.heading->setText(l.planningSprintsHeading(_sprints.size()));
    _panes.createGuard->setVisible(mayCreate);
    _panes.create->setEnabled(!_offline && !_busy);
    // The empty text waits for _loaded, so it does not appear while the first read is still under
    // way.
    _panes.listEmpty->setVisible(_loaded && _sprints.isEmpty());
    const std::optional<QString> shown = shownSprintId();

    // The list.
    _panes.listModel->clear();
    // One pass per state fixes the section order, and the heading is added with the first match,
    // so a state without sprints has no heading. Within a section the order of _sprints is kept.
    for (SprintState state : {SprintState::active, SprintState::planned, SprintState::completed}) {
        bool first = true;
        for (const Sprint &s : _sprints) {
            if (s.state != state) continue;
            if (first) {
                _panes.listModel->appendRow(planningHeadingItem(sprintStateName(this, state), QString()));
                first = false;
            }
            // A sprint whose items have not arrived yet yields an empty list here, and so a count
            // of zero.
            const PlanningProgress p = PlanningProgress::of(_items.value(s.id));
            QStringList parts;
            if (const auto dates = planningDates(this, s.startsOn, s.endsOn)) parts.append(*dates);
            parts.append(l.planningDoneSummary(progressText(this, p, points)));
            // One line however the name breaks: the row draws it once, elided.
            auto *item = new QStandardItem(shownLine(s.name, kLongestShownColumns));
            item->setData(kRow, kKind);
            item->setData(s.id, kId);
            item->setData(planningJoin(this, parts), kSubtitle);
            item->setData(shown && *shown == s.id, kSelected);
            // The check keeps the count division below from dividing by zero, and an empty sprint
            // gets no progress value. The ratio uses points if any were estimated; otherwise it
            // uses counts, so 3 of 4 items done gives 0.75.
            if (p.count > 0)
                item->setData(
                    points && p.totalPoints > 0 ? p.donePoints / p.totalPoints : double(p.doneCount) / p.count,
                    kProgress);
            item->setFlags(Qt::ItemIsEnabled);
            _panes.listModel->appendRow(item);
        }
    }

    // The panes.
    if (layout.twoPanes) {
        // setFixedWidth sets both the minimum and the maximum. The one-pane branch must therefore
        // reset both, or the list would keep its two-pane width after the tab narrows.
        _panes.listPane->setFixedWidth(layout.listWidth);
        _panes.listPane->show();
        _panes.divider->show();
        _panes.page->show();
    } else {
        // With one pane a sprint is on show only if the user selected it, and the page then takes
        // the place of the list. Resetting _selected is what leads back.
        const bool detail = shown.has_value();
        _panes.listPane->setMinimumWidth(0);
        _panes.listPane->setMaximumWidth(QWIDGETSIZE_MAX);
        _panes.listPane->setVisible(!detail);
        _panes.divider->hide();
        _panes.page->setVisible(detail);
    }
    std::optional<Sprint> sprint;
    for (const Sprint &s : _sprints)
        if (shown && s.id == *shown) sprint = s;
    rebuildDetail(sprint, !layout.twoPanes);
    if (projects::projectsTraceOn()) {
        projects::traceKeyedLater(this, QStringLiteral("planning-sprints"));
        planningTraceRowsSoon(_panes.list, QStringLiteral("planning-sprint-rows"), QStringLiteral("planning-sprint-"));
    }
}

// Builds a fresh page and swaps it in, unless the signature shows that nothing relevant has
// changed. withBack is set in the one-pane layout, where the list is hidden and a button is needed
// to return to it.
void SprintsTab::rebuildDetail(const std::optional<Sprint> &sprint, bool withBack) {
    const AppLocalizations l = AppLocalizations::of(this);
    const bool archived = _project && _project->archivedAt;
    const bool mayManage = _admin && !_guest && !archived;
    QStringList signature{sprint ? sprint->id + sprint->name + wireName(sprint->state) + sprint->goal.value_or(QString()) +
                                       (sprint->startsOn ? sprint->startsOn->toJson() : QString()) +
                                       (sprint->endsOn ? sprint->endsOn->toJson() : QString()) +
                                       QString::number(sprint->updatedAt.value_or(0))
                                 : QStringLiteral("-"),
                          QString::number(withBack), QString::number(mayManage), QString::number(_offline),
                          QString::number(planningCompact(this))};
    // Starting is blocked while a different sprint is active. The flag belongs in the signature
    // because it changes with other sprints, not with the one shown.
    bool otherActive = false;
    for (const Sprint &s : _sprints)
        if (sprint && s.id != sprint->id && s.state == SprintState::active) otherActive = true;
    signature << QString::number(otherActive);
    if (sprint) {
        // The item fields that affect a row are folded in one by one. A missing estimate is
        // written as -1, which keeps it distinct from an estimate of 0.
        for (const WorkItemSummary &i : _items.value(sprint->id))
            signature << i.id + i.title.written() + QString::number(int(i.statusCategory)) +
                             QString::number(i.estimate.value_or(-1)) + i.assigneeId.value_or(QString());
    }
    const QString joined = signature.join(QChar(0x1f));
    // Returning before any widget is created leaves the current page in place. Something the page
    // shows but the signature lacks is refreshed only if the caller clears _detailSignature first.
    if (joined == _detailSignature) return;
    _detailSignature = joined;

    auto *detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("planning-sprint-detail"));
    auto *column = new QVBoxLayout(detail);
    column->setContentsMargins(16, 16, 16, 16);
    if (!sprint) {
        column->addStretch();
        QLabel *empty = planningLabel(l.planningSprintsEmpty(), detail, QStringLiteral("planning-sprint-detail-empty"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty);
        column->addStretch();
    } else {
        const QString sprintId = sprint->id;
        if (withBack) {
            auto *back = new QPushButton(l.planningAllSprints(), detail);
            back->setObjectName(QStringLiteral("planning-sprint-back"));
            makeBack(back);
            back->setFlat(true);
            connect(back, &QPushButton::clicked, this, [this] {
                _selected.reset();
                // The rebuild replaces the page that holds this button, so it is queued to run
                // after the click handler has returned. With the tab as context object, Qt drops
                // the call if the tab is destroyed first.
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            });
            column->addWidget(back, 0, Qt::AlignLeft);
        }
        QLabel *name = planningLabel(shownLine(sprint->name, kLongestShownColumns), detail,
                                     QStringLiteral("planning-sprint-name"));
        QFont f = name->font();
        f.setPointSizeF(f.pointSizeF() * 1.5);
        f.setWeight(QFont::DemiBold);
        name->setFont(f);
        column->addWidget(name);
        QStringList line{sprintStateName(this, sprint->state)};
        if (const auto dates = planningDates(this, sprint->startsOn, sprint->endsOn)) line.append(*dates);
        QLabel *state = planningLabel(planningJoin(this, line), detail, QStringLiteral("planning-sprint-state"));
        QPalette muted = state->palette();
        muted.setColor(QPalette::WindowText, AppTheme::of(this)->color(ColorRole::onSurfaceVariant));
        state->setPalette(muted);
        column->addWidget(state);
        if (sprint->goal && !sprint->goal->isEmpty())
            column->addWidget(
                planningLabel(l.planningGoalLine(*sprint->goal), detail, QStringLiteral("planning-sprint-goal")));
        // A completed sprint has no action. Of the other states, planned offers start and the rest
        // offer complete.
        if (mayManage && sprint->state != SprintState::completed) {
            const bool planned = sprint->state == SprintState::planned;
            auto *action =
                new QPushButton(planned ? l.workBacklogStartSprint() : l.workBacklogCompleteSprint(), detail);
            action->setObjectName(planned ? QStringLiteral("planning-sprint-start")
                                          : QStringLiteral("planning-sprint-complete"));
            if (planned && otherActive && !_offline) action->setToolTip(l.workBacklogStartBlocked());
            auto *guard = new NeedsConnection(action, NeedsConnectionHint::tooltip, detail);
            guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
            // After the guard, which enables its control whenever online.
            action->setEnabled(!_offline && !(planned && otherActive));
            // Offline is left out so that the blocked reason does not overwrite the wrapper's own
            // connection hint.
            if (planned && otherActive && !_offline) guard->setToolTip(l.workBacklogStartBlocked());
            ProviderContainer *container = &_container;
            // The dialog gets the tab as its context, not the detail page, since the page can be
            // replaced while the dialog is open. The sprint id is captured by value for the same
            // reason: the sprint passed in is local to rebuild().
            QPointer<QWidget> context(this);
            connect(action, &QPushButton::clicked, this, [container, context, sprintId, planned] {
                if (!context) return;
                if (planned) {
                    auto showing = showStartSprintDialog(container, context, sprintId);
                    Q_UNUSED(showing);
                } else {
                    auto showing = showCompleteSprintDialog(container, context, sprintId);
                    Q_UNUSED(showing);
                }
            });
            column->addWidget(guard, 0, Qt::AlignLeft);
            if (projects::projectsTraceOn()) {
                // What the action tells the user: its wrapper's hint offline, the blocked reason online.
                projects::traceKeysNow(QStringLiteral("planning-sprint-action-hint"),
                                       QJsonObject{{action->objectName(),
                                                    QJsonArray{0, 0, 0, 0, action->isEnabled(), guard->toolTip()}}});
            }
        }
        column->addWidget(sprintBurndownSection(_container, *sprint, _project, planningCompact(this), detail));
        auto *items = new PlanningItemList(_container, _channelId, detail);
        items->setAccessibleName(l.planningSprintItems());
        const QList<WorkItemSummary> list = _items.value(sprintId);
        // The default grouping is by status, which reads no config, sprints or releases; members
        // is enough to name the assignees.
        PlanningItemGrouping grouping;
        grouping.members = planningMembers(_container);
        items->setItems(list, _project ? _project->key : QString(),
                        _project && _project->estimateScale != EstimateScale::none, grouping, planningCompact(this));
        QWidget *body = items;
        if (list.isEmpty()) {
            // The list was already created as a child of the page, so when the label takes its
            // place it must be deleted, or it would remain there as a stray widget outside the
            // layout.
            items->deleteLater();
            body = planningLabel(l.planningSprintNoItems(), detail, QStringLiteral("planning-sprint-no-items"));
        }
        column->addWidget(new PlanningSection(l.planningSprintItems(), body, nullptr,
                                              QStringLiteral("planning-sprint-items"), detail));
        column->addStretch();
    }
    const QString shownFor = sprint ? sprint->id : QString();
    // The last argument says whether the same sprint is still on show: true when A is refreshed,
    // false when going from A to B. The empty page never counts as the same.
    planningReplacePage(_panes.page, detail, !shownFor.isEmpty() && shownFor == _detailFor);
    _detailFor = shownFor;
}

// _busy blocks a second creation while one is running, and the rebuild right after it disables the
// button. Both outcomes clear the flag at the end of the coroutine.
void SprintsTab::createSprint() {
    if (_busy) return;
    _busy = true;
    rebuild();
    QPointer<SprintsTab> self(this);
    std::shared_ptr<LocalPlanningRepository> repo = _container.read(planningRepositoryProvider);
    const QString projectId = _projectId;
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine frame, while captures would live in the lambda object, which is gone once
    // createSprint returns at the first suspension. The frame's shared pointer also keeps the
    // repository alive during the wait.
    auto run = [](QPointer<SprintsTab> self, std::shared_ptr<LocalPlanningRepository> repo,
                  QString projectId) -> QCoro::Task<void> {
        std::optional<Sprint> made;
        std::exception_ptr error;
        try {
            auto creating = repo->createSprint(projectId);
            made = co_await std::move(creating);
        } catch (...) {
            // The exception is stored, not handled here, so that the check for a destroyed tab
            // comes before either outcome touches it.
            error = std::current_exception();
        }
        if (!self) co_return;
        const AppLocalizations l = AppLocalizations::of(self);
        if (made) {
            // Selecting the new sprint before the rebuild opens it, even in the one-pane layout,
            // once the sprint list includes it.
            self->_selected = made->id;
            showToast(self, l.workBacklogSprintCreated(isolatedName(made->name)));
        } else {
            showToast(self, L10nContext(l, &self->_container).errorText(error));
        }
        self->_busy = false;
        self->_detailSignature.clear();
        self->rebuild();
    };
    // A QCoro task starts running at the call and continues after its handle is destroyed, so
    // letting the handle go out of scope does not cancel the creation.
    auto running = run(self, repo, projectId);
    Q_UNUSED(running);
}

}  // namespace vantery::planning
