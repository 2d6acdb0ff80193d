/*
 * Runs the media sources on a real engine: microphones on a sound server started for the test, and
 * a camera that draws its own picture. In the sound test a tone goes from a ToneSource through the
 * server, the microphone source and the sending engine to a second engine, where a Listener
 * measures its pitch and its gaps. The pitch tells which microphone is live, since each has its
 * own frequency. Modules are loaded and unloaded with pactl while everything runs, and waiting on
 * a condition keeps the event loop going so that the device lists can follow.
 */
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>

#include <QtCore/QTemporaryDir>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/load_allowance.h"
#include "tests/support/pulse_server.h"
#include "vantery/features/calls/media/call_audio.h"
#include "vantery/features/calls/media/device_monitor.h"
#include "vantery/features/calls/media/engine_media_backend.h"
#include "vantery/features/calls/media/local_media_source.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::rtc;
using namespace vantery::rtc::testing;
using test::processUntil;
using namespace std::chrono_literals;

namespace {

// Loads a module on the test's sound server and gives its index.
QString loadModule(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + args);
    p.waitForFinished(10000);
    // pactl prints the index of the new module. When loading fails there is nothing on standard
    // output, so an empty string means failure, and the tests check for it.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool unloadModule(const QString &index) {
    return QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), index}) == 0;
}

// The received sound in 10 ms chunks: pitch of the newest second and the longest silence.
class Listener {
public:
    // The returned callback holds this, so the Listener has to outlive the delivery of sound. The
    // lock is there because sound can arrive on another thread than the one that asks for the
    // results.
    AudioSink sink() {
        return [this](const int16_t *s, int rate, int channels, int frames) {
            std::lock_guard g(_lock);
            double sum = 0;
            // Reads the first channel only, stepping over the others in the interleaved samples.
            for (int i = 0; i < frames; ++i) sum += double(s[i * channels]) * s[i * channels];
            // Compares the effective level with 300. The tones written below peak at 8000, an
            // effective level of about 5657, so they stand well clear of it. The lower bound of 1
            // avoids dividing by zero for an empty block, which then counts as quiet.
            const bool loud = std::sqrt(sum / std::max(frames, 1)) > 300;
            if (_watching) {
                // A loud chunk ends the current run of silence but leaves the longest one
                // recorded.
                if (loud) _quietChunks = 0;
                else _longestQuiet = std::max(_longestQuiet, ++_quietChunks);
            }
            _probe.sink()(s, rate, channels, frames);
        };
    }
    double frequency() {
        std::lock_guard g(_lock);
        return _probe.frequency();
    }
    double seconds() {
        std::lock_guard g(_lock);
        return _probe.seconds();
    }
    // Starts the count afresh, so silence from connecting or from an earlier switch is left out.
    void watchGaps() {
        std::lock_guard g(_lock);
        _watching = true;
        _quietChunks = _longestQuiet = 0;
    }
    int longestGapMs() {
        std::lock_guard g(_lock);
        // Relies on each callback carrying 10 ms of sound: 12 quiet chunks in a row make 120 ms.
        return _longestQuiet * 10;
    }

private:
    std::mutex _lock;
    AudioProbe _probe;
    bool _watching = false;
    int _quietChunks = 0, _longestQuiet = 0;
};

// Allows 3 percent either way: 440 accepts about 427 to 453 and 880 about 854 to 906, so the two
// tones cannot be mistaken for each other.
bool near(double f, double want) { return std::abs(f - want) < want * 0.03; }

// A tone written in real time into a pipe source: a microphone that delivers in small blocks,
// as real ones do (the server's sine source delivers two seconds at a time, which a switch would
// hear as a long gap).
class ToneSource {
public:
    ToneSource(const QString &name, double frequency) : id(name) {
        const QString fifo = _dir.path() + QStringLiteral("/") + name;
        // The module has to be loaded before the pipe is opened: it creates the pipe and reads
        // from it, and opening for writing without blocking fails while there is no reader.
        module = loadModule({QStringLiteral("module-pipe-source"), QStringLiteral("source_name=") + name, QStringLiteral("file=") + fifo,
                             QStringLiteral("format=s16le"), QStringLiteral("rate=48000"), QStringLiteral("channels=1")});
        // Once the module is unloaded nobody reads the pipe. With the signal ignored, the write
        // returns an error and the loop ends; otherwise the signal would kill the process.
        std::signal(SIGPIPE, SIG_IGN);
        _fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        _writer = std::thread([this, frequency] {
            // 480 samples at 48000 per second are 10 ms, the same step the loop sleeps for.
            std::vector<int16_t> block(480);
            double phase = 0;
            auto next = std::chrono::steady_clock::now();
            while (!_stop && _fd >= 0) {
                for (int16_t &v : block) {
                    v = int16_t(8000 * std::sin(phase));
                    // The phase runs on from block to block, so the tone has no jumps that would
                    // disturb the measured pitch.
                    phase += 2 * M_PI * frequency / 48000.0;
                }
                // A full pipe gives EAGAIN: that block is lost and the tone goes on. Other errors
                // end the writer.
                if (::write(_fd, block.data(), block.size() * 2) < 0 && errno != EAGAIN) break;
                // Counts from the planned time and not from now, so small delays do not add up and
                // slow the tone down.
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~ToneSource() {
        _stop = true;
        // The writer is joined before the descriptor is closed, so it cannot write to a number
        // that has since been given to another file.
        if (_writer.joinable()) _writer.join();
        if (_fd >= 0) ::close(_fd);
    }
    bool unload() { return unloadModule(module); }
    QString id;
    QString module;

private:
    QTemporaryDir _dir;
    int _fd = -1;
    std::atomic<bool> _stop{false};
    std::thread _writer;
};

}  // namespace

// Two tone sources on a per-test sound server: the microphone switched between them changes
// the tone the far end hears; unloading the active one falls back to the other without a gap
// over 500 ms; the output list follows a sink added and removed.
TEST(SoundServer, MicrophoneSwitchFallbackAndOutputs) {
    // Declared first and so destroyed last: the server is still there while the sources and
    // engines below are taken down.
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ready()) << "pulseaudio is needed for this test";
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("speakers")));
    ToneSource low(QStringLiteral("low"), 440), high(QStringLiteral("high"), 880);
    ASSERT_FALSE(low.module.isEmpty());
    ASSERT_FALSE(high.module.isEmpty());
    ASSERT_TRUE(pulse.setDefaultSource(low.id));

    // Each loaded module is reported once.
    int changes = 0;
    QObject::connect(&DeviceMonitor::instance(), &DeviceMonitor::changed, [&] { ++changes; });
    ASSERT_TRUE(processUntil([&] { return DeviceMonitor::instance().watchingSoundServer(); }, 5s));
    // A condition that is never true makes this a plain wait of 300 ms with the event loop
    // running. It lets late reports of the modules loaded so far arrive before the count starts at
    // 0.
    processUntil([] { return false; }, 300ms);
    changes = 0;
    const QString extraSink = loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=headphones")});
    ASSERT_TRUE(processUntil([&] { return changes >= 1; }, 5s));
    processUntil([] { return false; }, 300ms);
    EXPECT_EQ(changes, 1) << "a null sink (a sink and its monitor source) is one change";
    changes = 0;
    const QString extraSource = loadModule({QStringLiteral("module-sine-source"), QStringLiteral("source_name=spare")});
    ASSERT_TRUE(processUntil([&] { return changes >= 1; }, 5s));
    // Waits on after the first report, since a second one for the same module would come shortly
    // after it.
    processUntil([] { return false; }, 300ms);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(unloadModule(extraSource));

    EngineOptions o;
    o.audio = EngineOptions::Audio::Pulse;
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    std::unique_ptr<Engine> sender = createEngine(o);
    // The same options are reused with one change: the sender records from the sound server, while
    // the receiver stays off it.
    o.audio = EngineOptions::Audio::Synthetic;
    std::unique_ptr<Engine> receiver = createEngine(o);
    EngineMediaBackend backend(*sender);
    auto devices = MediaDeviceList::create(backend, systemTimerFactory());

    // The output list follows the sink added above, and its removal.
    devices->devices();
    auto hasOutput = [&](const QString &id) {
        for (const MediaDevice &d : devices->currentDevicesOfKind(MediaDeviceKind::audioOutput))
            if (d.deviceId == id) return true;
        return false;
    };
    ASSERT_TRUE(processUntil([&] { return hasOutput(QStringLiteral("headphones")); }, 10s));
    ASSERT_TRUE(unloadModule(extraSink));
    ASSERT_TRUE(processUntil([&] { return !hasOutput(QStringLiteral("headphones")); }, 10s));
    NativeRemoteAudioSink output(*sender);
    try {
        // Selecting a sink that is gone has to fail with its id, not fall back silently to another
        // output.
        test::await(output.setOutputDevice(QStringLiteral("headphones")));
        ADD_FAILURE() << "a removed sink was selected";
    } catch (const AudioOutputException &e) {
        EXPECT_EQ(e.reason, AudioOutputFailure::notFound);
        EXPECT_EQ(e.deviceId, QStringLiteral("headphones"));
    }

    auto findInput = [&](const QString &id) {
        for (const MediaDevice &d : devices->currentDevicesOfKind(MediaDeviceKind::audioInput))
            if (d.deviceId == id) return std::optional(d);
        return std::optional<MediaDevice>();
    };
    ASSERT_TRUE(processUntil([&] { return findInput(low.id) && findInput(high.id); }, 10s));
    auto mic = MicrophoneSource::create(backend, devices, systemTimerFactory(), findInput(low.id));
    ASSERT_TRUE(test::await(mic->startBroadcasting()));

    PeerConnectionPtr a = get(sender->createPeerConnection({})), b = get(receiver->createPeerConnection({}));
    QList<TrackEvent> tracks;
    // Set before negotiating, so that the track's arrival is not missed.
    b->onTrack = [&](TrackEvent e) { tracks.append(e); };
    TransceiverPtr t = get(a->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, mic->broadcastTrack.value()->track));
    negotiate(*a, *b);
    ASSERT_TRUE(processUntil([&] { return !tracks.isEmpty(); }, 10s));
    Listener heard;
    tracks.first().track->addAudioSink(heard.sink());
    // The pitch is taken over the newest second, so about a second must have been heard before it
    // means anything.
    ASSERT_TRUE(processUntil([&] { return heard.seconds() >= 0.99 && near(heard.frequency(), 440); }, 10s)) << heard.frequency();

    // Switching the microphone changes the tone.
    test::await(mic->setPreferredDevice(*findInput(high.id)));
    get(t->replaceTrack(mic->broadcastTrack.value()->track));
    // The manual switch gave the source a new track, which the test itself handed to the
    // transceiver. The measured second still holds the old tone at first, hence the wait.
    ASSERT_TRUE(processUntil([&] { return near(heard.frequency(), 880); }, 10s)) << heard.frequency();
    EXPECT_EQ(mic->activeDevice()->deviceId, high.id);

    // Unloading the active source falls back to the other without a long gap.
    heard.watchGaps();
    QElapsedTimer sinceUnload;
    int changesBefore = changes;
    sinceUnload.start();
    // No replaceTrack() follows this unload, unlike the switch above: the low tone has to reach
    // the far end through the track already being sent.
    ASSERT_TRUE(high.unload());
    const qint64 unloaded = sinceUnload.elapsed();
    ASSERT_TRUE(processUntil([&] { return changes > changesBefore; }, 10s));
    const qint64 noticed = sinceUnload.elapsed();
    // The source may have no active device for a moment during the fallback, so that is checked
    // before its id is read.
    ASSERT_TRUE(processUntil([&] { return mic->activeDevice() && mic->activeDevice()->deviceId == low.id; }, 10s));
    std::printf("unload took %lld ms, noticed at %lld ms, switched at %lld ms\n", (long long)unloaded, (long long)noticed,
                (long long)sinceUnload.elapsed());
    // Must come before the gap is read: only when the low tone is heard again is the silence over
    // and its length final.
    ASSERT_TRUE(processUntil([&] { return near(heard.frequency(), 440); }, 10s)) << heard.frequency();
    test::reportMs("longest silence at the far end after unloading the active source", heard.longestGapMs(), 500);

    // The source is disposed first, then the connections that carried its track are closed, and
    // the device list it was created with goes last.
    test::await(mic->dispose());
    get(a->close());
    get(b->close());
    devices->dispose();
}

// The synthetic camera is offered only when asked for, and draws a moving picture.
TEST(TestCamera, OfferedOnlyWhenAskedAndCaptured) {
    EngineOptions o;
    o.audio = EngineOptions::Audio::Synthetic;
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    std::unique_ptr<Engine> engine = createEngine(o);
    EngineMediaBackend backend(*engine);
    // Asks the backend anew on each call, so a change of the environment variable shows in the
    // next list.
    auto cameras = [&] {
        QStringList ids;
        for (const MediaDevice &d : test::await(backend.enumerateDevices()))
            if (d.kind == MediaDeviceKind::videoInput) ids << d.deviceId;
        return ids;
    };
    // Cleared first, so that a value set outside the test does not decide the result.
    qunsetenv("VANTERY_TEST_CAMERA");
    EXPECT_FALSE(cameras().contains(EngineMediaBackend::testCameraId()));
    // Has to stay set until the camera has been disposed, because the device list and the capture
    // below depend on the camera being offered.
    qputenv("VANTERY_TEST_CAMERA", "pattern");
    EXPECT_TRUE(cameras().contains(EngineMediaBackend::testCameraId()));
    auto devices = MediaDeviceList::create(backend, systemTimerFactory());
    auto camera = CameraSource::create(backend, devices, systemTimerFactory());
    ASSERT_TRUE(test::await(camera->startBroadcasting()));
    EXPECT_EQ(camera->activeDevice()->label, QStringLiteral("Test pattern camera"));
    FrameCounter frames;
    camera->track.value()->track->addVideoSink(frames.sink());
    // One frame could be a single still; three show that the camera keeps delivering.
    ASSERT_TRUE(processUntil([&] { return frames.frames >= 3; }, 10s));
    EXPECT_EQ(frames.width, 1280);
    test::await(camera->dispose());
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that follow.
    qunsetenv("VANTERY_TEST_CAMERA");
    devices->dispose();
}

