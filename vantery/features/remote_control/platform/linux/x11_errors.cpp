#include "vantery/features/remote_control/platform/linux/x11_errors.h"

#include <map>
#include <mutex>
#include <utility>

// clang-format off: Xlib's macros must come after every other header.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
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

// The connection's own error hook, asked before the process's handler for every error Xlib
// meets while it waits for a reply (the sync that ends each check): an error of ours never
// reaches whichever handler is in place then, which may be the screen capture's own trap for its
// connection, that ends the process when it is handed another.
int onConnectionError(Display *display, xError *error, XExtCodes *, int *code) {
    std::lock_guard lock(trapMutex);
    auto it = traps.find(display);
    if (it == traps.end()) return 0;
    if (it->second.checks > 0) {
        if (it->second.error == 0) it->second.error = error->errorCode;
    } else if (!it->second.owned) {
        return 0;
    }
    *code = 0;
    return 1;
}

// By the one thread using the display, outside trapMutex (Xlib takes the display's lock).
void hook(Display *display) {
    for (_XExtension *e = display->ext_procs; e; e = e->next)
        if (e->error == &onConnectionError) return;
    if (XExtCodes *codes = XAddExtension(display)) XESetError(display, codes->extension, &onConnectionError);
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
    hook(display);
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
    hook(display);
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
