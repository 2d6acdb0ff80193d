#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// The avatar pickers of the settings screens choose through the files intake road (HEIC
// converted, location removed).
std::vector<ProviderOverride> fileIntakeBindingOverrides();

}  // namespace vantery
