#include "vantery/features/remote_control/platform/linux/x11_errors.h"

#include <map>
#include <mutex>
#include <utility>

// clang-format off: Xlib's macros must come after every other header.
#include <X11/Xlib.h>
// clang-format on

namespace vantery::remote_input {

namespace {

struct Trap {
    int checks = 0;      // checks running on the display
    int error = 0;       // its first error since the outermost began
    bool owned = false;  // a connection of ours: its errors outside checks are ignored, not passed on
};

std::mutex trapMutex;
std::map<Display *, Trap> traps;
XErrorHandler before = nullptr;  // whoever handled errors before ours went in

int onError(Display *display, XErrorEvent *error) {
    XErrorHandler next = nullptr;
    {
        std::lock_guard lock(trapMutex);
        auto it = traps.find(display);
        if (it != traps.end()) {
            if (it->second.checks > 0 && it->second.error == 0) it->second.error = error->error_code;
            return 0;
        }
        next = before;
    }
    return next ? next(display, error) : 0;
}

// Under trapMutex. Once: a handler put in front again and again would take as "before" one that
// another library set for a moment (the capture's own trap), and call it after it is gone.
void install() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    before = XSetErrorHandler(&onError);
}

}  // namespace

void ownErrorsOf(Display *display) {
    std::lock_guard lock(trapMutex);
    install();
    traps[display].owned = true;
}

void disownErrorsOf(Display *display) {
    std::lock_guard lock(trapMutex);
    auto it = traps.find(display);
    if (it == traps.end()) return;
    it->second.owned = false;
    if (it->second.checks == 0) traps.erase(it);
}

int checkedRequest(Display *display, const std::function<void()> &request) {
    XSync(display, False);
    {
        std::lock_guard lock(trapMutex);
        install();
        Trap &trap = traps[display];
        if (trap.checks++ == 0) trap.error = 0;
    }
    request();
    XSync(display, False);
    std::lock_guard lock(trapMutex);
    auto it = traps.find(display);
    const int error = it->second.error;
    if (--it->second.checks == 0 && !it->second.owned) traps.erase(it);
    return error;
}

}  // namespace vantery::remote_input
