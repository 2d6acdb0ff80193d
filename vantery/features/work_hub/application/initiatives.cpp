/*
 * Feeds the initiative screens from the device's database and sends their changes to the server.
 * Reads go from the current organisation's repository through watches into controllers, and the
 * progress controllers add up what such watches deliver. Writes go the other way: they check the
 * connection, call the remote and then request a sync pull, whose rows reach the screens through
 * the same watches. The key resolver asks the server first and falls back to the device. The
 * coroutines share the provider container, which may disappear while they are suspended.
 */
#include "vantery/features/work_hub/application/initiatives.h"

#include <QtCore/QPointer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/data/project_admin_remote.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/local_work_key_reads.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_remote.h"

namespace vantery::work_hub {

using namespace work;

const Provider<std::shared_ptr<LocalInitiativeRepository>> initiativeRepositoryProvider(
    QStringLiteral("initiativeRepositoryProvider"),
    [](Ref &ref) {
        // Watched, not read: when the current organisation changes, the repository is built anew,
        // and so are the providers below that watch it. Without an organisation it gets a null
        // database.
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        return std::make_shared<LocalInitiativeRepository>(orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr);
    },
    ProviderLifetime::KeepAlive);

// Packs both parameters into the family's single string key, as in "o1" and "o1|archived";
// initiativesProvider takes it apart again, so the suffix must stay the same in both places.
QString initiativesKey(const QString &orgId, bool archived) {
    return archived ? orgId + QStringLiteral("|archived") : orgId;
}

const ProviderFamily<std::shared_ptr<WorkListController<Initiative>>, QString> initiativesProvider(
    QStringLiteral("initiativesProvider"), [](Ref &ref, const QString &key) {
        const bool archived = key.endsWith(QLatin1String("|archived"));
        // "|archived" has 9 characters: "o1|archived" becomes "o1". A changed suffix needs a
        // changed count.
        const QString orgId = archived ? key.chopped(9) : key;
        return std::make_shared<WorkListController<Initiative>>(
            ref.watch(initiativeRepositoryProvider)->watchInitiatives(orgId, archived));
    });

const ProviderFamily<std::shared_ptr<WorkRecordController<Initiative>>, QString> initiativeProvider(
    QStringLiteral("initiativeProvider"), [](Ref &ref, const QString &id) {
        return std::make_shared<WorkRecordController<Initiative>>(ref.watch(initiativeRepositoryProvider)->watchInitiative(id));
    });

const ProviderFamily<std::shared_ptr<WorkRecordController<QString>>, QString> initiativePrefixProvider(
    QStringLiteral("initiativePrefixProvider"), [](Ref &ref, const QString &orgId) {
        return std::make_shared<WorkRecordController<QString>>(ref.watch(initiativeRepositoryProvider)->watchPrefix(orgId));
    });

// Takes the prefix as it stands at the call and does not follow later changes; until the record
// has a value the default is returned.
QString initiativePrefixOf(ProviderContainer &container, const QString &orgId) {
    const auto c = container.read(initiativePrefixProvider(orgId));
    return c && c->state() ? *c->state() : kDefaultInitiativePrefix;
}

InitiativeEpicsController::InitiativeEpicsController(std::unique_ptr<WorkItemsWatch> watch) : watch_(std::move(watch)) {
    const auto publish = [this] {
        // Set before setState, because listeners such as InitiativeProgressController look at
        // loaded() as soon as they hear of the change.
        loaded_ = true;
        setState(watch_->items());
    };
    // The watch may have its items already, and then no signal need follow for them; without this
    // call the list could stay unloaded.
    if (watch_->hasItems()) publish();
    QObject::connect(watch_.get(), &WorkItemsWatch::changed, this, publish);
}

const ProviderFamily<std::shared_ptr<InitiativeEpicsController>, QString> initiativeEpicsProvider(
    QStringLiteral("initiativeEpicsProvider"), [](Ref &ref, const QString &id) {
        return std::make_shared<InitiativeEpicsController>(ref.watch(initiativeRepositoryProvider)->watchEpics(id));
    });

InitiativeProgressController::InitiativeProgressController(std::shared_ptr<InitiativeEpicsController> epics,
                                                           std::shared_ptr<WorkItemRepository> items)
    : Controller(std::nullopt), epics_(std::move(epics)), items_(std::move(items)) {
    // Without epics the state stays empty, and follow() and recompute(), which use epics_
    // unchecked, are never reached.
    if (!epics_) return;
    QObject::connect(epics_.get(), &ControllerBase::changed, this, [this] { follow(); });
    follow();
}

InitiativeProgressController::~InitiativeProgressController() = default;

// Brings the child watches in line with the epics. With watches for A and B and epics B and C, A's
// watch is dropped, B's is kept with the items it has loaded, and C gets a new one. Opening them
// all again would make the progress fall back to the epics alone at every change.
void InitiativeProgressController::follow() {
    QSet<QString> ids;
    for (const WorkItemSummary &e : epics_->state()) ids.insert(e.id);
    // erase() returns the next iterator; advancing an erased one would be undefined. Destroying
    // the watch also ends its signal connection.
    for (auto it = children_.begin(); it != children_.end();) it = ids.contains(it->first) ? std::next(it) : children_.erase(it);
    if (items_) {
        for (const QString &id : ids) {
            if (children_.count(id)) continue;
            std::unique_ptr<WorkItemsWatch> watch = items_->watchChildren(id);
            QObject::connect(watch.get(), &WorkItemsWatch::changed, this, [this] { recompute(); });
            children_.emplace(id, std::move(watch));
        }
    }
    // Needed even when no watch was added: an epic may have changed its own status, and a dropped
    // watch sends no signal.
    recompute();
}

// Counts from zero each time, so nothing is added twice when several watches report. With two
// epics, one of them done, and three loaded children, two of them done, the result is 3 of 5;
// children that load later raise both numbers.
void InitiativeProgressController::recompute() {
    // An empty list means either no epics or none read yet; loaded() tells the two apart, so a
    // loading initiative does not show as 0 of 0.
    if (!epics_->loaded()) return setState(std::nullopt);
    WorkProgress progress = WorkProgress{}.plus(epics_->state());
    for (const auto &[id, watch] : children_)
        if (watch->hasItems()) progress = progress.plus(watch->items());
    setState(progress);
}

const ProviderFamily<std::shared_ptr<InitiativeProgressController>, QString> initiativeProgressProvider(
    QStringLiteral("initiativeProgressProvider"), [](Ref &ref, const QString &id) {
        return std::make_shared<InitiativeProgressController>(ref.watch(initiativeEpicsProvider(id)),
                                                              ref.watch(workItemRepositoryProvider));
    });

EpicProgressController::EpicProgressController(std::unique_ptr<WorkItemsWatch> children)
    : Controller(std::nullopt), children_(std::move(children)) {
    // A null watch comes from epicProgressProvider when there is no item repository; the state
    // then stays empty for good.
    if (!children_) return;
    const auto publish = [this] {
        if (children_->hasItems()) setState(WorkProgress{}.plus(children_->items()));
    };
    QObject::connect(children_.get(), &WorkItemsWatch::changed, this, publish);
    // Takes items the watch already has; if it has none, publish leaves the state empty until the
    // first signal.
    publish();
}

EpicProgressController::~EpicProgressController() = default;

const ProviderFamily<std::shared_ptr<EpicProgressController>, QString> epicProgressProvider(
    QStringLiteral("epicProgressProvider"), [](Ref &ref, const QString &epicId) {
        const std::shared_ptr<WorkItemRepository> items = ref.watch(workItemRepositoryProvider);
        return std::make_shared<EpicProgressController>(items ? items->watchChildren(epicId) : nullptr);
    });

const Provider<std::shared_ptr<ShowArchivedController>> initiativesShowArchivedProvider(
    QStringLiteral("initiativesShowArchivedProvider"),
    [](Ref &ref) {
        // The value is not used: watching it rebuilds this provider for another user, and the new
        // controller starts at false.
        ref.watch(currentUserIdProvider);
        return std::make_shared<ShowArchivedController>();
    },
    ProviderLifetime::KeepAlive);

// Reads role and user once, so the result does not follow later changes. Without a current
// organisation the role keeps its default.
InitiativeAccess initiativeAccessOf(ProviderContainer &container) {
    InitiativeAccess access;
    if (const std::optional<OrgMembership> m = container.read(currentOrgProvider)) access.role = m->role;
    access.userId = container.read(currentUserIdProvider);
    return access;
}

// The database is taken by value so that the coroutine's own frame keeps it alive while the query
// is pending.
QCoro::Task<QHash<QString, QString>> projectKeysOnDevice(std::shared_ptr<local_db::OrgDatabase> db) {
    QHash<QString, QString> keys;
    if (!db) co_return keys;
    try {
        auto reading = db->customSelect(QStringLiteral("SELECT id, key FROM projects"));
        const auto rows = co_await std::move(reading);
        for (const auto &values : rows.rows) {
            const WorkRow row = rowMapOf(rows.columns, values);
            // A project without a key stays in the map with an empty string, so a lookup can tell
            // it from a project that is not on the device.
            keys.insert(rowString(row, "id"), rowStringOrNull(row, "key").value_or(QString()));
        }
    } catch (...) {
        // Drops the rows read before the failure: the caller gets every project or none, not a
        // part that looks complete.
        keys.clear();
    }
    co_return keys;
}

// Only a known offline state refuses; in any other state the call is tried and may still fail by
// itself. Thrown inside a coroutine, the exception reaches whoever awaits its task.
void InitiativeActions::online(ProviderContainer *container) {
    if (container->read(connectivityProvider) == ConnectivityState::offline) throw WorkNeedsConnection();
}

// Called after a suspension, so the container may be null by now. The pull is started but not
// awaited: the write's task ends before the new rows are on the device.
void InitiativeActions::pull(ProviderContainer *container) {
    if (!container) return;
    if (const auto engine = container->read(sync::currentOrgSyncProvider)) {
        auto pulling = engine->pullNow(QStringLiteral("work"));
        Q_UNUSED(pulling);
    }
}

namespace {
// A missing remote is reported like a missing connection, so callers have one exception to handle
// for both.
std::shared_ptr<WorkRemote> remoteOf(ProviderContainer *container) {
    std::shared_ptr<WorkRemote> remote = container->read(workRemoteProvider);
    if (!remote) throw WorkNeedsConnection();
    return remote;
}
}  // namespace

// The parameters are values because a coroutine copies those into its frame; references could
// dangle once the caller has moved on. The other writes follow the same rule.
QCoro::Task<Initiative> InitiativeActions::create(QString orgId, InitiativeValues values) const {
    // Actions are often temporaries: nothing of `this` is read after a suspension, and the
    // container is looked at before it is read again (a quit may let it go meanwhile).
    QPointer<ProviderContainer> container(_container);
    online(container);
    std::shared_ptr<WorkRemote> remote = remoteOf(container);
    auto creating = remote->createInitiative(orgId, values.description, values.name.trimmed(), values.ownerId,
                                             values.startDate, values.status, values.targetDate);
    // If the call fails, the exception leaves from here and no pull is requested. The returned
    // initiative is the server's answer and may be in the caller's hands before the device has it.
    Initiative made = co_await std::move(creating);
    pull(container);
    co_return made;
}

QCoro::Task<void> InitiativeActions::update(Initiative initiative, InitiativeValues values) const {
    // Actions are often temporaries: nothing of `this` is read after a suspension, and the
    // container is looked at before it is read again (a quit may let it go meanwhile).
    QPointer<ProviderContainer> container(_container);
    // Compared before online() is asked: the other way round, saving an unchanged form while
    // offline would throw.
    const QJsonObject changes = values.changesFrom(initiative);
    if (changes.isEmpty()) co_return;
    online(container);
    std::shared_ptr<WorkRemote> remote = remoteOf(container);
    auto updating = remote->updateInitiative(initiative.id, changes);
    co_await std::move(updating);
    pull(container);
}

QCoro::Task<void> InitiativeActions::archive(Initiative initiative, bool archive, QDateTime nowUtc) const {
    // Actions are often temporaries: nothing of `this` is read after a suspension, and the
    // container is looked at before it is read again (a quit may let it go meanwhile).
    QPointer<ProviderContainer> container(_container);
    online(container);
    std::shared_ptr<WorkRemote> remote = remoteOf(container);
    // Restoring sends an explicit null; an object without the field would carry no change at all.
    const QJsonObject changes{{QStringLiteral("archived_at"),
                               archive ? QJsonValue(initiativeArchiveTime(nowUtc)) : QJsonValue(QJsonValue::Null)}};
    auto updating = remote->updateInitiative(initiative.id, changes);
    co_await std::move(updating);
    pull(container);
}

QCoro::Task<void> InitiativeActions::linkEpic(QString epicId, std::optional<QString> initiativeId) const {
    // Actions are often temporaries: nothing of `this` is read after a suspension, and the
    // container is looked at before it is read again (a quit may let it go meanwhile).
    QPointer<ProviderContainer> container(_container);
    online(container);
    std::shared_ptr<WorkRemote> remote = remoteOf(container);
    auto linking = remote->linkEpic(epicId, initiativeId);
    co_await std::move(linking);
    // The link is already made on the server, so a container that is gone ends the task as a
    // success; what is left only refreshes the device.
    if (!container) co_return;
    // The "work" pull does not read a project's items again, so the epic's server row is
    // written here; the initiative's screens follow the device.
    const std::optional<QString> orgId = container->read(currentOrgIdProvider);
    const std::shared_ptr<local_db::OrgDatabase> db = orgId ? container->read(local_db::orgDbProvider(*orgId)) : nullptr;
    if (db) {
        // A failure in here must not leave the function, or the caller would take a link that was
        // made for one that failed.
        try {
            auto fetching = remote->fetchItem(epicId);
            const std::optional<QJsonObject> row = co_await std::move(fetching);
            // Checked a second time because fetching the row was another suspension, and the clock
            // comes from the container.
            if (row && container) {
                const NowFn clock = container->read(clockProvider);
                // The store is given microseconds: one second after the epoch is 1000 ms, passed
                // as 1000000.
                const qint64 now = (clock ? clock() : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch() * 1000;
                auto writing = writeServerItem(*db, now, epicId, *row, 0);
                co_await std::move(writing);
            }
        } catch (...) {
            // The pull below still brings it in time.
        }
    }
    pull(container);
}

QCoro::Task<void> InitiativeActions::renamePrefix(QString orgId, QString prefix) const {
    // Actions are often temporaries: nothing of `this` is read after a suspension, and the
    // container is looked at before it is read again (a quit may let it go meanwhile).
    QPointer<ProviderContainer> container(_container);
    online(container);
    // The prefix is changed through the projects' remote, not the one remoteOf() returns, so the
    // null check is repeated here with the same exception.
    std::shared_ptr<projects::ProjectAdminRemote> remote = container->read(projects::projectAdminRemoteProvider);
    if (!remote) throw WorkNeedsConnection();
    auto renaming = remote->renameInitiativePrefix(orgId, prefix);
    co_await std::move(renaming);
    pull(container);
}

// Every kind other than an initiative is sent to the work item route; a new kind would land there
// too unless it gets a branch.
QString WorkKeyResolution::location() const {
    return target.kind == WorkRefKind::initiative ? Routes::workInitiative(target.id) : Routes::workItem(target.id);
}

// Finds the target first and its present key second. Text that is no key returns none before the
// connection is looked at, so it gives the same answer online and offline.
QCoro::Task<std::optional<WorkKeyResolution>> WorkKeyResolver::resolve(QString orgId, QString key) const {
    // The resolver may be a temporary: only values copied here are read after a suspension, and
    // the container is looked at before it is read again (a quit may let it go meanwhile).
    QPointer<ProviderContainer> container(_container);
    const std::optional<WorkKeyRef> parsed = parseWorkKey(key);
    if (!parsed) co_return std::nullopt;
    bool askDevice = container->read(connectivityProvider) == ConnectivityState::offline;
    std::optional<WorkKeyTarget> target;
    if (!askDevice) {
        std::shared_ptr<WorkRemote> remote = container->read(workRemoteProvider);
        if (!remote) {
            askDevice = true;
        } else {
            try {
                auto asking = remote->resolveKey(orgId, parsed->projectKey, parsed->number);
                target = co_await std::move(asking);
            } catch (const WorkNeedsConnection &) {
                // Only a flag is set, since co_await is not allowed inside a catch block; the
                // device is asked further down. Other exceptions pass on to the caller.
                askDevice = true;
            }
            // The server's answer is final: a miss is a miss even when the device has a match.
            if (!askDevice && !target) co_return std::nullopt;
        }
    }
    if (!container) co_return std::nullopt;
    if (askDevice) {
        // A local resolver in the coroutine's frame stands in for `this`, which may be gone; it
        // lives until onDevice() has finished.
        const WorkKeyResolver device(*container);
        auto looking = device.onDevice(orgId, *parsed);
        target = co_await std::move(looking);
        if (!target) throw WorkNeedsConnection();
    }
    WorkKeyResolution out{*target, std::nullopt};
    // A server target that brings key and number needs no further read. One from onDevice() has
    // just kind and id, so its key is looked up in the database. If that finds nothing, currentKey
    // stays empty but the target is still returned.
    if (!target->key.isEmpty() && target->number) {
        out.currentKey = formatWorkKey(target->key, target->number);
    } else {
        if (!container) co_return std::nullopt;
        const WorkKeyResolver keys(*container);
        auto current = keys.currentKey(orgId, *target);
        out.currentKey = co_await std::move(current);
    }
    co_return out;
}

// The container is read before the first suspension only; afterwards the coroutine works with its
// own pointer to the database.
QCoro::Task<std::optional<WorkKeyTarget>> WorkKeyResolver::onDevice(QString orgId, WorkKeyRef key) const {
    Q_UNUSED(orgId);
    const std::shared_ptr<local_db::OrgDatabase> db =
        _container->read(currentOrgIdProvider) ? _container->read(local_db::orgDbProvider(orgId)) : nullptr;
    if (!db) co_return std::nullopt;
    auto resolving = resolveWorkKeysOnDevice(*db, QList<WorkKeyRef>{key});
    // The `work::` is required: the plain name would mean this namespace's struct, while this type
    // is a collection of texts with their references.
    const work::WorkKeyResolution found = co_await std::move(resolving);
    for (const auto &[text, ref] : found) {
        // An entry without an id is a key the device does not know. One key was asked for, so the
        // first entry with an id is the answer.
        if (!ref.id) continue;
        WorkKeyTarget t;
        t.kind = ref.kind;
        t.id = *ref.id;
        co_return t;
    }
    co_return std::nullopt;
}

// Builds the key from the number and the prefix or project key now in the database, so an old key
// that was typed comes back in its current form. Without a database, a row or a prefix the result
// is none.
QCoro::Task<std::optional<QString>> WorkKeyResolver::currentKey(QString orgId, WorkKeyTarget target) const {
    const std::shared_ptr<local_db::OrgDatabase> db = _container->read(local_db::orgDbProvider(orgId));
    if (!db) co_return std::nullopt;
    if (target.kind == WorkRefKind::initiative) {
        // The prefix belongs to the organisation, not to the initiative, hence the subquery; of
        // several current ones the latest created wins. The arguments follow the order of the
        // question marks: the organisation in the subquery, then the initiative.
        auto reading = db->customSelect(
            QStringLiteral("SELECT i.number AS number, (SELECT key FROM project_keys WHERE (org_id = ? OR org_id IS NULL) "
                           "AND kind = 'initiative' AND is_current = 1 ORDER BY created_at DESC LIMIT 1) AS key "
                           "FROM initiatives i WHERE i.id = ?"),
            local_db::SqlArgs{orgId, target.id});
        const auto rows = co_await std::move(reading);
        if (rows.rows.empty()) co_return std::nullopt;
        const WorkRow row = rowMapOf(rows.columns, rows.rows.front());
        const std::optional<QString> prefix = rowStringOrNull(row, "key");
        if (!prefix) co_return std::nullopt;
        co_return formatWorkKey(*prefix, rowIntOrNull(row, "number"));
    }
    // The inner join drops an item whose project is not on the device, which ends as none below.
    auto reading = db->customSelect(
        QStringLiteral("SELECT w.number AS number, p.key AS key FROM work_items w JOIN projects p ON p.id = w.project_id "
                       "WHERE w.id = ?"),
        local_db::SqlArgs{target.id});
    const auto rows = co_await std::move(reading);
    if (rows.rows.empty()) co_return std::nullopt;
    const WorkRow row = rowMapOf(rows.columns, rows.rows.front());
    const std::optional<QString> projectKey = rowStringOrNull(row, "key");
    if (!projectKey) co_return std::nullopt;
    co_return formatWorkKey(*projectKey, rowIntOrNull(row, "number"));
}

}  // namespace vantery::work_hub
