// The store's migration: creating, checking and rebuilding the three database classes.
#include "vantery/core/local_db/migrations/local_migration.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/support/query_plan.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/outbox_export.h"
#include "vantery/core/local_db/migrations/migration_test_support.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"

namespace vantery::local_db {
namespace {

using migration_test::DatabasePair;
using test::await;

// The query must give at least one row. A null or a text reads as -1, so a comparison with an
// expected count fails instead of throwing.
qint64 scalar(GeneratedDatabase &db, const QString &sql) {
    const SqlResultSet rs = await(db.customSelect(sql));
    const SqlValue &v = rs.rows.at(0).at(0);
    return std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : -1;
}

// Reads the first column only and writes integers as text, so seqs and names can be compared
// alike. Any other type, null included, makes `std::get` throw; queries that join nullable columns
// therefore wrap them in `coalesce`.
QStringList texts(GeneratedDatabase &db, const QString &sql) {
    QStringList out;
    for (const auto &row : await(db.customSelect(sql)).rows) {
        out << (std::holds_alternative<QString>(row[0]) ? std::get<QString>(row[0])
                                                        : QString::number(std::get<qint64>(row[0])));
    }
    return out;
}

// A failing statement is recorded as a test failure together with its SQL, and the test goes on.
void exec(GeneratedDatabase &db, const QString &sql) {
    try {
        await(db.customStatement(sql));
    } catch (const SqliteException &e) {
        ADD_FAILURE() << e.message.toStdString() << " in " << sql.toStdString();
    }
}

// Records every statement a migration runs, on a real executor underneath.
class RecordingExecutor final : public QueryExecutor {
public:
    // Keeps only a reference: the wrapped executor must outlive the recorder.
    explicit RecordingExecutor(QueryExecutor &inner) : _inner(inner) {}
    QCoro::Task<bool> ensureOpen(QueryExecutorUser &user) override { return _inner.ensureOpen(user); }
    QCoro::Task<SqlResultSet> runSelect(const QString &sql, const SqlArgs &args) override {
        statements << sql;
        return _inner.runSelect(sql, args);
    }
    QCoro::Task<qint64> runInsert(const QString &sql, const SqlArgs &args) override {
        statements << sql;
        return _inner.runInsert(sql, args);
    }
    QCoro::Task<int> runUpdate(const QString &sql, const SqlArgs &args) override {
        statements << sql;
        return _inner.runUpdate(sql, args);
    }
    QCoro::Task<int> runDelete(const QString &sql, const SqlArgs &args) override {
        statements << sql;
        return _inner.runDelete(sql, args);
    }
    QCoro::Task<void> runCustom(const QString &sql, const SqlArgs &args) override {
        statements << sql;
        return _inner.runCustom(sql, args);
    }
    QCoro::Task<void> runBatched(const BatchedStatements &batch) override {
        // The statements of a batch join the list one by one, in the batch's own order.
        statements << batch.statements;
        return _inner.runBatched(batch);
    }
    // Hands out the inner executor's transaction, so what runs inside it is not recorded. The
    // "BEGIN" entry is still enough to show that a transaction was started.
    std::shared_ptr<TransactionExecutor> beginTransaction() override {
        statements << QStringLiteral("BEGIN");
        return _inner.beginTransaction();
    }
    // Also recorded as "BEGIN", and opened as an ordinary transaction of the inner executor.
    std::shared_ptr<TransactionExecutor> beginExclusive() override { return beginTransaction(); }
    QCoro::Task<void> close() override { return _inner.close(); }

    QStringList statements;

private:
    QueryExecutor &_inner;
};

// Each test gets its own temporary directory, and every open within a test uses the same files in
// it. Closing a pair and opening another therefore acts like a restart of the program on existing
// databases.
class MigrationTest : public ::testing::Test {
protected:
    DatabasePair open() {
        DatabasePair pair = migration_test::databasesIn(dir.path());
        try {
            await(migration_test::openBoth(pair));
        } catch (const SqliteException &e) {
            ADD_FAILURE() << "the open failed: " << e.message.toStdString();
            // Thrown on after the failure is noted, so that the test ends here and does not work
            // on databases that are not open.
            throw;
        }
        return pair;
    }
    void close(DatabasePair &pair) { await(migration_test::closeBoth(pair)); }

    // An organisation database holding queued writes (seq 1 to 5, of which 4 and 5 were
    // sent and deleted), chunks of entry 2, and one draft of each kind, closed again.
    void makeOrgWithQueuedWrites() {
        // The insert names no seq, so the database numbers the five rows 1 to 5.
        DatabasePair pair = open();
        exec(*pair.org,
             QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, state, created_at) VALUES "
                            "('insert', 'messages', 'm1', '{\"a\":1}', 'queued', 101), "
                            "('insert', 'messages', 'm2', '{\"a\":2}', 'failed', 102), "
                            "('update', 'messages', 'm3', '{}', 'queued', 103), "
                            "('delete', 'messages', 'm4', '{}', 'queued', 104), "
                            "('delete', 'messages', 'm5', '{}', 'queued', 105)"));
        // Leaves 3 as the highest seq in the table while the counter has already reached 5. A
        // rebuild that took its counter from the remaining rows would give out 4 again.
        exec(*pair.org, QStringLiteral("DELETE FROM outbox WHERE seq >= 4"));
        // Two chunks for one entry, so a test can tell whether the chunks follow their entry or
        // are dropped with it.
        exec(*pair.org,
             QStringLiteral("INSERT INTO outbox_blobs (seq, chunk, bytes) VALUES (2, 0, x'01'), (2, 1, x'02')"));
        exec(*pair.org,
             QStringLiteral("INSERT INTO drafts (conversation_id, body, updated_at) VALUES ('c1', 'hello', 1)"));
        exec(*pair.org, QStringLiteral("INSERT INTO page_drafts (page_id, base_version, base_title, base_body, title, "
                                       "body, updated_at) VALUES ('p1', 1, 't', 'b', 't2', 'b2', 1)"));
        exec(*pair.org, QStringLiteral("INSERT INTO work_drafts (item_id, base_version, description, updated_at) "
                                       "VALUES ('w1', 1, 'd', 1)"));
        exec(*pair.org, QStringLiteral("INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES ('c2', "
                                       "'r', 'x', 2)"));
        close(pair);
    }

    // Opens with an export that fails: the open fails.
    void openWithFailingExport() {
        DatabasePair pair = migration_test::databasesIn(dir.path());
        // The hook has to be set before the open, because the migration, and with it the export,
        // runs during the open.
        pair.orgHooks->beforeExport = [](const SqlResultSet &) { throw std::runtime_error("no room"); };
        // The exception of the export must come out of the open with its own type, not swallowed
        // or replaced.
        EXPECT_THROW(await(migration_test::openBoth(pair)), std::runtime_error);
        close(pair);
    }

    // A value read from a file of the directory as it is, without migrating it.
    qint64 stored(const char *file, const QString &sql) {
        // `UserDatabase` serves only as a means to run SQL here; its tables are not used, so the
        // file may just as well be the organisation's.
        auto raw = std::make_shared<UserDatabase>(migration_test::encryptedExecutor(dir.filePath(file)));
        // A strategy that does nothing replaces the migration. With the real one, opening the file
        // would itself rebuild it and hide the state to be read.
        raw->setMigrationStrategy([](QueryExecutor &, GeneratedDatabase &) -> QCoro::Task<void> { co_return; });
        const qint64 value = scalar(*raw, sql);
        // Closed before returning, so that the next open does not share the file with this
        // connection.
        await(raw->executor().close());
        return value;
    }

    QTemporaryDir dir;
};

// Creating a file is not a rebuild: it ends with the right hash and version, and the hooks hear
// nothing.
TEST_F(MigrationTest, NewFilesGetTheirHashAndVersionWithoutAReset) {
    DatabasePair pair = open();
    // The pair holds only the user and organisation databases, so the third class is opened here
    // with hooks of its own.
    auto files = std::make_shared<FilesDatabase>(migration_test::encryptedExecutor(dir.filePath("files.db")));
    auto filesHooks = std::make_shared<migration_test::RecordingHooks>();
    files->setMigrationStrategy(localMigrationStrategy(filesHooks));
    await(files->ensureOpen());

    // Each entry is a database, its expected hash and its expected version.
    const std::vector<std::tuple<GeneratedDatabase *, qint64, qint64>> cases{
        {pair.user.get(), 729052263, 1}, {pair.org.get(), OrgDatabase::kSchemaHash, OrgDatabase::kSchemaVersion}, {files.get(), 370457173, 1}};
    for (const auto &[db, hash, version] : cases) {
        EXPECT_EQ(scalar(*db, QStringLiteral("PRAGMA application_id")), hash);
        EXPECT_EQ(scalar(*db, QStringLiteral("PRAGMA user_version")), version);
        EXPECT_EQ(await(readSchemaHash(db->executor())), quint32(hash));
    }
    // Shows that creation goes beyond the tables: the organisation's triggers exist as well.
    EXPECT_GT(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'")), 0);
    EXPECT_TRUE(pair.orgHooks->rebuilds.empty());
    EXPECT_TRUE(pair.userHooks->rebuilds.empty());
    EXPECT_TRUE(filesHooks->rebuilds.empty());
    await(files->executor().close());
    close(pair);
}

// This is the path of every ordinary start, so it must stay at two reads.
TEST_F(MigrationTest, AMatchingFileOnlyHasItsVersionAndHashRead) {
    DatabasePair pair = open();
    // The database is already open and up to date. Calling the strategy a second time by hand,
    // with the recorder as its executor, shows exactly what it runs on such a file.
    RecordingExecutor recorder(pair.org->executor());
    auto hooks = std::make_shared<migration_test::RecordingHooks>();
    auto strategy = localMigrationStrategy(hooks);
    await(strategy(recorder, *pair.org));
    // The whole list is compared, so one more read, a write or a "BEGIN" would fail the test. The
    // order counts too: version first, then hash.
    EXPECT_EQ(recorder.statements, (QStringList{"PRAGMA user_version", "PRAGMA application_id"}));
    EXPECT_TRUE(hooks->rebuilds.empty());
    close(pair);
}

// The rebuild at an unchanged version: kept tables are carried across, all other content goes, and
// the outbox counter does not fall back.
TEST_F(MigrationTest, AChangedHashRebuildsKeepingDraftsAndQueuedWrites) {
    makeOrgWithQueuedWrites();
    {
        DatabasePair pair = open();
        // `messages` is not among the kept tables, so this row must be gone after the rebuild.
        exec(*pair.org, QStringLiteral("INSERT INTO messages (id, conversation_id, created_at) VALUES ('m', 'c', 1)"));
        // Neither object belongs to the schema. The rebuild has to remove what it finds in the
        // file, not just the tables it knows.
        exec(*pair.org, QStringLiteral("CREATE TABLE left_by_older_build (x); CREATE VIEW old_view AS SELECT 1"));
        // 0 is also what a file reads as when no hash was ever written. As the version is the
        // current one, the cause is `schemaChanged`.
        exec(*pair.org, QStringLiteral("PRAGMA application_id = 0"));
        close(pair);
    }
    DatabasePair pair = open();
    EXPECT_EQ(pair.orgHooks->rebuilds, std::vector<LocalDbRebuild>{LocalDbRebuild::schemaChanged});
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("PRAGMA application_id")), OrgDatabase::kSchemaHash);
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("PRAGMA user_version")), OrgDatabase::kSchemaVersion);
    // The outbox still has its current form, so the rows are copied with their seqs unchanged.
    // Entry 2 keeps its number, and its two chunks still belong to it.
    EXPECT_EQ(texts(*pair.org, QStringLiteral("SELECT seq FROM outbox ORDER BY seq")), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM outbox_blobs WHERE seq = 2")), 2);
    EXPECT_EQ(texts(*pair.org, QStringLiteral("SELECT conversation_id FROM drafts ORDER BY 1")),
              (QStringList{"c1", "c2"}));
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM page_drafts")), 1);
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM work_drafts")), 1);
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM messages")), 0);
    // Looks for the two foreign objects and also for any leftover whose name starts with
    // `vty_keep_`.
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN "
                                               "('left_by_older_build', 'old_view') OR name LIKE 'vty_keep_%'")),
              0);
    // The indexes and triggers are back (the search triggers fire on a new message).
    exec(*pair.org, QStringLiteral("INSERT INTO messages (id, conversation_id, body, created_at) VALUES ('n', 'c', "
                                   "'findable', 2)"));
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                                               "'outbox_state_idx'")),
              1);
    // The counter goes on above the deleted entries 4 and 5.
    exec(*pair.org, QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) VALUES "
                                   "('insert', 'messages', 'm6', '{}', 106)"));
    // The counter stood at 5, so the new entry gets 6. Had it started again from the copied rows,
    // whose highest seq is 3, it would have given 4, a number already used for a write that was
    // sent.
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT max(seq) FROM outbox")), 6);
    // Rows that the new outbox can take must not be exported as well, or they would be stored
    // twice.
    EXPECT_EQ(scalar(*pair.user, QStringLiteral("SELECT count(*) FROM exported_outbox")), 0);
    close(pair);

    // Reopened with its hash in place: nothing more happens.
    DatabasePair again = open();
    // The first open must have stored the new hash; otherwise each start would rebuild the file
    // again.
    EXPECT_TRUE(again.orgHooks->rebuilds.empty());
    close(again);
}

// An older file is upgraded in place only if both its version and its hash match a known starting
// point. With a known version but another hash it is rebuilt, and its messages and work items are
// lost.
TEST_F(MigrationTest, AnOlderFileGetsItsMissingIndexesAndColumnsInPlaceKeepingItsRows) {
    // (stamp of the file: version, hash; the indexes a file of that version lacks; whether it is
    // upgraded in place). Every file before version 4 lacks the messages' service time, every
    // file before version 5 their cards' sizes, and every older file the indexes of the cards and
    // of the system lines.
    const QStringList latest{QStringLiteral("messages_card_idx"), QStringLiteral("messages_system_idx")};
    const QStringList both =
        QStringList{QStringLiteral("messages_unsynced_idx"), QStringLiteral("work_items_list_idx")} + latest;
    const QStringList list = QStringList{QStringLiteral("work_items_list_idx")} + latest;
    // Each version comes twice, with the hash the upgrade knows and with that number plus one. The
    // pairs differ in nothing else, so the hash alone decides between upgrade and rebuild.
    const std::vector<std::tuple<int, qint64, QStringList, bool>> cases{
        {1, 780433390, both, true},
        {1, 780433391, both, false},  // not the schema the upgrade starts from
        {2, 12171413, list, true},
        {2, 12171414, list, false},
        {3, 583190259, latest, true},
        {3, 583190260, latest, false},
        {4, 914307662, latest, true},
        {4, 914307663, latest, false},
        {5, 402719158, latest, true},
        {5, 402719159, latest, false},
    };
    // Joins the column names into one string, so that a comparison covers their order as well as
    // their presence.
    const QString columns = QStringLiteral("SELECT group_concat(name) FROM pragma_table_info('messages')");
    QString currentColumns;
    {
        DatabasePair pair = open();
        currentColumns = texts(*pair.org, columns).value(0);
        close(pair);
    }
    // SQLite's `ADD COLUMN` puts a new column at the end. An upgraded table can match a new one
    // only while these two columns come last and in this order.
    ASSERT_TRUE(currentColumns.endsWith(QStringLiteral(",service_created_at,card_bytes")));
    for (const auto &[version, hash, missing, upgraded] : cases) {
        SCOPED_TRACE(hash);
        // The write-ahead log and its shared memory file go with the database. Left behind, they
        // would belong to a file that no longer exists while a new one is created under the same
        // name.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            QFile::remove(dir.filePath(QStringLiteral("org.db") + QLatin1String(suffix)));
        }
        {
            // Starts from a new file in the current form and takes away what the older version
            // lacked. For version 3 that is the two newest indexes and both columns, for version 4
            // the same indexes and `card_bytes`, for version 5 only the indexes.
            DatabasePair pair = open();
            exec(*pair.org,
                 QStringLiteral("INSERT INTO messages (id, conversation_id, created_at) VALUES ('m', 'c', 1)"));
            // `w2` is inserted before `w1` although its rank comes later, so a list in insertion
            // order would be noticed. `w3` belongs to another project and must not show up in the
            // list of 'p'.
            exec(*pair.org, QStringLiteral("INSERT INTO work_items (id, project_id, title, rank, label_ids) VALUES "
                                           "('w2', 'p', 'Second', 'b', '[\"l\"]'), ('w1', 'p', 'First', 'a', '[]'), "
                                           "('w3', 'q', 'Other', 'a', '[]')"));
            // The indexes go before the columns; SQLite refuses to drop a column that an index
            // still uses.
            for (const QString &index : missing) {
                exec(*pair.org, QStringLiteral("DROP INDEX ") + index);
            }
            if (version < 5) exec(*pair.org, QStringLiteral("ALTER TABLE messages DROP COLUMN card_bytes"));
            if (version < 4) exec(*pair.org, QStringLiteral("ALTER TABLE messages DROP COLUMN service_created_at"));
            // The old stamp is written last, once this open has done its own check, so it takes
            // effect at the next open.
            exec(*pair.org,
                 QStringLiteral("PRAGMA user_version = %1; PRAGMA application_id = %2").arg(version).arg(hash));
            close(pair);
        }
        DatabasePair pair = open();
        // An upgrade in place announces no rebuild; the other cases must announce one.
        EXPECT_EQ(pair.orgHooks->rebuilds.empty(), upgraded);
        EXPECT_EQ(scalar(*pair.org, QStringLiteral("PRAGMA user_version")), OrgDatabase::kSchemaVersion);
        EXPECT_EQ(scalar(*pair.org, QStringLiteral("PRAGMA application_id")), OrgDatabase::kSchemaHash);
        EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM messages")), upgraded ? 1 : 0);
        // The kept message reads with no service time and no card size of its own, and the table
        // reads as a new one.
        EXPECT_EQ(texts(*pair.org, columns).value(0), currentColumns);
        EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM messages WHERE id = 'm' AND created_at = 1 "
                                                   "AND service_created_at IS NULL AND card_bytes IS NULL")),
                  upgraded ? 1 : 0);
        // SQLite keeps the text an index was created with. Comparing it with the class's own
        // statement shows that the upgrade makes the same index as a new file has, not just one of
        // the same name.
        EXPECT_EQ(
            texts(*pair.org, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'messages_unsynced_idx'")),
            QStringList{pair.org->messagesUnsyncedIdx().createStatement()});
        EXPECT_EQ(texts(*pair.org, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'work_items_list_idx'")),
                  QStringList{pair.org->workItemsListIdx().createStatement()});
        // Sorted by name, so the card index comes before the system index, as in the expected
        // list.
        EXPECT_EQ(texts(*pair.org, QStringLiteral("SELECT sql FROM sqlite_master WHERE name IN ('messages_card_idx', "
                                                  "'messages_system_idx') ORDER BY name")),
                  (QStringList{pair.org->messagesCardIdx().createStatement(),
                               pair.org->messagesSystemIdx().createStatement()}));
        // The kept items read the same through the new index, and a project's list is read
        // from the index alone.
        const QString project =
            QStringLiteral("SELECT id || ':' || title || ':' || label_ids FROM work_items WHERE project_id = 'p' "
                           "ORDER BY rank, id");
        // 'a' sorts before 'b', so `w1` comes first. After a rebuild the list is empty, because
        // work items are not kept.
        EXPECT_EQ(texts(*pair.org, project),
                  upgraded ? (QStringList{"w1:First:[]", "w2:Second:[\"l\"]"}) : QStringList());
        // A covering index holds every column the query reads. If the query gained a column that
        // the index lacks, the plan would no longer contain these words and the check would fail.
        const QStringList plan = test::queryPlan(*pair.org, project);
        EXPECT_TRUE(plan.join(QLatin1Char('\n')).contains(QStringLiteral("COVERING INDEX work_items_list_idx")))
            << plan.join(QLatin1Char('\n')).toStdString();
        close(pair);
    }
}

// The files database keeps none of its entries: a changed hash leaves it empty.
TEST_F(MigrationTest, FilesDatabaseRebuildEmptiesIt) {
    const QString file = dir.filePath("files.db");
    // Both opens report to the same hooks. The single entry expected at the end therefore also
    // shows that creating the file announced nothing.
    auto hooks = std::make_shared<migration_test::RecordingHooks>();
    {
        auto files = std::make_shared<FilesDatabase>(migration_test::encryptedExecutor(file));
        files->setMigrationStrategy(localMigrationStrategy(hooks));
        await(files->ensureOpen());
        exec(*files, QStringLiteral("INSERT INTO file_entries (file_id, variant, size, last_used_at, created_at) "
                                    "VALUES ('k', 'full', 1, 1, 1)"));
        // Not the hash of this schema, so the next open rebuilds the file.
        exec(*files, QStringLiteral("PRAGMA application_id = 12"));
        await(files->executor().close());
    }
    auto files = std::make_shared<FilesDatabase>(migration_test::encryptedExecutor(file));
    files->setMigrationStrategy(localMigrationStrategy(hooks));
    await(files->ensureOpen());
    EXPECT_EQ(hooks->rebuilds, std::vector<LocalDbRebuild>{LocalDbRebuild::schemaChanged});
    EXPECT_EQ(scalar(*files, QStringLiteral("SELECT count(*) FROM file_entries")), 0);
    await(files->executor().close());
}

// The old outbox lacks created_at, which the current one requires: its rows cannot be copied.
void replaceOutboxWithOlderForm(GeneratedDatabase &org) {
    exec(org, QStringLiteral("DROP TABLE outbox"));
    exec(org, migration_test::kOlderOutboxSql);
    // Row 7 is well formed. Row 8 has a payload that is not JSON, a base that is an array, an
    // unknown state and its attempts as text, to show how the export deals with each. Row 9 exists
    // only to move the counter.
    exec(org, QStringLiteral("INSERT INTO outbox (seq, op, entity_table, entity_id, conversation_id, depends_on, "
                             "payload, base, state, attempts, error_code, progress) VALUES "
                             "(7, 'insert', 'messages', 'm7', 'c1', NULL, '{\"b\":[1,2]}', NULL, 'blocked', 2, "
                             "'E1', '{\"p\":1}'), "
                             "(8, 'insert', 'messages', 'm8', NULL, 7, 'not json', '[1]', 'strange', '3', NULL, "
                             "NULL), "
                             "(9, 'update', 'messages', 'm9', NULL, NULL, '{}', NULL, 'queued', 0, NULL, NULL)"));
    // The highest remaining seq is now 8 while the counter stays at 9.
    exec(org, QStringLiteral("DELETE FROM outbox WHERE seq = 9"));
    // A chunk for an entry that will be exported, to check that it does not stay behind in the
    // rebuilt file.
    exec(org, QStringLiteral("INSERT INTO outbox_blobs (seq, chunk, bytes) VALUES (8, 0, x'08')"));
}

// Checks both outcomes of an export: if it fails, the old file stays as it was, and if it
// succeeds, the rows are in the user database and the outbox is new and empty.
TEST_F(MigrationTest, RowsTheNewOutboxCannotTakeAreExportedBeforeTheRebuildCommits) {
    {
        DatabasePair pair = open();
        replaceOutboxWithOlderForm(*pair.org);
        exec(*pair.org, QStringLiteral("PRAGMA application_id = 5"));
        close(pair);
    }
    // The export runs before the rebuild commits, so its exception must undo the whole change. The
    // three reads that follow look at the files without migrating them.
    openWithFailingExport();
    EXPECT_EQ(stored("org.db", QStringLiteral("PRAGMA application_id")), 5) << "a failing export changes nothing";
    EXPECT_EQ(stored("org.db", QStringLiteral("SELECT count(*) FROM outbox")), 2);
    EXPECT_EQ(stored("user.db", QStringLiteral("SELECT count(*) FROM exported_outbox")), 0);

    // The same file again, now with an export that works. The earlier failure must not stand in
    // the way of this attempt.
    DatabasePair pair = open();
    EXPECT_EQ(pair.orgHooks->rebuilds, std::vector<LocalDbRebuild>{LocalDbRebuild::schemaChanged});
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM outbox")), 0);
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM outbox_blobs")), 0)
        << "chunks of exported entries must not reach new entries";
    // In SQL, joining anything with null gives null, so each column that may be null is replaced
    // by '-'.
    const QString exported = QStringLiteral(
        "SELECT org_id || '|' || exported_at || '|' || seq || '|' || op || '|' || entity_id || '|' || "
        "coalesce(conversation_id, '-') || '|' || coalesce(depends_on, '-') || '|' || payload || '|' || "
        "coalesce(base, '-') || '|' || state || '|' || attempts || '|' || coalesce(error_code, '-') || '|' || "
        "coalesce(progress, '-') || '|' || created_at FROM exported_outbox ORDER BY id");
    const QString org = migration_test::kOrgId;
    // Row 7 keeps its values. In row 8 the text 'not json' and the array '[1]' are wrapped in an
    // object under `raw`, 'strange' becomes `failed`, and the text '3' is read as a number. The
    // old outbox had no `created_at`, so both rows get the time of the export there.
    EXPECT_EQ(
        texts(*pair.user, exported),
        (QStringList{org + "|1760000000000000|7|insert|m7|c1|-|{\"b\":[1,2]}|-|blocked|2|E1|{\"p\":1}|"
                           "1760000000000000",
                     org + "|1760000000000000|8|insert|m8|-|7|{\"raw\":\"not json\"}|{\"raw\":\"[1]\"}|failed|3|-|-|"
                           "1760000000000000"}));
    exec(*pair.org, QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) VALUES "
                                   "('insert', 'messages', 'n', '{}', 1)"));
    // No row was copied, yet the counter continues after the deleted entry 9. A count that started
    // afresh would give 1 and reuse numbers of exported entries.
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT max(seq) FROM outbox")), 10);
    close(pair);
}

// A file from a newer version hands over its whole outbox, even though the rows here would fit the
// current table; the drafts are still carried across.
TEST_F(MigrationTest, ANewerVersionExportsTheWholeOutboxInOrderFirst) {
    makeOrgWithQueuedWrites();
    {
        DatabasePair pair = open();
        // Only the version changes. The hash stays the current one, so the version alone must be
        // enough to cause the rebuild.
        exec(*pair.org, QStringLiteral("PRAGMA user_version = %1").arg(OrgDatabase::kSchemaVersion + 1));
        close(pair);
    }
    openWithFailingExport();
    EXPECT_EQ(stored("org.db", QStringLiteral("PRAGMA user_version")), OrgDatabase::kSchemaVersion + 1)
        << "a failing export changes nothing";
    EXPECT_EQ(stored("org.db", QStringLiteral("SELECT count(*) FROM outbox")), 3);
    // Not opened through `open()`, because the hook has to be in place before the migration
    // starts.
    DatabasePair pair = migration_test::databasesIn(dir.path());
    std::vector<QStringList> handedOver;
    pair.orgHooks->beforeExport = [&handedOver](const SqlResultSet &rows) {
        // Finds the column by name, so the check does not depend on the order in which the
        // migration selects the columns.
        const int seqAt = rows.columns.indexOf(QStringLiteral("seq"));
        QStringList seqs;
        for (const auto &row : rows.rows) {
            seqs << QString::number(std::get<qint64>(row[seqAt]));
        }
        handedOver.push_back(seqs);
    };
    await(migration_test::openBoth(pair));
    // One call with all three rows in ascending seq, not one call for each row.
    EXPECT_EQ(handedOver, (std::vector<QStringList>{{"1", "2", "3"}}));
    EXPECT_EQ(pair.orgHooks->rebuilds, std::vector<LocalDbRebuild>{LocalDbRebuild::downgrade});
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("PRAGMA user_version")), OrgDatabase::kSchemaVersion);
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM outbox")), 0);
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM outbox_blobs")), 0);
    // Only the outbox and its chunks leave the file; both drafts and the work draft survive the
    // downgrade.
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM drafts")), 2);
    EXPECT_EQ(scalar(*pair.org, QStringLiteral("SELECT count(*) FROM work_drafts")), 1);
    EXPECT_EQ(texts(*pair.user, QStringLiteral("SELECT seq FROM exported_outbox ORDER BY id")),
              (QStringList{"1", "2", "3"}));
    close(pair);
}

// Calls the export directly with values of unexpected types, then repeats it as after a failed
// rebuild.
TEST_F(MigrationTest, ExportReadsLooseValuesAndStoresARetriedExportOnce) {
    DatabasePair pair = open();
    SqlResultSet rows;
    // Several columns of the outbox, `state` among them, are left out on purpose; the export has
    // to fill them in, and `state` becomes `failed`.
    rows.columns = QStringList{"seq", "op", "attempts", "depends_on", "created_at", "payload"};
    // '0x1F' is read as hexadecimal 31, 2.9 is cut to 2, and the null payload becomes an empty
    // object.
    rows.rows.push_back({qint64(3), QStringLiteral("insert"), QStringLiteral("0x1F"), 2.9, qint64(50), nullptr});
    // The text '-4' is read as the number -4 and the integer 7 as the text '7'. 'many' is no
    // number and counts as 0 attempts, while 'x' leaves `depends_on` null.
    rows.rows.push_back({QStringLiteral("-4"), qint64(7), QStringLiteral("many"), QStringLiteral("x"), qint64(51),
                         QStringLiteral("{}")});
    await(exportOutboxRows(*pair.user, migration_test::kOrgId, rows, 99));
    // The same rows with a later time. The expected rows still show 99, so the second call neither
    // adds a row nor overwrites the first one's time.
    await(exportOutboxRows(*pair.user, migration_test::kOrgId, rows, 100));
    EXPECT_EQ(texts(*pair.user, QStringLiteral("SELECT seq || '|' || op || '|' || attempts || '|' || "
                                               "coalesce(depends_on, '-') || '|' || payload || '|' || state || '|' "
                                               "|| exported_at FROM exported_outbox ORDER BY id")),
              (QStringList{"3|insert|31|2|{}|failed|99", "-4|7|0|-|{}|failed|99"}));
    close(pair);
}

// Checks the mapping for each cause by value, so a cause that got another's name or reset reason
// would be noticed.
TEST(LocalDbRebuild, NamesAndResetReasons) {
    const std::vector<std::tuple<LocalDbRebuild, const char *, LocalDbResetReason>> cases{
        {LocalDbRebuild::schemaChanged, "LocalDbRebuild.schemaChanged", LocalDbResetReason::schemaChanged},
        {LocalDbRebuild::missingStep, "LocalDbRebuild.missingStep", LocalDbResetReason::missingStep},
        {LocalDbRebuild::downgrade, "LocalDbRebuild.downgrade", LocalDbResetReason::downgrade}};
    for (const auto &[cause, name, reason] : cases) {
        EXPECT_EQ(toString(cause), QLatin1String(name));
        EXPECT_EQ(resetReasonOf(cause), reason);
    }
}

}  // namespace
}  // namespace vantery::local_db
