/*
 * Runs the app's start-up through launchApp with recorded steps and compares the record with the
 * expected order. RecordingSteps and its FakeWindow write into one list, so the window's raise
 * action takes its place among the steps. Many steps go on to DefaultStartupSteps; the rest stay
 * in memory or do nothing but record. A launch leaves its result in a StartedApp or, when a step
 * fails, in a FatalErrorWindow, and the tests read both.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <stdexcept>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/main/app_main.h"
#include "vantery/main/default_startup_steps.h"
#include "vantery/main/binding_test_support.h"
#include "vantery/main/fatal_error_window.h"

namespace vantery {
namespace {

// Takes the place of the main window without showing one. It needs record set before raiseWindow
// is called, and it owns the root view it was given.
class FakeWindow final : public StartupWindow {
public:
    // Points at RecordingSteps::steps. raiseWindow is const and can still append, because in there
    // the pointer is const but not the list.
    QStringList *record = nullptr;
    bool extra = true;
    QWidget *mounted = nullptr;
    // The 15 is written out because the window cannot reach note; it puts the call between
    // prepareMainWindow (14) and desktopOverrides (16). The returned action does nothing but is
    // not an empty function, so the launch sees a window that can be raised.
    std::function<void(int)> raiseWindow() const override {
        *record << QStringLiteral("15 raiseWindow");
        return [](int) {};
    }
    bool hostsExtraWindows() const override { return extra; }
    void run(QWidget *rootView) override {
        mounted = rootView;
        // Without a parent no other widget deletes the view, which leaves that to the destructor.
        // If run was never called, mounted is null and the delete does nothing.
        rootView->setParent(nullptr);
    }
    ~FakeWindow() override { delete mounted; }
};

// The app's own steps, each recorded; the ones that touch the machine (files, keychain,
// network) are replaced by their in-memory equivalents.
class RecordingSteps final : public DefaultStartupSteps {
public:
    QStringList steps;
    QStringList overrideNames;
    QString backendInstallationHeader;
    bool failPreferences = false;
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    // One fake clock serves both the backend's timers and the container's timerFactoryProvider, so
    // neither depends on real time.
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();

    // The window now points into this object. A copy would share the window, whose line would
    // still go to the first object's list.
    RecordingSteps() { window->record = &steps; }

    void markVideoTempRunStart() override {
        note(1, "markVideoTempRunStart"), DefaultStartupSteps::markVideoTempRunStart();
    }
    void startVideoLeftoverCleaner() override { note(2, "startVideoLeftoverCleaner"); }
    void initUiBinding() override { note(3, "initUiBinding"), DefaultStartupSteps::initUiBinding(); }
    void installCrashLogging() override { note(4, "installCrashLogging"), DefaultStartupSteps::installCrashLogging(); }
    void installRealtimeLogging() override {
        note(5, "installRealtimeLogging"), DefaultStartupSteps::installRealtimeLogging();
    }
    void createRemoteControlSafety() override {
        note(6, "createRemoteControlSafety"), DefaultStartupSteps::createRemoteControlSafety();
    }
    // The base's task is awaited to its end, so this step finishes after the real work did, and an
    // exception from it passes on to whoever awaits this step.
    QCoro::Task<void> startCrashReporting() override {
        note(7, "startCrashReporting");
        auto start = DefaultStartupSteps::startCrashReporting();
        co_await std::move(start);
    }
    QCoro::Task<void> preparePlaybackAudio() override {
        note(8, "preparePlaybackAudio");
        auto prepare = DefaultStartupSteps::preparePlaybackAudio();
        co_await std::move(prepare);
    }
    void registerEditorLicenses() override {
        note(9, "registerEditorLicenses"), DefaultStartupSteps::registerEditorLicenses();
    }
    QCoro::Task<std::shared_ptr<PrefsStore>> openPreferences() override {
        note(10, "openPreferences");
        if (failPreferences) {
            // This is a coroutine, so the exception does not leave at the call: the task keeps it
            // and throws it where it is awaited.
            throw std::runtime_error("the preferences could not be read");
        }
        // The store starts empty, which makes each launch a first start: installationId finds no
        // id and has to create one.
        std::shared_ptr<PrefsStore> store = std::make_shared<MemoryPrefsStore>();
        co_return store;
    }
    QString installationId(PrefsStore &prefs) override {
        note(11, "installationId");
        return DefaultStartupSteps::installationId(prefs);
    }
    // Builds a real client for a loopback address with a fake keychain and keeps nothing but its
    // installation header, which shows that the id reached the client at its creation.
    QCoro::Task<void> initBackend(QString id, std::shared_ptr<PrefsStore> prefs) override {
        note(12, "initBackend");
        SupabaseInitOptions options;
        options.url = QUrl(QStringLiteral("http://127.0.0.1:9"));
        options.anonKey = QStringLiteral("anon");
        options.keychain = std::make_shared<test::FakeKeychain>();
        options.prefs = std::move(prefs);
        options.timers = time;
        SupabaseBundle bundle = createSupabase(id, options);
        for (const auto &[name, value] : bundle.client->serviceHeaders()) {
            if (name == "x-vantery-installation") {
                backendInstallationHeader = QString::fromUtf8(value);
            }
        }
        co_return;
    }
    QCoro::Task<std::vector<ProviderOverride>> pushOverrides() override {
        note(13, "pushOverrides");
        auto push = DefaultStartupSteps::pushOverrides();
        std::vector<ProviderOverride> overrides = co_await std::move(push);
        co_return overrides;
    }
    QCoro::Task<std::shared_ptr<StartupWindow>> prepareMainWindow() override {
        note(14, "prepareMainWindow");
        std::shared_ptr<StartupWindow> w = window;
        co_return w;
    }
    QCoro::Task<std::vector<ProviderOverride>> desktopOverrides(StartupWindow &) override {
        note(16, "desktopOverrides");
        co_return std::vector<ProviderOverride>{};
    }
    std::unique_ptr<ProviderContainer> createContainer(std::vector<ProviderOverride> overrides) override {
        note(17, "overrides");
        for (const auto &o : overrides) {
            overrideNames << o.descriptor->name;
        }
        note(18, "createContainer");
        // Added after the names were recorded, so overrideNames holds what the launch passed in
        // and not the test's own clock.
        overrides.push_back(timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)));
        return DefaultStartupSteps::createContainer(std::move(overrides));
    }
    void readConnectivity(ProviderContainer &c) override {
        note(19, "readConnectivity"), DefaultStartupSteps::readConnectivity(c);
    }
    void startIncomingCallCoordinator(ProviderContainer &c) override {
        note(20, "startIncomingCallCoordinator"), DefaultStartupSteps::startIncomingCallCoordinator(c);
    }
    void followAppLifecycle(ProviderContainer &) override { note(21, "followAppLifecycle"); }
    void attachRemoteControlSafety(ProviderContainer &c) override {
        note(22, "attachRemoteControlSafety"), DefaultStartupSteps::attachRemoteControlSafety(c);
    }
    void runRootView(ProviderContainer &c, StartupWindow &w) override {
        note(23, "runRootView"), DefaultStartupSteps::runRootView(c, w);
    }

private:
    // The number comes from the caller and is not counted here, so a step called too early shows
    // as a line out of place, such as "3 initUiBinding" ahead of "2 startVideoLeftoverCleaner". A
    // new step means renumbering those after it and changing the test's names and its bound of 23.
    void note(int n, const char *name) { steps << QString::number(n) + QLatin1Char(' ') + QLatin1String(name); }
};

TEST(Startup, RunsItsStepsAndOverridesInOrder) {
    RecordingSteps steps;
    StartedApp started;
    std::unique_ptr<FatalErrorWindow> fatal;
    bool closed = false;
    ASSERT_TRUE(test::await(launchApp(
        steps, started, [&] { closed = true; }, fatal)));
    EXPECT_FALSE(fatal);

    QStringList expected;
    const char *names[] = {"markVideoTempRunStart",
                           "startVideoLeftoverCleaner",
                           "initUiBinding",
                           "installCrashLogging",
                           "installRealtimeLogging",
                           "createRemoteControlSafety",
                           "startCrashReporting",
                           "preparePlaybackAudio",
                           "registerEditorLicenses",
                           "openPreferences",
                           "installationId",
                           "initBackend",
                           "pushOverrides",
                           "prepareMainWindow",
                           "raiseWindow",
                           "desktopOverrides",
                           "overrides",
                           "createContainer",
                           "readConnectivity",
                           "startIncomingCallCoordinator",
                           "followAppLifecycle",
                           "attachRemoteControlSafety",
                           "runRootView"};
    // Index 0 gives "1 markVideoTempRunStart" and index 22 gives "23 runRootView"; the bound has
    // to match the length of names.
    for (int i = 0; i < 23; ++i) {
        expected << QString::number(i + 1) + QLatin1Char(' ') + QLatin1String(names[i]);
    }
    // Comparing the joined texts catches a missing, doubled or swapped step, and a failure prints
    // both lists in full.
    EXPECT_EQ(steps.steps.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(steps.overrideNames.join(QLatin1Char(',')).toStdString(),
              "prefsStoreProvider,osNetworkSourceProvider,remoteControlSafetyProvider,cardInteractionProvider,"
              "cardFooterActionsProvider,appWindowingProvider")
        << "with no push or desktop overrides";

    // A first start: the new installation id is already in the backend client's headers.
    EXPECT_FALSE(started.installationId.isEmpty());
    // The same id has to turn up in the launch result, the client's headers and the preferences.
    EXPECT_EQ(steps.backendInstallationHeader, started.installationId);
    EXPECT_EQ(started.prefs->getString(QStringLiteral("push.installation_id")), started.installationId);
    ASSERT_NE(steps.window->mounted, nullptr) << "the root view is mounted";
    EXPECT_FALSE(closed);
    EXPECT_TRUE(test::launchChecksDone(*started.container));
}

TEST(Startup, NoExtraWindowsWithoutARaiseActionOrHosting) {
    RecordingSteps steps;
    // The fake still returns a raise action, so the missing provider is due to hostsExtraWindows
    // alone.
    steps.window->extra = false;
    StartedApp started;
    std::unique_ptr<FatalErrorWindow> fatal;
    ASSERT_TRUE(test::await(launchApp(
        steps, started, [] {}, fatal)));
    EXPECT_FALSE(steps.overrideNames.contains(QStringLiteral("appWindowingProvider")));
    EXPECT_TRUE(test::launchChecksDone(*started.container));
}

TEST(Startup, AFailingStepShowsTheFatalErrorWindowAndLogsUncaught) {
    QStringList lines;
    // The sink refers to the local lines, so it must be removed before the test returns. That is
    // done right after the launch, ahead of the ASSERT lines that can leave early.
    setLogSink([&](const QString &line) { lines << line; });
    RecordingSteps steps;
    steps.failPreferences = true;
    StartedApp started;
    std::unique_ptr<FatalErrorWindow> fatal;
    int closed = 0;
    EXPECT_FALSE(test::await(launchApp(
        steps, started, [&] { ++closed; }, fatal)));
    setLogSink({});
    // The step is noted before it throws, so its line is the last one and step 11 never adds its
    // own.
    EXPECT_EQ(steps.steps.last(), QStringLiteral("10 openPreferences")) << "start-up stops at the failing step";
    EXPECT_FALSE(started.container);
    ASSERT_TRUE(fatal);
    EXPECT_TRUE(fatal->isVisible());
    auto *detail = fatal->findChild<QLabel *>(QStringLiteral("fatal-error-detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_FALSE(detail->text().isEmpty());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith("uncaught"); }))
        << lines.join('\n').toStdString();
    fatal->close();
    EXPECT_EQ(closed, 1) << "closing the window ends the app (with a non-zero code in the app)";
}

TEST(FatalErrorWindow, AnUnreadablePreferencesFileIsNamed) {
    const QString path = QStringLiteral("/home/ann/.config/vantery/preferences.json");
    // The window picks its texts by the type of the exception: this one gives a heading about the
    // file, with the path as the detail.
    FatalErrorWindow window(std::make_exception_ptr(PrefsFileUnreadableException(path)), [] {});
    auto *heading = window.findChild<QLabel *>(QStringLiteral("fatal-error-heading"));
    auto *detail = window.findChild<QLabel *>(QStringLiteral("fatal-error-detail"));
    ASSERT_TRUE(heading && detail);
    EXPECT_EQ(heading->text(), QStringLiteral("Couldn't open the file."));
    EXPECT_EQ(detail->text(), path);

    // A plain runtime_error gets the general heading, and its own text "x" does not appear there.
    FatalErrorWindow other(std::make_exception_ptr(std::runtime_error("x")), [] {});
    EXPECT_EQ(other.findChild<QLabel *>(QStringLiteral("fatal-error-heading"))->text(),
              QStringLiteral("Something went wrong. Check your connection and try again."));
}

}  // namespace
}  // namespace vantery
