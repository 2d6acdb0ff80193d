/*
 * Builds whole calls for a test, with synthetic tracks in place of capture devices. A Service
 * holds the servers and the database rows; a Member is built on it, is admitted to the call, gets
 * a token and uses that token for its realtime socket and its broker requests. Once joined, it
 * publishes through SyntheticSource and keeps the room's events for the test to search. Teardown
 * runs the other way: the room is left and released, then signaling and socket go, and the engine
 * goes last.
 */
#pragma once

// Rooms of real members on loopback: the stand-in backend (auth, realtime presence and the
// media broker) in front of the stand-in SFU, one call engine per member with synthetic media.

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <atomic>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/fixture_ids.h"
#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/stand_in_sfu/stand_in_sfu.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/features/calls/media/local_media_source.h"
#include "vantery/features/calls/room/presence_signaling.h"
#include "vantery/features/calls/room/room.h"

namespace vantery::calls::test_support {

// A call joined and answered with the microphone and the camera on: the gate gives every pass.
inline std::shared_ptr<PublishGate> openGate() {
    auto gate = std::make_shared<PublishGate>();
    gate->setJoined(true);
    gate->setAnswered(true);
    gate->choose(GatedMedia::microphone, true);
    gate->choose(GatedMedia::camera, true);
    return gate;
}
// The pass comes from a gate made for this one call, not from the gate the room was given. It is
// dereferenced without a check, so openGate() has to keep granting every medium asked for here.
inline PublishGate::Pass openPass(GatedMedia media) { return *openGate()->pass(media); }

// A started source over one engine track (a test pattern or the engine's synthetic audio).
class SyntheticSource final : public LocalMediaSource {
public:
    // The constructor is private, so a source exists only under a shared_ptr; std::make_shared
    // could not reach it.
    static std::shared_ptr<SyntheticSource> create(rtc::MediaTrackPtr track, TrackSource source) {
        std::shared_ptr<SyntheticSource> s(new SyntheticSource(std::move(track), source));
        return s;
    }

private:
    // The base is initialized before _track, so the kind is read from the parameter before the
    // pointer is moved away.
    SyntheticSource(rtc::MediaTrackPtr track, TrackSource source)
        : LocalMediaSource(track->kind() == rtc::MediaKind::Audio ? TrackKind::audio : TrackKind::video, source,
                           MutePolicy::keepCapture, QStringLiteral("SyntheticSource")),
          _track(std::move(track)) {}
    // Brings the track in line with `enabled` and does nothing when they already agree, so
    // repeated calls are harmless. Switching off only withdraws the track: _track stays, and
    // switching on again hands out the same engine track in a new stream.
    QCoro::Task<void> reconcile() override {
        if (enabled.value() && !track.value()) {
            auto stream = std::make_shared<MediaStream>();
            stream->tracks << _track;
            setTrack(CapturedTrack{_track, stream, std::nullopt});
        } else if (!enabled.value() && track.value()) {
            setTrack(std::nullopt);
        }
        co_return;
    }
    rtc::MediaTrackPtr _track;
};

// Counts video frames of a track (on the media thread).
struct FrameCounter {
    // Shared with the sink, which holds its own reference and never touches the counter object.
    // The count is not reset by watch(): after 10 frames of one track, the first frame of the next
    // makes it 11.
    std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);
    rtc::MediaTrackPtr track;
    // -1 means no sink is attached; 0 counts as a valid token.
    int token = -1;
    void watch(rtc::MediaTrackPtr t) {
        // The old sink has to go first: the lines below overwrite the track and token needed to
        // remove it.
        stop();
        track = std::move(t);
        auto f = frames;
        token = track->addVideoSink([f](const rtc::VideoFrameView &) { ++*f; });
    }
    void stop() {
        if (track && token >= 0) track->removeSink(token);
        token = -1;
        track.reset();
    }
    ~FrameCounter() { stop(); }
};

// Declare it before the members that use it. Locals are destroyed in reverse order, and a member
// still leaves its room in its destructor, which needs the servers running.
struct Service {
    test::WorldBackend backend;
    test::StandInSfu sfu;
    Service() { backend.broker().setMediaService(sfu.url(), sfu.secret()); }

    // A member's account, made on first use under the id its name gives.
    QString account(const QString &name) {
        test::World &w = backend.world();
        const QString id = test::fixtureId(name);
        if (!w.hasUser(id)) w.addUser(name + QStringLiteral("@example.test"), QStringLiteral("password-1"), id);
        return id;
    }
    // The call's topic is its participants' only: `user` becomes one (the call made on first use).
    void admit(const QString &call, const QString &user) {
        // Rows go in from the outside inwards, as each names the ids of earlier ones: org,
        // conversation, call, participant. A second user of the same call adds only a participant
        // row.
        test::World &w = backend.world();
        const QString org = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
        const QString callId = test::fixtureId(call);
        const QString conversation = test::fixtureId(QStringLiteral("call-room-") + call);
        if (!w.row(QStringLiteral("orgs"), org)) w.insert(QStringLiteral("orgs"), QJsonObject{{QStringLiteral("id"), org}});
        // The conversation's row vouches for the call's as well, since both are inserted in this
        // branch.
        if (!w.row(QStringLiteral("conversations"), conversation)) {
            w.insert(QStringLiteral("conversations"), QJsonObject{{QStringLiteral("id"), conversation},
                                                                  {QStringLiteral("org_id"), org},
                                                                  {QStringLiteral("kind"), QStringLiteral("channel")}});
            w.insert(QStringLiteral("call_sessions"), QJsonObject{{QStringLiteral("id"), callId},
                                                                  {QStringLiteral("org_id"), org},
                                                                  {QStringLiteral("conversation_id"), conversation},
                                                                  {QStringLiteral("mode"), QStringLiteral("meeting")},
                                                                  {QStringLiteral("status"), QStringLiteral("active")}});
        }
        const QJsonObject participant{{QStringLiteral("call_session_id"), callId},
                                      {QStringLiteral("user_id"), account(user)}};
        // The match is on call and user, not on state: a participant a test has set to "left" is
        // not put back to "joined" by another admit().
        if (w.findRow(QStringLiteral("call_participants"), participant)) return;
        QJsonObject row = participant;
        row.insert(QStringLiteral("state"), QStringLiteral("joined"));
        w.insert(QStringLiteral("call_participants"), row);
    }
    // Each call opens a new auth session, so keep the token where several clients should share
    // one.
    QString tokenFor(const QString &user) {
        return backend.auth().newSession(account(user)).value(QLatin1String("access_token")).toString();
    }
    BrokerOptions brokerOptions(const QString &token, const QString &device) {
        BrokerOptions o;
        QUrl u = backend.url();
        u.setPath(QStringLiteral("/functions/v1/realtime-broker"));
        o.baseUri = u;
        const QString anon = backend.anonKey();
        // Captured by value because the callback runs after this function has returned. The token
        // is fixed, so every request made with these options carries the same one.
        o.headers = [token, anon, device]() -> QCoro::Task<BrokerHeaders> {
            co_return BrokerHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
                                    {QStringLiteral("apikey"), anon},
                                    {QStringLiteral("X-Vantery-Device"), device}};
        };
        return o;
    }
    // Counts the requests of all members on this service, so tests compare with an earlier count.
    // For "tracks/close" the path must end in "/tracks/close"; what stands between the broker's
    // prefix and that ending does not matter.
    qsizetype requests(const QString &operation) {
        qsizetype n = 0;
        for (const test::StandInRequest &r : backend.transport().requests()) {
            if (r.path.startsWith(QLatin1String("/functions/v1/realtime-broker/")) && r.path.endsWith(u'/' + operation)) ++n;
        }
        return n;
    }
};

// Needs a QCoreApplication to exist already: instance() is null before that.
inline std::unique_ptr<rtc::Engine> syntheticEngine(double tone = 440) {
    rtc::EngineOptions o;
    o.audio = rtc::EngineOptions::Audio::Synthetic;
    o.synthCapture = rtc::testing::sineInput(tone);
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    return rtc::createEngine(o);
}

// Drops a left room and waits until its sessions are gone: work still in flight on a session
// holds it, and its connection must go before the engine that made it.
inline bool releaseRoom(RoomPtr &room) {
    if (!room) return true;
    // Weak references are taken before the reset, so waiting does not itself keep the room or
    // session alive.
    std::weak_ptr<SfuSession> session = room->session();
    std::weak_ptr<Room> weak = room;
    room.reset();
    const bool freed = test::processUntil([&] { return session.expired() && weak.expired(); }, std::chrono::seconds(20));
    // After 20 s the failure shows on stderr and in the result, not as a test failure. The
    // caller's pointer is null either way.
    if (!freed) std::fprintf(stderr, "a left room or its session is still held\n");
    return freed;
}

// One member: its engine, its realtime socket, its signaling and its room.
struct Member {
    // Two members made with one name share the account and also participantId, so they claim to be
    // the same participant.
    QString user;
    QString participantId;
    // Declared before the room, so destroyed after it. close() leaves it in place, which lets a
    // later member take it over as `reuse`.
    std::unique_ptr<rtc::Engine> engine;
    std::unique_ptr<RealtimeClient> realtime;
    std::shared_ptr<PresenceSignaling> signaling;
    RoomPtr room;
    QList<RoomEventPtr> events;
    Subscription listening;

    // `reuse`: the engine of an earlier member on this device (the app keeps one for its life).
    // `user` and `call` are readable names; the service knows them by the ids they give.
    Member(Service &s, const QString &user_, const QString &call,
           std::shared_ptr<TimerFactory> timers = systemTimerFactory(), double tone = 440,
           std::unique_ptr<rtc::Engine> reuse = nullptr)
        : user(user_),
          participantId(s.account(user_) + QStringLiteral(":install-1")),
          engine(reuse ? std::move(reuse) : syntheticEngine(tone)) {
        s.admit(call, user);
        const QString callId = test::fixtureId(call);
        const QString token = s.tokenFor(user);
        RealtimeClient::Options o;
        o.baseUrl = s.backend.url();
        o.anonKey = s.backend.anonKey();
        // The socket stays on system timers even when the room gets others, so a test that moves
        // the room's clock does not move the socket's.
        o.timers = systemTimerFactory();
        realtime = std::make_unique<RealtimeClient>(o);
        realtime->setAuth(token);
        signaling = std::make_shared<PresenceSignaling>(*realtime, callId, s.account(user), QStringLiteral("device-1"));
        RoomEnvironment env;
        env.broker = s.brokerOptions(token, QStringLiteral("device-1"));
        env.engine = engine.get();
        env.timers = std::move(timers);
        env.gate = openGate();
        room = test::await(joinRoom(env, callId, participantId, signaling));
        // Listening starts after the join, so earlier events are missing from the list. The
        // callback holds `this`, which is why close() cancels it.
        listening = room->events().listen([this](const RoomEventPtr &e) { events << e; });
    }
    ~Member() { close(); }
    // May be called early; the destructor's second call then finds no room and does nothing more.
    // The room goes before signaling because it was given a reference to it, and signaling before
    // the socket it was built on.
    void close() {
        if (room && !room->left()) test::await(room->leave());
        listening.cancel();
        releaseRoom(room);
        signaling.reset();
        realtime.reset();
    }

    // Needs the room, so it cannot follow close(). The pass has to be for the camera, matching the
    // source.
    LocalMediaPublicationPtr publishVideo(int w = 320, int h = 180, int fps = 15) {
        auto source = SyntheticSource::create(engine->createTestPatternTrack(w, h, fps), TrackSource::camera);
        test::await(source->startBroadcasting());
        return test::await(room->localParticipant().publishSource(openPass(GatedMedia::camera), source));
    }
    LocalMediaPublicationPtr publishAudio() {
        auto source = SyntheticSource::create(engine->createAudioTrack(), TrackSource::microphone);
        test::await(source->startBroadcasting());
        return test::await(room->localParticipant().publishSource(openPass(GatedMedia::microphone), source));
    }
    // Matches the start of the text, so include the bracket: "RoomReconnect" would count both
    // RoomReconnectingEvent and RoomReconnectedEvent.
    int count(const QString &prefix) const {
        int n = 0;
        for (const RoomEventPtr &e : events) n += e->text().startsWith(prefix) ? 1 : 0;
        return n;
    }
    QStringList texts() const {
        QStringList out;
        for (const RoomEventPtr &e : events) out << e->text();
        return out;
    }
};

}  // namespace vantery::calls::test_support
