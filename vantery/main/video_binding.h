#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// The video tools over the platform's native side, their temporary files in the outbox's
// private folder, and the inspector of picked videos over them.
std::vector<ProviderOverride> videoBindingOverrides();

}  // namespace vantery
