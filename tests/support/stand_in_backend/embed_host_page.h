#pragma once

// A small embed host page served at "/" by the stand-in, speaking the page protocol: it
// reports "ready" once loaded and answers the "pause" command with a "pause" event. The
// query "id" (trailing "_" and "-" aside) picks a behaviour: "silent" never reports ready, "broken" reports an error,
// "leave" navigates the main frame to another path on the command "play", "tall" reports a height,
// "popup" tries window.open and top.location on a timer, "dialogs" raises alert, confirm and prompt
// and then reports the height 300 + 100 for a confirm answered yes + 7 for no prompt answer (9 for one).

#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

void serveEmbedHostPage(StandInBackend &backend);

}  // namespace vantery::test
