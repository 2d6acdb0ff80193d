#pragma once

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/local_db/retention/query_value_watch.h"
#include "vantery/core/local_db/retention/storage_choices.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

class OrgDatabase;
class UserDatabase;
class Evictor;

// The resolved limits of one organisation's local copy.
struct StoragePolicy {
    qint64 historyDays = StorageLimits::kDefaultHistoryDays;
    qint64 totalCapBytes = StorageLimits::kDefaultTotalCapBytes;
    qint64 filesCapBytes = StorageLimits::kDefaultFilesCapBytes;
    std::optional<qint64> orgMaxDays;  // the organisation's limit, 0..365
    bool inMemoryOnly = false;

    // The user's choices, clamped, and the organisation's offline limit.
    static StoragePolicy resolve(const StorageChoices &choices, std::optional<qint64> offlineMaxDays);
    // `historyDays` whole days before `now`, in microseconds since the epoch.
    qint64 historyCutoffMicros(const QDateTime &now) const;

    friend bool operator==(const StoragePolicy &, const StoragePolicy &) = default;
};
size_t qHash(const StoragePolicy &policy, size_t seed = 0);
QString toString(const StoragePolicy &policy);

// offline_max_days of the organisation's row; none without a row or a value.
QCoro::Task<std::optional<qint64>> readOrgMaxDays(OrgDatabase &orgDb, QString orgId);
// The policy from the stored choices (the default ones without a user database).
QCoro::Task<StoragePolicy> loadStoragePolicy(OrgDatabase &orgDb, QString orgId, UserDatabase *userDb);

using OrgOfflineMaxDaysWatch = QueryValueWatch<std::optional<qint64>>;
// The organisation's offline limit, followed as it changes.
extern const ProviderFamily<std::shared_ptr<OrgOfflineMaxDaysWatch>, QString> orgOfflineMaxDaysProvider;
// The organisation's policy; recomputed whenever the choices or its limit change. It fails
// when either source fails before its first value.
extern const ProviderFamily<StoragePolicy, QString> storagePolicyProvider;
// The organisation's evictor.
extern const ProviderFamily<std::shared_ptr<Evictor>, QString> evictorProvider;

}  // namespace vantery::local_db
