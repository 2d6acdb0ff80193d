/*
 * Runs the purge and the channel lookup of project rows against a test database. Rows are inserted
 * with plain SQL, the function is awaited, and the purge tests then read the surviving ids of a
 * table back as one sorted string. The rows differ in project, state or owner, so a wrong
 * condition in the purge shows up as a missing or extra id.
 */
#include "vantery/core/local_db/project_rows/project_rows.h"

#include <gtest/gtest.h>

#include "vantery/core/local_db/org_schema/org_test_db.h"

namespace vantery::sync {
namespace {

using test::await;

class ProjectRowsTest : public local_db::test_support::OrgDbTest {
protected:
    // The subquery sorts first so that group_concat joins in a fixed order, as in "w2,x1". The
    // aggregate returns one row even for an empty table, so front() is valid; its value is then
    // NULL, which becomes an empty string here.
    QString ids(const QString &table, const QString &column = QStringLiteral("id")) {
        const auto result =
            select(QStringLiteral("SELECT group_concat(%1) FROM (SELECT %1 FROM %2 ORDER BY %1)").arg(column, table));
        const auto &v = result.rows.front().front();
        return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString();
    }
};

TEST_F(ProjectRowsTest, PurgeDeletesSyncedRowsAndKeepsPendingAndFailedOnes) {
    exec(
        QStringLiteral("INSERT INTO projects (id, channel_id, local_state) VALUES ('p', 'c', 'synced'), "
                       "('q', 'c', 'pending')"));
    exec(
        QStringLiteral("INSERT INTO labels (id, project_id, local_state) VALUES ('l1', 'p', 'synced'), "
                       "('l2', 'p', 'pending'), ('l3', 'p', 'failed'), ('l4', 'other', 'synced')"));
    // w1 goes, w2 stays for its pending edit, and x1 stays because its project is not purged. The
    // watchers and drafts below hang off w1 and w2.
    exec(
        QStringLiteral("INSERT INTO work_items (id, project_id, local_state) VALUES ('w1', 'p', 'synced'), "
                       "('w2', 'p', 'pending'), ('x1', 'other', 'synced')"));
    exec(
        QStringLiteral("INSERT INTO work_item_watchers (id, work_item_id, user_id, local_state) VALUES "
                       "('a', 'w1', 'u', 'synced'), ('b', 'w2', 'u', 'synced'), ('c', 'w1', 'u', 'pending')"));
    exec(
        QStringLiteral("INSERT INTO work_drafts (item_id, base_version, description, updated_at) VALUES "
                       "('w1', 1, 'd', 1), ('w2', 1, 'd', 1)"));
    exec(
        QStringLiteral("INSERT INTO project_keys (id, kind, project_id, key, local_state) VALUES "
                       "('k1', 'project', 'p', 'AB', 'synced'), ('k2', 'project', 'p', 'CD', 'pending')"));
    // Only f1 meets both conditions: f2 is synced but not shared, f3 is shared but failed.
    exec(
        QStringLiteral("INSERT INTO saved_filters (id, project_id, shared, local_state) VALUES "
                       "('f1', 'p', 1, 'synced'), ('f2', 'p', 0, 'synced'), ('f3', 'p', 1, 'failed')"));
    exec(
        QStringLiteral("INSERT INTO work_scope_state (scope, loaded_at) VALUES ('project:p', 1), "
                       "('project-roots:p', 1), ('project:q', 1), ('org', 1)"));

    await(purgeProjectRows(*db, {QStringLiteral("p"), QStringLiteral("q")}));

    EXPECT_EQ(ids(QStringLiteral("projects")), "q");
    EXPECT_EQ(ids(QStringLiteral("labels")), "l2,l3,l4");
    EXPECT_EQ(ids(QStringLiteral("work_items")), "w2,x1");
    // Rows of the surviving item stay; the pending watcher of a gone item stays for its replay.
    EXPECT_EQ(ids(QStringLiteral("work_item_watchers")), "b,c");
    EXPECT_EQ(ids(QStringLiteral("work_drafts"), QStringLiteral("item_id")), "w2");
    EXPECT_EQ(ids(QStringLiteral("project_keys")), "k2");
    EXPECT_EQ(ids(QStringLiteral("saved_filters")), "f2,f3");
    // The row of q survives as pending, yet its scope mark goes, so q no longer counts as loaded.
    EXPECT_EQ(ids(QStringLiteral("work_scope_state"), QStringLiteral("scope")), "org");
}

TEST_F(ProjectRowsTest, LinksIntoAnotherProjectStayUntilBothEndsAreGone) {
    exec(QStringLiteral("INSERT INTO projects (id, channel_id) VALUES ('p', 'c'), ('r', 'c')"));
    // local_state is left out, so the purge can remove these rows only because the column defaults
    // to 'synced'.
    exec(QStringLiteral("INSERT INTO work_items (id, project_id) VALUES ('w1', 'p'), ('w2', 'p'), ('x1', 'r')"));
    exec(
        QStringLiteral("INSERT INTO work_item_links (id, from_item_id, to_item_id, kind) VALUES "
                       "('inside', 'w1', 'w2', 'blocks'), ('across', 'w1', 'x1', 'blocks')"));
    await(purgeProjectRows(*db, {QStringLiteral("p")}));
    EXPECT_EQ(ids(QStringLiteral("work_item_links")), "across");
    // w1 is already gone, so the link is found through its other end, x1. Once x1 is deleted too,
    // both ends are missing and the link goes.
    await(purgeProjectRows(*db, {QStringLiteral("r")}));
    EXPECT_EQ(ids(QStringLiteral("work_item_links")), "");
    // An empty list returns before a transaction is opened.
    await(purgeProjectRows(*db, {}));
}

TEST_F(ProjectRowsTest, ChannelProjectsAreFoundByChannel) {
    exec(QStringLiteral("INSERT INTO projects (id, channel_id) VALUES ('p', 'c'), ('q', 'c'), ('r', 'd')"));
    QStringList found = await(projectIdsOfChannel(*db, QStringLiteral("c")));
    // The query has no ORDER BY, so the ids are sorted before comparing.
    found.sort();
    EXPECT_EQ(found, (QStringList{"p", "q"}));
    EXPECT_EQ(projectScopeKey(QStringLiteral("p")), "project:p");
    EXPECT_EQ(projectRootsScopeKey(QStringLiteral("p")), "project-roots:p");
}

}  // namespace
}  // namespace vantery::sync
