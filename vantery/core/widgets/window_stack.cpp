#include "vantery/core/widgets/window_stack.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <optional>

#if __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define VANTERY_HAS_XCB 1
#endif

namespace vantery {

namespace {

#ifdef VANTERY_HAS_XCB
xcb_connection_t *x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window's place among the root's children (a window manager's frame holds it): its index
// in the root's stack, bottom first, with the root's children; none when the server does not say.
std::optional<int> x11StackIndex(xcb_connection_t *c, xcb_window_t window) {
    xcb_window_t at = window;
    xcb_window_t root = XCB_NONE;
    for (int depth = 0; depth < 16; ++depth) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
        if (!tree) return std::nullopt;
        root = tree->root;
        const xcb_window_t parent = tree->parent;
        free(tree);
        if (parent == root || parent == XCB_NONE) break;
        at = parent;
    }
    xcb_query_tree_reply_t *top = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!top) return std::nullopt;
    const xcb_window_t *children = xcb_query_tree_children(top);
    const int count = xcb_query_tree_children_length(top);
    std::optional<int> index;
    for (int i = 0; i < count; ++i)
        if (children[i] == at) index = i;
    free(top);
    return index;
}
#endif

bool openedOver(const QWidget *window, const QWidget *over) {
    for (const QWidget *w = window->parentWidget() ? window->parentWidget()->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == over) return true;
    return false;
}

bool popup(const QWidget *w) { return w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip; }

bool letsInputThrough(const QWidget *w) {
    return w->testAttribute(Qt::WA_TransparentForMouseEvents) || (w->windowFlags() & Qt::WindowTransparentForInput);
}

}  // namespace

bool stackedAbove(const QWidget *above, const QWidget *below) {
    if (!above || !below || above == below) return false;
    // A popup (a menu, a completer's list) is over every window while it is open.
    if (popup(above) != popup(below)) return popup(above);
#ifdef VANTERY_HAS_XCB
    if (xcb_connection_t *c = x11Connection()) {
        const QWindow *a = above->windowHandle(), *b = below->windowHandle();
        if (a && b) {
            const std::optional<int> ia = x11StackIndex(c, xcb_window_t(a->winId()));
            const std::optional<int> ib = x11StackIndex(c, xcb_window_t(b->winId()));
            if (ia && ib && *ia != *ib) return *ia > *ib;
        }
    }
#endif
    if (openedOver(above, below)) return true;
    if (openedOver(below, above)) return false;
    const bool staysAbove = above->windowFlags() & Qt::WindowStaysOnTopHint;
    if (staysAbove != bool(below->windowFlags() & Qt::WindowStaysOnTopHint)) return staysAbove;
    const QWidget *active = QApplication::activeWindow();
    return active == above;
}

bool coveredByAnotherWindow(const QWidget *window, const QRect &area, bool onlyOpaque) {
    if (!window || area.isEmpty()) return false;
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        // A popup (a menu, a list) closes at the next press anywhere: it covers nothing a reader acts on.
        if (other == window || !other->isVisible() || other->isMinimized() || letsInputThrough(other) ||
            popup(other))
            continue;
        if (onlyOpaque && other->testAttribute(Qt::WA_TranslucentBackground)) continue;
        // The cheap question first: the server is asked only about a window over the whole part.
        if (!other->frameGeometry().contains(area) && !other->geometry().contains(area)) continue;
        if (stackedAbove(other, window)) return true;
    }
    return false;
}

}  // namespace vantery
