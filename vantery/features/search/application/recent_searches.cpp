/*
 * Stores recent queries in a table of the organisation's local database and mirrors that table
 * into an object the screens can watch. Writes go through the store in one transaction; the list
 * is filled from a watched query instead, so adding a query never touches it directly. The
 * providers at the end build the store for the current organisation and clear a leftover
 * preference.
 */
#include "vantery/features/search/application/recent_searches.h"

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

RecentSearchStore::RecentSearchStore(std::shared_ptr<local_db::OrgDatabase> db, std::function<QDateTime()> now)
    : _db(std::move(db)), _now(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); }) {}

// await-safe: its one caller (rememberSearch) holds the store (a shared pointer) while it awaits this
QCoro::Task<void> RecentSearchStore::add(QString query) {
    query = query.trimmed();
    if (query.isEmpty()) co_return;
    auto tx = _db->transaction();
    auto reading = tx->customSelect(QStringLiteral("SELECT COALESCE(MAX(searched_at), 0) FROM recent_searches"));
    const local_db::SqlResultSet rows = co_await std::move(reading);
    qint64 largest = 0;
    if (!rows.rows.empty()) {
        // COALESCE turns an empty table into 0, so the first query simply takes the clock's time.
        if (const auto *v = std::get_if<qint64>(&rows.rows.front().at(0))) largest = *v;
    }
    // The clock is read in milliseconds and scaled by 1000, so two queries in one millisecond get
    // the same number: with 5000 stored and 5000 now, the new row gets 5001.
    const qint64 now = _now().toMSecsSinceEpoch() * 1000;
    // Strictly increasing, even within one microsecond or with the clock set back.
    const qint64 at = now > largest ? now : largest + 1;
    // The key is the trimmed query in lower case: "Report" and then "report" share one row, which
    // ends with the later spelling and time.
    auto upserting = tx->customUpdate(
        QStringLiteral("INSERT INTO recent_searches (query_key, query, searched_at) VALUES (?1, ?2, ?3) ON CONFLICT "
                       "(query_key) DO UPDATE SET query = excluded.query, searched_at = excluded.searched_at"),
        {query.toLower(), query, at});
    co_await std::move(upserting);
    // Runs after the upsert so that the new row counts among those kept; having the largest time,
    // it is never the one removed.
    auto trimming = tx->customUpdate(
        QStringLiteral("DELETE FROM recent_searches WHERE query_key NOT IN (SELECT query_key FROM recent_searches "
                       "ORDER BY searched_at DESC LIMIT ?1)"),
        {qint64(kKept)});
    co_await std::move(trimming);
    co_await tx->commit();
}

RecentSearches::RecentSearches(std::shared_ptr<RecentSearchStore> store, QObject *parent) : QObject(parent) {
    // Without a store or database the list stays empty and changed() is never emitted.
    if (!store || !store->database()) return;
    auto watch = store->database()->watch(
        QStringLiteral("SELECT query_key, query, searched_at FROM recent_searches ORDER BY searched_at DESC LIMIT ?1"),
        {qint64(RecentSearchStore::kKept)}, {QStringLiteral("recent_searches")});
    local_db::QueryWatch *w = watch.get();
    connect(w, &local_db::QueryWatch::resultChanged, this, [this, w] {
        // Column 1 is the query as typed, not the lower-case key in column 0.
        QStringList next;
        for (const auto &row : w->result().rows) {
            if (const auto *q = std::get_if<QString>(&row.at(1))) next << *q;
        }
        _queries = next;
        Q_EMIT changed();
    });
    // Moving the pointer leaves the watch where it is, so the raw pointer captured above stays
    // valid.
    _watch = std::move(watch);
}

RecentSearches::~RecentSearches() = default;

const Provider<std::shared_ptr<RecentSearchStore>> recentSearchStoreProvider(
    QStringLiteral("recentSearchStoreProvider"), [](Ref &ref) -> std::shared_ptr<RecentSearchStore> {
        // Both the organisation and its database are watched, so a change of either builds a new
        // store.
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(*orgId));
        if (!db) return nullptr;
        const NowFn clock = ref.watch(clockProvider);
        return std::make_shared<RecentSearchStore>(db, [clock] { return clock ? clock() : systemNow(); });
    });

namespace {
QCoro::Task<void> removeLegacy(std::shared_ptr<PrefsStore> prefs) {
    // The caller drops the task, so a failure is logged here; nobody would receive it.
    try {
        auto removing = prefs->remove(QStringLiteral("search.recent"));
        co_await std::move(removing);
    } catch (...) {
        logSafe(QStringLiteral("search: removing the old recent searches"), std::current_exception());
    }
}
}  // namespace

const Provider<bool> legacyRecentSearchesCleanupProvider(
    QStringLiteral("legacyRecentSearchesCleanupProvider"), [](Ref &ref) {
        std::shared_ptr<PrefsStore> prefs = ref.watch(prefsStoreProvider);
        // The removal is started but not awaited, so the true below says nothing about its
        // success.
        if (prefs && prefs->getString(QStringLiteral("search.recent"))) removeLegacy(prefs);
        return true;
    });

}  // namespace vantery
