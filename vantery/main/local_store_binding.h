#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;
class ProviderSubscription;

// Keeps `subscription` (and so its provider) alive until `container` goes.
void holdWhileContainerLives(ProviderContainer &container, ProviderSubscription subscription);

// Binds the local store to the signed-in user and the organisation the app shows.
std::vector<ProviderOverride> localStoreOverrides();

// Starts the local store's lifecycle for as long as `container` lives: the registry follows
// the current organisation, the user database opens early, the sign-out wipe, organisation
// reconciliation and launch checks run.
void startLocalStore(ProviderContainer &container);

}  // namespace vantery
