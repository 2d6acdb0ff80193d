#pragma once

#include <functional>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Ends the app the way closing its last window does: the event loop ends, and the exit
// handling that hangs on it runs (remote control stopped first, exit hooks, drafts written).
// Queued, so the key press that asked for it is handled to its end first.
extern const Provider<std::function<void()>> appQuitProvider;

}  // namespace vantery
