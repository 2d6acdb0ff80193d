// Location stripping where people wait for it: a 50 MB JPEG with Exif GPS and XMP stripped in
// memory, and the patches of a 2 GiB MP4 (sparse, a 10 MB moov after the media) worked out
// from disk reading only its head and metadata boxes.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <algorithm>

#include "tests/support/bench_percentiles.h"
#include "vantery/features/files/data/video/video_file_location_io.h"
#include "vantery/features/files/domain/photo_location/photo_location.h"
#include "vantery/features/files/tests/location_test_support.h"
#include "tests/support/test_paths.h"

namespace {

using namespace vantery::files;
using namespace vantery::files::test;

double percentile(const std::vector<double> &values, double p) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5))];
}

// The header segments of a real exiftool-written JPEG (Exif with GPS, XMP, IPTC) in front of
// 50 MB of entropy-coded data with its FF bytes stuffed.
QByteArray bigJpeg() {
    const QByteArray small = readAll(vantery::test::besideTest(VANTERY_TEST_DATA_DIR "/photo_location/jpeg.jpg"));
    const qsizetype scan = small.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype scanData = scan + 2 + ((uchar(small[scan + 2]) << 8) | uchar(small[scan + 3]));
    QByteArray data;
    data.reserve(52'000'000);
    QRandomGenerator random(42);
    while (data.size() < 50'000'000) {
        const char c = char(random.bounded(256));
        data += c;
        if (uchar(c) == 0xFF) {
            data += char(0);
        }
    }
    return small.left(scanData) + data + QByteArray("\xFF\xD9", 2);
}

void BM_StripJpeg50MB(benchmark::State &state) {
    const QByteArray jpeg = bigJpeg();
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const QByteArray out = stripLocation(jpeg);
        if (out.isSharedWith(jpeg) || out.size() != jpeg.size()) {
            state.SkipWithError("nothing was stripped");
        }
        benchmark::DoNotOptimize(out.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * jpeg.size());
}
BENCHMARK(BM_StripJpeg50MB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p50", [](const std::vector<double> &v) { return percentile(v, 0.50); })
    ->ComputeStatistics("p99", [](const std::vector<double> &v) { return percentile(v, 0.99); });

// ftyp, a 2 GiB mdat left sparse, then a 10 MB moov with a track and a location in user data.
QString bigMovie(const QTemporaryDir &dir) {
    const QString path = dir.filePath(QStringLiteral("big.mp4"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const qint64 media = qint64(2) << 30;
    f.write(box("ftyp", QByteArray("isom") + be32(0x200) + "isommp41"));
    f.write(be32(1) + "mdat" + be32(uint32_t(media >> 32)) + be32(uint32_t(media & 0xFFFFFFFF)));
    f.seek(f.pos() + media - 16);
    const QByteArray tables = box("stbl", QByteArray(10'000'000, char(3)));
    const QByteArray trak = box("trak", box("tkhd", QByteArray(84, 0)) + box("mdia", box("minf", tables)));
    const QByteArray xyz = box("\xA9xyz", be16(17) + be16(0x15C7) + "+48.8584+002.2945/");
    f.write(box("moov", box("mvhd", QByteArray(100, 0)) + trak + box("udta", xyz)));
    return path;
}

void BM_PatchesOf2GiBMovie(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = bigMovie(dir);
    qint64 read = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        VideoLocationFile file(path, VideoLocationFile::Access::read);
        if (file.workOutPatches().size() != 1) {
            state.SkipWithError("no patch");
        }
        read = file.bytesRead();
    }
    state.counters["bytes_read"] = double(read);
    state.counters["file_bytes"] = double(QFile(path).size());
}
BENCHMARK(BM_PatchesOf2GiBMovie)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p50", [](const std::vector<double> &v) { return percentile(v, 0.50); })
    ->ComputeStatistics("p99", [](const std::vector<double> &v) { return percentile(v, 0.99); });

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
