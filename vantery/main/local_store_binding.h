#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// Binds the local store to the signed-in user and the organisation the app shows.
std::vector<ProviderOverride> localStoreOverrides();

// Starts the local store's lifecycle for as long as `container` lives: the registry follows
// the current organisation, and the user database opens early.
void startLocalStore(ProviderContainer &container);

}  // namespace vantery
