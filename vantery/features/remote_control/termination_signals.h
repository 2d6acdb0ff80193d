#pragma once

#include <functional>

namespace vantery {

// Calls `onSignal` on the UI thread when the process receives SIGTERM, SIGINT or SIGHUP.
// The signal handler only writes to a self-pipe; the listeners run from the event loop.
// The first call installs the handlers for the whole process and lets through the signals the
// runner held back until then. Returns a cancel action.
std::function<void()> watchTerminationSignals(std::function<void(int signal)> onSignal);

}  // namespace vantery
