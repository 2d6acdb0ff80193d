/*
 * Builds the desktop services one after another and collects a provider override for each one that
 * comes up. A notifier or shell that fails is logged and skipped, so start-up goes on with the
 * remaining services. The coroutine suspends only while the window and tray shell initialises, and
 * the notifier has to be set up before that point. Launch at login is added unconditionally, the
 * updater only when there is a feed URL.
 */
#include "vantery/features/desktop/application/desktop_bootstrap.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include "vantery/core/errors/common_errors.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/notifications/freedesktop_notifier.h"
#include "vantery/features/desktop/application/desktop_shell.h"
#include "vantery/features/desktop/application/desktop_updater.h"
#include "vantery/features/desktop/application/launch_at_login.h"
#include "vantery/features/desktop/application/shell_window_ops.h"

namespace vantery {

namespace {
// The file beside the executable, else the icon theme's name of the app's icon.
QString notificationIconPath() {
    // Resolved against the executable's directory, so the result doesn't depend on the working
    // directory.
    const QFileInfo icon(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/assets/desktop/notification_icon.png"));
    return icon.exists() ? icon.absoluteFilePath() : QStringLiteral("vantery");
}
}  // namespace

QCoro::Task<std::vector<ProviderOverride>> DesktopBootstrap::init(std::shared_ptr<ShellWindowOps> shell) {
    std::vector<ProviderOverride> overrides;

    // Listening for clicks first: once the tray shows, the app looks started, and a click on a
    // notification an earlier run left would otherwise find no one listening.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a writable data location no path for the JSON file is passed on, instead of one that
    // would point at the filesystem root.
    auto notifier = std::make_shared<FreedesktopLocalNotifier>(
        QStringLiteral("Vantery"), QStringLiteral("vantery"), notificationIconPath(), QString(),
        data.isEmpty() ? QString() : data + QStringLiteral("/notifications-shown.json"));
    if (notifier->init()) {
        overrides.push_back(localNotifierProvider.overrideWithValue(std::shared_ptr<LocalNotifier>(notifier)));
    } else {
        logSafe(QStringLiteral("desktop: notifications disabled"));
    }

    // Declared outside the try block because both are read after it: failure decides whether the
    // shell is registered.
    std::shared_ptr<WindowTrayDesktopShell> desktopShell;
    std::exception_ptr failure;
    try {
        // Throwing sends a null shell down the same path as a failed init(), so both are logged
        // and skipped in one place.
        if (!shell) {
            // No window-management plugin to fall back to here.
            throw StateError(QStringLiteral("no window operations"));
        }
        desktopShell = std::make_shared<WindowTrayDesktopShell>(shell);
        QCoro::Task<void> ready = desktopShell->init();
        co_await std::move(ready);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logSafe(QStringLiteral("desktop: window and tray shell disabled"), failure);
    } else {
        // Reached only once init() has finished without throwing. Both providers share the one
        // shell object, so window visibility comes from the same instance that runs the window and
        // tray.
        overrides.push_back(desktopShellProvider.overrideWithValue(std::shared_ptr<DesktopShell>(desktopShell)));
        overrides.push_back(
            windowVisibilityProvider.overrideWithValue(std::shared_ptr<WindowVisibility>(desktopShell)));
    }

    // The executable keeps the start-at-sign-in entry.
    overrides.push_back(launchAtLoginProvider.overrideWithValue(
        std::shared_ptr<LaunchAtLogin>(std::make_shared<ChannelLaunchAtLogin>())));

    // With no feed URL no updater is created and its provider keeps the default.
    if (const std::optional<QUrl> feed = desktopUpdateFeedUrl()) {
        auto updater = std::make_shared<ChannelDesktopUpdater>(*feed, std::chrono::seconds(86400));
        overrides.push_back(desktopUpdaterProvider.overrideWithValue(std::shared_ptr<DesktopUpdater>(updater)));
        // The override already shares ownership, so the started updater outlives this local
        // pointer.
        updater->start();
    }
    co_return overrides;
}

}  // namespace vantery
