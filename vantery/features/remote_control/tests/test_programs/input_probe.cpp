// A plain X client for the host tests: one window at the given place that prints every
// pointer, button and key event it receives, one line each, with root coordinates.
// Each press is followed by the time it came.
// Usage: input_probe x y width height

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return 3;
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const unsigned w = unsigned(std::atoi(argv[3])), h = unsigned(std::atoi(argv[4]));
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, 0xFFFFFF);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x, hints.y = y;
    XSetWMNormalHints(d, win, &hints);
    XStoreName(d, win, "input probe");
    const long pid = long(getpid());
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XSelectInput(d, win,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask | FocusChangeMask);
    XMapWindow(d, win);
    XFlush(d);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
            case MapNotify:
                std::printf("ready %lu\n", win);
                break;
            case MappingNotify:
                XRefreshKeyboardMapping(&e.xmapping);
                break;
            case MotionNotify:
                std::printf("motion %d %d\n", e.xmotion.x_root, e.xmotion.y_root);
                break;
            case ButtonPress:
            case ButtonRelease:
                std::printf("button %u %s %d %d\n", e.xbutton.button, e.type == ButtonPress ? "press" : "release",
                            e.xbutton.x_root, e.xbutton.y_root);
                if (e.type == ButtonPress) {
                    // When the press arrived, in wall-clock milliseconds: how long a click takes to come.
                    timespec now{};
                    clock_gettime(CLOCK_REALTIME, &now);
                    std::printf("pressed at %lld\n", (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000);
                }
                break;
            case KeyPress:
            case KeyRelease: {
                // The server's mapping as it is now: Xlib's cached one misses a keycode the host
                // remapped for a character after the first lookup.
                int perCode = 0;
                KeySym *now = XGetKeyboardMapping(d, KeyCode(e.xkey.keycode), 1, &perCode);
                const KeySym sym = now && perCode > 0 ? now[0] : NoSymbol;
                if (now) XFree(now);
                std::printf("key %s %lx state %x\n", e.type == KeyPress ? "press" : "release", sym, e.xkey.state);
                break;
            }
            case FocusIn:
                std::printf("focus in\n");
                break;
            default:
                break;
        }
        std::fflush(stdout);
    }
}
