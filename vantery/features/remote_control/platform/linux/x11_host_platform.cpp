#include "vantery/features/remote_control/platform/linux/x11_host_platform.h"

#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusInterface>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/remote_control/platform/linux/hid_keycodes.h"
#include "vantery/features/remote_control/platform/linux/presenter_input_record.h"
#include "vantery/features/remote_control/platform/linux/x11_app_grabs.h"
#include "vantery/features/remote_control/platform/linux/x11_errors.h"
#include "vantery/features/remote_control/platform/linux/x11_keymap.h"
#include "vantery/features/remote_control/platform/linux/x11_selections.h"

// clang-format off: Xlib's macros (KeyPress, None, Bool) must come after every other header.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// clang-format on

namespace vantery::remote_input {

namespace {

using std::int64_t;

class X11Connection {
public:
    static std::shared_ptr<X11Connection> open() {
        Display *d = XOpenDisplay(nullptr);
        if (!d) return nullptr;
        // Before any request, so that no error of ours meets Xlib's default, which ends the process.
        ownErrorsOf(d);
        return std::shared_ptr<X11Connection>(new X11Connection(d));
    }
    ~X11Connection() {
        delete _notifier;
        disownErrorsOf(_d);
        XCloseDisplay(_d);
    }
    Display *display() const { return _d; }
    Window root() const { return DefaultRootWindow(_d); }

    // Runs the request and answers the X error it caused (0 for none).
    int checked(const std::function<void()> &request) { return checkedRequest(_d, request); }

    void setEventHandler(std::function<void(XEvent &)> handler) {
        _handler = std::move(handler);
        if (!_notifier && QCoreApplication::instance()) {
            _notifier = new QSocketNotifier(ConnectionNumber(_d), QSocketNotifier::Read);
            QObject::connect(_notifier, &QSocketNotifier::activated, [this] { pump(); });
        }
    }
    // Handles every event Xlib has read or can read now.
    void pump() {
        while (XPending(_d) > 0) {
            XEvent e;
            XNextEvent(_d, &e);
            if (_handler) _handler(e);
            if (e.type == GenericEvent) XFreeEventData(_d, &e.xcookie);
        }
    }

    Atom atom(const char *name) {
        auto it = _atoms.find(name);
        if (it != _atoms.end()) return it->second;
        const Atom a = XInternAtom(_d, name, False);
        _atoms.emplace(name, a);
        return a;
    }

    // A property of 32-bit items; none when the window lacks it or cannot be read.
    std::optional<std::vector<unsigned long>> longs(Window w, Atom property, Atom type) {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::optional<std::vector<unsigned long>> out;
        int status = Success;
        const int error = checked([&] {
            status =
                XGetWindowProperty(_d, w, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data);
        });
        if (error == 0 && status == Success && actualType == type && format == 32) {
            const auto *items = reinterpret_cast<unsigned long *>(data);
            out = std::vector<unsigned long>(items, items + count);
        }
        if (data) XFree(data);
        return out;
    }

private:
    explicit X11Connection(Display *d) : _d(d) {}
    Display *_d;
    QSocketNotifier *_notifier = nullptr;
    std::function<void(XEvent &)> _handler;
    std::map<std::string, Atom> _atoms;
};

double dpr() {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || !QGuiApplication::primaryScreen()) return 1;
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

int xButtonOf(PointerButton b) {
    switch (b) {
        case PointerButton::left:
            return 1;
        case PointerButton::middle:
            return 2;
        case PointerButton::right:
            return 3;
        case PointerButton::back:
            return 8;
        case PointerButton::forward:
            return 9;
    }
    return 1;
}

// Whether a button of the core pointer is down (the presenter's or one we injected).
bool anyButtonDown(Display *d) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) &&
           (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask));
}

KeySym keysymOf(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return KeySym(cp);
    return KeySym(0x1000000 + cp);
}

// Each class of a device's state as the server has it now (the keys down on it, its buttons
// down); nothing of a device that cannot be opened, one gone since it was listed.
void readDeviceState(X11Connection &x, XID id, const std::function<void(const XInputClass &)> &each) {
    Display *d = x.display();
    XDevice *device = nullptr;
    x.checked([&] { device = XOpenDevice(d, id); });
    if (!device) return;
    XDeviceState *state = nullptr;
    x.checked([&] { state = XQueryDeviceState(d, device); });
    const XInputClass *item = state ? state->data : nullptr;
    for (int c = 0; state && c < state->num_classes; ++c) {
        each(*item);
        item = reinterpret_cast<const XInputClass *>(reinterpret_cast<const char *>(item) + item->length);
    }
    if (state) XFreeDeviceState(state);
    XCloseDevice(d, device);
}

// ---------------------------------------------------------------------------------------

class X11Injector final : public InputInjector {
public:
    explicit X11Injector(std::shared_ptr<X11Connection> x)
        : _x(std::move(x)),
          _keymap(_x->display()),
          _recordPath(presenterRecordPath(QString::fromLocal8Bit(DisplayString(_x->display())))) {
        XDisplayKeycodes(_x->display(), &_minKeycode, &_maxKeycode);
        findMasterKeyboard();
    }
    // The keymap is the display's, not this app's: keycodes borrowed for text and left mapped
    // would be no longer spare for the next app started on the display, and the pool runs dry.
    ~X11Injector() override {
        returnBorrowed();
        if (_probe) xcb_disconnect(_probe);
        XSync(_x->display(), False);
        // The app's platform goes at exit, after the event loop: its timer is left to the exit.
        if (!QCoreApplication::instance()) (void)_returnTimer.release();
    }

    InjectResult movePointer(QPointF p, const std::set<PointerButton> &) override { return moveTo(p); }

    InjectResult pointerButton(QPointF p, PointerButton b, int, bool down) override {
        // X has no click count: applications count clicks by time and place themselves.
        if (const InjectResult r = moveTo(p); r != InjectResult::injected) return r;
        const unsigned button = unsigned(xButtonOf(b));
        const ServerGrab grab(_x->display());
        if (down && gainedModifiers()) return InjectResult::failed;
        std::optional<HerState> hers;
        if (down && !(hers = setHersAside())) return InjectResult::failed;
        if (down && !pressModifiers()) {
            putHersBack(*hers);
            return InjectResult::refusedByKeymap;
        }
        const InjectResult r = post([&] { return XTestFakeButtonEvent(_x->display(), button, down, CurrentTime); });
        if (down && r == InjectResult::injected)
            _buttonsDown.insert(button);
        else if (!down)
            _buttonsDown.erase(button);
        releaseModifiers();
        if (hers) putHersBack(*hers);
        return r;
    }

    InjectResult wheel(QPointF p, int dx, int dy, WheelUnit unit) override {
        if (const InjectResult r = moveTo(p); r != InjectResult::injected) return r;
        // X wheels are button notches: a line is a notch, pixels gather until they make one.
        auto notches = [&](double &carry, int amount) {
            if (unit == WheelUnit::line) return amount;
            carry += amount;
            const int n = int(carry / kPixelsPerNotch);
            carry -= n * kPixelsPerNotch;
            return n;
        };
        const int vertical = notches(_carryY, dy), horizontal = notches(_carryX, dx);
        if (vertical == 0 && horizontal == 0) return InjectResult::injected;
        const ServerGrab grab(_x->display());
        const std::optional<HerState> hers = setHersAside();
        if (!hers) return InjectResult::failed;
        if (!pressModifiers()) {
            putHersBack(*hers);
            return InjectResult::refusedByKeymap;
        }
        InjectResult result = InjectResult::injected;
        for (auto [count, positive, negative] : {std::tuple{vertical, 5u, 4u}, std::tuple{horizontal, 7u, 6u}}) {
            const unsigned button = count > 0 ? positive : negative;
            for (int i = 0; i < std::abs(count) && result == InjectResult::injected; ++i) {
                result = post([&] {
                    return XTestFakeButtonEvent(_x->display(), button, True, CurrentTime) &&
                           XTestFakeButtonEvent(_x->display(), button, False, CurrentTime);
                });
            }
        }
        releaseModifiers();
        putHersBack(*hers);
        return result;
    }

    InjectResult key(int64_t usage, bool down, bool) override {
        const std::optional<int> code = evdevCodeOfUsage(usage);
        if (!code) return InjectResult::unmappedKey;
        const int keycode = *code + 8;
        if (keycode < _minKeycode || keycode > _maxKeycode) return InjectResult::unmappedKey;
        if (isModifierUsage(usage)) {
            // Held for the viewer, pressed on the server only around the viewer's own events: a
            // modifier left down would change the presenter's clicks and wheel on any window,
            // panels and docks too, which never take the focus.
            if (down) {
                const ServerGrab grab(_x->display());
                _viewerModifiers.insert(keycode);
                // Her keymap may make it a lock, a group switch or anything else: then it is not his to hold.
                if (!judged(0).allowed) {
                    _viewerModifiers.erase(keycode);
                    return InjectResult::refusedByKeymap;
                }
                if (!_buttonsDown.empty()) pressModifiers();  // a drag goes on with it
                return InjectResult::injected;
            }
            _viewerModifiers.erase(keycode);
            if (!_modifiersDown.count(keycode)) return InjectResult::injected;
            _modifiersDown.erase(keycode);
            return post([&] { return XTestFakeKeyEvent(_x->display(), unsigned(keycode), False, CurrentTime); });
        }
        // A key left down on the server repeats into whatever window has the focus then, and
        // any client can change its repeat back on: the server holds none of ours. Each press
        // (the viewer's repeats too, checked as any press is) goes down and up at once, as the
        // server's own repeat does; the viewer's release has nothing left to let go.
        if (!down) return InjectResult::injected;
        const unsigned pressed = unsigned(shortcutKeycode(usage).value_or(keycode));
        const ServerGrab grab(_x->display());
        if (gainedModifiers()) return InjectResult::failed;
        // What her keymap binds to the key at her group and level with his modifiers, not its US
        // meaning: a lock, a layout switch, Mouse Keys or the server's end never comes from him.
        if (!judged(int(pressed)).allowed) return InjectResult::refusedByKeymap;
        const std::optional<HerState> hers = setHersAside();
        if (!hers) return InjectResult::failed;
        if (!pressModifiers()) {
            putHersBack(*hers);
            return InjectResult::refusedByKeymap;
        }
        const InjectResult r = post([&] {
            return XTestFakeKeyEvent(_x->display(), pressed, True, CurrentTime) &&
                   XTestFakeKeyEvent(_x->display(), pressed, False, CurrentTime);
        });
        releaseModifiers();
        putHersBack(*hers);
        return r;
    }

    bool keysLeaveHersAside() const override { return true; }

    int modifiersHeld() override {
        _reported = displayModifiers();
        return _reported;
    }

    int modifiersOf(const std::vector<int64_t> &usages) override {
        constexpr int all = kModShift | kModControl | kModOption | kModCommand;
        std::set<int> modifiers;  // pressed in keycode order, as pressModifiers does
        std::vector<int> others;
        for (int64_t usage : usages) {
            const std::optional<int> code = evdevCodeOfUsage(usage);
            if (!code) {
                if (isModifierUsage(usage)) return all;
                continue;  // never pressed
            }
            if (isModifierUsage(usage))
                modifiers.insert(*code + 8);
            else
                others.push_back(*code + 8);
        }
        syncKeymap();
        // Those down already are in her state now.
        std::vector<int> pending;
        int down = 0;
        for (int keycode : modifiers) {
            if (_modifiersDown.count(keycode))
                down |= bitsOf(modifierRoles().maskOf(keycode));
            else
                pending.push_back(keycode);
        }
        int m = down;
        // Each other key after his modifiers, as it would be pressed.
        if (others.empty()) others.push_back(0);
        for (int keycode : others) {
            std::vector<int> keys = pending;
            if (keycode) keys.push_back(keycode);
            const KeyJudgement j = _keymap.judge(keys, kPressControls);
            if (!j.allowed) return all;
            m |= bitsOf(j.modifiers);
        }
        return m;
    }

    void noteEvent(XEvent &e) { _keymap.noteEvent(e); }

    // Whether a raw press of `keycode` from `device`, an event of request `serial`, is one this
    // host made, putting a key of hers back down on her own keyboard. Told by the request that
    // made it, not by a time: the event may be read long after (a busy or loaded machine), and a
    // press of hers comes of another client's request.
    bool ownDevicePress(int device, int keycode, unsigned long serial) {
        // Events come in the order the server made them: none of an earlier request is still to come.
        std::erase_if(_ownPresses, [&](const OwnPress &p) { return p.lastSerial < serial; });
        // The raw event comes of the device and of its master both: each is ours.
        return std::any_of(_ownPresses.begin(), _ownPresses.end(), [&](const OwnPress &p) {
            return p.device == device && p.keycode == keycode && serial >= p.firstSerial;
        });
    }

private:
    // No other client's request comes between a look at the display and the event it was for:
    // a chord another program presses (an on-screen keyboard, a tool) cannot join the viewer's key.
    struct ServerGrab {
        explicit ServerGrab(Display *d) : d(d) { XGrabServer(d); }
        ~ServerGrab() {
            XUngrabServer(d);
            XFlush(d);
        }
        ServerGrab(const ServerGrab &) = delete;
        ServerGrab &operator=(const ServerGrab &) = delete;
        Display *d;
    };

    // Whether the display holds a modifier now that it did not when the session last asked (and
    // decided on the answer): the press waits for the session's next look.
    bool gainedModifiers() { return (displayModifiers() & ~_reported) != 0; }

    int displayModifiers() {
        Window pointerRoot = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned state = 0;
        if (!XQueryPointer(_x->display(), _x->root(), &pointerRoot, &child, &rx, &ry, &wx, &wy, &state))
            return kModShift | kModControl | kModOption | kModCommand;  // unknown: as if all were down
        const ModifierRoles &roles = modifierRoles();
        int m = 0;
        if (state & ShiftMask) m |= kModShift;
        if (state & ControlMask) m |= kModControl;
        if (state & roles.alt) m |= kModOption;
        if (state & roles.super) m |= kModCommand;
        return m;
    }

public:
    // A passive grab of another client on the root (a window manager's, a shortcut daemon's)
    // takes the key with those modifiers: it is probed as the server answers our own grab of
    // it, core and XInput 2, under every lock state.
    bool chordTaken(int64_t usage) override {
        const std::optional<int> code = evdevCodeOfUsage(usage);
        if (!code) return false;
        const int keycode = *code + 8;
        if (keycode < _minKeycode || keycode > _maxKeycode) return false;
        Display *d = _x->display();
        Window pointerRoot = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned state = 0;
        // The modifiers the server holds now, ours and the presenter's.
        if (!XQueryPointer(d, _x->root(), &pointerRoot, &child, &rx, &ry, &wx, &wy, &state)) return true;
        // The viewer's modifiers are pressed only with each of his events: as held for the probe.
        for (int keycode : _viewerModifiers) state |= modifierRoles().maskOf(keycode);
        const unsigned base = state & ~kLockMasks & 0xFF;
        std::vector<unsigned> variants;
        for (unsigned lock = 0; lock <= kLockMasks; ++lock)
            if ((lock & ~kLockMasks) == 0) variants.push_back(base | lock);
        const Window root = _x->root();
        // Core grabs answer with an error: on a connection of its own, whose errors come back to
        // the request (Xlib's error handler is the whole process's, and other threads set theirs).
        if (!_probe) _probe = xcb_connect(DisplayString(d), nullptr);
        if (!_probe || xcb_connection_has_error(_probe)) return true;
        std::vector<xcb_void_cookie_t> grabs;
        for (unsigned mods : variants)
            grabs.push_back(xcb_grab_key_checked(_probe, 0, xcb_window_t(root), uint16_t(mods), xcb_keycode_t(keycode),
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool taken = false;
        for (const xcb_void_cookie_t &grab : grabs) {
            if (xcb_generic_error_t *e = xcb_request_check(_probe, grab)) {
                taken = taken || e->error_code == XCB_ACCESS;
                free(e);
            }
        }
        for (unsigned mods : variants)
            xcb_ungrab_key(_probe, xcb_keycode_t(keycode), xcb_window_t(root), uint16_t(mods));
        // Gone before this returns: the key is injected next on the other connection, and a grab
        // the server has not yet let go of would take it.
        free(xcb_get_input_focus_reply(_probe, xcb_get_input_focus(_probe), nullptr));
        if (taken) return true;
        if (_masterKeyboard <= 0) return false;
        std::vector<XIGrabModifiers> modifiers;
        for (unsigned mods : variants) modifiers.push_back({int(mods), 0});
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{_masterKeyboard, int(sizeof(bits)), bits};
        int failed = 0;
        const int xiError = _x->checked([&] {
            failed = XIGrabKeycode(d, _masterKeyboard, keycode, root, XIGrabModeAsync, XIGrabModeAsync, False, &mask,
                                   int(modifiers.size()), modifiers.data());
        });
        for (XIGrabModifiers &m : modifiers) m.status = 0;
        XIUngrabKeycode(d, _masterKeyboard, keycode, root, int(modifiers.size()), modifiers.data());
        XFlush(d);
        return failed > 0 || xiError == BadAccess;
    }

    InjectResult text(const QString &text) override {
        const QList<uint> points = text.toUcs4();
        std::vector<char32_t> batch;
        for (uint cp : points) {
            if (cp == '\n' || cp == '\r' || cp == '\t') {
                if (const InjectResult r = typeBatch(batch); r != InjectResult::injected) return r;
                batch.clear();
                const int64_t usage = cp == '\t' ? 0x7002B : 0x70028;
                if (key(usage, true, false) != InjectResult::injected) return InjectResult::failed;
                if (key(usage, false, false) != InjectResult::injected) return InjectResult::failed;
                continue;
            }
            batch.push_back(char32_t(cp));
            if (int(batch.size()) >= spareKeycodes()) {
                if (const InjectResult r = typeBatch(batch); r != InjectResult::injected) return r;
                batch.clear();
            }
        }
        return typeBatch(batch);
    }

private:
    // Which modifier masks Alt and Super are on, and each modifier keycode's mask, as the
    // display's modifier map says.
    struct ModifierRoles {
        unsigned alt = Mod1Mask, super = Mod4Mask;
        std::map<int, unsigned> masks;
        unsigned maskOf(int keycode) const {
            auto it = masks.find(keycode);
            return it == masks.end() ? 0 : it->second;
        }
    };
    const ModifierRoles &modifierRoles() {
        const qint64 now = _rolesClock.isValid() ? _rolesClock.elapsed() : -1;
        if (now >= 0 && now < 100) return _roles;
        _rolesClock.start();
        ModifierRoles roles;
        roles.alt = roles.super = 0;
        Display *d = _x->display();
        int perCode = 0;
        const int count = _maxKeycode - _minKeycode + 1;
        KeySym *map = XGetKeyboardMapping(d, KeyCode(_minKeycode), count, &perCode);
        XModifierKeymap *mods = XGetModifierMapping(d);
        for (int row = 0; mods && row < 8; ++row) {
            for (int i = 0; i < mods->max_keypermod; ++i) {
                const int keycode = mods->modifiermap[row * mods->max_keypermod + i];
                if (keycode < _minKeycode || keycode > _maxKeycode) continue;
                roles.masks[keycode] |= 1u << row;
                for (int c = 0; map && c < perCode && row >= 3; ++c) {
                    const KeySym sym = map[(keycode - _minKeycode) * perCode + c];
                    if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
                        roles.alt |= 1u << row;
                    if (sym == XK_Super_L || sym == XK_Super_R || sym == XK_Hyper_L || sym == XK_Hyper_R)
                        roles.super |= 1u << row;
                }
            }
        }
        if (mods) XFreeModifiermap(mods);
        if (map) XFree(map);
        if (!roles.alt) roles.alt = Mod1Mask;
        if (!roles.super) roles.super = Mod4Mask;
        _roles = std::move(roles);
        return _roles;
    }

    // The viewer's modifiers go down just before each of his events and up after, unless one of
    // his buttons is down (a drag): the pointer is his window's then, grabbed as it was pressed.
    bool pressModifiers() {
        if (!judged(0).allowed) return false;
        for (int keycode : _viewerModifiers) {
            if (_modifiersDown.count(keycode)) continue;
            if (XTestFakeKeyEvent(_x->display(), unsigned(keycode), True, CurrentTime)) _modifiersDown.insert(keycode);
        }
        XFlush(_x->display());
        return true;
    }

    // The viewer's modifiers not down on the server yet, in the order pressModifiers presses them.
    std::vector<int> pendingModifiers() const {
        std::vector<int> out;
        for (int keycode : _viewerModifiers)
            if (!_modifiersDown.count(keycode)) out.push_back(keycode);
        return out;
    }
    // Pressing his pending modifiers and then `keycode` (0: none) on her keymap as it is now.
    KeyJudgement judged(int keycode) {
        syncKeymap();
        std::vector<int> keys = pendingModifiers();
        if (keycode) keys.push_back(keycode);
        // His presses go in with her press-changing controls set aside.
        return _keymap.judge(keys, kPressControls);
    }
    // Reads her keymap's changes: the modifier roles and the keycodes text borrowed follow them.
    void syncKeymap() {
        _keymap.refresh();
        if (_keymap.generation() == _keymapSeen) return;
        _keymapSeen = _keymap.generation();
        _rolesClock.invalidate();
        // A borrowed keycode whose character a change wiped (a new layout, a remap) is hers again,
        // and the keycodes the new keymap leaves spare are others.
        std::erase_if(_borrowed, [&](const auto &b) { return _keymap.symbolAt(b.first) != keysymOf(b.second); });
        _spare.clear();
        noteBorrowed();
    }
    int bitsOf(unsigned mask) {
        const ModifierRoles &roles = modifierRoles();
        int m = 0;
        if (mask & ShiftMask) m |= kModShift;
        if (mask & ControlMask) m |= kModControl;
        if (mask & roles.alt) m |= kModOption;
        if (mask & roles.super) m |= kModCommand;
        return m;
    }
    // What of hers would change the viewer's keys: her modifier keys held, her latched and
    // locked modifiers but Num Lock, and the AccessX controls that change what a press does
    // (Sticky, Slow and Bounce Keys, and the Shift presses that turn them on). Set aside around
    // his presses, under the server grab, and put back as they were: his key arrives with his
    // modifiers only, and whole.
    struct HeldKey {
        int keycode = 0;
        int device = 0;  // the device it is down on; 0 for none known (let go of, never put back)
    };
    struct HerState {
        std::vector<HeldKey> held;
        unsigned latched = 0, locked = 0, lockedAll = 0;
        int lockedGroup = 0, latchedGroup = 0;
        unsigned controls = 0;
        bool recorded = false;  // her controls and locks are in the record until they are back
        bool any() const { return !held.empty() || latched || locked || controls; }
    };
    static constexpr unsigned kPressControls =
        XkbStickyKeysMask | XkbSlowKeysMask | XkbBounceKeysMask | XkbAccessXKeysMask;
    // None when her state cannot be read: the press is not made.
    std::optional<HerState> setHersAside() {
        Display *d = _x->display();
        HerState her;
        XkbStateRec state{};
        if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return std::nullopt;
        her.latched = state.latched_mods;
        her.lockedAll = state.locked_mods;
        her.locked = state.locked_mods & ~unsigned(Mod2Mask);
        her.lockedGroup = state.locked_group;
        her.latchedGroup = state.latched_group;
        if (XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd)) {
            const bool read = XkbGetControls(d, XkbControlsEnabledMask, desc) == Success && desc->ctrls;
            if (read) her.controls = desc->ctrls->enabled_ctrls & kPressControls;
            XkbFreeKeyboard(desc, 0, True);
            if (!read) return std::nullopt;
        } else {
            return std::nullopt;
        }
        char keys[32] = {};
        XQueryKeymap(d, keys);
        std::vector<int> held;
        for (const auto &[keycode, mask] : modifierRoles().masks) {
            if (_modifiersDown.count(keycode) || !(keys[keycode / 8] & (1 << (keycode % 8)))) continue;
            // A lock key goes back down as a toggle: left as it is.
            const KeySym sym = XkbKeycodeToKeysym(d, KeyCode(keycode), 0, 0);
            if ((mask & LockMask) || sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Shift_Lock ||
                sym == XK_Scroll_Lock)
                continue;
            held.push_back(keycode);
        }
        her.held = devicesHolding(held);
        if (!her.any()) return her;
        // A run that ends before they are back (killed, crashed) would leave her controls and locks
        // off: the next start finds them in the record and puts them back.
        if (her.controls || her.locked) {
            const PresenterInputRecord record{QString::fromLocal8Bit(DisplayString(d)), her.controls, her.lockedAll,
                                              her.lockedGroup, bool(her.controls & XkbStickyKeysMask)};
            if (!writePresenterRecord(_recordPath, record)) {
                if (!std::exchange(_recordFailed, true))
                    logSafe(QStringLiteral("remote control: the presenter's keyboard settings cannot be recorded"));
                return std::nullopt;
            }
            her.recorded = true;
        }
        if (her.controls) XkbChangeEnabledControls(d, XkbUseCoreKbd, her.controls, 0);
        fakeHers(her.held, false);
        if (her.latched) XkbLatchModifiers(d, XkbUseCoreKbd, her.latched, 0);
        if (her.locked) XkbLockModifiers(d, XkbUseCoreKbd, her.locked, 0);
        XFlush(d);
        return her;
    }
    void putHersBack(const HerState &her) {
        if (!her.any()) return;
        Display *d = _x->display();
        fakeHers(her.held, true);
        if (her.controls) XkbChangeEnabledControls(d, XkbUseCoreKbd, her.controls, her.controls);
        if (her.controls & XkbStickyKeysMask) {
            // Turning Sticky Keys off let go of every latch and lock: all of hers come back.
            XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, her.lockedAll);
            XkbLatchModifiers(d, XkbUseCoreKbd, 0xFF, her.latched);
            XkbLockGroup(d, XkbUseCoreKbd, unsigned(her.lockedGroup));
            if (her.latchedGroup) XkbLatchGroup(d, XkbUseCoreKbd, unsigned(her.latchedGroup));
        } else {
            if (her.locked) XkbLockModifiers(d, XkbUseCoreKbd, her.locked, her.locked);
            if (her.latched) XkbLatchModifiers(d, XkbUseCoreKbd, her.latched, her.latched);
        }
        if (!her.recorded) {
            XFlush(d);
            return;
        }
        // The record goes once the server has put them back: requests it has not read yet when a
        // run ends go with the connection.
        XSync(d, False);
        removePresenterRecord(_recordPath);
    }

    // Which devices of her keyboard hold each of `keycodes` down: each goes up and back down on
    // its own device, where her own release later finds it. One held on none (a device gone) is
    // let go of through XTEST and not put back, so that nothing stays down there.
    std::vector<HeldKey> devicesHolding(const std::vector<int> &keycodes) {
        std::vector<HeldKey> out;
        if (keycodes.empty()) return out;
        Display *d = _x->display();
        std::set<int> found;
        int count = 0;
        XIDeviceInfo *devices = _masterKeyboard > 0 ? XIQueryDevice(d, XIAllDevices, &count) : nullptr;
        for (int i = 0; devices && i < count; ++i) {
            const XIDeviceInfo &info = devices[i];
            if (info.use != XISlaveKeyboard || info.attachment != _masterKeyboard) continue;
            readDeviceState(*_x, XID(info.deviceid), [&](const XInputClass &item) {
                if (item.c_class != KeyClass) return;
                const auto &keys = reinterpret_cast<const XKeyState &>(item);
                for (int keycode : keycodes) {
                    if (keycode < 0 || keycode / 8 >= 32 || !(keys.keys[keycode / 8] & (1 << (keycode % 8)))) continue;
                    out.push_back({keycode, info.deviceid});
                    found.insert(keycode);
                }
            });
        }
        if (devices) XIFreeDeviceInfo(devices);
        for (int keycode : keycodes)
            if (!found.count(keycode)) out.push_back({keycode, 0});
        return out;
    }

    // Her held keys let go of or put back, each on its own device. Meanwhile her keyboard's
    // events come to this connection alone: the program with the focus sees neither, and so never
    // a modifier of hers tapped alone around his key (programs act on a lone Shift, Ctrl or Alt).
    // Grabbed on the focus window itself, the keyboard tells that window of no change of focus
    // but one made by a grab, which toolkits pass over; it is let go of in the same batch.
    void fakeHers(const std::vector<HeldKey> &held, bool down) {
        if (held.empty()) return;
        Display *d = _x->display();
        std::vector<XDevice *> devices;
        for (const HeldKey &k : held) {
            XDevice *device = nullptr;
            if (k.device > 0) _x->checked([&] { device = XOpenDevice(d, XID(k.device)); });
            devices.push_back(device);
        }
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        // Another client's grab (a menu of the program's) takes them as it takes every key.
        int grabbed = GrabNotViewable;
        _x->checked([&] {
            grabbed = XGrabKeyboard(d, focus > PointerRoot ? focus : _x->root(), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime);
        });
        for (size_t i = 0; i < held.size(); ++i) {
            const unsigned keycode = unsigned(held[i].keycode);
            if (!devices[i]) {
                // On no device known: let go of through XTEST, never put back there.
                if (!down) XTestFakeKeyEvent(d, keycode, False, CurrentTime);
                continue;
            }
            // Her device's press is ours, not hers: local input is not told of it.
            const unsigned long first = NextRequest(d);
            XTestFakeDeviceKeyEvent(d, devices[i], keycode, down, nullptr, 0, CurrentTime);
            if (down) {
                if (_ownPresses.size() >= kOwnPressesKept) _ownPresses.erase(_ownPresses.begin());
                _ownPresses.push_back({held[i].device, held[i].keycode, first, NextRequest(d) - 1});
            }
        }
        if (grabbed == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
        XFlush(d);
        for (XDevice *device : devices)
            if (device) XCloseDevice(d, device);
    }

    void releaseModifiers() {
        if (!_buttonsDown.empty()) return;
        for (int keycode : _modifiersDown) XTestFakeKeyEvent(_x->display(), unsigned(keycode), False, CurrentTime);
        _modifiersDown.clear();
        XFlush(_x->display());
    }

    // A shortcut (a letter with Control, Alt or Super) goes by the letter on the presenter's
    // layout, not the key's place on a US keyboard: Ctrl+Z is undo on a German one too. A layout
    // without the letter keeps the place.
    std::optional<int> shortcutKeycode(int64_t usage) {
        if (usage < 0x70004 || usage > 0x7001D) return std::nullopt;
        bool shortcut = false;
        for (int keycode : _viewerModifiers)
            shortcut = shortcut ||
                       (modifierRoles().maskOf(keycode) & (ControlMask | modifierRoles().alt | modifierRoles().super));
        if (!shortcut) return std::nullopt;
        const KeySym letter = XK_a + KeySym(usage - 0x70004);
        int perCode = 0;
        const int count = _maxKeycode - _minKeycode + 1;
        KeySym *map = XGetKeyboardMapping(_x->display(), KeyCode(_minKeycode), count, &perCode);
        std::optional<int> found;
        const std::set<int> borrowed = [&] {
            std::set<int> out;
            for (const auto &b : _borrowed) out.insert(b.first);
            return out;
        }();
        // The first group's first level: the letter the key types unshifted.
        for (int k = 0; map && k < count && !found; ++k)
            if (map[k * perCode] == letter && !borrowed.count(_minKeycode + k)) found = _minKeycode + k;
        if (map) XFree(map);
        return found;
    }

    static constexpr double kPixelsPerNotch = 40;
    // The locks and the level-three shift a grab is usually made under every combination of.
    static constexpr unsigned kLockMasks = LockMask | Mod2Mask | Mod3Mask | Mod5Mask;

    // The master keyboard our XTEST presses go through: a passive grab of XInput 2 is of it.
    void findMasterKeyboard() {
        Display *d = _x->display();
        int opcode = 0, event = 0, error = 0;
        if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return;
        int count = 0;
        XIDeviceInfo *devices = XIQueryDevice(d, XIAllMasterDevices, &count);
        for (int i = 0; devices && i < count && _masterKeyboard < 0; ++i)
            if (devices[i].use == XIMasterKeyboard &&
                QString::fromUtf8(devices[i].name).startsWith(QLatin1String("Virtual core")))
                _masterKeyboard = devices[i].deviceid;
        if (devices) XIFreeDeviceInfo(devices);
    }

    InjectResult moveTo(QPointF p) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return InjectResult::failed;
        const double scale = dpr();
        // The pixel the point lies in: rounded, a point in the last pixel's right half would be
        // the next pixel, outside the share (where a drag to its edge leaves the pointer).
        return post([&] {
            return XTestFakeMotionEvent(_x->display(), -1, int(std::floor(p.x() * scale)),
                                        int(std::floor(p.y() * scale)), CurrentTime);
        });
    }

    template <class F>
    InjectResult post(F &&request) {
        const bool ok = request();
        XFlush(_x->display());
        return ok ? InjectResult::injected : InjectResult::failed;
    }

    // Keycodes without any symbol: text borrows them for characters the layout lacks.
    int spareKeycodes() {
        if (!_spare.empty()) return int(_spare.size());
        int perCode = 0;
        const int count = _maxKeycode - _minKeycode + 1;
        KeySym *map = XGetKeyboardMapping(_x->display(), KeyCode(_minKeycode), count, &perCode);
        if (!map) return 1;
        for (int k = count - 1; k >= 0 && _spare.size() < 32; --k) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i) empty = empty && map[k * perCode + i] == NoSymbol;
            if (empty || _borrowed.count(_minKeycode + k)) _spare.push_back(_minKeycode + k);
        }
        XFree(map);
        _perCode = std::max(perCode, 1);
        return std::max<int>(int(_spare.size()), 1);
    }

    // Maps every character of the batch to a spare keycode at once, then types them; the
    // mapping stays until the next batch, so a client that reads it late still finds it.
    InjectResult typeBatch(const std::vector<char32_t> &batch) {
        if (batch.empty()) return InjectResult::injected;
        // No change of her keymap comes between the borrowing and the presses.
        const ServerGrab grab(_x->display());
        syncKeymap();
        if (spareKeycodes() < 1 || _spare.empty()) return InjectResult::failed;
        std::map<char32_t, int> codeOf;
        std::set<int> inBatch;
        // A keycode the app grabs (the stop key, on every keycode of its symbol) keeps its symbol.
        const std::set<int> grabbed = appGrabbedKeycodes();
        for (char32_t cp : batch) {
            if (codeOf.count(cp)) continue;
            // A character typed again (a key held, repeating) keeps the keycode it has: the
            // display's keymap changes once, not with each press.
            const auto kept =
                std::find_if(_borrowed.begin(), _borrowed.end(), [&](const auto &b) { return b.second == cp; });
            if (kept != _borrowed.end()) {
                codeOf[cp] = kept->first;
                inBatch.insert(kept->first);
                continue;
            }
            // The spare keycodes take turns across batches too: a client that reads the last
            // character's mapping late must not find the next character there.
            int keycode = 0;
            for (size_t tries = 0; tries < _spare.size() && keycode == 0; ++tries) {
                const int candidate = _spare[_nextSpare++ % _spare.size()];
                if (!grabbed.count(candidate) && !inBatch.count(candidate)) keycode = candidate;
            }
            if (keycode == 0) return InjectResult::failed;
            codeOf[cp] = keycode;
            inBatch.insert(keycode);
            _borrowed[keycode] = cp;
            noteBorrowed();
            std::vector<KeySym> syms(size_t(_perCode), keysymOf(cp));
            XChangeKeyboardMapping(_x->display(), keycode, _perCode, syms.data(), 1);
        }
        XSync(_x->display(), False);
        returnLater();
        // Each keycode types its character at her group and level with his modifiers, and nothing else.
        for (const auto &[cp, keycode] : codeOf) {
            const KeyJudgement j = judged(keycode);
            if (!j.allowed) return InjectResult::refusedByKeymap;
            if (j.symbol != keysymOf(cp)) return InjectResult::failed;
        }
        const std::optional<HerState> hers = setHersAside();
        if (!hers) return InjectResult::failed;
        if (!pressModifiers()) {
            putHersBack(*hers);
            return InjectResult::refusedByKeymap;
        }
        for (char32_t cp : batch) {
            const unsigned keycode = unsigned(codeOf[cp]);
            if (!XTestFakeKeyEvent(_x->display(), keycode, True, CurrentTime) ||
                !XTestFakeKeyEvent(_x->display(), keycode, False, CurrentTime)) {
                releaseModifiers();
                putHersBack(*hers);
                return InjectResult::failed;
            }
        }
        releaseModifiers();
        putHersBack(*hers);
        XSync(_x->display(), False);
        return InjectResult::injected;
    }

    // Once no text came for a while, every reader has long read the mappings it was typed with.
    void returnLater() {
        if (!QCoreApplication::instance()) return;
        if (!_returnTimer) {
            _returnTimer = std::make_unique<QTimer>();
            _returnTimer->setSingleShot(true);
            QObject::connect(_returnTimer.get(), &QTimer::timeout, [this] {
                returnBorrowed();
                XFlush(_x->display());
            });
        }
        _returnTimer->start(kReturnAfterMs);
    }

    void returnBorrowed() {
        syncKeymap();  // those a change of hers took are hers
        std::vector<KeySym> none(size_t(_perCode), NoSymbol);
        // A grab of the app on one of them is of a symbol no key has any more: the grab goes
        // with the keymap's change.
        for (const auto &b : _borrowed) XChangeKeyboardMapping(_x->display(), b.first, _perCode, none.data(), 1);
        _borrowed.clear();
        noteBorrowed();
    }

    void noteBorrowed() {
        std::set<int> keycodes;
        for (const auto &b : _borrowed) keycodes.insert(b.first);
        setAppBorrowedKeycodes(std::move(keycodes));
    }

    std::shared_ptr<X11Connection> _x;
    PresenterKeymap _keymap;
    QString _recordPath;
    bool _recordFailed = false;
    struct OwnPress {
        int device = 0, keycode = 0;
        unsigned long firstSerial = 0, lastSerial = 0;  // of the requests that put it back
    };
    // Her keys put back on her devices, until later events came; the newest of them while no raw
    // event is read (nothing watched).
    std::vector<OwnPress> _ownPresses;
    static constexpr size_t kOwnPressesKept = 64;
    std::uint64_t _keymapSeen = 0;
    int _minKeycode = 8, _maxKeycode = 255;
    static constexpr int kReturnAfterMs = 5000;
    std::vector<int> _spare;
    std::map<int, char32_t> _borrowed;   // keycode: the character it types now
    xcb_connection_t *_probe = nullptr;  // the core grab probe's
    int _masterKeyboard = -1;
    std::unique_ptr<QTimer> _returnTimer;
    std::set<int> _viewerModifiers;  // keycodes the viewer holds
    std::set<int> _modifiersDown;    // of them, those down on the server now
    std::set<unsigned> _buttonsDown;
    int _reported = kModShift | kModControl | kModOption | kModCommand;  // what modifiersHeld last answered
    ModifierRoles _roles;
    QElapsedTimer _rolesClock;
    size_t _nextSpare = 0;
    int _perCode = 1;
    double _carryX = 0, _carryY = 0;
};

// ---------------------------------------------------------------------------------------

class X11LocalActivity final : public LocalActivityMonitor {
public:
    explicit X11LocalActivity(std::shared_ptr<X11Connection> x) : _x(std::move(x)) {
        int event = 0, error = 0;
        if (XQueryExtension(_x->display(), "XInputExtension", &_xiOpcode, &event, &error)) {
            int major = 2, minor = 0;
            _xi2 = XIQueryVersion(_x->display(), &major, &minor) == Success;
        }
        _clock.start();
    }

    Subscription listenActivity(std::function<void()> fn) override {
        if (!_activity.hasListeners()) startWatching();
        Subscription inner = _activity.listen([fn](const int &) { fn(); });
        auto holder = std::make_shared<Subscription>(std::move(inner));
        return Subscription([this, holder] {
            holder->cancel();
            if (!_activity.hasListeners()) stopWatching();
        });
    }
    Subscription listenDevicesLost(std::function<void()> fn) override {
        return _lost.listen([fn](const int &) { fn(); });
    }

    // Whether input of the presenter came that the session was not yet told of: what this look
    // reads, a move too. (What it was told of before paused it already.)
    bool checkNow() override {
        if (!_watching) return false;
        XSync(_x->display(), False);
        const int told = _emits;
        _x->pump();
        return _emits != told;
    }
    bool armed() override { return _watching && _armed; }

    void handle(XEvent &e) {
        if (e.type != GenericEvent || e.xcookie.extension != _xiOpcode || !XGetEventData(_x->display(), &e.xcookie))
            return;
        const int type = e.xcookie.evtype;
        if (type == XI_HierarchyChanged) {
            const auto *h = static_cast<XIHierarchyEvent *>(e.xcookie.data);
            for (int i = 0; i < h->num_info; ++i) {
                const XIHierarchyInfo &info = h->info[i];
                if (info.flags & XISlaveAdded) readDevices();
                if ((info.flags & XISlaveRemoved) && !_xtestNames.count(info.deviceid) && _known.count(info.deviceid)) {
                    _known.erase(info.deviceid);
                    _lost.emit(0);
                }
            }
            return;
        }
        const auto *raw = static_cast<XIRawEvent *>(e.xcookie.data);
        if (_ownXtest.count(raw->sourceid)) return;  // what we injected ourselves
        if (type == XI_RawKeyPress && _ownPress && _ownPress(raw->sourceid, raw->detail, e.xcookie.serial)) return;
        const qint64 now = _clock.elapsed();
        if (type == XI_RawMotion) {
            // One stray motion report is no presenter: two within 100 ms are. While a button
            // of the viewer's is down the pointer is grabbed for the window it went into, so the
            // presenter's first move pauses control: the held button is let go before her click.
            if (now - _lastMotion > 100 && !buttonDown()) {
                _lastMotion = now;
                return;
            }
            _lastMotion = now;
        }
        // What comes within 50 ms of the last one told falls in the pause that one began.
        if (now - _lastEmit >= 50 || _lastEmit < 0) {
            _lastEmit = now;
            ++_emits;
            _activity.emit(0);
        }
    }

    int opcode() const { return _xiOpcode; }
    // Tells the presses this host made on the presenter's own devices.
    void setOwnPress(std::function<bool(int device, int keycode, unsigned long serial)> own) {
        _ownPress = std::move(own);
    }

private:
    bool buttonDown() { return anyButtonDown(_x->display()); }

    void readDevices() {
        int count = 0;
        XIDeviceInfo *devices = XIQueryDevice(_x->display(), XIAllDevices, &count);
        _ownXtest.clear();
        for (int i = 0; devices && i < count; ++i) {
            const XIDeviceInfo &d = devices[i];
            const QString name = QString::fromUtf8(d.name);
            const bool slave = d.use == XISlaveKeyboard || d.use == XISlavePointer || d.use == XIFloatingSlave;
            if (!slave) continue;
            const bool xtest = name.contains(QLatin1String("XTEST"));
            if (xtest)
                _xtestNames.insert(d.deviceid);
            else
                _known.insert(d.deviceid);
            // Our injections come from the XTEST devices of the core master pair.
            if (xtest && (d.attachment == 2 || d.attachment == 3)) _ownXtest.insert(d.deviceid);
        }
        if (devices) XIFreeDeviceInfo(devices);
    }

    void startWatching() {
        _watching = true;
        _armed = false;
        if (!_xi2) return;
        readDevices();
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawButtonPress);
        XISetMask(mask, XI_RawMotion);
        XISetMask(mask, XI_HierarchyChanged);
        XIEventMask em{XIAllDevices, int(sizeof(mask)), mask};
        const int error = _x->checked([&] { XISelectEvents(_x->display(), _x->root(), &em, 1); });
        _armed = error == 0 && !_ownXtest.empty();
        if (!_armed) logSafe(QStringLiteral("remote control: local input cannot be watched"));
        _pollTimer = std::make_unique<QTimer>();
        QObject::connect(_pollTimer.get(), &QTimer::timeout, [this] { _x->pump(); });
        _pollTimer->start(50);  // Xlib may have read events while answering a request
    }

    void stopWatching() {
        _watching = false;
        _armed = false;
        if (_pollTimer) {  // perhaps from inside its own timeout
            _pollTimer->stop();
            _pollTimer.release()->deleteLater();
        }
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask em{XIAllDevices, int(sizeof(mask)), mask};
        _x->checked([&] { XISelectEvents(_x->display(), _x->root(), &em, 1); });
    }

    std::shared_ptr<X11Connection> _x;
    int _xiOpcode = -1;
    bool _xi2 = false;
    bool _watching = false;
    bool _armed = false;
    std::set<int> _ownXtest, _xtestNames, _known;
    QElapsedTimer _clock;
    qint64 _lastMotion = -1000, _lastEmit = -1;
    int _emits = 0;
    Listeners<int> _activity, _lost;
    std::unique_ptr<QTimer> _pollTimer;
    std::function<bool(int, int, unsigned long)> _ownPress;
};

// ---------------------------------------------------------------------------------------

struct X11Window {
    QRectF frame;
    bool viewable = false;
    bool hidden = false;
    int64_t pid = -1;
    Window transientFor = 0;  // the window a dialog belongs to
    QMarginsF decorations;
};

class X11Surfaces final : public SurfaceResolver {
public:
    explicit X11Surfaces(std::shared_ptr<X11Connection> x) : _x(std::move(x)) { _clock.start(); }

    std::optional<SurfaceGeometry> resolve(const SharedSurface &s) override {
        switch (s.kind) {
            case SharedSurface::Kind::rect:
                return SurfaceGeometry{s.rect, s.rect.size(), false};
            case SharedSurface::Kind::window: {
                if (s.windowId <= 0 || s.windowId > 0xFFFFFFFFLL) return std::nullopt;
                takeDestroyNotices(Window(s.windowId));
                const std::optional<X11Window> w = window(Window(s.windowId));
                if (!w) return std::nullopt;
                return SurfaceGeometry{w->frame, w->frame.size() * dpr(), !w->viewable || w->hidden, w->decorations};
            }
            case SharedSurface::Kind::display:
                for (const DisplayInfo &d : displays())
                    if (d.id == s.displayId) return SurfaceGeometry{d.bounds, d.pixelSize(), false};
                return std::nullopt;
        }
        return std::nullopt;
    }

    // Each display by the id the screen picker gives its share: the screen capturer lists a
    // monitor by the atom of its RandR name (the screen's name here), and the whole desktop as
    // -1. The share's id names the same display on the input path.
    QList<DisplayInfo> displays() override {
        QList<DisplayInfo> out;
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return out;
        const QList<QScreen *> screens = QGuiApplication::screens();
        QScreen *primary = QGuiApplication::primaryScreen();
        QRectF all;
        for (int i = 0; i < screens.size(); ++i) {
            QScreen *s = screens[i];
            const QByteArray name = s->name().toUtf8();
            const Atom named =
                name.isEmpty() || !_x->display() ? None : XInternAtom(_x->display(), name.constData(), True);
            // A screen without a monitor's name is one the capturer does not list: no share names it.
            const int64_t id = named != None ? int64_t(named) : kUnnamed - i;
            out.push_back({id, QRectF(s->geometry()), s->devicePixelRatio(), s == primary});
            all = all.united(QRectF(s->geometry()));
        }
        if (!screens.isEmpty()) out.push_back({kWholeDesktop, all, primary ? primary->devicePixelRatio() : 1, false});
        return out;
    }

    bool hasKeyboardFocus(const SharedSurface &s) override {
        const std::optional<X11Window> w = window(Window(s.windowId));
        if (!w || !w->viewable || w->hidden) return false;
        const std::optional<Window> active = activeWindow();
        if (!active || int64_t(*active) != s.windowId) return false;
        // The window manager's word comes after the server's focus, and a program may take the
        // focus without it: keys go where the server's focus is, which must be in the window.
        Window focus = 0;
        int revert = 0;
        if (_x->checked([&] { XGetInputFocus(_x->display(), &focus, &revert); }) != 0) return false;
        return isWithin(focus, Window(s.windowId));
    }

    bool isOwnAppInFront() override {
        if (QGuiApplication::focusWindow() || ownPopupShown()) return true;
        const std::optional<Window> active = activeWindow();
        if (!active) return true;  // unknown: as if in front
        if (*active == 0) return false;
        const std::optional<X11Window> w = window(*active);
        return w && w->pid == ::getpid();
    }

    // What is on top at the point, by what the display shows there: window manager frames,
    // pop-ups and unmanaged windows as well as managed windows.
    bool isOwnWindowAt(QPointF p) override {
        if (ownPopupAt(p)) return true;
        const std::optional<std::vector<TopLevel>> tops = topLevels();
        if (!tops) return true;  // unknown window list: every point is ours
        for (auto it = tops->rbegin(); it != tops->rend(); ++it) {
            if (!it->rect.contains(p) || isOwnClickThrough(it->id)) continue;
            const Window client = clientOf(*it);
            if (isOwnWindow(it->id) || isOwnWindow(client)) return true;
            const std::optional<X11Window> w = window(client);
            return w && w->pid == ::getpid();
        }
        return false;
    }

    // Whether the topmost window on screen that is not ours bypasses the window manager and
    // covers part of the screen: a program's own menu or list, opened by a click. A locker's cover
    // takes the whole screen, a password prompt is a managed window. Toolkits keep tiny windows
    // off the screen for their own errands; nothing shows there.
    bool programPopupOnTop() {
        const std::optional<std::vector<TopLevel>> tops = topLevels();
        XWindowAttributes root{};
        if (!tops || !XGetWindowAttributes(_x->display(), _x->root(), &root)) return false;
        const double scale = dpr();
        const QRectF screen(0, 0, root.width / scale, root.height / scale);
        for (auto it = tops->rbegin(); it != tops->rend(); ++it) {
            if (it->rect.width() * scale <= 2 || it->rect.height() * scale <= 2 || !it->rect.intersects(screen))
                continue;
            // The app's own banner and ring are kept on top.
            if (isOwnWindow(it->id)) continue;
            if (const std::optional<X11Window> w = window(it->id); w && w->pid == ::getpid()) continue;
            return it->overrideRedirect && (it->rect.width() < screen.width() || it->rect.height() < screen.height());
        }
        return false;
    }

    // Only the shared window and its own dialogs and pop-ups take the input at a point: a frame
    // (another window's title bar) or another program's pop-up over it takes it instead.
    bool isOnSurface(const SharedSurface &s, QPointF p) override {
        const Window sharedId = Window(s.windowId);
        const std::optional<X11Window> shared = window(sharedId);
        if (!shared || !shared->viewable || shared->hidden || !shared->frame.contains(p) || !onAnyScreen(p))
            return false;
        const std::optional<std::vector<TopLevel>> tops = topLevels();
        if (!tops) return false;
        if (!_sharedTop.count(sharedId)) _sharedTop[sharedId] = topLevelOf(sharedId);  // with the list
        const std::optional<Window> sharedTop = _sharedTop[sharedId];
        if (!sharedTop) return false;
        auto it = std::find_if(tops->begin(), tops->end(), [&](const TopLevel &t) { return t.id == *sharedTop; });
        if (it == tops->end()) return false;
        for (++it; it != tops->end(); ++it) {
            if (!it->rect.contains(p)) continue;
            // Ours are for isOwnWindowAt to tell: the ring, which clicks go through, among them.
            if (isOwnWindow(it->id)) continue;
            const Window client = clientOf(*it);
            if (isOwnWindow(client)) continue;
            if (belongsTo(client, sharedId)) continue;
            if (it->overrideRedirect && shared->pid > 0) {
                const std::optional<X11Window> popup = window(client);
                if (popup && popup->pid == shared->pid) continue;  // the shared program's own menu
            }
            return false;
        }
        return true;
    }

    // A selection's owner is a window of some client: the shared window's own program made it
    // when it is of the same client (its resource ids share the client's base).
    bool selectionIsShared(const SharedSurface &s, Selection selection) override {
        if (!s.isWindow() || s.windowId <= 0 || s.windowId > 0xFFFFFFFFLL) return false;
        Display *d = _x->display();
        const Atom atom = selection == Selection::primary ? XA_PRIMARY : _x->atom("CLIPBOARD");
        Window owner = 0;
        if (_x->checked([&] { owner = XGetSelectionOwner(d, atom); }) != 0) return false;
        if (owner == 0) return true;                                                  // nothing to paste
        if (const auto hold = _hold.lock(); hold && hold->holds(owner)) return true;  // ours: serves nothing
        const std::optional<uint32_t> mask = resourceIdMask();
        if (!mask) return false;
        return (uint32_t(owner) & ~*mask) == (uint32_t(s.windowId) & ~*mask);
    }

    Subscription holdSelections(const SharedSurface &s) override {
        if (!s.isWindow() || s.windowId <= 0 || s.windowId > 0xFFFFFFFFLL) return {};
        const std::optional<uint32_t> mask = resourceIdMask();
        if (!mask) return {};
        const uint32_t client = uint32_t(s.windowId) & ~*mask;
        std::shared_ptr<SelectionHold> hold = holdDesktopSelections(
            [client, m = *mask](unsigned long owner) { return (uint32_t(owner) & ~m) == client; });
        if (!hold) return {};
        _hold = hold;
        return Subscription([hold] { hold->release(); });
    }

    // The bits of a resource id a client picks; the rest name the client. The same on every
    // connection to the server.
    std::optional<uint32_t> resourceIdMask() {
        if (!_resourceIdMask) {
            xcb_connection_t *c = xcb_connect(DisplayString(_x->display()), nullptr);
            if (c && !xcb_connection_has_error(c)) _resourceIdMask = xcb_get_setup(c)->resource_id_mask;
            if (c) xcb_disconnect(c);
        }
        return _resourceIdMask;
    }

    void refreshWindows() override {
        _windows.clear();
        _topsAt = -1000;
        _stackAt = -1000;
        _activeAt = -1000;
    }

    Subscription watchWindow(const SharedSurface &s, std::function<void()> onGone) override {
        if (!s.isWindow() || s.windowId <= 0 || s.windowId > 0xFFFFFFFFLL) return {};
        const Window id = Window(s.windowId);
        // A destroy the server sent before this request was of a window that had the id before.
        auto watch = std::make_shared<Watch>(Watch{std::move(onGone), false, NextRequest(_x->display())});
        std::vector<std::shared_ptr<Watch>> &watches = _watches[id];
        // The destroy notice comes to whoever selected structure events on the window.
        watches.push_back(watch);
        if (watches.size() == 1) selectOn(id);
        return Subscription([this, id, weak = std::weak_ptr<Watch>(watch)] {
            const std::shared_ptr<Watch> w = weak.lock();
            auto it = _watches.find(id);
            if (!w || it == _watches.end()) return;
            std::erase(it->second, w);
            if (!it->second.empty()) return;
            _watches.erase(it);
            selectOn(id);
        });
    }

    Subscription watchShare(const SharedSurface &s, std::function<void(ShareChange)> onChange) override {
        if (!s.isWindow() || s.windowId <= 0 || s.windowId > 0xFFFFFFFFLL) return {};
        const Window id = Window(s.windowId);
        auto fn = std::make_shared<std::function<void(ShareChange)>>(std::move(onChange));
        const bool firstOnRoot = _shareWatches.empty();
        _shareWatches[id].push_back(fn);
        selectOn(id);
        // _NET_ACTIVE_WINDOW on the root: the window manager moved the focus elsewhere.
        if (firstOnRoot) _x->checked([&] { XSelectInput(_x->display(), _x->root(), PropertyChangeMask); });
        return Subscription([this, id, weak = std::weak_ptr<std::function<void(ShareChange)>>(fn)] {
            const auto f = weak.lock();
            auto it = _shareWatches.find(id);
            if (!f || it == _shareWatches.end()) return;
            std::erase(it->second, f);
            if (it->second.empty()) _shareWatches.erase(it);
            selectOn(id);
            if (_shareWatches.empty()) _x->checked([&] { XSelectInput(_x->display(), _x->root(), NoEventMask); });
        });
    }

    void handle(const XEvent &e) {
        if (e.type != DestroyNotify) {
            shareEvent(e);
            return;
        }
        const Window id = e.xdestroywindow.window;
        _windows.erase(id);
        auto it = _watches.find(id);
        if (it == _watches.end()) return;
        // Whatever window takes this id next is another one: the watchers of the one destroyed
        // are done. A watch begun after the destroy is of the newcomer: a notice read late (the
        // share ended first) is not its own.
        std::vector<std::shared_ptr<Watch>> done;
        std::erase_if(it->second, [&](const std::shared_ptr<Watch> &w) {
            if (w->since > e.xany.serial) return false;
            done.push_back(w);
            return true;
        });
        if (it->second.empty()) _watches.erase(it);
        for (const std::shared_ptr<Watch> &w : done)
            if (!std::exchange(w->gone, true) && w->onGone) w->onGone();
    }

private:
    static constexpr qint64 kCacheMs = 50;
    static constexpr int64_t kWholeDesktop = -1;
    static constexpr int64_t kUnnamed = -2;

    struct Watch {
        std::function<void()> onGone;
        bool gone = false;
        unsigned long since = 0;  // the request serial the watch began at
    };

    // One selection per window on this connection: the destroy watch's and the share's.
    void selectOn(Window id) {
        long mask = NoEventMask;
        if (_watches.count(id)) mask |= StructureNotifyMask;
        if (_shareWatches.count(id)) mask |= StructureNotifyMask | FocusChangeMask | VisibilityChangeMask;
        _x->checked([&] { XSelectInput(_x->display(), id, mask); });
    }

    // The desktop's events that may take input out of a shared window.
    void shareEvent(const XEvent &e) {
        std::optional<ShareChange> change;
        Window id = e.xany.window;
        switch (e.type) {
            case FocusOut:
            case FocusIn:
                change = ShareChange::focus;
                break;
            case PropertyNotify:
                if (e.xproperty.window == _x->root() && e.xproperty.atom == _x->atom("_NET_ACTIVE_WINDOW")) {
                    _activeAt = -1000;
                    std::vector<Window> shared;
                    for (const auto &w : _shareWatches) shared.push_back(w.first);
                    for (Window w : shared) notifyShare(w, ShareChange::focus);
                }
                return;
            case UnmapNotify:
                id = e.xunmap.window;
                change = ShareChange::unmapped;
                break;
            case ConfigureNotify:
                id = e.xconfigure.window;
                change = ShareChange::moved;
                break;
            case VisibilityNotify:
                if (e.xvisibility.state != VisibilityUnobscured) change = ShareChange::covered;
                break;
            default:
                return;
        }
        if (change) {
            _windows.erase(id);
            notifyShare(id, *change);
        }
    }

    void notifyShare(Window id, ShareChange change) {
        auto it = _shareWatches.find(id);
        if (it == _shareWatches.end()) return;
        const auto watchers = it->second;  // a watcher may end its watch
        for (const auto &fn : watchers)
            if (*fn) (*fn)(change);
    }

    // Whether a window is `outer` or lies inside it.
    bool isWithin(Window w, Window outer) {
        for (int depth = 0; depth < 16 && w != 0 && w != PointerRoot; ++depth) {
            if (w == outer) return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            Status ok = 0;
            const int error =
                _x->checked([&] { ok = XQueryTree(_x->display(), w, &root, &parent, &children, &count); });
            if (children) XFree(children);
            if (error != 0 || !ok || parent == root) return false;
            w = parent;
        }
        return false;
    }

    // A destroy the server sent before this call is handled before the id is trusted again:
    // by then a new window may have the id.
    void takeDestroyNotices(Window id) {
        if (!_watches.count(id)) return;
        XSync(_x->display(), False);
        XEvent e;
        while (XCheckTypedWindowEvent(_x->display(), id, DestroyNotify, &e)) handle(e);
    }

    // A dialog of the shared window (or of one of its dialogs) is part of it. Another window
    // of the same program, or one that names no program, is not: it was not shared.
    bool belongsTo(Window w, Window shared) {
        for (int depth = 0; depth < 8 && w != 0; ++depth) {
            if (w == shared) return true;
            const std::optional<X11Window> info = window(w);
            if (!info || info->transientFor == w) return false;
            w = info->transientFor;
        }
        return false;
    }

    // A child of the root: a window manager's frame, a pop-up or an unmanaged window.
    struct TopLevel {
        Window id = 0;
        QRectF rect;
        bool overrideRedirect = false;
    };

    // The root's mapped children, bottom to top.
    std::optional<std::vector<TopLevel>> topLevels() {
        const qint64 now = _clock.elapsed();
        if (now - _topsAt < kCacheMs && now >= _topsAt) return _tops;
        _topsAt = now;
        _tops.reset();
        _clients.clear();
        _sharedTop.clear();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (_x->checked([&] { XQueryTree(_x->display(), _x->root(), &root, &parent, &children, &count); }) != 0) {
            if (children) XFree(children);
            return _tops;
        }
        std::vector<TopLevel> out;
        const double scale = dpr();
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            // A window gone meanwhile answers an error, noted by the handler: it is simply not there.
            if (!XGetWindowAttributes(_x->display(), children[i], &a) || a.map_state != IsViewable ||
                a.c_class == InputOnly)
                continue;
            const int border = a.border_width;
            out.push_back(
                {children[i],
                 QRectF(a.x / scale, a.y / scale, (a.width + 2 * border) / scale, (a.height + 2 * border) / scale),
                 bool(a.override_redirect)});
        }
        if (children) XFree(children);
        _tops = std::move(out);
        return _tops;
    }

    // The root's child a window lies in: its frame when the window manager framed it.
    std::optional<Window> topLevelOf(Window w) {
        for (int depth = 0; depth < 16 && w != 0; ++depth) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            Status ok = 0;
            const int error =
                _x->checked([&] { ok = XQueryTree(_x->display(), w, &root, &parent, &children, &count); });
            if (children) XFree(children);
            if (error != 0 || !ok) return std::nullopt;
            if (parent == root) return w;
            w = parent;
        }
        return std::nullopt;
    }

    // The application's window in a root's child: the one the window manager marked as a
    // client (WM_STATE) inside a frame, else the child itself.
    Window clientOf(const TopLevel &top) {
        auto it = _clients.find(top.id);
        if (it != _clients.end()) return it->second;
        const Window client = findClient(top.id, 0).value_or(top.id);
        _clients[top.id] = client;
        return client;
    }

    std::optional<Window> findClient(Window w, int depth) {
        if (_x->longs(w, _x->atom("WM_STATE"), _x->atom("WM_STATE"))) return w;
        if (depth >= 3) return std::nullopt;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (_x->checked([&] { XQueryTree(_x->display(), w, &root, &parent, &children, &count); }) != 0) count = 0;
        std::optional<Window> found;
        for (unsigned i = count; i-- > 0 && !found;) found = findClient(children[i], depth + 1);
        if (children) XFree(children);
        return found;
    }

    static QWindow *ownWindow(Window id) {
        for (QWindow *w : QGuiApplication::allWindows())
            if (w->handle() && w->winId() == WId(id)) return w;
        return nullptr;
    }
    static bool isOwnWindow(Window id) { return ownWindow(id); }
    // Our windows that clicks go through (the ring): what lies under them takes the click.
    static bool isOwnClickThrough(Window id) {
        const QWindow *w = ownWindow(id);
        return w && (w->flags() & Qt::WindowTransparentForInput);
    }
    // Off every screen the server would move the pointer to the nearest edge, onto something else.
    static bool onAnyScreen(QPointF p) {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return true;
        for (QScreen *s : QGuiApplication::screens())
            if (QRectF(s->geometry()).contains(p)) return true;
        return false;
    }

    static bool ownPopupShown() {
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && (w->type() == Qt::Popup || w->type() == Qt::ToolTip)) return true;
        return false;
    }
    static bool ownPopupAt(QPointF p) {
        // Menus and tooltips bypass the window manager and are not in its list.
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (!w->isVisible() || (w->flags() & Qt::WindowTransparentForInput)) continue;
            if ((w->type() == Qt::Popup || w->type() == Qt::ToolTip || (w->flags() & Qt::BypassWindowManagerHint)) &&
                QRectF(w->geometry()).contains(p))
                return true;
        }
        return false;
    }

    std::optional<std::vector<Window>> stacking() {
        const qint64 now = _clock.elapsed();
        if (now - _stackAt >= kCacheMs || now < _stackAt) {
            _stackAt = now;
            _stack.reset();
            if (auto list = _x->longs(_x->root(), _x->atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW))
                _stack = std::vector<Window>(list->begin(), list->end());
        }
        return _stack;
    }

    std::optional<Window> activeWindow() {
        const qint64 now = _clock.elapsed();
        if (now - _activeAt >= kCacheMs || now < _activeAt) {
            _activeAt = now;
            _active.reset();
            if (auto v = _x->longs(_x->root(), _x->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW))
                _active = v->empty() ? Window(0) : Window((*v)[0]);
            else if (stacking())
                _active = Window(0);  // the window manager lists windows but none is active
        }
        return _active;
    }

    std::optional<X11Window> window(Window id) {
        const qint64 now = _clock.elapsed();
        auto it = _windows.find(id);
        if (it != _windows.end() && now - it->second.first < kCacheMs && now >= it->second.first)
            return it->second.second;
        std::optional<X11Window> info = readWindow(id);
        _windows[id] = {now, info};
        return info;
    }

    std::optional<X11Window> readWindow(Window id) {
        if (id == 0) return std::nullopt;
        XWindowAttributes a{};
        Status ok = 0;
        if (_x->checked([&] { ok = XGetWindowAttributes(_x->display(), id, &a); }) != 0 || !ok) return std::nullopt;
        int rx = 0, ry = 0;
        Window child = 0;
        if (_x->checked([&] { XTranslateCoordinates(_x->display(), id, _x->root(), 0, 0, &rx, &ry, &child); }) != 0)
            return std::nullopt;
        X11Window w;
        const double scale = dpr();
        w.frame = QRectF(rx / scale, ry / scale, a.width / scale, a.height / scale);
        w.viewable = a.map_state == IsViewable;
        if (auto pid = _x->longs(id, _x->atom("_NET_WM_PID"), XA_CARDINAL); pid && !pid->empty())
            w.pid = int64_t((*pid)[0]);
        if (auto extents = _x->longs(id, _x->atom("_NET_FRAME_EXTENTS"), XA_CARDINAL); extents && extents->size() == 4)
            w.decorations =
                QMarginsF((*extents)[0] / scale, (*extents)[2] / scale, (*extents)[1] / scale, (*extents)[3] / scale);
        Window owner = 0;
        if (_x->checked([&] { XGetTransientForHint(_x->display(), id, &owner); }) == 0) w.transientFor = owner;
        if (auto state = _x->longs(id, _x->atom("_NET_WM_STATE"), XA_ATOM)) {
            const Atom hidden = _x->atom("_NET_WM_STATE_HIDDEN");
            w.hidden = std::find(state->begin(), state->end(), hidden) != state->end();
        }
        return w;
    }

    std::shared_ptr<X11Connection> _x;
    QElapsedTimer _clock;
    std::map<Window, std::pair<qint64, std::optional<X11Window>>> _windows;
    std::map<Window, std::vector<std::shared_ptr<Watch>>> _watches;
    std::map<Window, std::vector<std::shared_ptr<std::function<void(ShareChange)>>>> _shareWatches;
    std::optional<std::vector<Window>> _stack;
    qint64 _stackAt = -1000;
    std::optional<std::vector<TopLevel>> _tops;
    qint64 _topsAt = -1000;
    std::map<Window, Window> _clients;                   // of the root's children in _tops
    std::map<Window, std::optional<Window>> _sharedTop;  // the root's child a shared window is in
    std::optional<Window> _active;
    qint64 _activeAt = -1000;
    std::optional<uint32_t> _resourceIdMask;
    std::weak_ptr<SelectionHold> _hold;  // the grant's, while it holds the selections
};

// ---------------------------------------------------------------------------------------

class X11SecureContext final : public SecureContextProbe {
public:
    // `popupOnTop` tells a program's own menu, which grabs as a locker does, from a locker.
    X11SecureContext(std::shared_ptr<X11Connection> x, std::function<std::optional<LoginSessionState>()> readSession,
                     std::function<bool()> popupOnTop)
        : _x(std::move(x)), _readSession(std::move(readSession)), _popupOnTop(std::move(popupOnTop)) {
        _clock.start();
    }

    std::optional<BlockReason> check(InputKind kind) override {
        const qint64 now = _clock.elapsed();
        if (now - _sessionAt >= 100 || now < _sessionAt) {
            _sessionAt = now;
            _session = _readSession ? _readSession() : std::nullopt;
        }
        // An unreadable lock state counts as locked.
        if (!_session || !_session->active || _session->locked) return BlockReason::sessionInactive;
        (void)kind;  // keys and the pointer alike
        if (foreignGrab()) return BlockReason::secureInput;
        return std::nullopt;
    }

private:
    // A password prompt (pinentry, polkit) or a screen locker the login manager does not know
    // of grabs the keyboard, the pointer or both: while another client holds a grab, input
    // would go to it.
    bool foreignGrab() {
        const qint64 now = _clock.elapsed();
        if (now - _grabAt < 100 && now >= _grabAt) return _grabbed;
        _grabAt = now;
        Display *d = _x->display();
        int keyboard = GrabSuccess, pointer = GrabSuccess;
        _x->checked([&] {
            keyboard = XGrabKeyboard(d, _x->root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (keyboard == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
            // A button held down grabs the pointer for the window it was pressed in, ours
            // (a drag of the viewer's) as well: only a grab without one is another client's.
            if (!anyButtonDown(d)) {
                pointer = XGrabPointer(d, _x->root(), False, 0, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
                if (pointer == GrabSuccess) XUngrabPointer(d, CurrentTime);
            }
        });
        const auto taken = [](int r) { return r == AlreadyGrabbed || r == GrabFrozen; };
        _grabbed = (taken(keyboard) || taken(pointer)) && !(_popupOnTop && _popupOnTop());
        return _grabbed;
    }

    std::shared_ptr<X11Connection> _x;
    std::function<std::optional<LoginSessionState>()> _readSession;
    std::function<bool()> _popupOnTop;
    QElapsedTimer _clock;
    qint64 _sessionAt = -1000, _grabAt = -1000;
    std::optional<LoginSessionState> _session;
    bool _grabbed = false;
};

// ---------------------------------------------------------------------------------------

class X11HostPlatform final : public HostPlatform {
public:
    X11HostPlatform(std::shared_ptr<X11Connection> x, LinuxHostOptions options)
        : _x(x),
          _injector(x),
          _activity(x),
          _surfaces(x),
          _secure(
              x, options.readSession ? options.readSession : [] { return readLogindSession(); },
              [this] { return _surfaces.programPopupOnTop(); }) {
        _x->setEventHandler([this](XEvent &e) {
            _injector.noteEvent(e);
            _activity.handle(e);
            _surfaces.handle(e);
        });
        _activity.setOwnPress([this](int device, int keycode, unsigned long serial) {
            return _injector.ownDevicePress(device, keycode, serial);
        });
        int event = 0, error = 0, major = 0, minor = 0;
        _xtest = XTestQueryExtension(_x->display(), &event, &error, &major, &minor);
    }
    InputInjector &injector() override { return _injector; }
    SurfaceResolver &surfaces() override { return _surfaces; }
    LocalActivityMonitor &localActivity() override { return _activity; }
    SecureContextProbe &secureContext() override { return _secure; }
    std::optional<HostUnavailableReason> checkAvailable() override {
        if (!_xtest) return HostUnavailableReason::permissionDenied;
        return std::nullopt;
    }
    PeerPlatform platform() const override { return PeerPlatform::linuxDesktop; }

private:
    std::shared_ptr<X11Connection> _x;
    X11Injector _injector;
    X11LocalActivity _activity;
    X11Surfaces _surfaces;
    X11SecureContext _secure;
    bool _xtest = false;
};

}  // namespace

bool linuxSessionCanHost() {
    // An X11 app on a Wayland session runs under XWayland: XTEST reaches only other X11 apps.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return false;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QString platform = QGuiApplication::platformName();
        if (platform.startsWith(QLatin1String("wayland"))) return false;
        if (platform != QLatin1String("xcb")) return false;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

std::shared_ptr<HostPlatform> makeLinuxHostPlatform(LinuxHostOptions options) {
    if (!linuxSessionCanHost()) return nullptr;
    std::shared_ptr<X11Connection> x = X11Connection::open();
    if (!x) return nullptr;
    auto platform = std::make_shared<X11HostPlatform>(x, std::move(options));
    if (platform->checkAvailable()) {
        logSafe(QStringLiteral("remote control: the display has no XTEST extension"));
        return nullptr;
    }
    return platform;
}

namespace {
// A run that ended inside a press (killed, crashed) left her controls and locks off: they come
// back as the record has them, written before they were changed.
void restorePresenterInput(Display *d) {
    const QString display = QString::fromLocal8Bit(DisplayString(d));
    const QString path = presenterRecordPath(display);
    const std::optional<PresenterInputRecord> record = readPresenterRecord(path);
    removePresenterRecord(path);
    if (!record || record->display != display) return;
    constexpr unsigned kTurnedOff = XkbStickyKeysMask | XkbSlowKeysMask | XkbBounceKeysMask | XkbAccessXKeysMask;
    if (const unsigned controls = record->controls & kTurnedOff)
        XkbChangeEnabledControls(d, XkbUseCoreKbd, controls, controls);
    if (record->locked) XkbLockModifiers(d, XkbUseCoreKbd, record->locked, record->locked);
    if (record->groupToo) XkbLockGroup(d, XkbUseCoreKbd, unsigned(record->lockedGroup));
    XSync(d, False);
    logSafe(QStringLiteral("remote control: put back the presenter's keyboard settings a previous run left changed"));
}
}  // namespace

void releaseStrandedInput() {
    if (!linuxSessionCanHost()) return;
    std::shared_ptr<X11Connection> x = X11Connection::open();
    if (!x) return;
    Display *d = x->display();
    int opcode = 0, event = 0, error = 0, major = 0, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        !XTestQueryExtension(d, &event, &error, &major, &minor))
        return;
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(d, XIAllDevices, &count);
    int released = 0;
    for (int i = 0; devices && i < count; ++i) {
        const XIDeviceInfo &info = devices[i];
        // The XTEST devices of the core pair carry what XTEST injects; a user's own keyboard is
        // not ours to let go of.
        if (info.use != XISlaveKeyboard && info.use != XISlavePointer) continue;
        if (!QString::fromUtf8(info.name).contains(QLatin1String("XTEST"))) continue;
        readDeviceState(*x, XID(info.deviceid), [&](const XInputClass &item) {
            if (item.c_class == KeyClass) {
                const auto &keys = reinterpret_cast<const XKeyState &>(item);
                for (int k = 8; k < 256 && k / 8 < 32; ++k) {
                    if (!(keys.keys[k / 8] & (1 << (k % 8)))) continue;
                    XTestFakeKeyEvent(d, unsigned(k), False, CurrentTime);
                    ++released;
                }
            } else if (item.c_class == ButtonClass) {
                const auto &buttons = reinterpret_cast<const XButtonState &>(item);
                for (int b = 1; b <= buttons.num_buttons && b < 256; ++b) {
                    if (!(buttons.buttons[b / 8] & (1 << (b % 8)))) continue;
                    XTestFakeButtonEvent(d, unsigned(b), False, CurrentTime);
                    ++released;
                }
            }
        });
    }
    if (devices) XIFreeDeviceInfo(devices);
    XSync(d, False);
    if (released > 0) logSafe(QStringLiteral("remote control: released keys and buttons a previous run left down"));
    restorePresenterInput(d);
}

std::optional<LoginSessionState> readLogindSession() {
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return std::nullopt;
    return readLogindSession(bus, QStringLiteral("org.freedesktop.login1"));
}

std::optional<LoginSessionState> readLogindSession(const QDBusConnection &bus, const QString &service) {
    QDBusInterface manager(service, QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), bus);
    manager.setTimeout(500);
    QDBusReply<QDBusObjectPath> path = manager.call(QStringLiteral("GetSessionByPID"), quint32(::getpid()));
    QString sessionPath;
    if (path.isValid())
        sessionPath = path.value().path();
    else if (!qEnvironmentVariableIsEmpty("XDG_SESSION_ID"))
        sessionPath = QStringLiteral("/org/freedesktop/login1/session/") + qEnvironmentVariable("XDG_SESSION_ID");
    else
        sessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");  // the user's display session
    QDBusInterface props(service, sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    props.setTimeout(500);
    const QString iface = QStringLiteral("org.freedesktop.login1.Session");
    QDBusReply<QDBusVariant> locked = props.call(QStringLiteral("Get"), iface, QStringLiteral("LockedHint"));
    QDBusReply<QDBusVariant> active = props.call(QStringLiteral("Get"), iface, QStringLiteral("Active"));
    if (!locked.isValid() || !active.isValid()) return std::nullopt;
    return LoginSessionState{active.value().variant().toBool(), locked.value().variant().toBool()};
}

}  // namespace vantery::remote_input
