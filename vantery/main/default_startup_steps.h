/*
 * Declares the start-up steps the real app runs, each a thin link to the feature or library that
 * does the work. Two things pass between steps: the remote control safety object, kept in a shared
 * field, and the prepared window, which the caller hands back to later steps.
 */
#pragma once

#include "vantery/main/startup.h"

#include <memory>

namespace vantery {

class RemoteControlSafety;
class PreparedMainWindow;

// The app's own start-up steps.
class DefaultStartupSteps : public StartupSteps {
public:
    DefaultStartupSteps();
    ~DefaultStartupSteps() override;

    void markVideoTempRunStart() override;
    void startVideoLeftoverCleaner() override;
    void initUiBinding() override;
    void installCrashLogging() override;
    void installRealtimeLogging() override;
    void createRemoteControlSafety() override;
    QCoro::Task<void> startCrashReporting() override;
    QCoro::Task<void> preparePlaybackAudio() override;
    void registerEditorLicenses() override;
    QCoro::Task<std::shared_ptr<PrefsStore>> openPreferences() override;
    QString installationId(PrefsStore &prefs) override;
    QCoro::Task<void> initBackend(QString installationId, std::shared_ptr<PrefsStore> prefs) override;
    QCoro::Task<std::vector<ProviderOverride>> pushOverrides() override;
    QCoro::Task<std::shared_ptr<StartupWindow>> prepareMainWindow() override;
    // Gets the shell by casting the window back to the adapter prepareMainWindow made; for another
    // kind of window the desktop bootstrap is given a null shell.
    QCoro::Task<std::vector<ProviderOverride>> desktopOverrides(StartupWindow &window) override;
    ProviderOverride osNetworkOverride() override;
    ProviderOverride remoteControlSafetyOverride() override;
    ProviderOverride cardInteractionOverride() override;
    ProviderOverride cardFooterActionsOverride() override;
    ProviderOverride appWindowingOverride(StartupWindow &window, std::function<void(int)> raise) override;
    // Empty while there is no Supabase client, so the caller must handle having no override to
    // add.
    std::optional<ProviderOverride> realtimeSocketOverride() override;
    std::unique_ptr<ProviderContainer> createContainer(std::vector<ProviderOverride> overrides) override;
    void readConnectivity(ProviderContainer &container) override;
    void startIncomingCallCoordinator(ProviderContainer &container) override;
    void followAppLifecycle(ProviderContainer &container) override;
    void attachRemoteControlSafety(ProviderContainer &container) override;
    void runRootView(ProviderContainer &container, StartupWindow &window) override;

protected:
    // Null until createRemoteControlSafety runs, which must therefore come before
    // remoteControlSafetyOverride and attachRemoteControlSafety; the latter calls through it
    // unchecked.
    std::shared_ptr<RemoteControlSafety> _safety;
};

}  // namespace vantery
