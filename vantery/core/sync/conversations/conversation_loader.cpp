/*
 * Brings conversations from the sync API into the local database. A bulk load orders its ids, puts
 * them in a pool and starts workers that draw from it; each id then passes through the in-flight
 * table to `load`, which skips stored conversations unless a refresh is asked for. The window is
 * stored first and the conversation's project follows. Ordinary failures are logged along the way,
 * while revoked access is passed on wherever it is caught. The two fetch methods only copy rows by
 * id.
 */
#include "vantery/core/sync/conversations/conversation_loader.h"

#include <algorithm>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/sync/conversations/conversation_window.h"
#include "vantery/core/sync/projects/project_scope_loader.h"
#include "vantery/core/sync/pull/pull_round.h"

namespace vantery::sync {

namespace {
// Ids per activity query: 900 ids make three queries, of 400, 400 and 100. Each chunk travels as
// one JSON argument.
constexpr int kLoadChunk = 400;
}

// Shared by the workers of one call. No await lies between the check of `next` and its increment,
// so workers resumed on the same thread never take the same id.
struct ConversationLoader::Pool {
    QStringList ids;
    qsizetype next = 0;
    bool refresh = false;
    std::exception_ptr firstError;
};

QCoro::Task<void> guardWork(QString label, QCoro::Task<void> action) {
    try {
        co_await std::move(action);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (isAccessRevoked(error)) {
            throw;
        }
        logSafe(QStringLiteral("sync: ") + label + QStringLiteral(" not loaded"), error);
    }
}

ConversationLoader::ConversationLoader(std::shared_ptr<local_db::OrgDatabase> db, std::shared_ptr<SupabaseSyncApi> api,
                                       std::shared_ptr<ProjectScopeLoader> projects, NowFn now)
    : _db(std::move(db)), _api(std::move(api)), _projects(std::move(projects)), _now(std::move(now)) {}

QDateTime ConversationLoader::now() const { return _now ? _now() : QDateTime::currentDateTimeUtc(); }

QCoro::Task<QStringList> ConversationLoader::byRecentActivity(QStringList ids) {
    if (ids.isEmpty()) {
        co_return QStringList{};
    }
    QHash<QString, qint64> activity;
    for (qsizetype start = 0; start < ids.size(); start += kLoadChunk) {
        auto reading = _db->customSelect(
            QStringLiteral("SELECT id, coalesce(last_message_at, updated_at, created_at, 0) FROM conversations "
                           "WHERE id IN (SELECT value FROM json_each(?))"),
            {local_db::jsonListArg(ids.mid(start, kLoadChunk))});
        const local_db::SqlResultSet result = co_await std::move(reading);
        for (const auto &row : result.rows) {
            const auto *at = std::get_if<qint64>(&row[1]);
            activity.insert(std::get<QString>(row[0]), at ? *at : 0);
        }
    }
    std::sort(ids.begin(), ids.end(), [&](const QString &a, const QString &b) {
        // An id with no local row gets -1 and so sorts after a conversation whose time is 0. Equal
        // times fall back to the id, which keeps the order stable between runs.
        const qint64 x = activity.value(a, -1);
        const qint64 y = activity.value(b, -1);
        return x != y ? x > y : a < b;
    });
    co_return ids;
}

QCoro::Task<void> ConversationLoader::loadConversations(QStringList ids, bool refresh) {
    // Keeps the loader alive over the awaits even if its owner lets go. `byRecentActivity`,
    // `shared` and `isLoaded` take no such hold, so call them only from a method that has one.
    auto self = shared_from_this();
    ids.removeDuplicates();
    auto ordering = byRecentActivity(ids);
    auto pool = std::make_shared<Pool>();
    pool->ids = co_await std::move(ordering);
    pool->refresh = refresh;
    std::vector<QCoro::Task<bool>> workers;
    // Two ids start two workers, and an empty list starts none.
    for (qsizetype i = 0; i < std::min<qsizetype>(pool->ids.size(), kConversationWorkers); ++i) {
        workers.push_back(worker(pool));
    }
    auto waiting = awaitAll(std::move(workers));
    co_await std::move(waiting);
    if (pool->firstError) {
        std::rethrow_exception(pool->firstError);
    }
}

QCoro::Task<bool> ConversationLoader::worker(std::shared_ptr<Pool> pool) {
    auto self = shared_from_this();
    while (pool->next < pool->ids.size()) {
        const QString id = pool->ids.at(pool->next++);
        // One conversation that cannot be loaded does not hold up the others.
        try {
            auto loading = shared(id, pool->refresh);
            co_await std::move(loading);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (isAccessRevoked(error)) {
                throw;
            }
            logSafe(QStringLiteral("sync: the conversation ") + id + QStringLiteral(" not loaded"), error);
            // Later failures are only logged; the caller gets the first one after the pool is
            // empty.
            if (!pool->firstError) {
                pool->firstError = error;
            }
        }
    }
    co_return true;
}

QCoro::Task<void> ConversationLoader::loadConversation(QString id, bool refresh) {
    auto self = shared_from_this();
    auto loading = shared(id, refresh);
    co_await std::move(loading);
}

QCoro::Task<void> ConversationLoader::shared(QString id, bool refresh) {
    // The in-flight key is the id alone, so a caller who joins a running load shares it as it was
    // started, with the first caller's `refresh`.
    const InFlight<QString, bool>::Fetch loading = [this, id, refresh] { return load(id, refresh); };
    auto joining = _inFlight.run(id, loading);
    co_await std::move(joining);
}

QCoro::Task<bool> ConversationLoader::isLoaded(QString id) {
    auto reading = _db->customSelect(QStringLiteral("SELECT loaded FROM scope_state WHERE conversation_id = ?"), {id});
    const local_db::SqlResultSet result = co_await std::move(reading);
    // A missing row, or any value other than the integer 1, counts as not loaded.
    co_return !result.rows.empty() && result.rows.front().front() == local_db::SqlValue(qint64(1));
}

QCoro::Task<bool> ConversationLoader::load(QString id, bool refresh) {
    auto self = shared_from_this();
    if (!refresh) {
        auto checking = isLoaded(id);
        if (co_await std::move(checking)) {
            co_return true;
        }
    }
    // Taken before the request, while `fetchedAt` is taken after the answer, so the two times
    // enclose the read. Keep both on their side of the await.
    const QDateTime start = now();
    auto reading = conversationWindow(_api, id);
    Snapshot window = co_await std::move(reading);
    const qint64 fetchedAt = local_db::toMicros(now());
    auto applying = applyConversationWindow(*_db, id, std::move(window), fetchedAt, start);
    co_await std::move(applying);
    // Comes after the window is stored, so a project that fails to load costs a log line and not
    // the conversation.
    auto channel = _projects->loadChannel(id, refresh);
    auto guarded = guardWork(QStringLiteral("the project of ") + id, std::move(channel));
    co_await std::move(guarded);
    co_return true;
}

QCoro::Task<void> ConversationLoader::fetchConversations(QStringList ids) {
    if (ids.isEmpty()) {
        co_return;
    }
    auto self = shared_from_this();
    // Duplicates may stay, since `rows` asks for each id once.
    ids.sort();
    auto reading = _api->rows(QStringLiteral("conversations"), ids);
    QList<ServerRow> rows = co_await std::move(reading);
    auto writing =
        local_db::upsertRowsAt(*_db, QStringLiteral("conversations"), std::move(rows), local_db::toMicros(now()));
    co_await std::move(writing);
}

QCoro::Task<void> ConversationLoader::fetchInitiatives(QStringList ids) {
    if (ids.isEmpty()) {
        co_return;
    }
    auto self = shared_from_this();
    ids.sort();
    auto reading = _api->rows(QStringLiteral("initiative_summaries"), ids);
    QList<ServerRow> rows = co_await std::move(reading);
    // The rows carry the time after the answer came. A failed read throws before this, so nothing
    // is written.
    auto writing =
        local_db::upsertRowsAt(*_db, QStringLiteral("initiatives"), std::move(rows), local_db::toMicros(now()));
    co_await std::move(writing);
}

}  // namespace vantery::sync
