#pragma once

// Pages a conversation's top-level history and a thread's replies. Each request is answered
// from the device where the coverage row proves the local copy complete for the range, else
// from the backend, whose rows are stored within the retention window; offline, the device
// answers what it has and marks the page.

#include <QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/history/history_cache.h"
#include "vantery/core/sync/history/history_page.h"
#include "vantery/core/sync/snapshot/snapshot.h"

namespace vantery {
class ConnectivitySignals;
}

namespace vantery::sync {

struct HistoryLoaderConfig {
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<SupabaseSyncApi> api;
    // Read anew at each use.
    std::function<local_db::StoragePolicy()> policy;
    std::function<ConnectivityState()> connectivity;
    std::shared_ptr<ConnectivitySignals> signals;  // may be null
    NowFn now;
};

class HistoryLoader : public std::enable_shared_from_this<HistoryLoader> {
public:
    static constexpr int kPageSize = 50;
    static constexpr int kAroundSide = 25;

    explicit HistoryLoader(HistoryLoaderConfig config);

    QCoro::Task<HistoryPage> older(QString conversationId, MessageCursor cursor, std::optional<QString> rootId);
    QCoro::Task<HistoryPage> newer(QString conversationId, MessageCursor cursor, std::optional<QString> rootId);
    QCoro::Task<HistoryPage> around(QString conversationId, std::optional<QString> rootId, MessageCursor target);
    QCoro::Task<HistoryPage> openThread(QString rootId);
    QCoro::Task<HistoryPage> itemThread(QString rootId, std::optional<MessageCursor> cursor = std::nullopt);
    // The 50 top-level messages before the cursor from the backend, stored within the
    // retention window; with `extend` the coverage bottom moves down. None when the backend is
    // unavailable.
    QCoro::Task<std::optional<HistoryPage>> fetchTopLevelPage(QString conversationId, MessageCursor cursor,
                                                              bool extend);
    QCoro::Task<void> conversationOpened(QString conversationId);

    RetentionWindow window() const;
    local_db::StoragePolicy policy() const;
    bool offline() const;
    QDateTime now() const;
    HistoryCache &cache() { return _cache; }

private:
    template <class T>
    QCoro::Task<std::optional<T>> guarded(std::function<QCoro::Task<T>()> request);
    QCoro::Task<HistoryPage> olderTopLevel(QString conversationId, MessageCursor cursor);
    QCoro::Task<HistoryPage> replies(QString rootId, std::optional<MessageCursor> cursor);
    QCoro::Task<bool> threadCached(QString rootId);
    // The backend's thread page through the request guard; none when it is unavailable.
    QCoro::Task<std::optional<Snapshot>> threadPage(QString rootId, std::optional<MessageCursor> cursor);
    QCoro::Task<HistoryPage> storeAround(QList<ServerRow> rows, Snapshot answer, bool hasOlder, bool hasNewer,
                                         std::optional<QString> rootId);
    QCoro::Task<void> storeWithExtras(QList<ServerRow> rows, Snapshot answer, qint64 fetchedAtMicros,
                                      local_db::Transaction *tx);

    HistoryLoaderConfig _c;
    HistoryCache _cache;
};

// The organisation's loader; built at first use and kept.
extern const ProviderFamily<std::shared_ptr<HistoryLoader>, QString> historyLoaderProvider;

}  // namespace vantery::sync
