// Kept apart: Xlib's macros (Status, Bool) break Qt's headers.
#include "packages/rtc_engine/native/x_error_handler.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>

namespace vantery::rtc::native {

namespace {
int logXError(Display *, XErrorEvent *event) {
    std::fprintf(stderr, "rtc: X error %d ignored\n", static_cast<int>(event->error_code));
    return 0;
}
}  // namespace

void installXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(logXError); });
}

}  // namespace vantery::rtc::native
