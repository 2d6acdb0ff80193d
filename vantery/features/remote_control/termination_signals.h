#pragma once

#include <QtCore/QString>
#include <chrono>
#include <functional>

namespace vantery {

// Calls `onSignal` on the UI thread when the process receives SIGTERM, SIGINT or SIGHUP.
// The signal handler only writes to a self-pipe; the listeners run from the event loop.
// The first call installs the handlers for the whole process and lets through the signals the
// runner held back until then. Returns a cancel action.
std::function<void()> watchTerminationSignals(std::function<void(int signal)> onSignal);

// The process's end does not wait for the UI thread to turn. From the first call on, after a
// termination signal a thread of its own ends the process when the UI thread has not taken the
// signal up within `takenUp`, the app's ending has not begun within `begun`, or the process has
// not ended within `ended`: it leaves a mark in `folder` (none while it is empty) that the next
// start reads, writes out what the C library still holds (the log), and exits. A later call moves
// the mark; each reads (and removes) the mark an earlier run left in its folder.
struct UnansweredEndingBounds {
    std::chrono::milliseconds takenUp{3000};
    std::chrono::milliseconds begun{15000};
    std::chrono::milliseconds ended{30000};
};
void endUnansweredTerminations(const QString &folder, UnansweredEndingBounds bounds = {});
// Whether the earlier run was ended so, as endUnansweredTerminations found its mark.
bool earlierRunEndedUnanswered();
// The app's ending has begun; from any thread.
void terminationEndingBegun();

}  // namespace vantery
