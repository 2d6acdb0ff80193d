#include "vantery/core/local_db/project_rows/project_rows.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::sync {

using local_db::SqlArgs;
using local_db::SqlValue;

namespace {
const QString kIn = QStringLiteral(" IN (SELECT value FROM json_each(?))");
// Only rows the server confirmed go: a pending or failed row carries an edit the outbox has
// not replayed yet, and must keep its row until it does.
const QString kSynced = QStringLiteral(" AND local_state = 'synced'");
constexpr int kLinkChunk = 400;
}  // namespace

QString projectScopeKey(const QString &projectId) { return QStringLiteral("project:") + projectId; }
QString projectRootsScopeKey(const QString &projectId) { return QStringLiteral("project-roots:") + projectId; }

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
    if (projectIds.isEmpty()) {
        co_return;
    }
    auto tx = local_db::transactionWithin(db, outer);
    const SqlValue projects = local_db::jsonListArg(projectIds);

    // The projects' items, read before any of them goes: rows hanging off an item go only
    // when the item itself went.
    auto readingItems =
        tx->customSelect(QStringLiteral("SELECT id FROM work_items WHERE project_id") + kIn, {projects});
    const local_db::SqlResultSet itemRows = co_await std::move(readingItems);
    QStringList itemIds;
    for (const auto &row : itemRows.rows) {
        itemIds << std::get<QString>(row.front());
    }
    const SqlValue items = local_db::jsonListArg(itemIds);
    const QString goneItem = kIn + QStringLiteral(" AND %1 NOT IN (SELECT id FROM work_items)");

    // Links that touch those items, read before the items go.
    auto readingLinks = tx->customSelect(QStringLiteral("SELECT id FROM work_item_links WHERE from_item_id") + kIn +
                                             QStringLiteral(" OR to_item_id") + kIn,
                                         {items, items});
    const local_db::SqlResultSet links = co_await std::move(readingLinks);
    // The items.
    {
        auto deleting =
            tx->customUpdate(QStringLiteral("DELETE FROM work_items WHERE project_id") + kIn + kSynced, {projects});
        co_await std::move(deleting);
    }
    // What hangs off the items that went.
    for (const char *table : {"work_item_watchers", "work_item_pages", "work_item_aliases", "feedback_items"}) {
        auto deleting = tx->customUpdate(QStringLiteral("DELETE FROM ") + QLatin1String(table) +
                                             QStringLiteral(" WHERE work_item_id") +
                                             goneItem.arg(QStringLiteral("work_item_id")) + kSynced,
                                         {items});
        co_await std::move(deleting);
    }
    {
        // Description drafts are the device's own; they go with their item.
        auto deleting = tx->customUpdate(
            QStringLiteral("DELETE FROM work_drafts WHERE item_id") + goneItem.arg(QStringLiteral("item_id")), {items});
        co_await std::move(deleting);
    }
    // Links whose two ends are gone; links into other projects stay.
    for (size_t start = 0; start < links.rows.size(); start += kLinkChunk) {
        QStringList chunk;
        for (size_t i = start; i < std::min(links.rows.size(), start + kLinkChunk); ++i) {
            chunk << std::get<QString>(links.rows[i].front());
        }
        auto deleting = tx->customUpdate(QStringLiteral("DELETE FROM work_item_links WHERE id") + kIn +
                                             QStringLiteral(" AND from_item_id NOT IN (SELECT id FROM work_items)"
                                                            " AND to_item_id NOT IN (SELECT id FROM work_items)") +
                                             kSynced,
                                         {local_db::jsonListArg(chunk)});
        co_await std::move(deleting);
    }
    // The projects' configuration.
    for (const char *table :
         {"project_admins", "project_types", "workflows", "workflow_statuses", "workflow_transitions", "board_columns",
          "custom_field_defs", "labels", "sprints", "releases"}) {
        auto deleting = tx->customUpdate(
            QStringLiteral("DELETE FROM ") + QLatin1String(table) + QStringLiteral(" WHERE project_id") + kIn + kSynced,
            {projects});
        co_await std::move(deleting);
    }
    // Keys, shared filters, the projects themselves.
    {
        auto keys = tx->customUpdate(
            QStringLiteral("DELETE FROM project_keys WHERE kind = 'project' AND project_id") + kIn + kSynced,
            {projects});
        co_await std::move(keys);
        auto filters = tx->customUpdate(
            QStringLiteral("DELETE FROM saved_filters WHERE shared = 1 AND project_id") + kIn + kSynced, {projects});
        co_await std::move(filters);
        auto rows = tx->customUpdate(QStringLiteral("DELETE FROM projects WHERE id") + kIn + kSynced, {projects});
        co_await std::move(rows);
    }
    // Both scope marks of every project: what is left of it is no longer a loaded scope.
    QStringList scopes;
    for (const QString &id : projectIds) {
        scopes << projectScopeKey(id) << projectRootsScopeKey(id);
    }
    auto unmarking = tx->customUpdate(QStringLiteral("DELETE FROM work_scope_state WHERE scope") + kIn,
                                      {local_db::jsonListArg(scopes)});
    co_await std::move(unmarking);
    co_await tx->commit();
}

}  // namespace vantery::sync
