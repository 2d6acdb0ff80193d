#pragma once

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>

#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/local_db/retention/usage.h"

namespace vantery::local_db {

class FilesDatabase;
class OrgDatabase;
class UserDatabase;

struct EvictionReport {
    qint64 messagesDeleted = 0;
    qint64 pageBodiesDropped = 0;
    qint64 cachedFilesDeleted = 0;
    qint64 bytesBefore = 0;  // org + files + user at the start
    qint64 bytesAfter = 0;
    friend bool operator==(const EvictionReport &, const EvictionReport &) = default;
};
QString toString(const EvictionReport &report);

class Evictor {
public:
    virtual ~Evictor() = default;
    // Trims the organisation's copy to its policy. While a run is in progress every call
    // shares it.
    virtual QCoro::Task<EvictionReport> run() = 0;
};

// Trims chat history, orphan replies, closed work items and cached files, and above 90 %
// of the total cap further old messages and then rarely opened page bodies. Never removes
// what a pending write, an outbox entry, a draft or a pin still needs.
class DbEvictor final : public Evictor, public std::enable_shared_from_this<DbEvictor> {
public:
    struct Config {
        std::shared_ptr<OrgDatabase> orgDb;
        std::shared_ptr<FilesDatabase> filesDb;
        std::shared_ptr<UserDatabase> userDb;  // may be null: measured as 0
        // Removes cached files no organisation row refers to any more.
        std::function<QCoro::Task<void>()> pruneOrphans;
        std::function<QDateTime()> clock;
        std::function<QCoro::Task<StoragePolicy>()> loadPolicy;
        std::function<void()> onEvicted;  // after every run, either way
        int chunkSize = 1000;
        int pageBodyBatch = 20;
    };

    explicit DbEvictor(Config config) : _c(std::move(config)) {}

    QCoro::Task<EvictionReport> run() override;

private:
    static QCoro::Task<EvictionReport> runAndSettle(std::shared_ptr<DbEvictor> self);
    QCoro::Task<EvictionReport> runOnce();
    QCoro::Task<LocalDataUsage> measure();
    QCoro::Task<QStringList> rankedRoots(qint64 recentSince, qint64 keepFloor, std::optional<QStringList> conversations,
                                         std::optional<qint64> cutoff);
    QCoro::Task<qint64> deleteMessages(QStringList chunk, QSet<QString> &touched);
    QCoro::Task<qint64> deleteClosedItems(QStringList chunk, qint64 cutoff);
    QCoro::Task<qint64> dropFilesOlderThanOrgMax(const StoragePolicy &policy, QDateTime now);
    QCoro::Task<qint64> trimFullFiles(const StoragePolicy &policy);
    QCoro::Task<qint64> deleteFullFiles(QStringList ids);
    QCoro::Task<void> pruneOrphans();
    QCoro::Task<qint64> dropPageBodies(qint64 recentSince);
    QCoro::Task<void> updateScopes(const QSet<QString> &touched);
    QStringList chunkAt(const QStringList &ids, qsizetype start) const;

    Config _c;
    SharedTask<EvictionReport> _running;
};

}  // namespace vantery::local_db
