/*
 * Keeps text settings in memory and, for the shared store, in a JSON file written on one
 * background thread. A change goes into the cached maps first, then persist() hands the writer a
 * snapshot of all of them, so each write also carries the earlier changes. When the disk is full,
 * the changed key is noted in _unstored and a timer writes again until a write succeeds. The write
 * job works on copies; the maps and the bookkeeping are changed outside it.
 */
#include "vantery/core/prefs/prefs_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <cerrno>
#include <cstring>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

// ---- MemoryPrefsStore --------------------------------------------------------------------

std::optional<QString> MemoryPrefsStore::getString(const QString &key) const {
    auto it = _values.constFind(key);
    if (it == _values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// QCoro starts a task when it is called, so the value is readable even before the task is awaited.
QCoro::Task<void> MemoryPrefsStore::setString(const QString &key, const QString &value) {
    _values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemoryPrefsStore::remove(const QString &key) {
    _values.remove(key);
    co_return;
}

// ---- file helpers ------------------------------------------------------------------------

PrefsFileContents readPrefsFile(const QString &path) {
    PrefsFileContents contents;
    QFile file(path);
    if (!file.exists()) {
        return contents;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the preferences file could not be opened");
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        throw std::runtime_error("the preferences file is not valid");
    }
    const QJsonObject object = doc.object();
    // From {"theme":"dark","width":800}, theme goes to values and width to others.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) {
            contents.values.insert(it.key(), it.value().toString());
        } else {
            contents.others.insert(it.key(), it.value());
        }
    }
    return contents;
}

namespace {
// Reads errno, so it must come right after the failed call, before anything else can change it.
[[noreturn]] void failWrite() {
    const bool full = errno == ENOSPC || errno == EDQUOT;
    throw PrefsWriteException("the preferences could not be written", full);
}

void writeAll(int fd, const QByteArray &data) {
    qsizetype written = 0;
    // write() may take only part of the data: if it takes 6 of 10 bytes, the next round starts at
    // offset 6 with 4 left. An interrupted call is simply repeated.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWrite();
        }
        written += n;
    }
}
}  // namespace

void writePrefsFileAtomically(const QString &path, const QHash<QString, QString> &values, const QJsonObject &others) {
    // Text values are inserted over the others, so text wins if a key is in both.
    QJsonObject object = others;
    for (auto it = values.begin(); it != values.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);

    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // Next to the target, because rename() cannot move a file across file systems.
    const QByteArray temp = target + ".tmp";
    // Truncating drops what an interrupted write left behind; the mode lets only the owner read
    // the file.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        failWrite();
    }
    try {
        writeAll(fd, data);
        // The data must be on disk before the rename, or a power loss could leave the new name on
        // incomplete contents.
        if (::fsync(fd) != 0) {
            failWrite();
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.constData());
        // The exception already holds whether the disk was full, so the clean-up above may change
        // errno.
        throw;
    }
    ::close(fd);
    // rename() replaces the file in one step: readers see the old or the new contents.
    if (::rename(temp.constData(), target.constData()) != 0) {
        // unlink() may overwrite errno, which failWrite() still needs.
        const int error = errno;
        ::unlink(temp.constData());
        errno = error;
        failWrite();
    }
    // Syncing the directory makes the rename itself last through a power loss. The new contents
    // are already in place, so a failure here is not reported.
    const int dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// ---- SharedPrefsStore --------------------------------------------------------------------

// One thread writes the file, in the order of the calls.
struct SharedPrefsStore::Writer {
    QThreadPool pool;
    Writer() { pool.setMaxThreadCount(1); }
    // Writes already queued are finished before the pool goes.
    ~Writer() { pool.waitForDone(); }
};

SharedPrefsStore::SharedPrefsStore(QString filePath, QHash<QString, QString> values, QJsonObject others)
    : _filePath(std::move(filePath)),
      _values(std::move(values)),
      _others(std::move(others)),
      _writer(std::make_shared<Writer>()) {}

SharedPrefsStore::~SharedPrefsStore() = default;

QString SharedPrefsStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vantery/preferences.json");
}

QCoro::Task<std::shared_ptr<SharedPrefsStore>> SharedPrefsStore::create(QString filePath) {
    if (filePath.isEmpty()) {
        filePath = defaultFilePath();
    }
    // A leftover temporary file of an interrupted write is never read; the target holds
    // the last complete write.
    struct Loaded {
        PrefsFileContents contents;
        QString movedTo;
        std::exception_ptr error;
    };
    // Shared by the job and this coroutine, which reads it only after the job is done.
    auto loaded = std::make_shared<Loaded>();
    auto job = [filePath, loaded] {
        try {
            loaded->contents = readPrefsFile(filePath);
        } catch (...) {
            // A damaged file must not stop every start: keep it for a look, start empty.
            const QString aside = filePath + QStringLiteral(".broken-") +
                                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
            if (QFile::rename(filePath, aside)) {
                loaded->movedTo = aside;
            } else {
                // Starting empty here would let the next write replace the user's file, so
                // creation fails instead.
                loaded->error = std::make_exception_ptr(PrefsFileUnreadableException(filePath));
            }
        }
    };
    QFuture<void> done = QtConcurrent::run(job);
    co_await done;
    if (loaded->error) {
        logSafe(QStringLiteral("prefs: the unreadable preferences file could not be moved aside"), loaded->error);
        std::rethrow_exception(loaded->error);
    }
    if (!loaded->movedTo.isEmpty()) {
        logSafe(QStringLiteral("prefs: the preferences file was unreadable; moved aside, starting empty"));
    }
    // The constructor is private, which rules out make_shared. The store must be owned by a
    // shared_ptr for weak_from_this() to work.
    co_return std::shared_ptr<SharedPrefsStore>(
        new SharedPrefsStore(filePath, std::move(loaded->contents.values), std::move(loaded->contents.others)));
}

// A key whose stored value is not text reads as absent.
std::optional<QString> SharedPrefsStore::getString(const QString &key) const {
    auto it = _values.constFind(key);
    if (it == _values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QCoro::Task<void> SharedPrefsStore::setString(const QString &key, const QString &value) {
    _values.insert(key, value);
    // A key is in one map only: new text replaces a value of another JSON type.
    _others.remove(key);
    co_await persist(key, ++_changes);
}

QCoro::Task<void> SharedPrefsStore::remove(const QString &key) {
    const bool wasText = _values.remove(key) != 0;
    const bool wasOther = _others.contains(key);
    _others.remove(key);
    // Nothing changed, so no write is started.
    if (!wasText && !wasOther) {
        co_return;
    }
    co_await persist(key, ++_changes);
}

QCoro::Task<void> SharedPrefsStore::persist(QString key, quint64 change) {
    // Kept alive until the write is done and its outcome recorded.
    const std::shared_ptr<SharedPrefsStore> self = weak_from_this().lock();
    // Taken together with the snapshot, before the wait: _changes may grow while the file is being
    // written.
    const quint64 upTo = _changes;
    auto writer = _writer;
    const QString path = _filePath;
    const QHash<QString, QString> snapshot = _values;
    const QJsonObject others = _others;
    // Carries the original exception out of the job, so that its type can be checked below.
    auto failure = std::make_shared<std::exception_ptr>();
    auto job = [writer, path, snapshot, others, failure, write = _fileWriter] {
        try {
            if (write) {
                write(path, snapshot, others);
            } else {
                writePrefsFileAtomically(path, snapshot, others);
            }
        } catch (...) {
            *failure = std::current_exception();
        }
    };
    QFuture<void> done = QtConcurrent::run(&writer->pool, job);
    co_await done;
    if (!*failure) {
        // The file holds every change up to this one.
        for (auto it = _unstored.begin(); it != _unstored.end();) {
            // With _unstored {a: 4, b: 6} and upTo 5, a is cleared and b waits for a later write.
            if (it.value() > upTo) {
                ++it;
                continue;
            }
            // Copied first, because erasing ends the iterator's hold on the key.
            const QString stored = it.key();
            it = _unstored.erase(it);
            if (_unstoredListener) _unstoredListener(stored, false);
        }
        co_return;
    }
    bool full = false;
    try {
        std::rethrow_exception(*failure);
    } catch (const PrefsWriteException &e) {
        full = e.diskFull;
    } catch (...) {
    }
    if (full) {
        // An empty key marks a retry, which brings no change of its own; the waiting keys are
        // already listed.
        if (!key.isEmpty()) {
            const bool known = _unstored.contains(key);
            // The number moves to the newest change even for a known key, or the success of an
            // older write would clear it too early. The listener hears only of the first.
            _unstored.insert(key, change);
            if (!known && _unstoredListener) _unstoredListener(key, true);
        }
        if (!_unstored.isEmpty()) retryLater();
        // The caller's words say the change waits for room, not that it failed.
        if (!key.isEmpty()) throw PrefsKeptException();
    }
    // Other failures, and a retry's full disk, are passed on unchanged. The new value stays in the
    // cache and goes out with the next write.
    std::rethrow_exception(*failure);
}

void SharedPrefsStore::retryLater() {
    // One timer is enough, since a single write covers all waiting keys.
    if (_retryPending) return;
    _retryPending = true;
    // A weak pointer, so a waiting timer does not keep the store alive.
    std::weak_ptr<SharedPrefsStore> weak = weak_from_this();
    QTimer::singleShot(_retry, [weak] {
        if (const auto self = weak.lock()) {
            auto trying = retry(self);
            Q_UNUSED(trying);
        }
    });
}

QCoro::Task<void> SharedPrefsStore::retry(std::shared_ptr<SharedPrefsStore> self) {
    // Cleared before the write, so that persist() can set a new timer if the disk is still full.
    self->_retryPending = false;
    // An ordinary write may have stored everything in the meantime.
    if (self->_unstored.isEmpty()) co_return;
    try {
        auto writing = self->persist(QString(), 0);
        co_await std::move(writing);
    } catch (...) {
        // A full disk tries again by itself; another failure waits for the next change.
    }
}

const Provider<std::shared_ptr<PrefsStore>> prefsStoreProvider(
    QStringLiteral("prefsStoreProvider"),
    [](Ref &) -> std::shared_ptr<PrefsStore> { return std::make_shared<MemoryPrefsStore>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
