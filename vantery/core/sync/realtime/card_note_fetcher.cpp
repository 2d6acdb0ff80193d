/*
 * Fetches card_responses rows by id and mirrors them into the organisation database, joining
 * bursts of requests. A request arms a one-shot timer for its id; when it fires, a detached
 * coroutine does the fetch, and a request arriving meanwhile opens a new window once that fetch
 * ends. The coroutines hold the shared state rather than the fetcher, so they can outlive it, and
 * reach back only through `owner`.
 */
#include "vantery/core/sync/realtime/card_note_fetcher.h"

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/api/sync_api.h"
#include "vantery/core/sync/realtime/connection_errors.h"

namespace vantery::sync {

// What a running fetch needs after the fetcher may be gone.
struct CardNoteFetcher::Shared {
    std::shared_ptr<local_db::OrgDatabase> db;
    std::shared_ptr<SyncApi> api;
    std::shared_ptr<ConnectivitySignals> connectivity;
    std::function<ConnectivityState()> connectionState;
    QString userId;
    std::shared_ptr<TimerFactory> timers;
    NowFn clock;
    // Once set, requests are ignored and rows that arrive later are dropped; a write already begun
    // goes on.
    bool disposed = false;
    CardNoteFetcher *owner = nullptr;  // null once the fetcher is destroyed
};

CardNoteFetcher::CardNoteFetcher(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<SyncApi> api,
                                 std::shared_ptr<ConnectivitySignals> connectivity,
                                 std::function<ConnectivityState()> connectionState, QString userId,
                                 std::shared_ptr<TimerFactory> timers, NowFn clock)
    : _shared(std::make_shared<Shared>()) {
    _shared->db = std::move(db);
    _shared->api = std::move(api);
    _shared->connectivity = std::move(connectivity);
    _shared->connectionState = std::move(connectionState);
    _shared->userId = std::move(userId);
    _shared->timers = timers ? std::move(timers) : systemTimerFactory();
    _shared->clock = clock ? std::move(clock) : NowFn(&systemNow);
    _shared->owner = this;
}

// Cancels the timers first, since their callbacks hold a raw `this`; clearing `owner` then keeps
// running fetches away from the dead object.
CardNoteFetcher::~CardNoteFetcher() {
    dispose();
    _shared->owner = nullptr;
}

void CardNoteFetcher::request(const QString &cardResponseId) {
    if (_shared->disposed) {
        return;
    }
    // The answer under way may be older than this request, so one repeat is noted. The set joins
    // duplicates: five requests during a fetch cause one more.
    if (_running.contains(cardResponseId)) {
        _again.insert(cardResponseId);
        return;
    }
    // Three requests within one window give a single fetch, timed from the first. A fired timer is
    // still in the map but inactive, so it doesn't block a new one.
    const auto found = _timers.find(cardResponseId);
    if (found != _timers.end() && found->second->isActive()) {
        return;  // the window is not restarted
    }
    const QString id = cardResponseId;
    _timers[id] = _shared->timers->oneShot(kMergeWindow, [this, id] {
        run(id);  // the fired timer stays until replaced: never destroyed from inside its callback
    });
}

void CardNoteFetcher::run(const QString &id) {
    if (_shared->disposed) {
        return;
    }
    // Marked before the task starts, because a QCoro task runs at once up to its first suspension
    // and may already remove the id within this call.
    _running.insert(id);
    auto running = runTask(_shared, id);
    Q_UNUSED(running);
}

QCoro::Task<void> CardNoteFetcher::runTask(std::shared_ptr<Shared> shared, QString id) {
    try {
        auto fetching = fetchNote(shared, id);
        co_await std::move(fetching);
    } catch (...) {
        // Nobody awaits this task, so a failure ends here in the log.
        logSafe(QStringLiteral("card note fetch failed"), std::current_exception());
    }
    CardNoteFetcher *owner = shared->owner;
    if (!owner) {
        co_return;
    }
    // Must come before the repeat: with the id still in `_running`, request() would only note it
    // again and arm no timer.
    owner->_running.remove(id);
    if (owner->_again.remove(id)) {
        owner->request(id);
    }
}

QCoro::Task<void> CardNoteFetcher::fetchNote(std::shared_ptr<Shared> shared, QString id) {
    if (shared->connectionState && shared->connectionState() == ConnectivityState::offline) {
        co_return;
    }
    QList<ServerRow> rows;
    try {
        auto reading = shared->api->rows(QStringLiteral("card_responses"), {id});
        rows = co_await std::move(reading);
        shared->connectivity->requestSucceeded();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Other errors go up to runTask's log; connection errors are only reported to the
        // connectivity signals.
        if (!isConnectionError(error)) {
            throw;
        }
        shared->connectivity->requestFailed(error);
        co_return;
    }
    if (shared->disposed) {
        co_return;
    }
    QList<ServerRow> kept;
    for (const ServerRow &row : rows) {
        // Keeps just the requested row, and only if it belongs to this user. With nothing kept,
        // the local copy stays untouched.
        if (row.value(QLatin1String("id")) == QJsonValue(id) &&
            row.value(QLatin1String("user_id")) == QJsonValue(shared->userId)) {
            kept << row;
        }
    }
    if (!kept.isEmpty()) {
        auto writing = local_db::upsertRows(*shared->db, QStringLiteral("card_responses"), kept, shared->clock());
        co_await std::move(writing);
    }
}

// Can run twice, from the provider and from the destructor. `_running` is left for the unfinished
// tasks to clear.
void CardNoteFetcher::dispose() {
    _shared->disposed = true;
    _timers.clear();  // destroying a timer cancels it
    _again.clear();
}

const ProviderFamily<std::shared_ptr<CardNoteFetcher>, QString> cardNoteFetcherProvider(
    QStringLiteral("cardNoteFetcherProvider"),
    [](Ref &ref, const QString &orgId) -> std::shared_ptr<CardNoteFetcher> {
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        if (!userId) {
            return nullptr;
        }
        // The state is read anew at each fetch through this raw pointer, so the container must
        // outlive those calls.
        ProviderContainer *container = &ref.container();
        auto fetcher = std::make_shared<CardNoteFetcher>(
            ref.watch(local_db::orgDbProvider(orgId)), ref.watch(syncApiProvider),
            ref.watch(connectivitySignalsProvider), [container] { return container->read(connectivityProvider); },
            *userId, ref.watch(timerFactoryProvider), ref.watch(clockProvider));
        ref.onDispose([fetcher] { fetcher->dispose(); });
        return fetcher;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::sync
