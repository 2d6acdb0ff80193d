#include "vantery/core/realtime/supabase_realtime_feed.h"

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/supabase/realtime_channel.h"
#include "vantery/core/supabase/realtime_client.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

namespace vantery {
namespace {

using namespace std::chrono_literals;

// The feed is given "org:1"; on the wire the topic carries the "realtime:" prefix, and the server
// helpers want that full form.
const QString kWire = QStringLiteral("realtime:org:1");

struct Recorder {
    std::vector<FeedEvent> events;
    // The callback keeps a pointer to this recorder, so the recorder must outlive the stream; the
    // tests declare it first.
    std::function<void(const FeedEvent &)> sink() {
        return [this](const FeedEvent &e) { events.push_back(e); };
    }
    template <class T>
    int count() const {
        return int(std::count_if(events.begin(), events.end(), [](const FeedEvent &e) { return std::holds_alternative<T>(e); }));
    }
    // Searches from the newest event back. The reference points into `events`, so it is good only
    // until the next event is added. With no event of type T it throws, which gtest reports as a
    // failed test.
    template <class T>
    const T &last() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (auto *p = std::get_if<T>(&*it)) {
                return *p;
            }
        }
        throw std::logic_error("no such event");
    }
};

class RealtimeFeedTest : public ::testing::Test {
protected:
    RealtimeFeedTest() {
        RealtimeClient::Options o;
        o.baseUrl = server.url();
        o.anonKey = QStringLiteral("anon");
        o.timers = time;
        client = std::make_unique<RealtimeClient>(o);
        feed = std::make_unique<SupabaseRealtimeFeed>(*client, time);
    }
    int joins(const QString &topic = kWire) const { return int(server.phoenixMessages(QStringLiteral("phx_join"), topic).size()); }
    // The server may have the join before the client has handled the reply; waitJoined() covers
    // that second part.
    bool waitJoins(int n) {
        return test::processUntil([&] { return joins() >= n; });
    }
    bool waitJoined() {
        return test::processUntil([&] {
            const auto &chs = client->channels();
            return !chs.isEmpty() && chs.last()->state() == ChannelState::Joined;
        });
    }

    // Members are destroyed in reverse order, so the feed, which refers to the client, goes before
    // it, and the server goes last.
    test::StandInBackend server;
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::unique_ptr<RealtimeClient> client;
    std::unique_ptr<SupabaseRealtimeFeed> feed;
};

// An event of none becomes "*", and column and value become the filter "org_id=eq.o1". Comparing
// the whole object also catches an extra or a missing key.
TEST_F(RealtimeFeedTest, TheJoinCarriesExactlyTheWatchesConfig) {
    Recorder r;
    auto stream = feed->watch(QStringLiteral("org:1"),
                              {TableWatch{"messages", "org_id", "o1", DbEvent::Insert}, TableWatch{"members", "org_id", "o1", std::nullopt}},
                              {QStringLiteral("typing")}, true, QJsonObject{{"user", "u1"}});
    stream->listen(r.sink());
    ASSERT_TRUE(waitJoins(1));
    const QJsonObject config = server.lastJoin(kWire).object().value(QLatin1String("config")).toObject();
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "broadcast": {"ack": false, "self": false},
        "presence": {"key": "", "enabled": true},
        "postgres_changes": [
            {"event": "INSERT", "schema": "public", "table": "messages", "filter": "org_id=eq.o1"},
            {"event": "*", "schema": "public", "table": "members", "filter": "org_id=eq.o1"}],
        "private": true})").object();
    EXPECT_EQ(config, expected);
    // The presence payload is published once the join is confirmed.
    ASSERT_TRUE(test::processUntil([&] { return !server.phoenixMessages(QStringLiteral("presence"), kWire).isEmpty(); }));
    const auto track = server.phoenixMessages(QStringLiteral("presence"), kWire).first().object();
    EXPECT_EQ(track.value(QLatin1String("event")).toString(), QLatin1String("track"));
    EXPECT_EQ(track.value(QLatin1String("payload")).toObject(), (QJsonObject{{"user", "u1"}}));
}

TEST_F(RealtimeFeedTest, ReadyComesOnlyWithTheDatabaseConfirmationAndEventsArriveTyped) {
    // With automatic confirmation off, the channel can be joined while its database subscription
    // is still unconfirmed, which tells the two states apart.
    server.setConfirmPostgres(false);
    Recorder r;
    auto stream = feed->watch(QStringLiteral("org:1"), {TableWatch{"messages", "org_id", "o1", std::nullopt}},
                              {QStringLiteral("typing")}, true);
    stream->listen(r.sink());
    ASSERT_TRUE(waitJoined());
    // Messages that say nothing about the database changes change nothing.
    server.send(kWire, QStringLiteral("system"),
                QJsonObject{{"status", "ok"}, {"message", "Subscribed to PostgreSQL"}, {"extension", "broadcast"}}, {},
                server.lastJoin(kWire).joinRef);
    server.send(kWire, QStringLiteral("system"), QJsonObject{{"status", "ok"}, {"message", "hello"}}, {},
                server.lastJoin(kWire).joinRef);
    server.confirmPostgres(kWire);
    ASSERT_TRUE(test::processUntil([&] { return r.count<FeedReady>() == 1; }));
    // Neither the join nor the two system messages sent before the confirmation added an event.
    EXPECT_EQ(r.events.size(), 1u);

    server.postgresChange(kWire, QStringLiteral("UPDATE"), QStringLiteral("messages"), QJsonObject{{"id", "m1"}, {"body", "new"}},
                          QJsonObject{{"id", "m1"}});
    server.broadcast(kWire, QStringLiteral("typing"), QJsonObject{{"user", "u2"}});
    // A payload that is not an object does not fit FeedBroadcast; the feed hands over the whole
    // message instead, read back below by its "payload" and "event" keys.
    server.broadcast(kWire, QStringLiteral("typing"), QJsonValue(QStringLiteral("not a map")));
    server.presenceState(kWire, QJsonObject{{"k1", QJsonObject{{"metas", QJsonArray{QJsonObject{{"phx_ref", "r1"}, {"user", "u2"}}}}}}});
    // The diff adds k2 and removes k1, so the list after it holds k2's payload alone.
    server.presenceDiff(kWire, QJsonObject{{"k2", QJsonObject{{"metas", QJsonArray{QJsonObject{{"phx_ref", "r2"}, {"user", "u3"}}}}}}},
                        QJsonObject{{"k1", QJsonObject{{"metas", QJsonArray{QJsonObject{{"phx_ref", "r1"}}}}}}});
    // The diff was sent last, so its event means the earlier ones are in. The indexes below rely
    // on the order: ready 0, change 1, broadcasts 2 and 3, presences 4 and 5.
    ASSERT_TRUE(test::processUntil([&] { return r.count<FeedPresence>() == 2; }));

    const DbChange change = std::get<FeedChange>(r.events[1]).change;
    EXPECT_EQ(change.table, QLatin1String("messages"));
    EXPECT_EQ(change.event, DbEvent::Update);
    EXPECT_EQ(change.newRecord.value(QLatin1String("body")).toString(), QLatin1String("new"));
    EXPECT_EQ(change.oldRecord, (QJsonObject{{"id", "m1"}}));
    const auto &typed = std::get<FeedBroadcast>(r.events[2]);
    EXPECT_EQ(typed.payload, (QJsonObject{{"user", "u2"}}));
    const auto &whole = std::get<FeedBroadcast>(r.events[3]);
    EXPECT_EQ(whole.payload.value(QLatin1String("payload")).toString(), QLatin1String("not a map"));
    EXPECT_EQ(whole.payload.value(QLatin1String("event")).toString(), QLatin1String("typing"));
    // `phx_ref` belongs to the protocol and is taken out of the meta before the listener sees it.
    EXPECT_EQ(r.last<FeedPresence>().presences, (QList<QJsonObject>{QJsonObject{{"user", "u3"}}}));
}

TEST_F(RealtimeFeedTest, AWatchWithoutTablesNeverSignalsReady) {
    Recorder r;
    auto stream = feed->watch(QStringLiteral("org:1"), {}, {QStringLiteral("typing")});
    stream->listen(r.sink());
    ASSERT_TRUE(waitJoined());
    // Even an explicit confirmation must not give a FeedReady, since this watch asked for no
    // tables.
    server.confirmPostgres(kWire);
    // The condition never holds, so this only runs the event loop for 20 ms and gives a wrong
    // event time to arrive.
    test::processUntil([] { return false; }, 20ms);
    EXPECT_EQ(r.count<FeedReady>(), 0);
}

// Each round breaks the joined channel and checks the wait to the millisecond. In the third round,
// after the third failure, 4,999 ms bring no join and one more millisecond brings the fourth.
TEST_F(RealtimeFeedTest, ABrokenChannelRejoinsWithGrowingWaitsAndAConfirmationResetsThem) {
    Recorder r;
    auto stream = feed->watch(QStringLiteral("org:1"), {TableWatch{"messages", "org_id", "o1", std::nullopt}}, {});
    stream->listen(r.sink());
    ASSERT_TRUE(waitJoins(1));
    server.setConfirmPostgres(false);  // stays broken: never confirmed again
    // The last value repeats to show that the wait stops growing at 30 s.
    const std::chrono::seconds waits[] = {1s, 2s, 5s, 15s, 30s, 30s};
    int expected = 1;
    for (auto wait : waits) {
        ASSERT_TRUE(waitJoined());
        server.channelClose(kWire);
        // The failure must be seen before the clock moves: a rejoin timer started after the
        // advance would miss that time.
        ASSERT_TRUE(test::processUntil([&] { return r.count<FeedFailed>() == expected; }));
        time->advance(wait - 1ms);
        test::processUntil([] { return false; }, 20ms);
        EXPECT_EQ(joins(), expected) << wait.count();
        time->advance(1ms);
        ASSERT_TRUE(waitJoins(++expected)) << wait.count();
    }
    // Confirmed: the next failure waits 1 s again.
    ASSERT_TRUE(waitJoined());
    server.confirmPostgres(kWire);
    // The first FeedReady came from the first join, before confirmation was turned off. Six rounds
    // have brought the joins to 7, so the next failure is the 7th and the join after it the 8th.
    ASSERT_TRUE(test::processUntil([&] { return r.count<FeedReady>() == 2; }));
    server.channelClose(kWire);
    ASSERT_TRUE(test::processUntil([&] { return r.count<FeedFailed>() == expected; }));
    time->advance(1s);
    EXPECT_TRUE(waitJoins(expected + 1));
}

TEST_F(RealtimeFeedTest, ACancelledWatchIsNotRejoined) {
    Recorder r;
    auto stream = feed->watch(QStringLiteral("org:1"), {}, {QStringLiteral("typing")});
    stream->listen(r.sink());
    ASSERT_TRUE(waitJoined());
    test::await(stream->cancel());
    EXPECT_EQ(server.phoenixMessages(QStringLiteral("phx_leave"), kWire).size(), 1);
    // The server closes a topic the client has already left: this must neither report a failure
    // nor plan a rejoin.
    server.channelClose(kWire);
    test::processUntil([] { return false; }, 30ms);
    // Longer than the longest rejoin wait of 30 s, so a timer left behind would fire.
    time->advance(60s);
    test::processUntil([] { return false; }, 30ms);
    EXPECT_EQ(joins(), 1);
    EXPECT_EQ(r.count<FeedFailed>(), 0);
}

TEST_F(RealtimeFeedTest, TrackIsReplayedAfterEachRejoinAndUntrackForgetsIt) {
    EXPECT_FALSE(test::await(feed->track(QStringLiteral("org:1"), QJsonObject{{"a", 1}})));  // nobody watches
    Recorder r;
    auto stream = feed->watch(QStringLiteral("org:1"), {}, {}, true);
    stream->listen(r.sink());
    ASSERT_TRUE(waitJoined());
    EXPECT_TRUE(server.phoenixMessages(QStringLiteral("presence"), kWire).isEmpty());  // the early track was not kept
    EXPECT_TRUE(test::await(feed->track(QStringLiteral("org:1"), QJsonObject{{"status", "online"}})));
    EXPECT_EQ(server.phoenixMessages(QStringLiteral("presence"), kWire).size(), 1);

    server.channelClose(kWire);
    ASSERT_TRUE(test::processUntil([&] { return r.count<FeedFailed>() == 1; }));
    time->advance(1s);
    ASSERT_TRUE(waitJoins(2));
    // The first message is the track() above, the second its replay after the rejoin, without
    // another call to track().
    ASSERT_TRUE(test::processUntil([&] { return server.phoenixMessages(QStringLiteral("presence"), kWire).size() == 2; }));
    const auto replay = server.phoenixMessages(QStringLiteral("presence"), kWire).last().object();
    EXPECT_EQ(replay.value(QLatin1String("payload")).toObject(), (QJsonObject{{"status", "online"}}));

    EXPECT_TRUE(test::await(feed->untrack(QStringLiteral("org:1"))));
    ASSERT_TRUE(waitJoined());
    server.channelClose(kWire);
    ASSERT_TRUE(test::processUntil([&] { return r.count<FeedFailed>() == 2; }));
    // The wait is 1 s again, not 2 s, although no FeedReady came: for a watch without tables a
    // successful join is enough to start the waits over.
    time->advance(1s);
    ASSERT_TRUE(waitJoins(3));
    ASSERT_TRUE(waitJoined());
    test::processUntil([] { return false; }, 30ms);
    // The untrack push, and no replay after the third join.
    EXPECT_EQ(server.phoenixMessages(QStringLiteral("presence"), kWire).size(), 3);
    EXPECT_FALSE(test::await(feed->untrack(QStringLiteral("org:2"))));
}

TEST_F(RealtimeFeedTest, TwoWatchesOfOneTopicShareOneChannelAndTheLastCancelLeavesIt) {
    Recorder a;
    Recorder b;
    auto first = feed->watch(QStringLiteral("org:1"), {TableWatch{"messages", "org_id", "o1", std::nullopt}}, {});
    auto second = feed->watch(QStringLiteral("org:1"), {}, {QStringLiteral("typing")});
    first->listen(a.sink());
    ASSERT_TRUE(waitJoined());
    second->listen(b.sink());
    // The second watch needs a broadcast name the channel lacks: one channel joins again with both.
    ASSERT_TRUE(waitJoins(2));
    ASSERT_TRUE(waitJoined());
    EXPECT_EQ(client->channels().size(), 1);
    const QJsonObject config = server.lastJoin(kWire).object().value(QLatin1String("config")).toObject();
    // The first watch's table is carried into the new join; the second watch adds none.
    EXPECT_EQ(config.value(QLatin1String("postgres_changes")).toArray().size(), 1);

    server.postgresChange(kWire, QStringLiteral("INSERT"), QStringLiteral("messages"), QJsonObject{{"id", "m1"}});
    server.broadcast(kWire, QStringLiteral("typing"), QJsonObject{{"user", "u2"}});
    // Both kinds of event arrive on one channel, yet each watch gets just what it asked for: `a`
    // named no broadcasts and `b` no tables.
    ASSERT_TRUE(test::processUntil([&] { return a.count<FeedChange>() == 1 && b.count<FeedBroadcast>() == 1; }));
    EXPECT_EQ(a.count<FeedBroadcast>(), 0);
    EXPECT_EQ(b.count<FeedChange>(), 0);

    // The second watch still needs the channel, so this cancel sends no leave.
    test::await(first->cancel());
    EXPECT_TRUE(server.phoenixMessages(QStringLiteral("phx_leave"), kWire).size() == 1);  // only the replaced channel
    server.broadcast(kWire, QStringLiteral("typing"), QJsonObject{{"user", "u3"}});
    ASSERT_TRUE(test::processUntil([&] { return b.count<FeedBroadcast>() == 2; }));
    EXPECT_TRUE(test::await(feed->broadcast(QStringLiteral("org:1"), QStringLiteral("typing"), QJsonObject{{"user", "me"}})));

    // Now nobody uses the channel: this is the second leave on the topic, after that of the
    // replaced channel.
    test::await(second->cancel());
    EXPECT_EQ(server.phoenixMessages(QStringLiteral("phx_leave"), kWire).size(), 2);
    EXPECT_TRUE(client->channels().isEmpty());
    EXPECT_FALSE(test::await(feed->broadcast(QStringLiteral("org:1"), QStringLiteral("typing"), QJsonObject{})));
}

// True means confirmed, false refused, and none that the message says nothing about database
// changes. A success with the known text may lack the extension, while an error without it could
// concern anything and so gives none.
TEST(PostgresSubscriptionStatusTest, ReadsOnlyDatabaseChangeMessages) {
    struct Case {
        const char *json;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {R"({"status":"ok","message":"Subscribed to PostgreSQL","extension":"postgres_changes"})", true},
        {R"({"status":"ok","message":"Subscribed to PostgreSQL"})", true},
        {R"({"status":"ok","message":"Subscribed to PostgreSQL","extension":"broadcast"})", std::nullopt},
        {R"({"status":"ok","message":"something else","extension":"postgres_changes"})", std::nullopt},
        {R"({"status":"error","message":"bad filter","extension":"postgres_changes"})", false},
        {R"({"status":"error","message":"bad filter"})", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(postgresSubscriptionStatus(QJsonDocument::fromJson(c.json).object()), c.expected) << c.json;
    }
    EXPECT_EQ(postgresSubscriptionStatus(QJsonValue(QStringLiteral("text"))), std::nullopt);
}

}  // namespace
}  // namespace vantery
