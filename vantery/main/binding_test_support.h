#pragma once

// Counts the builds and disposals of providers that a binding should keep alive.

#include <QtCore/QHash>
#include <QtCore/QString>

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

}  // namespace vantery::test
