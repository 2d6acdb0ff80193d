// Wall time of compressing a 60 s 1080p clip (30 fps, H.264 at 8 Mbit/s with AAC sound, and a
// 10-bit HDR HEVC one) to the upload form, on four cores: the process is pinned to the first
// four it may use before FFmpeg and x264 count them. Fixtures are made with the ffmpeg program.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <cstdio>

#include "packages/video_tools/ffmpeg_native.h"
#include "packages/video_tools/video_compression.h"
#include "packages/video_tools/video_tools_platform.h"
#include "tests/support/bench_percentiles.h"

using namespace vantery::video_tools;

namespace {

// Set in main before the benchmarks run and deleted after them. Deleting it removes the folder
// with the clips.
QTemporaryDir *fixtures = nullptr;

// Waits up to 900 s for one clip. Gives false when the program cannot be started, runs out of time
// or ends with a non-zero code.
bool makeFixture(const QStringList &arguments) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    return ffmpeg.waitForFinished(900'000) && ffmpeg.exitCode() == 0;
}

// Takes the lowest-numbered CPUs of the allowed set: from 2, 3, 6, 7 and 8 it keeps 2, 3, 6 and 7.
// With fewer than four allowed it keeps them all. Pid 0 means the calling thread, and threads
// started later inherit its mask, so this must run before any encoder thread exists.
void pinToFourCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t four;
    CPU_ZERO(&four);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &four);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof four, &four);
    std::printf("pinned to %d cores\n", taken);
}

// Runs one compression to its end on a platform of its own, turning a local event loop while the
// coroutine waits.
CompressedVideo compressOnce(const QString &input, const QString &folder) {
    auto platform = std::make_shared<VideoToolsPlatform>(std::make_shared<FfmpegVideoNative>());
    auto compression = compressVideo(platform, VideoFile{input}, VideoCompressOptions{}, [folder] { return folder; });
    std::optional<CompressedVideo> result;
    QString error;
    QEventLoop loop;
    // The references point at locals of compressOnce, which stays in the loop below until the
    // coroutine has written its result or error.
    auto waiting = [](std::shared_ptr<VideoCompression> c, std::optional<CompressedVideo> &out, QString &failed,
                      QEventLoop &l) -> QCoro::Task<void> {
        try {
            out = co_await std::move(c->done());
        } catch (const std::exception &e) {
            failed = QString::fromUtf8(e.what());
        }
        l.quit();
    };
    auto task = waiting(compression, result, error, loop);
    // The coroutine may have finished before the loop starts. Its quit() would then have had no
    // effect, and exec() would wait without end.
    if (!result && error.isEmpty()) loop.exec();
    if (!result) {
        std::fprintf(stderr, "compression failed: %s\n", qPrintable(error));
        // Ends the whole run, so that a failed compression is not reported as a time.
        std::abort();
    }
    return *result;
}

void compress60s(benchmark::State &state, const char *name) {
    const QString input = fixtures->filePath(QString::fromLatin1(name));
    QTemporaryDir out;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const CompressedVideo video = compressOnce(input, out.path());
        // In millions of bytes: 12,500,000 bytes show as 12.5.
        state.counters["out_MB"] = double(video.sizeBytes) / 1e6;
        state.counters["width"] = video.width;
        QFile::remove(video.path);
    }
}

}  // namespace

// One iteration is one whole clip. Real time is asked for because CPU time covers the main thread
// by default and would miss work on other threads.
BENCHMARK_CAPTURE(compress60s, sdr_h264_1080p, "sdr1080.mp4")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(compress60s, hdr_hevc_1080p, "hdr1080.mp4")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    fixtures = new QTemporaryDir;
    const QString d = fixtures->path();
    std::printf("making 60 s fixtures with ffmpeg...\n");
    if (!makeFixture({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000", "-t", "60", "-c:v", "libx264", "-preset", "ultrafast",
                      "-b:v", "8M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", d + "/sdr1080.mp4"}) ||
        !makeFixture({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "60", "-c:v", "libx265", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
                      "-colorspace", "bt2020nc", "-x265-params",
                      "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc", "-tag:v", "hvc1",
                      d + "/hdr1080.mp4"})) {
        std::fprintf(stderr, "ffmpeg could not make the fixtures\n");
        return 1;
    }
    // Comes after the fixtures: the ffmpeg processes would inherit the mask and be held to four
    // cores too.
    pinToFourCores();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete fixtures;
    return 0;
}
