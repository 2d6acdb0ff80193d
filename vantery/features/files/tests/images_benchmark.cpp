// The picture paths of a photo send: the JPEG writer over a varied photo set, the thumbnail's
// search through its qualities, the blurhash codec and the scaled decodes. Memory is counted
// by the allocator: the peak of live bytes during a run beyond what was live before it.

#include <benchmark/benchmark.h>

#include <QtCore/QBuffer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <atomic>
#include <cstdlib>
#include <new>

#include "vantery/features/files/data/jpeg_encoder.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/tests/photo_set.h"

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

const PhotoKind kKinds[] = {PhotoKind::camera, PhotoKind::noise, PhotoKind::gradient, PhotoKind::screenshot};

void BM_StreamEncode2560x1920(benchmark::State &state) {
    const PhotoKind kind = kKinds[state.range(0)];
    const QByteArray rgba = rgbaOf(makePhoto(kind, 2560, 1920));
    long long beyond = 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const long long base = startPeak();
        QByteArray jpeg = vantery::files::encodeJpeg(rgba, 2560, 1920);
        beyond = gPeak.load() - base;
        bytes = jpeg.size();
        benchmark::DoNotOptimize(jpeg);
    }
    state.SetLabel(vantery::files::fixtures::photoKindName(kind));
    state.counters["jpeg_bytes"] = double(bytes);
    // Heap of the encoder beyond the input and the output buffer (which is QByteArray memory).
    state.counters["work_bytes"] = double(beyond);
}
BENCHMARK(BM_StreamEncode2560x1920)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ThumbnailSevenQualities320(benchmark::State &state) {
    const PhotoKind kind = kKinds[state.range(0)];
    const QByteArray rgba = rgbaOf(makePhoto(kind, 320, 320));
    for (auto _ : state) {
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
    for (auto _ : state) {
        QString hash = vantery::files::encodeBlurhash(rgba, 32, 24);
        benchmark::DoNotOptimize(hash);
    }
}
BENCHMARK(BM_BlurhashEncode32x24)->Unit(benchmark::kMicrosecond);

void BM_BlurhashDecode(benchmark::State &state) {
    const QString hash = vantery::files::encodeBlurhash(rgbaOf(makePhoto(PhotoKind::camera, 32, 24)), 32, 24);
    for (auto _ : state) {
        QByteArray pixels = vantery::files::decodeBlurhash(hash);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_BlurhashDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
