/*
 * Hands out the user, organisation and file databases, and decides at a database's first statement
 * whether it opens on disk, in memory or not at all. A provider gathers an OpenPlan,
 * trackedDatabase puts it behind a deferred executor, and openDatabase runs it later: wait for the
 * registry, choose memory or disk, refuse a removed organisation, write back carried rows. The
 * registry is the state they share, and it also closes databases: it invalidates a provider, whose
 * disposal callback starts the close and hands the running task back to the registry.
 */
#include "vantery/core/local_db/lifecycle/local_db_providers.h"

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/carried_rows.h"
#include "vantery/core/local_db/lifecycle/database_opener.h"
#include "vantery/core/local_db/lifecycle/local_data_reset_notice.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/outbox_export.h"
#include "vantery/core/local_db/migrations/local_migration.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {

// Two scalar subqueries with no outer FROM give exactly one row, with NULL where a settings or
// membership row is missing. keepsNothing reads the columns by position, so their order matters.
const QString kKeepNothingSql = QStringLiteral(
    "SELECT (SELECT keep_on_device FROM device_settings WHERE id = 1) AS keep_on_device, "
    "(SELECT offline_max_days FROM memberships WHERE org_id = ?) AS offline_max_days");

// Only an integer 0 counts. A NULL is not a qint64, so get_if yields null and that column does not
// ask for memory. Traced as (keep_on_device, offline_max_days): (0, 30) and (NULL, 0) give true,
// (1, 3) and (NULL, NULL) give false.
bool keepsNothing(const SqlResultSet &rs) {
    if (rs.rows.empty()) {
        return false;
    }
    const auto isZero = [](const SqlValue &v) {
        const auto *n = std::get_if<qint64>(&v);
        return n && *n == 0;
    };
    return isZero(rs.rows[0][0]) || isZero(rs.rows[0][1]);
}

// What a database's migration reports to, and where an organisation's rescued outbox rows go.
class DatabaseHooks final : public LocalMigrationHooks {
public:
    using ExportFn = std::function<QCoro::Task<void>(SqlResultSet rows)>;

    DatabaseHooks(std::shared_ptr<LocalDatabases> registry, LocalDbKind kind, std::optional<QString> userId,
                  ExportFn exportFn = {})
        : _registry(std::move(registry)), _kind(kind), _userId(std::move(userId)), _export(std::move(exportFn)) {}

    // Reported only for a signed-in user; a signed-out database lives in memory, so its rebuild
    // raises no reset.
    void rebuilt(LocalDbRebuild cause) override {
        if (_userId) {
            _registry->reportReset({_kind, resetReasonOf(cause)});
        }
    }
    // Without an export function the rows are dropped here. That is so for the user and files
    // databases, and for an organisation database built without a user database.
    QCoro::Task<void> exportOutbox(SqlResultSet rows) override {
        if (_export) {
            auto exporting = _export(std::move(rows));
            co_await std::move(exporting);
        }
    }

private:
    std::shared_ptr<LocalDatabases> _registry;
    LocalDbKind _kind;
    std::optional<QString> _userId;
    ExportFn _export;
};

// The parameters are taken by value so that the coroutine owns the user database until the write
// ends. The clock is read once, so the batch gets a single time, in microseconds: 1500 ms becomes
// 1500000.
QCoro::Task<void> exportForOrg(std::shared_ptr<UserDatabase> userDb, QString orgId, NowFn now, SqlResultSet rows) {
    const qint64 micros = now().toMSecsSinceEpoch() * 1000;
    auto exporting = exportOutboxRows(*userDb, orgId, std::move(rows), micros);
    co_await std::move(exporting);
}

// Everything one database object's open needs. The executor and database are weak: the
// open holds them only while it runs.
struct OpenPlan {
    LocalDbKind kind = LocalDbKind::user;
    // None while signed out. A plan of kind user does have one, because userDbProvider returns
    // null before it plans anything; that is why the open may dereference it unchecked for that
    // kind.
    std::optional<QString> userId;
    QString orgId;
    std::shared_ptr<LocalDatabases> registry;
    std::shared_ptr<KeyStore> keys;
    std::shared_ptr<LocalDbLocation> location;
    // Null in the user database's own plan and while signed out. Otherwise it keeps the user
    // database alive for as long as the plan, since opening an organisation may have to read
    // settings and memberships from it.
    std::shared_ptr<UserDatabase> userDb;
    // The executor's open callback owns the plan, so a strong pointer here would form a cycle and
    // neither would be freed.
    std::weak_ptr<DeferredExecutor> executor;
    std::weak_ptr<QueryExecutorUser> database;
    // Set when this database object opened in memory for a signed-in user.
    std::shared_ptr<bool> openedInMemory = std::make_shared<bool>(false);
};

// The callback captures copies of the registry, the kind and the signed-in flag, not `plan`, which
// is only a reference here and may be gone when the opener reports.
LocalDbOpener openerFor(const OpenPlan &plan) {
    std::shared_ptr<LocalDatabases> registry = plan.registry;
    const LocalDbKind kind = plan.kind;
    const bool signedIn = plan.userId.has_value();
    return LocalDbOpener(plan.keys, [registry, kind, signedIn](LocalDbResetReason reason) {
        if (signedIn) {
            registry->reportReset({kind, reason});
        }
    });
}

// One side of the race in waitUntilOpenable. It sets the gate whether the wait succeeds or throws,
// since a gate left unset would leave the open hanging; the waiter looks at the real state itself.
// The arguments are values because this task can outlive the open that started it.
QCoro::Task<void> setWhenOpenable(std::shared_ptr<LocalDatabases> registry, QString userId,
                                  std::optional<QString> orgId, std::shared_ptr<OneShotEvent> gate) {
    try {
        co_await registry->openable(userId, orgId);
    } catch (...) {
    }
    gate->set();
}

// The other side of the race. It is not cancelled when the registry answers first: it stays
// suspended until the executor closes and then sets a gate nobody awaits any more. That is why the
// gate is shared and not a local of the waiter.
QCoro::Task<void> setWhenClosed(OneShotEvent::Awaiter closed, std::shared_ptr<OneShotEvent> gate) {
    co_await closed;
    gate->set();
}

// Waits until the registry lets this database open, or fails when its executor is closed
// first.
QCoro::Task<void> waitUntilOpenable(const OpenPlan &plan, DeferredExecutor &executor) {
    // The user database waits for holds on the user alone; the other two kinds name their
    // organisation as well.
    const std::optional<QString> orgId =
        plan.kind == LocalDbKind::user ? std::nullopt : std::optional<QString>(plan.orgId);
    auto gate = std::make_shared<OneShotEvent>();
    // Neither task is awaited. Both start running at once, and whichever finishes first sets the
    // gate.
    setWhenOpenable(plan.registry, *plan.userId, orgId, gate);
    setWhenClosed(executor.whenClosed(), gate);
    // The gate does not tell which side set it, nor whether openable() failed, so the executor and
    // the registry are both checked afterwards.
    co_await gate->wait();
    // A registry that was disposed (the app's store is gone) let its holds go: nothing opens.
    if (executor.isClosed() || !plan.registry->alive()) {
        throw LocalDbClosed();
    }
}

// A read of the user database during an open; when this open's executor was closed
// meanwhile, the failure is that close.
template <class T>
QCoro::Task<T> fromUserDb(QCoro::Task<T> action, const DeferredExecutor &executor) {
    std::exception_ptr failure;
    try {
        // A read that succeeds is returned without a look at the executor; for a close in that
        // moment openDatabase has given the opener a check of its own.
        co_return co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (executor.isClosed()) {
        throw LocalDbClosed();
    }
    std::rethrow_exception(failure);
}

// A yes from the registry settles it. A no may only mean that the registry has not been told, as
// localDataLifecycleProvider tells it about the current organisation alone, so the stored choice
// is read too. That read is a statement on the user database and opens it if need be.
QCoro::Task<bool> opensInMemory(const OpenPlan &plan, const DeferredExecutor &executor) {
    if (plan.registry->isInMemory(plan.orgId)) {
        co_return true;
    }
    if (!plan.userDb) {
        co_return false;
    }
    auto asking = orgKeepsNothingOnDevice(*plan.userDb, plan.orgId);
    co_return co_await fromUserDb(std::move(asking), executor);
}

// Holds the user database by value, so it stays alive while the query is suspended.
QCoro::Task<bool> hasMembership(std::shared_ptr<UserDatabase> userDb, QString orgId) {
    const QString sql = QStringLiteral("SELECT 1 FROM memberships WHERE org_id = ?");
    SqlArgs args{orgId};
    auto reading = userDb->customSelect(sql, args);
    const SqlResultSet rs = co_await std::move(reading);
    co_return !rs.rows.empty();
}

// A removal mark stands until a membership row for the organisation is found again. If that lookup
// itself fails, the open fails with it and the mark stays.
QCoro::Task<void> refuseRemoved(const OpenPlan &plan, const DeferredExecutor &executor) {
    if (!plan.registry->isRemoved(*plan.userId, plan.orgId)) {
        co_return;
    }
    if (plan.userDb) {
        auto asking = hasMembership(plan.userDb, plan.orgId);
        if (co_await fromUserDb(std::move(asking), executor)) {
            // The mark is cleared before the open goes on, so later opens return at the first
            // check without another query.
            plan.registry->rejoined(*plan.userId, plan.orgId);
            co_return;
        }
    }
    throw LocalDbClosed(QStringLiteral("The org was removed from this device."));
}

// Writes what the organisation's previous database handed over (see carryingClose) into the
// one just opened, before any other statement reaches it.
QCoro::Task<std::shared_ptr<QueryExecutor>> withCarriedRows(const OpenPlan &plan,
                                                           std::shared_ptr<QueryExecutor> opened) {
    // From here this open answers for the rows: the registry gets them back only through the
    // failure branch below.
    std::shared_ptr<const CarriedRows> carried = plan.registry->takeCarried(*plan.userId, plan.orgId);
    if (!carried) {
        co_return opened;
    }
    // C++ allows no co_await inside a catch handler, so the exception is kept and the cleanup is
    // awaited after it.
    std::exception_ptr failure;
    try {
        co_await writeDeviceOnlyRows(*opened, *carried);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The rows go back before the close. The close can suspend or throw, and in both cases the
        // next open must already find them in the registry.
        plan.registry->carryOver(*plan.userId, plan.orgId, carried);
        // The executor that asked for this open has not been given `opened` yet, so nothing else
        // would close it.
        co_await opened->close();
        std::rethrow_exception(failure);
    }
    co_return opened;
}

// await-safe: `user` is `database`, which it locks for the whole open
QCoro::Task<std::shared_ptr<QueryExecutor>> openDatabase(OpenPlan plan, QueryExecutorUser &user) {
    // Locked for the whole open. If either is gone, the provider and its holders have let the
    // database go, and the open ends as closed.
    const std::shared_ptr<DeferredExecutor> executor = plan.executor.lock();
    // Kept alive while it migrates.
    const std::shared_ptr<QueryExecutorUser> database = plan.database.lock();
    if (!executor || !database) {
        throw LocalDbClosed();
    }
    // `user` is a plain reference that stays valid across the suspensions below only because
    // `database` owns the same object.
    Q_ASSERT(&user == database.get());
    LocalDbOpener opener = openerFor(plan);
    // Lets the opener notice, between its own suspended steps, that its database was let go, so
    // that it does not create files the owner may already have deleted. The executor is weak here,
    // and one that no longer exists counts as closed.
    opener.setClosedCheck([weak = plan.executor, registry = plan.registry] {
        const std::shared_ptr<DeferredExecutor> open = weak.lock();
        return !open || open->isClosed() || !registry->alive();
    });
    // The user database has no in-memory branch: the keep-nothing choice is stored in it, so it
    // has to be on disk for that choice to be read at all.
    if (plan.kind == LocalDbKind::user) {
        co_await waitUntilOpenable(plan, *executor);
        const QString file = co_await plan.location->userDb(*plan.userId);
        co_return co_await opener.openFile(user, file, LocalDbKeyNames::user(*plan.userId));
    }
    // Signed out there are no holds to wait for and no carried rows to fetch, as the registry
    // keeps both under a user id.
    if (!plan.userId) {
        co_return co_await opener.openMemory(user);
    }
    // This wait comes before every other step because removeOrgFiles runs while the registry holds
    // the organisation closed. An open that went ahead could create a file or key in the middle of
    // that deletion.
    co_await waitUntilOpenable(plan, *executor);
    if (co_await opensInMemory(plan, *executor)) {
        std::shared_ptr<QueryExecutor> opened = co_await opener.openMemory(user);
        // Only organisation databases carry rows from one opening to the next, matching `carries`
        // in trackedDatabase; a file database in memory is complete at this point.
        if (plan.kind != LocalDbKind::org) {
            co_return opened;
        }
        *plan.openedInMemory = true;
        // `plan` is this coroutine's own copy, but the flag is a shared bool, so the close that
        // trackedDatabase arranged sees the value just set.
        co_return co_await withCarriedRows(plan, std::move(opened));
    }
    // Reached only by openings on disk. It comes before the path and the key are asked for, so a
    // refused organisation leaves no file behind.
    co_await refuseRemoved(plan, *executor);
    if (plan.kind == LocalDbKind::org) {
        const QString file = co_await plan.location->orgDb(*plan.userId, plan.orgId);
        std::shared_ptr<QueryExecutor> opened =
            co_await opener.openFile(user, file, LocalDbKeyNames::org(*plan.userId, plan.orgId));
        // Here rows from an earlier in-memory database reach the disk, for example a draft written
        // before the user chose to keep data on the device again.
        co_return co_await withCarriedRows(plan, std::move(opened));
    }
    const QString file = co_await plan.location->filesDb(*plan.userId, plan.orgId);
    co_return co_await opener.openFile(user, file, LocalDbKeyNames::files(*plan.userId, plan.orgId));
}

// The device-only rows (queued writes, blobs, drafts) of an in-memory organisation database,
// handed to the registry for the next open, which may be on disk. A removed organisation's
// rows go with it.
QCoro::Task<void> carryDeviceOnlyRows(std::shared_ptr<LocalDatabases> registry, QString userId, QString orgId,
                                      std::shared_ptr<bool> openedInMemory, QueryExecutor &open) {
    // The flag is read now and not when the close was asked for, because an open still under way
    // at that time may have set it since.
    if (!*openedInMemory || registry->isRemoved(userId, orgId)) {
        co_return;
    }
    try {
        const CarriedRows rows = co_await readDeviceOnlyRows(open);
        // Nothing is stored for an empty result, so the next open does not go through a write of
        // no rows.
        if (!rows.isEmpty()) {
            registry->carryOver(userId, orgId, std::make_shared<const CarriedRows>(rows));
        }
    } catch (...) {
        // A failed read gives up the rows but not the close: the exception ends here, and the
        // executor's close goes on.
        logSafe(QStringLiteral("local data: the unsent writes of ") + orgId + QStringLiteral(" could not be kept"),
                std::current_exception());
    }
}

// Closes an organisation database; one that lives in memory first hands its device-only rows
// over. They are read once nothing can write to it any more (the executor refuses new work and
// waits for begun transactions): a write in between would be lost with the memory. A database
// still opening is read once its open is done, since that open took the rows carried to it.
QCoro::Task<void> carryingClose(std::shared_ptr<LocalDatabases> registry, std::shared_ptr<DeferredExecutor> executor,
                                OpenPlan plan) {
    // Called only for organisation plans with a user id, which is what makes this dereference
    // valid.
    const QString userId = *plan.userId;
    const QString orgId = plan.orgId;
    const std::shared_ptr<bool> openedInMemory = plan.openedInMemory;
    // Passed into the executor, which runs it as the last use of the open database. It captures
    // values, apart from the flag, which must stay shared with the open.
    DeferredExecutor::LastLook carrying = [registry, userId, orgId, openedInMemory](QueryExecutor &open) {
        return carryDeviceOnlyRows(registry, userId, orgId, openedInMemory, open);
    };
    co_await executor->close(std::move(carrying));
}

// A database object on a deferred executor that opens through `plan`, counted by the
// registry under `key` until the provider is disposed.
template <class Database, class MakeDatabase>
std::shared_ptr<Database> trackedDatabase(Ref &ref, OpenPlan plan, const QString &key,
                                          std::shared_ptr<LocalMigrationHooks> hooks, MakeDatabase make) {
    // The executor needs the plan when it is made, while the plan needs the executor and the
    // database, which do not exist yet. The shared slot breaks that circle, and its two weak
    // pointers are filled in below. An open before then would find them empty and throw
    // LocalDbClosed.
    auto slot = std::make_shared<OpenPlan>(std::move(plan));
    // Each open gets its own copy of the plan, so its coroutine does not depend on the slot living
    // on; the copies still share the in-memory flag.
    auto executor = std::make_shared<DeferredExecutor>(
        [slot](QueryExecutorUser &user, std::function<bool()>) { return openDatabase(*slot, user); });
    std::shared_ptr<Database> database = make(executor);
    // Must be set before the object is handed out, since the first statement on it opens and
    // migrates.
    database->setMigrationStrategy(localMigrationStrategy(std::move(hooks)));
    slot->executor = executor;
    slot->database = database;
    const std::shared_ptr<LocalDatabases> registry = slot->registry;
    // Paired with closing() under the same key. The organisation and files databases of one
    // organisation both use its id, so with both built that key needs two closings.
    registry->built(key);
    const bool carries = slot->kind == LocalDbKind::org && slot->userId.has_value();
    // Disposal cannot wait for the close, so the started task goes to the registry. Holders that
    // still have the database object do not delay this: its executor closes under them.
    ref.onDispose([registry, executor, key, carries, slot] {
        registry->closing(key, carries ? carryingClose(registry, executor, *slot) : executor->close());
    });
    return database;
}

// The signed-in user id, announced only when it really changes: the bound provider may be
// rebuilt for other reasons, and every database would be closed and reopened with it.
class SignedInUser final : public Controller<std::optional<QString>> {
public:
    explicit SignedInUser(std::optional<QString> userId) : Controller(std::move(userId)) {}
    // If the bound provider is rebuilt with the same id, the comparison ends it here and no
    // database is touched. A change between none and an id, or between two ids, goes through.
    void offer(const std::optional<QString> &userId) {
        if (userId != state()) {
            setState(userId);
        }
    }
};

const Provider<std::shared_ptr<SignedInUser>> signedInUserProvider(
    QStringLiteral("signedInUserProvider"),
    [](Ref &ref) {
        // Read once here and listened to below, not watched: a watch would rebuild this provider
        // with a new controller at each announcement, and the comparison in offer() would never
        // get to filter anything.
        auto user = std::make_shared<SignedInUser>(ref.read(localDataUserIdProvider));
        SignedInUser *raw = user.get();
        ref.listen<std::optional<QString>>(localDataUserIdProvider,
                                           [raw](const std::optional<QString> &userId) { raw->offer(userId); });
        return user;
    },
    ProviderLifetime::KeepAlive);

// Databases must depend on the user through this function. Watching localDataUserIdProvider
// directly would bring back the needless rebuilds.
std::optional<QString> watchSignedInUser(Ref &ref) { return ref.watch(signedInUserProvider)->state(); }

OpenPlan planOf(Ref &ref, LocalDbKind kind, std::optional<QString> userId, QString orgId) {
    OpenPlan plan;
    plan.kind = kind;
    plan.userId = std::move(userId);
    plan.orgId = std::move(orgId);
    plan.registry = ref.watch(localDatabasesProvider);
    plan.keys = ref.watch(keyStoreProvider);
    plan.location = ref.watch(localDbLocationProvider);
    // The user database must not watch its own provider. For the other kinds the watch also means
    // that they are rebuilt whenever the user database is, so they do not go on using a closed
    // one.
    if (kind != LocalDbKind::user) {
        plan.userDb = ref.watch(userDbProvider);
    }
    return plan;
}

// Until the wiper takes this over: the organisation's two databases and their keys go,
// while the registry keeps them closed.
QCoro::Task<void> removeOrgFiles(std::shared_ptr<KeyStore> keys, std::shared_ptr<LocalDbLocation> location,
                                 QString userId, QString orgId) {
    const QString orgFile = co_await location->orgDb(userId, orgId);
    const QString filesFile = co_await location->filesDb(userId, orgId);
    // Files go before keys. Should a deletion throw, the keys of what is left still exist; the
    // other order could leave a file that no key opens.
    co_await deleteDatabaseFiles(orgFile);
    co_await deleteDatabaseFiles(filesFile);
    co_await keys->deleteKey(LocalDbKeyNames::org(userId, orgId));
    co_await keys->deleteKey(LocalDbKeyNames::files(userId, orgId));
}

QCoro::Task<void> deleteOrgFilesWhileClosed(std::weak_ptr<LocalDatabases> weak, ProviderContainer *container,
                                            QString userId, QString orgId) {
    // Weak until it runs, because the registry itself stores the callback that leads here; then
    // locked, so that it lives until the removal has finished.
    const auto registry = weak.lock();
    if (!registry) {
        co_return;
    }
    // Read before the registry is asked to close anything, so the action owns what it needs and
    // does not go back to the container.
    std::shared_ptr<KeyStore> keys = container->read(keyStoreProvider);
    std::shared_ptr<LocalDbLocation> location = container->read(localDbLocationProvider);
    std::function<QCoro::Task<void>()> action = [keys, location, userId, orgId] {
        return removeOrgFiles(keys, location, userId, orgId);
    };
    auto closing = registry->closedWhile(userId, orgId, std::move(action));
    co_await std::move(closing);
}

// Only a database that is open is asked: asking must not open one.
QCoro::Task<bool> openOrgHoldsDeviceOnlyRows(ProviderContainer *container, QString orgId) {
    // read() would build a missing provider, so existence is checked first. A database that is
    // built but has had no statement is ruled out by isOpen() below, as the query would open it.
    if (!container->exists(orgDbProvider(orgId))) {
        co_return false;
    }
    // Held across the last await, since `executor` is only a plain pointer into it.
    const std::shared_ptr<OrgDatabase> db = container->read(orgDbProvider(orgId));
    auto *executor = dynamic_cast<DeferredExecutor *>(&db->executor());
    if (!executor || !executor->isOpen()) {
        co_return false;
    }
    co_return co_await holdsDeviceOnlyRows(*executor);
}

// The caller does not await this task, so it owns the database object and lets no exception out.
QCoro::Task<void> openEarly(std::shared_ptr<UserDatabase> userDb) {
    try {
        auto probing = userDb->customSelect(QStringLiteral("SELECT 1"));
        co_await std::move(probing);
    } catch (...) {
        // Opening early is only a head start; a real query reports its own failure.
    }
}

}  // namespace

// `userDb` is a reference, so the caller must keep the database alive until the task has finished.
QCoro::Task<bool> orgKeepsNothingOnDevice(UserDatabase &userDb, QString orgId) {
    SqlArgs args{orgId};
    auto reading = userDb.customSelect(kKeepNothingSql, args);
    const SqlResultSet rs = co_await std::move(reading);
    co_return keepsNothing(rs);
}

OrgKeepsNothingWatch::OrgKeepsNothingWatch(std::shared_ptr<UserDatabase> userDb, const QString &orgId)
    : _userDb(std::move(userDb)) {
    // With no user database there is nothing to follow, so the answer is there at once instead of
    // none.
    if (!_userDb) {
        setState(false);
        return;
    }
    // The two names are the tables kKeepNothingSql reads. A table added to the query must be added
    // here as well, or its changes would not run the query again.
    _watch =
        _userDb->watch(kKeepNothingSql, {orgId}, {QStringLiteral("device_settings"), QStringLiteral("memberships")});
    connect(_watch.get(), &QueryWatch::resultChanged, this, &OrgKeepsNothingWatch::onResult);
}

// Defined here because the header only forward-declares QueryWatch, and the unique_ptr needs the
// full type to delete it.
OrgKeepsNothingWatch::~OrgKeepsNothingWatch() = default;

void OrgKeepsNothingWatch::onResult() {
    // The first result is announced even when it is false, since none differs from false. After
    // that only a changed answer is: going from 7 offline days to 3 runs the query again but stays
    // false.
    const bool next = keepsNothing(_watch->result());
    if (state() != next) {
        setState(next);
    }
}

// Unless the app binds it, there is no user, and everything below behaves as signed out.
const Provider<std::optional<QString>> localDataUserIdProvider(QStringLiteral("localDataUserIdProvider"),
                                                               [](Ref &) { return std::optional<QString>(); });

const Provider<std::optional<QString>> localDataCurrentOrgIdProvider(QStringLiteral("localDataCurrentOrgIdProvider"),
                                                                     [](Ref &) { return std::optional<QString>(); });

const Provider<std::shared_ptr<LocalDatabases>> localDatabasesProvider(
    QStringLiteral("localDatabasesProvider"),
    [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        // The callbacks are passed by position: close an organisation's two databases, close the
        // user database, tell whether an open organisation database holds device-only rows.
        LocalDatabases::Invalidation invalidation{[container](const QString &orgId) {
                                                      container->invalidate(orgDbProvider(orgId));
                                                      container->invalidate(filesDbProvider(orgId));
                                                  },
                                                  [container] { container->invalidate(userDbProvider); },
                                                  [container](QString orgId) {
                                                      return openOrgHoldsDeviceOnlyRows(container, std::move(orgId));
                                                  }};
        auto registry = std::make_shared<LocalDatabases>(std::move(invalidation), ref.watch(timerFactoryProvider));
        // The registry stores the callback made next, so a strong capture would keep the registry
        // alive through itself.
        const std::weak_ptr<LocalDatabases> weak = registry;
        registry->setDeleteOrgFiles([weak, container](QString userId, QString orgId) {
            return deleteOrgFilesWhileClosed(weak, container, std::move(userId), std::move(orgId));
        });
        ref.onDispose([registry] { registry->dispose(); });
        return registry;
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<UserDatabase>> userDbProvider(
    QStringLiteral("userDbProvider"),
    [](Ref &ref) -> std::shared_ptr<UserDatabase> {
        // The user is watched before the early return, so a provider that gave null is built again
        // at sign-in.
        const std::optional<QString> userId = watchSignedInUser(ref);
        if (!userId) {
            return nullptr;
        }
        OpenPlan plan = planOf(ref, LocalDbKind::user, userId, QString());
        auto hooks = std::make_shared<DatabaseHooks>(plan.registry, LocalDbKind::user, userId);
        return trackedDatabase<UserDatabase>(ref, std::move(plan), QString(), std::move(hooks),
                                             [](std::shared_ptr<QueryExecutor> executor) {
                                                 return std::make_shared<UserDatabase>(std::move(executor));
                                             });
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<OrgDatabase>, QString> orgDbProvider(
    QStringLiteral("orgDbProvider"),
    [](Ref &ref, const QString &orgId) {
        const std::optional<QString> userId = watchSignedInUser(ref);
        OpenPlan plan = planOf(ref, LocalDbKind::org, userId, orgId);
        const NowFn now = ref.watch(clockProvider);
        DatabaseHooks::ExportFn exportFn;
        if (plan.userDb) {
            std::shared_ptr<UserDatabase> userDb = plan.userDb;
            // Keeps the user database object alive as long as the organisation's hooks, because
            // the rescue happens during a migration, which may come long after this provider was
            // built.
            exportFn = [userDb, orgId, now](SqlResultSet rows) {
                return exportForOrg(userDb, orgId, now, std::move(rows));
            };
        }
        auto hooks = std::make_shared<DatabaseHooks>(plan.registry, LocalDbKind::org, userId, std::move(exportFn));
        // One database object, one executor, one connection: every write of the organisation
        // goes through it. The message store's touch log keeps TEMP triggers on this connection,
        // so a second writer on the same file would change messages without being logged.
        return trackedDatabase<OrgDatabase>(ref, std::move(plan), orgId, std::move(hooks),
                                            [userId](std::shared_ptr<QueryExecutor> executor) {
                                                return std::make_shared<OrgDatabase>(std::move(executor), userId);
                                            });
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<FilesDatabase>, QString> filesDbProvider(
    QStringLiteral("filesDbProvider"),
    [](Ref &ref, const QString &orgId) {
        const std::optional<QString> userId = watchSignedInUser(ref);
        OpenPlan plan = planOf(ref, LocalDbKind::files, userId, orgId);
        // No export function and no carried rows: what this database holds in memory ends with its
        // close.
        auto hooks = std::make_shared<DatabaseHooks>(plan.registry, LocalDbKind::files, userId);
        return trackedDatabase<FilesDatabase>(ref, std::move(plan), orgId, std::move(hooks),
                                              [](std::shared_ptr<QueryExecutor> executor) {
                                                  return std::make_shared<FilesDatabase>(std::move(executor));
                                              });
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<std::shared_ptr<OrgKeepsNothingWatch>, QString> orgInMemoryProvider(
    QStringLiteral("orgInMemoryProvider"), [](Ref &ref, const QString &orgId) {
        // A new user database needs a new watch, since the old one queries an object that is
        // closed.
        return std::make_shared<OrgKeepsNothingWatch>(ref.watch(userDbProvider), orgId);
    });

const Provider<std::shared_ptr<LocalDataResetNotice>> localDataResetNoticeProvider(
    QStringLiteral("localDataResetNoticeProvider"), [](Ref &ref) {
        auto notice = std::make_shared<LocalDataResetNotice>();
        const std::shared_ptr<LocalDatabases> registry = ref.watch(localDatabasesProvider);
        LocalDataResetNotice *raw = notice.get();
        // With `raw` as context object Qt drops the connection when the notice is destroyed. The
        // disconnect on disposal is still needed for a notice that somebody holds longer than its
        // provider.
        const QMetaObject::Connection subscription =
            QObject::connect(registry.get(), &LocalDatabases::resets, raw, [raw] { raw->raise(); });
        ref.onDispose([subscription] { QObject::disconnect(subscription); });
        return notice;
    });

const Provider<bool> localDataLifecycleProvider(
    QStringLiteral("localDataLifecycleProvider"),
    [](Ref &ref) {
        const std::shared_ptr<LocalDatabases> registry = ref.watch(localDatabasesProvider);
        const std::optional<QString> current = ref.watch(localDataCurrentOrgIdProvider);
        // Runs at every rebuild of this provider, so the registry can be told the same
        // organisation several times, for instance after a changed keep-nothing answer.
        registry->currentOrgChanged(current);
        if (current) {
            const std::shared_ptr<OrgKeepsNothingWatch> keepsNothing = ref.watch(orgInMemoryProvider(*current));
            const std::optional<QString> userId = watchSignedInUser(ref);
            // The condition tests whether an answer exists, not its value: false is passed on too,
            // while none leaves the registry as it was.
            if (const std::optional<bool> answer = keepsNothing->state()) {
                registry->setInMemory(*current, *answer, userId);
            }
        }
        if (const std::shared_ptr<UserDatabase> userDb = ref.watch(userDbProvider)) {
            openEarly(userDb);
        }
        // The empty listener keeps the notice provider alive, so a reset is caught even before
        // anything shows the notice.
        ref.listen<std::shared_ptr<LocalDataResetNotice>>(localDataResetNoticeProvider, [](const auto &) {});
        return true;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
