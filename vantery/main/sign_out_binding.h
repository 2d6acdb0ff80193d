#pragma once

// Binds the local store's sign-out wipe and the services whose leftovers a wipe also clears.

#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {

// The store's sign-out registrar on the app's sign-out hooks, so that signing out wipes the
// user's local data before the session ends; and the wipe's companions: the video
// compression leftovers in the temporary folder. The app keeps no temporary copies of files,
// no file cache and runs no video compression yet, so a wipe has nothing else to clear.
std::vector<ProviderOverride> signOutBindingOverrides();

}  // namespace vantery
