/*
 * Loads the work data of an organisation or of a single project and swaps it into the local
 * database. A load reads from the server first, then uses one transaction to delete what vanished,
 * write the snapshot and mark the scope in work_scope_state, so the mark never lands without its
 * rows. Org and project loads pass through a shared in-flight registry under their scope key. The
 * marks steer later calls: loadMissing and a loadChannel without refresh skip what is already
 * marked. The provider at the end chooses between this loader and an idle one.
 */
#include "vantery/core/sync/projects/project_scope_loader.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/models/time/timestamps.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/projects/work_scope_reads.h"
#include "vantery/core/sync/pull/pull_round.h"
#include "vantery/core/local_db/project_rows/project_rows.h"

namespace vantery::sync {

namespace {
const QString kOrgScope = QStringLiteral("org");
constexpr int kWriteSlice = 250;
// Contains a placeholder of its own, so each use in a condition needs one more project id among
// the bound values.
const QString kItemsOfProject = QStringLiteral("(SELECT id FROM work_items WHERE project_id = ?)");
}  // namespace

// The idle loader finishes at once without touching network or database, so callers need no null
// check when there is nothing to load from.
QCoro::Task<void> IdleProjectScopeLoader::loadOrgScope() { co_return; }
QCoro::Task<void> IdleProjectScopeLoader::loadMissing() { co_return; }
QCoro::Task<void> IdleProjectScopeLoader::loadProject(QString) { co_return; }
QCoro::Task<void> IdleProjectScopeLoader::loadChannel(QString, bool) { co_return; }

// One row per scope: a repeated load overwrites the earlier mark. Without closedSince the column
// is set to null, even if an earlier mark had a value there.
QCoro::Task<void> markScope(local_db::Transaction &tx, QString scope, qint64 atMicros,
                            std::optional<qint64> closedSince) {
    auto marking = tx.customStatement(
        QStringLiteral("INSERT INTO work_scope_state (scope, loaded_at, closed_since) VALUES (?, ?, ?) "
                       "ON CONFLICT (scope) DO UPDATE SET loaded_at = excluded.loaded_at, "
                       "closed_since = excluded.closed_since"),
        {scope, atMicros, closedSince ? local_db::SqlValue(*closedSince) : local_db::SqlValue(nullptr)});
    co_await std::move(marking);
}

SyncProjectScopeLoader::SyncProjectScopeLoader(std::shared_ptr<local_db::OrgDatabase> db,
                                               std::shared_ptr<SupabaseSyncApi> api, QString orgId, QString userId,
                                               StoragePolicyLoader policy, NowFn now)
    : _db(std::move(db)),
      _api(std::move(api)),
      _orgId(std::move(orgId)),
      _userId(std::move(userId)),
      _policy(std::move(policy)),
      _now(std::move(now)) {}

// An empty clock function falls back to the system time in UTC.
QDateTime SyncProjectScopeLoader::now() const { return _now ? _now() : QDateTime::currentDateTimeUtc(); }

// Runs the action under its scope key, so loads of different scopes do not get in each other's
// way.
QCoro::Task<void> SyncProjectScopeLoader::once(QString scope, std::function<QCoro::Task<bool>()> action) {
    // Not used by name, but it keeps the loader and its in-flight registry alive until the await
    // returns.
    auto self = shared_from_this();
    auto joining = _inFlight.run(scope, std::move(action));
    co_await std::move(joining);
}

QCoro::Task<void> SyncProjectScopeLoader::loadOrgScope() {
    auto self = shared_from_this();
    // The action captures self as well, so the loader lives as long as the action is held,
    // whatever happens to the caller.
    auto loading = once(kOrgScope, [self] { return self->runOrgScope(); });
    co_await std::move(loading);
}

QCoro::Task<bool> SyncProjectScopeLoader::runOrgScope() {
    auto self = shared_from_this();
    // Taken before the request goes out. A row stored locally while the request is under way may
    // be missing from the answer without having vanished, and the cutoff derived from this time
    // keeps it from being deleted.
    const QDateTime start = now();
    auto reading = workOrgScope(*_api, _orgId, _userId);
    Snapshot snapshot = co_await std::move(reading);
    const qint64 fetchedAt = local_db::toMicros(now());
    const qint64 cutoff = storedBeforeMicros(start);
    // The database is opened and the transaction begun only after the network read, so a slow
    // server does not hold a transaction open.
    co_await _db->ensureOpen();
    auto tx = _db->transaction();
    // Deletion compares against the snapshot and has to come first, since the write below moves
    // the snapshot away.
    auto replacing = replaceOrgScope(*tx, snapshot, cutoff);
    co_await std::move(replacing);
    auto writing = writeSnapshot(*_db, std::move(snapshot), fetchedAt, tx.get(), kWriteSlice);
    co_await std::move(writing);
    // Marked in the same transaction as the rows; a failure before the commit leaves the scope
    // without a new mark.
    auto marking = markScope(*tx, kOrgScope, fetchedAt);
    co_await std::move(marking);
    co_await tx->commit();
    co_return true;
}

// Removes org-wide rows the server no longer returns, table by table, each within a condition that
// matches what the snapshot covers.
QCoro::Task<void> SyncProjectScopeLoader::replaceOrgScope(local_db::Transaction &tx, const Snapshot &snapshot,
                                                          qint64 cutoffMicros) {
    // An always true condition, for tables whose rows all belong to this scope.
    const QString all = QStringLiteral("1");
    const QString mine = QStringLiteral("user_id = ?");
    // Keys of kind 'initiative' are handled here and those of kind 'project' in
    // replaceProjectScope; without the condition an org load would delete the keys of projects.
    // The flag at the end says that the condition needs the user id bound.
    const struct {
        const char *table;
        QString condition;
        bool byUser;
    } steps[] = {{"work_item_types", all, false},
                 {"initiatives", all, false},
                 {"org_features", all, false},
                 {"saved_filters", all, false},
                 {"project_keys", QStringLiteral("kind = 'initiative'"), false},
                 {"work_inbox", mine, true},
                 {"project_user_settings", mine, true}};
    for (const auto &step : steps) {
        const QString table = QLatin1String(step.table);
        // A table absent from the snapshot is skipped, whereas one present with no rows has all
        // its removable rows deleted. The two must not be confused.
        if (const QList<ServerRow> *rows = rowsOf(snapshot, table)) {
            local_db::SqlArgs values;
            if (step.byUser) {
                values.push_back(_userId);
            }
            auto deleting = deleteMissing(tx, table, *rows, cutoffMicros, step.condition, values);
            co_await std::move(deleting);
        }
    }
}

// Asks the local table for rows that may be removed under the condition and cutoff, then deletes
// those whose id the server did not return. With candidates a, b, c and server rows a, c, just b
// goes.
QCoro::Task<void> SyncProjectScopeLoader::deleteMissing(local_db::Transaction &tx, QString table,
                                                        const QList<ServerRow> &rows, qint64 cutoffMicros,
                                                        QString condition, local_db::SqlArgs values) {
    // await-safe: only the replace steps call it, awaited at once under runOrgScope's or runProject's `self`
    const QSet<QString> keep = textsOf(rows, QStringLiteral("id"));
    // Reads through the transaction, so it sees the deletions of the steps before it.
    auto reading = removableKeys(tx, table, QStringLiteral("id"), condition, std::move(values), cutoffMicros);
    const QStringList candidates = co_await std::move(reading);
    QStringList gone;
    for (const QString &id : candidates) {
        if (!keep.contains(id)) {
            gone << id;
        }
    }
    if (gone.isEmpty()) {
        co_return;
    }
    auto deleting = local_db::deleteRows(*_db, table, gone, false, &tx);
    co_await std::move(deleting);
}

QCoro::Task<void> SyncProjectScopeLoader::loadProject(QString projectId) {
    auto self = shared_from_this();
    auto loading = once(projectScopeKey(projectId), [self, projectId] { return self->runProject(projectId); });
    co_await std::move(loading);
}

// Loads one project whole, or purges it if the server no longer shows it.
QCoro::Task<bool> SyncProjectScopeLoader::runProject(QString projectId) {
    auto self = shared_from_this();
    auto policyLoading = _policy();
    const local_db::StoragePolicy policy = co_await std::move(policyLoading);
    // The storage policy decides how far back closed items are kept. This one value bounds the
    // server read, the local deletion and the stored mark; if they differed, items between the
    // bounds could be deleted though they were never asked for.
    const qint64 closedSinceMicros = policy.historyCutoffMicros(now());
    const QDateTime closedSince = local_db::fromMicros(closedSinceMicros);
    // Taken again after the policy has loaded, so that the cutoff belongs to the request itself.
    const QDateTime start = now();
    auto reading = projectScope(*_api, projectId, closedSince);
    Snapshot snapshot = co_await std::move(reading);
    const qint64 fetchedAt = local_db::toMicros(now());
    const qint64 cutoff = storedBeforeMicros(start);

    co_await _db->ensureOpen();
    auto tx = _db->transaction();
    const QList<ServerRow> *projects = rowsOf(snapshot, QStringLiteral("projects"));
    // The projects list tells whether the project still exists for this user. If it is empty, the
    // project's rows are purged, neither mark is written, and the commit below still makes the
    // purge last.
    if (!projects || projects->isEmpty()) {
        // Gone, or no longer visible to the user.
        auto purging = purgeProjectRows(*_db, {projectId}, tx.get());
        co_await std::move(purging);
    } else {
        auto replacing = replaceProjectScope(*tx, projectId, snapshot, cutoff, closedSinceMicros);
        co_await std::move(replacing);
        auto writing = writeSnapshot(*_db, std::move(snapshot), fetchedAt, tx.get(), kWriteSlice);
        co_await std::move(writing);
        auto marking = markScope(*tx, projectScopeKey(projectId), fetchedAt, closedSinceMicros);
        co_await std::move(marking);
        // The second mark is needed because projectsNotLoaded asks for both; with the first alone,
        // loadMissing would fetch the project again each time.
        auto markingRoots = markScope(*tx, projectRootsScopeKey(projectId), fetchedAt);
        co_await std::move(markingRoots);
    }
    co_await tx->commit();
    co_return true;
}

// Does for one project what replaceOrgScope does for the organisation, with conditions that keep
// other projects' rows out of reach.
QCoro::Task<void> SyncProjectScopeLoader::replaceProjectScope(local_db::Transaction &tx, QString projectId,
                                                              const Snapshot &snapshot, qint64 cutoffMicros,
                                                              qint64 closedSinceMicros) {
    const QString byProject = QStringLiteral("project_id = ?");
    const QString ofItems = QStringLiteral("work_item_id IN ") + kItemsOfProject;
    // Values are bound in the order of the placeholders: links name the project twice, watchers
    // the user first and then the project. Closed work items older than closedSince are left out
    // of the deletion, because the read is bounded by the same time and their absence proves
    // nothing. With a bound of 1000, a closed item updated at 900 stays, one updated at 1000 may
    // go, and one without a time counts as 0 and stays.
    const struct {
        const char *table;
        QString condition;
        local_db::SqlArgs values;
    } steps[] = {
        {"project_admins", byProject, {projectId}},
        {"project_types", byProject, {projectId}},
        {"workflows", byProject, {projectId}},
        {"workflow_statuses", byProject, {projectId}},
        {"workflow_transitions", byProject, {projectId}},
        {"board_columns", byProject, {projectId}},
        {"custom_field_defs", byProject, {projectId}},
        {"labels", byProject, {projectId}},
        {"sprints", byProject, {projectId}},
        {"releases", byProject, {projectId}},
        {"project_keys", QStringLiteral("kind = 'project' AND project_id = ?"), {projectId}},
        {"work_items",
         QStringLiteral("project_id = ? AND (status_category IN ('not_started', 'started') OR "
                        "coalesce(updated_at, 0) >= ?)"),
         {projectId, closedSinceMicros}},
        {"work_item_links",
         QStringLiteral("from_item_id IN ") + kItemsOfProject + QStringLiteral(" OR to_item_id IN ") + kItemsOfProject,
         {projectId, projectId}},
        {"work_item_watchers", QStringLiteral("user_id = ? AND ") + ofItems, {_userId, projectId}},
        {"work_item_pages", ofItems, {projectId}},
        {"work_item_aliases", ofItems, {projectId}},
        {"feedback_items", ofItems, {projectId}},
    };
    for (const auto &step : steps) {
        const QString table = QLatin1String(step.table);
        if (const QList<ServerRow> *rows = rowsOf(snapshot, table)) {
            auto deleting = deleteMissing(tx, table, *rows, cutoffMicros, step.condition, step.values);
            co_await std::move(deleting);
        }
    }
}

// Tests just for the existence of a mark, not for its age or its closed_since.
QCoro::Task<bool> SyncProjectScopeLoader::isLoaded(QString scope) {
    auto reading = _db->customSelect(QStringLiteral("SELECT 1 FROM work_scope_state WHERE scope = ? LIMIT 1"), {scope});
    const local_db::SqlResultSet result = co_await std::move(reading);
    co_return !result.rows.empty();
}

// Loads the projects of a channel one after another; an error in one leaves the method and the
// remaining projects are not tried.
QCoro::Task<void> SyncProjectScopeLoader::loadChannel(QString channelId, bool refresh) {
    auto self = shared_from_this();
    auto finding = projectIdsOfChannel(*_db, channelId);
    const QStringList projectIds = co_await std::move(finding);
    for (const QString &projectId : projectIds) {
        // Without refresh, a project whose main mark exists is skipped; the roots mark is not
        // looked at here.
        if (!refresh) {
            auto checking = isLoaded(projectScopeKey(projectId));
            if (co_await std::move(checking)) {
                continue;
            }
        }
        auto loading = loadProject(projectId);
        co_await std::move(loading);
    }
}

// Finds projects that lack at least one of the two marks. The prefixes in the SQL have to match
// what projectScopeKey and projectRootsScopeKey produce, or loaded projects would be listed again.
QCoro::Task<QStringList> SyncProjectScopeLoader::projectsNotLoaded() {
    auto reading = _db->customSelect(QStringLiteral(
        "SELECT p.id FROM projects p WHERE "
        "NOT EXISTS (SELECT 1 FROM work_scope_state s WHERE s.scope = 'project:' || p.id) OR "
        "NOT EXISTS (SELECT 1 FROM work_scope_state s WHERE s.scope = 'project-roots:' || p.id) ORDER BY p.id"));
    const local_db::SqlResultSet result = co_await std::move(reading);
    QStringList ids;
    for (const auto &row : result.rows) {
        ids << std::get<QString>(row.front());
    }
    co_return ids;
}

// Fills the gaps step by step and logs failures instead of passing them on, so one broken scope
// does not keep the others from loading.
QCoro::Task<void> SyncProjectScopeLoader::loadMissing() {
    auto self = shared_from_this();
    // A failed org scope is logged and the projects are still tried, since their loads do not
    // depend on its mark.
    try {
        auto checking = isLoaded(kOrgScope);
        if (!co_await std::move(checking)) {
            auto loading = loadOrgScope();
            co_await std::move(loading);
        }
    } catch (...) {
        logSafe(QStringLiteral("projects: the work org scope of ") + _orgId + QStringLiteral(" not loaded"),
                std::current_exception());
    }
    // Read after the org scope, so the list reflects the projects table as it stands then. If the
    // list cannot be read, there is nothing to go through and the method ends.
    QStringList projectIds;
    try {
        auto reading = projectsNotLoaded();
        projectIds = co_await std::move(reading);
    } catch (...) {
        logSafe(QStringLiteral("projects: the scopes of ") + _orgId + QStringLiteral(" not read"),
                std::current_exception());
        co_return;
    }
    for (const QString &projectId : projectIds) {
        try {
            auto loading = loadProject(projectId);
            co_await std::move(loading);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // Revoked access ends the loop quietly, without a log entry or further requests; other
            // errors are logged and the next project is tried.
            if (isAccessRevoked(error)) {
                co_return;
            }
            logSafe(QStringLiteral("projects: the scope of ") + projectId + QStringLiteral(" not loaded"), error);
        }
    }
}

// Builds the loader per organisation and depends on the signed-in user, the databases, the api and
// the clock through watch.
const ProviderFamily<std::shared_ptr<ProjectScopeLoader>, QString> projectScopeLoaderProvider(
    QStringLiteral("projectScopeLoaderProvider"), [](Ref &ref, const QString &orgId) {
        // Checked before the databases are watched, so they are not asked for while nobody is
        // signed in.
        const std::optional<QString> userId = ref.watch(local_db::localDataUserIdProvider);
        if (!userId) {
            return std::shared_ptr<ProjectScopeLoader>(std::make_shared<IdleProjectScopeLoader>());
        }
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        std::shared_ptr<local_db::UserDatabase> userDb = ref.watch(local_db::userDbProvider);
        // The loader needs the Supabase form of the api. With any other implementation the cast
        // gives null and the idle loader takes its place.
        auto api = std::dynamic_pointer_cast<SupabaseSyncApi>(ref.watch(syncApiProvider));
        if (!api) {
            return std::shared_ptr<ProjectScopeLoader>(std::make_shared<IdleProjectScopeLoader>());
        }
        // Captures shared pointers to both databases, so they live as long as the loader holds
        // this function, although loadStoragePolicy itself gets a reference and a plain pointer.
        StoragePolicyLoader policy = [db, orgId, userDb] {
            return local_db::loadStoragePolicy(*db, orgId, userDb.get());
        };
        return std::shared_ptr<ProjectScopeLoader>(std::make_shared<SyncProjectScopeLoader>(
            db, api, orgId, *userId, std::move(policy), ref.watch(clockProvider)));
    });

}  // namespace vantery::sync
