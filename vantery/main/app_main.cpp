#include "vantery/main/app_main.h"

#include "vantery/app/main_window.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/main/host_info.h"

#include <QtWidgets/QApplication>
#include <QCoroTask>

namespace vantery {

namespace {
struct AppState {
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<MainWindow> window;
};

AppState &state() {
    static AppState s;
    return s;
}

QCoro::Task<void> runStartup(bool background) {
    std::shared_ptr<SharedPrefsStore> prefs = co_await SharedPrefsStore::create();
    const QString installationId = installationIdOf(*prefs);
    Q_UNUSED(installationId);
    std::vector<ProviderOverride> overrides;
    overrides.push_back(prefsStoreProvider.overrideWithValue(prefs));
    state().container = std::make_unique<ProviderContainer>(std::move(overrides));
    state().window = std::make_unique<MainWindow>(*state().container);
    if (!background) {
        state().window->show();
    }
}
}  // namespace

void startApp(const VanteryHostInfo &host) {
    QCoreApplication::setApplicationVersion(QString::fromUtf8(host.versionName));
    [](bool background) -> QCoro::Task<void> {
        try {
            co_await runStartup(background);
        } catch (...) {
            logSafe(QStringLiteral("uncaught"), std::current_exception());
        }
    }(host.background != 0);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        state().window.reset();
        state().container.reset();
    });
}

}  // namespace vantery
