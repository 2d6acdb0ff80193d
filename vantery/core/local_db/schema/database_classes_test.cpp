// The three database classes: schema entities in creation order, version and hash stamps,
// tables kept across a rebuild, and the search triggers of the organisation database.
#include "vantery/core/local_db/access/background_executor.h"
#include "vantery/core/local_db/cipher/cipher_vfs.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/pages_tables.h"
#include "vantery/core/local_db/schema/test_support.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/schema/user_database_tables.h"

#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QTemporaryDir>

namespace vantery::local_db {
namespace {

using vantery::test::await;

// The schema objects of the file in creation order, without the ones SQLite makes itself.
QStringList storedEntities(GeneratedDatabase &db) {
    // The name filter drops what SQLite adds by itself, such as the automatic indexes behind text
    // primary keys and the sequence table behind AUTOINCREMENT. Rows of sqlite_master are added as
    // objects are created, so ordering by rowid gives the creation order.
    auto rs = await(db.customSelect(QStringLiteral(
        "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid")));
    QStringList out;
    QSet<QString> ftsShadows;
    for (const auto &row : rs.rows) {
        const QString name = std::get<QString>(row[1]);
        out << std::get<QString>(row[0]) + QLatin1Char(' ') + name;
    }
    // FTS5 keeps its index in shadow tables named after the virtual table.
    out.removeIf([](const QString &entry) {
        // The underscore after "fts" tells the two apart: "table pages_fts_data" is removed, while
        // "table pages_fts", the virtual table itself, stays. Indexes and triggers are kept
        // because their entries do not start with "table ".
        return entry.startsWith(QStringLiteral("table ")) &&
               (entry.contains(QStringLiteral("_fts_")) && !entry.contains(QStringLiteral("trigger")));
    });
    return out;
}

qint64 pragma(GeneratedDatabase &db, const char *name) {
    const QString sql = QStringLiteral("PRAGMA ") + QLatin1String(name);
    return std::get<qint64>(await(db.customSelect(sql)).rows.at(0).at(0));
}

TEST(DatabaseClasses, UserDatabaseHoldsExactlyItsThreeTables) {
    UserDatabase db(fixtures::makeExecutor());
    // The list comparison checks both the set of tables and their order. It is also the first
    // query on the new database, so the schema has to be in place by the time it runs.
    EXPECT_EQ(storedEntities(db),
              (QStringList{"table memberships", "table device_settings", "table exported_outbox"}));
    EXPECT_EQ(pragma(db, "user_version"), 1);
    EXPECT_EQ(pragma(db, "application_id"), 729052263);
    // Settings and exported entries outlive a rebuild; memberships is missing from the set and is
    // not kept.
    EXPECT_EQ(db.tablesKeptAcrossRebuild(), (QSet<QString>{"device_settings", "exported_outbox"}));
}

TEST(DatabaseClasses, FilesDatabaseHoldsTwoTablesAndTheUsedIndex) {
    FilesDatabase db(fixtures::makeExecutor());
    EXPECT_EQ(storedEntities(db),
              (QStringList{"table file_entries", "table file_chunks", "index file_entries_used_idx"}));
    EXPECT_EQ(pragma(db, "user_version"), 1);
    EXPECT_EQ(pragma(db, "application_id"), 370457173);
    // An empty set: nothing in the file cache is carried over a rebuild.
    EXPECT_TRUE(db.tablesKeptAcrossRebuild().isEmpty());
}

TEST(DatabaseClasses, OrgDatabaseCreatesItsEntitiesInListOrder) {
    OrgDatabase db(fixtures::makeExecutor(), QStringLiteral("user-1"));
    EXPECT_EQ(db.userId(), QStringLiteral("user-1"));
    QStringList expected;
    for (const SchemaEntity *e : db.allSchemaEntities()) {
        // Virtual tables fall into the last case with ordinary ones, which matches sqlite_master,
        // where both have the type "table".
        const char *kind = e->entityKind() == EntityKind::index     ? "index"
                           : e->entityKind() == EntityKind::trigger ? "trigger"
                                                                     : "table";
        expected << QLatin1String(kind) + QLatin1Char(' ') + e->entityName();
    }
    EXPECT_EQ(storedEntities(db), expected);
    EXPECT_EQ(pragma(db, "user_version"), OrgDatabase::kSchemaVersion);
    // SQLite stores application_id as a signed 32-bit number, so a hash above 2147483647 would not
    // read back equal.
    EXPECT_EQ(pragma(db, "application_id"), OrgDatabase::kSchemaHash);
    EXPECT_EQ(db.tablesKeptAcrossRebuild(),
              (QSet<QString>{"outbox", "outbox_blobs", "drafts", "edit_drafts", "page_drafts", "work_drafts"}));
    std::vector<QString> tables;
    for (const GeneratedTable *t : db.allTables()) {
        tables.push_back(t->actualTableName());
    }
    // allTables() includes the virtual tables but not the indexes, unlike the entity list used
    // above.
    EXPECT_NE(std::find(tables.begin(), tables.end(), QStringLiteral("pages_fts")), tables.end());
    EXPECT_EQ(std::find(tables.begin(), tables.end(), QStringLiteral("pages_tree_idx")), tables.end());
}

// A fingerprint of everything a database of the class holds as schema: every table, column,
// index, trigger and virtual table, as SQLite stores their statements.
QString schemaFingerprint(GeneratedDatabase &db) {
    // Sorting by type and name keeps the creation order out of the fingerprint. Automatic indexes
    // have no SQL text; coalesce gives them an empty string, because the loop reads each value as
    // text.
    const auto rs = await(db.customSelect(QStringLiteral(
        "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name")));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto &row : rs.rows) {
        for (const SqlValue &v : row) {
            hash.addData(std::get<QString>(v).toUtf8());
            // The line break after each value marks where it ends; without it, "ab" and "c" would
            // hash like "a" and "bc".
            hash.addData(QByteArrayView("\n"));
        }
    }
    // Keeps 16 hex digits, the first 64 bits of the digest.
    return QString::fromLatin1(hash.result().toHex().left(16));
}

// The schema hash in application_id is what makes an existing file rebuild: a schema change that
// keeps the hash leaves old files with a schema the code no longer matches. Each class's hash is
// recorded here with the fingerprint of the schema it stands for. When this test fails, the
// schema changed: give the class a new kSchemaHash and record the new pair here (both, always).
TEST(DatabaseClasses, EachSchemaHashIsRecordedWithTheSchemaItStandsFor) {
    struct Recorded {
        const char *database;
        quint32 hash;
        const char *fingerprint;
    };
    const Recorded recorded[] = {
        {"org", 1468203517, "c4d9bbef239e7b8c"},
        {"user", 729052263, "f6de0d990eb061f2"},
        {"files", 370457173, "0693ecf342649079"},
    };
    OrgDatabase org(fixtures::makeExecutor());
    UserDatabase user(fixtures::makeExecutor());
    FilesDatabase files(fixtures::makeExecutor());
    // Must stay in the same order as the recorded list, since the loop pairs the two by index.
    const std::pair<quint32, QString> actual[] = {{OrgDatabase::kSchemaHash, schemaFingerprint(org)},
                                                  {UserDatabase::kSchemaHash, schemaFingerprint(user)},
                                                  {FilesDatabase::kSchemaHash, schemaFingerprint(files)}};
    for (size_t i = 0; i < std::size(recorded); ++i) {
        // The two checks catch different slips: a new schema under the old hash fails here, a new
        // hash over the old schema fails in the next one.
        EXPECT_EQ(actual[i].second, QLatin1String(recorded[i].fingerprint))
            << recorded[i].database << ": the schema changed; give it a new kSchemaHash and record both";
        EXPECT_EQ(actual[i].first, recorded[i].hash)
            << recorded[i].database << ": the hash changed; record it with the schema's fingerprint";
    }
}

TEST(DatabaseClasses, PageWritesKeepTheSearchTablesInStep) {
    OrgDatabase db(fixtures::makeExecutor());
    PagesCompanion page = PagesCompanion::insert(QStringLiteral("p1"), QStringLiteral("c1"));
    page.title = QStringLiteral("Roadmap");
    await(db.insert(db.pages(), page));
    // Counts the pages whose indexed text matches a word. The join goes through the shared number:
    // the rowid in the full-text table is the id in pages_search. The tokenizer folds case, so
    // "roadmap" finds "Roadmap".
    auto found = [&](const QString &word) {
        const QString sql = QStringLiteral(
            "SELECT s.page_id FROM pages_fts JOIN pages_search AS s ON s.id = pages_fts.rowid WHERE pages_fts MATCH ?");
        return await(db.customSelect(sql, {word})).rows.size();
    };
    EXPECT_EQ(found(QStringLiteral("roadmap")), 1u);
    PagesCompanion edit;
    // The id selects the row; only title and body are set to change.
    edit.id = QStringLiteral("p1");
    edit.title = QStringLiteral("Plans");
    edit.body = QStringLiteral("Quarterly goals");
    await(db.update(db.pages(), edit));
    // The old title must be gone from the index, not just joined by the new one.
    EXPECT_EQ(found(QStringLiteral("roadmap")), 0u);
    EXPECT_EQ(found(QStringLiteral("quarterly")), 1u);
    // An upsert never deletes and re-inserts the row, so the search rows stay in step.
    await(db.upsert(db.pages(), PagesCompanion::insert(QStringLiteral("p1"), QStringLiteral("c1"))));
    // The upsert carried no title, and "Plans" is still found: a column left unset keeps its
    // stored value.
    EXPECT_EQ(found(QStringLiteral("plans")), 1u);
    await(db.deleteWhere(db.pages()));
    EXPECT_EQ(found(QStringLiteral("plans")), 0u);
    // An FTS5 command written as an insert into the column named after the table. It makes FTS5
    // verify its index and fails the statement if the index is damaged.
    const QString check = QStringLiteral("INSERT INTO pages_fts (pages_fts) VALUES ('integrity-check')");
    EXPECT_NO_THROW(await(db.customStatement(check)));
}

// Given a set of direct writes, propagate() returns them together with the writes that triggers
// cause in turn, so a watch on a search table can learn of a change to its source table.
TEST(DatabaseClasses, TriggerRulesReachTheTablesTheTriggersWrite) {
    OrgDatabase db(fixtures::makeExecutor());
    using K = TableUpdateKind;
    EXPECT_EQ(db.propagate({{"pages", K::insert}}),
              (TableUpdateSet{{"pages", K::insert}, {"pages_search", K::insert}, {"pages_fts", K::insert}}));
    // An update replaces the search row, hence remove and insert. The full-text table shows only
    // an insert; FTS5 takes even the removal of an external-content entry as an INSERT carrying a
    // delete command.
    EXPECT_EQ(db.propagate({{"messages", K::update}}),
              (TableUpdateSet{{"messages", K::update},
                              {"messages_search", K::remove},
                              {"messages_search", K::insert},
                              {"messages_fts", K::insert}}));
    EXPECT_EQ(db.propagate({{"projects", K::insert}}),
              (TableUpdateSet{{"projects", K::insert}, {"work_items_search", K::update}, {"work_items_fts", K::insert}}));
    // No trigger hangs on schedules, so the set comes back unchanged.
    EXPECT_EQ(db.propagate({{"schedules", K::insert}}), (TableUpdateSet{{"schedules", K::insert}}));
    UserDatabase user(fixtures::makeExecutor());
    EXPECT_TRUE(user.updateRules().empty());
}

TEST(DatabaseClasses, ReopeningAFileKeepsItsSchemaAndRows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("user.db"));
    {
        // The inner scope destroys the first database before the file is opened again.
        UserDatabase db(fixtures::makeExecutor(path));
        await(db.insert(db.memberships(), MembershipsCompanion::insert(QStringLiteral("org-1"))));
    }
    UserDatabase again(fixtures::makeExecutor(path));
    // The row is still there, so a file with matching stamps is opened as it is and not rebuilt.
    EXPECT_EQ(await(again.select(again.memberships())).size(), 1u);
    EXPECT_EQ(storedEntities(again).size(), 3);
}

// The connection setup of an encrypted database, with a raw 32-byte key.
std::shared_ptr<QueryExecutor> encryptedExecutor(const QString &path, const QByteArray &hexKey) {
    // Registered before the options name it, as SQLite can only open a file through a VFS it
    // already knows.
    registerCipherVfs();
    BackgroundConnectionOptions options;
    options.path = path;
    options.vfsName = kCipherVfsName;
    // The key is captured by value because the setup can run after this function has returned.
    options.setup = [hexKey](sqlite3 *db) {
        // The x'...' form passes 64 hex digits as the raw 32-byte key, so no passphrase derivation
        // takes place.
        const std::string key = "PRAGMA key = \"x'" + hexKey.toStdString() + "'\"";
        // The order matters: the cipher and its format are chosen before the key is set. Setting a
        // key does not test it; the count over sqlite_master is the first real read and fails
        // under a wrong key. WAL comes last, once the file is known to be readable.
        for (const std::string &sql : {std::string("PRAGMA cipher = 'sqlcipher'"), std::string("PRAGMA legacy = 4"),
                                       key, std::string("SELECT count(*) FROM sqlite_master"),
                                       std::string("PRAGMA journal_mode = WAL")}) {
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                throw SqliteException(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
            }
        }
    };
    return createBackgroundExecutor(options);
}

TEST(DatabaseClasses, EncryptedFilesHoldTheSameSchemaAndRefuseAnotherKey) {
    QTemporaryDir dir;
    const QByteArray key = QByteArray(32, '\x5a').toHex();
    const QString userPath = dir.filePath(QStringLiteral("user.db"));
    const QString filesPath = dir.filePath(QStringLiteral("org.files.db"));
    {
        UserDatabase db(encryptedExecutor(userPath, key));
        EXPECT_EQ(storedEntities(db),
                  (QStringList{"table memberships", "table device_settings", "table exported_outbox"}));
        // An empty companion writes a row made of defaults, with id 1.
        await(db.upsert(db.deviceSettings(), DeviceSettingsCompanion{}));
        FilesDatabase files(encryptedExecutor(filesPath, key));
        EXPECT_EQ(storedEntities(files),
                  (QStringList{"table file_entries", "table file_chunks", "index file_entries_used_idx"}));
    }
    QFile raw(userPath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // Unencrypted, the file would hold this table name in its stored CREATE statement.
    EXPECT_FALSE(raw.readAll().contains("device_settings"));
    {
        UserDatabase reopened(encryptedExecutor(userPath, key));
        EXPECT_EQ(await(reopened.select(reopened.deviceSettings())).size(), 1u);
    }
    // Constructing with the wrong key does not throw yet; the error comes from ensureOpen().
    UserDatabase wrongKey(encryptedExecutor(userPath, QByteArray(32, '\x11').toHex()));
    EXPECT_THROW(await(wrongKey.ensureOpen()), SqliteException);
}

}  // namespace
}  // namespace vantery::local_db
