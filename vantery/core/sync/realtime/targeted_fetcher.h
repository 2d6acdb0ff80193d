#pragma once

// Fetches single server rows on demand, outside the pull rounds, through the mirror write
// path: rows a change or a reader refers to by id, and one message again with its files.
// Concurrent requests for the same row share one server request.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class ConnectivitySignals;
}
namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::sync {

class SyncApi;

class TargetedFetcher {
public:
    using ConnectionStateFn = std::function<ConnectivityState()>;

    TargetedFetcher(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<SyncApi> api,
                    std::shared_ptr<ConnectivitySignals> connectivity, ConnectionStateFn connectionState,
                    NowFn clock = {});

    // The tables rows are fetched from by id: messages, reactions, files, pages, conversations,
    // conversation_members, schedules, holidays, apps.
    static const QStringList &fetchedTables();

    // Makes sure the rows exist locally; returns the ids that still have no local row. Offline,
    // nothing is fetched. A table not fetched by id is an argument error.
    QCoro::Task<QSet<QString>> ensure(QString table, QStringList ids);
    // Fetches the message again (even when stored) together with the given files.
    QCoro::Task<void> refreshMessage(QString messageId, QStringList fileIds);

    // Rows being fetched right now (tests and diagnostics).
    int inFlightCount() const { return int(_inFlight.size()); }

private:
    QCoro::Task<QSet<QString>> presentIds(QString table, QStringList ids, bool storedAtAll);
    QCoro::Task<void> sharedFetch(QString table, QStringList ids, QSet<QString> skipFiles);
    QCoro::Task<int> fetch(QString table, QStringList ids, QSet<QString> skipFiles);

    std::shared_ptr<local_db::OrgDatabase> _db;
    std::shared_ptr<SyncApi> _api;
    std::shared_ptr<ConnectivitySignals> _connectivity;
    ConnectionStateFn _connectionState;
    NowFn _clock;
    QHash<QString, local_db::SharedTask<int>> _inFlight;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    ~TargetedFetcher() { *_alive = false; }
};

// The organisation's fetcher; lives as long as the container keeps the organisation.
extern const ProviderFamily<std::shared_ptr<TargetedFetcher>, QString> targetedFetcherProvider;

}  // namespace vantery::sync
