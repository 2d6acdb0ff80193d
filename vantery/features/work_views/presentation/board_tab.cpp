/*
 * Shows a project's work items as a board of status columns and optional lanes, and turns drops,
 * menus and keys into writes. Changes of the project, its configuration, sprints or view state go
 * through watchItems(), which picks the item query, and end in rebuild(), which computes the model
 * afresh and hands it to the view. User changes are drawn first from _pendingStatuses and
 * _pendingRanks, laid over the delivered list, and then written; the write's answer or a newer
 * list clears them. _model is empty while a message page is shown, and the handlers that need
 * cards or columns test for that.
 */
#include "vantery/features/work_views/presentation/board_tab.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>
#include <QtGui/QActionGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/work/rank_plan.h"
#include "vantery/core/models/work/work_rank.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/projects/domain/project_templates.h"
#include "vantery/features/projects/presentation/channel_tab_shell.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/work_assignee_menu.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work_item/presentation/item_required_fields.h"
#include "vantery/features/work_item/presentation/work_create_form.h"
#include "vantery/features/work_transfer/presentation/work_transfer_menu.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_views {

using namespace vantery::work;

// The unit separator 0x1f keeps the two parts of the key apart. A query without a cut-off ends in
// an empty part, so it gets another controller than the same items query with one.
QString providerKeyString(const WorkBoardQuery &query) {
    return providerKeyString(query.itemsQuery) + QChar(0x1f) +
           (query.closedSince ? QString::number(*query.closedSince) : QString());
}

// With a cut-off the repository watches the board's own list, otherwise the plain filtered list.
// The watch is chosen once here, so another cut-off needs another controller, which the provider
// key brings about.
WorkBoardItemsController::WorkBoardItemsController(const WorkItemRepository &repository, const WorkBoardQuery &query)
    : _watch(query.closedSince
                 ? repository.watchBoardItems(query.itemsQuery.scopeId, query.itemsQuery.filter, *query.closedSince)
                 : repository.watchItems(query.itemsQuery.scopeId, query.itemsQuery.filter)) {
    // The watch may already hold items when it is handed over. They are taken as generation 1 at
    // once, so the board need not wait for a first changed signal.
    if (_watch->hasItems()) {
        _loaded = true;
        ++_generation;
        setState(_watch->items());
    }
    // A delivered list clears an earlier error and raises the generation before the state is set.
    // Listeners that rebuild on that state must already read the new number, because
    // withPendingStatuses() compares it with settledOn.
    QObject::connect(_watch.get(), &WorkItemsWatch::changed, this, [this] {
        _loaded = true;
        _error = nullptr;
        ++_generation;
        setState(_watch->items());
    });
    // A failure keeps the items last delivered and publishes them again with the error set. The
    // generation stays as it was, since no newer list came, so a settled pending status is not let
    // go on account of a failure.
    QObject::connect(_watch.get(), &WorkItemsWatch::failed, this, [this] {
        _loaded = true;
        _error = _watch->error();
        setState(state());
    });
}

// A controller over a fixed list, without a watch: it counts as loaded from the start, and its
// generation stays at 1.
WorkBoardItemsController::WorkBoardItemsController(QList<WorkItemSummary> items) : _loaded(true), _generation(1) {
    setState(std::move(items));
}

const ProviderFamily<std::shared_ptr<WorkBoardItemsController>, WorkBoardQuery> workBoardItemsProvider(
    QStringLiteral("workBoardItemsProvider"), [](Ref &ref, const WorkBoardQuery &query) {
        return std::make_shared<WorkBoardItemsController>(*ref.watch(workItemRepositoryProvider), query);
    });

// Lays the not yet confirmed status changes over the list and removes from pending those that are
// done with. An entry goes when the list already shows its status, or when its write has settled
// and a later list has come. Say a write settles on generation 5: the card keeps its pending
// status while the list is still generation 5, and at generation 6 the list's own status stands,
// whatever it is.
QList<WorkItemSummary> withPendingStatuses(QList<WorkItemSummary> items, quint64 generation,
                                           QHash<QString, PendingStatus> &pending) {
    if (pending.isEmpty()) return items;
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < items.size(); ++i) index.insert(items[i].id, i);
    // erase() returns the next iterator, so the loop steps forward by hand only for entries it
    // keeps.
    for (auto it = pending.begin(); it != pending.end();) {
        const auto at = index.constFind(it.key());
        // While the write is still running settledOn is empty, so a list that arrives meanwhile
        // with the old status does not throw the card back to its old column.
        const bool newerList = it->settledOn && *it->settledOn != generation;
        const bool shown = at != index.constEnd() && items[*at].statusId == it->item.statusId;
        if (newerList || shown) {
            it = pending.erase(it);
            continue;
        }
        // An item missing from the list is not added to it. Its entry stays in pending, so it
        // applies if a later list brings the item back before the entry is dropped.
        if (at != index.constEnd()) items[*at] = it->item;
        ++it;
    }
    return items;
}

// Sorts by the pending rank where there is one and by the stored rank elsewhere, as plain string
// comparison. A card stored at "m" with a pending "c" thus lands between cards ranked "b" and "d".
// With nothing pending the delivered order is left untouched.
QList<WorkItemSummary> byPendingRank(QList<WorkItemSummary> items, const QHash<QString, QString> &ranks) {
    if (ranks.isEmpty()) return items;
    std::stable_sort(items.begin(), items.end(), [&ranks](const WorkItemSummary &a, const WorkItemSummary &b) {
        const QString ra = ranks.value(a.id, a.rank), rb = ranks.value(b.id, b.rank);
        if (ra != rb) return ra < rb;
        // Equal ranks fall back to the id, so two cards of the same rank do not swap places
        // between rebuilds.
        return a.id < b.id;
    });
    return items;
}

namespace {

// These strings are compared with the swimlane held in the view's layout and with the lanes of the
// model, and they are part of the menu entries' object names. Changing one would make layouts that
// hold the old string fall back to no lanes.
const QString kAssignee = QStringLiteral("assignee");
const QString kEpic = QStringLiteral("epic");
const QString kPriority = QStringLiteral("priority");

// An unset choice and a string outside the three known ones both give the name for no lanes.
QString swimlaneName(const AppLocalizations &l, const std::optional<QString> &choice) {
    if (choice == kAssignee) return l.workCommonFieldAssignee();
    if (choice == kEpic) return l.workTypeEpic();
    if (choice == kPriority) return l.workCommonFieldPriority();
    return l.workBoardSwimlaneNone();
}

// Milliseconds times 1000: the unit is microseconds, the resolution is still one millisecond.
WorkTime nowMicros() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

// Runs the rank write and reports its end through one callback, whether the repository throws or
// returns an error in its result. The parameters are taken by value because the coroutine goes on
// after the caller has returned; the shared pointer also keeps the repository alive until the
// write has ended.
QCoro::Task<void> runRerank(QPointer<BoardTab> tab, std::shared_ptr<WorkItemRepository> repository,
                            QList<RankedItem> plan, std::function<void(std::exception_ptr)> finished) {
    std::exception_ptr error;
    try {
        auto reranking = repository->rerankMany(std::move(plan));
        const WorkRerankResult result = co_await std::move(reranking);
        error = result.error;
    } catch (...) {
        error = std::current_exception();
    }
    // The tab may have been destroyed during the wait. The callback runs only if it still exists,
    // which is why the callback in rerankInColumn() uses its pointer without a test of its own.
    if (tab) finished(error);
}

}  // namespace

// Builds the widgets first, then the view state, then the subscriptions. The order matters: the
// subscriptions lead to watchItems() and rebuild(), which use the bar, the labels, the pages and
// _viewState without checking them for null.
BoardTab::BoardTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("work-board-tab"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    // Without a current organisation the id is empty, and both the project feed and the members'
    // subscription below are left out.
    _orgId = container.read(currentOrgIdProvider).value_or(QString());
    // Others' changes of the project's items reach the board while it is shown.
    if (!_orgId.isEmpty()) {
        _feed = container.read(sync::projectFeedProvider(_orgId));
        if (_feed) _feed->watch(_projectId, this);
    }
    // The same key goes to the bar, the transfer menu and the view state followed below, so that
    // they speak of the same view of this project.
    const WorkViewKey viewKey{_projectId, WorkViewKind::board, std::nullopt};

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    _swimlane = new QToolButton(this);
    _swimlane->setObjectName(QStringLiteral("work-board-swimlane"));
    _swimlane->setText(QStringLiteral("☰"));
    _swimlane->setCheckable(true);
    _swimlane->setAutoRaise(true);
    setAccessibleRole(_swimlane, QAccessible::ButtonMenu);
    _new = projects::workViewNewItemButton(this, QStringLiteral("work-board-new"));
    // No groupings, sorts or columns: the board's columns are its statuses, its lanes the swimlane menu's.
    projects::WorkViewBarOptions options;
    options.viewKey = viewKey;
    options.keyPrefix = QStringLiteral("work-board");
    options.actions = {_swimlane, _new, workViewTransfer(container, viewKey, _channelId, this)};
    _bar = new projects::WorkViewBar(container, std::move(options), this);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 0);
    bar->addWidget(_bar);
    column->addLayout(bar);

    auto *captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(16, 0, 16, 0);
    _caption = new QLabel(this);
    _caption->setObjectName(QStringLiteral("work-board-caption"));
    _caption->setTextFormat(Qt::PlainText);
    _caption->setWordWrap(true);
    captionRow->addWidget(_caption, 1);
    _offBoardBacklog = new QPushButton(l.workBoardOpenBacklog(), this);
    _offBoardBacklog->setObjectName(QStringLiteral("work-board-off-board-backlog"));
    _offBoardBacklog->setFlat(true);
    captionRow->addWidget(_offBoardBacklog);
    column->addLayout(captionRow);

    // Two pages, of which one is shown: the message with its optional button, or the board itself.
    // rebuild() decides which.
    _body = new QStackedWidget(this);
    _message = new QWidget(_body);
    auto *message = new QVBoxLayout(_message);
    message->setContentsMargins(24, 24, 24, 24);
    message->addStretch();
    _messageTitle = new QLabel(_message);
    _messageTitle->setObjectName(QStringLiteral("work-board-message-title"));
    _messageTitle->setAlignment(Qt::AlignCenter);
    _messageTitle->setWordWrap(true);
    _messageTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = _messageTitle->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    _messageTitle->setFont(titleFont);
    _messageBody = new QLabel(_message);
    _messageBody->setAlignment(Qt::AlignCenter);
    _messageBody->setWordWrap(true);
    _messageBody->setTextFormat(Qt::PlainText);
    _messageAction = new QPushButton(_message);
    message->addWidget(_messageTitle);
    message->addSpacing(8);
    message->addWidget(_messageBody);
    message->addSpacing(16);
    message->addWidget(_messageAction, 0, Qt::AlignHCenter);
    message->addStretch();
    _view = new BoardView(_body);
    _body->addWidget(_message);
    _body->addWidget(_view);
    // Toasts go below the view's bars, never over Filter, Group and Views, nor over the
    // column headers the view paints at its top.
    ToastArea *toasts = ToastArea::around(_body);
    toasts->setTopInset(BoardView::gap + BoardView::headerHeight);
    column->addWidget(toasts, 1);

    // Asked during a drag whether a column would take the card. It puts the same question to
    // boardMoveTo() as moveToColumn() does at the drop, so what the view accepts and what is then
    // carried out follow one rule.
    _view->setAcceptsMove([this](const WorkItemSummary &item, int c) {
        const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
        if (!config || !_model || c >= _model->columns.size()) return false;
        return std::holds_alternative<BoardMoveOptions>(boardMoveTo(item, _model->columns[c], *config, isGuest(),
                                                                    isProjectAdmin(),
                                                                    _project ? _project->state() : std::nullopt));
    });
    connect(_view, &BoardView::dropped, this, &BoardTab::drop);
    // A drop that cannot land says why: lanes are what the cards' fields say, and a refused
    // column gives the workflow's reason.
    connect(_view, &BoardView::dropRefused, this,
            [this](const WorkItemSummary &item, bool otherLane, int column, const QPoint &globalPos) {
                if (_readOnly) return;
                if (otherLane) {
                    showToast(this, AppLocalizations::of(this).workBoardLaneStays(), std::nullopt,
                              QStringLiteral("work-board-lane-stays"));
                    return;
                }
                // Running the refused move again is what produces the reason: moveToColumn() meets
                // the same refusal and shows its text. If the move has become possible in the
                // meantime, it is carried out.
                moveToColumn(item, column, globalPos);
            });
    connect(_view, &BoardView::cardActivated, this, &BoardTab::open);
    connect(_view, &BoardView::selectionChanged, this, [this] { traceLater(); });
    // remove() tells whether the lane was in the set. If it was, it is now open; if not, it is
    // inserted and so collapsed.
    connect(_view, &BoardView::laneToggled, this, [this](const QString &laneId) {
        if (!_collapsedLanes.remove(laneId)) _collapsedLanes.insert(laneId);
        rebuild();
    });
    connect(_view, &BoardView::addRequested, this,
            [this](const QString &laneId, const QString &columnId) { create(laneId, columnId); });
    connect(_view, &BoardView::cardMenuRequested, this, [this](const QString &itemId, const QPoint &at) {
        if (QMenu *menu = cardMenu(itemId)) {
            menu->popup(at);
            Q_EMIT menuShown(menu);
            projects::traceMenuLater(menu, QStringLiteral("work-board-card-menu"));
        }
    });
    connect(_view, &BoardView::command, this, &BoardTab::command);
    connect(_view, &BoardView::moveToColumnRequested, this, [this](const QString &itemId, int column) {
        if (const std::optional<WorkItemSummary> item = shownItem(itemId); item && !_readOnly)
            moveToColumn(*item, column, _view->centreOf(itemId));
    });
    // Scrolling in the middle of a drag is not traced; without a drag the cards' rectangles have
    // moved and are reported again.
    connect(_view, &BoardView::scrolled, this, [this] {
        if (!_view->dragging()) traceLater();
    });
    connect(_swimlane, &QToolButton::clicked, this, &BoardTab::showSwimlaneMenu);
    connect(_new, &QToolButton::clicked, this, [this] { create(std::nullopt, std::nullopt); });
    // The tab does not know its shell directly, so it walks up its parents until it finds one and
    // asks that to open the channel's backlog. Without a shell above it, or without a go function,
    // the click does nothing.
    connect(_offBoardBacklog, &QPushButton::clicked, this, [this] {
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *shell = qobject_cast<projects::ChannelTabShell *>(w)) {
                if (shell->go()) shell->go()(Routes::conversationTab(_channelId, QStringLiteral("backlog")));
                return;
            }
    });

    // Must be set before the subscriptions below, as watchItems() reads the filter and the
    // swimlane from it. The listener itself does nothing; changes arrive through the controller's
    // changed signal.
    _viewState = container.read(workViewStateProvider(viewKey));
    _subs.push_back(container.listen<std::shared_ptr<WorkViewController>>(
        workViewStateProvider(viewKey), [](const std::shared_ptr<WorkViewController> &) {}));
    _connections.push_back(connect(_viewState.get(), &ControllerBase::changed, this, [this] { watchItems(); }));

    // Stores a controller in its member, connects its changes and looks at the query again. The
    // slot is taken by reference so that the member itself is replaced; the lambdas below keep a
    // copy of follow because it is local to this constructor. A null controller is stored as well
    // and then reads as "not there yet".
    auto follow = [this](auto &slot, const auto &controller) {
        slot = controller;
        if (controller)
            _connections.push_back(connect(controller.get(), &ControllerBase::changed, this, [this] { watchItems(); }));
        watchItems();
    };
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(_projectId),
        [this, follow](const std::shared_ptr<WorkProjectController> &c) { follow(_project, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectConfigController>>(
        workProjectConfigProvider(_projectId),
        [this, follow](const std::shared_ptr<WorkProjectConfigController> &c) { follow(_config, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Sprint>>>(
        workSprintsProvider(_projectId),
        [this, follow](const std::shared_ptr<WorkListController<Sprint>> &c) { follow(_sprints, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkActivityController>>(
        workItemActivityProvider(_projectId),
        [this, follow](const std::shared_ptr<WorkActivityController> &c) { follow(_activity, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<ProjectGitSummariesController>>(
        projectGitSummariesProvider(_projectId),
        [this, follow](const std::shared_ptr<ProjectGitSummariesController> &c) { follow(_git, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkNotSentController>>(
        workNotSentProvider, [this, follow](const std::shared_ptr<WorkNotSentController> &c) { follow(_notSent, c); },
        true));
    if (!_orgId.isEmpty())
        _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(_orgId),
            [this, follow](const std::shared_ptr<OrgMembersController> &c) { follow(_members, c); }, true));
    // Connectivity, membership and pictures change how the board is drawn and what may be done on
    // it, not which items it asks for, so these three go straight to rebuild().
    _subs.push_back(
        container.listen<ConnectivityState>(connectivityProvider, [this](const ConnectivityState &) { rebuild(); }));
    _subs.push_back(container.listen<std::optional<OrgMembership>>(
        currentOrgProvider, [this](const std::optional<OrgMembership> &) { rebuild(); }));
    // The members' pictures may come after the board: its cards take them then, as the List's
    // rows do, instead of keeping the initials.
    _subs.push_back(container.listen<std::shared_ptr<PaintedAvatars>>(
        paintedAvatarsProvider, [this](const std::shared_ptr<PaintedAvatars> &) { rebuild(); }));
    watchItems();
    _view->setFocus();
}

BoardTab::~BoardTab() {
    *_alive = false;
    // Gives back the watch taken in the constructor, with the same project and owner.
    if (_feed) _feed->release(_projectId, this);
}

// Only crossing the 760 pixel limit needs new view data: going from 800 to 750 rebuilds, going
// from 750 to 700 does not. The comparison is with the layout last handed to the view.
void BoardTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const bool phone = width() < 760;
    if (phone != _view->data().phone) relayoutForWidth(this, [&] { rebuild(); });
    traceLater();
}

void BoardTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    traceLater();
}

bool BoardTab::isGuest() const { return workViewIsGuest(_container); }

bool BoardTab::isProjectAdmin() const {
    return workViewIsProjectAdmin(_container, _config ? _config->state() : std::nullopt);
}

bool BoardTab::offline() const { return _container.read(connectivityProvider) == ConnectivityState::offline; }

// The board's query: the whole active sprint with sprints on, else the view's filter and the
// done window's cut-off (a new key only when the UTC date changes).
void BoardTab::watchItems() {
    // Until the project has loaded the query stays empty and no items are read, since the project
    // decides between the sprint and the done window.
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    std::optional<WorkBoardQuery> query;
    if (project) {
        WorkFilter filter = _viewState->state().filter;
        std::optional<WorkTime> closedSince;
        // With sprints on, the active sprint replaces whatever sprint the view's filter names; the
        // rest of that filter still applies.
        if (project->sprintsEnabled)
            filter.sprint = QStringLiteral("active");
        else
            closedSince = boardClosedSince(*project, nowMicros());
        // The date becomes part of the query only if the filter depends on it. Otherwise the query
        // would change at midnight and the items would be fetched again for nothing.
        std::optional<WorkDate> today;
        if (workFilterUsesDates(filter)) {
            const QDate d = QDate::currentDate();
            today = WorkDate{d.year(), d.month(), d.day()};
        }
        query = WorkBoardQuery{WorkItemsQuery{_projectId, filter, today}, closedSince};
    }
    // This runs on many signals that leave the query as it was. Comparing first keeps the present
    // controller, and with it the loaded items and their generation.
    if (query != _query) {
        for (const QMetaObject::Connection &c : _itemConnections) disconnect(c);
        _itemConnections.clear();
        _query = query;
        _items = query ? _container.read(workBoardItemsProvider(*query)) : nullptr;
        if (_items)
            _itemConnections.push_back(connect(_items.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
    }
    // The epics, for the epic lanes only.
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<QString> lane = _viewState->state().layout.swimlane;
    std::shared_ptr<WorkViewItemsController> epics;
    // The epics are read with a filter of their own instead of the view's, so that a lane can be
    // named even if the view's filter leaves its epic out.
    if (lane == kEpic && config && !boardEpicTypeIds(*config).isEmpty()) {
        WorkFilter filter;
        filter.types = QStringList(boardEpicTypeIds(*config).values());
        // Sorted so that the same set of types gives the same query, and therefore the same
        // controller, at each call.
        filter.types.sort();
        epics = _container.read(workViewItemsProvider(WorkItemsQuery{_projectId, filter, std::nullopt}));
    }
    if (epics != _epics) {
        _epics = epics;
        if (_epics)
            _itemConnections.push_back(connect(_epics.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
    }
    // Runs even if the query is unchanged, because the signal may have come from sprints, activity
    // or members, which the board shows too.
    rebuild();
}

// Names the lanes by lane id, from the epics and members known at the moment. Names that arrive
// later are picked up by the next rebuild.
QHash<QString, QString> BoardTab::laneTitles(const BoardModel &model) const {
    const AppLocalizations l = AppLocalizations::of(this);
    QHash<QString, QString> titles;
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    MemberMap members;
    if (_members && _members->state().value) members = *_members->state().value;
    for (const BoardLane &lane : model.lanes) {
        QString title;
        if (lane.swimlane == kEpic) {
            if (!lane.value) {
                title = l.workBoardNoEpic();
            } else {
                // The title for an unknown epic is set first and replaced if the epic is found, so
                // it also stands while the epics are still loading.
                title = l.workBoardUnknownEpic();
                if (_epics)
                    for (const WorkItemSummary &e : _epics->state())
                        if (e.id == *lane.value)
                            title = project && !project->key.isEmpty()
                                        ? workKeyLabelText(l, project->key, e.number) + QLatin1Char(' ') +
                                              isolatedName(e.title, l.workItemUntitled())
                                        : isolatedName(e.title, l.workItemUntitled());
            }
        } else if (lane.swimlane == kAssignee) {
            // An assignee who is not among the loaded members is shown by id, so the lane still
            // has a title.
            if (!lane.value)
                title = l.workCommonUnassigned();
            else if (const auto m = members.constFind(*lane.value); m != members.constEnd())
                title = m->displayName;
            else
                title = *lane.value;
        } else if (lane.swimlane == kPriority) {
            // A lane without a priority value is parsed as empty text, so it too gets its name
            // from the priority names.
            title = workPriorityName(l, parseWorkPriorityText(lane.value.value_or(QString())));
        }
        titles.insert(lane.id(), title);
    }
    return titles;
}

// Redraws the board from the present state of the controllers, with nothing carried over except
// the pending changes and the collapsed lanes. The cases are tried in order, and the first that
// fits returns: something still missing, no active sprint, no columns, then the board.
void BoardTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const bool guest = isGuest();
    // Being offline does not make the board read-only: status changes can still be made, and
    // rerankInColumn() tests the connection itself.
    _readOnly = guest || !project || !config || project->archivedAt;
    // The button for new items disappears only in an archived project. For guests and during
    // loading it stays in place, disabled.
    _new->setProperty(projects::kWorkBarHidden, project && project->archivedAt);
    _new->setEnabled(!_readOnly);
    _bar->relayout();
    const std::optional<QString> spec = _viewState->state().layout.swimlane;
    const bool epicAllowed = config && !boardEpicTypeIds(*config).isEmpty();
    std::optional<QString> swimlane;
    // Takes over only a swimlane this board knows; another string in the layout counts as no
    // lanes.
    if (spec == kAssignee || spec == kPriority || spec == kEpic) swimlane = spec;
    _swimlane->setChecked(swimlane.has_value());
    _swimlane->setToolTip(l.workBoardSwimlanes(swimlaneName(l, swimlane)));
    // "☰" opens the lanes' menu: read as a button named as its tip, not as a check box.
    _swimlane->setAccessibleName(_swimlane->toolTip());

    auto showMessage = [&](const QString &key, const QString &title, const QString &body, const QString &action,
                           std::function<void()> onAction) {
        // Dropping the model turns drops, card menus and shownItem() into no-ops, so nothing acts
        // on cards that are no longer on screen.
        _model.reset();
        _message->setObjectName(key);
        _messageTitle->setText(title);
        _messageBody->setText(body);
        _messageBody->setVisible(!body.isEmpty());
        _messageAction->setVisible(!action.isEmpty());
        _messageAction->setText(action);
        // Only this tab's own connection goes: Qt's own (the style's) stay.
        disconnect(_messageClicked);
        // The connection is kept so that the next message can remove it. Otherwise handlers would
        // pile up and one click would run several of them.
        if (onAction) _messageClicked = connect(_messageAction, &QPushButton::clicked, this, onAction);
        _messageAction->setObjectName(key + QStringLiteral("-action"));
        _body->setCurrentWidget(_message);
        _caption->hide();
        _offBoardBacklog->hide();
    };
    // 1. What is not there yet.
    const bool itemsReady = _items && _items->loaded();
    if (!project || !config || !itemsReady) {
        std::exception_ptr error = _items ? _items->error() : nullptr;
        showMessage(QStringLiteral("work-board-loading"),
                    error ? workErrorText(l, WorkError::from(error).value_or(WorkError(WorkErrorCode::itemNotFound)))
                          : QString(),
                    {}, {}, {});
        return;
    }
    const std::optional<Sprint> active = activeSprintOf(_sprints ? _sprints->state() : QList<Sprint>{});
    // An empty sprint list says nothing until it has loaded. Without this flag the page for a
    // missing sprint would flash up while the sprints are on their way.
    const bool sprintsLoaded = _sprints && _sprints->loaded();
    // 2. Sprints on and none active.
    if (project->sprintsEnabled && sprintsLoaded && !active) {
        // Reuses the handler of the backlog button in the caption row, so the way to the backlog
        // is written once. That button is hidden by now, but click() works on a hidden button.
        QPointer<QPushButton> backlog = _offBoardBacklog;
        showMessage(QStringLiteral("work-board-no-sprint"), l.workBoardNoActiveSprint(),
                    l.workBoardNoActiveSprintBody(), l.workBoardOpenBacklog(), [backlog] {
                        if (backlog) backlog->click();
                    });
        // Must follow showMessage(), which gives the button a name made from the page's key.
        _messageAction->setObjectName(QStringLiteral("work-board-open-backlog"));
        traceLater();
        return;
    }
    // 4. No columns.
    if (config->boardColumns.isEmpty()) {
        // Without the right to create, the action's text is empty, and showMessage() hides the
        // button for that reason.
        const bool canCreate = !project->archivedAt && !_readOnly;
        showMessage(QStringLiteral("work-board-no-columns"), l.workBoardNoColumns(), {},
                    canCreate ? l.workCreateNewItem() : QString(), [this] { create(std::nullopt, std::nullopt); });
        _messageAction->setObjectName(QStringLiteral("work-board-no-columns-new"));
        traceLater();
        return;
    }
    // 3. The board.
    const WorkTime now = nowMicros();
    // Pending statuses go in before the done window is applied, so a card just moved is judged by
    // its new status and not by the one still stored. The call also removes finished entries from
    // _pendingStatuses.
    QList<WorkItemSummary> items = withPendingStatuses(_items->state(), _items->generation(), _pendingStatuses);
    // The query's cut-off moves only with the date, so the list may hold items that have since
    // left the done window. They are sorted out here against the present moment.
    if (!project->sprintsEnabled) {
        QList<WorkItemSummary> shown;
        shown.reserve(items.size());
        for (WorkItemSummary &item : items)
            if (boardShowsClosed(item, *project, now)) shown.append(std::move(item));
        items = std::move(shown);
    }
    // Ordered before the model is built, as the model takes the cards in the order of this list.
    items = byPendingRank(std::move(items), _pendingRanks);
    MemberMap members;
    if (_members && _members->state().value) members = *_members->state().value;
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const QList<WorkItemSummary> epics = _epics ? _epics->state() : QList<WorkItemSummary>{};
    _model = buildBoardModel(
        items, *config, epics, me,
        [&members](const QString &id) {
            // A member who is not loaded is named by id here as well, as in the lane titles.
            const auto m = members.constFind(id);
            return m != members.constEnd() ? m->displayName : id;
        },
        swimlane == kEpic && !epicAllowed ? std::optional<QString>() : swimlane);
    // The model was built without a swimlane here and must have at least one lane, since first()
    // needs it. Marking that lane as an epic lane without a value makes laneTitles() call it "No
    // epic", while the menu button still shows the view's choice.
    if (swimlane == kEpic && !epicAllowed) {
        // A stored epic swimlane without epic types: one lane, "No epic".
        _model->lanes.first().swimlane = kEpic;
    }

    QStringList caption;
    // The end date is formatted from noon of that day, well away from midnight, where a change of
    // clock could move it to a neighbouring date.
    if (project->sprintsEnabled && active)
        caption << (active->endsOn ? l.workBoardSprintEnds(
                                         isolatedName(active->name),
                                         AppFormats::of(this).dateShort(QDateTime(
                                             QDate(active->endsOn->year, active->endsOn->month, active->endsOn->day),
                                             QTime(12, 0))))
                                   : isolatedName(active->name));
    if (!project->sprintsEnabled) caption << l.workBoardDoneWindow(int(project->boardDoneDays));
    if (_model->offBoardCount > 0) caption << l.workBoardOffBoard(_model->offBoardCount);
    _caption->setText(caption.join(QStringLiteral(" · ")));
    _caption->setVisible(!caption.isEmpty());
    // Cards outside the columns are counted in the caption in both modes, but the way to the
    // backlog is offered only with sprints on.
    _offBoardBacklog->setVisible(project->sprintsEnabled && _model->offBoardCount > 0);

    BoardViewData data;
    data.model = *_model;
    data.projectKey = project->key;
    data.config = config;
    data.estimateScale = project->estimateScale;
    data.dueDatesProminent = projects::templateDueDatesProminent(project->templateKey);
    data.members = members;
    try {
        data.pictures = _container.read(paintedAvatarsProvider);
    } catch (...) {
        // Without the picture sources the initials stay.
    }
    const QDate today = QDate::currentDate();
    data.today = WorkDate{today.year(), today.month(), today.day()};
    if (_activity) data.activity = _activity->state();
    if (_git) data.git = _git->state();
    {
        // Agents come from the app directory, not from the members, so their names are handed to
        // the view separately.
        const AppDirectory apps = _container.read(appsProvider);
        for (auto it = apps.apps.constBegin(); it != apps.apps.constEnd(); ++it)
            data.agentNames.insert(it.key(), it->name);
    }
    data.laneTitles = laneTitles(*_model);
    data.collapsedLanes = _collapsedLanes;
    if (_notSent) data.notSent = _notSent->itemIds();
    data.readOnly = _readOnly;
    data.addBoxes = !project->archivedAt && !_readOnly;
    // A width of zero counts as wide, so a tab without a size yet is not laid out for a phone.
    data.phone = width() > 0 && width() < 760;
    _view->setData(std::move(data));
    _body->setCurrentWidget(_view);
    traceLater();
}

// isVisible() is also false while the tab or a parent is hidden, so the text is empty then even if
// a caption has been set.
QString BoardTab::captionText() const { return _caption->isVisible() ? _caption->text() : QString(); }

// Looks through the cells of the current model, so the item found carries its pending status. It
// is returned as a copy because the next rebuild() replaces the model.
std::optional<WorkItemSummary> BoardTab::shownItem(const QString &itemId) const {
    if (!_model) return std::nullopt;
    for (const BoardLane &lane : _model->lanes)
        for (const auto &cell : lane.cells)
            for (const WorkItemSummary &item : cell)
                if (item.id == itemId) return item;
    return std::nullopt;
}

void BoardTab::toastError(const std::exception_ptr &error) {
    toastWorkError(this, error, _config ? _config->state() : std::nullopt);
}

// --- drops ----------------------------------------------------------------------------------

void BoardTab::drop(const WorkItemSummary &item, const QString &fromColumnId, const BoardHover &hover,
                    const QPoint &globalPos) {
    // The column is looked up by id, because the model may have been rebuilt while the card was
    // being dragged; a column that has gone ends the drop. Within one column the drop is a new
    // order, between columns a new status. In the second case the place between the cards is not
    // passed on.
    if (!_model || _readOnly) return;
    int column = -1;
    for (int c = 0; c < _model->columns.size(); ++c)
        if (_model->columns[c].column.id == hover.columnId) column = c;
    if (column < 0) return;
    if (fromColumnId == hover.columnId) {
        // The order is planned among the cards of the target lane's cell alone, not the whole
        // column.
        for (const BoardLane &lane : _model->lanes)
            if (lane.id() == hover.laneId) return rerankInColumn(lane.cells[column], item, hover.beforeId);
        return;
    }
    moveToColumn(item, column, globalPos);
}

void BoardTab::rerankInColumn(const QList<WorkItemSummary> &cellItems, const WorkItemSummary &item,
                              const std::optional<QString> &beforeId) {
    // Positions are counted without the dragged card. With A, B, C, D and B dragged, the others
    // are A, C, D and B's own place is 1. Dropped before D the target is 2, and ranks are planned;
    // dropped before C the target is 1, the place it already has, and nothing is written. Without
    // beforeId the target is 3, the end.
    const AppLocalizations l = AppLocalizations::of(this);
    QList<RankedItem> others;
    int current = -1;
    for (int i = 0; i < cellItems.size(); ++i) {
        if (cellItems[i].id == item.id)
            current = i;
        else
            others.append(RankedItem{cellItems[i].id, cellItems[i].rank});
    }
    int target = int(others.size());
    if (beforeId) {
        // If the card named by beforeId is not among the others, the target stays at -1 and the
        // drop is ignored instead of landing at the end.
        target = -1;
        for (int i = 0; i < others.size(); ++i)
            if (others[i].id == *beforeId) target = i;
    }
    if (target < 0 || target == current) return;
    // Unlike a status change, a new order is not queued for later, so it is refused before
    // anything pending is drawn.
    if (offline()) {
        showToast(this, l.workBoardRerankOffline(), std::nullopt, QStringLiteral("work-board-rerank-offline"));
        return;
    }
    QList<RankedItem> plan;
    try {
        plan = planRankDrop(others, target, {item.id});
    } catch (const RankException &) {
        showToast(this, l.workErrorRankInvalid());
        return;
    }
    if (plan.isEmpty()) return;
    // The new ranks are drawn before the write starts, so the card stays where it was dropped
    // while the answer is awaited.
    for (const RankedItem &r : plan) _pendingRanks.insert(r.id, r.rank);
    rebuild();
    // Every rank of the drop in one write; whatever happens the pending order is let go, so a
    // refusal shows the stored order again.
    QPointer<BoardTab> self(this);
    runRerank(self, _container.read(workItemRepositoryProvider), plan, [self, plan](std::exception_ptr error) {
        // Removes a pending rank only if it is still the one from this drop. If the same card was
        // given "c" and then, by a second drop, "f", the end of the first write leaves "f" in
        // place.
        for (const RankedItem &r : plan)
            if (self->_pendingRanks.value(r.id) == r.rank) self->_pendingRanks.remove(r.id);
        self->rebuild();
        if (error) self->toastError(error);
    });
}

// The common way of moving to a column, for drops, the card menu and the keyboard. It checks again
// even where the view has already asked, since the configuration, the project or the item's rights
// may have changed meanwhile, and it is the place where a refusal is put into words.
void BoardTab::moveToColumn(const WorkItemSummary &item, int column, const QPoint &globalPos) {
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    if (!config || !project || !_model || column < 0 || column >= _model->columns.size()) return;
    const BoardMove move = boardMoveTo(item, _model->columns[column], *config, isGuest(), isProjectAdmin(), project);
    if (const auto *refused = std::get_if<BoardMoveRefused>(&move)) {
        const AppLocalizations l = AppLocalizations::of(this);
        // The refusal names fields by id; this gives the text their names from the configuration,
        // where they are known.
        const auto fieldName = [&config](const QString &id) -> std::optional<QString> {
            if (const CustomFieldDef *f = config->field(id)) return f->name;
            return std::nullopt;
        };
        showToast(this, workErrorText(l, refused->error, fieldName), std::nullopt,
                  QStringLiteral("work-board-move-refused"));
        return;
    }
    const QList<StatusOption> options = std::get<BoardMoveOptions>(move).options;
    QPointer<BoardTab> self(this);
    // Copied because the answer may come from a menu long after this call, when the caller's item
    // may no longer exist.
    const WorkItemSummary moving = item;
    auto chosen = [self, moving](const StatusOption &option) {
        if (self) self->applyMove(moving, option);
    };
    // A column can stand for several statuses. If one of them can be reached the move goes ahead
    // at once; if several can, the user picks one at the place of the drop.
    if (options.size() == 1) return chosen(options.first());
    pickStatus(options, globalPos, chosen);
}

void BoardTab::pickStatus(const QList<StatusOption> &options, const QPoint &globalPos,
                          std::function<void(const StatusOption &)> chosen) {
    Q_EMIT menuShown(showWorkStatusMenu(this, options, globalPos, std::move(chosen)));
}

// Comes after the choice of a status and before the write. A transition that needs fields passes
// through the dialog, whose answer is empty on cancel; the others are written with an empty set of
// fields.
void BoardTab::applyMove(const WorkItemSummary &item, const StatusOption &option) {
    // A status that needs fields asks for them first; cancelling leaves the card where it was.
    if (const auto *needs = std::get_if<TransitionNeedsFields>(&option.check); needs && !needs->fields.isEmpty()) {
        const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
        const std::optional<Project> project = _project ? _project->state() : std::nullopt;
        if (!config || !project) return;
        QPointer<BoardTab> self(this);
        showItemRequiredFields(this, _container, workItemViewFor(_container, item, *project, *config), option.status,
                               needs->fields, [self, item, option](std::optional<WorkRow> fields) {
                                   if (self && fields) self->writeMove(item, option.status, *fields);
                               });
        return;
    }
    writeMove(item, option.status, Json::object());
}

// Draws the card in its new status, then writes it. The drawn row is made of three layers, of
// which the later wins: the item as it was, the fields that follow from the status change, and the
// fields from the dialog. Only the dialog's fields and the status id are sent.
void BoardTab::writeMove(const WorkItemSummary &item, const WorkflowStatus &status, const WorkRow &fields) {
    const WorkTime now = nowMicros();
    WorkRow row = item.toRow();
    const WorkRow change = statusChangeFields(item, status, now);
    for (auto it = change.begin(); it != change.end(); ++it) row[it.key()] = it.value();
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    // settledOn is left empty until the write has ended, which keeps withPendingStatuses() from
    // dropping the entry just because another list has arrived.
    PendingStatus pending{WorkItemSummary::fromRow(row), std::nullopt};
    _pendingStatuses.insert(item.id, pending);
    rebuild();
    WorkRow values = fields;
    values["status_id"] = status.id.toStdString();
    QPointer<BoardTab> self(this);
    const QString id = item.id;
    // Written locally (the outbox takes it to the server), so it also works offline.
    patchWorkItem(self.data(), _container.read(workItemRepositoryProvider), id, values,
                  [self, id](std::exception_ptr error) {
                      // The entry may already be gone, because a rebuild in the meantime found the
                      // new status in the list. Then there is nothing left to settle.
                      const auto at = self->_pendingStatuses.find(id);
                      if (at == self->_pendingStatuses.end()) return;
                      if (error) {
                          // Without the entry the next rebuild shows the status of the stored
                          // list, so the card goes back to its column.
                          self->_pendingStatuses.erase(at);
                          self->rebuild();
                          self->toastError(error);
                          return;
                      }
                      // The write may be done before the list shows it. Noting the generation, say
                      // 4, keeps the card in its new column for as long as the list is still
                      // number 4, and lets list number 5 decide.
                      at->settledOn = self->_items ? self->_items->generation() : 0;
                      self->rebuild();
                  });
}

// Builds the menu but does not show it; the caller places it. The result is null if the card is no
// longer on the board. Once shown, the menu deletes itself on closing.
QMenu *BoardTab::cardMenu(const QString &itemId) {
    const std::optional<WorkItemSummary> item = shownItem(itemId);
    if (!item || !_model) return nullptr;
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-board-card-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *openAction = menu->addAction(l.planningOpen());
    openAction->setObjectName(QStringLiteral("work-board-card-open"));
    connect(openAction, &QAction::triggered, this, [this, itemId] { open(itemId); });
    if (!_readOnly) {
        menu->addSeparator();
        // Taken while the menu is built, so a status menu opened from one of these entries has its
        // place even if the card has moved since.
        const QPoint centre = _view->centreOf(itemId);
        for (int c = 0; c < _model->columns.size(); ++c) {
            const BoardColumnModel &column = _model->columns[c];
            bool own = false;
            // The card's own column is left out, that is, the one whose statuses include the
            // card's. Columns that would refuse the card stay in the menu, and choosing one shows
            // the reason.
            for (const WorkflowStatus &s : column.statuses) own = own || s.id == item->statusId;
            if (own) continue;
            // In a menu text a single "&" marks a shortcut letter. Doubled, it is shown as it is:
            // a column "R&D" is passed as "R&&D" and reads "R&D".
            QAction *a = menu->addAction(l.workBoardMoveTo(workBoardColumnName(l, column.column))
                                             .replace(QLatin1Char('&'), QStringLiteral("&&")));
            a->setObjectName(QStringLiteral("work-board-move-") + column.column.id);
            const WorkItemSummary moving = *item;
            connect(a, &QAction::triggered, this, [this, moving, c, centre] { moveToColumn(moving, c, centre); });
        }
    }
    return menu;
}

void BoardTab::open(const QString &itemId) {
    _view->setSelected(itemId, false);
    if (const std::shared_ptr<ItemOpener> opener = _container.read(itemOpenerProvider))
        opener->open(_view, itemId, _channelId);
}

// Changes only the view state. The board follows through that controller's changed signal, which
// runs watchItems() and so also fetches the epics if they are now needed.
void BoardTab::setSwimlane(const std::optional<QString> &swimlane) { _viewState->setSwimlane(swimlane); }

void BoardTab::showSwimlaneMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const bool epicAllowed = config && !boardEpicTypeIds(*config).isEmpty();
    const std::optional<QString> current = _viewState->state().layout.swimlane;
    // A click on a checkable button has already flipped its mark. It is set back to the actual
    // choice, otherwise closing the menu without choosing would leave it wrong.
    _swimlane->setChecked(current.has_value());
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-board-swimlane-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Epic lanes are offered only if the configuration has epic types. The unset entry stands for
    // no lanes.
    QList<std::optional<QString>> choices{std::nullopt, kAssignee};
    if (epicAllowed) choices << kEpic;
    choices << kPriority;
    // One grouping holds at a time: a reader hears the entries as exclusive, the current one checked.
    auto *exclusive = new QActionGroup(menu);
    exclusive->setExclusive(true);
    for (const std::optional<QString> &choice : choices) {
        QAction *a = menu->addAction(swimlaneName(l, choice));
        a->setObjectName(QStringLiteral("work-board-swimlane-") + choice.value_or(QStringLiteral("none")));
        a->setCheckable(true);
        a->setChecked(current == choice);
        exclusive->addAction(a);
        connect(a, &QAction::triggered, this, [this, choice] { setSwimlane(choice); });
    }
    popupUnder(menu, _swimlane);
    Q_EMIT menuShown(menu);
    projects::traceMenuLater(menu, QStringLiteral("work-board-swimlane-menu"));
}

// A new item: its title asked for, then made in the column's status and the lane's values.
void BoardTab::create(const std::optional<QString> &laneId, const std::optional<QString> &columnId) {
    // Serves the button and the key C without a lane or column, and the add boxes with both. The
    // rights are checked here, so callers need not do it.
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    if (!config || !project || _readOnly) return;
    // The column's status, the lane's assignee or priority and the active sprint are preset.
    WorkCreatePreset preset;
    // If the column gives no status in which an item of the default type can be made, the status
    // is left unset in the preset.
    if (_model && columnId)
        for (const BoardColumnModel &column : _model->columns)
            if (column.column.id == *columnId)
                if (const auto status = boardCreateStatus(column, *config, project->defaultTypeId))
                    preset.statusId = status->id;
    if (_model && laneId)
        for (const BoardLane &lane : _model->lanes)
            if (lane.id() == *laneId) {
                // In the lane for unassigned items the value is empty, and so the assignee stays
                // empty too. An epic lane presets nothing.
                if (lane.swimlane == kAssignee) preset.assigneeId = lane.value;
                if (lane.swimlane == kPriority && lane.value) preset.priority = parseWorkPriorityText(*lane.value);
            }
    if (const auto active = activeSprintOf(_sprints ? _sprints->state() : QList<Sprint>{}))
        preset.sprintId = active->id;
    QPointer<BoardTab> self(this);
    QDialog *dialog = showWorkCreate(this, _container, _projectId, preset, [self](std::optional<WorkCreated> created) {
        // An empty result means that nothing was created, so selection and focus stay as they are.
        if (!self || !created) return;
        self->_view->setSelected(created->id);
        showWorkCreatedToast(self, *created, [self](const QString &id) {
            if (self) self->open(id);
        });
        self->_view->setFocus();
    });
    Q_EMIT menuShown(dialog);
}

// The first three keys work without a selected card and for guests too, as create() tests the
// rights itself. The keys after them need a selected card that is still on the board.
void BoardTab::command(const QString &key) {
    if (key == QStringLiteral("C")) return create(std::nullopt, std::nullopt);
    if (key == QStringLiteral("/")) return _bar->focusSearch();
    if (key == QStringLiteral("Esc")) return _view->setSelected(std::nullopt);
    if (isGuest()) return;
    // The item shown over the board takes E, A and S first.
    if (offerWorkCommandToOverlay(_view, key)) return;
    const std::optional<QString> selected = _view->selectedId();
    if (!selected) return;
    const std::optional<WorkItemSummary> item = shownItem(*selected);
    if (!item) return;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    if (key == QStringLiteral("S") && config && !_readOnly) {
        // The statuses the workflow allows from here; the choice is one local write.
        const WorkflowRules rules(*config, project);
        // Asks the workflow directly and not by column, so the choice follows from the card's
        // status and not from how the columns group the statuses.
        const QList<StatusOption> options = rules.statusOptions(*item, false, isProjectAdmin());
        if (options.isEmpty()) return;
        QPointer<BoardTab> self(this);
        const WorkItemSummary moving = *item;
        pickStatus(options, _view->centreOf(*selected), [self, moving](const StatusOption &option) {
            if (self) self->applyMove(moving, option);
        });
        return;
    }
    if (key == QStringLiteral("E") && !_readOnly) {
        Q_EMIT menuShown(editWorkItemTitle(this, _container, *item, config));
        return;
    }
    // The new assignee is not drawn ahead of the write as a status is; the card changes when the
    // list delivers it.
    if (key == QStringLiteral("A") && !_readOnly) {
        QPointer<BoardTab> self(this);
        const QString id = item->id;
        Q_EMIT menuShown(projects::showWorkAssigneeMenu(
            this, _container, *item, _channelId, _view->centreOf(*selected), [self, id](const WorkRow &patch) {
                if (!self) return;
                patchWorkItem(self.data(), self->_container.read(workItemRepositoryProvider), id, patch,
                              [self](std::exception_ptr error) {
                                  if (error && self) self->toastError(error);
                              });
            }));
    }
}

// Reports where the cards are on screen, and does nothing unless tracing is switched on. Many
// handlers call it freely for that reason.
void BoardTab::traceLater() {
    if (!projects::projectsTraceOn()) return;
    projects::traceKeyedLater(this, QStringLiteral("work-board"));
    QPointer<BoardTab> self(this);
    QTimer::singleShot(60, this, [self] {
        // After the delay the tab may have been destroyed or hidden, or may show a message
        // instead, and then there are no card positions to report.
        if (!self || !self->isVisible() || self->_body->currentWidget() != self->_view) return;
        QJsonObject keys;
        for (const auto &[key, rect] : self->_view->keyRects()) {
            // The view gives rectangles relative to its viewport; the trace takes the corner in
            // screen coordinates and the size unchanged.
            const QPoint at = self->_view->viewport()->mapToGlobal(rect.topLeft());
            keys.insert(key, QJsonArray{at.x(), at.y(), rect.width(), rect.height(), true, self->_view->keyText(key)});
        }
        projects::traceKeysNow(QStringLiteral("work-board-cards"), keys);
    });
}

// Ties the board tab to a function that makes it on demand. The conversation id is passed as the
// tab's channel id, and the new widget belongs to the given parent.
void registerBoardTabScreen() {
    projects::registerProjectTabScreen(
        projects::ChannelTab::board,
        [](ProviderContainer &container, const QString &conversationId, const QString &projectId,
           QWidget *parent) -> QWidget * { return new BoardTab(container, conversationId, projectId, parent); });
}

}  // namespace vantery::work_views
