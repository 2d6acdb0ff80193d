/*
 * Keeps the files of the outbox in a folder obtained from a callback, and makes temporary files in
 * a private cache folder. Adopting a file gives it a generated name and returns that name alone;
 * later calls pass the name to pathOf, which checks it and joins it to the folder as it is at that
 * moment. Because a new file exists before anything refers to it, adoption stamps it with the
 * current time and the sweep spares files younger than an hour. Deleting is quiet everywhere,
 * while failing to make a folder or file throws.
 */
#include "vantery/core/outbox/blobs/outbox_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <filesystem>
#include <system_error>

#include "vantery/core/errors/common_errors.h"

namespace vantery::outbox {

namespace {

// Milliseconds times 1000, so the last three digits are always 0. Two calls within one millisecond
// give the same number, and the random part of the name has to tell them apart.
qint64 nowMicros() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

// Both random sources draw from the system's secure generator: a guessable name is no
// protection, and the cost is nil.
quint32 randomName() { return QRandomGenerator::system()->bounded(quint32(1) << 30); }

}  // namespace

// Up to 80 letters, digits, underscores or hyphens, then at most one extension of up to 8. Slashes
// and a leading dot do not match, which rules out "..", "a/b" and hidden files.
bool isOutboxFileName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,80}(\\.[A-Za-z0-9]{1,8})?$"));
    return pattern.match(name).hasMatch();
}

// A missing file or any other failure is ignored, so cleanup paths can call it without hiding the
// error they are handling. For a symbolic link it removes the link, not its target.
void deleteFileQuietly(const QString &path) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path.toStdString()), ignored);
}

QString outboxPrivateTempDir() {
    // In the user's own cache folder: a name in the shared temporary folder could be taken
    // first by another user.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        throw StateError(QStringLiteral("outbox: the private temporary folder cannot be made"));
    }
    const QString dir = cache + QStringLiteral("/vantery-outbox");
    const QByteArray native = QFile::encodeName(dir);
    // An existing entry is accepted here because it is the normal case from the second call on;
    // the check below decides whether it will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw StateError(QStringLiteral("outbox: the private temporary folder cannot be made"));
    }
    struct stat info {};
    // lstat does not follow links, so a link under this name fails the folder test. The folder
    // must also belong to this user and give nothing to group or others: mode 0755 & 077 is 055,
    // so it is refused.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        throw StateError(QStringLiteral("outbox: the temporary folder is not private"));
    }
    return dir;
}

// Creates the file, empty, and returns its path, so the name is already taken when the caller
// opens it. The caller has to delete it. `extension` comes without its dot.
QString outboxTempVideoPath(const QString &extension) {
    const QString dir = outboxPrivateTempDir();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = dir + QStringLiteral("/video_tools_in_") + QString::number(nowMicros()) +
                             QLatin1Char('_') + QString::number(randomName()) + QLatin1Char('.') + extension;
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throw std::system_error(errno, std::generic_category(), "outbox: a temporary file cannot be made");
}

// Asks for the folder and creates it if needed. adopt needs that; pathOf asks the callback
// directly, so looking up a name creates nothing.
QCoro::Task<QString> OutboxFiles::folder() const {
    auto asking = _folder();
    const std::optional<QString> dir = co_await std::move(asking);
    if (!dir) {
        throw StateError(QStringLiteral("outbox: no folder for files"));
    }
    if (!QDir().mkpath(*dir)) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "outbox: the folder cannot be made");
    }
    QString copy = *dir;
    co_return copy;
}

namespace {
// A moved file keeps the time of its source: stamp it now, so the sweep gives the entry that
// will refer to it its hour to commit.
void touch(const QString &path) { ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0); }
}  // namespace

QCoro::Task<QString> OutboxFiles::adopt(QString sourcePath, QString extension, bool move) {
    auto finding = folder();
    const QString dir = co_await std::move(finding);
    static const QRegularExpression validExtension(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    // An unfit extension does not fail the adoption. The replacement keeps the name within
    // isOutboxFileName, without which pathOf would not find the file again.
    const QString ext = validExtension.match(extension).hasMatch() ? extension : QStringLiteral("bin");
    const QString name = QStringLiteral("v_") + QString::number(nowMicros()) + QLatin1Char('_') +
                         QString::number(randomName()) + QLatin1Char('.') + ext;
    const QString target = dir + QLatin1Char('/') + name;
    if (move) {
        std::error_code renameError;
        // A rename cannot cross file systems. Its error is therefore not final: the code below
        // copies instead and then deletes the source.
        std::filesystem::rename(sourcePath.toStdString(), target.toStdString(), renameError);
        if (!renameError) {
            touch(target);
            co_return name;
        }
    }
    std::error_code copyError;
    std::filesystem::copy_file(sourcePath.toStdString(), target.toStdString(), copyError);
    if (copyError) {
        // Removes what a broken copy may have left. The source is untouched at this point, since
        // it is deleted only after a complete copy.
        deleteFileQuietly(target);
        throw std::filesystem::filesystem_error("outbox: copying a file failed", copyError);
    }
    if (move) {
        deleteFileQuietly(sourcePath);
    }
    touch(target);
    co_return name;
}

QCoro::Task<std::optional<QString>> OutboxFiles::pathOf(QString name) const {
    // Checked before the path is joined, so a name that passes always means an entry directly in
    // the folder.
    if (!isOutboxFileName(name)) {
        co_return std::nullopt;
    }
    auto asking = _folder();
    const std::optional<QString> dir = co_await std::move(asking);
    if (!dir) {
        co_return std::nullopt;
    }
    co_return *dir + QLatin1Char('/') + name;
}

QCoro::Task<bool> OutboxFiles::exists(QString name) const {
    auto finding = pathOf(std::move(name));
    const std::optional<QString> path = co_await std::move(finding);
    co_return path &&QFileInfo::exists(*path);
}

QCoro::Task<void> OutboxFiles::remove(QString name) const {
    auto finding = pathOf(std::move(name));
    const std::optional<QString> path = co_await std::move(finding);
    if (path) {
        deleteFileQuietly(*path);
    }
}

// Deletes regular files that are not in `keep` and were last changed more than an hour ago. `keep`
// holds bare names as adopt returns them, not paths.
QCoro::Task<void> OutboxFiles::sweep(QSet<QString> keep) const {
    // By value: the files may be let go while the folder is asked for.
    const auto nowMillis = _nowMillis;
    try {
        auto asking = _folder();
        const std::optional<QString> dir = co_await std::move(asking);
        if (!dir || !QFileInfo(*dir).isDir()) {
            co_return;
        }
        const qint64 now = nowMillis ? nowMillis() : QDateTime::currentMSecsSinceEpoch();
        // With now at 10:00 the cutoff is 09:00: a file changed at 08:00 goes, one changed at
        // 09:59 stays.
        const qint64 cutoff = now - 3600 * 1000;
        const std::filesystem::path root(dir->toStdString());
        std::error_code listError;
        // If the folder cannot be opened, the iterator equals the end and the loop does nothing.
        for (const auto &item : std::filesystem::directory_iterator(root, listError)) {
            std::error_code fileError;
            // is_regular_file follows links, so a link to a file would pass; the second test holds
            // it back.
            if (!item.is_regular_file(fileError) || item.is_symlink(fileError) || fileError) {
                continue;
            }
            const QString name = QString::fromStdString(item.path().filename().string());
            if (keep.contains(name)) {
                continue;
            }
            struct stat info {};
            if (::lstat(item.path().c_str(), &info) != 0) {
                continue;
            }
            // Brought to milliseconds to match the cutoff: seconds times 1000 plus nanoseconds
            // divided by a million.
            const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
            if (modified < cutoff) {
                // A failed delete is ignored and the loop goes on; the file is tried again in the
                // next sweep.
                std::filesystem::remove(item.path(), fileError);
            }
        }
    } catch (...) {
        // The sweep never fails its caller.
    }
}

}  // namespace vantery::outbox
