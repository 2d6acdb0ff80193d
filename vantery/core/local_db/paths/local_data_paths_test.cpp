/*
 * Checks the UUID test, the keychain key names, the path layout, the file operations on local data
 * and the retry of file errors. The key name and layout tests compare strings alone and touch no
 * disk. The file tests build a small tree under a temporary root, await an operation and look at
 * what is listed or left. The retry test runs on a fake clock, so its two seconds pass without
 * waiting.
 */
#include "vantery/core/local_db/paths/is_uuid.h"
#include "vantery/core/local_db/paths/local_data_errors.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace vantery::local_db {
namespace {

// B is in upper case, so the listings must return an id as it was spelled. Digits sort before
// capitals, which puts U and A before B in the expected lists.
const QString U = QStringLiteral("0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString A = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString B = QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const QString C = QStringLiteral("99999999-8888-4777-8666-555555555555");

// WriteOnly empties an existing file, and the default argument leaves 0 bytes. A failed ASSERT
// leaves only this helper, so the calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes = {}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Of these cases only the hyphenated 36-character form passes, in either letter case. The all-zero
// id passes too, so no version digit is demanded, while braces, a trailing space or a final g are
// enough to fail.
TEST(IsUuidTest, Cases) {
    struct Case {
        const char *text;
        bool uuid;
    } cases[] = {
        {"0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b", true},
        {"0F8E1A2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0f8e1a2b3c4d4e5f8a9b0c1d2e3f4a5b", false},
        {"{0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b}", false},
        {"0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5g", false},
        {"0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b ", false},
        {"../../../etc/passwd-aaaa-bbbb-cccccccc", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isUuid(QStringView(QString::fromLatin1(c.text))), c.uuid) << c.text;
    }
    EXPECT_FALSE(isUuid(std::optional<QString>()));
}

TEST(LocalDbKeyNamesTest, NamesAreConcatenations) {
    EXPECT_EQ(LocalDbKeyNames::user(U), "vantery.localdb." + U + ".user");
    EXPECT_EQ(LocalDbKeyNames::org(U, A), "vantery.localdb." + U + "." + A);
    EXPECT_EQ(LocalDbKeyNames::files(U, A), "vantery.localdb." + U + "." + A + ".files");
    // The files name extends the organisation name, so a search with org(U, A) as prefix finds
    // both keys.
    EXPECT_TRUE(LocalDbKeyNames::files(U, A).startsWith(LocalDbKeyNames::org(U, A)));
    EXPECT_TRUE(LocalDbKeyNames::user(U).startsWith(LocalDbKeyNames::userPrefix(U)));
}

TEST(LocalDataPathsTest, Layout) {
    const LocalDataPaths paths(QStringLiteral("/r/localdata"));
    EXPECT_EQ(paths.userDir(U), "/r/localdata/" + U);
    EXPECT_EQ(paths.userDb(U), "/r/localdata/" + U + "/user.db");
    EXPECT_EQ(paths.orgDb(U, A), "/r/localdata/" + U + "/" + A + ".db");
    EXPECT_EQ(paths.filesDb(U, A), "/r/localdata/" + U + "/" + A + ".files.db");
    EXPECT_EQ(paths.outboxFilesDir(U, B), "/r/localdata/" + U + "/" + B + ".outbox");
    EXPECT_EQ(LocalDataPaths::sidecars(QStringLiteral("/x/a.db")),
              (QStringList{"/x/a.db", "/x/a.db-wal", "/x/a.db-shm", "/x/a.db-journal"}));
}

TEST(LocalDataPathsTest, BadIdsNameTheParameterAndNeverTheValue) {
    const LocalDataPaths paths(QStringLiteral("/r/localdata"));
    const QString bad = QStringLiteral("../evil");
    auto expectError = [&](const std::function<void()> &call, const QString &name) {
        try {
            call();
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const LocalDbArgumentError &e) {
            EXPECT_EQ(e.name, name);
            EXPECT_EQ(e.message, QStringLiteral("(not a uuid)"));
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(bad));
        }
    };
    expectError([&] { paths.userDb(bad); }, QStringLiteral("userId"));
    // With both ids bad the error names userId, so the user id has to be checked first.
    expectError([&] { paths.orgDb(bad, bad); }, QStringLiteral("userId"));
    expectError([&] { paths.orgDb(U, bad); }, QStringLiteral("orgId"));
    expectError([&] { paths.filesDb(U, bad); }, QStringLiteral("orgId"));
    expectError([&] { paths.outboxFilesDir(U, bad); }, QStringLiteral("orgId"));
    expectError([&] { test::await(paths.orgIds(bad)); }, QStringLiteral("userId"));
}

class LocalDataFilesTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // tmp must be declared before paths, because members are initialised in declaration order and
    // this reads tmp.path(). The localdata folder is not created here.
    LocalDataPaths paths{tmp.path() + QStringLiteral("/localdata")};
};

TEST_F(LocalDataFilesTest, OrgIdsListsDatabaseFilesOnly) {
    EXPECT_TRUE(test::await(paths.orgIds(U)).isEmpty());  // no user directory yet
    ASSERT_TRUE(QDir().mkpath(paths.userDir(U)));
    writeFile(paths.userDb(U));
    writeFile(paths.orgDb(U, A));
    writeFile(paths.orgDb(U, A) + "-wal");
    // B has only a file cache database, which is enough for it to be listed.
    writeFile(paths.filesDb(U, B));
    // W is no UUID, and neither is the user of user.db, so both names are dropped although they
    // end in .db.
    writeFile(paths.userDir(U) + "/W.db");
    // C appears only as directories, this outbox and the one below, so it must not be listed.
    ASSERT_TRUE(QDir().mkpath(paths.outboxFilesDir(U, C)));
    ASSERT_TRUE(QDir().mkpath(paths.userDir(U) + "/" + C + ".db"));  // a directory, not a file
    QStringList ids = test::await(paths.orgIds(U));
    ids.sort();
    EXPECT_EQ(ids, (QStringList{A, B}));
}

TEST_F(LocalDataFilesTest, UserIdsAreUuidDirectoriesOnly) {
    EXPECT_TRUE(test::await(paths.userIds()).isEmpty());  // no root yet
    ASSERT_TRUE(QDir().mkpath(paths.userDir(U)));
    ASSERT_TRUE(QDir().mkpath(paths.userDir(B)));
    ASSERT_TRUE(QDir().mkpath(paths.root() + "/not-a-user"));
    writeFile(paths.root() + "/" + A);
    QStringList ids = test::await(paths.userIds());
    ids.sort();
    EXPECT_EQ(ids, (QStringList{U, B}));
}

TEST_F(LocalDataFilesTest, DeleteDatabaseFilesRemovesTheWholeSet) {
    ASSERT_TRUE(QDir().mkpath(paths.userDir(U)));
    const QString db = paths.orgDb(U, A);
    test::await(deleteDatabaseFiles(db));  // nothing there: no error
    for (const QString &f : LocalDataPaths::sidecars(db)) {
        writeFile(f, "x");
    }
    // This name also begins with the id A, so a deletion by that prefix instead of by the four
    // exact names would take it.
    writeFile(paths.filesDb(U, A), "keep");
    test::await(deleteDatabaseFiles(db));
    for (const QString &f : LocalDataPaths::sidecars(db)) {
        EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    }
    EXPECT_TRUE(QFile::exists(paths.filesDb(U, A)));
}

TEST_F(LocalDataFilesTest, DatabaseHasDataLooksAtMainAndWalOnly) {
    ASSERT_TRUE(QDir().mkpath(paths.userDir(U)));
    const QString db = paths.userDb(U);
    EXPECT_FALSE(test::await(databaseHasData(db)));
    writeFile(db);
    writeFile(db + "-shm", "x");
    writeFile(db + "-journal", "x");
    EXPECT_FALSE(test::await(databaseHasData(db)));
    writeFile(db + "-wal", "x");
    EXPECT_TRUE(test::await(databaseHasData(db)));
    // With the WAL file gone, the one byte in the main file has to decide alone.
    QFile::remove(db + "-wal");
    writeFile(db, "x");
    EXPECT_TRUE(test::await(databaseHasData(db)));
}

TEST_F(LocalDataFilesTest, DeleteLocalDataDirectory) {
    const QString dir = paths.userDir(U);
    test::await(deleteLocalDataDirectory(dir));  // absent: no error
    ASSERT_TRUE(QDir().mkpath(paths.outboxFilesDir(U, A)));
    writeFile(paths.outboxFilesDir(U, A) + "/f", "x");
    test::await(deleteLocalDataDirectory(dir));
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST(RetryFileSystemTest, RetriesFileErrorsForTwoSecondsOnly) {
    auto time = std::make_shared<test::FakeTime>();
    const QDateTime start = time->now();
    // Turns the fake clock into steady time counted from start, so the deadline and the retry
    // timers move together with each advance().
    SteadyNowFn now = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(start.msecsTo(time->now()))); };

    // Fails twice, then works.
    int calls = 0;
    bool done = false;
    auto flaky = [&] {
        if (++calls < 3) {
            throw FileSystemError(QStringLiteral("busy"));
        }
    };
    auto runFlaky = [&]() -> QCoro::Task<void> {
        std::function<void()> action = flaky;
            co_await retryFileSystem(action, *time, now);
        done = true;
    };
    // The coroutine reaches its captures through runFlaky, so that lambda must outlive the run.
    // Attempt 1 happens before any time passes; the two advances bring attempts 2 and 3, at 50 and
    // 100 ms.
    auto t1 = runFlaky();
    EXPECT_EQ(calls, 1);
    time->advance(std::chrono::milliseconds(50));
    time->advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(done);
    EXPECT_EQ(calls, 3);

    // Always failing: gives up after the deadline with the file error.
    calls = 0;
    std::exception_ptr error;
    auto failing = [&] {
        ++calls;
        throw FileSystemError(QStringLiteral("busy"));
    };
    auto runFailing = [&]() -> QCoro::Task<void> {
        try {
            std::function<void()> action = failing;
            co_await retryFileSystem(action, *time, now);
        } catch (...) {
            error = std::current_exception();
        }
    };
    auto t2 = runFailing();
    // 60 steps make 3 s of fake time, past the 2 s limit, so a retry that never gave up would fail
    // the assertion below instead of hanging the test.
    for (int i = 0; i < 60 && !error; ++i) {
        time->advance(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), FileSystemError);
    // 2000 ms / 50 ms gives 40 retries, 41 calls with the first attempt; the range leaves room for
    // how the deadline itself is treated.
    EXPECT_GE(calls, 40);
    EXPECT_LE(calls, 43);

    // Any other error is not retried.
    calls = 0;
    // Cleared so that the FileSystemError of the previous part cannot be taken for this result.
    error = nullptr;
    auto other = [&] {
        ++calls;
        throw std::logic_error("other");
    };
    auto runOther = [&]() -> QCoro::Task<void> {
        try {
            std::function<void()> action = other;
            co_await retryFileSystem(action, *time, now);
        } catch (...) {
            error = std::current_exception();
        }
    };
    auto t3 = runOther();
    // No advance() comes before this, so the error must arrive without waiting for a timer.
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(std::rethrow_exception(error), std::logic_error);
}

}  // namespace
}  // namespace vantery::local_db
