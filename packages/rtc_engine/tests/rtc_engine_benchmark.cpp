// Speed of the call engine on loopback: offer to connected, one statistics read against the
// number of received tracks, and the CPU of one 720p VP8 publish.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <sys/resource.h>

#include <map>

#include "packages/rtc_engine/native/cpu_cores.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/bench_percentiles.h"

using namespace vantery::rtc;
using namespace vantery::rtc::testing;
using vantery::test::processUntil;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Engine> &engineA() {
    static std::unique_ptr<Engine> e = syntheticEngine(sineInput(440));
    return e;
}
std::unique_ptr<Engine> &engineB() {
    static std::unique_ptr<Engine> e = syntheticEngine();
    return e;
}

// From the first createOffer to both ends connected, with an audio and a video sender.
void offerToConnected(benchmark::State &state) {
    MediaTrackPtr pattern = engineA()->createTestPatternTrack(640, 360, 30);
    MediaTrackPtr sound = engineA()->createAudioTrack();
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        laps.pause();
        auto p = std::make_unique<Pair>(*engineA(), *engineB());
        get(p->a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, pattern));
        get(p->a->addTransceiver(MediaKind::Audio, Direction::SendOnly, {}, sound));
        laps.resume();
        {
            auto lap = laps.lap();
            negotiate(*p->a, *p->b);
            if (!processUntil([&] { return p->connected(); }, 20s)) state.SkipWithError("did not connect");
        }
        laps.pause();
        p.reset();
        laps.resume();
    }
}

// One getStats of a receiving connection with n video tracks flowing in.
void statsWithPulledTracks(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    Pair p(*engineA(), *engineB());
    QList<MediaTrackPtr> patterns;
    for (int i = 0; i < n; ++i) {
        patterns << engineA()->createTestPatternTrack(320, 180, 15);
        get(p.a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, patterns.last()));
    }
    negotiate(*p.a, *p.b);
    if (!processUntil([&] { return p.connected() && p.bTracks.size() == n; }, 20s)) {
        state.SkipWithError("did not connect");
        return;
    }
    // Wait until every track has decoded frames, so every inbound-rtp object is there.
    std::vector<std::unique_ptr<FrameCounter>> counters;
    for (const TrackEvent &e : p.bTracks) {
        counters.push_back(std::make_unique<FrameCounter>());
        counters.back()->attach(e.track);
    }
    processUntil([&] { return std::all_of(counters.begin(), counters.end(), [](auto &c) { return c->frames > 0; }); }, 20s);
    qsizetype objects = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const QJsonArray report = get(p.b->getStats());
        objects = report.size();
        benchmark::DoNotOptimize(objects);
    }
    state.counters["objects"] = static_cast<double>(objects);
    counters.clear();
    for (const MediaTrackPtr &t : patterns) t->stop();
}

// CPU seconds of this process's threads, by thread name.
std::map<QString, double> threadCpu() {
    std::map<QString, double> out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0) continue;
        const QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        const QList<QByteArray> f = line.mid(close + 2).split(' ');
        if (f.size() < 13) continue;
        out[name] += (f[11].toDouble() + f[12].toDouble()) / tick;  // utime, stime
    }
    return out;
}

// A 1280x720 test picture at 30 fps sent as VP8 to a peer in this process for 5 s a pass:
// the CPU of the whole process (picture drawing, encoding, decoding at the far end) and of
// the encoder's threads alone, as a share of one core.
void publish720p(benchmark::State &state) {
    Pair p(*engineA(), *engineB());
    MediaTrackPtr pattern = engineA()->createTestPatternTrack(1280, 720, 30);
    TransceiverPtr t = get(p.a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, pattern));
    QList<CodecCapability> vp8;
    for (const CodecCapability &c : get(engineA()->senderCapabilities(MediaKind::Video))) {
        if (c.mimeType == QLatin1String("video/VP8")) vp8 << c;
    }
    get(t->setCodecPreferences(vp8));
    negotiate(*p.a, *p.b);
    if (!processUntil([&] { return p.connected() && p.bTracks.size() == 1; }, 20s)) {
        state.SkipWithError("did not connect");
        return;
    }
    FrameCounter frames;
    frames.attach(p.bTracks.first().track);
    processUntil([&] { return frames.frames > 30; }, 20s);  // past the bandwidth ramp's start
    std::vector<double> process, encoder;
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const std::map<QString, double> threadsBefore = threadCpu();
        const int framesBefore = frames.frames;
        QElapsedTimer wall;
        wall.start();
        // Sleeps in the event loop: a polling wait would add a spinning core to the process's figure.
        QEventLoop idle;
        QTimer::singleShot(5000, &idle, &QEventLoop::quit);
        idle.exec();
        getrusage(RUSAGE_SELF, &after);
        const std::map<QString, double> threadsAfter = threadCpu();
        const double secs = wall.elapsed() / 1000.0;
        auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
        const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
        double enc = 0;
        for (const auto &[name, s] : threadsAfter) {
            if (name.contains(QLatin1String("Encoder"), Qt::CaseInsensitive)) enc += s - (threadsBefore.count(name) ? threadsBefore.at(name) : 0);
        }
        process.push_back(100.0 * cpu / secs);
        encoder.push_back(100.0 * enc / secs);
        state.counters["fps_received"] = (frames.frames - framesBefore) / secs;
        state.counters["width"] = frames.width.load();
        state.counters["height"] = frames.height.load();
    }
    vantery::test::reportPercentilesAs(state, "process_cpu", process, "pct");
    vantery::test::reportPercentilesAs(state, "encoder_cpu", encoder, "pct");
    state.counters["load1"] = vantery::test::loadAverage();
    state.counters["cores"] = vantery::rtc::native::usableCores().value_or(0);
    pattern->stop();
}

}  // namespace

BENCHMARK(offerToConnected)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(statsWithPulledTracks)->Arg(1)->Arg(4)->Arg(8)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(publish720p)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // CPU figures are shares of one core. Pinned runs (taskset -c 0,1) are fine: the engine
    // tells the codecs the cores of the affinity mask, not the machine's.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engineA().reset();
    engineB().reset();
    return 0;
}
