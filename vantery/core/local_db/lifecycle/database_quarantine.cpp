/*
 * Moves a database's files into a stamped folder in the quarantine beside them, moves them back,
 * and removes sets when they are old enough or no longer wanted. The folder's name carries the
 * time and the file name, and a note inside it names the keychain item of the set's key. The wiper
 * works from these names and notes alone. A set's key item and its folder therefore have to be
 * made with the same time, or the wiper leaves the key in place.
 */
#include "vantery/core/local_db/lifecycle/database_quarantine.h"

#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/paths/local_data_errors.h"
#include "vantery/core/local_db/paths/local_data_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

namespace vantery::local_db {

namespace {
const QString kStampFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");
const QString kKeyNoteFile = QStringLiteral("key-name");
// Eight date digits, "T", six time digits and "Z" make 16 characters. It must change along with
// the format, since folder names are cut at this length.
constexpr int kStampLength = 16;

QString stampOf(const QDateTime &at) { return at.toUTC().toString(kStampFormat); }

// When a set was put aside, read from its folder name; none for a folder of another kind.
std::optional<QDateTime> setAsideAt(const QString &folderName) {
    QDateTime at = QDateTime::fromString(folderName.left(kStampLength), kStampFormat);
    if (!at.isValid()) {
        return std::nullopt;
    }
    // The "Z" is parsed as a plain letter, so the result is in local time. Setting the zone keeps
    // the clock reading and only makes it count as UTC.
    at.setTimeZone(QTimeZone::utc());
    return at;
}
}  // namespace

QString quarantineDirOf(const QString &file) { return QFileInfo(file).absolutePath() + QStringLiteral("/quarantine"); }

QString quarantinedKeyName(const QString &keyName, const QDateTime &at) {
    return keyName + QStringLiteral(".quarantine.") + stampOf(at);
}

// Returns the new folder, or an empty string without making one when there is nothing to move.
// Parameters are taken by value because a coroutine may outlive its caller's arguments.
QCoro::Task<QString> quarantineDatabaseFiles(QString file, QString keyItem, QDateTime at) {
    QStringList present;
    for (const QString &path : LocalDataPaths::sidecars(file)) {
        if (QFileInfo::exists(path)) {
            present << path;
        }
    }
    if (present.isEmpty()) {
        co_return QString();
    }
    const QString base =
        quarantineDirOf(file) + QLatin1Char('/') + stampOf(at) + QLatin1Char('-') + QFileInfo(file).fileName();
    QString folder = base;
    // A second set of the same file within one second gets "-2", the next "-3". The number goes at
    // the end, so the stamp stays in front.
    for (int n = 2; QFileInfo::exists(folder); ++n) {
        folder = base + QLatin1Char('-') + QString::number(n);
    }
    if (!QDir().mkpath(folder)) {
        throw FileSystemError(QStringLiteral("could not create a quarantine folder"));
    }
    // Written before any file moves, so a set that holds data already names its key.
    if (!keyItem.isEmpty()) {
        QFile note(folder + QLatin1Char('/') + kKeyNoteFile);
        if (!note.open(QIODevice::WriteOnly) || note.write(keyItem.toUtf8()) < 0) {
            throw FileSystemError(QStringLiteral("could not write a quarantine note"));
        }
    }
    // The main file goes first: a set is only ever split with its database file set aside.
    for (const QString &path : present) {
        if (!QFile::rename(path, folder + QLatin1Char('/') + QFileInfo(path).fileName())) {
            throw FileSystemError(QStringLiteral("could not move a database file into quarantine"));
        }
    }
    co_return folder;
}

QCoro::Task<void> restoreQuarantinedFiles(QString folder, QString file) {
    for (const QString &path : LocalDataPaths::sidecars(file)) {
        const QString kept = folder + QLatin1Char('/') + QFileInfo(path).fileName();
        // QFile::rename does not overwrite, so a file still standing at the old place makes the
        // restore throw.
        if (QFileInfo::exists(kept) && !QFile::rename(kept, path)) {
            throw FileSystemError(QStringLiteral("could not move a database file back from quarantine"));
        }
    }
    // Reached only once all kept files are back; what remains, such as the key note, goes with the
    // folder.
    co_await deleteLocalDataDirectory(folder);
    QDir().rmdir(QFileInfo(folder).absolutePath());  // only when no other set is in it
}

// Returns the number of sets removed. Without `now` age does not matter, and without `orgId` sets
// of all organisations qualify.
QCoro::Task<int> wipeQuarantine(QString directory, KeyStore &keys, std::optional<QDateTime> now,
                                std::optional<QString> orgId) {
    const QDir quarantine(directory + QStringLiteral("/quarantine"));
    if (!quarantine.exists()) {
        co_return 0;
    }
    int removed = 0;
    const auto entries =
        quarantine.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A set's folder is its stamp, "-" and the file name, which starts with the organisation id.
        if (orgId && !entry.fileName().mid(kStampLength + 1).startsWith(*orgId)) {
            continue;
        }
        if (now) {
            const std::optional<QDateTime> at = setAsideAt(entry.fileName());
            // A folder without a readable stamp has no known age and is kept. A set exactly as old
            // as the limit is removed.
            if (!at || at->secsTo(*now) < std::chrono::seconds(kQuarantineKeptFor).count()) {
                continue;
            }
        }
        QFile note(entry.absoluteFilePath() + QLatin1Char('/') + kKeyNoteFile);
        if (note.open(QIODevice::ReadOnly)) {
            const QString keyItem = QString::fromUtf8(note.readAll());
            note.close();
            // Only the set's own key item: a note changed on disk cannot name any other.
            const QString suffix = QStringLiteral(".quarantine.") + entry.fileName().left(kStampLength);
            if (keyItem.endsWith(suffix) && keyItem.startsWith(QStringLiteral("vantery.localdb."))) {
                // The key goes before the folder: if this throws, the note is still there for a
                // later run to find the item.
                co_await keys.deleteKey(keyItem);
            }
        }
        co_await deleteLocalDataDirectory(entry.absoluteFilePath());
        ++removed;
    }
    co_return removed;
}

}  // namespace vantery::local_db
