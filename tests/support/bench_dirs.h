#pragma once

// Folders of seeded stores that a benchmark keeps open for its whole run. Those stores are never
// closed (closing after the application object is gone is not safe), so their temporary folders
// would stay behind, a few hundred megabytes a run; main removes them once every benchmark ran.

#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <utility>

namespace vantery::test {

inline QStringList &keptBenchDirs() {
    static QStringList dirs;
    return dirs;
}

inline void removeKeptBenchDirs() {
    for (const QString &dir : std::as_const(keptBenchDirs())) {
        QDir(dir).removeRecursively();
    }
    keptBenchDirs().clear();
}

}  // namespace vantery::test
