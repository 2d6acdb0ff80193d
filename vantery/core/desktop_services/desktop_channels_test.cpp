// The app's side of the host's small services: what a secret copy asks of the host, and the
// title bar's double-click, which falls back to maximising here only when the host lacks it.

#include <gtest/gtest.h>

#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>

#include "tests/support/task_helpers.h"
#include "vantery/core/desktop_services/caption_channel.h"
#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/desktop_services/secret_clipboard_client.h"
#include "vantery/core/channels/window_view_id.h"

namespace vantery {
namespace {

using test::await;

// A host channel answering `answer`, recording each call as "method arguments".
struct Host {
    QString channel;
    QList<QPair<QString, QVariant>> calls;
    ChannelReply answer = ChannelReply::success();
    explicit Host(QString name) : channel(std::move(name)) {
        PlatformChannels::instance().setHandler(
            channel, [this](const QString &method, const QVariant &arguments, ChannelResultCallback reply) {
                calls.append({method, arguments});
                reply(answer);
            });
    }
    ~Host() { PlatformChannels::instance().setHandler(channel, {}); }
};

TEST(SecretCopy, AsksTheHostFor120SecondsAndSaysWhenItFailed) {
    {
        Host host(QStringLiteral("app.vantery/secret_clipboard"));
        EXPECT_TRUE(await(copySecret(QStringLiteral("vts_secret"))));
        ASSERT_EQ(host.calls.size(), 1);
        EXPECT_EQ(host.calls[0].first, QStringLiteral("copy"));
        const QVariantMap args = host.calls[0].second.toMap();
        EXPECT_EQ(args.value(QStringLiteral("text")).toString(), QStringLiteral("vts_secret"));
        EXPECT_EQ(args.value(QStringLiteral("expiresInSeconds")).toInt(), 120);
        host.answer = ChannelReply::error(QStringLiteral("clipboard_unavailable"));
        EXPECT_FALSE(await(copySecret(QStringLiteral("vts_secret"))));
    }
    EXPECT_FALSE(await(copySecret(QStringLiteral("vts_secret")))) << "no host service: not copied";
}

TEST(TitleBarDoubleClick, TheHostActsAndOnlyAHostWithoutItLeavesItToTheApp) {
    CaptionChannel::instance().reset();
    QWidget window;
    window.setProperty(kWindowViewIdProperty, 1);
    window.resize(300, 200);
    window.show();
    {
        Host host(QStringLiteral("vantery/caption"));
        await(doubleClickTitleBar(&window));
        ASSERT_EQ(host.calls.size(), 1);
        EXPECT_EQ(host.calls[0].first, QStringLiteral("doubleClick"));
        EXPECT_EQ(host.calls[0].second.toMap().value(QStringLiteral("viewId")).toLongLong(), 1);
        EXPECT_FALSE(window.isMaximized()) << "the host decided; nothing here";
        // A failing host still had the method: no toggle on top of it.
        host.answer = ChannelReply::error(QStringLiteral("boom"));
        await(doubleClickTitleBar(&window));
        EXPECT_FALSE(window.isMaximized());
        // A window without a view id: no arguments.
        QWidget bare;
        host.answer = ChannelReply::success();
        await(doubleClickTitleBar(&bare));
        EXPECT_FALSE(host.calls.last().second.isValid());

        // Without the method: maximise toggled here, and the host is not asked again.
        host.answer = ChannelReply::notImplemented();
        await(doubleClickTitleBar(&window));
        EXPECT_TRUE(window.isMaximized());
        const qsizetype asked = host.calls.size();
        await(doubleClickTitleBar(&window));
        EXPECT_FALSE(window.isMaximized());
        EXPECT_EQ(host.calls.size(), asked);
        EXPECT_FALSE(CaptionChannel::instance().doubleClickAvailable());
    }
    CaptionChannel::instance().reset();
}

}  // namespace
}  // namespace vantery
