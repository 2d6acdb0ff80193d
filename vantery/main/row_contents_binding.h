#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Binds what message lists paint inside rows: link preview cards, GIFs and poll cards.
std::vector<ProviderOverride> rowContentsBindingOverrides();

}  // namespace vantery
