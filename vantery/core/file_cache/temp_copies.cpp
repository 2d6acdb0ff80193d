/*
 * Makes private copies of files on disk under root / user / organisation / token and removes them
 * again. A copy first waits for the one clean of the root that runs per object, then gets a folder
 * of its own, entered in _opened with its time. It goes after hand-over, by age, by discard, or
 * with a wider delete; a folder in _held is passed over by the hand-over timer and the age pass,
 * but not by the others. create() and that timer share _alive, which the destructor clears, and
 * read it before touching the object again.
 */
#include "vantery/core/file_cache/temp_copies.h"

#include <QCoroFuture>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPromise>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vantery {

namespace {

constexpr qsizetype kMaxName = 120;
constexpr qsizetype kMaxExtension = 20;

// The two slashes are not listed, since safeFileName has already cut the name at the last of them.
bool forbiddenInName(QChar c) {
    switch (c.unicode()) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return c.unicode() < 0x20;
    }
}

// The first `n` UTF-16 units, one fewer when the cut would split a surrogate pair.
QString leftUnits(const QString &s, qsizetype n) {
    if (n <= 0) return {};
    if (n < s.size() && s.at(n - 1).isHighSurrogate() && s.at(n).isLowSurrogate()) --n;
    return s.left(n);
}

// Makes `path` a folder only this user can enter; refuses a link or another owner's folder.
void ensurePrivateDir(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the entry itself, so a link is refused below even when it leads to a folder.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) throw std::runtime_error("files: copies folder unreadable (" + std::to_string(errno) + ")");
        // EEXIST means someone else made the entry in between; the second lstat puts it through
        // the same checks.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("files: copies folder not made (" + std::to_string(errno) + ")");
        }
        if (::lstat(native.constData(), &st) != 0) {
            throw std::runtime_error("files: copies folder unreadable (" + std::to_string(errno) + ")");
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        throw std::runtime_error("files: copies folder is not this user's own folder");
    }
    // Any group or other bit leads to the chmod: 0750 & 077 is 050, so such a folder is set to
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        throw std::runtime_error("files: copies folder not made private (" + std::to_string(errno) + ")");
    }
}

// A non-zero result stops the nftw walk, and removeEntry then reports the failure.
int removeOne(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

}  // namespace

QString safeFileName(const QString &input) {
    QString name = input;
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (cut >= 0) name = name.mid(cut + 1);
    for (QChar &c : name) {
        if (forbiddenInName(c)) c = u'_';
    }
    name = name.trimmed();
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' ')) name.chop(1);
    // An empty name becomes "file" and ".profile" becomes "file.profile", so the result is neither
    // empty nor hidden.
    if (name.isEmpty() || name.startsWith(u'.')) name.prepend(QStringLiteral("file"));
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = dot > 0 ? name.left(dot) : name;
    QString extension = dot > 0 ? name.mid(dot) : QString();
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Windows device names are matched on the stem in either case: "CON.txt" becomes "_CON.txt".
    if (reserved.match(stem).hasMatch()) {
        name.prepend(u'_');
        stem.prepend(u'_');
    }
    if (name.size() <= kMaxName) return name;
    if (extension.size() > kMaxExtension) extension.clear();
    // A 130-unit name ending in ".pdf" keeps its first 116 units plus ".pdf", 120 in all. An
    // extension over 20 units, dot included, is cut with the rest of the name.
    return leftUnits(name, kMaxName - extension.size()) + extension;
}

// Dots and slashes become underscores, so ".." gives "__" and an id adds exactly one path level,
// without climbing out of the root.
QString tempCopyFolderName(const std::optional<QString> &id) {
    if (!id || id->isEmpty()) return QStringLiteral("_");
    QString out = *id;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
        if (!kept) c = u'_';
    }
    return out;
}

QString TempCopies::defaultRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/vantery-open");
}

// The root is cleaned because insideRoot compares cleaned paths with it as text.
TempCopies::TempCopies(OwnerFn owner, NowFn now, QString root, RandomByteFn random)
    : _owner(std::move(owner)),
      _now(now ? std::move(now) : [] { return QDateTime::currentMSecsSinceEpoch(); }),
      _root(QDir::cleanPath(root.isEmpty() ? defaultRoot() : root)),
      _random(random ? std::move(random) : [] { return quint8(QRandomGenerator::system()->generate() & 0xff); }) {}

TempCopies::~TempCopies() { *_alive = false; }

// mkpath makes only the parents; the root itself is left to ensurePrivateDir, so that it gets mode
// 0700.
QString TempCopies::folder() {
    QDir().mkpath(QFileInfo(_root).absolutePath());
    ensurePrivateDir(_root);
    return _root;
}

QString TempCopies::token() {
    QString out;
    while (out.size() < 12) {
        const quint8 b = _random();
        // 252 is 7 * 36: byte 251 still gives 35, 'z', while 252 to 255 would give 0 to 3 an extra
        // share.
        if (b >= 252) continue;  // keeps every character equally likely
        const int v = b % 36;
        out += v < 10 ? QChar(u'0' + v) : QChar(u'a' + (v - 10));
    }
    return out;
}

bool TempCopies::insideRoot(const QString &path) const {
    const QString clean = QDir::cleanPath(path);
    // The added slash keeps out the root itself and its neighbours: with root /c/open, /c/open2/x
    // fails.
    return clean.startsWith(_root + u'/') && !clean.contains(QStringLiteral("/../"));
}

// True means that nothing is left at the path, also when nothing was there. The walk goes depth
// first, since remove() needs an empty folder, and FTW_PHYS removes links without following them.
bool TempCopies::removeEntry(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT) return true;
    } else if (::nftw(native.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS) == 0) {
        return true;
    }
    // Saved before the logging calls can change errno.
    const int code = errno;
    qDebug().noquote() << QStringLiteral("files: temporary copy kept (") +
                              (code ? QString::number(code) : QStringLiteral("null")) + u')';
    return false;
}

// Needed after a whole user or organisation folder is removed, as _opened and _held list the token
// folders below it. The slash in the prefix keeps /r/u1 from matching /r/u10.
void TempCopies::forget(const QString &path) {
    const QString prefix = path + u'/';
    for (auto it = _opened.begin(); it != _opened.end();) {
        if (it.key() == path || it.key().startsWith(prefix)) {
            it = _opened.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = _held.begin(); it != _held.end();) {
        if (*it == path || it->startsWith(prefix)) {
            it = _held.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {
// finish() must follow a result and an exception alike, or those awaiting the future would wait
// forever. The parameters are by value so that the coroutine frame owns them.
QCoro::Task<void> settle(QCoro::Task<int> task, std::shared_ptr<QPromise<int>> promise) {
    try {
        const int n = co_await std::move(task);
        promise->addResult(n);
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}
}  // namespace

// Later calls get the same future, and the same failure if the clean failed. The clean empties the
// root, so create() must wait for it before making folders.
QFuture<int> TempCopies::cleanAtLaunch() {
    if (!_launchClean) {
        auto promise = std::make_shared<QPromise<int>>();
        _launchClean = promise->future();
        promise->start();
        auto cleaning = deleteAll();
        settle(std::move(cleaning), promise);
    }
    return *_launchClean;
}

QCoro::Task<QString> TempCopies::create(QString fileName, ByteStreamPtr chunks, std::optional<QString> orgId,
                                        std::optional<QString> userId) {
    QFuture<int> clean = cleanAtLaunch();
    std::shared_ptr<bool> alive = _alive;
    try {
        co_await clean;
    } catch (...) {
        // A failed clean does not stop the copy.
    }
    if (!*alive) throw std::runtime_error("files: copies closed");
    Owner owner;
    try {
        if (_owner) owner = _owner();
    } catch (...) {
    }
    // An id passed in wins over the owner's, whose pair holds the organisation first and the user
    // second. With neither, the folder is "_".
    const std::optional<QString> user = userId ? userId : owner.second;
    const std::optional<QString> org = orgId ? orgId : owner.first;
    const QString root = folder();
    const QString userDir = root + u'/' + tempCopyFolderName(user);
    const QString orgDir = userDir + u'/' + tempCopyFolderName(org);
    QString copyDir;
    // Outer folder first, since mkdir makes one level at a time.
    for (const QString &dir : {userDir, orgDir}) ensurePrivateDir(dir);
    do {
        copyDir = orgDir + u'/' + token();
    } while (QFileInfo::exists(copyDir));
    ensurePrivateDir(copyDir);
    const QString file = copyDir + u'/' + safeFileName(fileName);
    // Entered before the write starts, so deleteThisRun also finds a copy that is still being
    // written.
    _opened.insert(copyDir, _now());

    std::exception_ptr failure;
    // O_EXCL refuses a name that already exists, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        failure = std::make_exception_ptr(std::runtime_error("files: copy not made (" + std::to_string(errno) + ")"));
    } else {
        ::fchmod(fd, 0600);  // never runnable, whatever the umask
        try {
            auto writing = writeStreamTo(fd, std::move(chunks));
            co_await std::move(writing);
        } catch (...) {
            failure = std::current_exception();
        }
        // close() can report a late write error, so it counts as a failed copy, but an earlier
        // failure is the one passed on.
        if (::close(fd) != 0 && !failure) {
            failure = std::make_exception_ptr(std::runtime_error("files: copy not closed (" + std::to_string(errno) + ")"));
        }
    }
    if (failure) {
        // Once the object is gone the partial copy stays on disk; the caller gets the failure
        // either way.
        if (*alive) {
            removeEntry(copyDir);
            _opened.remove(copyDir);
        }
        std::rethrow_exception(failure);
    }
    co_return file;
}

void TempCopies::hold(const QString &file) { _held.insert(QFileInfo(file).absolutePath()); }

void TempCopies::handedOver(const QString &file) {
    const QString dir = QDir::cleanPath(QFileInfo(file).absolutePath());
    if (!_opened.contains(dir)) return;
    std::shared_ptr<bool> alive = _alive;
    // The conditions are tested when the timer fires, so a hold taken during the delay still keeps
    // the copy. _alive must be read first, as the timer is not tied to the object's life.
    QTimer::singleShot(std::chrono::milliseconds(handOverDelayMs), [this, alive, dir] {
        if (!*alive || _held.contains(dir) || !_opened.contains(dir)) return;
        if (removeEntry(dir)) _opened.remove(dir);
    });
}

int TempCopies::deleteThisRun() {
    QSet<QString> dirs = _held;
    for (auto it = _opened.constBegin(); it != _opened.constEnd(); ++it) dirs.insert(it.key());
    int count = 0;
    for (const QString &dir : dirs) {
        // hold() takes any path, so folders outside the root are skipped here. Two slashes after
        // the root mean a token folder: "u/o/t" passes, while "u/o" would take a whole
        // organisation.
        if (!insideRoot(dir) || dir.mid(_root.size() + 1).count(u'/') != 2) continue;
        if (removeEntry(dir)) ++count;
    }
    _opened.clear();
    _held.clear();
    return count;
}

// The hold is dropped first. If removal fails, the _opened entry stays, so deleteOpened can try
// again.
QCoro::Task<bool> TempCopies::discard(QString file) {
    const QString dir = QDir::cleanPath(QFileInfo(file).absolutePath());
    _held.remove(dir);
    // Only a copy's own folder: root / user / organisation / token.
    if (!insideRoot(dir) || dir.mid(_root.size() + 1).count(u'/') != 2) co_return false;
    const bool removed = removeEntry(dir);
    if (removed) _opened.remove(dir);
    co_return removed;
}

QCoro::Task<int> TempCopies::deleteOpened() {
    const qint64 now = _now();
    int count = 0;
    // Loops over a copy, because entries are taken out of _opened on the way.
    const auto snapshot = _opened;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (now - it.value() < kKeepOpenedMs || _held.contains(it.key())) continue;
        if (removeEntry(it.key())) {
            _opened.remove(it.key());
            ++count;
        }
    }
    co_return count;
}

// Without an organisation the user's whole folder goes, held copies included. The result is also
// true when there was no such folder.
QCoro::Task<bool> TempCopies::deleteFor(QString userId, std::optional<QString> orgId) {
    QString path = _root + u'/' + tempCopyFolderName(userId);
    if (orgId) path += u'/' + tempCopyFolderName(orgId);
    const bool removed = removeEntry(path);
    if (removed) forget(path);
    co_return removed;
}

QCoro::Task<int> TempCopies::deleteAll(std::optional<QString> keepUserId) {
    int count = 0;
    struct stat st {};
    // A missing root, or a link in its place, gives 0 and nothing is deleted.
    if (::lstat(QFile::encodeName(_root).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) co_return count;
    // The id is turned into a folder name as in create(), so that it compares equal to the entry
    // on disk.
    const std::optional<QString> keep =
        keepUserId ? std::optional<QString>(tempCopyFolderName(keepUserId)) : std::nullopt;
    // Hidden and System add dot entries and broken links, which would otherwise be left behind.
    const QStringList entries =
        QDir(_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (keep && entry == *keep) continue;
        const QString path = _root + u'/' + entry;
        if (removeEntry(path)) {
            forget(path);
            // Counts entries directly under the root, not the files inside them.
            ++count;
        }
    }
    co_return count;
}

}  // namespace vantery
