#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_paths.h"

using namespace vantery::rtc;
using namespace vantery::rtc::testing;
using vantery::test::processUntil;
using namespace std::chrono_literals;

TEST(RtcEngine, LoadsOnlyWhenFirstAskedFor) {
    // Nothing in this process has asked for an engine before this test.
    EXPECT_FALSE(engineLoaded());
    auto engine = syntheticEngine();
    EXPECT_TRUE(engineLoaded());
}

// Two connections on 127.0.0.1 only: media and a negotiated data channel with id 7 both ways.
TEST(RtcEngine, TwoConnectionsOnLoopbackCarryVideoAndANegotiatedChannel) {
    auto ea = syntheticEngine();
    auto eb = syntheticEngine();
    Pair p(*ea, *eb);
    MediaTrackPtr pattern = ea->createTestPatternTrack(640, 360, 30);
    get(p.a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, pattern));
    DataChannelInit init;
    init.negotiated = true;
    init.id = 7;
    DataChannelPtr da = get(p.a->createDataChannel(QStringLiteral("x"), init));
    DataChannelPtr db = get(p.b->createDataChannel(QStringLiteral("x"), init));
    QList<QByteArray> atB, atA;
    db->onMessage = [&](const QByteArray &d, bool binary) {
        EXPECT_TRUE(binary);
        atB.append(d);
    };
    da->onMessage = [&](const QByteArray &d, bool) { atA.append(d); };

    QElapsedTimer t;
    t.start();
    negotiate(*p.a, *p.b);
    ASSERT_TRUE(processUntil([&] { return p.connected(); }, 10s));
    const qint64 connectMs = t.elapsed();
    ASSERT_TRUE(processUntil(
        [&] { return da->state() == DataChannelState::Open && db->state() == DataChannelState::Open; }, 10s));
    EXPECT_EQ(da->id(), 7);
    const QByteArray blob("\x00\x01\xfe\xff", 4);
    EXPECT_TRUE(da->send(blob, true));
    EXPECT_TRUE(db->send(QByteArray("back"), true));
    ASSERT_TRUE(processUntil([&] { return !atB.isEmpty() && !atA.isEmpty(); }, 5s));
    EXPECT_EQ(atB.first(), blob);
    EXPECT_EQ(atA.first(), QByteArray("back"));

    ASSERT_EQ(p.bTracks.size(), 1);
    FrameCounter frames;
    frames.attach(p.bTracks.first().track);
    ASSERT_TRUE(processUntil([&] { return frames.frames > 5; }, 10s));
    EXPECT_EQ(frames.width, 640);
    EXPECT_EQ(frames.height, 360);
    std::printf("loopback connect: %lld ms\n", static_cast<long long>(connectMs));
}

// What a call or the media service holds of a connection may outlive its engine (a meeting
// left while a channel was still referenced): letting go of it then never waits for the
// engine's stopped threads. Released on a thread of the test's own, so that a hang fails.
TEST(RtcEngine, WhatAConnectionHeldIsReleasedAfterItsEngineWithoutWaiting) {
    auto ea = syntheticEngine();
    auto eb = syntheticEngine();
    struct Held {
        PeerConnectionPtr a, b;
        DataChannelPtr da, db, unopened;
        TransceiverPtr sender;
        MediaTrackPtr pattern, received;
    };
    auto held = std::make_unique<Held>();
    {
        Pair p(*ea, *eb);
        held->pattern = ea->createTestPatternTrack(320, 180, 15);
        held->sender = get(p.a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, held->pattern));
        DataChannelInit init;
        init.negotiated = true;
        init.id = 3;
        held->da = get(p.a->createDataChannel(QStringLiteral("input"), init));
        held->db = get(p.b->createDataChannel(QStringLiteral("input"), init));
        init.id = 5;
        held->unopened = get(p.a->createDataChannel(QStringLiteral("late"), init));
        int messages = 0;
        held->db->onMessage = [&messages](const QByteArray &, bool) { ++messages; };
        negotiate(*p.a, *p.b);
        ASSERT_TRUE(processUntil([&] { return p.connected() && held->da->state() == DataChannelState::Open; }, 10s));
        ASSERT_TRUE(processUntil([&] { return held->db->state() == DataChannelState::Open; }, 10s));
        ASSERT_TRUE(held->da->send(QByteArray("x"), true));
        ASSERT_TRUE(processUntil([&] { return messages == 1; }, 5s));
        ASSERT_EQ(p.bTracks.size(), 1);
        held->received = p.bTracks.first().track;
        held->a = p.a;
        held->b = p.b;
        for (const PeerConnectionPtr &pc : {held->a, held->b}) {
            pc->onConnectionState = {};
            pc->onTrack = {};
        }
        held->db->onMessage = {};
        p.a = get(ea->createPeerConnection({}));  // the pair closes these instead
        p.b = get(eb->createPeerConnection({}));
    }
    ea.reset();
    eb.reset();
    // A channel of a gone engine answers without asking it, and everything goes.
    struct Seen {
        std::atomic<bool> closed{false}, sent{true}, labelled{false}, released{false};
    };
    auto seen = std::make_shared<Seen>();
    std::thread([seen, h = std::move(held)]() mutable {
        seen->closed = h->da->state() == DataChannelState::Closed;
        seen->sent = h->da->send(QByteArray("y"), true);
        seen->labelled = h->da->label() == QStringLiteral("input");
        h.reset();
        seen->released = true;
    }).detach();
    ASSERT_TRUE(processUntil([&] { return seen->released.load(); }, 10s)) << "a call waited for a stopped thread";
    EXPECT_TRUE(seen->closed);
    EXPECT_FALSE(seen->sent);
    EXPECT_TRUE(seen->labelled);
}

// The engine's threads may outlive the object they deliver to (the application's engine is
// never deleted and runs on while the process exits). A context destroyed first gets nothing
// more: its memory is kept poisoned here, so a post to it reads a wild pointer and crashes at
// once rather than reading stale bytes that still look like an object.
TEST(RtcEngine, EventsAfterTheContextWentAreDroppedNotPostedToIt) {
    alignas(QObject) static unsigned char storage[sizeof(QObject)];
    auto eb = syntheticEngine();
    for (int round = 0; round < 3; ++round) {
        auto *context = new (storage) QObject;
        EngineOptions o;
        o.audio = EngineOptions::Audio::Synthetic;
        o.loopbackOnly = true;
        o.context = context;
        auto ea = createEngine(o);
        PeerConnectionPtr a = get(ea->createPeerConnection({}));
        PeerConnectionPtr b = get(eb->createPeerConnection({}));
        int aEvents = 0;
        a->onConnectionState = [&aEvents](PeerConnectionState) { ++aEvents; };
        DataChannelInit init;
        init.negotiated = true;
        init.id = 1;
        DataChannelPtr da = get(a->createDataChannel(QStringLiteral("events"), init));
        DataChannelPtr db = get(b->createDataChannel(QStringLiteral("events"), init));
        da->onMessage = [&aEvents](const QByteArray &, bool) { ++aEvents; };
        negotiate(*a, *b);
        ASSERT_TRUE(processUntil([&] { return da->state() == DataChannelState::Open && db->state() == DataChannelState::Open; }, 10s));
        ASSERT_TRUE(db->send(QByteArray("before"), false));
        ASSERT_TRUE(processUntil([&] { return aEvents >= 2; }, 10s)) << "connected and one message";

        context->~QObject();
        std::memset(storage, 0xA5, sizeof storage);
        const int seen = aEvents;
        // Messages, then a close of each side: a's channel, connection and ICE states all change
        // on its signaling thread with no context left.
        for (int i = 0; i < 20; ++i) db->send(QByteArray("after"), false);
        get(b->close());
        da.reset();
        a.reset();
        ea.reset();  // its threads have run every close by the time it is gone
        QCoreApplication::processEvents();
        EXPECT_EQ(aEvents, seen);
        db.reset();
        b.reset();
    }
}

// A connection whose configuration names a start estimate sends from there, not from the
// library's 300 kbit/s: its first reading of the available rate is at least most of it.
TEST(RtcEngine, AConnectionsSendEstimateStartsWhereItsConfigurationSays) {
    auto ea = syntheticEngine();
    auto eb = syntheticEngine();
    Configuration configured;
    configured.startBitrateBps = 2'500'000;
    PeerConnectionPtr a = get(ea->createPeerConnection(configured));
    PeerConnectionPtr b = get(eb->createPeerConnection({}));
    PeerConnectionState aState = PeerConnectionState::New;
    a->onConnectionState = [&](PeerConnectionState s) { aState = s; };
    get(a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, ea->createTestPatternTrack(1280, 720, 30)));
    negotiate(*a, *b);
    ASSERT_TRUE(processUntil([&] { return aState == PeerConnectionState::Connected; }, 10s));
    double available = 0;
    ASSERT_TRUE(processUntil(
        [&] {
            for (const QJsonValue &v : get(a->getStats())) {
                const QJsonObject o = v.toObject();
                if (o.value(QLatin1String("type")).toString() == QLatin1String("candidate-pair"))
                    available = std::max(available, o.value(QLatin1String("availableOutgoingBitrate")).toDouble());
            }
            return available > 0;
        },
        10s));
    EXPECT_GE(available, 1'500'000) << "the first estimate was " << available << " bit/s";
    get(a->close());
    get(b->close());
}

// The test pattern: colour bars that move and a frame counter; and the sink's converter, whole
// and scaled down, gives the bars' colours where they are.
TEST(RtcEngine, ThePatternsFramesConvertWholeAndScaled) {
    struct Picture {
        int width, height;
        std::vector<uint32_t> words;
        uint32_t at(int x, int y) const { return words[size_t(y * width + x)]; }
    };
    auto engine = syntheticEngine();
    MediaTrackPtr pattern = engine->createTestPatternTrack(320, 180, 30);
    struct Seen {
        std::mutex lock;
        bool converter = false;
        std::vector<uint8_t> firstRow, lastRow;
        std::vector<Picture> pictures;
    } seen;
    const int token = pattern->addVideoSink([&seen](const VideoFrameView &f) {
        std::lock_guard guard(seen.lock);
        seen.converter = f.toRgb32 != nullptr;
        if (!f.toRgb32 || !seen.pictures.empty()) return;
        seen.firstRow.assign(f.y + 20 * f.strideY, f.y + 20 * f.strideY + f.width);
        seen.lastRow.assign(f.y + (f.height - 1) * f.strideY, f.y + (f.height - 1) * f.strideY + f.width);
        for (const auto &[w, h] : {std::pair{f.width, f.height}, std::pair{80, 45}}) {
            Picture p{w, h, std::vector<uint32_t>(size_t(w * h))};
            f.toRgb32(f, reinterpret_cast<uint8_t *>(p.words.data()), w * 4, w, h);
            seen.pictures.push_back(std::move(p));
        }
    });
    ASSERT_TRUE(processUntil(
        [&] {
            std::lock_guard g(seen.lock);
            return !seen.pictures.empty();
        },
        10s));
    pattern->removeSink(token);
    pattern->stop();
    std::lock_guard guard(seen.lock);
    EXPECT_TRUE(seen.converter);
    // Vertical bars: below the counter every row is the same.
    EXPECT_EQ(seen.firstRow, seen.lastRow);
    ASSERT_EQ(seen.pictures.size(), 2u);
    EXPECT_EQ(seen.pictures[0].width, 320);
    auto red = [](uint32_t w) { return int((w >> 16) & 0xff); };
    auto green = [](uint32_t w) { return int((w >> 8) & 0xff); };
    auto blue = [](uint32_t w) { return int(w & 0xff); };
    // Where the bars are depends on the frame: found from the luma row, well inside a bar.
    auto inside = [&](uint8_t luma) {
        const std::vector<uint8_t> &row = seen.lastRow;
        for (int x = 8; x + 8 < int(row.size()); ++x) {
            bool all = true;
            for (int dx = -8; dx <= 8 && all; ++dx) all = row[size_t(x + dx)] == luma;
            if (all) return x;
        }
        return -1;
    };
    const int white = inside(235), yellow = inside(210), black = inside(16);
    ASSERT_GE(white, 0);
    ASSERT_GE(yellow, 0);
    ASSERT_GE(black, 0);
    for (const Picture &p : seen.pictures) {
        const int y = p.height - 2, scale = 320 / p.width;
        const uint32_t w = p.at(white / scale, y), b = p.at(black / scale, y), ye = p.at(yellow / scale, y);
        EXPECT_GT(red(w) + green(w) + blue(w), 3 * 240) << p.width;
        EXPECT_LT(red(b) + green(b) + blue(b), 3 * 15) << p.width;
        EXPECT_GT(red(ye), 180) << p.width;
        EXPECT_GT(green(ye), 180) << p.width;
        EXPECT_LT(blue(ye), 60) << p.width;
        EXPECT_EQ(p.at(0, y) >> 24, 0xffu);
    }
}

TEST(RtcEngine, RollbackFromALocalOfferReturnsToStable) {
    auto e = syntheticEngine();
    PeerConnectionPtr pc = get(e->createPeerConnection({}));
    get(pc->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, nullptr));
    get(pc->setLocalDescription(get(pc->createOffer())));
    EXPECT_EQ(get(pc->signalingState()), SignalingState::HaveLocalOffer);
    get(pc->setLocalDescription({QStringLiteral("rollback"), {}}));
    EXPECT_EQ(get(pc->signalingState()), SignalingState::Stable);
    get(pc->close());
}

// A broken description fails with its kind; the native text (which may quote the SDP) is
// kept out of what().
TEST(RtcEngine, ABrokenDescriptionFailsWithItsKindOnly) {
    auto e = syntheticEngine();
    PeerConnectionPtr pc = get(e->createPeerConnection({}));
    try {
        get(pc->setRemoteDescription({QStringLiteral("offer"), QStringLiteral("v=0\r\na=ice-pwd:secretsecret\r\n")}));
        FAIL() << "accepted";
    } catch (const RtcError &error) {
        EXPECT_EQ(std::string(error.what()), error.kind());
        EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
    }
    get(pc->close());
}

TEST(RtcEngine, SenderCapabilitiesListVideoCodecsAndRepairFormats) {
    auto e = syntheticEngine();
    const QList<CodecCapability> caps = get(e->senderCapabilities(MediaKind::Video));
    QStringList types;
    for (const CodecCapability &c : caps) types << c.mimeType;
    EXPECT_TRUE(types.contains(QStringLiteral("video/VP8")));
    EXPECT_TRUE(types.contains(QStringLiteral("video/rtx")));
    EXPECT_TRUE(types.contains(QStringLiteral("video/red")));
    EXPECT_TRUE(types.contains(QStringLiteral("video/ulpfec")));
}

// The statistics the call screens read are present, by their W3C names.
TEST(RtcEngine, StatisticsCarryTheKeysTheCallsRead) {
    auto ea = syntheticEngine(sineInput(440));
    auto eb = syntheticEngine();
    Pair p(*ea, *eb);
    get(p.a->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, ea->createAudioTrack()));
    get(p.a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, ea->createTestPatternTrack(320, 180, 15)));
    DataChannelInit init;
    init.negotiated = true;
    init.id = 3;
    DataChannelPtr da = get(p.a->createDataChannel(QStringLiteral("d"), init));
    DataChannelPtr db = get(p.b->createDataChannel(QStringLiteral("d"), init));
    negotiate(*p.a, *p.b);
    ASSERT_TRUE(processUntil([&] { return p.connected() && da->state() == DataChannelState::Open; }, 10s));
    QJsonArray stats;
    auto has = [&](const char *type, const char *key) {
        for (const QJsonValue &v : stats) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("type")).toString() == QLatin1String(type) && o.contains(QLatin1String(key)))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(processUntil(
        [&] {
            stats = get(p.b->getStats());
            return has("inbound-rtp", "audioLevel");
        },
        10s));
    EXPECT_TRUE(has("inbound-rtp", "totalFreezesDuration"));
    EXPECT_TRUE(has("inbound-rtp", "trackIdentifier"));
    EXPECT_TRUE(has("inbound-rtp", "mid"));
    stats = get(p.a->getStats());
    EXPECT_TRUE(has("media-source", "audioLevel"));
    EXPECT_TRUE(has("media-source", "totalAudioEnergy"));
    EXPECT_TRUE(has("media-source", "frames"));
    EXPECT_TRUE(has("candidate-pair", "currentRoundTripTime"));
    EXPECT_TRUE(has("transport", "selectedCandidatePairId"));
    EXPECT_TRUE(has("data-channel", "dataChannelIdentifier"));
    EXPECT_TRUE(has("data-channel", "state"));
}

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

bool aiortcInstalled() {
    QProcess check;
    check.start(kPython, {QStringLiteral("-c"), QStringLiteral("import aiortc")});
    return check.waitForFinished(30000) && check.exitCode() == 0;
}

// One JSON line from the peer, or an empty object after 30 s.
QJsonObject readFromPeer(QProcess &peer) {
    QByteArray line;
    processUntil(
        [&] {
            peer.waitForReadyRead(10);
            if (peer.canReadLine()) line = peer.readLine();
            return !line.isEmpty();
        },
        30s);
    return QJsonDocument::fromJson(line).object();
}

}  // namespace

// An independent WebRTC implementation (aiortc, Debian's python3-aiortc) answers our offer and
// receives our frames, and we receive its track.
TEST(RtcEngine, AnIndependentPeerAnswersOurOfferAndMediaFlowsBothWays) {
    const QString script = vantery::test::besideTest(VANTERY_RTC_TEST_DIR "/aiortc_peer.py");
    if (!aiortcInstalled()) GTEST_SKIP() << "python3-aiortc is not installed";
    auto e = syntheticEngine();
    PeerConnectionPtr pc = get(e->createPeerConnection({}));
    QList<TrackEvent> tracks;
    PeerConnectionState state = PeerConnectionState::New;
    pc->onTrack = [&](TrackEvent ev) { tracks.append(ev); };
    pc->onConnectionState = [&](PeerConnectionState s) { state = s; };
    // A small, slow pattern: the peer decodes it in Python, and on a machine busy with the whole
    // suite 640 by 360 at 30 a second left it no time to send its own frames.
    get(pc->addTransceiver(MediaKind::Video, Direction::SendRecv, {}, e->createTestPatternTrack(320, 180, 15)));
    get(pc->setLocalDescription(get(pc->createOffer())));
    get(pc->iceGatheringComplete());
    const SessionDescription offer = *get(pc->localDescription());

    QProcess peer;
    peer.setProcessChannelMode(QProcess::SeparateChannels);
    peer.start(kPython, {script});
    ASSERT_TRUE(peer.waitForStarted(10000));
    const QJsonObject offerJson{{QStringLiteral("type"), offer.type}, {QStringLiteral("sdp"), offer.sdp}};
    peer.write(QJsonDocument(offerJson).toJson(QJsonDocument::Compact) + "\n");
    const QJsonObject answer = readFromPeer(peer);
    ASSERT_FALSE(answer.isEmpty()) << peer.readAllStandardError().constData();
    get(pc->setRemoteDescription(
        {answer.value(QLatin1String("type")).toString(), answer.value(QLatin1String("sdp")).toString()}));
    ASSERT_TRUE(processUntil([&] { return state == PeerConnectionState::Connected; }, 20s));
    ASSERT_EQ(tracks.size(), 1);
    FrameCounter frames;
    frames.attach(tracks.first().track);
    // The peer encodes in Python: on a loaded machine its first frames take a while.
    ASSERT_TRUE(processUntil([&] { return frames.frames > 5; }, 90s));
    // The peer reports how many of our frames it decoded, and their size.
    const QJsonObject r = readFromPeer(peer);
    ASSERT_FALSE(r.isEmpty()) << peer.readAllStandardError().constData();
    EXPECT_GE(r.value(QLatin1String("frames")).toInt(), 5);
    EXPECT_EQ(r.value(QLatin1String("width")).toInt(), 320);
    EXPECT_EQ(r.value(QLatin1String("height")).toInt(), 180);
    peer.kill();
    peer.waitForFinished(5000);
    get(pc->close());
}

// A standard peer's offer of sound gets Opus at 48 kHz in our answer, first of the audio line
// and with the peer's in-band FEC kept, and its tone arrives decoded as Opus.
TEST(RtcEngine, AnIndependentPeersOfferOfSoundGetsOpusInTheAnswer) {
    if (!aiortcInstalled()) GTEST_SKIP() << "python3-aiortc is not installed";
    auto e = syntheticEngine();
    PeerConnectionPtr pc = get(e->createPeerConnection({}));
    QList<TrackEvent> tracks;
    PeerConnectionState state = PeerConnectionState::New;
    pc->onTrack = [&](TrackEvent ev) { tracks.append(ev); };
    pc->onConnectionState = [&](PeerConnectionState s) { state = s; };

    QProcess peer;
    peer.setProcessChannelMode(QProcess::SeparateChannels);
    peer.start(kPython, {vantery::test::besideTest(VANTERY_RTC_TEST_DIR "/aiortc_peer.py"), QStringLiteral("offer")});
    ASSERT_TRUE(peer.waitForStarted(10000));
    const QJsonObject offer = readFromPeer(peer);
    ASSERT_FALSE(offer.isEmpty()) << peer.readAllStandardError().constData();
    get(pc->setRemoteDescription(
        {offer.value(QLatin1String("type")).toString(), offer.value(QLatin1String("sdp")).toString()}));
    get(pc->setLocalDescription(get(pc->createAnswer())));
    get(pc->iceGatheringComplete());
    const SessionDescription answer = *get(pc->localDescription());

    // The audio line's first payload type is Opus.
    const QStringList sdp = answer.sdp.split(QStringLiteral("\r\n"));
    QString first;
    for (const QString &l : sdp) {
        if (l.startsWith(QLatin1String("m=audio "))) first = l.section(QLatin1Char(' '), 3, 3);
    }
    ASSERT_FALSE(first.isEmpty()) << answer.sdp.toStdString();
    EXPECT_TRUE(sdp.contains(QStringLiteral("a=rtpmap:%1 opus/48000/2").arg(first))) << answer.sdp.toStdString();
    bool fec = false;
    for (const QString &l : sdp) {
        if (l.startsWith(QStringLiteral("a=fmtp:%1 ").arg(first)) && l.contains(QLatin1String("useinbandfec=1")))
            fec = true;
    }
    EXPECT_TRUE(fec) << answer.sdp.toStdString();

    const QJsonObject answerJson{{QStringLiteral("type"), answer.type}, {QStringLiteral("sdp"), answer.sdp}};
    peer.write(QJsonDocument(answerJson).toJson(QJsonDocument::Compact) + "\n");
    ASSERT_TRUE(processUntil([&] { return state == PeerConnectionState::Connected && tracks.size() == 1; }, 20s))
        << peer.readAllStandardError().constData();
    AudioProbe probe;
    probe.attach(tracks.first().track);
    ASSERT_TRUE(processUntil([&] { return probe.seconds() >= 0.99 && probe.rms() > 500; }, 15s));
    EXPECT_NEAR(probe.frequency(), 440.0, 440.0 * 0.02);

    // What was received was decoded as Opus.
    QJsonArray stats = get(pc->getStats());
    QString codecId;
    for (const QJsonValue &v : stats) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String("type")).toString() == QLatin1String("inbound-rtp"))
            codecId = o.value(QLatin1String("codecId")).toString();
    }
    QString mime;
    for (const QJsonValue &v : stats) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String("id")).toString() == codecId) mime = o.value(QLatin1String("mimeType")).toString();
    }
    EXPECT_EQ(mime.toLower(), QStringLiteral("audio/opus"));
    peer.write("\n");
    peer.closeWriteChannel();
    peer.waitForFinished(5000);
    get(pc->close());
}

// What we offer puts Opus first, then G.722 and G.711, and nothing older.
TEST(RtcEngine, OurAudioCodecsAreOpusThenG722ThenG711) {
    auto e = syntheticEngine();
    const QList<CodecCapability> caps = get(e->senderCapabilities(MediaKind::Audio));
    QStringList types;
    for (const CodecCapability &c : caps) {
        if (!types.contains(c.mimeType.toLower())) types << c.mimeType.toLower();
    }
    ASSERT_FALSE(caps.isEmpty());
    EXPECT_EQ(caps.first().mimeType.toLower(), QStringLiteral("audio/opus"));
    EXPECT_EQ(caps.first().clockRate, 48000);
    EXPECT_EQ(caps.first().channels.value_or(0), 2);
    EXPECT_TRUE(types.indexOf(QStringLiteral("audio/g722")) > 0);
    EXPECT_TRUE(types.indexOf(QStringLiteral("audio/pcmu")) > types.indexOf(QStringLiteral("audio/g722")));
    EXPECT_TRUE(types.contains(QStringLiteral("audio/pcma")));
    EXPECT_FALSE(types.contains(QStringLiteral("audio/isac")));
}

namespace {

// Reads a second of a sink's monitor and gives its loudness.
double monitorRms(const QString &sink) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    int error = 0;
    const QByteArray monitor = (sink + QStringLiteral(".monitor")).toUtf8();
    pa_simple *s =
        pa_simple_new(nullptr, "test", PA_STREAM_RECORD, monitor.constData(), "probe", &spec, nullptr, nullptr, &error);
    if (!s) return -1;
    std::vector<int16_t> buf(4800);
    double sum = 0;
    size_t n = 0;
    for (int i = 0; i < 5; ++i) {
        if (pa_simple_read(s, buf.data(), buf.size() * 2, &error) < 0) break;
        for (int16_t v : buf) sum += double(v) * v;
        n += buf.size();
    }
    pa_simple_free(s);
    return n ? std::sqrt(sum / n) : -1;
}

}  // namespace

// Our audio module: the sound server's sine source reaches the far end with its pitch, and
// playout follows the chosen sink while it plays.
TEST(PulseAudioModule, CapturesTheSourceAndFollowsTheChosenSink) {
    vantery::test::PulseServer pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no pulseaudio program";
    ASSERT_TRUE(pulse.loadSineSource(QStringLiteral("tone"), 440));
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("first")));
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("second")));
    ASSERT_TRUE(pulse.setDefaultSource(QStringLiteral("tone")));
    ASSERT_TRUE(pulse.setDefaultSink(QStringLiteral("first")));

    EngineOptions o;
    o.audio = EngineOptions::Audio::Pulse;
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    auto device = createEngine(o);
    auto far = syntheticEngine(sineInput(660));

    const QList<AudioDevice> inputs = get(device->audioInputs());
    const QList<AudioDevice> outputs = get(device->audioOutputs());
    ASSERT_EQ(inputs.size(), 1);
    EXPECT_EQ(inputs.first().id, QStringLiteral("tone"));
    EXPECT_TRUE(inputs.first().isDefault);
    ASSERT_EQ(outputs.size(), 2);
    EXPECT_THROW(get(device->selectAudioOutput(QStringLiteral("nowhere"))), RtcError);

    // The device engine sends the sound server's source to the far end.
    PeerConnectionPtr a = get(device->createPeerConnection({}));
    PeerConnectionPtr b = get(far->createPeerConnection({}));
    QList<TrackEvent> atFar;
    b->onTrack = [&](TrackEvent e) { atFar.append(e); };
    const QList<MediaTrackPtr> mic = get(device->getUserMedia({.audio = true}));
    ASSERT_EQ(mic.size(), 1);
    get(a->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, mic.first()));
    negotiate(*a, *b);
    ASSERT_TRUE(processUntil([&] { return atFar.size() == 1; }, 10s));
    AudioProbe probe;
    probe.attach(atFar.first().track);
    ASSERT_TRUE(processUntil([&] { return probe.seconds() >= 0.99 && probe.rms() > 500; }, 15s))
        << probe.seconds() << " s, rms " << probe.rms();
    // A second taken after the start: the processing chain's first ramp is not what is measured.
    probe.clear();
    ASSERT_TRUE(processUntil([&] { return probe.seconds() >= 0.99; }, 15s));
    // Opus keeps a pure tone's pitch; 2 % is the bound we hold it to.
    EXPECT_NEAR(probe.frequency(), 440.0, 440.0 * 0.02);
    std::printf("received tone: %.1f Hz\n", probe.frequency());

    // Another engine sends a tone, which the device engine plays on the chosen sink.
    auto player = syntheticEngine(sineInput(660));
    PeerConnectionPtr c = get(player->createPeerConnection({}));
    PeerConnectionPtr d = get(device->createPeerConnection({}));
    get(c->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, player->createAudioTrack()));
    negotiate(*c, *d);
    ASSERT_TRUE(processUntil([&] { return monitorRms(QStringLiteral("first")) > 300; }, 15s));
    get(device->selectAudioOutput(QStringLiteral("second")));
    ASSERT_TRUE(processUntil([&] { return monitorRms(QStringLiteral("second")) > 300; }, 15s));
    EXPECT_LT(monitorRms(QStringLiteral("first")), 50);
    get(c->close());
    get(d->close());
    get(a->close());
    get(b->close());
}

// What a microphone hears through the device engine's whole processing chain (echo canceller,
// gain control, noise suppressor), with no echo path: a voice of syllables and pauses arrives as
// loud, against what was played into the room, as a steady tone does; neither is taken for noise.
TEST(PulseAudioModule, AnInterruptedVoiceComesThroughAsLoudAsASteadyTone) {
    vantery::test::PulseServer pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no pulseaudio program";
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("room")));
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("speaker")));
    ASSERT_TRUE(pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                             QStringLiteral("master=room.monitor"), QStringLiteral("source_name=mic")}));
    ASSERT_TRUE(pulse.setDefaultSource(QStringLiteral("mic")));
    ASSERT_TRUE(pulse.setDefaultSink(QStringLiteral("speaker")));
    // What is played into the room, 10 ms at a time: a tone, or syllables of changing pitch.
    std::atomic<bool> syllables{false}, playing{true};
    std::thread room([&] {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
        int error = 0;
        pa_simple *out = pa_simple_new(nullptr, "room", PA_STREAM_PLAYBACK, "room", "voice", &spec, nullptr, nullptr, &error);
        if (!out) return;
        std::vector<int16_t> block(480);
        long long n = 0;
        while (playing) {
            for (int16_t &v : block) {
                const double t = double(n++) / 48000.0;
                double level = 0.25, pitch = 440;
                if (syllables) {
                    const double at = std::fmod(t, 0.35);
                    level = at > 0.22 ? 0.0 : 0.5 * std::sin(M_PI * at / 0.22);
                    pitch = 180 + 60 * (int(t / 0.35) % 5);
                }
                v = static_cast<int16_t>(32767 * level * std::sin(2 * M_PI * pitch * t));
            }
            if (pa_simple_write(out, block.data(), block.size() * 2, &error) < 0) break;
        }
        pa_simple_free(out);
    });
    EngineOptions o;
    o.audio = EngineOptions::Audio::Pulse;
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    auto device = createEngine(o);
    auto far = syntheticEngine();
    PeerConnectionPtr a = get(device->createPeerConnection({}));
    PeerConnectionPtr b = get(far->createPeerConnection({}));
    QList<TrackEvent> atFar;
    b->onTrack = [&](TrackEvent e) { atFar.append(e); };
    const QList<MediaTrackPtr> mic = get(device->getUserMedia({.audio = true}));
    ASSERT_EQ(mic.size(), 1);
    get(a->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, mic.first()));
    negotiate(*a, *b);
    ASSERT_TRUE(processUntil([&] { return atFar.size() == 1; }, 10s));
    AudioProbe probe;
    probe.attach(atFar.first().track);
    // The level that arrives against the level played (RMS over the fourth second received).
    const auto gainOf = [&](bool voice) {
        syllables = voice;
        const double sent = voice ? 0.5 * 32767 * std::sqrt(0.22 / 0.35 * 0.5 * 0.5) : 0.25 * 32767 * std::sqrt(0.5);
        // Three seconds of it received first: the chain adapts for a while.
        for (int second = 0; second < 4; ++second) {
            probe.clear();
            processUntil([&] { return probe.seconds() >= 0.99; }, 10s);
        }
        return 20 * std::log10(std::max(probe.rms(), 1.0) / sent);
    };
    const double tone = gainOf(false);
    const double voice = gainOf(true);
    std::printf("through the processing chain: a steady tone %.1f dB, a voice of syllables %.1f dB\n", tone, voice);
    EXPECT_GT(voice, tone - 10) << "the voice was taken for noise";
    playing = false;
    room.join();
    get(a->close());
    get(b->close());
}

// A raw synthetic input (what the stand-in's relay sends) keeps a tone's pitch end to end.
TEST(RtcEngine, ARawSyntheticInputKeepsItsPitch) {
    auto ea = syntheticEngine(sineInput(440), true);
    auto eb = syntheticEngine();
    Pair p(*ea, *eb);
    get(p.a->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, ea->createAudioTrack()));
    negotiate(*p.a, *p.b);
    ASSERT_TRUE(processUntil([&] { return p.bTracks.size() == 1; }, 10s));
    AudioProbe probe;
    probe.attach(p.bTracks.first().track);
    ASSERT_TRUE(processUntil([&] { return probe.seconds() >= 0.99 && probe.rms() > 500; }, 15s));
    probe.clear();
    ASSERT_TRUE(processUntil([&] { return probe.seconds() >= 0.99; }, 15s));
    EXPECT_GT(probe.rms(), 2000);
    EXPECT_NEAR(probe.frequency(), 440.0, 440.0 * 0.02);
}
