#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Before the web engine starts: the page editor's scheme (a no-op without the engine).
void preparePageEditor();

// The page editor's host on the web engine and its image resolver over the organisation's file
// cache and file repository.
std::vector<ProviderOverride> pageEditorBindingOverrides();

}  // namespace vantery
