#pragma once

#include <QtCore/QString>

namespace vantery::local_db {

enum class LocalDataLock {
    held,         // this process holds the folder's lock until it ends
    inUse,        // another process holds it: nothing in the folder may be opened
    unavailable,  // no lock file could be made (a read-only or missing folder)
};

// Takes the exclusive lock of the user's local data in `folder` (made when missing) for the
// rest of this process's life. The single-instance socket lives in the runtime folder, so two
// copies with one data folder but different sessions never meet there; this lock is what
// keeps the second one away from the databases. The kernel drops it when the process ends,
// however it ends. Taking it again in the same process answers `held`.
LocalDataLock holdLocalDataLock(const QString &folder);

// The folder the local data lives in ("vantery" in the application data directory); empty
// when the platform gives none.
QString localDataFolder();

}  // namespace vantery::local_db
