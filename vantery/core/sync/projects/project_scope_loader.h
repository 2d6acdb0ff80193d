#pragma once

// Work data is loaded in scopes: the organisation's ("org") and, per project, its
// configuration and items ("project:<id>") and its work item thread roots
// ("project-roots:<id>"). A scope is loaded when its work_scope_state row exists.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/async/in_flight.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/snapshot/snapshot.h"

namespace vantery::local_db {
class OrgDatabase;
class Transaction;
}  // namespace vantery::local_db

namespace vantery::sync {

class ProjectScopeLoader {
public:
    virtual ~ProjectScopeLoader() = default;
    virtual QCoro::Task<void> loadOrgScope() = 0;
    // The org scope when it is not loaded, then every local project lacking one of its scopes.
    virtual QCoro::Task<void> loadMissing() = 0;
    virtual QCoro::Task<void> loadProject(QString projectId) = 0;
    // The projects attached to a channel; loaded ones are skipped unless `refresh`.
    virtual QCoro::Task<void> loadChannel(QString channelId, bool refresh = false) = 0;
};

// While nobody is signed in: every operation completes at once.
class IdleProjectScopeLoader final : public ProjectScopeLoader {
public:
    QCoro::Task<void> loadOrgScope() override;
    QCoro::Task<void> loadMissing() override;
    QCoro::Task<void> loadProject(QString projectId) override;
    QCoro::Task<void> loadChannel(QString channelId, bool refresh = false) override;
};

using StoragePolicyLoader = std::function<QCoro::Task<local_db::StoragePolicy>()>;

class SyncProjectScopeLoader final : public ProjectScopeLoader,
                                     public std::enable_shared_from_this<SyncProjectScopeLoader> {
public:
    SyncProjectScopeLoader(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<SupabaseSyncApi> api,
                           QString orgId, QString userId, StoragePolicyLoader policy, NowFn now = {});

    QCoro::Task<void> loadOrgScope() override;
    QCoro::Task<void> loadMissing() override;
    QCoro::Task<void> loadProject(QString projectId) override;
    QCoro::Task<void> loadChannel(QString channelId, bool refresh = false) override;

    // The project's items and configuration replaced by the snapshot (closed items older than
    // `closedSinceMicros` are left as stored), inside `tx`.
    QCoro::Task<void> replaceProjectScope(local_db::Transaction &tx, QString projectId, const Snapshot &snapshot,
                                          qint64 cutoffMicros, qint64 closedSinceMicros);
    QCoro::Task<void> replaceOrgScope(local_db::Transaction &tx, const Snapshot &snapshot, qint64 cutoffMicros);

private:
    QCoro::Task<void> once(QString scope, std::function<QCoro::Task<bool>()> action);
    QCoro::Task<bool> runOrgScope();
    QCoro::Task<bool> runProject(QString projectId);
    QCoro::Task<bool> isLoaded(QString scope);
    QCoro::Task<QStringList> projectsNotLoaded();
    QCoro::Task<void> deleteMissing(local_db::Transaction &tx, QString table, const QList<ServerRow> &rows,
                                    qint64 cutoffMicros, QString condition, local_db::SqlArgs values);
    QDateTime now() const;

    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<SupabaseSyncApi> _api;
    QString _orgId;
    QString _userId;
    StoragePolicyLoader _policy;
    NowFn _now;
    InFlight<QString, bool> _inFlight;
};

// Marks a scope loaded at `atMicros`.
QCoro::Task<void> markScope(local_db::Transaction &tx, QString scope, qint64 atMicros,
                            std::optional<qint64> closedSince = std::nullopt);

// The organisation's loader; the idle one while nobody is signed in.
extern const ProviderFamily<std::shared_ptr<ProjectScopeLoader>, QString> projectScopeLoaderProvider;

}  // namespace vantery::sync
