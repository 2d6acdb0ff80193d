#pragma once

#include <QCoroTask>
#include <chrono>
#include <functional>

#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

// Adds a hook that sign-out runs before the account is signed out; gives the function that
// removes it again. The app binds it to its sign-out hooks; by default nothing is added.
using SignOutHookRegistrar = std::function<std::function<void()>(std::function<QCoro::Task<void>()> hook)>;
extern const Provider<SignOutHookRegistrar> localDataSignOutHooksProvider;

// How long sign-out keeps the user's databases from reopening after its wipe.
inline constexpr std::chrono::seconds kSignOutHold{15};

// Installs the sign-out wipe: at sign-out the user's data is wiped while the databases stay
// closed (until the user id changes, at most kSignOutHold), and once the user id has moved
// away from a user, that user is wiped once more. It also has the registry delete an
// organisation's files through the wiper. Kept alive by whoever starts local data.
extern const Provider<bool> wipeHooksProvider;

}  // namespace vantery::local_db
