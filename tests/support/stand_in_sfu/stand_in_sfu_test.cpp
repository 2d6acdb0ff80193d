#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QCoroNetworkReply>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/pulse_server.h"
#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/stand_in_sfu/stand_in_sfu.h"

using namespace vantery;
using namespace vantery::rtc;
using namespace vantery::rtc::testing;
using test::processUntil;
using namespace std::chrono_literals;

namespace {

struct Answer {
    int status = 0;
    QJsonObject body;
};

// One call of the SFU's API as the broker makes it.
class SfuClient {
public:
    explicit SfuClient(test::StandInSfu &sfu) : _sfu(sfu) {}

    Answer call(const QByteArray &method, const QString &path, const QJsonObject &body = {}) {
        return raw(method, path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    Answer raw(const QByteArray &method, const QString &path, const QByteArray &data) {
        QNetworkRequest request(QUrl(_sfu.url().toString() + u'/' + path));
        request.setRawHeader("Authorization", "Bearer " + _sfu.secret().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = _net.sendCustomRequest(request, method, data);
        processUntil([&] { return reply->isFinished(); }, 30s);
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return a;
    }

private:
    test::StandInSfu &_sfu;
    QNetworkAccessManager _net;
};

std::unique_ptr<Engine> clientEngine(EngineOptions::Audio audio = EngineOptions::Audio::Synthetic) {
    EngineOptions o;
    o.audio = audio;
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    return createEngine(o);
}

SessionDescription descriptionOf(const QJsonObject &o) {
    const QJsonObject d = o.value(QLatin1String("sessionDescription")).toObject();
    return {d.value(QLatin1String("type")).toString(), d.value(QLatin1String("sdp")).toString()};
}

QJsonObject json(const SessionDescription &d) {
    return QJsonObject{{QStringLiteral("type"), d.type}, {QStringLiteral("sdp"), d.sdp}};
}

// The codec of the first payload type on the first audio line of `sdp` ("opus/48000/2").
QString firstAudioCodec(const QString &sdp) {
    const QStringList lines = sdp.split(QStringLiteral("\r\n"));
    for (const QString &l : lines) {
        if (!l.startsWith(QLatin1String("m=audio "))) continue;
        const QString prefix = QStringLiteral("a=rtpmap:%1 ").arg(l.section(QLatin1Char(' '), 3, 3));
        for (const QString &m : lines) {
            if (m.startsWith(prefix)) return m.mid(prefix.size()).toLower();
        }
    }
    return {};
}

// The payload types of the media section of `sdp` with this mid, as its m= line lists them.
QStringList payloadTypes(const QString &sdp, const QString &mid) {
    QStringList formats;
    for (const QString &l : sdp.split(QStringLiteral("\r\n"))) {
        if (l.startsWith(QLatin1String("m="))) formats = l.split(QLatin1Char(' ')).mid(3);
        if (l == QStringLiteral("a=mid:") + mid) return formats;
    }
    return {};
}

// A client's session: its connection and what the SFU answered it.
struct Client {
    std::unique_ptr<Engine> engine;
    PeerConnectionPtr pc;
    QString sessionId;
    QList<TrackEvent> tracks;
    PeerConnectionState state = PeerConnectionState::New;

    Client(SfuClient &api, std::unique_ptr<Engine> e) : engine(std::move(e)) {
        Configuration c;
        c.maxBundle = true;
        pc = get(engine->createPeerConnection(c));
        pc->onTrack = [this](TrackEvent ev) { tracks.append(ev); };
        pc->onConnectionState = [this](PeerConnectionState s) { state = s; };
        const Answer a = api.call("POST", QStringLiteral("sessions/new"));
        EXPECT_EQ(a.status, 201);
        sessionId = a.body.value(QLatin1String("sessionId")).toString();
    }
    ~Client() { get(pc->close()); }

    // Offers what the connection has now and pushes the named tracks (mid order as added).
    Answer push(SfuClient &api, const QStringList &names) {
        get(pc->setLocalDescription(get(pc->createOffer())));
        QJsonArray tracksJson;
        const QList<TransceiverPtr> ts = get(pc->transceivers());
        for (int i = 0; i < names.size(); ++i) {
            tracksJson.append(QJsonObject{{QStringLiteral("location"), QStringLiteral("local")},
                                          {QStringLiteral("mid"), *get(ts[i]->mid())},
                                          {QStringLiteral("trackName"), names[i]}});
        }
        const Answer a = api.call("POST", QStringLiteral("sessions/%1/tracks/new").arg(sessionId),
                                  {{QStringLiteral("sessionDescription"), json(*get(pc->localDescription()))},
                                   {QStringLiteral("tracks"), tracksJson}});
        get(pc->setRemoteDescription(descriptionOf(a.body)));
        return a;
    }

    // Pulls tracks of another session and answers the SFU's offer.
    Answer pull(SfuClient &api, const QString &publisher, const QStringList &names) {
        QJsonArray tracksJson;
        for (const QString &n : names) {
            tracksJson.append(QJsonObject{{QStringLiteral("location"), QStringLiteral("remote")},
                                          {QStringLiteral("sessionId"), publisher},
                                          {QStringLiteral("trackName"), n}});
        }
        const Answer a = api.call("POST", QStringLiteral("sessions/%1/tracks/new").arg(sessionId),
                                  {{QStringLiteral("tracks"), tracksJson}});
        if (a.body.value(QLatin1String("requiresImmediateRenegotiation")).toBool()) {
            get(pc->setRemoteDescription(descriptionOf(a.body)));
            get(pc->setLocalDescription(get(pc->createAnswer())));
            get(pc->iceGatheringComplete());
            const Answer r = api.call("PUT", QStringLiteral("sessions/%1/renegotiate").arg(sessionId),
                                      {{QStringLiteral("sessionDescription"), json(*get(pc->localDescription()))}});
            EXPECT_EQ(r.status, 200);
        }
        return a;
    }

    DataChannelPtr channel(SfuClient &api, const QJsonObject &request) {
        const Answer a = api.call("POST", QStringLiteral("sessions/%1/datachannels/new").arg(sessionId),
                                  {{QStringLiteral("dataChannels"), QJsonArray{request}}});
        const QJsonObject r = a.body.value(QLatin1String("dataChannels")).toArray().first().toObject();
        DataChannelInit init;
        init.negotiated = true;
        init.id = r.value(QLatin1String("id")).toInt(-1);
        init.protocol = QStringLiteral("sctp");
        return get(pc->createDataChannel(request.value(QLatin1String("dataChannelName")).toString(), init));
    }
};

}  // namespace

// Session A pushes a 640×360 test picture, the sound server's sine tone and a data channel;
// session B pulls all three and gets decoded frames, sound and every message in order.
TEST(StandInSfu, RelaysVideoAudioAndAChannelBetweenTwoSessions) {
    test::PulseServer pulse;
    const bool withPulse = pulse.ready() && pulse.loadSineSource(QStringLiteral("tone"), 440) &&
                           pulse.loadNullSink(QStringLiteral("out")) && pulse.setDefaultSource(QStringLiteral("tone"));
    test::StandInSfu sfu;
    SfuClient api(sfu);
    Client a(api, clientEngine(withPulse ? EngineOptions::Audio::Pulse : EngineOptions::Audio::Synthetic));
    Client b(api, clientEngine());

    DataChannelPtr published = a.channel(api, {{QStringLiteral("location"), QStringLiteral("local")},
                                              {QStringLiteral("dataChannelName"), QStringLiteral("chat")}});
    MediaTrackPtr picture = a.engine->createTestPatternTrack(640, 360, 30);
    QList<MediaTrackPtr> mic = get(a.engine->getUserMedia({.audio = true}));
    get(a.pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, picture));
    get(a.pc->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, mic.first()));
    const Answer pushed = a.push(api, {QStringLiteral("camera-1"), QStringLiteral("mic-1")});
    ASSERT_EQ(pushed.status, 200);
    // Sound goes as Opus at 48 kHz both ways: the SFU answers the push with it and offers it.
    EXPECT_EQ(firstAudioCodec(descriptionOf(pushed.body).sdp), QStringLiteral("opus/48000/2"));
    ASSERT_TRUE(processUntil([&] { return a.state == PeerConnectionState::Connected; }, 10s));

    DataChannelPtr subscribed = b.channel(api, {{QStringLiteral("location"), QStringLiteral("remote")},
                                               {QStringLiteral("sessionId"), a.sessionId},
                                               {QStringLiteral("dataChannelName"), QStringLiteral("chat")}});
    QElapsedTimer sinceSubscribe;
    sinceSubscribe.start();
    const Answer pulled = b.pull(api, a.sessionId, {QStringLiteral("camera-1"), QStringLiteral("mic-1")});
    ASSERT_EQ(pulled.status, 200);
    EXPECT_EQ(firstAudioCodec(descriptionOf(pulled.body).sdp), QStringLiteral("opus/48000/2"));
    ASSERT_EQ(pulled.body.value(QLatin1String("tracks")).toArray().size(), 2);
    ASSERT_TRUE(processUntil([&] { return b.tracks.size() == 2; }, 10s));
    FrameCounter frames;
    AudioProbe sound;
    for (const TrackEvent &e : b.tracks) {
        if (e.track->kind() == MediaKind::Video) frames.attach(e.track);
        else sound.attach(e.track);
    }
    // A hang guard: the time it took is printed, not judged.
    ASSERT_TRUE(processUntil([&] { return frames.frames > 0 && sound.rms() > 300; }, 30s))
        << frames.frames << " frames, rms " << sound.rms();
    std::printf("first frame and sound through the SFU after %lld ms\n", static_cast<long long>(sinceSubscribe.elapsed()));
    EXPECT_EQ(frames.width, 640);
    EXPECT_EQ(frames.height, 360);
    // The relay decodes the sound, buffers it and sends it again: the tone keeps its pitch.
    // A second taken after the start, so the connection's first ramp is not what is measured.
    if (withPulse) {
        sound.clear();
        ASSERT_TRUE(processUntil([&] { return sound.seconds() >= 0.99; }, 5s));
        std::printf("tone through the SFU: %.1f Hz\n", sound.frequency());
        EXPECT_NEAR(sound.frequency(), 440.0, 440.0 * 0.02);
    }

    // 1,000 messages in order, and one back.
    ASSERT_TRUE(processUntil([&] { return published->state() == DataChannelState::Open && subscribed->state() == DataChannelState::Open; }, 10s));
    QList<QByteArray> got;
    subscribed->onMessage = [&](const QByteArray &d, bool) { got << d; };
    QByteArray back;
    published->onMessage = [&](const QByteArray &d, bool) { back = d; };
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(published->send(QByteArray::number(i), true)) << i;
    }
    ASSERT_TRUE(processUntil([&] { return got.size() == 1000; }, 10s)) << got.size();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], QByteArray::number(i));
    EXPECT_TRUE(subscribed->send(QByteArray("reply"), false));
    ASSERT_TRUE(processUntil([&] { return !back.isEmpty(); }, 5s));
    EXPECT_EQ(back, QByteArray("reply"));

    // The session state lists what each session holds.
    const Answer state = api.call("GET", QStringLiteral("sessions/%1").arg(b.sessionId));
    EXPECT_EQ(state.body.value(QLatin1String("tracks")).toArray().size(), 2);
    EXPECT_EQ(state.body.value(QLatin1String("dataChannels")).toArray().size(), 1);
}

// A pull on a session that pushes video makes the SFU offer on that connection: its offer keeps
// the codecs its answer took for the pushed video. An offer of every codec the engine has would
// change what the pushed video is received with and restart its decoding, so that every puller
// of it waits for the publisher's next key frame.
TEST(StandInSfu, AnOfferForAPullKeepsThePushedVideosCodecs) {
    test::StandInSfu sfu;
    SfuClient api(sfu);
    Client a(api, clientEngine());
    Client b(api, clientEngine());
    TransceiverPtr camera = get(a.pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {},
                                                     a.engine->createTestPatternTrack(320, 180, 30)));
    get(camera->setCodecPreferences({{QStringLiteral("video/VP8"), 90000, std::nullopt, {}},
                                     {QStringLiteral("video/rtx"), 90000, std::nullopt, {}}}));
    const Answer pushed = a.push(api, {QStringLiteral("camera-a")});
    ASSERT_EQ(pushed.status, 200);
    const QString mid = *get(camera->mid());
    const QString taken = payloadTypes(descriptionOf(pushed.body).sdp, mid).join(u' ');
    ASSERT_FALSE(taken.isEmpty());
    get(b.pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {},
                             b.engine->createTestPatternTrack(320, 180, 30)));
    ASSERT_EQ(b.push(api, {QStringLiteral("camera-b")}).status, 200);

    const Answer pulled = a.pull(api, b.sessionId, {QStringLiteral("camera-b")});
    ASSERT_EQ(pulled.status, 200);
    ASSERT_TRUE(pulled.body.value(QLatin1String("requiresImmediateRenegotiation")).toBool());
    EXPECT_EQ(payloadTypes(descriptionOf(pulled.body).sdp, mid).join(u' '), taken);
    // And the pull itself carries the picture.
    ASSERT_TRUE(processUntil([&] { return a.tracks.size() == 1; }, 10s));
    FrameCounter frames;
    frames.attach(a.tracks.first().track);
    ASSERT_TRUE(processUntil([&] { return frames.frames > 0; }, 30s));
}

namespace {

// A counter of the connection's streams of one type ("inbound-rtp", "outbound-rtp") so far,
// summed by kind ("audio", "video").
QHash<QString, qint64> streamTotals(const PeerConnectionPtr &pc, QLatin1String type, QLatin1String counter) {
    QHash<QString, qint64> out;
    for (const QJsonValue &v : get(pc->getStats())) {
        const QJsonObject r = v.toObject();
        if (r.value(QLatin1String("type")).toString() != type) continue;
        out[r.value(QLatin1String("kind")).toString()] += r.value(counter).toInteger();
    }
    return out;
}

// Bytes of media the connection received so far, by kind.
QHash<QString, qint64> receivedBytes(const PeerConnectionPtr &pc) {
    return streamTotals(pc, QLatin1String("inbound-rtp"), QLatin1String("bytesReceived"));
}

// Picture loss notices the connection's video senders were sent so far.
qint64 keyFramesAskedOf(const PeerConnectionPtr &pc) {
    return streamTotals(pc, QLatin1String("outbound-rtp"), QLatin1String("pliCount")).value(QStringLiteral("video"));
}

}  // namespace

// A publisher that goes silent (his connection up, his packets gone, as in the first seconds of a
// cut) is forwarded as nothing: neither his picture nor his sound (the puller's mix) goes on, so
// the puller sees him lost; once his packets come again, both flow again.
TEST(StandInSfu, ForwardsOnlyWhatArrivesFromAPublisher) {
    test::StandInSfu sfu;
    SfuClient api(sfu);
    Client a(api, clientEngine());
    Client b(api, clientEngine());
    MediaTrackPtr picture = a.engine->createTestPatternTrack(320, 180, 30);
    MediaTrackPtr sound = a.engine->createAudioTrack();
    TransceiverPtr camera = get(a.pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, picture));
    TransceiverPtr mic = get(a.pc->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, sound));
    ASSERT_EQ(a.push(api, {QStringLiteral("camera"), QStringLiteral("mic")}).status, 200);
    ASSERT_EQ(b.pull(api, a.sessionId, {QStringLiteral("camera"), QStringLiteral("mic")}).status, 200);
    // Growth of each kind over a second, read after a settling wait.
    auto grows = [&](const QString &kind) {
        const qint64 before = receivedBytes(b.pc).value(kind);
        (void)processUntil([] { return false; }, 1s);
        return receivedBytes(b.pc).value(kind) > before;
    };
    ASSERT_TRUE(processUntil([&] { return receivedBytes(b.pc).value(QStringLiteral("video")) > 0 &&
                                          receivedBytes(b.pc).value(QStringLiteral("audio")) > 0; }, 30s));

    get(camera->replaceTrack(nullptr));
    get(mic->replaceTrack(nullptr));
    // The service notices within its second of silence; a hang guard, not a measure.
    EXPECT_TRUE(processUntil([&] { return !grows(QStringLiteral("video")) && !grows(QStringLiteral("audio")); }, 10s))
        << "the silent publisher's media is still sent on";

    get(camera->replaceTrack(picture));
    get(mic->replaceTrack(sound));
    EXPECT_TRUE(processUntil([&] { return grows(QStringLiteral("video")) && grows(QStringLiteral("audio")); }, 20s))
        << "the publisher's media does not come back";
}

// A member's picture that is pulled anew (he came back and is pulled again) or that comes back
// after a silence makes the service ask him for a key frame at once: without it a clean link
// asks for none, and the picture waits for his encoder's next one.
TEST(StandInSfu, AsksThePublisherForAKeyFrameWhenHisPictureIsPulledOrComesBack) {
    test::StandInSfu sfu;
    SfuClient api(sfu);
    Client a(api, clientEngine());
    Client b(api, clientEngine());
    Client c(api, clientEngine());
    MediaTrackPtr picture = a.engine->createTestPatternTrack(320, 180, 30);
    TransceiverPtr camera = get(a.pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, picture));
    ASSERT_EQ(a.push(api, {QStringLiteral("camera")}).status, 200);
    ASSERT_EQ(b.pull(api, a.sessionId, {QStringLiteral("camera")}).status, 200);
    ASSERT_TRUE(processUntil([&] { return b.tracks.size() == 1; }, 10s));
    FrameCounter seenByB;
    seenByB.attach(b.tracks.first().track);
    ASSERT_TRUE(processUntil([&] { return seenByB.frames > 0; }, 30s));
    // Whatever the start asked for is over once a second goes by with no new notice.
    qint64 asked = keyFramesAskedOf(a.pc);
    for (int settled = 0; settled < 30; ++settled) {
        (void)processUntil([] { return false; }, 1s);
        const qint64 now = std::exchange(asked, keyFramesAskedOf(a.pc));
        if (now == asked) break;
    }

    ASSERT_EQ(c.pull(api, a.sessionId, {QStringLiteral("camera")}).status, 200);
    EXPECT_TRUE(processUntil([&] { return keyFramesAskedOf(a.pc) > asked; }, 10s)) << "a new pull asked for no key frame";
    ASSERT_TRUE(processUntil([&] { return c.tracks.size() == 1; }, 10s));
    FrameCounter seenByC;
    seenByC.attach(c.tracks.first().track);
    ASSERT_TRUE(processUntil([&] { return seenByC.frames > 0; }, 30s));

    get(camera->replaceTrack(nullptr));
    ASSERT_TRUE(processUntil([&] {
        const int before = seenByB.frames;
        (void)processUntil([] { return false; }, 1s);
        return seenByB.frames == before;
    }, 10s)) << "the silent publisher's picture is still sent on";
    // His pullers can go still before the service has marked him silent: wait for the mark, or
    // the picture's return may be no return at all to the service.
    ASSERT_TRUE(processUntil([&] { return !sfu.arriving(a.sessionId, QStringLiteral("camera")); }, 10s))
        << "the service never marked the silent publisher";
    asked = keyFramesAskedOf(a.pc);
    get(camera->replaceTrack(picture));
    EXPECT_TRUE(processUntil([&] { return keyFramesAskedOf(a.pc) > asked; }, 10s))
        << "a picture back after a silence asked for no key frame";
}

// The switches: a refused call answers with the real service's error shape, a dropped session
// is gone for later calls, and a bad secret is refused.
TEST(StandInSfu, RefusesDropsAndChecksTheSecret) {
    test::StandInSfu sfu;
    SfuClient api(sfu);
    Client a(api, clientEngine());
    sfu.refuseNext(QStringLiteral("tracks/new"), 503, QStringLiteral("service_unavailable"));
    const Answer refused = api.call("POST", QStringLiteral("sessions/%1/tracks/new").arg(a.sessionId),
                                    {{QStringLiteral("tracks"), QJsonArray{}}});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body.value(QLatin1String("errorCode")).toString(), QStringLiteral("service_unavailable"));
    const Answer missing = a.pull(api, QStringLiteral("nobody"), {QStringLiteral("x")});
    EXPECT_EQ(missing.body.value(QLatin1String("tracks")).toArray().first().toObject().value(QLatin1String("errorCode")).toString(),
              QStringLiteral("not_found"));
    sfu.dropSession(a.sessionId);
    const Answer gone = api.call("GET", QStringLiteral("sessions/%1").arg(a.sessionId));
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.body.value(QLatin1String("errorCode")).toString(), QStringLiteral("session_error"));
    EXPECT_EQ(sfu.openConnections(), 0);

    QNetworkAccessManager net;
    QNetworkRequest r(QUrl(sfu.url().toString() + QStringLiteral("/sessions/new")));
    r.setRawHeader("Authorization", "Bearer wrong");
    QNetworkReply *reply = net.post(r, QByteArray());
    processUntil([&] { return reply->isFinished(); }, 10s);
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    reply->deleteLater();
    // The secret is made at each start: no other service's, nor one written anywhere, gets in.
    test::StandInSfu other;
    EXPECT_NE(other.secret(), sfu.secret());
    EXPECT_GE(sfu.secret().size(), 32);
    r.setRawHeader("Authorization", "Bearer " + other.secret().toUtf8());
    reply = net.post(r, QByteArray());
    processUntil([&] { return reply->isFinished(); }, 10s);
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    reply->deleteLater();
}

namespace {

// One side of remote control through the SFU: a channel of its own and the other's, both open.
struct ControlLink {
    DataChannelPtr mine, theirs;
    QList<QByteArray> got;
};

ControlLink linkControl(SfuClient &api, Client &self, const QString &own) {
    ControlLink l;
    l.mine = self.channel(api, {{QStringLiteral("location"), QStringLiteral("local")},
                                {QStringLiteral("dataChannelName"), own}});
    return l;
}

void subscribeControl(SfuClient &api, Client &self, ControlLink &l, Client &other, const QString &others) {
    l.theirs = self.channel(api, {{QStringLiteral("location"), QStringLiteral("remote")},
                                  {QStringLiteral("sessionId"), other.sessionId},
                                  {QStringLiteral("dataChannelName"), others}});
    l.theirs->onMessage = [&l](const QByteArray &d, bool) { l.got << d; };
}

// A meeting under control, and one of its members leaving: the presenter of three, the
// controller of two. The service lets the leaver's session go (and with it its engine) while
// the others' channels still name the leaver's; it must go on answering and relaying.
TEST(StandInSfu, AMeetingLeftUnderControlKeepsTheServiceAnswering) {
    struct Case {
        int people;
        int leaver;  // 0 the presenter, 1 the controller
    };
    for (const Case c : {Case{3, 0}, Case{2, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.people << " people, leaver " << c.leaver);
        test::StandInSfu sfu;
        SfuClient api(sfu);
        std::vector<std::unique_ptr<Client>> people;
        for (int i = 0; i < c.people; ++i) people.push_back(std::make_unique<Client>(api, clientEngine()));
        Client &ada = *people[0], &ben = *people[1];
        const QString host = QStringLiteral("remote-input/k/host"), viewer = QStringLiteral("remote-input/k/viewer");
        ControlLink adaSide = linkControl(api, ada, host);
        ControlLink benSide = linkControl(api, ben, viewer);
        // Everyone's picture reaches the others' connections too.
        for (auto &p : people) {
            get(p->pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, p->engine->createTestPatternTrack(160, 90, 10)));
            ASSERT_EQ(p->push(api, {QStringLiteral("screen")}).status, 200);
        }
        for (auto &p : people) ASSERT_TRUE(processUntil([&] { return p->state == PeerConnectionState::Connected; }, 10s));
        subscribeControl(api, ada, adaSide, ben, viewer);
        subscribeControl(api, ben, benSide, ada, host);
        for (auto &p : people) {
            for (auto &q : people) {
                if (p != q) p->pull(api, q->sessionId, {QStringLiteral("screen")});
            }
        }
        ASSERT_TRUE(processUntil([&] { return benSide.mine->state() == DataChannelState::Open && adaSide.theirs->state() == DataChannelState::Open; }, 10s));
        ASSERT_TRUE(processUntil([&] { return adaSide.mine->state() == DataChannelState::Open && benSide.theirs->state() == DataChannelState::Open; }, 10s));
        ASSERT_TRUE(benSide.mine->send(QByteArray("key"), true));
        ASSERT_TRUE(adaSide.mine->send(QByteArray("state"), true));
        ASSERT_TRUE(processUntil([&] { return adaSide.got.size() == 1 && benSide.got.size() == 1; }, 10s));

        // The leaver hangs up: its app ends control first, closing the link's channels at the
        // service, then its connection closes and the broker ends its session.
        Client &leaving = *people[size_t(c.leaver)];
        ControlLink &leavers = c.leaver == 0 ? adaSide : benSide;
        const QString gone = leaving.sessionId;
        const Answer state = api.call("GET", QStringLiteral("sessions/%1").arg(gone));
        QJsonArray close;
        for (const QJsonValue &ch : state.body.value(QLatin1String("dataChannels")).toArray()) {
            close.append(QJsonObject{{QStringLiteral("id"), ch.toObject().value(QLatin1String("id"))}});
        }
        ASSERT_EQ(close.size(), 2);
        ASSERT_EQ(api.call("PUT", QStringLiteral("sessions/%1/datachannels/close").arg(gone),
                           {{QStringLiteral("dataChannels"), close}}).status, 200);
        leavers.mine->close();
        leavers.theirs->close();
        get(leaving.pc->close());
        sfu.dropSession(gone);
        ASSERT_TRUE(processUntil([&] { return sfu.sessionCount() == c.people - 1; }, 30s)) << sfu.sessionCount();
        // What the one who stays sends goes nowhere now, and the service runs on.
        ControlLink &stays = c.leaver == 0 ? benSide : adaSide;
        ASSERT_TRUE(stays.mine->send(QByteArray("after"), true));
        // The service answers for every session still there.
        for (auto &p : people) {
            const Answer state = api.call("GET", QStringLiteral("sessions/%1").arg(p->sessionId));
            EXPECT_EQ(state.status, p->sessionId == gone ? 410 : 200) << p->sessionId.toStdString();
        }
        // A session made afterwards connects: the service's loop runs.
        Client late(api, clientEngine());
        get(late.pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, late.engine->createTestPatternTrack(160, 90, 10)));
        ASSERT_EQ(late.push(api, {QStringLiteral("screen")}).status, 200);
        EXPECT_TRUE(processUntil([&] { return late.state == PeerConnectionState::Connected; }, 10s));
        adaSide = {};
        benSide = {};
    }
}

struct BrokerCall {
    int status = 0;
    QJsonObject body;
    QByteArray token;
};

// The call the broker's requests name, and its one member.
const char kRoom[] = "33333333-3333-4333-8333-333333333333";
const char kAlice[] = "11111111-1111-4111-8111-111111111111";

// One request to the broker function with the app's headers; `drop` leaves one out.
BrokerCall brokerCall(test::WorldBackend &backend, const QByteArray &method, const QString &path, const QString &bearer,
                      const QByteArray &sessionToken = {}, const QByteArray &drop = {}, const QByteArray &body = {},
                      const QByteArray &device = "device-1") {
    QNetworkAccessManager net;
    QUrl url = backend.url();
    url.setPath(QStringLiteral("/functions/v1/realtime-broker/") + path);
    QNetworkRequest r(url);
    const QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + bearer.toUtf8()},
                                                       {"apikey", backend.anonKey().toUtf8()},
                                                       {"X-Vantery-Device", device},
                                                       {"X-Realtime-Room", kRoom},
                                                       {"X-Realtime-Session-Token", sessionToken}};
    for (const auto &[name, value] : headers) {
        if (name != drop && !value.isEmpty()) r.setRawHeader(name, value);
    }
    if (!body.isEmpty()) r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = net.sendCustomRequest(r, method, body);
    processUntil([&] { return reply->isFinished(); }, 30s);
    BrokerCall c;
    c.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    c.body = QJsonDocument::fromJson(reply->readAll()).object();
    c.token = reply->rawHeader("X-Realtime-Session-Token");
    reply->deleteLater();
    return c;
}

}  // namespace

// The broker function forwards to the media service only for a signed-in user with a device
// and a room, and a session only for whom it was made, with its token.
TEST(StandInSfu, TheBrokerChecksTheCallerAndForwardsToTheService) {
    test::WorldBackend backend;
    backend.world().addUser(QStringLiteral("alice@example.test"), QStringLiteral("password-1"), QLatin1String(kAlice));
    const QString alice =
        backend.auth().newSession(QLatin1String(kAlice)).value(QLatin1String("access_token")).toString();
    backend.world().addUser(QStringLiteral("bob@example.test"), QStringLiteral("password-2"),
                            QStringLiteral("22222222-2222-4222-8222-222222222222"));
    const QString bob = backend.auth().newSession(QStringLiteral("22222222-2222-4222-8222-222222222222"))
                            .value(QLatin1String("access_token")).toString();
    EXPECT_EQ(brokerCall(backend, "POST", QStringLiteral("sessions/new"), alice).status, 503);  // no service yet

    test::StandInSfu sfu;
    backend.broker().setMediaService(sfu.url(), sfu.secret());
    EXPECT_EQ(brokerCall(backend, "POST", QStringLiteral("sessions/new"), alice).status, 403)
        << "the room is no call yet";
    // The room is a live call Alice is in.
    backend.world().insert(QStringLiteral("call_sessions"),
                           QJsonObject{{QStringLiteral("id"), QLatin1String(kRoom)},
                                       {QStringLiteral("status"), QStringLiteral("active")}});
    backend.world().insert(QStringLiteral("call_participants"),
                           QJsonObject{{QStringLiteral("call_session_id"), QLatin1String(kRoom)},
                                       {QStringLiteral("user_id"), QLatin1String(kAlice)},
                                       {QStringLiteral("state"), QStringLiteral("joined")}});
    const BrokerCall made = brokerCall(backend, "POST", QStringLiteral("sessions/new"), alice);
    ASSERT_EQ(made.status, 201);
    const QString session = made.body.value(QLatin1String("sessionId")).toString();
    ASSERT_FALSE(session.isEmpty());
    ASSERT_FALSE(made.token.isEmpty());
    EXPECT_EQ(brokerCall(backend, "POST", QStringLiteral("generate-ice-servers"), alice).body.value(QLatin1String("iceServers")),
              QJsonArray());
    const QString state = QStringLiteral("sessions/") + session;
    EXPECT_EQ(brokerCall(backend, "GET", state, alice, made.token).status, 200);

    struct Case {
        const char *what;
        QString bearer;
        QByteArray token;
        QByteArray drop;
        QByteArray device = "device-1";
        QByteArray method = "GET";
        QString path;
        int status;
    };
    const QList<Case> refused{
        {"the anonymous key", backend.anonKey(), made.token, {}, "device-1", "GET", state, 401},
        {"a bad bearer", QStringLiteral("nonsense"), made.token, {}, "device-1", "GET", state, 401},
        {"no apikey", alice, made.token, "apikey", "device-1", "GET", state, 401},
        {"no device", alice, made.token, "X-Vantery-Device", "device-1", "GET", state, 400},
        {"no room", alice, made.token, "X-Realtime-Room", "device-1", "GET", state, 400},
        {"no session token", alice, {}, {}, "device-1", "GET", state, 403},
        {"a wrong token", alice, "x" + made.token, {}, "device-1", "GET", state, 403},
        {"another user with the token", bob, made.token, {}, "device-1", "GET", state, 403},
        {"another device with the token", alice, made.token, {}, "device-2", "GET", state, 403},
        {"an unknown session", alice, made.token, {}, "device-1", "GET", QStringLiteral("sessions/other"), 403},
        {"an unknown operation", alice, made.token, {}, "device-1", "POST", state + QStringLiteral("/reboot"), 404},
        {"a wrong method", alice, made.token, {}, "device-1", "DELETE", state, 404},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(brokerCall(backend, c.method, c.path, c.bearer, c.token, c.drop, {}, c.device).status, c.status) << c.what;
    }
    const QByteArray huge = "{\"tracks\":[],\"x\":\"" + QByteArray(1 << 20, 'a') + "\"}";
    EXPECT_EQ(brokerCall(backend, "POST", state + QStringLiteral("/tracks/new"), alice, made.token, {}, huge).status, 413);

    // The service's own refusals pass through unchanged.
    sfu.refuseNext(QStringLiteral("tracks/new"), 503, QStringLiteral("service_unavailable"), QStringLiteral("busy"));
    const BrokerCall busy = brokerCall(backend, "POST", state + QStringLiteral("/tracks/new"), alice, made.token, {},
                                       QByteArray("{\"tracks\":[]}"));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body.value(QLatin1String("errorDescription")).toString(), QStringLiteral("busy"));
    sfu.dropSession(session);
    const BrokerCall gone = brokerCall(backend, "GET", state, alice, made.token);
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.body.value(QLatin1String("errorCode")).toString(), QStringLiteral("session_error"));
}

// Input the service cannot use is answered 400 naming the field, before anything is made: a body
// that is no object, tracks that are no list, a location other than local or remote, a
// description that is no object or cannot be read, a renegotiation with no offer waiting, and
// more tracks than a request or a session may hold. A refused request leaves the session as it was.
TEST(StandInSfu, AnswersBadInputWithA400NamingTheField) {
    test::StandInSfu sfu;
    SfuClient api(sfu);
    Client a(api, clientEngine());
    Client b(api, clientEngine());
    get(a.pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {},
                             a.engine->createTestPatternTrack(320, 180, 15)));
    ASSERT_EQ(a.push(api, {QStringLiteral("camera")}).status, 200);
    const QString tracksOfB = QStringLiteral("sessions/%1/tracks/new").arg(b.sessionId);
    const QString channelsOfB = QStringLiteral("sessions/%1/datachannels/new").arg(b.sessionId);
    const auto pullOf = [&](const char *location) {
        return QJsonObject{{QStringLiteral("location"), QLatin1String(location)},
                           {QStringLiteral("sessionId"), a.sessionId},
                           {QStringLiteral("trackName"), QStringLiteral("camera")}};
    };
    const auto compact = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    QJsonArray tooMany;
    for (int i = 0; i <= test::StandInSfu::kMaxTracksPerRequest; ++i) tooMany.append(pullOf("remote"));
    const QJsonObject unreadable{{QStringLiteral("type"), QStringLiteral("offer")},
                                 {QStringLiteral("sdp"), QStringLiteral("v=nonsense")}};
    const QJsonObject local{{QStringLiteral("location"), QStringLiteral("local")},
                            {QStringLiteral("mid"), QStringLiteral("0")},
                            {QStringLiteral("trackName"), QStringLiteral("mine")}};
    struct Case {
        const char *what;
        QByteArray method;
        QString path;
        QByteArray body;
        const char *field;
    };
    const QList<Case> cases{
        {"a JSON array", "POST", tracksOfB, "[1,2]", "body"},
        {"no JSON", "POST", tracksOfB, "tracks please", "body"},
        {"tracks as a text", "POST", tracksOfB, R"({"tracks":"camera"})", "tracks"},
        {"a track that is no object", "POST", tracksOfB, R"({"tracks":[7]})", "tracks[0]"},
        {"another location", "POST", tracksOfB, compact({{QStringLiteral("tracks"), QJsonArray{pullOf("elsewhere")}}}),
         "tracks[0].location"},
        {"a pull without its session", "POST", tracksOfB,
         compact({{QStringLiteral("tracks"),
                   QJsonArray{QJsonObject{{QStringLiteral("location"), QStringLiteral("remote")},
                                          {QStringLiteral("trackName"), QStringLiteral("camera")}}}}}),
         "tracks[0].sessionId"},
        {"a good pull beside a bad one", "POST", tracksOfB,
         compact({{QStringLiteral("tracks"), QJsonArray{pullOf("remote"), pullOf("")}}}), "tracks[1].location"},
        {"a description that is a number", "POST", tracksOfB,
         compact({{QStringLiteral("sessionDescription"), 3}, {QStringLiteral("tracks"), QJsonArray{local}}}),
         "sessionDescription"},
        {"an offer the engine cannot read", "POST", tracksOfB,
         compact({{QStringLiteral("sessionDescription"), unreadable}, {QStringLiteral("tracks"), QJsonArray{local}}}),
         "sessionDescription.sdp"},
        {"a renegotiation with no offer waiting", "PUT", QStringLiteral("sessions/%1/renegotiate").arg(b.sessionId),
         compact({{QStringLiteral("sessionDescription"), QJsonObject{{QStringLiteral("type"), QStringLiteral("answer")},
                                                                     {QStringLiteral("sdp"), QStringLiteral("v=0")}}}}),
         "sessionDescription"},
        {"more tracks than a request takes", "POST", tracksOfB, compact({{QStringLiteral("tracks"), tooMany}}),
         "tracks"},
        {"more tracks than an update takes", "PUT", QStringLiteral("sessions/%1/tracks/update").arg(b.sessionId),
         compact({{QStringLiteral("tracks"), tooMany}}), "tracks"},
        {"more tracks than a close takes", "PUT", QStringLiteral("sessions/%1/tracks/close").arg(b.sessionId),
         compact({{QStringLiteral("tracks"), tooMany}}), "tracks"},
        {"a close without mids", "PUT", QStringLiteral("sessions/%1/tracks/close").arg(b.sessionId),
         R"({"tracks":[{}]})", "tracks[0].mid"},
        {"data channels as a text", "POST", channelsOfB, R"({"dataChannels":"x"})", "dataChannels"},
        {"no data channel named", "POST", channelsOfB, R"({"dataChannels":[]})", "dataChannels"},
        {"a data channel that is no object", "POST", channelsOfB, R"({"dataChannels":[7]})", "dataChannels[0]"},
        {"a data channel without its name", "POST", channelsOfB, R"({"dataChannels":[{"location":"local"}]})",
         "dataChannels[0].dataChannelName"},
        {"a data channel pulled from nobody", "POST", channelsOfB,
         R"({"dataChannels":[{"location":"remote","dataChannelName":"chat"}]})", "dataChannels[0].sessionId"},
    };
    // The layers asked for are kept as the latest few, each as long as a layer's id can be.
    QJsonArray layers;
    for (int i = 0; i < test::StandInSfu::kMaxTracksPerRequest; ++i)
        layers.append(QJsonObject{{QStringLiteral("mid"), QString::number(i)},
                                  {QStringLiteral("simulcast"),
                                   QJsonObject{{QStringLiteral("preferredRid"), QString(4000, QLatin1Char('h'))}}}});
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(api.raw("PUT", QStringLiteral("sessions/%1/tracks/update").arg(b.sessionId),
                          compact({{QStringLiteral("tracks"), layers}}))
                      .status,
                  200);
    EXPECT_EQ(sfu.preferredRids().size(), test::StandInSfu::kKeptPreferredRids);
    EXPECT_EQ(sfu.preferredRids().last(), QString(16, QLatin1Char('h')));
    for (const Case &c : cases) {
        const Answer got = api.raw(c.method, c.path, c.body);
        EXPECT_EQ(got.status, 400) << c.what;
        EXPECT_EQ(got.body.value(QLatin1String("errorCode")).toString(), QStringLiteral("bad_request")) << c.what;
        EXPECT_TRUE(
            got.body.value(QLatin1String("errorDescription")).toString().startsWith(QLatin1String(c.field) + u':'))
            << c.what << ": " << got.body.value(QLatin1String("errorDescription")).toString().toStdString();
    }
    EXPECT_TRUE(api.call("GET", QStringLiteral("sessions/%1").arg(b.sessionId))
                    .body.value(QLatin1String("tracks"))
                    .toArray()
                    .isEmpty())
        << "a refused request made no track";

    // A session pulls at most so many tracks; the one past it is refused and nothing is added.
    QJsonArray batch;
    for (int i = 0; i < test::StandInSfu::kMaxTracksPerRequest; ++i) batch.append(pullOf("remote"));
    for (int n = 0; n < test::StandInSfu::kMaxPulledPerSession; n += test::StandInSfu::kMaxTracksPerRequest) {
        ASSERT_EQ(api.call("POST", tracksOfB, {{QStringLiteral("tracks"), batch}}).status, 200) << n;
    }
    const Answer past = api.call("POST", tracksOfB, {{QStringLiteral("tracks"), QJsonArray{pullOf("remote")}}});
    EXPECT_EQ(past.status, 400);
    EXPECT_TRUE(past.body.value(QLatin1String("errorDescription")).toString().startsWith(QLatin1String("tracks:")));
    EXPECT_EQ(api.call("GET", QStringLiteral("sessions/%1").arg(b.sessionId))
                  .body.value(QLatin1String("tracks"))
                  .toArray()
                  .size(),
              test::StandInSfu::kMaxPulledPerSession);
}

namespace {

// Resident megabytes and threads of this process.
std::pair<double, int> processUsage() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return {0, 0};
    double rss = 0;
    int threads = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) rss = line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
        if (line.startsWith("Threads:")) threads = line.mid(8).trimmed().toInt();
    }
    return {rss, threads};
}

}  // namespace

// A member who pulls a request's bound of tracks, answering the renegotiation, then leaves: the
// service lets go of every engine and thread his session held. The cost is printed (a session's
// whole bound, 256, costs the same again four times over: too much for a shared test machine).
TEST(StandInSfu, ASessionThatEndsGivesBackWhatItsPullsHeld) {
    test::StandInSfu sfu;
    SfuClient api(sfu);
    Client a(api, clientEngine());
    get(a.pc->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, a.engine->createTestPatternTrack(320, 180, 15)));
    ASSERT_EQ(a.push(api, {QStringLiteral("camera")}).status, 200);
    const auto [rss0, threads0] = processUsage();
    QElapsedTimer took;
    took.start();
    {
        Client b(api, clientEngine());
        QStringList names;
        for (int i = 0; i < test::StandInSfu::kMaxTracksPerRequest; ++i) names.append(QStringLiteral("camera"));
        ASSERT_EQ(b.pull(api, a.sessionId, names).status, 200);
        const auto [rss, threads] = processUsage();
        std::printf("%d pulls answered in %lld ms: %.0f MB, %d threads, both sides (from %.0f MB, %d)\n",
                    int(names.size()), took.elapsed(), rss, threads, rss0, threads0);
        sfu.dropSession(b.sessionId);
    }
    took.restart();
    // A hang guard: the threads come back, or the session held them past its end.
    EXPECT_TRUE(processUntil([&] { return processUsage().second <= threads0; }, 60s))
        << processUsage().second - threads0 << " threads kept";
    const auto [rss, threads] = processUsage();
    std::printf("the session ended: %.0f MB, %d threads %lld ms later (before %.0f MB, %d)\n", rss, threads,
                took.elapsed(), rss0, threads0);
    EXPECT_EQ(sfu.sessionCount(), 1);
}

// A session dropped just before the service goes is closed with the service, not after it: its
// engine's callbacks are told to the service, and a close that ends late (a busy machine) would
// find it gone, or another service in its place.
TEST(StandInSfu, ASessionDroppedAsTheServiceGoesEndsWithIt) {
    const int threads0 = processUsage().second;
    {
        test::StandInSfu sfu;
        SfuClient api(sfu);
        const Answer made = api.call("POST", QStringLiteral("sessions/new"));
        ASSERT_EQ(made.status, 201);
        sfu.dropSession(made.body.value(QLatin1String("sessionId")).toString());
    }
    // A thread joined is still counted for a moment while the kernel finishes its exit: on a busy
    // machine the count right after the join read one more. A short bound, not the session's end.
    EXPECT_TRUE(processUntil([&] { return processUsage().second <= threads0; }, 2s))
        << "the dropped session's engine outlived its service: " << processUsage().second - threads0
        << " threads kept";
}
