// The room's pure parts on an injected clock: the backoff, the reconnect trigger, the simulcast
// hint, the sent size and the screen-share watchdog.

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include <tuple>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/calls/room/publish_watchers.h"
#include "vantery/features/calls/room/reconnect.h"
#include "vantery/features/calls/room/room.h"

using namespace vantery;
using namespace vantery::calls;
using namespace std::chrono_literals;

namespace {
Micros s(double seconds) { return Micros(qint64(seconds * 1e6)); }

// A track known only by its id "t".
class NamedTrack final : public rtc::MediaTrack {
public:
    rtc::MediaKind kind() const override { return rtc::MediaKind::Video; }
    QString id() const override { return QStringLiteral("t"); }
    bool enabled() const override { return true; }
    void setEnabled(bool) override {}
    bool ended() const override { return false; }
    int addVideoSink(rtc::VideoSink) override { return 0; }
    int addAudioSink(rtc::AudioSink) override { return 0; }
    void removeSink(int) override {}
    void stop() override {}
};
}  // namespace

TEST(Backoff, CeilingsGrowToTenSecondsAndTheBudgetEndsTwoMinutesAfterTheFirstDelay) {
    Micros now{0};
    double u = 0.999999;
    Backoff b(BackoffOptions::reconnect(), [&] { return now; }, [&] { return u; });
    QList<qint64> ceilings;
    for (int i = 0; i < 8; ++i) ceilings << b.ceilingFor(i).count() / 1000;
    EXPECT_EQ(ceilings, (QList<qint64>{500, 1000, 2000, 4000, 8000, 10000, 10000, 10000}));
    // Every delay is a random share of its ceiling, never above 10 s, however many attempts.
    int attempts = 0;
    std::optional<Micros> d;
    while ((d = b.nextDelay())) {
        ++attempts;
        EXPECT_LE(*d, s(10));
        EXPECT_LE(*d, b.ceilingFor(attempts - 1));
        now += *d + s(0.05);  // the attempt itself takes a little
    }
    // The budget counts from the first delay: the last one started before 120 s, none after.
    EXPECT_GE(now, s(120));
    EXPECT_LT(now - s(10.05), s(120));
    EXPECT_GT(attempts, 12);  // no attempt cap within the budget

    // After a reset it starts over at 0.5 s.
    b.reset();
    u = 0.5;
    EXPECT_EQ(b.nextDelay(), s(0.25));
    EXPECT_EQ(BackoffOptions::reconnect().text(),
              QStringLiteral("BackoffOptions(initial: 0:00:00.500000, max: 0:00:10.000000, x2.0, maxAttempts: null, maxElapsed: 0:02:00.000000)"));
}

TEST(Backoff, TwoEpisodesWithinTheStablePeriodShareOneBudget) {
    // The room resets its backoff only 10 s after a success: an episode starting sooner goes on
    // with the same count and the same first-delay time.
    Micros now{0};
    Backoff b(BackoffOptions::reconnect(), [&] { return now; }, [] { return 0.0; });
    ASSERT_TRUE(b.nextDelay());
    ASSERT_TRUE(b.nextDelay());  // first episode: two attempts, then success
    now = s(5);                  // a second failure 5 s later, within the stable period
    ASSERT_TRUE(b.nextDelay());
    EXPECT_EQ(b.attempt(), 3);
    EXPECT_EQ(b.ceilingFor(b.attempt() - 1), s(2));  // the third ceiling, not the first again
    now = s(120);
    EXPECT_FALSE(b.nextDelay());  // and the budget counted from the first episode's first delay
}

TEST(Backoff, TrackRetriesStopAfterEightDelays) {
    Micros now{0};
    Backoff b(BackoffOptions::trackRetry(), [&] { return now; }, [] { return 0.5; });
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(b.nextDelay()) << i;
    EXPECT_FALSE(b.nextDelay());
}

TEST(ReconnectTrigger, LimitsOfDisconnectedConnectingAndTheBackground) {
    struct Case {
        const char *name;
        PeerState state;
        double after;
        std::optional<ReconnectReason> reason;
    };
    const Case cases[] = {
        {"disconnected 4.9 s", PeerState::disconnected, 4.9, std::nullopt},
        {"disconnected 5 s", PeerState::disconnected, 5.0, ReconnectReason::disconnectedTooLong},
        {"connecting 14.9 s", PeerState::connecting, 14.9, std::nullopt},
        {"connecting 15 s", PeerState::connecting, 15.0, ReconnectReason::connectTimeout},
        {"new 15 s", PeerState::fresh, 15.0, ReconnectReason::connectTimeout},
        {"connected 60 s", PeerState::connected, 60.0, std::nullopt},
    };
    for (const Case &c : cases) {
        ReconnectTrigger t;
        EXPECT_FALSE(t.peerConnectionStateChanged(c.state, s(1)));
        EXPECT_EQ(t.check(s(1 + c.after)), c.reason) << c.name;
    }
    // The connecting limit runs from the first new or connecting state, not the last.
    ReconnectTrigger t;
    t.peerConnectionStateChanged(PeerState::fresh, s(0));
    t.peerConnectionStateChanged(PeerState::connecting, s(10));
    EXPECT_EQ(t.nextCheckAt(), s(15));
    EXPECT_EQ(t.check(s(15)), ReconnectReason::connectTimeout);
    // Latched: nothing more until reset.
    EXPECT_FALSE(t.peerConnectionStateChanged(PeerState::failed, s(16)));
    EXPECT_FALSE(t.nextCheckAt());
    t.reset();
    EXPECT_EQ(t.peerConnectionStateChanged(PeerState::failed, s(17)), ReconnectReason::peerConnectionFailed);

    // A disconnect around a network change is the change's doing, within 10 s of it either way.
    for (const auto &[disconnectAt, changeAt, reason] :
         {std::tuple{0.0, 3.0, std::optional(ReconnectReason::networkChanged)},
          std::tuple{3.0, 0.0, std::optional(ReconnectReason::networkChanged)},
          std::tuple{10.5, 0.0, std::optional<ReconnectReason>{}}}) {
        ReconnectTrigger net;
        const double first = std::min(disconnectAt, changeAt), second = std::max(disconnectAt, changeAt);
        auto feed = [&](double at) {
            return at == changeAt ? net.networkChanged(s(at)) : net.peerConnectionStateChanged(PeerState::disconnected, s(at));
        };
        EXPECT_FALSE(feed(first));
        EXPECT_EQ(feed(second), reason) << disconnectAt << " " << changeAt;
    }
    {
        // A network change with the session connected is nothing; the reset forgets it.
        ReconnectTrigger net;
        EXPECT_FALSE(net.networkChanged(s(0)));
        net.reset();
        EXPECT_FALSE(net.peerConnectionStateChanged(PeerState::disconnected, s(1)));
        EXPECT_EQ(net.check(s(6)), ReconnectReason::disconnectedTooLong);
    }

    for (const auto &[paused, reason] : {std::pair{29.0, std::optional<ReconnectReason>{}},
                                         std::pair{30.0, std::optional(ReconnectReason::resumedFromBackground)}}) {
        ReconnectTrigger bg;
        bg.appPaused(s(100));
        EXPECT_EQ(bg.appResumed(s(100 + paused)), reason) << paused;
    }
}

TEST(SimulcastHint, CameraLayersAndTheSizeTheEncoderSends) {
    // A camera with no known size is hinted a, b, c at 1, 2, 4 and 1280x720.
    const std::optional<SimulcastInfo> camera = simulcastInfoFor(RoomOptions::defaults().cameraEncodings, 1280, 720);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->rids, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(camera->scaleDownBy, (QList<double>{1, 2, 4}));
    EXPECT_EQ(camera->width, 1280);
    EXPECT_EQ(camera->height, 720);
    EXPECT_EQ(camera->toJson().value(QLatin1String("scaleDownBy")).toArray(), (QJsonArray{1, 2, 4}));
    // One active layer, or the screen's single layer: no hint; an inactive layer is left out.
    QList<SendEncoding> one = RoomOptions::defaults().cameraEncodings;
    one[1].active = false;
    one[2].active = false;
    EXPECT_FALSE(simulcastInfoFor(one));
    EXPECT_FALSE(simulcastInfoFor({SendEncoding{QString(), true, 2'500'000, 15.0, std::nullopt}}));
    QList<SendEncoding> two = RoomOptions::defaults().cameraEncodings;
    two[0].active = false;
    EXPECT_EQ(simulcastInfoFor(two)->rids, (QStringList{"b", "c"}));

    // Every sent layer bandwidth-limited at 360x640 from a 1280x720 source: 720x1280.
    auto outbound = [](const char *rid, int w, int h, bool limited) {
        return QJsonObject{{"type", "outbound-rtp"}, {"mediaSourceId", "src"}, {"rid", rid}, {"frameWidth", w}, {"frameHeight", h},
                           {"qualityLimitationReason", limited ? "bandwidth" : "none"}};
    };
    const QJsonObject source{{"type", "media-source"}, {"id", "src"}, {"kind", "video"}, {"trackIdentifier", "cam"},
                             {"width", 1280}, {"height", 720}};
    const QJsonArray limited{source, outbound("a", 360, 640, true), outbound("b", 180, 320, true), outbound("c", 90, 160, true)};
    EXPECT_EQ(sentSizeOf(limited, QStringLiteral("cam"), *camera), (std::pair{720, 1280}));
    // A limited top layer is skipped: the next layer times its factor.
    const QJsonArray topLimited{source, outbound("a", 1280, 720, true), outbound("b", 480, 270, false)};
    EXPECT_EQ(sentSizeOf(topLimited, QStringLiteral("cam"), *camera), (std::pair{960, 540}));
    EXPECT_FALSE(sentSizeOf(topLimited, QStringLiteral("other"), *camera));
}

TEST(ScreenShareWatchdog, AShareThatSendsNothingStallsExactlyOnceAfterEightSeconds) {
    struct Case {
        const char *name;
        QJsonArray reports;
        int stalled;
    };
    const QJsonObject zero{{"type", "media-source"}, {"trackIdentifier", "t"}, {"frames", 0}, {"framesPerSecond", "0"}};
    const QJsonObject flowing{{"type", "outbound-rtp"}, {"mid", "0"}, {"framesEncoded", "12"}};
    const Case cases[] = {
        {"only zero counters", QJsonArray{zero}, 1},
        {"frames flow", QJsonArray{zero, flowing}, 0},
        {"no report of the track", QJsonArray{QJsonObject{{"type", "media-source"}, {"trackIdentifier", "x"}, {"frames", 0}}}, 0},
    };
    for (const Case &c : cases) {
        auto time = std::make_shared<test::FakeTime>();
        int stalls = 0;
        bool connected = true;
        ScreenShareWatchdog::Hooks hooks;
        const QJsonArray reports = c.reports;
        hooks.stats = [reports]() -> QCoro::Task<QJsonArray> { co_return reports; };
        hooks.mid = [] { return std::optional<QString>(QStringLiteral("0")); };
        hooks.mayCheck = [&connected] { return connected; };
        hooks.stillOn = [] { return true; };
        hooks.onStalled = [&stalls] { ++stalls; };
        ScreenShareWatchdog dog(time, 8000ms, 1000ms, hooks);
        auto track = std::make_shared<NamedTrack>();
        dog.follow(track);
        time->advance(7000ms);
        EXPECT_EQ(stalls, 0) << c.name;
        time->advance(1000ms);
        EXPECT_EQ(stalls, c.stalled) << c.name;
        time->advance(20000ms);
        EXPECT_EQ(stalls, c.stalled) << c.name;
    }
    // Polls while reconnecting do not count.
    auto time = std::make_shared<test::FakeTime>();
    int stalls = 0;
    bool connected = false;
    ScreenShareWatchdog::Hooks hooks;
    hooks.stats = [zero]() -> QCoro::Task<QJsonArray> { co_return QJsonArray{zero}; };
    hooks.mid = [] { return std::optional<QString>(); };
    hooks.mayCheck = [&connected] { return connected; };
    hooks.stillOn = [] { return true; };
    hooks.onStalled = [&stalls] { ++stalls; };
    ScreenShareWatchdog dog(time, 8000ms, 1000ms, hooks);
    dog.follow(std::make_shared<NamedTrack>());
    time->advance(10000ms);
    connected = true;
    time->advance(7000ms);
    EXPECT_EQ(stalls, 0);
    time->advance(1000ms);
    EXPECT_EQ(stalls, 1);
}
