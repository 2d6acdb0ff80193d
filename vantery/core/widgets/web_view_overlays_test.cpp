/*
 * Drives the overlay record, the shield, the scroll guards and the top bar inset with direct calls
 * and hand-made events, checking the state and often the number of signals. The overlay and shield
 * tests use the same app-wide record, so each takes its own entries out before it ends.
 */
#include "vantery/core/widgets/web_view_overlays.h"

#include <gtest/gtest.h>

#include <QtGui/QEnterEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

namespace vantery {
namespace {

TEST(WebViewOverlays, CountsDistinctOpenKeys) {
    auto &overlays = WebViewOverlays::instance();
    int changes = 0;
    const auto connection = QObject::connect(&overlays, &WebViewOverlays::blockersChanged, [&] { ++changes; });
    // Only the addresses matter: they stand in for routes as keys, and the values are not read.
    int dialog = 0, menu = 0, never = 0;
    {
        WebViewOverlayObserver navigator;
        navigator.pushed(&dialog, true);
        navigator.pushed(&menu, true);
        EXPECT_EQ(overlays.blockers(), 2);
        navigator.pushed(&never, false);  // a screen, not a popup
        EXPECT_EQ(overlays.blockers(), 2);
        int picker = 0;
        navigator.replaced(&menu, &picker, true);
        EXPECT_EQ(overlays.blockers(), 2);
        navigator.popped(&picker);
        navigator.popped(&dialog);
        EXPECT_EQ(overlays.blockers(), 0);
        // Left open on purpose, so that the observer's destructor has a route to close.
        navigator.pushed(&dialog, true);
    }  // the router goes: its routes close
    EXPECT_EQ(overlays.blockers(), 0);

    changes = 0;
    overlays.routeClosed(&never);
    EXPECT_EQ(changes, 0);
    // Straight to the record, since an observer would drop the second opening. The count for the
    // key goes 2, 1, gone, and blockers() reads 1 until the last closing.
    overlays.routeOpened(&dialog);
    overlays.routeOpened(&dialog);
    overlays.routeClosed(&dialog);
    EXPECT_EQ(overlays.blockers(), 1);
    overlays.routeClosed(&dialog);
    EXPECT_EQ(overlays.blockers(), 0);
    // The record outlives this test, and the lambda refers to a local.
    QObject::disconnect(connection);
}

TEST(WebViewShield, FollowsItsWidgetAndGoesWithIt) {
    auto &overlays = WebViewOverlays::instance();
    QWidget window;
    window.resize(400, 300);
    auto *toast = new QWidget(&window);
    toast->setGeometry(10, 20, 100, 40);
    window.show();
    int changes = 0;
    const auto connection = QObject::connect(&overlays, &WebViewOverlays::shieldsChanged, [&] { ++changes; });
    auto *shield = new WebViewShield(toast);
    EXPECT_EQ(overlays.shields().value(toast), QRect(10, 20, 100, 40));
    EXPECT_EQ(changes, 1);
    toast->move(10, 30);
    EXPECT_EQ(overlays.shields().value(toast), QRect(10, 30, 100, 40));
    // No real move: the count stays at 2, one from the constructor and one from the move to (10,
    // 30).
    toast->move(10, 30);
    EXPECT_EQ(changes, 2);
    // The toast is still alive, so it is the shield's destructor that takes the entry out.
    delete shield;
    EXPECT_FALSE(overlays.shields().contains(toast));
    QObject::disconnect(connection);
}

TEST(WebViewScrollGuard, TwoGuardsHoldTheHostUntilBothAreLeft) {
    QScrollArea page;
    auto *content = new QWidget;
    // Far taller than the 300 of the page, so there is room to scroll.
    content->resize(200, 2000);
    auto *first = new QWidget(content);
    auto *second = new QWidget(content);
    page.setWidget(content);
    page.resize(200, 300);
    page.show();
    auto *host = new WebViewScrollHost(&page);
    new WebViewScrollGuard(first);
    auto *secondGuard = new WebViewScrollGuard(second);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QEvent leave(QEvent::Leave);
    // Sent by hand, so the test does not depend on where the real pointer is.
    QApplication::sendEvent(first, &enter);
    QApplication::sendEvent(second, &enter);
    EXPECT_EQ(host->holds(), 2);
    // One of two holds goes, and the one left still blocks.
    QApplication::sendEvent(first, &leave);
    EXPECT_TRUE(host->scrollingBlocked());

    // One notch down, which would move the bar off 0 if it got through.
    QWheelEvent wheel(QPointF(10, 10), page.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page.viewport(), &wheel);
    EXPECT_EQ(page.verticalScrollBar()->value(), 0);

    delete secondGuard;  // disposed while the pointer is over it
    EXPECT_EQ(host->holds(), 0);
    // One release too many: the count stays at 0 instead of turning negative.
    host->release();
    EXPECT_EQ(host->holds(), 0);
    // The same notch with no holds does scroll, which shows that the hold kept the bar at 0
    // before.
    QWheelEvent again(QPointF(10, 10), page.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page.viewport(), &again);
    EXPECT_GT(page.verticalScrollBar()->value(), 0);
}

TEST(TopBarInset, HeightAndPadding) {
    QWidget frame;
    auto *page = new QWidget(&frame);
    EXPECT_EQ(TopBarInset::of(page), 0);
    TopBarInset *inset = TopBarInset::provide(&frame, 56);
    // Set on the frame and found from the page by walking up: the smaller of 56 and 28 is 28.
    frame.setProperty("safeAreaTop", 28);
    EXPECT_EQ(TopBarInset::of(page), 56);
    EXPECT_EQ(TopBarInset::paddingOf(page), 28);
    int changes = 0;
    QObject::connect(inset, &TopBarInset::heightChanged, [&] { ++changes; });
    // The same height gives no signal, and the same inset is kept, so the connection still counts
    // the change to 0 below.
    TopBarInset::provide(&frame, 56);
    EXPECT_EQ(changes, 0);
    TopBarInset::provide(&frame, 0);
    EXPECT_EQ(changes, 1);
    // Without a bar there is no padding, though the safe area is still 28.
    EXPECT_EQ(TopBarInset::paddingOf(page), 0);
}

}  // namespace
}  // namespace vantery
