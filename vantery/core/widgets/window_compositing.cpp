/*
 * Answers whether see-through windows show what lies beneath them. A value forced by a test wins;
 * otherwise, on the xcb platform, the X server is asked afresh with blocking round trips, and
 * elsewhere the answer is yes. The forced value is one for the whole process and lasts until it is
 * reset.
 */
#include "vantery/core/widgets/window_compositing.h"

#include <QtGui/QGuiApplication>
#include <optional>

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define VANTERY_HAS_XCB 1
#endif

namespace vantery {

namespace {
std::optional<bool> forced;

#ifdef VANTERY_HAS_XCB
// A compositing manager owns the selection "_NET_WM_CM_S<screen>" while it runs.
bool x11CompositorRunning() {
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // Without a connection there is nothing to ask, so windows count as composed; a request below
    // that gets no reply counts as not composed.
    if (!connection) return true;
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData());
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!atom) return false;
    xcb_get_selection_owner_cookie_t ownerCookie = xcb_get_selection_owner(connection, atom->atom);
    free(atom);
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr);
    if (!owner) return false;
    const bool running = owner->owner != XCB_NONE;
    free(owner);
    return running;
}
#endif
}  // namespace

bool translucentWindowsShown() {
    if (forced) return *forced;
#ifdef VANTERY_HAS_XCB
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return x11CompositorRunning();
#endif
    return true;
}

void setTranslucentWindowsShownForTesting(const bool *shown) {
    if (shown) forced = *shown;
    else forced.reset();
}

}  // namespace vantery
