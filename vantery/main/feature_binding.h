#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// Plugs the features' replay handlers (chat, schedules and holidays) into every
// organisation's outbox. Start-up calls it before the container is made; later calls do
// nothing.
void registerFeatureOutboxHandlers();

// Keeps the features' app-wide services running for as long as `container` lives: the
// activity heartbeat, the own presence publisher, the user status cache and the work
// section's realtime lifecycle.
void startFeatureServices(ProviderContainer &container);

// Keeps the conversation list (and the order it is shown in) followed while the container lives.
void startConversationList(ProviderContainer &container);

// The schedule's hooks (after a new schedule, the status settings' offer to follow working hours)
// and the search screens' page search.
std::vector<ProviderOverride> scheduleBindingOverrides();

}  // namespace vantery
