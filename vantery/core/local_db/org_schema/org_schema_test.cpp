/*
 * Pins down the schema of a new organisation database: which tables, indexes and triggers exist,
 * in which order they are created and with what SQL. One hand-written list is compared both with
 * sqlite_master and with the entities the database class reports, so a change on either side shows
 * up. Adding, removing or moving an entity therefore means changing that list and the counts in
 * the tests. The last test spells out the indexes whose sort order, condition or quoting matters.
 */
#include "vantery/core/local_db/org_schema/org_test_db.h"

#include <QtCore/QSet>

#include <utility>
#include <vector>

namespace vantery::local_db {
namespace {

using test_support::OrgDbTest;

// The organisation database's entities in creation order, as sqlite_master names their kind.
const std::vector<std::pair<QString, QString>> kExpectedEntities = {
    {"work_items", "table"},
    {"work_items_rank_idx", "index"},
    {"work_items_category_idx", "index"},
    {"work_items_assignee_idx", "index"},
    {"work_items_sprint_idx", "index"},
    {"work_items_parent_idx", "index"},
    {"work_items_release_idx", "index"},
    {"work_items_number_idx", "index"},
    {"work_items_initiative_idx", "index"},
    {"work_items_list_idx", "index"},
    {"projects", "table"},
    {"projects_channel_idx", "index"},
    {"project_keys", "table"},
    {"project_keys_key_idx", "index"},
    {"project_keys_project_idx", "index"},
    {"project_admins", "table"},
    {"project_admins_project_idx", "index"},
    {"project_types", "table"},
    {"project_types_project_idx", "index"},
    {"workflows", "table"},
    {"workflows_project_idx", "index"},
    {"workflow_statuses", "table"},
    {"workflow_statuses_workflow_idx", "index"},
    {"workflow_statuses_project_idx", "index"},
    {"workflow_transitions", "table"},
    {"workflow_transitions_workflow_idx", "index"},
    {"board_columns", "table"},
    {"board_columns_project_idx", "index"},
    {"custom_field_defs", "table"},
    {"custom_field_defs_project_idx", "index"},
    {"labels", "table"},
    {"labels_project_idx", "index"},
    {"work_item_links", "table"},
    {"work_item_links_from_idx", "index"},
    {"work_item_links_to_idx", "index"},
    {"work_item_watchers", "table"},
    {"work_item_watchers_item_idx", "index"},
    {"work_item_pages", "table"},
    {"work_item_pages_item_idx", "index"},
    {"work_item_pages_page_idx", "index"},
    {"work_item_aliases", "table"},
    {"work_item_aliases_number_idx", "index"},
    {"work_item_aliases_item_idx", "index"},
    {"sprints", "table"},
    {"sprints_project_idx", "index"},
    {"releases", "table"},
    {"releases_project_idx", "index"},
    {"initiatives", "table"},
    {"initiatives_rank_idx", "index"},
    {"saved_filters", "table"},
    {"saved_filters_project_idx", "index"},
    {"work_inbox", "table"},
    {"work_inbox_user_idx", "index"},
    {"project_user_settings", "table"},
    {"project_user_settings_project_idx", "index"},
    {"org_features", "table"},
    {"org_features_feature_idx", "index"},
    {"work_items_search", "table"},
    {"work_items_search_project_idx", "index"},
    {"work_search_buckets", "table"},
    {"work_items_fts", "table"},
    {"work_items_search_insert", "trigger"},
    {"work_items_search_update", "trigger"},
    {"work_items_search_delete", "trigger"},
    {"work_items_search_project_insert", "trigger"},
    {"work_items_search_project_update", "trigger"},
    {"work_items_fts_insert", "trigger"},
    {"work_items_fts_delete", "trigger"},
    {"work_items_fts_update", "trigger"},
    {"work_item_types", "table"},
    {"work_drafts", "table"},
    {"work_scope_state", "table"},
    {"messages", "table"},
    {"messages_history_idx", "index"},
    {"messages_thread_idx", "index"},
    {"messages_created_idx", "index"},
    {"messages_meeting_idx", "index"},
    {"messages_broadcast_of_idx", "index"},
    {"messages_unsynced_idx", "index"},
    {"messages_file_idx", "index"},
    {"messages_card_idx", "index"},
    {"messages_system_idx", "index"},
    {"thread_state", "table"},
    {"thread_state_conversation_idx", "index"},
    {"reactions", "table"},
    {"reactions_message_idx", "index"},
    {"reactions_conversation_idx", "index"},
    {"message_pins", "table"},
    {"message_pins_conversation_idx", "index"},
    {"conversation_members", "table"},
    {"conversation_members_user_idx", "index"},
    {"conversation_state", "table"},
    {"conversation_state_state_idx", "index"},
    {"members", "table"},
    {"members_member_idx", "index"},
    {"files", "table"},
    {"files_conversation_idx", "index"},
    {"pages", "table"},
    {"pages_tree_idx", "index"},
    {"schedules", "table"},
    {"schedules_user_idx", "index"},
    {"holidays", "table"},
    {"holidays_dates_idx", "index"},
    {"outbox", "table"},
    {"outbox_state_idx", "index"},
    {"outbox_entity_idx", "index"},
    {"outbox_conversation_idx", "index"},
    {"messages_search", "table"},
    {"messages_search_conversation_idx", "index"},
    {"messages_fts", "table"},
    {"messages_search_insert", "trigger"},
    {"messages_search_update", "trigger"},
    {"messages_search_delete", "trigger"},
    {"messages_fts_insert", "trigger"},
    {"messages_fts_delete", "trigger"},
    {"messages_fts_update", "trigger"},
    {"pages_search", "table"},
    {"pages_fts", "table"},
    {"pages_search_insert", "trigger"},
    {"pages_search_update", "trigger"},
    {"pages_search_delete", "trigger"},
    {"pages_fts_insert", "trigger"},
    {"pages_fts_delete", "trigger"},
    {"pages_fts_update", "trigger"},
    {"org", "table"},
    {"conversations", "table"},
    {"card_responses", "table"},
    {"sync_state", "table"},
    {"scope_state", "table"},
    {"outbox_blobs", "table"},
    {"drafts", "table"},
    {"edit_drafts", "table"},
    {"page_drafts", "table"},
    {"recent_searches", "table"},
    {"apps", "table"},
    {"app_installations", "table"},
    {"app_channel_members", "table"},
    {"app_reactions", "table"},
    {"feedback_orgs", "table"},
    {"feedback_items", "table"},
    {"custom_emoji", "table"},
};

// Objects SQLite makes by itself: automatic indexes, the AUTOINCREMENT sequence and the
// FTS5 shadow tables.
bool madeBySqlite(const QString &name) {
    // SQLite reserves this prefix for its own objects, so no entity of the schema can be hidden by
    // the check.
    if (name.startsWith(QLatin1String("sqlite_"))) {
        return true;
    }
    // Full names are compared, not just the beginning, because the schema's own triggers share it:
    // "messages_fts_data" is a shadow table and is skipped, while "messages_fts_insert" is a
    // trigger that has to stay in the comparison.
    for (const char *fts : {"messages_fts_", "pages_fts_", "work_items_fts_"}) {
        for (const char *shadow : {"data", "idx", "docsize", "config", "content"}) {
            if (name == QLatin1String(fts) + QLatin1String(shadow)) {
                return true;
            }
        }
    }
    return false;
}

using OrgSchemaTest = OrgDbTest;

// In a new database sqlite_master gets a row with a higher rowid for each object created, so
// sorting by rowid gives the order of creation. The order matters because an index or trigger can
// only be created after its table.
TEST_F(OrgSchemaTest, NewDatabaseHoldsEveryEntityInCreationOrder) {
    const SqlResultSet master = select(QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY rowid"));
    std::vector<std::pair<QString, QString>> found;
    for (const auto &row : master.rows) {
        const QString name = std::get<QString>(row[1]);
        if (!madeBySqlite(name)) {
            // The query gives the type first and the name second; the pair is turned round to
            // match the expected list.
            found.emplace_back(name, std::get<QString>(row[0]));
        }
    }
    // An assertion, so that a wrong count ends the test before the lists are compared by position.
    // With one entity too many, each pair after it would be reported as a mismatch.
    ASSERT_EQ(found.size(), 141u);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].first, kExpectedEntities[i].first) << "position " << i + 1;
        EXPECT_EQ(found[i].second, kExpectedEntities[i].second) << found[i].first.toStdString();
    }
}

// Compares the class's own entity list with the expected one, then checks for each index and
// trigger that the statement held in the code is the one the database was built with. Tables take
// part in the name check only.
TEST_F(OrgSchemaTest, EntityListMatchesTheDatabaseAndRunsStatementsAsStored) {
    const std::vector<const SchemaEntity *> entities = db->allSchemaEntities();
    // The loop uses one index for both lists, so they have to be equally long before it starts.
    ASSERT_EQ(entities.size(), kExpectedEntities.size());
    int indexes = 0;
    int triggers = 0;
    for (size_t i = 0; i < entities.size(); ++i) {
        EXPECT_EQ(entities[i]->entityName(), kExpectedEntities[i].first) << "position " << i + 1;
        const EntityKind kind = entities[i]->entityKind();
        if (kind != EntityKind::index && kind != EntityKind::trigger) {
            continue;
        }
        (kind == EntityKind::index ? indexes : triggers) += 1;
        // A plain CREATE fails if the object already exists, where IF NOT EXISTS would silently
        // keep an older definition. SQLite also leaves those words out of the text it stores, so
        // the comparison below would no longer hold.
        EXPECT_FALSE(entities[i]->createStatement().contains(QLatin1String("IF NOT EXISTS")));
        // SQLite keeps the text of an index or trigger as it was run.
        const SqlValue stored = scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"),
                                       {entities[i]->entityName()});
        // The texts are compared character by character: a change in spacing alone makes a
        // database built earlier differ from the code.
        EXPECT_EQ(std::get<QString>(stored), entities[i]->createStatement());
    }
    // These counts and the 61 tables of the next test add up to the 141 entities: 60 + 20 + 61.
    EXPECT_EQ(indexes, 60);
    EXPECT_EQ(triggers, 20);
}

// Full-text tables count as tables here, just as sqlite_master gives them the type "table". The
// order is checked at its two ends only; the entity list test covers what lies between.
TEST_F(OrgSchemaTest, AllTablesListsTablesAndFullTextTablesInOrder) {
    const std::vector<const GeneratedTable *> tables = db->allTables();
    ASSERT_EQ(tables.size(), 61u);
    EXPECT_EQ(tables.front()->actualTableName(), QLatin1String("work_items"));
    EXPECT_EQ(tables.back()->actualTableName(), QLatin1String("custom_emoji"));
    // Collected as a set because the loop below asks only whether a table is there. It looks for
    // the three search tables and their full-text partners by name.
    QSet<QString> names;
    for (const GeneratedTable *table : tables) {
        names.insert(table->actualTableName());
    }
    for (const char *name : {"work_items_search", "work_items_fts", "messages_search", "messages_fts", "pages_search",
                             "pages_fts"}) {
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
    }
}

// Descending and partial key forms are easy to lose when statements are edited.
TEST_F(OrgSchemaTest, IndexKeyFormsAreAsDeclared) {
    // An index name with the exact statement that sqlite_master has to hold for it.
    struct Case {
        const char *index;
        const char *sql;
    };
    const Case cases[] = {
        {"messages_history_idx",
         "CREATE INDEX messages_history_idx ON messages (conversation_id, parent_id, created_at DESC, id DESC)"},
        {"messages_thread_idx",
         "CREATE INDEX messages_thread_idx ON messages (parent_id, created_at, id) WHERE parent_id IS NOT NULL"},
        {"messages_meeting_idx", "CREATE INDEX messages_meeting_idx ON messages (conversation_id) WHERE kind = 'meeting'"},
        {"messages_broadcast_of_idx",
         "CREATE INDEX messages_broadcast_of_idx ON messages (broadcast_of_id) WHERE broadcast_of_id IS NOT NULL"},
        {"messages_unsynced_idx",
         "CREATE INDEX messages_unsynced_idx ON messages (id) WHERE local_state <> 'synced'"},
        {"message_pins_conversation_idx",
         "CREATE INDEX message_pins_conversation_idx ON message_pins (conversation_id, pinned_at DESC)"},
        {"work_inbox_user_idx", "CREATE INDEX work_inbox_user_idx ON work_inbox (user_id, created_at DESC)"},
        {"project_keys_key_idx", "CREATE INDEX project_keys_key_idx ON project_keys (\"key\")"},
    };
    // The full text is compared, so a lost DESC, a dropped WHERE or an unquoted "key" column fails
    // here, even though the index would still exist under its name and the count would be right.
    for (const Case &c : cases) {
        EXPECT_EQ(std::get<QString>(scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"),
                                           {QString::fromUtf8(c.index)})),
                  QString::fromUtf8(c.sql));
    }
    // Newest first within a conversation: the index itself is stored descending.
    const SqlResultSet info = select(QStringLiteral("SELECT name, \"desc\" FROM pragma_index_xinfo('messages_history_idx') "
                                                    "WHERE key = 1 ORDER BY seqno"));
    ASSERT_EQ(info.rows.size(), 4u);
    // Rows 2 and 3 are created_at and id. Both have to be descending, as the id settles the order
    // of messages with the same time; with mixed directions, reading newest first by both columns
    // would need an extra sort.
    EXPECT_EQ(std::get<qint64>(info.rows[2][1]), 1);
    EXPECT_EQ(std::get<qint64>(info.rows[3][1]), 1);
}

}  // namespace
}  // namespace vantery::local_db
