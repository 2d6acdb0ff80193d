#include "vantery/core/local_db/paths/local_data_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <chrono>
#include <thread>

namespace vantery::local_db {
namespace {

// A second process that holds the folder's lock until `release` is written to; the parent
// waits until it holds it.
struct LockHolder {
    pid_t pid = -1;
    int release = -1;

    // `quittingFor`: the holder says it is quitting, and ends by itself that much later.
    explicit LockHolder(const QString &folder, std::chrono::milliseconds quittingFor = {}) {
        int ready[2];
        int go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const char state = holdLocalDataLock(folder) == LocalDataLock::held ? 'h' : 'x';
            if (quittingFor.count() > 0) {
                markLocalDataQuitting();
                (void)!::write(ready[1], &state, 1);
                std::this_thread::sleep_for(quittingFor);
                ::_exit(0);
            }
            (void)!::write(ready[1], &state, 1);
            char byte;
            (void)!::read(go[0], &byte, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        release = go[1];
        char state = 0;
        if (::read(ready[0], &state, 1) != 1 || state != 'h') pid = -1;
        ::close(ready[0]);
    }
    void end() {
        ::close(release);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

TEST(LocalDataLockTest, ASecondProcessIsKeptAwayUntilTheFirstEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/vantery");
    QDir().mkpath(folder + QStringLiteral("/localdata/u"));
    const QString db = folder + QStringLiteral("/localdata/u/user.db");
    QFile file(db);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("page one");
    file.close();
    const auto before = QFileInfo(db).lastModified();

    LockHolder other(folder);
    ASSERT_GT(other.pid, 0) << "the other process could not take the lock";
    EXPECT_EQ(holdLocalDataLock(folder), LocalDataLock::inUse);
    EXPECT_EQ(holdLocalDataLock(folder), LocalDataLock::inUse) << "a refused take is never remembered as held";
    // The refused process left the data alone.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("page one"));
    file.close();
    EXPECT_EQ(QFileInfo(db).lastModified(), before);

    // Ended processes hold nothing, however they ended.
    other.end();
    EXPECT_EQ(holdLocalDataLock(folder), LocalDataLock::held);
    EXPECT_EQ(holdLocalDataLock(folder), LocalDataLock::held);
}

// The lock file removed while the first copy runs (a cleaner, a user) does not let a second in.
TEST(LocalDataLockTest, ARemovedLockFileStillKeepsASecondProcessAway) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/vantery");
    LockHolder other(folder);
    ASSERT_GT(other.pid, 0) << "the other process could not take the lock";
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/instance.lock")));
    EXPECT_EQ(holdLocalDataLock(folder), LocalDataLock::inUse);
    other.end();
    EXPECT_EQ(holdLocalDataLock(folder), LocalDataLock::held);
}

// A copy started while another quits waits for it and runs; one started beside a copy that
// goes on running is told at once.
TEST(LocalDataLockTest, AStartDuringAQuitWaitsForTheQuittingCopy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/vantery");
    constexpr std::chrono::seconds kWait{30};

    LockHolder running(folder);
    ASSERT_GT(running.pid, 0);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(holdLocalDataLock(folder, kWait), LocalDataLock::inUse);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kWait / 2) << "a running copy is not waited for";
    running.end();

    LockHolder quitting(folder, std::chrono::milliseconds(300));
    ASSERT_GT(quitting.pid, 0);
    EXPECT_EQ(holdLocalDataLock(folder, kWait), LocalDataLock::held);
    quitting.end();
    // The quitting copy's word is gone with it.
    QFile lock(folder + QStringLiteral("/instance.lock"));
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    EXPECT_EQ(lock.readAll(), QByteArray());
}

TEST(LocalDataLockTest, NoPlaceForTheLockIsUnavailable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = dir.path() + QStringLiteral("/file");
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(holdLocalDataLock(QString()), LocalDataLock::unavailable);
    EXPECT_EQ(holdLocalDataLock(plainFile), LocalDataLock::unavailable);
    EXPECT_EQ(holdLocalDataLock(plainFile + QStringLiteral("/below")), LocalDataLock::unavailable);
}

}  // namespace
}  // namespace vantery::local_db
