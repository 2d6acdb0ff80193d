#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// The media of calls over the app's call engine and room, with each call's presence on its
// realtime topic, the frame around a shared window drawn on this desktop, and the direct
// conversation's call button that starts a call and shows its screen.
std::vector<ProviderOverride> callsBindingOverrides();

// The incoming-call coordinator with its backend and its way to the call screen, started; the
// in-app ring of the signed-in user's calls, kept for the whole app.
void startCalls(ProviderContainer &container);

}  // namespace vantery
