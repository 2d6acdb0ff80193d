#pragma once

// Xlib has one error handler for the whole process, its default one ends the process, and the
// screen capture puts in a handler of its own for a moment around each frame that ends it too
// when handed another connection's error. Every request of ours whose error we want goes through
// checkedRequest: each connection of ours carries a hook of its own that Xlib asks first for what
// it meets while waiting on a reply (the sync that ends each check), and notes an error against
// the connection that caused it; one process handler, installed once, does the same for what is
// read with the events, and hands any other error to the handler that was there before it.

#include <functional>

typedef struct _XDisplay Display;

namespace vantery::remote_input {

// Runs `request` on `display` and answers the first X error it caused (0 for none). Safe from
// any thread, each display used by one thread at a time: an error on another connection at the
// same moment is not taken for this one's.
int checkedRequest(Display *display, const std::function<void()> &request);

// For the life of a connection of ours: its errors outside any check are ignored rather than
// passed to the handler before ours, which may be Xlib's default that ends the process. Disowned
// before the connection closes.
void ownErrorsOf(Display *display);
void disownErrorsOf(Display *display);

}  // namespace vantery::remote_input
