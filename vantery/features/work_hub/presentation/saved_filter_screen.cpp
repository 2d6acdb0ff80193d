#include "vantery/features/work_hub/presentation/saved_filter_screen.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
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
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work_hub/application/initiatives.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

namespace {
constexpr int kItemIdRole = Qt::UserRole + 1;
constexpr int kItemKeyRole = Qt::UserRole + 2;
}  // namespace

WorkHubItemResults::WorkHubItemResults(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("work-results"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _count = bodyText(QString(), this, false, true);
    _count->setObjectName(QStringLiteral("work-results-count"));
    _count->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(_count);
    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("work-results-list"));
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setUniformItemSizes(true);
    _list->setFrameShape(QFrame::NoFrame);
    _model = new QStandardItemModel(_list);
    _list->setModel(_model);
    column->addWidget(_list, 1);
    _none = bodyText(l.workSearchNoItems(), this, true);
    _none->setObjectName(QStringLiteral("work-results-none"));
    column->addWidget(_none, 1);
    _more = new QPushButton(l.workSearchServerShow(), this);
    _more->setObjectName(QStringLiteral("work-results-server"));
    _moreGuard = new NeedsConnection(_more, NeedsConnectionHint::tooltip, this);
    column->addWidget(_moreGuard, 0, Qt::AlignLeft);
    connect(_more, &QPushButton::clicked, this, [this] { loadServerPage(); });
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider, [this](const ConnectivityState &s) { _moreGuard->setConnectivity(s); }, true));
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString id = index.data(kItemIdRole).toString();
        if (id.isEmpty()) return;
        if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(_list, id);
    });
    // Project keys for the rows' labels, read once.
    if (const std::optional<QString> org = container.read(currentOrgIdProvider)) {
        if (const auto db = container.read(local_db::orgDbProvider(*org))) {
            std::weak_ptr<bool> alive = _alive;
            auto task = [](WorkHubItemResults *self, std::weak_ptr<bool> alive,
                           std::shared_ptr<local_db::OrgDatabase> db) -> QCoro::Task<void> {
                auto reading = projectKeysOnDevice(db);
                const QHash<QString, QString> keys = co_await std::move(reading);
                if (alive.expired()) co_return;
                self->_keys = keys;
                self->refill();
            };
            auto running = task(this, alive, db);
            Q_UNUSED(running);
        }
    }
    refill();
}

WorkHubItemResults::~WorkHubItemResults() = default;

int WorkHubItemResults::count() const { return _watch ? int(_watch->items().size()) : 0; }

void WorkHubItemResults::loadServerPage() {
    if (_serverBusy || _serverDone) return;
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    const std::shared_ptr<work::WorkRemote> remote = _container.read(work::workRemoteProvider);
    if (!orgId || !remote) return;
    _serverBusy = true;
    const int generation = _generation;
    QPointer<WorkHubItemResults> self(this);
    auto task = [](QPointer<WorkHubItemResults> self, std::shared_ptr<work::WorkRemote> remote, work::WorkFilter filter,
                   std::optional<QString> cursor, QString orgId, int generation) -> QCoro::Task<void> {
        std::optional<work::WorkQueryPage> page;
        std::exception_ptr error;
        try {
            auto asking = remote->query(filter, cursor, kServerPage, orgId,
                                        work::WorkSort{{work::WorkSortKey{QStringLiteral("updated_at"), true}}});
            page = co_await std::move(asking);
        } catch (...) {
            error = std::current_exception();
        }
        // Another filter since: this page is not its answer.
        if (!self || self->_generation != generation) co_return;
        self->_serverBusy = false;
        if (error) {
            showToast(self, L10nContext(AppLocalizations::of(self), &self->_container).errorText(error));
            self->refill();
            co_return;
        }
        self->_serverStarted = true;
        self->_cursor = page->nextCursor;
        self->_serverDone = !page->nextCursor;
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
    auto running = task(self, remote, _filter, _cursor, *orgId, generation);
    Q_UNUSED(running);
}

void WorkHubItemResults::setFilter(const work::WorkFilter &filter) {
    ++_generation;
    _filter = filter;
    _server.clear();
    _cursor.reset();
    _serverStarted = false;
    _serverDone = false;
    _serverBusy = false;
    const auto repository =
        std::dynamic_pointer_cast<work::LocalWorkItemRepository>(_container.read(work::workItemRepositoryProvider));
    _watch = repository ? repository->watchOrgItems(filter) : std::make_unique<work::WorkItemsWatch>();
    connect(_watch.get(), &work::WorkItemsWatch::changed, this, [this] { refill(); });
    refill();
}

void WorkHubItemResults::refill() {
    const AppLocalizations l = AppLocalizations::of(this);
    _model->clear();
    const QList<work::WorkItemSummary> items = _watch ? _watch->items() : QList<work::WorkItemSummary>{};
    for (const work::WorkItemSummary &item : items) {
        const QString key = work::formatWorkKey(_keys.value(item.projectId), item.number).value_or(QStringLiteral("•"));
        auto *row = new QStandardItem(key + QStringLiteral("   ") + item.title);
        row->setData(item.id, kItemIdRole);
        row->setData(QStringLiteral("work-results-item-") + item.id, kItemKeyRole);
        _model->appendRow(row);
    }
    // Server items the device also has show once, as the device's.
    QSet<QString> onDevice;
    for (const work::WorkItemSummary &item : items) onDevice.insert(item.id);
    QList<work::WorkItemSummary> fromServer;
    for (const work::WorkItemSummary &item : _server) {
        if (!onDevice.contains(item.id)) fromServer << item;
    }
    if (!fromServer.isEmpty()) {
        auto *header = new QStandardItem(l.workListServerSection());
        QFont bold = font();
        bold.setBold(true);
        header->setFont(bold);
        header->setSelectable(false);
        header->setData(QStringLiteral("work-results-server-section"), kItemKeyRole);
        _model->appendRow(header);
    }
    for (const work::WorkItemSummary &item : fromServer) {
        const QString key = work::formatWorkKey(_keys.value(item.projectId), item.number).value_or(QStringLiteral("•"));
        auto *row = new QStandardItem(key + QStringLiteral("   ") + item.title);
        row->setData(item.id, kItemIdRole);
        row->setData(QStringLiteral("work-results-item-") + item.id, kItemKeyRole);
        _model->appendRow(row);
    }
    _more->setText(_serverStarted ? l.workSearchServerMore() : l.workSearchServerShow());
    _moreGuard->setVisible(!_serverDone && _watch);
    _more->setEnabled(!_serverBusy);
    _count->setText(l.workSearchCount(int(items.size())));
    _list->setVisible(!items.isEmpty() || !fromServer.isEmpty());
    _none->setVisible(items.isEmpty() && fromServer.isEmpty() && _watch && _watch->hasItems());
    projects::traceKeyedLater(this, QStringLiteral("work-results"));
    QPointer<WorkHubItemResults> self(this);
    QTimer::singleShot(100, this, [self] {
        if (self) traceListRows(self->_list, QStringLiteral("work-results-rows"), kItemKeyRole, &self->_traced);
    });
}

SavedFilterScreen::SavedFilterScreen(ProviderContainer &container, QString id, std::function<void(QString)> go,
                                     std::function<bool()> back, QWidget *parent)
    : QWidget(parent), _container(container), _id(std::move(id)), _go(std::move(go)), _back(std::move(back)) {
    setObjectName(QStringLiteral("work-filter-screen"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    auto *bar = new QHBoxLayout;
    _title = titleText(QString(), this);
    _title->setObjectName(QStringLiteral("work-filter-title"));
    bar->addWidget(_title, 1);
    _delete = new QPushButton(l.pagesMenuDelete(), this);
    _delete->setObjectName(QStringLiteral("work-filter-delete"));
    _deleteGuard = new NeedsConnection(_delete, NeedsConnectionHint::tooltip, this);
    bar->addWidget(_deleteGuard);
    column->addLayout(bar);
    _facts = bodyText(QString(), this, false, true);
    _facts->setObjectName(QStringLiteral("work-filter-facts"));
    _facts->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(_facts);
    _missing = bodyText(l.workFilterNotFound(), this, true);
    _missing->setObjectName(QStringLiteral("work-filter-missing"));
    column->addWidget(_missing);
    _results = new WorkHubItemResults(container, this);
    column->addWidget(_results, 1);
    connect(_delete, &QPushButton::clicked, this, [this] { remove(); });
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider, [this](const ConnectivityState &s) { _deleteGuard->setConnectivity(s); }, true));
    _subs.push_back(followController<work::WorkRecordController<work::SavedFilter>>(
        container, work::workSavedViewProvider(_id), this, [this](const work::WorkRecordController<work::SavedFilter> &c) {
            const bool changed = c.state() != _filter;
            _filter = c.state();
            _loaded = c.loaded();
            if (changed && _filter) _results->setFilter(_filter->filter);
            rebuild();
        }));
}

SavedFilterScreen::~SavedFilterScreen() = default;

void SavedFilterScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    rebuild();
}

void SavedFilterScreen::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const bool mine = _filter && me && _filter->ownerId == *me;
    const bool wide = window() && window()->width() >= 760;
    _title->setText(_filter ? _filter->name : QString());
    _facts->setText(_filter && _filter->shared ? l.workFilterSharedLabel() : QString());
    _deleteGuard->setVisible(mine && wide && !_busy);
    _missing->setVisible(_loaded && !_filter);
    _results->setVisible(_filter.has_value());
    projects::traceKeyedLater(this, QStringLiteral("work-filter"));
}

void SavedFilterScreen::remove() {
    if (!_filter || _busy) return;
    const QString id = _id;
    std::weak_ptr<bool> alive = _alive;
    ProviderContainer *container = &_container;
    const auto go = _go;
    const auto back = _back;
    QPointer<SavedFilterScreen> self(this);
    _busy = true;
    rebuild();
    auto task = [](QPointer<SavedFilterScreen> self, ProviderContainer *container, QString id,
                   std::function<void(QString)> go, std::function<bool()> back) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            if (container->read(connectivityProvider) == ConnectivityState::offline) throw work::WorkNeedsConnection();
            const std::shared_ptr<work::WorkRemote> remote = container->read(work::workRemoteProvider);
            if (!remote) throw work::WorkNeedsConnection();
            auto removing = remote->deleteFilter(id);
            co_await std::move(removing);
            if (const auto engine = container->read(sync::currentOrgSyncProvider)) {
                auto pulling = engine->pullNow(QStringLiteral("work"));
                Q_UNUSED(pulling);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) co_return;
        const AppLocalizations l = AppLocalizations::of(self);
        if (error) {
            self->_busy = false;
            self->rebuild();
            showToast(self, L10nContext(l, container).errorText(error));
            co_return;
        }
        showToast(self, l.workFilterDeleted());
        // With no page to go back to, the search section.
        if (!(back && back()) && go) go(QStringLiteral("/work/search"));
    };
    auto running = task(self, container, id, go, back);
    Q_UNUSED(running);
    Q_UNUSED(alive);
}

}  // namespace vantery::work_hub
