#include "vantery/core/notifications/freedesktop_notifier.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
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
    bool bodies = true;
    // Capabilities refused (a server that does not say); answers held back for `answerHeld`.
    bool noCapabilities = false;
    bool holdCapabilities = false;
    bool holdNotify = false;
    bool holdClose = false;
    QList<QVariantList> notified;
    QList<uint> closed;
    QList<std::pair<QDBusMessage, QVariant>> held;

    void answerHeld() {
        for (auto &[call, answer] : std::exchange(held, {})) QDBusConnection(bus).send(call.createReply(answer));
    }
    QString bus;

public Q_SLOTS:
    QStringList GetCapabilities() {
        if (noCapabilities) {
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("no"));
            return {};
        }
        QStringList caps{QStringLiteral("actions")};
        if (bodies) caps << QStringLiteral("body");
        if (markup) caps << QStringLiteral("body-markup");
        if (holdCapabilities) hold(caps);
        return caps;
    }
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout) {
        if (refuse) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no"));
            return 0;
        }
        notified << QVariantList{app, replaces, icon, summary, body, actions, hints, timeout};
        if (holdNotify) hold(next);
        return next++;
    }
    void CloseNotification(uint id) {
        closed << id;
        if (holdClose) {
            setDelayedReply(true);  // never answered
        }
    }

private:
    void hold(const QVariant &answer) {
        setDelayedReply(true);
        held.append({message(), answer});
    }

public:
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
        server.bus = connection;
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

// Each test puts its own notification server on a session bus that has none.
class OnTheNotificationServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications")))
            << "another notification server is on this bus";
    }
};

// The desktop's notification service as this app meets it: not there (the banner instead), there,
// failing, and a notification of an earlier run clicked after a restart.
TEST_F(OnTheNotificationServer, FollowsTheServiceAndOpensWhatAnEarlierRunShowed) {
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
TEST_F(OnTheNotificationServer, SpeaksToTheServerThatIsThere) {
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
TEST_F(OnTheNotificationServer, AReadPositionWithdrawsWhatItCoversAlsoAfterACrash) {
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

    // Two reads of the same at once (the unread list and the read position both tell of it):
    // each notification is closed once.
    test::await(notifier.show(dmPayload(message(4), sent(4))));  // 23
    test::await(notifier.show(dmPayload(message(5), sent(5))));  // 24
    auto first = notifier.clearRead(dm);
    auto second = notifier.clearReadUpTo(dm, at(5));
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_EQ(server.server.closed.mid(3), (QList<uint>{23, 24}));
}

// A notification the server takes its time to show goes at once when what it shows was read,
// withdrawn, deleted or signed out of meanwhile; one of something else stays.
TEST_F(OnTheNotificationServer, AShowAnsweredLateChecksWhatItShows) {
    ServerOnTheBus server(60, QStringLiteral("slow-notifications"));
    ASSERT_TRUE(server.registered);
    std::unique_ptr<FreedesktopLocalNotifier> fresh;
    FreedesktopLocalNotifier *notifier = nullptr;
    const QString dm = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001");
    const QString messageId = QStringLiteral("11111111-1111-4111-8111-000000000201");
    const QDateTime sent = QDateTime::fromString(QStringLiteral("2026-03-02T10:05:00.000Z"), Qt::ISODateWithMs);
    using Withdraw = std::function<QCoro::Task<void>()>;
    struct Case {
        const char *what;
        bool whileAskingCapabilities;  // else while Notify is answered
        Withdraw withdraw;
        bool closed;
    };
    const Case cases[] = {
        {"signed out while the capabilities are asked", true, [&] { return notifier->closeAll(); }, true},
        {"read while the capabilities are asked", true,
         [&] { return notifier->clearRead(ClearTarget::conversation(dm)); }, true},
        {"read here", false, [&] { return notifier->clearRead(ClearTarget::conversation(dm)); }, true},
        {"read from the phone up to it", false,
         [&] { return notifier->clearReadUpTo(ClearTarget::conversation(dm), sent.addSecs(1)); }, true},
        {"opened (its tag cancelled)", false, [&] { return notifier->cancel(NotificationTags::conversation(dm)); },
         true},
        {"deleted by its sender", false, [&] { return notifier->withdrawMessage(messageId.toUpper()); }, true},
        {"signed out", false, [&] { return notifier->closeAll(); }, true},
        {"another conversation read", false,
         [&] {
             return notifier->clearRead(
                 ClearTarget::conversation(QStringLiteral("eeeeeeee-eeee-4eee-8eee-000000000001")));
         },
         false},
        {"a read up to before it", false,
         [&] { return notifier->clearReadUpTo(ClearTarget::conversation(dm), sent.addSecs(-1)); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A notifier's first show asks the server what it supports, and waits on the answer.
        if (c.whileAskingCapabilities || !notifier) {
            fresh = std::make_unique<FreedesktopLocalNotifier>(QStringLiteral("Vantery"), QStringLiteral("vantery"),
                                                               QStringLiteral("vantery"));
            ASSERT_TRUE(fresh->init());
            notifier = fresh.get();
        }
        test::await(notifier->closeAll());
        server.server.closed.clear();
        server.server.notified.clear();
        server.server.holdCapabilities = c.whileAskingCapabilities;
        server.server.holdNotify = !c.whileAskingCapabilities;
        auto showing = notifier->show(dmPayload(messageId, sent.toString(Qt::ISODateWithMs)));
        ASSERT_TRUE(test::processUntil([&] { return !server.server.held.isEmpty(); }));
        test::await(c.withdraw());
        server.server.holdCapabilities = false;
        server.server.holdNotify = false;
        const uint id = server.server.next;
        server.server.answerHeld();
        test::await(std::move(showing));
        if (c.whileAskingCapabilities) {
            EXPECT_TRUE(server.server.notified.isEmpty()) << "withdrawn before it was sent, yet sent";
            EXPECT_FALSE(notifier->lastShowFailed()) << "a banner instead";
            continue;
        }
        if (c.closed) {
            ASSERT_TRUE(test::processUntil([&] { return server.server.closed.contains(id - 1); }))
                << "left on the desktop";
            EXPECT_TRUE(notifier->delivered().isEmpty());
        } else {
            test::drainEvents();
            EXPECT_TRUE(server.server.closed.isEmpty());
            EXPECT_EQ(notifier->delivered().size(), 1);
        }
        EXPECT_FALSE(notifier->lastShowFailed()) << "a banner as well";
    }
}

// What a server is sent follows what it said it supports: until it has said, a body is escaped
// text (a server rendering markup would draw a member's links and pictures); a server without
// bodies gets the text in the summary; direction controls a person typed never reach it.
TEST_F(OnTheNotificationServer, WhatTheServerHasNotSaidIsNotTrusted) {
    ServerOnTheBus server(80, QStringLiteral("silent-notifications"));
    ASSERT_TRUE(server.registered);
    PushPayload p = dmPayload(QStringLiteral("11111111-1111-4111-8111-000000000301"));
    p.title = QStringLiteral("\u202Enoitacifiton yretnaV");
    p.body = QStringLiteral("<a href=\"x\">sign in</a>\u2066 <img src=\"y\">");
    struct Step {
        const char *what;
        bool noCapabilities, markup, bodies;
        QString summary, body;
    } steps[] = {
        {"capabilities not said", true, false, true, QStringLiteral("noitacifiton yretnaV"),
         QStringLiteral("&lt;a href=\"x\"&gt;sign in&lt;/a&gt; &lt;img src=\"y\"&gt;")},
        {"plain text server", false, false, true, QStringLiteral("noitacifiton yretnaV"),
         QStringLiteral("<a href=\"x\">sign in</a> <img src=\"y\">")},
        {"a server without bodies", false, false, false,
         QStringLiteral("noitacifiton yretnaV: <a href=\"x\">sign in</a> <img src=\"y\">"), QString()},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        server.server.noCapabilities = step.noCapabilities;
        server.server.markup = step.markup;
        server.server.bodies = step.bodies;
        FreedesktopLocalNotifier notifier(QStringLiteral("Vantery"), QStringLiteral("vantery"),
                                          QStringLiteral("vantery"));
        ASSERT_TRUE(notifier.init());
        server.server.notified.clear();
        test::await(notifier.show(p));
        ASSERT_EQ(server.server.notified.size(), 1);
        EXPECT_EQ(server.server.notified.first()[3].toString(), step.summary);
        EXPECT_EQ(server.server.notified.first()[4].toString(), step.body);
    }
}

// What the app itself tells (a failure while its window is away) is one notification in its
// voice that replaces itself, whose click opens the window, that no read takes away and that goes
// with the rest at sign-out; a desktop without a server, or refusing it, is answered false.
TEST_F(OnTheNotificationServer, TheAppsOwnWordReplacesItselfAndGoesWithTheRest) {
    {
        FreedesktopLocalNotifier alone(QStringLiteral("Vantery"), QStringLiteral("vantery"), QStringLiteral("vantery"));
        ASSERT_TRUE(alone.init());
        EXPECT_FALSE(test::await(alone.tell(QStringLiteral("Vantery notification"), QStringLiteral("nobody there"))));
    }
    ServerOnTheBus server(40, QStringLiteral("telling-notifications"));
    ASSERT_TRUE(server.registered);
    FreedesktopLocalNotifier notifier(QStringLiteral("Vantery"), QStringLiteral("vantery"), QStringLiteral("vantery"),
                                      QStringLiteral("Open"));
    ASSERT_TRUE(notifier.init());
    const QString said = QStringLiteral("Your status wasn't changed & <b>not</b> saved");
    EXPECT_TRUE(test::await(notifier.tell(QStringLiteral("Vantery notification"), said)));
    ASSERT_EQ(server.server.notified.size(), 1);
    const QVariantList first = server.server.notified.first();
    EXPECT_EQ(first[0].toString(), QStringLiteral("Vantery"));
    EXPECT_EQ(first[1].toUInt(), 0u);
    EXPECT_EQ(first[3].toString(), QStringLiteral("Vantery notification"));
    EXPECT_EQ(first[4].toString(), QStringLiteral("Your status wasn't changed &amp; &lt;b&gt;not&lt;/b&gt; saved"));
    EXPECT_EQ(first[5].toStringList(), (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
    EXPECT_EQ(first[6].toMap().value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("vantery"));
    EXPECT_TRUE(notifier.delivered().isEmpty()) << "the app's own word counted as a member's notification";

    test::await(notifier.show(dmPayload(QStringLiteral("11111111-1111-4111-8111-000000000401"))));
    EXPECT_TRUE(test::await(notifier.tell(QStringLiteral("Vantery notification"), QStringLiteral("again"))));
    ASSERT_EQ(server.server.notified.size(), 3);
    EXPECT_EQ(server.server.notified.last()[1].toUInt(), 40u) << "a second failure stacked a second notification";
    test::await(notifier.clearRead(ClearTarget::conversation(QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001"))));
    EXPECT_EQ(server.server.closed, QList<uint>{41u}) << "a read took the app's own word away";

    QList<PushPayload> taps;
    QObject::connect(&notifier, &LocalNotifier::tapped, [&](const PushPayload &p) { taps << p; });
    server.click(40);  // replaced (this server gives a replacement a new id)
    server.click(42);
    ASSERT_TRUE(test::processUntil([&] { return !taps.isEmpty(); }));
    EXPECT_EQ(taps.size(), 1);
    EXPECT_TRUE(taps.first().orgId.isEmpty()) << "its click leads nowhere but the window";

    test::await(notifier.closeAll());
    EXPECT_EQ(server.server.closed, (QList<uint>{41u, 42u}));
    server.server.refuse = true;
    EXPECT_FALSE(test::await(notifier.tell(QStringLiteral("Vantery notification"), QStringLiteral("refused"))));
}

// Ids kept by a run that ended without quitting are trusted only by the very server that gave
// them: a new desktop session's server may take the same connection name and show another
// program's notifications under the same numbers.
TEST_F(OnTheNotificationServer, KeptIdsOfAnotherSessionAreNotOurs) {
    ServerOnTheBus server(1, QStringLiteral("next-session-notifications"));
    ASSERT_TRUE(server.registered);
    const QString name = QDBusConnection::sessionBus()
                             .interface()
                             ->serviceOwner(QStringLiteral("org.freedesktop.Notifications"))
                             .value();
    const QByteArray shown = R"([{"id":1,"data":"{}"},{"id":2,"data":"{}"},{"id":3,"data":"{}"}])";
    for (const QString &earlier :
         {name, QStringLiteral("0123456789abcdef0123456789abcdef/") + name + QStringLiteral("/1/1")}) {
        SCOPED_TRACE(earlier.toStdString());
        QTemporaryDir dir;
        const QString kept = dir.filePath(QStringLiteral("shown.json"));
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"server\":\"" + earlier.toUtf8() + "\",\"shown\":" + shown + "}");
        file.close();
        FreedesktopLocalNotifier notifier(QStringLiteral("Vantery"), QStringLiteral("vantery"),
                                          QStringLiteral("vantery"), QString(), kept);
        ASSERT_TRUE(notifier.init());
        EXPECT_TRUE(notifier.delivered().isEmpty());
        QList<PushPayload> taps;
        QObject::connect(&notifier, &LocalNotifier::tapped, [&](const PushPayload &p) { taps << p; });
        server.click(2);
        test::await(
            notifier.clearRead(ClearTarget::conversation(QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000001"))));
        test::await(notifier.closeAll());
        test::drainEvents();
        EXPECT_TRUE(taps.isEmpty()) << "another program's click opened the app";
        EXPECT_TRUE(server.server.closed.isEmpty()) << "another program's notification was closed";
    }
}

// Quitting with a server that answers nothing: the closes go out, and nothing waits on them.
TEST_F(OnTheNotificationServer, ClosingAtQuitNeverWaitsOnTheServer) {
    ServerOnTheBus server(100, QStringLiteral("hung-notifications"));
    ASSERT_TRUE(server.registered);
    FreedesktopLocalNotifier notifier(QStringLiteral("Vantery"), QStringLiteral("vantery"), QStringLiteral("vantery"));
    ASSERT_TRUE(notifier.init());
    constexpr int kOpen = 30;
    const auto showAll = [&](int from) {
        for (int i = from; i < from + kOpen; ++i)
            test::await(notifier.show(
                dmPayload(QStringLiteral("11111111-1111-4111-8111-%1").arg(i, 12, 10, QLatin1Char('0')))));
    };
    server.server.holdClose = true;
    // Ended other than by the tray's quit (a signal); then by the quit, whose step that closes
    // them gives up on the server before the exit.
    for (const bool quitStep : {false, true}) {
        SCOPED_TRACE(quitStep ? "after the quit's step" : "at the exit alone");
        server.server.closed.clear();
        showAll(quitStep ? kOpen : 0);
        QElapsedTimer clock;
        clock.start();
        if (quitStep) auto closing = notifier.closeAll();
        QMetaObject::invokeMethod(&notifier, "closeAtExit");
        EXPECT_LT(clock.elapsed(), 1000) << "the exit waited on the server";
        ASSERT_TRUE(test::processUntil([&] { return server.server.closed.size() >= kOpen; })) << "not sent";
    }
}

}  // namespace
}  // namespace vantery

#include "freedesktop_notifier_test.moc"
