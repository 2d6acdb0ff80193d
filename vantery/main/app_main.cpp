#include "vantery/main/app_main.h"

#include <QCoroTask>
#include <QtWidgets/QApplication>

#include "vantery/core/deep_links/web_app_link_opener.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/logging/crash_logging.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/media/web_engine_sandbox.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/plain_labels.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/main/default_startup_steps.h"
#include "vantery/main/fatal_error_window.h"
#include "vantery/main/host_info.h"

namespace vantery {

namespace {
constexpr std::chrono::milliseconds kDraftSettleBound{3000};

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

void startApp(const VanteryHostInfo &host) {
    prepareWebEngineSandbox();  // before anything starts the web engine
    QCoreApplication::setApplicationVersion(QString::fromUtf8(host.versionName));
    setExternalLinkOpener(std::make_shared<WebAppLinkOpener>(externalLinkOpener()));
    // Before any window: names and texts of others never render as HTML in a label or tooltip.
    keepLabelsPlain();
    state().steps = std::make_unique<DefaultStartupSteps>();
    runApp();
}

}  // namespace vantery
