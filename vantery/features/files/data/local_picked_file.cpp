/*
 * Coroutines that read a picked file from disk on a thread-pool thread and hand the result back to
 * the awaiting caller. Both byte readers go through one helper, which reads on the worker and
 * turns a recorded error into an exception only once the coroutine resumes. The length query is
 * separate because it needs no open file. The picked-file object forwards its stored path to these
 * functions at each call, so it caches no content. The factory at the end reads a short head,
 * settles type and name from it, and only then builds the object.
 */
#include "vantery/features/files/data/local_picked_file.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <stdexcept>

#include "vantery/features/files/domain/file_models.h"

namespace vantery::files {

namespace {

struct Opened {
    // Stays -1 until the file has been opened, so an empty file (0) differs from one that could
    // not be opened.
    qint64 length = -1;
    QByteArray bytes;
    QString error;
};

// Reads nothing when the file is longer than `maxBytes`.
Opened readUpTo(const QString &path, qint64 maxBytes, bool whole) {
    Opened out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.error = f.errorString();
        return out;
    }
    out.length = f.size();
    // The length is already set here, so the caller learns how long the refused file is. With a
    // limit of 100, a file of 250 bytes gives length 250 and no bytes.
    if (whole && out.length > maxBytes) return out;
    out.bytes = f.read(whole ? out.length : std::min(out.length, maxBytes));
    if (f.error() != QFileDevice::NoError) out.error = f.errorString();
    return out;
}

QCoro::Task<Opened> readOnWorker(QString path, qint64 maxBytes, bool whole) {
    // The job holds its own copies of the arguments, since it runs on another thread.
    auto job = [path, maxBytes, whole] { return readUpTo(path, maxBytes, whole); };
    QFuture<Opened> done = QtConcurrent::run(job);
    co_await done;
    Opened out = done.result();
    // An open or read failure travels as text in the result and becomes an exception here. After a
    // failed read, bytes that did arrive are dropped with it.
    if (!out.error.isEmpty()) throw std::runtime_error("file unreadable: " + out.error.toStdString());
    co_return out;
}

}  // namespace

QCoro::Task<qint64> localFileLength(QString path) {
    // An empty file reports 0 and passes the check below; only a missing one yields -1 and throws.
    auto job = [path] { return QFileInfo(path).exists() ? QFileInfo(path).size() : qint64(-1); };
    QFuture<qint64> done = QtConcurrent::run(job);
    co_await done;
    const qint64 length = done.result();
    if (length < 0) throw std::runtime_error("file not found");
    co_return length;
}

QCoro::Task<QByteArray> localFileHead(QString path, qint64 count) {
    auto reading = readOnWorker(path, count, false);
    Opened opened = co_await std::move(reading);
    QByteArray bytes = opened.bytes;
    co_return bytes;
}

QCoro::Task<FileRead> readLocalFile(QString path, qint64 maxBytes) {
    auto reading = readOnWorker(path, maxBytes, true);
    Opened opened = co_await std::move(reading);
    FileRead out;
    out.size = opened.length;
    // Size is filled in either way, so empty bytes with a size above the limit mean "too long",
    // not "empty file".
    if (opened.length <= maxBytes) out.bytes = opened.bytes;
    co_return out;
}

LocalPickedMediaFile::LocalPickedMediaFile(QString path, QString name, std::optional<QString> sniffedType, bool movable)
    : _path(std::move(path)), _name(std::move(name)), _type(std::move(sniffedType)), _movable(movable) {}

QCoro::Task<FileRead> LocalPickedMediaFile::read(qint64 maxBytes) {
    auto reading = readLocalFile(_path, maxBytes);
    FileRead out = co_await std::move(reading);
    co_return out;
}

QCoro::Task<qint64> LocalPickedMediaFile::length() const {
    auto asking = localFileLength(_path);
    const qint64 n = co_await std::move(asking);
    co_return n;
}

QCoro::Task<QByteArray> LocalPickedMediaFile::head() const {
    auto reading = localFileHead(_path, 4096);
    QByteArray bytes = co_await std::move(reading);
    co_return bytes;
}

QCoro::Task<std::shared_ptr<LocalPickedMediaFile>> pickedMediaFileFrom(QString path, bool movable,
                                                                       std::optional<int> sequence, QDateTime now) {
    std::optional<QString> type;
    try {
        auto reading = localFileHead(path, 64);
        const QByteArray head = co_await std::move(reading);
        type = sniffImageType(head);
        // Video signatures are tried only when no image type matched.
        if (!type) type = sniffVideoContentType(head);
    } catch (...) {
        // An unreadable file keeps no type; reading it later reports the error.
    }
    QString name = QFileInfo(path).fileName();
    if (isMadeUpFileName(name)) {
        // Either the sniffed type or the extension is enough to call it a video, so an unreadable
        // file can still get a video name.
        const bool video = isVideoType(type) || isVideoType(contentTypeFor(name));
        name = video ? videoFileName(name, now, type) : photoFileName(name, now);
        if (sequence) {
            // The number goes before the last dot so that the extension survives: "a.jpg" with
            // sequence 2 becomes "a-2.jpg", and a name without a dot gets it at the end. Names
            // that were not made up are left unnumbered.
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            const QString number = QLatin1Char('-') + QString::number(*sequence);
            if (dot < 0) name += number;
            else name.insert(dot, number);
        }
    }
    auto file = std::make_shared<LocalPickedMediaFile>(path, name, type, movable);
    co_return file;
}

}  // namespace vantery::files
