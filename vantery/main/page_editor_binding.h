#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// The page editor's host on the web engine and its image resolver over the organisation's file
// cache and file repository.
std::vector<ProviderOverride> pageEditorBindingOverrides();

}  // namespace vantery
