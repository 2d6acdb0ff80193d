#pragma once

// Binds the member card's way to a direct conversation: the conversation list opens (or
// creates) it, and the main router goes to it.

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

std::vector<ProviderOverride> memberCardBindingOverrides();

}  // namespace vantery
