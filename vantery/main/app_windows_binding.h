#pragma once

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

class ProviderContainer;

// The call windows as the app's extra windows: each one is opened, focused and closed through
// the desktop's window registry.
std::vector<ProviderOverride> appWindowsBindingOverrides();

// Follows the registry for the outside-in tests (with VANTERY_WINDOWS_TRACE set).
void traceAppWindows(ProviderContainer &container);

}  // namespace vantery
