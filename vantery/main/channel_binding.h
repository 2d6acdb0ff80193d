#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Binds the channel screens' router and the conversation list's dialogs that start a
// channel or a direct conversation.
std::vector<ProviderOverride> channelBindingOverrides();

}  // namespace vantery
