#pragma once

#include <memory>
#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// The app's container up to its data layer: the local store bound to the signed-in user and
// the organisation on screen, the sync engine bound to the features, every feature's outbox
// handlers plugged in, and the store's lifecycle started. These bindings win over
// `overrides`. Start-up adds the services of the screens; a client without a window runs on
// this alone.
std::unique_ptr<ProviderContainer> createDataContainer(std::vector<ProviderOverride> overrides);

}  // namespace vantery
