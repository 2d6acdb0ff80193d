#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QCoroTask>

#include <chrono>
#include <functional>

namespace vantery {
class TimerFactory;
}

namespace vantery::local_db {

// Where one user's local data lives:
//   <app data>/localdata/<userId>/user.db, <orgId>.db, <orgId>.files.db, <orgId>.outbox/
// Every operation that takes an id checks it is a UUID before a path is built, so no id
// can point a path elsewhere.
class LocalDataPaths {
public:
    explicit LocalDataPaths(QString root) : _root(std::move(root)) {}

    // The "localdata" folder in the application data directory; creates nothing.
    // Throws FileSystemError when the platform gives no such directory.
    static QCoro::Task<LocalDataPaths> resolve();

    const QString &root() const { return _root; }
    QString userDir(const QString &userId) const;
    QString userDb(const QString &userId) const;
    QString orgDb(const QString &userId, const QString &orgId) const;
    QString filesDb(const QString &userId, const QString &orgId) const;
    QString outboxFilesDir(const QString &userId, const QString &orgId) const;

    // Ids of organisations with an organisation or file cache database file, without
    // repeats, in listing order.
    QCoro::Task<QStringList> orgIds(QString userId) const;
    // Ids of users with a directory under the root, in listing order.
    QCoro::Task<QStringList> userIds() const;

    // The database file and its "-wal", "-shm" and "-journal" files, in that order.
    static QStringList sidecars(const QString &file);

    // `value` when it is a UUID, else LocalDbArgumentError naming `name`.
    static const QString &_checked(const QString &value, const char *name);

private:
    static QString _join(const QString &a, const QString &b) { return a + QLatin1Char('/') + b; }

    QString _root;
};

// Deletes the database file set of `file`; files already gone are skipped.
QCoro::Task<void> deleteDatabaseFiles(QString file);
// True when the database file or its "-wal" file exists with more than 0 bytes.
QCoro::Task<bool> databaseHasData(QString file);
// Deletes `directory` with everything in it, when it exists.
QCoro::Task<void> deleteLocalDataDirectory(QString directory);

// Runs `action`; a FileSystemError is retried every 50 ms until 2 s have passed, then
// passed on. Any other error passes at once.
using SteadyNowFn = std::function<std::chrono::steady_clock::time_point()>;
QCoro::Task<void> retryFileSystem(std::function<void()> action, TimerFactory &timers, SteadyNowFn now);

}  // namespace vantery::local_db
