#pragma once

#include <QtCore/QString>
#include <chrono>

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
// however it ends. Taking it again in the same process answers `held`. A holder that said
// it is quitting is waited for up to `quitWait` (a start during its quit then runs).
LocalDataLock holdLocalDataLock(const QString &folder, std::chrono::milliseconds quitWait = {});

// This process's quit has begun: a copy started now waits for the lock instead of being
// told the data is in use. Nothing when this process does not hold it.
void markLocalDataQuitting();

// The folder the local data lives in ("vantery" in the application data directory); empty
// when the platform gives none.
QString localDataFolder();

}  // namespace vantery::local_db
