#include "vantery/core/local_db/cipher/cipher_vfs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace vantery::local_db {
namespace {

constexpr const char *kFixtureKey = "5f1c0a4e9b7d3e2a8c6f0b1d4e7a9c2b3d5e7f90a1b2c3d4e5f60718293a4b5c";
constexpr const char *kOurKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char *kOtherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr int kPage = 4096;

std::string keyPragma(const char *hex) { return std::string("PRAGMA key = \"x'") + hex + "'\""; }

QByteArray fromHex(const char *hex) { return QByteArray::fromHex(QByteArray(hex)); }

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A connection through the encrypting VFS, closed with the test.
class Db {
public:
    explicit Db(const QString &path, const char *vfs = kCipherVfsName, int extraFlags = 0) {
        registerCipherVfs();
        rc_ = sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | extraFlags,
                              vfs);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    sqlite3 *handle() const { return db_; }
    int openResult() const { return rc_; }

    // The connection setup our opener runs, with the key as a raw blob literal.
    void setUp(const char *hexKey, const char *journalMode = "WAL") {
        ASSERT_EQ(rc_, SQLITE_OK);
        ASSERT_EQ(text("PRAGMA cipher"), "sqlcipher");
        exec("PRAGMA cipher = 'sqlcipher'");
        exec("PRAGMA legacy = 4");
        exec(keyPragma(hexKey));
        exec("SELECT count(*) FROM sqlite_master");
        exec("PRAGMA auto_vacuum = INCREMENTAL");
        exec(std::string("PRAGMA journal_mode = ") + journalMode);
        exec("PRAGMA synchronous = NORMAL");
        exec("PRAGMA cache_size = -16384");
    }

    int tryExec(const std::string &sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    void exec(const std::string &sql) {
        ASSERT_EQ(tryExec(sql), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    }
    // The first column of the first row as text ("" for none), or the error code as "error N".
    std::string text(const std::string &sql) {
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
        std::string out;
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const auto *value = sqlite3_column_text(stmt, 0);
                out = value ? reinterpret_cast<const char *>(value) : "NULL";
                rc = SQLITE_OK;
            } else if (rc == SQLITE_DONE) {
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_OK ? out : "error " + std::to_string(rc & 0xff);
    }
    long long integer(const std::string &sql) { return std::stoll(text(sql)); }
    // Primary result code of running the statement to its end.
    int stepAll(const std::string &sql) {
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE ? SQLITE_OK : rc & 0xff;
    }

private:
    sqlite3 *db_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

QString fixture(const QString &dir, const QString &name) {
    const QString target = QDir(dir).filePath(name);
    const QString source = QString::fromLocal8Bit(qgetenv("VANTERY_TEST_DATA")) + QStringLiteral("/sqlcipher4/") + name;
    EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

// An independent reader of the page format, written straight from its description.
struct FormatChecker {
    QByteArray key;

    QByteArray macKey(const QByteArray &salt) const {
        QByteArray macSalt = salt;
        for (auto &byte : macSalt) {
            byte = char(byte ^ 0x3a);
        }
        QByteArray out(32, 0);
        PKCS5_PBKDF2_HMAC(key.constData(), int(key.size()), reinterpret_cast<const unsigned char *>(macSalt.constData()),
                          int(macSalt.size()), 2, EVP_sha512(), 32, reinterpret_cast<unsigned char *>(out.data()));
        return out;
    }

    // Verifies the page's HMAC and gives its plain content, or an empty array.
    QByteArray open(const QByteArray &page, quint32 pgno, const QByteArray &salt) const {
        if (page.size() != kPage) {
            return {};
        }
        const int start = pgno == 1 ? 16 : 0;
        QByteArray signedPart = page.mid(start, kPage - 64 - start);
        for (int i = 0; i < 4; ++i) {
            signedPart.append(char((pgno >> (8 * i)) & 0xff));
        }
        const QByteArray mk = macKey(salt);
        unsigned char mac[64];
        unsigned int macLength = 0;
        HMAC(EVP_sha512(), mk.constData(), int(mk.size()), reinterpret_cast<const unsigned char *>(signedPart.constData()),
             std::size_t(signedPart.size()), mac, &macLength);
        if (macLength != 64 || std::memcmp(mac, page.constData() + kPage - 64, 64) != 0) {
            return {};
        }
        QByteArray plain = page;
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int produced = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(page.constData() + kPage - 80));
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data() + start), &produced,
                          reinterpret_cast<const unsigned char *>(page.constData() + start), kPage - 80 - start);
        EVP_CIPHER_CTX_free(ctx);
        if (pgno == 1) {
            plain.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        }
        return plain;
    }

    // Checks every page of a database file; gives the number of pages or -1 at the first bad one.
    int verifyDatabase(const QByteArray &file, QByteArray *pageOne = nullptr) const {
        if (file.isEmpty() || file.size() % kPage != 0) {
            return -1;
        }
        const QByteArray salt = file.left(16);
        for (int i = 0; i < file.size() / kPage; ++i) {
            const QByteArray plain = open(file.mid(i * kPage, kPage), quint32(i + 1), salt);
            if (plain.isEmpty()) {
                return -1;
            }
            if (i == 0 && pageOne) {
                *pageOne = plain;
            }
        }
        return int(file.size() / kPage);
    }

    // Checks a WAL: frame checksums over the stored (encrypted) images, chained from the
    // header, and every frame's HMAC. Gives the number of valid frames, -1 on a bad HMAC.
    int verifyWal(const QByteArray &wal, const QByteArray &salt) const {
        auto be32 = [](const char *p) {
            return quint32(quint8(p[0])) << 24 | quint32(quint8(p[1])) << 16 | quint32(quint8(p[2])) << 8 |
                   quint32(quint8(p[3]));
        };
        auto le32 = [](const char *p) {
            return quint32(quint8(p[3])) << 24 | quint32(quint8(p[2])) << 16 | quint32(quint8(p[1])) << 8 |
                   quint32(quint8(p[0]));
        };
        if (wal.size() < 32) {
            return 0;
        }
        const bool bigEndian = (be32(wal.constData()) & 1) != 0;
        quint32 s0 = be32(wal.constData() + 24);
        quint32 s1 = be32(wal.constData() + 28);
        auto sum = [&](const char *p, int n) {
            for (int i = 0; i < n; i += 8) {
                s0 += (bigEndian ? be32(p + i) : le32(p + i)) + s1;
                s1 += (bigEndian ? be32(p + i + 4) : le32(p + i + 4)) + s0;
            }
        };
        int frames = 0;
        for (qsizetype at = 32; at + 24 + kPage <= wal.size(); at += 24 + kPage) {
            const char *frame = wal.constData() + at;
            if (std::memcmp(frame + 8, wal.constData() + 16, 8) != 0) {
                break;  // salts of an older generation of the log
            }
            sum(frame, 8);
            sum(frame + 24, kPage);
            if (s0 != be32(frame + 16) || s1 != be32(frame + 20)) {
                break;
            }
            if (open(wal.mid(at + 24, kPage), be32(frame), salt).isEmpty()) {
                return -1;
            }
            ++frames;
        }
        return frames;
    }
};

// ---- the reference files ----

TEST(CipherVfsReference, WalDatabaseOpensWithItsKeyShowsItsContentAndTakesWrites) {
    QTemporaryDir dir;
    const QString path = fixture(dir.path(), QStringLiteral("org-like.db"));
    {
        Db db(path);
        db.setUp(kFixtureKey);
        EXPECT_EQ(db.integer("PRAGMA application_id"), 780433390);
        EXPECT_EQ(db.integer("PRAGMA user_version"), 1);
        EXPECT_EQ(db.integer("PRAGMA page_size"), 4096);
        EXPECT_EQ(db.text("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(db.integer("PRAGMA auto_vacuum"), 2);
        EXPECT_EQ(db.integer("SELECT count(*) FROM items"), 2000);
        EXPECT_EQ(db.text("SELECT min(id) || ' ' || max(id) FROM items"), "item-00001 item-02000");
        EXPECT_EQ(db.integer("SELECT sum(n) FROM items"), 2001000);
        EXPECT_EQ(db.integer("SELECT sum(length(data)) FROM items"), 489200);
        EXPECT_EQ(db.text("SELECT hex(substr(data, 1, 8)) FROM items WHERE id = 'item-00007'"), "0E3E40BE8A193648");
        EXPECT_EQ(db.text("SELECT body FROM items WHERE id = 'item-00007'"),
                  "Zo\u00eb r\u00e9union n\u00famero 7 \u2014 \u2713 "
                  "3FCE94682A285ADBA7D122CFE787C9B862449029E1288EB2B6AE0107D5A1C1333E05B90E1005E9C5");
        EXPECT_EQ(db.integer("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'zoe AND reunion'"), 2000);
        EXPECT_EQ(db.text("SELECT sql FROM sqlite_master WHERE name = 'items_n_idx'"),
                  "CREATE INDEX items_n_idx ON items(n DESC)");
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");

        db.exec("INSERT INTO items(id, n, body, data) VALUES ('item-02001', 2001, 'added', randomblob(3000))");
        db.exec("UPDATE items SET body = 'changed' WHERE id = 'item-00007'");
        db.exec("DELETE FROM items WHERE n BETWEEN 100 AND 199");
        db.exec("PRAGMA incremental_vacuum");
    }
    Db db(path);
    db.setUp(kFixtureKey);
    EXPECT_EQ(db.integer("SELECT count(*) FROM items"), 1901);
    EXPECT_EQ(db.text("SELECT body FROM items WHERE id = 'item-00007'"), "changed");
    EXPECT_EQ(db.integer("SELECT length(data) FROM items WHERE id = 'item-02001'"), 3000);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

TEST(CipherVfsReference, RollbackJournalDatabaseOpensAndTakesWrites) {
    QTemporaryDir dir;
    const QString path = fixture(dir.path(), QStringLiteral("rollback.db"));
    {
        Db db(path);
        db.setUp(kFixtureKey, "DELETE");
        EXPECT_EQ(db.text("PRAGMA journal_mode"), "delete");
        EXPECT_EQ(db.text("SELECT group_concat(k || '=' || coalesce(v, 'NULL'), ';') FROM (SELECT * FROM kv ORDER BY k)"),
                  "empty=;greeting=h\u00e9llo w\u00f6rld;null=NULL");
        db.exec("INSERT INTO kv VALUES ('new', 'value')");
        db.exec("UPDATE kv SET v = 'bye' WHERE k = 'greeting'");
    }
    Db db(path);
    db.setUp(kFixtureKey, "DELETE");
    EXPECT_EQ(db.text("SELECT v FROM kv WHERE k = 'new'"), "value");
    EXPECT_EQ(db.text("SELECT v FROM kv WHERE k = 'greeting'"), "bye");
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(FormatChecker{fromHex(kFixtureKey)}.verifyDatabase(readAll(path)), 3);
}

TEST(CipherVfsReference, AWrongKeyOrNoKeyFailsTheProbeWithCode26) {
    for (const char *name : {"org-like.db", "rollback.db"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString path = fixture(dir.path(), QString::fromLatin1(name));
        const QByteArray before = readAll(path);
        {
            Db db(path);
            db.exec(keyPragma(kOtherKey));
            EXPECT_EQ(db.stepAll("SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
            EXPECT_EQ(sqlite3_errcode(db.handle()) & 0xff, 26);
        }
        {
            Db db(path);  // never keyed: no read and no write in the clear
            EXPECT_EQ(db.stepAll("SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
            EXPECT_NE(db.tryExec("CREATE TABLE t(x)"), SQLITE_OK);
        }
        EXPECT_EQ(readAll(path), before);
    }
}

// ---- the pragmas ----

TEST(CipherVfsPragmas, AnswerTheSetupAndRefuseAnythingButARawKey) {
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("p.db")));
    EXPECT_EQ(db.text("PRAGMA cipher"), "sqlcipher");
    EXPECT_EQ(db.text("PRAGMA legacy"), "4");
    struct Case {
        std::string sql;
        bool accepted;
    };
    const Case cases[] = {
        {"PRAGMA cipher = 'sqlcipher'", true},
        {"PRAGMA cipher = 'chacha20'", false},
        {"PRAGMA legacy = 4", true},
        {"PRAGMA legacy = 3", false},
        {"PRAGMA key = 'correct horse battery staple'", false},
        {"PRAGMA key = \"x'0011'\"", false},
        {"PRAGMA key = \"x'" + std::string(63, 'a') + "g'\"", false},
        {"PRAGMA key", false},
        {keyPragma(kOurKey), true},
        {"PRAGMA key = \"X'" + std::string(64, 'A') + "'\"", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(db.tryExec(c.sql) == SQLITE_OK, c.accepted) << c.sql;
    }
    // Other pragmas still reach SQLite.
    EXPECT_EQ(db.text("PRAGMA page_size"), "4096");
}

TEST(CipherVfsPragmas, AnUnkeyedNewFileStaysEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.db"));
    {
        Db db(path);
        EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master"), 0);
        EXPECT_NE(db.tryExec("CREATE TABLE t(x)"), SQLITE_OK);
    }
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// ---- the files we write ----

TEST(CipherVfsFormat, NewFilesHaveARandomSaltReservedBytesAndVerifiablePages) {
    QTemporaryDir dir;
    const FormatChecker checker{fromHex(kOurKey)};
    QByteArray salts[2];
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1.db").arg(i));
        {
            Db db(path);
            db.setUp(kOurKey);
            db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
            db.exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000) "
                    "INSERT INTO t SELECT n, printf('row %d ', n) || hex(randomblob(40)) FROM c");
            db.exec("CREATE INDEX t_body ON t(body)");
            db.exec("DELETE FROM t WHERE n % 3 = 0");
            db.exec("VACUUM");
        }
        const QByteArray file = readAll(path);
        salts[i] = file.left(16);
        EXPECT_NE(salts[i], QByteArray("SQLite format 3\0", 16));
        QByteArray pageOne;
        const int pages = checker.verifyDatabase(file, &pageOne);
        EXPECT_GT(pages, 10);
        ASSERT_FALSE(pageOne.isEmpty());
        EXPECT_EQ(quint8(pageOne[16]) << 8 | quint8(pageOne[17]), 4096);
        EXPECT_EQ(int(pageOne[20]), 80);
        // Incremental auto-vacuum survived the VACUUM.
        EXPECT_EQ(int(pageOne[67]), 1);
        // Every page got an IV of its own.
        QSet<QByteArray> ivs;
        for (int page = 0; page < pages; ++page) {
            ivs.insert(file.mid(page * kPage + kPage - 80, 16));
        }
        EXPECT_EQ(ivs.size(), pages);
    }
    EXPECT_NE(salts[0], salts[1]);
}

TEST(CipherVfsFormat, AFlippedByteFailsTheReadOfItsPage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flip.db"));
    {
        Db db(path);
        db.setUp(kOurKey, "DELETE");
        db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
        db.exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 400) "
                "INSERT INTO t SELECT n, hex(randomblob(100)) FROM c");
    }
    const QByteArray original = readAll(path);
    // Inside the encrypted part, the IV and the HMAC of page 3.
    for (int offset : {100, 4020, 4090}) {
        SCOPED_TRACE(offset);
        QByteArray damaged = original;
        damaged[2 * kPage + offset] = char(damaged[2 * kPage + offset] ^ 0x01);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        Db db(path);
        db.setUp(kOurKey, "DELETE");  // page 1 is intact: the key probe passes
        const int rc = db.stepAll("SELECT sum(length(body)) FROM t");
        EXPECT_TRUE(rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) << rc;
    }
}

TEST(CipherVfsFormat, WalFramesAreEncryptedAndChecksummedOverTheStoredImages) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wal.db"));
    Db writer(path);
    writer.setUp(kOurKey);
    writer.exec("PRAGMA wal_autocheckpoint = 0");
    writer.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    // Many small transactions and one that rewrites pages it already logged (cache spill).
    for (int i = 0; i < 20; ++i) {
        writer.exec("INSERT INTO t(body) VALUES (hex(randomblob(500)))");
    }
    writer.exec("PRAGMA cache_size = 5");
    writer.exec("BEGIN");
    writer.exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300) "
                "INSERT INTO t(body) SELECT hex(randomblob(300)) FROM c");
    writer.exec("UPDATE t SET body = 'x' || body");
    writer.exec("COMMIT");

    const QByteArray wal = readAll(path + QStringLiteral("-wal"));
    const QByteArray salt = readAll(path).left(16);
    const int frames = FormatChecker{fromHex(kOurKey)}.verifyWal(wal, salt);
    EXPECT_EQ(frames, (wal.size() - 32) / (24 + kPage));
    EXPECT_GT(frames, 20);

    // A second connection recovers the log from the file alone and sees every row.
    Db reader(path);
    reader.setUp(kOurKey);
    EXPECT_EQ(reader.integer("SELECT count(*) FROM t"), 320);
    EXPECT_EQ(reader.integer("SELECT count(*) FROM t WHERE body LIKE 'x%'"), 320);
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_GT(FormatChecker{fromHex(kOurKey)}.verifyDatabase(readAll(path)), 0);
}

TEST(CipherVfsFormat, ALargeTransactionReachesTheLogBeforeItsCommitAndReadersSeeOnlyTheCommit) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.db"));
    Db writer(path);
    writer.setUp(kOurKey);
    writer.exec("PRAGMA wal_autocheckpoint = 0");
    writer.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    Db reader(path);
    reader.setUp(kOurKey);
    EXPECT_EQ(reader.integer("SELECT count(*) FROM t"), 0);

    // About 12 MB through a small page cache: far more frames than are held back reach the log
    // before the commit.
    writer.exec("PRAGMA cache_size = 100");
    writer.exec("BEGIN");
    writer.exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000) "
                "INSERT INTO t(body) SELECT hex(randomblob(3000)) FROM c");
    EXPECT_GT(readAll(path + QStringLiteral("-wal")).size(), 4 * 1024 * 1024);
    EXPECT_EQ(reader.integer("SELECT count(*) FROM t"), 0);
    writer.exec("COMMIT");
    EXPECT_EQ(reader.integer("SELECT count(*) FROM t"), 2000);

    const QByteArray wal = readAll(path + QStringLiteral("-wal"));
    const QByteArray salt = readAll(path).left(16);
    EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyWal(wal, salt), (wal.size() - 32) / (24 + kPage));

    // The checkpoint copies the stored images: the file alone still verifies and reads back.
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_GT(FormatChecker{fromHex(kOurKey)}.verifyDatabase(readAll(path)), 3000);
    Db reopened(path);
    reopened.setUp(kOurKey);
    EXPECT_EQ(reopened.integer("SELECT sum(length(body)) FROM t"), 2000 * 6000);
    EXPECT_EQ(reopened.text("PRAGMA integrity_check"), "ok");
}

TEST(CipherVfsFormat, AWriterChainsOnTheLogAnotherConnectionRestarted) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two-writers.db"));
    const QString walPath = path + QStringLiteral("-wal");
    Db a(path);
    a.setUp(kOurKey);
    a.exec("PRAGMA wal_autocheckpoint = 0");
    a.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)");
    a.exec("INSERT INTO t VALUES (1, 0)");
    a.exec("UPDATE t SET v = v + 1");
    // B restarts the log and writes exactly as many frames as A had written, so A's next frame
    // follows a frame at the offset of A's own last one, in another generation of the log.
    const qsizetype framesOfA = (readAll(walPath).size() - 32) / (24 + kPage);
    Db b(path);
    b.setUp(kOurKey);
    b.exec("PRAGMA wal_autocheckpoint = 0");
    b.exec("PRAGMA wal_checkpoint(RESTART)");
    for (qsizetype i = 0; i < framesOfA; ++i) {
        b.exec("UPDATE t SET v = v + 1");
    }
    a.exec("UPDATE t SET v = v + 1");

    const QByteArray wal = readAll(walPath);
    EXPECT_EQ((wal.size() - 32) / (24 + kPage), framesOfA + 1);
    EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyWal(wal, readAll(path).left(16)), framesOfA + 1);
}

TEST(CipherVfsFormat, WalCommitsStayWholeFramesWithoutPowersafeOverwrite) {
    // psow=0 makes SQLite pad commits to sector boundaries, which could split a page image.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("psow.db"));
    const QString uri = QStringLiteral("file:") + path + QStringLiteral("?psow=0");
    Db db(uri, kCipherVfsName, SQLITE_OPEN_URI);
    db.setUp(kOurKey);
    db.exec("PRAGMA synchronous = FULL");
    db.exec("PRAGMA wal_autocheckpoint = 0");
    db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    for (int i = 0; i < 10; ++i) {
        db.exec("INSERT INTO t(body) VALUES (hex(randomblob(100)))");
    }
    const QByteArray wal = readAll(path + QStringLiteral("-wal"));
    EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyWal(wal, readAll(path).left(16)), (wal.size() - 32) / (24 + kPage));
    Db other(path);
    other.setUp(kOurKey);
    EXPECT_EQ(other.integer("SELECT count(*) FROM t"), 10);
}

TEST(CipherVfsFormat, RollbacksReadTheEncryptedJournalBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.db"));
    Db db(path);
    db.setUp(kOurKey, "DELETE");
    db.exec("PRAGMA cache_size = 5");  // spill pages to the file mid-transaction
    db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    db.exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 500) "
            "INSERT INTO t SELECT n, hex(randomblob(200)) FROM c");
    const std::string before = db.text("SELECT group_concat(body) FROM t");
    db.exec("BEGIN");
    db.exec("UPDATE t SET body = 'changed'");
    db.exec("SAVEPOINT s");
    db.exec("DELETE FROM t WHERE n > 10");
    db.exec("ROLLBACK TO s");
    EXPECT_EQ(db.integer("SELECT count(*) FROM t WHERE body = 'changed'"), 500);
    db.exec("ROLLBACK");
    EXPECT_EQ(db.text("SELECT group_concat(body) FROM t"), before);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

TEST(CipherVfsFormat, AHotJournalRollsBackACrashedTransactionOnlyWithTheRightKey) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.db"));
    const QString crashed = dir.filePath(QStringLiteral("crashed.db"));
    std::string before;
    {
        Db db(path);
        db.setUp(kOurKey, "DELETE");
        db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
        db.exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000) "
                "INSERT INTO t SELECT n, hex(randomblob(100)) FROM c");
        before = db.text("SELECT group_concat(body) FROM t");
        db.exec("PRAGMA cache_size = 5");  // changed pages reach the file before the commit
        db.exec("BEGIN");
        db.exec("UPDATE t SET body = 'lost'");
        // What a crash at this moment leaves behind.
        ASSERT_TRUE(QFile::copy(path, crashed));
        ASSERT_TRUE(QFile::copy(path + QStringLiteral("-journal"), crashed + QStringLiteral("-journal")));
        db.exec("ROLLBACK");
    }
    const QByteArray journal = readAll(crashed + QStringLiteral("-journal"));
    ASSERT_GT(journal.size(), 4 * kPage);
    // The journal holds the old pages, encrypted: no old row is readable in it.
    EXPECT_FALSE(journal.contains(QByteArray::fromStdString(before.substr(0, 200))));
    {
        Db db(crashed);
        db.exec(keyPragma(kOtherKey));
        EXPECT_EQ(db.stepAll("SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
    }
    EXPECT_TRUE(QFileInfo::exists(crashed + QStringLiteral("-journal")));
    Db db(crashed);
    db.setUp(kOurKey, "DELETE");
    EXPECT_EQ(db.text("SELECT group_concat(body) FROM t"), before);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

TEST(CipherVfsFormat, ConnectionsOnTwoThreadsShareOneFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.db"));
    {
        Db db(path);
        db.setUp(kOurKey);
        db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    }
    std::atomic<bool> done = false;
    std::atomic<int> readFailures = 0;
    std::thread reader([&] {
        Db db(path);
        db.setUp(kOurKey);
        long long seen = 0;
        while (!done) {
            const std::string count = db.text("SELECT count(*) FROM t");
            if (count.rfind("error", 0) == 0 || std::stoll(count) < seen) {
                ++readFailures;
            } else {
                seen = std::stoll(count);
            }
        }
    });
    {
        Db db(path);
        db.setUp(kOurKey);
        db.exec("PRAGMA wal_autocheckpoint = 20");
        for (int i = 0; i < 300; ++i) {
            db.exec("INSERT INTO t(body) VALUES (hex(randomblob(300)))");
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(readFailures, 0);
    Db db(path);
    db.setUp(kOurKey);
    EXPECT_EQ(db.integer("SELECT count(*) FROM t"), 300);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// ---- nothing in the clear ----

constexpr const char *kMarker = "VANTERY-PLAINTEXT-MARKER";

// Files the process holds open in `folder` (SQLite unlinks temporary files right after
// opening them, so they are only visible through /proc).
int markerHitsInOpenFiles(const QString &folder) {
    int hits = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (target.startsWith(folder + QLatin1Char('/'))) {
            if (readAll(fds.filePath(fd)).contains(kMarker)) {
                ++hits;
            }
        }
    }
    return hits;
}

struct TempScan {
    QString folder;
    int hits = 0;
    int scans = 0;
};

int scanDuringStatement(void *context) {
    auto *scan = static_cast<TempScan *>(context);
    ++scan->scans;
    scan->hits += markerHitsInOpenFiles(scan->folder);
    return 0;
}

// Runs a big sort, an index build and temp tables, looking into the temporary files while the
// statements run. Gives the number of times the marker was seen.
int markerHitsInTempFiles(Db &db, const QString &tempFolder) {
    TempScan scan{tempFolder};
    db.exec("PRAGMA cache_size = 20");
    db.exec("PRAGMA temp_store = FILE");
    db.exec("CREATE TABLE big(n INTEGER, body TEXT)");
    db.exec(std::string("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000) "
                        "INSERT INTO big SELECT abs(random()), '") +
            kMarker + "-' || hex(randomblob(60)) FROM c");
    sqlite3_progress_handler(db.handle(), 20000, scanDuringStatement, &scan);
    EXPECT_EQ(db.stepAll("SELECT body FROM big ORDER BY body DESC"), SQLITE_OK);
    db.exec("CREATE INDEX big_body ON big(body)");
    db.exec(std::string("CREATE TEMP TABLE scratch AS SELECT body FROM big"));
    db.exec("UPDATE big SET body = body || 'x' WHERE n % 2 = 0");  // statement journal
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    scan.hits += markerHitsInOpenFiles(tempFolder);
    EXPECT_GT(scan.scans, 0);
    return scan.hits;
}

TEST(CipherVfsPlaintext, AMarkerReachesNoFileOnDisk) {
    QTemporaryDir dir;
    const QString tempFolder = dir.filePath(QStringLiteral("tmp"));
    QDir().mkpath(tempFolder);
    char *previousTemp = sqlite3_temp_directory;
    sqlite3_temp_directory = sqlite3_mprintf("%s", tempFolder.toUtf8().constData());

    // The check itself: through the plain VFS the marker is found in the temporary files.
    {
        Db plain(dir.filePath(QStringLiteral("plain.db")), nullptr);
        EXPECT_GT(markerHitsInTempFiles(plain, tempFolder), 0);
    }

    const QString path = dir.filePath(QStringLiteral("secret.db"));
    {
        Db db(path);
        db.setUp(kOurKey);
        db.exec("PRAGMA wal_autocheckpoint = 0");
        EXPECT_EQ(markerHitsInTempFiles(db, tempFolder), 0);
        db.exec(std::string("INSERT INTO big VALUES (1, '") + kMarker + "')");
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QByteArray content = readAll(path + QString::fromLatin1(suffix));
            EXPECT_FALSE(content.isEmpty()) << suffix;
            EXPECT_FALSE(content.contains(kMarker)) << suffix;
        }
        EXPECT_EQ(db.integer(std::string("SELECT count(*) FROM big WHERE body = '") + kMarker + "'"), 1);
    }
    EXPECT_FALSE(readAll(path).contains(kMarker));
    for (const QString &name : QDir(tempFolder).entryList(QDir::Files)) {
        EXPECT_FALSE(readAll(QDir(tempFolder).filePath(name)).contains(kMarker)) << name.toStdString();
    }

    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = previousTemp;
}

// ---- crash safety ----

TEST(CipherVfsCrash, AKilledWriterLeavesCommittedRowsAndASoundDatabase) {
    for (const char *mode : {"wal", "rollback"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("crash.db"));
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            child.start(QStringLiteral(CIPHER_CRASH_CHILD), {path, QString::fromLatin1(mode)});
            ASSERT_TRUE(child.waitForStarted());
            int committed = 0;
            // Kill right after a commit, at a different count each round.
            while (committed < 5 + round * 7) {
                if (!child.canReadLine()) {
                    ASSERT_TRUE(child.waitForReadyRead(10000)) << child.readAllStandardError().toStdString();
                    continue;
                }
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("committed ")) {
                    committed = line.mid(10).toInt();
                }
            }
            ::kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished();

            Db db(path);
            db.setUp(kOurKey, std::strcmp(mode, "wal") == 0 ? "WAL" : "DELETE");
            EXPECT_EQ(db.integer("SELECT count(*) FROM t WHERE n = " + std::to_string(committed)), 1);
            EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
        }
    }
}

}  // namespace
}  // namespace vantery::local_db
