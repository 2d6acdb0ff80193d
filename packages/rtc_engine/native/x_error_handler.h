#pragma once

#include <string>
#include <vector>

namespace vantery::rtc::native {

// Replaces Xlib's default error handler, which ends the process, with one that logs: a
// window closing under its capture is a normal event here. Once per process.
void installXErrorHandler();

struct XTopLevel {
    unsigned long id;
    std::string name;
};
// The root's viewable, named children: the windows there are when no window manager marks
// application windows.
std::vector<XTopLevel> xTopLevelWindows();

}  // namespace vantery::rtc::native
