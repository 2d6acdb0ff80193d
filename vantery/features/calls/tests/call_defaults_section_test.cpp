// The calls settings page's device test over an engine with a synthetic microphone and no
// camera: the level bar follows the microphone's level, stopping releases the microphone and
// the loopback, a call that starts stops the test, the rows sit in their anchors. With
// VANTERY_SHOT_DIR set, pictures of the running test in light and dark.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <cmath>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/calls/application/call_defaults_controller.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/media_devices.h"
#include "vantery/features/calls/media/device_monitor.h"
#include "vantery/features/calls/media/engine_media_backend.h"
#include "vantery/features/calls/presentation/call_defaults_section.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;

// A microphone that speaks in bursts: half a second of tone, half a second of silence.
std::function<void(int16_t *, int)> bursts() {
    auto at = std::make_shared<long>(0);
    return [at](int16_t *samples, int frames) {
        for (int i = 0; i < frames; ++i, ++*at) {
            const bool loud = (*at / 24000) % 2 == 0;
            samples[i] = loud ? int16_t(12000 * std::sin(2 * M_PI * 440 * double(*at) / 48000)) : 0;
        }
    };
}

class SectionTest : public ::testing::Test {
protected:
    SectionTest() {
        rtc::EngineOptions o;
        o.audio = rtc::EngineOptions::Audio::Synthetic;
        o.synthCapture = bursts();
        o.rawInput = true;
        o.loopbackOnly = true;
        o.context = QCoreApplication::instance();
        engine = rtc::createEngine(o);
        capture = std::make_unique<EngineMediaBackend>(*engine);
        devices = std::make_shared<MediaDevices>(*engine, *capture, systemTimerFactory(),
                                                 std::make_unique<PlatformTestSound>(SoundPlayerFactory()));
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(std::make_shared<MemoryPrefsStore>())),
            mediaDevicesProvider.overrideWithValue(devices),
            mediaPermissionsProvider.overrideWithValue(std::shared_ptr<MediaPermissions>(std::make_shared<NoopMediaPermissions>())),
        });
    }
    ~SectionTest() override {
        host.reset();
        vantery::test::drainEvents();
    }
    CallDefaultsSection *open() {
        host = std::make_unique<QWidget>();
        L10nScope::install(host.get(), ResolvedLocale{});
        auto *section = new CallDefaultsSection(*container, host.get(), [&](const QString &id, QWidget *row) {
            anchors << id;
            row->setProperty("anchor", id);
            return row;
        });
        section->resize(720, 900);
        host->resize(720, 900);
        host->show();
        return section;
    }
    void shoot(QWidget &widget, const QString &name) {
        const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
        if (dir.isEmpty()) return;
        for (const bool dark : {false, true}) {
            AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
            AppTheme::applyTo(host.get(), dark ? AppTheme::dark() : AppTheme::light());
            vantery::test::drainEvents();
            widget.grab().save(QDir(dir).filePath(name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
        }
        AppTheme::applyToApplication(AppTheme::light());
        AppTheme::applyTo(host.get(), AppTheme::light());
    }

    std::unique_ptr<rtc::Engine> engine;
    std::unique_ptr<EngineMediaBackend> capture;
    std::shared_ptr<MediaDevices> devices;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> host;
    QStringList anchors;
};

TEST_F(SectionTest, TheLevelBarFollowsTheMicrophoneAndStopReleasesIt) {
    CallDefaultsSection *section = open();
    auto *panel = section->findChild<QWidget *>(QStringLiteral("call-defaults-test-panel"));
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(anchors, (QStringList{"call-microphone", "call-camera", "call-speaker", "call-test", "call-join-mic-off",
                                    "call-join-camera-off"}));

    section->testButton()->click();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(section->testButton()->objectName(), QStringLiteral("call-defaults-test-stop"));
    // The bar rises with the tone and falls back in the pauses between.
    LevelBar *bar = section->levelBar();
    double high = 0, lowAfterHigh = 1;
    ASSERT_TRUE(vantery::test::processUntil(
        [&] {
            const double f = bar->fraction();
            EXPECT_NEAR(bar->fill()->width(), f * bar->width(), 1.0);
            if (f > high) high = f;
            if (high > 0.5 && f < lowAfterHigh) lowAfterHigh = f;
            return high > 0.5 && lowAfterHigh < 0.2;
        },
        20s))
        << "highest " << high << ", lowest after it " << lowAfterHigh;
    // No camera on this engine: the preview says so.
    ASSERT_TRUE(vantery::test::processUntil(
        [&] { return section->findChild<QLabel *>(QStringLiteral("call-defaults-camera-error"))->isVisible(); }, 10s));
    EXPECT_FALSE(section->findChild<QLabel *>(QStringLiteral("call-defaults-camera-error"))->text().isEmpty());
    shoot(*section, QStringLiteral("call_defaults_test"));

    MicrophoneTest *running = section->microphoneTest();
    ASSERT_TRUE(running);
    const std::shared_ptr<rtc::MediaTrack> microphone = running->microphone();
    QPointer<MicrophoneTest> watched(running);
    section->testButton()->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(section->microphoneTest(), nullptr);
    EXPECT_EQ(bar->fraction(), 0.0);
    ASSERT_TRUE(vantery::test::processUntil([&] { return watched.isNull(); }, 10s));
    EXPECT_TRUE(microphone->ended());
    EXPECT_EQ(section->testButton()->objectName(), QStringLiteral("call-defaults-test-start"));
}

TEST_F(SectionTest, AStopBeforeTheDevicesOpenClosesThemAndACallStopsTheTest) {
    CallDefaultsSection *section = open();
    section->startTest();
    section->stopTest();
    vantery::test::drainEvents();
    EXPECT_EQ(section->microphoneTest(), nullptr);

    section->startTest();
    ASSERT_TRUE(vantery::test::processUntil([&] { return section->microphoneTest() != nullptr; }, 10s));
    const std::shared_ptr<rtc::MediaTrack> microphone = section->microphoneTest()->microphone();
    container->read(myCallsProvider)->hold(QStringLiteral("c1"));
    vantery::test::drainEvents();
    EXPECT_FALSE(section->testing());
    EXPECT_FALSE(section->testButton()->isEnabled());
    ASSERT_TRUE(vantery::test::processUntil([&] { return microphone->ended(); }, 10s));
    container->read(myCallsProvider)->release(QStringLiteral("c1"));
    vantery::test::drainEvents();
    EXPECT_TRUE(section->testButton()->isEnabled());
}

TEST_F(SectionTest, PickingAnotherMicrophoneWhileTestingRestartsItsTest) {
    CallDefaultsSection *section = open();
    section->startTest();
    ASSERT_TRUE(vantery::test::processUntil([&] { return section->microphoneTest() != nullptr; }, 10s));
    const std::shared_ptr<rtc::MediaTrack> first = section->microphoneTest()->microphone();

    // The same device again (the system default) changes nothing.
    QComboBox *microphones = section->picker(0);
    microphones->setCurrentIndex(-1);
    microphones->setCurrentIndex(0);
    vantery::test::drainEvents();
    EXPECT_EQ(section->microphoneTest()->microphone(), first);

    // A microphone this engine does not have: the old test is released and the new one fails in
    // the panel, the test still running.
    microphones->addItem(QStringLiteral("Desk microphone"), QStringLiteral("mic-elsewhere"));
    microphones->setCurrentIndex(microphones->count() - 1);
    auto *micError = section->findChild<QLabel *>(QStringLiteral("call-defaults-microphone-error"));
    ASSERT_TRUE(vantery::test::processUntil([&] { return micError->isVisible(); }, 10s));
    EXPECT_FALSE(micError->text().isEmpty());
    EXPECT_FALSE(section->levelBar()->isVisible());
    ASSERT_TRUE(vantery::test::processUntil([&] { return first->ended(); }, 10s));
    EXPECT_EQ(section->microphoneTest(), nullptr);
    EXPECT_TRUE(section->testing());
}

TEST_F(SectionTest, AChangeOfTheDevicesListsThemAgain) {
    CallDefaultsSection *section = open();
    QComboBox *cameras = section->picker(1);
    ASSERT_TRUE(vantery::test::processUntil([&] { return cameras->count() >= 1; }, 10s));
    vantery::test::drainEvents();
    const int listed = cameras->count();
    cameras->addItem(QStringLiteral("Unplugged camera"), QStringLiteral("gone"));
    Q_EMIT DeviceMonitor::instance().changed();
    ASSERT_TRUE(vantery::test::processUntil([&] { return cameras->count() == listed; }, 10s));
    EXPECT_EQ(cameras->findData(QStringLiteral("gone")), -1);
}

}  // namespace
}  // namespace vantery::calls
