// Kept apart: Xlib's macros (Status, Bool) break Qt's headers.
#include "packages/rtc_engine/native/x_error_handler.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <mutex>

namespace vantery::rtc::native {

namespace {
// Returning at all keeps the process running, since Xlib ignores the value and its default handler
// would exit.
int logXError(Display *, XErrorEvent *event) {
    std::fprintf(stderr, "rtc: X error %d ignored\n", static_cast<int>(event->error_code));
    return 0;
}
}  // namespace

void installXErrorHandler() {
    static std::once_flag once;
    // Xlib keeps one handler for the whole process, so repeated calls here do nothing and don't
    // displace a handler set later by other code.
    std::call_once(once, [] { XSetErrorHandler(logXError); });
}

std::vector<XTopLevel> xTopLevelWindows() {
    std::vector<XTopLevel> out;
    ::Display *display = XOpenDisplay(nullptr);
    if (!display) return out;
    ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            // A child can close after the tree was listed; the call then returns 0 and the window
            // is skipped. The X error itself goes to the process's handler.
            if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable ||
                a.c_class != InputOutput || a.override_redirect || a.width < 2 || a.height < 2) {
                continue;
            }
            char *name = nullptr;
            // The name is Xlib's allocation, freed even when it is empty and the window is left
            // out.
            if (XFetchName(display, children[i], &name) && name) {
                if (*name) out.push_back({children[i], name});
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return out;
}

}  // namespace vantery::rtc::native
