/*
 * Drives the desktop start-up code from the outside: a scripted handler on the app-windows channel
 * plays the runner, and the tests check which main window comes out, what the runner was asked and
 * what was logged. Further tests put window operations on a plain QWidget with a recording
 * listener, then read the start-up overrides through a provider container. The last two cover an
 * updater destroyed in the middle of its start and the length limit on its logged errors. Channel
 * handlers and the log sink outlive a single test, so whatever a test installs has to be removed
 * before the objects it captures go away.
 */
#include <gtest/gtest.h>

#include <QtCore/QVariantMap>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include "tests/support/task_helpers.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/desktop/application/app_windowing.h"
#include "vantery/features/desktop/application/desktop_bootstrap.h"
#include "vantery/features/desktop/application/desktop_shell.h"
#include "vantery/features/desktop/application/desktop_updater.h"
#include "vantery/features/desktop/application/launch_at_login.h"
#include "vantery/features/desktop/application/prepared_main_window.h"
#include "vantery/features/desktop/application/push_bootstrap.h"
#include "vantery/features/desktop/application/shell_window_ops.h"
#include "vantery/features/desktop/domain/desktop_update_error.h"

namespace vantery {
namespace {

const QString kChannel = QStringLiteral("app.vantery/app_windows");

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink writes into this fixture object, so it must not outlive it; TearDown takes it
        // out again. GoogleTest builds a new fixture for each test, so both lists start empty.
        setLogSink([this](const QString &line) { logLines << line; });
    }
    void TearDown() override {
        PlatformChannels::instance().setHandler(kChannel, nullptr);
        setLogSink(nullptr);
    }
    // A runner that answers `launch` with `launch` and attachImplicitView with `attached`.
    void runnerAnswers(QVariantMap launch, bool attached) {
        // The handler runs after this function has returned, hence launch and attached are
        // captured by value. A second call replaces the answers of the first, which the loop over
        // cases relies on.
        PlatformChannels::instance().setHandler(
            kChannel,
            [this, launch, attached](const QString &method, const QVariant &args, ChannelResultCallback reply) {
                runnerCalls << method;
                if (method == QLatin1String("launch")) {
                    reply(ChannelReply::success(launch));
                } else if (method == QLatin1String("attachImplicitView")) {
                    reply(ChannelReply::success(attached));
                } else {
                    // Any method other than the two above must carry viewId 1. A missing id
                    // converts to 0 and counts as wrong too. The mismatch is only noted in
                    // runnerCalls, so a test that cares has to look for it.
                    if (args.toMap().value(QStringLiteral("viewId")).toInt() != 1) {
                        runnerCalls << QStringLiteral("wrong view id");
                    }
                    reply(ChannelReply::success(true));
                }
            });
    }
    QStringList logLines;
    QStringList runnerCalls;
};

// No handler is installed here, so the launch question finds nobody to answer it. The empty log
// shows that this is an ordinary start, not a failure.
TEST_F(DesktopTest, WithoutAnAnswerTheImplicitWindowRunsTheView) {
    auto window = test::await(PreparedMainWindow::prepare());
    EXPECT_FALSE(window->isWindowed());
    EXPECT_FALSE(window->hostsExtraWindows());
    EXPECT_FALSE(window->raiseWindow());
    EXPECT_TRUE(logLines.isEmpty());

    auto *view = new QLabel(QStringLiteral("root"));
    window->run(view);
    EXPECT_EQ(window->window()->centralWidget(), view);
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->window()->windowTitle(), "Vantery");
}

TEST_F(DesktopTest, HeadlessWithoutFactoryAttachesTheImplicitViewAndLogs) {
    struct Case {
        bool attached;
        QStringList expectedLog;
    } cases[] = {
        {true, {"desktop: no windowing in this build: one window"}},
        {false,
         {"desktop: no windowing in this build: one window",
          "desktop: the runner gave no window: StateError(no view)"}},
    };
    for (const Case &c : cases) {
        // Both cases share one fixture. Without the clear, the second case would compare its two
        // expected lines with three: one left from the first case and two of its own.
        logLines.clear();
        runnerAnswers({{"mode", "headless"}, {"startHidden", true}}, c.attached);
        auto window = test::await(PreparedMainWindow::prepare());
        EXPECT_EQ(logLines, c.expectedLog);
        EXPECT_FALSE(window->isWindowed());
        EXPECT_TRUE(window->shell());
        window->run(new QLabel);
        EXPECT_FALSE(window->window()->isVisible()) << "a hidden start stays hidden";
    }
}

TEST_F(DesktopTest, HeadlessWithFactoryMakesTheAppsOwnWindow) {
    // QVariant would convert the text "yes" to true, so this value tells a strict check for a bool
    // from a loose conversion.
    runnerAnswers({{"mode", "headless"}, {"startHidden", "yes"}}, true);  // only exactly true hides
    auto window = test::await(PreparedMainWindow::prepare([] { return std::make_unique<QMainWindow>(); }));
    // Lets pending events run before runnerCalls is examined, so calls made to the runner late are
    // in the list as well.
    test::drainEvents();
    ASSERT_TRUE(window->isWindowed());
    EXPECT_TRUE(window->hostsExtraWindows());
    EXPECT_EQ(window->window()->size(), QSize(1280, 800));
    EXPECT_EQ(window->window()->minimumSize(), QSize(480, 560));
    EXPECT_TRUE(runnerCalls.contains("setTitleBarHidden"));
    EXPECT_TRUE(runnerCalls.contains("autosaveFrame"));
    EXPECT_FALSE(runnerCalls.contains("startHidden"));
    EXPECT_FALSE(runnerCalls.contains("wrong view id"));

    auto raise = window->raiseWindow();
    ASSERT_TRUE(raise);
    raise(1);
    EXPECT_TRUE(window->window()->isVisible());
}

TEST_F(DesktopTest, AFailingFactoryFallsBackToTheImplicitWindow) {
    runnerAnswers({{"mode", "headless"}, {"startHidden", false}}, true);
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void and could not serve as a window factory.
    auto window = test::await(PreparedMainWindow::prepare(
        []() -> std::unique_ptr<QMainWindow> { throw StateError(QStringLiteral("no gl")); }));
    EXPECT_FALSE(window->isWindowed());
    // The whole log is compared: with a factory given, the "no windowing in this build" line must
    // not appear, only the reason the factory failed.
    EXPECT_EQ(logLines, QStringList{"desktop: making the main window failed: StateError(no gl)"});
    EXPECT_TRUE(runnerCalls.contains("attachImplicitView"));
}

// Records what the window operations report.
class RecordingListener : public ShellWindowListener {
public:
    void onWindowShow() override { events << "show"; }
    void onWindowHide() override { events << "hide"; }
    void onWindowMinimize() override { events << "minimize"; }
    void onWindowRestore() override { events << "restore"; }
    bool onWindowCloseRequested() override {
        // Noted before the answer is given, so a close that the listener takes is counted just
        // like one it lets through.
        events << "close";
        return takesClose;
    }
    QStringList events;
    bool takesClose = false;
};

// A listener that takes the close (a tray to hide into) keeps the window; one that does not
// lets the window close as it always did, so the app can still be quit from its window.
TEST_F(DesktopTest, AWindowClosesUnlessItsListenerTakesTheClose) {
    // Declared first and so destroyed last: ops holds a plain pointer to the window.
    QWidget window;
    WidgetWindowOps ops(&window, 0);
    RecordingListener listener;
    ops.init(&listener);
    test::await(ops.show());
    listener.takesClose = true;
    // QWidget::close returns false when the close event is ignored, which is how a taken close
    // shows here.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    listener.takesClose = false;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(listener.events.count("close"), 2);
    // The listener is destroyed before ops and the window, so it is detached first; otherwise a
    // late window event could reach a dead object.
    ops.init(nullptr);
}

TEST_F(DesktopTest, WindowOperationsDriveTheWindowAndReportItsEvents) {
    QWidget window;
    WidgetWindowOps ops(&window, 0);
    RecordingListener listener;
    ops.init(&listener);
    test::await(ops.show());
    EXPECT_TRUE(test::await(ops.isVisible()));
    test::await(ops.minimize());
    test::drainEvents();
    EXPECT_TRUE(test::await(ops.isMinimized()));
    // Showing a minimized window also has to restore it: the "restore" looked for below comes from
    // this call.
    test::await(ops.show());
    test::drainEvents();
    test::await(ops.hide());
    EXPECT_FALSE(test::await(ops.isVisible()));
    // Some platforms also hide and show a window around minimizing; the state changes
    // must come in order whatever else is reported.
    const qsizetype minimized = listener.events.indexOf("minimize");
    // A missing entry gives -1, and indexOf reads a start of -1 as the last item, so the next
    // check would be meaningless without stopping here.
    ASSERT_GE(minimized, 0) << listener.events.join(',').toStdString();
    // With show, minimize, restore, hide the indexes are 1 and 2, which passes. If no restore
    // follows, the search gives -1 and fails.
    EXPECT_GT(listener.events.indexOf("restore", minimized), minimized);
    EXPECT_EQ(listener.events.first(), "show");
    EXPECT_EQ(listener.events.last(), "hide");
    ops.init(nullptr);
}

TEST_F(DesktopTest, BootstrapOverridesTheShellOrLogsWhyNot) {
    EXPECT_TRUE(test::await(PushBootstrap::init()).empty());

    // Without window operations the shell stays the no-op one; the other services still come.
    auto disabled = test::await(DesktopBootstrap::init(nullptr));
    // Missing operations do not make init fail: it still returns overrides that a container can be
    // built from.
    EXPECT_FALSE(ProviderContainer(disabled).read(desktopShellProvider)->isAvailable());
    EXPECT_TRUE(logLines.contains("desktop: window and tray shell disabled: StateError(no window operations)"))
        << logLines.join('\n').toStdString();

    QWidget window;
    auto overrides = test::await(DesktopBootstrap::init(std::make_shared<WidgetWindowOps>(&window, 0)));
    // The shell, the window visibility, launch at login and, with a session bus, the notifier.
    ASSERT_GE(overrides.size(), 3u);
    ProviderContainer container(overrides);
    // Launch at login goes through the executable once the shell runs; without it, nothing offers it.
    EXPECT_TRUE(container.read(launchAtLoginProvider)->isSupported());
    EXPECT_FALSE(ProviderContainer().read(launchAtLoginProvider)->isSupported());
    auto shell = container.read(desktopShellProvider);
    ASSERT_TRUE(dynamic_cast<WindowTrayDesktopShell *>(shell.get()));
    // The window has not been shown yet, so the shell has to start out as hidden.
    EXPECT_TRUE(shell->windowHidden());
    test::await(shell->showWindow());
    EXPECT_TRUE(window.isVisible());
    window.hide();  // hidden from outside: the shell hears it
    EXPECT_TRUE(shell->windowHidden());

    ProviderContainer defaults;
    EXPECT_TRUE(dynamic_cast<NoopDesktopShell *>(defaults.read(desktopShellProvider).get()));
    auto windowing = defaults.read(appWindowingProvider);
    EXPECT_FALSE(windowing->isAvailable());
    // Opening throws instead of quietly doing nothing, so callers need to ask isAvailable first.
    EXPECT_THROW(windowing->open({QStringLiteral("call"), QSize(400, 300), QSize(200, 100)}, {}, {}), UnsupportedError);
}

// The updater goes (the quit lets the container go) while the host answers its start: its start
// ends, and nothing more is asked of the host for it.
TEST(ChannelDesktopUpdater, OneLetGoWhileTheHostAnswersAsksTheHostNothingMore) {
    const QString channel = QString::fromLatin1(ChannelDesktopUpdater::kChannel);
    QStringList calls;
    ChannelResultCallback listening;
    PlatformChannels::instance().setHandler(channel,
                                            [&](const QString &method, const QVariant &, ChannelResultCallback reply) {
                                                calls << method;
                                                if (method == QLatin1String("listen")) {
                                                    // The reply is kept instead of called, which leaves
                                                    // start() waiting halfway until the test chooses to
                                                    // answer.
                                                    listening = std::move(reply);
                                                } else {
                                                    // Other methods are answered at once, so an unwanted
                                                    // further request would complete and show up in
                                                    // calls.
                                                    reply(ChannelReply::success());
                                                }
                                            });
    auto updater = std::make_unique<ChannelDesktopUpdater>(QUrl(QStringLiteral("https://updates.example/appcast.xml")),
                                                           std::chrono::seconds(3600));
    auto starting = updater->start();
    // The updater may go only after the host has been asked. Before that, listening is still empty
    // and calling it below would fail.
    ASSERT_TRUE(test::processUntil([&] { return bool(listening); }));
    updater.reset();
    // The answer arrives when the updater no longer exists, so the rest of start() must finish
    // without touching it.
    listening(ChannelReply::success());
    test::await(std::move(starting));
    // Gives a late request the chance to be recorded; otherwise the comparison below could pass
    // too early.
    test::drainEvents();
    EXPECT_EQ(calls, QStringList{QStringLiteral("listen")});
    // This test has no fixture to clean up for it, and the handler refers to local variables that
    // end with this function.
    PlatformChannels::instance().setHandler(channel, nullptr);
}

// The limit covers the message alone, not the type name before it: 200 letters become 160, which
// with the 20 characters of "DesktopUpdateError: " makes 180. The cut adds no mark, and a shorter
// message passes whole.
TEST(DesktopUpdateError, SafeLogTextKeepsTheFirst160Characters) {
    const QString longMessage = QString(200, QLatin1Char('a'));
    EXPECT_EQ(safeErrorText(std::make_exception_ptr(DesktopUpdateError(longMessage))),
              "DesktopUpdateError: " + QString(160, QLatin1Char('a')));
    EXPECT_EQ(safeErrorText(std::make_exception_ptr(DesktopUpdateError(QStringLiteral("feed down")))),
              "DesktopUpdateError: feed down");
}

}  // namespace
}  // namespace vantery
