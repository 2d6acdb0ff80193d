#include "vantery/core/local_db/lifecycle/database_opener.h"

#include "vantery/core/local_db/access/background_executor.h"
#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/database_quarantine.h"
#include "vantery/core/local_db/open/connection_setup.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/open/sqlite_steps.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"

#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

const QString U = QStringLiteral("0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString O = QStringLiteral("11111111-2222-4333-8444-555555555555");

// Counts the migrations an open runs and can make one fail on demand. The count goes up before the
// throw, so a failed attempt is counted too.
class CountingUser : public QueryExecutorUser {
public:
    QCoro::Task<void> beforeOpen(QueryExecutor &) override {
        ++migrations;
        if (fail) {
            throw std::runtime_error("migration failed");
        }
        co_return;
    }
    int migrations = 0;
    bool fail = false;
};

#if !VANTERY_HAVE_CIPHER_VFS
// Without the encrypting VFS: plain files whose first connection records the key, so a
// different key is refused the way the encrypted probe refuses it.
std::shared_ptr<QueryExecutor> keyCheckingExecutor(const QString &file, const QByteArray &key) {
    if (key.size() != 32) {
        return openEncryptedExecutor(file, key);  // throws the length error
    }
    BackgroundConnectionOptions options;
    options.path = file;
    const QByteArray hex = key.toHex();
    // The hex text is captured by value, so the setup does not depend on this function's locals
    // when it runs.
    options.setup = [hex](sqlite3 *db) {
        execStep(db, "CREATE TABLE IF NOT EXISTS key_probe (k TEXT)");
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT k FROM key_probe", -1, &stmt, nullptr);
        QByteArray stored;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            // The bytes are copied here because SQLite frees the column text when the statement is
            // finalized.
            stored = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        }
        // Finalized ahead of the branches below, so the mismatch throw leaves no statement behind
        // and no open read stands in the way of the journal mode change.
        sqlite3_finalize(stmt);
        // No row means that this is the file's first connection, which claims it for its key. A
        // 32-byte key gives 64 hex characters, so a claimed file never reads as empty here.
        if (stored.isEmpty()) {
            execStep(db, (QByteArrayLiteral("INSERT INTO key_probe VALUES ('") + hex + "')").constData());
        } else if (stored != hex) {
            throw LocalDbKeyMismatch();
        }
        execStep(db, "PRAGMA journal_mode = WAL");
        execStep(db, "PRAGMA foreign_keys = ON");
        configureConnection(db);
    };
    return createBackgroundExecutor(std::move(options));
}
#endif

// The keychain is shared with the key store given to the opener, so a test sees and changes the
// very items an open reads. The user is shared by all opens of a test, so its migration count adds
// up across them.
class OpenerTest : public ::testing::Test {
protected:
    OpenerTest() {
        paths = std::make_unique<LocalDataPaths>(tmp.filePath(QStringLiteral("localdata")));
        file = paths->orgDb(U, O);
        keyName = LocalDbKeyNames::org(U, O);
    }

    // The reset callback holds the fixture's address, so an opener made here must not outlive the
    // test.
    LocalDbOpener opener() {
        auto onReset = [this](LocalDbResetReason r) { reports.push_back(r); };
#if VANTERY_HAVE_CIPHER_VFS
        return LocalDbOpener(keys, onReset);
#else
        return LocalDbOpener(keys, onReset, &LocalDbOpener::secureRandomBytes, &keyCheckingExecutor,
                             &openMemoryExecutor);
#endif
    }

    // The opener is a local, so the open has to be awaited to its end before returning; the
    // executor it gives lives on without the opener.
    std::shared_ptr<QueryExecutor> open() {
        auto o = opener();
        return test::await(o.openFile(user, file, keyName));
    }

    static void addData(QueryExecutor &db) {
        test::await(db.runCustom(QStringLiteral("CREATE TABLE notes (v TEXT); INSERT INTO notes VALUES ('kept')"), {}));
    }
    // Asks the schema for the table instead of reading from it, so a fresh database answers false
    // where a select on a missing table would fail.
    static bool hasData(QueryExecutor &db) {
        const auto r = test::await(
            db.runSelect(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'notes'"), {}));
        return std::get<qint64>(r.rows[0][0]) == 1;
    }

    // A database with data under a stored key, closed again.
    void makeDatabaseWithData() {
        auto db = open();
        addData(*db);
        test::await(db->close());
        // Drops whatever the preparing open reported, so a test compares only the reports of its
        // own opens.
        reports.clear();
        ASSERT_TRUE(test::await(databaseHasData(file)));
    }

    // The item is base64 text. A missing item gives an empty array, so a size check of 32 also
    // proves that the item exists.
    QByteArray storedKey() const {
        const auto text = keychain->value(keyName);
        return text ? QByteArray::fromBase64(text->toLatin1()) : QByteArray();
    }

    QTemporaryDir tmp;
    std::unique_ptr<LocalDataPaths> paths;
    QString file;
    QString keyName;
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<KeyStore> keys = std::make_shared<SecureKeyStore>(keychain);
    std::vector<LocalDbResetReason> reports;
    CountingUser user;
};

using Reports = std::vector<LocalDbResetReason>;

TEST_F(OpenerTest, FirstOpenMakesKeyAndDirectoryAndReportsNothing) {
    auto db = open();
    EXPECT_TRUE(QFileInfo(paths->userDir(U)).isDir());
    EXPECT_EQ(storedKey().size(), 32);
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, hence
    // 44 characters with padding.
    EXPECT_EQ(keychain->value(keyName)->size(), 44);
    EXPECT_EQ(reports, Reports{});
    EXPECT_EQ(user.migrations, 1);
    addData(*db);
    test::await(db->close());

    // Reopening with the stored key keeps the data.
    auto again = open();
    EXPECT_TRUE(hasData(*again));
    EXPECT_EQ(reports, Reports{});
    test::await(again->close());
}

// A key with no file beside it has lost no data, so the open keeps the key and reports no reset.
TEST_F(OpenerTest, StoredKeyWithoutFileMakesAnEmptyDatabaseUnderThatKey) {
    const QByteArray key(32, 'q');
    keychain->put(keyName, QString::fromLatin1(key.toBase64()));
    auto db = open();
    EXPECT_EQ(storedKey(), key);
    EXPECT_EQ(reports, Reports{});
    test::await(db->close());
}

// The sets the opener put aside, as folder paths.
QStringList setsAsideOf(const QString &file) {
    // Spelled out here instead of calling quarantineDirOf, so the tests also pin the folder's
    // place. A quarantine that does not exist yet lists as empty.
    const QDir quarantine(QFileInfo(file).absolutePath() + QStringLiteral("/quarantine"));
    QStringList out;
    for (const QString &name : quarantine.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        out << quarantine.filePath(name);
    }
    return out;
}

// Data whose key item is gone or unusable is set aside, not deleted (the item may only be lost
// for now), before the new key is stored; the new database starts empty.
TEST_F(OpenerTest, AMissingOrUnusableKeySetsTheDataAsideAndStartsAfresh) {
    // The second item is valid base64 but decodes to 16 bytes instead of 32, so it counts as an
    // unusable key and not as a missing one.
    struct Case {
        const char *name;
        std::optional<QString> item;
        LocalDbResetReason reported;
    } cases[] = {{"missing", std::nullopt, LocalDbResetReason::keyMissing},
                 {"16 bytes", QString::fromLatin1(QByteArray(16, 'x').toBase64()), LocalDbResetReason::keyUnreadable}};
    for (const Case &c : cases) {
        makeDatabaseWithData();
        if (c.item) {
            keychain->put(keyName, *c.item);
        } else {
            keychain->erase(keyName);
        }
        {
            // Append creates the file if the clean close removed it. It stands for a log left by a
            // crash and must move with its database; the block closes it before the open starts.
            QFile wal(file + "-wal");
            ASSERT_TRUE(wal.open(QIODevice::WriteOnly | QIODevice::Append));
            wal.write("left over");
        }
        const qsizetype setsBefore = setsAsideOf(file).size();
        bool setAsideAtWrite = false;
        // Looks at the disk at the moment of a keychain write: the database and its log must be
        // gone from their place and exactly one new set must exist. The hook refers to locals of
        // this pass, so it is cleared right after the open.
        keychain->setOnWrite([&](const QString &) {
            setAsideAtWrite = !QFile::exists(file) && !QFile::exists(file + "-wal") &&
                              setsAsideOf(file).size() == setsBefore + 1;
        });
        auto db = open();
        keychain->setOnWrite({});
        EXPECT_TRUE(setAsideAtWrite) << c.name;
        EXPECT_EQ(reports, Reports{c.reported}) << c.name;
        EXPECT_FALSE(hasData(*db)) << c.name;
        EXPECT_EQ(storedKey().size(), 32) << c.name;
        test::await(db->close());
        const QStringList sets = setsAsideOf(file);
        ASSERT_EQ(sets.size(), setsBefore + 1) << c.name;
        EXPECT_TRUE(QFile::exists(sets.last() + QLatin1Char('/') + QFileInfo(file).fileName() + "-wal")) << c.name;
        reports.clear();
        // Each pass starts without old sets. The database itself stays, and it is empty again,
        // which lets the next pass create the marker table anew.
        QDir(QFileInfo(file).absolutePath() + QStringLiteral("/quarantine")).removeRecursively();
    }
}

// A key that does not open the file: the old key is copied under a name of its own, the files
// move aside with a note naming it, and only then does a new key replace the item, so a crash
// between any two steps leaves the data readable with a key that can be found.
TEST_F(OpenerTest, AMismatchSetsTheFilesAsideBeforeTheNewKeyReplacesTheOld) {
    makeDatabaseWithData();
    // The right length but the wrong bytes: the key passes the length check and is refused only
    // when it meets the file.
    const QByteArray foreign(32, 'f');
    keychain->put(keyName, QString::fromLatin1(foreign.toBase64()));
    QStringList writes;
    // Records each keychain write along with the state of the disk at that moment. A write under
    // the item's own name is the new key; one under another name is the copy of the old key.
    keychain->setOnWrite([&](const QString &name) {
        const QStringList sets = setsAsideOf(file);
        const bool noted = sets.size() == 1 && QFile::exists(sets[0] + QStringLiteral("/key-name"));
        writes << (name == keyName ? QStringLiteral("new key") : QStringLiteral("old key copy")) +
                      (QFile::exists(file) ? QStringLiteral(", files in place") : QString()) +
                      (noted ? QStringLiteral(", set noted") : QString());
    });

    auto db = open();
    keychain->setOnWrite({});
    // Comparing the whole list also proves that there were just these two writes, in this order.
    EXPECT_EQ(writes, (QStringList{"old key copy, files in place", "new key, set noted"}));
    EXPECT_EQ(reports, Reports{LocalDbResetReason::keyMismatch});
    EXPECT_EQ(storedKey().size(), 32);
    EXPECT_NE(storedKey(), foreign);
    EXPECT_FALSE(hasData(*db));
    test::await(db->close());
}

#if VANTERY_HAVE_CIPHER_VFS
// A damaged first page fails like a wrong key: the recovery starts afresh, but the old set
// is kept aside with its key.
TEST_F(OpenerTest, DamagedFirstPageSetsTheOldFilesAsideWithTheirKey) {
    makeDatabaseWithData();
    const QByteArray oldKey = storedKey();
    QByteArray damaged;
    {
        QFile raw(file);
        ASSERT_TRUE(raw.open(QIODevice::ReadWrite));
        damaged = raw.readAll();
        // Overwrites bytes 200 to 263, which lie in the first page because SQLite pages have at
        // least 512 bytes. The replacement is as long as what it replaces, so the file keeps its
        // size.
        damaged.replace(200, 64, QByteArray(64, '\xaa'));
        // Reading everything left the position at the end, where the write would append a second
        // copy.
        raw.seek(0);
        raw.write(damaged);
    }

    auto db = open();
    EXPECT_EQ(reports, Reports{LocalDbResetReason::keyMismatch});
    EXPECT_FALSE(hasData(*db));
    EXPECT_EQ(storedKey().size(), 32);
    EXPECT_NE(storedKey(), oldKey);
    test::await(db->close());

    const QDir quarantine(QFileInfo(file).absolutePath() + QStringLiteral("/quarantine"));
    const QStringList sets = quarantine.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(sets.size(), 1);
    const QString set = quarantine.filePath(sets[0]);
    QFile kept(set + QLatin1Char('/') + QFileInfo(file).fileName());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The set must hold the damaged bytes exactly as they were, since setting aside only moves
    // files.
    EXPECT_EQ(kept.readAll(), damaged);
    QStringList keptKeys;
    for (const QString &name : keychain->names()) {
        if (name.startsWith(keyName + QStringLiteral(".quarantine."))) {
            keptKeys << name;
            EXPECT_EQ(QByteArray::fromBase64(keychain->value(name)->toLatin1()), oldKey);
        }
    }
    EXPECT_EQ(keptKeys.size(), 1);

    // Kept for 30 days, then the wiper removes the set and its key; the new database stays.
    const QString userDir = QFileInfo(file).absolutePath();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The set was made moments before `now`, so it is just over 29 days old here and is kept; at
    // 31 days it is past the limit and goes.
    EXPECT_EQ(test::await(wipeQuarantine(userDir, *keys, now.addDays(29))), 0);
    EXPECT_EQ(test::await(wipeQuarantine(userDir, *keys, now.addDays(31))), 1);
    EXPECT_FALSE(QFileInfo::exists(set));
    // Uses value(0) because the size check above does not stop the test; on an empty list it gives
    // an empty name instead of an invalid access.
    EXPECT_FALSE(keychain->value(keptKeys.value(0)).has_value());
    EXPECT_EQ(storedKey().size(), 32);
    EXPECT_TRUE(QFile::exists(file));
}
#endif

TEST_F(OpenerTest, RefusingStoreGivesMemoryDatabasesAndLeavesFilesAlone) {
    makeDatabaseWithData();
    keychain->erase(keyName);
    keychain->setRefuseWrites(true);
    const qint64 size = QFileInfo(file).size();
    // The second pass shows that the refusal repeats and that memory databases share nothing: the
    // table made in the first pass is not there, so it can be created again.
    for (int i = 0; i < 2; ++i) {
        auto db = open();
        EXPECT_FALSE(hasData(*db));
        addData(*db);  // a working database
        test::await(db->close());
    }
    EXPECT_EQ(reports, (Reports{LocalDbResetReason::keyStoreUnavailable, LocalDbResetReason::keyStoreUnavailable}));
    EXPECT_EQ(QFileInfo(file).size(), size);
}

TEST_F(OpenerTest, MismatchWithRefusingStoreGivesMemoryAndKeepsFiles) {
    makeDatabaseWithData();
    keychain->put(keyName, QString::fromLatin1(QByteArray(32, 'f').toBase64()));
    keychain->setRefuseWrites(true);
    auto db = open();
    // With no way to keep a copy of the old key the files may not move, so the open reports the
    // refusing store and not the mismatch.
    EXPECT_EQ(reports, Reports{LocalDbResetReason::keyStoreUnavailable});
    test::await(db->close());
    EXPECT_TRUE(test::await(databaseHasData(file)));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).absolutePath() + QStringLiteral("/quarantine")));
}

// A locked keyring must not look like a lost key: nothing is deleted, and the data opens
// once the keyring is unlocked.
TEST_F(OpenerTest, LockedStoreFailsTheOpenAndDeletesNothing) {
    makeDatabaseWithData();
    const QByteArray key = storedKey();
    keychain->setLocked(true);
    keychain->setProtectedDataAnswer(true);
    // The open has to throw here; a memory database would hide that the data is still there behind
    // the lock.
    EXPECT_THROW(open(), LocalDbKeysUnavailable);
    EXPECT_EQ(reports, Reports{});
    EXPECT_TRUE(test::await(databaseHasData(file)));

    keychain->setLocked(false);
    // The same key is still stored, so the failed open did not replace it.
    EXPECT_EQ(storedKey(), key);
    auto db = open();
    EXPECT_TRUE(hasData(*db));
    EXPECT_EQ(reports, Reports{});
    test::await(db->close());
}

TEST_F(OpenerTest, MigrationFailureKeepsFilesAndKey) {
    makeDatabaseWithData();
    const QByteArray key = storedKey();
    user.fail = true;
    // The migration's own exception must come out unchanged. If it were taken for a key that does
    // not fit, the data would be set aside.
    EXPECT_THROW(open(), std::runtime_error);
    EXPECT_EQ(storedKey(), key);
    EXPECT_TRUE(test::await(databaseHasData(file)));
    EXPECT_EQ(reports, Reports{});
    user.fail = false;
    auto db = open();
    EXPECT_TRUE(hasData(*db));
    test::await(db->close());
}

TEST_F(OpenerTest, DeferredExecutorOverTheOpenerRetriesAfterALockedKeychain) {
    makeDatabaseWithData();
    // Shared so that the lambda keeps the opener alive for as long as the executor may call it,
    // here for two opens.
    auto o = std::make_shared<LocalDbOpener>(opener());
    const QString f = file, k = keyName;
    DeferredExecutor executor([o, f, k](QueryExecutorUser &u, std::function<bool()>) { return o->openFile(u, f, k); });
    keychain->setLocked(true);
    EXPECT_THROW(test::await(executor.ensureOpen(user)), LocalDbKeysUnavailable);
    keychain->setLocked(false);
    // Succeeds on the same executor because the failed open was forgotten; a remembered failure
    // would throw again.
    EXPECT_TRUE(test::await(executor.ensureOpen(user)));
    EXPECT_TRUE(hasData(executor));
    test::await(executor.close());
}

}  // namespace
}  // namespace vantery::local_db
