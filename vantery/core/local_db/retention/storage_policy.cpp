/*
 * Merges the user's choices with the organisation's offline limit into one StoragePolicy and sets
 * up the evictor that works with it. The merge is StoragePolicy::resolve, reached in two ways:
 * storagePolicyProvider follows live watches, and loadStoragePolicy reads the stored rows once.
 * The evictor gets the second way as a callback. The coroutines behind its callbacks own what they
 * use, since a run can outlast the provider.
 */
#include "vantery/core/local_db/retention/storage_policy.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QTimeZone>
#include <algorithm>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/retention/db_evictor.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {

const QString kOrgMaxDaysSql = QStringLiteral("SELECT offline_max_days FROM org WHERE id = ?1 LIMIT 1");

// No row, NULL and a non-integer all mean no limit, which is not the same as a limit of 0.
std::optional<qint64> maxDaysOf(const SqlResultSet &rs) {
    if (rs.rows.empty()) {
        return std::nullopt;
    }
    if (const auto *n = std::get_if<qint64>(&rs.rows.front().front())) {
        return *n;
    }
    return std::nullopt;
}

QString text(const std::optional<qint64> &n) { return n ? QString::number(*n) : QStringLiteral("null"); }

// The current value of a watch; `fallback` while it loads; its error when it failed.
template <class T>
T currentOf(const AsyncValue<T> &value, T fallback) {
    // Checked first, because value_or alone would hide a failed read behind the fallback and pass
    // the defaults off as stored choices.
    if (value.hasError()) {
        std::rethrow_exception(value.error);
    }
    return value.value.value_or(std::move(fallback));
}

}  // namespace

// Stored numbers are clamped rather than rejected: 3 days gives 7, 1000 gives 365 and none gives
// 90. The organisation's limit is clamped too, so -4 counts as 0 and 400 as 365.
StoragePolicy StoragePolicy::resolve(const StorageChoices &choices, std::optional<qint64> offlineMaxDays) {
    using L = StorageLimits;
    StoragePolicy policy;
    policy.historyDays =
        std::clamp(choices.historyDays.value_or(L::kDefaultHistoryDays), L::kMinHistoryDays, L::kMaxHistoryDays);
    if (offlineMaxDays) {
        policy.orgMaxDays = std::clamp<qint64>(*offlineMaxDays, 0, L::kMaxHistoryDays);
    }
    // A limit of 0 keeps nothing on disk rather than shortening the history.
    if (policy.orgMaxDays && *policy.orgMaxDays >= 1 && *policy.orgMaxDays < policy.historyDays) {
        // The limit is applied after the clamp, so it can go below the user's minimum: 7 days with
        // a limit of 3 gives 3. A limit of 120 over 90 days changes nothing here but stays in
        // orgMaxDays.
        policy.historyDays = *policy.orgMaxDays;
    }
    policy.totalCapBytes = std::clamp(choices.totalCapBytes.value_or(L::kDefaultTotalCapBytes), L::kMinTotalCapBytes,
                                      L::kMaxTotalCapBytes);
    policy.filesCapBytes = std::clamp(choices.filesCapBytes.value_or(L::kDefaultFilesCapBytes), L::kMinFilesCapBytes,
                                      L::kMaxFilesCapBytes);
    // An absent limit does not equal 0, so it does not force memory only.
    policy.inMemoryOnly = !choices.keepOnDevice || policy.orgMaxDays == std::optional<qint64>(0);
    return policy;
}

// Goes to UTC first, so that no daylight-saving change shifts the result. For 90 days and
// 2026-03-10T12:00Z the cutoff is 2025-12-10T12:00Z.
qint64 StoragePolicy::historyCutoffMicros(const QDateTime &now) const {
    return now.toUTC().addDays(-historyDays).toMSecsSinceEpoch() * 1000;
}

size_t qHash(const StoragePolicy &p, size_t seed) {
    return qHashMulti(seed, p.historyDays, p.totalCapBytes, p.filesCapBytes, p.orgMaxDays.value_or(-1),
                      p.orgMaxDays.has_value(), p.inMemoryOnly);
}

QString toString(const StoragePolicy &p) {
    return QStringLiteral("StoragePolicy(historyDays: ") + QString::number(p.historyDays) +
           QStringLiteral(", totalCapBytes: ") + QString::number(p.totalCapBytes) +
           QStringLiteral(", filesCapBytes: ") + QString::number(p.filesCapBytes) + QStringLiteral(", orgMaxDays: ") +
           text(p.orgMaxDays) + QStringLiteral(", inMemoryOnly: ") +
           (p.inMemoryOnly ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

QCoro::Task<std::optional<qint64>> readOrgMaxDays(OrgDatabase &orgDb, QString orgId) {
    SqlArgs args{orgId};
    auto reading = orgDb.customSelect(kOrgMaxDaysSql, args);
    const SqlResultSet rs = co_await std::move(reading);
    co_return maxDaysOf(rs);
}

// Without a user database the default choices go into resolve, and the organisation's limit still
// applies. Both databases must outlive the task, which holds only a reference and a raw pointer.
QCoro::Task<StoragePolicy> loadStoragePolicy(OrgDatabase &orgDb, QString orgId, UserDatabase *userDb) {
    StorageChoices choices;
    if (userDb) {
        choices = co_await readStorageChoices(*userDb);
    }
    const std::optional<qint64> maxDays = co_await readOrgMaxDays(orgDb, orgId);
    co_return StoragePolicy::resolve(choices, maxDays);
}

const ProviderFamily<std::shared_ptr<OrgOfflineMaxDaysWatch>, QString> orgOfflineMaxDaysProvider(
    QStringLiteral("orgOfflineMaxDaysProvider"),
    [](Ref &ref, const QString &orgId) {
        return std::make_shared<OrgOfflineMaxDaysWatch>(ref.watch(orgDbProvider(orgId)), kOrgMaxDaysSql, SqlArgs{orgId},
                                                        QSet<QString>{QStringLiteral("org")}, &maxDaysOf);
    },
    ProviderLifetime::KeepAlive);

const ProviderFamily<StoragePolicy, QString> storagePolicyProvider(
    QStringLiteral("storagePolicyProvider"), [](Ref &ref, const QString &orgId) {
        // While a watch has no value yet, its part falls back to the default choices or to no
        // limit, so an early policy may be replaced once the rows arrive.
        const StorageChoices choices = currentOf(ref.watch(storageChoicesProvider)->state(), StorageChoices{});
        const std::optional<qint64> maxDays =
            currentOf(ref.watch(orgOfflineMaxDaysProvider(orgId))->state(), std::optional<qint64>());
        return StoragePolicy::resolve(choices, maxDays);
    });

namespace {

// Holds shared pointers in its frame, so the databases stay alive while loadStoragePolicy uses
// them unowned. A null user database is passed on as null.
QCoro::Task<StoragePolicy> loadHeldPolicy(std::shared_ptr<OrgDatabase> orgDb, QString orgId,
                                          std::shared_ptr<UserDatabase> userDb) {
    co_return co_await loadStoragePolicy(*orgDb, orgId, userDb.get());
}

// Does nothing when no pruning function is set. The parameter keeps the companions alive while
// their task runs.
QCoro::Task<void> pruneCache(std::shared_ptr<const LocalDataCompanions> companions, QString orgId) {
    if (companions->pruneFileCache) {
        co_await companions->pruneFileCache(orgId);
    }
}

}  // namespace

const ProviderFamily<std::shared_ptr<Evictor>, QString> evictorProvider(
    QStringLiteral("evictorProvider"),
    [](Ref &ref, const QString &orgId) {
        DbEvictor::Config config;
        config.orgDb = ref.watch(orgDbProvider(orgId));
        config.filesDb = ref.watch(filesDbProvider(orgId));
        config.userDb = ref.watch(userDbProvider);
        config.clock = ref.watch(clockProvider);
        std::shared_ptr<const LocalDataCompanions> companions = ref.watch(localDataCompanionsProvider);
        // A plain lambda calling a coroutine function: the arguments are copied into the
        // coroutine's frame, so the task does not depend on the lambda's captures.
        config.pruneOrphans = [companions, orgId] { return pruneCache(companions, orgId); };
        config.loadPolicy = [orgDb = config.orgDb, orgId, userDb = config.userDb] {
            return loadHeldPolicy(orgDb, orgId, userDb);
        };
        // The evictor may outlive this provider, for example in a scheduled run still under way.
        // The flag, cleared on disposal, then keeps onEvicted from using the raw container
        // pointer.
        auto alive = std::make_shared<bool>(true);
        ref.onDispose([alive] { *alive = false; });
        ProviderContainer *container = &ref.container();
        config.onEvicted = [alive, container, orgId] {
            if (*alive) {
                container->invalidate(localDataUsageProvider(orgId));
            }
        };
        return std::shared_ptr<Evictor>(std::make_shared<DbEvictor>(std::move(config)));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
