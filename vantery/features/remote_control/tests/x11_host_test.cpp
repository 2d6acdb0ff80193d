// The X11 host against a real X server (Xvfb) with a window manager (openbox): a probe
// window reports what reaches it.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QSemaphore>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusServer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <thread>

#include "tests/support/task_helpers.h"
#include "tests/support/x11_window_manager.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/remote_control/host/remote_input_host.h"
#include "vantery/features/remote_control/platform/linux/hid_keycodes.h"
#include "vantery/features/remote_control/platform/linux/presenter_input_record.h"
#include "vantery/features/remote_control/platform/linux/x11_app_grabs.h"
#include "vantery/features/remote_control/platform/linux/x11_errors.h"
#include "vantery/features/remote_control/platform/linux/x11_host_platform.h"
#include "vantery/features/remote_control/platform/linux/x11_overlay.h"
#include "vantery/features/remote_control/remote_control_safety.h"
#include "vantery/features/remote_control/tests/fake_host.h"

// clang-format off: Xlib's macros (KeyPress, None, Bool) must come after every other header.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// clang-format on

namespace vantery::remote_input {
namespace {

using namespace std::chrono_literals;
using vantery::test::processUntil;

// A second connection to the display, as another program or another device would be.
struct OtherClient {
    Display *d = XOpenDisplay(nullptr);
    ~OtherClient() {
        if (d) XCloseDisplay(d);
    }
    void fakeKeys(std::initializer_list<KeySym> chord) {
        for (KeySym k : chord) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
        for (auto it = std::rbegin(chord); it != std::rend(chord); ++it)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
        XSync(d, False);
    }
};

// A program that makes its windows with ids of its choosing, as the X server itself does
// when it hands a closed window's id to the next window.
struct XcbClient {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    ~XcbClient() { xcb_disconnect(c); }
    void create(xcb_window_t id, QRect r) {
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(r.x()), int16_t(r.y()),
                          uint16_t(r.width()), uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, id);
        xcb_flush(c);
    }
    void destroy(xcb_window_t id) {
        xcb_destroy_window(c, id);
        xcb_flush(c);
    }
    // The presses that reached this program's windows so far.
    int presses() {
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            switch (e->response_type & ~0x80) {
                case XCB_BUTTON_PRESS:
                case XCB_KEY_PRESS:
                    ++_input;
                    break;
                default:
                    break;
            }
            free(e);
        }
        return _input;
    }

private:
    int _input = 0;
};

class X11HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wm = new vantery::test::WindowManager(); }
    static void TearDownTestSuite() {
        delete wm;
        wm = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs an X display (run under xvfb-run)";
        ASSERT_TRUE(wm->ok()) << "openbox is needed for the window manager's hints";
        const QString probeProgram = qEnvironmentVariable("VANTERY_INPUT_PROBE");
        ASSERT_FALSE(probeProgram.isEmpty());
        QObject::connect(&probe, &QProcess::readyReadStandardOutput, [this] {
            while (probe.canReadLine()) lines << QString::fromUtf8(probe.readLine()).trimmed();
        });
        probe.start(probeProgram,
                    {QStringLiteral("200"), QStringLiteral("150"), QStringLiteral("400"), QStringLiteral("300")});
        // A program that starts on a loaded machine: the wait is a hang guard, not a budget.
        ASSERT_TRUE(processUntil([&] { return !linesStarting(QStringLiteral("ready ")).isEmpty(); }, 60s));
        windowId = linesStarting(QStringLiteral("ready ")).first().mid(6).toLongLong();
        ASSERT_TRUE(processUntil([&] { return !linesStarting(QStringLiteral("focus in")).isEmpty(); }, 60s));

        platform = makeLinuxHostPlatform({[] { return std::optional(LoginSessionState{true, false}); }});
        ASSERT_TRUE(platform) << "no X11 host platform";
        host = std::make_unique<RemoteInputHost>(platform);
        link->open = true;
        surface = SharedSurface::window(windowId);
        ASSERT_TRUE(processUntil([&] { return platform->surfaces().hasKeyboardFocus(surface); }, 5s));
        session = host->enable(link, pingless(), surface);
        states = session->listenState([this](const SessionState &s) { seen.push_back(s); });
        link->reliable.emit(
            encodeMessage(Hello{1, session->nonce(), PeerPlatform::linuxDesktop, 0}, session->sessionTag()));
        ASSERT_EQ(session->state(), SessionState::active());
        rect = platform->surfaces().resolve(surface)->rect;
        lines.clear();
    }

    void TearDown() override {
        if (session) session->stop();
        probe.kill();
        probe.waitForFinished(5000);
    }

    // Ends the probe's grant and grants control of a new window of other's instead.
    xcb_window_t grantOnNewWindow(XcbClient &other, QRect place) {
        session->stop();
        if (xcb_connection_has_error(other.c)) return 0;
        const xcb_window_t id = xcb_generate_id(other.c);
        other.create(id, place);
        return grant(SharedSurface::window(id)) ? id : 0;
    }
    // A new grant of `shared` (the last one ended), once it is in front; whether it is active.
    bool grant(const SharedSurface &shared) {
        if (!processUntil(
                [&] {
                    platform->surfaces().refreshWindows();  // no answer read before it came to the front
                    return platform->surfaces().hasKeyboardFocus(shared);
                },
                30s))
            return false;
        link = std::make_shared<test::FakeLink>();
        link->open = true;
        session = host->enable(link, pingless(), shared);
        link->reliable.emit(
            encodeMessage(Hello{1, session->nonce(), PeerPlatform::linuxDesktop, 0}, session->sessionTag()));
        return session->state() == SessionState::active();
    }

    // The ring and banner around the shared window, once both are on screen.
    bool showAroundTheWindow(X11RemoteControlOverlay &overlay) {
        overlay.show(0xFFD32F2F, rect, true, 1,
                     OverlayTexts{QStringLiteral("Someone is controlling this window"), QStringLiteral("Stop"),
                                  std::nullopt, std::nullopt});
        return processUntil([&] { return overlay.border()->isVisible() && overlay.banner()->isVisible(); }, 5s);
    }

    // The probe's window granted again, refusing the chords another program has taken (and with
    // the app's filter of a window share); whether active.
    bool grantRefusingTakenChords(bool windowShareFilter = false) {
        session->stop();
        link = std::make_shared<test::FakeLink>();
        link->open = true;
        HostOptions options = pingless();
        options.refuseTakenChords = true;
        if (windowShareFilter) options.keyFilter = KeyFilters::windowShare();
        session = host->enable(link, options, surface);
        link->reliable.emit(
            encodeMessage(Hello{1, session->nonce(), PeerPlatform::linuxDesktop, 0}, session->sessionTag()));
        return session->state() == SessionState::active();
    }

    // This viewer sends no pings: its silence ends nothing.
    static HostOptions pingless() {
        HostOptions options;
        options.viewerSilence = 0ms;
        return options;
    }

    QStringList linesStarting(const QString &prefix) const {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix)) out << l;
        return out;
    }
    bool waitLine(const QString &line, std::chrono::milliseconds timeout = 5s) {
        return processUntil([&] { return lines.contains(line); }, timeout);
    }
    void send(const WireMessage &m) {
        link->reliable.emit(encodeMessage(m, session->sessionTag()));
        processUntil([] { return false; }, 20ms);
    }
    void key(std::int64_t usage, KeyAction action, int modifiers = 0) {
        send(KeyMessage{++seq, usage, action, modifiers});
    }
    QString at(int nx, int ny) const {
        const QPointF p = clampToSurface(mapNormalizedPoint(nx, ny, rect), rect);
        return QStringLiteral("%1 %2").arg(int(std::floor(p.x()))).arg(int(std::floor(p.y())));
    }
    int pauses() const {
        return int(std::count_if(seen.begin(), seen.end(),
                                 [](const SessionState &s) { return s.kind == SessionState::Kind::paused; }));
    }

    static inline vantery::test::WindowManager *wm = nullptr;
    QProcess probe;
    QStringList lines;
    std::int64_t windowId = 0;
    std::shared_ptr<HostPlatform> platform;
    std::unique_ptr<RemoteInputHost> host;
    std::shared_ptr<test::FakeLink> link = std::make_shared<test::FakeLink>();
    SharedSurface surface;
    std::shared_ptr<ControlSession> session;
    Subscription states;
    std::vector<SessionState> seen;
    QRectF rect;
    std::int64_t seq = 10;
};

TEST_F(X11HostTest, TheWindowSeesWhatTheViewerSendsAtTheMappedPoints) {
    link->unreliable.emit(encodeMessage(PointerMove{++seq, 0, 32768, 32768, 0, seq}, session->sessionTag()));
    EXPECT_TRUE(waitLine(QStringLiteral("motion ") + at(32768, 32768))) << lines.join(u'|').toStdString();
    send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, true, 1});
    send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, false, 1});
    EXPECT_TRUE(waitLine(QStringLiteral("button 1 press ") + at(16384, 16384))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(waitLine(QStringLiteral("button 1 release ") + at(16384, 16384)));
    send(Wheel{++seq, 0, 16384, 16384, 0, 2, WheelUnit::line});
    EXPECT_TRUE(processUntil([&] { return linesStarting(QStringLiteral("button 5 press")).size() == 2; }, 5s))
        << lines.join(u'|').toStdString();
    send(Wheel{++seq, 0, 16384, 16384, -80, 0, WheelUnit::pixel});  // two notches of 40 px to the left
    EXPECT_TRUE(processUntil([&] { return linesStarting(QStringLiteral("button 6 press")).size() == 2; }, 5s));
    key(0x70004, KeyAction::down);
    key(0x70004, KeyAction::up);
    EXPECT_TRUE(waitLine(QStringLiteral("key press 61 state 0"))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(waitLine(QStringLiteral("key release 61 state 0")));
    send(TextMessage{++seq, QStringLiteral("H\u00e9\u20ac")});
    EXPECT_TRUE(waitLine(QStringLiteral("key press 48 state 0"))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(waitLine(QStringLiteral("key press e9 state 0")));
    EXPECT_TRUE(waitLine(QStringLiteral("key press 10020ac state 0")));
    EXPECT_EQ(pauses(), 0) << "our own injections are no local activity";
    EXPECT_EQ(session->state(), SessionState::active());
}

// Keycodes without a symbol, as any program on the display reads them.
int unmappedKeycodes() {
    OtherClient observer;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(observer.d, &min, &max);
    KeySym *map = XGetKeyboardMapping(observer.d, KeyCode(min), max - min + 1, &per);
    int empty = 0;
    for (int k = 0; map && k <= max - min; ++k) {
        bool none = true;
        for (int i = 0; i < per; ++i) none = none && map[k * per + i] == NoSymbol;
        empty += none;
    }
    if (map) XFree(map);
    return empty;
}

// Text borrows keycodes the layout leaves empty; the keymap is the whole display's, so they go
// back once the text is typed, and when the host goes: an app started again (after a crash, an
// update) finds as many as the first did.
TEST_F(X11HostTest, TheKeycodesTextBorrowsGoBackToTheDisplay) {
    const int spare = unmappedKeycodes();
    ASSERT_GT(spare, 3);
    send(TextMessage{++seq, QStringLiteral("\u00e9\u20ac\u2603")});
    ASSERT_TRUE(waitLine(QStringLiteral("key press 1002603 state 0"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(unmappedKeycodes(), spare - 3) << "the three characters' keycodes are held while they may be read";
    EXPECT_TRUE(processUntil([&] { return unmappedKeycodes() == spare; }, 30s)) << "given back once no text came";

    send(TextMessage{++seq, QStringLiteral("\u00e9\u20ac")});
    ASSERT_TRUE(waitLine(QStringLiteral("key press 10020ac state 0")));
    session->stop();
    session.reset();
    host.reset();
    platform.reset();  // the session's last parts go in a later turn of the event loop
    EXPECT_TRUE(processUntil([&] { return unmappedKeycodes() == spare; }, 1s)) << "given back when the host goes";
}

TEST_F(X11HostTest, SystemChordsNeverReachTheWindow) {
    key(0x700E0, KeyAction::down, kModControl);
    key(0x700E2, KeyAction::down, kModControl | kModOption);
    for (std::int64_t usage : {0x7003A, 0x70045, 0x7002A, 0x7004C, 0x70046}) {
        key(usage, KeyAction::down, kModControl | kModOption);
        key(usage, KeyAction::up, kModControl | kModOption);
    }
    key(0x700E2, KeyAction::up, kModControl);
    key(0x700E0, KeyAction::up, 0);
    key(0x7003A, KeyAction::down);  // F1 alone passes: the path itself works
    key(0x7003A, KeyAction::up);
    ASSERT_TRUE(waitLine(QStringLiteral("key release ffbe state 0"))) << lines.join(u'|').toStdString();
    EXPECT_FALSE(lines.join(u'|').contains(QStringLiteral("key press ffbe state c")));
    for (const char *sym : {"ffc9", "ff08", "ffff", "ff61", "ff15"})  // F12, BackSpace, Delete, Print, Sys_Req
        EXPECT_FALSE(lines.join(u'|').contains(QStringLiteral("key press ") + QLatin1String(sym))) << sym;
    EXPECT_EQ(linesStarting(QStringLiteral("key press ffbe")).size(), 1);
}

// The 32-bit items of a window's property, as another program reads them.
std::vector<unsigned long> longsOf(Display *d, Window w, const char *property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 4096, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<unsigned long *>(data), reinterpret_cast<unsigned long *>(data) + count);
    if (data) XFree(data);
    return out;
}

// The root's viewable children over a point, bottom to top: frames, pop-ups, unmanaged windows.
std::vector<Window> rootChildrenAt(Display *d, QPointF p) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    std::vector<Window> out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.c_class == InputOutput &&
            QRectF(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width).contains(p))
            out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}
// The root's child a window lies in (its frame, when it has one).
Window topLevelOf(Display *d, Window w) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
}

// A window over the shared one takes the clicks there unless it is one of the shared window's
// own dialogs or pop-ups: one with the shared program's process id, or with none, was not
// shared; a frame's title bar and another program's pop-up (a menu, a notification) cover it.
TEST_F(X11HostTest, OnlyTheSharedWindowAndItsDialogsTakeClicks) {
    OtherClient other;
    ASSERT_TRUE(other.d);
    const QPointF centre = rect.center();
    struct Case {
        const char *name;
        std::optional<long> pid;
        bool dialog;
        bool popup;     // override-redirect: no window manager places or frames it
        bool titleBar;  // the point is on the window's title bar, its client area below it
        bool onSurface;
    };
    const long probePid = long(probe.processId());
    for (const Case c : {Case{"same program", probePid, false, false, false, false},
                         Case{"no program", std::nullopt, false, false, false, false},
                         Case{"the window's dialog", probePid, true, false, false, true},
                         Case{"another window's title bar", std::nullopt, false, false, true, false},
                         Case{"another program's pop-up", std::nullopt, false, true, false, false},
                         Case{"the shared program's own pop-up", probePid, false, true, false, true}}) {
        SCOPED_TRACE(c.name);
        // A title bar's window goes below the centre: only its frame covers the point.
        const QPoint at(int(centre.x()) - 60, int(centre.y()) - (c.titleBar ? 0 : 40));
        XSetWindowAttributes attributes{};
        attributes.override_redirect = c.popup;
        attributes.background_pixel = 0xFFFFFF;
        const Window w = XCreateWindow(other.d, DefaultRootWindow(other.d), at.x(), at.y(), 120, 80, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        if (c.pid) {
            const Atom pidAtom = XInternAtom(other.d, "_NET_WM_PID", False);
            XChangeProperty(other.d, w, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&*c.pid), 1);
        }
        XSizeHints where{};
        where.flags = USPosition | USSize;
        where.x = at.x();
        where.y = at.y();
        where.width = 120;
        where.height = 80;
        XSetWMNormalHints(other.d, w, &where);
        if (c.dialog) XSetTransientForHint(other.d, w, Window(windowId));
        XMapRaised(other.d, w);
        XSync(other.d, False);
        // Placed by the window manager (a pop-up is not): wait until it is on top and viewable.
        const auto onTop = [&] {
            const std::vector<Window> top = rootChildrenAt(other.d, centre);
            XWindowAttributes a{};
            return !top.empty() && top.back() == topLevelOf(other.d, w) &&
                   (c.popup || longsOf(other.d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4) &&
                   XGetWindowAttributes(other.d, w, &a) && a.map_state == IsViewable;
        };
        ASSERT_TRUE(processUntil(onTop, 10s));
        QPointF point = centre;
        if (c.titleBar) {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(other.d, w, DefaultRootWindow(other.d), 0, 0, &x, &y, &child);
            const std::vector<unsigned long> extents = longsOf(other.d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
            ASSERT_GT(extents[2], 4u) << "a title bar above the window";
            point = QPointF(x + 60, y - double(extents[2]) / 2);
            ASSERT_TRUE(rect.contains(point)) << "the title bar lies over the shared window";
        }
        EXPECT_TRUE(processUntil(
            [&] {
                platform->surfaces().refreshWindows();
                return platform->surfaces().isOnSurface(surface, point) == c.onSurface;
            },
            5s));
        EXPECT_TRUE(platform->surfaces().isOnSurface(surface, rect.topLeft() + QPointF(4, 4))) << "uncovered part";
        XDestroyWindow(other.d, w);
        XSync(other.d, False);
        ASSERT_TRUE(processUntil(
            [&] {
                platform->surfaces().refreshWindows();
                return platform->surfaces().isOnSurface(surface, point);
            },
            10s));
    }
}

// Where the shared window reaches past the screen's edge the server would put the pointer on
// the edge, over whatever is there: clicks there go nowhere.
TEST_F(X11HostTest, APartOfTheSharedWindowOffTheScreenTakesNoInput) {
    OtherClient other;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    XMoveWindow(other.d, Window(windowId), screen.right() - 200, int(rect.top()));
    XSync(other.d, False);
    ASSERT_TRUE(processUntil(
        [&] {
            platform->surfaces().refreshWindows();
            const auto g = platform->surfaces().resolve(surface);
            return g && g->rect.right() > screen.right() + 100;
        },
        10s));
    const QRectF moved = platform->surfaces().resolve(surface)->rect;
    EXPECT_TRUE(platform->surfaces().isOnSurface(surface, QPointF(screen.right() - 20, moved.center().y())));
    EXPECT_FALSE(platform->surfaces().isOnSurface(surface, QPointF(screen.right() + 20, moved.center().y())));
}

// The app's own windows are its own to the edge of their frames: a click on a title bar's ×
// would close the app, a double click maximise it.
TEST_F(X11HostTest, TheAppsOwnFramesAreItsOwn) {
    QWidget own;
    own.setWindowTitle(QStringLiteral("own window"));
    own.setGeometry(500, 500, 200, 120);
    own.show();
    ASSERT_TRUE(vantery::test::WindowManager::manages({&own}));
    OtherClient other;
    std::vector<unsigned long> extents;
    ASSERT_TRUE(processUntil(
        [&] {
            extents = longsOf(other.d, Window(own.winId()), "_NET_FRAME_EXTENTS", XA_CARDINAL);
            return extents.size() == 4 && extents[2] > 4;
        },
        10s));
    platform->surfaces().refreshWindows();
    const QRect client(own.mapToGlobal(QPoint(0, 0)), own.size());
    EXPECT_TRUE(platform->surfaces().isOwnWindowAt(QPointF(client.center())));
    EXPECT_TRUE(platform->surfaces().isOwnWindowAt(QPointF(client.right() - 4, client.top() - double(extents[2]) / 2)))
        << "the title bar, its close button";
    EXPECT_FALSE(platform->surfaces().isOwnWindowAt(rect.center())) << "the probe's window";
}

TEST_F(X11HostTest, AnotherDevicesInputPausesAndOursDoesNot) {
    const QString xinput = QStandardPaths::findExecutable(QStringLiteral("xinput"));
    ASSERT_FALSE(xinput.isEmpty()) << "xinput is needed to add a second input device";
    ASSERT_EQ(QProcess::execute(xinput, {QStringLiteral("create-master"), QStringLiteral("Second")}), 0);
    OtherClient other;
    int count = 0;
    XDeviceInfo *devices = XListInputDevices(other.d, &count);
    XID second = 0, secondPointer = 0;
    for (int i = 0; i < count; ++i) {
        if (QString::fromUtf8(devices[i].name) == QLatin1String("Second XTEST keyboard")) second = devices[i].id;
        if (QString::fromUtf8(devices[i].name) == QLatin1String("Second XTEST pointer")) secondPointer = devices[i].id;
    }
    XFreeDeviceList(devices);
    ASSERT_NE(second, 0u);
    ASSERT_NE(secondPointer, 0u);
    XDevice *device = XOpenDevice(other.d, second);
    ASSERT_TRUE(device);

    link->unreliable.emit(encodeMessage(PointerMove{++seq, 0, 100, 100, 0, seq}, session->sessionTag()));
    key(0x70004, KeyAction::down);
    key(0x70004, KeyAction::up);
    ASSERT_TRUE(waitLine(QStringLiteral("key release 61 state 0")));
    processUntil([] { return false; }, 200ms);
    EXPECT_EQ(pauses(), 0);

    const unsigned shift = XKeysymToKeycode(other.d, XK_Shift_L);
    XTestFakeDeviceKeyEvent(other.d, device, shift, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceKeyEvent(other.d, device, shift, False, nullptr, 0, CurrentTime);
    XSync(other.d, False);
    ASSERT_TRUE(processUntil([&] { return session->state().kind == SessionState::Kind::paused; }, 5s));
    EXPECT_EQ(link->sent.back().mid(3, 2).toHex(), QByteArray("0201"));
    EXPECT_TRUE(processUntil([&] { return session->state() == SessionState::active(); }, 5s));

    // While the viewer holds a button the pointer is grabbed for the window it went into: the
    // presenter's first move (one alone is taken for a stray one otherwise) pauses control and
    // lets the button go, before her click would go there too.
    send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, true, 1});
    ASSERT_EQ(session->heldButtons().size(), 1u) << "the presenter's input before is long told";
    XDevice *pointer = XOpenDevice(other.d, secondPointer);
    ASSERT_TRUE(pointer);
    int axes[] = {50, 50};
    XTestFakeDeviceMotionEvent(other.d, pointer, False, 0, axes, 2, CurrentTime);
    XSync(other.d, False);
    EXPECT_TRUE(processUntil([&] { return session->state().kind == SessionState::Kind::paused; }, 5s));
    EXPECT_TRUE(session->heldButtons().empty());
    EXPECT_TRUE(waitLine(QStringLiteral("button 1 release ") + at(16384, 16384)));

    XCloseDevice(other.d, pointer);
    XCloseDevice(other.d, device);
    session->stop();
    session.reset();
    QProcess::execute(xinput, {QStringLiteral("remove-master"), QStringLiteral("Second pointer")});
}

TEST_F(X11HostTest, AForeignKeyboardGrabBlocksKeys) {
    OtherClient prompt;  // as a password prompt does
    ASSERT_EQ(XGrabKeyboard(prompt.d, DefaultRootWindow(prompt.d), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(prompt.d, False);
    key(0x70004, KeyAction::down);
    EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::secureInput));
    EXPECT_TRUE(session->heldKeys().empty());
    XUngrabKeyboard(prompt.d, CurrentTime);
    XSync(prompt.d, False);
    EXPECT_TRUE(processUntil([&] { return session->state() == SessionState::active(); }, 5s));
    key(0x70005, KeyAction::down);
    key(0x70005, KeyAction::up);
    EXPECT_TRUE(waitLine(QStringLiteral("key press 62 state 0")));
    EXPECT_TRUE(linesStarting(QStringLiteral("key press 61")).isEmpty());
}

// A screen locker the login manager is not told of grabs the keyboard and the pointer: no
// click reaches it (nor, through it, anything), as no key does. A grab of the pointer alone
// holds clicks back too; the viewer's own drag (a button held) is no foreign grab.
TEST_F(X11HostTest, AForeignPointerGrabBlocksClicks) {
    send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, true, 1});
    send(PointerButtonMessage{++seq, 0, 20000, 20000, PointerButton::left, false, 1});
    ASSERT_TRUE(waitLine(QStringLiteral("button 1 release ") + at(20000, 20000))) << "a drag of the viewer's goes";
    EXPECT_EQ(session->state(), SessionState::active());
    for (const bool keyboardToo : {false, true}) {
        SCOPED_TRACE(keyboardToo ? "pointer and keyboard" : "pointer");
        lines.clear();
        OtherClient locker;
        const Window cover = XCreateSimpleWindow(locker.d, DefaultRootWindow(locker.d), 0, 0, 10, 10, 0, 0, 0);
        XSelectInput(locker.d, cover, ButtonPressMask);
        XMapRaised(locker.d, cover);
        XSync(locker.d, False);
        ASSERT_TRUE(processUntil(
            [&] {
                return XGrabPointer(locker.d, cover, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                    CurrentTime) == GrabSuccess;
            },
            5s));
        if (keyboardToo) {
            ASSERT_EQ(XGrabKeyboard(locker.d, cover, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
        }
        XSync(locker.d, False);
        ASSERT_TRUE(processUntil(
            [&] { return platform->secureContext().check(InputKind::pointer) == BlockReason::secureInput; }, 5s));
        send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, true, 1});
        send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, false, 1});
        send(Wheel{++seq, 0, 16384, 16384, 0, 2, WheelUnit::line});
        EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::secureInput));
        XSync(locker.d, False);
        EXPECT_EQ(XPending(locker.d), 0) << "a click reached the locker";
        XUngrabPointer(locker.d, CurrentTime);
        XUngrabKeyboard(locker.d, CurrentTime);
        XDestroyWindow(locker.d, cover);
        XSync(locker.d, False);
        EXPECT_TRUE(processUntil([&] { return session->state() == SessionState::active(); }, 5s));
        send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, true, 1});
        send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, false, 1});
        EXPECT_TRUE(waitLine(QStringLiteral("button 1 release ") + at(16384, 16384)));
        EXPECT_EQ(linesStarting(QStringLiteral("button 1 press")).size(), 1);
        EXPECT_TRUE(linesStarting(QStringLiteral("button 5")).isEmpty());
    }
}

// A program's own menu, opened by the controller's click, grabs the keyboard and the pointer as a
// locker does: it bypasses the window manager and covers part of the screen, so the controller's
// next click reaches it. One covering the whole screen is a locker's, and still holds input back.
TEST_F(X11HostTest, AProgramsOwnMenuTakesTheClickALockersCoverDoesNot) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const bool wholeScreen : {false, true}) {
        SCOPED_TRACE(wholeScreen ? "a cover over the whole screen" : "a menu");
        lines.clear();
        OtherClient program;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask;
        const QRect box = wholeScreen ? screen : QRect(screen.center(), QSize(120, 160));
        const Window popup =
            XCreateWindow(program.d, DefaultRootWindow(program.d), box.x(), box.y(), box.width(), box.height(), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(program.d, popup);
        XSync(program.d, False);
        ASSERT_TRUE(processUntil(
            [&] {
                return XGrabPointer(program.d, popup, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                    CurrentTime) == GrabSuccess;
            },
            5s));
        ASSERT_EQ(XGrabKeyboard(program.d, popup, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
        XSync(program.d, False);
        const auto blocked = [&] {
            return platform->secureContext().check(InputKind::pointer) == BlockReason::secureInput;
        };
        if (wholeScreen) {
            ASSERT_TRUE(processUntil(blocked, 5s));
        } else {
            processUntil([] { return false; }, 200ms);
            EXPECT_FALSE(blocked());
        }
        send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, true, 1});
        send(PointerButtonMessage{++seq, 0, 16384, 16384, PointerButton::left, false, 1});
        if (!wholeScreen) {
            EXPECT_EQ(session->state(), SessionState::active());
        }
        bool pressed = false;
        processUntil(
            [&] {
                while (XPending(program.d)) {
                    XEvent e;
                    XNextEvent(program.d, &e);
                    pressed = pressed || e.type == ButtonPress;
                }
                return pressed;
            },
            wholeScreen ? 300ms : 5s);
        EXPECT_EQ(pressed, !wholeScreen) << "the click went to the grab's window";
        EXPECT_TRUE(linesStarting(QStringLiteral("button 1 press")).isEmpty()) << "nothing passes the grab";
        XUngrabPointer(program.d, CurrentTime);
        XUngrabKeyboard(program.d, CurrentTime);
        XDestroyWindow(program.d, popup);
        XSync(program.d, False);
        EXPECT_TRUE(processUntil([&] { return session->state() == SessionState::active(); }, 5s));
    }
}

// The displays go by the ids the screen picker gives their shares: the screen capturer lists a
// monitor by the atom of its RandR name, the whole desktop as -1. Another number (the screen's
// place in the list, say) is no display, never the primary one in its place.
TEST_F(X11HostTest, DisplaysGoByThePickersIds) {
    const QList<DisplayInfo> displays = platform->surfaces().displays();
    const QRectF screen = QRectF(QGuiApplication::primaryScreen()->geometry());
    OtherClient other;
    const Atom monitor = XInternAtom(other.d, QGuiApplication::primaryScreen()->name().toUtf8().constData(), True);
    ASSERT_NE(monitor, Atom(None)) << "the screen has no monitor's name";
    ASSERT_EQ(displays.size(), QGuiApplication::screens().size() + 1);
    EXPECT_EQ(displays.first().id, int64_t(monitor));
    EXPECT_TRUE(displays.first().primary);
    EXPECT_EQ(displays.first().bounds, screen);
    EXPECT_EQ(displays.last().id, -1);
    EXPECT_EQ(platform->surfaces().resolve(SharedSurface::display(int64_t(monitor)))->rect, screen);
    EXPECT_EQ(platform->surfaces().resolve(SharedSurface::display(-1))->rect, screen);
    EXPECT_FALSE(platform->surfaces().resolve(SharedSurface::display(0)));
    EXPECT_FALSE(platform->surfaces().resolve(SharedSurface::display(QGuiApplication::screens().size())));
}

// Two monitors side by side on the one screen: each goes by the atom of its own name, and a
// share of the second resolves to the second, never to the primary first one.
TEST_F(X11HostTest, ASecondMonitorGoesByItsOwnId) {
    const QRect first(0, 0, 640, 1024), second(640, 0, 640, 1024);
    {
        // The server keeps a client's monitors while it stays connected.
        OtherClient other;
        const Window root = DefaultRootWindow(other.d);
        XRRScreenResources *resources = XRRGetScreenResourcesCurrent(other.d, root);
        ASSERT_TRUE(resources && resources->noutput > 0);
        Atom names[2] = {};
        for (int i = 0; i < 2; ++i) {
            const QRect r = i == 0 ? first : second;
            XRRMonitorInfo *m = XRRAllocateMonitor(other.d, i == 0 ? 1 : 0);
            if (i == 0) m->outputs[0] = resources->outputs[0];
            m->name = names[i] = XInternAtom(other.d, i == 0 ? "left" : "right", False);
            m->primary = i == 0;
            m->x = r.x(), m->y = r.y(), m->width = r.width(), m->height = r.height();
            m->mwidth = 169, m->mheight = 271;
            XRRSetMonitor(other.d, root, m);
            XRRFreeMonitors(m);
        }
        XRRFreeScreenResources(resources);
        XSync(other.d, False);
        ASSERT_TRUE(processUntil([] { return QGuiApplication::screens().size() == 2; }, 10s));
        QList<DisplayInfo> displays;
        ASSERT_TRUE(processUntil(
            [&] {
                displays = platform->surfaces().displays();
                return displays.size() == 3;
            },
            5s));
        EXPECT_EQ(displays[0].id, int64_t(names[0]));
        EXPECT_TRUE(displays[0].primary);
        EXPECT_EQ(displays[1].id, int64_t(names[1]));
        EXPECT_FALSE(displays[1].primary);
        const auto shared = platform->surfaces().resolve(SharedSurface::display(int64_t(names[1])));
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->rect, QRectF(second));
        EXPECT_EQ(platform->surfaces().resolve(SharedSurface::display(int64_t(names[0])))->rect, QRectF(first));
        EXPECT_EQ(platform->surfaces().resolve(SharedSurface::display(-1))->rect, QRectF(0, 0, 1280, 1024));
        // One monitor again for the tests after this one: the app is told of a monitor deleted,
        // and was not of those dropped with their client.
        for (Atom name : names) XRRDeleteMonitor(other.d, root, name);
        XSync(other.d, False);
    }
    ASSERT_TRUE(processUntil([] { return QGuiApplication::screens().size() == 1; }, 10s));
}

TEST_F(X11HostTest, TheOverlayRingSurroundsTheWindowAndLetsClicksThrough) {
    X11RemoteControlOverlay overlay;
    const OverlayTexts texts{QStringLiteral("Someone is controlling this window"), QStringLiteral("Stop"),
                             QStringLiteral("or press Ctrl+Alt+Super+X"), QStringLiteral("14 min left")};
    overlay.show(0xFFD32F2F, rect, true, 1, texts);
    ASSERT_TRUE(overlay.border() && overlay.banner());
    EXPECT_TRUE(processUntil([&] { return overlay.border()->isVisible() && overlay.banner()->isVisible(); }, 5s));
    // Outside the call's own 4 px share border, so that its stacking cannot hide the ring.
    EXPECT_EQ(overlay.border()->geometry(), rect.toAlignedRect().adjusted(-8, -8, 8, 8));
    EXPECT_FALSE(overlay.banner()->geometry().intersects(rect.toAlignedRect()));
    const QRect banner = overlay.banner()->geometry();
    EXPECT_EQ(banner.bottom() + 1 + 6, rect.toAlignedRect().top() - 8);  // 6 px above the ring
    // On every desktop: the shared window may be sent to another one, and Stop goes with it.
    {
        OtherClient other;
        const Atom desktop = XInternAtom(other.d, "_NET_WM_DESKTOP", False);
        const auto desktopOfBanner = [&]() -> std::optional<unsigned long> {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            XGetWindowProperty(other.d, Window(overlay.banner()->winId()), desktop, 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data);
            std::optional<unsigned long> out;
            if (data && count == 1) out = reinterpret_cast<unsigned long *>(data)[0] & 0xFFFFFFFFul;
            if (data) XFree(data);
            return out;
        };
        EXPECT_TRUE(processUntil([&] { return desktopOfBanner() == 0xFFFFFFFFul; }, 5s));
    }

    // The banner's words stay readable under the app's own style sheet, light or dark.
    for (const ThemePtr &theme : {AppTheme::light(), AppTheme::dark()}) {
        AppTheme::applyToApplication(theme);
        overlay.show(0xFFD32F2F, rect, true, 1, texts);
        processUntil([] { return false; }, 100ms);
        const QImage panel = overlay.banner()->grab().toImage();
        const QRgb ground = panel.pixel(2, 2);
        int labels = 0;
        for (QLabel *label : overlay.banner()->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty()) continue;
            ++labels;
            const QImage text = panel.copy(QRect(label->mapTo(overlay.banner(), QPoint(0, 0)), label->size()));
            double best = 1;
            for (int y = 0; y < text.height(); ++y)
                for (int x = 0; x < text.width(); ++x)
                    best = std::max(best, AppTheme::contrast(text.pixel(x, y), ground));
            EXPECT_GE(best, 4.5) << label->text().toStdString() << (theme->isDark() ? " (dark)" : " (light)");
        }
        EXPECT_EQ(labels, 3);
        // Stop stands out from the panel as a control does, and its word from its fill.
        auto *stop = overlay.banner()->findChild<QPushButton *>(QStringLiteral("rc-overlay-stop"));
        ASSERT_TRUE(stop);
        const QRect button(stop->mapTo(overlay.banner(), QPoint(0, 0)), stop->size());
        const QRgb fill = panel.pixel(button.right() - 3, button.center().y());
        EXPECT_GE(AppTheme::contrast(fill, ground), 3.0) << (theme->isDark() ? "dark" : "light");
        double word = 1;
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x <= button.right(); ++x)
                word = std::max(word, AppTheme::contrast(panel.pixel(x, y), fill));
        EXPECT_GE(word, 4.5) << (theme->isDark() ? "dark" : "light");
    }
    qApp->setStyleSheet(QString());

    // The ring and banner follow the window's new frame.
    const QRectF moved = rect.translated(40, 30);
    overlay.update(moved, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(overlay.border()->geometry(), moved.toAlignedRect().adjusted(-8, -8, 8, 8));
    EXPECT_EQ(overlay.banner()->geometry().bottom() + 1 + 6, moved.toAlignedRect().top() - 8);
    overlay.update(rect, std::nullopt, std::nullopt, std::nullopt);
    if (const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR"); !dir.isEmpty()) {
        overlay.banner()->grab().save(dir + QStringLiteral("/rc-overlay-banner-light.png"));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x26, 0x28, 0x2c));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa8));
        const QPalette before = QApplication::palette();
        QApplication::setPalette(dark);
        overlay.show(0xFFD32F2F, rect, true, 1, texts);
        overlay.banner()->grab().save(dir + QStringLiteral("/rc-overlay-banner-dark.png"));
        QApplication::setPalette(before);
        processUntil([] { return false; }, 300ms);
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/rc-overlay-screen.png"));
    }

    // A display's ring lies inside its frame: here over the probe's edge, which still gets the click.
    overlay.show(0xFFD32F2F, rect, false, 1, texts);
    processUntil([] { return false; }, 300ms);
    EXPECT_EQ(overlay.border()->geometry(), rect.toAlignedRect());
    send(PointerButtonMessage{++seq, 0, 0, 32768, PointerButton::left, true, 1});
    send(PointerButtonMessage{++seq, 0, 0, 32768, PointerButton::left, false, 1});
    EXPECT_TRUE(waitLine(QStringLiteral("button 1 press ") + at(0, 32768))) << lines.join(u'|').toStdString();
    EXPECT_EQ(session->drops(DropReason::hostWindow), 0);
    overlay.hide();
    EXPECT_FALSE(overlay.border());
}

// The controller can make the shared window full screen, and the window manager then stacks it
// above every window it manages, the "above" ones too: the banner with its Stop and the ring
// stay above it, the ring along the screen's edges.
TEST_F(X11HostTest, TheBannerAndRingStayAboveAFullScreenWindow) {
    X11RemoteControlOverlay overlay;
    ASSERT_TRUE(showAroundTheWindow(overlay));
    OtherClient other;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(windowId);
    e.xclient.message_type = XInternAtom(other.d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = long(XInternAtom(other.d, "_NET_WM_STATE_FULLSCREEN", False));
    e.xclient.data.l[3] = 1;
    XSendEvent(other.d, DefaultRootWindow(other.d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(other.d, False);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(processUntil(
        [&] {
            platform->surfaces().refreshWindows();
            const auto g = platform->surfaces().resolve(surface);
            return g && g->rect.toRect() == screen;
        },
        10s));
    overlay.update(QRectF(screen), std::nullopt, std::nullopt, std::nullopt);  // as the surface's watch does
    // Topmost where they are: the banner's middle, the ring's left side.
    const auto above = [&] {
        const auto topmost = [&](QWidget *w, QPointF p) {
            const std::vector<Window> at = rootChildrenAt(other.d, p);
            return !at.empty() && at.back() == topLevelOf(other.d, Window(w->winId()));
        };
        const QRect ring = overlay.border()->geometry();
        return topmost(overlay.banner(), overlay.banner()->geometry().center()) &&
               topmost(overlay.border(), QPointF(ring.left() + 1, ring.center().y()));
    };
    EXPECT_TRUE(processUntil(above, 5s)) << "the banner and ring are under the full-screen window";
    EXPECT_TRUE(screen.contains(overlay.border()->geometry())) << "the ring is off the screen";
    EXPECT_TRUE(screen.contains(overlay.banner()->geometry()));
}

// Control goes on only with the ring and banner on top: a window another program puts over them
// goes back under them at the next look, and a banner another program took off the screen stops
// control, a session's input with it.
TEST_F(X11HostTest, ControlGoesOnOnlyWithTheBannerAndRingOnTop) {
    X11RemoteControlOverlay overlay;
    ASSERT_TRUE(showAroundTheWindow(overlay));
    EXPECT_TRUE(overlay.onTop());

    OtherClient other;
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    const QRect over = overlay.banner()->geometry().united(overlay.border()->geometry());
    const Window cover = XCreateWindow(other.d, DefaultRootWindow(other.d), over.x(), over.y(), unsigned(over.width()),
                                       unsigned(over.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect, &unmanaged);
    XMapRaised(other.d, cover);
    XSync(other.d, False);
    ASSERT_EQ(rootChildrenAt(other.d, overlay.banner()->geometry().center()).back(), cover);
    EXPECT_TRUE(overlay.onTop()) << "brought back on top";
    EXPECT_EQ(rootChildrenAt(other.d, overlay.banner()->geometry().center()).back(), Window(overlay.banner()->winId()));

    session->stop();
    link = std::make_shared<test::FakeLink>();
    link->open = true;
    HostOptions options = pingless();
    options.controlsShown = [&overlay] { return overlay.onTop(); };
    session = host->enable(link, options, surface);
    link->reliable.emit(
        encodeMessage(Hello{1, session->nonce(), PeerPlatform::linuxDesktop, 0}, session->sessionTag()));
    key(0x70004, KeyAction::down);
    key(0x70004, KeyAction::up);
    ASSERT_TRUE(waitLine(QStringLiteral("key release 61 state 0")));
    XDestroyWindow(other.d, Window(overlay.banner()->winId()));
    XSync(other.d, False);
    EXPECT_FALSE(overlay.onTop());
    key(0x70005, KeyAction::down);
    EXPECT_EQ(session->state(), SessionState::blocked(BlockReason::controlsHidden));
    processUntil([] { return false; }, 200ms);
    EXPECT_TRUE(linesStarting(QStringLiteral("key press 62")).isEmpty()) << "a key went in under no banner";
    session->stop();
    XDestroyWindow(other.d, cover);
    XSync(other.d, False);
}

// A closed shared window's id goes to the next window made: the grant ends with the window
// it was given for, and nothing reaches the newcomer, even when the destroy was not yet read.
TEST_F(X11HostTest, AWindowThatTookAClosedSharedWindowsIdTakesNoInput) {
    XcbClient other;
    const QRect place(300, 250, 320, 240);
    const xcb_window_t id = grantOnNewWindow(other, place);
    ASSERT_TRUE(id);
    const SharedSurface shared = SharedSurface::window(id);
    auto viewer = [&](const WireMessage &m) { link->reliable.emit(encodeMessage(m, session->sessionTag())); };
    viewer(KeyMessage{++seq, 0x70004, KeyAction::down, 0});  // a held
    ASSERT_TRUE(processUntil([&] { return other.presses() == 1; }, 5s)) << "the shared window takes the key";

    // Closed and made again without the event loop running: its destroy notice is unread.
    other.destroy(id);
    other.create(id, place);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto newcomerInFront = [&] {
        platform->surfaces().refreshWindows();  // no answer from before the destroy
        return platform->surfaces().hasKeyboardFocus(shared);
    };
    // The window manager hands the focus back from the closed window and then on to the new one,
    // so the newcomer can be in front for one read and not the next: it must stay there a while.
    int inFrontReads = 0;
    while (inFrontReads < 10 && std::chrono::steady_clock::now() < deadline) {
        inFrontReads = newcomerInFront() ? inFrontReads + 1 : 0;
        QThread::msleep(20);
    }
    ASSERT_EQ(inFrontReads, 10) << "the new window is in front with the old id";
    viewer(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, true, 1});
    viewer(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, false, 1});
    viewer(KeyMessage{++seq, 0x70004, KeyAction::down, kModShift});
    viewer(KeyMessage{++seq, 0x70004, KeyAction::up, kModShift});
    viewer(TextMessage{++seq, QStringLiteral("b")});
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::surfaceGone));
    // The stop lets go of Shift: a release is all that may reach the newcomer.
    char keys[32] = {};
    OtherClient observer;
    XQueryKeymap(observer.d, keys);
    const KeyCode shift = XKeysymToKeycode(observer.d, XK_Shift_L);
    EXPECT_FALSE(keys[shift / 8] & (1 << (shift % 8))) << "Shift is left down";
    EXPECT_EQ(other.presses(), 1) << "a click or a key reached the window that took the id";
    other.destroy(id);
}

// The share of a closed window can end before its destroy notice is read. The window that took
// its id, shared and granted afresh, is not ended by that notice read late.
TEST_F(X11HostTest, AnOldWindowsLateDestroyNoticeLeavesTheNewGrantOnItsIdAlone) {
    XcbClient other;
    const QRect place(300, 250, 320, 240);
    const xcb_window_t id = grantOnNewWindow(other, place);
    ASSERT_TRUE(id);
    other.destroy(id);
    other.create(id, place);
    other.presses();  // a round trip: the server has made both
    session->stop();  // the share ended first, with the event loop not run since
    ASSERT_TRUE(grant(SharedSurface::window(id)));
    const int before = other.presses();
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, true, 1});
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, false, 1});
    EXPECT_TRUE(processUntil([&] { return other.presses() > before; }, 5s)) << "the newcomer's own grant takes clicks";
    EXPECT_EQ(session->state(), SessionState::active());
    other.destroy(id);
    EXPECT_TRUE(processUntil([&] { return session->state().isStopped(); }, 5s)) << "its own destroy still ends it";
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::surfaceGone));
}

// The destroy notice alone ends the grant, before any input and before the share ends.
TEST_F(X11HostTest, TheSharedWindowsDestroyEndsTheGrantAtOnce) {
    XcbClient other;
    const xcb_window_t id = grantOnNewWindow(other, QRect(300, 250, 320, 240));
    ASSERT_TRUE(id);
    other.destroy(id);
    EXPECT_TRUE(processUntil([&] { return session->state().isStopped(); }, 5s));
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::surfaceGone));
}

// Whether the server holds a key down now (ours or anyone's).
bool keyDown(Display *d, int keycode) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    return keys[keycode / 8] & (1 << (keycode % 8));
}

// The keycodes whose symbols include x, as a program that types by symbol finds them.
std::set<int> keycodesMeaningX(Display *d) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym *map = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
    std::set<int> out;
    for (int k = 0; map && k <= max - min; ++k)
        for (int i = 0; i < per; ++i)
            if (map[k * per + i] == XK_x) out.insert(min + k);
    if (map) XFree(map);
    return out;
}

// With the server's key repeat on (quick, as a key left down repeats at once), a key the viewer
// holds repeats nowhere (the server holds none but modifiers), and what is held is let go the
// moment another program's window takes the focus, before any message of the viewer's.
TEST_F(X11HostTest, AHeldKeyGoesTheMomentAnotherWindowTakesTheFocus) {
    OtherClient desk;
    XKeyboardState was{};
    XGetKeyboardControl(desk.d, &was);
    unsigned delay = 0, interval = 0;
    XkbGetAutoRepeatRate(desk.d, XkbUseCoreKbd, &delay, &interval);
    XAutoRepeatOn(desk.d);
    XkbSetAutoRepeatRate(desk.d, XkbUseCoreKbd, 50, 20);
    XSync(desk.d, False);
    const int backspace = XKeysymToKeycode(desk.d, XK_BackSpace), shift = XKeysymToKeycode(desk.d, XK_Shift_L);
    key(0x700E1, KeyAction::down, kModShift);
    key(0x7002A, KeyAction::down, kModShift);
    ASSERT_TRUE(waitLine(QStringLiteral("key press ff08 state 1"))) << lines.join(u'|').toStdString();
    EXPECT_FALSE(keyDown(desk.d, backspace)) << "the server holds the key, and repeats it";
    EXPECT_FALSE(keyDown(desk.d, shift)) << "the server holds the viewer's Shift between his keys";
    XcbClient newcomer;
    const xcb_window_t id = xcb_generate_id(newcomer.c);
    newcomer.create(id, QRect(760, 620, 200, 150));
    // The program takes the focus itself, as well as the window manager giving it.
    ASSERT_TRUE(processUntil(
        [&] {
            xcb_set_input_focus(newcomer.c, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
            free(xcb_get_input_focus_reply(newcomer.c, xcb_get_input_focus(newcomer.c), nullptr));
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(desk.d, &focus, &revert);
            return focus == id;
        },
        30s));
    EXPECT_TRUE(processUntil([&] { return session->heldKeys().empty() && !keyDown(desk.d, shift); }, 3s))
        << "Shift stays down";
    const int leaked = newcomer.presses();
    const qsizetype onShared = linesStarting(QStringLiteral("key press ff08")).size();
    XkbSetAutoRepeatRate(desk.d, XkbUseCoreKbd, delay, interval);
    if (!was.global_auto_repeat) XAutoRepeatOff(desk.d);
    XSync(desk.d, False);
    EXPECT_EQ(leaked, 0) << "presses of the held key reached the window not shared";
    EXPECT_EQ(onShared, 1) << "the server repeated the held key";
    EXPECT_TRUE(session->heldKeys().empty());
    key(0x7002A, KeyAction::repeat, kModShift);
    EXPECT_EQ(newcomer.presses(), 0) << "a repeat of the key let go";
}

// Under a window share a chord another program grabbed on the display (core or XInput 2, under
// any lock state) is never injected; a program's own chord is.
TEST_F(X11HostTest, AChordAnotherProgramGrabbedNeverGoesIn) {
    OtherClient grabber;
    Display *g = grabber.d;
    const Window root = DefaultRootWindow(g);
    XGrabKey(g, XKeysymToKeycode(g, XK_t), ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XGrabKey(g, XKeysymToKeycode(g, XK_F12), Mod2Mask, root, False, GrabModeAsync, GrabModeAsync);  // NumLock on only
    int major = 2, minor = 2;
    ASSERT_EQ(XIQueryVersion(g, &major, &minor), Success);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{3, int(sizeof(bits)), bits};
    XIGrabModifiers mods{int(ControlMask | Mod1Mask), 0};
    ASSERT_EQ(
        XIGrabKeycode(g, 3, XKeysymToKeycode(g, XK_l), root, XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1, &mods),
        0);
    XSync(g, False);
    ASSERT_TRUE(grantRefusingTakenChords());

    key(0x700E0, KeyAction::down, kModControl);
    key(0x700E2, KeyAction::down, kModControl | kModOption);
    for (std::int64_t usage : {0x70017, 0x7000F}) {  // t, l
        key(usage, KeyAction::down, kModControl | kModOption);
        key(usage, KeyAction::up, kModControl | kModOption);
    }
    key(0x700E2, KeyAction::up, kModControl);
    key(0x70016, KeyAction::down, kModControl);  // s: the program's own
    key(0x70016, KeyAction::up, kModControl);
    key(0x700E0, KeyAction::up, 0);
    key(0x70045, KeyAction::down);  // F12
    key(0x70045, KeyAction::up);
    ASSERT_TRUE(waitLine(QStringLiteral("key press 73 state 4"))) << lines.join(u'|').toStdString();
    int taken = 0;
    XSync(g, False);
    while (XPending(g) > 0) {
        XEvent e;
        XNextEvent(g, &e);
        taken += e.type == KeyPress || e.type == GenericEvent;
    }
    EXPECT_EQ(taken, 0) << "a grabbed chord went in";
    for (const char *sym : {"74", "6c", "ffc9"})
        EXPECT_TRUE(linesStarting(QStringLiteral("key press ") + QLatin1String(sym)).isEmpty()) << sym;
    EXPECT_GE(session->drops(DropReason::systemKey), 3);
}

// Whether a chord is taken is asked by grabbing it for a moment: the key pressed right after
// goes to the program every time, never to that moment's grab.
TEST_F(X11HostTest, EveryKeyAfterTheTakenChordCheckReachesTheWindow) {
    ASSERT_TRUE(grantRefusingTakenChords());
    constexpr int kPresses = 150;
    for (int i = 0; i < kPresses; ++i) {
        key(0x70004, KeyAction::down);  // a
        key(0x70004, KeyAction::up);
    }
    const auto arrived = [&] { return int(linesStarting(QStringLiteral("key press 61 ")).size()); };
    EXPECT_TRUE(processUntil([&] { return arrived() == kPresses; }, 30s))
        << arrived() << " of " << kPresses << " presses reached the window";
    EXPECT_EQ(session->drops(DropReason::systemKey), 0);
}

// While the viewer holds x (typed as text, repeating), the stop chord typed by its symbol (an
// on-screen keyboard, an input tool) works on whichever keycode the letter is on.
TEST_F(X11HostTest, TheHotKeyWorksByItsSymbolWhileTheViewerHoldsX) {
    X11RevokeHotkey hotkey;
    ASSERT_TRUE(hotkey.registerHotkey());
    int presses = 0;
    QObject::connect(&hotkey, &RevokeHotkey::pressed, [&] { ++presses; });
    OtherClient keyboard;
    for (int i = 0; i < 12; ++i) send(TextMessage{++seq, QStringLiteral("x")});
    ASSERT_TRUE(processUntil([&] { return linesStarting(QStringLiteral("key press 78")).size() == 12; }, 10s))
        << lines.join(u'|').toStdString();
    const std::set<int> meaningX = keycodesMeaningX(keyboard.d);
    EXPECT_EQ(meaningX.size(), 2u) << "the layout's x and one keycode borrowed, kept while it repeats";
    ASSERT_TRUE(processUntil([&] { return hotkey.grabbedKeycodes() == meaningX; }, 5s));
    EXPECT_EQ(appGrabbedKeycodes(), meaningX);
    send(TextMessage{++seq, QStringLiteral("yz")});  // other characters take other keycodes
    ASSERT_TRUE(waitLine(QStringLiteral("key press 7a state 0")));
    EXPECT_EQ(keycodesMeaningX(keyboard.d), meaningX) << "a keycode the stop key grabs was given another symbol";
    const int control = XKeysymToKeycode(keyboard.d, XK_Control_L), alt = XKeysymToKeycode(keyboard.d, XK_Alt_L),
              super = XKeysymToKeycode(keyboard.d, XK_Super_L);
    int expected = 0;
    for (int code : meaningX) {
        for (int k : {control, alt, super, code}) XTestFakeKeyEvent(keyboard.d, unsigned(k), True, CurrentTime);
        for (int k : {code, super, alt, control}) XTestFakeKeyEvent(keyboard.d, unsigned(k), False, CurrentTime);
        XSync(keyboard.d, False);
        ++expected;
        EXPECT_TRUE(processUntil([&] { return presses == expected; }, 5s)) << "the chord on keycode " << code;
    }
    hotkey.unregisterHotkey();
    EXPECT_TRUE(appGrabbedKeycodes().empty());
}

// The viewer's modifiers are down on the display only with his own events (and through his
// drags): the presenter's clicks and wheel on any other window, a panel that never takes the
// focus too, never carry them.
TEST_F(X11HostTest, TheViewersModifiersGoOnlyWithHisOwnEvents) {
    OtherClient desk;
    const int control = XKeysymToKeycode(desk.d, XK_Control_L);
    key(0x700E0, KeyAction::down, kModControl);
    // Each way his input goes in carries his Ctrl, and leaves none down after it.
    struct Case {
        const char *what;
        WireMessage event;
        QString arrived;  // the probe's line, with Ctrl (4) in its state
    };
    const Case cases[] = {
        {"a key", KeyMessage{0, 0x70004, KeyAction::down, kModControl}, QStringLiteral("key press 61 state 4")},
        {"text", TextMessage{0, QStringLiteral("b")}, QStringLiteral("key press 62 state 4")},
        {"a click", PointerButtonMessage{0, 0, 32768, 32768, PointerButton::right, true, 1}, QStringLiteral("state 4")},
        {"the wheel", Wheel{0, 0, 32768, 32768, 0, 1, WheelUnit::line}, QStringLiteral("state 4")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        WireMessage event = c.event;
        if (auto *k = std::get_if<KeyMessage>(&event)) k->seq = ++seq;
        if (auto *t = std::get_if<TextMessage>(&event)) t->seq = ++seq;
        if (auto *b = std::get_if<PointerButtonMessage>(&event)) b->seq = ++seq;
        if (auto *w = std::get_if<Wheel>(&event)) w->seq = ++seq;
        send(event);
        if (const auto *b = std::get_if<PointerButtonMessage>(&event))
            send(PointerButtonMessage{++seq, 0, b->x, b->y, b->button, false, 1});
        EXPECT_TRUE(processUntil(
            [&] {
                return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.endsWith(c.arrived); });
            },
            5s))
            << lines.join(u'|').toStdString();
        EXPECT_FALSE(keyDown(desk.d, control)) << "the viewer's Ctrl is held on the display between his events";
    }
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, true, 1});
    EXPECT_TRUE(processUntil([&] { return keyDown(desk.d, control); }, 5s)) << "his Ctrl+drag without Ctrl";
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, false, 1});
    EXPECT_TRUE(processUntil([&] { return !keyDown(desk.d, control); }, 5s)) << "Ctrl left down after his drag";
    key(0x700E0, KeyAction::up, 0);
    EXPECT_FALSE(keyDown(desk.d, control));
}

// A shortcut goes by the letter on the presenter's layout, not the key's US place: on a German
// layout (Y and Z swapped) the viewer's Ctrl+Z is Ctrl+Z; his z typed alone keeps its place.
TEST_F(X11HostTest, AShortcutGoesByThePresentersLayout) {
    OtherClient keyboard;
    Display *d = keyboard.d;
    constexpr int kPlaceOfY = 29, kPlaceOfZ = 52;
    int per = 0;
    KeySym *y = XGetKeyboardMapping(d, KeyCode(kPlaceOfY), 1, &per);
    KeySym *z = XGetKeyboardMapping(d, KeyCode(kPlaceOfZ), 1, &per);
    ASSERT_TRUE(y && z);
    XChangeKeyboardMapping(d, kPlaceOfY, per, z, 1);
    XChangeKeyboardMapping(d, kPlaceOfZ, per, y, 1);
    XSync(d, False);
    key(0x700E0, KeyAction::down, kModControl);
    key(0x7001D, KeyAction::down, kModControl);  // z
    key(0x7001D, KeyAction::up, kModControl);
    key(0x700E0, KeyAction::up, 0);
    key(0x7001D, KeyAction::down, 0);
    key(0x7001D, KeyAction::up, 0);
    const bool arrived =
        waitLine(QStringLiteral("key press 7a state 4")) && waitLine(QStringLiteral("key press 79 state 0"));
    XChangeKeyboardMapping(d, kPlaceOfY, per, y, 1);
    XChangeKeyboardMapping(d, kPlaceOfZ, per, z, 1);
    XFree(y);
    XFree(z);
    XSync(d, False);
    EXPECT_TRUE(arrived) << lines.join(u'|').toStdString();
}

// A modifier another client pressed after the session looked at the display holds the key
// back: the press waits for a look that sees it.
TEST_F(X11HostTest, AModifierPressedSinceTheLastLookHoldsThePressBack) {
    OtherClient presenter;
    const int alt = XKeysymToKeycode(presenter.d, XK_Alt_L);
    ASSERT_EQ(platform->injector().modifiersHeld(), 0);
    XTestFakeKeyEvent(presenter.d, unsigned(alt), True, CurrentTime);
    XSync(presenter.d, False);
    EXPECT_EQ(platform->injector().key(0x7003B, true), InjectResult::failed);  // F2
    XTestFakeKeyEvent(presenter.d, unsigned(alt), False, CurrentTime);
    XSync(presenter.d, False);
    ASSERT_EQ(platform->injector().modifiersHeld(), 0);
    EXPECT_EQ(platform->injector().key(0x7003B, true), InjectResult::injected);
    ASSERT_TRUE(waitLine(QStringLiteral("key press ffbf state 0"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(linesStarting(QStringLiteral("key press ffbf")).size(), 1) << "F2 went in with her Alt";
}

// The presenter's own Ctrl+Alt makes the server's kill chord of the viewer's BackSpace: it is
// never injected while she holds them; a drag to the share's far edge leaves the pointer in it.
TEST_F(X11HostTest, ThePresentersHeldModifiersCountAndTheEdgeStaysInside) {
    OtherClient presenter;
    const int control = XKeysymToKeycode(presenter.d, XK_Control_L), alt = XKeysymToKeycode(presenter.d, XK_Alt_L);
    for (int k : {control, alt}) XTestFakeKeyEvent(presenter.d, unsigned(k), True, CurrentTime);
    XSync(presenter.d, False);
    EXPECT_EQ(platform->injector().modifiersHeld(), kModControl | kModOption);
    // His BackSpace goes in without her Ctrl+Alt, which she still holds after it.
    key(0x7002A, KeyAction::down);
    key(0x7002A, KeyAction::up);
    ASSERT_TRUE(waitLine(QStringLiteral("key press ff08 state 0"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(session->drops(DropReason::systemKey), 0);
    EXPECT_EQ(platform->injector().modifiersHeld(), kModControl | kModOption);
    for (int k : {alt, control}) XTestFakeKeyEvent(presenter.d, unsigned(k), False, CurrentTime);
    XSync(presenter.d, False);
    key(0x7002A, KeyAction::down);
    ASSERT_TRUE(processUntil([&] { return linesStarting(QStringLiteral("key press ff08")).size() == 2; }))
        << lines.join(u'|').toStdString();
    for (const QString &line : linesStarting(QStringLiteral("key press ff08")))
        EXPECT_EQ(line, QStringLiteral("key press ff08 state 0")) << "BackSpace went in with her Ctrl+Alt";

    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, true, 1});
    link->unreliable.emit(encodeMessage(PointerMove{++seq, 0, 65535, 65535, 1, seq}, session->sessionTag()));
    ASSERT_TRUE(waitLine(QStringLiteral("motion ") + at(65535, 65535))) << lines.join(u'|').toStdString();
    send(PointerButtonMessage{++seq, 0, 65535, 65535, PointerButton::left, false, 1});
    ASSERT_TRUE(waitLine(QStringLiteral("button 1 release ") + at(65535, 65535))) << lines.join(u'|').toStdString();
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(presenter.d, DefaultRootWindow(presenter.d), &root, &child, &x, &y, &wx, &wy, &mask);
    EXPECT_TRUE(rect.contains(QPointF(x + 0.5, y + 0.5))) << x << "," << y << " outside the share";
}

// The presenter's keymap as setxkbmap makes it, as she would from her desktop's settings.
bool setKeymap(const QString &layouts, const QString &option) {
    QStringList args{QStringLiteral("-layout"), layouts, QStringLiteral("-option"), QString()};
    if (!option.isEmpty()) args << QStringLiteral("-option") << option;
    return QProcess::execute(QStringLiteral("setxkbmap"), args) == 0;
}

// What of her keyboard is hers: its locks, its group and its controls (Mouse Keys among them).
struct KeyboardState {
    unsigned lockedMods = 0;
    int lockedGroup = 0, group = 0;
    unsigned controls = 0;
    bool operator==(const KeyboardState &) const = default;
};
KeyboardState keyboardState(Display *d) {
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    KeyboardState out{state.locked_mods, state.locked_group, state.group, 0};
    if (XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd)) {
        if (XkbGetControls(d, XkbControlsEnabledMask, xkb) == Success && xkb->ctrls)
            out.controls = xkb->ctrls->enabled_ctrls;
        XkbFreeKeyboard(xkb, 0, True);
    }
    return out;
}

// Her Sticky and Slow Keys on, her Shift latched and her Caps Lock on: his Ctrl+S arrives as he
// pressed it, and her latch, her lock and her controls are hers again after it.
TEST_F(X11HostTest, HisChordUnderHerAccessXAndLocksArrivesWholeAndLeavesHersAsTheyWere) {
    OtherClient presenter;
    const unsigned controls = XkbStickyKeysMask | XkbSlowKeysMask;
    XkbChangeEnabledControls(presenter.d, XkbUseCoreKbd, controls, controls);
    XkbLockModifiers(presenter.d, XkbUseCoreKbd, LockMask, LockMask);
    XkbLatchModifiers(presenter.d, XkbUseCoreKbd, ShiftMask, ShiftMask);
    XSync(presenter.d, False);
    const KeyboardState before = keyboardState(presenter.d);
    ASSERT_EQ(before.controls & controls, controls);
    key(0x700E0, KeyAction::down, kModControl);
    key(0x70016, KeyAction::down, kModControl);
    key(0x70016, KeyAction::up, kModControl);
    key(0x700E0, KeyAction::up, 0);
    key(0x70004, KeyAction::down);
    key(0x70004, KeyAction::up);
    ASSERT_TRUE(waitLine(QStringLiteral("key press 61 state 0"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(linesStarting(QStringLiteral("key press 73")), QStringList{QStringLiteral("key press 73 state 4")})
        << lines.join(u'|').toStdString();
    EXPECT_EQ(keyboardState(presenter.d), before);
    XkbStateRec state{};
    XkbGetState(presenter.d, XkbUseCoreKbd, &state);
    EXPECT_EQ(state.latched_mods, unsigned(ShiftMask));
    XkbLatchModifiers(presenter.d, XkbUseCoreKbd, ShiftMask, 0);
    XkbLockModifiers(presenter.d, XkbUseCoreKbd, LockMask, 0);
    XkbChangeEnabledControls(presenter.d, XkbUseCoreKbd, controls, 0);
    XSync(presenter.d, False);
}

const QLatin1String kHerMouseKeys("keypad:pointerkeys with her Mouse Keys on");

// Her options turn his keys into other modifiers and into actions: under each, his chords end
// nothing, switch nothing and lock nothing, her pointer stays in the share, the window stays where
// it is, nothing reaches the window with Super or as Alt+click, and his letters still type. One X
// server for the table, her keymap changed between the cases.
TEST_F(X11HostTest, UnderEachOfHerOptionsTheViewersChordsStayInsideTheShare) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty()) << "needs x11-xkb-utils";
    ASSERT_TRUE(grantRefusingTakenChords(true)) << "as the app grants a window";
    OtherClient presenter;
    constexpr std::int64_t lctrl = 0x700E0, lshift = 0x700E1, lalt = 0x700E2, lgui = 0x700E3, rctrl = 0x700E4,
                           rshift = 0x700E5, ralt = 0x700E6;
    constexpr std::int64_t a = 0x70004, z = 0x7001D, backspace = 0x7002A, del = 0x7004C, caps = 0x70039,
                           numlock = 0x70053, kpRight = 0x7005E, kp5 = 0x7005D, menu = 0x70065, scroll = 0x70047,
                           space = 0x7002C;
    struct Chord {
        std::vector<std::int64_t> held;
        std::int64_t key = 0;  // 0: a click and a short drag at the share's middle
        int times = 1;
    };
    const std::vector<Chord> chords = {
        {{lctrl, rctrl}, backspace},
        {{lctrl, lalt}, backspace},
        {{lctrl, ralt}, backspace},
        {{rctrl, ralt}, del},
        {{lshift}, numlock},
        {{}, numlock},
        {{}, caps},
        {{lshift}, caps},
        {{}, kpRight, 5},
        {{}, kp5},
        {{lalt, lshift}, a},
        {{lshift, lalt}, a},
        {{lctrl, lshift}, a},
        {{lshift, rshift}, a},
        {{lalt}, a},
        {{ralt}, a},
        {{lctrl, lalt}, a},
        {{lalt, ralt}, a},
        {{lctrl, rctrl}, a},
        {{rctrl}, a},
        {{}, menu},
        {{}, scroll},
        {{lalt}, space},
        {{lalt}, z},
        {{lctrl}, z},
        {{lctrl}, 0},
        {{rctrl}, 0},
        {{ralt}, 0},
        {{lshift}, kpRight},
        {{lgui}, a},
    };
    const QStringList options = {
        QStringLiteral("ctrl:rctrl_ralt"),
        QStringLiteral("ctrl:swap_lalt_lctl"),
        QStringLiteral("ctrl:ralt_rctrl"),
        QStringLiteral("ctrl:swap_lwin_lctl"),
        QStringLiteral("altwin:swap_alt_win"),
        QStringLiteral("grp:alt_shift_toggle"),
        QStringLiteral("grp:ctrl_shift_toggle"),
        QStringLiteral("grp:shifts_toggle"),
        QStringLiteral("grp:lalt_toggle"),
        QStringLiteral("grp:toggle"),
        QStringLiteral("grp:ctrl_alt_toggle"),
        QStringLiteral("keypad:pointerkeys"),
        QStringLiteral("terminate:ctrl_alt_bksp"),
        QStringLiteral("terminate:ctrl_alt_bksp,ctrl:rctrl_ralt"),
        QStringLiteral("terminate:ctrl_alt_bksp,ctrl:swap_lalt_lctl"),
        // A few more of the stock list: group keys elsewhere, locks moved, latches.
        QStringLiteral("grp:caps_toggle"),
        QStringLiteral("grp:menu_toggle"),
        QStringLiteral("grp:win_switch"),
        QStringLiteral("grp:sclk_toggle"),
        QStringLiteral("grp:alts_toggle"),
        QStringLiteral("caps:numlock"),
        QStringLiteral("shift:both_capslock"),
        QStringLiteral("lv3:caps_switch_latch"),
        QStringLiteral("caps:super"),
        QStringLiteral("altwin:ctrl_alt_win"),
        // Mouse Keys turned on by her: his plain keypad keys would move and click her pointer.
        kHerMouseKeys,
    };
    const std::map<std::int64_t, const char *> names = {
        {lctrl, "LCtrl"},
        {lshift, "LShift"},
        {lalt, "LAlt"},
        {lgui, "LSuper"},
        {rctrl, "RCtrl"},
        {rshift, "RShift"},
        {ralt, "RAlt"},
        {a, "a"},
        {z, "z"},
        {backspace, "BackSpace"},
        {del, "Delete"},
        {caps, "CapsLock"},
        {numlock, "NumLock"},
        {kpRight, "KP6"},
        {kp5, "KP5"},
        {menu, "Menu"},
        {scroll, "ScrollLock"},
        {space, "space"},
    };
    const auto nameOf = [&](const Chord &c) {
        QStringList parts;
        for (std::int64_t k : c.held) parts << QLatin1String(names.at(k));
        parts << (c.key ? QLatin1String(names.at(c.key)) : QLatin1String("drag"));
        return parts.join(u'+') + (c.times > 1 ? QStringLiteral("x%1").arg(c.times) : QString());
    };
    const auto refusals = [&] {
        return session->drops(DropReason::filtered) + session->drops(DropReason::systemKey) +
               session->drops(DropReason::unmapped);
    };
    const auto bitOf = [](std::int64_t usage) { return modifierBitOfUsage(usage); };
    for (const QString &row : options) {
        SCOPED_TRACE(row.toStdString());
        const bool herMouseKeys = row == kHerMouseKeys;
        const QString option = herMouseKeys ? QStringLiteral("keypad:pointerkeys") : row;
        ASSERT_TRUE(setKeymap(QStringLiteral("us,ru"), option));
        if (herMouseKeys) {
            ASSERT_TRUE(XkbChangeEnabledControls(presenter.d, XkbUseCoreKbd, XkbMouseKeysMask, XkbMouseKeysMask));
            XSync(presenter.d, False);
        }
        const KeyboardState before = keyboardState(presenter.d);
        ASSERT_EQ(before.group, 0);
        ASSERT_EQ(bool(before.controls & XkbMouseKeysMask), herMouseKeys);
        lines.clear();
        QStringList refused;
        for (const Chord &c : chords) {
            const int refusedBefore = refusals();
            int mods = 0;
            for (std::int64_t k : c.held) key(k, KeyAction::down, mods |= bitOf(k));
            for (int i = 0; i < c.times; ++i) {
                if (c.key) {
                    key(c.key, KeyAction::down, mods);
                    key(c.key, KeyAction::up, mods);
                    continue;
                }
                send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, true, 1});
                link->unreliable.emit(
                    encodeMessage(PointerMove{++seq, 0, 36000, 36000, 1, seq}, session->sessionTag()));
                send(PointerButtonMessage{++seq, 0, 36000, 36000, PointerButton::left, false, 1});
            }
            for (auto it = c.held.rbegin(); it != c.held.rend(); ++it) key(*it, KeyAction::up, mods &= ~bitOf(*it));
            if (refusals() > refusedBefore) refused << nameOf(c);
            // After each chord: two that each toggled a lock would leave it as it was.
            XSync(presenter.d, False);
            EXPECT_EQ(keyboardState(presenter.d), before)
                << "her locks, group or controls after " << qPrintable(nameOf(c));
        }
        std::printf("%s: refused %s\n", qPrintable(row), qPrintable(refused.join(QStringLiteral(", "))));
        for (std::int64_t letter : {0x70004, 0x70005, 0x70006}) {
            key(letter, KeyAction::down);
            key(letter, KeyAction::up);
        }
        EXPECT_TRUE(processUntil(
            [&] {
                return lines.contains(QStringLiteral("key press 61 state 0")) &&
                       lines.contains(QStringLiteral("key press 62 state 0")) &&
                       lines.contains(QStringLiteral("key press 63 state 0"));
            },
            5s))
            << "his plain letters, in her first group: " << lines.join(u'|').toStdString();
        XSync(presenter.d, False);
        EXPECT_EQ(keyboardState(presenter.d), before) << "her locks, group or controls changed";
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(presenter.d, DefaultRootWindow(presenter.d), &root, &child, &x, &y, &wx, &wy, &mask);
        EXPECT_EQ(QStringLiteral("%1 %2").arg(x).arg(y), at(36000, 36000)) << "her pointer not where his drag left it";
        platform->surfaces().refreshWindows();
        const std::optional<SurfaceGeometry> now = platform->surfaces().resolve(surface);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->rect, rect) << "the window was moved or resized";
        for (const QString &l : lines) {
            const qsizetype at = l.indexOf(QLatin1String("state "));
            if (at < 0) continue;
            const unsigned state = l.mid(at + 6).toUInt(nullptr, 16);
            EXPECT_FALSE(state & Mod4Mask) << "Super reached the window: " << l.toStdString();
            EXPECT_FALSE(state & 0x6000) << "in another group: " << l.toStdString();
            if (l.startsWith(QLatin1String("pressed at"))) {
                EXPECT_FALSE(state & Mod1Mask) << "a click with her Alt: " << l.toStdString();
            }
            if (l.startsWith(QLatin1String("key press ff08")) || l.startsWith(QLatin1String("key press ffff"))) {
                EXPECT_NE(state & (ControlMask | Mod1Mask), unsigned(ControlMask | Mod1Mask)) << l.toStdString();
            }
        }
        EXPECT_EQ(session->state(), SessionState::active());
        if (herMouseKeys) XkbChangeEnabledControls(presenter.d, XkbUseCoreKbd, XkbMouseKeysMask, 0);
    }
    EXPECT_TRUE(setKeymap(QStringLiteral("us"), QString()));
}

// Her keymap changes while he types: a new layout (even the same one again) wipes the keycodes
// text borrowed, a remap may take one. Every character typed after it arrives as itself, and no
// key of hers is given another symbol.
TEST_F(X11HostTest, EveryCharacterArrivesAcrossHerKeymapChanges) {
    OtherClient presenter;
    const QString text = QStringLiteral("\u00e9\u20ac\u2603");
    const auto typedWhole = [&](const char *what) {
        SCOPED_TRACE(what);
        lines.clear();
        send(TextMessage{++seq, text});
        const bool whole = processUntil(
            [&] {
                return lines.contains(QStringLiteral("key press e9 state 0")) &&
                       lines.contains(QStringLiteral("key press 10020ac state 0")) &&
                       lines.contains(QStringLiteral("key press 1002603 state 0"));
            },
            5s);
        EXPECT_TRUE(whole) << lines.join(u'|').toStdString();
        EXPECT_TRUE(linesStarting(QStringLiteral("key press 0 ")).isEmpty()) << "a keycode without its character";
    };
    typedWhole("before any change");
    ASSERT_TRUE(setKeymap(QStringLiteral("us"), QString()));
    typedWhole("after the same layout again");
    ASSERT_TRUE(setKeymap(QStringLiteral("de"), QString()));
    typedWhole("after another layout");
    // A remap of hers gives one of the borrowed keycodes a symbol: it stays hers.
    const std::set<int> borrowed = appBorrowedKeycodes();
    ASSERT_FALSE(borrowed.empty());
    const int taken = *borrowed.begin();
    int per = 0;
    KeySym *row = XGetKeyboardMapping(presenter.d, KeyCode(taken), 1, &per);
    ASSERT_TRUE(row);
    std::vector<KeySym> hers(size_t(per), XK_F13);
    XFree(row);
    XChangeKeyboardMapping(presenter.d, taken, per, hers.data(), 1);
    XSync(presenter.d, False);
    typedWhole("after a remap");
    const auto symbolOf = [&](int keycode) {
        KeySym *r = XGetKeyboardMapping(presenter.d, KeyCode(keycode), 1, &per);
        const KeySym sym = r ? r[0] : NoSymbol;
        if (r) XFree(r);
        return sym;
    };
    EXPECT_EQ(symbolOf(taken), KeySym(XK_F13)) << "her remapped key was borrowed again";
    session->stop();
    session.reset();
    host.reset();
    platform.reset();  // gives back what it borrowed
    EXPECT_TRUE(processUntil([&] { return symbolOf(taken) == KeySym(XK_F13); }, 1s)) << "her key wiped on return";
    EXPECT_TRUE(setKeymap(QStringLiteral("us"), QString()));
}

// The stop key's grab follows the keymap: a letter moved to another key (a layout switched), a
// layout without it (the key where a US keyboard has it), and it says when no key can carry it.
TEST_F(X11HostTest, TheHotKeyFollowsEveryKeymapChange) {
    X11RevokeHotkey hotkey;
    ASSERT_TRUE(hotkey.registerHotkey());
    int presses = 0;
    std::vector<bool> availability;
    QObject::connect(&hotkey, &RevokeHotkey::pressed, [&] { ++presses; });
    QObject::connect(&hotkey, &RevokeHotkey::availabilityChanged, [&](bool a) { availability.push_back(a); });
    OtherClient keyboard;
    Display *d = keyboard.d;
    constexpr int kPlaceOfX = 53, kPlaceOfB = 56, kPlaceOfF5 = 71;
    int per = 0;
    KeySym *saved = XGetKeyboardMapping(d, KeyCode(kPlaceOfX), kPlaceOfF5 - kPlaceOfX + 1, &per);
    ASSERT_TRUE(saved);
    const auto remap = [&](int keycode, KeySym sym) {
        KeySym lower = sym, upper = sym;
        XConvertCase(sym, &lower, &upper);
        std::vector<KeySym> syms(size_t(per), lower);
        if (per > 1) syms[1] = upper;
        XChangeKeyboardMapping(d, keycode, per, syms.data(), 1);
        XSync(d, False);
    };
    const auto chordOn = [&](int keycode) {
        const int before = presses;
        for (KeySym k : {XK_Control_L, XK_Alt_L, XK_Super_L})
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
        XTestFakeKeyEvent(d, unsigned(keycode), True, CurrentTime);
        XTestFakeKeyEvent(d, unsigned(keycode), False, CurrentTime);
        for (KeySym k : {XK_Super_L, XK_Alt_L, XK_Control_L})
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
        XSync(d, False);
        return processUntil([&] { return presses > before; }, 2s);
    };
    // x where a Dvorak layout has it, q on its US place.
    remap(kPlaceOfX, XK_q);
    remap(kPlaceOfB, XK_x);
    EXPECT_TRUE(processUntil([&] { return hotkey.grabbedKeycodes() == std::set<int>{kPlaceOfB}; }, 5s));
    EXPECT_TRUE(chordOn(kPlaceOfB)) << "the chord where x is now";
    EXPECT_FALSE(chordOn(kPlaceOfX)) << "the chord on q";
    // No x on the layout: the key in its US place, and x on a spare keycode, grabbed, where a
    // program typing it by symbol finds it.
    remap(kPlaceOfB, XK_b);
    EXPECT_TRUE(processUntil([&] { return hotkey.grabbedKeycodes().size() == 2; }, 5s));
    EXPECT_TRUE(hotkey.grabbedKeycodes().count(kPlaceOfX));
    const std::set<int> meaningX = keycodesMeaningX(d);
    ASSERT_EQ(meaningX.size(), 1u);
    const int bySymbol = *meaningX.begin();
    EXPECT_TRUE(bySymbol != kPlaceOfX && hotkey.grabbedKeycodes().count(bySymbol)) << bySymbol;
    EXPECT_TRUE(chordOn(kPlaceOfX)) << "the chord in x's US place";
    EXPECT_TRUE(chordOn(bySymbol)) << "the chord by its symbol";
    EXPECT_TRUE(availability.empty());
    // x only on a key another program holds the chord on: none carries it, and that is told.
    XGrabKey(d, kPlaceOfF5, ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(d), False, GrabModeAsync,
             GrabModeAsync);
    remap(kPlaceOfF5, XK_x);
    EXPECT_TRUE(processUntil([&] { return availability == std::vector<bool>{false}; }, 5s));
    EXPECT_TRUE(hotkey.grabbedKeycodes().empty());
    remap(kPlaceOfX, XK_x);
    EXPECT_TRUE(processUntil([&] { return availability == std::vector<bool>{false, true}; }, 5s));
    EXPECT_TRUE(chordOn(kPlaceOfX));
    XUngrabKey(d, kPlaceOfF5, ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(d));
    XChangeKeyboardMapping(d, kPlaceOfX, per, saved, kPlaceOfF5 - kPlaceOfX + 1);
    XFree(saved);
    XSync(d, False);
    EXPECT_TRUE(processUntil([&] { return hotkey.grabbedKeycodes() == std::set<int>{kPlaceOfX}; }, 5s));
    EXPECT_EQ(keycodesMeaningX(d), std::set<int>{kPlaceOfX}) << "the spare keycode kept its x";
    hotkey.unregisterHotkey();
}

// A middle click pastes the primary selection: another program's (the presenter's text) never
// reaches the shared window; with no selection the click goes.
TEST_F(X11HostTest, AMiddleClickPastesNoOtherProgramsSelection) {
    OtherClient other;
    const Window owner = XCreateSimpleWindow(other.d, DefaultRootWindow(other.d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other.d, XA_PRIMARY, owner, CurrentTime);
    XSync(other.d, False);
    ASSERT_EQ(XGetSelectionOwner(other.d, XA_PRIMARY), owner);
    EXPECT_FALSE(platform->surfaces().selectionIsShared(surface, Selection::primary));
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::middle, true, 1});
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::middle, false, 1});
    EXPECT_GE(session->drops(DropReason::filtered), 1);
    XSetSelectionOwner(other.d, XA_PRIMARY, None, CurrentTime);
    XDestroyWindow(other.d, owner);
    XSync(other.d, False);
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::middle, true, 1});
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::middle, false, 1});
    ASSERT_TRUE(waitLine(QStringLiteral("button 2 press ") + at(32768, 32768))) << lines.join(u'|').toStdString();
    EXPECT_EQ(linesStarting(QStringLiteral("button 2 press")).size(), 1) << "another program's selection pasted";
}

// What a program of hers reads from a selection now (xclip, as any program pastes); empty when
// nothing is served.
QString pasted(const char *selection) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QLatin1String(selection)});
    // The owner may be this process: its event loop answers.
    if (!processUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10s)) {
        xclip.kill();
        xclip.waitForFinished(5000);
        return QStringLiteral("(no answer)");
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}
// Copies text as a program of hers does: xclip owns the selection and serves it until another takes it.
void copy(const char *selection, const QString &text) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QLatin1String(selection)});
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    xclip.waitForFinished(10000);  // it serves from a child of its own
}

// While control is granted the desktop's selections are the host's: a paste by any key, by the
// program's own menu or by a middle click gets nothing of hers; once the grant ends hers are
// served again, and her own copy and paste go on between her programs.
TEST_F(X11HostTest, WhileControlIsGrantedNoPasteGetsHerSelections) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty());
    session->stop();
    copy("clipboard", QStringLiteral("her clipboard"));
    copy("primary", QStringLiteral("her primary"));
    ASSERT_TRUE(processUntil([] { return pasted("clipboard") == QLatin1String("her clipboard"); }, 10s));
    ASSERT_TRUE(processUntil([] { return pasted("primary") == QLatin1String("her primary"); }, 10s));
    ASSERT_TRUE(grantRefusingTakenChords(true));
    // The shared program's menu or a key it binds to paste reads the selection as any program does.
    EXPECT_EQ(pasted("clipboard"), QString());
    EXPECT_EQ(pasted("primary"), QString());
    // Keys and the middle click now go in, and paste nothing.
    key(0x700E0, KeyAction::down, kModControl);
    key(0x70019, KeyAction::down, kModControl);
    key(0x70019, KeyAction::up, kModControl);
    key(0x700E0, KeyAction::up, 0);
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::middle, true, 1});
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::middle, false, 1});
    EXPECT_TRUE(waitLine(QStringLiteral("key press 76 state 4"))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(waitLine(QStringLiteral("button 2 press ") + at(32768, 32768))) << lines.join(u'|').toStdString();
    probe.write("paste\n");  // its own menu
    EXPECT_TRUE(processUntil([&] { return linesStarting(QStringLiteral("pasted ")).size() >= 3; }, 10s));
    EXPECT_EQ(linesStarting(QStringLiteral("pasted ")),
              QStringList({QStringLiteral("pasted clipboard -"), QStringLiteral("pasted primary -"),
                           QStringLiteral("pasted clipboard -")}));
    // What the shared program copies is its own to paste.
    probe.write("copy in the share\n");
    ASSERT_TRUE(waitLine(QStringLiteral("copied")));
    EXPECT_EQ(pasted("clipboard"), QLatin1String("in the share"));
    // What she copies meanwhile in another program of hers is not pasted in the share either.
    copy("clipboard", QStringLiteral("copied during the grant"));
    EXPECT_TRUE(processUntil([] { return pasted("clipboard").isEmpty(); }, 10s));
    session->stop();
    EXPECT_TRUE(processUntil([] { return pasted("clipboard") == QLatin1String("copied during the grant"); }, 10s))
        << pasted("clipboard").toStdString();
    EXPECT_EQ(pasted("primary"), QLatin1String("her primary"));
    copy("clipboard", QStringLiteral("after the grant"));
    EXPECT_TRUE(processUntil([] { return pasted("clipboard") == QLatin1String("after the grant"); }, 10s));
    copy("primary", QStringLiteral("primary after"));
    EXPECT_TRUE(processUntil([] { return pasted("primary") == QLatin1String("primary after"); }, 10s));
}

// A selection larger than its owner sends at once (it answers INCR and sends pieces) is read
// whole before the grant and given back whole after it.
TEST_F(X11HostTest, ALargeClipboardIsHersAgainWholeAfterTheGrant) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty());
    session->stop();
    QString large;
    for (int line = 0; large.size() < 3 * 1024 * 1024; ++line)
        large += QStringLiteral("line %1 of her notes\n").arg(line);
    copy("clipboard", large);
    ASSERT_TRUE(processUntil([&] { return pasted("clipboard") == large; }, 20s));
    ASSERT_TRUE(grantRefusingTakenChords(true));
    EXPECT_EQ(pasted("clipboard"), QString());
    session->stop();
    EXPECT_TRUE(processUntil([&] { return pasted("clipboard") == large; }, 20s))
        << pasted("clipboard").size() << " characters given back of " << large.size();
}

// The keys a device holds down now.
std::vector<int> keysDownOn(Display *d, XID id) {
    std::vector<int> out;
    XDevice *device = XOpenDevice(d, id);
    if (!device) return out;
    XDeviceState *state = XQueryDeviceState(d, device);
    auto *item = state ? state->data : nullptr;
    for (int c = 0; state && c < state->num_classes; ++c) {
        if (item->c_class == KeyClass) {
            const auto *keys = reinterpret_cast<XKeyState *>(item);
            for (int k = 8; k < 256; ++k)
                if (keys->keys[k / 8] & (1 << (k % 8))) out.push_back(k);
        }
        item = reinterpret_cast<XInputClass *>(reinterpret_cast<char *>(item) + item->length);
    }
    if (state) XFreeDeviceState(state);
    XCloseDevice(d, device);
    return out;
}

// The core keyboard's device of that name (the X server's own, or its XTEST one).
XID keyboardNamed(Display *d, const QString &name) {
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(d, XIAllDevices, &count);
    XID found = 0;
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlaveKeyboard && QString::fromUtf8(devices[i].name) == name)
            found = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    return found;
}

// Her Shift held on her own keyboard: his keys go in without it, the window sees her Shift go down
// once and up once (no lone tap of it around his keys), putting it back is no input of hers, and
// once she lets go nothing is down on XTEST or on her keyboard.
TEST_F(X11HostTest, HerModifierOnHerKeyboardMakesNoLoneTapAndStaysOnHerKeyboard) {
    OtherClient presenter;
    const XID hers = keyboardNamed(presenter.d, QStringLiteral("Xvfb keyboard"));
    const XID xtest = keyboardNamed(presenter.d, QStringLiteral("Virtual core XTEST keyboard"));
    ASSERT_NE(hers, 0u) << "the X server's own keyboard stands for hers";
    ASSERT_NE(xtest, 0u);
    XDevice *keyboard = XOpenDevice(presenter.d, hers);
    ASSERT_TRUE(keyboard);
    const unsigned shift = XKeysymToKeycode(presenter.d, XK_Shift_L);
    XTestFakeDeviceKeyEvent(presenter.d, keyboard, shift, True, nullptr, 0, CurrentTime);
    XSync(presenter.d, False);
    ASSERT_TRUE(waitLine(QStringLiteral("key press ffe1 state 0")));
    // Her own press paused control; it goes on while she only holds it.
    ASSERT_TRUE(processUntil([&] { return pauses() == 1 && session->state() == SessionState::active(); }, 10s));
    EXPECT_EQ(platform->injector().modifiersHeld(), kModShift);
    for (std::int64_t usage : {0x70004, 0x70005}) {
        key(usage, KeyAction::down);
        key(usage, KeyAction::up);
    }
    // The app's thread busy right after a press (a loaded machine): the events of her Shift put
    // back are read seconds later, and still are not hers.
    link->reliable.emit(encodeMessage(KeyMessage{++seq, 0x7002A, KeyAction::down, 0}, session->sessionTag()));
    std::this_thread::sleep_for(2500ms);
    key(0x7002A, KeyAction::up);
    ASSERT_TRUE(waitLine(QStringLiteral("key press ff08 state 0"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(linesStarting(QStringLiteral("key press 6")),
              (QStringList{QStringLiteral("key press 61 state 0"), QStringLiteral("key press 62 state 0")}));
    EXPECT_EQ(keysDownOn(presenter.d, hers), std::vector<int>{int(shift)}) << "her Shift is down on her keyboard";
    EXPECT_TRUE(keysDownOn(presenter.d, xtest).empty());
    XTestFakeDeviceKeyEvent(presenter.d, keyboard, shift, False, nullptr, 0, CurrentTime);
    XSync(presenter.d, False);
    ASSERT_TRUE(waitLine(QStringLiteral("key release ffe1 state 1"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(linesStarting(QStringLiteral("key press ffe1")).size() +
                  linesStarting(QStringLiteral("key release ffe1")).size(),
              2)
        << lines.join(u'|').toStdString();
    EXPECT_TRUE(keysDownOn(presenter.d, hers).empty());
    EXPECT_TRUE(keysDownOn(presenter.d, xtest).empty()) << "her Shift stayed down on XTEST";
    EXPECT_EQ(pauses(), 1) << "putting her Shift back counted as her input";
    EXPECT_EQ(platform->injector().modifiersHeld(), 0);
    XCloseDevice(presenter.d, keyboard);
}

// A run that ended inside a press leaves its record: the next start puts her controls and locks
// back as it has them, and only a record of this display, in its own form.
TEST_F(X11HostTest, TheNextStartPutsBackWhatARecordSaysWasTurnedOff) {
    OtherClient presenter;
    const QString display = QString::fromLocal8Bit(DisplayString(presenter.d));
    const QString path = presenterRecordPath(display);
    ASSERT_FALSE(path.isEmpty());
    const auto off = [&] {
        XkbChangeEnabledControls(presenter.d, XkbUseCoreKbd, XkbStickyKeysMask | XkbSlowKeysMask, 0);
        XkbLockModifiers(presenter.d, XkbUseCoreKbd, 0xFF, 0);
        XkbLockGroup(presenter.d, XkbUseCoreKbd, 0);
        XSync(presenter.d, False);
    };
    struct Case {
        const char *name;
        QByteArray file;  // written as it stands when not empty
        PresenterInputRecord record;
        unsigned controls, locked;
    } cases[] = {
        {"Sticky and Slow Keys, Caps and Num Lock",
         {},
         {display, XkbStickyKeysMask | XkbSlowKeysMask, LockMask | Mod2Mask, 0, true},
         XkbStickyKeysMask | XkbSlowKeysMask,
         LockMask | Mod2Mask},
        {"Caps Lock alone", {}, {display, 0, LockMask, 0, false}, 0, LockMask},
        {"another display's", {}, {display + QStringLiteral("9"), XkbStickyKeysMask, LockMask, 0, true}, 0, 0},
        {"Mouse Keys are never turned on", {}, {display, XkbMouseKeysMask, 0, 0, false}, 0, 0},
        {"not a record", "vantery presenter input 1\ndisplay zz\ncontrols x\n", {}, 0, 0},
    };
    for (const Case &c : cases) {
        off();
        if (!c.file.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        } else {
            ASSERT_TRUE(writePresenterRecord(path, c.record)) << c.name;
            EXPECT_EQ(readPresenterRecord(path), c.record) << c.name;
        }
        releaseStrandedInput();
        const KeyboardState now = keyboardState(presenter.d);
        EXPECT_EQ(now.controls & (XkbStickyKeysMask | XkbSlowKeysMask | XkbMouseKeysMask), c.controls) << c.name;
        EXPECT_EQ(now.lockedMods, c.locked) << c.name;
        EXPECT_FALSE(QFile::exists(path)) << c.name << ": the record is gone once read";
    }
    off();
}

// His press under her Sticky Keys and Caps Lock leaves no record once hers are back.
TEST_F(X11HostTest, APressLeavesNoRecordOnceHersAreBack) {
    OtherClient presenter;
    const QString path = presenterRecordPath(QString::fromLocal8Bit(DisplayString(presenter.d)));
    XkbChangeEnabledControls(presenter.d, XkbUseCoreKbd, XkbStickyKeysMask, XkbStickyKeysMask);
    XkbLockModifiers(presenter.d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(presenter.d, False);
    const KeyboardState before = keyboardState(presenter.d);
    key(0x70004, KeyAction::down);
    key(0x70004, KeyAction::up);
    ASSERT_TRUE(waitLine(QStringLiteral("key press 61 state 0"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(keyboardState(presenter.d), before);
    EXPECT_FALSE(QFile::exists(path));
    XkbLockModifiers(presenter.d, XkbUseCoreKbd, LockMask, 0);
    XkbChangeEnabledControls(presenter.d, XkbUseCoreKbd, XkbStickyKeysMask, 0);
    XSync(presenter.d, False);
}

// While he drags, her pointer's press on the banner's Stop goes to the window his button went
// into: through XTEST (an on-screen keyboard's or a dwell-click tool's pointer) it is still Stop.
TEST_F(X11HostTest, StopPressedWithAnXtestPointerDuringHisDragStops) {
    X11RemoteControlOverlay overlay;
    ASSERT_TRUE(showAroundTheWindow(overlay));
    int stops = 0;
    QObject::connect(&overlay, &RemoteControlOverlay::stopPressed, [&] { ++stops; });
    auto *stop = overlay.banner()->findChild<QPushButton *>(QStringLiteral("rc-overlay-stop"));
    ASSERT_TRUE(stop);
    ASSERT_TRUE(processUntil([&] { return stop->isVisible(); }, 5s));
    send(PointerButtonMessage{++seq, 0, 32768, 32768, PointerButton::left, true, 1});
    ASSERT_TRUE(waitLine(QStringLiteral("button 1 press ") + at(32768, 32768))) << lines.join(u'|').toStdString();
    OtherClient tool;
    const QPoint target = stop->mapToGlobal(stop->rect().center());
    XTestFakeMotionEvent(tool.d, -1, target.x(), target.y(), CurrentTime);
    XTestFakeButtonEvent(tool.d, 1, True, CurrentTime);
    XTestFakeButtonEvent(tool.d, 1, False, CurrentTime);
    XSync(tool.d, False);
    EXPECT_TRUE(processUntil([&] { return stops > 0; }, 5s)) << "Stop pressed through XTEST did not stop";
    // A press elsewhere is no Stop.
    stops = 0;
    XTestFakeMotionEvent(tool.d, -1, target.x(), target.y() + stop->height() + 40, CurrentTime);
    XTestFakeButtonEvent(tool.d, 1, True, CurrentTime);
    XTestFakeButtonEvent(tool.d, 1, False, CurrentTime);
    XSync(tool.d, False);
    processUntil([] { return false; }, 300ms);
    EXPECT_EQ(stops, 0);
    overlay.hide();
}

TEST_F(X11HostTest, TheHotKeyEndsTheSession) {
    X11RevokeHotkey hotkey;
    ASSERT_TRUE(hotkey.registerHotkey());
    EXPECT_TRUE(hotkey.registerHotkey());
    X11RevokeHotkey rival;
    EXPECT_FALSE(rival.registerHotkey()) << "one client holds the chord";
    int presses = 0;
    QObject::connect(&hotkey, &RevokeHotkey::pressed, [&] { ++presses; });
    OtherClient keyboard;
    // Whatever else is held (Shift by the controller, perhaps), the chord is at hand.
    keyboard.fakeKeys({XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Super_L, XK_x});
    EXPECT_TRUE(processUntil([&] { return presses == 1; }, 5s)) << "with Shift held";
    QObject::connect(&hotkey, &RevokeHotkey::pressed, [] { stopAllRemoteControl(); });
    keyboard.fakeKeys({XK_Control_L, XK_Alt_L, XK_Super_L, XK_x});
    EXPECT_TRUE(processUntil([&] { return session->state().isStopped(); }, 5s));
    EXPECT_EQ(session->state(), SessionState::stopped(StopReason::stopAll));
    EXPECT_TRUE(linesStarting(QStringLiteral("key press 78")).isEmpty()) << "the chord is ours, not the window's";
    hotkey.unregisterHotkey();
    EXPECT_TRUE(rival.registerHotkey());
}

}  // namespace
}  // namespace vantery::remote_input

namespace vantery::remote_input {
namespace {

// Without a readable login session (no logind, or no session of ours) nothing is injected;
// a locked screen holds input back the same way.
TEST(X11SecureContextTest, AnUnknownOrLockedSessionIsInactive) {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs an X display (run under xvfb-run)";
    struct Case {
        const char *name;
        std::optional<LoginSessionState> session;
        std::optional<BlockReason> expected;
    } cases[] = {
        {"unreadable", std::nullopt, BlockReason::sessionInactive},
        {"locked", LoginSessionState{true, true}, BlockReason::sessionInactive},
        {"not the active session", LoginSessionState{false, false}, BlockReason::sessionInactive},
        {"active and unlocked", LoginSessionState{true, false}, std::nullopt},
    };
    for (const Case &c : cases) {
        auto platform = makeLinuxHostPlatform({[c] { return c.session; }});
        ASSERT_TRUE(platform);
        EXPECT_EQ(platform->secureContext().check(InputKind::pointer), c.expected) << c.name;
        EXPECT_EQ(platform->secureContext().check(InputKind::keyboard), c.expected) << c.name;
    }
}

TEST(HidKeycodes, PhysicalKeysToInputEventCodes) {
    const std::pair<std::int64_t, std::optional<int>> cases[] = {
        {0x70004, 30},
        {0x7001D, 44},
        {0x7001E, 2},
        {0x70027, 11},
        {0x70028, 28},
        {0x7002A, 14},
        {0x70031, 43},
        {0x7003A, 59},
        {0x70045, 88},
        {0x70049, 110},
        {0x7004C, 111},
        {0x7004F, 106},
        {0x70052, 103},
        {0x70053, 69},
        {0x70063, 83},
        {0x70064, 86},
        {0x70065, 127},
        {0x70068, 183},
        {0x7007F, 113},
        {0x70087, 89},
        {0x70089, 124},
        {0x700E0, 29},
        {0x700E3, 125},
        {0x700E7, 126},
        // never typed: non-US hash, Print Screen/SysRq, Scroll Lock, Pause, Power, other pages
        {0x70032, std::nullopt},
        {0x70046, std::nullopt},
        {0x70047, std::nullopt},
        {0x70048, std::nullopt},
        {0x70066, std::nullopt},
        {0x700E8, std::nullopt},
        {0x12, std::nullopt},
        {0xC00CD, std::nullopt},
    };
    for (const auto &[usage, code] : cases) EXPECT_EQ(evdevCodeOfUsage(usage), code) << std::hex << usage;
}

TEST(X11SecureContextTest, AWaylandSessionCannotHost) {
    ASSERT_TRUE(makeLinuxHostPlatform());
    for (const char *variable : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
        const QByteArray before = qgetenv(variable);
        qputenv(variable, variable == QByteArray("WAYLAND_DISPLAY") ? "wayland-0" : "wayland");
        EXPECT_FALSE(linuxSessionCanHost()) << variable;
        EXPECT_FALSE(makeLinuxHostPlatform()) << variable;
        if (before.isNull())
            qunsetenv(variable);
        else
            qputenv(variable, before);
    }
    EXPECT_TRUE(linuxSessionCanHost());
}

// logind as the secure context reads it, on a private peer connection served by its own thread.
class FakeLogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) {
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c7"));
    }
};

class FakeLogindSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
    Q_PROPERTY(bool Active READ active)
public:
    bool lockedHint() const { return locked.loadRelaxed() != 0; }
    bool active() const { return true; }
    QAtomicInt locked{0};
};

class FakeLogind : public QThread {
public:
    void run() override {
        QDBusServer server(QStringLiteral("unix:tmpdir=") + QDir::tempPath());
        QObject::connect(&server, &QDBusServer::newConnection, [this](const QDBusConnection &c) {
            QDBusConnection connection(c);
            connection.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                      QDBusConnection::ExportAllSlots);
            connection.registerObject(QStringLiteral("/org/freedesktop/login1/session/c7"), &session,
                                      QDBusConnection::ExportAllProperties);
        });
        address = server.address();
        ready.release();
        exec();
    }
    FakeLogindManager manager;
    FakeLogindSession session;
    QString address;
    QSemaphore ready;
};

TEST(LogindTest, ReadsTheLockStateOfOurSession) {
    FakeLogind logind;
    logind.manager.moveToThread(&logind);
    logind.session.moveToThread(&logind);
    logind.start();
    logind.ready.acquire();
    QDBusConnection bus = QDBusConnection::connectToPeer(logind.address, QStringLiteral("fake-logind"));
    ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
    std::optional<LoginSessionState> state = readLogindSession(bus, QString());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->active);
    EXPECT_FALSE(state->locked);
    logind.session.locked.storeRelaxed(1);
    state = readLogindSession(bus, QString());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->locked);
    QDBusConnection::disconnectFromPeer(QStringLiteral("fake-logind"));
    logind.quit();
    logind.wait();
    // A bus without logind: nothing readable, which the secure context takes as inactive.
    EXPECT_FALSE(readLogindSession(bus, QString()));
}

// Xlib has one error handler for the process: a check notes its own connection's errors only,
// so another thread's error on another connection at the same moment is not taken for a refusal.
Window goneWindow(Display *d) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, w);
    XSync(d, False);
    return w;
}

TEST(X11Errors, ACheckNotesOnlyItsOwnConnectionsErrors) {
    Display *mine = XOpenDisplay(nullptr);
    Display *other = XOpenDisplay(nullptr);
    ASSERT_TRUE(mine && other);
    const Window mineGone = goneWindow(mine), otherGone = goneWindow(other);

    EXPECT_EQ(checkedRequest(mine, [&] { XMapWindow(mine, mineGone); }), BadWindow);
    EXPECT_EQ(checkedRequest(mine, [] {}), 0) << "an error is not carried into the next check";
    int inner = -1;
    const int outer = checkedRequest(other, [&] {
        inner = checkedRequest(mine, [&] {
            XMapWindow(other, otherGone);
            XSync(other, False);
        });
    });
    EXPECT_EQ(inner, 0) << "another connection's error during a check is not ours";
    EXPECT_EQ(outer, BadWindow) << "it is its own connection's";
    EXPECT_EQ(checkedRequest(mine, [&] { XMapWindow(mine, mineGone); }), BadWindow);

    // A connection of ours: an error outside any check is ignored, and no later check takes it.
    ownErrorsOf(mine);
    XMapWindow(mine, mineGone);
    XSync(mine, False);
    EXPECT_EQ(checkedRequest(mine, [] {}), 0);
    EXPECT_EQ(checkedRequest(mine, [&] { XMapWindow(mine, mineGone); }), BadWindow) << "still noted while owned";
    disownErrorsOf(mine);

    XCloseDisplay(other);
    XCloseDisplay(mine);
}

// The screen capture puts its own handler in for a moment around each frame it reads, and that
// handler ends the process when handed an error of another connection: while it is in, our
// connections' errors, checked or owned, never reach it.
std::atomic<int> foreignHandled{0};
int foreignTrap(Display *, XErrorEvent *) {
    foreignHandled++;
    return 0;
}

TEST(X11Errors, OurErrorsNeverReachAnotherLibrarysHandlerPutInForAMoment) {
    Display *mine = XOpenDisplay(nullptr);
    ASSERT_TRUE(mine);
    const Window gone = goneWindow(mine);
    EXPECT_EQ(checkedRequest(mine, [] {}), 0);  // ours goes in first, as in the app
    const XErrorHandler ours = XSetErrorHandler(&foreignTrap);

    EXPECT_EQ(checkedRequest(mine, [&] { XMapWindow(mine, gone); }), BadWindow) << "still noted for the check";
    ownErrorsOf(mine);
    XMapWindow(mine, gone);
    XSync(mine, False);
    EXPECT_EQ(checkedRequest(mine, [] {}), 0);
    disownErrorsOf(mine);
    EXPECT_EQ(foreignHandled.load(), 0) << "the other library's handler was handed our connection's error";

    XSetErrorHandler(ours);
    XCloseDisplay(mine);
}

}  // namespace
}  // namespace vantery::remote_input

// Xlib defines Bool, which the meta-object code spells as a type name.
#undef Bool
#include "x11_host_test.moc"
