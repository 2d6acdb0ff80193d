#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Binds what the account screens show of the features built on sign-in: the user's
// organisations and whether sign-up is open.
std::vector<ProviderOverride> accountBindingOverrides();

}  // namespace vantery
