#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// The media of calls over the app's call engine and room, with each call's presence on its
// realtime topic, and the frame around a shared window drawn on this desktop.
std::vector<ProviderOverride> callsBindingOverrides();

}  // namespace vantery
