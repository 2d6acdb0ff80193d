#include "vantery/core/notifications/freedesktop_notifier.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>

#include "tests/support/task_helpers.h"

namespace vantery {
namespace {

// A notification server on a connection of its own: records Notify and CloseNotification, and
// refuses Notify while `refuse` is set.
class FakeServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeServer(uint firstId) : next(firstId) {}
    uint next;
    bool refuse = false;
    QList<QVariantList> notified;
    QList<uint> closed;

public Q_SLOTS:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout) {
        if (refuse) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no"));
            return 0;
        }
        notified << QVariantList{app, replaces, icon, summary, body, actions, hints, timeout};
        return next++;
    }
    void CloseNotification(uint id) { closed << id; }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

class ServerOnTheBus {
public:
    explicit ServerOnTheBus(uint firstId) : server(firstId) {
        bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        registered = bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~ServerOnTheBus() {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    void click(uint id) { Q_EMIT server.ActionInvoked(id, QStringLiteral("default")); }

    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
    FakeServer server;
    bool registered = false;
};

PushPayload dmPayload(const QString &messageId) {
    PushData data{{QStringLiteral("v"), QStringLiteral("1")},
                  {QStringLiteral("kind"), QStringLiteral("message")},
                  {QStringLiteral("org_id"), QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa")},
                  {QStringLiteral("conversation_id"), QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001")},
                  {QStringLiteral("conversation_kind"), QStringLiteral("dm")},
                  {QStringLiteral("actor_name"), QStringLiteral("Ben Ortiz")},
                  {QStringLiteral("message_id"), messageId},
                  {QStringLiteral("snippet"), QStringLiteral("the pier at five")},
                  {QStringLiteral("link"), QStringLiteral("vantery://aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa/dm/"
                                                          "dddddddd-dddd-4ddd-8ddd-000000000001?message=") +
                                               messageId},
                  {QStringLiteral("title"), QStringLiteral("Ben Ortiz")},
                  {QStringLiteral("body"), QStringLiteral("the pier at five")}};
    return *PushPayload::tryParse(data);
}

// The desktop's notification service as this app meets it: not there (the banner instead), there,
// failing, and a notification of an earlier run clicked after a restart.
TEST(FreedesktopNotifier, FollowsTheServiceAndOpensWhatAnEarlierRunShowed) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    ASSERT_FALSE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        << "another notification server is on this bus";
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("shown.json"));

    auto first = std::make_unique<FreedesktopLocalNotifier>(QStringLiteral("Vantery"), QStringLiteral("vantery"),
                                                            QStringLiteral("vantery"), QString(), kept);
    ASSERT_TRUE(first->init());
    EXPECT_FALSE(first->showsSystemNotifications()) << "no service: the app's banner instead";

    auto server = std::make_unique<ServerOnTheBus>(41);
    ASSERT_TRUE(server->registered);
    ASSERT_TRUE(test::processUntil([&] { return first->showsSystemNotifications(); }));
    first->setOpenLabel(QStringLiteral("Abrir"));
    test::await(first->show(dmPayload(QStringLiteral("11111111-1111-4111-8111-000000000001"))));
    ASSERT_EQ(server->server.notified.size(), 1);
    const QVariantList note = server->server.notified.first();
    EXPECT_EQ(note[2].toString(), QStringLiteral("vantery")) << "the app's icon";
    EXPECT_EQ(note[5].toStringList(), (QStringList{QStringLiteral("default"), QStringLiteral("Abrir")}));
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.contains("\"id\":41")) << text.toStdString();
        EXPECT_FALSE(text.contains("pier")) << "what it said is not kept";
        EXPECT_FALSE(text.contains("Ben")) << "nor who said it";
    }

    // The service refuses: the banner takes over until the service is back.
    server->server.refuse = true;
    test::await(first->show(dmPayload(QStringLiteral("11111111-1111-4111-8111-000000000002"))));
    EXPECT_FALSE(first->showsSystemNotifications());
    server->server.refuse = false;

    // The run ends without quitting (killed); the next one answers the old notification's click.
    first.reset();
    FreedesktopLocalNotifier next(QStringLiteral("Vantery"), QStringLiteral("vantery"), QStringLiteral("vantery"),
                                  QString(), kept);
    ASSERT_TRUE(next.init());
    EXPECT_TRUE(next.showsSystemNotifications());
    QList<PushPayload> taps;
    QObject::connect(&next, &LocalNotifier::tapped, [&](const PushPayload &p) { taps << p; });
    server->click(999);  // another app's notification
    server->click(41);
    ASSERT_TRUE(test::processUntil([&] { return !taps.isEmpty(); }));
    test::drainEvents();
    ASSERT_EQ(taps.size(), 1);
    ASSERT_TRUE(taps.first().target());
    EXPECT_EQ(taps.first().target()->toString(),
              QStringLiteral("vantery://aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa/dm/dddddddd-dddd-4ddd-8ddd-000000000001"
                             "?message=11111111-1111-4111-8111-000000000001"));

    // Quitting closes every notification this app left, the earlier run's too.
    test::await(next.show(dmPayload(QStringLiteral("11111111-1111-4111-8111-000000000003"))));
    test::await(next.closeAll());
    EXPECT_EQ(server->server.closed, (QList<uint>{42, 41}));
    server->click(41);
    test::drainEvents();
    EXPECT_EQ(taps.size(), 1) << "closed and forgotten";

    // The service leaves the bus: banners.
    server.reset();
    ASSERT_TRUE(test::processUntil([&] { return !next.showsSystemNotifications(); }));
}

}  // namespace
}  // namespace vantery

#include "freedesktop_notifier_test.moc"
