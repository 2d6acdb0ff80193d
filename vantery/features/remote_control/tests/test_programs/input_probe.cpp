// A plain X client for the host tests: one window at the given place that prints every
// pointer, button and key event it receives, one line each, with root coordinates.
// Each press is followed by the time it came.
// Usage: input_probe x y width height
// A line "cover x y width height" on its input opens a second window of the same program there
// (above the first, with the same process id); "uncover" closes it. What reaches that window
// is printed with "cover " before it. F11 toggles full screen, as programs do. "grab" takes the
// keyboard and the pointer for its window, as a simple screen locker does ("grabbed" and the two
// results, 0 when taken); "ungrab" lets them go ("ungrabbed").
// It pastes as programs do: Ctrl+V, Ctrl+Shift+V, Ctrl+Y and the Paste key the clipboard, Shift+Insert
// both selections, a middle click the primary one, and "paste" and "paste primary" on its input (its
// own menu): each paste prints "pasted <selection> <text>" ("-" for nothing). "copy <text>" makes the
// text its own copy in both selections.
// "devkey <keysym> 1" and "devkey <keysym> 0" press and release a key on the X server's own
// keyboard, a device other than XTEST's, as the presenter's keyboard would ("devkey" and the two
// words once done); "xkbstate" prints the enabled XKB controls and the locked modifiers in hex;
// "chord <keysym>" tells whether another client holds Ctrl+Alt+Super on the key that types it now
// ("chord <keysym> taken" or "free"), trying the grab itself and letting it go.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

Window openWindow(Display *d, int x, int y, unsigned w, unsigned h, const char *name) {
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, 0xFFFFFF);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x, hints.y = y;
    XSetWMNormalHints(d, win, &hints);
    XStoreName(d, win, name);
    const long pid = long(getpid());
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XSelectInput(d, win,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask | FocusChangeMask);
    XMapRaised(d, win);
    XFlush(d);
    return win;
}

bool refused = false;
int noteRefusal(Display *, XErrorEvent *e) {
    refused = refused || e->error_code == BadAccess;
    return 0;
}

// The first key that types `sym` on the keymap as the server has it now.
KeyCode keycodeNow(Display *d, KeySym sym) {
    int min = 0, max = 0, perCode = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym *map = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &perCode);
    KeyCode found = 0;
    for (int k = 0; map && k <= max - min && !found; ++k)
        if (map[k * perCode] == sym) found = KeyCode(min + k);
    if (map) XFree(map);
    return found;
}

// The core keyboard's own device that is not XTEST's.
XDevice *ownKeyboard(Display *d) {
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(d, XIAllDevices, &count);
    XDevice *found = nullptr;
    for (int i = 0; devices && i < count && !found; ++i)
        if (devices[i].use == XISlaveKeyboard && devices[i].attachment == 3 && !std::strstr(devices[i].name, "XTEST"))
            found = XOpenDevice(d, XID(devices[i].deviceid));
    if (devices) XIFreeDeviceInfo(devices);
    return found;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return 3;
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const unsigned w = unsigned(std::atoi(argv[3])), h = unsigned(std::atoi(argv[4]));
    Window win = openWindow(d, x, y, w, h, "input probe");
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
               targets = XInternAtom(d, "TARGETS", False), pasteInto = XInternAtom(d, "PROBE_PASTE", False);
    char copied[256] = {};
    const auto paste = [&](Atom selection, Time time) {
        XConvertSelection(d, selection, utf8, pasteInto, win, time);
        XFlush(d);
    };
    Window cover = 0;
    char command[256];
    size_t typed = 0;
    bool commands = true;  // until the input ends
    for (;;) {
        if (XPending(d) == 0) {
            fd_set in;
            FD_ZERO(&in);
            FD_SET(ConnectionNumber(d), &in);
            if (commands) FD_SET(0, &in);
            if (select(ConnectionNumber(d) + 1, &in, nullptr, nullptr, nullptr) < 0) continue;
            if (commands && FD_ISSET(0, &in)) {
                char c = 0;
                if (read(0, &c, 1) != 1) {
                    commands = false;
                } else if (typed + 1 < sizeof command) {
                    command[typed++] = c;
                    if (c == '\n') {
                        command[typed] = 0;
                        typed = 0;
                        int cx = 0, cy = 0, cw = 0, ch = 0;
                        if (std::sscanf(command, "cover %d %d %d %d", &cx, &cy, &cw, &ch) == 4 && !cover) {
                            cover = openWindow(d, cx, cy, unsigned(cw), unsigned(ch), "input probe cover");
                        } else if (char control[32] = {}; std::sscanf(command, "accessx %31s %d", control, &cx) == 2) {
                            // An AccessX control of the presenter's on or off: Sticky, Slow or Bounce Keys.
                            const std::string which = control;
                            const unsigned mask = which == "sticky"   ? XkbStickyKeysMask
                                                  : which == "slow"   ? XkbSlowKeysMask
                                                  : which == "bounce" ? XkbBounceKeysMask
                                                                      : 0u;
                            if (XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd)) {
                                if (XkbGetControls(d, XkbAllControlsMask, desc) == Success && desc->ctrls) {
                                    desc->ctrls->slow_keys_delay = 300;
                                    desc->ctrls->debounce_delay = 300;
                                    XkbSetControls(d, XkbSlowKeysMask | XkbBounceKeysMask, desc);
                                }
                                XkbFreeKeyboard(desc, 0, True);
                            }
                            XkbChangeEnabledControls(d, XkbUseCoreKbd, mask, cx ? mask : 0);
                            XSync(d, False);
                            std::printf("accessx %s %d\n", control, cx);
                            std::fflush(stdout);
                        } else if (char name[32] = {}; std::sscanf(command, "devkey %31s %d", name, &cx) == 2) {
                            const KeySym sym = XStringToKeysym(name);
                            XDevice *keyboard = ownKeyboard(d);
                            if (keyboard && sym != NoSymbol) {
                                XTestFakeDeviceKeyEvent(d, keyboard, XKeysymToKeycode(d, sym), cx != 0, nullptr, 0,
                                                        CurrentTime);
                                XCloseDevice(d, keyboard);
                            }
                            XSync(d, False);
                            std::printf("devkey %s %d\n", keyboard ? name : "none", cx);
                            std::fflush(stdout);
                        } else if (char chord[32] = {}; std::sscanf(command, "chord %31s", chord) == 1) {
                            const KeyCode code = keycodeNow(d, XStringToKeysym(chord));
                            constexpr unsigned kChord = ControlMask | Mod1Mask | Mod4Mask;
                            refused = false;
                            XSync(d, False);
                            XErrorHandler before = XSetErrorHandler(noteRefusal);
                            if (code)
                                XGrabKey(d, code, kChord, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
                            XSync(d, False);
                            XSetErrorHandler(before);
                            if (code && !refused) XUngrabKey(d, code, kChord, DefaultRootWindow(d));
                            XSync(d, False);
                            std::printf("chord %s %s\n", chord, !code ? "none" : refused ? "taken" : "free");
                            std::fflush(stdout);
                        } else if (std::strncmp(command, "xkbstate", 8) == 0) {
                            XkbStateRec state{};
                            unsigned controls = 0;
                            XkbGetState(d, XkbUseCoreKbd, &state);
                            if (XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd)) {
                                if (XkbGetControls(d, XkbControlsEnabledMask, desc) == Success && desc->ctrls)
                                    controls = desc->ctrls->enabled_ctrls;
                                XkbFreeKeyboard(desc, 0, True);
                            }
                            std::printf("xkbstate controls %x locked %x\n", controls, unsigned(state.locked_mods));
                            std::fflush(stdout);
                        } else if (std::strncmp(command, "repeat", 6) == 0) {
                            // The server's key repeat as a desktop has it: 660 ms, then 25 a second.
                            XAutoRepeatOn(d);
                            XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 660, 40);
                            XSync(d, False);
                            std::printf("repeating\n");
                            std::fflush(stdout);
                        } else if (std::strncmp(command, "ungrab", 6) == 0) {
                            XUngrabPointer(d, CurrentTime);
                            XUngrabKeyboard(d, CurrentTime);
                            XSync(d, False);
                            std::printf("ungrabbed\n");
                            std::fflush(stdout);
                        } else if (std::strncmp(command, "grab", 4) == 0) {
                            const int pointer =
                                XGrabPointer(d, win, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                             GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
                            const int keyboard =
                                XGrabKeyboard(d, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
                            std::printf("grabbed %d %d\n", pointer, keyboard);
                            std::fflush(stdout);
                        } else if (std::strncmp(command, "paste primary", 13) == 0) {
                            paste(XA_PRIMARY, CurrentTime);
                        } else if (std::strncmp(command, "paste", 5) == 0) {
                            paste(clipboard, CurrentTime);
                        } else if (std::strncmp(command, "copy ", 5) == 0) {
                            std::snprintf(copied, sizeof copied, "%.*s", int(std::strcspn(command + 5, "\n")),
                                          command + 5);
                            XSetSelectionOwner(d, clipboard, win, CurrentTime);
                            XSetSelectionOwner(d, XA_PRIMARY, win, CurrentTime);
                            XSync(d, False);
                            std::printf("copied\n");
                            std::fflush(stdout);
                        } else if (std::strncmp(command, "uncover", 7) == 0 && cover) {
                            XDestroyWindow(d, cover);
                            XFlush(d);
                            cover = 0;
                            std::printf("uncovered\n");
                            std::fflush(stdout);
                        }
                    }
                }
            }
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        const bool onCover = cover && e.xany.window == cover;
        const char *who = onCover ? "cover " : "";
        switch (e.type) {
            case MapNotify:
                if (onCover)
                    std::printf("covered %lu\n", cover);
                else if (e.xmap.window == win)
                    std::printf("ready %lu\n", win);
                break;
            case MappingNotify:
                XRefreshKeyboardMapping(&e.xmapping);
                break;
            case MotionNotify:
                std::printf("%smotion %d %d\n", who, e.xmotion.x_root, e.xmotion.y_root);
                break;
            case ButtonPress:
            case ButtonRelease:
                std::printf("%sbutton %u %s %d %d\n", who, e.xbutton.button,
                            e.type == ButtonPress ? "press" : "release", e.xbutton.x_root, e.xbutton.y_root);
                if (e.type == ButtonPress && e.xbutton.button == 2) paste(XA_PRIMARY, e.xbutton.time);
                if (e.type == ButtonPress) {
                    // When the press arrived, in wall-clock milliseconds: how long a click takes to come.
                    timespec now{};
                    clock_gettime(CLOCK_REALTIME, &now);
                    std::printf("pressed at %lld state %x\n", (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000,
                                e.xbutton.state);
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
                std::printf("%skey %s %lx state %x\n", who, e.type == KeyPress ? "press" : "release", sym,
                            e.xkey.state);
                if (e.type == KeyPress) {
                    const bool ctrl = e.xkey.state & ControlMask, shift = e.xkey.state & ShiftMask;
                    if ((ctrl && (sym == XK_v || sym == XK_y)) || sym == 0x1008FF6D)  // XF86Paste
                        paste(clipboard, e.xkey.time);
                    if (shift && sym == XK_Insert) {
                        paste(clipboard, e.xkey.time);
                        paste(XA_PRIMARY, e.xkey.time);
                    }
                }
                if (e.type == KeyPress && sym == XK_F11 && !onCover) {
                    // As programs do: F11 asks the window manager to toggle full screen.
                    XEvent ask{};
                    ask.xclient.type = ClientMessage;
                    ask.xclient.window = win;
                    ask.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
                    ask.xclient.format = 32;
                    ask.xclient.data.l[0] = 2;  // toggle
                    ask.xclient.data.l[1] = long(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
                    ask.xclient.data.l[3] = 1;
                    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
                    XFlush(d);
                }
                break;
            }
            case SelectionNotify: {
                const char *which = e.xselection.selection == XA_PRIMARY ? "primary" : "clipboard";
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char *data = nullptr;
                if (e.xselection.property != None &&
                    XGetWindowProperty(d, win, pasteInto, 0, 4096, True, AnyPropertyType, &type, &format, &count,
                                       &after, &data) == Success &&
                    data && count > 0)
                    std::printf("pasted %s %.*s\n", which, int(count), reinterpret_cast<const char *>(data));
                else
                    std::printf("pasted %s -\n", which);
                if (data) XFree(data);
                break;
            }
            case SelectionRequest: {
                const XSelectionRequestEvent &r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection = {SelectionNotify, 0,        True,       d,     r.requestor,
                                    r.selection,     r.target, r.property, r.time};
                if (r.target == targets) {
                    const Atom offered[] = {targets, utf8, XA_STRING};
                    XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(offered), 3);
                } else if (r.target == utf8 || r.target == XA_STRING) {
                    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(copied), int(std::strlen(copied)));
                } else {
                    reply.xselection.property = None;
                }
                XSendEvent(d, r.requestor, False, 0, &reply);
                XFlush(d);
                break;
            }
            case FocusIn:
                std::printf("%sfocus in\n", who);
                break;
            default:
                break;
        }
        std::fflush(stdout);
    }
}
