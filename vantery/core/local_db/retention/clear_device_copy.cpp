/*
 * Empties an organisation's local copy: first the organisation database, then the file cache, each
 * in its own transaction, and then gives freed pages back. Two paths lead there: one spares what
 * queued writes and drafts need, and so depends on the order of its deletions; the other walks the
 * schema and spares two tables. LocalDataClearer wraps this with the work that needs the provider
 * container. It looks up the databases, removes the upload directory when the queue was discarded,
 * drops the old usage figures and asks for a pull.
 */
#include "vantery/core/local_db/retention/clear_device_copy.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/access/table_schema.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/retention/protected_messages.h"
#include "vantery/core/local_db/retention/usage.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {

QCoro::Task<void> run(Transaction &tx, QString sql) { co_await tx.customUpdate(sql); }

// The table name is pasted in because SQL cannot bind identifiers, so callers pass literals. Rows
// in any other state stay, and so do rows whose local_state is NULL, as the comparison is then not
// true.
QCoro::Task<void> deleteSynced(Transaction &tx, const char *table) {
    co_await run(
        tx, QStringLiteral("DELETE FROM ") + QLatin1String(table) + QStringLiteral(" WHERE local_state = 'synced'"));
}

// An item can be 'synced' itself and still be needed, by an outbox entry or by a draft of its
// text, so both are checked besides local_state.
QCoro::Task<void> deleteWorkButQueued(Transaction &tx) {
    co_await run(tx, QStringLiteral("DELETE FROM work_items\n"
                                    " WHERE local_state = 'synced'\n"
                                    "   AND id NOT IN (\n"
                                    "     SELECT entity_id FROM outbox WHERE entity_table = 'work_items')\n"
                                    "   AND id NOT IN (SELECT item_id FROM work_drafts)"));
    // These tables go by local_state alone. A synced project is deleted even when a kept work item
    // still names it.
    for (const char *table : {"projects",
                              "project_keys",
                              "project_admins",
                              "work_item_types",
                              "project_types",
                              "workflows",
                              "workflow_statuses",
                              "workflow_transitions",
                              "board_columns",
                              "custom_field_defs",
                              "labels",
                              "work_item_links",
                              "work_item_watchers",
                              "work_item_pages",
                              "work_item_aliases",
                              "feedback_items",
                              "sprints",
                              "releases",
                              "initiatives",
                              "saved_filters",
                              "work_inbox",
                              "project_user_settings",
                              "org_features"}) {
        co_await deleteSynced(tx, table);
    }
    co_await run(tx, QStringLiteral("DELETE FROM work_scope_state"));
}

// The order matters, because later statements read what earlier ones left behind. Deleting
// conversations before messages and pages, for instance, would keep every conversation whose
// messages are about to go.
QCoro::Task<void> deleteAllButQueued(Transaction &tx) {
    // Pins first, so that pinned messages are not protected below.
    co_await run(tx, QStringLiteral("DELETE FROM message_pins"));
    // The CTE opens the statement and notProtected() completes its WHERE clause. There is no
    // local_state test here, so the protected set alone decides which messages stay.
    co_await run(tx, protectedMessagesCte() + QStringLiteral("DELETE FROM messages\n WHERE id") + notProtected());
    co_await run(tx,
                 QStringLiteral("DELETE FROM reactions\n"
                                " WHERE local_state = 'synced'\n"
                                "   AND id NOT IN (SELECT entity_id FROM outbox WHERE entity_table = 'reactions')"));
    co_await run(
        tx, QStringLiteral("DELETE FROM card_responses\n"
                           " WHERE local_state = 'synced'\n"
                           "   AND id NOT IN (SELECT entity_id FROM outbox WHERE entity_table = 'card_responses')"));
    co_await run(tx, QStringLiteral("DELETE FROM app_reactions"));
    // Messages have to be gone by now, or their files would all still count as used. The IS NOT
    // NULL matters: a single NULL in a NOT IN list keeps the test from ever being true, and no
    // file would be deleted.
    co_await run(tx, QStringLiteral("DELETE FROM files\n"
                                    " WHERE local_state = 'synced'\n"
                                    "   AND id NOT IN (SELECT entity_id FROM outbox WHERE entity_table = 'files')\n"
                                    "   AND id NOT IN (SELECT file_id FROM messages WHERE file_id IS NOT NULL)"));
    co_await run(tx, QStringLiteral("DELETE FROM pages\n"
                                    " WHERE local_state = 'synced'\n"
                                    "   AND id NOT IN (SELECT entity_id FROM outbox WHERE entity_table = 'pages')\n"
                                    "   AND id NOT IN (SELECT page_id FROM page_drafts)"));
    // A conversation is the container of the rest, so it stays while a remaining message, page,
    // draft or queued write points at it. The nullable columns are filtered for NULL, as for files
    // above.
    co_await run(tx, QStringLiteral("DELETE FROM conversations\n"
                                    " WHERE local_state = 'synced'\n"
                                    "   AND id NOT IN (SELECT conversation_id FROM messages)\n"
                                    "   AND id NOT IN (SELECT conversation_id FROM pages)\n"
                                    "   AND id NOT IN (SELECT conversation_id FROM drafts)\n"
                                    "   AND id NOT IN (SELECT conversation_id FROM edit_drafts)\n"
                                    "   AND id NOT IN (\n"
                                    "     SELECT conversation_id FROM page_drafts WHERE conversation_id IS NOT NULL\n"
                                    "   )\n"
                                    "   AND id NOT IN (\n"
                                    "     SELECT conversation_id FROM outbox WHERE conversation_id IS NOT NULL\n"
                                    "   )"));
    for (const char *table :
         {"members", "conversation_members", "conversation_state", "thread_state", "schedules", "holidays"}) {
        co_await deleteSynced(tx, table);
    }
    co_await run(tx, QStringLiteral("DELETE FROM scope_state"));
    co_await deleteWorkButQueued(tx);
}

// Takes the shared_ptr by value so that the database lives in this coroutine's frame until the
// query is done. count(*) yields one row even for an empty outbox, so at(0) finds a value.
QCoro::Task<qint64> countQueued(std::shared_ptr<OrgDatabase> orgDb) {
    const SqlResultSet rs = co_await orgDb->customSelect(QStringLiteral("SELECT count(*) AS n FROM outbox"));
    co_return std::get<qint64>(rs.rows.at(0).at(0));
}

}  // namespace

// Both references must stay valid until the task ends; clearOrg holds the shared_ptrs behind them.
// No transaction spans the two databases, so if the file cache fails to clear, the organisation's
// part stays cleared.
QCoro::Task<ClearReport> clearDeviceCopy(bool discardQueued, FilesDatabase &filesDb, OrgDatabase &orgDb) {
    {
        auto tx = orgDb.transaction();
        if (discardQueued) {
            // await-safe: the list is a copy this loop holds; its entities are orgDb's, which the caller holds
            for (const SchemaEntity *entity : orgDb.allSchemaEntities()) {
                // The schema list also holds entities that are not tables. The sync_state row has
                // to survive, since the UPDATE below resets it in place and would match nothing
                // without it.
                const QString name = entity->entityName();
                if (entity->entityKind() != EntityKind::table || name == QStringLiteral("org") ||
                    name == QStringLiteral("sync_state")) {
                    continue;
                }
                co_await run(*tx, QStringLiteral("DELETE FROM ") + name);
            }
        } else {
            co_await deleteAllButQueued(*tx);
        }
        // The next pull starts without a cursor.
        co_await run(*tx, QStringLiteral("UPDATE sync_state SET cursor = NULL, round_upto = NULL, round_after = NULL"));
        // Deletions and cursor reset become visible together. With separate commits, an
        // interruption between them could leave empty tables beside a cursor that says they were
        // already filled.
        co_await tx->commit();
    }
    {
        // The file cache is emptied in both modes.
        auto tx = filesDb.transaction();
        co_await run(*tx, QStringLiteral("DELETE FROM file_chunks"));
        co_await run(*tx, QStringLiteral("DELETE FROM file_entries"));
        co_await tx->commit();
    }
    // Runs after both commits, when the deleted rows' pages are free. SQLite shrinks the file this
    // way only if the database uses incremental auto-vacuum.
    const QString vacuum = QStringLiteral("PRAGMA incremental_vacuum");
    co_await orgDb.customStatement(vacuum);
    co_await filesDb.customStatement(vacuum);
    co_return ClearReport{};
}

QCoro::Task<ClearReport> LocalDataClearer::clearOrg(QString orgId, bool discardQueued) {
    // await-safe: the app's one container, kept at sign-out and org switch, let go only after the loop ended
    ProviderContainer &container = *_container;
    // These two locals own the databases across the awaits; clearDeviceCopy gets plain references.
    std::shared_ptr<OrgDatabase> orgDb = container.read(orgDbProvider(orgId));
    std::shared_ptr<FilesDatabase> filesDb = container.read(filesDbProvider(orgId));
    const ClearReport report = co_await clearDeviceCopy(discardQueued, *filesDb, *orgDb);
    // Comes after the database commit, so if the clearing throws, the outbox entries and their
    // upload files are both still there. Without a signed-in user there is no directory to name
    // and the step is skipped.
    if (discardQueued) {
        // The upload files belonged to the entries just discarded.
        if (const std::optional<QString> userId = container.read(localDataUserIdProvider)) {
            std::shared_ptr<LocalDbLocation> location = container.read(localDbLocationProvider);
            const QString dir = co_await location->outboxFilesDir(*userId, orgId);
            co_await deleteLocalDataDirectory(dir);
        }
    }
    container.invalidate(localDataUsageProvider(orgId));
    // PullNow returns nothing, so this catches just what the call itself throws, and a failed
    // request cannot turn a finished clearing into an error.
    try {
        container.read(orgPullNowProvider)(orgId, QStringLiteral("device_copy_cleared"));
    } catch (...) {
        // The clearing is done; the next scheduled pull refills the copy.
    }
    co_return report;
}

QCoro::Task<qint64> LocalDataClearer::queuedCount(QString orgId) {
    co_return co_await countQueued(_container->read(orgDbProvider(orgId)));
}

// The default is a callable that does nothing, not an empty std::function, whose call would throw.
const Provider<PullNow> orgPullNowProvider(
    QStringLiteral("orgPullNowProvider"), [](Ref &) { return PullNow([](QString, QString) {}); },
    ProviderLifetime::KeepAlive);

// The clearer keeps a bare pointer to the container and must not outlive it.
const Provider<std::shared_ptr<LocalDataClearer>> localDataClearerProvider(
    QStringLiteral("localDataClearerProvider"),
    [](Ref &ref) { return std::make_shared<LocalDataClearer>(ref.container()); }, ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
