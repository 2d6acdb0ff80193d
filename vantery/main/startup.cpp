/*
 * Drives start-up through the StartupSteps interface, one step after another, and assembles the
 * provider overrides for the app's container. Results that must last go into StartedApp as they
 * are made, and later steps take them from there: preferences give the installation id, both go to
 * the backend, and the window shapes the desktop overrides.
 */
#include "vantery/main/startup.h"

#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

// Builds the list in a fixed order. Two push overrides and one desktop override give 8 entries:
// preferences, network, these three and the three card and remote control ones. Extra windows and
// the realtime socket can bring it to 10.
std::vector<ProviderOverride> startupOverrides(StartupSteps &steps, const std::shared_ptr<PrefsStore> &prefs,
                                               const std::vector<ProviderOverride> &push,
                                               const std::vector<ProviderOverride> &desktop, StartupWindow &window,
                                               const std::function<void(int)> &raise) {
    std::vector<ProviderOverride> overrides;
    overrides.push_back(prefsStoreProvider.overrideWithValue(prefs));
    overrides.push_back(steps.osNetworkOverride());
    overrides.insert(overrides.end(), push.begin(), push.end());
    overrides.insert(overrides.end(), desktop.begin(), desktop.end());
    overrides.push_back(steps.remoteControlSafetyOverride());
    overrides.push_back(steps.cardInteractionOverride());
    overrides.push_back(steps.cardFooterActionsOverride());
    // Extra windows only when the window hosts them and can raise them.
    if (raise && window.hostsExtraWindows()) {
        overrides.push_back(steps.appWindowingOverride(window, raise));
    }
    if (auto socket = steps.realtimeSocketOverride()) {
        overrides.push_back(*socket);
    }
    return overrides;
}

// Both references are used across suspensions, so steps and app must outlive the task. If a step
// throws, the fields filled so far stay set and the container is still null.
QCoro::Task<void> runStartup(StartupSteps &steps, StartedApp &app) {
    steps.markVideoTempRunStart();
    steps.startVideoLeftoverCleaner();
    steps.initUiBinding();
    steps.installCrashLogging();
    steps.installRealtimeLogging();
    steps.createRemoteControlSafety();
    {
        // The block ends the finished task's life before the next step begins.
        auto crash = steps.startCrashReporting();
        co_await std::move(crash);
    }
    {
        auto audio = steps.preparePlaybackAudio();
        co_await std::move(audio);
    }
    steps.registerEditorLicenses();
    {
        auto prefs = steps.openPreferences();
        app.prefs = co_await std::move(prefs);
    }
    // Dereferenced without a check, so openPreferences must deliver a store.
    app.installationId = steps.installationId(*app.prefs);
    {
        auto backend = steps.initBackend(app.installationId, app.prefs);
        co_await std::move(backend);
    }
    std::vector<ProviderOverride> push;
    {
        auto task = steps.pushOverrides();
        push = co_await std::move(task);
    }
    {
        auto task = steps.prepareMainWindow();
        app.window = co_await std::move(task);
    }
    const std::function<void(int)> raise = app.window->raiseWindow();
    std::vector<ProviderOverride> desktop;
    {
        auto task = steps.desktopOverrides(*app.window);
        desktop = co_await std::move(task);
    }
    std::vector<ProviderOverride> overrides = startupOverrides(steps, app.prefs, push, desktop, *app.window, raise);
    // Everything below needs the container, and the root view comes last, once the services it
    // relies on are attached.
    app.container = steps.createContainer(std::move(overrides));
    steps.readConnectivity(*app.container);
    steps.startIncomingCallCoordinator(*app.container);
    steps.followAppLifecycle(*app.container);
    steps.attachRemoteControlSafety(*app.container);
    steps.runRootView(*app.container, *app.window);
}

}  // namespace vantery
