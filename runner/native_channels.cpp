#include "runner/native_channels.h"

#include "runner/app_windows_plugin.h"
#include "runner/desktop_entry.h"
#include "runner/runner_options.h"
#include "runner/service_channels.h"
#include "vantery/core/channels/platform_channels.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtCore/QVariantMap>

namespace vantery {

void registerNativeChannels(const RunnerOptions &options) {
    auto &channels = PlatformChannels::instance();
    // The executable shows no window of its own: the App makes its windows, hidden when
    // started with --background.
    AppWindowsPlugin::setLaunch(QVariantMap{
        {QStringLiteral("mode"), QStringLiteral("headless")},
        {QStringLiteral("startHidden"), options.background},
    });
    AppWindowsPlugin::registerChannels();
    // Facts about the running app that the App asks of its host.
    channels.setHandler(QStringLiteral("app.vantery/desktop"),
                        [](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
                            if (method == QLatin1String("appInfo")) {
                                reply(ChannelReply::success(QVariantMap{
                                    {QStringLiteral("version"), QCoreApplication::applicationVersion()},
                                    {QStringLiteral("buildNumber"), QStringLiteral(VANTERY_BUILD_NUMBER)},
                                }));
                                return;
                            }
                            // Start at sign-in: the XDG autostart entry of the user's session.
                            const QString configHome =
                                QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
                            if (method == QLatin1String("getLaunchAtLogin")) {
                                reply(ChannelReply::success(autostartEnabled(configHome)));
                                return;
                            }
                            if (method == QLatin1String("setLaunchAtLogin")) {
                                if (arguments.typeId() != QMetaType::Bool) {
                                    reply(ChannelReply::error(QStringLiteral("bad_args"),
                                                              QStringLiteral("expected a flag")));
                                    return;
                                }
                                if (!setAutostartEnabled(QCoreApplication::applicationFilePath(), configHome,
                                                         arguments.toBool())) {
                                    reply(ChannelReply::error(QStringLiteral("launch_at_login_failed"),
                                                              QStringLiteral("the autostart entry cannot be written")));
                                    return;
                                }
                                reply(ChannelReply::success(QVariant()));
                                return;
                            }
                            reply(ChannelReply::notImplemented());
                        });
    MediaPermissions::registerChannel();
    // The small services: the secret clipboard lives with the application (it clears its
    // copy at quit); the other two keep no state.
    (new SecretClipboard(mainThreadSchedule(), QCoreApplication::instance()))->registerChannel();
    Downloads::registerChannel();
    CaptionChannelHandler::registerChannel();
}

}  // namespace vantery
