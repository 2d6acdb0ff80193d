/*
 * Answers questions about projects, their configuration and their feature flags with watches over
 * the local organisation database. Methods that take an organisation mostly pick their database
 * through of(); the others use the repository's own. SQL and table names go into a query watch,
 * and a row function makes the value; the configuration is instead built by a coroutine that makes
 * its own reads. Without a database a watch holds a fixed value, chosen so that nothing is shown
 * and nobody waits for data. NoProjectsRepository gives those same fixed values for its watches.
 */
#include "vantery/features/work/data/project_repository.h"

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/features/work/data/work_config_reads.h"
#include "vantery/features/work/data/work_item_store.h"

namespace vantery::work {

using local_db::SqlArgs;

namespace {

// Builds the table set that goes with a statement. It should name each table the SQL reads,
// including those in subqueries and joins.
QSet<QString> tablesOf(std::initializer_list<const char *> names) {
    QSet<QString> out;
    for (const char *n : names) {
        out.insert(QString::fromLatin1(n));
    }
    return out;
}

// Shared reader of the yes/no queries below. They must keep the column alias `known`, as the value
// is looked up by that name.
bool flagOf(const WorkRow &row) { return rowBool(row, "known"); }

}  // namespace

// Takes the database as a shared pointer by value: loadProjectConfig gets only a reference, and
// the copy in this coroutine's frame keeps the database alive until the load has ended.
QCoro::Task<std::optional<ProjectConfig>> LocalProjectRepository::loadConfig(std::shared_ptr<local_db::OrgDatabase> db,
                                                                             QString projectId) {
    auto loading = loadProjectConfig(*db, std::move(projectId));
    std::optional<ProjectConfig> config = co_await std::move(loading);
    co_return config;
}

// The own organisation, or a repository without a dbOf function, gets the own database. For
// another organisation dbOf is asked first, and a null answer leads back to the own database. The
// result is null only when the own database is missing and no other was found, so callers check it
// before use.
local_db::OrgDatabase *LocalProjectRepository::of(const QString &orgId) const {
    if (orgId == deps_.orgId || !deps_.dbOf) {
        return deps_.db.get();
    }
    auto other = deps_.dbOf(orgId);
    return other ? other.get() : deps_.db.get();
}

std::unique_ptr<WorkRowsWatch<Project>> LocalProjectRepository::watchProjects(const QString &orgId) const {
    local_db::OrgDatabase *db = of(orgId);
    if (!db) {
        return std::make_unique<WorkRowsWatch<Project>>(QList<Project>{});
    }
    // The statement has no organisation condition, because the choice of database already made
    // that selection. Archived projects are included, unlike in watchProjectFacts.
    return std::make_unique<WorkRowsWatch<Project>>(
        std::make_unique<WorkQueryWatch>(*db, QStringLiteral("SELECT * FROM projects ORDER BY key, id"), SqlArgs{},
                                         tablesOf({"projects"})),
        &Project::fromRow);
}

std::unique_ptr<WorkRowsWatch<WorkItemType>> LocalProjectRepository::watchOrgTypes(const QString &orgId) const {
    // Does not go through of(): for an organisation other than the repository's own the list is
    // empty.
    if (!deps_.db || orgId != deps_.orgId) return std::make_unique<WorkRowsWatch<WorkItemType>>(QList<WorkItemType>{});
    return std::make_unique<WorkRowsWatch<WorkItemType>>(
        std::make_unique<WorkQueryWatch>(*deps_.db,
                                         QStringLiteral("SELECT * FROM work_item_types WHERE org_id = ? ORDER BY position, id"),
                                         SqlArgs{orgId}, tablesOf({"work_item_types"})),
        &WorkItemType::fromRow);
}

std::unique_ptr<WorkRowsWatch<ProjectTileFacts>> LocalProjectRepository::watchProjectFacts(const QString &orgId) const {
    local_db::OrgDatabase *db = of(orgId);
    if (!db) return std::make_unique<WorkRowsWatch<ProjectTileFacts>>(QList<ProjectTileFacts>{});
    // The sprint is the first active one in the sprint list's order (by number, then id).
    return std::make_unique<WorkRowsWatch<ProjectTileFacts>>(
        std::make_unique<WorkQueryWatch>(
            *db,
            QStringLiteral("SELECT p.id AS project_id, "
                           "(SELECT COUNT(*) FROM work_items w WHERE w.project_id = p.id AND w.deleted_at IS NULL "
                           "AND w.status_category IN ('not_started', 'started')) AS open_count, "
                           "(SELECT s.name FROM sprints s WHERE s.project_id = p.id AND s.state = 'active' "
                           "ORDER BY COALESCE(s.number, 0), s.id LIMIT 1) AS active_sprint "
                           "FROM projects p WHERE p.archived_at IS NULL ORDER BY p.key, p.id"),
            SqlArgs{}, tablesOf({"projects", "work_items", "sprints"})),
        [](const WorkRow &row) {
            // The count covers items that are not deleted and are in one of the two open
            // categories: 2 not started, 1 started and 4 of other categories give 3. A project
            // without an active sprint has NULL in active_sprint, which leaves activeSprint
            // without a value.
            ProjectTileFacts f;
            f.projectId = rowString(row, "project_id");
            f.openCount = int(rowIntOrNull(row, "open_count").value_or(0));
            f.activeSprint = rowStringOrNull(row, "active_sprint");
            return f;
        });
}

std::unique_ptr<WorkRowWatch<Project>> LocalProjectRepository::watchProject(const QString &projectId) const {
    if (!deps_.db) {
        return std::make_unique<WorkRowWatch<Project>>(std::nullopt);
    }
    // An archived project is found too, since only the id is compared.
    return std::make_unique<WorkRowWatch<Project>>(
        std::make_unique<WorkQueryWatch>(*deps_.db, QStringLiteral("SELECT * FROM projects WHERE id = ?"),
                                         SqlArgs{projectId}, tablesOf({"projects"})),
        &Project::fromRow);
}

std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> LocalProjectRepository::watchConfig(
    const QString &projectId) const {
    if (!deps_.db) {
        return std::make_unique<WorkTablesWatch<std::optional<ProjectConfig>>>(std::optional<ProjectConfig>{});
    }
    // The loader captures the shared pointer and the id but not `this`, so it can run after the
    // repository is gone and has a database for as long as the watch keeps it.
    auto db = deps_.db;
    // The configuration is put together from many tables, so this watch takes a table list and a
    // loader in place of one statement. If loadProjectConfig starts to read another table, add it
    // to the list.
    return std::make_unique<WorkTablesWatch<std::optional<ProjectConfig>>>(
        *db,
        tablesOf({"projects", "work_item_types", "project_types", "workflows", "workflow_statuses",
                  "workflow_transitions", "board_columns", "custom_field_defs", "labels", "project_admins"}),
        [db, projectId] { return loadConfig(db, projectId); });
}

std::unique_ptr<WorkRowWatch<Project>> LocalProjectRepository::watchProjectForChannel(const QString &channelId) const {
    if (!deps_.db) {
        return std::make_unique<WorkRowWatch<Project>>(std::nullopt);
    }
    // `archived_at IS NOT NULL` is 0 for a live project and 1 for an archived one, so live ones
    // sort first. With an archived project "a" and a live one "b" on the same channel the result
    // is "b"; the archived one is given only when no live one exists.
    return std::make_unique<WorkRowWatch<Project>>(
        std::make_unique<WorkQueryWatch>(
            *deps_.db,
            QStringLiteral("SELECT * FROM projects WHERE channel_id = ? ORDER BY archived_at IS NOT NULL, id LIMIT 1"),
            SqlArgs{channelId}, tablesOf({"projects"})),
        &Project::fromRow);
}

std::unique_ptr<WorkRowsWatch<ProjectAdmin>> LocalProjectRepository::watchAdmins(const QString &projectId) const {
    if (!deps_.db) {
        return std::make_unique<WorkRowsWatch<ProjectAdmin>>(QList<ProjectAdmin>{});
    }
    // user_id settles the order of admins added at the same time, so the list does not shuffle
    // between reads.
    return std::make_unique<WorkRowsWatch<ProjectAdmin>>(
        std::make_unique<WorkQueryWatch>(
            *deps_.db, QStringLiteral("SELECT * FROM project_admins WHERE project_id = ? ORDER BY created_at, user_id"),
            SqlArgs{projectId}, tablesOf({"project_admins"})),
        &ProjectAdmin::fromRow);
}

std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> LocalProjectRepository::watchMyNotify(const QString &projectId,
                                                                                       const QString &orgId) const {
    local_db::OrgDatabase *db = of(orgId);
    // The user is read once, when the watch is made. After a change of user a new watch is needed,
    // as this one keeps the old id in its arguments.
    const std::optional<QString> user = deps_.userId ? deps_.userId() : std::nullopt;
    if (!db || !user) {
        // Without a database or a user there are no settings to look up, so the level is fixed at
        // `all`.
        return std::make_unique<WorkRowWatch<ProjectNotifyLevel>>(std::optional(ProjectNotifyLevel::all));
    }
    return std::make_unique<WorkRowWatch<ProjectNotifyLevel>>(
        std::make_unique<WorkQueryWatch>(
            *db, QStringLiteral("SELECT notify FROM project_user_settings WHERE project_id = ? AND user_id = ? LIMIT 1"),
            SqlArgs{projectId, *user}, tablesOf({"project_user_settings"})),
        [](const WorkRow &row) { return parseProjectNotifyLevel(rowValue(row, "notify")); });
}

std::unique_ptr<WorkRowWatch<bool>> LocalProjectRepository::watchFeatureOn(const QString &orgId,
                                                                           const QString &feature) const {
    local_db::OrgDatabase *db = of(orgId);
    if (!db) {
        return std::make_unique<WorkRowWatch<bool>>(std::optional(false));
    }
    // A feature is on when a row for it exists; no value in the row is looked at. EXISTS gives one
    // row holding 0 or 1 in either case, so an absent feature reads as false and not as a missing
    // row.
    return std::make_unique<WorkRowWatch<bool>>(
        std::make_unique<WorkQueryWatch>(
            *db,
            QStringLiteral("SELECT EXISTS (SELECT id FROM org_features WHERE org_id = ? AND feature = ? LIMIT 1) "
                           "AS known"),
            SqlArgs{orgId, feature}, tablesOf({"org_features"})),
        &flagOf);
}

std::unique_ptr<WorkRowWatch<bool>> LocalProjectRepository::watchFlagsKnown(const QString &orgId) const {
    local_db::OrgDatabase *db = of(orgId);
    if (!db) {
        // True while watchFeatureOn gives false in the same situation: together they say that the
        // feature is certainly off, so a caller that waits for the flags to be known does not wait
        // forever.
        return std::make_unique<WorkRowWatch<bool>>(std::optional(true));
    }
    // Either sign is enough: a state row for the scope "org", or a sync that has succeeded at
    // least once. In a fresh database both are missing and the result is false, which tells a
    // feature that is off from one whose flags have not arrived yet.
    return std::make_unique<WorkRowWatch<bool>>(
        std::make_unique<WorkQueryWatch>(
            *db,
            QStringLiteral("SELECT EXISTS (SELECT 1 FROM work_scope_state WHERE scope = ?) OR EXISTS (SELECT 1 FROM "
                           "sync_state WHERE last_success_at IS NOT NULL) AS known"),
            SqlArgs{QStringLiteral("org")}, tablesOf({"work_scope_state", "sync_state"})),
        &flagOf);
}

std::unique_ptr<WorkRowWatch<bool>> LocalProjectRepository::watchChannelProjectKnown(const QString &channelId) const {
    if (!deps_.db) {
        // With no database nothing more can arrive, so the answer counts as final.
        return std::make_unique<WorkRowWatch<bool>>(std::optional(true));
    }
    // True when the channel's own scope is loaded, or when a project of the channel has a state
    // row of its own. The scope name is joined in SQL, so project "42" is looked up as
    // "project:42". The arguments follow the placeholders: channel, prefix, channel again.
    return std::make_unique<WorkRowWatch<bool>>(
        std::make_unique<WorkQueryWatch>(
            *deps_.db,
            QStringLiteral("SELECT EXISTS (SELECT 1 FROM scope_state WHERE conversation_id = ? AND loaded) OR EXISTS "
                           "(SELECT 1 FROM projects p JOIN work_scope_state w ON w.scope = ? || p.id WHERE "
                           "p.channel_id = ?) AS known"),
            SqlArgs{channelId, QStringLiteral("project:"), channelId},
            tablesOf({"scope_state", "projects", "work_scope_state"})),
        &flagOf);
}

// This class needs no database. Its values have to stay equal to the ones LocalProjectRepository
// uses without a database, so that callers see no difference between the two.
std::unique_ptr<WorkRowsWatch<Project>> NoProjectsRepository::watchProjects(const QString &) const {
    return std::make_unique<WorkRowsWatch<Project>>(QList<Project>{});
}
std::unique_ptr<WorkRowWatch<Project>> NoProjectsRepository::watchProject(const QString &) const {
    return std::make_unique<WorkRowWatch<Project>>(std::nullopt);
}
std::unique_ptr<WorkTablesWatch<std::optional<ProjectConfig>>> NoProjectsRepository::watchConfig(const QString &) const {
    return std::make_unique<WorkTablesWatch<std::optional<ProjectConfig>>>(std::optional<ProjectConfig>{});
}
std::unique_ptr<WorkRowWatch<Project>> NoProjectsRepository::watchProjectForChannel(const QString &) const {
    return std::make_unique<WorkRowWatch<Project>>(std::nullopt);
}
std::unique_ptr<WorkRowsWatch<ProjectAdmin>> NoProjectsRepository::watchAdmins(const QString &) const {
    return std::make_unique<WorkRowsWatch<ProjectAdmin>>(QList<ProjectAdmin>{});
}
std::unique_ptr<WorkRowWatch<ProjectNotifyLevel>> NoProjectsRepository::watchMyNotify(const QString &,
                                                                                    const QString &) const {
    return std::make_unique<WorkRowWatch<ProjectNotifyLevel>>(std::optional(ProjectNotifyLevel::all));
}
std::unique_ptr<WorkRowWatch<bool>> NoProjectsRepository::watchFeatureOn(const QString &, const QString &) const {
    return std::make_unique<WorkRowWatch<bool>>(std::optional(false));
}
// Known is true although no feature is on, here and for the channel below, so that callers take
// the empty answers as final and do not keep waiting.
std::unique_ptr<WorkRowWatch<bool>> NoProjectsRepository::watchFlagsKnown(const QString &) const {
    return std::make_unique<WorkRowWatch<bool>>(std::optional(true));
}
std::unique_ptr<WorkRowWatch<bool>> NoProjectsRepository::watchChannelProjectKnown(const QString &) const {
    return std::make_unique<WorkRowWatch<bool>>(std::optional(true));
}

}  // namespace vantery::work
