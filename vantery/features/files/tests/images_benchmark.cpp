// The picture paths of a photo send: the JPEG writer over a varied photo set, the thumbnail's
// search through its qualities, the blurhash codec and the scaled decodes. Memory is counted
// by the allocator: the peak of live bytes during a run beyond what was live before it.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/support/bench_percentiles.h"
#include "vantery/features/files/data/jpeg_encoder.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/presentation/image_tools.h"
#include "vantery/features/files/tests/image_fixture.h"
#include "vantery/features/files/tests/photo_set_fixture.h"

namespace {

std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

void *counted(std::size_t size) {
    void *p = std::malloc(size + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t *>(p) = size;
    const long long live = gLive += (long long)size;
    long long peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char *>(p) + 16;
}

void release(void *p) {
    if (!p) return;
    void *base = static_cast<char *>(p) - 16;
    gLive -= (long long)*static_cast<std::size_t *>(base);
    std::free(base);
}

// Starts a measurement: the peak from here on, over what is live now.
long long startPeak() {
    const long long live = gLive.load();
    gPeak = live;
    return live;
}

}  // namespace

void *operator new(std::size_t size) { return counted(size); }
void *operator new[](std::size_t size) { return counted(size); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }

// QByteArray and QImage allocate through malloc, not operator new; count their buffers by hand
// where a run makes them (the output of the encoders).

namespace {

using vantery::files::fixtures::makePhoto;
using vantery::files::fixtures::PhotoKind;
using vantery::files::fixtures::rgbaOf;

// Peak signal-to-noise ratio of the JPEG as Qt's reader decodes it, over R, G and B.
double psnrOf(const QByteArray &rgba, const QByteArray &jpeg) {
    const QByteArray out = rgbaOf(QImage::fromData(jpeg, "JPEG"));
    if (out.size() != rgba.size()) return 0;
    double sum = 0;
    for (qsizetype i = 0; i < rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double e = double(uchar(rgba[i])) - double(uchar(out[i]));
        sum += e * e;
    }
    const double mse = sum / (double(rgba.size()) * 0.75);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

const PhotoKind kKinds[] = {PhotoKind::camera, PhotoKind::noise, PhotoKind::gradient, PhotoKind::screenshot};

void BM_StreamEncode2560x1920(benchmark::State &state) {
    const PhotoKind kind = kKinds[state.range(0)];
    const QByteArray rgba = rgbaOf(makePhoto(kind, 2560, 1920));
    long long beyond = 0;
    qsizetype bytes = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const long long base = startPeak();
        QByteArray jpeg = vantery::files::encodeJpeg(rgba, 2560, 1920);
        beyond = gPeak.load() - base;
        bytes = jpeg.size();
        benchmark::DoNotOptimize(jpeg);
    }
    state.SetLabel(vantery::files::fixtures::photoKindName(kind));
    state.counters["jpeg_bytes"] = double(bytes);
    state.counters["psnr_db"] = psnrOf(rgba, vantery::files::encodeJpeg(rgba, 2560, 1920));
    // Heap of the encoder beyond the input and the output buffer (which is QByteArray memory).
    state.counters["work_bytes"] = double(beyond);
}
BENCHMARK(BM_StreamEncode2560x1920)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ThumbnailSevenQualities320(benchmark::State &state) {
    const PhotoKind kind = kKinds[state.range(0)];
    const QByteArray rgba = rgbaOf(makePhoto(kind, 320, 320));
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const vantery::files::JpegCoefficients coefficients(rgba, 320, 320);
        for (int quality = 80; quality >= 20; quality -= 10) {
            QByteArray jpeg = coefficients.encode(quality);
            benchmark::DoNotOptimize(jpeg);
        }
    }
    state.SetLabel(vantery::files::fixtures::photoKindName(kind));
}
BENCHMARK(BM_ThumbnailSevenQualities320)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_BlurhashEncode32x24(benchmark::State &state) {
    const QByteArray rgba = rgbaOf(makePhoto(PhotoKind::camera, 32, 24));
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        QString hash = vantery::files::encodeBlurhash(rgba, 32, 24);
        benchmark::DoNotOptimize(hash);
    }
}
BENCHMARK(BM_BlurhashEncode32x24)->Unit(benchmark::kMicrosecond);

void BM_BlurhashDecode(benchmark::State &state) {
    const QString hash = vantery::files::encodeBlurhash(rgbaOf(makePhoto(PhotoKind::camera, 32, 24)), 32, 24);
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        QByteArray pixels = vantery::files::decodeBlurhash(hash);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_BlurhashDecode)->Unit(benchmark::kMicrosecond);

// Resident memory in kB from /proc/self/status ("VmRSS" or the peak "VmHWM").
long long residentKb(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Clears the peak so that VmHWM measures from here.
void resetResidentPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

const QByteArray &twelveMegapixelJpeg() {
    static const QByteArray bytes =
        vantery::files::fixtures::written(makePhoto(PhotoKind::camera, 4000, 3000), "jpg", 90);
    return bytes;
}

const QByteArray &twentyMegabytePng() {
    static const QByteArray bytes = [] {
        QImage noise = makePhoto(PhotoKind::noise, 2600, 2600).convertToFormat(QImage::Format_RGB888);
        return vantery::files::fixtures::written(noise, "png");
    }();
    return bytes;
}

void scaledDecode(benchmark::State &state, const QByteArray &bytes, int maxSide) {
    long long peakKb = 0;
    vantery::test::Laps laps(state);
    for (auto _ : state) {
        auto lap = laps.lap();
        const long long before = residentKb("VmRSS:");
        resetResidentPeak();
        std::optional<vantery::files::ScaledPixels> pixels = vantery::files::decodeScaled(bytes, maxSide);
        peakKb = std::max(peakKb, residentKb("VmHWM:") - before);
        if (!pixels) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(pixels);
    }
    state.counters["input_bytes"] = double(bytes.size());
    state.counters["resident_peak_kb"] = double(peakKb);
}

void BM_DecodeJpeg12MpTo32(benchmark::State &state) { scaledDecode(state, twelveMegapixelJpeg(), 32); }
void BM_DecodeJpeg12MpTo320(benchmark::State &state) { scaledDecode(state, twelveMegapixelJpeg(), 320); }
void BM_DecodeJpeg12MpTo2560(benchmark::State &state) { scaledDecode(state, twelveMegapixelJpeg(), 2560); }
void BM_DecodePng20MbTo320(benchmark::State &state) { scaledDecode(state, twentyMegabytePng(), 320); }
void BM_DecodePng20MbTo2560(benchmark::State &state) { scaledDecode(state, twentyMegabytePng(), 2560); }
BENCHMARK(BM_DecodeJpeg12MpTo32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg12MpTo320)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg12MpTo2560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng20MbTo320)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng20MbTo2560)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // Large blocks come from and go back to the system at once, so that the resident peak of a
    // run is its own and not memory an earlier run left in the allocator.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
