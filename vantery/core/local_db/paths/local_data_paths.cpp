/*
 * Turns user and organisation ids into database paths under one root, and finds, probes and
 * deletes what is stored there. Ids have to be UUIDs before they become part of a path, and the
 * listings work the other way, ignoring names that do not yield a UUID. Both kinds of deletion go
 * through retryFileSystem, which repeats an action only when it throws FileSystemError.
 */
#include "vantery/core/local_db/paths/local_data_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/paths/is_uuid.h"
#include "vantery/core/local_db/paths/local_data_errors.h"
#include "vantery/core/local_db/paths/local_data_lock.h"

namespace vantery::local_db {

namespace {
constexpr auto kRetryFor = std::chrono::seconds(2);
constexpr auto kRetryEvery = std::chrono::milliseconds(50);

const QString kUserDb = QStringLiteral("user.db");
const QString kFilesDbSuffix = QStringLiteral(".files.db");
const QString kDbSuffix = QStringLiteral(".db");

void removeFileIfPresent(const QString &path) {
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is
    // needed to remove such a link too. A missing file counts as done, which lets a retry repeat
    // the action.
    if (!info.exists() && !info.isSymLink()) {
        return;
    }
    QFile file(path);
    if (!file.remove()) {
        throw FileSystemError(QStringLiteral("could not delete a database file: ") + file.errorString());
    }
}

QCoro::Task<void> retryWithSystemTime(std::function<void()> action) {
    // A steady clock, so a change of the system time neither shortens nor stretches the retry
    // period.
    SteadyNowFn now = [] { return std::chrono::steady_clock::now(); };
    co_await retryFileSystem(std::move(action), *systemTimerFactory(), std::move(now));
}
}  // namespace

QCoro::Task<LocalDataPaths> LocalDataPaths::resolve() {
    const QString folder = localDataFolder();
    if (folder.isEmpty()) {
        throw FileSystemError(QStringLiteral("the application data directory is unknown"));
    }
    co_return LocalDataPaths(_join(folder, QStringLiteral("localdata")));
}

// Keeps separators and ".." out of the paths. It returns the caller's own string by reference, so
// the result lasts no longer than the argument.
const QString &LocalDataPaths::_checked(const QString &value, const char *name) {
    if (!isUuid(QStringView(value))) {
        throw LocalDbArgumentError(QString::fromLatin1(name), QStringLiteral("(not a uuid)"));
    }
    return value;
}

QString LocalDataPaths::userDir(const QString &userId) const { return _join(_root, _checked(userId, "userId")); }

QString LocalDataPaths::userDb(const QString &userId) const { return _join(userDir(userId), kUserDb); }

QString LocalDataPaths::orgDb(const QString &userId, const QString &orgId) const {
    const QString dir = userDir(userId);
    return _join(dir, _checked(orgId, "orgId") + kDbSuffix);
}

QString LocalDataPaths::filesDb(const QString &userId, const QString &orgId) const {
    const QString dir = userDir(userId);
    return _join(dir, _checked(orgId, "orgId") + kFilesDbSuffix);
}

QString LocalDataPaths::outboxFilesDir(const QString &userId, const QString &orgId) const {
    const QString dir = userDir(userId);
    return _join(dir, _checked(orgId, "orgId") + QStringLiteral(".outbox"));
}

// Takes the id by value because a coroutine keeps its own copy of such a parameter, while a
// reference could outlive the caller's string.
QCoro::Task<QStringList> LocalDataPaths::orgIds(QString userId) const {
    const QDir dir(userDir(userId));
    QStringList ids;
    if (!dir.exists()) {
        co_return ids;
    }
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name == kUserDb) {
            continue;
        }
        QString candidate;
        // The longer suffix is tested first because it also ends in .db. Cutting just .db from
        // <id>.files.db would leave <id>.files, which is no UUID, and an organisation with only a
        // files database would be missed.
        if (name.endsWith(kFilesDbSuffix)) {
            candidate = name.chopped(kFilesDbSuffix.size());
        } else if (name.endsWith(kDbSuffix)) {
            candidate = name.chopped(kDbSuffix.size());
        } else {
            continue;
        }
        // An organisation with both <id>.db and <id>.files.db is listed once.
        if (isUuid(QStringView(candidate)) && !ids.contains(candidate)) {
            ids.append(candidate);
        }
    }
    co_return ids;
}

QCoro::Task<QStringList> LocalDataPaths::userIds() const {
    const QDir dir(_root);
    QStringList ids;
    if (!dir.exists()) {
        co_return ids;
    }
    const auto entries =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (isUuid(QStringView(entry.fileName()))) {
            ids.append(entry.fileName());
        }
    }
    co_return ids;
}

QStringList LocalDataPaths::sidecars(const QString &file) {
    return {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm"), file + QStringLiteral("-journal")};
}

// The action runs at least once, as the deadline is looked at only after a failure. With an
// instant action and exact 50 ms pauses, attempts fall at 0, 50 and so on up to 2050 ms, where the
// last error is passed on. The timers have to outlive the task.
QCoro::Task<void> retryFileSystem(std::function<void()> action, TimerFactory &timers, SteadyNowFn now) {
    const auto deadline = now() + kRetryFor;
    for (;;) {
        try {
            action();
            co_return;
        } catch (const FileSystemError &) {
            if (now() > deadline) {
                throw;
            }
        }
        // Waits outside the handler because C++ does not allow co_await inside a catch block.
        co_await delayFor(timers, kRetryEvery);
    }
}

QCoro::Task<void> deleteDatabaseFiles(QString file) {
    const QStringList files = LocalDataPaths::sidecars(file);
    // Each file gets its own retry period. If one cannot be deleted, the exception leaves the
    // files after it in place.
    for (const QString &path : files) {
        std::function<void()> action = [path] { removeFileIfPresent(path); };
        co_await retryWithSystemTime(std::move(action));
    }
}

QCoro::Task<bool> databaseHasData(QString file) {
    const QFileInfo main(file);
    const QFileInfo wal(file + QStringLiteral("-wal"));
    // The -wal file counts too, since SQLite can hold committed changes there that have not
    // reached the main file.
    co_return (main.exists() && main.size() > 0) || (wal.exists() && wal.size() > 0);
}

QCoro::Task<void> deleteLocalDataDirectory(QString directory) {
    std::function<void()> action = [directory] {
        QDir dir(directory);
        if (!dir.exists()) {
            return;
        }
        // removeRecursively() goes on past entries it cannot delete, so each retry has only the
        // remainder to remove.
        if (!dir.removeRecursively()) {
            throw FileSystemError(QStringLiteral("could not delete a local data directory"));
        }
    };
    co_await retryWithSystemTime(std::move(action));
}

}  // namespace vantery::local_db
