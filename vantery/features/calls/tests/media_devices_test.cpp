// The call settings' level bar, anchors, statistics reading and the microphone loopback over
// the engine's synthetic microphone.

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/features/calls/application/media_devices.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;

// The expected fractions fit a logarithmic bar of 60 dB: 0.1 is -20 dB, which leaves 40 of 60, or
// 2/3, and 0.001 is -60 dB, the empty end. Zero has no logarithm and a missing level no value;
// both give an empty bar.
TEST(MediaDevicesRules, TheLevelBarAnchorsAndFallbackLabels) {
    EXPECT_DOUBLE_EQ(levelBarFraction(1.0), 1.0);
    EXPECT_NEAR(levelBarFraction(0.1), 2.0 / 3, 1e-9);
    EXPECT_DOUBLE_EQ(levelBarFraction(0.001), 0.0);
    EXPECT_DOUBLE_EQ(levelBarFraction(0.0), 0.0);
    EXPECT_DOUBLE_EQ(levelBarFraction(std::nullopt), 0.0);
    EXPECT_EQ(callsAnchorsByKey().value(QStringLiteral("call-defaults-join-camera-off")),
              QStringLiteral("call-join-camera-off"));
    EXPECT_EQ(deviceFallbackLabel(englishL10n(), VideoDeviceKind::Microphone, 2), QStringLiteral("Microphone 2"));
    // The text of the exception decides the kind: NotAllowedError means permission was refused,
    // while another text such as "busy" counts as an unavailable device.
    EXPECT_EQ(captureException(std::make_exception_ptr(std::runtime_error("NotAllowedError")), VideoTrackSource::Camera).kind(),
              VideoErrorKind::PermissionDenied);
    EXPECT_EQ(captureException(std::make_exception_ptr(std::runtime_error("busy")), VideoTrackSource::Camera).kind(),
              VideoErrorKind::DeviceUnavailable);
}

TEST(MediaDevicesRules, LevelsComeFromTheAudioSourceOrItsEnergy) {
    // A video source always stands before the audio one, so the reading has to choose by kind and
    // not take the first media-source.
    const auto source = [](QJsonObject extra) {
        extra.insert(QStringLiteral("type"), QStringLiteral("media-source"));
        extra.insert(QStringLiteral("kind"), QStringLiteral("audio"));
        return QJsonArray{QJsonObject{{"type", "media-source"}, {"kind", "video"}}, extra};
    };
    // The energy steps below build on each other: keep stores each sample in last, and the next
    // call measures against it. Reordering them changes the results.
    std::optional<EnergySample> last;
    const auto keep = [&](EnergySample s) { last = s; };
    EXPECT_EQ(levelFromStats(source({{"audioLevel", 1.5}}), last, keep), 1.0);
    // A first energy sample has nothing to be compared with, so it gives no level but is kept.
    EXPECT_FALSE(levelFromStats(source({{"totalAudioEnergy", 1.0}, {"totalSamplesDuration", 10.0}}), last, keep));
    // The level is the root of energy gained per second: sqrt((1.04 - 1.0) / (11 - 10)) = 0.2.
    EXPECT_NEAR(*levelFromStats(source({{"totalAudioEnergy", 1.04}, {"totalSamplesDuration", 11.0}}), last, keep), 0.2, 1e-9);
    // The energy total fell from 1.04 to 0.5, which would put a negative number under the root;
    // the level is 0 instead.
    EXPECT_EQ(levelFromStats(source({{"totalAudioEnergy", 0.5}, {"totalSamplesDuration", 12.0}}), last, keep), 0.0);
    EXPECT_FALSE(levelFromStats(QJsonArray{}, last, keep));
}

TEST(MicrophoneTest, ASyntheticMicrophoneGivesItsLevelThroughTheLoopback) {
    rtc::EngineOptions o;
    o.audio = rtc::EngineOptions::Audio::Synthetic;
    o.synthCapture = rtc::testing::sineInput(440);
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    auto engine = rtc::createEngine(o);
    rtc::CaptureConstraints c;
    c.audio = true;
    auto capturing = engine->getUserMedia(c);
    ASSERT_TRUE(vantery::test::processUntil([&] { return capturing.isFinished(); }, 10s));
    const auto tracks = capturing.result();
    ASSERT_FALSE(tracks.isEmpty());
    // Takes the engine by reference, so the engine is declared first and outlives both microphone
    // tests.
    MicrophoneTest test(*engine, tracks.first(), systemTimerFactory());
    double best = 0;
    QString error;
    QObject::connect(&test, &MicrophoneTest::level, [&](double l) { best = std::max(best, l); });
    QObject::connect(&test, &MicrophoneTest::failed, [&](const QString &e) { error = e; });
    test.start();
    // A failure ends the wait as well, so that the next check reports its text without first
    // sitting out the 15 seconds.
    EXPECT_TRUE(vantery::test::processUntil([&] { return best > 0.01 || !error.isEmpty(); }, 15s));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_GT(best, 0.01);
    vantery::test::await(test.stop());
    EXPECT_FALSE(test.hasPeers());

    // Stopped before it started: nothing is left open.
    MicrophoneTest early(*engine, tracks.first(), systemTimerFactory());
    vantery::test::await(early.stop());
    // A start that comes after a finished stop must not open the loopback's peers.
    early.start();
    EXPECT_FALSE(early.hasPeers());
}

}  // namespace
}  // namespace vantery::calls
