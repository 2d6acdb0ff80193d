#include "vantery/core/local_db/lifecycle/unstored_ledger.h"
#include "vantery/main/app_main.h"

#include <QCoroTask>
#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <csignal>
#include <cstdio>
#include <utility>

#include <unistd.h>

#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/deep_links/web_app_link_opener.h"
#include "vantery/core/l10n/device_locales.h"
#include "vantery/core/l10n/locale_resolution.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/local_db/paths/local_data_lock.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/web_engine_sandbox.h"
#include "vantery/core/providers/built_services.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/plain_labels.h"
#include "vantery/core/widgets/tab_moves_focus.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/remote_control/remote_control_safety.h"
#include "vantery/features/remote_control/termination_signals.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/main/default_startup_steps.h"
#include "vantery/main/desktop_binding.h"
#include "vantery/main/display_loss.h"
#include "vantery/main/fatal_error_window.h"
#include "vantery/main/host_info.h"

namespace vantery {

namespace {
constexpr std::chrono::milliseconds kDraftSettleBound{3000};
// A quitting copy's preparation and exit handling stay well within this.
constexpr std::chrono::milliseconds kQuittingCopyWait{30'000};

// How long the exit hooks of the ending get when the display went away.
constexpr std::chrono::milliseconds kLostDisplayHooksBound{1000};
// How long leaving this device's calls gets then: others see the member gone at once.
constexpr std::chrono::milliseconds kLostDisplayLeaveBound{1500};

struct AppState {
    std::unique_ptr<StartupSteps> steps;
    StartedApp started;
    std::unique_ptr<FatalErrorWindow> fatal;
    // A termination signal before start-up has made the app: kept until it has, then handled
    // as a signal after it is (through the ending).
    std::function<void()> stopEarlySignals;
    bool starting = false;
    int earlySignal = 0;
};

// Never destroyed by the exit handlers: what it holds is released in order at the quit, or, when
// the toolkit ends the process from inside the event loop, before the handlers run (the window
// and the container use function-local objects of their own that the handlers destroy first).
AppState &state() {
    static auto *s = new AppState;
    return *s;
}

// The window first: its screens still read the container as they go (a page being edited hands
// its last edit on), so the container must outlive them. Each part goes once, whichever ending
// comes first or comes again inside another.
void releaseApp() {
    state().fatal.reset();
    state().started.window.reset();
    state().started.container.reset();
    state().started.prefs.reset();
    state().steps.reset();
}

// Everything start-up made is released while the application object still exists, after
// the exit handlers that start-up installed (they were connected before this one).
void releaseOnQuit() {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        // What was typed in the last moments before closing is saved before the databases close.
        if (!composer::settleDraftSaves(kDraftSettleBound)) logSafe(QStringLiteral("app: draft saves cut at exit"));
        releaseApp();
    });
}

QCoro::Task<void> exitHooksRun(std::shared_ptr<RemoteControlSafety> safety, std::shared_ptr<bool> done) {
    auto exit = safety->onExitRequested();
    co_await std::move(exit);
    *done = true;
}

QCoro::Task<void> callsLeft(BuiltServices services, std::shared_ptr<bool> done) {
    auto leave = leaveThisDevicesCalls(services);
    co_await std::move(leave);
    *done = true;
}

// The display went away: the toolkit calls exit() as soon as this returns, and no turn of the
// event loop is left. The ending's steps run as far as they go without one (remote control
// released, the drafts written, the exit hooks within a bound), then the app is released in
// order while everything it uses still lives.
void endAtLostDisplay() {
    logSafe(QStringLiteral("app: the display went away; the app ends"));
    quitHasBegun();
    stopAllRemoteControl();
    if (ProviderContainer *container = state().started.container.get()) {
        auto left = std::make_shared<bool>(false);
        callsLeft(BuiltServices(*container), left);
        if (!deliverPostedUntil([left] { return *left; }, kLostDisplayLeaveBound)) {
            logSafe(QStringLiteral("app: leaving the calls cut at the display's end"));
        }
    }
    composer::DraftSaves &saves = composer::DraftSaves::instance();
    saves.flushAll();
    if (!deliverPostedUntil([&saves] { return saves.running() == 0; }, kDraftSettleBound)) {
        logSafe(QStringLiteral("app: draft saves cut at the display's end"));
    }
    if (ProviderContainer *container = state().started.container.get()) {
        auto done = std::make_shared<bool>(false);
        exitHooksRun(container->read(remoteControlSafetyProvider), done);
        if (!deliverPostedUntil([done] { return *done; }, kLostDisplayHooksBound)) {
            logSafe(QStringLiteral("app: exit hooks cut at the display's end"));
        }
    }
    releaseApp();
    std::fflush(nullptr);
}

// A termination signal while start-up runs waits for it: the ending it asks for exists only then.
// A second one ends the process now (nothing typed exists yet); without a start-up under way
// (another copy holds the data, start-up failed) the event loop ends.
void onEarlySignal(int sig) {
    AppState &s = state();
    if (!s.starting) {
        QCoreApplication::quit();
        return;
    }
    if (s.earlySignal != 0) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    s.earlySignal = sig;
}

// True when this process may use the local data. Another copy of the app in another session
// (its single-instance socket is elsewhere) holds it: this one says so and ends on closing
// the window, having opened nothing in the folder.
bool claimLocalData() {
    const QString folder = local_db::localDataFolder();
    switch (local_db::holdLocalDataLock(folder, kQuittingCopyWait)) {
        case local_db::LocalDataLock::held:
            // From now on a kill cannot take writes a full disk held in memory without a word.
            local_db::followUnstoredWrites(folder);
            // Nor an ending the watchdog had to make.
            endUnansweredTerminations(folder);
            return true;
        case local_db::LocalDataLock::unavailable:
            // The databases report what is wrong with the folder when they open.
            std::fprintf(stderr, "vantery: the local data folder cannot be locked\n");
            endUnansweredTerminations(folder);
            return true;
        case local_db::LocalDataLock::inUse:
            break;
    }
    // The preferences are part of what is in use: the device's languages choose the text.
    const AppLocalizations l10n = lookupAppLocalizations(resolveLocale(DeviceLocales::platformLocales(), false).locale);
    const QString text = l10n.localDataInUseElsewhere();
    std::fprintf(stderr, "vantery: %s\n", qPrintable(text));
    std::fflush(stderr);
    state().fatal = std::make_unique<FatalErrorWindow>(text, QDir::toNativeSeparators(folder), l10n.commonDismiss(),
                                                       [] { QCoreApplication::exit(1); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { state().fatal.reset(); });
    state().fatal->show();
    return false;
}

QCoro::Task<void> runApp() {
    auto exitFailed = [] { QCoreApplication::exit(1); };
    state().starting = true;
    auto launch = launchApp(*state().steps, state().started, exitFailed, state().fatal);
    const bool started = co_await std::move(launch);
    state().starting = false;
    releaseOnQuit();
    if (!started) {
        if (state().earlySignal != 0) QCoreApplication::quit();
        co_return;
    }
    // The app's own handling (remote control released, the ending, its time limit) takes the
    // signals from here on; one that came during start-up is handed to it again.
    if (state().stopEarlySignals) std::exchange(state().stopEarlySignals, nullptr)();
    if (const int sig = std::exchange(state().earlySignal, 0)) ::kill(::getpid(), sig);
}
}  // namespace

QCoro::Task<bool> launchApp(StartupSteps &steps, StartedApp &started, std::function<void()> onFatalClosed,
                            std::unique_ptr<FatalErrorWindow> &fatal) {
    std::exception_ptr failure;
    try {
        auto run = runStartup(steps, started);
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return true;
    }
    // Start-up stopped at a step: the error goes to the uncaught-error hooks (logged as
    // "uncaught", reported when crash reporting runs), and a window says so instead of
    // leaving a process without one.
    reportUncaughtError(failure);
    fatal = std::make_unique<FatalErrorWindow>(failure, std::move(onFatalClosed));
    fatal->show();
    co_return false;
}

void quitHasBegun() {
    static bool begun = false;
    if (std::exchange(begun, true)) return;
    // The termination watchdog stops waiting for the ending to begin.
    terminationEndingBegun();
    // The mark first: a start the runner refuses from now on finds it.
    local_db::markLocalDataQuitting();
    PlatformChannels::instance().invoke(QStringLiteral("app.vantery/app_links"), QStringLiteral("quitBegun"), {},
                                        [](ChannelReply) {});
}

void startApp(const VanteryHostInfo &host) {
    // Before anything that takes time: the runner holds the termination signals back until here.
    state().stopEarlySignals = watchTerminationSignals(&onEarlySignal);
    // And the process ends even when the UI thread no longer turns to take them (the mark of it
    // goes to the local data folder once this process holds it).
    endUnansweredTerminations(QString());
    // First of the app's exit handlers: those after it may run the event loop.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { quitHasBegun(); });
    if (!claimLocalData()) return;  // before anything reads or writes the local data
    prepareWebEngineSandbox();      // before anything starts the web engine
    QCoreApplication::setApplicationVersion(QString::fromUtf8(host.versionName));
    setExternalLinkOpener(std::make_shared<WebAppLinkOpener>(externalLinkOpener()));
    // Before any window: names and texts of others never render as HTML in a label or tooltip.
    keepLabelsPlain();
    // In a form Tab moves on: a multi-line field never types (and stores) a tab character.
    keepTabForFocus();
    state().steps = std::make_unique<DefaultStartupSteps>();
    runApp();
    // After start-up's own message handlers (its first steps run before it first waits).
    watchDisplayLoss(&endAtLostDisplay);
}

}  // namespace vantery
