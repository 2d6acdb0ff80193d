// Speed of the media engine's hot paths. The capture and render cases need an X display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" taskset -c 0,1 env QT_QPA_PLATFORM=xcb calls_media_benchmark

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <sys/resource.h>

#include "packages/rtc_engine/native/cpu_cores.h"
#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "vantery/features/calls/media/call_stats_reader.h"
#include "vantery/features/calls/media/connection_quality.h"
#include "vantery/features/calls/media/engine_media_backend.h"
#include "vantery/features/calls/media/video_renderer.h"
#include "tests/support/load_average.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::rtc;
using namespace vantery::rtc::testing;

namespace {

// Takes the fields by value and adds the three that every report carries; a field of the same name
// in v would be overwritten.
QJsonObject r(const QString &id, const char *type, double ts, QJsonObject v) {
    v.insert(QStringLiteral("id"), id);
    v.insert(QStringLiteral("type"), QLatin1String(type));
    v.insert(QStringLiteral("timestamp"), ts);
    return v;
}

// The reports of one room's session: the pair, a published camera (3 layers) and microphone,
// and an audio and a video stream from each of n participants.
QJsonArray roomReports(int n, double t) {
    // The reports refer to each other by id: the transport names the pair, the pair its two
    // candidates, and each camera layer its codec and its remote report. That makes 12 reports
    // plus two per participant, so 28 for n = 8. The byte counters are multiples of t, so they
    // grow evenly: with steps of 2e6, a layer's 0.1 adds 200000 bytes per step, which is 800
    // kbit/s over two seconds.
    QJsonArray a;
    a.append(r(QStringLiteral("T"), "transport", t, {{QStringLiteral("selectedCandidatePairId"), QStringLiteral("CP")}}));
    a.append(r(QStringLiteral("CP"), "candidate-pair", t, {{QStringLiteral("currentRoundTripTime"), 0.05},
                                                            {QStringLiteral("availableOutgoingBitrate"), 2.0e6},
                                                            {QStringLiteral("localCandidateId"), QStringLiteral("L")},
                                                            {QStringLiteral("remoteCandidateId"), QStringLiteral("R")}}));
    a.append(r(QStringLiteral("L"), "local-candidate", t, {{QStringLiteral("candidateType"), QStringLiteral("host")}}));
    a.append(r(QStringLiteral("R"), "remote-candidate", t, {{QStringLiteral("candidateType"), QStringLiteral("srflx")}}));
    a.append(r(QStringLiteral("C1"), "codec", t, {{QStringLiteral("mimeType"), QStringLiteral("video/VP8")}}));
    for (const char *rid : {"a", "b", "c"}) {
        a.append(r(QStringLiteral("O") + QLatin1String(rid), "outbound-rtp", t,
                   {{QStringLiteral("kind"), QStringLiteral("video")}, {QStringLiteral("mid"), QStringLiteral("0")},
                    {QStringLiteral("rid"), QLatin1String(rid)}, {QStringLiteral("bytesSent"), t * 0.1},
                    {QStringLiteral("codecId"), QStringLiteral("C1")}, {QStringLiteral("remoteId"), QStringLiteral("RI") + QLatin1String(rid)}}));
        a.append(r(QStringLiteral("RI") + QLatin1String(rid), "remote-inbound-rtp", t,
                   {{QStringLiteral("roundTripTime"), 0.05}, {QStringLiteral("fractionLost"), 0.0}}));
    }
    a.append(r(QStringLiteral("OA"), "outbound-rtp", t, {{QStringLiteral("kind"), QStringLiteral("audio")}, {QStringLiteral("mid"), QStringLiteral("1")},
                                                          {QStringLiteral("bytesSent"), t * 0.01}}));
    for (int i = 0; i < n; ++i) {
        for (const char *kind : {"audio", "video"}) {
            // The mid, such as "0audio", must be spelled as in the track references of
            // BM_StatsToQuality, since it is the value the two have in common.
            a.append(r(QStringLiteral("I%1%2").arg(i).arg(QLatin1String(kind)), "inbound-rtp", t,
                       {{QStringLiteral("kind"), QLatin1String(kind)}, {QStringLiteral("mid"), QStringLiteral("%1%2").arg(i).arg(QLatin1String(kind))},
                        {QStringLiteral("bytesReceived"), t * 0.05}, {QStringLiteral("packetsReceived"), t * 0.0001},
                        {QStringLiteral("packetsLost"), 1.0}, {QStringLiteral("jitter"), 0.004},
                        {QStringLiteral("totalFreezesDuration"), 0.0}, {QStringLiteral("codecId"), QStringLiteral("C1")}}));
        }
    }
    return a;
}

// User and system time of all threads of the process, so the engine's threads count too. Only the
// difference of two calls is of use, and it can exceed the time passed: two busy threads use 2 s
// of it per second.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Measures one round of statistics for a room: reading the reports, then rating the local side and
// each participant. The argument is the number of participants.
void BM_StatsToQuality(benchmark::State &state) {
    const int n = int(state.range(0));
    Micros now{0};
    // The reader asks for the time through this lambda, so moving now is all it takes to let two
    // seconds pass.
    CallStatsReader reader([&] { return now; });
    QList<LocalTrackRef> local{{TrackKind::video, QStringLiteral("0"), TrackSource::camera, std::nullopt, QStringLiteral("camera")},
                               {TrackKind::audio, QStringLiteral("1"), TrackSource::microphone, std::nullopt, QStringLiteral("mic")}};
    QList<RemoteTrackRef> remote;
    for (int i = 0; i < n; ++i) {
        for (const char *kind : {"audio", "video"}) {
            remote.append({QStringLiteral("p%1/%2").arg(i).arg(QLatin1String(kind)),
                           QLatin1String(kind) == QLatin1String("audio") ? TrackKind::audio : TrackKind::video,
                           QStringLiteral("%1%2").arg(i).arg(QLatin1String(kind)), QStringLiteral("p%1").arg(i), std::nullopt,
                           TrackSource::camera, std::nullopt, QLatin1String(kind)});
        }
    }
    QMap<QString, RemoteTrackStats> previous;
    QualityTracker localTracker;
    QList<QualityTracker> trackers(n);
    int step = 0;
    for (auto _ : state) {
        // Building the JSON is the benchmark's own work and stays out of the time measured.
        state.PauseTiming();
        // The clock and the reports' timestamps move by the same 2 s, so each reading covers an
        // equal interval.
        now += Micros(2000000);
        const QJsonArray reports = roomReports(n, double(++step) * 2e6);
        state.ResumeTiming();
        const RoomStats stats = reader.read(reports, local, remote);
        localTracker.add(rateQuality(localQualitySample(stats)), Micros(2000000));
        // Goes through all remote tracks once per participant, so the work grows with the square
        // of n: 8 participants with 2 tracks each make 128 comparisons. This is part of the time
        // measured.
        for (int i = 0; i < n; ++i) {
            QList<RemoteTrackStats> mine;
            for (const RemoteTrackStats &t : stats.remote)
                if (t.participantId == QStringLiteral("p%1").arg(i)) mine.append(t);
            trackers[i].add(rateQuality(remoteQualitySample(mine, previous, stats.interval)), Micros(2000000));
        }
        // Only after all participants are rated, as the samples compare the new reading with the
        // one before; set earlier, a reading would be compared with itself.
        previous = stats.remote;
        benchmark::DoNotOptimize(localTracker.quality());
    }
}
BENCHMARK(BM_StatsToQuality)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// Runs the event loop for a while without spinning, so process CPU time is the work's own.
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits for a condition in short sleeps of the event loop (a spinning wait would starve the
// engine's threads on a two-core run).
bool waitUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    // The condition is checked before the time, so one that already holds returns at once and one
    // met during the last sleep still counts. The wait can overrun ms by about one sleep of 20 ms.
    while (!done()) {
        if (t.elapsed() > ms) return false;
        pump(20);
    }
    return true;
}

std::unique_ptr<Engine> makeEngine() {
    EngineOptions o;
    o.audio = EngineOptions::Audio::Synthetic;
    o.loopbackOnly = true;
    // Needs the application object to exist, which main() sees to by creating it before it runs
    // any benchmark.
    o.context = QCoreApplication::instance();
    return createEngine(o);
}

// A 720p remote track at 30 fps drawn by a video surface: frames received, drawn and dropped.
// Two engines, as two apps would be: one engine's two connections on loopback carry no video.
void BM_Render720pRemoteTrack(benchmark::State &state) {
    // Declared before the pair, so on the early returns too the connections are destroyed before
    // their engines.
    std::unique_ptr<Engine> sender = makeEngine(), receiver = makeEngine();
    auto pair = std::make_unique<Pair>(*sender, *receiver);
    MediaTrackPtr pattern = sender->createTestPatternTrack(1280, 720, 30);
    get(pair->a->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, pattern));
    QElapsedTimer connecting;
    connecting.start();
    negotiate(*pair->a, *pair->b);
    // Both are needed: a connection may stand before its track is announced, and first() below
    // requires a list that is not empty.
    if (!waitUntil([&] { return pair->connected() && !pair->bTracks.isEmpty(); }, 60000)) {
        state.SkipWithError("did not connect");
        return;
    }
    auto stream = std::make_shared<MediaStream>();
    stream->tracks.append(pair->bTracks.first().track);
    const double connectMs = double(connecting.elapsed());
    VideoSurface surface;
    surface.resize(1280, 720);
    surface.show();
    surface.setStream(stream);
    // Past the bandwidth ramp's start; the size drawn is reported, as the encoder may scale down.
    if (!waitUntil([&] { return surface.framesReceived() > 30; }, 60000)) {
        std::printf("render 720p: %llu frames in 60 s, last %dx%d\n", (unsigned long long)surface.framesReceived(),
                    surface.currentFrame().width(), surface.currentFrame().height());
        state.SkipWithError("no frames arrived");
        surface.setStream(nullptr);
        return;
    }
    for (auto _ : state) {
        // The surface counts from its beginning, so the window's own share is the difference from
        // these values.
        const quint64 received = surface.framesReceived(), painted = surface.framesPainted(), dropped = surface.framesDropped();
        const double cpuStart = cpuSeconds();
        QElapsedTimer t;
        t.start();
        pump(5000);
        // The time really passed and not the 5 s asked for, as the timer can fire late on a busy
        // machine.
        const double seconds = t.elapsed() / 1000.0;
        const double got = double(surface.framesReceived() - received);
        state.counters["received_fps"] = got / seconds;
        state.counters["drawn_fps"] = double(surface.framesPainted() - painted) / seconds;
        // Without a frame received there is nothing to divide by, so the share is 0. With 150
        // received and 3 dropped it is 2 %.
        state.counters["dropped_pct"] = got > 0 ? 100.0 * double(surface.framesDropped() - dropped) / got : 0;
        // Covers the sender as well as the receiver, since both engines run in this process. 2.5 s
        // of CPU time in 5 s gives 50, and more than one busy core goes above 100.
        state.counters["process_cpu_pct_of_core"] = 100.0 * (cpuSeconds() - cpuStart) / seconds;
        state.counters["width"] = surface.currentFrame().width();
        state.counters["height"] = surface.currentFrame().height();
        // 0 means the number of cores could not be found out.
        state.counters["cores"] = vantery::rtc::native::usableCores().value_or(0);
        state.counters["load1"] = vantery::test::loadAverage();
        state.counters["connect_ms"] = connectMs;
        // Printed at once too: closing the connections can take long on a starved two-core run.
        std::printf("render 720p: received %.1f fps, drawn %.1f fps, dropped %.1f %%, cpu %.0f %% of a core, %.0f cores, load %.1f\n",
                    double(state.counters["received_fps"]), double(state.counters["drawn_fps"]), double(state.counters["dropped_pct"]),
                    double(state.counters["process_cpu_pct_of_core"]), double(state.counters["cores"]), double(state.counters["load1"]));
        std::fflush(stdout);
    }
    // The surface lets go of the stream first, then the source stops, and only then are the
    // connections closed.
    surface.setStream(nullptr);
    pattern->stop();
    pair.reset();
}
// One iteration, because the body is a fixed window of 5 s. The time reported is just that window;
// the results are in the counters, which a further iteration would overwrite.
BENCHMARK(BM_Render720pRemoteTrack)->Iterations(1)->Unit(benchmark::kMillisecond);

// A window that changes about 30 times a second, twice the capture rate, so that a capture at 15
// fps keeps finding new content.
class Animated : public QWidget {
public:
    Animated() {
        resize(1280, 720);
        auto *t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this] { ++_tick; update(); });
        t->start(33);
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // The whole area changes with each tick: red goes up by 7 and wraps, from 252 at tick 36
        // to 3 at tick 37, and a colour returns only after 256 ticks.
        p.fillRect(rect(), QColor((_tick * 7) % 256, 90, 160));
        p.drawText(rect(), Qt::AlignCenter, QString::number(_tick));
    }
    int _tick = 0;
};

// CPU of capturing a changing 1280×720 window at 15 fps (capture and conversion, no encoding).
void BM_ScreenCapture15fps(benchmark::State &state) {
    if (qgetenv("DISPLAY").isEmpty()) {
        state.SkipWithError("needs an X display");
        return;
    }
    std::unique_ptr<Engine> engine = makeEngine();
    Animated window;
    window.setWindowTitle(QStringLiteral("Capture benchmark"));
    window.show();
    // Gives the window time to appear on the display before the sources are listed.
    pump(500);
    QList<DisplaySource> windows = get(engine->displaySources(true));
    // Used if no listed window has the title: the window's own id then serves as the source.
    DisplaySource source{QString::number(window.winId()), QString(), true};
    for (const DisplaySource &d : windows)
        if (d.name == QStringLiteral("Capture benchmark")) source = d;
    // The window's painting costs CPU time too. It is measured here without a capture and taken
    // off the result later.
    const double idleStart = cpuSeconds();
    pump(3000);
    const double idle = (cpuSeconds() - idleStart) / 3.0;
    MediaTrackPtr track = get(engine->getDisplayMedia(source, 15));
    // Atomic, because the sink may be called on a thread of the engine while this one reads the
    // count.
    std::atomic<int> frames{0};
    const int token = track->addVideoSink([&](const VideoFrameView &) { ++frames; });
    pump(1000);
    for (auto _ : state) {
        const int before = frames;
        const double cpuStart = cpuSeconds();
        pump(5000);
        state.counters["fps"] = (frames - before) / 5.0;
        // Both parts are CPU seconds per second. With 1.5 s used in the 5 s window and an idle
        // share of 0.05, this is 100 × (0.3 − 0.05) = 25 %.
        state.counters["cpu_pct_of_core"] = 100.0 * ((cpuSeconds() - cpuStart) / 5.0 - idle);
        state.counters["idle_cpu_pct"] = 100.0 * idle;
    }
    // The sink refers to the local frame counter, so it has to be removed before this function
    // ends.
    track->removeSink(token);
    track->stop();
}
BENCHMARK(BM_ScreenCapture15fps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // Comes first: the widgets, the event loops and the engines' context depend on it. It also
    // takes Qt's own arguments out of argv before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
