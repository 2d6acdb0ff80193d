#include "vantery/features/remote_control/platform/linux/x11_overlay.h"

#include <QtGui/qguiapplication_platform.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QRegion>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/remote_control/platform/linux/x11_app_grabs.h"
#include "vantery/features/remote_control/platform/linux/x11_errors.h"

// clang-format off: Xlib's macros (KeyPress, None, Bool) must come after every other header.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
// clang-format on

namespace vantery::remote_input {

namespace {

class BorderRing final : public QWidget {
public:
    BorderRing()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                               Qt::X11BypassWindowManagerHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName(QStringLiteral("rc-overlay-border"));
    }
    void setColor(QColor c) {
        _color = c;
        QWidget::update();
    }
    void placeAround(const QRect &outer, int thickness) {
        setGeometry(outer);
        // Only the ring is part of the window: what lies inside shows through without a compositor.
        QRegion ring(QRect(QPoint(0, 0), outer.size()));
        const QRect inner(thickness, thickness, outer.width() - 2 * thickness, outer.height() - 2 * thickness);
        if (inner.isValid()) ring -= QRegion(inner);
        setMask(ring);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), _color);
    }

private:
    QColor _color = QColor(0xD3, 0x2F, 0x2F);
};

class RedDot final : public QWidget {
public:
    RedDot() { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        p.drawEllipse(rect());
    }
};

// On every desktop and above the others: the shared window may go to another desktop, and
// Stop goes with it. Before the window is mapped the window manager reads the properties;
// after, it is asked.
void showOnEveryDesktop(QWidget *w) {
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *d = x11 ? x11->display() : nullptr;
    if (!d) return;
    const Window id = Window(w->winId());
    const Window root = DefaultRootWindow(d);
    const Atom desktop = XInternAtom(d, "_NET_WM_DESKTOP", False);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(d, "_NET_WM_STATE_STICKY", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const long everyDesktop = 0xFFFFFFFF;
    if (!w->isVisible()) {
        XChangeProperty(d, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&everyDesktop), 1);
    } else {
        const auto ask = [&](Atom what, long a, long b, long c) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = id;
            e.xclient.message_type = what;
            e.xclient.format = 32;
            e.xclient.data.l[0] = a;
            e.xclient.data.l[1] = b;
            e.xclient.data.l[2] = c;
            e.xclient.data.l[3] = 1;  // from an application
            XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        };
        ask(desktop, everyDesktop, 1, 0);
        ask(state, 1 /* add */, long(sticky), long(above));
    }
    XFlush(d);
}

QScreen *screenFor(const QRectF &frame) {
    QScreen *best = nullptr;
    double bestArea = 0;
    for (QScreen *s : QGuiApplication::screens()) {
        const QRectF shared = QRectF(s->geometry()).intersected(frame);
        const double area = shared.width() * shared.height();
        if (area > bestArea) best = s, bestArea = area;
    }
    return best ? best : QGuiApplication::primaryScreen();
}

}  // namespace

X11RemoteControlOverlay::X11RemoteControlOverlay() {
    // A window raised (by its user, or by the window manager as it goes full screen) goes over
    // the ring and the banner: they come back on top.
    _keepOnTop = new QTimer(this);
    _keepOnTop->setInterval(100);
    connect(_keepOnTop, &QTimer::timeout, this, [this] {
        for (QWidget *w : {_border.data(), _banner.data()})
            if (w && w->isVisible()) w->raise();
    });
}

// Every press of a pointer's first button on the display, whichever device made it (the
// presenter's mouse, an on-screen keyboard's or a dwell-click tool's through XTEST), on a
// connection of its own: while the controller drags, the pointer is grabbed for the window his
// button went into, and her press on Stop would go there.
struct X11RemoteControlOverlay::PressWatch {
    Display *display = nullptr;
    QSocketNotifier *notifier = nullptr;
    int opcode = -1;
    ~PressWatch() {
        delete notifier;
        if (!display) return;
        disownErrorsOf(display);
        XCloseDisplay(display);
    }
};

X11RemoteControlOverlay::~X11RemoteControlOverlay() {
    _presses.reset();
    delete _border.data();
    delete _banner.data();
}

void X11RemoteControlOverlay::watchPresses(bool on) {
    if (!on) {
        _presses.reset();
        return;
    }
    if (_presses) return;
    auto w = std::make_unique<PressWatch>();
    w->display = XOpenDisplay(nullptr);
    if (!w->display) return;
    ownErrorsOf(w->display);
    // From 2.1 on, raw events come whatever grab is active: his drag's too.
    int event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(w->display, "XInputExtension", &w->opcode, &event, &error) ||
        XIQueryVersion(w->display, &major, &minor) != Success)
        return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
    if (checkedRequest(w->display, [&] { XISelectEvents(w->display, DefaultRootWindow(w->display), &mask, 1); }) != 0)
        return;
    w->notifier = new QSocketNotifier(ConnectionNumber(w->display), QSocketNotifier::Read);
    connect(w->notifier, &QSocketNotifier::activated, this, [this] { onPresses(); });
    _presses = std::move(w);
}

void X11RemoteControlOverlay::onPresses() {
    Display *d = _presses->display;
    bool onStop = false;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != GenericEvent || e.xcookie.extension != _presses->opcode || !XGetEventData(d, &e.xcookie))
            continue;
        const bool press =
            e.xcookie.evtype == XI_RawButtonPress && static_cast<XIRawEvent *>(e.xcookie.data)->detail == 1;
        XFreeEventData(d, &e.xcookie);
        if (!press || !_stop || !_stop->isVisible() || !_stop->isEnabled()) continue;
        // Where the pointer is as the press is read: a dwell or a tap leaves it where it pressed.
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned state = 0;
        if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &state)) continue;
        const double scale = _stop->devicePixelRatioF();
        const QRectF stop(QPointF(_stop->mapToGlobal(QPoint(0, 0))) * scale, QSizeF(_stop->size()) * scale);
        onStop = onStop || stop.contains(QPointF(x + 0.5, y + 0.5));
    }
    // Told after the events are read: ending control hides the banner and this watch with it.
    if (onStop) QMetaObject::invokeMethod(this, &RemoteControlOverlay::stopPressed, Qt::QueuedConnection);
}

QWidget *X11RemoteControlOverlay::border() const { return _border; }
QWidget *X11RemoteControlOverlay::banner() const { return _banner; }

void X11RemoteControlOverlay::show(quint32 borderColor, const QRectF &frame, bool isWindow, double scale,
                                   const OverlayTexts &texts) {
    _current = State{borderColor, frame, isWindow, scale, texts};
    place();
}

void X11RemoteControlOverlay::update(std::optional<QRectF> frame, std::optional<bool> isWindow,
                                     std::optional<double> scale, std::optional<OverlayTexts> texts) {
    if (!_current) return;
    if (frame) _current->frame = *frame;
    if (isWindow) _current->isWindow = *isWindow;
    if (scale) _current->scale = *scale;
    if (texts) _current->texts = *texts;
    place();
}

void X11RemoteControlOverlay::hide() {
    _current.reset();
    watchPresses(false);
    _keepOnTop->stop();
    delete _border.data();
    delete _banner.data();
}

bool X11RemoteControlOverlay::isOwnWindow(const QString &sourceId) {
    bool ok = false;
    const qulonglong id = sourceId.toULongLong(&ok);
    if (!ok || id > 0xFFFFFFFFull) return false;
    for (QWindow *w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == WId(id)) return true;
    return false;
}

namespace {
// The parts of a window at `r` that are drawn: a ring (ringWidth > 0) is its four edges.
std::vector<QRect> drawnParts(const QRect &r, int ringWidth) {
    if (ringWidth <= 0) return {r};
    return {QRect(r.left(), r.top(), r.width(), ringWidth),
            QRect(r.left(), r.bottom() + 1 - ringWidth, r.width(), ringWidth),
            QRect(r.left(), r.top(), ringWidth, r.height()),
            QRect(r.right() + 1 - ringWidth, r.top(), ringWidth, r.height())};
}

// Whether a viewable window stacked above `ours` on the root covers a drawn part of it; unknown
// or unmapped counts as covered.
bool covered(Display *d, Window ours, int ringWidth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return true;
    bool found = false, over = false;
    std::vector<QRect> parts;
    for (unsigned i = 0; i < count && !over; ++i) {  // bottom to top
        XWindowAttributes a{};
        if (children[i] == ours) {
            found = XGetWindowAttributes(d, ours, &a) && a.map_state == IsViewable;
            if (!found) break;
            parts = drawnParts(QRect(a.x, a.y, a.width, a.height), ringWidth);
            continue;
        }
        if (!found) continue;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
        const QRect r(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
        for (const QRect &p : parts) over = over || r.intersects(p);
    }
    if (children) XFree(children);
    return !found || over;
}
}  // namespace

bool X11RemoteControlOverlay::onTop() {
    if (!_current || !_border || !_banner || !_border->isVisible() || !_banner->isVisible()) return false;
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *d = x11 ? x11->display() : nullptr;
    if (!d) return false;
    const int ring = std::max(1, int(std::lround(kThickness * _border->devicePixelRatio())));
    const auto check = [&] {
        return !covered(d, Window(_border->winId()), ring) && !covered(d, Window(_banner->winId()), 0);
    };
    if (check()) return true;
    // Something went over them (a window raised, one gone full screen): back on top, then look again.
    for (QWidget *w : {_border.data(), _banner.data()}) XMapRaised(d, Window(w->winId()));
    XSync(d, False);
    return check();
}

void X11RemoteControlOverlay::place() {
    if (!_current) return;
    const State &s = *_current;
    QRectF frame = s.frame;
    if (frame.width() <= 0 || frame.height() <= 0) {
        if (QScreen *primary = QGuiApplication::primaryScreen()) frame = primary->geometry();
    }
    const int around = kThickness + kShareBorderRoom;
    QRect b = (s.isWindow ? frame.adjusted(-around, -around, around, around) : frame).toAlignedRect();
    // A window that fills its screen (full screen, maximised) leaves no room around it: the ring
    // goes along the screen's edges, over the window, where it can be seen.
    if (QScreen *on = screenFor(frame); on && s.isWindow) {
        const QRect screen = on->geometry();
        if (b.intersects(screen)) b = b.intersected(screen);
    }

    if (!_border) _border = new BorderRing();
    auto *ring = static_cast<BorderRing *>(_border.data());
    ring->setColor(QColor::fromRgba(s.color));
    ring->placeAround(b, kThickness);
    ring->show();
    ring->raise();

    if (!_banner) {
        // Unmanaged, as the ring: a window manager puts a full-screen window above every window
        // it manages, the "above" ones too, and the controller can make the shared one full screen.
        auto *banner = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
        banner->setAttribute(Qt::WA_ShowWithoutActivating);
        banner->setObjectName(QStringLiteral("rc-overlay-banner"));
        banner->setAutoFillBackground(true);
        // A dark panel in either theme, as a heads-up display: readable over whatever is shared.
        QPalette hud = banner->palette();
        hud.setColor(QPalette::Window, QColor(0x2B, 0x2D, 0x31));
        hud.setColor(QPalette::WindowText, QColor(0xF2, 0xF3, 0xF5));
        hud.setColor(QPalette::PlaceholderText, QColor(0xB5, 0xBA, 0xC1));
        banner->setPalette(hud);
        // The app's style sheet would colour the labels for its own theme: the banner's look keeps
        // its own colours in every theme.
        setKitLook(banner, "hud");
        auto *row = new QHBoxLayout(banner);
        row->setContentsMargins(14, 10, 12, 10);
        row->setSpacing(10);
        row->addWidget(new RedDot());
        auto *column = new QVBoxLayout();
        column->setSpacing(2);
        _status = new QLabel();
        QFont strong = _status->font();
        strong.setBold(true);
        _status->setFont(strong);
        _status->setMaximumWidth(420);
        column->addWidget(_status);
        auto *details = new QHBoxLayout();
        details->setSpacing(8);
        _detail = new QLabel();
        _hint = new QLabel();
        for (QLabel *l : {_detail.data(), _hint.data()}) {
            QFont small = l->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            l->setFont(small);
            l->setProperty("detail", true);
            details->addWidget(l);
        }
        column->addLayout(details);
        row->addLayout(column);
        _stop = new QPushButton();
        _stop->setObjectName(QStringLiteral("rc-overlay-stop"));
        _stop->setFocusPolicy(Qt::NoFocus);
        _stop->setAutoDefault(false);
        connect(_stop, &QPushButton::clicked, this, &RemoteControlOverlay::stopPressed);
        row->addWidget(_stop);
        _banner = banner;
    }
    _status->setText(s.texts.status);
    _detail->setText(s.texts.timeLeft.value_or(QString()));
    _detail->setVisible(s.texts.timeLeft.has_value());
    _hint->setText(s.texts.hotkey.value_or(QString()));
    _hint->setVisible(s.texts.hotkey.has_value());
    _stop->setText(s.texts.stop);
    _stop->setAccessibleName(s.texts.stop);
    _banner->adjustSize();
    const QSize size = _banner->sizeHint();

    QScreen *screen = screenFor(frame);
    const QRect v = screen ? screen->availableGeometry() : b;
    const int centre = s.isWindow ? b.center().x() : v.center().x();
    int x = std::max(centre - size.width() / 2, v.left() + 8);
    x = std::min(x, v.right() + 1 - size.width() - 8);
    int y;
    if (!s.isWindow) {
        y = v.top() + 8;
    } else if (b.top() - 6 - size.height() >= v.top()) {
        y = b.top() - 6 - size.height();
    } else if (b.bottom() + 1 + 6 + size.height() <= v.bottom() + 1) {
        y = b.bottom() + 1 + 6;
    } else {
        y = v.top() + 8;
    }
    _banner->setGeometry(QRect(QPoint(x, y), size));
    const bool first = !_banner->isVisible();
    if (first) showOnEveryDesktop(_banner);
    _banner->show();
    if (first) showOnEveryDesktop(_banner);
    _banner->raise();
    _keepOnTop->start();
    watchPresses(true);
}

// ---------------------------------------------------------------------------------------

struct X11RevokeHotkey::Connection {
    Display *display = nullptr;
    QSocketNotifier *notifier = nullptr;
    std::set<int> keycodes;  // grabbed: every keycode that types the chord's letter now
    int ownX = 0;            // a spare keycode this app gave the letter, on a layout without it
    int xkbEvent = -1;
    ~Connection() {
        delete notifier;
        if (display) XCloseDisplay(display);
    }
};

namespace {
constexpr unsigned kChord = ControlMask | Mod1Mask | Mod4Mask;
// Every other modifier and lock changes the state X reports, and a grab matches one state
// exactly: Shift held (by the controller, perhaps), CapsLock, NumLock, Mod3 and AltGr (Mod5).
// The chord is grabbed under each of their combinations.
constexpr unsigned kOthers[] = {ShiftMask, LockMask, Mod2Mask, Mod3Mask, Mod5Mask};
std::vector<unsigned> chordVariants() {
    std::vector<unsigned> out;
    for (unsigned set = 0; set < (1u << std::size(kOthers)); ++set) {
        unsigned mask = kChord;
        for (size_t i = 0; i < std::size(kOthers); ++i)
            if (set & (1u << i)) mask |= kOthers[i];
        out.push_back(mask);
    }
    return out;
}

// The chord on one keycode, under every variant; false (nothing left grabbed) when another
// client holds it.
bool grabChordOn(Display *d, int keycode) {
    // Noted against this connection only: another thread's error elsewhere is not a refusal.
    const int grabError = checkedRequest(d, [&] {
        for (unsigned mask : chordVariants())
            XGrabKey(d, keycode, mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    });
    if (grabError == 0) return true;
    for (unsigned mask : chordVariants()) XUngrabKey(d, keycode, mask, DefaultRootWindow(d));
    XSync(d, False);
    return false;
}

void ungrabChordOn(Display *d, int keycode) {
    for (unsigned mask : chordVariants()) XUngrabKey(d, keycode, mask, DefaultRootWindow(d));
}
}  // namespace

// Every keycode whose symbols include the chord's letter: a program that types it by symbol
// (an on-screen keyboard, an input tool) may use any of them, the layout's or one borrowed. A
// layout without the letter (Russian, Greek) keeps the chord on the key where a US keyboard has
// it, and the letter on a spare keycode of ours, where such a program finds it (one that maps it
// itself would press it before the grab could follow).
std::set<int> X11RevokeHotkey::wantedKeycodes() {
    Display *d = _x->display;
    int min = 0, max = 0, perCode = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym *map = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &perCode);
    if (!map) return {};
    std::set<int> out, spare;
    for (int k = 0; k <= max - min; ++k) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i) {
            const KeySym sym = map[k * perCode + i];
            if (sym == XK_x || sym == XK_X) out.insert(min + k);
            empty = empty && sym == NoSymbol;
        }
        if (empty) spare.insert(min + k);
    }
    XFree(map);
    std::set<int> borrowed = appBorrowedKeycodes();
    if (_x->ownX) borrowed.insert(_x->ownX);
    const bool onLayout = std::any_of(out.begin(), out.end(), [&](int k) { return !borrowed.count(k); });
    if (onLayout) {
        out.erase(_x->ownX);
        returnOwnX();
        return out;
    }
    constexpr int kUsPlaceOfX = 45 + 8;  // evdev KEY_X
    if (kUsPlaceOfX >= min && kUsPlaceOfX <= max) out.insert(kUsPlaceOfX);
    if (!_x->ownX || !out.count(_x->ownX)) {
        _x->ownX = 0;
        for (auto it = spare.rbegin(); it != spare.rend() && !_x->ownX; ++it)
            if (!borrowed.count(*it)) _x->ownX = *it;
        if (_x->ownX) {
            std::vector<KeySym> syms(size_t(std::max(perCode, 2)), XK_x);
            syms[1] = XK_X;
            XChangeKeyboardMapping(d, _x->ownX, int(syms.size()), syms.data(), 1);
            out.insert(_x->ownX);
        }
    }
    return out;
}

// The keymap is the display's: the spare keycode is no longer ours once the grant ends.
void X11RevokeHotkey::returnOwnX() {
    if (!_x || !_x->ownX) return;
    Display *d = _x->display;
    int perCode = 0;
    KeySym *map = XGetKeyboardMapping(d, KeyCode(_x->ownX), 1, &perCode);
    if (map) XFree(map);
    std::vector<KeySym> none(size_t(std::max(perCode, 1)), NoSymbol);
    XChangeKeyboardMapping(d, _x->ownX, int(none.size()), none.data(), 1);
    _x->ownX = 0;
}

X11RevokeHotkey::X11RevokeHotkey() = default;
X11RevokeHotkey::~X11RevokeHotkey() { unregisterHotkey(); }

bool X11RevokeHotkey::registerHotkey() {
    if (_registered) return true;
    if (!_x) {
        auto c = std::make_unique<Connection>();
        c->display = XOpenDisplay(nullptr);
        if (!c->display) return false;
        // Xlib speaks XKB: the server tells of a new keymap only to a client that selected it.
        // A layout switched whole (setxkbmap) comes as a new keyboard, a key remapped as a map change.
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        constexpr unsigned long kKeymapEvents = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        if (XkbQueryExtension(c->display, &opcode, &c->xkbEvent, &error, &major, &minor))
            XkbSelectEvents(c->display, XkbUseCoreKbd, kKeymapEvents, kKeymapEvents);
        else
            c->xkbEvent = -1;
        c->notifier = new QSocketNotifier(ConnectionNumber(c->display), QSocketNotifier::Read);
        connect(c->notifier, &QSocketNotifier::activated, this, [this] { onEvents(); });
        _x = std::move(c);
    }
    Display *d = _x->display;
    const std::set<int> keycodes = wantedKeycodes();
    if (keycodes.empty()) return false;
    if (!grabOn(keycodes) || _x->keycodes.empty()) {
        // BadAccess: another client holds the chord
        for (int grabbed : _x->keycodes) ungrabChordOn(d, grabbed);
        _x->keycodes.clear();
        returnOwnX();
        XSync(d, False);
        setAppGrabbedKeycodes({});
        logSafe(QStringLiteral("remote control: the stop hot key is taken by another application"));
        return false;
    }
    _registered = true;
    return true;
}

bool X11RevokeHotkey::grabOn(const std::set<int> &keycodes) {
    Display *d = _x->display;
    for (int keycode : std::set<int>(_x->keycodes)) {
        if (keycodes.count(keycode)) continue;
        ungrabChordOn(d, keycode);
        _x->keycodes.erase(keycode);
    }
    bool all = true;
    for (int keycode : keycodes) {
        if (_x->keycodes.count(keycode)) continue;
        if (grabChordOn(d, keycode))
            _x->keycodes.insert(keycode);
        else
            all = false;
    }
    XSync(d, False);
    setAppGrabbedKeycodes(_x->keycodes);
    return all;
}

void X11RevokeHotkey::unregisterHotkey() {
    if (!_registered || !_x) return;
    _registered = false;
    Display *d = _x->display;
    for (int keycode : _x->keycodes) ungrabChordOn(d, keycode);
    _x->keycodes.clear();
    returnOwnX();
    setAppGrabbedKeycodes({});
    XSync(d, False);
}

void X11RevokeHotkey::regrab() {
    // The keymap changed: the letter may be on other keycodes now (text borrows spare ones).
    const bool had = !_x->keycodes.empty();
    if (!grabOn(wantedKeycodes()))
        logSafe(QStringLiteral("remote control: another application holds the stop hot key on a keycode"));
    const bool has = !_x->keycodes.empty();
    if (had != has) Q_EMIT availabilityChanged(has);
}

std::set<int> X11RevokeHotkey::grabbedKeycodes() const { return _x ? _x->keycodes : std::set<int>(); }

void X11RevokeHotkey::onEvents() {
    Display *d = _x->display;
    bool remapped = false;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
            remapped = remapped || e.xmapping.request != MappingPointer;
        }
        if (_x->xkbEvent >= 0 && e.type == _x->xkbEvent) remapped = true;  // a map change or a new keyboard
        if (e.type == KeyPress && _x->keycodes.count(int(e.xkey.keycode)) && (e.xkey.state & kChord) == kChord &&
            _registered)
            Q_EMIT pressed();
    }
    if (remapped && _registered) regrab();
}

}  // namespace vantery::remote_input
