#pragma once

#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/providers/provider.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QCoroTask>

#include <functional>
#include <memory>

namespace vantery::local_db {

// The injectable face of the local data layout. Ids are checked before anything else.
class LocalDbLocation {
public:
    using RootFn = std::function<QCoro::Task<QString>()>;

    explicit LocalDbLocation(RootFn root) : _root(std::move(root)) {}

    QCoro::Task<LocalDataPaths> paths() const;
    QCoro::Task<QString> userDb(QString userId) const;
    QCoro::Task<QString> orgDb(QString userId, QString orgId) const;
    QCoro::Task<QString> filesDb(QString userId, QString orgId) const;
    QCoro::Task<QString> outboxFilesDir(QString userId, QString orgId) const;
    // Organisations of the user whose organisation database file exists (a file cache
    // database alone does not count).
    QCoro::Task<QStringList> orgIds(QString userId) const;
    QCoro::Task<QStringList> userIds() const;

    // Wraps `resolve` so that it runs once, concurrent first callers share the pending
    // result, and a failure is forgotten so the next call resolves again.
    static RootFn remembered(RootFn resolve);

private:
    RootFn _root;
};

extern const Provider<std::shared_ptr<LocalDbLocation>> localDbLocationProvider;

}  // namespace vantery::local_db
