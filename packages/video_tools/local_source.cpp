/*
 * Names a video's container from its first bytes, turns in-memory video into private temporary
 * files and clears away leftovers of earlier runs. writeTemporaryInput picks an extension from the
 * declared type or from sniffing, has createPrivateFile make an empty file, then fills and flushes
 * it. sweepStaleOnce hands sweepStale to a worker thread. The sweep knows its files by the
 * "video_tools_" prefix that writeTemporaryInput gives them, so the two strings must change
 * together. Failures to create or write leave as std::system_error, while deletion and the sweep
 * ignore theirs.
 */
#include "packages/video_tools/local_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace vantery::video_tools {

namespace {

// Gives none when the array ends too early or a byte is outside printable ASCII (32 to 126). With
// 12 bytes, at = 8 is the last offset that works.
std::optional<QString> asciiAt(const QByteArray &bytes, int at) {
    if (bytes.size() < at + 4) return std::nullopt;
    for (int i = at; i < at + 4; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 32 || c > 126) return std::nullopt;
    }
    return QString::fromLatin1(bytes.constData() + at, 4);
}

bool isOneOf(const QString &value, std::initializer_list<const char *> options) {
    for (const char *o : options) {
        if (value == QLatin1String(o)) return true;
    }
    return false;
}

}  // namespace

std::optional<QString> sniffVideoContentType(const QByteArray &head) {
    if (head.size() >= 12 && asciiAt(head, 4) == QStringLiteral("ftyp")) {
        const std::optional<QString> brand = asciiAt(head, 8);
        if (!brand) return std::nullopt;
        // Brands are four characters wide, so shorter ones are padded with spaces that must stay
        // in the literals.
        if (*brand == QLatin1String("qt  ")) return QStringLiteral("video/quicktime");
        if (brand->startsWith(QLatin1String("3g2"))) return QStringLiteral("video/3gpp2");
        if (brand->startsWith(QLatin1String("3gp"))) return QStringLiteral("video/3gpp");
        // Image and audio files use the same ftyp box. Their brands must be turned away before the
        // fallback below, which takes any remaining brand for MP4.
        if (isOneOf(*brand, {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis", "jpeg",
                             "jpgs", "M4A ", "M4B ", "M4P ", "F4A ", "F4B "})) {
            return std::nullopt;
        }
        return QStringLiteral("video/mp4");
    }
    if (head.size() >= 8) {
        const std::optional<QString> box = asciiAt(head, 4);
        // Older QuickTime files may have no ftyp and open directly with one of these boxes.
        if (box && isOneOf(*box, {"moov", "mdat", "wide", "free", "skip", "pnot"})) {
            return QStringLiteral("video/quicktime");
        }
    }
    if (head.size() >= 4 && head.startsWith(QByteArray::fromHex("1A45DFA3"))) {
        // WebM and Matroska share these four leading bytes, so the text within the first 64 bytes
        // decides, with Matroska as the answer when "webm" is absent.
        return head.left(64).contains("webm") ? QStringLiteral("video/webm") : QStringLiteral("video/x-matroska");
    }
    if (head.size() >= 12 && asciiAt(head, 0) == QStringLiteral("RIFF") && asciiAt(head, 8) == QStringLiteral("AVI ")) {
        return QStringLiteral("video/x-msvideo");
    }
    return std::nullopt;
}

std::optional<QString> videoExtensionForType(const std::optional<QString> &contentType) {
    if (!contentType) return std::nullopt;
    // " Video/MP4 " matches after this, but a type with parameters such as "video/mp4; codecs=x"
    // does not and gives none.
    const QString type = contentType->trimmed().toLower();
    static const std::pair<const char *, const char *> kTable[] = {
        {"video/mp4", "mp4"},         {"video/quicktime", "mov"}, {"video/webm", "webm"},
        {"video/x-matroska", "mkv"},  {"video/3gpp", "3gp"},      {"video/3gpp2", "3g2"},
        {"video/x-msvideo", "avi"},
    };
    for (const auto &[t, ext] : kTable) {
        if (type == QLatin1String(t)) return QString::fromLatin1(ext);
    }
    return std::nullopt;
}

QString createPrivateFile(const QString &folder, const QString &prefix, const QString &extension) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = folder + QLatin1Char('/') + prefix +
                             QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) + QLatin1Char('_') +
                             QString::number(QRandomGenerator::system()->bounded(quint32(1) << 30)) +
                             QLatin1Char('.') + extension;
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // O_EXCL reports a taken name as EEXIST, the one error that a new random number can cure.
        // Any other error ends the loop at once.
        if (errno != EEXIST) break;
    }
    throw std::system_error(errno, std::generic_category(), "video_tools: a temporary file cannot be made");
}

void deleteQuietly(const QString &path) { ::unlink(QFile::encodeName(path).constData()); }

QString writeTemporaryInput(const VideoBytes &bytes, const QString &folder) {
    std::optional<QString> ext = videoExtensionForType(bytes.contentType);
    // A missing or unknown declared type falls back to the content; unrecognised content is named
    // mp4.
    if (!ext) ext = videoExtensionForType(sniffVideoContentType(bytes.bytes.left(64)));
    const QString path = createPrivateFile(folder, QStringLiteral("video_tools_"), ext.value_or(QStringLiteral("mp4")));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0;
    qsizetype done = 0;
    while (ok && done < bytes.bytes.size()) {
        // write may take fewer bytes than offered: if 6 of 10 go in, the next turn offers the last
        // 4.
        const ssize_t put = ::write(fd, bytes.bytes.constData() + done, size_t(bytes.bytes.size() - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ok = false;
        else done += put;
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    // Saved before close and unlink, which may overwrite errno.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    // withLocalSource calls this ahead of its try block, so a partly written file has to be
    // removed here.
    if (!ok) {
        deleteQuietly(path);
        throw std::system_error(error, std::generic_category(), "video_tools: writing a temporary video failed");
    }
    return path;
}

int sweepStale(const QString &folder, qint64 cutoffMs) {
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith("video_tools_")) continue;
        struct stat info {};
        // A link is examined itself rather than its target, so it is not a regular file and stays.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        // 5 s and 250,000,000 ns become 5,250 ms, the unit of the cutoff. A file modified exactly
        // at the cutoff is kept.
        const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        if (modifiedMs >= cutoffMs) continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

void sweepStaleOnce(const QString &folder) {
    static std::atomic<bool> started{false};
    // exchange returns the earlier value, so one caller gets past even when several arrive
    // together. Later calls return here whatever folder they name.
    if (started.exchange(true)) return;
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
    auto job = [folder, cutoff] { sweepStale(folder, cutoff); };
    (void)QtConcurrent::run(job);
}

}  // namespace vantery::video_tools
