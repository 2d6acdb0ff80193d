#include "runner/desktop_entry.h"
#include "runner/single_instance.h"

#include "vantery/core/channels/platform_channels.h"
#include "tests/support/task_helpers.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <gtest/gtest.h>

namespace vantery {
namespace {

TEST(SingleInstance, ASecondStartHandsItsLinksToTheRunningOne) {
    const QString name = QStringLiteral("vantery-test-") + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance first(name);
    EXPECT_FALSE(first.handOff({QStringLiteral("vantery://x")}, 100)) << "nobody runs yet";
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &SingleInstance::linkReceived, [&](const QString &l) { received << l; });

    // The second start runs in another thread here, as it would be another process.
    bool handed = false;
    QThread *second = QThread::create([&] {
        SingleInstance again(name);
        handed = again.handOff({QStringLiteral("vantery://connect?code=1"), QStringLiteral("https://x/y")});
    });
    second->start();
    ASSERT_TRUE(test::processUntil([&] { return second->isFinished(); }));
    delete second;
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, (QStringList{QStringLiteral("vantery://connect?code=1"), QStringLiteral("https://x/y")}));
}

TEST(AppLinksHost, InitialLinkAndLaterLinksThroughTheChannel) {
    AppLinksHost host(QStringLiteral("vantery://connect?code=1"));
    host.registerChannel();
    auto &channels = PlatformChannels::instance();
    QVariant initial;
    channels.invoke(QStringLiteral("app.vantery/app_links"), QStringLiteral("getInitialLink"), {},
                    [&](ChannelReply r) { initial = r.result; });
    QStringList next;
    auto ask = [&] {
        channels.invoke(QStringLiteral("app.vantery/app_links"), QStringLiteral("nextLink"), {},
                        [&](ChannelReply r) { next << r.result.toString(); });
    };
    host.deliver(QStringLiteral("queued"));
    ask();
    ask();  // waits for the next link
    test::drainEvents();
    host.deliver(QStringLiteral("later"));
    test::drainEvents();
    EXPECT_EQ(initial.toString(), QStringLiteral("vantery://connect?code=1"));
    EXPECT_EQ(next, (QStringList{QStringLiteral("queued"), QStringLiteral("later")}));
}

TEST(DesktopEntry, RegistersTheSchemeHandlerAndKeepsOtherDefaults) {
    QTemporaryDir data, config;
    {
        QFile list(config.filePath(QStringLiteral("mimeapps.list")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\ntext/html=browser.desktop\n\n[Added Associations]\nx=y.desktop\n");
    }
    const QString exe = QStringLiteral("/opt/my apps/vantery");
    ASSERT_TRUE(registerUrlSchemeHandler(exe, data.path(), config.path()));
    ASSERT_TRUE(registerUrlSchemeHandler(exe, data.path(), config.path()));  // idempotent

    QFile entry(data.filePath(QStringLiteral("applications/vantery.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=x-scheme-handler/vantery;")));
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/my apps/vantery\" %u")));

    QFile list(config.filePath(QStringLiteral("mimeapps.list")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(list.readAll());
    EXPECT_EQ(lines,
              QStringLiteral("[Default Applications]\ntext/html=browser.desktop\n"
                             "x-scheme-handler/vantery=vantery.desktop\n\n[Added Associations]\nx=y.desktop\n"));
}

}  // namespace
}  // namespace vantery
