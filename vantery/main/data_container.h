#pragma once

#include <memory>
#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// The app's services, composed in one place. Start-up (startup.h) runs its steps and then
// makes the container here; tests make theirs here too, giving only the platform's and the
// backend's stand-ins as `overrides`. The app's own bindings are added after `overrides` and
// win over them.
//
// createDataContainer, in this order:
//   1. binds the local store to the signed-in user and the organisation on screen, the
//      sign-out wipe to the sign-out hooks and the wipe's companions to their services, and
//      the sync engine to the realtime channels and the two-factor status;
//   2. plugs every feature's replay handlers into every organisation's outbox;
//   3. makes the container and checks that no hook the app must bind was left unbound;
//   4. keeps alive until the container goes: the store's lifecycle (the registry following
//      the organisation, the user database opened early), the sign-out wipe, the organisation
//      reconciliation and the launch checks; then, for the organisation on screen, its sync
//      engine, its outbox queue and its eviction schedule.
std::unique_ptr<ProviderContainer> createDataContainer(std::vector<ProviderOverride> overrides);

// createDataContainer, then the features' app-wide services (activity heartbeat, own
// presence, user statuses, the work section's realtime) and, in a test build run by a test,
// the test hooks. What start-up makes.
std::unique_ptr<ProviderContainer> createAppContainer(std::vector<ProviderOverride> overrides);

}  // namespace vantery
