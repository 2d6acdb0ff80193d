#pragma once

#include <QtCore/QString>
#include <chrono>

#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

inline constexpr std::chrono::seconds kFirstEvictionAfter{5};
inline constexpr std::chrono::seconds kEvictionEvery{3600};

// While watched, runs the organisation's evictor 5 s after it starts, every hour, and
// whenever the organisation's storage policy changes. Results and errors are ignored: the
// next run tries again.
extern const ProviderFamily<bool, QString> evictionScheduleProvider;

}  // namespace vantery::local_db
