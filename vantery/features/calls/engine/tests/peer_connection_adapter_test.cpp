/*
 * Drives real engine connections on loopback through the adapters and their guards, then swaps in
 * a connection that hangs to see what the guards do when a step overruns. Coroutines here run up
 * to their first wait as soon as they are called, so a test starts one, moves the clock or the
 * event loop, and looks at the variables it wrote. FakeTime moves the time limits by hand, while
 * native work still needs processUntil to turn the loop. The logger, the count of steps in flight
 * and the warm-up belong to the whole process, so a test leaves them at rest for the next.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QCoroFuture>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/calls/engine/negotiation_guard.h"
#include "vantery/features/calls/engine/peer_connection_factory.h"

using namespace vantery;
using namespace vantery::calls;
using namespace std::chrono_literals;
using test::await;
using test::processUntil;

namespace {

rtc::Engine &engine() {
    // One engine serves all tests here and is made on first use, which has to come after the
    // application object exists because its instance is passed in as the context.
    static std::unique_ptr<rtc::Engine> e = [] {
        rtc::EngineOptions o;
        o.audio = rtc::EngineOptions::Audio::Synthetic;
        o.loopbackOnly = true;
        o.context = QCoreApplication::instance();
        return rtc::createEngine(o);
    }();
    return *e;
}

std::shared_ptr<TimerFactory> realTime() { return systemTimerFactory(); }

std::shared_ptr<NativeWebrtcPeerConnection> makePc(std::shared_ptr<TimerFactory> timers = realTime()) {
    return await(createNativeWebrtcPeerConnection(engine(), sessionConfiguration({}), timers));
}

// Plain steps, one await a statement (g++ 12 mishandles temporaries of nested awaits).
QCoro::Task<void> negotiate(PeerConnection &a, PeerConnection &b, rtc::PeerConnection &nativeA, rtc::PeerConnection &nativeB) {
    const SessionDescription offer = co_await a.createOffer();
    co_await a.setLocalDescription(offer);
    QFuture<void> gatheredA = nativeA.iceGatheringComplete();
    co_await gatheredA;
    // Read again only after gathering has ended, so that the description carries the candidates.
    // Nothing here passes candidates on separately, and the offer made above has none yet.
    const std::optional<SessionDescription> localOffer = co_await a.localDescription();
    co_await b.setRemoteDescription(*localOffer);
    const SessionDescription answer = co_await b.createAnswer();
    co_await b.setLocalDescription(answer);
    QFuture<void> gatheredB = nativeB.iceGatheringComplete();
    co_await gatheredB;
    const std::optional<SessionDescription> localAnswer = co_await b.localDescription();
    co_await a.setRemoteDescription(*localAnswer);
}

}  // namespace

TEST(PeerConnectionConfiguration, TheSessionMapHasExactlyItsThreeKeys) {
    const QJsonObject c = sessionConfiguration(QJsonArray{QJsonObject{{QStringLiteral("urls"), QStringLiteral("stun:x")}}});
    // QJsonObject gives its keys sorted, so the expected list is alphabetical, and an extra key
    // would fail the test.
    EXPECT_EQ(c.keys(), (QStringList{QStringLiteral("bundlePolicy"), QStringLiteral("iceServers"), QStringLiteral("sdpSemantics")}));
    EXPECT_EQ(c.value(QLatin1String("bundlePolicy")).toString(), QStringLiteral("max-bundle"));
    EXPECT_EQ(c.value(QLatin1String("sdpSemantics")).toString(), QStringLiteral("unified-plan"));
    EXPECT_EQ(platformConfiguration(c), c);
    const rtc::Configuration native = rtcConfiguration(c);
    EXPECT_TRUE(native.maxBundle);
    ASSERT_EQ(native.iceServers.size(), 1);
    // A silent network is noticed by the connection's own checks, well inside the room's 5 s wait.
    EXPECT_EQ(native.unansweredLimitMs, std::optional(kCallUnansweredLimitMs));
    EXPECT_EQ(warmupConfiguration().keys(), (QStringList{QStringLiteral("iceServers"), QStringLiteral("sdpSemantics")}));
}

TEST(CodecPreferences, WantedCodecsThenTheRepairFormats) {
    auto cap = [](const char *mime) { return rtc::CodecCapability{QLatin1String(mime), 90000, std::nullopt, {}}; };
    const QList<rtc::CodecCapability> caps{cap("video/VP8"), cap("video/H264"), cap("video/rtx"), cap("video/red"),
                                           cap("video/flexfec-03"), cap("video/VP9")};
    auto mimes = [](const QList<rtc::CodecCapability> &l) {
        QStringList out;
        for (const auto &c : l) out << c.mimeType;
        return out;
    };
    // The wanted name is in lower case and still finds VP8, so matching ignores case. H264 and VP9
    // fall out, and the repair formats follow in the order the capabilities list them.
    EXPECT_EQ(mimes(codecPreferenceOrder(caps, {QStringLiteral("video/vp8")})),
              (QStringList{QStringLiteral("video/VP8"), QStringLiteral("video/rtx"), QStringLiteral("video/red"),
                           QStringLiteral("video/flexfec-03")}));
    // With no wanted codec present the repair formats are not returned by themselves: they would
    // be a list with nothing to repair.
    EXPECT_TRUE(codecPreferenceOrder(caps, {QStringLiteral("video/AV1")}).isEmpty());
}

TEST(DataChannelProbe, WaitsDoubleFrom20MsToASecond) {
    QList<qint64> waits;
    std::chrono::milliseconds d = 20ms;
    for (int i = 0; i < 9; ++i) {
        // Records the wait before stepping, so the list begins with 20. After 640 the doubling
        // would give 1280 and is held at 1000.
        waits << d.count();
        d = nextProbeDelay(d);
    }
    EXPECT_EQ(waits, (QList<qint64>{20, 40, 80, 160, 320, 640, 1000, 1000, 1000}));
}

// Through the adapters and their guards: two connections on loopback, media, a negotiated
// channel (id 7) that opens and carries binary data, and VP8 with its repair formats.
TEST(NativeWebrtcPeerConnection, TwoGuardedConnectionsConnectAndCarryAChannel) {
    auto a = makePc();
    auto b = makePc();
    auto ga = std::make_shared<NegotiationGuard>(a, realTime());
    auto gb = std::make_shared<NegotiationGuard>(b, realTime());
    // Set by hand because a broadcast gives a new listener no current value; listening starts
    // before the negotiation so that no change is missed.
    rtc::PeerConnectionState aState = rtc::PeerConnectionState::New;
    Subscription s = ga->onConnectionState().listen([&](const rtc::PeerConnectionState &st) { aState = st; });
    rtc::MediaTrackPtr pattern = engine().createTestPatternTrack(320, 180, 30);
    PeerTransceiverPtr t = await(ga->addSendTransceiver(QStringLiteral("video"), {}, pattern));
    EXPECT_EQ(ga->wrap(t), t);  // already guarded: not wrapped again
    // Has to come before the offer is made, since the offer's list of formats is built from these
    // preferences.
    await(t->setCodecPreferences(QStringLiteral("video"), {QStringLiteral("video/VP8")}));
    // Both sides make the channel themselves with the same id, because a negotiated channel is not
    // announced to the other side.
    PeerDataChannelPtr da = await(ga->createDataChannel(QStringLiteral("room"), 7, std::nullopt, true));
    PeerDataChannelPtr db = await(gb->createDataChannel(QStringLiteral("room"), 7, std::nullopt, true));
    QList<DataChannelMessage> got;
    Subscription m = db->onMessage().listen([&](const DataChannelMessage &msg) { got << msg; });
    await(negotiate(*ga, *gb, *a->native(), *b->native()));
    ASSERT_TRUE(processUntil([&] { return aState == rtc::PeerConnectionState::Connected; }, 10s));
    ASSERT_TRUE(processUntil([&] { return da->state() == rtc::DataChannelState::Open && db->state() == rtc::DataChannelState::Open; }, 10s));
    // The zero byte and 0xff would be lost or changed if the data were handled as a C string or as
    // text; the explicit length 3 keeps the zero from ending it.
    EXPECT_TRUE(da->send({QByteArray("\x07\x00\xff", 3), true}));
    ASSERT_TRUE(processUntil([&] { return !got.isEmpty(); }, 5s));
    EXPECT_EQ(got.first().data, QByteArray("\x07\x00\xff", 3));
    EXPECT_TRUE(got.first().binary);

    const std::optional<QString> mid = await(t->mid());
    ASSERT_TRUE(mid);
    const QString offer = (*await(ga->localDescription())).sdp;
    const qsizetype m0 = offer.indexOf(QLatin1String("m=video"));
    // Cuts the line at its carriage return and drops the media, port and protocol fields. For
    // m=video 9 UDP/TLS/RTP/SAVPF 96 97 that leaves 96 and 97, the payload types in order of
    // preference.
    const QString mline = offer.mid(m0, offer.indexOf(u'\r', m0) - m0);
    const QStringList pts = mline.split(u' ').mid(3);
    // VP8 first, then only repair formats.
    ASSERT_FALSE(pts.isEmpty());
    EXPECT_TRUE(offer.contains(QStringLiteral("a=rtpmap:%1 VP8/90000").arg(pts.first())));
    EXPECT_FALSE(offer.contains(QLatin1String("H264/90000")));
    EXPECT_TRUE(offer.contains(QLatin1String("rtx/90000")));
    EXPECT_TRUE(offer.contains(QLatin1String("red/90000")));

    // The remote side finds its receiving transceiver by the same mid.
    PeerTransceiverPtr remote = await(gb->transceiverForMid(*mid));
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->receiverTrack());

    // Rollback from a local offer returns to stable.
    await(ga->setLocalDescription(await(ga->createOffer())));
    EXPECT_EQ(await(ga->signalingState()), rtc::SignalingState::HaveLocalOffer);
    await(ga->rollback());
    EXPECT_EQ(await(ga->signalingState()), rtc::SignalingState::Stable);
    await(ga->close());
    await(ga->close());  // a second close does nothing
    await(gb->close());
}

TEST(NativeWebrtcPeerConnection, AnUnknownMidGivesNoneAfterFiveSecondsAndAtOnceWhenClosed) {
    auto time = std::make_shared<test::FakeTime>();
    auto pc = makePc(time);
    // Two levels: empty means the call has not returned, while a null pointer inside means it
    // returned without a transceiver.
    std::optional<PeerTransceiverPtr> result;
    // Kept in a named variable because the coroutine reaches its captures through this closure,
    // which must outlive it.
    auto wait = [&]() -> QCoro::Task<void> { result = co_await pc->transceiverForMid(QStringLiteral("9")); };
    auto task = wait();
    // The timer must be set before the clock moves, or the 4999 ms would pass before the wait
    // began and not count towards it.
    ASSERT_TRUE(processUntil([&] { return time->pendingTimers() > 0; }, 5s));  // waiting for a track
    time->advance(4999ms);
    EXPECT_FALSE(result);
    time->advance(1ms);
    ASSERT_TRUE(processUntil([&] { return result.has_value(); }, 5s));
    EXPECT_EQ(*result, nullptr);
    await(pc->close());
    // The fake clock stands still from here on, so this can finish only if a closed connection
    // skips the wait.
    EXPECT_EQ(await(pc->transceiverForMid(QStringLiteral("0"))), nullptr);
}

namespace {

// A connection whose every negotiation step hangs in "native" code until released.
class HangingConnection : public PeerConnection {
public:
    // Started but unfinished, so whatever awaits it stays suspended. It is shared so that a
    // coroutine can hold it by itself.
    std::shared_ptr<QPromise<void>> gate = [] {
        auto p = std::make_shared<QPromise<void>>();
        p->start();
        return p;
    }();
    int channelsClosed = 0;

    Broadcast<rtc::PeerConnectionState> &onConnectionState() override { return _s; }
    Broadcast<rtc::IceConnectionState> &onIceConnectionState() override { return _i; }
    // Making an offer, an answer or a data channel and closing wait at the gate; the other calls
    // finish at once.
    QCoro::Task<rtc::SignalingState> signalingState() override { co_return rtc::SignalingState::Stable; }
    QCoro::Task<void> rollback() override { co_return; }
    QCoro::Task<PeerTransceiverPtr> addSendTransceiver(QString, QList<SendEncoding>, rtc::MediaTrackPtr) override {
        co_return PeerTransceiverPtr{};
    }
    // Static and given the gate by value, so a step that has been abandoned needs nothing from the
    // connection when it resumes.
    static QCoro::Task<SessionDescription> offerAfter(std::shared_ptr<QPromise<void>> g) {
        co_await g->future();
        co_return SessionDescription{SdpType::offer, QStringLiteral("v=0")};
    }
    QCoro::Task<SessionDescription> createOffer() override {
        auto g = gate;
        // Goes through run so that the hanging step shows in inFlight, which the guard's release
        // is checked against.
        return NativeNegotiation::run<SessionDescription>([g] { return offerAfter(g); });
    }
    QCoro::Task<SessionDescription> createAnswer() override { return createOffer(); }
    QCoro::Task<void> setLocalDescription(SessionDescription) override { co_return; }
    QCoro::Task<void> setRemoteDescription(SessionDescription) override { co_return; }
    QCoro::Task<std::optional<SessionDescription>> localDescription() override { co_return std::nullopt; }
    QCoro::Task<PeerTransceiverPtr> transceiverForMid(QString) override { co_return PeerTransceiverPtr{}; }
    QCoro::Task<QJsonArray> getStats() override { co_return QJsonArray{}; }
    QCoro::Task<PeerDataChannelPtr> createDataChannel(QString, int, std::optional<int>, bool) override;
    QCoro::Task<void> close() override {
        auto g = gate;
        co_await g->future();
    }

private:
    Broadcast<rtc::PeerConnectionState> _s;
    Broadcast<rtc::IceConnectionState> _i;
};

class CountingChannel : public PeerDataChannel {
public:
    explicit CountingChannel(int &closed) : _closed(closed) {}
    int id() const override { return 1; }
    std::optional<rtc::DataChannelState> state() const override { return std::nullopt; }
    Broadcast<rtc::DataChannelState> &onStateChange() override { return _s; }
    Broadcast<DataChannelMessage> &onMessage() override { return _m; }
    Broadcast<int> &onBufferedAmountLow() override { return _l; }
    void setBufferedAmountLowThreshold(int) override {}
    int bufferedAmount() const override { return 0; }
    bool send(const DataChannelMessage &) override { return false; }
    QCoro::Task<void> close() override {
        _closed++;
        co_return;
    }

private:
    int &_closed;
    Broadcast<rtc::DataChannelState> _s;
    Broadcast<DataChannelMessage> _m;
    Broadcast<int> _l;
};

QCoro::Task<PeerDataChannelPtr> HangingConnection::createDataChannel(QString, int, std::optional<int>, bool) {
    auto g = gate;
    co_await g->future();
    // Runs after the gate opens, perhaps long after the caller gave up. The channel keeps a
    // reference to the connection's counter, so the connection has to be alive here and when the
    // channel closes.
    co_return std::make_shared<CountingChannel>(channelsClosed);
}

struct SessionClosedError : std::runtime_error {
    SessionClosedError() : std::runtime_error("the session is closed") {}
};

}  // namespace

TEST(NegotiationGuard, AnOverrunStepLogsReleasesItsCountAndFailsWithTheCallbacksError) {
    auto time = std::make_shared<test::FakeTime>();
    auto inner = std::make_shared<HangingConnection>();
    QStringList steps;
    bool sessionClosed = false;
    // Called with the step's name when a step overruns, and what it returns is the error the
    // caller gets. It reads sessionClosed by reference, so flipping the flag later changes the
    // answer of the same guard.
    auto guard = std::make_shared<NegotiationGuard>(inner, time, [&](const QString &step) {
        steps << step;
        return sessionClosed ? std::make_exception_ptr(SessionClosedError())
                             : std::make_exception_ptr(NegotiationTimeoutError(step, 60000));
    });
    QStringList logged;
    RealtimeLog::setLogger([&](const EngineLogRecord &r) { logged << r.message; });

    std::exception_ptr failure;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await guard->createOffer();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    // The offer is already under way when this returns, so the count is 1 and the guard's timer is
    // set before the clock moves.
    auto task = run();
    EXPECT_EQ(NativeNegotiation::inFlight(), 1);
    time->advance(59999ms);
    EXPECT_FALSE(failure);
    time->advance(1ms);
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), NegotiationTimeoutError);
    EXPECT_EQ(steps, QStringList{QStringLiteral("createOffer")});
    EXPECT_EQ(logged, QStringList{QStringLiteral("createOffer did not complete within 60000 ms")});
    EXPECT_EQ(NativeNegotiation::inFlight(), 0);  // abandoned: statistics may run again

    // On a closed session the callback's closed error comes through instead.
    sessionClosed = true;
    // Cleared first, or the error of the earlier run would satisfy the check below.
    failure = nullptr;
    auto again = run();
    time->advance(60000ms);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const SessionClosedError &e) {
        EXPECT_STREQ(e.what(), "the session is closed");
    }

    // A data channel made after its step gave up is closed as soon as it arrives.
    std::exception_ptr channelFailure;
    auto make = [&]() -> QCoro::Task<void> {
        try {
            co_await guard->createDataChannel(QStringLiteral("x"), 1, std::nullopt, true);
        } catch (...) {
            channelFailure = std::current_exception();
        }
    };
    auto channelTask = make();
    time->advance(60000ms);
    EXPECT_TRUE(channelFailure);
    // The caller already has its error while the native step still hangs, so there is no channel
    // yet to close.
    EXPECT_EQ(inner->channelsClosed, 0);
    // Opens the gate for everything still waiting at it, the two abandoned offers included. The
    // waiting coroutines resume through the event loop, so the count is read after the drain.
    inner->gate->finish();
    test::drainEvents();
    EXPECT_EQ(inner->channelsClosed, 1);
    RealtimeLog::setLogger({});
}

TEST(NegotiationGuard, AHangingCloseCostsSixtySecondsAndOneWarning) {
    auto time = std::make_shared<test::FakeTime>();
    auto inner = std::make_shared<HangingConnection>();
    // Made without an error callback: an overrun close is logged and then returns normally, so the
    // line after the await is reached.
    auto guard = std::make_shared<NegotiationGuard>(inner, time);
    QStringList logged;
    RealtimeLog::setLogger([&](const EngineLogRecord &r) { logged << r.message; });
    bool closed = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await guard->close();
        closed = true;
    };
    auto task = run();
    time->advance(60000ms);
    EXPECT_TRUE(closed);
    EXPECT_EQ(logged, QStringList{QStringLiteral("closing the peer connection did not complete within 60000 ms")});
    RealtimeLog::setLogger({});
}

TEST(PeerConnectionWarmup, WithNoWarmUpWhenDoneCompletesAtOnce) {
    auto time = std::make_shared<test::FakeTime>();
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        // With nothing to wait for it returns without suspending, so done is true before the loop
        // turns or the clock moves. This relies on no warm-up running in the process.
        co_await PeerConnectionWarmup::whenDone(time);
        done = true;
    };
    auto task = run();
    EXPECT_TRUE(done);
    EXPECT_FALSE(PeerConnectionWarmup::warmed());
}

TEST(PeerConnectionWarmup, TwoWarmsShareOneConnectionAndReleaseClosesIt) {
    auto first = PeerConnectionWarmup::warm(engine(), realTime());
    auto second = PeerConnectionWarmup::warm(engine(), realTime());
    ASSERT_TRUE(processUntil([&] { return first.isFinished(); }, 10s));
    EXPECT_TRUE(second.isFinished());
    EXPECT_TRUE(PeerConnectionWarmup::warmed());
    // The warm connection is shared by the process, so it is released here to let later tests
    // start cold.
    await(PeerConnectionWarmup::release());
    EXPECT_FALSE(PeerConnectionWarmup::warmed());
}

TEST(PeerConnectionWarmup, EveryConnectWaitingOnTheWarmUpGoesOnWhenItEnds) {
    // The limit never passes here: only the warm-up's end lets the waiters go.
    auto time = std::make_shared<test::FakeTime>();
    auto warming = PeerConnectionWarmup::warm(engine(), realTime());
    // The waiters below prove something only if the warm-up is still running when they begin.
    ASSERT_FALSE(warming.isFinished());
    int done = 0;
    auto wait = [&]() -> QCoro::Task<void> {
        co_await PeerConnectionWarmup::whenDone(time);
        ++done;
    };
    auto first = wait();
    auto second = wait();
    auto third = wait();
    EXPECT_TRUE(processUntil([&] { return done == 3; }, 10s)) << done << " of 3 went on";
    await(PeerConnectionWarmup::release());
}

TEST(SessionPeerConnection, ALateConnectionFailsTheConnectAndIsClosed) {
    auto time = std::make_shared<test::FakeTime>();
    std::exception_ptr failure;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            // The limit is 0 ms, so any connection comes too late; moving the fake clock by 1 ms
            // is enough to pass it.
            co_await createSessionPeerConnection(engine(), {}, time, 0ms);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    auto task = run();
    time->advance(1ms);
    ASSERT_TRUE(processUntil([&] { return failure != nullptr; }, 5s));
    EXPECT_THROW(std::rethrow_exception(failure), PeerConnectionTimeoutError);
    EXPECT_EQ(logSafeErrorCode(failure), QStringLiteral("negotiationTimeout"));
}
