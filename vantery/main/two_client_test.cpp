// Two devices, two processes, and the stand-in backend in a third. This process is Alice's app
// composed as start-up composes it (her encrypted store, the outbox with the features'
// handlers) writing messages locally; Bob's client is the pull test's child process, pulling
// rounds into a database of its own.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/os_network_source.h"
#include "vantery/core/connectivity/realtime_socket_source.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/sync/pull/pull_test_support.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/messages/data/chat_payloads.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/main/data_container.h"
#include "tests/support/test_paths.h"

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery {
namespace {

using namespace std::chrono_literals;
using sync::pull_test::count;
using sync::pull_test::texts;
using test::kAliceId;
using test::kGeneralId;
using test::kOrgId;

// Generous: CTest runs eight tests at once on machines of two cores.
constexpr std::chrono::milliseconds kPatience = 120s;

// The stand-in backend as a program of its own.
struct BackendProcess {
    QProcess process;
    QUrl url;
    QString anonKey;

    BackendProcess() {
        process.start(vantery::test::besideTest(VANTERY_STAND_IN_SERVER),
                      {qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json")});
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(test::processUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                                       kPatience));
        EXPECT_TRUE(process.canReadLine()) << "the backend did not start";
        const QJsonObject ready = QJsonDocument::fromJson(process.readLine()).object();
        url = QUrl(ready.value(QLatin1String("url")).toString());
        anonKey = ready.value(QLatin1String("anon_key")).toString();
    }
    ~BackendProcess() {
        process.terminate();
        process.waitForFinished(30000);
    }
};

// A loopback relay in front of the backend that can fail as a network does: refuse every
// connection (the backend out of reach), or pass requests on and lose the answers.
class Relay final : public QObject {
public:
    enum class Mode { pass, refuse, loseAnswers };

    explicit Relay(QUrl target) : _target(std::move(target)) {
        connect(&_server, &QTcpServer::newConnection, this, &Relay::accept);
        EXPECT_TRUE(_server.listen(QHostAddress::LocalHost));
    }
    QUrl url() const {
        QUrl url = _target;
        url.setPort(_server.serverPort());
        return url;
    }
    void setMode(Mode mode) {
        _mode = mode;
        if (mode == Mode::pass) {
            return;
        }
        // Kept-alive connections go too, so the next request meets the new mode.
        for (const QPointer<QTcpSocket> &socket : std::as_const(_open)) {
            if (socket) {
                socket->abort();
            }
        }
        _open.clear();
    }

private:
    void accept() {
        while (QTcpSocket *in = _server.nextPendingConnection()) {
            connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
            if (_mode == Mode::refuse) {
                in->abort();
                continue;
            }
            auto *out = new QTcpSocket(in);
            _open.append(in);
            const auto forward = [in, out] {
                if (out->state() == QAbstractSocket::ConnectedState) {
                    out->write(in->readAll());
                }
            };
            connect(in, &QTcpSocket::readyRead, out, forward);
            connect(out, &QTcpSocket::connected, out, forward);
            connect(out, &QTcpSocket::readyRead, in, [this, in, out] {
                const QByteArray answer = out->readAll();
                if (_mode == Mode::loseAnswers) {
                    in->abort();
                    return;
                }
                in->write(answer);
            });
            connect(in, &QTcpSocket::disconnected, out, [out] { out->disconnectFromHost(); });
            connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
            connect(out, &QTcpSocket::errorOccurred, in, [in] { in->abort(); });
            out->connectToHost(QHostAddress::LocalHost, quint16(_target.port()));
        }
    }

    QUrl _target;
    QTcpServer _server;
    Mode _mode = Mode::pass;
    QList<QPointer<QTcpSocket>> _open;
};

// The operating system's network signal of Alice's machine.
class TestOsNetwork final : public OsNetworkSource {
public:
    explicit TestOsNetwork(bool hasNetwork) : _value(hasNetwork) {}
    std::function<void()> listen(std::function<void(bool)> onChange) override {
        _listener = std::move(onChange);
        _listener(_value);
        return [this] { _listener = nullptr; };
    }
    void set(bool hasNetwork) {
        _value = hasNetwork;
        if (_listener) {
            _listener(hasNetwork);
        }
    }

private:
    bool _value;
    std::function<void(bool)> _listener;
};

// The realtime socket of Alice's app, opened by the test.
class TestSocket final : public RealtimeSocketSource {
public:
    std::function<void()> listen(std::function<void()>, std::function<void()>, std::function<void()> up) override {
        _up = std::move(up);
        return [this] { _up = nullptr; };
    }
    void open() {
        if (_up) {
            _up();
        }
    }

private:
    std::function<void()> _up;
};

// Alice's app without its window: signed in, organisation on screen, store on a temporary
// folder with an in-memory keychain, real timers, and the network signals in the test's hand.
struct SenderApp {
    QTemporaryDir dir;
    std::unique_ptr<SupabaseClient> client;
    std::shared_ptr<TestOsNetwork> os;
    std::shared_ptr<TestSocket> socket = std::make_shared<TestSocket>();
    std::unique_ptr<ProviderContainer> container;

    SenderApp(const QUrl &url, const QString &anonKey, bool hasNetwork)
        : os(std::make_shared<TestOsNetwork>(hasNetwork)) {
        SupabaseClientOptions o;
        o.url = url;
        o.anonKey = anonKey;
        o.http = std::make_shared<QtHttpClient>();
        o.storage = std::make_shared<MemorySessionStorage>();
        o.timers = systemTimerFactory();
        o.now = [] { return QDateTime::currentDateTimeUtc(); };
        o.autoRefreshToken = false;
        client = std::make_unique<SupabaseClient>(std::move(o));
        // As at start-up, the session is there before the container is made.
        test::await(client->auth().signInWithPassword(test::aliceEmail(), QStringLiteral("alice-pass-1")));

        const QString root = dir.filePath(QStringLiteral("localdata"));
        SupabaseClient *backend = client.get();
        container = createDataContainer({
            supabaseClientProvider.overrideWithValue(backend),
            local_db::nativeSecureValuesProvider.overrideWithValue(std::make_shared<test::FakeKeychain>()),
            local_db::localDbLocationProvider.overrideWith([root](Ref &) {
                return std::make_shared<local_db::LocalDbLocation>(
                    [root] { return local_db::store_test::rootAt(root); });
            }),
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(kOrgId)),
            osNetworkSourceProvider.overrideWithValue(std::static_pointer_cast<OsNetworkSource>(os)),
            realtimeSocketSourceProvider.overrideWithValue(std::static_pointer_cast<RealtimeSocketSource>(socket)),
        });
    }
    ~SenderApp() {
        local_db::store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }

    // The first bytes of the organisation's database file ("" while there is none).
    QByteArray orgFileHeader() {
        QFile file(local_db::LocalDataPaths(dir.filePath(QStringLiteral("localdata"))).orgDb(kAliceId, kOrgId));
        return file.open(QIODevice::ReadOnly) ? file.read(16) : QByteArray();
    }
    local_db::OrgDatabase &db() { return *container->read(local_db::orgDbProvider(kOrgId)); }
    outbox::OutboxQueue &queue() { return *container->read(outbox::outboxQueueProvider(kOrgId)); }
    ConnectivityState connectivity() { return container->read(connectivityProvider); }

    // Writes a message locally: the pending row and its outbox entry in one transaction; the
    // queue sends it when it can.
    QString send(const QString &body) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        std::shared_ptr<outbox::Outbox> outbox = container->read(outbox::outboxProvider(kOrgId));
        test::await(writeLocally(db(), outbox, id, body));
        return id;
    }
    static QCoro::Task<void> writeLocally(local_db::OrgDatabase &db, std::shared_ptr<outbox::Outbox> outbox, QString id,
                                          QString body) {
        auto tx = db.transaction();
        const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
        auto inserting = tx->customStatement(
            QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, created_at, local_state) "
                           "VALUES (?, ?, ?, ?, ?, 'pending')"),
            {id, kGeneralId, kAliceId, body, now});
        co_await std::move(inserting);
        messages::SendMessagePayload payload;
        payload.body = body;
        auto queueing = messages::enqueueChatWrite(*outbox, messages::ChatWrite::send(kGeneralId, id, payload),
                                                   std::nullopt, tx.get());
        co_await std::move(queueing);
        co_await tx->commit();
    }

    QString row(const QString &id) {
        const QStringList found =
            texts(db(), QStringLiteral("SELECT body || ' ' || local_state FROM messages WHERE id = ?"), {id});
        return found.value(0);
    }
    QString outboxEntries() {
        return texts(db(), QStringLiteral("SELECT group_concat(op || ' ' || state, ', ') FROM outbox")).value(0);
    }
    bool delivered(const QString &id, const QString &body) {
        return row(id) == body + QStringLiteral(" synced") &&
               count(db(), QStringLiteral("SELECT count(*) FROM outbox")) == 0;
    }
};

// Bob's client: the pull test's child process, against the backend directly. It pulls rounds
// until its copy is current; this process keeps running its own events meanwhile, so Alice's
// queue could send while Bob pulls.
class Receiver {
public:
    Receiver(const BackendProcess &backend, const QString &file)
        : _args{file, backend.url.toString(), backend.anonKey, test::bobEmail(), QStringLiteral("bob-pass-1"), kOrgId} {
        EXPECT_EQ(run(QStringList(_args) << QStringLiteral("init")), 0) << "the starting cursor";
    }
    int pull() { return run(_args); }
    // Bob's copy of message `id`: its body, state and sender.
    QString row(const QString &id) const {
        local_db::OrgDatabase db(local_db::openEncryptedExecutor(_args[0], QByteArray(32, '\x17')), std::nullopt);
        test::await(db.ensureOpen());
        return texts(db,
                     QStringLiteral("SELECT body || ' ' || local_state || ' ' || sender_id FROM messages WHERE id = ?"),
                     {id})
            .join(QLatin1Char('|'));
    }

private:
    static int run(const QStringList &args) {
        QProcess child;
        child.start(vantery::test::besideTest(VANTERY_SYNC_KILL_CHILD), args);
        EXPECT_TRUE(child.waitForStarted());
        EXPECT_TRUE(test::processUntil([&] { return child.state() == QProcess::NotRunning; }, kPatience));
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
            return -1;
        }
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }
    QStringList _args;
};

// The backend's rows of `body`, as another signed-in member reads them.
int serverRowsWithBody(const BackendProcess &backend, const QString &body) {
    test::WorldClient reader(backend.url, backend.anonKey);
    test::await(reader.client->auth().signInWithPassword(test::bobEmail(), QStringLiteral("bob-pass-1")));
    const QJsonValue rows = test::await(reader.client->from(QStringLiteral("messages"))
                                            .select(QStringLiteral("id"))
                                            .eq(QStringLiteral("body"), body)
                                            .execute());
    return int(rows.toArray().size());
}

TEST(TwoClients, AMessageWrittenOnOneDeviceIsOnTheOtherAfterItsNextPull) {
    QTemporaryDir dir;
    BackendProcess backend;
    Receiver bob(backend, dir.filePath(QStringLiteral("bob.db")));
    SenderApp alice(backend.url, backend.anonKey, true);
    ASSERT_EQ(alice.connectivity(), ConnectivityState::online);

    const QString body = QStringLiteral("lunch at noon?");
    const QString id = alice.send(body);
    ASSERT_TRUE(test::processUntil([&] { return alice.delivered(id, body); }, kPatience))
        << alice.row(id).toStdString() << " / outbox: " << alice.outboxEntries().toStdString();

    // Alice's copy is on disk, encrypted.
    const QByteArray header = alice.orgFileHeader();
    EXPECT_EQ(header.size(), 16);
    EXPECT_FALSE(header.startsWith("SQLite format 3"));

    ASSERT_EQ(bob.pull(), 0);
    EXPECT_EQ(bob.row(id), body + QStringLiteral(" synced ") + kAliceId);
    EXPECT_EQ(serverRowsWithBody(backend, body), 1);
}

// Alice writes while her messages cannot get through: the message waits in her outbox, and
// once she is back online it arrives, once, and Bob's next pull brings it.
struct OfflineCase {
    const char *name;
    bool osSaysOffline;  // the operating system reports no network: the queue does not try
    Relay::Mode relay;   // what the network does to the first attempt, which takes the app offline
};

void PrintTo(const OfflineCase &c, std::ostream *os) { *os << c.name; }

class TwoClientsOffline : public ::testing::TestWithParam<OfflineCase> {};

TEST_P(TwoClientsOffline, AMessageQueuedOfflineArrivesOnceWhenBackOnline) {
    const OfflineCase c = GetParam();
    // Only an attempt whose answer was lost can have stored the message before the app knew; and
    // only if the send was the request that lost it (a sync or realtime answer lost first takes
    // the app offline before the send is tried).
    const bool mayStoreEarly = c.relay == Relay::Mode::loseAnswers;
    QTemporaryDir dir;
    BackendProcess backend;
    Relay relay(backend.url);
    Receiver bob(backend, dir.filePath(QStringLiteral("bob.db")));
    SenderApp alice(relay.url(), backend.anonKey, !c.osSaysOffline);
    relay.setMode(c.relay);

    const QString body = QStringLiteral("sent from the train");
    const QString id = alice.send(body);
    ASSERT_TRUE(test::processUntil(
        [&] {
            return alice.connectivity() == ConnectivityState::offline && !alice.queue().online() &&
                   !alice.queue().isDraining() && alice.outboxEntries() == QStringLiteral("sendMessage queued");
        },
        kPatience))
        << alice.outboxEntries().toStdString();
    EXPECT_EQ(alice.row(id), body + QStringLiteral(" pending"));

    const int storedEarly = serverRowsWithBody(backend, body);
    EXPECT_LE(storedEarly, mayStoreEarly ? 1 : 0);
    ASSERT_EQ(bob.pull(), 0);
    EXPECT_EQ(bob.row(id), storedEarly == 1 ? body + QStringLiteral(" synced ") + kAliceId : QString());
    EXPECT_EQ(alice.outboxEntries(), QStringLiteral("sendMessage queued"));

    // Back: the network returns and the realtime socket opens again.
    relay.setMode(Relay::Mode::pass);
    alice.os->set(true);
    alice.socket->open();
    ASSERT_TRUE(test::processUntil([&] { return alice.delivered(id, body); }, kPatience))
        << alice.row(id).toStdString() << " / outbox: " << alice.outboxEntries().toStdString();

    ASSERT_EQ(bob.pull(), 0);
    EXPECT_EQ(bob.row(id), body + QStringLiteral(" synced ") + kAliceId);
    EXPECT_EQ(serverRowsWithBody(backend, body), 1);
}

// The app's message store writes while Alice has no network: her send and its edit wait in
// the outbox and arrive once she is back; her delete follows; Bob's pulls bring each change.
TEST(TwoClients, AStoreSendMadeOfflineArrivesOnceAndItsEditAndDeleteFollow) {
    QTemporaryDir dir;
    BackendProcess backend;
    Relay relay(backend.url);
    Receiver bob(backend, dir.filePath(QStringLiteral("bob.db")));
    SenderApp alice(relay.url(), backend.anonKey, true);
    relay.setMode(Relay::Mode::refuse);
    auto store = alice.container->read(messages::localMessageRepositoryProvider);
    ASSERT_TRUE(store);

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    MessageDraft draft;
    draft.body = QStringLiteral("written offline");
    test::await(store->send(kGeneralId, draft, id));
    test::await(store->edit(QStringLiteral("edited offline"), std::nullopt, std::nullopt, std::nullopt, {}, id));
    ASSERT_TRUE(test::processUntil(
        [&] {
            return alice.connectivity() == ConnectivityState::offline && !alice.queue().online() &&
                   !alice.queue().isDraining();
        },
        kPatience));
    EXPECT_EQ(serverRowsWithBody(backend, draft.body), 0);
    EXPECT_EQ(alice.row(id), QStringLiteral("edited offline pending"));

    relay.setMode(Relay::Mode::pass);
    alice.socket->open();
    ASSERT_TRUE(test::processUntil([&] { return alice.delivered(id, QStringLiteral("edited offline")); }, kPatience))
        << alice.row(id).toStdString() << " / outbox: " << alice.outboxEntries().toStdString();
    ASSERT_EQ(bob.pull(), 0);
    EXPECT_EQ(bob.row(id), QStringLiteral("edited offline synced ") + kAliceId);
    EXPECT_EQ(serverRowsWithBody(backend, QStringLiteral("edited offline")), 1);

    test::await(store->deleteMessage(id));
    ASSERT_TRUE(test::processUntil(
        [&] { return count(alice.db(), QStringLiteral("SELECT count(*) FROM outbox")) == 0; }, kPatience))
        << alice.outboxEntries().toStdString();
    ASSERT_EQ(bob.pull(), 0);
    EXPECT_FALSE(bob.row(id).startsWith(QStringLiteral("edited offline"))) << bob.row(id).toStdString();
    EXPECT_EQ(serverRowsWithBody(backend, QStringLiteral("edited offline")), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, TwoClientsOffline,
                         // Without a network nothing gets through, also the sync engine's pulls.
                         ::testing::Values(OfflineCase{"NoNetwork", true, Relay::Mode::refuse},
                                           OfflineCase{"BackendOutOfReach", false, Relay::Mode::refuse},
                                           OfflineCase{"AnswerLost", false, Relay::Mode::loseAnswers}),
                         [](const ::testing::TestParamInfo<OfflineCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vantery
