#include "runner/native_channels.h"

#include "vantery/core/channels/platform_channels.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariantMap>

namespace vantery {

void registerNativeChannels() {
    auto &channels = PlatformChannels::instance();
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
