// A room against the stand-in SFU with a signaling the test controls, and the room's own
// timers on an injected clock: participants and their claims, leases, retries, a manual
// reconnect and leaving.

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "vantery/core/async/shared_task.h"
#include "vantery/features/calls/room/tests/room_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test_support;
using namespace std::chrono_literals;
using test::processUntil;

namespace {

// The others' states as the test sets them; what the room announces is kept.
class ScriptedSignaling final : public Signaling {
public:
    QCoro::Task<void> join(const PublishGate::PresencePass &, ParticipantState state) override {
        announced << state;
        co_return;
    }
    QCoro::Task<void> update(ParticipantState state) override {
        if (failUpdates) throw std::runtime_error("presence is down");
        announced << state;
        co_return;
    }
    QCoro::Task<void> leave() override {
        left = true;
        co_return;
    }
    Subscription listenParticipants(std::function<void(const QList<ParticipantState> &)> onList,
                                    std::function<void(const QString &)>) override {
        auto sub = std::make_shared<Subscription>(lists.listen(onList));
        onList(current);
        return Subscription([sub] { sub->cancel(); });
    }
    void set(QList<ParticipantState> states) {
        current = std::move(states);
        lists.emit(current);
    }
    QList<ParticipantState> current;
    Broadcast<QList<ParticipantState>> lists;
    QList<ParticipantState> announced;
    bool failUpdates = false;
    bool left = false;
};

struct Solo {
    // Connects as on a network that is down: the next ones fail at once, or the next one hangs
    // until `hung` is set.
    int failConnects = 0;
    bool hangConnect = false;
    OneShotEvent hung;
    int connects = 0;
    // What the room was given to hear the network come back by.
    std::function<void()> networkBack;
    std::unique_ptr<rtc::Engine> engine = syntheticEngine();
    std::shared_ptr<ScriptedSignaling> signaling = std::make_shared<ScriptedSignaling>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    Micros now{0};
    RoomPtr room;
    QStringList events;
    Subscription listening;
    Solo(Service &s, const QString &user, bool fakeTime) {
        s.admit(QStringLiteral("room-x"), user);
        RoomEnvironment env;
        env.broker = s.brokerOptions(s.tokenFor(user), QStringLiteral("device-1"));
        env.engine = engine.get();
        env.gate = openGate();
        rtc::Engine *e = engine.get();
        env.connect = [this, e](std::shared_ptr<BrokerClient> c) { return connectOrNot(this, std::move(c), e); };
        env.networkReturns = [this](std::function<void()> onReturn) {
            networkBack = std::move(onReturn);
            return std::function<void()>([this] { networkBack = {}; });
        };
        if (fakeTime) {
            env.timers = time;
            env.elapsed = [this] { return Micros(QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC).msecsTo(time->now()) * 1000); };
            env.random = [] { return 0.5; };
        }
        room = test::await(
            joinRoom(env, test::fixtureId(QStringLiteral("room-x")), user + QStringLiteral(":i1"), signaling));
        listening = room->events().listen([this](const RoomEventPtr &ev) { events << ev->text(); });
        // The injected clock must not outrun the real connection.
        EXPECT_TRUE(processUntil([this] { return room->connectionState() == RoomConnectionState::connected; }, 20s));
    }
    static QCoro::Task<std::shared_ptr<SfuSession>> connectOrNot(Solo *solo, std::shared_ptr<BrokerClient> c, rtc::Engine *e) {
        ++solo->connects;
        if (solo->failConnects > 0) {
            --solo->failConnects;
            throw std::runtime_error("the network is unreachable");
        }
        if (std::exchange(solo->hangConnect, false)) {
            const OneShotEvent hung = solo->hung;
            co_await hung.wait();
            throw std::runtime_error("the connect timed out");
        }
        co_return co_await connectSfuSession(std::move(c), *e, systemTimerFactory());
    }
    ~Solo() {
        if (room && !room->left()) test::await(room->leave());
        hung.set();
        listening.cancel();
        releaseRoom(room);
    }
    int count(const QString &prefix) const {
        int n = 0;
        for (const QString &t : events) n += t.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

ParticipantState stateOf(const QString &id, const QString &session, QMap<QString, TrackInfo> tracks = {}) {
    ParticipantState s;
    s.participantId = id;
    s.sessionId = session;
    s.tracks = std::move(tracks);
    return s;
}

TrackInfo audio() { return TrackInfo{TrackKind::audio, TrackSource::microphone, false, std::nullopt}; }
TrackInfo video() {
    return TrackInfo{TrackKind::video, TrackSource::camera, false, simulcastInfoFor(RoomOptions::defaults().cameraEncodings, 1280, 720)};
}

}  // namespace

TEST(Room, ParticipantsJoinBeforeTheirTracksLeaveAfterThemAndClaimsOnOneSessionHaveNoOwner) {
    Service s;
    Solo a(s, QStringLiteral("alice"), false);
    // The room's own entry and anything claiming its session are not participants.
    a.signaling->set({stateOf(QStringLiteral("alice:i1"), QStringLiteral("x")),
                      stateOf(QStringLiteral("mallory:i1"), a.room->session()->sessionId()),
                      stateOf(QStringLiteral("bob:i1"), QStringLiteral("s-bob"), {{QStringLiteral("v"), video()}, {QStringLiteral("m"), audio()}})});
    ASSERT_TRUE(processUntil([&] { return a.count(QStringLiteral("TrackPublishedEvent(")) == 2; }));
    EXPECT_EQ(a.room->participants().size(), 1);
    const qsizetype joined = a.events.indexOf(QStringLiteral("ParticipantJoinedEvent(bob:i1)"));
    ASSERT_GE(joined, 0);
    EXPECT_GT(a.events.indexOf(QStringLiteral("TrackPublishedEvent(bob:i1/m)")), joined);
    EXPECT_GT(a.events.indexOf(QStringLiteral("TrackPublishedEvent(bob:i1/v)")), joined);
    EXPECT_EQ(a.room->participantForSession(QStringLiteral("s-bob")), QStringLiteral("bob:i1"));
    EXPECT_TRUE(a.room->text().endsWith(QStringLiteral(", 1 remote)")));

    // Carol claims Bob's session: the session has no owner any more.
    a.signaling->set({stateOf(QStringLiteral("bob:i1"), QStringLiteral("s-bob"), {{QStringLiteral("v"), video()}, {QStringLiteral("m"), audio()}}),
                      stateOf(QStringLiteral("carol:i1"), QStringLiteral("s-bob"))});
    ASSERT_TRUE(processUntil([&] { return a.count(QStringLiteral("ParticipantJoinedEvent(carol:i1)")) == 1; }));
    EXPECT_EQ(a.room->participantForSession(QStringLiteral("s-bob")), std::nullopt);

    // Bob leaves with two tracks: two unpublished events, then one left event.
    a.events.clear();
    a.signaling->set({stateOf(QStringLiteral("carol:i1"), QStringLiteral("s-bob"))});
    ASSERT_TRUE(processUntil([&] { return a.count(QStringLiteral("ParticipantLeftEvent(bob:i1)")) == 1; }));
    QStringList order;
    for (const QString &t : a.events) {
        if (t.startsWith(QStringLiteral("TrackUnpublishedEvent(bob")) || t.startsWith(QStringLiteral("ParticipantLeftEvent(bob"))) order << t.section(u'(', 0, 0);
    }
    EXPECT_EQ(order, (QStringList{"TrackUnpublishedEvent", "TrackUnpublishedEvent", "ParticipantLeftEvent"}));
}

TEST(Room, APullThatKeepsFailingGivesUpAfterItsRetriesAndALeaseTakenBackWithinHalfASecondKeepsThePull) {
    Service s;
    // In Alice's room: a pull names only sessions of its own room.
    Member bob(s, QStringLiteral("bob"), QStringLiteral("room-x"));
    bob.publishVideo();
    Solo a(s, QStringLiteral("alice"), true);
    const QString bobSession = bob.room->session()->sessionId();
    const QString bobVideo = bob.room->localParticipant().trackPublications().first()->trackName();
    // "m" does not exist on Bob's session: every pull of it fails.
    a.signaling->set({stateOf(QStringLiteral("bob:i1"), bobSession, {{bobVideo, video()}, {QStringLiteral("m"), audio()}})});
    ASSERT_TRUE(processUntil([&] { return a.count(QStringLiteral("TrackSubscriptionFailedEvent(bob:i1/m")) == 1; }, 10s)) << a.events.join(u'\n').toStdString();
    int rounds = 0;
    while (a.count(QStringLiteral("TrackSubscriptionFailedEvent(bob:i1/m")) < 9 && rounds++ < 20) {
        const int before = a.count(QStringLiteral("TrackSubscriptionFailedEvent(bob:i1/m"));
        a.time->advance(4000ms);  // every retry delay is below its 4 s ceiling
        processUntil([&] { return a.count(QStringLiteral("TrackSubscriptionFailedEvent(bob:i1/m")) > before; }, 10s);
    }
    QStringList failures;
    for (const QString &t : a.events) {
        if (t.startsWith(QStringLiteral("TrackSubscriptionFailedEvent(bob:i1/m"))) failures << t.section(QStringLiteral("willRetry: "), 1);
    }
    // The first pull and eight retries; only the last says it will not retry, and nothing follows.
    ASSERT_EQ(failures.size(), 9) << a.events.join(u'\n').toStdString();
    EXPECT_EQ(failures.count(QStringLiteral("true)")), 8);
    EXPECT_EQ(failures.last(), QStringLiteral("false)")) << a.events.join(u'\n').toStdString();
    a.time->advance(60000ms);
    test::drainEvents();
    EXPECT_EQ(a.count(QStringLiteral("TrackSubscriptionFailedEvent(bob:i1/m")), 9);

    // The video is pulled only while leased; a lease given back and taken again within 500 ms
    // keeps the pull, the last one given back ends it 500 ms later.
    RemoteTrackPublicationPtr v = a.room->participant(QStringLiteral("bob:i1"))->publication(bobVideo);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->isSubscribed());
    RemoteTrackLeasePtr lease = v->retain();
    ASSERT_TRUE(processUntil([&] { return v->track().value().has_value(); }, 10s));
    const RemoteTrackSubscriptionPtr pulled = v->subscription();
    EXPECT_EQ(v->layerState().value().target, QStringLiteral("b"));  // no view yet: the middle layer
    EXPECT_EQ(a.room->layerDemand().value(bobVideo), QStringLiteral("b"));
    const qsizetype closes = s.requests(QStringLiteral("tracks/close"));
    lease->release();
    a.time->advance(400ms);
    RemoteTrackLeasePtr again = v->retain();
    a.time->advance(1000ms);
    processUntil([] { return false; }, 300ms);
    EXPECT_EQ(v->subscription(), pulled);
    EXPECT_EQ(s.requests(QStringLiteral("tracks/close")), closes);
    again->release();
    a.time->advance(499ms);
    EXPECT_TRUE(v->isSubscribed());
    a.time->advance(1ms);
    EXPECT_FALSE(v->isSubscribed());
    EXPECT_TRUE(processUntil([&] { return s.requests(QStringLiteral("tracks/close")) > closes; }, 10s));
    EXPECT_FALSE(a.room->layerDemand().contains(bobVideo));
}

TEST(Room, AManualReconnectAttemptsAtOnceAndLeavingIsOneTeardown) {
    Service s;
    Solo a(s, QStringLiteral("alice"), false);
    const QString first = a.room->session()->sessionId();
    EXPECT_TRUE(test::await(a.room->reconnect()));
    EXPECT_NE(a.room->session()->sessionId(), first);
    EXPECT_EQ(a.count(QStringLiteral("RoomReconnectAttemptEvent(manual, attempt: 1, delay: 0 ms")), 1) << a.events.join(u'\n').toStdString();
    EXPECT_TRUE(processUntil([&] { return a.count(QStringLiteral("RoomReconnectedEvent(manual")) == 1; }));
    // The new session was announced.
    EXPECT_EQ(a.signaling->announced.last().sessionId, a.room->session()->sessionId());

    // Two leaves share one teardown; after it the room refuses its operations.
    auto one = a.room->leave();
    auto two = a.room->leave();
    test::await(std::move(one));
    test::await(std::move(two));
    EXPECT_TRUE(a.signaling->left);
    EXPECT_EQ(a.room->connectionState(), RoomConnectionState::disconnected);
    EXPECT_TRUE(processUntil([&] { return a.events.contains(QStringLiteral("RoomConnectionStateChangedEvent(disconnected)")); }));
    for (auto operation : std::vector<std::function<void()>>{[&] { test::await(a.room->getStats()); },
                                                             [&] { test::await(a.room->reconnect()); },
                                                             [&] { test::await(a.room->data().publish(QStringLiteral("x"))); }}) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message,
                      QStringLiteral("The room \"%1\" was left.").arg(test::fixtureId(QStringLiteral("room-x"))));
        }
    }
    EXPECT_TRUE(a.room->session()->closed());
}

// The room's clock stands still here: only the network's return can start the next attempt.
TEST(Room, TheNetworkComingBackCutsTheBackoffShortAndRestartsAnAttemptStuckOnTheDeadNetwork) {
    Service s;
    {
        Solo a(s, QStringLiteral("alice"), true);
        ASSERT_TRUE(a.networkBack);
        a.failConnects = 1;
        auto episode = a.room->reconnect();
        ASSERT_TRUE(processUntil([&] { return a.count(QStringLiteral("RoomErrorEvent(reconnect")) == 1; }));
        a.networkBack();
        EXPECT_TRUE(test::await(std::move(episode)));
        EXPECT_EQ(a.count(QStringLiteral("RoomReconnectAttemptEvent(manual, attempt: 2, delay: 500 ms, waited: 0 ms)")), 1)
            << a.events.join(u'\n').toStdString();
    }
    {
        Solo a(s, QStringLiteral("alice"), true);
        const QString first = a.room->session()->sessionId();
        const int joined = a.connects;
        a.hangConnect = true;
        auto episode = a.room->reconnect();
        ASSERT_TRUE(processUntil([&] { return a.connects == joined + 1; }));
        a.networkBack();
        EXPECT_TRUE(test::await(std::move(episode)));
        EXPECT_EQ(a.connects, joined + 2);
        EXPECT_EQ(a.count(QStringLiteral("RoomReconnectAttemptEvent(manual, attempt: 2, delay: 0 ms, waited: 0 ms, restarted)")), 1)
            << a.events.join(u'\n').toStdString();
        EXPECT_NE(a.room->session()->sessionId(), first);

        // A connected room has nothing to redo; the stuck connect ending late changes nothing.
        const QString current = a.room->session()->sessionId();
        a.networkBack();
        a.hung.set();
        EXPECT_TRUE(processUntil([&] { return a.count(QStringLiteral("RoomReconnectedEvent(manual")) == 1; }));
        EXPECT_EQ(a.count(QStringLiteral("RoomReconnectingEvent(")), 1);
        EXPECT_EQ(a.connects, joined + 2);
        EXPECT_EQ(a.room->session()->sessionId(), current);
        EXPECT_EQ(a.room->connectionState(), RoomConnectionState::connected);
    }
}

// A member the service counts as out of the call (it ended, or her heartbeats stopped long
// enough) is answered 403 by the broker at every try: the room gives up at the first such answer,
// says why, and a manual reconnect does the same instead of trying for its whole budget.
TEST(Room, AReconnectAnsweredThatTheMemberIsOutOfTheCallGivesUpAtOnce) {
    Service s;
    Solo a(s, QStringLiteral("alice"), true);
    test::World &w = s.backend.world();
    const auto mine =
        w.findRow(QStringLiteral("call_participants"),
                  QJsonObject{{QStringLiteral("call_session_id"), test::fixtureId(QStringLiteral("room-x"))},
                              {QStringLiteral("user_id"), s.account(QStringLiteral("alice"))}});
    ASSERT_TRUE(mine);
    w.update(QStringLiteral("call_participants"), mine->value(QLatin1String("id")).toString(),
             QJsonObject{{QStringLiteral("state"), QStringLiteral("left")}});
    EXPECT_FALSE(a.room->outOfCall());
    for (int round = 1; round <= 2; ++round) {
        auto episode = a.room->reconnect();
        // The room's clock stands still: only a give-up without a backoff ends the episode.
        ASSERT_TRUE(processUntil([&] { return a.count(QStringLiteral("RoomReconnectFailedEvent(")) == round; }, 20s))
            << a.events.join(u'\n').toStdString();
        EXPECT_FALSE(test::await(std::move(episode)));
        EXPECT_EQ(a.count(QStringLiteral("RoomReconnectAttemptEvent(manual, attempt: 2")), 0);
        EXPECT_TRUE(a.events.filter(QStringLiteral("RoomReconnectFailedEvent(")).last().contains(QStringLiteral("out of the call")))
            << a.events.join(u'\n').toStdString();
        EXPECT_TRUE(a.room->outOfCall());
        EXPECT_EQ(a.room->connectionState(), RoomConnectionState::disconnected);
    }
}

TEST(Room, JoiningChecksItsIdsFirst) {
    Service s;
    RoomEnvironment env;
    for (const auto &[room, participant, name] : {std::tuple{"", "", "roomId"}, std::tuple{"r", "", "participantId"}}) {
        try {
            test::await(joinRoom(env, QString::fromLatin1(room), QString::fromLatin1(participant), std::make_shared<ScriptedSignaling>()));
            ADD_FAILURE();
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.name, QString::fromLatin1(name));
            EXPECT_EQ(e.message, QStringLiteral("must not be empty"));
        }
    }
}

// Alice's test-pattern camera, published, and the track it first sent.
struct PublishedCamera {
    std::shared_ptr<SyntheticSource> source;
    LocalMediaPublicationPtr published;
    CapturedTrack captured;
};

PublishedCamera publishCamera(Solo &a) {
    auto source = SyntheticSource::create(a.engine->createTestPatternTrack(320, 180, 15), TrackSource::camera);
    test::await(source->startBroadcasting());
    LocalMediaPublicationPtr published =
        test::await(a.room->localParticipant().publishSource(openPass(GatedMedia::camera), source));
    return {source, published, *source->broadcastTrack.value()};
}

// The sent-size check a timer starts reads the statistics and then the room: it must not reach
// the room through the timer's callback, which a new track replaces while the statistics are read.
TEST(Room, ASentSizeCheckOutlivesTheTimerThatStartedIt) {
    Service s;
    Solo a(s, QStringLiteral("alice"), true);
    auto [source, published, captured] = publishCamera(a);
    auto sentWidth = [&]() -> std::optional<int> {
        const ParticipantState state = a.room->localParticipant().state();
        const auto info = state.tracks.value(published->trackName());
        return info.simulcast ? info.simulcast->width : std::nullopt;
    };
    // Until the encoder's size is read: the hint starts at 1280x720.
    ASSERT_TRUE(processUntil(
        [&] {
            a.time->advance(RoomOptions::defaults().sentSizeInterval);
            return sentWidth() && *sentWidth() != 1280;
        },
        20s))
        << "the hint stayed at " << sentWidth().value_or(0);
    const std::optional<int> sent = sentWidth();

    for (int round = 0; round < 5; ++round) {
        // The track goes and comes back: its check is due after the debounce.
        source->broadcastTrack.set(std::nullopt);
        source->broadcastTrack.set(captured);
        a.time->advance(RoomOptions::defaults().sentSizeDebounce);
        // Its statistics are still on their way when the track changes again and the timer
        // that started it is replaced.
        source->broadcastTrack.set(std::nullopt);
        source->broadcastTrack.set(captured);
        processUntil([] { return false; }, 300ms);
    }
    a.time->advance(RoomOptions::defaults().sentSizeDebounce);
    processUntil([] { return false; }, 300ms);
    EXPECT_EQ(sentWidth(), sent);
    EXPECT_FALSE(a.room->left());
}

// The track of a check goes (muted, or let go for another device) while its statistics are read:
// they land with no track to read the size of.
TEST(Room, ASentSizeCheckWhoseTrackWentWhileItReadMeasuresNothing) {
    Service s;
    Solo a(s, QStringLiteral("alice"), true);
    auto [source, published, captured] = publishCamera(a);
    for (int round = 0; round < 5; ++round) {
        source->broadcastTrack.set(std::nullopt);
        source->broadcastTrack.set(captured);
        a.time->advance(RoomOptions::defaults().sentSizeDebounce);  // the check reads the statistics
        source->broadcastTrack.set(std::nullopt);
        processUntil([] { return false; }, 300ms);
    }
    EXPECT_FALSE(published->sfuPublication()->track);
    EXPECT_FALSE(a.room->left());
}

TEST(Room, AReleasedVideoIsPulledAgainWhenItsPublisherSendsItAgainWhateverTheViewsReport) {
    Service s;
    Member bob(s, QStringLiteral("bob"), QStringLiteral("room-x"));
    bob.publishVideo();
    Solo a(s, QStringLiteral("alice"), true);
    const QString bobSession = bob.room->session()->sessionId();
    const QString bobVideo = bob.room->localParticipant().trackPublications().first()->trackName();
    auto sent = [&](bool muted) {
        TrackInfo v = video();
        v.muted = muted;
        a.signaling->set({stateOf(QStringLiteral("bob:i1"), bobSession, {{bobVideo, v}})});
    };
    sent(false);
    ASSERT_TRUE(processUntil([&] { return a.room->participant(QStringLiteral("bob:i1")) != nullptr; }, 10s));
    RemoteTrackPublicationPtr v = a.room->participant(QStringLiteral("bob:i1"))->publication(bobVideo);
    ASSERT_TRUE(v);
    RemoteTrackLeasePtr lease = v->retain();
    ASSERT_TRUE(processUntil([&] { return v->track().value().has_value(); }, 10s));
    // Its only view shows the camera as off, so it reports itself hidden; the camera goes off.
    int view = 0;
    v->reportDemand(&view, TileDemand{320, 180, false});
    ASSERT_TRUE(processUntil([&] { return v->layerState().value().hidden; }, 10s));
    sent(true);
    ASSERT_TRUE(processUntil([&] { return v->mutedChanges().value(); }, 10s));
    // Off for longer than the linger: the pull is let go.
    const qsizetype closes = s.requests(QStringLiteral("tracks/close"));
    a.time->advance(5000ms);
    ASSERT_TRUE(processUntil([&] { return s.requests(QStringLiteral("tracks/close")) > closes; }, 10s));
    EXPECT_FALSE(v->isSubscribed());
    EXPECT_TRUE(v->layerState().value().released);
    EXPECT_FALSE(v->track().value().has_value());

    // Sent again, after any time: pulled again though the view still reports what it did.
    a.time->advance(60000ms);
    sent(false);
    ASSERT_TRUE(processUntil([&] { return v->track().value().has_value(); }, 10s)) << a.events.join(u'\n').toStdString();
    EXPECT_TRUE(v->isSubscribed());
    EXPECT_FALSE(v->layerState().value().released);
    // Still hidden: it lingers again and a view that stays hidden lets it go again.
    const qsizetype closesAgain = s.requests(QStringLiteral("tracks/close"));
    a.time->advance(5000ms);
    ASSERT_TRUE(processUntil([&] { return s.requests(QStringLiteral("tracks/close")) > closesAgain; }, 10s));
    EXPECT_FALSE(v->isSubscribed());
    // A view that asks for it again brings it back at once.
    v->reportDemand(&view, TileDemand{320, 180, true});
    EXPECT_TRUE(v->isSubscribed());
    EXPECT_TRUE(processUntil([&] { return v->track().value().has_value(); }, 10s));
}
