#pragma once

// Counts the builds and disposals of providers that a binding should keep alive.

#include <QtCore/QHash>
#include <QtCore/QString>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/launch_checks.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::test {

struct BuildCounts {
    QHash<QString, int> built;
    QHash<QString, int> disposed;

    // A build function that counts under `name` and answers `value`.
    template <class T = bool>
    auto counted(const QString &name, T value = T(true)) {
        return [this, name, value](Ref &ref) {
            ++built[name];
            ref.onDispose([this, name] { ++disposed[name]; });
            return value;
        };
    }
};

// The launch checks read the container as they go: a test waits for their run before the
// container goes.
inline bool launchChecksDone(ProviderContainer &container) {
    const auto run = container.read(local_db::localDataLaunchChecksProvider);
    return processUntil([&] { return run.isDone(); }, std::chrono::seconds(120));
}

}  // namespace vantery::test
