#pragma once

namespace vantery::rtc::native {

// Replaces Xlib's default error handler, which ends the process, with one that logs: a
// window closing under its capture is a normal event here. Once per process.
void installXErrorHandler();

}  // namespace vantery::rtc::native
