#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Binds the work item opener to the main router: an item no host shows opens full screen.
std::vector<ProviderOverride> workBindingOverrides();

}  // namespace vantery
