#include "vantery/main/default_startup_steps.h"

#include <unistd.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QMainWindow>
#include <algorithm>
#include <cstdio>

#include "vantery/app/main_window.h"
#include "vantery/app/root_view.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/os_network_source.h"
#include "vantery/core/crash_reporting/crash_reporting.h"
#include "vantery/core/deep_links/deep_link_providers.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/unstored_ledger.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_lifecycle.h"
#include "vantery/core/realtime/supabase_realtime_socket_source.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/call_notes/presentation/call_notes.h"
#include "vantery/features/calls/application/incoming_call_coordinator.h"
#include "vantery/features/calls/application/playback_audio.h"
#include "vantery/features/calls/application/realtime_logging.h"
#include "vantery/features/calls/presentation/call_popout_host.h"
#include "vantery/features/cards/application/card_interaction.h"
#include "vantery/features/desktop/application/app_windowing.h"
#include "vantery/features/desktop/application/desktop_bootstrap.h"
#include "vantery/features/desktop/application/desktop_shell.h"
#include "vantery/features/desktop/application/prepared_main_window.h"
#include "vantery/features/desktop/application/push_bootstrap.h"
#include "vantery/features/files/application/file_saving_providers.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/outbox_video/video_temp_leftovers.h"
#include "vantery/features/pages/application/editor_licenses.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/polls/application/poll_footer_actions.h"
#include "vantery/features/remote_control/host/remote_input_host.h"
#include "vantery/features/remote_control/platform/linux/x11_host_platform.h"
#include "vantery/features/remote_control/platform/linux/x11_overlay.h"
#include "vantery/features/remote_control/presentation/remote_control_call_panel.h"
#include "vantery/features/remote_control/remote_control_safety.h"
#include "vantery/features/remote_control/termination_signals.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/main/account_binding.h"
#include "vantery/main/app_windows_binding.h"
#include "vantery/main/calls_binding.h"
#include "vantery/main/data_container.h"
#include "vantery/main/desktop_binding.h"

namespace vantery {

namespace {

// The main window prepared by the desktop feature, as start-up sees it.
class PreparedWindowAdapter final : public StartupWindow {
public:
    explicit PreparedWindowAdapter(std::shared_ptr<PreparedMainWindow> window) : _window(std::move(window)) {}
    std::function<void(int)> raiseWindow() const override { return _window->raiseWindow(); }
    bool hostsExtraWindows() const override { return _window->hostsExtraWindows(); }
    void run(QWidget *rootView) override { _window->run(rootView); }
    const std::shared_ptr<PreparedMainWindow> &window() const { return _window; }

private:
    std::shared_ptr<PreparedMainWindow> _window;
};

std::unique_ptr<QMainWindow> makeMainWindow() { return std::make_unique<MainWindow>(); }

}  // namespace

DefaultStartupSteps::DefaultStartupSteps() = default;
DefaultStartupSteps::~DefaultStartupSteps() = default;

void DefaultStartupSteps::markVideoTempRunStart() { vantery::markVideoTempRunStart(); }

void DefaultStartupSteps::startVideoLeftoverCleaner() {
    // Not awaited: the first screen never waits for it.
    auto cleaner = std::make_shared<VideoTempLeftovers>(VideoTempLeftovers::forThisRun());
    [](std::shared_ptr<VideoTempLeftovers> c) -> QCoro::Task<void> {
        auto sweep = c->deleteLeftovers();
        co_await std::move(sweep);
    }(cleaner);
}

void DefaultStartupSteps::initUiBinding() {
    // The executable made the application object; platform channels work from here on.
}

void DefaultStartupSteps::installCrashLogging() {
    vantery::installCrashLogging();
    // Qt's own messages name request URLs: they pass the safe logger like every other line.
    installQtMessageRouting();
    setEventErrorHandler([](std::exception_ptr error) {
        reportFrameworkError(FrameworkErrorDetails{QStringLiteral("qt event"), std::move(error), {}});
    });
}

void DefaultStartupSteps::installRealtimeLogging() { vantery::installRealtimeLogging(); }

void DefaultStartupSteps::createRemoteControlSafety() {
    _safety = std::make_shared<RemoteControlSafety>();
    _safety->installErrorHooks();
    // Hosting remote control needs an X11 session; on Wayland the host reports itself unsupported.
    remote_input::RemoteInputHost::setProcessPlatformFactory([] { return remote_input::makeLinuxHostPlatform(); });
    // A run that was killed while it was controlled left the keys it pressed down.
    remote_input::releaseStrandedInput();
    // A termination signal (a logout, a shutdown) quits as the tray's Quit does; when that takes
    // too long, or at a second signal, the process ends here, but what was typed in the last
    // moments still reaches the drafts first.
    _safety->setProcessExit([](int code) {
        static bool ending = false;
        if (!ending) {
            ending = true;
            if (!composer::settleDraftSaves(std::chrono::milliseconds(1500))) {
                logSafe(QStringLiteral("app: draft saves cut at a termination signal"));
            }
        }
        std::fflush(nullptr);
        ::_exit(code);
    });
}

QCoro::Task<void> DefaultStartupSteps::startCrashReporting() {
    auto start = vantery::startCrashReporting();
    co_await std::move(start);
}

QCoro::Task<void> DefaultStartupSteps::preparePlaybackAudio() {
    auto prepare = prepareApplePlaybackAudio();
    co_await std::move(prepare);
}

void DefaultStartupSteps::registerEditorLicenses() { EditorLicenses::registerLicenses(); }

QCoro::Task<std::shared_ptr<PrefsStore>> DefaultStartupSteps::openPreferences() {
    auto create = SharedPrefsStore::create();
    std::shared_ptr<SharedPrefsStore> store = co_await std::move(create);
    // A setting the full disk keeps in memory is counted with the other unstored writes: a quit
    // warns of it, and a kill meanwhile is told at the next start.
    store->setUnstoredListener([](const QString &key, bool unstored) {
        const QString id = QStringLiteral("setting:") + key;
        if (unstored) {
            local_db::appUnstoredWrites().hold(id, QString(), local_db::UnstoredKind::setting);
        } else {
            local_db::appUnstoredWrites().release(id);
        }
    });
    co_return store;
}

QString DefaultStartupSteps::installationId(PrefsStore &prefs) { return installationIdOf(prefs); }

QCoro::Task<void> DefaultStartupSteps::initBackend(QString id, std::shared_ptr<PrefsStore> prefs) {
    SupabaseInitOptions options;
    options.prefs = std::move(prefs);
    options.links = std::make_shared<AppLinksDeepLinkSource>(appLinksService());
    auto init = initSupabase(id, options);
    co_await std::move(init);
    auto keeping = keepSessionRefusedAtStart(options.prefs);
    co_await std::move(keeping);
}

QCoro::Task<std::vector<ProviderOverride>> DefaultStartupSteps::pushOverrides() {
    auto init = PushBootstrap::init();
    std::vector<ProviderOverride> overrides = co_await std::move(init);
    co_return overrides;
}

QCoro::Task<std::shared_ptr<StartupWindow>> DefaultStartupSteps::prepareMainWindow() {
    auto prepare = PreparedMainWindow::prepare(&makeMainWindow);
    std::shared_ptr<PreparedMainWindow> window = co_await std::move(prepare);
    std::shared_ptr<StartupWindow> adapter = std::make_shared<PreparedWindowAdapter>(window);
    co_return adapter;
}

QCoro::Task<std::vector<ProviderOverride>> DefaultStartupSteps::desktopOverrides(StartupWindow &window) {
    auto *adapter = dynamic_cast<PreparedWindowAdapter *>(&window);
    std::shared_ptr<ShellWindowOps> shell = adapter ? adapter->window()->shell() : nullptr;
    auto init = DesktopBootstrap::init(shell);
    std::vector<ProviderOverride> overrides = co_await std::move(init);
    overrides.push_back(desktopAppWindowsOverride());
    for (ProviderOverride &o : appWindowsBindingOverrides()) overrides.push_back(std::move(o));
    if (remote_input::linuxSessionCanHost()) {
        // The border, the banner and the stop hot key of a controlled X11 desktop.
        overrides.push_back(remoteControlOverlayProvider.overrideWith(
            [](Ref &) -> std::shared_ptr<RemoteControlOverlay> { return std::make_shared<remote_input::X11RemoteControlOverlay>(); }));
        overrides.push_back(revokeHotkeyProvider.overrideWith(
            [](Ref &) -> std::shared_ptr<RevokeHotkey> { return std::make_shared<remote_input::X11RevokeHotkey>(); }));
    }
    co_return overrides;
}

ProviderOverride DefaultStartupSteps::osNetworkOverride() {
    return osNetworkSourceProvider.overrideWithValue(makeQtOsNetworkSource());
}

ProviderOverride DefaultStartupSteps::remoteControlSafetyOverride() {
    return remoteControlSafetyProvider.overrideWithValue(_safety);
}

ProviderOverride DefaultStartupSteps::cardInteractionOverride() {
    return cardInteractionProvider.overrideWith([](Ref &ref) { return cardInteractionOf(ref); });
}

ProviderOverride DefaultStartupSteps::cardFooterActionsOverride() {
    return cardFooterActionsProvider.overrideWith([](Ref &ref) { return pollFooterActionsOf(ref); });
}

ProviderOverride DefaultStartupSteps::appWindowingOverride(StartupWindow &, std::function<void(int)> raise) {
    // Extra windows are top-level widgets of this process; the runner raises them and sets
    // their smallest size over "vantery/windows".
    NativeAppWindowing::Raise raising = [raise = std::move(raise)](qint64 viewId) -> QCoro::Task<void> {
        if (raise) raise(int(viewId));
        co_return;
    };
    std::shared_ptr<AppWindowing> windowing =
        std::make_shared<NativeAppWindowing>(std::make_shared<WindowsRunnerWindows>(), std::move(raising), true);
    return appWindowingProvider.overrideWithValue(windowing);
}

std::optional<ProviderOverride> DefaultStartupSteps::realtimeSocketOverride() {
    SupabaseClient *client = appSupabaseClient();
    if (!client) {
        return std::nullopt;
    }
    std::shared_ptr<RealtimeSocketSource> source = std::make_shared<SupabaseRealtimeSocketSource>(client->realtime());
    return realtimeSocketSourceProvider.overrideWithValue(source);
}

std::unique_ptr<ProviderContainer> DefaultStartupSteps::createContainer(std::vector<ProviderOverride> overrides) {
    return createAppContainer(std::move(overrides));
}

void DefaultStartupSteps::readConnectivity(ProviderContainer &container) { container.read(connectivityProvider); }

void DefaultStartupSteps::startIncomingCallCoordinator(ProviderContainer &container) {
    startCalls(container);
}

void DefaultStartupSteps::followAppLifecycle(ProviderContainer &container) {
    countKeptCopy(container);
    // The composers' drafts are kept with the rest of what is typed at every exit.
    container.read(unsavedEditsProvider)->add(QStringLiteral("composer drafts"), [](UnsavedExit) {
        return composer::draftSavesWritten();
    });
    // Cleans the copies an earlier run left for other programs, and old ones on each resume.
    container.read(tempCopiesProvider);
    if (SupabaseClient *client = appSupabaseClient()) {
        vantery::followAppLifecycle(container, *client);
    }
}

namespace {

QCoro::Task<void> wipesDone(QPointer<ProviderContainer> container) {
    if (!container) co_return;
    std::shared_ptr<local_db::LocalDataWiper> wiper = container->read(local_db::localDataWiperProvider);
    auto idle = wiper->whenIdle();
    co_await std::move(idle);
}

// Text typed and not yet stored is kept (stored, or a draft); then the drafts kept are written
// before the quit.
QCoro::Task<void> unsavedEditsKept(QPointer<ProviderContainer> container) {
    if (!container) co_return;
    std::shared_ptr<UnsavedEdits> edits = container->read(unsavedEditsProvider);
    auto keeping = edits->keepAll(UnsavedExit::quit, kKeepUnsavedLimit);
    co_await std::move(keeping);
    if (!container) co_return;
    std::shared_ptr<pages::PageDrafts> drafts = container->read(pages::pageDraftsProvider);
    auto written = drafts->written();
    co_await std::move(written);
}

// A refresh under way at quit stores its rotated token: the next start would offer the spent one.
QCoro::Task<void> sessionSettled() {
    if (SupabaseClient *client = appSupabaseClient()) {
        auto settled = client->auth().settled();
        co_await std::move(settled);
    }
}

}  // namespace

void DefaultStartupSteps::attachRemoteControlSafety(ProviderContainer &container) {
    _safety->attach(container);
    // A quit waits (within the exit limit) for a wipe under way, so that an organisation's
    // files are not left half removed.
    QPointer<ProviderContainer> live(&container);
    _safety->addExitHook([live] { return wipesDone(live); });
    _safety->addExitHook([live] { return unsavedEditsKept(live); });
    _safety->addExitHook([] { return sessionSettled(); });
    remote_control::installRemoteControlInCalls(container);
    calls::installCallNotesInCalls(container);
}

namespace {

// "2 messages, 1 comment": how many writes of each kind, indexed by UnstoredKind.
QString unstoredKindsText(const AppLocalizations &t, const QList<int> &counts) {
    using local_db::UnstoredKind;
    QStringList parts;
    const auto add = [&](UnstoredKind kind, auto text) {
        if (const int n = counts.value(int(kind))) parts << (t.*text)(n);
    };
    add(UnstoredKind::message, &AppLocalizations::localDataUnstoredMessages);
    add(UnstoredKind::messageEdit, &AppLocalizations::localDataUnstoredMessageEdits);
    add(UnstoredKind::comment, &AppLocalizations::localDataUnstoredComments);
    add(UnstoredKind::workEdit, &AppLocalizations::localDataUnstoredWorkEdits);
    add(UnstoredKind::description, &AppLocalizations::localDataUnstoredDescriptions);
    add(UnstoredKind::page, &AppLocalizations::localDataUnstoredPages);
    add(UnstoredKind::setting, &AppLocalizations::localDataUnstoredSettings);
    add(UnstoredKind::draft, &AppLocalizations::localDataKindDrafts);
    add(UnstoredKind::reply, &AppLocalizations::localDataKindReplies);
    return parts.join(QStringLiteral(", "));
}

// Writes a full disk held in memory when the app last ended (killed, or the machine went down):
// the user hears how many of what were lost.
void tellUnstoredByEarlierRun(QWidget *host) {
    const QList<int> left = local_db::unstoredByEarlierRun();
    if (std::all_of(left.begin(), left.end(), [](int n) { return n == 0; })) return;
    QTimer::singleShot(0, host, [host, left] {
        const AppLocalizations t = AppLocalizations::of(host);
        const QString text = t.localDataUnstoredLost(unstoredKindsText(t, left));
        logSafe(QStringLiteral("local data: writes unstored when the app last ended were lost"));
        showToast(host, text, std::nullopt, QStringLiteral("unstored-lost"));
    });
}

// The earlier run did not answer a termination signal (its UI thread was held) and the watchdog
// ended it: the user hears that its last moments may be lost.
void tellEndedUnanswered(QWidget *host) {
    if (!earlierRunEndedUnanswered()) return;
    QTimer::singleShot(0, host, [host] {
        showToast(host, AppLocalizations::of(host).localDataEndedUnanswered(), std::nullopt,
                  QStringLiteral("ended-unanswered"));
    });
}

// Writes a full disk kept of an organisation the account no longer has (an admin removed the
// user, it was deleted) can never be sent, nor what waited in its copy on the device, which goes
// with it: the account signed in hears once how many of what.
void tellUnstoredOfGoneOrgs(QWidget *host, ProviderContainer &container) {
    QPointer<ProviderContainer> live(&container);
    QObject::connect(&local_db::appUnstoredWrites(), &local_db::UnstoredWrites::lost, host,
                     [host, live](const QString &userId, const QList<int> &counts) {
                         if (!live || live->read(local_db::localDataUserIdProvider) != std::optional<QString>(userId)) {
                             return;
                         }
                         const AppLocalizations t = AppLocalizations::of(host);
                         logSafe(QStringLiteral("local data: writes unstored of a removed organisation were lost"));
                         showToast(host, t.localDataUnstoredOrgGone(unstoredKindsText(t, counts)), std::nullopt,
                                   QStringLiteral("unstored-org-gone"));
                     });
    QObject::connect(&local_db::appUnstoredWrites(), &local_db::UnstoredWrites::copyLost, host,
                     [host, live](const QString &userId, const QList<int> &counts, int other) {
                         if (!live || live->read(local_db::localDataUserIdProvider) != std::optional<QString>(userId)) {
                             return;
                         }
                         const AppLocalizations t = AppLocalizations::of(host);
                         QString kinds = unstoredKindsText(t, counts);
                         if (other > 0) {
                             kinds += (kinds.isEmpty() ? QString() : QStringLiteral(", ")) + t.localDataKindOtherChanges(other);
                         }
                         showToast(host, t.localDataOrgCopyLost(kinds), std::nullopt, QStringLiteral("org-copy-lost"));
                     });
}

}  // namespace

void DefaultStartupSteps::runRootView(ProviderContainer &container, StartupWindow &window) {
    auto *host = new CallPopoutHost(new VanteryApp(container));
    if (auto *adapter = dynamic_cast<PreparedWindowAdapter *>(&window)) {
        const auto shell = std::dynamic_pointer_cast<WindowTrayDesktopShell>(container.read(desktopShellProvider));
        if (shell && !shell->hasTray() && adapter->window()->startHidden()) {
            logSafe(QStringLiteral("desktop: no tray to start hidden in; the window shows"));
            adapter->window()->showAtStart();
        }
    }
    window.run(host);
    tellUnstoredByEarlierRun(host);
    tellEndedUnanswered(host);
    tellUnstoredOfGoneOrgs(host, container);
    startDesktopIntegration(container);
    traceAppWindows(container);
    // A later start (the host's "reopen") shows the window through the shell, as the tray does.
    if (auto *adapter = dynamic_cast<PreparedWindowAdapter *>(&window)) {
        if (const std::shared_ptr<AppWindowsChannel> channel = adapter->window()->channel()) {
            ProviderContainer *c = &container;
            channel->setOnReopen([c] {
                if (auto shell = std::dynamic_pointer_cast<WindowTrayDesktopShell>(c->read(desktopShellProvider))) {
                    shell->onAppReopen();
                }
            });
        }
    }
}

}  // namespace vantery
