#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// Thread timelines mark read through the thread store.
std::vector<ProviderOverride> threadsBindingOverridesForApp();
// Keeps the organisation's thread store for as long as the app runs; it follows organisation
// and user changes by itself.
void startThreads(ProviderContainer &container);

}  // namespace vantery
