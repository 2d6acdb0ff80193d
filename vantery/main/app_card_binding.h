#pragma once

// Binds the app card's way to an app's settings: the main router goes there.

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

std::vector<ProviderOverride> appCardBindingOverrides();

}  // namespace vantery
