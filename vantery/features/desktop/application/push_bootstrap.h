#pragma once

#include "vantery/core/providers/provider.h"

#include <QCoroTask>

#include <vector>

namespace vantery {

// Push notifications of mobile platforms; the desktop has none.
class PushBootstrap {
public:
    // The push provider overrides: always an empty list here.
    static QCoro::Task<std::vector<ProviderOverride>> init();
};

}  // namespace vantery
