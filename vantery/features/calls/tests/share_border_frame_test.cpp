// The frame around a shared window under Xvfb with a window manager: drawn around the window,
// following it when it moves, gone with the share; read back from the X server with xwininfo.

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "tests/support/x11_window_manager.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/features/calls/presentation/call_popout_window.h"
#include "vantery/features/calls/media/screen_geometry.h"
#include "vantery/features/calls/presentation/share_border_frame.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;
using vantery::test::processUntil;

// The window's place on the screen as the X server tells it.
std::optional<QRect> xPlace(WId id) {
    // Asks through a separate process, so the answer is the server's state and not the geometry Qt
    // remembers for the widget. The wait blocks this thread, and no Qt events are handled here
    // meanwhile.
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
    // A tool that cannot start, runs past five seconds or exits with an error gives nullopt, so
    // callers that poll simply try again.
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return std::nullopt;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const auto number = [&](const char *label) {
        // The minus sign is allowed because a window can lie partly beyond the left or top edge.
        // The match is case-sensitive, so "Width" does not pick up the "Border width" line. A
        // label that is not found reads as 0.
        const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(out).captured(1).toInt();
    };
    // An unmapped window still has a geometry and the tool still succeeds, so the map state has to
    // be checked. This is what lets nullopt also mean "not on the screen", which the tests wait
    // for after a hide.
    if (!out.contains(QLatin1String("IsViewable"))) return std::nullopt;
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

// The upper limit keeps a ring as big as the screen from passing. Around a 400 x 300 window a ring
// of up to 480 x 380 is accepted, which is 40 pixels a side when it is centred. A ring of the
// window's own size passes too.
bool encloses(const QRect &ring, const QRect &window) {
    return ring.contains(window) && ring.width() - window.width() <= 80 && ring.height() - window.height() <= 80;
}

TEST(ShareBorderFrame, FramesTheSharedWindowAndFollowsIt) {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs an X display (run under xvfb-run)";
    // Declared before the widgets, so it is destroyed after them and the windows have their
    // manager until they are gone.
    vantery::test::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox is needed for window frames";

    QWidget shared;
    shared.setWindowTitle(QStringLiteral("Shared window"));
    shared.resize(400, 300);
    shared.move(100, 120);
    shared.show();
    ASSERT_TRUE(vantery::test::WindowManager::manages({&shared}));
    ASSERT_TRUE(processUntil([&] { return xPlace(shared.winId()).has_value(); }, 5s));
    // The condition never holds, so this just handles events for 300 ms. Late moves by the window
    // manager can arrive before the frame is asked for.
    processUntil([] { return false; }, 300ms);

    auto channel = createDesktopShareBorderChannel();
    // The window to frame is named by its X window id in decimal, the same id that xPlace hands to
    // xwininfo.
    ASSERT_TRUE(vantery::test::await(channel->show(0xFF7318A7, 0xFFFFFFFF, QString::number(shared.winId()))));
    ShareBorderFrame *frame = nullptr;
    // The channel does not hand out its widget, so the frame is found by object name among the
    // top-level widgets. The cast gives null for another class, and the assertion below stops the
    // test before the pointer is used.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("share-border")) frame = qobject_cast<ShareBorderFrame *>(w);
    }
    ASSERT_NE(frame, nullptr);
    // Transparent for input, the frame lets clicks through to the windows under it.
    EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The frame and the window are placed by separate requests to the server, so both are read
    // again on each pass until they agree.
    ASSERT_TRUE(processUntil([&] {
        const auto ring = xPlace(frame->winId());
        const auto window = xPlace(shared.winId());
        return ring && window && encloses(*ring, *window);
    }, 5s)) << "the frame is not around the window";

    // The old frame around the old place would satisfy encloses() at once, so the wait below also
    // needs the window to have reached x >= 500. The 20 pixels under 520 leave room for where the
    // window manager really puts it.
    shared.move(520, 400);
    ASSERT_TRUE(processUntil([&] {
        const auto ring = xPlace(frame->winId());
        const auto window = xPlace(shared.winId());
        return ring && window && window->x() >= 500 && encloses(*ring, *window);
    }, 5s)) << "the frame did not follow the window";

    vantery::test::await(channel->hide());
    // A hidden widget keeps its id, so the wait ends when the server no longer reports that window
    // as viewable.
    EXPECT_TRUE(processUntil([&] { return !xPlace(frame->winId()).has_value(); }, 5s));
    // A window that is not there gets no frame.
    EXPECT_FALSE(vantery::test::await(channel->show(0xFF7318A7, 0xFFFFFFFF, QStringLiteral("999999999"))));
}

// The call's window opens over the app's window, not at the screen's edge where the window
// manager puts a window that names no place.
TEST(CallPopoutWindow, OpensOverTheAppsWindow) {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs an X display (run under xvfb-run)";
    vantery::test::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox is needed for window placement";
    QMainWindow app;
    app.resize(500, 400);
    // Away from the screen's corner: 390 + 250 and 312 + 200 put the centre near (640, 512),
    // before the window manager's frame is counted.
    app.move(390, 312);
    app.show();
    ASSERT_TRUE(vantery::test::WindowManager::manages({&app}));
    ASSERT_TRUE(processUntil([&] { return xPlace(app.winId()).has_value(); }, 5s));

    // A bare widget stands in for the call's content, since only the place of the window around it
    // is tested.
    auto windows = createDesktopCallWindows([](const QString &, bool) { return new QWidget; });
    CallWindowRequest request;
    request.callId = QStringLiteral("0c0c0c0c-0000-4000-8000-000000000001");
    std::unique_ptr<CallWindow> call = windows->open(request);
    ASSERT_TRUE(call);
    QWidget *shown = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("call-window")) shown = w;
    }
    ASSERT_TRUE(shown);
    std::optional<QRect> place;
    // The lambda stores each reading in `place`, so after the wait it holds the one that ended it.
    ASSERT_TRUE(processUntil([&] { return (place = xPlace(shown->winId())).has_value(); }, 5s));
    const QRect under = *xPlace(app.winId());
    const QPoint off = place->center() - under.center();
    // Centres are compared, so the two windows may differ in size. The limit is on the sum of both
    // offsets: 50 across and 30 down passes, 50 and 31 does not.
    EXPECT_LE(off.manhattanLength(), 80) << place->x() << "," << place->y() << " over " << under.x() << "," << under.y();
    EXPECT_TRUE(shown->screen()->geometry().contains(*place));
    call->destroy();
}

// The window closing under the user (a hang-up in it) gives the app window's composer the keys, not
// the header control they were left on; closing while the user works in the app window moves nothing.
TEST(CallPopoutWindow, ClosingWhileInItGivesTheKeysToTheAppsComposer) {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs an X display (run under xvfb-run)";
    vantery::test::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox is needed for window activation";
    // inCall picks the window that is active when the call's window closes; composerAfter tells
    // whether the composer or the search button should then hold the focus.
    struct Case {
        const char *what;
        bool inCall;
        bool composerAfter;
    };
    for (const Case &c : {Case{"the user in the call's window", true, true},
                          Case{"the user in the app's window", false, false}}) {
        SCOPED_TRACE(c.what);
        QMainWindow app;
        auto *page = new QWidget;
        auto *search = new QPushButton(QStringLiteral("Search"), page);
        auto *composer = new QLineEdit(page);
        composer->move(0, 60);
        markTypingControl(composer);
        app.setCentralWidget(page);
        app.resize(500, 400);
        app.show();
        ASSERT_TRUE(vantery::test::WindowManager::manages({&app}));
        app.activateWindow();
        // The focus is set before the window is known to be active; Qt remembers it and applies it
        // on activation. Starting on the search button makes a later move to the composer visible.
        search->setFocus();
        ASSERT_TRUE(processUntil([&] { return app.isActiveWindow(); }, 5s));

        auto windows = createDesktopCallWindows([](const QString &, bool) { return new QPushButton; });
        CallWindowRequest request;
        request.callId = QStringLiteral("0c0c0c0c-0000-4000-8000-000000000001");
        std::unique_ptr<CallWindow> call = windows->open(request);
        ASSERT_TRUE(call);
        QWidget *shown = nullptr;
        // This runs once per case, so the visibility check passes over a call window of the
        // earlier round if one is still listed.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("call-window") && w->isVisible()) shown = w;
        ASSERT_TRUE(shown);
        if (c.inCall) {
            call->activate();
            ASSERT_TRUE(processUntil([&] { return shown->isActiveWindow(); }, 5s));
        } else {
            // Opening the call's window may have made it the active one, so the app's window is
            // activated again and waited for.
            app.activateWindow();
            ASSERT_TRUE(processUntil([&] { return app.isActiveWindow(); }, 5s));
        }
        call->destroy();
        ASSERT_TRUE(processUntil([&] { return app.isActiveWindow(); }, 5s));
        // Focus changes may still be queued when the window becomes active, so they are handled
        // before the focus is read.
        vantery::test::drainEvents();
        // The cast gives both branches a common type; QLineEdit and QPushButton pointers do not
        // convert to each other.
        EXPECT_EQ(app.focusWidget(), c.composerAfter ? static_cast<QWidget *>(composer) : search);
    }
}

// With VANTERY_SHOT_DIR set, the frame around a window and the call window's leave prompt in
// light and dark for a person to look at.
TEST(CallWindowPictures, TheFrameAndTheLeavePromptInLightAndDark) {
    const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "no VANTERY_SHOT_DIR";
    installDialogChrome();  // as the app's root view does
    for (const bool dark : {false, true}) {
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        // The application's theme outlasts the loop, so the frame's picture further down is taken
        // with the dark theme applied.
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.resize(480, 400);
        window.show();
        // Not awaited here: the task ends only when the prompt is answered, and that happens
        // further down in this same function.
        auto asking = askToLeaveCall(&window);
        QDialog *prompt = nullptr;
        ASSERT_TRUE(processUntil([&] {
            prompt = window.findChild<QDialog *>(QStringLiteral("call-window-leave-prompt"));
            return prompt && prompt->isVisible();
        }, 5s));
        vantery::test::drainEvents();
        prompt->grab().save(dir + (dark ? QStringLiteral("/call_leave_prompt_dark.png") : QStringLiteral("/call_leave_prompt_light.png")));
        // The prompt is rejected before the task is awaited, or the await would have no answer to
        // wait for. Dismissing it counts as not leaving.
        prompt->reject();
        EXPECT_FALSE(vantery::test::await(std::move(asking)));
    }
    QWidget shared;
    shared.resize(300, 200);
    shared.move(60, 60);
    shared.show();
    processUntil([&] { return xPlace(shared.winId()).has_value(); }, 5s);
    auto channel = createDesktopShareBorderChannel();
    vantery::test::await(channel->show(0xFF7318A7, 0xFFFFFFFF, QString::number(shared.winId())));
    processUntil([] { return false; }, 300ms);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // Window 0 is the whole screen, so the picture holds the frame and the window together,
        // which grabbing one widget would not. The 480 x 360 area from the top left takes in the
        // window, which spans about (60, 60) to (360, 260).
        screen->grabWindow(0, 0, 0, 480, 360).save(dir + QStringLiteral("/share_border.png"));
    }
    vantery::test::await(channel->hide());
}

}  // namespace
}  // namespace vantery::calls
