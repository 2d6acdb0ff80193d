#pragma once

#include <QCoroTask>
#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Push notifications of mobile platforms; the desktop has none.
class PushBootstrap {
public:
    // The push provider overrides: always an empty list here.
    static QCoro::Task<std::vector<ProviderOverride>> init();
};

}  // namespace vantery
