#pragma once

// What runs for the organisation on screen: its sync engine, its outbox queue, its
// eviction schedule and its message store. Each is listened to, so a rebuild of what it watches (the organisation's
// database after a storage choice, `closeOrg` or a switch to memory) builds it again at once
// instead of leaving it disposed until somebody reads it.

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// Follows the current organisation; its value says nothing.
extern const Provider<bool> currentOrgServicesProvider;

// Starts the outbox queue of every organisation with a copy on this device, so that writes
// queued in one the user is not looking at go out too; follows the user's memberships.
extern const Provider<bool> backgroundOutboxesProvider;

// Keeps currentOrgServicesProvider and backgroundOutboxesProvider alive until `container` goes.
void startCurrentOrgServices(ProviderContainer &container);

}  // namespace vantery
