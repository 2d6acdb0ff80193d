/*
 * Runs the executors and the helpers beneath them against real SQLite: in-memory databases, the
 * background checkpoint, encrypted files and the read-only copy reader. An executor is created,
 * opened by ensureOpen with a NoMigration user, and then queried through test::await, which blocks
 * the test until the task ends. The checkpoint tests use raw sqlite3 handles instead, so that they
 * can measure the log file between commits. The encrypted fixture's tests compile only with the
 * encrypting VFS; a build without it checks that opening is refused.
 */
#include "vantery/core/local_db/open/open_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <atomic>

#include "tests/support/task_helpers.h"
#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/local_db/open/background_checkpoint.h"
#include "vantery/core/local_db/open/local_copy_reading.h"
#include "vantery/core/local_db/open/local_db_state_error.h"
#include "vantery/core/local_db/open/open_database_native.h"
#include "vantery/core/local_db/open/sqlite_steps.h"
#include "vantery/core/local_db/paths/local_data_errors.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/search/folding.h"

namespace vantery::local_db {
namespace {

// Finishes at once without touching the executor, so a new database opens with no tables and each
// test creates the ones it needs.
class NoMigration : public QueryExecutorUser {
public:
    QCoro::Task<void> beforeOpen(QueryExecutor &) override { co_return; }
};

// Returns the first column of a query that should give exactly one row. A wrong row count is
// recorded as a failure but does not stop the test: with no rows the caller gets a null value,
// which text() and integer() turn into their fallback values.
SqlValue scalar(QueryExecutor &db, const QString &sql, const SqlArgs &args = {}) {
    const SqlResultSet result = test::await(db.runSelect(sql, args));
    EXPECT_EQ(result.rows.size(), 1u) << sql.toStdString();
    return result.rows.empty() ? SqlValue(nullptr) : result.rows[0][0];
}

// A value of another type becomes a marker, so the comparison fails with a readable message where
// std::get would throw.
QString text(const SqlValue &v) {
    return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QStringLiteral("<not text>");
}
// No test here expects -999, so a null or a text in place of an integer fails the comparison.
qint64 integer(const SqlValue &v) { return std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : -999; }

TEST(OpenEncryptedExecutorTest, KeyMustBe32Bytes) {
    // Empty, one byte short and one byte long. The error comes from the call itself, with no
    // ensureOpen, so the path is never opened.
    for (int size : {0, 31, 33}) {
        try {
            openEncryptedExecutor(QStringLiteral("/nonexistent/x.db"), QByteArray(size, 'k'));
            ADD_FAILURE() << "no error for " << size;
        } catch (const LocalDbArgumentError &e) {
            EXPECT_EQ(e.message, QStringLiteral("A local database key is 32 bytes."));
        }
    }
}

TEST(OpenMemoryExecutorTest, SetsForeignKeysCacheAndFoldFunctions) {
    NoMigration user;
    auto db = test::await(openMemoryExecutor());
    test::await(db->ensureOpen(user));
    EXPECT_EQ(integer(scalar(*db, QStringLiteral("PRAGMA foreign_keys"))), 1);
    // A negative cache_size counts KiB instead of pages: 65536 KiB is 64 MiB.
    EXPECT_EQ(integer(scalar(*db, QStringLiteral("PRAGMA cache_size"))), -65536);

    // NULL folds to empty text and numbers to their text form, so a trigger can fill a NOT NULL
    // column from any value. In the last case each ** leaves a space, the link keeps its label and
    // loses its address, and ђ becomes dj. Plain accents stay, as in réunion.
    struct Case {
        const char *expression;
        const char *folded;
    } cases[] = {
        {"vty_fold(NULL)", ""},
        {"vty_fold(42)", "42"},
        {"vty_fold(-7)", "-7"},
        {"vty_fold(1.5)", "1.5"},
        {"vty_fold('Réunion')", "réunion"},
        {"vty_fold('')", ""},
        {"vty_fold_markdown(NULL)", ""},
        {"vty_fold_markdown('**Ђорђе** [Doc](http://x)')", " djordje  doc"},
    };
    for (const auto &c : cases) {
        const QString sql = QStringLiteral("SELECT ") + QString::fromUtf8(c.expression);
        EXPECT_EQ(text(scalar(*db, sql)), QString::fromUtf8(c.folded)) << c.expression;
    }
    // Each function takes one argument; SQLite rejects a second one when it prepares the
    // statement, and the error passes through the await.
    EXPECT_THROW(test::await(db->runSelect(QStringLiteral("SELECT vty_fold('a', 'b')"), {})), SqliteException);
    test::await(db->close());
}

// vty_fold takes a short way for ASCII text; every text must still fold as foldForSearch
// folds it, and stay text.
TEST(OpenMemoryExecutorTest, FoldMatchesTheFullFoldOnEveryText) {
    NoMigration user;
    auto db = test::await(openMemoryExecutor());
    test::await(db->ensureOpen(user));
    const QString texts[] = {
        QStringLiteral("Message 12 about the Harbour SCHEDULE"),
        QStringLiteral("already lower, with digits 0-9 and !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"),
        QStringLiteral("AZaz@[`{"),  // the letters' neighbours stay as they are
        QStringLiteral(" \t\n"),
        QString(),
        QStringLiteral("x") + QChar(0) + QStringLiteral("Y"),  // a NUL inside the text
        QStringLiteral("ASCII first, then Ünïcödé"),
        QStringLiteral("Straße ΣΊΣΥΦΟΣ İstanbul"),
        QStringLiteral("Ђорђе and emoji \U0001F600 END"),
    };
    for (const QString &t : texts) {
        // The text is bound twice: once for the folded value, once for the type SQLite itself
        // gives the result.
        const SqlResultSet result =
            test::await(db->runSelect(QStringLiteral("SELECT vty_fold(?), typeof(vty_fold(?))"), {t, t}));
        // Stops the test here, because the next lines index the first row.
        ASSERT_EQ(result.rows.size(), 1u);
        EXPECT_EQ(text(result.rows[0][0]), search::foldForSearch(t)) << t.toStdString();
        EXPECT_EQ(text(result.rows[0][1]), QStringLiteral("text")) << t.toStdString();
    }
    // Bytes that are not UTF-8 take the full fold, as before.
    EXPECT_EQ(text(scalar(*db, QStringLiteral("SELECT vty_fold(CAST(x'41ff42' AS TEXT))"))),
              search::foldForSearch(QString::fromUtf8("\x41\xff\x42")));
    test::await(db->close());
}

// The search triggers call the functions, and the folded text is found by an accent-free
// query through the full-text tokenizer.
TEST(OpenMemoryExecutorTest, TriggersCanFoldAndFullTextFindsFoldedText) {
    NoMigration user;
    auto db = test::await(openMemoryExecutor());
    test::await(db->ensureOpen(user));
    // One insert into notes runs through both triggers: the folded body goes into notes_search,
    // and from there into the index. notes_fts keeps no copy of the text (content='notes_search'),
    // so its rowid must equal the id of the row that holds it.
    const QString schema = QStringLiteral(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
        "CREATE TABLE notes_search (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
        "CREATE VIRTUAL TABLE notes_fts USING fts5(body, content='notes_search', content_rowid='id',"
        " tokenize='unicode61 remove_diacritics 2');"
        "CREATE TRIGGER notes_ai AFTER INSERT ON notes BEGIN"
        " INSERT INTO notes_search (id, body) VALUES (new.id, vty_fold_markdown(new.body)); END;"
        "CREATE TRIGGER notes_search_ai AFTER INSERT ON notes_search BEGIN"
        " INSERT INTO notes_fts (rowid, body) VALUES (new.id, new.body); END;");
    test::await(db->runCustom(schema, {}));
    const QString insert = QStringLiteral("INSERT INTO notes (id, body) VALUES (?, ?)");
    test::await(db->runInsert(insert, {qint64(1), QStringLiteral("Trip to **Réunion** island")}));
    test::await(db->runInsert(insert, {qint64(2), QStringLiteral("Nothing here")}));
    // "to **R" gives two spaces, the original one and the one left by the marker. The accent is
    // still there after folding.
    EXPECT_EQ(text(scalar(*db, QStringLiteral("SELECT body FROM notes_search WHERE id = 1"))),
              QStringLiteral("trip to  réunion  island"));
    // The plain query matches because the tokenizer drops the accent that folding kept. scalar()
    // expects a single row, so this also shows that note 2 does not match.
    EXPECT_EQ(integer(scalar(*db, QStringLiteral("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?"),
                             {QStringLiteral("reunion")})),
              1);
    test::await(db->close());
}

// Made the default VFS for a test: counts every file SQLite opens through it.
class CountingVfs {
public:
    // Copies the default VFS and replaces only its name, its data pointer and xOpen, so every
    // other call behaves as before. SQLite keeps the address of vfs_, so the object must stay in
    // place and outlive the connections opened through it.
    CountingVfs() {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "vty_counting";
        vfs_.pAppData = this;
        vfs_.xOpen = [](sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags) {
            auto *self = static_cast<CountingVfs *>(vfs->pAppData);
            // Atomic because the executor opens its files on a worker thread while the test reads
            // the count on its own.
            self->opens.fetch_add(1);
            // Passes base_ and not the copy: the copy's pAppData points to this object, while the
            // real xOpen may need the data of its own VFS.
            return self->base_->xOpen(self->base_, name, file, flags, outFlags);
        };
        // The 1 makes it the default, so connections that name no VFS use it.
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~CountingVfs() {
        sqlite3_vfs_unregister(&vfs_);
        // Registering a VFS that is already known only makes it the default again, which later
        // tests rely on.
        sqlite3_vfs_register(base_, 1);
    }
    std::atomic<int> opens{0};

private:
    sqlite3_vfs *base_;
    sqlite3_vfs vfs_;
};

TEST(OpenMemoryExecutorTest, NothingOfItReachesTheDisk) {
    // Declared first, so it is the default before the worker opens its connection and is removed
    // only after the executor is gone.
    CountingVfs counting;
    NoMigration user;
    auto db = test::await(openMemoryExecutor());
    test::await(db->ensureOpen(user));
    // 2 is MEMORY.
    EXPECT_EQ(integer(scalar(*db, QStringLiteral("PRAGMA temp_store"))), 2);
    // A small page cache makes the sorter spill at once when it may use files.
    test::await(db->runCustom(QStringLiteral("PRAGMA cache_size = 10; CREATE TABLE t (v TEXT);"
                                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                             "WHERE i < 3000) INSERT INTO t SELECT printf('row %d ', i) || "
                                             "hex(randomblob(100)) FROM n;"
                                             "CREATE TEMP TABLE scratch (v TEXT); INSERT INTO scratch SELECT v FROM t"),
                              {}));
    // No index serves this order, so SQLite has to sort. substr(v, 20) begins past the longest
    // prefix, "row 3000 " with 9 characters, and so inside the random hex. 3000 rows of a little
    // over 200 characters are about 600 KB, far more than ten cache pages hold.
    const SqlResultSet sorted =
        test::await(db->runSelect(QStringLiteral("SELECT v FROM t ORDER BY substr(v, 20), v DESC"), {}));
    EXPECT_EQ(sorted.rows.size(), 3000u);
    EXPECT_EQ(counting.opens.load(), 0) << "a temporary file was opened";
    test::await(db->close());
}

// A null VFS name selects the default one. A failed open is recorded, but the handle is still
// returned.
sqlite3 *openPlain(const QByteArray &file) {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    return db;
}

// A connection through the encrypting file layer, keyed as the store keys it.
sqlite3 *openEncrypted(const QByteArray &file) {
    const QByteArray vfs = encryptingVfsName();
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs.constData()),
              SQLITE_OK);
    // The cipher and its page format must be chosen before the key is set, and the key before the
    // first page is read. Unlike applyEncryptionKey, this does not probe the key afterwards.
    execStep(db, "PRAGMA cipher = 'sqlcipher'");
    execStep(db, "PRAGMA legacy = 4");
    // The x'...' form passes the 32 bytes as a raw key, 64 hexadecimal digits. The temporary
    // statement text lives until execStep returns.
    execStep(db, ("PRAGMA key = \"x'" + QByteArray(32, 'k').toHex() + "'\"").constData());
    return db;
}

// ASSERT leaves only this helper, not the test that called it, so a failed statement is reported
// and the test goes on.
void exec(sqlite3 *db, const char *sql) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

// The log's size in frames of 4 KiB pages.
qint64 logFrames(const QByteArray &file) {
    // The log has a 32-byte header, then 24 bytes plus one page for each frame: 206,032 bytes are
    // 50 frames. A missing file has size 0, which max keeps from going negative. This measures the
    // file, so a log that starts again in place still shows its earlier extent.
    return std::max<qint64>(0, QFileInfo(QString::fromUtf8(file + "-wal")).size() - 32) / (24 + 4096);
}

// Plain, and encrypted: there the log's index is the process's own, shared by the writer and the
// checkpoint's connection without the index file.
TEST(BackgroundCheckpointTest, CopiesTheLogAwayFromTheWriterAndKeepsItBounded) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        // The writer, the checkpoint's connection and the final check all open the file the same
        // way; in the encrypted round each must set the same key.
        auto open = [encrypted](const QByteArray &file) { return encrypted ? openEncrypted(file) : openPlain(file); };
        QTemporaryDir dir;
        const QByteArray file = dir.filePath(QStringLiteral("bg.db")).toUtf8();
        sqlite3 *db = open(file);
        exec(db, "PRAGMA journal_mode = WAL");
        exec(db, "PRAGMA synchronous = NORMAL");
        exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)");
        std::atomic<int> seconds = 0;
        constexpr int kFrames = 50;
        ASSERT_TRUE(checkpointInBackground(
            db,
            [&] {
                ++seconds;
                sqlite3 *second = open(file);
                // Lets the second connection wait up to five seconds for a lock the writer holds,
                // instead of failing at once as busy.
                sqlite3_busy_timeout(second, 5000);
                return second;
            },
            kFrames));
        // The second connection is opened before checkpointInBackground returns, and only once.
        EXPECT_EQ(seconds, 1);
        // 100 commits of about 20 pages each: 2,000 frames if nothing were copied. The writer waits
        // for a checkpoint once the log holds eight checkpoints' worth, and its next write starts
        // the log afresh.
        qint64 most = 0;
        for (int commit = 0; commit < 100; ++commit) {
            // Two blobs of 3000 bytes do not fit in one 4 KiB page, so 20 rows fill about 20
            // pages.
            exec(db,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                 "INSERT INTO t (v) SELECT randomblob(3000) FROM n");
            most = std::max(most, logFrames(file));
        }
        // The lower bound shows that the log did pass the threshold, so there was something to
        // copy. The upper one is 8 x 50 + 25 = 425 frames: eight checkpoints' worth and room for
        // the commit that crosses the line.
        EXPECT_GT(most, kFrames);
        EXPECT_LE(most, 8 * kFrames + 25);
        // Closing the writer closes the checkpoint connection too: the last to close, it copies
        // what is left and removes the log.
        ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
        EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(file + "-wal")));
        sqlite3 *again = open(file);
        sqlite3_stmt *count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(again, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        // 100 commits of 20 rows: none was lost while the log was copied and started again.
        EXPECT_EQ(sqlite3_column_int(count, 0), 2000);
        sqlite3_finalize(count);
        sqlite3_close(again);
    }
}

TEST(BackgroundCheckpointTest, WithoutASecondConnectionTheWriterCheckpointsItself) {
    QTemporaryDir dir;
    const QByteArray file = dir.filePath(QStringLiteral("own.db")).toUtf8();
    sqlite3 *db = openPlain(file);
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA wal_autocheckpoint = 100");
    // With no second connection the call returns false and SQLite's own automatic checkpoint, set
    // to 100 pages above, stays in force.
    EXPECT_FALSE(checkpointInBackground(
        db, [] { return static_cast<sqlite3 *>(nullptr); }, 50));
    exec(db, "CREATE TABLE t (v BLOB)");
    for (int commit = 0; commit < 30; ++commit) {
        exec(db,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
             "INSERT INTO t SELECT randomblob(3000) FROM n");
    }
    // 30 commits of about 20 pages would leave some 600 frames if nothing were copied.
    // Checkpointing at 100 lets the next write start the log again, so it stays a little above
    // 100.
    EXPECT_LT(logFrames(file), 200);
    sqlite3_close(db);
}

#if !VANTERY_HAVE_CIPHER_VFS
TEST(OpenEncryptedExecutorTest, RefusesASqliteWithoutEncryption) {
    QTemporaryDir tmp;
    NoMigration user;
    // The key has the right length and creating the executor succeeds: the refusal comes from the
    // connection's setup, which runs in ensureOpen.
    auto db = openEncryptedExecutor(tmp.filePath(QStringLiteral("a.db")), QByteArray(32, 'k'));
    try {
        test::await(db->ensureOpen(user));
        ADD_FAILURE() << "opened without encryption";
    } catch (const LocalDbStateError &e) {
        EXPECT_TRUE(e.message.startsWith(QStringLiteral("The SQLite build has no encryption: ")));
    }
}
#else
QByteArray keyOf(char c) { return QByteArray(32, c); }

// An encrypted database, open, in a folder of its own.
class EncryptedDatabaseTest : public ::testing::Test {
protected:
    EncryptedDatabaseTest() { test::await(db->ensureOpen(user)); }

    // Members are initialised in this order, before the constructor's body: file needs tmp, and db
    // needs file. Destruction runs backwards, so the executor goes before its folder is removed.
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("a.db"));
    NoMigration user;
    std::shared_ptr<QueryExecutor> db = openEncryptedExecutor(file, keyOf('a'));
};

TEST_F(EncryptedDatabaseTest, EncryptsAndSetsPragmas) {
    // As SQLite reports them: synchronous 1 is NORMAL, auto_vacuum 2 is INCREMENTAL, and the
    // negative cache_size is 64 MiB.
    struct Pragma {
        const char *name;
        QVariant expected;
    } pragmas[] = {
        {"journal_mode", QStringLiteral("wal")},
        {"synchronous", 1},
        {"foreign_keys", 1},
        {"cache_size", -65536},
        {"auto_vacuum", 2},
        {"journal_size_limit", 64 * 1024 * 1024},
    };
    for (const auto &p : pragmas) {
        const SqlValue v = scalar(*db, QStringLiteral("PRAGMA ") + QString::fromLatin1(p.name));
        // Only journal_mode answers with text; the others give integers.
        if (p.expected.typeId() == QMetaType::QString) {
            EXPECT_EQ(text(v), p.expected.toString()) << p.name;
        } else {
            EXPECT_EQ(integer(v), p.expected.toLongLong()) << p.name;
        }
    }
    test::await(db->runCustom(QStringLiteral("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('secret words')"), {}));
    // Closing the last connection copies the log into the database file. Before that the row could
    // still be in the log alone, and the search below would prove nothing.
    test::await(db->close());

    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    // An unencrypted SQLite file begins with this text.
    EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
    EXPECT_FALSE(bytes.contains("secret words"));

    // The right key reads it back; another key is a mismatch.
    auto again = openEncryptedExecutor(file, keyOf('a'));
    test::await(again->ensureOpen(user));
    EXPECT_EQ(text(scalar(*again, QStringLiteral("SELECT v FROM t"))), QStringLiteral("secret words"));
    test::await(again->close());
    auto wrong = openEncryptedExecutor(file, keyOf('b'));
    // Setting a wrong key does not fail by itself. The probe that reads sqlite_master does, and
    // applyEncryptionKey turns that "not a database" error into the mismatch.
    EXPECT_THROW(test::await(wrong->ensureOpen(user)), LocalDbKeyMismatch);
}

TEST_F(EncryptedDatabaseTest, TheLogShrinksBackAfterALargeTransactionIsCheckpointed) {
    // About 74 MB in one transaction: the log holds all of it until the commit.
    test::await(db->runCustom(QStringLiteral("CREATE TABLE t (v BLOB);"
                                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                             "WHERE i < 18000) INSERT INTO t SELECT randomblob(4000) FROM n"),
                              {}));
    const qint64 grown = QFileInfo(file + QStringLiteral("-wal")).size();
    // Two 4000-byte rows cannot share a 4 KiB page, so there are at least 18,000 frames of 4,120
    // bytes: 74.2 MB, just over 70 MiB (73.4 MB) and above the 64 MiB limit the log must return
    // to.
    EXPECT_GT(grown, 70 * 1024 * 1024);
    // The commit started a checkpoint in the background; the first write after it has copied
    // everything starts the log afresh.
    const QDeadlineTimer deadline(60000);
    int writes = 0;
    while (QFileInfo(file + QStringLiteral("-wal")).size() > 64 * 1024 * 1024 && !deadline.hasExpired()) {
        // The checkpoint alone does not shorten the file: the cut to journal_size_limit comes with
        // a write that starts the log again, so small writes are repeated until one does.
        test::await(db->runCustom(QStringLiteral("INSERT INTO t VALUES (x'01')"), {}));
        ++writes;
        QThread::yieldCurrentThread();
    }
    EXPECT_LE(QFileInfo(file + QStringLiteral("-wal")).size(), 64 * 1024 * 1024);
    // How many small writes were needed depends on timing, so they are counted and added to the
    // 18,000 rows.
    EXPECT_EQ(integer(scalar(*db, QStringLiteral("SELECT count(*) FROM t"))), 18000 + writes);
    test::await(db->close());
}
#endif

// The test probe's and the test hooks' reading: what the store wrote, beside the store's own
// open connection, and nothing written whatever the statements.
TEST(LocalCopyReadingTest, ReadsWhatTheStoreWroteAndRefusesWhatWouldWrite) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("copy.db"));
    const QByteArray key(32, 'k');
    std::shared_ptr<QueryExecutor> store = openEncryptedExecutor(file, key);
    NoMigration none;
    ASSERT_TRUE(test::await(store->ensureOpen(none)));
    test::await(store->runCustom(QStringLiteral("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)"), {}));
    test::await(store->runCustom(QStringLiteral("INSERT INTO t VALUES (7, 1.5, 'café', x'00ff', NULL)"), {}));

    const auto json = [](const QJsonArray &results) {
        return QJsonDocument(results).toJson(QJsonDocument::Compact).toStdString();
    };
    // One row with each kind of value, a statement without rows, and one whose trailing semicolon
    // and spaces still count as a single statement.
    LocalCopyReading read = readLocalCopy(file, key,
                                          {QStringLiteral("SELECT * FROM t"), QStringLiteral("SELECT i FROM t WHERE 0"),
                                           QStringLiteral("SELECT count(*) FROM t;  ")});
    EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    // The store has the file open at this moment, but in the same process, which does not count as
    // held elsewhere.
    EXPECT_FALSE(read.heldElsewhere);
    // The nesting is statements, rows, values. The statement without rows keeps its place as an
    // empty list, so results stay lined up with the statements.
    EXPECT_EQ(json(read.results), "[[[7,1.5,\"café\",\"00ff\",null]],[],[[1]]]");

    // Writes of several kinds, two statements in one string, an empty string and a syntax error.
    // "SELECT 1; DELETE FROM t" is refused as a whole: its SELECT gives no result either.
    for (const char *refused : {"INSERT INTO t (i) VALUES (8)", "DELETE FROM t", "PRAGMA user_version = 3",
                                "CREATE TABLE u (x)", "SELECT 1; DELETE FROM t", "", "no such statement"}) {
        SCOPED_TRACE(refused);
        read = readLocalCopy(file, key, {QStringLiteral("SELECT i FROM t"), QString::fromUtf8(refused)});
        EXPECT_FALSE(read.error.isEmpty());
        // What ran before it is answered.
        EXPECT_EQ(json(read.results), "[[[7]]]");
    }
    // Asked through the store's own connection: still the one row and the default user_version, so
    // no refused statement took effect.
    EXPECT_EQ(integer(scalar(*store, QStringLiteral("SELECT count(*) FROM t"))), 1);
    EXPECT_EQ(integer(scalar(*store, QStringLiteral("PRAGMA user_version"))), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("u"))));

    // Another key, or no file: a reason, and no file made.
    read = readLocalCopy(file, QByteArray(32, 'x'), {QStringLiteral("SELECT i FROM t")});
    EXPECT_FALSE(read.error.isEmpty());
    // With the wrong key no statement runs, so there is not even an empty list for the first one.
    EXPECT_TRUE(read.results.isEmpty());
    const QString missing = dir.filePath(QStringLiteral("missing.db"));
    // SELECT 1 needs no table, so the error comes from the absent file and not from the statement.
    read = readLocalCopy(missing, key, {QStringLiteral("SELECT 1")});
    EXPECT_FALSE(read.error.isEmpty());
    EXPECT_FALSE(read.heldElsewhere);
    EXPECT_FALSE(QFileInfo::exists(missing));
    test::await(store->close());
}

}  // namespace
}  // namespace vantery::local_db
