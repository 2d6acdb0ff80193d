/*
 * Brings server rows into the local database by id, asking the server only for rows that are not
 * stored yet or must be refreshed. A call to ensure reads which ids are present, passes the rest
 * to sharedFetch and reads again to report what is still missing; refreshMessage skips the first
 * read and always fetches. Overlapping calls share the _inFlight map, so an id already being
 * fetched is waited for instead of requested again. Since the fetcher may be destroyed during a
 * wait, its members are touched afterwards only while the _alive token can be locked.
 */
#include "vantery/core/sync/realtime/targeted_fetcher.h"

#include <stdexcept>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/api/sync_api.h"
#include "vantery/core/sync/realtime/connection_errors.h"
#include "vantery/core/sync/realtime/message_files.h"

namespace vantery::sync {

namespace {
// Upper bound on the ids bound to one SELECT: 1200 ids are read in three rounds of 500, 500 and
// 200.
constexpr qsizetype kPresentChunk = 500;

// The table is part of the key because the map is shared by all tables: id 7 gives "files/7" and
// "pages/7", which are separate fetches.
QString flightKey(const QString &table, const QString &id) { return table + QLatin1Char('/') + id; }
}  // namespace

// An empty clock falls back to systemNow, so fetch can call it unchecked. An empty connectionState
// is kept as it is, and fetch then never takes its offline exit.
TargetedFetcher::TargetedFetcher(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<SyncApi> api,
                                 std::shared_ptr<ConnectivitySignals> connectivity, ConnectionStateFn connectionState,
                                 NowFn clock)
    : _db(std::move(db)),
      _api(std::move(api)),
      _connectivity(std::move(connectivity)),
      _connectionState(std::move(connectionState)),
      _clock(clock ? std::move(clock) : NowFn(&systemNow)) {}

// This list guards the table name that presentIds joins into its SQL text, where a name can't be
// bound as a parameter. A table added here needs an id column in the local database.
const QStringList &TargetedFetcher::fetchedTables() {
    static const QStringList tables = {
        QStringLiteral("messages"),  QStringLiteral("reactions"),     QStringLiteral("files"),
        QStringLiteral("pages"),     QStringLiteral("conversations"), QStringLiteral("conversation_members"),
        QStringLiteral("schedules"), QStringLiteral("holidays"),      QStringLiteral("apps")};
    return tables;
}

// Returns the subset of ids that have a local row. With storedAtAll set, a files row counts
// whatever its status; without it, a row with status other than 'ready' and local_state 'synced'
// is left out, so that ensure fetches it again.
QCoro::Task<QSet<QString>> TargetedFetcher::presentIds(QString table, QStringList ids, bool storedAtAll) {
    // The table name is one of fetchedTables(), never outside text.
    QString sql =
        QStringLiteral("SELECT id FROM ") + table + QStringLiteral(" WHERE id IN (SELECT value FROM json_each(?))");
    if (!storedAtAll && table == QLatin1String("files")) {
        // A file that is not ready counts as missing unless it is an upload of this device.
        sql += QStringLiteral(" AND (status = 'ready' OR local_state <> 'synced')");
    }
    // The database outlives a fetcher let go meanwhile: nothing of the fetcher is read after a wait.
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    QSet<QString> present;
    for (qsizetype start = 0; start < ids.size(); start += kPresentChunk) {
        auto reading = db->customSelect(sql, {local_db::jsonListArg(ids.mid(start, kPresentChunk))});
        const local_db::SqlResultSet result = co_await std::move(reading);
        for (const auto &row : result.rows) {
            present.insert(std::get<QString>(row.front()));
        }
    }
    co_return present;
}

// Returns the ids that could not be obtained, so an empty set means success. Being offline or
// losing the connection does not throw here: fetch returns 0 and the second read leaves those ids
// in the result. Other fetch errors reach the caller.
QCoro::Task<QSet<QString>> TargetedFetcher::ensure(QString table, QStringList ids) {
    if (!fetchedTables().contains(table)) {
        throw SyncArgumentError(QStringLiteral("table"), QStringLiteral("not fetched by id"), table);
    }
    // The set drops duplicates, so no id is requested twice. The table is checked first, so an
    // unknown table throws even with an empty list.
    const QSet<QString> wanted(ids.begin(), ids.end());
    if (wanted.isEmpty()) {
        co_return QSet<QString>();
    }
    const QStringList unique(wanted.begin(), wanted.end());
    // The fetcher goes with its organisation (a sign-out, the quit) while a read is under way:
    // it is asked for nothing after that, and what is not known stored counts as missing.
    const std::weak_ptr<bool> alive = _alive;
    auto reading = presentIds(table, unique, false);
    const QSet<QString> present = co_await std::move(reading);
    if (!alive.lock()) co_return wanted - present;
    QStringList missing;
    for (const QString &id : unique) {
        if (!present.contains(id)) {
            missing << id;
        }
    }
    if (missing.isEmpty()) {
        co_return QSet<QString>();
    }
    auto fetching = sharedFetch(table, missing, {});
    co_await std::move(fetching);
    if (!alive.lock()) co_return wanted - present;
    // This read counts a file in any status. A file the server still reports as not ready has been
    // stored by now, and would otherwise be returned as missing.
    auto again = presentIds(table, unique, true);
    const QSet<QString> stored = co_await std::move(again);
    co_return wanted - stored;
}

QCoro::Task<void> TargetedFetcher::refreshMessage(QString messageId, QStringList fileIds) {
    const QSet<QString> files(fileIds.begin(), fileIds.end());
    std::optional<QCoro::Task<QSet<QString>>> ensuring;
    if (!files.isEmpty()) {
        // A QCoro task starts running when it is called, so the file check is already under way
        // while the message is fetched.
        ensuring.emplace(ensure(QStringLiteral("files"), QStringList(files.begin(), files.end())));
    }
    // The files go along as skipFiles because the task above handles them: with f1 given and a
    // message row naming f1 and f2, fetch ensures only f2.
    auto fetching = sharedFetch(QStringLiteral("messages"), {messageId}, files);
    std::exception_ptr error;
    try {
        co_await std::move(fetching);
    } catch (...) {
        error = std::current_exception();
    }
    // The file task is awaited even after the message fetch failed, so this method does not finish
    // while it is still running.
    if (ensuring) {
        co_await std::move(*ensuring);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Splits ids into those already in flight, whose tasks are joined, and the rest, which go into one
// new fetch. If a and b belong to one running task and c is new, joined holds a single task and
// only c is requested. skipFiles affects only the new fetch, not a joined one.
QCoro::Task<void> TargetedFetcher::sharedFetch(QString table, QStringList ids, QSet<QString> skipFiles) {
    std::vector<local_db::SharedTask<int>> joined;
    QStringList collected;
    for (const QString &id : ids) {
        const auto found = _inFlight.constFind(flightKey(table, id));
        if (found != _inFlight.constEnd()) {
            if (std::find(joined.begin(), joined.end(), *found) == joined.end()) {
                joined.push_back(*found);
            }
        } else {
            collected << id;
        }
    }
    local_db::SharedTask<int> started;
    if (!collected.isEmpty()) {
        started = local_db::SharedTask<int>::start(fetch(table, collected, skipFiles));
        for (const QString &id : collected) {
            _inFlight.insert(flightKey(table, id), started);
        }
    }
    std::exception_ptr error;
    if (started) {
        std::weak_ptr<bool> alive = _alive;
        try {
            co_await started.wait();
        } catch (...) {
            error = std::current_exception();
        }
        // The map belongs to the fetcher, so it is touched only while that lives. Entries go after
        // failure too, which lets a later call try again, and only if they still hold this task.
        if (alive.lock()) {
            for (const QString &id : collected) {
                const QString key = flightKey(table, id);
                if (_inFlight.value(key) == started) {
                    _inFlight.remove(key);
                }
            }
        }
    }
    // Every joined task is awaited even after an error, and the first error caught is the one
    // rethrown at the end.
    for (const auto &other : joined) {
        try {
            co_await other.wait();
        } catch (...) {
            if (!error) {
                error = std::current_exception();
            }
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Returns the number of rows written; 0 also stands for offline, a lost connection or no matching
// row.
QCoro::Task<int> TargetedFetcher::fetch(QString table, QStringList ids, QSet<QString> skipFiles) {
    if (_connectionState && _connectionState() == ConnectivityState::offline) {
        co_return 0;
    }
    // What the fetch needs outlives a fetcher dropped meanwhile; the fetcher itself is asked
    // again (for the message's files) only while it lives.
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<local_db::OrgDatabase> db = _db;
    const std::shared_ptr<SyncApi> api = _api;
    const std::shared_ptr<ConnectivitySignals> connectivity = _connectivity;
    const NowFn clock = _clock;
    QList<ServerRow> rows;
    try {
        auto reading = api->rows(table, ids);
        rows = co_await std::move(reading);
        connectivity->requestSucceeded();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Only connection errors are reported to connectivity and swallowed. Anything else passes
        // through the shared task to each caller waiting on it.
        if (!isConnectionError(error)) {
            throw;
        }
        connectivity->requestFailed(error);
        co_return 0;
    }
    // Only rows that were asked for are written: for m1 and m2, an answer with m1 and m9 stores m1
    // and returns 1.
    const QSet<QString> asked(ids.begin(), ids.end());
    QList<ServerRow> kept;
    for (const ServerRow &row : rows) {
        const QJsonValue id = row.value(QLatin1String("id"));
        if (id.isString() && asked.contains(id.toString())) {
            kept << row;
        }
    }
    if (kept.isEmpty()) {
        co_return 0;
    }
    auto writing = local_db::upsertRows(*db, table, kept, clock());
    co_await std::move(writing);
    // The files named by stored messages are fetched as well, before the shared task completes.
    // The nested call uses the files table, which does not enter this branch, so it goes no
    // deeper.
    if (table == QLatin1String("messages") && alive.lock()) {
        QSet<QString> files;
        for (const ServerRow &row : kept) {
            for (const QString &fileId : messageFileIds(row)) {
                files.insert(fileId);
            }
        }
        files -= skipFiles;
        if (!files.isEmpty()) {
            auto ensuring = ensure(QStringLiteral("files"), QStringList(files.begin(), files.end()));
            co_await std::move(ensuring);
        }
    }
    co_return int(kept.size());
}

const ProviderFamily<std::shared_ptr<TargetedFetcher>, QString> targetedFetcherProvider(
    QStringLiteral("targetedFetcherProvider"),
    [](Ref &ref, const QString &orgId) {
        auto db = ref.watch(local_db::orgDbProvider(orgId));
        auto api = ref.watch(syncApiProvider);
        auto connectivity = ref.watch(connectivitySignalsProvider);
        NowFn clock = ref.watch(clockProvider);
        ProviderContainer *container = &ref.container();
        return std::make_shared<TargetedFetcher>(
            std::move(db), std::move(api), std::move(connectivity),
            [container] { return container->read(connectivityProvider); }, std::move(clock));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::sync
