// The app's sounds through the real sound system, on a sound server of the test's own: what its
// speaker plays is recorded from the speaker's monitor.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>

#include <cmath>
#include <deque>

#include "tests/support/pulse_server.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/calls/application/call_sounds.h"

namespace vantery::calls {
namespace {

using namespace std::chrono_literals;
using vantery::test::processUntil;

// What a sink plays, read from its monitor in 10 ms chunks of 48 kHz mono.
class Recorder {
public:
    explicit Recorder(const QString &monitor) {
        _parec.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                              QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"),
                                              QStringLiteral("--latency-msec=10"), QStringLiteral("--device=") + monitor});
        _parec.waitForStarted(10000);
    }
    ~Recorder() {
        _parec.kill();
        _parec.waitForFinished(5000);
    }
    // Reads what came and gives the chunks' levels in dBFS since the last call.
    std::vector<double> levels() {
        _pending += _parec.readAllStandardOutput();
        std::vector<double> out;
        constexpr int kChunk = 480 * 2;
        while (_pending.size() >= kChunk) {
            const auto *s = reinterpret_cast<const int16_t *>(_pending.constData());
            double sum = 0;
            for (int i = 0; i < kChunk / 2; ++i) sum += double(s[i]) * s[i];
            const double rms = std::sqrt(sum / (kChunk / 2)) / 32768.0;
            out.push_back(rms > 0 ? 20 * std::log10(rms) : -120.0);
            _pending.remove(0, kChunk);
        }
        return out;
    }

private:
    QProcess _parec;
    QByteArray _pending;
};

constexpr double kLoud = -40.0;

// Every ring of a run sounds: each ring is stopped at another point of the looped clip (as a
// caller's cancel or an answer comes whenever it comes), and the tenth still reaches the speaker
// as loud as the first.
TEST(RingtoneSound, EveryRingOfARunReachesTheSpeaker) {
    test::PulseServer pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no pulseaudio here";
    ASSERT_TRUE(pulse.loadNullSink(QStringLiteral("speaker")));
    ASSERT_TRUE(pulse.setDefaultSink(QStringLiteral("speaker")));
    Recorder speaker(QStringLiteral("speaker.monitor"));
    auto ringtone = std::make_shared<ClipRingtone>(effectPlayers(), systemTimerFactory());
    std::vector<double> peaks;
    for (int ring = 1; ring <= 10; ++ring) {
        SCOPED_TRACE(ring);
        const QString id = QStringLiteral("call-%1").arg(ring);
        auto start = ringtone->start(id);
        // Heard for a while (longer each ring, so the stops fall all over the clip), then stopped.
        const int wanted = 20 + ring * 17;
        int loud = 0;
        double peak = -120;
        ASSERT_TRUE(processUntil(
            [&] {
                for (double l : speaker.levels()) {
                    if (l > kLoud) ++loud;
                    peak = std::max(peak, l);
                }
                return loud >= wanted;
            },
            20s))
            << "heard " << loud << " loud chunks, peak " << peak << " dBFS";
        peaks.push_back(peak);
        auto stop = ringtone->stop(id);
        int quiet = 0;
        ASSERT_TRUE(processUntil(
            [&] {
                for (double l : speaker.levels()) quiet = l > kLoud ? 0 : quiet + 1;
                return quiet >= 30;
            },
            20s))
            << "the ring did not stop";
    }
    std::printf("the ringtone's peak: first ring %.1f dBFS, tenth ring %.1f dBFS\n", peaks.front(), peaks.back());
    EXPECT_GT(peaks.back(), peaks.front() - 6);
    auto gone = ringtone->dispose();
}

}  // namespace
}  // namespace vantery::calls
