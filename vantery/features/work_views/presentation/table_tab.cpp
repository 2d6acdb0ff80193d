/*
 * Shows a project's work items as a grid that can be sorted, grouped, selected, edited in place,
 * bulk edited and exported to CSV. The project, configuration, sprint, release, member and view
 * state controllers report changes to watchItems, which picks the item query and calls rebuild;
 * rebuild turns the items into _columns and _rows, and painting, hit testing and the screen
 * reader's texts all read those two lists. Grid row 0 is the header, so grid row n stands for
 * _rows[n - 1] throughout. Edits do not touch the rows: they go to the repository through write or
 * runBulk, and the table redraws when a controller reports a change. Cell contents are cached per
 * item and renewed when _generation moves, so a change to something cells are made from has to
 * raise it.
 */
#include "vantery/features/work_views/presentation/table_tab.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/agents/presentation/agent_request_flow.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_sort.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/project_tab_screens.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_item/presentation/item_pickers.h"
#include "vantery/features/work_item/presentation/work_create_form.h"
#include "vantery/features/work_transfer/application/work_export.h"
#include "vantery/features/work_transfer/data/work_csv_files.h"
#include "vantery/features/work_transfer/domain/work_export_columns.h"
#include "vantery/features/work_views/presentation/work_view_support.h"
#include "vantery/features/projects/presentation/work_view_bar_widget.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/width_layout.h"

namespace vantery::work_views {

using namespace vantery::work;

// Passes the snapshot's own configuration, project, role and user, so the answer matches the
// moment editContext was called and not any later change.
WorkItemAccess WorkTableEditContext::accessOf(const WorkItemSummary &item) const {
    return workItemAccess(config, item, project, role, userId);
}

// Maps a column id to the field the pickers can edit. Built-in columns are looked up first, then
// custom fields, where an archived one gives nothing. A column such as updated_at ends in
// std::nullopt, which makes editCell stop. Status and title are not in the table because editCell
// handles both before it asks here.
std::optional<ItemField> workTableItemField(const QString &column, const ProjectConfig &config) {
    static const QHash<QString, ItemFieldKind> kinds{
        {"assignee", ItemFieldKind::assignee}, {"priority", ItemFieldKind::priority},
        {"due_date", ItemFieldKind::dueDate},  {"start_date", ItemFieldKind::startDate},
        {"estimate", ItemFieldKind::estimate}, {"sprint", ItemFieldKind::sprint},
        {"fix_release", ItemFieldKind::fixRelease}, {"labels", ItemFieldKind::labels}};
    if (const auto it = kinds.constFind(column); it != kinds.constEnd()) return ItemField::of(*it);
    if (const CustomFieldDef *f = workTableField(column, config); f && !f->archivedAt) return ItemField::ofCustom(*f);
    return std::nullopt;
}

namespace {

// Height of grid row 0 alone; item and group rows take theirs from rowHeight().
constexpr int kHeaderHeight = 40;

// Starts a run without waiting for it; each run guards the view itself.
void startWorkTableRun(QCoro::Task<void> &&task) { Q_UNUSED(task); }

// Gives an empty string for null, numbers and other kinds, because nlohmann's get<std::string>()
// throws on a value that is not a string.
QString text(const Json &v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

// Sends one patch for all the ids and reports the result as a toast. The arguments are taken by
// value so that they live in the coroutine's frame after the caller has returned, and the
// shared_ptr keeps the repository alive across the wait. The tab may be closed meanwhile, so the
// QPointer is tested again before each use.
QCoro::Task<void> runBulkUpdate(QPointer<TableTab> tab, std::shared_ptr<WorkItemRepository> repository,
                                QStringList ids, WorkRow patch, std::optional<ProjectConfig> config) {
    // Counted first, because the list is moved into the call below and would no longer give the
    // number for the toast.
    const int count = int(ids.size());
    try {
        auto updating = repository->bulkUpdate(std::move(ids), std::move(patch));
        co_await std::move(updating);
    } catch (...) {
        // The configuration was copied when the edit was sent, so the error can be put into words
        // even if the tab's own configuration has changed since.
        if (tab) toastWorkError(tab, std::current_exception(), config);
        co_return;
    }
    if (tab) showToast(tab, AppLocalizations::of(tab).workTableBulkDone(count));
}

// Saves bytes that are already complete, so changes to the table while the save dialog is open do
// not alter the file. The container is read before the first wait; after it the coroutine relies
// on its own shared_ptr to the file service and on the guarded tab pointer.
QCoro::Task<void> runExport(QPointer<TableTab> tab, ProviderContainer *container, QByteArray bytes, int count,
                            QString fileName) {
    bool saved = false;
    try {
        std::shared_ptr<work_transfer::WorkCsvFiles> files = container->read(work_transfer::workCsvFilesProvider);
        auto saving = files->saveCsv(tab, fileName, bytes);
        saved = co_await std::move(saving);
    } catch (...) {
        if (tab) showToast(tab, AppLocalizations::of(tab).workExportFailed());
        co_return;
    }
    // Only once the file is committed; a dismissed dialog says nothing.
    if (saved && tab) showToast(tab, AppLocalizations::of(tab).workTableExported(count));
}

}  // namespace

// Builds the widgets first, then the grid's callbacks, then the subscriptions. The order matters:
// watchItems uses _viewState without a null check and runs rebuild, which touches the bar, the
// bulk bar, the body pages and the grid, so all of them have to exist before a subscription can
// report.
TableTab::TableTab(ProviderContainer &container, QString channelId, QString projectId, QWidget *parent)
    : QWidget(parent), _container(container), _channelId(std::move(channelId)), _projectId(std::move(projectId)),
      _viewKey{_projectId, WorkViewKind::table, std::nullopt} {
    setObjectName(QStringLiteral("work-table-tab"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    // Without a current organisation the id stays empty; the tab then watches no project feed and
    // subscribes to no member list, and people in cells show as unknown.
    _orgId = container.read(currentOrgIdProvider).value_or(QString());
    if (!_orgId.isEmpty()) {
        _feed = container.read(sync::projectFeedProvider(_orgId));
        // Registers this tab as a watcher of the project; the destructor releases it with the same
        // project id and the same pointer, so the two calls have to stay paired.
        if (_feed) _feed->watch(_projectId, this);
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    _export = new QToolButton(this);
    _export->setObjectName(QStringLiteral("work-table-export"));
    _export->setText(QStringLiteral("⤓"));
    _export->setToolTip(l.workTableExport());
    _export->setAccessibleName(l.workTableExport());
    _export->setAutoRaise(true);
    _new = projects::workViewNewItemButton(this, QStringLiteral("work-table-new"));
    projects::WorkViewBarOptions options;
    options.viewKey = _viewKey;
    options.keyPrefix = QStringLiteral("work-table");
    options.allowUngrouped = true;
    // The choices start from an unknown configuration and project; rebuild replaces all three
    // lists, each time with whatever is known by then.
    options.groupings = workTableGroupingsFor(std::nullopt, std::nullopt);
    options.sortFields = workTableSortFieldsFor(std::nullopt, std::nullopt);
    options.columnChoices = workTableColumnsFor(std::nullopt, std::nullopt);
    options.actions = {_export, _new};
    options.toggleColumn = [this](const QString &c) { toggleColumn(c); };
    // Asked through a callback, so the bar's column menu ticks what the table shows at that moment
    // and not the list from construction time.
    options.shownColumns = [this] { return _shownColumns; };
    _bar = new projects::WorkViewBar(container, std::move(options), this);
    connect(_bar, &projects::WorkViewBar::menuShown, this, [this](QMenu *menu) { Q_EMIT shown(menu); });
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 0);
    bar->addWidget(_bar);
    column->addLayout(bar);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    _bulkBar = new QWidget(this);
    _bulkBar->setObjectName(QStringLiteral("work-table-bulk-bar"));
    _bulkBar->setMinimumHeight(48);
    auto *bulk = new QHBoxLayout(_bulkBar);
    bulk->setContentsMargins(16, 0, 16, 0);
    auto *clear = new QToolButton(_bulkBar);
    clear->setObjectName(QStringLiteral("work-table-bulk-clear-selection"));
    clear->setText(QStringLiteral("✕"));
    clear->setToolTip(l.workTableClearSelection());
    bulk->addWidget(clear);
    _bulkCount = new QLabel(_bulkBar);
    _bulkCount->setObjectName(QStringLiteral("work-table-bulk-count"));
    _bulkCount->setTextFormat(Qt::PlainText);
    bulk->addWidget(_bulkCount, 1);
    _bulkAgent = new agents::AgentItemsRequestButton(container, _bulkBar);
    bulk->addWidget(_bulkAgent);
    _bulkEdit = new QPushButton(QStringLiteral("✎ ") + l.workTableBulkEdit());
    _bulkEdit->setObjectName(QStringLiteral("work-table-bulk-edit"));
    _bulkEditWrapper = new NeedsConnection(_bulkEdit, NeedsConnectionHint::tooltip, _bulkBar);
    bulk->addWidget(_bulkEditWrapper);
    column->addWidget(_bulkBar);
    _bulkBar->hide();

    // Holds three pages, of which rebuild picks one: a plain message for loading and errors, the
    // empty state with its button, and the grid.
    _body = new QStackedWidget(this);
    _message = new QLabel(_body);
    _message->setObjectName(QStringLiteral("work-table-message"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setTextFormat(Qt::PlainText);
    _empty = new QWidget(_body);
    _empty->setObjectName(QStringLiteral("work-table-empty"));
    auto *empty = new QVBoxLayout(_empty);
    empty->addStretch();
    _emptyText = new QLabel(_empty);
    _emptyText->setAlignment(Qt::AlignCenter);
    _emptyText->setTextFormat(Qt::PlainText);
    _emptyAction = new QPushButton(_empty);
    empty->addWidget(_emptyText);
    empty->addWidget(_emptyAction, 0, Qt::AlignHCenter);
    empty->addStretch();
    _grid = new PinnedGrid(_body);
    // A view shown with this tab gives the keys to the rows (J, K), not to the bar's text filter.
    markTypingControl(_grid);
    _grid->setObjectName(QStringLiteral("work-table"));
    _grid->setAccessibleName(l.projectTabsTable());
    _body->addWidget(_message);
    _body->addWidget(_empty);
    _body->addWidget(_grid);
    // Toasts go below the view's bars, never over Filter, Group and Views.
    column->addWidget(ToastArea::around(_body), 1);

    // The grid keeps no work data. It asks back through these callbacks with a cell's row and
    // column, so _rows and _columns have to agree with the sizes last given to the grid in
    // relayoutGrid.
    _grid->setCellPainter([this](QPainter &p, const PinnedGridCell &cell, const QRect &rect) { paintCell(p, cell, rect); });
    _grid->setRowBackground([this](int row) { return rowBackground(row); });
    _grid->setCellKey([this](const PinnedGridCell &cell) { return cellKey(cell); });
    _grid->setCellText([this](const PinnedGridCell &cell) { return readerText(cell); });
    // The grid scrolls on the arrows; Up and Down move the keyboard's row instead, as K and J do.
    _grid->installEventFilter(this);
    _grid->setCurrentRow([this] {
        // The cursor is kept as an item id and not as a row number, so it stays on its item when
        // sorting or grouping moves it. An item that is filtered out gives -1, no current row,
        // while the id is remembered.
        const auto it = _cursor ? _rowOf.constFind(*_cursor) : _rowOf.constEnd();
        return it == _rowOf.constEnd() ? -1 : *it + 1;  // below the header row
    });
    _grid->setCellChecked([this](const PinnedGridCell &cell) { return readerChecked(cell); });
    connect(_grid, &PinnedGrid::cellClicked, this,
            [this](const PinnedGridCell &cell, Qt::KeyboardModifiers modifiers, const QPoint &globalPos) {
                // The click arrives in screen coordinates and is turned into viewport coordinates,
                // the ones in which paintCell records the add buttons that clickCell tests
                // against.
                clickCell(cell, modifiers, _grid->viewport()->mapFromGlobal(globalPos));
            });
    connect(_grid, &PinnedGrid::cellDoubleClicked, this, [this](const PinnedGridCell &cell, const QPoint &) { doubleClickCell(cell); });
    connect(_grid, &PinnedGrid::scrolled, this, [this] { traceLater(); });
    connect(clear, &QToolButton::clicked, this, [this] {
        // Drops the ids of rows that are filtered out as well, not just those counted in the bar.
        _selection.clear();
        rebuild();
    });
    connect(_bulkEdit, &QPushButton::clicked, this, [this] {
        QMenu *menu = bulkMenu();
        popupUnder(menu, _bulkEdit);
        Q_EMIT shown(menu);
        projects::traceMenuLater(menu, QStringLiteral("work-table-bulk-menu"));
    });
    connect(_export, &QToolButton::clicked, this, [this] {
        QMenu *menu = exportMenu();
        popupUnder(menu, _export);
        Q_EMIT shown(menu);
        projects::traceMenuLater(menu, QStringLiteral("work-table-export-menu"));
    });
    connect(_new, &QToolButton::clicked, this, [this] { create({}); });
    // Single shot with a restart on each request: rebuilds and scroll steps that follow one
    // another within 60 ms lead to one trace after the last of them.
    _traceTimer.setSingleShot(true);
    _traceTimer.setInterval(60);
    connect(&_traceTimer, &QTimer::timeout, this, [this] {
        // Cells have no place on the screen while the tab is hidden or another page is up.
        // showEvent rebuilds and so asks for the trace again.
        if (!isVisible() || _body->currentWidget() != _grid) return;
        QJsonObject keys;
        const QHash<QString, QRect> rects = _grid->visibleKeys();
        for (auto it = rects.begin(); it != rects.end(); ++it) {
            // Only the corner is moved into screen coordinates; width and height are the same in
            // both systems.
            const QPoint at = _grid->viewport()->mapToGlobal(it->topLeft());
            keys.insert(it.key(), QJsonArray{at.x(), at.y(), it->width(), it->height(), true, QString()});
        }
        projects::traceKeysNow(QStringLiteral("work-table-cells"), keys);
    });

    _viewState = container.read(workViewStateProvider(_viewKey));
    // The listener does nothing by itself; changes of the view arrive through the controller's
    // changed signal, connected next.
    _subs.push_back(container.listen<std::shared_ptr<WorkViewController>>(workViewStateProvider(_viewKey),
                                                                           [](const std::shared_ptr<WorkViewController> &) {}));
    // Goes through watchItems and not straight to rebuild, because a changed filter needs another
    // item query. _generation stays as it is: sorting or filtering does not change what a cell of
    // an item says.
    _connections.push_back(connect(_viewState.get(), &ControllerBase::changed, this, [this] { watchItems(); }));

    // Shared by the five data sources below. It stores the controller in the member given as slot,
    // connects to its changes, and raises _generation both now and on each later change, since
    // names, colours and labels in cached cells come from these sources. A null controller is
    // stored too, which is why readers of these members test them first.
    auto follow = [this](auto &slot, const auto &controller) {
        slot = controller;
        if (controller)
            _connections.push_back(connect(controller.get(), &ControllerBase::changed, this, [this] {
                ++_generation;
                watchItems();
            }));
        ++_generation;
        watchItems();
    };
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(_projectId), [this, follow](const std::shared_ptr<WorkProjectController> &c) { follow(_project, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectConfigController>>(
        workProjectConfigProvider(_projectId),
        [this, follow](const std::shared_ptr<WorkProjectConfigController> &c) { follow(_config, c); }, true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Sprint>>>(
        workSprintsProvider(_projectId), [this, follow](const std::shared_ptr<WorkListController<Sprint>> &c) { follow(_sprints, c); },
        true));
    _subs.push_back(container.listen<std::shared_ptr<WorkListController<Release>>>(
        workReleasesProvider(_projectId),
        [this, follow](const std::shared_ptr<WorkListController<Release>> &c) { follow(_releases, c); }, true));
    if (!_orgId.isEmpty())
        _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(_orgId), [this, follow](const std::shared_ptr<OrgMembersController> &c) { follow(_members, c); },
            true));
    // Rebuilds without raising _generation: being offline changes which controls can be used, not
    // the text of a cell.
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [this](const ConnectivityState &) { rebuild(); }));
    // The role decides what may be selected and edited, so a change of membership rebuilds the
    // columns along with everything else.
    _subs.push_back(container.listen<std::optional<OrgMembership>>(currentOrgProvider, [this](const std::optional<OrgMembership> &) {
        ++_generation;
        rebuild();
    }));
    watchItems();
    _grid->setFocus();
}

// Ends the watch registered in the constructor, so that the feed does not go on holding a pointer
// to a destroyed tab.
TableTab::~TableTab() {
    if (_feed) _feed->release(_projectId, this);
}

// Takes a snapshot of all that an edit decision needs: project, configuration, user, role and
// whether the app is offline. It is std::nullopt until both the project and its configuration are
// there, and callers take that to mean that nothing can be edited. It is made anew for each call,
// so don't keep one across a dialog to decide about rights.
std::optional<WorkTableEditContext> TableTab::editContext() const {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    if (!project || !config) return std::nullopt;
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    return WorkTableEditContext{*project, *config, _container.read(currentUserIdProvider),
                                membership ? std::optional<OrgRole>(membership->role) : std::nullopt,
                                _container.read(connectivityProvider) == ConnectivityState::offline};
}

void TableTab::watchItems() {
    WorkFilter filter = _viewState->state().filter;
    std::optional<WorkDate> today;
    // Today is part of the query only when the filter compares dates. A filter by assignee
    // therefore keeps the same query overnight, while one by due date gets a new query the first
    // time this runs after midnight.
    if (workFilterUsesDates(filter)) today = WorkDate::fromDateTime(QDateTime::currentDateTime());
    const WorkItemsQuery query{_projectId, filter, today};
    // An equal query keeps its controller and its loaded items. Otherwise the old controller is
    // disconnected before the new one is read, so that a late answer to the former filter can't
    // trigger a rebuild here.
    if (query != _query) {
        for (const QMetaObject::Connection &c : _itemConnections) disconnect(c);
        _itemConnections.clear();
        _query = query;
        _items = _container.read(workViewItemsProvider(query));
        if (_items) _itemConnections.push_back(connect(_items.get(), &ControllerBase::changed, this, [this] { rebuild(); }));
    }
    // Runs even when the query is the same, because callers also come here for a changed sort,
    // grouping, column list or project.
    rebuild();
}

// Nobody has configured this table yet: its state is still the initial one.
static bool isBareTable(const WorkViewState &state, const WorkViewKey &key) { return state == WorkViewState::initial(key); }

// Stores the project's default columns once for a table nobody has set up. Until they are stored,
// rebuild and toggleColumn work from the same defaults, so the table looks the same before and
// after.
void TableTab::ensureDefaultColumns() {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    // _defaultsPending keeps it to one queued write, however many rebuilds happen before the event
    // loop comes round.
    if (!project || _defaultsPending || !isBareTable(_viewState->state(), _viewKey)) return;
    _defaultsPending = true;
    QPointer<TableTab> self(this);
    const QStringList defaults = defaultWorkTableColumns(project);
    // Put off to the event loop because this is called from inside rebuild, and a change of the
    // view state leads back into watchItems and rebuild.
    QTimer::singleShot(0, this, [self, defaults] {
        if (!self) return;
        self->_defaultsPending = false;
        // Checked a second time, since the user may have changed the view between the request and
        // this call; the defaults must not overwrite that.
        if (isBareTable(self->_viewState->state(), self->_viewKey)) self->_viewState->setColumns(defaults);
    });
}

// Recomputes everything on show from the controllers' present state: columns, rows, the id index,
// the bar, the bulk bar and the page. It holds no partial updates, so it can be called after any
// change. The order counts: _selectable decides the columns, the rows give _shownItems and _rowOf,
// and the selection and the page are worked out from those.
void TableTab::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const WorkViewState state = _viewState->state();
    ensureDefaultColumns();
    // A desktop window keeps the desktop's table (its selection, Export CSV, New) at any width.
    const bool phone = false;
    if (phone != _phone) ++_generation;
    _phone = phone;
    const std::optional<WorkTableEditContext> edit = editContext();
    const bool guest = workViewIsGuest(_container);
    // Rows can be ticked once the edit context is known, unless the user is a guest or the project
    // is archived. The check column, selectedShown and toggle all follow this one flag.
    _selectable = !_phone && edit && !guest && !edit->project.archivedAt;
    const QStringList stored = isBareTable(state, _viewKey) ? defaultWorkTableColumns(project) : state.layout.columns;
    const QStringList shown = workTableShownColumns(stored, config, project);
    // Cached rows store cells by position, so another set or order of columns makes them stale
    // even where the number of columns is equal.
    if (shown != _shownColumns) ++_generation;
    _shownColumns = shown;
    _columns.clear();
    if (_phone) _columns << QStringLiteral("_item");
    else {
        // The check column comes first, then key and title, then the chosen columns. relayoutGrid
        // counts its pinned columns from the left, and paintCell expects the key directly before
        // the title.
        if (_selectable) _columns << QStringLiteral("_select");
        _columns << QStringLiteral("_key") << QStringLiteral("_title");
    }
    _columns += _shownColumns;

    const bool loaded = _items && _items->loaded();
    _rows.clear();
    if (loaded && !_items->error()) {
        QList<WorkItemSummary> items = _items->state();
        MemberMap members;
        // Until the member list has arrived the map is empty; assignee grouping and sorting then
        // work with what they have, and run again when the members controller reports.
        if (_members && _members->state().value) members = *_members->state().value;
        const QList<Sprint> sprints = _sprints ? _sprints->state() : QList<Sprint>{};
        const QList<Release> releases = _releases ? _releases->state() : QList<Release>{};
        // For a rank sort the items keep the order in which the controller gave them.
        if (!isRankSort(state.layout.sort))
            items = sortWorkItems(std::move(items), state.layout.sort, WorkSortContext::project(config, members, releases, sprints));
        std::optional<QString> groupBy = state.layout.groupBy;
        // A stored grouping may name a field the project no longer offers. It is ignored for this
        // display and left in the stored view, so the grouping returns if the field does.
        if (groupBy && !canGroupBy(*groupBy, config)) groupBy.reset();
        WorkGroupOptions options;
        options.releases = releases;
        options.sprints = sprints;
        options.statusName = [l](const WorkflowStatus &s) { return workStatusName(l, s); };
        // A group for a person who is not in the member list falls back to the bare id as its name
        // here.
        QList<WorkItemGroup> groups = groupWorkItems(
            items, groupBy, config, _container.read(currentUserIdProvider).value_or(QString()),
            [members](const QString &id) { return members.contains(id) ? members.value(id).displayName : id; }, options);
        _rows = workTableRows(std::move(groups), config);
    }
    // The items without the group rows, in the order shown. Selection, keyboard movement, counts
    // and the export work on this list.
    _shownItems = workTableItems(_rows);
    _rowOf.clear();
    // Indexes positions in _rows, where group rows count as well. With rows {group, A, B} it holds
    // A = 1 and B = 2, and their grid rows are 2 and 3 because of the header.
    for (int i = 0; i < _rows.size(); ++i)
        if (const auto *row = std::get_if<WorkTableItemRow>(&_rows[i])) _rowOf.insert(row->item.id, i);

    // The bar.
    _bar->setGroupings(workTableGroupingsFor(config, project));
    _bar->setSortFields(workTableSortFieldsFor(config, project));
    _bar->setColumnChoices(workTableColumnsFor(config, project));
    // The export menu exists once the project is known, off a phone; a phone has no New item
    // in the bar (the empty state offers one). New item is labelled from 960 of bar.
    _export->setProperty(projects::kWorkBarHidden, !project.has_value() || _phone);
    // An export writes the shown items, so with none on show there is nothing to write.
    _export->setEnabled(!_shownItems.isEmpty());
    _new->setProperty(projects::kWorkBarHidden, _phone);
    _new->setProperty(projects::kWorkBarLabelFrom, 960);
    _new->setEnabled(project && !project->archivedAt && !guest);
    // Has to come after the properties above, which tell the bar what to hide and from which width
    // to show a label.
    _bar->relayout();
    // Counts the ticked rows that are on show, so the bar's number, the agent request and a bulk
    // edit all speak of the same items.
    const QList<WorkItemSummary> selected = selectedShown();
    // Where rows can be selected the bar's place is kept while it is hidden: selecting a row
    // does not push the rows down under the pointer.
    QSizePolicy keepPlace = _bulkBar->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(edit.has_value());
    _bulkBar->setSizePolicy(keepPlace);
    _bulkBar->setVisible(!selected.isEmpty() && edit.has_value());
    _bulkCount->setText(l.workTableSelectedCount(int(selected.size())));
    QStringList selectedIds;
    for (const WorkItemSummary &item : selected) selectedIds << item.id;
    _bulkAgent->setItemIds(selectedIds);
    _bulkEditWrapper->setConnectivity(_container.read(connectivityProvider));

    if (!loaded) {
        // Loading shows a blank page, so neither an old error nor the empty state flashes up
        // before the first answer.
        _message->setText(QString());
        _body->setCurrentWidget(_message);
    } else if (_items->error()) {
        _message->setText(AppException::from(_items->error())->messageIn(l));
        _body->setCurrentWidget(_message);
    } else if (_shownItems.isEmpty() && _rows.isEmpty()) {
        // This page needs both lists to be empty: groups that hold no items still count as rows
        // and are shown in the grid.
        const bool filtered = !state.filter.isEmpty();
        _emptyText->setText(filtered ? l.workTableNoMatch() : l.workListEmpty());
        _emptyAction->setText(filtered ? l.workFilterClear() : l.workCreateNewItem());
        _emptyAction->setObjectName(filtered ? QStringLiteral("work-table-clear-filters") : QStringLiteral("work-table-empty-new"));
        // The button is used again by each rebuild. Without this, every rebuild would add one more
        // handler, and a single click would open several forms.
        _emptyAction->disconnect();
        connect(_emptyAction, &QPushButton::clicked, this, [this, filtered] {
            if (!filtered) return create({});
            WorkFilter cleared;
            // Keys the app did not understand are carried over, so that clearing the filter does
            // not delete settings it can't show.
            cleared.unknownKeys = _viewState->state().filter.unknownKeys;
            _viewState->setFilter(cleared);
        });
        _body->setCurrentWidget(_empty);
    } else {
        _body->setCurrentWidget(_grid);
    }
    // Runs for the message pages too, so the grid's row and column counts never lag behind _rows
    // and _columns when it is next asked about a cell.
    relayoutGrid();
    traceLater();
}

// Hands the grid its sizes. There is one more height than there are rows: three rows give {40, h,
// h, h}, with h from rowHeight().
void TableTab::relayoutGrid() {
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    QList<int> widths;
    for (const QString &c : _columns) widths << int(workTableColumnWidth(c, config, _phone));
    QList<int> heights{kHeaderHeight};
    heights.reserve(_rows.size() + 1);
    for (qsizetype i = 0; i < _rows.size(); ++i) heights << rowHeight();
    _grid->setColumnWidths(widths);
    _grid->setRowHeights(heights);
    // One row, the header, stays in place while scrolling. How many columns stay depends on the
    // grid's width and on whether there is a check column, which is why a resize has to come
    // through here again.
    _grid->setPinned(1, workTablePinnedColumns(_phone, _columns.contains(QStringLiteral("_select")), _grid->width()));
    const ThemePtr theme = AppTheme::resolve(this);
    _grid->setLineColors(theme->color(ColorRole::outlineVariant), theme->color(ColorRole::outlineVariant));
    _grid->viewport()->update();
}

// Goes through the full rebuild, because the pinned columns depend on the width.
void TableTab::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { rebuild(); });
}

void TableTab::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    rebuild();
}

// The ticked items that are also on show, in table order. Ticked rows hidden by a filter keep
// their place in _selection but are left out here: with five ticked and two of them on show, a
// bulk edit changes two. Nothing is returned while rows can't be selected, even if ids are left
// over from before.
QList<WorkItemSummary> TableTab::selectedShown() const {
    QList<WorkItemSummary> out;
    if (!_selectable) return out;
    for (const WorkItemSummary &i : _shownItems)
        if (_selection.contains(i.id)) out << i;
    return out;
}

// Returns null when the item is not on show. The pointer leads into _rows, which the next rebuild
// replaces, so don't keep it.
const WorkItemSummary *TableTab::shownItem(const QString &id) const {
    const auto it = _rowOf.constFind(id);
    if (it == _rowOf.constEnd()) return nullptr;
    // std::get can't fail here, since _rowOf is filled with the positions of item rows alone.
    return &std::get<WorkTableItemRow>(_rows[*it]).item;
}

// --- painting -------------------------------------------------------------------------------

QColor TableTab::rowBackground(int row) const {
    // The first match wins: header, group heading, ticked, keyboard row, plain. A ticked row that
    // is also the keyboard's row therefore keeps the colour of the selection.
    const ThemePtr theme = AppTheme::resolve(this);
    if (row == 0) return theme->color(ColorRole::surfaceContainerHigh);
    const WorkTableRow &r = _rows[row - 1];
    if (std::holds_alternative<WorkTableGroupRow>(r)) return theme->color(ColorRole::surfaceContainerLow);
    const QString &id = std::get<WorkTableItemRow>(r).item.id;
    if (_selectable && _selection.contains(id)) return theme->color(ColorRole::secondaryContainer);
    if (_cursor == id) return theme->color(ColorRole::primaryContainer);
    return theme->color(ColorRole::surface);
}

// Turns one field of an item into text plus hints for tone, dot, avatar and check box. It names a
// tone and not a theme colour, so a cached cell survives a change of theme; paintCell picks the
// colour. Missing data, such as a configuration not yet loaded, gives an empty or more general
// cell and not an error. A column it does not know gives an empty cell.
WorkTableCellText TableTab::layoutCell(const WorkItemSummary &item, const QString &column) const {
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations l = AppFormats::of(this).l10n();
    const WorkTableTone muted = WorkTableTone::muted;
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const QString key = project ? project->key : QString();
    // Noon is used because midnight does not exist on some days in time zones that change their
    // clocks at that hour; noon keeps the date on its own day.
    auto dateText = [&formats](const WorkDate &d) { return formats.dateShort(QDateTime(QDate(d.year, d.month, d.day), QTime(12, 0))); };
    // There are three outcomes. No id gives a muted "unassigned" without an avatar. A known member
    // gives the name and an avatar. An id missing from the member list gives the text for an
    // unknown person, still with an avatar and the id.
    auto person = [&](const std::optional<QString> &id) -> WorkTableCellText {
        if (!id) return {l.workCommonUnassigned(), muted, {}, -1, QString()};
        if (_members && _members->state().value && _members->state().value->contains(*id)) {
            const QString name = _members->state().value->value(*id).displayName;
            return {name, WorkTableTone::normal, {}, -1, name, {}, *id};
        }
        return {l.workListUnknownPerson(), WorkTableTone::normal, {}, -1, l.workListUnknownPerson(), {}, *id};
    };
    if (column == QLatin1String("_key")) return {item.keyWith(key)};
    if (column == QLatin1String("_title"))
        return {shownText(item.title, l.workItemUntitled(), kLongestShownColumns).line()};
    if (column == QLatin1String("_item"))
        return {item.keyWith(key) + QStringLiteral("  ") + isolatedName(item.title, l.workItemUntitled())};
    if (column == QLatin1String("type")) {
        const WorkItemType *t = config ? config->type(item.typeId) : nullptr;
        return {t ? workTypeName(l, *t) : QString()};
    }
    if (column == QLatin1String("status")) {
        const WorkflowStatus *s = config ? config->status(item.statusId) : nullptr;
        // When the configuration is not loaded or has no such status, the item's own category
        // supplies the name and the colour, so the cell is not left blank.
        return {s ? workStatusName(l, *s) : workCategoryName(l, item.statusCategory), {}, workStatusColor(s, item.statusCategory)};
    }
    if (column == QLatin1String("priority"))
        return {item.priority == WorkPriority::none ? QString() : workPriorityName(l, item.priority)};
    if (column == QLatin1String("assignee")) return person(item.assigneeId);
    if (column == QLatin1String("due_date")) {
        if (!item.dueDate) return {};
        // The item's status category goes into the decision along with the dates, so the tone does
        // not follow from the date alone.
        const WorkDueState due = workDueState(item.dueDate, WorkDate::fromDateTime(QDateTime::currentDateTime()), item.statusCategory);
        WorkTableTone tone = WorkTableTone::normal;
        if (due == WorkDueState::overdue) tone = WorkTableTone::error;
        else if (due == WorkDueState::today) tone = WorkTableTone::accent;
        return {dateText(*item.dueDate), tone};
    }
    if (column == QLatin1String("start_date")) return {item.startDate ? dateText(*item.startDate) : QString()};
    if (column == QLatin1String("estimate")) {
        if (!item.estimate) return {};
        if (project && project->estimateScale == EstimateScale::tshirt) {
            static const QList<std::pair<const char *, double>> sizes{{"XS", 1}, {"S", 2}, {"M", 3}, {"L", 5}, {"XL", 8}};
            // An estimate that matches a size exactly is shown by its name, so 5 reads "L". A
            // value between the sizes, such as 4, leaves the loop and is shown as a number.
            for (const auto &[size, value] : sizes)
                if (*item.estimate == value) return {QLatin1String(size)};
        }
        return {formats.decimal(*item.estimate, 2)};
    }
    if (column == QLatin1String("labels")) {
        QStringList names;
        // Ids that the configuration does not know are skipped, so a deleted label leaves no gap
        // in the list.
        for (const QString &id : item.labelIds)
            if (const Label *label = config ? config->label(id) : nullptr) names << isolatedName(label->name);
        return {formats.list(names)};
    }
    if (column == QLatin1String("sprint")) {
        if (item.sprintId && _sprints)
            for (const Sprint &s : _sprints->state())
                if (s.id == *item.sprintId) return {s.name};
        return {};
    }
    if (column == QLatin1String("fix_release")) {
        if (item.fixReleaseId && _releases)
            for (const Release &r : _releases->state())
                if (r.id == *item.fixReleaseId) return {r.name};
        return {};
    }
    // The stamp is divided by 1000 to get milliseconds, so it counts microseconds:
    // 1700000000000000 becomes 1700000000000.
    if (column == QLatin1String("updated_at"))
        return {item.updatedAt ? formats.dateShort(QDateTime::fromMSecsSinceEpoch(*item.updatedAt / 1000)) : QString(), muted};
    if (const CustomFieldDef *f = workTableField(column, config)) {
        const auto it = item.custom.is_object() ? item.custom.find(f->id.toStdString()) : item.custom.end();
        // A field without a stored value is read as JSON null, and the branches below treat that
        // as unchecked, nobody or empty.
        const Json value = it != item.custom.end() ? *it : Json();
        if (f->kind == CustomFieldKind::checkbox) {
            const bool on = value.is_boolean() && value.get<bool>();
            // Both the word and the check state are filled in: the state draws the box, and the
            // word is what the screen reader gets from readerText.
            return {on ? l.workListYes() : l.workItemCheckboxNo(), {}, {}, on ? Qt::Checked : Qt::Unchecked};
        }
        if (f->kind == CustomFieldKind::member) return value.is_string() ? person(text(value)) : WorkTableCellText{};
        if (f->kind == CustomFieldKind::multiMember) {
            // The people as an avatar stack (at most three, then "+n"); nothing without one.
            WorkTableCellText stack;
            if (value.is_array())
                for (const Json &entry : value)
                    if (entry.is_string()) stack.people << text(entry);
            return stack;
        }
        ItemMemberNames names;
        if (_members && _members->state().value)
            for (const MemberProfile &m : *_members->state().value) names.insert(m.userId, m.displayName);
        return {customValueText(formats, *f, value, names).value_or(QString())};
    }
    return {};
}

// Gives an item row's cells, laid out once and reused until something they depend on changes.
// Painting asks for them cell by cell, so without the cache a row of ten columns would be laid out
// ten times for one paint. Group rows and positions outside the list give an empty list, which is
// why callers check its size. The reference leads into the cache; use it at once and don't hold it
// across another call.
const QList<WorkTableCellText> &TableTab::rowLayout(int rowIndex) {
    static const QList<WorkTableCellText> none;
    if (rowIndex < 0 || rowIndex >= _rows.size()) return none;
    const auto *row = std::get_if<WorkTableItemRow>(&_rows[rowIndex]);
    if (!row) return none;
    const QString stamp = row->item.updatedAt ? QString::number(*row->item.updatedAt) : QString();
    RowLayout &cached = _layouts[row->item.id];
    // Four things make a row stale: the item's version, its update stamp, _generation for shared
    // data such as names and columns, and the number of cells, which differs for a row that has
    // just been added to the cache and when the check column comes or goes.
    if (cached.version != row->item.version || cached.generation != _generation || cached.updatedStamp != stamp ||
        cached.cells.size() != _columns.size()) {
        cached.version = row->item.version;
        cached.generation = _generation;
        cached.updatedStamp = stamp;
        cached.cells.clear();
        for (const QString &c : _columns) cached.cells << layoutCell(row->item, c);
    }
    return cached.cells;
}

// Draws one cell, whether header, group heading or item. For an item, each part (indent, check
// box, avatar, people, dot) draws at the leading edge of inner and then trims it, so the text gets
// what is left. Each of these steps has a mirrored form for right-to-left layouts, and a new part
// needs both.
void TableTab::paintCell(QPainter &p, const PinnedGridCell &cell, const QRect &rect) {
    const ThemePtr theme = AppTheme::resolve(this);
    const AppLocalizations l = AppLocalizations::of(this);
    const QString &column = _columns[cell.column];
    const QColor onSurface = theme->color(ColorRole::onSurface);
    const QColor muted = theme->color(ColorRole::onSurfaceVariant);
    const QColor accent = theme->color(ColorRole::primary);
    const QColor onAccent = theme->color(ColorRole::onPrimary);
    const QColor outline = theme->color(ColorRole::outline);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int align = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    QRect inner = rect.adjusted(8, 0, -8, 0);
    // Sets the painter's font and leaves it set. The group heading code relies on this when it
    // measures a text just after drawing it.
    auto drawText = [&](const QString &s, const QColor &color, const QRect &r, int weight = QFont::Normal) {
        p.setFont(workViewFont(font(), 13, QFont::Weight(weight)));
        p.setPen(color);
        p.drawText(r, align, p.fontMetrics().elidedText(s, Qt::ElideRight, r.width()));
    };
    auto checkState = [this](const QList<WorkItemSummary> &items) { return selectionState(items); };
    if (cell.row == 0) {
        if (column == QLatin1String("_select")) {
            // The header's box sums up all the shown items: checked, partly checked or empty. It
            // is drawn as inactive when none of them has a number.
            const auto [n, state] = checkState(_shownItems);
            PinnedGrid::paintCheck(p, rect, state, n > 0, accent, outline, onAccent);
            return;
        }
        QString label = headerLabel(column);
        if (const std::optional<bool> descending = sortedDescending(column))
            label += *descending ? QStringLiteral(" ↓") : QStringLiteral(" ↑");
        drawText(label, muted, inner, QFont::Medium);
        return;
    }
    const WorkTableRow &row = _rows[cell.row - 1];
    if (const auto *group = std::get_if<WorkTableGroupRow>(&row)) {
        if (column == QLatin1String("_select")) {
            const auto [n, state] = checkState(group->group.items);
            PinnedGrid::paintCheck(p, rect, state, n > 0, accent, outline, onAccent);
        } else if (column == QLatin1String("_item") || column == QLatin1String("_key") ||
                   (column == QLatin1String("_title") && cell.column > 0 && cell.column < _grid->pinnedColumns() &&
                    _columns[cell.column - 1] == QLatin1String("_key"))) {
            // A pinned title cell is painted after the key cell: it paints the heading again from
            // the key cell's start, so a long heading and its add button are not covered.
            if (column == QLatin1String("_title")) {
                const QRect key = _grid->cellRect({cell.row, cell.column - 1});
                // Joins the two cells before adding the padding, so that the heading starts at
                // exactly the same point as in the key cell and the second painting covers the
                // first.
                inner = key.united(rect).adjusted(8, 0, -8, 0);
            }
            const QString title = groupTitle(group->group);
            QRect r = inner;
            // The heading may run past a narrow key column: it gets at least 360 pixels. For
            // right-to-left the widened box is moved back, so that it grows to the left.
            r.setWidth(std::max(r.width(), 360));
            if (rtl) r.moveRight(inner.right());
            const QString count = AppFormats::of(this).number(qint64(group->group.items.size()));
            drawText(title, onSurface, r, QFont::DemiBold);
            // Measured while the painter still has the bold font of the title. A title 100 pixels
            // wide gives 110 with its gap, and one wider than the box is held to the box.
            const int used = std::min(r.width(), p.fontMetrics().horizontalAdvance(title) + 10);
            drawText(count, muted, rtl ? r.adjusted(0, 0, -used, 0) : r.adjusted(used, 0, 0, 0));
            // Outside the phone layout an add button follows: the new item lands in this group.
            const std::optional<Project> project = _project ? _project->state() : std::nullopt;
            if (!_phone && project && !project->archivedAt && !workViewIsGuest(_container)) {
                // The count was drawn last, so the metrics are now those of the normal weight.
                // With 110 used and a count 12 pixels wide the button starts at 110 + 12 + 8 = 130
                // from the heading's edge.
                const int after = used + p.fontMetrics().horizontalAdvance(count) + 8;
                const QRect add = rtl ? QRect(r.right() - after - 22, inner.top() + (inner.height() - 22) / 2, 22, 22)
                                      : QRect(r.left() + after, inner.top() + (inner.height() - 22) / 2, 22, 22);
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(theme->color(ColorRole::surfaceContainerHighest));
                p.drawRoundedRect(QRectF(add), 4, 4);
                p.restore();
                drawText(QStringLiteral("+"), onSurface, add.adjusted(rtl ? 0 : 6, 0, rtl ? -6 : 0, 0), QFont::DemiBold);
                // Remembers where the button was painted, so that clickCell can tell a click on it
                // from one on the heading. Painting is the one place that knows this, and
                // scrolling paints it anew.
                _groupAdd.insert(group->group.id(), add);
            } else {
                // A button that is no longer painted must not go on catching clicks at its old
                // place.
                _groupAdd.remove(group->group.id());
            }
        }
        return;
    }
    const auto &item = std::get<WorkTableItemRow>(row);
    if (column == QLatin1String("_select")) {
        // An item without a number is drawn with an inactive box, in step with clickCell and
        // selectionState, which leave such items out.
        PinnedGrid::paintCheck(p, rect, _selection.contains(item.item.id) ? Qt::Checked : Qt::Unchecked, item.item.number.has_value(),
                               accent, outline, onAccent);
        return;
    }
    const QList<WorkTableCellText> &cells = rowLayout(cell.row - 1);
    // The columns and a cached row are checked against each other before the index is used.
    if (cell.column >= cells.size()) return;
    const WorkTableCellText &c = cells[cell.column];
    if (column == QLatin1String("_title") || column == QLatin1String("_item")) {
        // Shows nesting by indent. In the title column a depth of 2 moves the start by 40 pixels,
        // and the arrow takes another 18, so the text begins 58 pixels in from the cell's padding.
        const int indent = column == QLatin1String("_title") ? 20 * item.depth : 16 * item.depth;
        if (rtl) inner.setRight(inner.right() - indent);
        else inner.setLeft(inner.left() + indent);
        if (item.depth > 0) {
            drawText(QStringLiteral("↳"), muted, QRect(rtl ? inner.right() - 16 : inner.left(), inner.top(), 16, inner.height()));
            if (rtl) inner.setRight(inner.right() - 18);
            else inner.setLeft(inner.left() + 18);
        }
    }
    // A negative value means the cell has no check box. Zero can't be used for that, since it is
    // Qt::Unchecked.
    if (c.check >= 0) {
        PinnedGrid::paintCheck(p, QRect(rtl ? inner.right() - 18 : inner.left(), inner.top(), 18, inner.height()),
                               Qt::CheckState(c.check), true, accent, outline, onAccent);
        if (rtl) inner.setRight(inner.right() - 24);
        else inner.setLeft(inner.left() + 24);
    }
    if (c.avatar) {
        const qreal side = 20;
        const QRectF square(rtl ? inner.right() - side + 1 : inner.left(), inner.center().y() - side / 2 + 0.5, side, side);
        // An empty avatar name is passed on as a flag of its own; the id goes along with the name.
        paintWorkAvatar(p, square, *c.avatar, c.avatar->isEmpty(), *theme, c.avatarId);
        if (rtl) inner.setRight(inner.right() - 26);
        else inner.setLeft(inner.left() + 26);
    }
    if (!c.people.isEmpty()) {
        const WorkAvatarStackLayout stack = workAvatarStackLayout(c.people);
        const MemberMap *members = _members && _members->state().value ? &*_members->state().value : nullptr;
        // Names are looked up while painting, since the cached cell of a people column stores ids
        // and no names.
        const auto nameOf = [members, &l](const QString &id) {
            return members && members->contains(id) ? members->value(id).displayName : l.workListUnknownPerson();
        };
        const qreal left = rtl ? inner.right() - stack.width + 1 : inner.left();
        paintWorkAvatarStack(&p, QPointF(left, inner.center().y() + 0.5), stack, nameOf, *theme, l);
        if (rtl) inner.setRight(inner.right() - stack.width - 6);
        else inner.setLeft(inner.left() + stack.width + 6);
    }
    if (c.dot.isValid()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.dot);
        p.drawEllipse(QPointF(rtl ? inner.right() - 4 : inner.left() + 4, inner.center().y() + 0.5), 4, 4);
        p.restore();
        if (rtl) inner.setRight(inner.right() - 14);
        else inner.setLeft(inner.left() + 14);
    }
    const QColor tone = c.tone == WorkTableTone::muted   ? muted
                        : c.tone == WorkTableTone::error ? theme->color(ColorRole::error)
                        : c.tone == WorkTableTone::accent ? theme->color(ColorRole::tertiary)
                                                          : onSurface;
    drawText(c.text, tone, inner, column == QLatin1String("_key") ? QFont::Medium : QFont::Normal);
}

// The three columns that the table adds itself have no entry among the project's columns, so they
// are named here; the others go through workColumnName.
QString TableTab::headerLabel(const QString &column) const {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    return column == QLatin1String("_item")    ? l.workTableColumnItem()
           : column == QLatin1String("_key")   ? l.workExportHeaderKey()
           : column == QLatin1String("_title") ? l.workCommonFieldTitle()
                                               : workColumnName(l, column, config);
}

// Gives the direction when this column is the first sort key, and std::nullopt otherwise. With a
// sort by priority and then due date, only the priority header carries an arrow. The combined item
// column counts as sorted by number, just as clickCell sorts it.
std::optional<bool> TableTab::sortedDescending(const QString &column) const {
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<QString> field = column == QLatin1String("_item") ? QStringLiteral("number") : workTableSortField(column, config);
    const WorkSort &sort = _viewState->state().layout.sort;
    if (!field || sort.keys.isEmpty() || sort.keys.first().field != *field) return std::nullopt;
    return sort.keys.first().descending;
}

// Resolves the heading from the current names each time, so a renamed sprint or member shows
// without the groups being built again.
QString TableTab::groupTitle(const WorkItemGroup &group) const {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    MemberMap members;
    if (_members && _members->state().value) members = *_members->state().value;
    return workGroupTitle(l, group, config, members, _releases ? _releases->state() : QList<Release>{},
                          _sprints ? _sprints->state() : QList<Sprint>{});
}

// What a screen reader says for a cell. It follows the same branches as paintCell, so a cell that
// gains a new kind of drawing needs words here as well. It is not const because it may fill the
// cell cache through rowLayout.
QString TableTab::readerText(const PinnedGridCell &cell) {
    // A row equal to _rows.size() is valid: it is the last row, since the header takes number 0.
    if (cell.column < 0 || cell.column >= _columns.size() || cell.row < 0 || cell.row > _rows.size()) return {};
    const AppLocalizations l = AppLocalizations::of(this);
    const QString &column = _columns[cell.column];
    if (cell.row == 0) {
        if (column == QLatin1String("_select")) return l.workTableSelectAll();
        QString label = headerLabel(column);
        if (const std::optional<bool> descending = sortedDescending(column))
            label += QStringLiteral(", ") + (*descending ? l.workTableSortedDescending() : l.workTableSortedAscending());
        return label;
    }
    const WorkTableRow &row = _rows[cell.row - 1];
    if (const auto *group = std::get_if<WorkTableGroupRow>(&row)) {
        const QString title = groupTitle(group->group);
        if (column == QLatin1String("_select")) return l.workTableSelectGroup(title);
        // Spoken for whichever column of the heading is asked about, because the heading is
        // painted across cells.
        return title + QStringLiteral(", ") + AppFormats::of(this).number(qint64(group->group.items.size()));
    }
    const WorkItemSummary &item = std::get<WorkTableItemRow>(row).item;
    const QList<WorkTableCellText> &cells = rowLayout(cell.row - 1);
    if (column == QLatin1String("_select")) {
        // The box is named after the item's key where that column has a text, and after its title
        // otherwise, so boxes in different rows can be told apart.
        const int key = int(_columns.indexOf(QStringLiteral("_key")));
        const QString named = key >= 0 && key < cells.size() && !cells[key].text.isEmpty()
                                  ? cells[key].text
                                  : isolatedName(item.title, l.workItemUntitled());
        return l.workTableSelectItem(named);
    }
    if (cell.column >= cells.size()) return {};
    const WorkTableCellText &c = cells[cell.column];
    // The text comes first; the names behind an avatar or a stack of people are used when the cell
    // has none.
    if (!c.text.isEmpty()) return c.text;
    if (c.avatar && !c.avatar->isEmpty()) return *c.avatar;
    if (!c.people.isEmpty()) {
        const MemberMap *members = _members && _members->state().value ? &*_members->state().value : nullptr;
        QStringList names;
        for (const QString &id : c.people)
            names << (members && members->contains(id) ? members->value(id).displayName : l.workListUnknownPerson());
        return names.join(QStringLiteral(", "));
    }
    return {};
}

// Counts the items that have a number and how many of them are ticked. With three numbered items,
// two ticked ones give PartiallyChecked and three give Checked. With no numbered items the result
// is 0 and Unchecked, so an empty group never looks selected.
std::pair<int, Qt::CheckState> TableTab::selectionState(const QList<WorkItemSummary> &items) const {
    int selectable = 0, on = 0;
    for (const WorkItemSummary &i : items)
        if (i.number) {
            ++selectable;
            if (_selection.contains(i.id)) ++on;
        }
    return {selectable, selectable > 0 && on == selectable ? Qt::Checked : (on > 0 ? Qt::PartiallyChecked : Qt::Unchecked)};
}

// std::nullopt means that the cell has no check state at all, which is different from an unticked
// box. Only the check column has one; a custom check box field is read out by its word.
std::optional<Qt::CheckState> TableTab::readerChecked(const PinnedGridCell &cell) const {
    if (cell.column < 0 || cell.column >= _columns.size() || _columns[cell.column] != QLatin1String("_select")) return std::nullopt;
    if (cell.row == 0) return selectionState(_shownItems).second;
    if (cell.row - 1 >= _rows.size()) return std::nullopt;
    if (const auto *group = std::get_if<WorkTableGroupRow>(&_rows[cell.row - 1])) return selectionState(group->group.items).second;
    return _selection.contains(std::get<WorkTableItemRow>(_rows[cell.row - 1]).item.id) ? Qt::Checked : Qt::Unchecked;
}

// Names cells for the trace and for whoever looks them up by key; the names are built from ids and
// not from row numbers, so they hold when the table is sorted. A group heading has its key on the
// key or item column, and its other cells give an empty one.
QString TableTab::cellKey(const PinnedGridCell &cell) const {
    if (cell.column < 0 || cell.column >= _columns.size()) return {};
    const QString &column = _columns[cell.column];
    if (cell.row == 0) {
        if (column == QLatin1String("_select")) return QStringLiteral("work-table-select-all");
        return QStringLiteral("work-table-header-") + column;
    }
    if (cell.row - 1 >= _rows.size()) return {};
    const WorkTableRow &row = _rows[cell.row - 1];
    if (const auto *group = std::get_if<WorkTableGroupRow>(&row)) {
        if (column == QLatin1String("_select")) return QStringLiteral("work-table-select-group-") + group->group.id();
        if (column == QLatin1String("_key") || column == QLatin1String("_item")) return QStringLiteral("work-table-group-") + group->group.id();
        return {};
    }
    const QString &id = std::get<WorkTableItemRow>(row).item.id;
    if (column == QLatin1String("_select")) return QStringLiteral("work-table-select-") + id;
    if (column == QLatin1String("_key")) return QStringLiteral("work-table-key-") + id;
    if (column == QLatin1String("_title")) return QStringLiteral("work-table-title-") + id;
    if (column == QLatin1String("_item")) return QStringLiteral("work-table-item-") + id;
    return QStringLiteral("work-table-cell-") + column + QLatin1Char('-') + id;
}

// --- actions --------------------------------------------------------------------------------

void TableTab::clickCell(const PinnedGridCell &cell, Qt::KeyboardModifiers modifiers, std::optional<QPoint> at) {
    // The grid's row may be as high as _rows.size(), because of the header. Anything else can come
    // from a click that arrives after the rows have changed.
    if (cell.column < 0 || cell.column >= _columns.size() || cell.row < 0 || cell.row > _rows.size()) return;
    const QString column = _columns[cell.column];
    if (cell.row == 0) {
        if (column == QLatin1String("_select")) {
            // Ticks everything unless everything is ticked already. With one of three ticked, on
            // is 1 and n is 3, so all three become ticked; the next click finds 3 of 3 and clears
            // them. Items without a number are neither counted nor changed.
            int on = 0, n = 0;
            for (const WorkItemSummary &i : _shownItems)
                if (i.number) {
                    ++n;
                    on += _selection.contains(i.id);
                }
            for (const WorkItemSummary &i : _shownItems)
                if (i.number) {
                    if (on < n) _selection.insert(i.id);
                    else _selection.remove(i.id);
                }
            return rebuild();
        }
        const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
        const std::optional<QString> field = column == QLatin1String("_item") ? QStringLiteral("number") : workTableSortField(column, config);
        // A column without a sort field ignores the click. The new sort is worked out from the
        // current one, and the table follows when the view state reports the change.
        if (field) _viewState->setSort(workTableHeaderSort(_viewState->state().layout.sort, *field));
        return;
    }
    const WorkTableRow &row = _rows[cell.row - 1];
    if (const auto *group = std::get_if<WorkTableGroupRow>(&row)) {
        // Tested before the column, because the heading and its button may lie over a column other
        // than the one they belong to. A group without a painted button gives a null rectangle,
        // which contains no point.
        if (at && _groupAdd.value(group->group.id()).contains(*at)) {
            try {
                // The group's values are filled into the form, so the new item lands in this
                // group. If they can't be read as a preset, the form opens blank.
                return create(WorkCreatePreset::fromFields(group->group.preset()));
            } catch (const WorkTypeException &) {
                return create({});
            }
        }
        if (column != QLatin1String("_select") || !_selectable) return;
        // The same rule as for the header, limited to this group: one unticked item is enough to
        // tick them all.
        bool all = true;
        for (const WorkItemSummary &i : group->group.items)
            if (i.number && !_selection.contains(i.id)) all = false;
        for (const WorkItemSummary &i : group->group.items)
            if (i.number) {
                if (all) _selection.remove(i.id);
                else _selection.insert(i.id);
            }
        return rebuild();
    }
    // Copied on purpose. Opening or editing can lead to a rebuild, which replaces _rows while the
    // item is still in use.
    const WorkItemSummary item = std::get<WorkTableItemRow>(row).item;
    if (column == QLatin1String("_select")) {
        if (item.number) toggle(item, !_selection.contains(item.id), modifiers & Qt::ShiftModifier);
        return;
    }
    // These columns lead to the item itself; the title is edited by a double click or the E key
    // instead.
    if (column == QLatin1String("_key") || column == QLatin1String("_item") || column == QLatin1String("_title")) return open(item.id);
    // The row becomes the keyboard's row even when the cell turns out not to be editable.
    _cursor = item.id;
    _grid->viewport()->update();
    editCell(item, column);
}

void TableTab::doubleClickCell(const PinnedGridCell &cell) {
    if (cell.row < 1 || cell.row > _rows.size() || cell.column < 0 || cell.column >= _columns.size()) return;
    if (_columns[cell.column] != QLatin1String("_title")) return;
    // A heading's title cell falls through without effect, since it holds no item.
    if (const auto *row = std::get_if<WorkTableItemRow>(&_rows[cell.row - 1])) editCell(row->item, QStringLiteral("_title"));
}

// Ticks or clears one row, or with Shift the whole range from the anchor. All rows of the range
// take the clicked row's new state and are not flipped one by one.
void TableTab::toggle(const WorkItemSummary &item, bool checked, bool shift) {
    if (!_selectable) return;
    // The range needs both ends on show. If the anchor was filtered out, the click counts as a
    // plain one and sets a new anchor. After a range the anchor stays, so a second Shift click
    // measures from the same row.
    if (shift && _anchor && _rowOf.contains(*_anchor) && _rowOf.contains(item.id)) {
        for (const QString &id : workTableRange(_shownItems, *_anchor, item.id)) {
            if (checked) _selection.insert(id);
            else _selection.remove(id);
        }
    } else {
        if (checked) _selection.insert(item.id);
        else _selection.remove(item.id);
        _anchor = item.id;
    }
    rebuild();
}

// Moves the keyboard's row through the shown items, stepping over group headings because
// _shownItems has none.
void TableTab::move(int delta) {
    if (_shownItems.isEmpty()) return;
    qsizetype at = -1;
    for (qsizetype i = 0; i < _shownItems.size(); ++i)
        if (_cursor == _shownItems[i].id) at = i;
    // With no row yet, or one that is filtered out, moving down starts at the first item and
    // moving up at the last.
    if (at < 0) at = delta > 0 ? 0 : _shownItems.size() - 1;
    else at = std::clamp<qsizetype>(at + delta, 0, _shownItems.size() - 1);
    _cursor = _shownItems[at].id;
    reveal(*_cursor);
    _grid->viewport()->update();
    // The keys follow the highlight: Return then opens it, not the control they were on.
    if (!_grid->hasFocus()) _grid->setFocus(Qt::OtherFocusReason);
    // The reader hears the row the keys moved to.
    paintedPartFocused(_grid);
}

// Scrolls just when a target is given, so a row that needs no scrolling leaves the table where it
// is.
void TableTab::reveal(const QString &id) {
    const auto it = _rowOf.constFind(id);
    if (it == _rowOf.constEnd()) return;
    QScrollBar *bar = _grid->verticalScrollBar();
    if (const auto target = workTableRevealOffset(*it, rowHeight(), bar->value(), _grid->viewport()->height(), bar->maximum()))
        bar->setValue(*target);
}

// Sees the grid's keys before the grid does. Returning true keeps the arrow from scrolling as
// well.
bool TableTab::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _grid && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is masked out because macOS sets it for the arrow keys. Arrows with
        // Shift, Ctrl or Alt still go to the grid.
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            move(key->key() == Qt::Key_Down ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Receives the keys that the focused child did not use, so typing in the bar's search field does
// not trigger them. Keys that act on an item need a keyboard row that is on show and do nothing
// without one.
void TableTab::keyPressEvent(QKeyEvent *event) {
    const std::optional<WorkTableEditContext> edit = editContext();
    const WorkItemSummary *cursor = _cursor ? shownItem(*_cursor) : nullptr;
    switch (event->key()) {
    case Qt::Key_J: return move(+1);
    case Qt::Key_K: return move(-1);
    case Qt::Key_Slash: _bar->focusSearch(); return;
    case Qt::Key_C:
        // Goes straight to the form with no preset, as the bar's button does.
        if (!_phone) create({});
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (cursor) open(cursor->id);
        return;
    case Qt::Key_E:
    case Qt::Key_A:
    case Qt::Key_S:
        // Only the column is chosen here. editCell checks the rights for this item, so a key can't
        // do more than a click.
        if (edit && cursor)
            editCell(*cursor, event->key() == Qt::Key_E   ? QStringLiteral("_title")
                              : event->key() == Qt::Key_A ? QStringLiteral("assignee")
                                                           : QStringLiteral("status"));
        return;
    case Qt::Key_Escape:
        // Works in two steps: the first press clears the ticks, and a press with nothing ticked
        // takes away the keyboard's row.
        if (!_selection.isEmpty()) _selection.clear();
        else _cursor.reset();
        rebuild();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

// The item becomes the keyboard's row, so the user finds the place again after closing it. The
// grid is handed over as the widget it is opened from.
void TableTab::open(const QString &id) {
    _cursor = id;
    _grid->viewport()->update();
    if (const std::shared_ptr<ItemOpener> opener = _container.read(itemOpenerProvider)) opener->open(_grid, id, _channelId);
}

// Opens the form and returns at once; the rest happens when the form reports back. Cancelling
// gives std::nullopt and leaves the cursor alone.
void TableTab::create(const WorkCreatePreset &preset) {
    QPointer<TableTab> self(this);
    QDialog *dialog = showWorkCreate(this, _container, _projectId, preset, [self](std::optional<WorkCreated> created) {
        if (!self || !created) return;
        // Set by id, so it takes effect as soon as the new item appears among the rows, even if
        // that is later than this call.
        self->_cursor = created->id;
        showWorkCreatedToast(self, *created, [self](const QString &id) {
            if (self) self->open(id);
        });
        self->_grid->setFocus();
    });
    // The form may not open at all, so the pointer is tested before it is announced.
    if (dialog) Q_EMIT shown(dialog);
}

// Compares with the shown columns but changes the stored ones. With status, sprint and assignee
// stored and sprints switched off, hiding status stores sprint and assignee, although just
// assignee is on show.
void TableTab::toggleColumn(const QString &column) {
    // Stored columns the project hides now stay stored, so they come back with their feature.
    const WorkViewState state = _viewState->state();
    QStringList stored = isBareTable(state, _viewKey) ? defaultWorkTableColumns(_project ? _project->state() : std::nullopt)
                                                      : state.layout.columns;
    if (_shownColumns.contains(column)) stored.removeAll(column);
    else stored.append(column);
    _viewState->setColumns(stored);
}

// Empty when the item or the column is not on show.
QRect TableTab::cellRectOf(const QString &itemId, const QString &column) {
    const auto it = _rowOf.constFind(itemId);
    const qsizetype c = _columns.indexOf(column);
    if (it == _rowOf.constEnd() || c < 0) return {};
    // Comes before the rectangle is read, since scrolling moves the cell.
    reveal(itemId);
    // The added 1 turns a position in _rows into a grid row.
    return _grid->cellRect({*it + 1, int(c)});
}

// The lower left corner of the cell, so that a menu opens beneath it. If the cell is not on show
// the menu opens at the viewport's corner and not at a random place.
QPoint TableTab::globalOf(const QString &itemId, const QString &column) {
    const QRect r = cellRectOf(itemId, column);
    return _grid->viewport()->mapToGlobal(r.isEmpty() ? QPoint(0, 0) : r.bottomLeft());
}

void TableTab::traceLater() {
    // Keeps scrolling free of this work when tracing is off.
    if (!projects::projectsTraceOn()) return;
    projects::traceKeyedLater(this, QStringLiteral("work-table"));
    _traceTimer.start();
}

// --- editing --------------------------------------------------------------------------------

void TableTab::write(const QString &id, WorkRow values) {
    QPointer<TableTab> self(this);
    // Copied at the time of the edit, since the error may come back after the tab's own
    // configuration has changed.
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    // Nothing is changed in _rows here. A refused edit therefore needs no undoing: it shows a
    // toast, and the cell goes on showing the stored value.
    startWorkTableRun(patchWorkItem(this, _container.read(workItemRepositoryProvider), id, std::move(values),
                                    [self, config](std::exception_ptr error) {
                                        if (self && error) toastWorkError(self, error, config);
                                    }));
}

// The way in for all edits of a single cell, by click, double click or key. Having passed the
// check of rights it branches: title to a text form, status to its menu, check boxes to an
// immediate write, the rest to pickField. The item is taken apart into copies before a dialog
// opens, because the row it came from may be gone when the dialog closes.
void TableTab::editCell(const WorkItemSummary &item, const QString &column) {
    const std::optional<WorkTableEditContext> edit = editContext();
    if (!edit || !workTableCellEditable(column, item, edit->accessOf(item), edit->config)) return;
    const AppLocalizations l = AppLocalizations::of(this);
    QPointer<TableTab> self(this);
    const QString id = item.id;
    if (column == QLatin1String("_title")) {
        ItemTextInputSpec spec{QStringLiteral("work-table-title-editor"), l.workCommonFieldTitle(),
                               l.workCommonFieldTitle(), item.title.written(),
                               [l](const QString &t) -> std::optional<QString> {
                                   // Spaces alone count as empty, which matches the trimming done
                                   // before the title is stored.
                                   if (t.trimmed().isEmpty()) return l.workItemErrorInvalid();
                                   return std::nullopt;
                               }};
        const QString before = item.title.written();  // the title's own edit field
        spec.keepTyped = [this, id](QWidget *form) { keepTypedFields(form, _container, QStringLiteral("work-table-title.") + id); };
        QDialog *dialog = showItemTextInput(this, spec, [self, id, before](std::optional<QString> typed) {
            // A dismissed form and an unchanged title both end without a write, so no new version
            // is made for nothing. Spaces added at the ends do not count as a change.
            if (!self || !typed || typed->trimmed() == before) return;
            WorkRow values = Json::object();
            values["title"] = typed->trimmed().toStdString();
            self->write(id, std::move(values));
        });
        Q_EMIT shown(dialog);
        return;
    }
    if (column == QLatin1String("status")) return pickStatus(item);
    const std::optional<ItemField> field = workTableItemField(column, edit->config);
    if (!field) return;
    // A check box flips at once.
    if (field->kind == ItemFieldKind::custom && field->customField->kind == CustomFieldKind::checkbox) {
        const ItemValue current = field->valueOn(item);
        const Json *j = std::get_if<Json>(&current);
        // A missing value or one that is not a boolean counts as off, so the first click on an
        // unset box stores true.
        const bool on = j && j->is_boolean() && j->get<bool>();
        write(id, field->patch(item, ItemValue(Json(!on))));
        return;
    }
    const ItemField f = *field;
    // Kept for the callback: the patch is worked out from the item as it was when the picker
    // opened.
    const WorkItemSummary copy = item;
    pickField(f, item, true, [self, f, copy](std::optional<ItemPick> pick) {
        if (!self || !pick) return;
        self->write(copy.id, f.patch(copy, pick->value));
    });
}

// Lists the statuses that the workflow rules give for this item and this user. Status has a menu
// of its own because a change may ask for other fields, which a plain value picker can't handle.
void TableTab::pickStatus(const WorkItemSummary &item) {
    const std::optional<WorkTableEditContext> edit = editContext();
    if (!edit) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const WorkItemAccess access = edit->accessOf(item);
    const WorkflowRules rules(edit->config, edit->project);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-table-status-picker"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TableTab> self(this);
    const QString id = item.id;
    for (const StatusOption &option : rules.statusOptions(item, access.guest, access.admin)) {
        const auto *needs = std::get_if<TransitionNeedsFields>(&option.check);
        // Such a status stays in the menu, but choosing it opens the item instead of writing,
        // since the required values can't be given from a cell.
        const bool needsFields = needs && !needs->fields.isEmpty();
        // Qt reads a single ampersand in a menu text as the mark of a shortcut. "R&D" is passed as
        // "R&&D" and shown as "R&D".
        QAction *a = menu->addAction(workStatusName(l, option.status).replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setObjectName(QStringLiteral("work-table-status-") + option.status.id);
        const QString statusId = option.status.id;
        connect(a, &QAction::triggered, this, [self, id, statusId, needsFields] {
            if (!self) return;
            // The required fields are set on the item itself.
            if (needsFields) return self->open(id);
            WorkRow values = Json::object();
            values["status_id"] = statusId.toStdString();
            self->write(id, std::move(values));
        });
    }
    // popup returns at once, so the two calls below run while the menu is open.
    menu->popup(globalOf(item.id, QStringLiteral("status")));
    Q_EMIT shown(menu);
    projects::traceMenuLater(menu, QStringLiteral("work-table-status-picker"));
}

// Opens the picker that suits a field and reports through done. std::nullopt means that nothing
// was chosen; an ItemPick with an empty ItemValue means clear the field; otherwise it carries the
// new value. With withCurrent false, as in a bulk edit, the picker shows no present value. It only
// asks and never writes, so the caller decides what to do with the answer.
void TableTab::pickField(const ItemField &field, const WorkItemSummary &item, bool withCurrent,
                         std::function<void(std::optional<ItemPick>)> done) {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<WorkTableEditContext> edit = editContext();
    if (!edit) return done(std::nullopt);
    const ItemValue current = withCurrent ? field.valueOn(item) : ItemValue();
    const Json *currentJson = std::get_if<Json>(&current);
    QPointer<TableTab> self(this);
    // Wraps done for pickers with one answer. The "none" entries carry an empty id, so an empty
    // string becomes an empty value and does not reach convert. If the tab is gone, done still
    // runs, with std::nullopt.
    auto single = [self, done](std::function<ItemValue(const QString &)> convert) {
        return [self, done, convert](std::optional<QString> picked) {
            if (!self || !picked) return done(std::nullopt);
            done(ItemPick{picked->isEmpty() ? ItemValue() : convert(*picked)});
        };
    };
    auto asText = [](const QString &v) -> ItemValue { return Json(v.toStdString()); };
    ItemPickerSpec spec;
    spec.key = QStringLiteral("work-table-picker-") + itemFieldKindName(field.kind);
    spec.title = field.label(l);
    if (currentJson && currentJson->is_string()) spec.selected = text(*currentJson);
    QDialog *dialog = nullptr;
    MemberMap members;
    if (_members && _members->state().value) members = *_members->state().value;
    // Fills in the active members, sorted by name without regard to case, after an optional entry
    // for nobody. It uses spec.key for the entry names, so the key has to be final before this is
    // called. The reference captures are good for this call alone; nothing may keep the lambda.
    auto people = [&](bool none) {
        QList<MemberProfile> list;
        for (const MemberProfile &m : members)
            if (m.active) list << m;
        std::sort(list.begin(), list.end(), [](const MemberProfile &a, const MemberProfile &b) {
            return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
        });
        if (none) spec.options.push_back({QString(), l.workCommonUnassigned(), {}, {}, spec.key + QStringLiteral("-none")});
        for (const MemberProfile &m : list) spec.options.push_back({m.userId, m.displayName, {}, {}, spec.key + QLatin1Char('-') + m.userId});
    };
    const auto date = [&](const std::optional<WorkDate> &at) {
        return pickItemDate(this, field.label(l), at, [self, done](std::optional<ItemDatePick> picked) {
            if (!self || !picked) return done(std::nullopt);
            // Clearing the date is an answer too: it gives an ItemPick without a value, unlike
            // closing the dialog.
            done(ItemPick{picked->date ? ItemValue(Json(picked->date->toJson().toStdString())) : ItemValue()});
        });
    };
    // Serves labels, multi-select fields and fields with several people. Choosing nothing and
    // confirming clears the field.
    const auto labels = [&](const QList<ItemPickerOption> &options, std::function<Json(const QStringList &)> convert) {
        spec.options = options;
        // The search box appears from nine options on; eight or fewer are shown without it.
        spec.searchable = options.size() > 8;
        if (currentJson && currentJson->is_array())
            for (const Json &v : *currentJson) spec.selectedMany << text(v);
        return showItemMultiPicker(this, spec, [self, done, convert](std::optional<QStringList> picked) {
            if (!self || !picked) return done(std::nullopt);
            done(ItemPick{picked->isEmpty() ? ItemValue() : ItemValue(convert(*picked))});
        });
    };
    auto toList = [](const QStringList &ids) {
        Json list = Json::array();
        for (const QString &i : ids) list.push_back(i.toStdString());
        return list;
    };
    switch (field.kind) {
    case ItemFieldKind::assignee:
        people(true);
        dialog = showItemPicker(this, spec, single(asText));
        break;
    case ItemFieldKind::priority:
        spec.searchable = false;
        for (WorkPriority p : {WorkPriority::urgent, WorkPriority::high, WorkPriority::medium, WorkPriority::low, WorkPriority::none})
            spec.options.push_back({wireName(p), workPriorityName(l, p), {}, {}, spec.key + QLatin1Char('-') + wireName(p)});
        dialog = showItemPicker(this, spec, single(asText));
        break;
    case ItemFieldKind::dueDate:
    case ItemFieldKind::startDate:
        // A stored value that is not a string, or not a date, opens the picker with no date
        // chosen.
        dialog = date(currentJson && currentJson->is_string() ? WorkDate::tryParse(text(*currentJson)) : std::nullopt);
        break;
    case ItemFieldKind::estimate:
        spec.searchable = false;
        spec.options.push_back({QString(), l.workListNoValue(), {}, {}, spec.key + QStringLiteral("-none")});
        for (double v : estimateChoices(edit->project)) {
            QString label = AppFormats::of(this).decimal(v, 2);
            if (edit->project.estimateScale == EstimateScale::tshirt) {
                static const QHash<int, QString> sizes{{1, "XS"}, {2, "S"}, {3, "M"}, {5, "L"}, {8, "XL"}};
                // Sizes replace the number in the label and not in the value: 3 is shown as "M"
                // and still stored as 3. A choice without a size keeps its number.
                label = sizes.value(int(v), label);
            }
            spec.options.push_back({QString::number(v), label, {}, {}, spec.key + QLatin1Char('-') + QString::number(v)});
        }
        // The current value is written by the same function as the options' ids, so 0.5 gives
        // "0.5" in both and the entry can be found as the selected one.
        if (currentJson && currentJson->is_number()) spec.selected = QString::number(currentJson->get<double>());
        dialog = showItemPicker(this, spec, single([](const QString &v) -> ItemValue { return Json(v.toDouble()); }));
        break;
    case ItemFieldKind::sprint:
        spec.options.push_back({QString(), l.workListNoValue(), {}, {}, spec.key + QStringLiteral("-none")});
        if (_sprints)
            for (const Sprint &s : _sprints->state())
                if (s.state != SprintState::completed) spec.options.push_back({s.id, s.name, {}, {}, spec.key + QLatin1Char('-') + s.id});
        dialog = showItemPicker(this, spec, single(asText));
        break;
    case ItemFieldKind::fixRelease:
        spec.options.push_back({QString(), l.workListNoValue(), {}, {}, spec.key + QStringLiteral("-none")});
        if (_releases)
            for (const Release &r : _releases->state())
                if (r.status == ReleaseStatus::unreleased) spec.options.push_back({r.id, r.name, {}, {}, spec.key + QLatin1Char('-') + r.id});
        dialog = showItemPicker(this, spec, single(asText));
        break;
    case ItemFieldKind::labels: {
        QList<ItemPickerOption> options;
        // A colour that can't be parsed gives an invalid QColor and not some other colour.
        for (const Label &label : edit->config.labels)
            options.push_back({label.id, label.name, {}, parseWorkColor(label.color).value_or(QColor()), spec.key + QLatin1Char('-') + label.id});
        dialog = labels(options, toList);
        break;
    }
    case ItemFieldKind::custom: {
        const CustomFieldDef &def = *field.customField;
        // Replaces the general key by one with the field's id, so that two custom fields do not
        // share the same names. The branches below build their entries from it.
        spec.key = QStringLiteral("work-table-picker-cf-") + def.id;
        switch (def.kind) {
        case CustomFieldKind::singleSelect:
            spec.options.push_back({QString(), l.workListNoValue(), {}, {}, spec.key + QStringLiteral("-none")});
            for (const CustomFieldOption &o : def.options) spec.options.push_back({o.id, o.label, {}, {}, spec.key + QLatin1Char('-') + o.id});
            dialog = showItemPicker(this, spec, single(asText));
            break;
        case CustomFieldKind::multiSelect: {
            QList<ItemPickerOption> options;
            for (const CustomFieldOption &o : def.options) options.push_back({o.id, o.label, {}, {}, spec.key + QLatin1Char('-') + o.id});
            dialog = labels(options, toList);
            break;
        }
        case CustomFieldKind::member:
            people(true);
            dialog = showItemPicker(this, spec, single(asText));
            break;
        case CustomFieldKind::multiMember: {
            QList<ItemPickerOption> options;
            for (const MemberProfile &m : members)
                if (m.active) options.push_back({m.userId, m.displayName, {}, {}, spec.key + QLatin1Char('-') + m.userId});
            dialog = labels(options, toList);
            break;
        }
        case CustomFieldKind::date:
            dialog = date(currentJson && currentJson->is_string() ? WorkDate::tryParse(text(*currentJson)) : std::nullopt);
            break;
        case CustomFieldKind::checkbox:
            spec.searchable = false;
            // Reached from a bulk edit, since editCell flips a single box without a picker.
            // Several items can differ, so there is no one state to flip, and the user names the
            // state wanted.
            spec.key = QStringLiteral("work-table-bulk-check-") + def.id;
            spec.options.push_back({QStringLiteral("true"), l.workItemCheckboxYes(), {}, {}, QStringLiteral("work-table-bulk-check-yes")});
            spec.options.push_back({QStringLiteral("false"), l.workItemCheckboxNo(), {}, {}, QStringLiteral("work-table-bulk-check-no")});
            // The ids are texts, while the field stores a boolean; asText would store the word
            // "true".
            dialog = showItemPicker(this, spec, single([](const QString &v) -> ItemValue { return Json(v == QLatin1String("true")); }));
            break;
        default: {
            // The kinds left over, among them number and web address, share one text form and
            // differ in how the input is checked and stored.
            const bool number = def.kind == CustomFieldKind::number;
            const bool url = def.kind == CustomFieldKind::url;
            // Taken once, so the check of the input and the final reading use the same decimal
            // sign even if the default locale changes in between.
            const QString locale = QLocale().name();
            ItemTextInputSpec input{spec.key, def.name, def.name,
                                    currentJson ? (currentJson->is_string() ? text(*currentJson)
                                                   : currentJson->is_number() ? QString::number(currentJson->get<double>()) : QString())
                                                : QString(),
                                    [l, number, url, locale](const QString &t) -> std::optional<QString> {
                                        // Empty input is accepted by the check because it is the
                                        // way to clear the field.
                                        if (t.trimmed().isEmpty()) return std::nullopt;
                                        if (number && !parseItemNumber(t, locale)) return l.workItemErrorInvalid();
                                        if (url && !isItemWebAddress(t.trimmed())) return l.workItemErrorInvalid();
                                        return std::nullopt;
                                    }};
            // The key holds both the item and the field, so text kept from one cell does not turn
            // up in another.
            input.keepTyped = [this, key = QStringLiteral("work-table.") + item.id + QLatin1Char('.') + def.id](QWidget *form) {
                keepTypedFields(form, _container, key);
            };
            dialog = showItemTextInput(this, input, [self, done, number, locale](std::optional<QString> typed) {
                if (!self || !typed) return done(std::nullopt);
                if (typed->trimmed().isEmpty()) return done(ItemPick{ItemValue()});
                // The result is used without a test because the check above has already refused
                // text that does not parse in this locale.
                if (number) return done(ItemPick{ItemValue(Json(*parseItemNumber(*typed, locale)))});
                done(ItemPick{ItemValue(Json(typed->trimmed().toStdString()))});
            });
        }
        }
        break;
    }
    // Answers here too, so the caller's callback is not left waiting for a kind without a picker.
    default: return done(std::nullopt);
    }
    if (dialog) Q_EMIT shown(dialog);
}

// --- bulk edit ------------------------------------------------------------------------------

QMenu *TableTab::bulkMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-table-bulk-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::optional<WorkTableEditContext> edit = editContext();
    // Returns an empty menu and not null, because the caller shows the result without a check.
    if (!edit) return menu;
    auto label = [&](const WorkTableBulkField &f) -> QString {
        switch (f.kind) {
        case WorkTableBulkKind::status: return l.workCommonFieldStatus();
        case WorkTableBulkKind::assignee: return l.workCommonFieldAssignee();
        case WorkTableBulkKind::priority: return l.workCommonFieldPriority();
        case WorkTableBulkKind::dueDate: return l.workCommonFieldDueDate();
        case WorkTableBulkKind::startDate: return l.initiativeFormStart();
        case WorkTableBulkKind::estimate: return l.workCommonFieldEstimate();
        case WorkTableBulkKind::sprint: return l.workCommonFieldSprint();
        case WorkTableBulkKind::release: return l.workCommonFieldFixVersion();
        case WorkTableBulkKind::addLabels: return l.workTableBulkAddLabels();
        case WorkTableBulkKind::removeLabels: return l.workTableBulkRemoveLabels();
        case WorkTableBulkKind::custom: return f.field ? f.field->name : QString();
        }
        return {};
    };
    for (const WorkTableBulkField &f : workTableBulkFields(edit->config, edit->project)) {
        // Shortened to 240 pixels before the ampersands are doubled; the other way round, the cut
        // could split a pair and leave a shortcut mark behind.
        const QString name = menu->fontMetrics().elidedText(label(f), Qt::ElideRight, 240).replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Dates get two entries, set and clear. The other fields have one, and their pickers offer
        // the empty choice where there is one.
        if (f.isDate()) {
            QMenu *sub = menu->addMenu(name);
            sub->menuAction()->setObjectName(QStringLiteral("work-table-bulk-field-") + f.id());
            sub->setObjectName(QStringLiteral("work-table-bulk-field-") + f.id());
            sub->addAction(l.workTableBulkSetDate(), this, [this, f] { runBulk(f, false); })
                ->setObjectName(QStringLiteral("work-table-bulk-set-") + f.id());
            sub->addAction(l.workTableBulkClear(), this, [this, f] { runBulk(f, true); })
                ->setObjectName(QStringLiteral("work-table-bulk-clear-") + f.id());
        } else {
            // The field is captured by copy, since the list it comes from is gone by the time the
            // entry is chosen.
            menu->addAction(name, this, [this, f] { runBulk(f, false); })->setObjectName(QStringLiteral("work-table-bulk-field-") + f.id());
        }
    }
    return menu;
}

// Applies one change to all ticked items on show. The items are fixed at this point: ticking other
// rows while a picker is open does not alter what is changed.
void TableTab::runBulk(const WorkTableBulkField &field, bool clear) {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<WorkTableEditContext> edit = editContext();
    const QList<WorkItemSummary> items = selectedShown();
    if (!edit || items.isEmpty()) return;
    // Too many items stop the whole edit before a picker opens, so it is not the case that some
    // are changed and the rest left out.
    if (items.size() > kWorkTableBulkLimit) {
        showToast(this, workErrorText(l, WorkError(WorkErrorCode::limitReached, QStringLiteral("items"))));
        return;
    }
    QStringList ids;
    for (const WorkItemSummary &i : items) ids << i.id;
    QPointer<TableTab> self(this);
    const ProjectConfig config = edit->config;
    const Project project = edit->project;
    // Holds copies of the ids, the field and the configuration, so it can run long after this
    // method has returned.
    auto send = [self, ids, field, config](const Json &value) {
        if (!self) return;
        startWorkTableRun(runBulkUpdate(self, self->_container.read(workItemRepositoryProvider), ids,
                                        workTableBulkPatch(field, value), config));
    };
    // JSON null stands for "no value" in the patch.
    if (clear) return send(Json());
    // The pickers open over the first selected item, without its values.
    WorkItemSummary first = items.first();
    first.assigneeId.reset();
    if (field.kind == WorkTableBulkKind::status) {
        // Statuses belong to a workflow, so a common list exists only when all the items follow
        // the same one. Otherwise the user is told and nothing opens.
        const std::optional<QString> workflow = workTableSharedWorkflow(items, config);
        if (!workflow) return showToast(this, l.workTableBulkStatusMixed());
        ItemPickerSpec spec;
        spec.key = QStringLiteral("work-table-bulk-status-picker");
        spec.title = l.workCommonFieldStatus();
        for (const WorkflowStatus &s : config.statusesOf(*workflow))
            spec.options.push_back({s.id, workStatusName(l, s), {}, workStatusColor(&s, s.category), QStringLiteral("work-table-bulk-status-") + s.id});
        const bool admin = edit->accessOf(items.first()).admin;
        QDialog *dialog = showItemPicker(this, spec, [self, items, config, project, admin, send](std::optional<QString> picked) {
            if (!self || !picked || picked->isEmpty()) return;
            const WorkflowRules rules(config, project);
            // Checks each item against the chosen status before anything is sent. If the seventh
            // of ten can't make the move, its reason is shown and none of the ten is changed.
            for (const WorkItemSummary &i : items)
                if (const std::optional<WorkError> error = transitionError(rules.check(i, *picked, admin))) {
                    const AppLocalizations t = AppLocalizations::of(self);
                    showToast(self, workErrorText(t, *error, [&config](const QString &id) -> std::optional<QString> {
                                  if (const CustomFieldDef *f = config.field(id)) return f->name;
                                  return std::nullopt;
                              }));
                    return;
                }
            send(Json(picked->toStdString()));
        });
        Q_EMIT shown(dialog);
        return;
    }
    std::optional<ItemField> itemField;
    switch (field.kind) {
    case WorkTableBulkKind::assignee: itemField = ItemField::of(ItemFieldKind::assignee); break;
    case WorkTableBulkKind::priority: itemField = ItemField::of(ItemFieldKind::priority); break;
    case WorkTableBulkKind::dueDate: itemField = ItemField::of(ItemFieldKind::dueDate); break;
    case WorkTableBulkKind::startDate: itemField = ItemField::of(ItemFieldKind::startDate); break;
    case WorkTableBulkKind::estimate: itemField = ItemField::of(ItemFieldKind::estimate); break;
    case WorkTableBulkKind::sprint: itemField = ItemField::of(ItemFieldKind::sprint); break;
    case WorkTableBulkKind::release: itemField = ItemField::of(ItemFieldKind::fixRelease); break;
    case WorkTableBulkKind::addLabels:
    case WorkTableBulkKind::removeLabels: itemField = ItemField::of(ItemFieldKind::labels); break;
    // A custom entry without a definition leaves itemField empty, and the method ends below.
    case WorkTableBulkKind::custom: if (field.field) itemField = ItemField::ofCustom(*field.field); break;
    default: break;
    }
    if (!itemField) return;
    const bool labels = field.kind == WorkTableBulkKind::addLabels || field.kind == WorkTableBulkKind::removeLabels;
    pickField(*itemField, first, false, [send, labels](std::optional<ItemPick> pick) {
        if (!pick) return;
        // For labels, choosing none would mean adding or removing nothing, so no request is sent.
        // For other fields a missing value goes on as null and clears them.
        const Json *value = std::get_if<Json>(&pick->value);
        // An empty label choice changes nothing.
        if (labels && (!value || value->empty())) return;
        send(value ? *value : Json());
    });
}

// --- export ---------------------------------------------------------------------------------

QMenu *TableTab::exportMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-table-export-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Both entries export the same rows; the scope chooses the columns.
    menu->addAction(l.workTableExportVisible(), this, [this] { exportCsv(WorkTableExportScope::visible); })
        ->setObjectName(QStringLiteral("work-table-export-visible"));
    menu->addAction(l.workTableExportAll(), this, [this] { exportCsv(WorkTableExportScope::all); })
        ->setObjectName(QStringLiteral("work-table-export-all"));
    return menu;
}

// Builds the whole file in memory from the loaded data and then hands it to runExport. The rows
// are _shownItems, so the file has the table's filter and order. Without a project there is
// neither a key for the file name nor anything to look up.
void TableTab::exportCsv(WorkTableExportScope scope) {
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    if (!project) return;
    work_transfer::WorkExportData data;
    data.projects.insert(project->id, *project);
    if (config) {
        data.configs.insert(project->id, *config);
        data.configOrder << project->id;
    }
    if (_members && _members->state().value) data.members = *_members->state().value;
    if (_sprints)
        for (const Sprint &s : _sprints->state()) data.sprints.insert(s.id, s);
    if (_releases)
        for (const Release &r : _releases->state()) data.releases.insert(r.id, r);
    // All loaded items go into the lookup data, whereas the rows written further down are the
    // shown ones.
    if (_items)
        for (const WorkItemSummary &i : _items->state()) data.items.insert(i.id, i);
    const QList<work_transfer::CsvColumn> columns = work_transfer::workTableExportColumns(
        AppLocalizations::of(this), workTableExportColumnIds(scope, config, project, _shownColumns), data);
    const QByteArray bytes = work_transfer::workExportCsv(columns, _shownItems);
    const QString fileName = workTableCsvFileName(project->key, WorkDate::fromDateTime(QDateTime::currentDateTime()));
    // Dropping the result does not stop the run: a QCoro task goes on by itself. The tab is passed
    // as a guarded pointer, and the count is taken now so that the toast matches the file.
    startWorkTableRun(runExport(this, &_container, bytes, int(_shownItems.size()), fileName));
}

// Ties the table to its place among the project tabs. Call it before a project's tabs are built;
// the function given here then makes a new TableTab for each request, owned by the parent it
// receives, with the conversation's id as the channel.
void registerTableTabScreen() {
    projects::registerProjectTabScreen(
        projects::ChannelTab::table,
        [](ProviderContainer &container, const QString &conversationId, const QString &projectId, QWidget *parent) -> QWidget * {
            return new TableTab(container, conversationId, projectId, parent);
        });
}

}  // namespace vantery::work_views
