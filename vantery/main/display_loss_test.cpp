/*
 * Checks which toolkit messages count as a lost display, that the callback runs once and from the
 * UI thread only, and that posted calls arrive without an event loop. The middle test swaps the
 * process-wide message handler and collects what reaches it in one shared list, so it empties that
 * list first and puts the old handler back last.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <chrono>
#include <thread>

#include "vantery/main/display_loss.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

QStringList &seenBefore() {
    static QStringList seen;
    return seen;
}
void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &message) { seenBefore().append(message); }

TEST(DisplayLoss, OnlyTheToolkitsBrokenConnectionCounts) {
    struct Case {
        QtMsgType type;
        const char *message;
        bool lost;
    };
    // Severity and the very start of the text both decide: the debug row fails on severity alone,
    // the last row because its phrase sits mid-message.
    const Case cases[] = {
        {QtWarningMsg, "The X11 connection broke (error 1). Did the X11 server die?", true},
        {QtWarningMsg, "The X11 connection broke: I/O error (code 1)", true},
        {QtCriticalMsg, "The X11 connection broke (error 2). Did the X11 server die?", true},
        {QtDebugMsg, "The X11 connection broke (error 1). Did the X11 server die?", false},
        {QtWarningMsg, "qt.qpa.xcb: QXcbConnection: XCB error: 3 (BadWindow)", false},
        {QtWarningMsg, "a message naming The X11 connection broke later on", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isDisplayLossMessage(c.type, QString::fromLatin1(c.message)), c.lost) << c.message;
    }
}

TEST(DisplayLoss, TheEndingRunsOnceOnTheUiThreadAfterTheMessageIsLogged) {
    // Installed before watchDisplayLoss, which passes messages on to whichever handler it finds.
    const QtMessageHandler before = qInstallMessageHandler(&recordingHandler);
    seenBefore().clear();
    QStringList order;
    watchDisplayLoss([&order] { order << QStringLiteral("ending after %1 lines").arg(seenBefore().size()); });

    qWarning("a warning of no consequence");
    EXPECT_TRUE(order.isEmpty());
    // A worker thread's message ends nothing: the UI thread is where the app's objects are.
    std::thread([] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }).join();
    EXPECT_TRUE(order.isEmpty());
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    qWarning("The X11 connection broke: I/O error (code 1)");  // the Xlib path after the first
    // The plain warning, the worker's line and the first broken connection make 3 recorded lines
    // when the callback counts; the fourth comes after the report was made.
    EXPECT_EQ(order, QStringList{QStringLiteral("ending after 3 lines")});
    EXPECT_EQ(seenBefore().size(), 4);  // every line still reaches the handler before

    // The watch keeps a callback that refers to the local `order`; with its handler replaced,
    // later messages no longer reach it.
    qInstallMessageHandler(before);
}

TEST(DisplayLoss, PostedAnswersAreDeliveredWithoutTheEventLoopWithinTheBound) {
    // A database thread's answer comes as a queued call to the UI thread.
    bool answered = false;
    std::thread worker([&answered] {
        std::this_thread::sleep_for(20ms);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&answered] { answered = true; }, Qt::QueuedConnection);
    });
    EXPECT_TRUE(deliverPostedUntil([&answered] { return answered; }, 5s));
    worker.join();

    // One that never comes is given up at the bound.
    const auto from = std::chrono::steady_clock::now();
    EXPECT_FALSE(deliverPostedUntil([] { return false; }, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - from, 50ms);
}

}  // namespace
}  // namespace vantery
