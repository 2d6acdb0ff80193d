#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// The source bodies use, following the catalog, the players and the autoplay choice.
std::vector<ProviderOverride> customEmojiBindingOverrides();
// Keeps the source and what it follows alive while the app runs.
void startCustomEmojiInBodies(ProviderContainer &container);

}  // namespace vantery
