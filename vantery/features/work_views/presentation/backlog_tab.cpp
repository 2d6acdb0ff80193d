/*
 * Shows a project's sprints and its backlog as sections of one list, where editors select, rank,
 * move and change items. Controllers for pages, totals and velocity reach the pane through
 * providers; their changes lead to rebuild(), which reads the sections again and hands the view
 * one new data set. Signals from the view either change local state and rebuild, or start a
 * coroutine that writes through a repository. The coroutines that report back share an alive flag
 * with their owner, so a late result is dropped once the owner is gone.
 */
#include "vantery/features/work_views/presentation/backlog_tab.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/projects/presentation/work_assignee_menu.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/work/work_rank.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/agents/presentation/agent_request_flow.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/planning_actions.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work_views/domain/board_model.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/features/projects/presentation/work_view_bar.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/work_transfer/presentation/work_transfer_menu.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/features/work_item/presentation/work_create_form.h"

namespace vantery::work_views {

using namespace vantery::work;

// --- providers ------------------------------------------------------------------------------

BacklogPageController::BacklogPageController(const WorkItemRepository &repository, const BacklogSectionQuery &query) {
    // The query carries its start as a pair of id and rank, the last item of the page before.
    // Without it the watch starts at the top of the section.
    std::optional<WorkPageAfter> after;
    if (query.after) after = WorkPageAfter{query.after->first, query.after->second};
    _watch = repository.watchSectionPage(query.projectId, query.filter, query.section, after, kBacklogPageSize);
    // A watch may already have items when it is made; they are published at once so the page does
    // not flash empty. Otherwise _loaded stays false, which lets readSection() tell a page not
    // read yet from one that is really empty.
    if (_watch->hasItems()) {
        _loaded = true;
        setState(_watch->items());
    }
    QObject::connect(_watch.get(), &WorkItemsWatch::changed, this, [this] {
        _loaded = true;
        // A successful read clears an earlier failure. readSection() looks at error() before the
        // items, so an error left standing here would keep hiding the pages that arrive after it.
        _error = nullptr;
        setState(_watch->items());
    });
    QObject::connect(_watch.get(), &WorkItemsWatch::failed, this, [this] {
        _loaded = true;
        _error = _watch->error();
        // The items read so far are kept and set again as they are; the failure itself travels in
        // error(), which the pane asks for on its next rebuild.
        setState(state());
    });
}

// A page with fixed items: no watch stands behind it, so it counts as loaded from the start and
// does not change by itself.
BacklogPageController::BacklogPageController(QList<WorkItemSummary> items) : _loaded(true) { setState(std::move(items)); }

const ProviderFamily<std::shared_ptr<BacklogPageController>, BacklogSectionQuery> backlogSectionPageProvider(
    QStringLiteral("backlogSectionPageProvider"), [](Ref &ref, const BacklogSectionQuery &query) {
        // The query is the provider's key, so two pages of a section have two controllers, each
        // found by the item its page starts after. Watching the repository provider means a new
        // repository brings new controllers.
        return std::make_shared<BacklogPageController>(*ref.watch(workItemRepositoryProvider), query);
    });

const ProviderFamily<std::shared_ptr<WorkRecordController<WorkSectionTotals>>, BacklogSectionQuery>
    backlogSectionTotalsProvider(QStringLiteral("backlogSectionTotalsProvider"),
                                 [](Ref &ref, const BacklogSectionQuery &query) {
                                     return std::make_shared<WorkRecordController<WorkSectionTotals>>(
                                         ref.watch(workItemRepositoryProvider)
                                             ->watchSectionTotals(query.projectId, query.filter, query.section));
                                 });

namespace {

// The last velocity fetched per project; a new signed-in user starts with none.
const Provider<std::shared_ptr<QHash<QString, Velocity>>> velocityCacheProvider(
    QStringLiteral("backlogVelocityCacheProvider"),
    [](Ref &ref) {
        // Watching the user id is what has this provider built again, with an empty table, for
        // another user. KeepAlive lets the table outlast the velocity controllers, which are
        // replaced when the connectivity changes.
        ref.watch(currentUserIdProvider);
        return std::make_shared<QHash<QString, Velocity>>();
    },
    ProviderLifetime::KeepAlive);

// One string that changes when the set of completed sprints does. With s1 completed and s2 active
// it is "s1"; renaming s2 leaves it the same, completing s2 makes it "s1,s2". No completed sprints
// give an empty string.
QString completedIds(const QList<Sprint> &sprints) {
    QStringList ids;
    for (const Sprint &s : sprints)
        if (s.state == SprintState::completed) ids << s.id;
    return ids.join(QLatin1Char(','));
}

// The arguments are taken by value because the coroutine outlives the call that starts it, and
// references could dangle after the first co_await. The repository is held for the same reason. An
// exception ends up in `error` instead of leaving the coroutine, so done() gets either a value or
// an error.
QCoro::Task<void> runVelocity(std::shared_ptr<bool> alive, std::shared_ptr<LocalPlanningRepository> planning,
                              QString projectId, std::function<void(std::optional<Velocity>, std::exception_ptr)> done) {
    std::optional<Velocity> velocity;
    std::exception_ptr error;
    try {
        auto fetching = planning->velocity(projectId);
        velocity = co_await std::move(fetching);
    } catch (...) {
        error = std::current_exception();
    }
    // The callback holds a plain `this` of the controller. The controller's destructor sets the
    // flag to false, so a reply that comes later must stop here.
    if (*alive) done(velocity, error);
}

}  // namespace

// Connectivity is read once, here, and stays fixed for this controller's life; watching the
// provider gives a new controller when it changes. That is why nothing in this class listens for
// going online.
BacklogVelocityController::BacklogVelocityController(Ref &ref, const QString &projectId)
    : _projectId(projectId),
      _offline(ref.watch(connectivityProvider) == ConnectivityState::offline),
      _planning(ref.watch(planningRepositoryProvider)),
      _sprints(ref.watch(workSprintsProvider(projectId))),
      _cache(ref.watch(velocityCacheProvider)) {
    // Without a sprint controller there is nothing to follow, but the velocity is still fetched
    // once below. _completed is filled before connecting, so the first unrelated sprint edit is
    // not taken for a change.
    if (_sprints) {
        _completed = completedIds(_sprints->state());
        // Fetched again only when the completed sprints change, not on other sprint edits.
        QObject::connect(_sprints.get(), &ControllerBase::changed, this, [this] {
            const QString next = completedIds(_sprints->state());
            if (next == _completed) return;
            _completed = next;
            fetch();
        });
    }
    fetch();
}

BacklogVelocityController::~BacklogVelocityController() { *_alive = false; }

void BacklogVelocityController::fetch() {
    // The fallback for any fetch that brings nothing: the last velocity known for the project,
    // marked stale by the final true, or else the kind the caller names, with no value.
    const auto cached = [this](BacklogVelocity::Kind otherwise) {
        if (_cache->contains(_projectId)) return BacklogVelocity{BacklogVelocity::known, _cache->value(_projectId), true};
        return BacklogVelocity{otherwise, std::nullopt, false};
    };
    // Offline, or without a planning repository, no request is made. The result is set right away,
    // so the controller has a state by the end of its constructor in this case.
    if (_offline || !_planning) return setState(cached(BacklogVelocity::needsConnection));
    ++_fetches;
    // The reply uses copies of the cache pointer and the project id. `this` is captured as well,
    // which is sound because runVelocity() checks the alive flag before calling back.
    auto cache = _cache;
    const QString projectId = _projectId;
    runVelocity(_alive, _planning, _projectId,
                [this, cache, projectId, cached](std::optional<Velocity> velocity, std::exception_ptr error) {
                    if (velocity) {
                        // The value is cached before it is published, so a later controller that
                        // starts offline or fails can show it as stale. A fresh value carries
                        // false in that place.
                        cache->insert(projectId, *velocity);
                        return setState(BacklogVelocity{BacklogVelocity::known, velocity, false});
                    }
                    // A failed request still shows the cached value when there is one. The kind
                    // matters only without a cache: needsConnection puts a text in the sprint
                    // headers, while unknown leaves them without a velocity.
                    setState(cached(isNeedsConnection(error) ? BacklogVelocity::needsConnection
                                                              : BacklogVelocity::unknown));
                });
}

const ProviderFamily<std::shared_ptr<BacklogVelocityController>, QString> backlogVelocityProvider(
    QStringLiteral("backlogVelocityProvider"), [](Ref &ref, const QString &projectId) {
        return std::make_shared<BacklogVelocityController>(ref, projectId);
    });

// --- writes ---------------------------------------------------------------------------------

namespace {

// Writes the sprint changes one after another and then the ranks in one call. If a patch throws,
// the remaining patches and the ranks are skipped, but the ones already done stay. A caller must
// therefore not read an error as "nothing has changed".
QCoro::Task<void> runApply(std::shared_ptr<bool> alive, std::shared_ptr<WorkItemRepository> repository,
                           BacklogMove move, std::function<void(std::exception_ptr)> done) {
    std::exception_ptr error;
    try {
        for (const auto &[id, sprint] : move.sprintChanges) {
            WorkRow values = Json::object();
            // Null is how an item is taken out of its sprint, which puts it in the backlog;
            // leaving the key out would change nothing.
            values["sprint_id"] = sprint ? Json(sprint->toStdString()) : Json(nullptr);
            auto patching = repository->patch(id, std::move(values));
            co_await std::move(patching);
        }
        if (!move.rankChanges.isEmpty()) {
            QList<RankedItem> ranks;
            for (const WorkRankChange &c : move.rankChanges) ranks.append(RankedItem{c.id, c.rank});
            auto reranking = repository->rerankMany(std::move(ranks));
            const WorkRerankResult result = co_await std::move(reranking);
            // A rerank can also report its failure in the result instead of throwing. Passing it
            // on here lets both kinds reach done() the same way.
            error = result.error;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (*alive) done(error);
}

// Reads up to `limit` items after the query's start once, for a drop at the end of the loaded
// items. The coroutine holds the watch itself, so it lives until its items have been handed over.
QCoro::Task<void> runNextItem(std::shared_ptr<bool> alive, std::shared_ptr<WorkItemRepository> repository,
                              BacklogSectionQuery query, int limit, std::function<void(QList<WorkItemSummary>)> done) {
    std::optional<WorkPageAfter> after;
    if (query.after) after = WorkPageAfter{query.after->first, query.after->second};
    auto watch = std::shared_ptr<WorkItemsWatch>(
        repository->watchSectionPage(query.projectId, query.filter, query.section, after, limit));
    // The watch may have its items at once, and then no signal would be worth waiting for; the
    // coroutine waits for `changed` just when there are none yet.
    if (!watch->hasItems()) {
        auto waiting = qCoro(watch.get(), &WorkItemsWatch::changed);
        co_await std::move(waiting);
    }
    if (*alive) done(watch->items());
}

QCoro::Task<void> runCreateSprint(std::shared_ptr<bool> alive, std::shared_ptr<LocalPlanningRepository> planning,
                                  QString projectId, std::function<void(std::optional<Sprint>, std::exception_ptr)> done) {
    std::optional<Sprint> sprint;
    std::exception_ptr error;
    try {
        auto creating = planning->createSprint(projectId);
        sprint = co_await std::move(creating);
    } catch (...) {
        error = std::current_exception();
    }
    if (*alive) done(sprint, error);
}

// `start` false means complete the sprint. The actions object is held by the coroutine while it
// runs, and the context is a QPointer because the pane may be deleted in the meantime; without
// either of them nothing is done.
QCoro::Task<void> runPlanning(std::shared_ptr<PlanningActions> actions, QPointer<QWidget> context, QString sprintId,
                              bool start) {
    if (!actions || !context) co_return;
    if (start) {
        auto starting = actions->startSprint(context, sprintId);
        co_await std::move(starting);
    } else {
        auto completing = actions->completeSprint(context, sprintId);
        co_await std::move(completing);
    }
}

// Shows a drop before the repository has answered: a pending rank replaces the item's own for
// sorting. If x has rank "a" and y has "g", a pending "m" for x gives y, x. Equal ranks are
// ordered by id, so rows do not swap between rebuilds. With nothing pending, the items keep the
// order they were read in.
QList<WorkItemSummary> byPendingRanks(QList<WorkItemSummary> items, const QHash<QString, QString> &ranks) {
    if (ranks.isEmpty()) return items;
    std::stable_sort(items.begin(), items.end(), [&ranks](const WorkItemSummary &a, const WorkItemSummary &b) {
        const QString ra = ranks.value(a.id, a.rank), rb = ranks.value(b.id, b.rank);
        if (ra != rb) return ra < rb;
        return a.id < b.id;
    });
    return items;
}

}  // namespace

// --- the pane -------------------------------------------------------------------------------

BacklogPane::BacklogPane(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("work-backlog"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _orgId = container.read(currentOrgIdProvider).value_or(QString());
    if (!_orgId.isEmpty()) {
        // The feed is watched under this pane and project, and the destructor releases it with the
        // same pair. Without an organisation there is no feed, and the member list further down is
        // not followed either.
        _feed = container.read(sync::projectFeedProvider(_orgId));
        if (_feed) _feed->watch(_projectId, this);
    }
    const WorkViewKey viewKey{_projectId, WorkViewKind::backlog, std::nullopt};
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    _select = new QToolButton(this);
    _select->setObjectName(QStringLiteral("work-backlog-select"));
    _select->setText(QStringLiteral("☑ ") + l.workBacklogSelect());
    _select->setCheckable(true);
    _select->setAutoRaise(true);
    _new = projects::workViewNewItemButton(this, QStringLiteral("work-backlog-new"));
    projects::WorkViewBarOptions options;
    options.viewKey = viewKey;
    options.keyPrefix = QStringLiteral("work-backlog");
    options.columnChoices = projects::workListColumnChoices();
    options.actions = {_select, _new, workViewTransfer(container, viewKey, _channelId, this)};
    _bar = new projects::WorkViewBar(container, std::move(options), this);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 0);
    bar->addWidget(_bar);
    column->addLayout(bar);

    _selectionBar = new QWidget(this);
    _selectionBar->setObjectName(QStringLiteral("work-backlog-selection-bar"));
    auto *selection = new QHBoxLayout(_selectionBar);
    selection->setContentsMargins(16, 0, 16, 0);
    _selectedCount = new QLabel(_selectionBar);
    _selectedCount->setObjectName(QStringLiteral("work-backlog-selected-count"));
    selection->addWidget(_selectedCount);
    selection->addStretch();
    _selectionAgent = new agents::AgentItemsRequestButton(container, _selectionBar);
    selection->addWidget(_selectionAgent);
    _selectionMove = new QPushButton(l.workBacklogMoveTo(), _selectionBar);
    _selectionMove->setObjectName(QStringLiteral("work-backlog-selection-move"));
    selection->addWidget(_selectionMove);
    auto *clear = new QToolButton(_selectionBar);
    clear->setObjectName(QStringLiteral("work-backlog-selection-clear"));
    clear->setText(QStringLiteral("✕"));
    clear->setToolTip(l.workBacklogClearSelection());
    selection->addWidget(clear);
    _selectionBar->hide();
    column->addWidget(_selectionBar);

    _body = new QStackedWidget(this);
    _message = new QLabel(_body);
    _message->setObjectName(QStringLiteral("work-backlog-message"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setTextFormat(Qt::PlainText);
    _view = new BacklogView(_body);
    _view->setAccessibleName(AppLocalizations::of(this).projectTabsBacklog());
    _body->addWidget(_message);
    _body->addWidget(_view);
    // Toasts go below the view's bars, never over Filter, Group and Views.
    column->addWidget(ToastArea::around(_body), 1);

    // One button both starts and ends selecting. If the mode is on or anything is selected, a
    // click clears both. The button toggles its own check mark on a click, so rebuild() sets it
    // again from the real state.
    connect(_select, &QToolButton::clicked, this, [this] {
        if (!_selectionMode && _selected.isEmpty()) _selectionMode = true;
        else return clearSelection();
        rebuild();
    });
    connect(clear, &QToolButton::clicked, this, &BacklogPane::clearSelection);
    connect(_selectionMove, &QPushButton::clicked, this, [this] {
        moveVia(_selectionMove->mapToGlobal(QPoint(0, _selectionMove->height())), selectedItems(), true);
    });
    connect(_new, &QToolButton::clicked, this, [this] { create(std::nullopt); });
    connect(_view, &BacklogView::itemTapped, this, &BacklogPane::tap);
    connect(_view, &BacklogView::cellTapped, this, &BacklogPane::tapCell);
    connect(_view, &BacklogView::rowMenuRequested, this, &BacklogPane::showRowMenu);
    connect(_view, &BacklogView::toggled, this, &BacklogPane::toggle);
    connect(_view, &BacklogView::moreRequested, this, &BacklogPane::more);
    connect(_view, &BacklogView::headerAction, this, &BacklogPane::headerAction);
    connect(_view, &BacklogView::reordered, this, &BacklogPane::reorder);
    connect(_view, &BacklogView::command, this, &BacklogPane::command);
    connect(_view, &BacklogView::moveRequested, this, [this](const QString &itemId, const QPoint &at) {
        // A selected item moves the whole selection.
        if (_selected.contains(itemId)) return moveVia(at, selectedItems(), true);
        for (const WorkItemSummary &item : _view->itemsInOrder())
            if (item.id == itemId) return moveVia(at, {item}, false);
    });
    connect(_view, &BacklogView::nearEnd, this, [this] {
        // Only the last section (the backlog) loads by scrolling.
        QList<BacklogEntry> entries = _view->entries();
        // The last entry, or the one before a phone's add row.
        if (!entries.isEmpty() && entries.last().kind == BacklogEntry::addEntry) entries.removeLast();
        if (entries.isEmpty() || entries.last().kind != BacklogEntry::moreEntry) return;
        const QString id = _sections.value(entries.last().section).id();
        QPointer<BacklogPane> self(this);
        QTimer::singleShot(0, this, [self, id] {
            if (self) self->more(id);
        });
    });

    _viewState = container.read(workViewStateProvider(viewKey));
    // The listener does nothing; it is there for the subscription, which the pane keeps in _subs
    // beside the controller it has read.
    _subs.push_back(container.listen<std::shared_ptr<WorkViewController>>(
        workViewStateProvider(viewKey), [](const std::shared_ptr<WorkViewController> &) {}));
    // A view with no columns and no saved view gets the backlog's own, once this turn is over.
    const auto defaultColumns = [this] {
        const WorkViewState &state = _viewState->state();
        if (!state.layout.columns.isEmpty() || state.savedViewId) return;
        // Setting columns changes the controller that may just be announcing a change, hence the
        // timer. The columns are checked again when it fires, so a choice made in between is not
        // overwritten.
        QTimer::singleShot(0, this, [this] {
            if (_viewState->state().layout.columns.isEmpty()) _viewState->setColumns(backlogDefaultColumns());
        });
    };
    _connections.push_back(connect(_viewState.get(), &ControllerBase::changed, this, [this, defaultColumns] {
        defaultColumns();
        rebuild();
    }));
    defaultColumns();
    // Shared by the subscriptions below: stores the new controller in its member, connects its
    // changes to rebuild() and rebuilds once for the swap. The controller may be null, so readers
    // of these members check them first.
    auto follow = [this](auto &slot, const auto &controller) {
        slot = controller;
        if (controller)
            _connections.push_back(connect(controller.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
        rebuild();
    };
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(_projectId), [this, follow](const auto &c) { follow(_project, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectConfigController>>(
        workProjectConfigProvider(_projectId), [this, follow](const auto &c) { follow(_config, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Sprint>>>(
        workSprintsProvider(_projectId), [this, follow](const auto &c) { follow(_sprints, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Release>>>(
        workReleasesProvider(_projectId), [this, follow](const auto &c) { follow(_releases, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkActivityController>>(
        workItemActivityProvider(_projectId), [this, follow](const auto &c) { follow(_activity, c); }, true));
    if (!_orgId.isEmpty())
        _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(_orgId), [this, follow](const auto &c) { follow(_members, c); }, true));
    // Rows of items with a change the server refused wear the not-sent mark, as on the list.
    _subs.push_back(container.listen<std::shared_ptr<WorkNotSentController>>(
        workNotSentProvider, [this, follow](const auto &c) { follow(_notSent, c); }, true));
    // The items' pull requests, branches and commits, as on the board.
    _subs.push_back(container.listen<std::shared_ptr<ProjectGitSummariesController>>(
        projectGitSummariesProvider(_projectId), [this, follow](const auto &c) { follow(_git, c); }, true));
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider,
                                                        [this](const ConnectivityState &) { rebuild(); }));
    // The velocity, kept while the backlog shows; a new connectivity brings a new controller.
    _subs.push_back(container.listen<std::shared_ptr<BacklogVelocityController>>(
        backlogVelocityProvider(_projectId),
        [this](const std::shared_ptr<BacklogVelocityController> &c) {
            _velocity = c;
            // The old controller's connection is cut before a new one is made, so an earlier
            // velocity controller that still lives cannot trigger rebuilds.
            disconnect(_velocityChanged);
            if (c)
                _velocityChanged = connect(c.get(), &ControllerBase::changed, this, [this] {
                    // The rebuild waits for the next turn of the event loop instead of running
                    // inside the controller's own change signal.
                    QTimer::singleShot(0, this, [this] { rebuild(); });
                });
            rebuild();
        },
        true));
    rebuild();
    _view->setFocus();
}

// Clearing the flag stops the replies of writes still under way. The callbacks given to
// runApply(), runNextItem() and runCreateSprint() use the pane without a null check and depend on
// this.
BacklogPane::~BacklogPane() {
    *_alive = false;
    if (_feed) _feed->release(_projectId, this);
}

// Returns the controller for a section's page or totals and keeps it between rebuilds. The cast is
// unchecked, so one key must always stand for one type; the "totals:" and "page:" prefixes see to
// that. Marking the key as used is what saves the controller from being dropped at the end of the
// reading in rebuild().
template <class C, class P>
std::shared_ptr<C> BacklogPane::held(const QString &key, const P &provider) {
    _used.insert(key);
    if (const auto at = _held.constFind(key); at != _held.constEnd()) return std::static_pointer_cast<C>(*at);
    std::shared_ptr<C> controller = _container.read(provider);
    // A missing controller is not stored, so the next rebuild asks the provider again.
    if (!controller) return controller;
    QPointer<BacklogPane> self(this);
    // Its own connection: it goes with the controller.
    connect(controller.get(), &ControllerBase::changed, this, [self] {
        // A change during a rebuild is ignored, since that rebuild is reading the controllers just
        // then. Other changes wait a turn, and the second check of `self` covers a pane deleted
        // before the timer fires.
        if (self && !self->_rebuilding) QTimer::singleShot(0, self, [self] {
                if (self) self->rebuild();
            });
    });
    _held.insert(key, controller);
    return controller;
}

void BacklogPane::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The pane may have been built before it stood in its final window, so the phone form is
    // checked again when it is shown.
    if (projects::workListIsPhone(window()->width()) != _phone) rebuild();
    traceLater();
}

void BacklogPane::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Across 760 px of window the rows change form and the bar its buttons.
    if (projects::workListIsPhone(window()->width()) != _phone) relayoutForWidth(this, [&] { rebuild(); });
    traceLater();
}

bool BacklogPane::isGuest() const { return workViewIsGuest(_container); }

bool BacklogPane::isProjectAdmin() const {
    return workViewIsProjectAdmin(_container, _config ? _config->state() : std::nullopt);
}

bool BacklogPane::offline() const { return _container.read(connectivityProvider) == ConnectivityState::offline; }

// False until both the project and its configuration have loaded, so the editing controls appear
// only after that. Archived projects and guests stay read-only.
bool BacklogPane::canEdit() const {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    return !isGuest() && project && !project->archivedAt && _config && _config->state();
}

// An item in none of the loaded sections counts as in the backlog. The move code relies on this to
// get a section for any id.
QString BacklogPane::sectionOf(const QString &itemId) const { return _sectionOfItem.value(itemId, kBacklogSectionId); }

QString BacklogPane::sectionName(const BacklogSection &section) const {
    return section.sprint ? section.sprint->name : AppLocalizations::of(this).workBacklogSectionBacklog();
}

// Builds one section from its totals and as many pages as were asked for. It returns nothing in
// two cases that the caller must tell apart: `error` is set when a page failed, and otherwise no
// page has arrived yet.
std::optional<BacklogSection> BacklogPane::readSection(const std::optional<Sprint> &sprint,
                                                       const BacklogSectionQuery &query, std::exception_ptr &error) {
    const QString id = sprint ? sprint->id : kBacklogSectionId;
    BacklogSection section;
    section.sprint = sprint;
    const auto totals = held<WorkRecordController<WorkSectionTotals>>(QStringLiteral("totals:") + providerKeyString(query),
                                                                      backlogSectionTotalsProvider(query));
    if (totals && totals->state()) {
        section.totals = *totals->state();
        // The last totals are kept by section, so a header does not lose its numbers while a new
        // query's controller is still loading.
        _totalsCache.insert(id, *section.totals);
    } else if (_totalsCache.contains(id)) {
        section.totals = _totalsCache.value(id);
    }
    QList<QList<WorkItemSummary>> pages;
    BacklogSectionQuery page = query;
    const QList<QList<WorkItemSummary>> cached = _pageCache.value(id);
    for (int i = 0; i < _wantedPages.value(id, 1); ++i) {
        const auto controller =
            held<BacklogPageController>(QStringLiteral("page:") + providerKeyString(page), backlogSectionPageProvider(page));
        // One failed page gives up the whole section, even if earlier pages are there, and the
        // pane shows the error in place of the list.
        if (controller && controller->error()) {
            error = controller->error();
            return std::nullopt;
        }
        QList<WorkItemSummary> items;
        // A page is keyed by the last item of the page before, so a change there asks for a new
        // controller that has nothing yet. The cached page fills the gap and the rows stay on
        // screen. With neither, the chain stops, since the next page's start is not known.
        if (controller && controller->loaded()) items = controller->state();
        else if (i < cached.size()) items = cached[i];
        else break;
        pages.append(items);
        // A page that is not full is the last one. This check also comes before items.last(),
        // which must not be called on an empty page.
        if (items.size() < kBacklogPageSize) break;
        page.after = std::pair{items.last().id, items.last().rank};
    }
    if (pages.isEmpty()) return std::nullopt;
    _pageCache.insert(id, pages);
    // Pages are read separately, so while an item moves it can be in two of them at once. The
    // first place wins; a second row with the same id would break the lookups by id.
    QSet<QString> seen;
    for (const auto &p : pages)
        for (const WorkItemSummary &item : p)
            if (!seen.contains(item.id)) {
                seen.insert(item.id);
                section.items.append(item);
            }
    section.items = byPendingRanks(std::move(section.items), _pendingRanks);
    return section;
}

// Forgets how many pages each section wanted along with the cached rows and totals. They belong to
// one filter; kept under another, they would show items that do not match it.
void BacklogPane::resetPaging() {
    _wantedPages.clear();
    _pageCache.clear();
    _totalsCache.clear();
}

// Reads the whole state again and gives the view one complete data set; nothing is patched in
// place. _rebuilding turns nested calls away, so each early return has to set it back to false, or
// the pane would never draw again.
void BacklogPane::rebuild() {
    if (_rebuilding) return;
    _rebuilding = true;
    const AppLocalizations l = AppLocalizations::of(this);
    const WorkFilter filter = _viewState->state().filter;
    // Done before any section is read, so a new filter starts again from one page and no row of
    // the old filter can fill a gap.
    if (!(filter == _pagingFilter)) {
        _pagingFilter = filter;
        resetPaging();
    }
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const bool edit = canEdit();
    const bool phone = projects::workListIsPhone(window()->width());
    _phone = phone;
    // On a phone neither the selection toggle nor the New item button.
    _select->setProperty(projects::kWorkBarHidden, !edit || phone);
    _select->setChecked(_selectionMode || !_selected.isEmpty());
    _select->setText((_selectionMode || !_selected.isEmpty() ? QStringLiteral("☑ ") + l.workBacklogSelectDone()
                                                            : QStringLiteral("☑ ") + l.workBacklogSelect()));
    // "☑" is a single UTF-16 unit and the space after it is another, so mid(2) leaves just the
    // words.
    _select->setToolTip(_select->text().mid(2));
    _select->setAccessibleName(_select->toolTip());  // without the drawn "☑"
    _new->setProperty(projects::kWorkBarHidden, (project && project->archivedAt) || phone);
    _new->setEnabled(edit);
    // Called after both hidden marks are set, so the bar is laid out with their new values.
    _bar->relayout();
    // The sprints decide which sections exist, so nothing can be laid out before they load. An
    // empty message stands in until then.
    if (!_sprints || !_sprints->loaded()) {
        _message->setText(QString());
        _body->setCurrentWidget(_message);
        _rebuilding = false;
        return;
    }
    // Starts a new list of the controllers in use; held() fills it while the sections are read,
    // and those missing from it are dropped afterwards.
    _used.clear();
    _includeClosed = backlogShowsClosed(filter);
    std::optional<WorkDate> today;
    // The date is part of the query and so of the provider keys. It is set just for filters that
    // use dates; otherwise the change of day at midnight would open new controllers for the same
    // items.
    if (workFilterUsesDates(filter)) {
        const QDate d = QDate::currentDate();
        today = WorkDate{d.year(), d.month(), d.day()};
    }
    QList<BacklogSection> sections;
    std::exception_ptr error;
    bool missing = false;
    QList<std::optional<Sprint>> order;
    for (const Sprint &s : backlogSprints(_sprints->state())) order.append(s);
    // The empty entry stands for the backlog and must stay last: loading by scrolling looks at the
    // last section alone.
    order.append(std::nullopt);
    for (const std::optional<Sprint> &sprint : order) {
        const WorkSection section = sprint ? WorkSection(WorkSprintSection{sprint->id})
                                           : WorkSection(WorkBacklogSection{_includeClosed});
        BacklogSectionQuery query{_projectId, filter, section, std::nullopt, kBacklogPageSize, today};
        std::optional<BacklogSection> read = readSection(sprint, query, error);
        if (error) break;
        // A section not read yet is shown empty under its own header, so one slow sprint does not
        // hold up the others.
        if (!read) {
            missing = true;
            BacklogSection empty;
            empty.sprint = sprint;
            read = empty;
        }
        sections.append(*read);
    }
    // Controllers no section read this time go.
    for (auto it = _held.begin(); it != _held.end();) it = _used.contains(it.key()) ? std::next(it) : _held.erase(it);
    if (error) {
        _sections.clear();
        _sectionOfItem.clear();
        // An exception that is not a WorkError is shown with the text of itemNotFound, since the
        // message needs some code to work from.
        _message->setText(workErrorText(l, WorkError::from(error).value_or(WorkError(WorkErrorCode::itemNotFound))));
        _body->setCurrentWidget(_message);
        _rebuilding = false;
        return;
    }
    // Blank only before the first complete reading. Later, with sections already on screen, a
    // missing one is drawn empty instead of hiding the whole list.
    if (missing && _sections.isEmpty()) {
        _body->setCurrentWidget(_message);
        _message->setText(QString());
        _rebuilding = false;
        return;
    }
    _sections = sections;
    _sectionOfItem.clear();
    for (const BacklogSection &s : _sections)
        for (const WorkItemSummary &item : s.items) _sectionOfItem.insert(item.id, s.id());
    // Selected items that are in none of the loaded rows any more leave the selection. Otherwise
    // the count would include items that a move can no longer reach, as selectedItems() walks the
    // sections.
    for (auto it = _selected.begin(); it != _selected.end();)
        it = _sectionOfItem.contains(*it) ? std::next(it) : _selected.erase(it);

    BacklogViewData data;
    data.sections = _sections;
    data.projectKey = project ? project->key : QString();
    data.config = config;
    data.estimateScale = project ? project->estimateScale : EstimateScale::none;
    if (const QStringList &columns = _viewState->state().layout.columns; !columns.isEmpty()) data.columns = columns;
    data.sprints = _sprints->state();
    if (_releases) data.releases = _releases->state();
    if (_activity) data.activity = _activity->state();
    {
        const AppDirectory apps = _container.read(appsProvider);
        for (auto it = apps.apps.constBegin(); it != apps.apps.constEnd(); ++it) data.agentNames.insert(it.key(), it->name);
    }
    if (_members && _members->state().value) data.members = *_members->state().value;
    if (_git) data.git = _git->state();
    if (_notSent) data.notSent = _notSent->itemIds();
    // This date is for drawing and is set whatever the filter says; it is in no query, so a new
    // day causes no new reading by itself.
    const QDate d = QDate::currentDate();
    data.today = WorkDate{d.year(), d.month(), d.day()};
    data.canEdit = edit;
    data.selecting = _selectionMode || !_selected.isEmpty();
    data.selected = _selected;
    data.offline = offline();
    data.filtered = !filter.isEmpty();
    data.phone = phone;
    const bool guest = isGuest();
    const bool archived = project && project->archivedAt;
    const bool planning = isProjectAdmin() && !archived && !guest;
    // At most one sprint should run at a time: a planned sprint can be started while none is
    // active, and otherwise its header gets startBlocked instead of start.
    const bool anyActive = activeSprintOf(_sprints->state()).has_value();
    const bool points = project && project->estimateScale != EstimateScale::none;
    for (const BacklogSection &s : _sections) {
        BacklogHeaderActions a;
        // On a phone a section adds from the add row at its end, not from its header.
        const bool adds = !archived && !(guest && s.sprint);
        a.add = adds && !phone;
        if (adds && phone) data.addRows.insert(s.id());
        if (!s.sprint) {
            // Hidden while a sprint is being created, so a second click cannot make two.
            a.createSprint = edit && !_creatingSprint;
        } else {
            const bool planned = s.sprint->state == SprintState::planned;
            a.start = planning && planned && !anyActive;
            a.startBlocked = planning && planned && anyActive;
            a.complete = planning && s.sprint->state == SprintState::active;
            // The velocity the sprint headers show.
            const BacklogVelocity v = _velocity ? _velocity->state() : BacklogVelocity{};
            // The headers show text in two cases: a connection is needed and nothing is cached, or
            // a velocity with at least one sprint is known. In the latter the average is in points
            // if the project has an estimate scale, and in items if not. A stale value says so in
            // its tip.
            if (v.kind == BacklogVelocity::needsConnection) {
                data.velocity.insert(s.id(), l.workBacklogVelocityNeedsConnection());
            } else if (v.kind == BacklogVelocity::known && v.velocity && !v.velocity->sprints.isEmpty()) {
                const double average = backlogVelocityAverage(*v.velocity, points);
                data.velocity.insert(s.id(), points ? l.workBacklogVelocityPoints(average)
                                                    : l.workBacklogVelocityItems(average));
                data.velocityTip.insert(s.id(), v.stale ? l.workBacklogVelocityStale()
                                                        : l.workBacklogVelocityHint(int(v.velocity->sprints.size())));
            }
        }
        data.actions.insert(s.id(), a);
    }
    _view->setData(std::move(data));
    _body->setCurrentWidget(_view);
    const bool selecting = edit && (_selectionMode || !_selected.isEmpty());
    _selectionBar->setVisible(selecting);
    _selectedCount->setText(l.workBacklogSelectedCount(int(_selected.size())));
    _selectionMove->setEnabled(!_selected.isEmpty());
    // _selected is a hash set without an order, so the ids are collected by walking the sections.
    // The agent request gets them as they stand on screen.
    QStringList selectedIds;
    for (const BacklogSection &section : _sections)
        for (const WorkItemSummary &item : section.items)
            if (_selected.contains(item.id)) selectedIds << item.id;
    _selectionAgent->setItemIds(selectedIds);
    _rebuilding = false;
    traceLater();
}

void BacklogPane::more(const QString &sectionId) {
    for (const BacklogSection &s : _sections) {
        if (s.id() != sectionId || !s.hasMore()) continue;
        // Asks for one page more than the full pages now loaded: with two full pages, 2 + 1 = 3.
        // Repeated calls before the third arrives work out 3 again and change nothing, so
        // scrolling cannot run ahead of the loading.
        const int wanted = int(s.items.size()) / kBacklogPageSize + 1;
        if (_wantedPages.value(sectionId, 1) < wanted) {
            _wantedPages.insert(sectionId, wanted);
            rebuild();
        }
    }
}

// Gives the selection in the order of the sections and their rows, not in the order of selecting,
// so several items keep their relative order when they are moved together.
QList<WorkItemSummary> BacklogPane::selectedItems() const {
    QList<WorkItemSummary> out;
    for (const BacklogSection &s : _sections)
        for (const WorkItemSummary &item : s.items)
            if (_selected.contains(item.id)) out.append(item);
    return out;
}

void BacklogPane::clearSelection() {
    _selected.clear();
    _selectionMode = false;
    rebuild();
}

void BacklogPane::toggle(const QString &itemId) {
    // QSet::remove() tells whether the id was there, so the id is inserted just when there was
    // nothing to remove. The item also becomes the start of the next Shift range.
    if (!_selected.remove(itemId)) _selected.insert(itemId);
    _anchor = itemId;
    _view->setCursor(itemId, false);
    rebuild();
}

void BacklogPane::overlayItemChanged(const QString &itemId) {
    // The overlay can move to an item this pane has not loaded; the cursor then stays where it
    // was.
    if (itemId.isEmpty() || !_sectionOfItem.contains(itemId)) return;
    _view->setCursor(itemId);
}

void BacklogPane::tapCell(const QString &itemId, const QString &column, const QRect &cell) {
    const bool selecting = _selectionMode || !_selected.isEmpty();
    // While selecting, or without edit rights, a cell acts like the rest of its row. No modifiers
    // are passed on, so this path neither extends a range nor starts a selection.
    if (!canEdit() || selecting) return tap(itemId, Qt::NoModifier);
    _anchor = itemId;
    _view->setCursor(itemId, false);
    _view->setFocus();
    // The picker opens at the cell.
    const std::optional<WorkItemSummary> item = itemOf(itemId);
    if (!item) return;
    if (column == QLatin1String("status")) return pickStatus(*item, cell.bottomLeft());
    if (column == QLatin1String("assignee")) return pickAssignee(*item, cell.bottomLeft());
    // Whatever is neither status nor assignee is treated as priority. Another tappable column
    // needs its own case above this line.
    pickPriority(itemId, cell);
}

void BacklogPane::tap(const QString &itemId, Qt::KeyboardModifiers modifiers) {
    const bool edit = canEdit();
    const QList<WorkItemSummary> items = _view->itemsInOrder();
    // Selects from the anchor to the tapped row, both included and in either direction. With rows
    // a, b, c, d and the anchor at b, a Shift tap on d adds b, c and d. The anchor stays, so
    // another Shift tap measures from b again. If the anchor is no longer listed, the tap goes on
    // as a plain one.
    if (edit && (modifiers & Qt::ShiftModifier) && _anchor) {
        int from = -1, to = -1;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].id == *_anchor) from = i;
            if (items[i].id == itemId) to = i;
        }
        if (from >= 0 && to >= 0) {
            for (int i = std::min(from, to); i <= std::max(from, to); ++i) _selected.insert(items[i].id);
            _view->setCursor(itemId, false);
            return rebuild();
        }
    }
    const bool selecting = _selectionMode || !_selected.isEmpty();
    if (!edit || (!selecting && !(modifiers & Qt::ControlModifier))) {
        // With edit rights this branch is reached with nothing selected, so there is something to
        // clear only when the rights were lost while items were selected.
        if (!_selected.isEmpty()) {
            _selected.clear();
            rebuild();
        }
        _anchor = itemId;
        _view->setCursor(itemId, false);
        _view->setFocus();
        return open(itemId);
    }
    toggle(itemId);
}

void BacklogPane::open(const QString &itemId) {
    if (const std::shared_ptr<ItemOpener> opener = _container.read(itemOpenerProvider))
        opener->open(_view, itemId, _channelId);
}

void BacklogPane::toastError(const std::exception_ptr &error) {
    toastWorkError(this, error, _config ? _config->state() : std::nullopt);
}

// --- moves ----------------------------------------------------------------------------------

void BacklogPane::reorder(int oldIndex, int newIndex) {
    const QList<BacklogEntry> entries = _view->entries();
    if (oldIndex < 0 || oldIndex >= entries.size() || entries[oldIndex].kind != BacklogEntry::itemEntry || !canEdit()) return;
    // Copied out of the view, because the move ends in a rebuild that replaces the view's data.
    const WorkItemSummary dragged = *_view->itemAt(entries[oldIndex]);
    QList<WorkItemSummary> moving{dragged};
    // Dragging one of several selected items moves them all. Dragging an item outside the
    // selection moves that one and leaves the selection as it is.
    if (_selected.contains(dragged.id) && _selected.size() > 1) moving = selectedItems();
    QSet<QString> movingIds;
    for (const WorkItemSummary &m : moving) movingIds.insert(m.id);
    // newIndex counts the entries without the dragged one, so that one is taken out before the
    // index is used. The other moving items are still in the list and are skipped by the counting
    // below.
    QList<BacklogEntry> rest = entries;
    rest.removeAt(oldIndex);
    if (newIndex <= 0 || newIndex > rest.size()) return;  // above the first header
    // The entry above the gap decides the section, so a drop right under a header lands in that
    // header's section. Index 0 has no entry above it and was turned away before.
    const BacklogEntry above = rest[newIndex - 1];
    const BacklogSection &section = _sections[above.section];
    // Positions count just the items that stay. With a, b, c, d and a dropped under c, the items
    // before c give 1 (b), and c itself adds 1, so a goes to position 2 of b, c, d. Counting a as
    // well would put it one row too low.
    auto nonMovingBefore = [&](int count) {
        int n = 0;
        for (int i = 0; i < count && i < section.items.size(); ++i) n += movingIds.contains(section.items[i].id) ? 0 : 1;
        return n;
    };
    int position = 0;
    switch (above.kind) {
        case BacklogEntry::addEntry:
        // Below the "more" or add row means after the loaded items; drop() then looks up what
        // follows them if the section has more.
        case BacklogEntry::moreEntry: position = nonMovingBefore(int(section.items.size())); break;
        case BacklogEntry::itemEntry:
            position = nonMovingBefore(above.item) + (movingIds.contains(section.items[above.item].id) ? 0 : 1);
            break;
        case BacklogEntry::headerEntry:
        case BacklogEntry::emptyEntry: position = 0; break;
    }
    drop(moving, section, position);
}

void BacklogPane::drop(const QList<WorkItemSummary> &moving, const BacklogSection &section, int position) {
    const AppLocalizations l = AppLocalizations::of(this);
    QSet<QString> movingIds;
    for (const WorkItemSummary &m : moving) movingIds.insert(m.id);
    // The number of staying items is the highest position within the loaded rows. A drop there
    // needs to know the next item, if there is one that is not loaded.
    int nonMoving = 0;
    for (const WorkItemSummary &item : section.items) nonMoving += movingIds.contains(item.id) ? 0 : 1;
    QPointer<BacklogPane> self(this);
    auto plan = [self, moving](const BacklogSection &target, int at) {
        BacklogMove move;
        // planBacklogMove() throws when it can make no rank from the neighbours it is given. The
        // user is told, and nothing has been written yet.
        try {
            move = planBacklogMove(at, moving, [self](const QString &id) { return self->sectionOf(id); }, target);
        } catch (const RankException &) {
            showToast(self, AppLocalizations::of(self).workErrorRankInvalid());
            return;
        }
        self->apply(move);
    };
    // At the end of a partly loaded section: the first unloaded item bounds the new ranks.
    if (section.hasMore() && !section.items.isEmpty() && position >= nonMoving) {
        // Starts right after the last loaded item, under the same filter and the same choice about
        // closed items that the visible pages were read with.
        BacklogSectionQuery query{_projectId, _pagingFilter, section.workSection(_includeClosed),
                                  std::pair{section.items.last().id, section.items.last().rank}, kBacklogPageSize,
                                  std::nullopt};
        // Some of the next items may be moving themselves. Reading one more than the number that
        // move finds a staying one if it exists: with 2 moving, at least 1 of 3 stays.
        runNextItem(_alive, _container.read(workItemRepositoryProvider), query, int(moving.size()) + 1,
                    [self, section, movingIds, plan, position](QList<WorkItemSummary> next) {
                        // The first staying item is added to a copy of the section as the lower
                        // neighbour, and the position stays the same. With 3 loaded and position
                        // 3, the moved items go between the third and the added fourth. If none is
                        // found, the section is planned as loaded.
                        BacklogSection target = section;
                        for (const WorkItemSummary &item : next)
                            if (!movingIds.contains(item.id)) {
                                target.items.append(item);
                                break;
                            }
                        plan(target, position);
                    });
        Q_UNUSED(l);
        return;
    }
    plan(section, position);
}

// Carries out a planned move and shows its order before the reply. `done` gets false when nothing
// was written or a write failed, and true otherwise, so a caller can tie its message and cleanup
// to success.
void BacklogPane::apply(const BacklogMove &given, std::function<void(bool)> done) {
    const AppLocalizations l = AppLocalizations::of(this);
    BacklogMove move = given;
    if (move.isEmpty()) {
        if (done) done(false);
        return;
    }
    if (offline() && !move.rankChanges.isEmpty()) {
        // The order is an online write; the sprint changes still go through the outbox.
        move.rankChanges.clear();
        showToast(this, l.workBacklogOrderNeedsConnection(), std::nullopt,
                  QStringLiteral("work-backlog-order-offline"));
        // A move that was purely a matter of order has nothing left to send offline. The toast has
        // already given the reason.
        if (move.sprintChanges.isEmpty()) {
            if (done) done(false);
            return;
        }
    }
    // The new ranks take effect in the rebuild right away, and the rows stay where they were
    // dropped while the write runs.
    for (const WorkRankChange &c : move.rankChanges) _pendingRanks.insert(c.id, c.rank);
    rebuild();
    QPointer<BacklogPane> self(this);
    runApply(_alive, _container.read(workItemRepositoryProvider), move, [self, move, done](std::exception_ptr error) {
        // A pending rank is removed only if it is still the one from this move. If the same item
        // was dragged again in the meantime, the newer rank belongs to the later move and must
        // stay until that one ends. On failure, the rebuild puts the rows back by their stored
        // ranks.
        for (const WorkRankChange &c : move.rankChanges)
            if (self->_pendingRanks.value(c.id) == c.rank) self->_pendingRanks.remove(c.id);
        self->rebuild();
        if (error) self->toastError(error);
        if (done) done(!error);
    });
}

void BacklogPane::moveVia(const QPoint &globalPos, const QList<WorkItemSummary> &items, bool selection) {
    if (items.isEmpty()) return;
    const AppLocalizations l = AppLocalizations::of(this);
    // If the items come from a single section, that section is left out of the menu. If they come
    // from several, each section is offered, and items already in the chosen one are skipped.
    QSet<QString> from;
    for (const WorkItemSummary &item : items) from.insert(sectionOf(item.id));
    const std::optional<QString> current = from.size() == 1 ? std::optional<QString>(*from.begin()) : std::nullopt;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-backlog-move-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BacklogPane> self(this);
    for (const BacklogSection &section : _sections) {
        if (section.id() == current) continue;
        const bool active = section.sprint && section.sprint->state == SprintState::active;
        // The ampersand marks a shortcut letter in a QMenu, so it is doubled: "R&D" is passed as
        // "R&&D" and shows as "R&D".
        QString label = active ? l.workBacklogMoveToActive(isolatedName(section.sprint->name)) : sectionName(section);
        QAction *a = menu->addAction((section.sprint ? (active ? QStringLiteral("▶  ") : QStringLiteral("◷  "))
                                                     : QStringLiteral("▭  ")) +
                                     label.replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setObjectName(QStringLiteral("work-backlog-move-to-") + section.id());
        // A copy, because a rebuild while the menu is open replaces _sections and would leave a
        // reference dangling.
        const BacklogSection target = section;
        connect(a, &QAction::triggered, this, [self, items, target, selection] {
            BacklogMove move;
            for (const WorkItemSummary &item : items)
                if (self->sectionOf(item.id) != target.id())
                    move.sprintChanges.append(
                        {item.id, target.sprint ? std::optional<QString>(target.sprint->id) : std::nullopt});
            // Counts the items that really change section. With three selected and one already in
            // the target, the message says 2. The ranks are left alone, so a move by menu also
            // works offline.
            const int count = int(move.sprintChanges.size());
            const QString name = self->sectionName(target);
            self->apply(move, [self, count, name, selection](bool ok) {
                if (!ok) return;
                showToast(self, AppLocalizations::of(self).workBacklogMovedTo(count, name), std::nullopt,
                          QStringLiteral("work-backlog-moved"));
                // The selection is cleared after success; when the move fails it remains, so it
                // can be tried again.
                if (selection) self->clearSelection();
            });
        });
    }
    menu->popup(globalPos);
    Q_EMIT menuShown(menu);
    projects::traceMenuLater(menu, QStringLiteral("work-backlog-move-menu"));
}

// --- sprints and items ----------------------------------------------------------------------

void BacklogPane::headerAction(const QString &sectionId, const QString &action) {
    // The backlog's id is not a sprint's, so it becomes "no sprint" in the new item's preset.
    // Adding comes before the offline check below, which stops starting and completing a sprint.
    if (action == QStringLiteral("add")) return create(sectionId == kBacklogSectionId ? std::nullopt
                                                                                      : std::optional<QString>(sectionId));
    if (action == QStringLiteral("create-sprint")) return createSprint();
    if (offline()) return;
    // The section id is the sprint's id here. Any action other than "start" completes the sprint,
    // so a new header action must be handled before this call.
    runPlanning(_container.read(planningActionsProvider), QPointer<QWidget>(this), sectionId,
                action == QStringLiteral("start"));
}

void BacklogPane::createSprint() {
    if (_creatingSprint || offline()) return;
    // Set before the rebuild so that the button disappears at once, and reset in the callback on
    // success and failure alike.
    _creatingSprint = true;
    rebuild();
    QPointer<BacklogPane> self(this);
    runCreateSprint(_alive, _container.read(planningRepositoryProvider), _projectId,
                    [self](std::optional<Sprint> sprint, std::exception_ptr error) {
                        self->_creatingSprint = false;
                        if (sprint)
                            showToast(self, AppLocalizations::of(self).workBacklogSprintCreated(isolatedName(sprint->name)),
                                      std::nullopt, QStringLiteral("work-backlog-sprint-created"));
                        else self->toastError(error);
                        self->rebuild();
                    });
}

void BacklogPane::create(const std::optional<QString> &sprintId) {
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    if (!config || !project || project->archivedAt || isGuest()) return;
    WorkCreatePreset preset;
    preset.sprintId = sprintId;
    QPointer<BacklogPane> self(this);
    QDialog *dialog = showWorkCreate(this, _container, _projectId, preset, [self](std::optional<WorkCreated> created) {
        // The dialog may outlive the pane, and it reports nothing when no item was created; both
        // cases end here.
        if (!self || !created) return;
        self->_view->setCursor(created->id);
        showWorkCreatedToast(self, *created, [self](const QString &id) {
            if (self) self->open(id);
        });
        self->_view->setFocus();
    });
    Q_EMIT menuShown(dialog);
}

void BacklogPane::command(const QString &key) {
    // The checks below go from the least to the most demanding: C, / and Esc need no row, Enter
    // needs the cursor, and E, S and A also need edit rights.
    const std::optional<QString> cursor = _view->cursor();
    if (key == QStringLiteral("C")) return create(std::nullopt);
    if (key == QStringLiteral("/")) return _bar->focusSearch();
    if (key == QStringLiteral("Esc")) {
        // Esc works in two steps: the first ends the selection, the next one takes the cursor
        // away.
        if (_selectionMode || !_selected.isEmpty()) return clearSelection();
        return _view->setCursor(std::nullopt);
    }
    // An open item overlay gets the key first; the row under the cursor is used only if the
    // overlay does not take it.
    if (canEdit() && offerWorkCommandToOverlay(_view, key)) return;
    if (!cursor) return;
    if (key == QStringLiteral("Enter")) return open(*cursor);
    if (!canEdit()) return;
    const std::optional<WorkItemSummary> item = itemOf(*cursor);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    if (!item) return;
    if (key == QStringLiteral("E")) {
        Q_EMIT menuShown(editWorkItemTitle(this, _container, *item, config));
        return;
    }
    // A key press has no click position, so the menus open at the middle of the cursor's row, in
    // screen coordinates.
    const QPoint row = _view->viewport()->mapToGlobal(_view->keyRect(QStringLiteral("work-backlog-row-") + item->id).center());
    if (key == QStringLiteral("S")) return pickStatus(*item, row);
    if (key == QStringLiteral("A")) return pickAssignee(*item, row);
}

void BacklogPane::pickStatus(const WorkItemSummary &item, const QPoint &at) {
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    if (!config) return;
    const WorkflowRules rules(*config, _project ? _project->state() : std::nullopt);
    // The options depend on the item, the workflow rules and whether the user is a project admin.
    // With none there is no menu at all, instead of an empty one.
    const QList<StatusOption> options = rules.statusOptions(item, false, isProjectAdmin());
    if (options.isEmpty()) return;
    QPointer<BacklogPane> self(this);
    // The id is copied because `item` is a reference and the choice comes after this function has
    // returned.
    const QString id = item.id;
    Q_EMIT menuShown(showWorkStatusMenu(this, options, at, [self, id](const StatusOption &option) {
        if (!self) return;
        // A status that needs fields is set on the item, where they are filled in.
        if (const auto *needs = std::get_if<TransitionNeedsFields>(&option.check); needs && !needs->fields.isEmpty())
            return self->open(id);
        WorkRow values = Json::object();
        values["status_id"] = option.status.id.toStdString();
        self->patchItem(id, values);
    }));
}

void BacklogPane::pickAssignee(const WorkItemSummary &item, const QPoint &at) {
    QPointer<BacklogPane> self(this);
    const QString id = item.id;
    Q_EMIT menuShown(projects::showWorkAssigneeMenu(this, _container, item, _channelId, at, [self, id](const WorkRow &patch) {
        if (self) self->patchItem(id, patch);
    }));
}

// The common end of the status, assignee and priority pickers. Failures become a toast worded with
// the configuration as it was when the change was sent; success needs no step here.
void BacklogPane::patchItem(const QString &itemId, const WorkRow &values) {
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    QPointer<BacklogPane> self(this);
    patchWorkItem(this, _container.read(workItemRepositoryProvider), itemId, values, [self, config](std::exception_ptr error) {
        if (error && self) toastWorkError(self, error, config);
    });
}

void BacklogPane::pickPriority(const QString &itemId, const QRect &cell) {
    QPointer<BacklogPane> self(this);
    const QString id = itemId;
    const std::optional<WorkItemSummary> item = itemOf(itemId);
    // If the item is no longer listed, the menu still opens, just without a current priority.
    const std::optional<WorkPriority> current = item ? std::optional(item->priority) : std::nullopt;
    QMenu *menu = projects::showWorkPriorityMenu(this, cell, current, [self, id](WorkPriority priority) {
        if (!self) return;
        WorkRow values = Json::object();
        values["priority"] = wireName(priority).toStdString();
        self->patchItem(id, values);
    });
    projects::traceMenuLater(menu, QStringLiteral("work-backlog-cell-menu"));
    Q_EMIT menuShown(menu);
}

void BacklogPane::showRowMenu(const QString &itemId, const QRect &cell) {
    const std::optional<WorkItemSummary> item = itemOf(itemId);
    if (!item) return;
    const AppLocalizations l = AppLocalizations::of(this);
    QPointer<BacklogPane> self(this);
    const QString id = itemId;
    // The menu works on a copy of the item as it was when the menu opened, since a rebuild may
    // replace the view's rows in the meantime. Moving reads the item again by id and does nothing
    // if it has left the list.
    const WorkItemSummary shown = *item;
    projects::WorkListRowMenuActions actions;
    actions.open = [self, id] {
        if (self) self->tap(id, Qt::NoModifier);
    };
    // Guests and archived projects only open; the pickers open where the menu button is.
    if (canEdit()) {
        actions.editTitle = [self, shown] {
            if (self && self->_config)
                Q_EMIT self->menuShown(editWorkItemTitle(self, self->_container, shown, self->_config->state()));
        };
        actions.assign = [self, shown, cell] {
            if (self) self->pickAssignee(shown, cell.bottomLeft());
        };
        actions.status = [self, shown, cell] {
            if (self) self->pickStatus(shown, cell.bottomLeft());
        };
        actions.priority = [self, id, cell] {
            if (self) self->pickPriority(id, cell);
        };
        actions.more.append({QStringLiteral("move"), l.workBacklogMoveTo(), [self, id, cell] {
                                 if (!self) return;
                                 // A selected item moves the whole selection.
                                 if (self->_selected.contains(id))
                                     return self->moveVia(cell.bottomLeft(), self->selectedItems(), true);
                                 if (const std::optional<WorkItemSummary> moving = self->itemOf(id))
                                     self->moveVia(cell.bottomLeft(), {*moving}, false);
                             }});
    }
    _view->setCursor(itemId, false);
    QMenu *menu = projects::showWorkListRowMenu(this, cell, actions);
    projects::traceMenuLater(menu, QStringLiteral("work-backlog-row-menu"));
    Q_EMIT menuShown(menu);
}

// Looks just among the rows the view holds, so an item on a page not loaded yet gives nothing.
// Callers have to allow for that.
std::optional<WorkItemSummary> BacklogPane::itemOf(const QString &itemId) const {
    for (const WorkItemSummary &i : _view->itemsInOrder())
        if (i.id == itemId) return i;
    return std::nullopt;
}

void BacklogPane::traceLater() {
    if (!projects::projectsTraceOn()) return;
    projects::traceKeyedLater(this, QStringLiteral("work-backlog"));
    QPointer<BacklogPane> self(this);
    QTimer::singleShot(60, this, [self] {
        // The delay gives the layout time to settle. By then the pane may be gone, hidden or
        // showing a message, and the rectangles would describe rows that are not on screen.
        if (!self || !self->isVisible() || self->_body->currentWidget() != self->_view) return;
        QJsonObject keys;
        for (const auto &[key, rect] : self->_view->keyRects()) {
            const QPoint at = self->_view->viewport()->mapToGlobal(rect.topLeft());
            // Each key maps to x, y, width, height, a fixed true and the row's text, with x and y
            // in screen coordinates.
            keys.insert(key, QJsonArray{at.x(), at.y(), rect.width(), rect.height(), true, self->_view->keyText(key)});
        }
        projects::traceKeysNow(QStringLiteral("work-backlog-rows"), keys);
    });
}

// --- the tab --------------------------------------------------------------------------------

BacklogTab::BacklogTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("work-backlog-tab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(_projectId),
        [this](const std::shared_ptr<WorkProjectController> &c) {
            _project = c;
            // The connection to the previous project controller is cut first, so it can no longer
            // switch the tab's content.
            disconnect(_changed);
            if (c) _changed = connect(c.get(), &ControllerBase::changed, this, [this] { update(); });
            update();
        },
        true));
}

// Keeps exactly one of the two children. It runs on each project change but acts only when the
// kind must change, so other edits leave the pane with its selection and loaded pages.
void BacklogTab::update() {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    // While the project loads, the backlog; a project without sprints has the List tab.
    const bool list = project && !project->sprintsEnabled;
    if (list && !_list) {
        // The old child goes before the new one is made; deleting the pane also releases its feed
        // and drops its late replies. On the first run the pointer is null, and delete does
        // nothing.
        delete _pane;
        _pane = nullptr;
        _list = new projects::WorkListTab(_container, _channelId, _projectId, this);
        layout()->addWidget(_list);
    } else if (!list && !_pane) {
        delete _list;
        _list = nullptr;
        _pane = new BacklogPane(_container, _channelId, _projectId, this);
        layout()->addWidget(_pane);
    }
}

void registerBacklogTabScreen() {
    // Maps the backlog tab to its widget. The new BacklogTab is handed to `parent`, which owns and
    // deletes it as Qt parents do.
    projects::registerProjectTabScreen(
        projects::ChannelTab::backlog,
        [](ProviderContainer &container, const QString &conversationId, const QString &projectId,
           QWidget *parent) -> QWidget * { return new BacklogTab(container, conversationId, projectId, parent); });
}

}  // namespace vantery::work_views
