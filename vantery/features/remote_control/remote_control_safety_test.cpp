/*
 * Checks that an error, an exit request, a sign-out or a termination signal first stops local
 * input and then lets the rest follow in order. In the guard tests the stop-all action and the
 * hooks write to one event list, so a comparison of that list checks the order as well. Their time
 * limits run on a fake clock that moves only when a test advances it, while signals are real and
 * need the event loop to be pumped. Separate tests cover the signal watch, partly through a helper
 * process, and the exception's log text.
 */
#include "vantery/features/remote_control/remote_control_safety.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <csignal>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "tests/support/test_paths.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/remote_control/remote_control_exception.h"
#include "vantery/features/remote_control/termination_signals.h"

namespace vantery {
namespace {

using namespace std::chrono_literals;

// Saves and restores the process-wide hooks and log sink around each test.
class SafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        _framework = frameworkErrorHook();
        _uncaught = uncaughtErrorHook();
        // The guard chains to whatever hooks are current at installation, so each test starts with
        // none and sets the earlier ones itself.
        setFrameworkErrorHook(nullptr);
        setUncaughtErrorHook(nullptr);
        setLogSink([this](const QString &line) { logLines << line; });
    }
    void TearDown() override {
        // Hooks set by a test may capture the fixture, so they must be replaced before it is
        // destroyed. The log sink, which writes to logLines, must go for the same reason.
        setFrameworkErrorHook(_framework);
        setUncaughtErrorHook(_uncaught);
        setLogSink(nullptr);
    }

    // The action captures the fixture, so the guard must not outlive it. The exit limit stays at
    // its default of 500 ms.
    std::unique_ptr<RemoteControlSafety> makeSafety() {
        return std::make_unique<RemoteControlSafety>([this] { events << QStringLiteral("stop"); }, time);
    }

    // Shared by the guard and the test hooks, so limits and hook delays count on the same clock.
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    QStringList events;
    QStringList logLines;

private:
    FrameworkErrorHook _framework;
    UncaughtErrorHook _uncaught;
};

std::exception_ptr someError() { return std::make_exception_ptr(StateError(QStringLiteral("boom"))); }

TEST_F(SafetyTest, UncaughtErrorFirstStopsRemoteControlThenReachesTheEarlierHook) {
    // Must be set before installErrorHooks, which reads the current hook once and keeps that copy
    // to call after stopping.
    setUncaughtErrorHook([this](const std::exception_ptr &, const QString &) {
        events << QStringLiteral("earlier");
        return true;
    });
    setFrameworkErrorHook([this](const FrameworkErrorDetails &) { events << QStringLiteral("earlier framework"); });
    auto safety = makeSafety();
    safety->installErrorHooks();
    safety->installErrorHooks();  // a second call must not chain twice

    // The guard returns the earlier hook's answer, here true, and adds none of its own.
    EXPECT_TRUE(reportUncaughtError(someError(), {}));
    EXPECT_EQ(events, (QStringList{"stop", "earlier"}));

    events.clear();
    reportFrameworkError({QStringLiteral("qt event"), someError(), {}});
    EXPECT_EQ(events, (QStringList{"stop", "earlier framework"}));
}

TEST_F(SafetyTest, WithTheCrashLoggingHooksTheErrorIsLoggedAfterStopping) {
    // Comes before the guard's installation, so that the crash-logging hooks are the earlier ones
    // and run after the stop.
    installCrashLogging();
    auto safety = makeSafety();
    safety->installErrorHooks();
    // Replaces the fixture's sink, so that log lines and the stop land in one list and their order
    // can be compared.
    setLogSink([this](const QString &line) { events << line; });

    EXPECT_TRUE(reportUncaughtError(someError(), {}));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0], "stop");
    EXPECT_TRUE(events[1].startsWith("uncaught: StateError")) << events[1].toStdString();
}

TEST_F(SafetyTest, WithoutEarlierHooksUncaughtIsNotHandledAndFrameworkErrorsStillShow) {
    auto safety = makeSafety();
    safety->installErrorHooks();
    // With nothing to chain to, the guard still stops input but answers false, meaning not
    // handled.
    EXPECT_FALSE(reportUncaughtError(someError(), {}));
    EXPECT_EQ(events, QStringList{"stop"});

    // With no earlier framework hook the guard logs the error itself through logNativeError, so it
    // is not lost.
    reportFrameworkError({QStringLiteral("qt event"), someError(), {}});
    EXPECT_EQ(events, (QStringList{"stop", "stop"}));
    ASSERT_FALSE(logLines.isEmpty());
    EXPECT_TRUE(logLines.last().startsWith("native (qt event): StateError"));
}

TEST_F(SafetyTest, AFailingStopAllIsLoggedAndTheErrorStillPassesOn) {
    RemoteControlSafety safety([] { throw StateError(QStringLiteral("host gone")); }, time);
    bool reached = false;
    setUncaughtErrorHook([&](const std::exception_ptr &, const QString &) { return reached = true; });
    safety.installErrorHooks();
    EXPECT_TRUE(reportUncaughtError(someError(), {}));
    EXPECT_TRUE(reached);
    // The guard's stopAll catches what the action throws and logs it, which is why the earlier
    // hook above was still reached.
    EXPECT_TRUE(logLines.contains("remote control: stopAll failed: StateError(host gone)"));
}

TEST_F(SafetyTest, ExitRequestWaitsForHooksAtMostTheLimit) {
    auto safety = makeSafety();
    safety->addExitHook([this]() -> QCoro::Task<void> {
        events << QStringLiteral("quick hook");
        co_await delayFor(*time, 10ms);
        events << QStringLiteral("quick hook done");
    });
    // With no co_await or co_return this lambda is a plain function, so it throws while being
    // called, before a task exists. The guard's try block has to cover the call as well as the
    // wait.
    safety->addExitHook([]() -> QCoro::Task<void> { throw StateError(QStringLiteral("sync throw")); });
    // Outlasts the limit, so only the timer can open the gate: the count goes from 3 to 2 at the
    // throw, to 1 after 10 ms, and stays there.
    safety->addExitHook([this]() -> QCoro::Task<void> { co_await delayFor(*time, std::chrono::hours(1)); });

    bool answered = false;
    bool mayExit = false;
    auto run = [](RemoteControlSafety *s, bool *answered, bool *mayExit) -> QCoro::Task<void> {
        *mayExit = co_await s->onExitRequested();
        *answered = true;
    };
    // A QCoro task runs at once up to its first suspension, so the stop and the start of every
    // hook have happened when this returns.
    QCoro::Task<void> task = run(safety.get(), &answered, &mayExit);

    EXPECT_EQ(events.first(), "stop");
    EXPECT_TRUE(events.contains("quick hook"));
    EXPECT_TRUE(logLines.contains("remote control: an exit hook failed: StateError(sync throw)"));
    time->advance(10ms);
    EXPECT_TRUE(events.contains("quick hook done"));
    // 10 + 489 = 499 ms, one short of the 500 ms limit; the next millisecond reaches it.
    time->advance(489ms);
    EXPECT_FALSE(answered);
    time->advance(1ms);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(mayExit);
}

TEST_F(SafetyTest, ExitRequestAnswersAsSoonAsHooksFinish) {
    auto safety = makeSafety();
    const auto id = safety->addExitHook([this]() -> QCoro::Task<void> { co_await delayFor(*time, 10ms); });
    const auto removed = safety->addExitHook([this]() -> QCoro::Task<void> {
        events << QStringLiteral("removed hook ran");
        co_return;
    });
    // Removed before the request, because a run works on a copy of the hook list taken at its
    // start.
    safety->removeExitHook(removed);
    bool answered = false;
    auto run = [](RemoteControlSafety *s, bool *answered) -> QCoro::Task<void> {
        co_await s->onExitRequested();
        *answered = true;
    };
    QCoro::Task<void> task = run(safety.get(), &answered);
    // Far below the 500 ms limit, so the answer can only come from the remaining hook's end.
    time->advance(10ms);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(events.contains("removed hook ran"));
    Q_UNUSED(id);
}

class AttachedTest : public SafetyTest {
protected:
    void signIn(const QString &userId) {
        container.read(authControllerProvider)->setSnapshot(AuthSnapshot{userId});
        test::drainEvents();
    }
    // The guard keeps a plain pointer to the container. A guard local to a test is destroyed
    // before this member, so its subscription ends while the container still exists.
    ProviderContainer container;
};

TEST_F(AttachedTest, AttachTwiceAttachesOnceAndSweepsOncePerUser) {
    signIn(QStringLiteral("u1"));
    auto safety = makeSafety();
    QStringList sweeps;
    // Set before attach, which reports the current user at once. Without a sweep that report would
    // do nothing, yet u1 would already count as seen.
    safety->setGrantSweep([&sweeps](const QString &userId, bool keepOwn) -> QCoro::Task<void> {
        sweeps << userId + (keepOwn ? QStringLiteral(" keep own") : QStringLiteral(" all"));
        co_return;
    });
    safety->attach(container);
    safety->attach(container);
    EXPECT_TRUE(safety->attached());
    EXPECT_EQ(container.read(signOutHooksProvider)->hooks().size(), 1u);
    EXPECT_EQ(sweeps, QStringList{"u1 keep own"});  // fired at once

    signIn(QStringLiteral("u1"));  // same user again (a session refresh)
    EXPECT_EQ(sweeps, QStringList{"u1 keep own"});
    // A missing user is ignored and does not clear the remembered one, so the next sweep comes
    // from u2 being a different id.
    container.read(authControllerProvider)->setSnapshot(AuthSnapshot{});
    test::drainEvents();
    signIn(QStringLiteral("u2"));
    EXPECT_EQ(sweeps, (QStringList{"u1 keep own", "u2 keep own"}));
}

TEST_F(AttachedTest, SignOutHookStopsRunsHooksAndSweepsEveryGrant) {
    signIn(QStringLiteral("u1"));
    auto safety = makeSafety();
    QStringList sweeps;
    safety->setGrantSweep([&](const QString &userId, bool keepOwn) -> QCoro::Task<void> {
        events << QStringLiteral("sweep ") + userId + (keepOwn ? QStringLiteral(" keep own") : QStringLiteral(" all"));
        co_return;
    });
    safety->addExitHook([this]() -> QCoro::Task<void> {
        co_await delayFor(*time, std::chrono::seconds(5));  // sign-out has no time limit
        events << QStringLiteral("hook done");
    });
    safety->attach(container);
    // Drops the "sweep u1 keep own" entry that attaching with a signed-in user has just produced.
    events.clear();

    for (const auto &hook : container.read(signOutHooksProvider)->hooks()) {
        hook();
    }
    // The hook returns after the synchronous stop, while the wait for exit hooks goes on by
    // itself.
    EXPECT_EQ(events, QStringList{"stop"});
    // Ten times the exit limit: a limited wait would have swept before the hook was done.
    time->advance(std::chrono::seconds(5));
    EXPECT_EQ(events, (QStringList{"stop", "hook done", "sweep u1 all"}));
}

TEST_F(AttachedTest, TerminationSignalStopsThenQuitsWithinItsLimit) {
    auto safety = makeSafety();
    std::optional<int> exitCode;
    int quits = 0;
    // The default action calls _exit, which would end the test binary.
    safety->setProcessExit([&](int code) { exitCode = code; });
    // Only counts and never ends the loop, so aboutToQuit is not emitted and the exit hook below
    // does not run.
    safety->setQuit([&] { ++quits; });
    safety->addExitHook([this]() -> QCoro::Task<void> {
        events << QStringLiteral("hook");
        co_return;
    });
    safety->attach(container);
    events.clear();

    ::raise(SIGHUP);  // as SIGTERM and SIGINT
    ASSERT_TRUE(test::processUntil([&] { return quits == 1; }, 2s));
    EXPECT_EQ(events, QStringList{"stop"});  // held input is released before anything else
    EXPECT_FALSE(exitCode);
    time->advance(RemoteControlSafety::kQuitLimit);  // a quit that hangs still ends the process
    ASSERT_EQ(exitCode, 0);
    // Cleared so that the next value can only come from the second signal.
    exitCode.reset();
    ::raise(SIGINT);  // a second signal ends it at once
    ASSERT_TRUE(test::processUntil([&] { return exitCode.has_value(); }, 2s));
    // The second signal finds the guard already terminating and goes straight to the process exit,
    // without asking for another quit.
    EXPECT_EQ(quits, 1);
}

TEST(TerminationSignals, ASignalHeldBackBeforeTheWatchReachesItsListenerNotTheDefaultAction) {
    // The runner holds the signals back from its first line until the app watches them.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    // A blocked signal stays pending instead of being delivered, so the raise below has no effect
    // until the signal is let through.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, nullptr), 0);
    ::raise(SIGTERM);  // by its default action this would end the test binary
    QList<int> got;
    const std::function<void()> cancel = watchTerminationSignals([&got](int sig) { got << sig; });
    ASSERT_TRUE(test::processUntil([&] { return !got.isEmpty(); }, 2s));
    EXPECT_EQ(got, QList<int>{SIGTERM});
    sigset_t now;
    // With a null new set this call changes nothing and only reads the thread's current mask.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
    EXPECT_FALSE(sigismember(&now, SIGTERM));  // and the next one reaches the watch at once
    // The listener writes to a local list, so it must be removed before the test returns.
    cancel();
}

// A process whose UI thread is held (a handler that never returns) when SIGTERM comes still ends,
// by the watchdog, within its bound for the signal to be taken up; the next start in the same
// folder says so, once; one that answers the signal by its ending leaves no word.
TEST(TerminationSignals, AHeldUiThreadStillEndsAndTheNextStartSaysSo) {
    // Both cases and every "next" start use this folder, which is how one run's ending becomes
    // known to a later one.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = test::besideTest(HELD_ENDING_PROGRAM);
    const auto next = [&] {
        QProcess p;
        p.start(program, {folder.path(), QStringLiteral("next")});
        EXPECT_TRUE(p.waitForFinished(30000));
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    struct Case {
        const char *mode;
        const char *nextSays;
    };
    for (const Case &c : {Case{"held", "ended-unanswered"}, Case{"answered", "ended-as-asked"}}) {
        QProcess run;
        run.start(program, {folder.path(), QString::fromLatin1(c.mode)});
        ASSERT_TRUE(run.waitForReadyRead(30000)) << c.mode;
        // The signal is sent only after this line, so the measured time leaves out the program's
        // start-up.
        ASSERT_EQ(run.readLine().trimmed(), QByteArray("ready")) << c.mode;
        QElapsedTimer since;
        since.start();
        ::kill(pid_t(run.processId()), SIGTERM);
        ASSERT_TRUE(run.waitForFinished(30000)) << c.mode << ": the process did not end";
        // The bound is 300 ms; the rest is a loaded machine's.
        EXPECT_LT(since.elapsed(), 300 + 3000) << c.mode;
        std::printf("%s: ended %lld ms after SIGTERM\n", c.mode, static_cast<long long>(since.elapsed()));
        // QProcess reports death by a signal as CrashExit, so NormalExit shows that the process
        // exited by itself.
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << c.mode << ": ended by the signal itself";
        EXPECT_EQ(next(), QString::fromLatin1(c.nextSays)) << c.mode;
    }
    // Said once.
    EXPECT_EQ(next(), QStringLiteral("ended-as-asked"));
}

TEST(RemoteControlException, SafeLogTextNamesTheKindAndOnlyDescribesTheCause) {
    const RemoteControlException plain(RemoteControlErrorKind::invalidArgument);
    // The cause is null here but the describer is still called; its empty answer leaves only the
    // kind.
    EXPECT_EQ(plain.safeLogText([](const std::exception_ptr &e) { return e ? QStringLiteral(" <- x") : QString(); }),
              "RemoteControlException(invalidArgument)");
    const RemoteControlException wrapped(RemoteControlErrorKind::notFound,
                                         std::make_exception_ptr(StateError(QStringLiteral("secret payload"))));
    // The arrow and the cause's text come from the describer that safeErrorText supplies; the
    // exception adds no separator of its own.
    EXPECT_EQ(safeErrorText(std::make_exception_ptr(wrapped)),
              "RemoteControlException(notFound) <- StateError(secret payload)");
}

}  // namespace
}  // namespace vantery
