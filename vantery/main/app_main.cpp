#include "vantery/core/local_db/lifecycle/unstored_ledger.h"
#include "vantery/main/app_main.h"

#include <QCoroTask>
#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <utility>

#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/deep_links/web_app_link_opener.h"
#include "vantery/core/l10n/device_locales.h"
#include "vantery/core/l10n/locale_resolution.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/local_db/paths/local_data_lock.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/web_engine_sandbox.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/plain_labels.h"
#include "vantery/core/widgets/tab_moves_focus.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/main/default_startup_steps.h"
#include "vantery/main/fatal_error_window.h"
#include "vantery/main/host_info.h"

namespace vantery {

namespace {
constexpr std::chrono::milliseconds kDraftSettleBound{3000};
// A quitting copy's preparation and exit handling stay well within this.
constexpr std::chrono::milliseconds kQuittingCopyWait{30'000};

struct AppState {
    std::unique_ptr<StartupSteps> steps;
    StartedApp started;
    std::unique_ptr<FatalErrorWindow> fatal;
};

AppState &state() {
    static AppState s;
    return s;
}
// Everything start-up made is released while the application object still exists, after
// the exit handlers that start-up installed (they were connected before this one).
void releaseOnQuit() {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        // What was typed in the last moments before closing is saved before the databases close.
        if (!composer::settleDraftSaves(kDraftSettleBound)) logSafe(QStringLiteral("app: draft saves cut at exit"));
        state().fatal.reset();
        // The window first: its screens still read the container as they go (a page being
        // edited hands its last edit on), so the container must outlive them.
        state().started.window.reset();
        state().started.container.reset();
        state().started.prefs.reset();
        state().steps.reset();
    });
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
            return true;
        case local_db::LocalDataLock::unavailable:
            // The databases report what is wrong with the folder when they open.
            std::fprintf(stderr, "vantery: the local data folder cannot be locked\n");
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
    auto launch = launchApp(*state().steps, state().started, exitFailed, state().fatal);
    co_await std::move(launch);
    releaseOnQuit();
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
    // The mark first: a start the runner refuses from now on finds it.
    local_db::markLocalDataQuitting();
    PlatformChannels::instance().invoke(QStringLiteral("app.vantery/app_links"), QStringLiteral("quitBegun"), {},
                                        [](ChannelReply) {});
}

void startApp(const VanteryHostInfo &host) {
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
}

}  // namespace vantery
