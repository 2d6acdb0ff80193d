#include "vantery/core/realtime/supabase_realtime_socket_source.h"

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"

#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

namespace vantery {
namespace {

using namespace std::chrono_literals;

RealtimeClient::Options optionsFor(const QUrl &url, std::shared_ptr<test::FakeTime> time) {
    RealtimeClient::Options o;
    o.baseUrl = url;
    o.anonKey = QStringLiteral("anon");
    o.timers = std::move(time);
    return o;
}

TEST(RealtimeSocketTest, TheSocketUrlCarriesKeyAndVersionAndHeartbeatsKeepItHonest) {
    test::StandInBackend server;
    // With automatic replies off, the first heartbeat stays unanswered, which the dead-connection
    // step below depends on.
    server.setAutoHeartbeat(false);
    auto time = std::make_shared<test::FakeTime>();
    RealtimeClient::Options options = optionsFor(server.url(), time);
    options.headers.append(qMakePair(QByteArray("x-vantery-installation"), QByteArray("inst-1")));
    RealtimeClient client(options);
    QStringList events;
    // The source listens before the channel subscribes, so the first "up" is recorded too.
    SupabaseRealtimeSocketSource source(client);
    auto stop = source.listen([&] { events << "down"; }, [&] { events << "idle"; }, [&] { events << "up"; });

    RealtimeChannel *channel = client.channel(QStringLiteral("room:1"), ChannelOptions{});
    channel->subscribe([](SubscribeStatus, QVariant) {});
    ASSERT_TRUE(test::processUntil([&] { return channel->state() == ChannelState::Joined; }));
    EXPECT_EQ(events, QStringList{"up"});
    const auto upgrade = server.requestsTo("GET", QStringLiteral("/realtime/v1/websocket"));
    // Stops here on a wrong count, because the checks below read element 0.
    ASSERT_EQ(upgrade.size(), 1);
    EXPECT_EQ(upgrade[0].queryValue(QStringLiteral("apikey")), QLatin1String("anon"));
    EXPECT_EQ(upgrade[0].queryValue(QStringLiteral("vsn")), QLatin1String("1.0.0"));
    EXPECT_EQ(upgrade[0].header("x-vantery-installation"), "inst-1");

    time->advance(25s);
    ASSERT_TRUE(test::processUntil([&] { return server.phoenixMessages(QStringLiteral("heartbeat"), QStringLiteral("phoenix")).size() == 1; }));
    // Unanswered by the next beat: the connection counts as dead and is replaced.
    time->advance(25s);
    ASSERT_TRUE(test::processUntil([&] { return client.state() == SocketState::Disconnected; }));
    EXPECT_EQ(events, (QStringList{"up", "down"}));
    // One second of fake time is enough for the reconnect. The channel joins again without a
    // second subscribe(), hence two phx_join messages over two accepted sockets.
    time->advance(1s);
    ASSERT_TRUE(test::processUntil([&] { return server.socketsAccepted() == 2 && channel->state() == ChannelState::Joined; }));
    EXPECT_EQ(server.phoenixMessages(QStringLiteral("phx_join")).size(), 2);

    // Closing at the app's request is idle, not down.
    test::await(client.disconnect());
    EXPECT_EQ(events, (QStringList{"up", "down", "up", "idle"}));
    stop();
}

TEST(RealtimeSocketTest, AFailedConnectCompletesAndReportsDown) {
    QTcpServer probe;
    // Port 0 lets the system pick a free port; closing the probe leaves an address where nothing
    // listens.
    probe.listen(QHostAddress::LocalHost, 0);
    const QUrl dead(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    probe.close();
    auto time = std::make_shared<test::FakeTime>();
    RealtimeClient client(optionsFor(dead, time));
    QStringList events;
    SupabaseRealtimeSocketSource source(client);
    auto stop = source.listen([&] { events << "down"; }, [&] { events << "idle"; }, [&] { events << "up"; });
    test::await(client.connect());
    EXPECT_EQ(client.state(), SocketState::Disconnected);
    ASSERT_FALSE(events.isEmpty());
    // Only the first entry is fixed: more events may follow, as long as none is "up".
    EXPECT_EQ(events.first(), QLatin1String("down"));
    EXPECT_FALSE(events.contains(QStringLiteral("up")));
    stop();
}

}  // namespace
}  // namespace vantery
