#include "vantery/core/widgets/window_placement.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <cstring>

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define VANTERY_HAS_XCB 1
#endif

namespace vantery {

namespace {

constexpr char kCheckedSinceShown[] = "_vantery_placement_checked";

bool placedByWindowManager(const QWindow *window) {
    if (!window || !window->isTopLevel() || !window->handle()) return false;
    // Pop-ups and tooltips bypass the window manager: the toolkit places them itself.
    switch (window->type()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Desktop:
    case Qt::ForeignWindow:
        return false;
    default:
        return !(window->flags() & Qt::BypassWindowManagerHint);
    }
}

class PlacementCheck : public QObject {
public:
    // Sees every object's events, the web engine's too (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Expose:
            if (watched->isWindowType()) {
                auto *window = static_cast<QWindow *>(watched);
                // Once per showing: later exposes are the same window uncovered.
                if (window->isExposed() && !window->property(kCheckedSinceShown).toBool() &&
                    placedByWindowManager(window)) {
                    window->setProperty(kCheckedSinceShown, true);
                    correctWindowPlacement(window);
                }
            }
            break;
        case QEvent::Hide:
            if (watched->isWindowType()) watched->setProperty(kCheckedSinceShown, false);
            break;
        case QEvent::WindowActivate:
            if (watched->isWidgetType()) {
                auto *widget = static_cast<QWidget *>(watched);
                if (widget->isWindow() && placedByWindowManager(widget->windowHandle()))
                    correctWindowPlacement(widget->windowHandle());
            }
            break;
        default:
            break;
        }
        return false;
    }
};

}  // namespace

void installWindowPlacementCheck() {
#ifdef VANTERY_HAS_XCB
    static PlacementCheck *check = [] {
        auto *created = new PlacementCheck;
        if (auto *app = QCoreApplication::instance()) {
            created->setParent(app);
            app->installEventFilter(created);
        }
        return created;
    }();
    (void)check;
#endif
}

bool correctWindowPlacement(QWindow *window) {
#ifdef VANTERY_HAS_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !placedByWindowManager(window)) return false;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const auto id = xcb_window_t(window->winId());

    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry) return false;
    const xcb_window_t root = geometry->root;
    const uint16_t width = geometry->width;
    const uint16_t height = geometry->height;
    free(geometry);
    xcb_translate_coordinates_reply_t *place =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (!place) return false;
    const int x = place->dst_x;
    const int y = place->dst_y;
    free(place);

    // The toolkit's record is in its own units; the server's in pixels.
    const qreal ratio = window->devicePixelRatio();
    const QPoint held = window->position();
    const int slack = ratio == 1.0 ? 0 : 1;
    if (std::abs(qRound(held.x() * ratio) - x) <= slack && std::abs(qRound(held.y() * ratio) - y) <= slack) return false;

    // The same configure event a window manager sends after placing a window: the toolkit takes
    // its place as it stands, and the window stays where it is. An empty mask hands it to the
    // window's creator alone, the toolkit's own connection.
    xcb_configure_notify_event_t notify;
    std::memset(&notify, 0, sizeof notify);
    notify.response_type = XCB_CONFIGURE_NOTIFY;
    notify.event = id;
    notify.window = id;
    notify.above_sibling = XCB_NONE;
    notify.x = int16_t(x);
    notify.y = int16_t(y);
    notify.width = width;
    notify.height = height;
    notify.border_width = 0;
    notify.override_redirect = 0;
    xcb_send_event(connection, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
    xcb_flush(connection);
    return true;
#else
    (void)window;
    return false;
#endif
}

}  // namespace vantery
