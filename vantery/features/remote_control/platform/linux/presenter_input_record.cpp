#include "vantery/features/remote_control/platform/linux/presenter_input_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <cerrno>

namespace vantery::remote_input {

namespace {

constexpr char kHeader[] = "vantery presenter input 1";
constexpr qint64 kMostBytes = 4096;

// A display's name as a file name's part: letters, digits, dots and dashes.
QString safeName(const QString &display) {
    QString out;
    for (QChar c : display)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' ? c : QChar(u'_');
    return out.left(64);
}

bool writeAll(int fd, const QByteArray &bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

bool syncDirectoryOf(const QString &path) {
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

QString presenterRecordPath(const QString &display) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) return {};
    return dir + QStringLiteral("/vantery-presenter-input-") + safeName(display);
}

bool writePresenterRecord(const QString &path, const PresenterInputRecord &r) {
    if (path.isEmpty()) return false;
    const QByteArray text = QByteArray(kHeader) + "\ndisplay " + r.display.toUtf8().toHex() + "\ncontrols " +
                            QByteArray::number(r.controls, 16) + "\nlocked " + QByteArray::number(r.locked, 16) +
                            "\ngroup " + QByteArray::number(r.lockedGroup) + " " + (r.groupToo ? "1" : "0") + "\n";
    const QByteArray fresh = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(fresh.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return syncDirectoryOf(path);
}

std::optional<PresenterInputRecord> readPresenterRecord(const QString &path) {
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = f.read(kMostBytes + 1);
    if (text.size() > kMostBytes) return std::nullopt;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 5 || lines[0] != kHeader) return std::nullopt;
    PresenterInputRecord r;
    bool ok = false;
    const auto field = [&](int i, const char *name) -> QByteArray {
        const QByteArray prefix = QByteArray(name) + ' ';
        return lines[i].startsWith(prefix) ? lines[i].mid(prefix.size()) : QByteArray();
    };
    const QByteArray display = field(1, "display");
    r.display = QString::fromUtf8(QByteArray::fromHex(display));
    r.controls = field(2, "controls").toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    r.locked = field(3, "locked").toUInt(&ok, 16);
    if (!ok || r.locked > 0xFF) return std::nullopt;
    const QList<QByteArray> group = field(4, "group").split(' ');
    if (group.size() != 2) return std::nullopt;
    r.lockedGroup = group[0].toInt(&ok);
    if (!ok || r.lockedGroup < 0 || r.lockedGroup > 3 || (group[1] != "0" && group[1] != "1")) return std::nullopt;
    r.groupToo = group[1] == "1";
    return r;
}

void removePresenterRecord(const QString &path) {
    if (!path.isEmpty()) ::unlink(QFile::encodeName(path).constData());
}

}  // namespace vantery::remote_input
