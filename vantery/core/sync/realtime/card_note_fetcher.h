#pragma once

// Fetches the user's own card answer in full after it was seen rejected, so that the note
// of the rejection can be shown. Requests for one answer within 300 ms make one fetch; a
// request while that answer's fetch runs makes exactly one more fetch after it.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class ConnectivitySignals;
class Timer;
class TimerFactory;
}  // namespace vantery
namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::sync {

class SyncApi;

class CardNoteFetcher {
public:
    static constexpr std::chrono::milliseconds kMergeWindow{300};

    CardNoteFetcher(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<SyncApi> api,
                    std::shared_ptr<ConnectivitySignals> connectivity,
                    std::function<ConnectivityState()> connectionState, QString userId,
                    std::shared_ptr<TimerFactory> timers, NowFn clock = {});
    ~CardNoteFetcher();

    // Returns at once; the fetch follows.
    void request(const QString &cardResponseId);
    void dispose();

    bool isRunning(const QString &cardResponseId) const { return _running.contains(cardResponseId); }

private:
    struct Shared;
    void run(const QString &id);
    static QCoro::Task<void> runTask(std::shared_ptr<Shared> shared, QString id);
    static QCoro::Task<void> fetchNote(std::shared_ptr<Shared> shared, QString id);

    std::shared_ptr<Shared> _shared;
    std::map<QString, std::unique_ptr<Timer>> _timers;
    QSet<QString> _running;
    QSet<QString> _again;
};

// The organisation's fetcher; none while nobody is signed in.
extern const ProviderFamily<std::shared_ptr<CardNoteFetcher>, QString> cardNoteFetcherProvider;

}  // namespace vantery::sync
