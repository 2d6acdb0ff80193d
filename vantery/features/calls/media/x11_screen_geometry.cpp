/*
 * Answers where screens and windows lie on an X11 desktop, and reports when a watched window is
 * destroyed. The geometry part makes blocking requests on one shared connection and takes a
 * missing reply as no answer, since a window can vanish between two requests. The watcher opens a
 * connection of its own, so its events are read by its own drain loop, which Qt runs when the
 * socket has data. Without a DISPLAY both parts stay idle on the X side instead of failing.
 */
#include "vantery/features/calls/media/screen_geometry.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

namespace vantery::calls {

namespace {

// One connection for the process, opened on first use; XCB hands errors back per request,
// so a window closing under us never reaches a global error handler.
xcb_connection_t *geometryConnection() {
    // Set up once, and a failure is remembered as well: later calls get null without trying again.
    // A working connection stays open until the process ends.
    static xcb_connection_t *connection = [] () -> xcb_connection_t * {
        if (!std::getenv("DISPLAY")) return nullptr;
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        // xcb_connect reports failure through the connection it returns, not through null, and
        // even a failed one has to be disconnected to free it.
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return nullptr;
        }
        return c;
    }();
    return connection;
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return atom;
}

class X11ScreenGeometry final : public NativeScreenGeometry {
public:
    QList<DisplayRecord> displays() override {
        QList<DisplayRecord> out;
        if (!qGuiApp) return out;
        const QList<QScreen *> screens = QGuiApplication::screens();
        const QScreen *primary = QGuiApplication::primaryScreen();
        QRectF all;
        xcb_connection_t *c = geometryConnection();
        for (qsizetype i = 0; i < screens.size(); ++i) {
            const QScreen *s = screens[i];
            // The capturer lists a monitor by the atom of its RandR name (the screen's name here).
            const QByteArray name = s->name().toUtf8();
            xcb_atom_t atom = XCB_ATOM_NONE;
            if (c && !name.isEmpty()) {
                // The 1 asks for an existing atom only, so looking up a name the server does not
                // know gives none instead of creating it.
                xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
                    c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
                if (r) atom = r->atom;
                free(r);
            }
            // A screen without a monitor's name is one the capturer does not list.
            const QString id = atom != XCB_ATOM_NONE ? QString::number(atom) : QStringLiteral("unnamed:") + QString::number(i);
            out.append({QRectF(s->geometry()), id, s == primary, s->devicePixelRatio()});
            // Two 1920x1080 screens side by side add up to 3840x1080, the area of the last entry.
            all = all.united(QRectF(s->geometry()));
        }
        // The capturer's id of the whole desktop.
        if (!screens.isEmpty()) out.append({all, QStringLiteral("-1"), false, primary ? primary->devicePixelRatio() : 1.0});
        return out;
    }

    std::optional<QRectF> windowFrame(const QString &sourceId) override {
        bool ok = false;
        const qulonglong id = sourceId.toULongLong(&ok);
        // X11 window ids are 32-bit and 0 is none. Signs are refused, so the whole desktop's "-1"
        // is not taken for a window.
        if (!ok || id < 1 || id > 4294967295ULL || sourceId.startsWith(u'-') || sourceId.startsWith(u'+')) return std::nullopt;
        xcb_connection_t *c = geometryConnection();
        if (!c) return std::nullopt;
        const auto window = static_cast<xcb_window_t>(id);
        xcb_generic_error_t *error = nullptr;
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error);
        free(error);
        if (!g) return std::nullopt;
        // The position in this reply is relative to the parent, which may be a window manager's
        // frame, so only root and size are used. Translating the window's (0, 0) to the root gives
        // the place on the desktop.
        const xcb_window_t root = g->root;
        const QSizeF size(g->width, g->height);
        free(g);
        error = nullptr;
        xcb_translate_coordinates_reply_t *t =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), &error);
        free(error);
        if (!t) return std::nullopt;
        QRectF frame(QPointF(t->dst_x, t->dst_y), size);
        free(t);
        static const xcb_atom_t extentsAtom = internAtom(c, "_NET_FRAME_EXTENTS");
        if (extentsAtom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t *p =
                xcb_get_property_reply(c, xcb_get_property(c, 0, window, extentsAtom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
            // Four 32-bit values are expected, in the order left, right, top, bottom. With 1, 1,
            // 30, 1, a window of 800x600 at (100, 130) becomes 802x631 at (99, 100). Without the
            // property the bare window is returned.
            if (p && xcb_get_property_value_length(p) == 16) {
                const auto *e = static_cast<const uint32_t *>(xcb_get_property_value(p));
                frame.adjust(-double(e[0]), -double(e[2]), double(e[1]), double(e[3]));
            }
            free(p);
        }
        return frame;
    }
};

}  // namespace

std::unique_ptr<NativeScreenGeometry> createNativeScreenGeometry() { return std::make_unique<X11ScreenGeometry>(); }

}  // namespace vantery::calls

// ---- window watcher

#include <QtCore/QSocketNotifier>

#include "vantery/features/calls/media/x11_window_watcher.h"

namespace vantery::calls {

// Owns the connection but not the notifier, which is a child of the watcher.
struct X11WindowWatcher::Connection {
    xcb_connection_t *c = nullptr;
    QSocketNotifier *notifier = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

// If the display cannot be reached, c stays null and no notifier is made, so watch() does nothing
// and drain() is not called.
X11WindowWatcher::X11WindowWatcher(QObject *parent) : QObject(parent), _x(std::make_unique<Connection>()) {
    if (!std::getenv("DISPLAY")) return;
    _x->c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(_x->c)) {
        xcb_disconnect(_x->c);
        _x->c = nullptr;
        return;
    }
    _x->notifier = new QSocketNotifier(xcb_get_file_descriptor(_x->c), QSocketNotifier::Read, this);
    connect(_x->notifier, &QSocketNotifier::activated, this, [this] { drain(); });
}

X11WindowWatcher::~X11WindowWatcher() = default;

void X11WindowWatcher::watch(quint32 window) {
    if (!_x->c) return;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // A window that is already gone answers with an error, which is dropped with the event.
    xcb_change_window_attributes(_x->c, window, XCB_CW_EVENT_MASK, &mask);
    // XCB buffers requests, so without the flush the server might not hear of the watch until
    // something else is sent.
    xcb_flush(_x->c);
}

void X11WindowWatcher::drain() {
    // Reads until the queue is empty, because one wake-up of the socket can bring several events.
    while (xcb_generic_event_t *e = xcb_poll_for_event(_x->c)) {
        // The top bit marks events sent by another client; it is masked off so that they compare
        // equal to the server's own.
        const uint8_t type = e->response_type & ~0x80;
        if (type == XCB_DESTROY_NOTIFY) {
            const auto *d = reinterpret_cast<xcb_destroy_notify_event_t *>(e);
            // The two ids match when the event was delivered for the watched window itself, not
            // for a child of it.
            if (d->window == d->event) Q_EMIT destroyed(d->window);
        }
        free(e);
    }
}

}  // namespace vantery::calls
