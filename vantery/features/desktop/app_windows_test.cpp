/*
 * Exercises the host channel client, the runner client, the window registry and the native
 * windowing, some against scripted replies and fakes, others with real widgets. The fixture
 * installs handlers that play the host, and gathers their calls and the log lines, so a test can
 * check what was sent as well as what was logged. Handlers and log sink are global to the process,
 * so they are reset after each test. Asynchronous work is awaited directly or given the event loop
 * until a condition holds.
 */
#include <gtest/gtest.h>

#include <QtCore/QVariantMap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include "tests/support/task_helpers.h"
#include "vantery/core/channels/method_channel.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/desktop/application/app_windowing.h"
#include "vantery/features/desktop/application/prepared_main_window.h"

namespace vantery {
namespace {

const QString kWindowsChannel = QString::fromLatin1(AppWindowsChannel::kName);
const QString kRunnerChannel = QString::fromLatin1(WindowsRunnerWindows::kName);

class AppWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogSink([this](const QString &line) { logLines << line; });
    }
    // The log sink and the handlers capture the fixture, so they have to be gone before it is
    // destroyed.
    void TearDown() override {
        PlatformChannels::instance().setHandler(kWindowsChannel, nullptr);
        PlatformChannels::instance().setHandler(kRunnerChannel, nullptr);
        setLogSink(nullptr);
    }
    // The host answers every call on `channel` with `answer` and records the calls.
    void hostAnswers(const QString &channel, std::function<ChannelReply(const QString &, const QVariantMap &)> answer) {
        // A later call for the same channel replaces the handler, which lets a test change the
        // host's behaviour halfway. The recorded calls are kept across such a change.
        PlatformChannels::instance().setHandler(
            channel, [this, answer](const QString &method, const QVariant &args, ChannelResultCallback reply) {
                calls << method;
                reply(answer(method, args.toMap()));
            });
    }
    QStringList logLines;
    QStringList calls;
};

TEST_F(AppWindowsTest, TheLaunchReplyIsReadStrictly) {
    // The third and fourth replies hold near misses: capitals in the mode, "true" as text, 1 as a
    // number. Such a field falls back to single or to not hidden without costing the rest of the
    // reply; only the last one, which is not a map at all, gives no launch.
    struct Case {
        QVariant reply;
        std::optional<AppWindowsLaunch> expected;
    } cases[] = {
        {QVariantMap{{"mode", "single"}, {"startHidden", true}}, AppWindowsLaunch{AppWindowsMode::single, true}},
        {QVariantMap{{"mode", "headless"}}, AppWindowsLaunch{AppWindowsMode::headless, false}},
        {QVariantMap{{"mode", "HEADLESS"}, {"startHidden", "true"}}, AppWindowsLaunch{AppWindowsMode::single, false}},
        {QVariantMap{{"mode", "headless"}, {"startHidden", 1}}, AppWindowsLaunch{AppWindowsMode::headless, false}},
        {QVariant(QStringLiteral("headless")), std::nullopt},
    };
    for (const Case &c : cases) {
        hostAnswers(kWindowsChannel, [&c](const QString &, const QVariantMap &) { return ChannelReply::success(c.reply); });
        AppWindowsChannel channel;
        const auto launch = test::await(channel.launch());
        EXPECT_EQ(launch, c.expected) << c.reply.toString().toStdString();
    }
    EXPECT_EQ(AppWindowsLaunch({AppWindowsMode::headless, true}).toString(),
              "AppWindowsLaunch(headless, startHidden: true)");
}

TEST_F(AppWindowsTest, WithoutAHostEveryCallGivesNoValueButOtherErrorsReachTheCaller) {
    AppWindowsChannel channel;
    // No handler is installed yet, so each call meets a missing plugin. EXPECT_FALSE takes an
    // empty optional and a plain false alike.
    EXPECT_FALSE(test::await(channel.launch()));
    EXPECT_FALSE(test::await(channel.attachImplicitView()));
    EXPECT_FALSE(test::await(channel.show(1)));
    EXPECT_FALSE(test::await(channel.hide(1)));
    EXPECT_FALSE(test::await(channel.state(1)));
    EXPECT_FALSE(test::await(channel.startDragging(1)));
    // These two give no value to check; it is enough that awaiting them does not throw.
    test::await(channel.setBadge(QStringLiteral("3")));
    test::await(channel.terminate());

    // A handler that answers with an error differs from having no handler: the exception is passed
    // on instead of turning into an empty result.
    hostAnswers(kWindowsChannel, [](const QString &, const QVariantMap &) {
        return ChannelReply::error(QStringLiteral("bad_args"), QStringLiteral("expected viewId"));
    });
    EXPECT_THROW(test::await(channel.show(1)), PlatformException);
    EXPECT_THROW(test::await(channel.state(1)), PlatformException);
}

TEST_F(AppWindowsTest, CallsCarryTheirArgumentsAndRepliesAreReadExactly) {
    QList<QVariantMap> args;
    hostAnswers(kWindowsChannel, [&args](const QString &method, const QVariantMap &a) {
        args << a;
        // View 2 gets the bool true and any other view the integer 1, so the two state() checks
        // below differ only in the type of the reply.
        if (method == QLatin1String("state")) {
            return ChannelReply::success(QVariantMap{{"visible", a.value("viewId").toLongLong() == 2 ? QVariant(true)
                                                                                                       : QVariant(1)}});
        }
        // Only "show" is answered with a real bool; "hide" gets the integer 1.
        return ChannelReply::success(method == QLatin1String("show") ? QVariant(true) : QVariant(1));
    });
    AppWindowsChannel channel;
    EXPECT_TRUE(test::await(channel.show(2)));
    EXPECT_EQ(args.last(), (QVariantMap{{"viewId", qint64(2)}, {"activate", true}}));
    EXPECT_FALSE(test::await(channel.hide(2)));  // 1 is not true
    EXPECT_TRUE(test::await(channel.state(2))->visible);
    EXPECT_FALSE(test::await(channel.state(3))->visible);
    test::await(channel.autosaveFrame(1));
    EXPECT_EQ(args.last(), (QVariantMap{{"viewId", qint64(1)},
                                        {"name", "Vantery main window"},
                                        {"width", 1280.0},
                                        {"height", 800.0}}));
    test::await(channel.setBadge(std::nullopt));
    // Both checks are needed: value() gives an invalid QVariant for a missing key too, so only
    // contains() proves that the label was sent as an explicit null.
    EXPECT_FALSE(args.last().value("label").isValid());
    EXPECT_TRUE(args.last().contains("label"));
}

TEST_F(AppWindowsTest, WindowEventsReachTheObserverOfTheirViewOnly) {
    hostAnswers(kWindowsChannel, [](const QString &, const QVariantMap &) { return ChannelReply::success(true); });
    AppWindowsChannel channel;
    QStringList heard;
    // The next observe() for view 3 replaces this observer, so "first" must not turn up in what
    // was heard.
    test::await(channel.observe(3, [&](AppWindowEvent e) { heard << "first " + appWindowEventName(e); }));
    test::await(channel.observe(3, [&](AppWindowEvent e) { heard << "3 " + appWindowEventName(e); }));
    test::await(channel.observe(4, [&](AppWindowEvent e) { heard << "4 " + appWindowEventName(e); }));
    int reopened = 0;
    channel.setOnReopen([&] { ++reopened; });

    auto &channels = PlatformChannels::instance();
    // Only the first and the fifth entry should be heard. One id is an int and the other a qint64,
    // as the host may send either integer type.
    const QVariant sent[] = {
        QVariantMap{{"viewId", 3}, {"event", "enterFullScreen"}},
        QVariantMap{{"viewId", "3"}, {"event", "blur"}},        // a text id
        QVariantMap{{"viewId", 3}, {"event", "zoom"}},          // not an event
        QVariantMap{{"viewId", 5}, {"event", "focus"}},         // nobody observes 5
        QVariantMap{{"viewId", qint64(4)}, {"event", "minimize"}},
        QVariant(QStringLiteral("focus")),                       // not a map
    };
    int answered = 0;
    for (const QVariant &args : sent) {
        // Dropped events are answered like the delivered ones, with a success that carries no
        // value, so the host cannot tell them apart.
        channels.invokeApp(kWindowsChannel, QStringLiteral("onWindowEvent"), args, [&](ChannelReply r) {
            EXPECT_TRUE(r.ok());
            EXPECT_FALSE(r.result.isValid());
            ++answered;
        });
    }
    channels.invokeApp(kWindowsChannel, QStringLiteral("reopen"), {}, [&](ChannelReply) { ++answered; });
    // Six window events and one reopen make seven replies.
    ASSERT_TRUE(test::processUntil([&] { return answered == 7; }));
    EXPECT_EQ(heard, (QStringList{"3 enterFullScreen", "4 minimize"}));
    EXPECT_EQ(reopened, 1);
}

TEST_F(AppWindowsTest, TheRunnerClientFallsSilentWithoutAHandlerAndLogsOtherErrors) {
    WindowsRunnerWindows runner;
    // With no handler on the runner channel, this first call turns the client off.
    test::await(runner.raise(7));
    EXPECT_TRUE(runner.isOff());
    hostAnswers(kRunnerChannel, [](const QString &, const QVariantMap &) { return ChannelReply::success(); });
    test::await(runner.setMinimumSize(7, QSize(480, 400)));
    EXPECT_TRUE(calls.isEmpty()) << "no call once the host had no handler";

    // Being off belongs to the client object, so a new one tries the host again.
    WindowsRunnerWindows other;
    QVariantMap args;
    hostAnswers(kRunnerChannel, [&args](const QString &method, const QVariantMap &a) {
        args = a;
        return method == QLatin1String("raise") ? ChannelReply::error(QStringLiteral("gone")) : ChannelReply::success();
    });
    test::await(other.setMinimumSize(7, QSize(480, 400)));
    EXPECT_EQ(args, (QVariantMap{{"viewId", qint64(7)}, {"width", 480}, {"height", 400}}));
    // An error reply is logged instead of thrown, and unlike a missing handler it leaves the
    // client on.
    EXPECT_NO_THROW(test::await(other.raise(7)));
    EXPECT_FALSE(other.isOff());
    // Exactly one line also proves that the first client's missing handler was not logged.
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].startsWith("windows: runner raise failed")) << logLines[0].toStdString();
}

// A windowing service of the test's own: handles it can minimise, break and destroy.
class FakeWindowHandle final : public AppWindowHandle {
public:
    FakeWindowHandle(qint64 id, std::function<void()> onClose, std::function<void()> onDestroyed)
        : id(id), onClose(std::move(onClose)), onDestroyed(std::move(onDestroyed)) {}
    qint64 viewId() const override { return id; }
    QCoro::Task<void> activate() override { co_return; }
    void setTitle(const QString &t) override { title = t; }
    // Follows the native handle, where a destroyed window counts as minimised.
    bool isMinimized() const override { return destroyed || minimized; }
    bool isDestroyed() const override { return destroyed; }
    void destroy() override {
        // Thrown before anything changes: the window stays undestroyed and onDestroyed is not
        // called, so the registry has to forget it without that callback.
        if (failDestroy) throw StateError(QStringLiteral("stuck"));
        destroyed = true;
        if (onDestroyed) onDestroyed();
    }
    int addListener(Listener l) override {
        // Tokens start at 1, so 0 belongs to no listener.
        listeners[++next] = std::move(l);
        return next;
    }
    void removeListener(int token) override { listeners.erase(token); }
    void mount(QWidget *element) override { mounted = element; }
    // Tells the listeners even if the value stays the same. The loop runs over the live map, so a
    // listener must not add or remove listeners from here.
    void setMinimized(bool m) {
        minimized = m;
        for (auto &[t, l] : listeners) l();
    }
    qint64 id;
    std::function<void()> onClose, onDestroyed;
    QString title;
    bool minimized = false, destroyed = false, failDestroy = false;
    std::map<int, Listener> listeners;
    int next = 0;
    // Only remembered, not owned or reparented, unlike in a native window.
    QWidget *mounted = nullptr;
};

// Opens fakes instead of widgets and keeps each one, in order of opening, so that a test can play
// the user or the toolkit on it through the index.
class FakeWindowingService final : public AppWindowing {
public:
    bool isAvailable() const override { return true; }
    std::shared_ptr<AppWindowHandle> open(const AppWindowSpec &spec, std::function<void()> onClose,
                                          std::function<void()> onDestroyed) override {
        // The title "broken" is the tests' switch for an opening that fails.
        if (spec.title == QLatin1String("broken")) throw StateError(QStringLiteral("no controller"));
        // The counter is raised first, so with its start at 10 the first window has view id 11.
        auto h = std::make_shared<FakeWindowHandle>(++nextId, std::move(onClose), std::move(onDestroyed));
        handles.push_back(h);
        return h;
    }
    QWidget *anchor(QWidget *root, const std::vector<AppWindowContent> &contents) override {
        for (const auto &c : contents) c.window->mount(c.element);
        return root;
    }
    // Shared with the registry, so a window can still be examined after the registry has forgotten
    // it.
    std::vector<std::shared_ptr<FakeWindowHandle>> handles;
    qint64 nextId = 10;
};

// The main window's answer, set by hand. Changing the field emits no signal, so a test has to ask
// again to see the effect.
class FakeMainVisibility final : public WindowVisibility {
public:
    std::optional<bool> isWindowShown() const override { return shown; }
    std::optional<bool> shown;
};

// Opened at 960 by 640 with a minimum of 480 by 400; the native test finds both sizes on the
// widget.
const AppWindowSpec kCallWindowSpec{QStringLiteral("Call"), QSize(960, 640), QSize(480, 400)};

TEST_F(AppWindowsTest, WithoutWindowingThereIsNoWindowAndNothingIsLogged) {
    DesktopAppWindows windows(std::make_shared<NoAppWindowing>());
    int notified = 0;
    QObject::connect(&windows, &AppWindows::windowsChanged, [&] { ++notified; });
    EXPECT_FALSE(windows.isAvailable());
    // Having no windowing is an ordinary answer: null, without the log line that a failed opening
    // leaves.
    EXPECT_EQ(windows.open(kCallWindowSpec, {}), nullptr);
    QLabel root;
    EXPECT_EQ(windows.anchor(&root, {}), &root);
    EXPECT_TRUE(logLines.isEmpty());
    EXPECT_EQ(notified, 0);
    // Empty, not kNoWindowFocused, as no focus change has been reported yet.
    EXPECT_FALSE(windows.focusedViewId());
}

TEST_F(AppWindowsTest, TheRegistryKeepsItsWindowsAndWhichViewHasTheFocus) {
    auto service = std::make_shared<FakeWindowingService>();
    DesktopAppWindows windows(service);
    int notified = 0;
    QObject::connect(&windows, &AppWindows::windowsChanged, [&] { ++notified; });

    // The service throws here; the registry turns that into null and one log line and emits no
    // change. The count of 2 further down therefore comes from a and b alone.
    EXPECT_EQ(windows.open({QStringLiteral("broken"), {}, {}}, {}), nullptr);
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].startsWith("windows: opening a window failed")) << logLines[0].toStdString();

    int closeAsked = 0;
    const auto a = windows.open(kCallWindowSpec, [&] { ++closeAsked; });
    const auto b = windows.open(kCallWindowSpec, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(windows.windowFor(a->viewId()), a);
    // "No view" can be passed straight in and finds no window, the same as the unknown id 99.
    EXPECT_EQ(windows.windowFor(std::nullopt), nullptr);
    EXPECT_EQ(windows.windowFor(99), nullptr);
    // Plays the user's click on the close button: the opener is asked, and nothing is closed yet.
    service->handles[0]->onClose();
    EXPECT_EQ(closeAsked, 1);
    EXPECT_EQ(windows.windows().size(), 2u) << "a close request leaves the window to its opener";

    // A, then B, then A's loss reported late: B keeps the focus.
    windows.didChangeViewFocus(a->viewId(), true);
    windows.didChangeViewFocus(b->viewId(), true);
    windows.didChangeViewFocus(a->viewId(), false);
    EXPECT_EQ(windows.focusedViewId(), b->viewId());
    const int before = notified;
    windows.didChangeViewFocus(b->viewId(), true);
    EXPECT_EQ(notified, before) << "no change, no notice";

    // Forgetting the focused window leaves "no view", not "unknown".
    service->handles[1]->destroy();
    EXPECT_EQ(windows.focusedViewId(), AppWindows::kNoWindowFocused);
    EXPECT_EQ(windows.windows().size(), 1u);
    // Forgetting a window also removes the registry's listener from it.
    EXPECT_TRUE(service->handles[1]->listeners.empty());

    // A change of the window reaches the registry's listeners.
    const int beforeMinimise = notified;
    service->handles[0]->setMinimized(true);
    EXPECT_EQ(notified, beforeMinimise + 1);
}

TEST_F(AppWindowsTest, AMinimisedExtraWindowLeavesVisibilityToTheMainWindow) {
    auto service = std::make_shared<FakeWindowingService>();
    DesktopAppWindows windows(service);
    FakeMainVisibility main;
    // Combines the main window's visibility with that of the extra windows; the second one has no
    // main window to ask.
    AnyWindowVisibility any(&main, &windows);
    AnyWindowVisibility noMain(nullptr, &windows);
    const auto w = windows.open(kCallWindowSpec, {});
    main.shown = false;
    EXPECT_TRUE(windows.anyShown());
    // The main window is hidden, but one extra window on show is enough.
    EXPECT_EQ(any.isWindowShown(), true);

    int told = 0;
    QObject::connect(&any, &WindowVisibility::visibilityChanged, [&] { ++told; });
    service->handles[0]->setMinimized(true);
    // The change goes from the handle to the registry's windowsChanged and from there to
    // visibilityChanged, once for one change.
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(windows.anyShown());
    EXPECT_EQ(any.isWindowShown(), false);
    // With the extra window minimised the main window decides. Where there is no main window to
    // ask, or its state is not known, the answer is shown.
    EXPECT_EQ(noMain.isWindowShown(), true);
    main.shown = std::nullopt;
    EXPECT_EQ(any.isWindowShown(), true);
}

TEST_F(AppWindowsTest, ClosingAllClosesEachAndAFailedDestroyIsForgottenAnyway) {
    auto service = std::make_shared<FakeWindowingService>();
    DesktopAppWindows windows(service);
    for (int i = 0; i < 3; ++i) windows.open(kCallWindowSpec, {});
    // The middle window fails, so the loop has to get past the exception to reach the third.
    service->handles[1]->failDestroy = true;
    windows.closeAll();
    EXPECT_TRUE(windows.windows().empty());
    EXPECT_TRUE(service->handles[0]->destroyed);
    EXPECT_FALSE(service->handles[1]->destroyed);
    EXPECT_TRUE(service->handles[2]->destroyed);
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].startsWith("windows: closing a window failed")) << logLines[0].toStdString();

    // Disposing lets go of the windows without closing them.
    const auto kept = windows.open(kCallWindowSpec, {});
    windows.dispose();
    EXPECT_TRUE(windows.windows().empty());
    // Index 3 is the fourth window, opened after the three that were closed above.
    EXPECT_FALSE(service->handles[3]->destroyed);
    EXPECT_TRUE(service->handles[3]->listeners.empty());
    // A disposed registry opens nothing, although its service is still available.
    EXPECT_EQ(windows.open(kCallWindowSpec, {}), nullptr);
}

TEST_F(AppWindowsTest, NativeWindowsAreTopLevelWidgetsWithAViewIdOfTheirOwn) {
    QStringList raised;
    // There is no runner, so the minimum size is set on the widget itself. The raise function
    // takes over activation completely: it notes the id and shows the widget, which activate()
    // then leaves alone.
    NativeAppWindowing windowing(nullptr, [&](qint64 id) -> QCoro::Task<void> {
        raised << QString::number(id);
        if (QWidget *w = appWindowWithViewId(id)) w->show();
        co_return;
    }, true);
    // The windowing lives on the stack, hence a deleter that does nothing. It is declared before
    // the registry and so outlives it.
    auto service = std::shared_ptr<AppWindowing>(&windowing, [](AppWindowing *) {});
    DesktopAppWindows windows(service);
    int closeAsked = 0;
    const auto call = windows.open(kCallWindowSpec, [&] { ++closeAsked; });
    ASSERT_TRUE(call);
    QWidget *widget = appWindowWithViewId(call->viewId());
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->windowTitle(), "Call");
    EXPECT_EQ(widget->size(), QSize(960, 640));
    EXPECT_EQ(widget->minimumSize(), QSize(480, 400));

    auto *content = new QLabel(QStringLiteral("in the call"));
    // The root may be null, as native windowing only passes it through. The label is given to the
    // window's layout, which makes the window its parent.
    windows.anchor(nullptr, {AppWindowContent{call, content}});
    EXPECT_EQ(content->window(), widget);
    EXPECT_EQ(AppWindowScope::viewIdOf(content), call->viewId());
    QMainWindow main;
    main.setProperty(kWindowViewIdProperty, 1);
    auto *inMain = new QLabel(&main);
    // The main window carries a view id but not the mark of an extra window, so a widget inside it
    // has no scope.
    EXPECT_EQ(AppWindowScope::viewIdOf(inMain), std::nullopt);
    EXPECT_EQ(AppWindowScope::viewIdOf(nullptr), std::nullopt);

    test::await(call->activate());
    EXPECT_EQ(raised, QStringList{QString::number(call->viewId())});
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(windows.anyShown());
    call->setTitle(QStringLiteral("Standup – Call"));
    EXPECT_EQ(widget->windowTitle(), "Standup – Call");
    // A caller's name cannot turn the title the desktop draws around, nor break it over lines.
    call->setTitle(QStringLiteral("\u2068Ben\u202Egnp.exe\nx\u2069 – Call"));
    // The isolates U+2068 and U+2069 and the override U+202E are gone, and the line break has
    // become a space.
    EXPECT_EQ(widget->windowTitle(), "Bengnp.exe x – Call");

    // The user's close (here the host's click on the close button) asks the opener; the window
    // stays until the opener closes it.
    widget->setProperty("vanteryUserClose", true);
    widget->close();
    EXPECT_EQ(closeAsked, 1);
    EXPECT_FALSE(call->isDestroyed());
    EXPECT_TRUE(widget->isVisible());

    // Qt's quit closing the window hands over to the app's quit.
    int quits = 0;
    NativeAppWindowing::setQuitForExtraWindows([&] { ++quits; });
    widget->close();
    // The quit is started from the event loop and not inside close(), so events have to be
    // processed before it can be counted.
    ASSERT_TRUE(test::processUntil([&] { return quits == 1; }));
    EXPECT_EQ(closeAsked, 1);
    EXPECT_TRUE(widget->isVisible());
    NativeAppWindowing::setQuitForExtraWindows({});
    // Without the app's quit, such a close goes through and holds no exit up.
    widget->close();
    EXPECT_EQ(closeAsked, 1);
    EXPECT_FALSE(widget->isVisible());

    // Turns null when the widget is really deleted, which a closed or hidden widget would not
    // show.
    QPointer<QWidget> gone = widget;
    windows.close(call);
    EXPECT_TRUE(call->isDestroyed());
    EXPECT_TRUE(call->isMinimized());
    EXPECT_TRUE(windows.windows().empty());
    // Carries out the deferred deletion now instead of waiting for the event loop to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    call->setTitle(QStringLiteral("late"));  // harmless once destroyed
    EXPECT_EQ(appWindowWithViewId(call->viewId()), nullptr);

    NativeAppWindowing off(nullptr, {}, false);
    EXPECT_FALSE(off.isAvailable());
    // The service itself throws when it is disabled; the registry avoids this by asking
    // isAvailable() first.
    EXPECT_THROW(off.open(kCallWindowSpec, {}, {}), UnsupportedError);
}

TEST_F(AppWindowsTest, TheFocusFollowsTheToolkitsFocusWindow) {
    NativeAppWindowing windowing(nullptr, {}, true);
    DesktopAppWindows windows(std::shared_ptr<AppWindowing>(&windowing, [](AppWindowing *) {}));
    QMainWindow main;
    // Extra windows get ids above 100, so 1 cannot be mistaken for one of them.
    main.setProperty(kWindowViewIdProperty, 1);
    const auto a = windows.open(kCallWindowSpec, {});
    const auto b = windows.open(kCallWindowSpec, {});
    // activateWindow() is only a request, which the window system may turn down, so the active
    // window is set explicitly as well.
    auto focus = [](QWidget *w) {
        w->show();
        w->activateWindow();
        QApplication::setActiveWindow(w);
    };
    // The registry connects to the toolkit's focus signal at the first open(), so both windows are
    // opened before the focus moves.
    focus(appWindowWithViewId(a->viewId()));
    ASSERT_TRUE(test::processUntil([&] { return windows.focusedViewId() == a->viewId(); }));
    focus(appWindowWithViewId(b->viewId()));
    ASSERT_TRUE(test::processUntil([&] { return windows.focusedViewId() == b->viewId(); }));
    focus(&main);
    ASSERT_TRUE(test::processUntil([&] { return windows.focusedViewId() == 1; }));
    // Disposing the registry would leave the widgets open, and they have no parent to delete them,
    // so they are closed here.
    windows.closeAll();
}

TEST_F(AppWindowsTest, TheOverrideGivesTheAppARegistryOverTheWindowingService) {
    auto service = std::make_shared<FakeWindowingService>();
    // The registry's override watches the windowing provider, so both overrides go into the same
    // container.
    ProviderContainer container({appWindowingProvider.overrideWithValue(std::shared_ptr<AppWindowing>(service)),
                                 desktopAppWindowsOverride()});
    // The cast succeeds only if the override has put the desktop registry in place of the
    // provider's default.
    auto windows = std::dynamic_pointer_cast<DesktopAppWindows>(container.read(appWindowsProvider));
    ASSERT_TRUE(windows);
    EXPECT_TRUE(windows->isAvailable());
    const auto w = windows->open(kCallWindowSpec, {});
    // The app's focus follows the extra window: the main window is hidden, the call is shown.
    auto focus = container.read(appFocusProvider);
    EXPECT_TRUE(focus->isVisible());
    ASSERT_EQ(windows->openWindows().size(), 1u);
    EXPECT_EQ(windows->openWindows()[0].viewId, w->viewId());
}

TEST_F(AppWindowsTest, TheMainWindowCarriesItsViewIdAndRaisesExtraWindowsByTheirs) {
    // The launch reply asks for headless mode, and every other call is answered with true, so
    // preparing the main window meets no refusal.
    hostAnswers(kWindowsChannel, [](const QString &method, const QVariantMap &) {
        if (method == QLatin1String("launch")) return ChannelReply::success(QVariantMap{{"mode", "headless"}});
        return ChannelReply::success(true);
    });
    auto prepared = test::await(PreparedMainWindow::prepare([] { return std::make_unique<QMainWindow>(); }));
    ASSERT_TRUE(prepared->isWindowed());
    ASSERT_TRUE(prepared->channel());
    EXPECT_EQ(prepared->window()->property(kWindowViewIdProperty).toLongLong(), 1);
    EXPECT_EQ(appWindowWithViewId(1), prepared->window());

    // Given neither a runner nor a raise function: the window can only be shown below through the
    // prepared window's own function, which has to find it by view id.
    NativeAppWindowing windowing(nullptr, {}, true);
    const auto extra = windowing.open(kCallWindowSpec, {}, {});
    QWidget *widget = appWindowWithViewId(extra->viewId());
    ASSERT_TRUE(widget);
    EXPECT_FALSE(widget->isVisible());
    prepared->raiseWindow()(int(extra->viewId()));
    EXPECT_TRUE(widget->isVisible());
    // No registry holds this window, so the test destroys it itself.
    extra->destroy();
}

}  // namespace
}  // namespace vantery
