/*
 * Removes everything stored locally for a set of projects, and finds the projects that belong to a
 * channel. The purge is one run of deletes inside a single transaction, and its order carries the
 * logic: rows reached through work_items go while the items still exist, link ids are read before
 * the items go, and the links are judged afterwards. Ids travel as one JSON list per statement.
 * The scope marks go in the same transaction as the rows.
 */
#include "vantery/core/sync/rows/project_rows.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::sync {

using local_db::SqlArgs;
using local_db::SqlValue;

namespace {
// Follows a column name directly, hence the leading space. It takes one bound JSON list, so the
// statement text and its single placeholder stay the same for any number of ids.
const QString kIn = QStringLiteral(" IN (SELECT value FROM json_each(?))");
constexpr int kLinkChunk = 400;
}  // namespace

// The purge builds its marks with these two functions, so a changed prefix would leave marks
// stored under the old one behind.
QString projectScopeKey(const QString &projectId) { return QStringLiteral("project:") + projectId; }
QString projectRootsScopeKey(const QString &projectId) { return QStringLiteral("project-roots:") + projectId; }

// Gives an empty list when no project has the channel, which purgeProjectRows accepts. An id that
// is not stored as text makes std::get throw.
QCoro::Task<QStringList> projectIdsOfChannel(local_db::OrgDatabase &db, QString conversationId) {
    auto reading = db.customSelect(QStringLiteral("SELECT id FROM projects WHERE channel_id = ?"), {conversationId});
    const local_db::SqlResultSet result = co_await std::move(reading);
    QStringList ids;
    for (const auto &row : result.rows) {
        ids << std::get<QString>(row.front());
    }
    co_return ids;
}

QCoro::Task<void> purgeProjectRows(local_db::OrgDatabase &db, QStringList projectIds, local_db::Transaction *outer) {
    // Leaves before a transaction is opened.
    if (projectIds.isEmpty()) {
        co_return;
    }
    auto tx = local_db::transactionWithin(db, outer);
    const SqlValue projects = local_db::jsonListArg(projectIds);
    // Nested form: the ids of all items in the projects. It holds one placeholder, so a statement
    // that uses it twice must bind the list twice, as the link query does.
    const QString items = QStringLiteral(" IN (SELECT id FROM work_items WHERE project_id") + kIn + QLatin1Char(')');

    // 1. What hangs off the projects' items.
    for (const char *table : {"work_item_watchers", "work_item_pages", "work_item_aliases", "feedback_items"}) {
        // Table names cannot be bound as parameters, so they come from the fixed list above.
        auto deleting = tx->customUpdate(
            QStringLiteral("DELETE FROM ") + QLatin1String(table) + QStringLiteral(" WHERE work_item_id") + items,
            {projects});
        co_await std::move(deleting);
    }
    {
        // Kept out of the loop because this table names its item column differently.
        auto deleting = tx->customUpdate(QStringLiteral("DELETE FROM work_drafts WHERE item_id") + items, {projects});
        co_await std::move(deleting);
    }
    // 2. Links that touch those items, read before the items go.
    auto readingLinks = tx->customSelect(QStringLiteral("SELECT id FROM work_item_links WHERE from_item_id") + items +
                                             QStringLiteral(" OR to_item_id") + items,
                                         {projects, projects});
    // Once the items are deleted, the nested item query matches nothing, so these ids are the only
    // way left to find the links.
    const local_db::SqlResultSet links = co_await std::move(readingLinks);
    // 3. The items.
    {
        auto deleting = tx->customUpdate(QStringLiteral("DELETE FROM work_items WHERE project_id") + kIn, {projects});
        co_await std::move(deleting);
    }
    // 4. Links whose two ends are gone; links into other projects stay.
    for (size_t start = 0; start < links.rows.size(); start += kLinkChunk) {
        QStringList chunk;
        for (size_t i = start; i < std::min(links.rows.size(), start + kLinkChunk); ++i) {
            chunk << std::get<QString>(links.rows[i].front());
        }
        // Runs after the item delete so that both NOT IN tests see what remains. A link from a
        // purged item to an item of another stored project fails the second test and stays. An end
        // that was never stored locally counts as gone. With 900 links the chunks hold 400, 400
        // and 100 ids.
        auto deleting = tx->customUpdate(QStringLiteral("DELETE FROM work_item_links WHERE id") + kIn +
                                             QStringLiteral(" AND from_item_id NOT IN (SELECT id FROM work_items)"
                                                            " AND to_item_id NOT IN (SELECT id FROM work_items)"),
                                         {local_db::jsonListArg(chunk)});
        co_await std::move(deleting);
    }
    // 5. The projects' configuration.
    for (const char *table :
         {"project_admins", "project_types", "workflows", "workflow_statuses", "workflow_transitions", "board_columns",
          "custom_field_defs", "labels", "sprints", "releases"}) {
        auto deleting = tx->customUpdate(
            QStringLiteral("DELETE FROM ") + QLatin1String(table) + QStringLiteral(" WHERE project_id") + kIn,
            {projects});
        co_await std::move(deleting);
    }
    // 6. Keys, shared filters, the projects themselves.
    {
        // Only keys of kind 'project' go; rows of another kind stay even if they carry the same
        // project id.
        auto keys = tx->customUpdate(
            QStringLiteral("DELETE FROM project_keys WHERE kind = 'project' AND project_id") + kIn, {projects});
        co_await std::move(keys);
        // Filters that are not shared survive the purge of their project.
        auto filters = tx->customUpdate(
            QStringLiteral("DELETE FROM saved_filters WHERE shared = 1 AND project_id") + kIn, {projects});
        co_await std::move(filters);
        auto rows = tx->customUpdate(QStringLiteral("DELETE FROM projects WHERE id") + kIn, {projects});
        co_await std::move(rows);
    }
    // 7. Both scope marks of every project.
    QStringList scopes;
    // Two marks per project: "p1" gives "project:p1" and "project-roots:p1".
    for (const QString &id : projectIds) {
        scopes << projectScopeKey(id) << projectRootsScopeKey(id);
    }
    auto unmarking = tx->customUpdate(QStringLiteral("DELETE FROM work_scope_state WHERE scope") + kIn,
                                      {local_db::jsonListArg(scopes)});
    co_await std::move(unmarking);
    // An exception in an earlier step skips this line, so the commit is reached only after every
    // delete has succeeded.
    co_await tx->commit();
}

}  // namespace vantery::sync
