/*
 * Moves small file sets into the quarantine and wipes them again, using real files in a temporary
 * directory and a fake keychain. The tests pass every time in themselves, so a set's age comes
 * from the dates given and not from the clock. Within a test the steps build on each other: sets
 * left by one call are what the next call names, counts or removes.
 */
#include "vantery/core/local_db/lifecycle/database_quarantine.h"

#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/paths/local_data_paths.h"

#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

const QString kKey = QStringLiteral("vantery.localdb.0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b.org");

class QuarantineTest : public ::testing::Test {
protected:
    // Writes each file's own name into it, so a test can tell which file ended up where. An empty
    // suffix makes the database file itself. Calling it again with the same name creates the file
    // anew after the first one was moved away.
    QString makeSet(const QString &name, const QStringList &suffixes) {
        const QString file = dir.filePath(name);
        for (const QString &suffix : suffixes) {
            QFile f(file + suffix);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(name.toUtf8() + suffix.toUtf8());
        }
        return file;
    }
    // Gives an empty list also when the quarantine folder does not exist, so a check for no sets
    // holds whether or not the wiper leaves the empty folder behind.
    QStringList sets() const {
        return QDir(dir.filePath(QStringLiteral("quarantine")))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
    // Must stay above `keys`, which is built from it: members are initialised in the order they
    // are declared.
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    SecureKeyStore keys{keychain};
    // Fixed in UTC, so the expected folder name 20260301T083005Z is the same in every time zone.
    const QDateTime at = QDateTime(QDate(2026, 3, 1), QTime(8, 30, 5), QTimeZone::utc());
};

TEST_F(QuarantineTest, MovesTheWholeSetIntoAFolderNamedByTheTime) {
    const QString file = makeSet(QStringLiteral("a.db"), {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")});
    const QString folder = test::await(quarantineDatabaseFiles(file, QString(), at));
    EXPECT_EQ(QFileInfo(folder).fileName(), QStringLiteral("20260301T083005Z-a.db"));
    EXPECT_EQ(QFileInfo(folder).absolutePath(), quarantineDirOf(file));
    for (const QString &path : LocalDataPaths::sidecars(file)) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    QFile wal(folder + QStringLiteral("/a.db-wal"));
    ASSERT_TRUE(wal.open(QIODevice::ReadOnly));
    // The content shows that the file itself was moved, not that an empty one was created in its
    // place.
    EXPECT_EQ(wal.readAll(), QByteArray("a.db-wal"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/a.db-shm")));

    // The same file again in the same second gets a folder of its own; no set, no folder.
    makeSet(QStringLiteral("a.db"), {QString()});
    EXPECT_EQ(QFileInfo(test::await(quarantineDatabaseFiles(file, QString(), at))).fileName(),
              QStringLiteral("20260301T083005Z-a.db-2"));
    EXPECT_EQ(test::await(quarantineDatabaseFiles(dir.filePath(QStringLiteral("none.db")), QString(), at)), QString());
    EXPECT_EQ(sets().size(), 2);
}

TEST_F(QuarantineTest, WiperRemovesOldSetsAndTheirKeysOrEverySetAtSignOut) {
    const QString oldKey = quarantinedKeyName(kKey, at);
    const QString newKey = quarantinedKeyName(kKey, at.addDays(20));
    keychain->put(oldKey, QStringLiteral("b2xk"));
    keychain->put(newKey, QStringLiteral("bmV3"));
    keychain->put(kKey, QStringLiteral("Y3VycmVudA=="));
    test::await(quarantineDatabaseFiles(makeSet(QStringLiteral("a.db"), {QString()}), oldKey, at));
    test::await(quarantineDatabaseFiles(makeSet(QStringLiteral("b.db"), {QString()}), newKey, at.addDays(20)));
    // A note changed on disk to name the live key: the wiper leaves that key alone.
    const QString forged = test::await(quarantineDatabaseFiles(makeSet(QStringLiteral("c.db"), {QString()}), kKey, at));

    // Days count from `at`. The sets of a.db and c.db date from day 0, b.db from day 20, and the
    // limit is 24 * 30 hours. Day 29 removes nothing; day 30 reaches the limit exactly and takes
    // a.db and c.db. On day 49 b.db is 29 days old and stays; on day 50 it goes. The days must
    // rise, as each wipe leaves its survivors to the next.
    const struct {
        int days;
        int removed;
    } steps[] = {{29, 0}, {30, 2}, {49, 0}, {50, 1}};
    for (const auto &step : steps) {
        EXPECT_EQ(test::await(wipeQuarantine(dir.path(), keys, at.addDays(step.days))), step.removed)
            << "day " << step.days;
    }
    EXPECT_TRUE(sets().isEmpty());
    EXPECT_FALSE(keychain->value(oldKey).has_value());
    EXPECT_FALSE(keychain->value(newKey).has_value());
    EXPECT_TRUE(keychain->value(kKey).has_value());
    EXPECT_FALSE(QFileInfo::exists(forged));

    // At sign-out every set goes, whatever its age; a folder without a stamp too.
    test::await(quarantineDatabaseFiles(makeSet(QStringLiteral("d.db"), {QString()}), QString(), at));
    QDir().mkpath(dir.filePath(QStringLiteral("quarantine/stray")));
    // Without a time both folders count, the one of d.db and the stray one, hence 2.
    EXPECT_EQ(test::await(wipeQuarantine(dir.path(), keys)), 2);
    EXPECT_TRUE(sets().isEmpty());
    EXPECT_EQ(test::await(wipeQuarantine(dir.filePath(QStringLiteral("nowhere")), keys)), 0);
}

}  // namespace
}  // namespace vantery::local_db
