#include "runner/native_channels.h"

#include "runner/runner_options.h"
#include "vantery/core/channels/platform_channels.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariantMap>

namespace vantery {

void registerNativeChannels(const RunnerOptions &options) {
    auto &channels = PlatformChannels::instance();
    // The executable shows no window of its own: the App makes its windows, hidden when
    // started with --background.
    const bool background = options.background;
    channels.setHandler(QStringLiteral("app.vantery/app_windows"),
                        [background](const QString &method, const QVariant &, ChannelResultCallback reply) {
                            if (method == QLatin1String("launch")) {
                                reply(ChannelReply::success(QVariantMap{
                                    {QStringLiteral("mode"), QStringLiteral("headless")},
                                    {QStringLiteral("startHidden"), background},
                                }));
                                return;
                            }
                            reply(ChannelReply::notImplemented());
                        });
    // Facts about the running app that the App asks of its host.
    channels.setHandler(QStringLiteral("app.vantery/desktop"),
                        [](const QString &method, const QVariant &, ChannelResultCallback reply) {
                            if (method == QLatin1String("appInfo")) {
                                reply(ChannelReply::success(QVariantMap{
                                    {QStringLiteral("version"), QCoreApplication::applicationVersion()},
                                    {QStringLiteral("buildNumber"), QStringLiteral(VANTERY_BUILD_NUMBER)},
                                }));
                                return;
                            }
                            reply(ChannelReply::notImplemented());
                        });
}

}  // namespace vantery
