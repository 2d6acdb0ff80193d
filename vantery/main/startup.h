#pragma once

#include "vantery/core/providers/provider.h"

#include <QtCore/QString>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace vantery {

class PrefsStore;
class ProviderContainer;

// The main window as start-up sees it.
class StartupWindow {
public:
    virtual ~StartupWindow() = default;
    // Shows a window given its view id; none for the implicit window.
    virtual std::function<void(int viewId)> raiseWindow() const = 0;
    // True when it hosts extra windows.
    virtual bool hostsExtraWindows() const = 0;
    // Mounts the root view and shows the window.
    virtual void run(QWidget *rootView) = 0;
};

// The steps of start-up, one member each, in the order they run. The app's own steps
// are in DefaultStartupSteps; tests replace single steps.
class StartupSteps {
public:
    virtual ~StartupSteps() = default;
    virtual void markVideoTempRunStart() = 0;                                     // 1
    virtual void startVideoLeftoverCleaner() = 0;                                 // 2
    virtual void initUiBinding() = 0;                                             // 3
    virtual void installCrashLogging() = 0;                                       // 4
    virtual void installRealtimeLogging() = 0;                                    // 5
    virtual void createRemoteControlSafety() = 0;                                 // 6
    virtual QCoro::Task<void> startCrashReporting() = 0;                          // 7
    virtual QCoro::Task<void> preparePlaybackAudio() = 0;                         // 8
    virtual void registerEditorLicenses() = 0;                                    // 9
    virtual QCoro::Task<std::shared_ptr<PrefsStore>> openPreferences() = 0;       // 10
    virtual QString installationId(PrefsStore &prefs) = 0;                        // 11
    virtual QCoro::Task<void> initBackend(QString installationId, std::shared_ptr<PrefsStore> prefs) = 0;  // 12
    virtual QCoro::Task<std::vector<ProviderOverride>> pushOverrides() = 0;       // 13
    virtual QCoro::Task<std::shared_ptr<StartupWindow>> prepareMainWindow() = 0;  // 14
    // 15 is reading the window's raise action.
    virtual QCoro::Task<std::vector<ProviderOverride>> desktopOverrides(StartupWindow &window) = 0;  // 16
    // 17: the override rows that stand for platform-bound services.
    virtual ProviderOverride osNetworkOverride() = 0;
    virtual ProviderOverride remoteControlSafetyOverride() = 0;
    virtual ProviderOverride cardInteractionOverride() = 0;
    virtual ProviderOverride cardFooterActionsOverride() = 0;
    virtual ProviderOverride appWindowingOverride(StartupWindow &window, std::function<void(int)> raise) = 0;
    // The backend client's realtime socket as an input of the connectivity state; none
    // when there is no backend client.
    virtual std::optional<ProviderOverride> realtimeSocketOverride() = 0;
    virtual std::unique_ptr<ProviderContainer> createContainer(std::vector<ProviderOverride> overrides) = 0;  // 18
    virtual void readConnectivity(ProviderContainer &container) = 0;                                          // 19
    virtual void startIncomingCallCoordinator(ProviderContainer &container) = 0;                              // 20
    virtual void followAppLifecycle(ProviderContainer &container) = 0;                                        // 21
    virtual void attachRemoteControlSafety(ProviderContainer &container) = 0;                                 // 22
    virtual void runRootView(ProviderContainer &container, StartupWindow &window) = 0;                        // 23
};

// What start-up made, for the life of the process.
struct StartedApp {
    std::shared_ptr<PrefsStore> prefs;
    QString installationId;
    std::shared_ptr<StartupWindow> window;
    std::unique_ptr<ProviderContainer> container;
};

// Runs the steps strictly in order on the UI thread. A failing awaited step ends
// start-up with its error.
QCoro::Task<void> runStartup(StartupSteps &steps, StartedApp &app);

// The provider overrides of step 17, in their order.
std::vector<ProviderOverride> startupOverrides(StartupSteps &steps, const std::shared_ptr<PrefsStore> &prefs,
                                               const std::vector<ProviderOverride> &push,
                                               const std::vector<ProviderOverride> &desktop, StartupWindow &window,
                                               const std::function<void(int)> &raise);

}  // namespace vantery
