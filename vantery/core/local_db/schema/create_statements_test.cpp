// The CREATE statements of every table, written out by hand from the schema's rules.
#include "vantery/core/local_db/schema/apps_tables.h"
#include "vantery/core/local_db/schema/file_cache_tables.h"
#include "vantery/core/local_db/schema/outbox_tables.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/schedules_tables.h"
#include "vantery/core/local_db/schema/search_tables.h"
#include "vantery/core/local_db/schema/sync_state_tables.h"
#include "vantery/core/local_db/schema/user_database_tables.h"

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

// The three columns that open each mirrored table. The text ends in a comma and a space, so
// whatever follows must start directly with a column definition.
constexpr const char *kMirror =
    R"("server_updated_at" INTEGER NULL, "local_state" TEXT NOT NULL DEFAULT 'synced', "fetched_at" INTEGER NULL, )";

// Puts the shared columns between the opening of the statement and the table's own part. The rest
// must bring the remaining columns, the table constraints and the closing parenthesis with its
// semicolon. The table name is filled in before the other pieces are appended, so a percent sign
// in them could not be taken for a placeholder. For "apps" the result starts with CREATE TABLE IF
// NOT EXISTS "apps" ("server_updated_at" INTEGER NULL.
QString mirrored(const char *table, const char *rest) {
    return QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (").arg(QLatin1String(table)) + QLatin1String(kMirror) +
           QString::fromUtf8(rest);
}

// One table's generated statement beside the handwritten one. Both texts are owned copies, because
// the table objects that produce them are temporaries, gone once the list is built. The name
// serves only to label a failure. The two statements have the same type, so swapping them would
// compile and merely turn the failure message round.
struct Golden {
    const char *name;
    QString actual;
    QString expected;
};

// Compares plain text, so a changed space, quote or column order fails as surely as a changed
// type. That strictness has a use: IF NOT EXISTS leaves a table that is already there untouched,
// so an altered statement takes effect only where the table is created anew, and tests on fresh
// databases alone would not show the difference from existing files.
TEST(CreateStatements, FollowTheDeclarationRulesCharacterForCharacter) {
    // The expected texts spell out these patterns. A flag column carries its default and then a
    // CHECK for 0 or 1; a single-row table pins its id to 1 with a CHECK written without a space.
    // An autoincrement key stands on its column and leaves no PRIMARY KEY clause at the end, where
    // other keys stand, followed by any table-level UNIQUE. The full-text tables name their
    // columns unquoted and read their content from the matching search table through its id.
    // Adjacent raw literals join without a separator, so each piece must carry its own trailing
    // comma and space.
    const std::vector<Golden> cases = {
        {"pages", $PagesTable().createStatement(),
         mirrored("pages",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NULL, "conversation_id" TEXT NOT NULL, "parent_id" TEXT NULL, )"
                  R"("title" TEXT NOT NULL DEFAULT '', "body" TEXT NULL, "position" INTEGER NOT NULL DEFAULT 0, )"
                  R"("version" INTEGER NOT NULL DEFAULT 1, "is_home" INTEGER NOT NULL DEFAULT 0 CHECK ("is_home" IN (0, 1)), )"
                  R"("created_by" TEXT NULL, "updated_by" TEXT NULL, "updated_via_agent" TEXT NULL, )"
                  R"("created_at" INTEGER NULL, "updated_at" INTEGER NULL, "last_opened_at" INTEGER NULL, PRIMARY KEY ("id"));)")},
        {"page_drafts", $PageDraftsTable().createStatement(),
         QStringLiteral(
             R"(CREATE TABLE IF NOT EXISTS "page_drafts" ("page_id" TEXT NOT NULL, "conversation_id" TEXT NULL, )"
             R"("base_version" INTEGER NOT NULL, "base_title" TEXT NOT NULL, "base_body" TEXT NOT NULL, "title" TEXT NOT NULL, )"
             R"("body" TEXT NOT NULL, "needs_attention" INTEGER NOT NULL DEFAULT 0 CHECK ("needs_attention" IN (0, 1)), )"
             R"("attention_reason" TEXT NULL, "updated_at" INTEGER NOT NULL, PRIMARY KEY ("page_id"));)")},
        {"schedules", $SchedulesTable().createStatement(),
         mirrored("schedules",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NOT NULL, "user_id" TEXT NOT NULL, "weekdays" TEXT NOT NULL, )"
                  R"("start_time" TEXT NOT NULL, "end_time" TEXT NOT NULL, "time_zone" TEXT NOT NULL DEFAULT 'UTC', )"
                  R"("effective_from" TEXT NOT NULL, "effective_until" TEXT NULL, "note" TEXT NULL, )"
                  R"("created_at" INTEGER NULL, "updated_at" INTEGER NULL, PRIMARY KEY ("id"));)")},
        {"holidays", $HolidaysTable().createStatement(),
         mirrored("holidays",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NOT NULL, "user_id" TEXT NULL, "name" TEXT NOT NULL, )"
                  R"("starts_on" TEXT NOT NULL, "ends_on" TEXT NOT NULL, "created_by" TEXT NULL, )"
                  R"("created_at" INTEGER NULL, "updated_at" INTEGER NULL, PRIMARY KEY ("id"));)")},
        {"outbox", $OutboxEntriesTable().createStatement(),
         QStringLiteral(
             R"(CREATE TABLE IF NOT EXISTS "outbox" ("seq" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "op" TEXT NOT NULL, )"
             R"("entity_table" TEXT NOT NULL, "entity_id" TEXT NOT NULL, "conversation_id" TEXT NULL, "depends_on" INTEGER NULL, )"
             R"("payload" TEXT NOT NULL, "base" TEXT NULL, "state" TEXT NOT NULL DEFAULT 'queued', "attempts" INTEGER NOT NULL DEFAULT 0, )"
             R"("next_attempt_at" INTEGER NULL, "error_code" TEXT NULL, "progress" TEXT NULL, "created_at" INTEGER NOT NULL);)")},
        {"outbox_blobs", $OutboxBlobsTable().createStatement(),
         QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "outbox_blobs" ("seq" INTEGER NOT NULL, "chunk" INTEGER NOT NULL, )"
                        R"("bytes" BLOB NOT NULL, PRIMARY KEY ("seq", "chunk"));)")},
        {"exported_outbox", $ExportedOutboxTable().createStatement(),
         QStringLiteral(
             R"(CREATE TABLE IF NOT EXISTS "exported_outbox" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
             R"("org_id" TEXT NOT NULL, "exported_at" INTEGER NOT NULL, "seq" INTEGER NOT NULL, "op" TEXT NOT NULL, )"
             R"("entity_table" TEXT NOT NULL, "entity_id" TEXT NOT NULL, "conversation_id" TEXT NULL, "depends_on" INTEGER NULL, )"
             R"("payload" TEXT NOT NULL, "base" TEXT NULL, "state" TEXT NOT NULL, "attempts" INTEGER NOT NULL DEFAULT 0, )"
             R"("error_code" TEXT NULL, "progress" TEXT NULL, "created_at" INTEGER NOT NULL);)")},
        {"sync_state", $SyncStateTable().createStatement(),
         QStringLiteral(
             R"(CREATE TABLE IF NOT EXISTS "sync_state" ("id" INTEGER NOT NULL DEFAULT 1 CHECK("id" = 1), "cursor" TEXT NULL, )"
             R"("round_upto" TEXT NULL, "round_after" TEXT NULL, "last_pull_at" INTEGER NULL, "last_success_at" INTEGER NULL, )"
             R"("membership_confirmed_at" INTEGER NULL, "schema_version" INTEGER NULL, PRIMARY KEY ("id"));)")},
        {"recent_searches", $RecentSearchesTable().createStatement(),
         QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "recent_searches" ("query_key" TEXT NOT NULL, "query" TEXT NOT NULL, )"
                        R"("searched_at" INTEGER NOT NULL, PRIMARY KEY ("query_key"));)")},
        {"apps", $AppsTable().createStatement(),
         mirrored("apps",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NOT NULL, "name" TEXT NOT NULL DEFAULT '', "description" TEXT NULL, )"
                  R"("avatar_key" TEXT NULL, "created_by" TEXT NULL, "created_at" INTEGER NULL, "updated_at" INTEGER NULL, )"
                  R"("disabled_at" INTEGER NULL, "deleted_at" INTEGER NULL, "platform_kind" TEXT NULL, )"
                  R"("kind" TEXT NOT NULL DEFAULT 'bot', "mode" TEXT NULL, "owner_user_id" TEXT NULL, "directed_by" TEXT NULL, )"
                  R"(PRIMARY KEY ("id"));)")},
        {"app_installations", $AppInstallationsTable().createStatement(),
         mirrored("app_installations",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NOT NULL, "app_id" TEXT NOT NULL, "status" TEXT NOT NULL DEFAULT 'active', )"
                  R"("channel_policy" TEXT NOT NULL DEFAULT 'members', "scopes" TEXT NOT NULL DEFAULT '[]', )"
                  R"("installed_by" TEXT NULL, "installed_at" INTEGER NULL, "updated_at" INTEGER NULL, PRIMARY KEY ("id"));)")},
        {"app_channel_members", $AppChannelMembersTable().createStatement(),
         mirrored("app_channel_members",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NULL, "conversation_id" TEXT NOT NULL, "installation_id" TEXT NULL, )"
                  R"("app_id" TEXT NOT NULL, "added_by" TEXT NULL, "added_at" INTEGER NULL, PRIMARY KEY ("id"), )"
                  R"(UNIQUE ("conversation_id", "app_id"));)")},
        {"app_reactions", $AppReactionsTable().createStatement(),
         mirrored("app_reactions",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NULL, "conversation_id" TEXT NOT NULL, "message_id" TEXT NOT NULL, )"
                  R"("app_id" TEXT NOT NULL, "emoji" TEXT NOT NULL, "created_at" INTEGER NULL, "custom_emoji_id" TEXT NULL, )"
                  R"(PRIMARY KEY ("id"), UNIQUE ("message_id", "app_id", "emoji"));)")},
        {"feedback_orgs", $FeedbackOrgsTable().createStatement(),
         mirrored("feedback_orgs",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NOT NULL, "app_id" TEXT NULL, "installation_id" TEXT NULL, )"
                  R"("channel_id" TEXT NULL, "form_message_id" TEXT NULL, "label_slug" TEXT NULL, )"
                  R"("status" TEXT NOT NULL DEFAULT 'active', "status_at" INTEGER NULL, "status_by" TEXT NULL, )"
                  R"("installed_at" INTEGER NULL, "updated_at" INTEGER NULL, PRIMARY KEY ("id"), UNIQUE ("org_id"));)")},
        {"feedback_items", $FeedbackItemsTable().createStatement(),
         mirrored("feedback_items",
                  R"("id" TEXT NOT NULL, "org_id" TEXT NULL, "work_item_id" TEXT NOT NULL UNIQUE, "reporter_name" TEXT NULL, )"
                  R"("org_name" TEXT NOT NULL, "org_label" TEXT NOT NULL, "kind" TEXT NOT NULL, "severity" TEXT NOT NULL, )"
                  R"("device" TEXT NOT NULL DEFAULT '{}', "plus_ones" INTEGER NOT NULL DEFAULT 0, "state" TEXT NOT NULL DEFAULT 'open', )"
                  R"("created_at" INTEGER NULL, "updated_at" INTEGER NULL, PRIMARY KEY ("id"));)")},
        {"memberships", $MembershipsTable().createStatement(),
         QStringLiteral(
             R"(CREATE TABLE IF NOT EXISTS "memberships" ("org_id" TEXT NOT NULL, "name" TEXT NOT NULL DEFAULT '', )"
             R"("avatar_key" TEXT NULL, "theme_color" TEXT NULL, "role" TEXT NOT NULL DEFAULT 'guest', )"
             R"("sort_order" INTEGER NOT NULL DEFAULT 0, "last_opened_at" INTEGER NULL, "fetched_at" INTEGER NULL, )"
             R"("offline_max_days" INTEGER NULL, PRIMARY KEY ("org_id"));)")},
        {"device_settings", $DeviceSettingsTable().createStatement(),
         QStringLiteral(
             R"(CREATE TABLE IF NOT EXISTS "device_settings" ("id" INTEGER NOT NULL DEFAULT 1 CHECK("id" = 1), )"
             R"("history_days" INTEGER NULL, "keep_on_device" INTEGER NOT NULL DEFAULT 1 CHECK ("keep_on_device" IN (0, 1)), )"
             R"("total_cap_bytes" INTEGER NULL, "files_cap_bytes" INTEGER NULL, "updated_at" INTEGER NULL, PRIMARY KEY ("id"));)")},
        {"file_entries", $FileEntriesTable().createStatement(),
         QStringLiteral(
             R"(CREATE TABLE IF NOT EXISTS "file_entries" ("file_id" TEXT NOT NULL, "variant" TEXT NOT NULL, "size" INTEGER NOT NULL, )"
             R"("kind" TEXT NULL, "complete" INTEGER NOT NULL DEFAULT 0 CHECK ("complete" IN (0, 1)), )"
             R"("last_used_at" INTEGER NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("file_id", "variant"));)")},
        {"file_chunks", $FileChunksTable().createStatement(),
         QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "file_chunks" ("file_id" TEXT NOT NULL, "variant" TEXT NOT NULL, )"
                        R"("chunk" INTEGER NOT NULL, "bytes" BLOB NOT NULL, PRIMARY KEY ("file_id", "variant", "chunk"));)")},
        {"messages_search", MessagesSearch().createStatement(),
         QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "messages_search" ("id" INTEGER NOT NULL PRIMARY KEY, )"
                        R"("message_id" TEXT NOT NULL UNIQUE, "conversation_id" TEXT NOT NULL, "body" TEXT NOT NULL);)")},
        {"pages_search", PagesSearch().createStatement(),
         QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "pages_search" ("id" INTEGER NOT NULL PRIMARY KEY, )"
                        R"("page_id" TEXT NOT NULL UNIQUE, "conversation_id" TEXT NOT NULL, "title" TEXT NOT NULL, )"
                        R"("body" TEXT NOT NULL);)")},
        {"work_items_search", WorkItemsSearch().createStatement(),
         QStringLiteral(R"(CREATE TABLE IF NOT EXISTS "work_items_search" ("id" INTEGER NOT NULL PRIMARY KEY, )"
                        R"("item_id" TEXT NOT NULL UNIQUE, "project_id" TEXT NOT NULL, "title" TEXT NOT NULL, )"
                        R"("item_key" TEXT NOT NULL, "body" TEXT NOT NULL);)")},
        {"messages_fts", MessagesFts().createStatement(),
         QStringLiteral(R"(CREATE VIRTUAL TABLE IF NOT EXISTS "messages_fts" USING fts5(body, content = 'messages_search', )"
                        R"(content_rowid = 'id', tokenize = 'unicode61 remove_diacritics 2');)")},
        {"pages_fts", PagesFts().createStatement(),
         QStringLiteral(R"(CREATE VIRTUAL TABLE IF NOT EXISTS "pages_fts" USING fts5(title, body, content = 'pages_search', )"
                        R"(content_rowid = 'id', tokenize = 'unicode61 remove_diacritics 2');)")},
        {"work_items_fts", WorkItemsFts().createStatement(),
         QStringLiteral(R"(CREATE VIRTUAL TABLE IF NOT EXISTS "work_items_fts" USING fts5(title, item_key, body, )"
                        R"(content = 'work_items_search', content_rowid = 'id', tokenize = 'unicode61 remove_diacritics 2');)")},
    };
    // EXPECT_EQ does not stop the test, so one run reports each table that differs, under its
    // name.
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// Checks the metadata that the table objects report to other code, apart from the SQL text. A
// wrong key or column count here would not have to show in the CREATE statement, and the reverse.
TEST(CreateStatements, KeysAndColumnCountsMatchTheDeclarations) {
    // Expected metadata for one table. The table is held by reference, so it must outlive the
    // list; the key is a vector because the order of its columns is part of what is checked.
    struct Shape {
        const GeneratedTable &table;
        size_t columns;
        std::vector<QString> primaryKey;
        size_t uniqueKeys;
    };
    // Named locals, since Shape keeps only references: a temporary written inside the list would
    // be destroyed before the loop reads it. The six cover a mirrored table, an autoincrement key,
    // a three-column key, a table-level UNIQUE, a virtual table and a search table.
    const $PagesTable pages;
    const $OutboxEntriesTable outbox;
    const $FileChunksTable chunks;
    const $AppReactionsTable reactions;
    const PagesFts fts;
    const MessagesSearch search;
    // The column counts include the shared mirror columns: pages has 3 + 15 = 18 and app_reactions
    // 3 + 8 = 11. The last number counts table-level UNIQUE constraints only, so messages_search
    // has 0 although its message_id column is declared UNIQUE, while app_reactions has 1 for its
    // three-column constraint. The outbox key counts as a primary key even though it is declared
    // on the column itself.
    const std::vector<Shape> shapes = {
        {pages, 18, {"id"}, 0},
        {outbox, 14, {"seq"}, 0},
        {chunks, 4, {"file_id", "variant", "chunk"}, 0},
        {reactions, 11, {"id"}, 1},
        {fts, 2, {}, 0},
        {search, 4, {"id"}, 0},
    };
    for (const auto &s : shapes) {
        // The full-text table counts just its two indexed columns, title and body; its content and
        // tokenize options are not columns.
        EXPECT_EQ(s.table.columns().size(), s.columns) << s.table.actualTableName().toStdString();
        // Gathers names because primaryKey() hands out column objects, while the expectation is
        // plain text. For the full-text table the loop adds nothing, and the empty vector equals
        // the expected empty key.
        std::vector<QString> key;
        for (const auto &c : s.table.primaryKey()) {
            key.push_back(c.name());
        }
        // Vector equality checks order as well as membership: file_id, variant, chunk in another
        // order would fail. SQLite's index for such a key serves lookups by its leading columns,
        // so the order matters beyond this test.
        EXPECT_EQ(key, s.primaryKey) << s.table.actualTableName().toStdString();
        // Compares only the number of constraints; their columns are covered for app_reactions by
        // the statement text in the test above.
        EXPECT_EQ(s.table.uniqueKeys().size(), s.uniqueKeys) << s.table.actualTableName().toStdString();
    }
}

}  // namespace
}  // namespace vantery::local_db
