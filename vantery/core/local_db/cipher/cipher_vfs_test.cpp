// The side-by-side hashes are checked against SHA512_CTX states, which only the low-level
// (deprecated) calls expose.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "vantery/core/local_db/cipher/cipher_vfs.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vantery/core/local_db/cipher/aes_lanes.h"
#include "vantery/core/local_db/cipher/cipher_test_answer.h"
#include "vantery/core/local_db/cipher/page_codec.h"
#include "vantery/core/local_db/cipher/sha512_lanes.h"
#include "tests/support/test_paths.h"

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

bool writeAll(const QString &path, const QByteArray &data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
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
    void exec(const std::string &sql) { ASSERT_EQ(tryExec(sql), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_); }
    // The first column of the first row as text ("" for none), or the error code as "error N".
    std::string text(const std::string &sql) { return firstColumnText(db_, sql); }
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

quint32 be32(const char *p) {
    return quint32(quint8(p[0])) << 24 | quint32(quint8(p[1])) << 16 | quint32(quint8(p[2])) << 8 |
           quint32(quint8(p[3]));
}

// The log's running checksum over `n` bytes, words in the byte order its header names.
void walSum(bool bigEndian, const char *p, int n, quint32 &s0, quint32 &s1) {
    auto le32 = [](const char *q) {
        return quint32(quint8(q[3])) << 24 | quint32(quint8(q[2])) << 16 | quint32(quint8(q[1])) << 8 |
               quint32(quint8(q[0]));
    };
    for (int i = 0; i < n; i += 8) {
        s0 += (bigEndian ? be32(p + i) : le32(p + i)) + s1;
        s1 += (bigEndian ? be32(p + i + 4) : le32(p + i + 4)) + s0;
    }
}

// Recomputes the checksums of the first `frames` frames of a log, as a writer would have.
void resealWal(QByteArray &wal, int frames) {
    const bool bigEndian = (be32(wal.constData()) & 1) != 0;
    quint32 s0 = be32(wal.constData() + 24);
    quint32 s1 = be32(wal.constData() + 28);
    for (int i = 0; i < frames; ++i) {
        char *frame = wal.data() + 32 + i * (24 + kPage);
        walSum(bigEndian, frame, 8, s0, s1);
        walSum(bigEndian, frame + 24, kPage, s0, s1);
        for (int b = 0; b < 4; ++b) {
            frame[16 + b] = char(s0 >> (24 - 8 * b));
            frame[20 + b] = char(s1 >> (24 - 8 * b));
        }
    }
}

// Flips a byte in the image of the log's last frame that is not page 1 and gives the log
// checksums that match again, as a fault below the checksum would. Returns the log as written,
// or nothing when it has no such frame.
QByteArray damageLastFrame(const QString &walPath) {
    QByteArray wal = readAll(walPath);
    const int frames = int((wal.size() - 32) / (24 + kPage));
    int damaged = frames - 1;
    while (damaged > 0 && be32(wal.constData() + 32 + damaged * (24 + kPage)) == 1) {
        --damaged;
    }
    if (damaged <= 0) {
        return {};
    }
    const qsizetype at = 32 + damaged * (24 + kPage) + 24 + 100;
    wal[at] = char(wal[at] ^ 0x01);
    resealWal(wal, frames);
    QFile file(walPath);
    if (!file.open(QIODevice::ReadWrite) || file.write(wal) != wal.size()) {
        return {};
    }
    return wal;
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
        PKCS5_PBKDF2_HMAC(key.constData(), int(key.size()),
                          reinterpret_cast<const unsigned char *>(macSalt.constData()), int(macSalt.size()), 2,
                          EVP_sha512(), 32, reinterpret_cast<unsigned char *>(out.data()));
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
        HMAC(EVP_sha512(), mk.constData(), int(mk.size()),
             reinterpret_cast<const unsigned char *>(signedPart.constData()), std::size_t(signedPart.size()), mac,
             &macLength);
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
    // header, and every frame's HMAC. Gives the number of valid frames, -1 on a bad HMAC, and
    // in `committedFrames` those up to the last commit frame (the log as recovery sees it).
    int verifyWal(const QByteArray &wal, const QByteArray &salt, int *committedFrames = nullptr) const {
        if (committedFrames) {
            *committedFrames = 0;
        }
        if (wal.size() < 32) {
            return 0;
        }
        const bool bigEndian = (be32(wal.constData()) & 1) != 0;
        quint32 s0 = 0;
        quint32 s1 = 0;
        walSum(bigEndian, wal.constData(), 24, s0, s1);
        if ((be32(wal.constData()) & ~1u) != 0x377f0682u || s0 != be32(wal.constData() + 24) ||
            s1 != be32(wal.constData() + 28)) {
            return 0;  // no valid header: the log is empty
        }
        auto sum = [&](const char *p, int n) { walSum(bigEndian, p, n, s0, s1); };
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
            if (be32(frame + 4) != 0 && committedFrames) {
                *committedFrames = frames;
            }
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
        EXPECT_EQ(
            db.text("SELECT group_concat(k || '=' || coalesce(v, 'NULL'), ';') FROM (SELECT * FROM kv ORDER BY k)"),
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
            db.exec(
                "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000) "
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

// Pages encrypted side by side must be exactly what OpenSSL's AES-256-CBC gives each alone, for
// every number of pages at once, in place or into another buffer.
TEST(CipherVfsFormat, PagesEncryptedTogetherMatchEachEncryptedAlone) {
    namespace cd = vantery::local_db::cipher_detail;
    if (!cd::aesLanesAvailable()) {
        GTEST_SKIP() << "no AES instructions on this processor";
    }
    std::mt19937 random(11);
    auto bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> out(n);
        for (auto &b : out) {
            b = std::uint8_t(random());
        }
        return out;
    };
    const std::vector<std::uint8_t> key = bytes(32);
    cd::AesEncryptKeys keys;
    cd::expandAesKey(key.data(), keys);
    constexpr std::size_t kLength = 4016;  // what a page encrypts
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (const bool inPlace : {false, true}) {
        for (std::size_t lanes = 1; lanes <= cd::kMostCbcLanes; ++lanes) {
            SCOPED_TRACE(testing::Message() << lanes << " pages, in place " << inPlace);
            std::vector<std::vector<std::uint8_t>> plain, ivs, out;
            const std::uint8_t *ivAt[cd::kMostCbcLanes];
            const std::uint8_t *inAt[cd::kMostCbcLanes];
            std::uint8_t *outAt[cd::kMostCbcLanes];
            for (std::size_t l = 0; l < lanes; ++l) {
                plain.push_back(bytes(kLength));
                ivs.push_back(bytes(16));
                out.push_back(inPlace ? plain.back() : std::vector<std::uint8_t>(kLength));
            }
            for (std::size_t l = 0; l < lanes; ++l) {
                ivAt[l] = ivs[l].data();
                inAt[l] = inPlace ? out[l].data() : plain[l].data();
                outAt[l] = out[l].data();
            }
            cd::aesCbcEncryptLanes(keys, lanes, ivAt, inAt, outAt, kLength);
            for (std::size_t l = 0; l < lanes; ++l) {
                std::vector<std::uint8_t> expected(kLength);
                int produced = 0;
                ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, ivs[l].data()), 1);
                ASSERT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &produced, plain[l].data(), int(kLength)), 1);
                EXPECT_EQ(out[l], expected) << "page " << l;
            }
        }
    }
    EVP_CIPHER_CTX_free(ctx);
}

// Four messages hashed side by side end in the states OpenSSL's SHA-512 reaches for each.
TEST(CipherVfsFormat, HashesRunSideBySideMatchEachRunAlone) {
    namespace cd = vantery::local_db::cipher_detail;
    if (!cd::sha512LanesAvailable()) {
        GTEST_SKIP() << "no 256-bit integer instructions on this processor";
    }
    std::mt19937 random(5);
    for (const std::size_t blocks : {std::size_t(1), std::size_t(2), std::size_t(33)}) {
        std::vector<std::vector<std::uint8_t>> messages(cd::kShaLanes);
        const std::uint8_t *at[cd::kShaLanes];
        std::uint64_t state[cd::kShaLanes][8];
        std::vector<SHA512_CTX> expected(cd::kShaLanes);
        for (std::size_t l = 0; l < cd::kShaLanes; ++l) {
            messages[l].resize(blocks * 128);
            for (auto &b : messages[l]) {
                b = std::uint8_t(random());
            }
            at[l] = messages[l].data();
            ASSERT_EQ(SHA512_Init(&expected[l]), 1);
            std::memcpy(state[l], expected[l].h, sizeof state[l]);
            ASSERT_EQ(SHA512_Update(&expected[l], messages[l].data(), messages[l].size()), 1);
        }
        cd::sha512Lanes(state, at, blocks);
        for (std::size_t l = 0; l < cd::kShaLanes; ++l) {
            EXPECT_EQ(std::memcmp(state[l], expected[l].h, sizeof state[l]), 0) << blocks << " blocks, lane " << l;
        }
    }
}

// A codec with a key and a salt drawn from `random`; null if it would not key.
std::unique_ptr<PageCodec> randomCodec(std::mt19937 &random) {
    std::uint8_t key[PageCodec::kKeySize];
    for (auto &b : key) {
        b = std::uint8_t(random());
    }
    auto codec = std::make_unique<PageCodec>(key);
    if (!codec->valid() || !codec->newSalt()) {
        return nullptr;
    }
    return codec;
}

std::vector<std::uint8_t> randomBytes(std::size_t size, std::mt19937 &random) {
    std::vector<std::uint8_t> bytes(size);
    for (auto &b : bytes) {
        b = std::uint8_t(random());
    }
    return bytes;
}

// Pages sealed in one call (their HMACs four at a time) pass the one-page check and decrypt to
// what was sealed; a flipped byte in any of them fails it.
TEST(CipherVfsFormat, PagesSealedTogetherPassTheOnePageCheck) {
    std::mt19937 random(7);
    const std::unique_ptr<PageCodec> keyed = randomCodec(random);
    ASSERT_TRUE(keyed);
    PageCodec &codec = *keyed;
    for (const std::size_t count : {std::size_t(3), std::size_t(4), std::size_t(9), std::size_t(23)}) {
        SCOPED_TRACE(testing::Message() << count << " pages");
        const std::size_t stride = PageCodec::kPageSize;
        const std::vector<std::uint8_t> plain = randomBytes(count * stride, random);
        std::vector<std::uint32_t> pgnos(count);
        for (std::size_t i = 0; i < count; ++i) {
            pgnos[i] = std::uint32_t(2 + 7 * i);
        }
        std::vector<std::uint8_t> stored(count * stride);
        ASSERT_TRUE(codec.encryptPages(count, pgnos.data(), plain.data(), stored.data(), stride));
        std::vector<std::uint8_t> back(stride);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t *page = stored.data() + i * stride;
            ASSERT_EQ(codec.decrypt(pgnos[i], page, back.data()), PageCodec::Result::Ok) << "page " << i;
            EXPECT_EQ(std::memcmp(back.data(), plain.data() + i * stride, std::size_t(PageCodec::kIvOffset)), 0);
            EXPECT_EQ(codec.verify(pgnos[i] + 1, page), PageCodec::Result::BadPage) << "page " << i;
            page[i * 131 % std::size_t(PageCodec::kHmacOffset)] ^= 1;
            EXPECT_EQ(codec.verify(pgnos[i], page), PageCodec::Result::BadPage) << "page " << i;
        }
    }
}

// Pages checked in one call (four at a time side by side) get what each gets checked alone:
// page 1 among them, damaged pages and pages read under another number failing, whatever the
// count.
TEST(CipherVfsFormat, PagesCheckedTogetherAgreeWithEachCheckedAlone) {
    std::mt19937 random(11);
    const std::unique_ptr<PageCodec> keyed = randomCodec(random);
    ASSERT_TRUE(keyed);
    PageCodec &codec = *keyed;
    for (const std::size_t count : {std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(9), std::size_t(23)}) {
        SCOPED_TRACE(testing::Message() << count << " pages");
        const std::size_t stride = PageCodec::kPageSize;
        const std::vector<std::uint8_t> plain = randomBytes(count * stride, random);
        std::vector<std::uint32_t> pgnos(count);
        for (std::size_t i = 0; i < count; ++i) {
            pgnos[i] = i == 2 ? 1 : std::uint32_t(3 + 5 * i);  // page 1 third
        }
        std::vector<std::uint8_t> stored(count * stride);
        ASSERT_TRUE(codec.encryptPages(count, pgnos.data(), plain.data(), stored.data(), stride));
        std::vector<const std::uint8_t *> pages(count);
        for (std::size_t i = 0; i < count; ++i) {
            pages[i] = stored.data() + i * stride;
            if (i % 3 == 1) {
                stored[i * stride + (i * 97) % std::size_t(PageCodec::kHmacOffset)] ^= 0x20;
            }
        }
        if (count > 4) {
            pgnos[4] += 1;  // read as another page than it was sealed for
        }
        std::vector<PageCodec::Result> together(count, PageCodec::Result::Failed);
        codec.verifyPages(count, pgnos.data(), pages.data(), together.data());
        int bad = 0;
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(together[i], codec.verify(pgnos[i], pages[i])) << "page " << i;
            const bool damaged = i % 3 == 1 || (count > 4 && i == 4);
            EXPECT_EQ(together[i], damaged ? PageCodec::Result::BadPage : PageCodec::Result::Ok) << "page " << i;
            bad += damaged ? 1 : 0;
        }
        EXPECT_LT(bad, int(count));
    }
}

TEST(CipherVfsFormat, AFlippedByteOrAZeroedPageFailsTheReadOfItsPage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flip.db"));
    {
        Db db(path);
        db.setUp(kOurKey, "DELETE");
        db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
        db.exec(
            "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 400) "
            "INSERT INTO t SELECT n, hex(randomblob(100)) FROM c");
    }
    const QByteArray original = readAll(path);
    // Inside the encrypted part, the IV and the HMAC of page 3; -1: the whole page zeroed.
    for (int offset : {100, 4020, 4090, -1}) {
        SCOPED_TRACE(offset);
        QByteArray damaged = original;
        if (offset < 0) {
            damaged.replace(2 * kPage, kPage, QByteArray(kPage, 0));
        } else {
            damaged[2 * kPage + offset] = char(damaged[2 * kPage + offset] ^ 0x01);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        Db db(path);
        db.setUp(kOurKey, "DELETE");  // page 1 is intact: the key probe passes
        const int rc = db.stepAll("SELECT sum(length(body)) FROM t");
        EXPECT_TRUE(rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) << rc;
        EXPECT_NE(db.text("PRAGMA integrity_check"), "ok");
    }
}

TEST(CipherVfsFormat, AZeroedPageWhoseZerosSQLiteWouldAcceptStillFailsItsCheck) {
    // The last overflow page of a value: all zeros is a valid page there, so only its HMAC
    // can tell that it was damaged.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zero.db"));
    {
        Db db(path);
        db.setUp(kOurKey, "DELETE");
        db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, data BLOB)");
        db.exec("INSERT INTO t VALUES (1, randomblob(6000))");
    }
    QByteArray file = readAll(path);
    const qsizetype pages = file.size() / kPage;
    file.replace((pages - 1) * kPage, kPage, QByteArray(kPage, 0));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    Db db(path);
    db.setUp(kOurKey, "DELETE");
    EXPECT_EQ(db.stepAll("SELECT hex(data) FROM t"), SQLITE_CORRUPT);
    EXPECT_NE(db.text("PRAGMA integrity_check"), "ok");
}

TEST(CipherVfsFormat, FreePagesInsideTheFileVerifyAndABackupReadsEveryPage) {
    // Pages that a transaction takes from the end of the file and frees again: SQLite need not
    // write them, and no page inside the file may read as zeros any more.
    for (const char *mode : {"DELETE", "WAL"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("holes.db"));
        Db db(path);
        db.setUp(kOurKey, mode);
        db.exec("CREATE TABLE t(x BLOB)");
        db.exec("CREATE TABLE u(x BLOB)");
        db.exec("INSERT INTO t VALUES (1)");
        db.exec("BEGIN");
        db.exec("INSERT INTO t SELECT randomblob(50000) FROM (SELECT 1 UNION ALL SELECT 2)");
        db.exec("INSERT INTO u VALUES (randomblob(3000))");
        db.exec("DELETE FROM t WHERE length(x) > 10");
        db.exec("COMMIT");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_GT(db.integer("PRAGMA freelist_count"), 10);

        const QByteArray file = readAll(path);
        EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyDatabase(file), file.size() / kPage);
        // A backup reads every page, free ones included.
        Db copy(QStringLiteral(":memory:"), nullptr);
        sqlite3_backup *backup = sqlite3_backup_init(copy.handle(), "main", db.handle(), "main");
        ASSERT_NE(backup, nullptr);
        EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
        EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
        EXPECT_EQ(copy.text("SELECT length(x) FROM u"), "3000");
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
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
    writer.exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300) "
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
    writer.exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000) "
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

// An idle connection gives back its log's write buffer and the checkpoint's; frames held by
// an open transaction stay, and the next writes and checkpoints make their buffers again. The
// spare checkpoint buffer is given back from another thread all along.
TEST(CipherVfsFormat, BuffersGivenBackWhileIdleAreMadeAgainAndNoHeldFrameIsLost) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("idle.db"));
    Db writer(path);
    writer.setUp(kOurKey);
    writer.exec("PRAGMA wal_autocheckpoint = 0");
    writer.exec("PRAGMA cache_size = 100");
    writer.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    Db reader(path);
    reader.setUp(kOurKey);
    std::atomic<bool> stop{false};
    std::thread releaser([&] {
        while (!stop.load()) {
            releaseSpareCheckpointBuffer();
            std::this_thread::yield();
        }
    });
    const std::string insert =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300) "
        "INSERT INTO t(body) SELECT hex(randomblob(3000)) FROM c";
    for (int round = 1; round <= 3; ++round) {
        writer.exec("BEGIN");
        writer.exec(insert);
        releaseIdleCipherBuffers(writer.handle());
        writer.exec(insert);
        EXPECT_EQ(reader.integer("SELECT count(*) FROM t"), (round - 1) * 600);
        writer.exec("COMMIT");
        releaseIdleCipherBuffers(writer.handle());
        EXPECT_EQ(reader.integer("SELECT count(*) FROM t"), round * 600);
        const QByteArray wal = readAll(path + QStringLiteral("-wal"));
        EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyWal(wal, readAll(path).left(16)),
                  (wal.size() - 32) / (24 + kPage));
        EXPECT_EQ(writer.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
        releaseIdleCipherBuffers(writer.handle());
        releaseIdleCipherBuffers(reader.handle());
    }
    stop = true;
    releaser.join();
    Db reopened(path);
    reopened.setUp(kOurKey);
    EXPECT_EQ(reopened.integer("SELECT sum(length(body)) FROM t"), 1800 * 6000);
    EXPECT_EQ(reopened.text("PRAGMA integrity_check"), "ok");
    const QByteArray database = readAll(path);
    EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyDatabase(database), database.size() / kPage);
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
    db.exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 500) "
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
        db.exec(
            "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000) "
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

TEST(CipherVfsFormat, AFirstCreationCutShortByACrashStartsAgainWithRoomForItsCipher) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.db"));
    {
        Db db(path);
        db.setUp(kOurKey, "DELETE");
        db.exec("CREATE TABLE t(a)");
    }
    // What a crash during the first write of a new file leaves: its first pages, and a journal
    // (header only) that rolls the file back to nothing.
    QByteArray journal(512, '\0');
    const QByteArray header = fromHex(
        "d9d505f920a163d7"
        "00000000"
        "a92f5a02"
        "00000000"
        "00000200"
        "00001000");
    journal.replace(0, header.size(), header);
    {
        QFile file(path + QStringLiteral("-journal"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(journal), journal.size());
    }
    // Keyed while the file still holds those pages; the rollback empties it and the database is
    // made afresh, whose pages must still have room for their IV and HMAC.
    Db db(path);
    db.setUp(kOurKey, "WAL");
    db.exec("CREATE TABLE u(a)");
    db.exec("INSERT INTO u VALUES (1)");
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.integer("SELECT count(*) FROM u"), 1);
    EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = 't'"), 0);
}

TEST(CipherVfsFormat, AFirstTransactionLargerThanTheCacheSpillsBeforePageOneAndCommitsOrRollsBack) {
    // A new file whose first transaction overflows a small cache: pages beyond page 1 reach the
    // file before SQLite has written page 1, and with it the salt. (Turning on WAL writes page 1
    // at once.)
    for (const char *mode : {"DELETE", "TRUNCATE", "PERSIST"}) {
        SCOPED_TRACE(mode);
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(commit ? "commit" : "rollback");
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("first.db"));
            const auto spilled = [&] { return QFileInfo(path).size(); };
            const QString crashed = dir.filePath(QStringLiteral("crashed.db"));
            {
                Db db(path);
                db.exec("PRAGMA cipher = 'sqlcipher'");
                db.exec(keyPragma(kOurKey));
                db.exec(std::string("PRAGMA journal_mode = ") + mode);
                db.exec("PRAGMA cache_size = 10");
                ASSERT_EQ(spilled(), 0);
                db.exec("BEGIN");
                db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
                db.exec(
                    "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 3000) "
                    "INSERT INTO t SELECT k, hex(randomblob(200)) FROM c");
                ASSERT_GT(spilled(), 20 * kPage);
                // What a kill here would leave: the spilled pages and the journal.
                ASSERT_TRUE(QFile::copy(path, crashed));
                ASSERT_TRUE(QFile::copy(path + QStringLiteral("-journal"), crashed + QStringLiteral("-journal")));
                db.exec(commit ? "COMMIT" : "ROLLBACK");
                if (!commit) {
                    EXPECT_EQ(QFileInfo(path).size(), 0);
                    db.exec("CREATE TABLE u(a)");  // the file is created afresh
                }
            }
            Db db(path);
            db.setUp(kOurKey, mode);
            EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
            if (commit) {
                EXPECT_EQ(db.integer("SELECT count(*) FROM t"), 3000);
            } else {
                EXPECT_EQ(db.text("SELECT group_concat(name) FROM sqlite_master"), "u");
            }
            Db other(path);
            EXPECT_EQ(other.tryExec(keyPragma(kOtherKey) + "; SELECT count(*) FROM sqlite_master"), SQLITE_NOTADB);
            // The journal rolls the crashed copy back to nothing; it is created afresh.
            Db again(crashed);
            again.setUp(kOurKey, mode);
            EXPECT_EQ(again.integer("SELECT count(*) FROM sqlite_master"), 0);
            again.exec("CREATE TABLE v(a)");
            EXPECT_EQ(again.text("PRAGMA integrity_check"), "ok");
        }
    }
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

// ---- two connections on one log ----

// One connection to a database, in this process: the only one that may have it open.
class Peer {
public:
    virtual ~Peer() = default;
    // As Db::text.
    virtual std::string text(const std::string &sql) = 0;
    void exec(const std::string &sql) {
        const std::string out = text(sql);
        EXPECT_EQ(out.rfind("error", 0), std::string::npos) << sql << ": " << out;
    }
};

class LocalPeer final : public Peer {
public:
    explicit LocalPeer(const QString &path) : db_(path) {
        db_.setUp(kOurKey);
        db_.exec("PRAGMA wal_autocheckpoint = 0");
    }
    std::string text(const std::string &sql) override { return db_.text(sql); }

private:
    Db db_;
};

// A database for two connections: `marks` takes commits, `junk` the transactions thrown away,
// `small` one-page updates.
void createTwoConnectionDatabase(const QString &path) {
    Db db(path);
    db.setUp(kOurKey);
    db.exec("CREATE TABLE marks(id INTEGER PRIMARY KEY, who TEXT, body TEXT)");
    db.exec("CREATE TABLE junk(k INTEGER PRIMARY KEY, body TEXT)");
    db.exec("CREATE TABLE small(id INTEGER PRIMARY KEY, v INTEGER)");
    db.exec("INSERT INTO small VALUES (1, 0)");
}

// About 230 pages: through a 10-page cache most of them spill to the log before the end of the
// transaction, yet fewer than the frames the log holds back in memory.
std::string spillingInsert(bool failAtTheLastRow = false) {
    return std::string(
               "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300) "
               "INSERT INTO junk(k, body) SELECT ") +
           (failAtTheLastRow ? "CASE WHEN n = 300 THEN 1 ELSE n END" : "n") + ", hex(randomblob(1500)) FROM c";
}

qsizetype walFrames(const QString &path) {
    return (QFileInfo(path + QStringLiteral("-wal")).size() - 32) / (24 + kPage);
}

// What a crash at this moment leaves: the database and its log, without the shared index, so
// that the log is recovered from its checksums alone.
QString crashCopy(const QString &path, const QString &folder) {
    QDir().mkpath(folder);
    const QString copy = QDir(folder).filePath(QStringLiteral("copy.db"));
    EXPECT_TRUE(QFile::copy(path, copy));
    EXPECT_TRUE(QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
    return copy;
}

TEST(CipherVfsTwoConnections, FramesOfATransactionThatEndedWithoutCommitNeverReachTheLog) {
    struct Ending {
        const char *name;
        std::vector<std::string> statements;  // run by A after it shrank its cache
        int marksOfA;
    };
    const Ending endings[] = {
        {"rollback", {"BEGIN", spillingInsert(), "ROLLBACK"}, 0},
        {"failed statement", {spillingInsert(true)}, 0},
        {"savepoint rollback",
         {"BEGIN", "INSERT INTO marks(who) VALUES ('a')", "SAVEPOINT s", spillingInsert(), "ROLLBACK TO s", "RELEASE s",
          "COMMIT"},
         1},
    };
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("two.db"));
        createTwoConnectionDatabase(path);
        int marks = ending.marksOfA;
        {
            auto a = std::make_unique<LocalPeer>(path);
            LocalPeer b(path);
            // An empty log: A's rollback then reads nothing from it, which would write out
            // what A holds.
            b.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            a->exec("PRAGMA cache_size = 10");
            for (const std::string &sql : ending.statements) {
                const std::string out = a->text(sql);
                const bool expectedFailure = sql == spillingInsert(true);
                EXPECT_EQ(out.rfind("error", 0) == 0, expectedFailure) << sql << ": " << out;
            }
            // B commits over all of the stretch of the log A's transaction used, then A reads
            // and commits.
            while (walFrames(path) < 400) {
                b.exec("INSERT INTO marks(who, body) VALUES ('b', hex(randomblob(6000)))");
                ++marks;
            }
            EXPECT_EQ(a->text("SELECT count(*) FROM marks"), std::to_string(marks));
            a->exec("INSERT INTO marks(who, body) VALUES ('a', hex(randomblob(3000)))");
            ++marks;
            EXPECT_EQ(b.text("SELECT count(*) FROM marks"), std::to_string(marks));

            Db crashed(crashCopy(path, dir.filePath(QStringLiteral("crash"))));
            crashed.setUp(kOurKey);
            EXPECT_EQ(crashed.text("SELECT count(*) FROM marks"), std::to_string(marks));
            EXPECT_EQ(crashed.text("PRAGMA integrity_check"), "ok");
        }
        Db reopened(path);
        reopened.setUp(kOurKey);
        EXPECT_EQ(reopened.text("SELECT count(*) FROM marks"), std::to_string(marks));
        EXPECT_EQ(reopened.text("SELECT count(*) FROM junk"), "0");
        EXPECT_EQ(reopened.text("PRAGMA integrity_check"), "ok");
    }
}

TEST(CipherVfsFormat, ACommitAfterASavepointRolledBackRewrittenFramesSurvivesACrash) {
    // Pages spilled and rewritten in place under the savepoint make SQLite write the frames
    // after them with headers it completes at the commit.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("savepoint.db"));
    createTwoConnectionDatabase(path);
    LocalPeer db(path);
    db.exec("PRAGMA cache_size = 30");
    db.exec("BEGIN IMMEDIATE");
    db.exec("INSERT INTO marks(who) VALUES ('kept')");
    db.exec("SAVEPOINT s");
    db.exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1500) "
        "INSERT INTO junk(k, body) SELECT n, hex(randomblob(1500)) FROM c");
    db.exec("ROLLBACK TO s");
    db.exec("RELEASE s");
    db.exec("COMMIT");

    int committed = 0;
    const QByteArray wal = readAll(path + QStringLiteral("-wal"));
    EXPECT_GT(FormatChecker{fromHex(kOurKey)}.verifyWal(wal, readAll(path).left(16), &committed), 0);
    EXPECT_GT(committed, 0);
    Db crashed(crashCopy(path, dir.filePath(QStringLiteral("crash"))));
    crashed.setUp(kOurKey);
    EXPECT_EQ(crashed.text("SELECT count(*) FROM marks WHERE who = 'kept'"), "1");
    EXPECT_EQ(crashed.text("PRAGMA integrity_check"), "ok");
}

TEST(CipherVfsTwoConnections, AFrameChainsOnTheFrameBeforeItAsAnotherWriterLeftIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chain.db"));
    createTwoConnectionDatabase(path);
    auto a = std::make_unique<LocalPeer>(path);
    LocalPeer b(path);
    b.exec("UPDATE small SET v = v + 1");
    const qsizetype framesBefore = walFrames(path);
    ASSERT_GT(framesBefore, 0);

    // A's frames reach the log (it reads its spilled pages back), then A rolls back.
    a->exec("PRAGMA cache_size = 10");
    a->exec("BEGIN");
    a->exec(spillingInsert());
    a->exec("SELECT sum(length(body)) FROM junk");
    const qsizetype framesOfA = walFrames(path);
    ASSERT_GT(framesOfA, framesBefore + 10);
    a->exec("ROLLBACK");
    // B commits one frame at a time up to the last frame A wrote, in the same log generation.
    for (qsizetype frame = framesBefore; frame < framesOfA; ++frame) {
        b.exec("UPDATE small SET v = v + 1");
    }
    ASSERT_EQ(walFrames(path), framesOfA);
    // A's next frame follows B's, not its own.
    a->exec("UPDATE small SET v = v + 1000");
    const long long expected = 1 + (framesOfA - framesBefore) + 1000;

    int committed = 0;
    const QByteArray wal = readAll(path + QStringLiteral("-wal"));
    EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyWal(wal, readAll(path).left(16), &committed), framesOfA + 1);
    EXPECT_EQ(committed, framesOfA + 1);
    Db crashed(crashCopy(path, dir.filePath(QStringLiteral("crash"))));
    crashed.setUp(kOurKey);
    EXPECT_EQ(crashed.integer("SELECT v FROM small"), expected);
    EXPECT_EQ(crashed.text("PRAGMA integrity_check"), "ok");
}

// A connection keeps its read-ahead buffer from one checkpoint to the next: a later, shorter
// log whose frame is damaged on disk must be refused, never passed on the image the larger
// log before it left at the same place.
TEST(CipherVfsFormat, TheSameConnectionsNextCheckpointStillRefusesADamagedFrame) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.db"));
    const QString walPath = path + QStringLiteral("-wal");
    Db writer(path);
    writer.setUp(kOurKey);
    writer.exec("PRAGMA wal_autocheckpoint = 0");
    writer.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    writer.exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 600) "
        "INSERT INTO t SELECT n, hex(randomblob(200)) FROM c");
    ASSERT_EQ(writer.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    // The same pages in the same order at the start of both logs (a commit writes its pages
    // sorted), the first log longer: the damaged frame's place held a valid image of its page.
    const char *update = "UPDATE t SET body = hex(randomblob(200)) WHERE n <= 100";
    writer.exec(update);
    writer.exec("UPDATE t SET body = hex(randomblob(200)) WHERE n > 400");
    ASSERT_EQ(writer.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    writer.exec(update);

    ASSERT_GT(readAll(walPath).size(), 32 + 2 * (24 + kPage));
    const QByteArray wal = damageLastFrame(walPath);
    ASSERT_FALSE(wal.isEmpty());

    EXPECT_EQ(writer.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_CORRUPT);
    const QByteArray database = readAll(path);
    EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyDatabase(database), database.size() / kPage);
    EXPECT_EQ(readAll(walPath).size(), wal.size());
}

TEST(CipherVfsFormat, TheCheckpointRefusesALogPageThatFailsItsHmac) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ckpt.db"));
    const QString walPath = path + QStringLiteral("-wal");
    Db writer(path);
    writer.setUp(kOurKey);
    writer.exec("PRAGMA wal_autocheckpoint = 0");
    writer.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    writer.exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 200) "
        "INSERT INTO t SELECT n, hex(randomblob(200)) FROM c");
    const QByteArray databaseBefore = readAll(path);

    const QByteArray wal = damageLastFrame(walPath);
    ASSERT_FALSE(wal.isEmpty());

    // Only the key and a read: the setup's pragmas would write to the log.
    Db other(path);
    other.exec(keyPragma(kOurKey));
    other.exec("SELECT count(*) FROM t WHERE n < 10");
    EXPECT_EQ(other.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_CORRUPT);
    // Nothing unverified reached the database file, and the log still holds every frame.
    const QByteArray database = readAll(path);
    EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyDatabase(database), database.size() / kPage);
    EXPECT_EQ(readAll(walPath).size(), wal.size());
    EXPECT_FALSE(databaseBefore.isEmpty());
}

// Checkpoints reuse one scratch buffer for the frames they read ahead: a later, shorter log
// whose frame is damaged must still be refused, never passed on an image an earlier
// checkpoint left at the same place.
TEST(CipherVfsFormat, ACheckpointAfterALargerOneStillRefusesADamagedFrame) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reuse.db"));
    const QString walPath = path + QStringLiteral("-wal");
    Db writer(path);
    writer.setUp(kOurKey);
    writer.exec("PRAGMA wal_autocheckpoint = 0");
    writer.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    writer.exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 600) "
        "INSERT INTO t SELECT n, hex(randomblob(200)) FROM c");
    ASSERT_EQ(writer.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    // Twice the same pages, fewer of them: the last log's frames sit where the one before had
    // valid images of the same pages.
    writer.exec("UPDATE t SET body = hex(randomblob(200)) WHERE n <= 200");
    ASSERT_EQ(writer.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    writer.exec("UPDATE t SET body = hex(randomblob(200)) WHERE n <= 200");
    ASSERT_GT(readAll(walPath).size(), 32 + 2 * (24 + kPage));
    const QByteArray wal = damageLastFrame(walPath);
    ASSERT_FALSE(wal.isEmpty());

    Db other(path);
    other.exec(keyPragma(kOurKey));
    other.exec("SELECT count(*) FROM t WHERE n < 10");
    EXPECT_EQ(other.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_CORRUPT);
    const QByteArray database = readAll(path);
    EXPECT_EQ(FormatChecker{fromHex(kOurKey)}.verifyDatabase(database), database.size() / kPage);
}

// ---- two processes, killed at random ----

// Two processes write, roll back spilled transactions and checkpoint at random on one file, one
// at a time: the first to have it is killed after a random number of its commits, and the other,
// which waited for it, takes the file over and is killed after a random number more; then the
// file is checked, and the next round starts on it. VANTERY_CIPHER_STRESS_ROUNDS sets the number
// of rounds (CTest runs 10; a long run a few hundred).
TEST(CipherVfsStress, TwoProcessesTakingTurnsKilledAtRandomLoseNoCommitAndLeaveAValidLog) {
    const int roundsToRun = qEnvironmentVariableIsSet("VANTERY_CIPHER_STRESS_ROUNDS")
                                ? qEnvironmentVariableIntValue("VANTERY_CIPHER_STRESS_ROUNDS")
                                : 10;
    const auto seed = unsigned(QDateTime::currentMSecsSinceEpoch());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stress.db"));
    {
        Db db(path);
        db.setUp(kOurKey);
        db.exec("CREATE TABLE commits(who INTEGER, n INTEGER, body TEXT, PRIMARY KEY(who, n))");
        db.exec("CREATE TABLE junk(k INTEGER PRIMARY KEY, body TEXT)");
    }
    const FormatChecker checker{fromHex(kOurKey)};
    int reported[2] = {0, 0};
    int rounds = 0;
    while (rounds < roundsToRun) {
        ++rounds;
        QProcess children[2];
        QByteArray output[2];
        int commitsThisRound[2] = {0, 0};
        for (int who = 0; who < 2; ++who) {
            children[who].start(vantery::test::besideTest(CIPHER_CRASH_CHILD),
                                {path, QStringLiteral("stress"), QString::number(who), QString::number(random())});
            ASSERT_TRUE(children[who].waitForStarted());
        }
        // Reads the children's reports until `who` (either child for -1) made `commits` commits
        // this round (or ended).
        auto made = [&](int who) {
            return who >= 0 ? commitsThisRound[who] : std::max(commitsThisRound[0], commitsThisRound[1]);
        };
        auto running = [&](int who) {
            return who >= 0 ? children[who].state() == QProcess::Running
                            : children[0].state() == QProcess::Running || children[1].state() == QProcess::Running;
        };
        auto runUntil = [&](int who, int commits) {
            QElapsedTimer timer;
            timer.start();
            while (made(who) < commits && running(who) && timer.elapsed() < 120000) {
                for (int c = 0; c < 2; ++c) {
                    if (children[c].state() == QProcess::Running) {
                        children[c].waitForReadyRead(5);
                    }
                    output[c] += children[c].readAllStandardOutput();
                    commitsThisRound[c] = int(output[c].count("committed "));
                }
            }
            EXPECT_GE(made(who), commits) << "round " << rounds << ", child " << who << " stalled";
        };
        runUntil(-1, 1);
        const int victim = commitsThisRound[0] > 0 ? 0 : 1;
        EXPECT_EQ(commitsThisRound[1 - victim], 0) << "both children had the file at once";
        runUntil(victim, 1 + int(random() % 15));
        ::kill(pid_t(children[victim].processId()), SIGKILL);
        runUntil(1 - victim, commitsThisRound[1 - victim] + int(random() % 8));
        ::kill(pid_t(children[1 - victim].processId()), SIGKILL);
        for (int who = 0; who < 2; ++who) {
            children[who].waitForFinished();
            output[who] += children[who].readAllStandardOutput();
            ASSERT_EQ(children[who].exitStatus(), QProcess::CrashExit)
                << "child " << who << " stopped on its own: " << children[who].readAllStandardError().toStdString();
            for (const QByteArray &line : output[who].split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.size() == 3 && words[0] == "committed" && words[1].toInt() == who) {
                    reported[who] = std::max(reported[who], words[2].toInt());
                }
            }
        }

        // The log as an independent reader sees it: a valid header, then frames whose salts and
        // running checksums match and whose pages verify, up to the last commit frame.
        int committedFrames = 0;
        const QByteArray wal = readAll(path + QStringLiteral("-wal"));
        EXPECT_GE(checker.verifyWal(wal, readAll(path).left(16), &committedFrames), 0) << "round " << rounds;
        // Only the key and a read: the setup's pragmas would write to the log.
        Db db(path);
        db.exec(keyPragma(kOurKey));
        db.exec("SELECT count(*) FROM sqlite_master");
        int logFrames = -1;
        int checkpointed = -1;
        ASSERT_EQ(sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &checkpointed),
                  SQLITE_OK);
        EXPECT_EQ(logFrames, committedFrames) << "round " << rounds;
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok") << "round " << rounds;
        for (int who = 0; who < 2; ++who) {
            EXPECT_EQ(db.integer("SELECT count(*) FROM commits WHERE who = " + std::to_string(who) +
                                 " AND n <= " + std::to_string(reported[who])),
                      reported[who])
                << "round " << rounds << ", process " << who << " (killed " << (who == victim ? "first" : "second")
                << "), last commit found " << db.text("SELECT max(n) FROM commits WHERE who = " + std::to_string(who));
        }
        if (HasFailure()) {
            ADD_FAILURE() << "children's errors: " << children[0].readAllStandardError().toStdString()
                          << children[1].readAllStandardError().toStdString();
            break;
        }
    }
    EXPECT_GT(reported[0] + reported[1], 0);
    std::printf("stress: %d rounds, %d + %d commits reported\n", rounds, reported[0], reported[1]);
}

// ---- one process per database ----

// Another process's answers to `statements` (one line each), and its exit code.
std::pair<QByteArray, int> childAnswers(const QString &path, const QStringList &arguments,
                                        const QByteArray &statements = {}) {
    QProcess child;
    child.start(vantery::test::besideTest(CIPHER_CRASH_CHILD), QStringList{path} + arguments);
    EXPECT_TRUE(child.waitForStarted());
    child.write(statements);
    child.closeWriteChannel();
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
    }
    return {child.readAllStandardOutput(), child.exitCode()};
}

TEST(CipherVfsProcess, AnotherProcessIsRefusedTheDatabaseBeforeItReadsOrWritesAPage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("held.db"));
    Db db(path);
    db.setUp(kOurKey);
    db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
    db.exec("INSERT INTO t(body) VALUES ('kept')");
    const QByteArray file = readAll(path);
    const QByteArray log = readAll(path + QStringLiteral("-wal"));
    ASSERT_FALSE(log.isEmpty());

    // Through our file layer: refused at the open, before SQLite reads the file.
    EXPECT_EQ(childAnswers(path, {QStringLiteral("script")}, "SELECT count(*) FROM t\n"),
              std::make_pair(QByteArray("open error 5\n"), 3));
    // SQLite's own file layer finds the log's index taken and, after its retries, gives up
    // (SQLITE_PROTOCOL) without a read transaction.
    EXPECT_EQ(childAnswers(path, {QStringLiteral("foreign"), QStringLiteral("SELECT count(*) FROM sqlite_master")}),
              std::make_pair(QByteArray("error 15\n"), 0));
    EXPECT_EQ(readAll(path), file);
    EXPECT_EQ(readAll(path + QStringLiteral("-wal")), log);

    // This process's connections go on, a second one beside the first included.
    db.exec("INSERT INTO t(body) VALUES ('after')");
    Db second(path);
    second.setUp(kOurKey);
    EXPECT_EQ(second.text("SELECT count(*) FROM t"), "2");
    EXPECT_EQ(second.stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    EXPECT_EQ(db.text("SELECT count(*) FROM t"), "2");
}

TEST(CipherVfsProcess, TheDatabaseIsFreeForAnotherProcessOnceThisOneClosedIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("free.db"));
    {
        Db db(path);
        db.setUp(kOurKey);
        db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY)");
        db.exec("INSERT INTO t DEFAULT VALUES");
        Db second(path);
        second.setUp(kOurKey);
    }
    EXPECT_EQ(childAnswers(path, {QStringLiteral("script")}, "SELECT count(*) FROM t\nINSERT INTO t DEFAULT VALUES\n"),
              std::make_pair(QByteArray("1\n\n"), 0));
    Db db(path);
    db.setUp(kOurKey);
    EXPECT_EQ(db.text("SELECT count(*) FROM t"), "2");
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// A wipe removes a database and makes it anew under the same path while a connection may still
// have the old file open (another inode): the new one is this process's too, with an index of its
// own, whether or not the old index file was removed with it; and still refused to others.
TEST(CipherVfsProcess, ADatabaseMadeAnewUnderItsPathWhileTheOldOneIsOpenIsThisProcesssToo) {
    for (const bool indexFileRemoved : {true, false}) {
        SCOPED_TRACE(indexFileRemoved ? "index file removed" : "index file left");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("anew.db"));
        Db old(path);
        old.setUp(kOurKey);
        old.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
        old.exec("INSERT INTO t(body) VALUES ('old'), ('old')");
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::remove(path + QStringLiteral("-wal")));
        if (indexFileRemoved) {
            ASSERT_TRUE(QFile::remove(path + QStringLiteral("-shm")));
        }

        Db fresh(path);
        ASSERT_EQ(fresh.openResult(), SQLITE_OK) << sqlite3_errmsg(fresh.handle());
        fresh.setUp(kOurKey);
        fresh.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
        fresh.exec("INSERT INTO t(body) VALUES ('new')");
        Db second(path);
        second.setUp(kOurKey);
        EXPECT_EQ(second.text("SELECT group_concat(body) FROM t"), "new");
        EXPECT_EQ(old.text("SELECT count(*) FROM t"), "2");
        old.exec("INSERT INTO t(body) VALUES ('old')");
        EXPECT_EQ(fresh.text("SELECT count(*) FROM t"), "1");
        EXPECT_EQ(childAnswers(path, {QStringLiteral("script")}, "SELECT count(*) FROM t\n"),
                  std::make_pair(QByteArray("open error 5\n"), 3));
    }
}

// Several databases open at once, each with the store's two connections (the second runs the
// checkpoints), closed and opened again: each keeps its own index and its own rows.
TEST(CipherVfsProcess, SeveralDatabasesEachKeepTheirOwnIndexAcrossCheckpointsAndReopening) {
    QTemporaryDir dir;
    const QStringList names{QStringLiteral("user.db"), QStringLiteral("org-a.db"), QStringLiteral("org-b.db")};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first open" : "reopened");
        std::vector<std::unique_ptr<Db>> writers, checkpointers;
        for (const QString &name : names) {
            writers.push_back(std::make_unique<Db>(dir.filePath(name)));
            writers.back()->setUp(kOurKey);
            writers.back()->exec("PRAGMA wal_autocheckpoint = 0");
            writers.back()->exec("CREATE TABLE IF NOT EXISTS t(n INTEGER PRIMARY KEY, body TEXT)");
            checkpointers.push_back(std::make_unique<Db>(dir.filePath(name)));
            checkpointers.back()->setUp(kOurKey);
        }
        // Database i takes i + 1 rows a pass, read by the other connection at once; every other
        // pass the other connection empties the log.
        for (int pass = 0; pass < 6; ++pass) {
            for (int i = 0; i < int(names.size()); ++i) {
                for (int row = 0; row <= i; ++row) {
                    writers[i]->exec("INSERT INTO t(body) VALUES (hex(randomblob(500)))");
                }
                const long long expected = (round * 6 + pass + 1) * (i + 1);
                EXPECT_EQ(checkpointers[i]->integer("SELECT count(*) FROM t"), expected) << names[i].toStdString();
                if (pass % 2 == 1) {
                    EXPECT_EQ(checkpointers[i]->stepAll("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
                    EXPECT_EQ(QFileInfo(dir.filePath(names[i]) + QStringLiteral("-wal")).size(), 0);
                }
                EXPECT_EQ(writers[i]->integer("SELECT count(*) FROM t"), expected);
            }
        }
    }
    for (const QString &name : names) {
        Db db(dir.filePath(name));
        db.setUp(kOurKey);
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok") << name.toStdString();
    }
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
        for (const char *suffix : {"", "-wal"}) {
            const QByteArray content = readAll(path + QString::fromLatin1(suffix));
            EXPECT_FALSE(content.isEmpty()) << suffix;
            EXPECT_FALSE(content.contains(kMarker)) << suffix;
        }
        // The log's index is in this process's memory: its file only carries the lock.
        EXPECT_EQ(QFileInfo(path + QStringLiteral("-shm")).size(), 0);
        EXPECT_EQ(db.integer(std::string("SELECT count(*) FROM big WHERE body = '") + kMarker + "'"), 1);
    }
    EXPECT_FALSE(readAll(path).contains(kMarker));
    for (const QString &name : QDir(tempFolder).entryList(QDir::Files)) {
        EXPECT_FALSE(readAll(QDir(tempFolder).filePath(name)).contains(kMarker)) << name.toStdString();
    }

    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = previousTemp;
}

// ---- read-ahead of ascending reads ----

TEST(CipherVfsReadAhead, AScanDecodesPagesAheadButFailsOnlyOnADamagedPageItReads) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scan.db"));
    constexpr int kRows = 6000;
    long long rowsBefore = 0;  // rows on the leaves before the damaged one, less a margin
    long long damagedPage = 0;
    {
        Db db(path);
        db.setUp(kOurKey);
        db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body TEXT)");
        db.exec("WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < " + std::to_string(kRows) +
                ") INSERT INTO t SELECT k, hex(randomblob(100)) FROM c");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        // Leaves in key order; the 60th is damaged, a scan that stops at the 50th reads it ahead.
        const std::string leaves = "FROM dbstat WHERE name = 't' AND pagetype = 'leaf' ORDER BY path";
        damagedPage = db.integer("SELECT pageno " + leaves + " LIMIT 1 OFFSET 60");
        rowsBefore = db.integer("SELECT sum(ncell) FROM (SELECT ncell " + leaves + " LIMIT 50)");
    }
    QByteArray file = readAll(path);
    ASSERT_GT(file.size(), damagedPage * kPage);
    file[(damagedPage - 1) * kPage + 200] = char(file[(damagedPage - 1) * kPage + 200] ^ 0x01);
    ASSERT_TRUE(writeAll(path, file));
    Db db(path);
    db.setUp(kOurKey);
    db.exec("PRAGMA cache_size = 20");  // pages come from the file on every scan
    const std::string firstRows =
        "SELECT sum(n) FROM (SELECT n FROM t ORDER BY n LIMIT " + std::to_string(rowsBefore) + ")";
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(db.integer(firstRows), rowsBefore * (rowsBefore + 1) / 2);
        EXPECT_EQ(db.stepAll("SELECT sum(length(body)) FROM t"), SQLITE_CORRUPT);
        // Backwards the scan meets the damaged page too, read page by page.
        EXPECT_EQ(db.stepAll("SELECT sum(length(body)) FROM (SELECT body FROM t ORDER BY n DESC)"), SQLITE_CORRUPT);
    }
}

TEST(CipherVfsReadAhead, ScansAndRangesReadTheSameRowsAsWithoutIt) {
    // Rows that spill into overflow pages (read between the leaves of a scan), rows that fit,
    // and ranges that start and stop anywhere in a run of leaves.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rows.db"));
    Db db(path);
    db.setUp(kOurKey);
    db.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, body BLOB)");
    db.exec(
        "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 3000) "
        "INSERT INTO t SELECT k, CASE WHEN k % 3 = 0 THEN zeroblob(4050 + k % 7) ELSE randomblob(120) END FROM c");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.exec("PRAGMA cache_size = 20");
    long long bodies = 0;
    for (int k = 1; k <= 3000; ++k) {
        bodies += k % 3 == 0 ? 4050 + k % 7 : 120;
    }
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(db.integer("SELECT sum(length(body)) FROM t"), bodies);
        EXPECT_EQ(db.integer("SELECT count(*) FROM (SELECT n FROM t ORDER BY n DESC)"), 3000);
        for (const auto &[from, to] : {std::pair{1, 40}, std::pair{700, 2300}, std::pair{2990, 3000}}) {
            const long long expected = (long long)(to) * (to + 1) / 2 - (long long)(from - 1) * from / 2;
            EXPECT_EQ(db.integer("SELECT sum(n) FROM t WHERE n BETWEEN " + std::to_string(from) + " AND " +
                                 std::to_string(to) + " AND length(body) > 0"),
                      expected);
        }
    }
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

TEST(CipherVfsReadAhead, AReaderNeverUsesPagesReadAheadBeforeAnotherConnectionChangedThem) {
    for (const char *mode : {"WAL", "DELETE"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shared.db"));
        Db reader(path);
        reader.setUp(kOurKey, mode);
        Db writer(path);
        writer.setUp(kOurKey, mode);
        writer.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, v INTEGER, body TEXT)");
        writer.exec(
            "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 4000) "
            "INSERT INTO t SELECT k, k, hex(randomblob(100)) FROM c");
        writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        reader.exec("PRAGMA cache_size = 20");
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            // The reader stops halfway through the table with pages after its stop read ahead;
            // the writer then changes every page and copies them into the file.
            const int stop = 1000 * round;
            EXPECT_EQ(reader.integer("SELECT sum(v) FROM t WHERE n BETWEEN 1 AND " + std::to_string(stop)),
                      (round - 1) * stop + stop * (stop + 1) / 2);
            writer.exec("UPDATE t SET v = v + 1");
            writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            const int to = stop + 500;
            const long long expected = (to - stop) * round + (long long)(to) * (to + 1) / 2 - stop * (stop + 1) / 2;
            EXPECT_EQ(reader.integer("SELECT sum(v) FROM t WHERE n BETWEEN " + std::to_string(stop + 1) + " AND " +
                                     std::to_string(to)),
                      expected);
        }
    }
}

// ---- crash safety ----

TEST(CipherVfsCrash, AKilledWriterLeavesCommittedRowsAndASoundDatabase) {
    for (const char *mode : {"wal", "rollback"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("crash.db"));
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            child.start(vantery::test::besideTest(CIPHER_CRASH_CHILD), {path, QString::fromLatin1(mode)});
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
