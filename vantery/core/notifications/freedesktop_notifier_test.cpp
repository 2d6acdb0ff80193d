#include "vantery/core/notifications/freedesktop_notifier.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QSet>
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
    bool markup = true;
    QList<QVariantList> notified;
    QList<uint> closed;

public Q_SLOTS:
    QStringList GetCapabilities() {
        QStringList caps{QStringLiteral("body"), QStringLiteral("actions")};
        if (markup) caps << QStringLiteral("body-markup");
        return caps;
    }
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
    explicit ServerOnTheBus(uint firstId, const QString &connection = QStringLiteral("fake-notifications"))
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection)), server(firstId) {
        bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        registered = bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~ServerOnTheBus() {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    void click(uint id) { Q_EMIT server.ActionInvoked(id, QStringLiteral("default")); }

    QDBusConnection bus;
    FakeServer server;
    bool registered = false;
};

PushPayload dmPayload(const QString &messageId, const QString &createdAt = {}) {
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
    if (!createdAt.isEmpty()) data.emplace_back(QStringLiteral("created_at"), createdAt);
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

    // The service refuses one: that one is the banner's, the service stays the way.
    server->server.refuse = true;
    test::await(first->show(dmPayload(QStringLiteral("11111111-1111-4111-8111-000000000002"))));
    EXPECT_TRUE(first->lastShowFailed());
    EXPECT_TRUE(first->showsSystemNotifications());
    server->server.refuse = false;

    // The run ends without quitting (killed); the next one answers the old notification's click.
    first.reset();
    FreedesktopLocalNotifier next(QStringLiteral("Vantery"), QStringLiteral("vantery"), QStringLiteral("vantery"),
                                  QString(), kept);
    ASSERT_TRUE(next.init());
    EXPECT_TRUE(next.showsSystemNotifications());
    const QString opened = QStringLiteral(
        "vantery://aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa/dm/dddddddd-dddd-4ddd-8ddd-000000000001"
        "?message=11111111-1111-4111-8111-000000000001");
    // Clicked while the new run still starts up (nothing listens yet): kept for the app to take.
    server->click(41);
    std::optional<PushPayload> early;
    ASSERT_TRUE(test::processUntil([&] { return (early = next.takeEarlyTap()).has_value(); }));
    ASSERT_TRUE(early->target());
    EXPECT_EQ(early->target()->toString(), opened);
    EXPECT_FALSE(next.takeEarlyTap()) << "taken once";
    QList<PushPayload> taps;
    QObject::connect(&next, &LocalNotifier::tapped, [&](const PushPayload &p) { taps << p; });
    server->click(999);  // another app's notification
    server->click(41);
    ASSERT_TRUE(test::processUntil([&] { return !taps.isEmpty(); }));
    test::drainEvents();
    ASSERT_EQ(taps.size(), 1);
    ASSERT_TRUE(taps.first().target());
    EXPECT_EQ(taps.first().target()->toString(), opened);
    EXPECT_FALSE(next.takeEarlyTap()) << "a click someone heard is not kept";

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

// What the server is told follows what it is: markup escaped only for a server that renders it,
// a refused notification tried again with the next one, and a server started again numbering
// anew, whose ids are not the old server's.
TEST(FreedesktopNotifier, SpeaksToTheServerThatIsThere) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    ASSERT_FALSE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    auto server = std::make_unique<ServerOnTheBus>(7, QStringLiteral("plain-notifications"));
    ASSERT_TRUE(server->registered);
    server->server.markup = false;
    FreedesktopLocalNotifier notifier(QStringLiteral("Vantery"), QStringLiteral("vantery"), QStringLiteral("vantery"));
    ASSERT_TRUE(notifier.init());
    PushPayload marked = dmPayload(QStringLiteral("11111111-1111-4111-8111-000000000011"));
    marked.body = QStringLiteral("<b>pier</b> & rope");

    struct Step {
        const char *what;
        bool refuse;
        QString body;  // what the server is sent; empty: nothing reaches it
        bool failed;
    } steps[] = {
        {"plain text to a server without markup", false, QStringLiteral("<b>pier</b> & rope"), false},
        {"refused", true, QString(), true},
        {"the next one is offered again", false, QStringLiteral("<b>pier</b> & rope"), false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        server->server.refuse = step.refuse;
        const qsizetype before = server->server.notified.size();
        test::await(notifier.show(marked));
        EXPECT_EQ(notifier.lastShowFailed(), step.failed);
        EXPECT_TRUE(notifier.showsSystemNotifications());
        if (step.body.isEmpty()) {
            EXPECT_EQ(server->server.notified.size(), before);
        } else {
            ASSERT_EQ(server->server.notified.size(), before + 1);
            EXPECT_EQ(server->server.notified.last()[4].toString(), step.body);
        }
    }

    // The server starts again on another connection; it renders markup and numbers from 7 too.
    server.reset();
    ASSERT_TRUE(test::processUntil([&] { return !notifier.showsSystemNotifications(); }));
    server = std::make_unique<ServerOnTheBus>(7, QStringLiteral("restarted-notifications"));
    ASSERT_TRUE(server->registered);
    ASSERT_TRUE(test::processUntil([&] { return notifier.showsSystemNotifications(); }));
    EXPECT_TRUE(notifier.delivered().isEmpty()) << "the old server's notifications went with it";
    QList<PushPayload> taps;
    QObject::connect(&notifier, &LocalNotifier::tapped, [&](const PushPayload &p) { taps << p; });
    server->click(7);  // now another program's notification
    server->click(8);
    test::await(notifier.cancel(marked.tag()));
    test::drainEvents();
    EXPECT_TRUE(taps.isEmpty()) << "a click on another program's notification opened the app";
    EXPECT_TRUE(server->server.closed.isEmpty()) << "another program's notification was closed";
    test::await(notifier.show(marked));
    ASSERT_EQ(server->server.notified.size(), 1);
    EXPECT_EQ(server->server.notified.last()[4].toString(), QStringLiteral("&lt;b&gt;pier&lt;/b&gt; &amp; rope"));
    test::await(notifier.closeAll());
    EXPECT_EQ(server->server.closed, (QList<uint>{7}));
}

// A read position withdraws each notification of a message it covers, also those a run that
// ended without quitting left behind; a later message's stays.
TEST(FreedesktopNotifier, AReadPositionWithdrawsWhatItCoversAlsoAfterACrash) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    ASSERT_FALSE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("shown.json"));
    ServerOnTheBus server(20, QStringLiteral("reading-notifications"));
    ASSERT_TRUE(server.registered);
    const auto message = [](int n) { return QStringLiteral("11111111-1111-4111-8111-00000000010%1").arg(n); };
    const auto sent = [](int minute) { return QStringLiteral("2026-03-02T10:0%1:00.000Z").arg(minute); };
    auto crashed = std::make_unique<FreedesktopLocalNotifier>(QStringLiteral("Vantery"), QStringLiteral("vantery"),
                                                              QStringLiteral("vantery"), QString(), kept);
    ASSERT_TRUE(crashed->init());
    test::await(crashed->show(dmPayload(message(1), sent(1))));  // id 20
    crashed.reset();                                             // killed: nothing closed
    FreedesktopLocalNotifier notifier(QStringLiteral("Vantery"), QStringLiteral("vantery"), QStringLiteral("vantery"),
                                      QString(), kept);
    ASSERT_TRUE(notifier.init());
    ASSERT_EQ(notifier.delivered().size(), 1) << "the earlier run's notification is known";
    test::await(notifier.show(dmPayload(message(2), sent(2))));  // 21
    test::await(notifier.show(dmPayload(message(3), sent(3))));  // 22
    const ClearTarget dm = ClearTarget::conversation(QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001"));
    const auto at = [&](int minute) { return QDateTime::fromString(sent(minute), Qt::ISODateWithMs); };
    test::await(notifier.clearReadUpTo(dm, at(2)));
    EXPECT_EQ(QSet<uint>(server.server.closed.cbegin(), server.server.closed.cend()), (QSet<uint>{20, 21}));
    ASSERT_EQ(notifier.delivered().size(), 1);
    EXPECT_EQ(notifier.delivered().first().sentAt, at(3));
    test::await(notifier.clearReadUpTo(ClearTarget::conversation(QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001")),
                                       at(9)));
    EXPECT_EQ(server.server.closed.size(), 2) << "another conversation's position";
    test::await(notifier.clearReadUpTo(dm, at(3)));
    ASSERT_EQ(server.server.closed.size(), 3);
    EXPECT_EQ(server.server.closed.last(), 22u);
}

}  // namespace
}  // namespace vantery

#include "freedesktop_notifier_test.moc"
