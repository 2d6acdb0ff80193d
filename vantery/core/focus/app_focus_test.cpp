/*
 * Drives the focus classes and the user's presence by hand, with sources and a clock that change
 * only when a test says so. The focus tests set lifecycle state, window visibility and focused
 * view, then compare all three answers at once or count the notifications. One test goes through
 * the provider container to see that an overridden visibility reaches both focus objects. The
 * presence tests move their own clock and idle time around the two-minute threshold and count how
 * often a return is told.
 */
#include "vantery/core/focus/app_focus.h"

#include <gtest/gtest.h>

#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/focus/user_presence.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

// Writing `shown` directly changes the answer silently; set() also sends the signal that makes
// listeners run.
class FakeVisibility : public WindowVisibility {
public:
    std::optional<bool> shown;
    std::optional<bool> isWindowShown() const override { return shown; }
    void set(std::optional<bool> s) {
        shown = s;
        Q_EMIT visibilityChanged();
    }
};

struct Answers {
    bool focused, visible, looking;
    bool operator==(const Answers &) const = default;
};

Answers answersOf(const AppFocus &f) { return {f.isFocused(), f.isVisible(), f.isLooking()}; }

// The main window's visibility, the extra windows and the lifecycle, driven by hand.
struct Rig {
    explicit Rig(std::optional<bool> mainShown) { main.shown = mainShown; }
    // The order of the members matters: `any` and `focus` take pointers to those above them, so
    // they are built after and destroyed before them. The structured bindings in the tests follow
    // the same order.
    FakeVisibility main;
    AppWindowRegistry windows;
    AnyWindowVisibility any{&main, &windows};
    ManualAppLifecycleSource lifecycle;
    LifecycleAppFocus focus{&any, &lifecycle};
};

TEST(LifecycleAppFocus, AnswersByStateAndVisibility) {
    struct Case {
        std::optional<AppLifecycleState> state;
        std::optional<bool> shown;
        Answers expected;
    };
    using S = AppLifecycleState;
    const Case cases[] = {
        {std::nullopt, true, {false, true, true}},         {S::resumed, true, {true, true, true}},
        {S::inactive, true, {false, true, false}},         {S::hidden, true, {false, false, false}},
        {S::paused, true, {false, false, false}},          {S::detached, true, {false, false, false}},
        {std::nullopt, std::nullopt, {false, true, true}},
    };
    for (const Case &c : cases) {
        Rig rig(c.shown);
        // Without a state the source is left untouched, which is the only way to test "nothing
        // reported yet".
        if (c.state) rig.lifecycle.set(*c.state);
        EXPECT_EQ(answersOf(rig.focus), c.expected) << int(c.state.value_or(S(-1)));
    }
    // Hidden to the tray: nothing is true in any state.
    for (const auto state : {S::resumed, S::inactive, S::hidden, S::paused, S::detached}) {
        // A new rig for each state, so none carries over from the one before.
        Rig rig(false);
        rig.lifecycle.set(state);
        EXPECT_EQ(answersOf(rig.focus), (Answers{false, false, false}));
    }
}

TEST(LifecycleAppFocus, AShownPopOutCountsWhileTheMainWindowIsHidden) {
    Rig rig(false);
    rig.lifecycle.set(AppLifecycleState::resumed);
    int notified = 0;
    rig.focus.addListener([&] { ++notified; });
    // The second value is the minimized flag. Window 7 is open and not minimized, so the app
    // counts as shown although its main window is hidden, and the listener runs exactly once.
    rig.windows.setWindows({{7, false}});
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(rig.focus.isFocused());
    rig.windows.setWindows({{7, true}});
    // Window 7 is still in the list but minimized, and the main window is still hidden, so nothing
    // is shown.
    EXPECT_FALSE(rig.focus.isVisible());
}

TEST(WindowAppFocus, MainWindowBesideAPopOut) {
    Rig rig(true);
    // Names the rig's members by reference, in the order of declaration; `app` is its `focus`.
    auto &[main, windows, any, lifecycle, app] = rig;
    WindowAppFocus mainFocus(&app, &windows, &main, std::nullopt);
    // Window 7 is not in the list yet. Until it is, this object also gives the app's answers.
    WindowAppFocus popOut(&app, &windows, &main, 7);
    lifecycle.set(AppLifecycleState::resumed);
    // No extra window: the app's answers.
    EXPECT_EQ(answersOf(mainFocus), answersOf(app));

    windows.setWindows({{7, false}});
    windows.setFocusedViewId(7);
    // The main window loses only the focus to window 7. It is still shown and the app is resumed,
    // so it stays visible and looked at.
    EXPECT_EQ(answersOf(mainFocus), (Answers{false, true, true}));
    EXPECT_EQ(answersOf(popOut), (Answers{true, true, true}));
    windows.setFocusedViewId(AppWindows::kNoWindowFocused);
    // kNoWindowFocused is a report that no window has focus, unlike a missing report, which would
    // count as focused.
    EXPECT_FALSE(mainFocus.isFocused());
    EXPECT_FALSE(popOut.isFocused());
    windows.setFocusedViewId(1);  // some view that is not an extra window: the main one
    EXPECT_TRUE(mainFocus.isFocused());
    windows.setWindows({{7, true}});
    // The minimized flag alone turns all three answers off, though the app is still resumed.
    EXPECT_EQ(answersOf(popOut), (Answers{false, false, false}));
}

TEST(AppFocus, ListenersMayRemoveThemselvesAndThrow) {
    Rig rig(true);
    auto &[main, windows, any, lifecycle, focus] = rig;
    std::vector<QString> reported;
    // The hook is global to the process, so the one in place is kept and put back below.
    const FrameworkErrorHook previous = frameworkErrorHook();
    setFrameworkErrorHook([&](const FrameworkErrorDetails &d) { reported.push_back(d.library); });
    int first = 0, third = 0;
    int token = 0;
    // The lambda captures `token` by reference because the value is assigned only after the lambda
    // is built; a copy would hold 0 and remove nothing.
    token = focus.addListener([&] {
        ++first;
        focus.removeListener(token);
    });
    focus.addListener([] { throw std::runtime_error("listener failed"); });
    focus.addListener([&] { ++third; });
    // Two state changes make two rounds. The first listener removes itself in round one and counts
    // 1, the second throws in both, and the third still runs after it and counts 2.
    lifecycle.set(AppLifecycleState::resumed);
    lifecycle.set(AppLifecycleState::inactive);
    // Put back before the test ends, since the hook set above writes into the local `reported`.
    setFrameworkErrorHook(previous);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(third, 2);
    EXPECT_EQ(reported, (std::vector<QString>{QStringLiteral("app_focus"), QStringLiteral("app_focus")}));
}

TEST(FocusProviders, WindowFocusFollowsTheOverriddenShell) {
    auto main = std::make_shared<FakeVisibility>();
    main->shown = true;
    ProviderContainer container({windowVisibilityProvider.overrideWithValue(main)});
    const auto app = container.read(appFocusProvider);
    const auto window = container.read(windowFocusProvider(windowFocusKey(std::nullopt)));
    ASSERT_TRUE(app && window);
    // No lifecycle state has been set here, and an unknown state counts as looking but not as
    // focused.
    EXPECT_FALSE(window->isFocused());
    EXPECT_TRUE(window->isLooking());
    int calls = 0;
    window->addListener([&] { ++calls; });
    main->set(false);
    // At least one call, not exactly one: the change can reach the window both directly and
    // through the app's focus.
    EXPECT_GE(calls, 1);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// The lambdas capture `this`, so a rig must stay where it was built. `watch` comes last and is
// destroyed first, while the presence and the counter it uses still exist.
struct PresenceRig {
    std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
    std::optional<std::chrono::milliseconds> idle;
    int returns = 0;
    UserPresence presence{[this] { return at; }};
    // The deleter does nothing because `presence` is a member of the rig and is not the pointer's
    // to delete.
    PresenceWatch watch{std::shared_ptr<UserPresence>(&presence, [](UserPresence *) {}), [this] { ++returns; }};
};

// Away after the threshold without input in the app and without input the system saw; back,
// and told once, at the first sign of someone.
TEST(UserPresence, CountsInputInTheAppAndOnTheComputerWithinTheThreshold) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    {
        PresenceRig r;
        EXPECT_TRUE(r.presence.isPresent());  // nothing can tell yet
        r.presence.setSystemIdle([&r] { return r.idle; });
        EXPECT_FALSE(r.presence.isPresent());  // the system's idle time unreadable, no input
    }
    struct Case {
        std::optional<seconds> inputAgo;
        std::optional<milliseconds> systemIdle;
        bool present;
    };
    // The threshold is 120 s and still counts as present at exactly that: 120 s passes and 121 s
    // does not, 120,000 ms passes and 120,001 ms does not. One recent sign is enough, so input 300
    // s ago with a system idle time of 120,000 ms is present.
    const Case cases[] = {
        {seconds(0), std::nullopt, true},
        {seconds(120), std::nullopt, true},
        {seconds(121), std::nullopt, false},
        {seconds(300), milliseconds(120'000), true},
        {seconds(300), milliseconds(120'001), false},
        {std::nullopt, milliseconds(5'000), true},
        {std::nullopt, milliseconds(300'000), false},
    };
    for (const Case &c : cases) {
        PresenceRig r;
        r.presence.setSystemIdle([&r] { return r.idle; });
        // Without a value there was never any input in the app, so the system's idle time decides
        // alone.
        if (c.inputAgo) {
            r.presence.input();
            // The clock moves on after the input, which makes the input that old.
            r.at += *c.inputAgo;
        }
        r.idle = c.systemIdle;
        EXPECT_EQ(r.presence.isPresent(), c.present)
            << (c.inputAgo ? c.inputAgo->count() : -1) << " " << (c.systemIdle ? c.systemIdle->count() : -1);
    }

    PresenceRig r;
    r.presence.setSystemIdle([&r] { return r.idle; });
    r.presence.input();
    // The very first input counts as a return, because nobody had been seen before it.
    EXPECT_EQ(r.returns, 1);
    r.presence.input();
    EXPECT_EQ(r.returns, 1);  // still there: not a return
    // 600 s is past the threshold. No poll runs in between, so the input itself has to notice the
    // absence before it.
    r.at += seconds(600);
    r.presence.input();
    EXPECT_EQ(r.returns, 2);
    // Away again, seen by the poll; the pointer moves elsewhere on the computer: back.
    r.at += seconds(600);
    // Both signs are now 600 s old, so this poll finds the user away, which is not told as a
    // return.
    r.idle = milliseconds(600'000);
    r.presence.poll();
    EXPECT_EQ(r.returns, 2);
    r.idle = milliseconds(100);
    r.presence.poll();
    // The first poll sees the idle time drop to 100 ms and tells the return; the second finds the
    // user still there and adds nothing, so the count ends at 3.
    r.presence.poll();
    EXPECT_EQ(r.returns, 3);
}

}  // namespace
}  // namespace vantery
