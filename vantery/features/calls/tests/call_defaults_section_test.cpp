// The calls settings page's device test over an engine with a synthetic microphone and no
// camera: the level bar follows the microphone's level, stopping releases the microphone and
// the loopback, a call that starts stops the test, the rows sit in their anchors. The device
// picker over a device list the test controls: one kind per picker, a failure and its retry,
// reloads while open and none after closing. The test sound on the picked speaker. With
// VANTERY_SHOT_DIR set, pictures of the running test and a picker in light and dark.

#include <gtest/gtest.h>

#include <QtCore/QDir>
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
#include "vantery/features/calls/media/tests/media_test_support.h"
#include "vantery/features/calls/presentation/call_defaults_section.h"
#include "vantery/features/calls/presentation/device_picker_dialog.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;

// A microphone that speaks in bursts: half a second of tone, half a second of silence.
std::function<void(int16_t *, int)> bursts() {
    // The position lives behind a shared pointer, because a std::function can be copied and each
    // copy must go on with the same waveform rather than start its own.
    auto at = std::make_shared<long>(0);
    return [at](int16_t *samples, int frames) {
        for (int i = 0; i < frames; ++i, ++*at) {
            // At 48000 samples a second, 24000 samples are half a second. Sample 23999 gives 0 and
            // is loud, 24000 gives 1 and is silent, 48000 gives 2 and is loud again.
            const bool loud = (*at / 24000) % 2 == 0;
            // The phase comes from the running position, not from i, so the tone has no jump where
            // one buffer ends and the next begins. The peak of 12000 stays well inside int16_t.
            samples[i] = loud ? int16_t(12000 * std::sin(2 * M_PI * 440 * double(*at) / 48000)) : 0;
        }
    };
}

// Loads at once; plays on an output it knows, or on the default one ("").
class OutputPlayer final : public SoundPlayer {
public:
    // Shared by the fixture and the players it hands out, so a test can set the known outputs and
    // read the plays without holding a player. One entry is added to played per play, in order.
    struct Log {
        QStringList outputs;
        QStringList played;
    };
    explicit OutputPlayer(std::shared_ptr<Log> log) : _log(std::move(log)) {}
    // Answers before load returns, so a caller's completion code runs inside its own call to load.
    void load(QUrl, bool, std::function<void(bool)> done) override { done(true); }
    // Logs the output in force at this moment. Until a useOutput call succeeds, that is the
    // default one.
    void play() override { _log->played << _output; }
    void stop() override {}
    bool isPlaying() const override { return false; }
    // An unknown id is refused and leaves the earlier output in place, so a caller that plays
    // anyway after a refusal is logged on whatever output the player had before.
    bool useOutput(const QString &id) override {
        if (!_log->outputs.contains(id)) return false;
        _output = id;
        return true;
    }

private:
    std::shared_ptr<Log> _log;
    QString _output;
};

// The keys of the picker's rows as shown, top to bottom.
QStringList rowKeys(const DevicePickerDialog &dialog) {
    // Rows are found by the prefix of their object name. The list container and the cancel button
    // share that prefix and have to be left out by name. isVisibleTo asks about visibility
    // relative to the dialog, so this also works on a dialog that was closed or not shown yet.
    QList<QWidget *> shown;
    for (QWidget *w : dialog.findChildren<QWidget *>()) {
        const QString key = w->objectName();
        if (key.startsWith(QLatin1String("call-defaults-pick")) && key != QLatin1String("call-defaults-pick-list") &&
            key != QLatin1String("call-defaults-pick-cancel") && w->isVisibleTo(&dialog)) {
            shown << w;
        }
    }
    // findChildren returns widgets in object tree order, which need not be the order on screen.
    // Mapping each origin into the dialog's coordinates makes rows with different parents
    // comparable.
    std::sort(shown.begin(), shown.end(), [&](QWidget *a, QWidget *b) {
        return a->mapTo(&dialog, QPoint()).y() < b->mapTo(&dialog, QPoint()).y();
    });
    QStringList keys;
    for (QWidget *w : shown) keys << w->objectName();
    return keys;
}

// Finds a visible row by its exact key, passing over hidden ones with the same name. Returns null
// when there is none, so callers wait for the list before they dereference the result.
DeviceRow *rowOf(const DevicePickerDialog &dialog, const QString &key) {
    for (auto *row : dialog.findChildren<DeviceRow *>(key)) {
        if (row->isVisibleTo(&dialog)) return row;
    }
    return nullptr;
}

// Real engine, container and section over a controlled device list. Members are destroyed in
// reverse order of declaration, so what the section and the devices refer to is declared before
// them: engine and backend, then devices, then container, then host.
class SectionTest : public ::testing::Test {
protected:
    SectionTest() {
        rtc::EngineOptions o;
        o.audio = rtc::EngineOptions::Audio::Synthetic;
        // The engine takes its microphone samples from this callback, which is what makes the
        // level in the bar test predictable.
        o.synthCapture = bursts();
        o.rawInput = true;
        o.loopbackOnly = true;
        o.context = QCoreApplication::instance();
        engine = rtc::createEngine(o);
        // Kinds are mixed on purpose, so a picker that fails to filter shows a wrong row. The
        // second microphone has no label, which exercises the fallback name. This list belongs to
        // the backend alone: the engine does not have mic-1, and one test relies on that.
        backend.devices = {
            {QStringLiteral("mic-1"), MediaDeviceKind::audioInput, QStringLiteral("Desk microphone")},
            {QStringLiteral("spk-1"), MediaDeviceKind::audioOutput, QStringLiteral("Speakers")},
            {QStringLiteral("mic-2"), MediaDeviceKind::audioInput, QString()},
            {QStringLiteral("cam-1"), MediaDeviceKind::videoInput, QStringLiteral("Front camera")},
        };
        // Tests go on changing backend after this point and expect the pickers to see it, so
        // backend has to outlive devices.
        devices = std::make_shared<MediaDevices>(*engine, backend, systemTimerFactory(),
                                                 std::make_unique<PlatformTestSound>(players()));
        // Only these three providers are replaced. The call defaults and the list of held calls
        // that the tests read are the container's own, and the fresh in-memory store keeps picks
        // from leaking between tests.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>(std::make_shared<MemoryPrefsStore>())),
            mediaDevicesProvider.overrideWithValue(devices),
            mediaPermissionsProvider.overrideWithValue(std::shared_ptr<MediaPermissions>(std::make_shared<NoopMediaPermissions>())),
        });
    }
    ~SectionTest() override {
        // The section was built on a reference to the container, so the widgets go first. Draining
        // afterwards lets work they left in the event loop run while the engine, devices and
        // container still exist, since members are destroyed only after this body.
        host.reset();
        vantery::test::drainEvents();
    }
    // Builds the page in a shown host. The host owns the section, so the returned pointer is valid
    // until host is reset. Picker tests call this only for the host, which they use as the parent
    // of their dialogs.
    CallDefaultsSection *open() {
        host = std::make_unique<QWidget>();
        L10nScope::install(host.get(), ResolvedLocale{});
        // The section passes each row through this callback. It notes the id, tags the row and
        // returns it unwrapped, so the layout stays as the section made it and anchors keeps the
        // order of the calls.
        auto *section = new CallDefaultsSection(*container, host.get(), [&](const QString &id, QWidget *row) {
            anchors << id;
            row->setProperty("anchor", id);
            return row;
        });
        // No layout manages the section inside the host, so both get the same size by hand.
        // Showing the host matters too: isVisible is false for any child of a window that is not
        // shown.
        section->resize(720, 900);
        host->resize(720, 900);
        host->show();
        return section;
    }
    // Does nothing unless the directory is set, so normal runs neither change the theme nor write
    // files. Otherwise one call with call_defaults_test writes call_defaults_test_light.png and
    // then call_defaults_test_dark.png.
    void shoot(QWidget &widget, const QString &name) {
        const QString dir = qEnvironmentVariable("VANTERY_SHOT_DIR");
        if (dir.isEmpty()) return;
        for (const bool dark : {false, true}) {
            AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
            AppTheme::applyTo(host.get(), dark ? AppTheme::dark() : AppTheme::light());
            // Style and layout changes partly arrive as events, so they are run before the picture
            // is taken.
            vantery::test::drainEvents();
            widget.grab().save(QDir(dir).filePath(name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
        }
        // Back to light, so the rest of the test and later tests in the process do not run in the
        // dark theme.
        AppTheme::applyToApplication(AppTheme::light());
        AppTheme::applyTo(host.get(), AppTheme::light());
    }

    // Players that know the outputs in `sound->outputs` and note where they play.
    SoundPlayerFactory players() {
        // Every call makes a new player with no output chosen, while all of them write to one log.
        // The lambda holds its own reference to the log, so it does not depend on the fixture.
        return [log = sound] { return std::make_unique<OutputPlayer>(log); };
    }

    // Initialised at its declaration, because the constructor body already calls players(), which
    // captures it.
    std::shared_ptr<OutputPlayer::Log> sound = std::make_shared<OutputPlayer::Log>();
    std::unique_ptr<rtc::Engine> engine;
    test::FakeBackend backend;
    std::shared_ptr<MediaDevices> devices;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> host;
    QStringList anchors;
};

// Runs one whole test from the button: start, a moving level, the camera's error, stop. The stop
// is checked in two stages, what must hold at once and what may take a few turns of the event
// loop.
TEST_F(SectionTest, TheLevelBarFollowsTheMicrophoneAndStopReleasesIt) {
    CallDefaultsSection *section = open();
    auto *panel = section->findChild<QWidget *>(QStringLiteral("call-defaults-test-panel"));
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isVisible());
    // The order is that in which the section built its rows, which the index in row() elsewhere
    // follows: 0 is the microphone and 2 the speaker.
    EXPECT_EQ(anchors, (QStringList{"call-microphone", "call-camera", "call-speaker", "call-test", "call-join-mic-off",
                                    "call-join-camera-off"}));

    section->testButton()->click();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(section->testButton()->objectName(), QStringLiteral("call-defaults-test-stop"));
    // The bar rises with the tone and falls back in the pauses between.
    LevelBar *bar = section->levelBar();
    // Both start at values that cannot satisfy the wait, so a real rise and a real fall have to be
    // observed.
    double high = 0, lowAfterHigh = 1;
    ASSERT_TRUE(vantery::test::processUntil(
        [&] {
            // Read once, so the width check and both comparisons use the same value. The pixel of
            // tolerance covers rounding: a third of a 200 wide bar is 66.7, and a fill of 66 or 67
            // passes.
            const double f = bar->fraction();
            EXPECT_NEAR(bar->fill()->width(), f * bar->width(), 1.0);
            if (f > high) high = f;
            // Low readings count only after the bar has passed 0.5, so the quiet start cannot pass
            // as a fall. With readings 0.1, 0.6, 0.3, 0.15 the low goes 1, 0.6, 0.3, 0.15, and the
            // last one ends the wait.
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
    // Holding the track keeps it alive after the test object is gone, so ended() can still be
    // asked below.
    const std::shared_ptr<rtc::MediaTrack> microphone = running->microphone();
    // Becomes null when the object is deleted. The section forgets its pointer at once, but the
    // deletion itself may come later, so it is waited for.
    QPointer<MicrophoneTest> watched(running);
    section->testButton()->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(section->microphoneTest(), nullptr);
    EXPECT_EQ(bar->fraction(), 0.0);
    ASSERT_TRUE(vantery::test::processUntil([&] { return watched.isNull(); }, 10s));
    EXPECT_TRUE(microphone->ended());
    EXPECT_EQ(section->testButton()->objectName(), QStringLiteral("call-defaults-test-start"));
}

// Two ways a test ends other than by its button. The first stop comes before the event loop has
// run, so a microphone that opens late must not become a running test. The second comes from a
// held call.
TEST_F(SectionTest, AStopBeforeTheDevicesOpenClosesThemAndACallStopsTheTest) {
    CallDefaultsSection *section = open();
    section->startTest();
    section->stopTest();
    vantery::test::drainEvents();
    EXPECT_EQ(section->microphoneTest(), nullptr);

    section->startTest();
    ASSERT_TRUE(vantery::test::processUntil([&] { return section->microphoneTest() != nullptr; }, 10s));
    const std::shared_ptr<rtc::MediaTrack> microphone = section->microphoneTest()->microphone();
    // Holding a call must both end the running test and disable the button. Releasing the same id
    // enables it again.
    container->read(myCallsProvider)->hold(QStringLiteral("c1"));
    vantery::test::drainEvents();
    EXPECT_FALSE(section->testing());
    EXPECT_FALSE(section->testButton()->isEnabled());
    // The section reports the stop after one drain, while the track may end later, hence the wait.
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
    // Opens the microphone's picker through its row, clicks one entry and expects the picker to
    // have closed itself. A failed ASSERT returns from this lambda only, not from the test around
    // it.
    const auto choose = [&](const QString &key) {
        section->row(0)->click();
        DevicePickerDialog *dialog = section->openPicker();
        ASSERT_TRUE(dialog);
        // The default row is there while the list still loads, so its presence alone does not show
        // that loading is over. Both conditions are needed.
        ASSERT_TRUE(vantery::test::processUntil([&] { return rowOf(*dialog, key) != nullptr && dialog->devices(); }));
        rowOf(*dialog, key)->click();
        vantery::test::drainEvents();
        EXPECT_EQ(section->openPicker(), nullptr);
    };

    // The same device again (the system default) changes nothing.
    choose(QStringLiteral("call-defaults-pick-default"));
    // Comparing the track pointers shows that the test was not restarted: a restart would have
    // opened another track.
    EXPECT_EQ(section->microphoneTest()->microphone(), first);

    // A microphone this engine does not have: the old test is released and the new one fails in
    // the panel, the test still running.
    choose(QStringLiteral("call-defaults-pick:mic-1"));
    auto *micError = section->findChild<QLabel *>(QStringLiteral("call-defaults-microphone-error"));
    ASSERT_TRUE(vantery::test::processUntil([&] { return micError->isVisible(); }, 10s));
    EXPECT_FALSE(micError->text().isEmpty());
    EXPECT_FALSE(section->levelBar()->isVisible());
    ASSERT_TRUE(vantery::test::processUntil([&] { return first->ended(); }, 10s));
    EXPECT_EQ(section->microphoneTest(), nullptr);
    EXPECT_TRUE(section->testing());
    // The pick is kept and shown although the device could not be opened.
    EXPECT_EQ(section->row(0)->subtitle(), QStringLiteral("Desk microphone"));
}

// Table of a kind, a stored device, the rows expected from top to bottom and the one checked row.
// Each case gets its own dialog over the same device list.
TEST_F(SectionTest, EachPickerListsItsKindOnlyWithTheStoredDeviceMarked) {
    open();
    const QString none = QStringLiteral("call-defaults-pick-default");
    struct Case {
        VideoDeviceKind kind;
        std::optional<StoredDevice> stored;
        QStringList rows;
        QString checked;
    };
    const std::vector<Case> cases{
        {VideoDeviceKind::Microphone, std::nullopt, {none, "call-defaults-pick:mic-1", "call-defaults-pick:mic-2"}, none},
        // Outputs only in the speaker's picker.
        {VideoDeviceKind::Speaker, StoredDevice{"spk-1", "Speakers"}, {none, "call-defaults-pick:spk-1"}, "call-defaults-pick:spk-1"},
        // A stored camera that is not plugged in stays the pick, marked so.
        {VideoDeviceKind::Camera, StoredDevice{"cam-9", "Old camera"}, {none, "call-defaults-pick-missing", "call-defaults-pick:cam-1"},
         "call-defaults-pick-missing"},
        // A device whose id changed is found by its label, as calls find it.
        {VideoDeviceKind::Microphone, StoredDevice{"mic-old", "Desk microphone"},
         {none, "call-defaults-pick:mic-1", "call-defaults-pick:mic-2"}, "call-defaults-pick:mic-1"},
    };
    for (const Case &c : cases) {
        // Names the case in failure output by kind and stored id, since all cases share the lines
        // below.
        SCOPED_TRACE(videoDeviceKindName(c.kind).toStdString() + " " + (c.stored ? c.stored->id.toStdString() : "none"));
        // On the stack but with a parent. This is sound in Qt because the dialog is destroyed
        // first, at the end of the iteration, and takes itself off the host's children.
        DevicePickerDialog dialog(c.kind, devices, c.stored, host.get());
        dialog.show();
        // Checked before the event loop runs, so the list cannot have arrived yet: the system
        // default can be picked from the start, with the loading row under it.
        EXPECT_EQ(rowKeys(dialog), (QStringList{none, "call-defaults-pick-loading"}));
        ASSERT_TRUE(vantery::test::processUntil([&] { return dialog.devices().has_value(); }));
        EXPECT_EQ(rowKeys(dialog), c.rows);
        if (c.kind == VideoDeviceKind::Camera) shoot(dialog, QStringLiteral("call_defaults_picker"));
        for (DeviceRow *row : dialog.findChildren<DeviceRow *>()) {
            if (row->isVisibleTo(&dialog)) {
                // Compares both ways, so a missing mark fails as well as a second one.
                EXPECT_EQ(row->isChecked(), row->objectName() == c.checked) << row->objectName().toStdString();
            }
        }
    }
    // A device without a label is named by its kind and place.
    DevicePickerDialog microphones(VideoDeviceKind::Microphone, devices, std::nullopt, host.get());
    ASSERT_TRUE(vantery::test::processUntil([&] { return microphones.devices().has_value(); }));
    // The number counts within the kind. mic-2 is third in the backend's list, after a microphone
    // and a speaker, but it is the second microphone.
    EXPECT_EQ(rowOf(microphones, QStringLiteral("call-defaults-pick:mic-2"))->text(), QStringLiteral("Microphone 2"));
    // Emptying the list and announcing a change makes the open dialog load again. An empty answer
    // is a success with its own row, not a failure.
    backend.devices.clear();
    backend.changes.emit(0);
    ASSERT_TRUE(vantery::test::processUntil([&] { return microphones.devices() && microphones.devices()->isEmpty(); }));
    EXPECT_EQ(rowKeys(microphones), (QStringList{none, "call-defaults-pick-none"}));
}

TEST_F(SectionTest, PickingThroughTheRowStoresTheDeviceOrTheSystemDefault) {
    CallDefaultsSection *section = open();
    auto defaults = container->read(callDefaultsProvider);
    EXPECT_EQ(section->row(2)->subtitle(), QStringLiteral("System default"));
    // Goes through the speaker's row as a user would. An empty key stands for cancelling the
    // picker.
    const auto choose = [&](const QString &key) {
        section->row(2)->click();
        DevicePickerDialog *dialog = section->openPicker();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_TRUE(vantery::test::processUntil([&] { return dialog->devices().has_value(); }));
        if (key.isEmpty()) {
            dialog->reject();
        } else {
            rowOf(*dialog, key)->click();
        }
        vantery::test::drainEvents();
    };
    choose(QStringLiteral("call-defaults-pick:spk-1"));
    // Waits for the controller's state, because storing the pick need not be finished when the
    // click returns.
    ASSERT_TRUE(vantery::test::processUntil([&] { return defaults->state().speaker.has_value(); }));
    EXPECT_EQ(defaults->state().speaker, (StoredDevice{"spk-1", "Speakers"}));
    EXPECT_EQ(section->row(2)->subtitle(), QStringLiteral("Speakers"));
    // Cancel keeps it; "System default" clears it.
    choose(QString());
    EXPECT_EQ(defaults->state().speaker, (StoredDevice{"spk-1", "Speakers"}));
    choose(QStringLiteral("call-defaults-pick-default"));
    ASSERT_TRUE(vantery::test::processUntil([&] { return !defaults->state().speaker.has_value(); }));
    EXPECT_EQ(section->row(2)->subtitle(), QStringLiteral("System default"));
    // The unplugged stored device answers nothing.
    vantery::test::await(defaults->setDevice(VideoDeviceKind::Speaker, VideoDevice{"spk-9", VideoDeviceKind::Speaker, "Old speaker"}));
    choose(QStringLiteral("call-defaults-pick-missing"));
    EXPECT_EQ(defaults->state().speaker, (StoredDevice{"spk-9", "Old speaker"}));
}

TEST_F(SectionTest, AFailedListStaysUntilARetrySucceeds) {
    open();
    // Covers exactly the first load and the first retry, so the third listing is the one that can
    // succeed.
    backend.failEnumerations = 2;
    DevicePickerDialog dialog(VideoDeviceKind::Microphone, devices, std::nullopt, host.get());
    dialog.show();
    ASSERT_TRUE(vantery::test::processUntil([&] { return dialog.failed(); }));
    const QStringList failedRows{"call-defaults-pick-default", "call-defaults-pick-failed", "call-defaults-pick-retry"};
    EXPECT_EQ(rowKeys(dialog), failedRows);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("call-defaults-pick-failed"))->text(),
              QStringLiteral("Couldn't list your devices."));
    shoot(dialog, QStringLiteral("call_defaults_picker_failed"));

    // A retry that fails again keeps the message; so does the one still loading.
    dialog.findChild<QPushButton *>(QStringLiteral("call-defaults-pick-retry"))->click();
    // The second listing has started and used up the last failure. The dialog showed failed before
    // the retry too, so failed() alone could not tell that the retry had run.
    ASSERT_TRUE(vantery::test::processUntil([&] { return backend.enumerations == 2 && backend.failEnumerations == 0; }));
    vantery::test::drainEvents();
    EXPECT_TRUE(dialog.failed());
    // The next listing stays pending until this promise finishes, which gives the test a moment
    // between the click and the answer.
    backend.enumerateHang = std::make_shared<QPromise<void>>();
    backend.enumerateHang->start();
    dialog.findChild<QPushButton *>(QStringLiteral("call-defaults-pick-retry"))->click();
    vantery::test::drainEvents();
    EXPECT_EQ(backend.enumerations, 3);
    // While the retry is pending the failure rows stay as they are. The dialog does not go back to
    // its loading row.
    EXPECT_EQ(rowKeys(dialog), failedRows);

    backend.enumerateHang->finish();
    ASSERT_TRUE(vantery::test::processUntil([&] { return !dialog.failed(); }));
    EXPECT_EQ(rowKeys(dialog), (QStringList{"call-defaults-pick-default", "call-defaults-pick:mic-1", "call-defaults-pick:mic-2"}));
}

TEST_F(SectionTest, APluggedDeviceShowsWhileOpenAndNothingMovesAfterClosing) {
    open();
    DevicePickerDialog dialog(VideoDeviceKind::Microphone, devices, std::nullopt, host.get());
    dialog.show();
    ASSERT_TRUE(vantery::test::processUntil([&] { return dialog.devices().has_value(); }));
    // The dialog sees the new device only through the change signal: adding to the list does not
    // announce anything by itself.
    backend.devices.append({QStringLiteral("mic-usb"), MediaDeviceKind::audioInput, QStringLiteral("USB headset")});
    backend.changes.emit(0);
    ASSERT_TRUE(vantery::test::processUntil([&] { return rowOf(dialog, QStringLiteral("call-defaults-pick:mic-usb")); }));
    EXPECT_EQ(rowOf(dialog, QStringLiteral("call-defaults-pick:mic-usb"))->text(), QStringLiteral("USB headset"));

    dialog.reject();
    // The dialog object still exists here, so it is the closing, not the destructor, that has to
    // drop the subscription.
    EXPECT_FALSE(backend.changes.hasListeners());
    // The count of listings proves that nothing reloads. An unchanged row list would not, since a
    // reload could give the same rows.
    const int listed = backend.enumerations;
    backend.changes.emit(0);
    vantery::test::drainEvents();
    EXPECT_EQ(backend.enumerations, listed);
}

TEST_F(SectionTest, ClosingBeforeTheFirstListLeavesNoLateUpdate) {
    open();
    backend.enumerateHang = std::make_shared<QPromise<void>>();
    backend.enumerateHang->start();
    DevicePickerDialog closed(VideoDeviceKind::Camera, devices, std::nullopt, host.get());
    closed.show();
    // This one is never shown, yet the count below is 2, so a dialog asks for its list when it is
    // constructed. The two then end in different ways, one by reject and one by destruction, with
    // both listings still pending.
    auto gone = std::make_unique<DevicePickerDialog>(VideoDeviceKind::Camera, devices, std::nullopt, host.get());
    EXPECT_EQ(backend.enumerations, 2);
    closed.reject();
    gone.reset();
    // Answers both listings after their dialogs have ended. The destroyed one must not be touched
    // and the rejected one must keep its state, which is still the loading row.
    backend.enumerateHang->finish();
    vantery::test::drainEvents();
    EXPECT_FALSE(closed.devices().has_value());
    EXPECT_FALSE(closed.failed());
    EXPECT_EQ(rowKeys(closed), (QStringList{"call-defaults-pick-default", "call-defaults-pick-loading"}));
}

TEST_F(SectionTest, TheTestSoundPlaysOnThePickedSpeakerElseOnceMoreOnTheDefault) {
    // spk-1 is the only output the players accept. Every other id is refused by useOutput.
    sound->outputs = {QStringLiteral("spk-1")};
    CallDefaultsSection *section = open();
    auto defaults = container->read(callDefaultsProvider);
    auto *play = section->findChild<QPushButton *>(QStringLiteral("call-defaults-play-sound"));
    auto *onDefault = section->findChild<QLabel *>(QStringLiteral("call-defaults-sound-on-default"));
    struct Case {
        std::optional<VideoDevice> speaker;
        QStringList played;  // "" is the default output
        bool noteOnDefault;
    };
    // No pick plays on the default without a note. A known pick plays there. A refused pick plays
    // on the default with the note visible. The last case follows one that chose spk-1, so it also
    // needs a fresh player: a reused one would still play on spk-1.
    const std::vector<Case> cases{
        {std::nullopt, {""}, false},
        {VideoDevice{"spk-1", VideoDeviceKind::Speaker, "Speakers"}, {"spk-1"}, false},
        {VideoDevice{"spk-9", VideoDeviceKind::Speaker, "Unplugged"}, {""}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speaker ? c.speaker->id.toStdString() : "default");
        vantery::test::await(defaults->setDevice(VideoDeviceKind::Speaker, c.speaker));
        section->startTest();
        ASSERT_TRUE(play->isVisible());
        play->click();
        // Both parts are needed: the button can still be enabled before the sound has been played,
        // and the play is logged before the button is free again.
        ASSERT_TRUE(vantery::test::processUntil([&] { return !sound->played.isEmpty() && play->isEnabled(); }));
        EXPECT_EQ(sound->played, c.played);
        EXPECT_EQ(onDefault->isVisible(), c.noteOnDefault);
        EXPECT_FALSE(section->findChild<QLabel *>(QStringLiteral("call-defaults-sound-failed"))->isVisible());
        section->stopTest();
        // The log is shared by all cases, so without this the next comparison would also see the
        // plays of this one.
        sound->played.clear();
    }
}

}  // namespace
}  // namespace vantery::calls
