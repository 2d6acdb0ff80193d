#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QCoroNetworkReply>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/pulse_server.h"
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
        QNetworkRequest request(QUrl(_sfu.url().toString() + u'/' + path));
        request.setRawHeader("Authorization", "Bearer " + _sfu.secret().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QByteArray data = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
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
    ASSERT_TRUE(processUntil([&] { return a.state == PeerConnectionState::Connected; }, 10s));

    DataChannelPtr subscribed = b.channel(api, {{QStringLiteral("location"), QStringLiteral("remote")},
                                               {QStringLiteral("sessionId"), a.sessionId},
                                               {QStringLiteral("dataChannelName"), QStringLiteral("chat")}});
    QElapsedTimer sinceSubscribe;
    sinceSubscribe.start();
    const Answer pulled = b.pull(api, a.sessionId, {QStringLiteral("camera-1"), QStringLiteral("mic-1")});
    ASSERT_EQ(pulled.status, 200);
    ASSERT_EQ(pulled.body.value(QLatin1String("tracks")).toArray().size(), 2);
    ASSERT_TRUE(processUntil([&] { return b.tracks.size() == 2; }, 10s));
    FrameCounter frames;
    AudioProbe sound;
    for (const TrackEvent &e : b.tracks) {
        if (e.track->kind() == MediaKind::Video) e.track->addVideoSink(frames.sink());
        else e.track->addAudioSink(sound.sink());
    }
    ASSERT_TRUE(processUntil([&] { return frames.frames > 0 && sound.rms() > 300; }, 3s))
        << frames.frames << " frames, rms " << sound.rms();
    std::printf("first frame and sound through the SFU after %lld ms\n", static_cast<long long>(sinceSubscribe.elapsed()));
    EXPECT_EQ(frames.width, 640);
    EXPECT_EQ(frames.height, 360);
    // The relay mixes decoded sound into the pulling session's input; its pitch is reported,
    // not held (the direct path holds it to 2 %, see the engine's tests).
    if (withPulse && processUntil([&] { return sound.seconds() >= 0.99; }, 5s)) {
        std::printf("tone through the SFU: %.1f Hz\n", sound.frequency());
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
}
