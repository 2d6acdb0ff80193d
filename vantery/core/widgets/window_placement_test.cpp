// A window's place as the toolkit holds it against the X server's, under Xvfb: a second
// connection plays a window manager that puts the window in a frame of its own and moves the
// frame without telling the toolkit, as a synthetic configure lost under load leaves it.

#include <gtest/gtest.h>

#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

#include "tests/support/task_helpers.h"
#include "vantery/core/widgets/window_placement.h"

namespace vantery {
namespace {

using vantery::test::processUntil;

class PlayedWindowManager {
public:
    PlayedWindowManager() : _c(xcb_connect(nullptr, nullptr)) {}
    ~PlayedWindowManager() {
        if (_frame) xcb_destroy_window(_c, _frame);
        xcb_flush(_c);
        xcb_disconnect(_c);
    }
    bool ok() const { return !xcb_connection_has_error(_c); }

    // Reparents `id` into a frame at (x, y), the window at the frame's corner: the window
    // moves on screen and is sent no configure event.
    void frame(xcb_window_t id, int16_t x, int16_t y) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        _frame = xcb_generate_id(_c);
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, _frame, screen->root, x, y, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(_c, _frame);
        xcb_reparent_window(_c, id, _frame, 0, 0);
        free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    }

    // The frame moved, as a window manager places a window it already holds.
    void moveFrame(int16_t x, int16_t y) {
        const uint32_t values[] = {uint32_t(x), uint32_t(y)};
        xcb_configure_window(_c, _frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    }

    // Where the X server holds `id` on the root.
    std::optional<QPoint> place(xcb_window_t id) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        auto *reply = xcb_translate_coordinates_reply(_c, xcb_translate_coordinates(_c, id, screen->root, 0, 0), nullptr);
        if (!reply) return std::nullopt;
        const QPoint at(reply->dst_x, reply->dst_y);
        free(reply);
        return at;
    }

private:
    xcb_connection_t *_c;
    xcb_window_t _frame = 0;
};

TEST(WindowPlacement, TheToolkitLearnsWhereTheServerHoldsAWindowWithoutMovingIt) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
    PlayedWindowManager wm;
    ASSERT_TRUE(wm.ok());
    installWindowPlacementCheck();

    QWidget window;
    window.setGeometry(40, 30, 320, 200);
    window.show();
    ASSERT_TRUE(processUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    QWindow *handle = window.windowHandle();
    const auto id = xcb_window_t(window.winId());
    ASSERT_TRUE(processUntil([&] { return wm.place(id) == QPoint(40, 30); }));
    EXPECT_FALSE(correctWindowPlacement(handle)) << "the places agree: nothing to tell";

    wm.frame(id, 360, 24);
    ASSERT_EQ(wm.place(id), QPoint(360, 24));
    QCoreApplication::processEvents();
    // The fault: the toolkit still holds the old place, and so would a pop-up placed from it.
    EXPECT_EQ(window.pos(), QPoint(40, 30));
    EXPECT_EQ(window.mapToGlobal(QPoint(10, 10)), QPoint(50, 40));

    EXPECT_TRUE(correctWindowPlacement(handle));
    ASSERT_TRUE(processUntil([&] { return window.geometry().topLeft() == QPoint(360, 24); }));
    EXPECT_EQ(window.mapToGlobal(QPoint(10, 10)), QPoint(370, 34));
    EXPECT_EQ(window.size(), QSize(320, 200));
    EXPECT_EQ(wm.place(id), QPoint(360, 24)) << "told, not moved";
    EXPECT_FALSE(correctWindowPlacement(handle));

    // The application-wide check asks again when the window becomes active.
    wm.moveFrame(500, 80);
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&window, &activate);
    ASSERT_TRUE(processUntil([&] { return window.geometry().topLeft() == QPoint(500, 80); }));
    EXPECT_EQ(wm.place(id), QPoint(500, 80));
}

TEST(WindowPlacement, PopUpsAndUnshownWindowsAreLeftAlone) {
    QWidget unshown;
    unshown.winId();
    EXPECT_FALSE(correctWindowPlacement(unshown.windowHandle()));
    QWidget popup(nullptr, Qt::Popup);
    popup.winId();
    EXPECT_FALSE(correctWindowPlacement(popup.windowHandle()));
    EXPECT_FALSE(correctWindowPlacement(nullptr));
}

}  // namespace
}  // namespace vantery
