#include "vantery/core/local_db/paths/local_data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace vantery::local_db {

namespace {
std::mutex heldMutex;
QString heldFolder;  // the folder whose lock this process holds; its descriptor stays open
int heldFile = -1;   // its lock file, where the holder says it is quitting
constexpr char kQuitting[] = "quitting\n";
constexpr std::chrono::milliseconds kQuittingHolderRetry{25};

int lockNow(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

bool holderIsQuitting(int fd) {
    char text[sizeof kQuitting] = {};
    const ssize_t n = ::pread(fd, text, sizeof kQuitting - 1, 0);
    return n == ssize_t(sizeof kQuitting - 1) && std::memcmp(text, kQuitting, sizeof kQuitting - 1) == 0;
}
}  // namespace

LocalDataLock holdLocalDataLock(const QString &folder, std::chrono::milliseconds quitWait) {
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
    const auto until = std::chrono::steady_clock::now() + quitWait;
    for (const int held : {folderFd, fd}) {
        int error = lockNow(held);
        // A quitting holder ends soon: its lock is waited for, and only its.
        while (error == EWOULDBLOCK && holderIsQuitting(fd) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(kQuittingHolderRetry);
            error = lockNow(held);
        }
        if (error != 0) {
            ::close(fd);
            ::close(folderFd);
            return error == EWOULDBLOCK ? LocalDataLock::inUse : LocalDataLock::unavailable;
        }
    }
    // What the last holder said is not this run's.
    (void)!::ftruncate(fd, 0);
    heldFile = fd;
    heldFolder = canonical;  // the descriptors are never closed: the lock lasts as long as the process
    return LocalDataLock::held;
}

void markLocalDataQuitting() {
    std::lock_guard guard(heldMutex);
    if (heldFile >= 0) {
        (void)!::pwrite(heldFile, kQuitting, sizeof kQuitting - 1, 0);
    }
}

QString localDataFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/vantery");
}

}  // namespace vantery::local_db
