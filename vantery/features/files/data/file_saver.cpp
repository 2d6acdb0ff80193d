/*
 * Streams a download into a newly claimed file in the Downloads folder and can then show it in the
 * file manager. Saving finds and creates the folder, claims a free name with an empty file,
 * reopens that file for the bytes, and on failure removes it before throwing. File-system errors
 * leave as one save_failed exception, while other errors from the stream keep their own type. The
 * folder lookup and the reveal step are functions given to the constructor, with desktop defaults.
 */
#include "vantery/features/files/data/file_saver.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtCore/QtDebug>
#include <QtCore/QVariantMap>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "vantery/core/channels/method_channel.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/file_cache/temp_copies.h"
#include "vantery/core/links/external_links.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Limits only the retries after an error other than EEXIST; plain name clashes count on without
// it.
constexpr int kNumberedTries = 10'000;

std::optional<QString> desktopDownloads() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

bool isFileSystemError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error &) {
        return true;
    } catch (...) {
        return false;
    }
}

// A folder on a full disk (or over its quota) says so, as every other write on a full disk does.
bool isNoRoom(const std::exception_ptr &error) {
    // An exception_ptr can only be examined by rethrowing it. The category is compared too, since
    // the same number means something else in another category.
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error &e) {
        return e.code().category() == std::generic_category() && (e.code().value() == ENOSPC || e.code().value() == EDQUOT);
    } catch (...) {
        return false;
    }
}

}  // namespace

// Only the last dot counts: "a.tar.gz" with n = 1 becomes "a.tar (1).gz", and ".profile" becomes
// ".profile (1)". Below 1 the name stays as it is.
QString numberedFileName(const QString &name, int n) {
    if (n < 1) return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString number = QStringLiteral(" (") + QString::number(n) + u')';
    if (dot < 1) return name + number;
    return name.left(dot) + number + name.mid(dot);
}

QString createUniqueFile(const QString &dir, const QString &wantedName) {
    const QString name = safeFileName(wantedName);
    for (int n = 0;; ++n) {
        const QString path = dir + u'/' + numberedFileName(name, n);
        // Claimed by an exclusive create: two saves at once get two names.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd >= 0) {
            ::close(fd);
            // The empty file stays behind to hold the name; the caller opens it again to write.
            return path;
        }
        // Kept at once, because the exists() check below may change errno.
        const int code = errno;
        if (code == EEXIST) continue;
        if (QFileInfo::exists(path) && n < kNumberedTries) continue;
        throw std::system_error(code, std::generic_category(), "create failed");
    }
}

bool markDownload(const QString &) { return true; }

// A full disk gets its own text, but the code is save_failed either way. The cause carries only
// the error's type name, so its message, which could hold a path, is not passed on.
AppException saveFailedException(const std::exception_ptr &error) {
    if (error && isNoRoom(error)) {
        return AppException(ErrorTextKey::DiskFullNotSaved, QStringLiteral("save_failed"),
                            std::make_exception_ptr(std::runtime_error(errorTypeName(error).toStdString())));
    }
    return AppException(
        std::nullopt, [](const AppLocalizations &t) { return t.filesErrorSaveFailed(); }, false,
        QStringLiteral("save_failed"),
        std::make_exception_ptr(std::runtime_error(errorTypeName(error).toStdString())));
}

void logShowError(const std::exception_ptr &error) {
    qDebug().noquote() << QStringLiteral("files: showing a download failed (") + errorTypeName(error) + u')';
}

QCoro::Task<bool> revealInFileManager(QString path) {
    const MethodChannel channel(QStringLiteral("app.vantery/downloads"));
    try {
        QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("reveal"), QVariantMap{{QStringLiteral("path"), path}});
        co_await std::move(call);
        co_return true;
    } catch (const MissingPluginException &) {
        // A host without the service: the folder itself, through the app's opener.
    }
    // Done after the handler because co_await is not allowed inside one. For
    // "/home/u/Downloads/a.pdf" this opens "/home/u/Downloads".
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    co_return externalLinkOpener()->open(folder);
}

DesktopFileSaver::DesktopFileSaver(std::function<std::optional<QString>()> downloads, Reveal reveal)
    : _downloads(downloads ? std::move(downloads) : desktopDownloads),
      _reveal(reveal ? std::move(reveal) : revealInFileManager) {}

QCoro::Task<std::optional<SavedDownload>> DesktopFileSaver::save(ByteStreamPtr chunks, QString fileName) {
    std::optional<QString> dir;
    try {
        dir = _downloads();
    } catch (...) {
        throw saveFailedException(std::current_exception());
    }
    if (!dir) throw saveFailedException(std::make_exception_ptr(std::runtime_error("no Downloads")));
    QString path;
    try {
        if (!QDir().mkpath(*dir)) {
            // errno may be 0 here, which would read as success, so EIO stands in.
            throw std::system_error(errno ? errno : EIO, std::generic_category(), "no Downloads folder");
        }
        path = createUniqueFile(*dir, fileName);
    } catch (const std::system_error &) {
        throw saveFailedException(std::current_exception());
    }
    // Failures are held rather than thrown, so that the descriptor is closed and the file removed
    // before anything leaves.
    std::exception_ptr failure;
    // Without O_CREAT, a claimed file that has vanished is an error and not created anew;
    // O_NOFOLLOW refuses a link put in its place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        failure = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "open failed"));
    } else {
        try {
            auto writing = writeStreamTo(fd, std::move(chunks));
            co_await std::move(writing);
            // Readable by the user's other programs, runnable by none.
            if (::fchmod(fd, 0644) != 0) throw std::system_error(errno, std::generic_category(), "chmod failed");
        } catch (...) {
            failure = std::current_exception();
        }
        // close() can report a write error that came late, but an earlier failure is kept as the
        // real cause.
        if (::close(fd) != 0 && !failure) {
            failure = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "close failed"));
        }
    }
    if (failure) {
        ::unlink(QFile::encodeName(path).constData());
        if (isFileSystemError(failure)) throw saveFailedException(failure);
        std::rethrow_exception(failure);
    }
    markDownload(path);
    // canonicalFilePath() is empty when the file can't be found, and then the plain path is used.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString saved = resolved.isEmpty() ? path : resolved;
    SavedDownload out;
    out.where = SavedWhere::downloads;
    out.path = saved;
    // Captures the path by value, so it works after this coroutine has ended.
    out.open = [saved] { return fileStream(saved); };
    co_return out;
}

// The answer whether something took the file is ignored; exceptions still reach the caller.
QCoro::Task<void> DesktopFileSaver::show(SavedDownload saved) {
    auto revealing = _reveal(saved.path);
    co_await std::move(revealing);
}

}  // namespace vantery
