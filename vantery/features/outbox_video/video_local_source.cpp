/*
 * Puts video bytes into a private temporary file so that tools needing a path can read them, and
 * removes that file on request. The first write also starts one background cleanup of old
 * leftovers per process. The caller owns the returned path and hands it to removeLocalVideo when
 * done.
 */
#include "vantery/features/outbox_video/video_local_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "vantery/core/outbox/blobs/outbox_files.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/outbox_video/video_temp_leftovers.h"

namespace vantery {

namespace {
std::atomic<bool> sweepStarted{false};

void startStaleSweep() {
    // The exchange lets exactly one caller through, even when several threads write at once. The
    // flag stays set if the folder lookup then fails, so the sweep is not tried again.
    if (sweepStarted.exchange(true)) {
        return;
    }
    QString folder;
    try {
        folder = outbox::outboxPrivateTempDir();
    } catch (...) {
        return;
    }
    // Files from the last hour are spared, since they may still be in use.
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-3600);
    // In the background; nobody waits for it.
    auto job = [folder, cutoff] { deleteVideoTempFilesBefore(folder, cutoff); };
    QFuture<void> running = QtConcurrent::run(job);
    Q_UNUSED(running);
}
}  // namespace

QString localVideoExtension(const QString &contentType, const QByteArray &bytes) {
    if (const auto own = files::videoExtensionFor(contentType)) {
        return *own;
    }
    // The declared type wins; the first 64 bytes are examined only when it has no known extension.
    if (const auto sniffed = files::sniffVideoContentType(bytes.left(64))) {
        if (const auto ext = files::videoExtensionFor(*sniffed)) {
            return *ext;
        }
    }
    return QStringLiteral("mp4");
}

QString writeLocalVideo(const QByteArray &bytes, const QString &contentType) {
    startStaleSweep();
    const QString path = outbox::outboxTempVideoPath(localVideoExtension(contentType, bytes));
    // Without O_CREAT the file must already exist at this path, and O_NOFOLLOW refuses a symbolic
    // link there.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the cleanup calls may overwrite errno.
        const int error = errno;
        outbox::deleteFileQuietly(path);
        throw std::system_error(error, std::generic_category(), "video tools: the temporary input cannot be opened");
    }
    qint64 written = 0;
    // A write may take only part of the data: if 6 of 10 bytes go out, the next round sends the
    // remaining 4 from offset 6.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            outbox::deleteFileQuietly(path);
            throw std::system_error(error, std::generic_category(),
                                    "video tools: the temporary input cannot be written");
        }
        written += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        outbox::deleteFileQuietly(path);
        throw std::system_error(error, std::generic_category(), "video tools: the temporary input cannot be written");
    }
    return path;
}

void removeLocalVideo(const QString &path) { outbox::deleteFileQuietly(path); }

// Tells that a sweep was claimed, not that it has finished.
bool localVideoSweepStarted() { return sweepStarted.load(); }

}  // namespace vantery
