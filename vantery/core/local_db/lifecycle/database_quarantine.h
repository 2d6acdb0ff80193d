#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QCoroTask>

#include <chrono>
#include <optional>

namespace vantery::local_db {

class KeyStore;

// A database the opener cannot read is set aside instead of deleted: a damaged first page
// fails exactly like a wrong key, and the file set may hold writes not yet sent. Each set
// goes into its own folder under "quarantine/" beside the database, named by the time it
// was set aside; its old key stays in the keychain under a name of its own.

// How long a quarantined set is kept.
inline constexpr std::chrono::hours kQuarantineKeptFor{24 * 30};

// The quarantine folder beside the database file `file`.
QString quarantineDirOf(const QString &file);

// The keychain item that keeps the old key of `keyName`'s database set aside at `at`.
QString quarantinedKeyName(const QString &keyName, const QDateTime &at);

// Moves the file set of `file` (the file, "-wal", "-shm", "-journal") into a new folder of
// the quarantine, named by `at`, and notes `keyItem` (may be empty) in it for the wiper.
// Gives the new folder, or an empty text when no file of the set existed. Throws
// FileSystemError when a file cannot be moved; the files not moved stay where they were.
QCoro::Task<QString> quarantineDatabaseFiles(QString file, QString keyItem, QDateTime at);
// Moves a set back to `file` (an open that could not go on) and removes its folder.
QCoro::Task<void> restoreQuarantinedFiles(QString folder, QString file);

// Removes the quarantined sets of the databases in `directory` (a user folder), with their
// key items: every set (sign-out), or with `now` only those set aside at least
// kQuarantineKeptFor before it; with `orgId`, only the sets of that organisation's databases.
// Gives the number of sets removed.
QCoro::Task<int> wipeQuarantine(QString directory, KeyStore &keys, std::optional<QDateTime> now = std::nullopt,
                                std::optional<QString> orgId = std::nullopt);

}  // namespace vantery::local_db
