#include "vantery/features/calls/transport/sfu_session.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/fixture_ids.h"
#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/stand_in_sfu/stand_in_sfu.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/calls/engine/peer_connection_factory.h"
#include "vantery/features/calls/transport/data_channel_manager.h"

using namespace vantery;
using namespace vantery::calls;
using namespace std::chrono_literals;
using test::processUntil;

namespace {

// The backend with its broker function in front of the stand-in media service.
struct Service {
    test::WorldBackend backend;
    test::StandInSfu sfu;
    // Links the two halves: the backend's broker function needs the address and the secret of the
    // media service before a member makes its first request.
    Service() { backend.broker().setMediaService(sfu.url(), sfu.secret()); }

    // `user` is a readable name: its account is made on first use, under the id the name gives.
    std::shared_ptr<HttpBrokerClient> broker(const QString &user, const QString &device) {
        // The broker opens media only for those joined in the room's live call.
        test::World &w = backend.world();
        // All members get the same room, whichever user they are. That lets them pull each other's
        // tracks, since the broker lets a pull name only sessions of its own room.
        const QString room = test::fixtureId(QStringLiteral("room-1"));
        const QString userId = test::fixtureId(user);
        // The account, the call and the participant row are each added only when absent. broker()
        // can therefore be called again for the same user or for another one in the same call.
        if (!w.hasUser(userId)) w.addUser(user + QStringLiteral("@example.test"), QStringLiteral("password-1"), userId);
        if (!w.row(QStringLiteral("call_sessions"), room))
            w.insert(QStringLiteral("call_sessions"),
                     QJsonObject{{QStringLiteral("id"), room}, {QStringLiteral("status"), QStringLiteral("active")}});
        const QJsonObject participant{{QStringLiteral("call_session_id"), room}, {QStringLiteral("user_id"), userId}};
        // The search leaves out the state column, so an existing row is found whatever state it is
        // in and no second one is added for the same user.
        if (!w.findRow(QStringLiteral("call_participants"), participant)) {
            QJsonObject row = participant;
            row.insert(QStringLiteral("state"), QStringLiteral("joined"));
            w.insert(QStringLiteral("call_participants"), row);
        }
        // Each call signs the user in anew, so two clients of one user hold different tokens. The
        // token is fixed for the client's life, as the header function below does not refresh it.
        const QString token = backend.auth().newSession(userId).value(QLatin1String("access_token")).toString();
        BrokerOptions o;
        o.baseUri = realtimeBrokerUrlOf();
        const QString anon = backend.anonKey();
        // Captures copies and not the fixture, so the header function does not depend on any local
        // variable of broker() after it returns.
        o.headers = [token, anon, device]() -> QCoro::Task<BrokerHeaders> {
            co_return BrokerHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
                                    {QStringLiteral("apikey"), anon},
                                    {QStringLiteral("X-Vantery-Device"), device}};
        };
        return std::make_shared<HttpBrokerClient>(o, room);
    }
    QUrl realtimeBrokerUrlOf() const {
        QUrl u = backend.url();
        u.setPath(QStringLiteral("/functions/v1/realtime-broker"));
        return u;
    }
    // Counts the requests since the fixture was made that end in the given operation. Tests
    // therefore either know the total or note the count before a step and compare it afterwards.
    // The slash put before the operation keeps "tracks/new" from matching inside a longer word.
    qsizetype requests(const QString &operation) const {
        qsizetype n = 0;
        for (const test::StandInRequest &r : const_cast<test::WorldBackend &>(backend).transport().requests()) {
            if (r.path.startsWith(QLatin1String("/functions/v1/realtime-broker/")) && r.path.endsWith(u'/' + operation)) ++n;
        }
        return n;
    }
};

// Each member sings its own note: one member's tone played back beside another's identical tone
// is, to the echo canceller, an echo of it, and is rightly taken out.
std::unique_ptr<rtc::Engine> engine() {
    // The counter is shared by all tests in the process, so engines made one after another get
    // different notes. After four the pitches repeat: the fifth engine is back at 440.
    static const int pitches[] = {440, 330, 554, 262};
    static int next = 0;
    rtc::EngineOptions o;
    o.audio = rtc::EngineOptions::Audio::Synthetic;
    o.synthCapture = rtc::testing::sineInput(pitches[next++ % 4]);
    o.loopbackOnly = true;
    // The engine gets the application object as its context, so a QCoreApplication has to exist
    // before a member is made. Without one, instance() returns null.
    o.context = QCoreApplication::instance();
    return rtc::createEngine(o);
}

// The order of the members matters. The engine is made first and destroyed last, and the session,
// which uses both the engine and the broker client, is destroyed first.
struct Member {
    std::unique_ptr<rtc::Engine> media = engine();
    std::shared_ptr<HttpBrokerClient> broker;
    std::shared_ptr<SfuSession> session;
    Member(Service &s, const QString &user, std::shared_ptr<TimerFactory> timers = systemTimerFactory())
        : broker(s.broker(user, QStringLiteral("device-1"))) {
        // Waits until the session is connected, so a test can use a new member at once. A failed
        // connection throws out of the constructor.
        session = test::await(connectSfuSession(broker, *media, timers));
    }
    ~Member() {
        // Closes the session while its engine and client still exist. A test may have replaced or
        // cleared the pointer, so whatever it holds at the end is what gets closed.
        if (session) test::await(session->close());
    }
    // Only fills in a record; nothing is sent until it is pushed. Any kind other than "video" gets
    // an audio track.
    LocalTrackPublicationPtr publication(const QString &name, const QString &kind) {
        auto p = std::make_shared<LocalTrackPublication>();
        p->trackName = name;
        p->kind = kind;
        p->track = kind == QLatin1String("video") ? media->createTestPatternTrack(320, 180, 15) : media->createAudioTrack();
        return p;
    }
};

// Takes the publisher's session id as it is now, so the publisher must be connected. If that
// member later changes its session, this subscription still names the old one.
RemoteTrackSubscriptionPtr subscription(const Member &publisher, const QString &name) {
    auto s = std::make_shared<RemoteTrackSubscription>();
    s->remoteSessionId = publisher.session->sessionId();
    s->trackName = name;
    return s;
}

// The outcome of a task, as the text of its error ("ok" when none).
QString outcome(QCoro::Task<void> task) {
    // Handlers are tried in order, and the track error stands first because it alone has a code
    // and a description to add. A missing part is printed as "-", as in "tracks/new: - / no
    // transceiver for the returned mid".
    try {
        test::await(std::move(task));
    } catch (const SfuTrackException &e) {
        return e.message + QStringLiteral(": ") + e.errorCode.value_or(QStringLiteral("-")) + QStringLiteral(" / ") +
               e.errorDescription.value_or(QStringLiteral("-"));
    } catch (const SfuSessionException &e) {
        return e.message;
    } catch (const BrokerException &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("ok");
}

// Runs tasks started together and gives each outcome.
QStringList outcomes(std::vector<QCoro::Task<void>> tasks) {
    // A QCoro task starts running when it is created, so the work is already under way for the
    // whole list. Awaiting the tasks one after another only collects the results in the order
    // given and does not put the calls in sequence.
    QStringList out;
    for (QCoro::Task<void> &t : tasks) out << outcome(std::move(t));
    return out;
}

}  // namespace

namespace {

// The real client, but every list of results comes back in reverse order.
class Reversing : public BrokerClient {
public:
    // Holds the client it wraps and passes calls on to it. Two kinds of answer are reversed, and
    // updateTracks() can refuse a set number of times by itself.
    explicit Reversing(std::shared_ptr<BrokerClient> inner) : _inner(std::move(inner)) {}
    QCoro::Task<broker::NewSessionResponse> newSession() override { return _inner->newSession(); }
    QCoro::Task<QList<broker::RtcIceServer>> getIceServers() override { return _inner->getIceServers(); }
    QCoro::Task<broker::SessionState> getSessionState(QString id) override { return _inner->getSessionState(id); }
    QCoro::Task<broker::TracksResponse> newTracks(QString id, broker::TracksRequest r) override {
        QCoro::Task<broker::TracksResponse> sending = _inner->newTracks(id, r);
        // The answer must have arrived before it can be reversed. Only the order changes; each
        // result keeps its own name, mid and error.
        broker::TracksResponse out = co_await std::move(sending);
        std::reverse(out.tracks.begin(), out.tracks.end());
        co_return out;
    }
    QCoro::Task<broker::TracksResponse> updateTracks(QString id, broker::UpdateTracksRequest r) override {
        // Counts each attempt, including those refused below, so a test can follow the retries by
        // this number alone.
        ++updates;
        // Refuses without asking the service at all. The refusal is a normal answer with an error
        // inside its result, not an exception, and it names only the first track of the request.
        if (notReadyUpdates > 0) {
            --notReadyUpdates;
            broker::TracksResponse refused;
            broker::TrackResult result;
            result.trackName = r.tracks.first().trackName;
            result.mid = r.tracks.first().mid;
            // This code and description are what the session takes as "not ready yet": the layer
            // test below shows that it asks again after them.
            result.errorCode = QStringLiteral("update_track_error");
            result.errorDescription = QStringLiteral("track is not configured for simulcast");
            refused.tracks << result;
            co_return refused;
        }
        QCoro::Task<broker::TracksResponse> sending = _inner->updateTracks(id, r);
        broker::TracksResponse out = co_await std::move(sending);
        co_return out;
    }
    // Set by a test to the number of updates to refuse. It counts down to 0, after which updates
    // reach the service again.
    int notReadyUpdates = 0;
    int updates = 0;
    QCoro::Task<broker::TracksResponse> closeTracks(QString id, broker::CloseTracksRequest r) override { return _inner->closeTracks(id, r); }
    QCoro::Task<broker::RenegotiateResponse> renegotiate(QString id, broker::RenegotiateRequest r) override { return _inner->renegotiate(id, r); }
    QCoro::Task<broker::DataChannelsResponse> newDataChannels(QString id, broker::DataChannelsRequest r) override {
        QCoro::Task<broker::DataChannelsResponse> sending = _inner->newDataChannels(id, r);
        broker::DataChannelsResponse out = co_await std::move(sending);
        std::reverse(out.dataChannels.begin(), out.dataChannels.end());
        co_return out;
    }
    QCoro::Task<broker::DataChannelsResponse> updateDataChannels(QString id, broker::DataChannelsRequest r) override {
        return _inner->updateDataChannels(id, r);
    }
    QCoro::Task<broker::DataChannelsResponse> closeDataChannels(QString id, broker::DataChannelsRequest r) override {
        return _inner->closeDataChannels(id, r);
    }
    QCoro::Task<broker::EstablishDataChannelsResponse> establishDataChannels(QString id, broker::EstablishDataChannelsRequest r) override {
        return _inner->establishDataChannels(id, r);
    }
    void forgetSession(const QString &id) override { _inner->forgetSession(id); }
    void dispose() override { _inner->dispose(); }

private:
    std::shared_ptr<BrokerClient> _inner;
};

}  // namespace

// Answers that list the results in another order still pair each item with its own.
TEST(SfuSession, ReorderedResultsPairUp) {
    Service service;
    auto media = engine();
    auto client = std::make_shared<Reversing>(service.broker(QStringLiteral("erin"), QStringLiteral("d")));
    auto session = test::await(connectSfuSession(client, *media, systemTimerFactory()));
    QList<LocalTrackPublicationPtr> pubs;
    std::vector<QCoro::Task<void>> pushes;
    // Three tracks with a video in the middle. Reversal swaps the first and third results and
    // leaves the second in place, so pairing by position would give t0 the result of t2, and both
    // are audio, so the kind would not reveal it.
    for (int i = 0; i < 3; ++i) {
        auto p = newPublication(i == 1 ? QStringLiteral("video") : QStringLiteral("audio"), {QStringLiteral("t%1").arg(i)});
        p->track = i == 1 ? media->createTestPatternTrack(320, 180, 15) : media->createAudioTrack();
        pubs << p;
        pushes.push_back(session->push(p));
    }
    EXPECT_EQ(outcomes(std::move(pushes)), (QStringList{"ok", "ok", "ok"}));
    // Each publication has the mid its own transceiver was given.
    for (const auto &p : pubs) EXPECT_EQ(p->mid, test::await(p->transceiver->mid())) << p->trackName.toStdString();
    // Both are started before either is awaited, so that their results can share one answer. A
    // list with a single result would have no order to reverse.
    auto first = session->dataChannels().publish(QStringLiteral("one"));
    auto second = session->dataChannels().publish(QStringLiteral("two"));
    LocalDataChannelPtr one = test::await(std::move(first));
    LocalDataChannelPtr two = test::await(std::move(second));
    ASSERT_TRUE(processUntil([&] { return one->isOpen() && two->isOpen(); }, 10s));
    // What the SFU holds agrees: each name with its own mid or id.
    const broker::SessionState state = test::await(client->getSessionState(session->sessionId()));
    // The service's own view is the judge here. Comparing only the local records could not show
    // that two mids had been swapped.
    for (const broker::SessionTrackState &t : state.tracks) {
        for (const auto &p : pubs) {
            if (t.trackName == p->trackName) {
                EXPECT_EQ(t.mid, p->mid) << p->trackName.toStdString();
            }
        }
    }
    for (const broker::SessionDataChannelState &c : state.dataChannels) {
        EXPECT_EQ(c.id, c.dataChannelName == QStringLiteral("one") ? one->id() : two->id());
    }
    // Without this count the loop above would also pass on an empty list.
    EXPECT_EQ(state.dataChannels.size(), 2);
    // This session is not owned by a Member, so nothing else closes it, and it must close while
    // the engine still exists.
    test::await(session->close());
}

// A layer asked for before the publisher's simulcast is ready is asked again after 0.1, 0.2,
// 0.4 … s; a newer choice ends the older wait.
TEST(SfuSession, ALayerIsAskedAgainWhileSimulcastIsNotReady) {
    Service service;
    Member alice(service, QStringLiteral("alice"));
    auto cam = alice.publication(QStringLiteral("camera-a"), QStringLiteral("video"));
    ASSERT_EQ(outcome(alice.session->push(cam)), QStringLiteral("ok"));
    // Only bob's session runs on the fake clock. Alice keeps real timers, so her publishing does
    // not depend on how far the test has moved the time.
    auto time = std::make_shared<test::FakeTime>();
    auto media = engine();
    // Bob is put together by hand because Member always uses the plain client, and this test needs
    // the one that can refuse updates.
    auto client = std::make_shared<Reversing>(service.broker(QStringLiteral("bob"), QStringLiteral("d")));
    auto bob = test::await(connectSfuSession(client, *media, time));
    auto sub = subscription(alice, QStringLiteral("camera-a"));
    ASSERT_EQ(outcome(bob->pull(sub)), QStringLiteral("ok"));

    // Three refusals mean four requests: the first one at once and then one after each wait. The
    // fourth is passed on to the service.
    client->notReadyUpdates = 3;
    bool done = false;
    QString result;
    // Captures nothing and takes all it needs as parameters. The session, the subscription and the
    // rid are copied into the coroutine's frame, while finished and text are references, so those
    // variables must outlive the task.
    auto run = [](std::shared_ptr<SfuSession> s, RemoteTrackSubscriptionPtr sub, QString rid, bool &finished, QString &text) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> asking = s->setPreferredRid(sub, rid);
            co_await std::move(asking);
            text = QStringLiteral("ok");
        } catch (const SfuSessionException &e) {
            text = e.message;
        }
        finished = true;
    };
    auto asking = run(bob, sub, QStringLiteral("b"), done, result);
    // The first request goes out without any movement of the clock, so only the repeats depend on
    // the waits.
    ASSERT_TRUE(processUntil([&] { return client->updates == 1; }, 5s));
    // Each wait is checked from both sides. For the first one the count is still 1 at 99 ms and
    // becomes 2 at 100 ms; then 200 ms more bring 3 and 400 ms more bring 4.
    for (const auto &[wait, count] : {std::pair{100, 2}, std::pair{200, 3}, std::pair{400, 4}}) {
        time->advance(std::chrono::milliseconds(wait - 1));
        // Gives a retry that came too early the chance to run and be counted, before the count is
        // compared.
        test::drainEvents();
        EXPECT_EQ(client->updates, count - 1) << wait;
        time->advance(1ms);
        ASSERT_TRUE(processUntil([&] { return client->updates == count; }, 5s)) << wait;
    }
    ASSERT_TRUE(processUntil([&] { return done; }, 5s));
    EXPECT_EQ(result, QStringLiteral("ok"));
    EXPECT_EQ(sub->simulcast->preferredRid, QStringLiteral("b"));

    // A newer choice made during the wait ends the older call successfully.
    client->notReadyUpdates = 1;
    // Four updates have been made so far, so the request for "c" is the fifth and is refused. The
    // one for "a" comes while "c" is waiting and is passed on.
    bool olderDone = false, newerDone = false;
    QString older, newer;
    auto first = run(bob, sub, QStringLiteral("c"), olderDone, older);
    ASSERT_TRUE(processUntil([&] { return client->updates == 5; }, 5s));
    auto second = run(bob, sub, QStringLiteral("a"), newerDone, newer);
    ASSERT_TRUE(processUntil([&] { return newerDone; }, 5s));
    // The newer choice has finished although the clock stood still. Only now does the older wait
    // run out, and it finds that it has been replaced.
    time->advance(100ms);
    ASSERT_TRUE(processUntil([&] { return olderDone; }, 5s));
    // The older caller hears "ok" although its layer "c" was not taken up. Being replaced by a
    // newer choice is not an error, and the subscription keeps "a".
    EXPECT_EQ(older, QStringLiteral("ok"));
    EXPECT_EQ(newer, QStringLiteral("ok"));
    EXPECT_EQ(sub->simulcast->preferredRid, QStringLiteral("a"));
    test::await(bob->close());
}

// Two members publish and pull each other's camera and microphone; the media arrives.
TEST(SfuSession, TwoMembersPublishAndPullEachOthersTracks) {
    Service service;
    Member alice(service, QStringLiteral("alice")), bob(service, QStringLiteral("bob"));
    auto aCam = alice.publication(QStringLiteral("camera-a"), QStringLiteral("video"));
    auto aMic = alice.publication(QStringLiteral("mic-a"), QStringLiteral("audio"));
    auto bCam = bob.publication(QStringLiteral("camera-b"), QStringLiteral("video"));
    auto bMic = bob.publication(QStringLiteral("mic-b"), QStringLiteral("audio"));
    // The four pushes are made without returning to the event loop between them. Each session can
    // therefore gather its own two into one request, which is why 2 requests are counted below and
    // not 4.
    std::vector<QCoro::Task<void>> pushes;
    pushes.push_back(alice.session->push(aCam));
    pushes.push_back(alice.session->push(aMic));
    pushes.push_back(bob.session->push(bCam));
    pushes.push_back(bob.session->push(bMic));
    EXPECT_EQ(outcomes(std::move(pushes)), (QStringList{"ok", "ok", "ok", "ok"}));
    EXPECT_EQ(service.requests(QStringLiteral("tracks/new")), 2);  // one batch per session
    EXPECT_EQ(aCam->state.value(), SfuTrackState::active);
    EXPECT_TRUE(aCam->mid.has_value());
    // The text must show the same mid that the record holds, so it is built from the record and
    // not written as a fixed number.
    EXPECT_EQ(aCam->text(), QStringLiteral("LocalTrackPublication(camera-a, video, SfuTrackState.active, mid: %1)").arg(*aCam->mid));

    auto bSeesCam = subscription(alice, QStringLiteral("camera-a"));
    auto bHearsMic = subscription(alice, QStringLiteral("mic-a"));
    auto aSeesCam = subscription(bob, QStringLiteral("camera-b"));
    std::vector<QCoro::Task<void>> pulls;
    pulls.push_back(bob.session->pull(bSeesCam));
    pulls.push_back(bob.session->pull(bHearsMic));
    pulls.push_back(alice.session->pull(aSeesCam));
    EXPECT_EQ(outcomes(std::move(pulls)), (QStringList{"ok", "ok", "ok"}));
    // Checked with ASSERT because the code below uses the received track, and without an active
    // subscription there would be nothing to attach to.
    ASSERT_EQ(bSeesCam->state.value(), SfuTrackState::active);
    ASSERT_TRUE(bSeesCam->track.value());
    rtc::testing::FrameCounter frames;
    frames.attach(bSeesCam->track.value());
    rtc::testing::AudioProbe sound;
    sound.attach(bHearsMic->track.value());
    // A successful pull only proves that the negotiation worked. This waits up to 15 s until at
    // least one frame has been seen and the sound is clearly louder than silence. The values are
    // printed if it does not happen.
    EXPECT_TRUE(processUntil([&] { return frames.frames > 0 && sound.rms() > 300; }, 15s)) << frames.frames << " " << sound.rms();
    EXPECT_TRUE(alice.session->usable());
    EXPECT_EQ(alice.session->connectionState(), SfuConnectionState::connected);

    // Three layer choices in one turn: one update, carrying the last.
    std::vector<QCoro::Task<void>> layers;
    // All three calls succeed for their callers, but the service is expected to have seen "c"
    // alone. The choices "a" and "b" are replaced before anything is sent.
    for (const char *rid : {"a", "b", "c"}) layers.push_back(bob.session->setPreferredRid(bSeesCam, QString::fromLatin1(rid)));
    EXPECT_EQ(outcomes(std::move(layers)), (QStringList{"ok", "ok", "ok"}));
    EXPECT_EQ(service.sfu.preferredRids(), (QStringList{"c"}));
    EXPECT_EQ(bSeesCam->simulcast->preferredRid, QStringLiteral("c"));
    EXPECT_EQ(bSeesCam->simulcast->ridNotAvailable, SimulcastOrdering::Asciibetical);

    // One of several tracks closed: its transceiver stops and a new offer goes with the close.
    EXPECT_EQ(outcome(alice.session->unpublish(aCam)), QStringLiteral("ok"));
    // Closing one track changes the state of that record only. The checks at the end show that
    // both sessions remain usable, since other tracks are still on them.
    EXPECT_EQ(aCam->state.value(), SfuTrackState::closed);
    EXPECT_EQ(outcome(bob.session->unsubscribe(bSeesCam)), QStringLiteral("ok"));
    EXPECT_EQ(bSeesCam->state.value(), SfuTrackState::closed);
    EXPECT_TRUE(alice.session->usable());
    EXPECT_TRUE(bob.session->usable());
}

// Publications made in one turn travel 32 to a request, each request with one offer.
TEST(SfuSession, PushesInOneTurnAreBatchedBy32) {
    Service service;
    Member alice(service, QStringLiteral("alice"));
    std::vector<QCoro::Task<void>> pushes;
    QList<LocalTrackPublicationPtr> pubs;
    // Ten publications of mixed kinds fit in one request, so the count after them is 1.
    for (int i = 0; i < 10; ++i) {
        pubs << alice.publication(QStringLiteral("t-%1").arg(i), i % 2 ? QStringLiteral("audio") : QStringLiteral("video"));
        pushes.push_back(alice.session->push(pubs.last()));
    }
    EXPECT_EQ(outcomes(std::move(pushes)), QStringList(10, QStringLiteral("ok")));
    EXPECT_EQ(service.requests(QStringLiteral("tracks/new")), 1);
    std::vector<QCoro::Task<void>> more;
    // One more than fits in a batch: 32 go in one request and the last in a second. With the
    // request from before, the total is 3.
    for (int i = 0; i < 33; ++i) more.push_back(alice.session->push(alice.publication(QStringLiteral("m-%1").arg(i), QStringLiteral("audio"))));
    // Each push that did not end well is named: a list of 33 is printed cut short.
    QStringList notOk;
    for (const QString &result : outcomes(std::move(more))) {
        if (result != QLatin1String("ok")) notOk << result;
    }
    EXPECT_TRUE(notOk.isEmpty()) << notOk.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("tracks/new")), 3);
    // The name is still in use from the first batch. It is refused for this session as long as the
    // earlier publication is on it.
    EXPECT_EQ(outcome(alice.session->push(alice.publication(QStringLiteral("t-3"), QStringLiteral("audio")))),
              QStringLiteral("A track named \"t-3\" is already published on this session."));

    // Closing the last media of a connection makes no offer: the SFU drops it by force.
    Member dave(service, QStringLiteral("dave"));
    // Dave has this one track and no other, which makes its removal the case in which no media is
    // left.
    auto only = dave.publication(QStringLiteral("only"), QStringLiteral("audio"));
    ASSERT_EQ(outcome(dave.session->push(only)), QStringLiteral("ok"));
    EXPECT_EQ(outcome(dave.session->unpublish(only)), QStringLiteral("ok"));
    // Reads the request recorded last, which has to be the close just awaited. Another call
    // between the two would make this check look at the wrong one.
    const QJsonObject close = service.backend.transport().requests().last().json();
    EXPECT_EQ(close.value("force"), QJsonValue(true));
    EXPECT_FALSE(close.contains("sessionDescription"));
    EXPECT_EQ(only->state.value(), SfuTrackState::closed);
    EXPECT_EQ(outcome(dave.session->unpublish(only)), QStringLiteral("ok"));  // closed already: nothing more

    // A track published with the defaults: a v4 UUID name, three VP8 layers.
    LocalTrackPublicationPtr cam =
        test::await(dave.session->publishTrack(QStringLiteral("video"), dave.media->createTestPatternTrack(640, 360, 15)));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(cam->trackName).hasMatch()) << cam->trackName.toStdString();
    // Checked first because the lines below read the third entry. With a factor of 4 the smallest
    // layer of this 640x360 picture is 160x90.
    ASSERT_EQ(cam->encodings.size(), 3);
    EXPECT_EQ(cam->encodings[2].rid, QStringLiteral("c"));
    EXPECT_EQ(cam->encodings[2].scaleResolutionDownBy, 4.0);
    EXPECT_EQ(cam->preferredCodecs, (QStringList{"video/VP8"}));
    EXPECT_EQ(cam->state.value(), SfuTrackState::active);
    // Quick replacements end with the latest track; another kind is refused.
    const rtc::MediaTrackPtr last = dave.media->createTestPatternTrack(320, 180, 15);
    std::vector<QCoro::Task<void>> swaps;
    // Three replacements in one turn: none, another track, and the final one. All report success,
    // and the record must end with the last one given, however they are carried out.
    swaps.push_back(dave.session->replaceTrack(cam, nullptr));
    swaps.push_back(dave.session->replaceTrack(cam, dave.media->createTestPatternTrack(320, 180, 15)));
    swaps.push_back(dave.session->replaceTrack(cam, last));
    EXPECT_EQ(outcomes(std::move(swaps)), (QStringList{"ok", "ok", "ok"}));
    EXPECT_EQ(cam->track, last);
    // The kind is fixed when the publication is made, so a video publication refuses an audio
    // track and keeps the one it has.
    EXPECT_EQ(outcome(dave.session->replaceTrack(cam, dave.media->createAudioTrack())), QStringLiteral("\"newTrack.kind\" must be video"));
    // Putting a publication on a session again is meant for one that has come off its session, so
    // it has to be unpublished first.
    EXPECT_EQ(outcome(dave.session->republish(cam)), QStringLiteral("The publication is still on a session. Unpublish it first."));
    EXPECT_THROW(newPublication(QStringLiteral("data")), BrokerArgumentError);

    // A published stream of tracks is followed: a new track replaces the sent one, none mutes.
    StateStream<rtc::MediaTrackPtr> mic(dave.media->createAudioTrack());
    LocalTrackPublicationPtr voice = test::await(dave.session->publishTrackStream(mic, QStringLiteral("audio")));
    // Audio gets neither layers nor preferred codecs by default, unlike the video published above.
    EXPECT_TRUE(voice->encodings.isEmpty());
    EXPECT_TRUE(voice->preferredCodecs.isEmpty());
    // An empty value in the stream takes the track away but leaves the publication in place, and
    // its text then ends in "muted". The change arrives later, so the test waits for it.
    mic.set(nullptr);
    ASSERT_TRUE(processUntil([&] { return voice->track == nullptr; }, 5s));
    EXPECT_TRUE(voice->text().endsWith(QStringLiteral(", muted)")));
    const rtc::MediaTrackPtr again = dave.media->createAudioTrack();
    mic.set(again);
    ASSERT_TRUE(processUntil([&] { return voice->track == again; }, 5s));
    mic.set(dave.media->createTestPatternTrack(160, 90, 5));  // another kind: ignored
    // Lets the change of the stream be handled before the check. Without this the old track would
    // still be there simply because nothing had run yet.
    test::drainEvents();
    EXPECT_EQ(voice->track, again);
    EXPECT_EQ(outcome(dave.session->establishConnection()), QStringLiteral("ok"));  // negotiated already: nothing to do
}

// Faults of the service, each ending in its state and text.
TEST(SfuSession, FaultsEndInTheirStatesAndTexts) {
    Service service;
    Member alice(service, QStringLiteral("alice")), bob(service, QStringLiteral("bob"));
    auto cam = alice.publication(QStringLiteral("camera-a"), QStringLiteral("video"));
    // This publication serves two purposes: it is the track bob pulls below, and later it shows
    // what happens to an active track when its session is lost.
    ASSERT_EQ(outcome(alice.session->push(cam)), QStringLiteral("ok"));

    // A 503 and a 404 from the broker: the batch's items fail, the session stays usable.
    service.sfu.refuseNext(QStringLiteral("tracks/new"), 503, QStringLiteral("service_unavailable"));
    auto pull1 = subscription(alice, QStringLiteral("camera-a"));
    EXPECT_EQ(outcome(bob.session->pull(pull1)), QStringLiteral("BrokerResponseException(tracks/new, status: 503, errorCode: service_unavailable)"));
    // The record of the failed pull is marked as failed. The next attempts use new subscriptions
    // and do not depend on it.
    EXPECT_EQ(pull1->state.value(), SfuTrackState::failed);
    service.sfu.refuseNext(QStringLiteral("tracks/new"), 404, QStringLiteral("not_found"));
    EXPECT_EQ(outcome(bob.session->pull(subscription(alice, QStringLiteral("camera-a")))),
              QStringLiteral("BrokerResponseException(tracks/new, status: 404, errorCode: not_found)"));
    EXPECT_TRUE(bob.session->usable());

    // A refused renegotiation: the SFU's offer is rolled back and the next pull works.
    service.sfu.refuseNext(QStringLiteral("renegotiate"), 500, QStringLiteral("internal_error"));
    // This failure comes later than the two before: the pull itself was accepted and the service
    // had sent an offer, so the connection was already in the middle of an exchange.
    EXPECT_EQ(outcome(bob.session->pull(subscription(alice, QStringLiteral("camera-a")))),
              QStringLiteral("BrokerResponseException(renegotiate, status: 500, errorCode: internal_error)"));
    EXPECT_TRUE(bob.session->usable());
    // An offer left in place would keep the connection out of the stable state and block the next
    // exchange. The successful pull after this confirms it.
    EXPECT_EQ(test::await(bob.session->guard().signalingState()), rtc::SignalingState::Stable);
    EXPECT_EQ(outcome(bob.session->pull(subscription(alice, QStringLiteral("camera-a")))), QStringLiteral("ok"));

    // A pull of a track nobody publishes fails alone.
    EXPECT_EQ(outcome(bob.session->pull(subscription(alice, QStringLiteral("nothing")))),
              QStringLiteral("tracks/new: not_found / no such track is published"));

    // A pulled mid without a transceiver: the item fails and the mid is closed by force once.
    const auto closesBefore = service.requests(QStringLiteral("tracks/close"));
    service.sfu.misnameNextPulledMid();
    EXPECT_EQ(outcome(bob.session->pull(subscription(alice, QStringLiteral("camera-a")))),
              QStringLiteral("tracks/new: - / no transceiver for the returned mid"));
    // Exactly one close more than before: the service still holds the mid that the client could
    // not match, so it has to be told, but only once.
    EXPECT_EQ(service.requests(QStringLiteral("tracks/close")), closesBefore + 1);
    EXPECT_TRUE(bob.session->usable());

    // A dropped session is gone: its next request fails it, once, with everything on it.
    QList<SfuSessionFailure> failures;
    auto listening = alice.session->listenFailures([&](const SfuSessionFailure &f) { failures << f; });
    // Alice is not told that her session was dropped. She finds out from the answer to her next
    // request, which is the push below.
    service.sfu.dropSession(alice.session->sessionId());
    auto late = alice.publication(QStringLiteral("late"), QStringLiteral("audio"));
    EXPECT_EQ(outcome(alice.session->push(late)), QStringLiteral("SessionGoneException(tracks/new, status: 410, errorCode: session_error)"));
    // Checked with ASSERT because first() on an empty list is invalid.
    ASSERT_FALSE(failures.isEmpty());
    EXPECT_EQ(failures.first().text(), QStringLiteral("SFU session gone (tracks/new)"));
    int lateHeard = 0;
    auto late2 = alice.session->listenFailures([&](const SfuSessionFailure &) { ++lateHeard; });
    EXPECT_EQ(lateHeard, 1);  // a late listener hears the failure once
    // Telling the late listener must not repeat the failure for the one that was already there, so
    // its list still holds one entry.
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(alice.session->connectionState(), SfuConnectionState::failed);
    EXPECT_EQ(alice.session->text(), QStringLiteral("SfuSession(%1, SfuConnectionState.failed, SfuSessionGone(SFU session gone (tracks/new)))")
                                         .arg(alice.session->sessionId()));
    // The track was active and did nothing wrong, so it becomes interrupted and not failed. Its
    // mid and its session are cleared, since both belonged to the lost session.
    EXPECT_EQ(cam->state.value(), SfuTrackState::interrupted);
    EXPECT_EQ(cam->text(), QStringLiteral("LocalTrackPublication(camera-a, video, SfuTrackState.interrupted, mid: null)"));
    EXPECT_EQ(cam->session, nullptr);
    // A failed session refuses new work with the reason it recorded, so the text still names the
    // request that uncovered the loss.
    EXPECT_EQ(outcome(alice.session->push(alice.publication(QStringLiteral("after"), QStringLiteral("audio")))),
              QStringLiteral("SFU session gone (tracks/new)"));
    // Bob's pull of the gone session's track: the publisher is gone, Bob's session stays.
    EXPECT_EQ(outcome(bob.session->pull(subscription(alice, QStringLiteral("camera-a")))),
              QStringLiteral("tracks/new: not_found / no such track is published"));
    EXPECT_TRUE(bob.session->usable());
}

namespace {

// A connection that passes every step to the real one, except the ones a test breaks.
class Breakable : public PeerConnection {
public:
    // Shares ownership of the real connection. With the flags at their defaults each step goes
    // straight through.
    explicit Breakable(PeerConnectionPtr inner) : _inner(std::move(inner)) {}
    // Set by a test to make setLocalDescription() hang. The next flag works the other way round:
    // the code sets it to tell the test that the hanging step has been reached.
    bool hangSetLocal = false;
    bool hanging = false;
    // Read when a transceiver is added, so it affects the ones added while it is set and not those
    // made before or after.
    bool noMids = false;
    Broadcast<rtc::PeerConnectionState> &onConnectionState() override { return _inner->onConnectionState(); }
    Broadcast<rtc::IceConnectionState> &onIceConnectionState() override { return _inner->onIceConnectionState(); }
    QCoro::Task<rtc::SignalingState> signalingState() override { return _inner->signalingState(); }
    QCoro::Task<void> rollback() override { return _inner->rollback(); }
    // Defined further down because it creates a NoMid, whose class has to be complete by then.
    QCoro::Task<PeerTransceiverPtr> addSendTransceiver(QString kind, QList<SendEncoding> e, rtc::MediaTrackPtr t) override;
    QCoro::Task<SessionDescription> createOffer() override { return _inner->createOffer(); }
    QCoro::Task<SessionDescription> createAnswer() override { return _inner->createAnswer(); }
    QCoro::Task<void> setLocalDescription(SessionDescription d) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription d) override { return _inner->setRemoteDescription(d); }
    QCoro::Task<std::optional<SessionDescription>> localDescription() override { return _inner->localDescription(); }
    QCoro::Task<PeerTransceiverPtr> transceiverForMid(QString mid) override { return _inner->transceiverForMid(mid); }
    QCoro::Task<QJsonArray> getStats() override { return _inner->getStats(); }
    QCoro::Task<PeerDataChannelPtr> createDataChannel(QString l, int id, std::optional<int> r, bool o) override {
        return _inner->createDataChannel(l, id, r, o);
    }
    QCoro::Task<void> close() override { return _inner->close(); }
    // Nothing finishes this promise. It is shared so that a waiting step can hold on to it for
    // itself.
    std::shared_ptr<QPromise<void>> never = std::make_shared<QPromise<void>>();

private:
    PeerConnectionPtr _inner;
};

class NoMid : public PeerTransceiver {
public:
    explicit NoMid(PeerTransceiverPtr inner) : _inner(std::move(inner)) {}
    // The real transceiver is not asked at all. Its other operations are passed on, so it can
    // still be stopped and cleaned up properly.
    QCoro::Task<std::optional<QString>> mid() override { co_return std::nullopt; }
    QCoro::Task<void> stop() override {
        ++stops;
        return _inner->stop();
    }
    QCoro::Task<void> setCodecPreferences(QString k, QStringList m) override { return _inner->setCodecPreferences(k, m); }
    QCoro::Task<void> replaceTrack(rtc::MediaTrackPtr t) override { return _inner->replaceTrack(t); }
    rtc::MediaTrackPtr receiverTrack() override { return _inner->receiverTrack(); }
    static inline int stops = 0;

private:
    PeerTransceiverPtr _inner;
};

QCoro::Task<PeerTransceiverPtr> Breakable::addSendTransceiver(QString kind, QList<SendEncoding> e, rtc::MediaTrackPtr t) {
    // The transceiver really is added to the connection in both cases. Only the wrapper returned
    // to the session hides its mid.
    QCoro::Task<PeerTransceiverPtr> adding = _inner->addSendTransceiver(kind, e, t);
    PeerTransceiverPtr added = co_await std::move(adding);
    if (noMids) co_return std::make_shared<NoMid>(added);
    co_return added;
}

QCoro::Task<void> Breakable::setLocalDescription(SessionDescription d) {
    if (hangSetLocal) {
        // Set before the wait begins, so a test that sees it knows the session is inside the step
        // and can start to move the clock.
        hanging = true;
        // The frame holds the promise, so the step stays hung after this connection is gone.
        std::shared_ptr<QPromise<void>> wait = never;
        wait->start();
        QFuture<void> f = wait->future();
        co_await f;
        // If the wait should ever end, the step must not count as done, because the description
        // was not applied.
        throw std::runtime_error("abandoned");
    }
    QCoro::Task<void> setting = _inner->setLocalDescription(d);
    co_await std::move(setting);
}

struct BrokenMember {
    std::unique_ptr<rtc::Engine> media = engine();
    std::shared_ptr<HttpBrokerClient> broker;
    std::shared_ptr<Breakable> pc;
    std::shared_ptr<SfuSession> session;
    // Creates the session, the connection and the wrapper one by one, where connectSfuSession()
    // does it all in a single call. That is the only way to get the breakable connection in
    // between. The connection and the session get the same timers, so one clock drives both.
    BrokenMember(Service &s, std::shared_ptr<TimerFactory> timers) : broker(s.broker(QStringLiteral("carol"), QStringLiteral("d"))) {
        const broker::NewSessionResponse made = test::await(broker->newSession());
        auto native = test::await(createSessionPeerConnection(*media, QJsonArray{}, timers));
        // Kept as a member as well, so a test can switch the faults on and off after the session
        // has been built.
        pc = std::make_shared<Breakable>(native);
        session = std::make_shared<SfuSession>(broker, pc, made.sessionId, timers);
    }
    ~BrokenMember() { test::await(session->close()); }
};

}  // namespace

// ICE may be disconnected for less than 7 s; longer fails the session and interrupts its tracks.
TEST(SfuSession, IceDisconnectedLongerThanItsGraceFailsTheSession) {
    Service service;
    auto time = std::make_shared<test::FakeTime>();
    BrokenMember carol(service, time);
    auto sub = std::make_shared<RemoteTrackSubscription>();
    // A session of the room (the broker lets a pull name no other), with no such track.
    sub->remoteSessionId =
        test::await(service.broker(QStringLiteral("dave"), QStringLiteral("d"))->newSession()).sessionId;
    sub->trackName = QStringLiteral("x");
    // The service's "no such track" stays on its way past the failure: on a busy machine it came
    // back between two steps of the clock and ended the pull first.
    service.sfu.setAnswerDelay(3000);
    auto pending = carol.session->pull(sub);  // bound at once, pending until its batch runs
    // This is the real connection's own event source, so emitting on it makes the session react as
    // if the network had changed, without disturbing the connection itself.
    auto &ice = carol.pc->onIceConnectionState();
    ice.emit(rtc::IceConnectionState::Disconnected);
    // Six seconds of loss are within the grace, and the return to connected has to cancel the
    // count. If it kept running, the 10 s after it would fail the session.
    time->advance(6000ms);
    ice.emit(rtc::IceConnectionState::Connected);
    time->advance(10000ms);
    EXPECT_TRUE(carol.session->usable());
    // The second loss starts a full new count. At 6999 ms the session is still usable, and the
    // last millisecond makes it 7000 and fails it. The 6 s from before are not added.
    ice.emit(rtc::IceConnectionState::Disconnected);
    time->advance(6999ms);
    EXPECT_TRUE(carol.session->usable());
    time->advance(1ms);
    ASSERT_TRUE(carol.session->failure().has_value());
    EXPECT_EQ(carol.session->failure()->text(), QStringLiteral("peer connection failed (iceDisconnectedTimeout)"));
    EXPECT_EQ(sub->state.value(), SfuTrackState::interrupted);
    // The subscription lets go of the failed session, so it no longer counts as being on one.
    EXPECT_EQ(sub->session, nullptr);
    carol.pc->onConnectionState().emit(rtc::PeerConnectionState::Failed);  // a second failure is not reported
    EXPECT_EQ(carol.session->failure()->text(), QStringLiteral("peer connection failed (iceDisconnectedTimeout)"));
    // The pull ends with the reason for the session's failure. It does not wait for the answer of
    // the service, which is still held back.
    EXPECT_EQ(outcome(std::move(pending)), QStringLiteral("peer connection failed (iceDisconnectedTimeout)"));
    service.sfu.setAnswerDelay(0);
    // Closing is possible after a failure and may be repeated. The state then changes from failed
    // to closed.
    test::await(carol.session->close());
    test::await(carol.session->close());
    EXPECT_EQ(carol.session->connectionState(), SfuConnectionState::closed);
    // Wraps the call because outcome() takes a task without a result. The session is a parameter
    // and not a capture, so the coroutine's frame holds its own share of it.
    EXPECT_EQ(outcome([](std::shared_ptr<SfuSession> s) -> QCoro::Task<void> {
                  QCoro::Task<QJsonArray> reading = s->getStats();
                  co_await std::move(reading);
              }(carol.session)),
              QStringLiteral("the session is closed"));
}

// A pushed transceiver without a mid fails alone and nothing is closed; a step that hangs
// fails the session with negotiationTimeout after 60 s.
TEST(SfuSession, AMidlessTransceiverAndAHangingStep) {
    Service service;
    auto time = std::make_shared<test::FakeTime>();
    BrokenMember carol(service, time);
    carol.pc->noMids = true;
    auto p = std::make_shared<LocalTrackPublication>();
    p->trackName = QStringLiteral("mic");
    p->kind = QStringLiteral("audio");
    p->track = carol.media->createAudioTrack();
    // Noted before the push. Both counts are unchanged afterwards, which shows that the fault was
    // found before the service heard of the track, so there was nothing to close there.
    const auto newBefore = service.requests(QStringLiteral("tracks/new"));
    const auto closeBefore = service.requests(QStringLiteral("tracks/close"));
    EXPECT_EQ(outcome(carol.session->push(p)), QStringLiteral("the transceiver has no mid"));
    EXPECT_EQ(service.requests(QStringLiteral("tracks/new")), newBefore);
    EXPECT_EQ(service.requests(QStringLiteral("tracks/close")), closeBefore);
    EXPECT_EQ(p->state.value(), SfuTrackState::failed);
    EXPECT_TRUE(carol.session->usable());

    // The same session goes on after the failed push. The first fault is switched off so that only
    // the hanging step is tested from here.
    carol.pc->noMids = false;
    carol.pc->hangSetLocal = true;
    auto q = std::make_shared<LocalTrackPublication>();
    q->trackName = QStringLiteral("mic-2");
    q->kind = QStringLiteral("audio");
    // The audio track of the failed publication can be used again, since only its publication
    // failed.
    q->track = p->track;
    bool done = false;
    QString result;
    // Takes everything as parameters. The two references write to local variables of this test,
    // which are still there when the task ends.
    auto run = [](std::shared_ptr<SfuSession> s, LocalTrackPublicationPtr pub, bool &finished, QString &text) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> pushing = s->push(pub);
            co_await std::move(pushing);
            text = QStringLiteral("ok");
        } catch (const SfuSessionException &e) {
            text = e.message;
        }
        finished = true;
    };
    auto pending = run(carol.session, q, done, result);
    // The clock must not move before the step hangs. Time that passed earlier would not count
    // towards the limit of this step, and the check below would be off.
    ASSERT_TRUE(processUntil([&] { return carol.pc->hanging; }, 10s));
    // After 59999 ms the push must still be waiting, and events are handled first so that an early
    // end would show. Two more milliseconds make 60001, which is past the limit of 60000.
    time->advance(59999ms);
    test::drainEvents();
    EXPECT_FALSE(done);
    time->advance(2ms);
    ASSERT_TRUE(processUntil([&] { return done; }, 10s));
    EXPECT_EQ(result, QStringLiteral("peer connection failed (negotiationTimeout)"));
    EXPECT_EQ(carol.session->connectionState(), SfuConnectionState::failed);
}

// Named data channels through the SFU: one published, one subscribed, messages both ways.
TEST(SfuSession, DataChannelsCarryMessagesBothWays) {
    Service service;
    Member alice(service, QStringLiteral("alice")), bob(service, QStringLiteral("bob"));
    // A template so that it accepts publishing, subscribing and republishing tasks, whose result
    // types differ. For a refused argument the name is put in front of the message, which gives
    // texts such as "name is empty".
    auto failureOf = [](auto task) {
        try {
            test::await(std::move(task));
        } catch (const BrokerArgumentError &e) {
            return e.name + u' ' + e.message;
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("ok");
    };
    EXPECT_EQ(failureOf(alice.session->dataChannels().publish(QStringLiteral("server-events"))), QStringLiteral("name is reserved by the SFU"));
    EXPECT_EQ(failureOf(alice.session->dataChannels().publish(QString())), QStringLiteral("name is empty"));

    // Has to be finished before bob subscribes, because the subscription names this channel on
    // alice's session.
    LocalDataChannelPtr chat = test::await(alice.session->dataChannels().publish(QStringLiteral("chat")));
    EXPECT_EQ(failureOf(alice.session->dataChannels().publish(QStringLiteral("chat"))),
              QStringLiteral("A data channel named \"chat\" is already published on this session."));
    RemoteDataChannelPtr heard = test::await(bob.session->dataChannels().subscribe(alice.session->sessionId(), QStringLiteral("chat")));
    // A second subscription to the same name on the same session is refused, just as a second
    // publication of one name was.
    EXPECT_EQ(failureOf(bob.session->dataChannels().subscribe(alice.session->sessionId(), QStringLiteral("chat"))),
              QStringLiteral("This session already subscribes to \"chat\" from that session."));
    // A returned channel is not necessarily open yet. Messages are sent only after both ends
    // report that they are.
    ASSERT_TRUE(processUntil([&] { return chat->isOpen() && heard->isOpen(); }, 10s));
    EXPECT_TRUE(heard->text().startsWith(QStringLiteral("RemoteDataChannel(") + alice.session->sessionId() + QStringLiteral("/chat, DataChannelProfile.reliable, SfuDataChannelState.open, id: ")));

    QList<SfuDataMessage> got, back;
    auto l1 = heard->messages().listen([&](const SfuDataMessage &m) { got << m; });
    auto l2 = chat->messages().listen([&](const SfuDataMessage &m) { back << m; });
    // All thousand are sent without going back to the event loop, so the channel has to accept and
    // queue them. A refused one stops the test with its number.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(chat->send(QByteArray::number(i))) << i;
    ASSERT_TRUE(processUntil([&] { return got.size() == 1000; }, 15s)) << got.size();
    // The payloads "0" to "999" are compared by position, so a lost, doubled or swapped message is
    // found and named. std::get also requires that they arrived as bytes and not as text.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(std::get<QByteArray>(got[i].payload), QByteArray::number(i));
    EXPECT_EQ(got.first().from, alice.session->sessionId());
    EXPECT_TRUE(heard->send("reply"));
    ASSERT_TRUE(processUntil([&] { return !back.isEmpty(); }, 5s));
    // The subscriber knows which session a message comes from, but on the publisher's side the
    // sender is empty. The text gives the size of "reply", 5 bytes, and not its content.
    EXPECT_EQ(back.first().from, std::nullopt);
    EXPECT_EQ(back.first().text(), QStringLiteral("DataChannelMessage(chat, from: null, 5 bytes)"));

    // Closed while its publish is on its way: the SFU gets the id back, the publish fails.
    const auto closesBefore = service.requests(QStringLiteral("datachannels/close"));
    const auto newBefore = service.requests(QStringLiteral("datachannels/new"));
    // Holds back the answer for 300 ms, which leaves time to close the channel while the request
    // is still on its way.
    service.sfu.setAnswerDelay(300);
    auto publishing = alice.session->dataChannels().publish(QStringLiteral("late"));
    // Waits until the request has reached the broker. Closed before that, the channel would have
    // no id at the service to give back.
    ASSERT_TRUE(processUntil([&] { return service.requests(QStringLiteral("datachannels/new")) > newBefore; }, 10s));
    std::shared_ptr<SfuDataChannel> pending;
    // The publishing task has not returned the channel yet, so the session's own list is the only
    // place to find it.
    for (const auto &c : alice.session->dataChannels().channels()) {
        if (c->name() == QLatin1String("late")) pending = c;
    }
    ASSERT_TRUE(pending);
    test::await(pending->close());
    EXPECT_EQ(failureOf(std::move(publishing)), QStringLiteral("closed before datachannels/new"));
    service.sfu.setAnswerDelay(0);
    EXPECT_EQ(service.requests(QStringLiteral("datachannels/close")), closesBefore + 1);
    EXPECT_EQ(pending->state(), SfuDataChannelState::closed);
    // Sending on a closed channel reports false and does not throw.
    EXPECT_FALSE(pending->send("x"));

    // A channel the session alone still holds stays alive through its own close: it goes on the
    // next turn, not in the middle of announcing that it closed.
    LocalDataChannelPtr spare = test::await(alice.session->dataChannels().publish(QStringLiteral("spare")));
    ASSERT_TRUE(processUntil([&] { return spare->isOpen(); }, 10s));
    std::weak_ptr<SfuDataChannel> weakSpare = spare;
    // Has three states: empty means that the close was never announced, and otherwise it tells
    // whether the channel was still alive at that moment. The handler holds only a weak pointer,
    // since a strong one would keep the channel alive and spoil the test.
    std::optional<bool> aliveAtClose;
    Subscription watching = spare->stateChanges().onChange([&](const SfuDataChannelState &s) {
        if (s == SfuDataChannelState::closed) aliveAtClose = !weakSpare.expired();
    });
    // Taken before the test gives up its own share. The pointer stays valid for the call below
    // because the session still holds the channel.
    SfuDataChannel *raw = spare.get();
    spare.reset();
    test::await(raw->close());
    EXPECT_EQ(aliveAtClose, std::optional<bool>(true));
    // The channel must also really go away. Staying alive through the announcement would be no
    // help if it were never released.
    ASSERT_TRUE(processUntil([&] { return weakSpare.expired(); }));

    // The session going away interrupts its channels; they can go onto the next session.
    test::await(alice.session->close());
    EXPECT_EQ(chat->state(), SfuDataChannelState::interrupted);
    EXPECT_FALSE(chat->send("x"));
    // Replaces the closed session in alice, so her destructor closes the new one. The client and
    // the engine are reused.
    alice.session = test::await(connectSfuSession(alice.broker, *alice.media, systemTimerFactory()));
    // The same channel object is put on the new session, so code that holds it need not change to
    // another. Once it is open there, a second republish is refused.
    test::await(alice.session->dataChannels().republish(chat));
    ASSERT_TRUE(processUntil([&] { return chat->isOpen(); }, 10s));
    EXPECT_EQ(failureOf(alice.session->dataChannels().republish(chat)), QStringLiteral("The data channel is still on a session."));
}
