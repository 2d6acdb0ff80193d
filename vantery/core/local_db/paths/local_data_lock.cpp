#include "vantery/core/local_db/paths/local_data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <cerrno>
#include <mutex>

namespace vantery::local_db {

namespace {
std::mutex heldMutex;
QString heldFolder;  // the folder whose lock this process holds; its descriptor stays open
}  // namespace

LocalDataLock holdLocalDataLock(const QString &folder) {
    if (folder.isEmpty()) {
        return LocalDataLock::unavailable;
    }
    const QString canonical = QDir(folder).absolutePath();
    std::lock_guard guard(heldMutex);
    if (heldFolder == canonical) {
        return LocalDataLock::held;
    }
    if (!QDir().mkpath(canonical)) {
        return LocalDataLock::unavailable;
    }
    // The folder itself is locked as well as its lock file: a lock file removed while a copy
    // runs (a cleaner, a user) would let a second copy take a new one beside the databases.
    const int folderFd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return LocalDataLock::unavailable;
    }
    const QByteArray path = QFile::encodeName(canonical + QStringLiteral("/instance.lock"));
    // Close-on-exec: a program the app starts must not keep the data locked after the app ends.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ::close(folderFd);
        return LocalDataLock::unavailable;
    }
    for (const int held : {folderFd, fd}) {
        int result;
        do {
            result = ::flock(held, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const bool taken = errno == EWOULDBLOCK;
            ::close(fd);
            ::close(folderFd);
            return taken ? LocalDataLock::inUse : LocalDataLock::unavailable;
        }
    }
    heldFolder = canonical;  // the descriptors are never closed: the lock lasts as long as the process
    return LocalDataLock::held;
}

QString localDataFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/vantery");
}

}  // namespace vantery::local_db
