#pragma once

// Keeps the cards awaiting the member computed while the app runs, so the conversation rows can
// mark them and the banner opens on a ready list.

#include <vector>

#include "vantery/core/providers/provider_container.h"

namespace vantery {

void startPollServices(ProviderContainer &container);
// The conversation rows learn from the polls which conversations wait for the member's answer.
std::vector<ProviderOverride> pollBindingOverrides();

}  // namespace vantery
