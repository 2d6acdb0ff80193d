/*
 * Turns user and organisation ids into file paths below a root directory that is found
 * asynchronously. A path method checks its ids, awaits paths() for a LocalDataPaths built on the
 * root, and lets that object form the path. The provider's root function remembers its result, so
 * concurrent calls share one lookup and later calls reuse it until a failure clears it.
 */
#include "vantery/core/local_db/lifecycle/local_db_location.h"

#include "vantery/core/providers/provider_container.h"

#include <QtCore/QFileInfo>

namespace vantery::local_db {

QCoro::Task<LocalDataPaths> LocalDbLocation::paths() const {
    // Copied into the coroutine frame, so the function outlives the wait even if this object is
    // destroyed meanwhile.
    const RootFn root = _root;
    QString dir = co_await root();
    co_return LocalDataPaths(std::move(dir));
}

QCoro::Task<QString> LocalDbLocation::userDb(QString userId) const {
    // Runs before the first wait, so a bad id never starts a root lookup. As this is a coroutine,
    // the error reaches the caller when the task is awaited.
    LocalDataPaths::_checked(userId, "userId");
    const LocalDataPaths p = co_await paths();
    co_return p.userDb(userId);
}

QCoro::Task<QString> LocalDbLocation::orgDb(QString userId, QString orgId) const {
    LocalDataPaths::_checked(userId, "userId");
    LocalDataPaths::_checked(orgId, "orgId");
    const LocalDataPaths p = co_await paths();
    co_return p.orgDb(userId, orgId);
}

QCoro::Task<QString> LocalDbLocation::filesDb(QString userId, QString orgId) const {
    LocalDataPaths::_checked(userId, "userId");
    LocalDataPaths::_checked(orgId, "orgId");
    const LocalDataPaths p = co_await paths();
    co_return p.filesDb(userId, orgId);
}

QCoro::Task<QString> LocalDbLocation::outboxFilesDir(QString userId, QString orgId) const {
    LocalDataPaths::_checked(userId, "userId");
    LocalDataPaths::_checked(orgId, "orgId");
    const LocalDataPaths p = co_await paths();
    co_return p.outboxFilesDir(userId, orgId);
}

QCoro::Task<QStringList> LocalDbLocation::orgIds(QString userId) const {
    LocalDataPaths::_checked(userId, "userId");
    const LocalDataPaths p = co_await paths();
    const QStringList candidates = co_await p.orgIds(userId);
    QStringList ids;
    for (const QString &id : candidates) {
        if (QFileInfo::exists(p.orgDb(userId, id))) {
            ids.append(id);
        }
    }
    co_return ids;
}

QCoro::Task<QStringList> LocalDbLocation::userIds() const {
    const LocalDataPaths p = co_await paths();
    co_return co_await p.userIds();
}

namespace {
QCoro::Task<QString> rememberedCall(LocalDbLocation::RootFn resolve, std::shared_ptr<SharedTask<QString>> pending) {
    if (!*pending) {
        // The task is stored before anything waits on it, so a call that arrives during the lookup
        // joins it instead of starting another.
        auto resolving = resolve();
        *pending = SharedTask<QString>::start(std::move(resolving));
    }
    // Keeps hold of the attempt this call waits for, as *pending may be replaced in the meantime.
    const SharedTask<QString> mine = *pending;
    std::optional<QString> root;
    try {
        root = co_await mine.wait();
    } catch (...) {
        // Callers that share a failed attempt each get here. If one clears it and a new attempt
        // starts before another arrives, the late one must leave that new attempt alone.
        if (*pending == mine) {
            *pending = {};
        }
        throw;
    }
    co_return *root;
}
}  // namespace

LocalDbLocation::RootFn LocalDbLocation::remembered(RootFn resolve) {
    // Held through a pointer because paths() copies the root function on every call; the copies
    // must share one state or each would resolve again.
    auto pending = std::make_shared<SharedTask<QString>>();
    // A plain lambda handing its captures by value to a coroutine: no coroutine lambda.
    return [resolve = std::move(resolve), pending] { return rememberedCall(resolve, pending); };
}

namespace {
QCoro::Task<QString> resolveRoot() {
    const LocalDataPaths paths = co_await LocalDataPaths::resolve();
    co_return paths.root();
}
}  // namespace

const Provider<std::shared_ptr<LocalDbLocation>> localDbLocationProvider(
    QStringLiteral("localDbLocationProvider"),
    [](Ref &) { return std::make_shared<LocalDbLocation>(LocalDbLocation::remembered(&resolveRoot)); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
