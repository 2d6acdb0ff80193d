#pragma once

#include <functional>

#include "vantery/core/providers/provider.h"

namespace vantery {

// Ends the app through its one ending (setAppEnding): the same as the tray's Quit and a
// termination signal, so that what is under way is stopped and what was typed is kept the same
// way whichever asked. Without one set, the event loop ends and the exit handling that hangs on
// it runs. Queued, so the key press that asked for it is handled to its end first.
extern const Provider<std::function<void()>> appQuitProvider;

// The app's one ending, set once by the composition root where the desktop shell is made.
void setAppEnding(std::function<void()> ending);
// Runs the ending now (or ends the event loop when none is set).
void endApp();

}  // namespace vantery
