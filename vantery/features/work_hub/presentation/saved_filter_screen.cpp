/*
 * Shows what a saved work filter matches: the items on the device first, then more from the server
 * a page at a time on request, as a painted list or a table. WorkHubItemResults keeps the filter,
 * sort and server pages, and its sources report changes by storing the new value and calling one
 * refill(). SavedFilterScreen follows a single saved filter record, passes its filter and sort to
 * the results, and sends edits, renames and deletions to the server, then asks for a sync pull
 * instead of changing its own copy. Waits run in coroutines that check the widget still lives
 * before touching it, and a generation number discards server pages asked for under an earlier
 * filter or sort.
 */
#include "vantery/features/work_hub/presentation/saved_filter_screen.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QLabel>
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/projects/presentation/work_list_tab.h"
#include <QtWidgets/QDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/providers/follow_controller.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/home/presentation/org_branch_stack.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work_hub/application/initiatives.h"
#include "vantery/features/work_hub/presentation/work_hub_item_table.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/core/widgets/pinned_grid.h"
#include "vantery/features/work_hub/domain/initiative_rules.h"
#include "vantery/features/work_transfer/presentation/work_transfer_menu.h"
#include "vantery/features/work_hub/presentation/work_filter_builder.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/width_layout.h"

namespace vantery::work_hub {

// Builds both forms and the footer first, then subscribes, because the callbacks write to these
// widgets. Until setFilter() is called there is no watch, so the closing refill() leaves the list,
// the table, the empty text and the server button all hidden.
WorkHubItemResults::WorkHubItemResults(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("work-results"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The count line: above the table; the list's first line in the list form. The sort is
    // the host's (its view bar, or the table's headers).
    _count = bodyText(QString(), this, false, true);
    _count->setObjectName(QStringLiteral("work-results-count"));
    setColorRole(_count, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(_count);
    // The work list's own painted rows, each with its project's key and configuration and a
    // key column of 84; they only open their item.
    _list = new projects::WorkListView(this);
    _list->setObjectName(QStringLiteral("work-results-list"));
    _list->setRowMenus(false);
    _list->setKeyWidth(kKeyColumn);
    _list->setColumns({QStringLiteral("type"), QStringLiteral("priority"), QStringLiteral("assignee"),
                       QStringLiteral("due_date")});
    // List, table and empty text share the same stretch, and refill() shows at most one of them,
    // so whichever is visible takes the full height.
    column->addWidget(_list, 1);
    _tableView = new WorkHubItemTable(this);
    _tableView->hide();
    column->addWidget(_tableView, 1);
    // A header click sorts here before the signal goes out, so the host hears of an order already
    // on screen. setSort() itself emits nothing, which lets the host tell a user's choice from a
    // sort it set itself.
    connect(_tableView, &WorkHubItemTable::sortClicked, this, [this](const QString &field) {
        const work::WorkSort chosen = workHubSortBy(_sort, field);
        setSort(chosen);
        Q_EMIT sortChosen(chosen);
    });
    // The opener is read at the moment of the click; while there is none, the click does nothing.
    connect(_tableView, &WorkHubItemTable::opened, this, [this](const QString &id) {
        if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(_tableView, id);
    });
    _none = bodyText(l.workSearchNoItems(), this, true);
    _none->setObjectName(QStringLiteral("work-results-none"));
    column->addWidget(_none, 1);
    _more = new QPushButton(l.workSearchServerShow(), this);
    _more->setObjectName(QStringLiteral("work-results-server"));
    // The guard wraps the button and is what sits in the layout, so refill() hides or shows the
    // guard and sets only the text and enabled state on the button.
    _moreGuard = new NeedsConnection(_more, NeedsConnectionHint::tooltip, this);
    column->addWidget(_moreGuard, 0, Qt::AlignLeft);
    connect(_more, &QPushButton::clicked, this, [this] { loadServerPage(); });
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider, [this](const ConnectivityState &s) { _moreGuard->setConnectivity(s); }, true));
    // Rows of items with a change the server refused wear the not-sent mark.
    _subs.push_back(followController<work::WorkNotSentController>(
        container, work::workNotSentProvider, this, [this](const work::WorkNotSentController &c) {
            const QSet<QString> ids = c.itemIds();
            // The controller can change without the set of ids changing; comparing first spares a
            // full rebuild of the rows.
            if (ids == _notSent) return;
            _notSent = ids;
            if (!_refilling) refill();
        }));
    connect(_list, &projects::WorkListView::activated, this, [this](const QString &id) {
        if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(_list, id);
    });
    // Project keys for the rows' labels, read once.
    if (const std::optional<QString> org = container.read(currentOrgIdProvider)) {
        if (const auto db = container.read(local_db::orgDbProvider(*org))) {
            // The coroutine gets everything as parameters, not captures: parameters are copied
            // into its frame, while captures would go with the lambda at the end of this block,
            // with the key read possibly still waiting.
            std::weak_ptr<bool> alive = _alive;
            // await-safe: `self` is read after the wait only once `alive`, its token, says it lives
            auto task = [](WorkHubItemResults *self, std::weak_ptr<bool> alive,
                           std::shared_ptr<local_db::OrgDatabase> db) -> QCoro::Task<void> {
                auto reading = projectKeysOnDevice(db);
                const QHash<QString, QString> keys = co_await std::move(reading);
                if (alive.expired()) co_return;
                self->_keys = keys;
                self->refill();
            };
            // The task starts running at this call, and dropping its handle does not cancel it;
            // only the token checked after the wait keeps it off a destroyed widget.
            auto running = task(this, alive, db);
            Q_UNUSED(running);
        }
        // Names for the assignee column and its sort.
        _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(*org),
            [this](const std::shared_ptr<OrgMembersController> &members) {
                if (!members) return;
                // Holds the controller weakly, because this callback is stored in a connection on
                // that same controller and a strong pointer would keep it alive through itself.
                // While the state has no value, the names already taken stay.
                const auto take = [this, weak = std::weak_ptr<OrgMembersController>(members)] {
                    const auto c = weak.lock();
                    if (c && c->state().value) {
                        _members = *c->state().value;
                        refill();
                    }
                };
                connect(members.get(), &ControllerBase::changed, this, take);
                // Members may have been loaded before this connection was made, and no further
                // change would announce them, so they are taken once by hand.
                take();
            },
            true));
    }
    refill();
}

WorkHubItemResults::~WorkHubItemResults() = default;

// Sorted again on each call, so a new sort or newly arrived member names take effect at the next
// refill(). Gives an empty list before the first filter.
QList<work::WorkItemSummary> WorkHubItemResults::deviceItems() const {
    return _watch ? work::sortWorkItems(_watch->items(), _sort, sortContext()) : QList<work::WorkItemSummary>{};
}

QList<work::WorkItemSummary> WorkHubItemResults::serverOnly() const {
    QSet<QString> onDevice;
    if (_watch)
        for (const work::WorkItemSummary &item : _watch->items()) onDevice.insert(item.id);
    QList<work::WorkItemSummary> out;
    for (const work::WorkItemSummary &item : _server)
        if (!onDevice.contains(item.id)) out << item;
    return out;
}

work::WorkSortContext WorkHubItemResults::sortContext() const {
    work::WorkSortContext context;
    context.members = _members;
    return context;
}

// An unchanged sort returns early and so keeps the server pages already loaded. A changed one has
// to drop them, as a cursor only continues the order it was issued for; the device items need
// nothing but sorting again.
void WorkHubItemResults::setSort(const work::WorkSort &sort) {
    if (sort == _sort) return;
    _sort = sort;
    // The server part starts over for the new order.
    ++_generation;
    _server.clear();
    _cursor.reset();
    _serverStarted = false;
    _serverDone = false;
    // Can be cleared with a request still out: its answer carries the older generation and returns
    // before it touches any of these fields, so a new request may start at once.
    _serverBusy = false;
    delete _serverError;
    _serverError = nullptr;
    refill();
}

// refill() fills only the form in use, so the one being switched to may hold old rows and has to
// be filled before it is seen.
void WorkHubItemResults::setTable(bool table) {
    if (table == _table) return;
    _table = table;
    refill();
}

// Counts the device's items only, like the count line; server rows are counted in their own
// heading. Zero before the first filter.
int WorkHubItemResults::count() const { return _watch ? int(_watch->items().size()) : 0; }

// Fetches the page after _cursor, or the first one while the cursor is empty, and appends its new
// items to _server. One request runs at a time, and nothing is asked once the last page has come.
// A failure leaves the cursor where it was, which is what makes a retry ask for the same page.
void WorkHubItemResults::loadServerPage() {
    if (_serverBusy || _serverDone) return;
    // A page source set in _pages takes the place of the repository; without either, the call ends
    // before any state changes.
    ServerPages pages = _pages;
    if (!pages) {
        const std::shared_ptr<work::WorkItemRepository> repository = _container.read(work::workItemRepositoryProvider);
        if (!repository) return;
        // The lambda holds the repository by shared pointer, so it lives at least as long as this
        // page source, whatever the provider does meanwhile.
        pages = [repository](work::WorkFilter filter, std::optional<QString> cursor, int limit, work::WorkSort sort) {
            return repository->query(std::move(filter), std::move(cursor), limit, std::move(sort));
        };
    }
    _serverBusy = true;
    // A retry asks the same page again; its failure view goes while it loads.
    delete _serverError;
    _serverError = nullptr;
    // Copied now and compared after the wait. With generation 4 at the request and one setSort()
    // before the answer, the widget is at 5 and the page is dropped.
    const int generation = _generation;
    QPointer<WorkHubItemResults> self(this);
    auto task = [](QPointer<WorkHubItemResults> self, ServerPages pages, work::WorkFilter filter, work::WorkSort sort,
                   std::optional<QString> cursor, int generation) -> QCoro::Task<void> {
        std::optional<work::WorkQueryPage> page;
        std::exception_ptr error;
        try {
            auto asking = pages(filter, cursor, kServerPage, sort);
            page = co_await std::move(asking);
        } catch (...) {
            // The error is only kept here, so that a failed request from an earlier filter or sort
            // is discarded by the same check as a late page, with no failure view for it.
            error = std::current_exception();
        }
        // Another filter or sort since: this page is not its answer.
        if (!self || self->_generation != generation) co_return;
        self->_serverBusy = false;
        if (error) {
            // The device part stays; the footer shows the failure with a retry of this page.
            QPointer<WorkHubItemResults> again = self.data();
            self->_serverError = new ErrorView(error, [again] { if (again) again->loadServerPage(); }, self);
            self->_serverError->setObjectName(QStringLiteral("work-results-error"));
            // Keyed as the results' own control, so journeys find it among the results' keys.
            if (auto *retry = self->_serverError->findChild<QPushButton *>(QStringLiteral("error-view-retry")))
                retry->setObjectName(QStringLiteral("work-results-retry"));
            auto *column = static_cast<QVBoxLayout *>(self->layout());
            // Placed by looking up the guard's index, so the failure stands where the button was;
            // refill() hides the guard for as long as the failure view exists, leaving one control
            // to ask again.
            column->insertWidget(column->indexOf(self->_moreGuard), self->_serverError);
            self->refill();
            co_return;
        }
        // From the first page on, even an empty one, the button offers more instead of the first
        // look at the server.
        self->_serverStarted = true;
        self->_cursor = page->nextCursor;
        // No next cursor means this was the last page; the button then goes and further calls
        // return at once.
        self->_serverDone = !page->nextCursor;
        // Collects the ids already held, on the device or from earlier pages. With A and B on the
        // device and C loaded before, a page of B, C and D adds only D.
        QSet<QString> known;
        if (self->_watch) {
            for (const work::WorkItemSummary &i : self->_watch->items()) known.insert(i.id);
        }
        for (const work::WorkItemSummary &i : self->_server) known.insert(i.id);
        for (const work::WorkItemSummary &i : page->items) {
            if (!known.contains(i.id)) self->_server.push_back(i);
        }
        self->refill();
    };
    // Filter, sort and cursor are passed by value as they stand now, so later changes to the
    // fields cannot alter a request under way.
    auto running = task(self, pages, _filter, _sort, _cursor, generation);
    Q_UNUSED(running);
}

// Starts the query over even when the filter is the same as before: server pages, cursor and
// failure go, and the device is watched anew. The sort stays, so a caller with a new sort calls
// setSort() as well.
void WorkHubItemResults::setFilter(const work::WorkFilter &filter) {
    ++_generation;
    _filter = filter;
    _server.clear();
    _cursor.reset();
    _serverStarted = false;
    _serverDone = false;
    _serverBusy = false;
    delete _serverError;
    _serverError = nullptr;
    // Watching is particular to the local repository. With another kind, or none, an empty watch
    // stands in, so that _watch is set and the connection below has an object to connect to.
    const auto repository =
        std::dynamic_pointer_cast<work::LocalWorkItemRepository>(_container.read(work::workItemRepositoryProvider));
    _watch = repository ? repository->watchOrgItems(filter) : std::make_unique<work::WorkItemsWatch>();
    connect(_watch.get(), &work::WorkItemsWatch::changed, this, [this] { refill(); });
    refill();
}

// Subscribes once for each project met. The set of followed projects only grows, so a project
// whose items leave the results stays followed and is not subscribed a second time when they
// return.
void WorkHubItemResults::followConfigs(const QList<work::WorkItemSummary> &items) {
    for (const work::WorkItemSummary &item : items) {
        if (_configsFollowed.contains(item.projectId)) continue;
        const QString projectId = item.projectId;
        // Marked before subscribing, so that a callback arriving during followController() already
        // finds the project followed.
        _configsFollowed.insert(projectId);
        _subs.push_back(followController<work::WorkProjectConfigController>(
            _container, work::workProjectConfigProvider(projectId), this,
            [this, projectId](const work::WorkProjectConfigController &c) {
                // A controller without a state removes the entry, so rows are not drawn with a
                // configuration that no longer holds.
                if (c.state()) _configs.insert(projectId, *c.state());
                else _configs.remove(projectId);
                if (!_refilling) refill();
            }));
    }
}

// Rebuilds the visible result from the stored state: merges device and server items, follows their
// projects, fills the list or the table, then sets footer and visibility. It keeps no state of its
// own between runs, so calling it more often than needed costs time but changes nothing.
void WorkHubItemResults::refill() {
    const AppLocalizations l = AppLocalizations::of(this);
    const QList<work::WorkItemSummary> items = deviceItems();
    // Server items the device also has show once, as the device's.
    QSet<QString> onDevice;
    // Needed although loadServerPage() skips known ids: a sync can bring an item to the device
    // after its page was loaded. The item stays in _server and is just left out here, so it shows
    // again from there if it leaves the device's matches.
    for (const work::WorkItemSummary &item : items) onDevice.insert(item.id);
    QList<work::WorkItemSummary> fromServer;
    for (const work::WorkItemSummary &item : _server) {
        if (!onDevice.contains(item.id)) fromServer << item;
    }
    // A configuration that arrives while subscribing is stored without a nested refill(). Nothing
    // is lost, as this run reads _configs and _notSent only further down.
    _refilling = true;
    followConfigs(items);
    followConfigs(fromServer);
    _refilling = false;
    if (!_table) {
        QList<projects::WorkListLine> lines;
        // Two extra lines for the caption and the server heading: 3 device items and 2 from the
        // server make 7 lines.
        lines.reserve(items.size() + fromServer.size() + 2);
        projects::WorkListLine count;
        count.header = true;
        count.caption = true;
        // Device items only, so with 3 on the device and 2 from the server the caption says 3 and
        // the section heading says 2.
        count.title = l.workSearchCount(int(items.size()));
        lines << count;
        for (const work::WorkItemSummary &item : items) {
            projects::WorkListLine row;
            row.item = item;
            lines << row;
        }
        if (!fromServer.isEmpty()) {
            projects::WorkListLine header;
            header.header = true;
            header.fromServer = true;
            header.title = l.workListServerSection();
            header.count = int(fromServer.size());
            lines << header;
        }
        for (const work::WorkItemSummary &item : fromServer) {
            projects::WorkListLine row;
            row.item = item;
            row.fromServer = true;
            lines << row;
        }
        _list->setProjects(_keys, _configs);
        _list->setNotSent(_notSent);
        _list->setLines(std::move(lines), QString(), std::nullopt, _members);
    }
    _more->setText(_serverStarted ? l.workSearchServerMore() : l.workSearchServerShow());
    // Hidden after the last page, before the first filter, and while a failure view offers its own
    // retry.
    _moreGuard->setVisible(!_serverDone && _watch && !_serverError);
    _more->setEnabled(!_serverBusy);
    _count->setText(l.workSearchCount(int(items.size())));
    if (_table) {
        // Laid out once here; the grid paints from these rows.
        WorkHubRowData data;
        // The keys are all that is known of the projects here, so each entry carries just an id
        // and a key. Before the key read finishes the map is empty; the refill() after that read
        // fills the keys in.
        for (auto it = _keys.begin(); it != _keys.end(); ++it) {
            work::Project p;
            p.id = it.key();
            p.key = it.value();
            data.projects.insert(p.id, p);
        }
        data.configs = _configs;
        data.notSent = _notSent;
        data.members = _members;
        // Taken once for the whole run, so all rows are judged against the same day even across
        // midnight; a new day shows at the next refill().
        data.today = work::workToday(QDateTime::currentDateTime());
        const AppFormats formats = AppFormats::of(this);
        QList<WorkHubTableRow> rows;
        // One extra row for the server heading; the table has no caption row, as its count is the
        // separate label above.
        rows.reserve(items.size() + fromServer.size() + 1);
        for (const work::WorkItemSummary &item : items) rows << workHubTableRow(formats, item, data);
        if (!fromServer.isEmpty()) {
            WorkHubTableRow heading;
            heading.key = QStringLiteral("work-results-server-section");
            heading.heading = true;
            heading.cells = {l.workListServerSection()};
            rows << heading;
        }
        for (const work::WorkItemSummary &item : fromServer) rows << workHubTableRow(formats, item, data);
        _tableView->setRows(std::move(rows));
        _tableView->setSort(_sort);
    }
    // Table and list follow the form in use and need at least one item from either part. The count
    // label goes with the table only, since the list carries its count as its first line.
    _tableView->setVisible(_table && (!items.isEmpty() || !fromServer.isEmpty()));
    _count->setVisible(_table && (!items.isEmpty() || !fromServer.isEmpty()));
    _list->setVisible(!_table && (!items.isEmpty() || !fromServer.isEmpty()));
    // Nothing found is said only when the watch reports that it has a result; before that, an
    // empty list just means the device has not been read yet.
    _none->setVisible(items.isEmpty() && fromServer.isEmpty() && _watch && _watch->hasItems());
    projects::traceKeyedLater(this, QStringLiteral("work-results"));
    QPointer<WorkHubItemResults> self(this);
    // Delayed so the rows have a place by the time they are traced. With 20 tries at 100 ms each,
    // a list that is slow to be laid out is asked for about two seconds more.
    QTimer::singleShot(100, this, [self] {
        if (self) self->traceRows(20);
    });
}

// Reports the rows on screen with their rectangles. The table's keys are passed on as they are,
// while the list's are renamed to this widget's own, and list lines of other kinds are left out.
void WorkHubItemResults::traceRows(int tries) {
    if (_table) {
        QList<std::pair<QString, QRect>> keyed;
        const QHash<QString, QRect> visible = _tableView->grid()->visibleKeys();
        for (auto it = visible.begin(); it != visible.end(); ++it) keyed.push_back({it.key(), it.value()});
        // The visible keys come from a hash, which has no order; sorting by top edge reports them
        // from the top of the screen down.
        std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.second.top() < b.second.top(); });
        traceWorkRows(_tableView->grid()->viewport(), QStringLiteral("work-table-rows"), keyed, {}, &_traced);
        return;
    }
    // A list not on screen (another instance of the screen, or hidden) says nothing; on screen
    // its rows go under the results' own keys: the item rows and the server's heading.
    if (!projects::projectsTraceOn() || !_list->isVisible()) return;
    QList<std::pair<QString, QRect>> keyed;
    for (const auto &[key, rect] : _list->visibleRowKeys()) {
        // The prefix is 14 characters long, so mid(14) leaves the item's id: work-list-row-a1
        // becomes work-results-item-a1.
        if (key.startsWith(QLatin1String("work-list-row-")))
            keyed.push_back({QStringLiteral("work-results-item-") + key.mid(14), rect});
        else if (key == QLatin1String("work-list-server-header"))
            keyed.push_back({QStringLiteral("work-results-server-section"), rect});
        else if (key == QLatin1String("work-list-caption"))
            keyed.push_back({QStringLiteral("work-results-count"), rect});
    }
    // A list just shown has no place yet: ask again once it is laid out.
    if (keyed.isEmpty() && !_list->lines().isEmpty() && tries > 0) {
        // The guarded pointer and a falling count bound the retries: at zero the trace goes out
        // even with no rows.
        QPointer<WorkHubItemResults> self(this);
        QTimer::singleShot(100, this, [self, tries] {
            if (self) self->traceRows(tries - 1);
        });
        return;
    }
    // The count line says its count.
    const QString count = !_list->lines().isEmpty() && _list->lines().first().caption ? _list->lines().first().title : QString();
    traceWorkRows(_list->viewport(), QStringLiteral("work-results-rows"), keyed,
                  [count](const QString &key) {
                      return std::pair<bool, QString>{true, key == QLatin1String("work-results-count") ? count : QString()};
                  },
                  &_traced);
}

// Lays out the bar, the facts line, the missing text and the results, and subscribes to the filter
// record last: its callback uses the results, the export button and the bar, so all of them must
// exist by then.
SavedFilterScreen::SavedFilterScreen(ProviderContainer &container, QString id, std::function<void(QString)> go,
                                     std::function<bool()> back, QWidget *parent)
    : QWidget(parent), _container(container), _id(std::move(id)), _go(std::move(go)), _back(std::move(back)) {
    setObjectName(QStringLiteral("work-filter-screen"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _bar = new ShellAppBar(l.workHubNavSearch(), this);
    _bar->setObjectName(QStringLiteral("work-filter-bar"));
    _bar->titleLabel()->setObjectName(QStringLiteral("work-filter-title"));
    _bar->setBackButton([this] { leave(); }, false, QStringLiteral("work-filter-back"));
    outer->addWidget(_bar);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(16, 4, 16, 16);
    outer->addLayout(column, 1);
    _edit = new QToolButton(this);
    _edit->setObjectName(QStringLiteral("work-filter-edit"));
    _edit->setText(QStringLiteral("⚙"));
    _edit->setAccessibleName(l.workFilterEdit());
    _editGuard = new NeedsConnection(_edit, NeedsConnectionHint::tooltip, this);
    connect(_edit, &QToolButton::clicked, this, [this] { edit(); });
    _layout = new QToolButton(this);
    _layout->setObjectName(QStringLiteral("work-filter-layout"));
    _bar->addAction(_layout);
    connect(_layout, &QToolButton::clicked, this, [this] {
        // Flips the form shown now, not the saved one, so the first click always has a visible
        // effect. The choice then wins over the saved form for as long as this screen lives and is
        // not written to the filter.
        _chosenTable = !_results->table();
        rebuild();
    });
    // Starts with an empty filter because the record is not known yet; the real one is set when it
    // arrives, and rebuild() hides the button whenever there is none.
    _export = new work_transfer::WorkSavedFilterExportButton(container, work::SavedFilter{}, this);
    connect(_export, &work_transfer::WorkSavedFilterExportButton::shown, this, [](QWidget *w, const QString &what) {
        projects::traceMenuLater(qobject_cast<QMenu *>(w), what);
    });
    _bar->addAction(_export);
    _bar->addAction(_editGuard);
    _menuButton = new QToolButton(this);
    _menuButton->setObjectName(QStringLiteral("work-filter-menu"));
    _menuButton->setText(QStringLiteral("⋮"));
    _menuButton->setToolTip(l.schedulePanelRowMenu());
    _menuButton->setAccessibleName(_menuButton->toolTip());
    _bar->addAction(_menuButton);
    connect(_menuButton, &QToolButton::clicked, this, [this] {
        // Built anew for each click, so its entries follow the current filter, owner and
        // connection; it deletes itself on closing.
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        popupUnder(menu, _menuButton);
        projects::traceMenuLater(menu, QStringLiteral("work-filter-menu"));
    });
    _facts = bodyText(QString(), this, false, true);
    _facts->setObjectName(QStringLiteral("work-filter-facts"));
    setColorRole(_facts, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(_facts);
    _missing = bodyText(l.workFilterNotFound(), this, true);
    _missing->setObjectName(QStringLiteral("work-filter-missing"));
    column->addWidget(_missing);
    _results = new WorkHubItemResults(container, this);
    column->addWidget(_results, 1);
    // A sort chosen here holds until the screen closes; it is never written to the filter.
    connect(_results, &WorkHubItemResults::sortChosen, this, [this](const work::WorkSort &sort) { _chosenSort = sort; });
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider, [this](const ConnectivityState &s) { _editGuard->setConnectivity(s); }, true));
    _subs.push_back(followController<work::WorkRecordController<work::SavedFilter>>(
        container, work::workSavedViewProvider(_id), this, [this](const work::WorkRecordController<work::SavedFilter> &c) {
            // Compared before _filter is overwritten. The results are given the filter only on a
            // real change, because setFilter() throws away the server pages already loaded;
            // rebuild() runs either way, as the loaded flag alone can decide whether the missing
            // text shows.
            const bool changed = c.state() != _filter;
            _filter = c.state();
            _loaded = c.loaded();
            if (changed && _filter) {
                // A project's filter that names no project runs in its project.
                work::WorkFilter run = _filter->filter;
                // For a filter of project P with no projects named, the query runs with P; one
                // that names Q keeps Q. The change is made on a copy, so an added project does not
                // find its way into what edit() or rename() later saves.
                if (_filter->projectId && run.projects.isEmpty()) run.projects = {*_filter->projectId};
                _results->setFilter(run);
                // A sort chosen on this screen wins, then the saved view's, then rank. Without the
                // first, a record update would undo the user's choice.
                _results->setSort(_chosenSort ? *_chosenSort
                                              : workHubSortOf(_filter->view ? _filter->view->sort : work::WorkSort::rank()));
                _export->setFilter(*_filter);
            }
            rebuild();
        }));
}

SavedFilterScreen::~SavedFilterScreen() = default;

// Width decides how much of the name fits and whether the table is offered, both of which are
// worked out in rebuild().
void SavedFilterScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { rebuild(); });
}

// Brings the bar, facts and visibility in line with the current filter, user and width. It starts
// no query, so it can run on each resize; the results refill only if the form changes.
void SavedFilterScreen::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const bool mine = _filter && me && _filter->ownerId == *me;
    // Measures the window, not this widget, which may be narrower beside other panes. At 759 the
    // list is the only form; at 760 the table becomes possible.
    const bool wide = window() && window()->width() >= 760;
    // The name, one line; "Search" while there is no saved filter to show.
    const QString name = _filter ? _filter->name : l.workHubNavSearch();
    _results->list()->setAccessibleName(name);
    // Leaves 260 for the rest of the bar but never elides to less than 80: a width of 900 gives
    // the name 640, and a width of 300 gives it 80 instead of 40.
    _bar->setTitle(QFontMetrics(_bar->titleLabel()->font()).elidedText(name, Qt::ElideRight, std::max(80, width() - 260)));
    if (_filter) {
        // The search text counts as one condition more, so two conditions and a text read as 3.
        const int count = projects::workFilterConditionCount(_filter->filter) + (_filter->filter.text ? 1 : 0);
        QString summary = l.workFilterConditions(count);
        if (_filter->shared) summary += QStringLiteral(" · ") + l.workFilterSharedLabel();
        _facts->setText(summary);
    } else {
        _facts->clear();
    }
    _editGuard->setVisible(mine);
    _edit->setToolTip(_editGuard->isOffline() ? QString() : l.workFilterEdit());
    _menuButton->setVisible(_filter.has_value());
    _export->setVisible(_filter.has_value());
    const bool savedTable = _filter && _filter->view && _filter->view->kind == work::WorkViewKind::table;
    // A narrow window shows the list whatever was saved or chosen. _chosenTable is left alone, so
    // widening the window brings the chosen table back.
    const bool table = wide && _chosenTable.value_or(savedTable);
    _results->setTable(table);
    _layout->setVisible(_filter && wide);
    // Symbol and tooltip name the form a click leads to, not the one on screen.
    _layout->setText(table ? QStringLiteral("☰") : QStringLiteral("▦"));
    _layout->setToolTip(table ? l.workSearchShowList() : l.workSearchShowTable());
    _layout->setAccessibleName(_layout->toolTip());
    // Waits for the first read, so a filter still on its way is not reported as not found.
    _missing->setVisible(_loaded && !_filter);
    _results->setVisible(_filter.has_value());
    projects::traceKeyedLater(this, QStringLiteral("work-filter"));
}

// Saves through the server and gives back the filter as stored there, which may differ from the
// one sent. Being offline and having no remote raise the same error, so callers have one case to
// show; failures of the save itself pass through to them.
QCoro::Task<work::SavedFilter> writeSavedFilter(ProviderContainer *container, work::SavedFilter filter) {
    if (container->read(connectivityProvider) == ConnectivityState::offline) throw work::WorkNeedsConnection();
    const std::shared_ptr<work::WorkRemote> remote = container->read(work::workRemoteProvider);
    if (!remote) throw work::WorkNeedsConnection();
    auto saving = remote->saveFilter(std::move(filter));
    const work::SavedFilter stored = co_await std::move(saving);
    // The pull is started but not waited for, so the caller goes on before the device has the new
    // version. Without an engine the save still counts as done.
    if (const auto engine = container->read(sync::currentOrgSyncProvider)) {
        auto pulling = engine->pullNow(QStringLiteral("work"));
        Q_UNUSED(pulling);
    }
    co_return stored;
}

// Tries to go one page back and says whether it did. A back function given to the screen decides
// alone; otherwise the enclosing stack is asked, and a screen outside any stack gives false.
bool SavedFilterScreen::wentBack() {
    if (_back) return _back();
    OrgBranchStack *stack = OrgBranchStack::enclosing(this);
    const std::optional<int> branch = stack ? stack->branchOf(this) : std::nullopt;
    // A branch is found only through a stack, so testing it first also covers the case of no
    // stack.
    return branch && stack->canGoBack(*branch) && stack->goBack(*branch);
}

// When there is no earlier page, as when the screen was the first one opened, it goes to the
// search section; without a go function it stays.
void SavedFilterScreen::leave() {
    if (!wentBack() && _go) _go(QStringLiteral("/work/search"));
}

// False while the filter or the user is unknown, so the owner's actions stay closed until both are
// there. Actions ask again when they start, as the record can change while a menu is open.
bool SavedFilterScreen::ownFilter() const {
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    return _filter && me && _filter->ownerId == *me;
}

// Without a filter the menu is empty but never null, so the caller can set it up and show it
// either way. The caller also arranges for its deletion.
QMenu *SavedFilterScreen::buildMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-filter-menu-entries"));
    if (!_filter) return menu;
    // Offered only for a filter without a project, since the search it opens is keyed by
    // organisation and no project.
    if (!_filter->projectId) {
        QAction *open = menu->addAction(l.workFilterOpenInSearch());
        open->setObjectName(QStringLiteral("work-filter-open-in-search"));
        connect(open, &QAction::triggered, this, [this] { openInSearch(); });
    }
    if (ownFilter()) {
        const bool offline = _container.read(connectivityProvider) == ConnectivityState::offline;
        QString renameText = l.workFilterRename();
        // Menus read a single & as the mark of a shortcut letter and do not draw it; doubled, it
        // shows as one, so A & B has to be passed as A && B.
        renameText.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *rename = menu->addAction(renameText);
        rename->setObjectName(QStringLiteral("work-filter-rename"));
        // Reflects the connection at the moment the menu was built. If it drops while the menu is
        // open, the write itself checks again and reports the error.
        rename->setEnabled(!offline);
        // The local action hides the method of the same name, so the call has to go through this.
        connect(rename, &QAction::triggered, this, [this] { this->rename(); });
        QAction *remove = menu->addAction(l.pagesMenuDelete());
        remove->setObjectName(QStringLiteral("work-filter-delete"));
        remove->setEnabled(!offline);
        connect(remove, &QAction::triggered, this, [this] { confirmRemove(); });
    }
    return menu;
}

// Puts the filter into the organisation's list view state before navigating, so the search section
// finds it already applied.
void SavedFilterScreen::openInSearch() {
    if (!_filter) return;
    const work::WorkViewKey key{std::nullopt, work::WorkViewKind::list, _filter->orgId};
    if (const auto view = _container.read(work::workViewStateProvider(key))) view->apply(_filter->asView());
    if (_go) _go(QStringLiteral("/work/search"));
}

// Opens the editor that fits the filter, waits for its answer and writes the result if it differs.
// Both branches end in one optional filter, empty when the user gave none, so the code after them
// need not know which editor ran.
void SavedFilterScreen::edit() {
    if (!_filter || !ownFilter() || _busy) return;
    // A copy taken at the start: the followed record may be replaced while the editor is open, and
    // both the comparison and the new version are based on what the user was shown.
    const work::SavedFilter saved = *_filter;
    QPointer<SavedFilterScreen> self(this);
    // await-safe: each branch reads `container` only before its wait
    auto task = [](QPointer<SavedFilterScreen> self, ProviderContainer *container,
                   work::SavedFilter saved) -> QCoro::Task<void> {
        std::optional<work::WorkFilter> edited;
        if (!saved.projectId) {
            auto asking = showWorkFilterBuilder(self, container, saved.filter, saved.orgId);
            edited = co_await std::move(asking);
        } else {
            // A project's filter: that project's editor, with what is loaded now.
            projects::WorkFilterEditorInputs inputs;
            inputs.filter = saved.filter;
            inputs.currentUserId = container->read(currentUserIdProvider);
            // Each input is filled from what its controller holds now; one that is absent leaves
            // its default, so the editor opens without waiting for a load.
            if (const auto c = container->read(work::workProjectConfigProvider(*saved.projectId))) inputs.config = c->state();
            if (const auto p = container->read(work::workProjectProvider(*saved.projectId))) inputs.project = p->state();
            if (const auto sp = container->read(work::workSprintsProvider(*saved.projectId))) inputs.sprints = sp->state();
            if (const auto r = container->read(work::workReleasesProvider(*saved.projectId))) inputs.releases = r->state();
            if (const auto m = container->read(orgMembersProvider(saved.orgId)); m && m->state().value)
                inputs.members = *m->state().value;
            // The editor deletes itself on close: its answer is kept as it finishes, and the
            // wake-up comes from a timer of this flow.
            auto answer = std::make_shared<std::optional<work::WorkFilter>>();
            // Lives in the coroutine's frame and is also the context of the connection below, so
            // that connection ends with it and cannot reach a timer that is gone.
            QTimer wake;
            wake.setSingleShot(true);
            projects::WorkFilterEditor *editor =
                projects::showWorkFilterEditor(self, inputs, [answer](work::WorkFilter f) { *answer = f; });
            QObject::connect(editor, &QDialog::finished, &wake, [answer, editor, &wake](int result) {
                // An accepted dialog gives its filter here while it still exists. A dismissed one
                // adds nothing, so the answer stays empty unless the callback set it, and the flow
                // ends without a write.
                if (result == QDialog::Accepted) *answer = editor->edited();
                // A zero timer resumes the flow from the event loop, after the dialog's own
                // finishing code has returned, and not from inside its signal.
                wake.start(0);
            });
            co_await nextSignal(&wake, &QTimer::timeout);
            edited = *answer;
        }
        // Stops when the screen is gone, when no filter was given, or when it equals the saved
        // one; an unchanged filter causes neither a write nor a message.
        if (!self || !edited || *edited == saved.filter) co_return;
        work::SavedFilter next = saved;
        next.filter = *edited;
        // The old time belongs to the version before this edit, so it is not sent along with the
        // new one.
        next.updatedAt.reset();
        self->write(next, AppLocalizations::of(self).workFilterSaved());
    };
    auto running = task(self, &_container, saved);
    Q_UNUSED(running);
}

// Changes name and sharing together, as one dialog returns both, and keeps the filter's conditions
// from the copy taken when it opened.
void SavedFilterScreen::rename() {
    if (!_filter || !ownFilter() || _busy) return;
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    // Guests may not share. While the membership is unknown, sharing is offered.
    const bool canShare = !org || org->role != OrgRole::guest;
    const work::SavedFilter saved = *_filter;
    QPointer<SavedFilterScreen> self(this);
    projects::showSaveViewDialog(this, canShare, !saved.projectId, saved.name, saved.shared, true,
                                 [self, saved](const QString &name, bool shared) {
                                     if (!self) return;
                                     work::SavedFilter next = saved;
                                     // Spaces around the name are dropped, so one typed with a
                                     // trailing space is stored without it.
                                     next.name = name.trimmed();
                                     next.shared = shared;
                                     next.updatedAt.reset();
                                     self->write(next, AppLocalizations::of(self).workFilterSaved());
                                 });
}

// Saves the next version and shows the given text or the error. The screen does not take the new
// version itself; it arrives through the followed record after the pull. While _busy is set,
// edit(), rename() and remove() return at once.
void SavedFilterScreen::write(const work::SavedFilter &next, const QString &done) {
    _busy = true;
    QPointer<SavedFilterScreen> self(this);
    // await-safe: `container` is read after the wait only once `self`, a screen within it, says it lives
    auto task = [](QPointer<SavedFilterScreen> self, ProviderContainer *container, work::SavedFilter next,
                   QString done) -> QCoro::Task<void> {
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        std::exception_ptr error;
        try {
            auto saving = writeSavedFilter(container, next);
            co_await std::move(saving);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) co_return;
        // Cleared on success and failure alike, since the screen stays open after a save and must
        // accept the next change.
        self->_busy = false;
        const AppLocalizations l = AppLocalizations::of(self);
        if (toaster) toaster->show(error ? L10nContext(l, container).errorText(error) : done);
    };
    auto running = task(self, &_container, next, done);
    Q_UNUSED(running);
}

// Asks before deleting; only the confirm button leads to remove(), and closing the dialog any
// other way changes nothing.
void SavedFilterScreen::confirmRemove() {
    if (!_filter || !ownFilter() || _busy) return;
    const AppLocalizations l = AppLocalizations::of(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("work-filter-delete-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l.workFilterDeleteTitle());
    auto *column = new QVBoxLayout(dialog);
    auto *title = titleText(l.workFilterDeleteTitle(), dialog, 16);
    column->addWidget(title);
    column->addWidget(bodyText(l.workFilterDeleteBody(isolatedName(_filter->name)), dialog, false, true));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(l.commonCancel(), dialog);
    cancel->setObjectName(QStringLiteral("work-filter-delete-cancel"));
    auto *confirm = new QPushButton(l.pagesMenuDelete(), dialog);
    confirm->setObjectName(QStringLiteral("work-filter-delete-confirm"));
    // Enter confirms unless another button has the focus.
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(dialog, &QDialog::accepted, this, [this] { remove(); });
    // Returns at once and blocks the window without a nested event loop; the answer comes through
    // the accepted signal, so nothing after this line may rely on it.
    dialog->open();
    projects::traceKeyedLater(dialog, QStringLiteral("work-filter-delete-dialog"));
}

// Checks the filter and _busy again because the confirmation was open meanwhile: the record may
// have gone or a save may have begun.
void SavedFilterScreen::remove() {
    if (!_filter || _busy) return;
    // Copied so that the coroutine need not read the id from a screen that may be gone.
    const QString id = _id;
    std::weak_ptr<bool> alive = _alive;
    ProviderContainer *container = &_container;
    QPointer<SavedFilterScreen> self(this);
    _busy = true;
    rebuild();
    // The filter is deleted even when the screen went meanwhile; the container may go too (a quit).
    auto task = [](QPointer<SavedFilterScreen> self, QPointer<ProviderContainer> container,
                   QString id) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            if (container->read(connectivityProvider) == ConnectivityState::offline) throw work::WorkNeedsConnection();
            const std::shared_ptr<work::WorkRemote> remote = container->read(work::workRemoteProvider);
            if (!remote) throw work::WorkNeedsConnection();
            auto removing = remote->deleteFilter(id);
            co_await std::move(removing);
            // The pull comes before the check on the screen, so the deletion reaches the device's
            // data even when the user has already left.
            if (const auto engine = container ? container->read(sync::currentOrgSyncProvider) : nullptr) {
                auto pulling = engine->pullNow(QStringLiteral("work"));
                Q_UNUSED(pulling);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) co_return;
        const AppLocalizations l = AppLocalizations::of(self);
        if (error) {
            // A failed deletion frees the screen for another try. After a successful one _busy
            // stays set, as the screen is being left and its filter no longer exists on the
            // server.
            self->_busy = false;
            self->rebuild();
            showToast(self, L10nContext(l, container).errorText(error));
            co_return;
        }
        // Shown before leaving, because the toast is placed from this widget and leave() may take
        // the screen away.
        showToast(self, l.workFilterDeleted());
        // With no page to go back to, the search section.
        self->leave();
    };
    auto running = task(self, container, id);
    Q_UNUSED(running);
    Q_UNUSED(alive);
}

}  // namespace vantery::work_hub
