/*
 * Checks how a picked video gets its size, duration, thumbnail and blurhash, and how it is marked
 * for compression. A scripted native side stands behind the real VideoTools, so the test decides
 * when the probe answers and what the poster holds, while the inspector runs its normal path. The
 * inspector asks for probe and poster separately, and each result must survive the failure of the
 * other. Generated JPEGs feed both the poster tests and the scripted side.
 */
#include "vantery/features/files/data/video_inspector.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <random>

#include "packages/video_tools/video_compression.h"
#include "packages/video_tools/video_tools_platform.h"
#include "vantery/features/files/domain/file_models.h"
#include "tests/support/task_helpers.h"

using namespace vantery;
using namespace vantery::files;

namespace {

// A noisy picture, so that its JPEG is large.
QByteArray jpegOf(int width, int height, int quality) {
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed repeats the same noise on every run, which keeps the size checks in the tests
    // steady. Only red is random; green and blue are smooth ramps.
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 stores each pixel in 32 bits, the layout of QRgb, which is what makes this
        // cast valid.
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) row[x] = qRgb(int(random() % 256), (x * 255) / width, (y * 255) / height);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// Answers posters at once and probes only after 300 ms (or at once, when `probes`).
class ScriptedNative final : public video_tools::VideoToolsNative {
public:
    bool probes = false;
    QByteArray poster = jpegOf(320, 180, 80);
    QStringList calls;
    int probesEnded = 0;
    QCoro::Task<QVariant> invoke(QString method, QVariantMap) override {
        // Recorded before the first wait, so a call shows up here even if its answer comes too
        // late for the inspector.
        calls << method;
        if (method == QLatin1String("probe")) {
            // Far longer than the 50 ms the inspector is given in the test below, so the probe
            // counts as unanswered.
            if (!probes) co_await QCoro::sleepFor(std::chrono::milliseconds(300));
            // Counted after the wait, which lets the test tell when a late probe has stopped using
            // this object.
            ++probesEnded;
            co_return QVariant(QVariantMap{{QStringLiteral("width"), 1920}, {QStringLiteral("height"), 1080},
                                           {QStringLiteral("durationMs"), 4200}});
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return QVariant(poster);
    }
    void setIncomingHandler(IncomingHandler) override {}
};

}  // namespace

TEST(PosterOf, LargeFramesAreReencodedSmallOnesKept) {
    const QByteArray big = jpegOf(1920, 1080, 92);
    // Makes sure the input is well above the 65,536 bytes allowed for a thumbnail; otherwise the
    // re-encoding would go untested.
    ASSERT_GT(big.size(), 150'000);
    const std::optional<VideoPoster> fromBig = posterOf(big);
    ASSERT_TRUE(fromBig);
    // 1920x1080 divided by 6 gives 320x180, so the proportions hold.
    EXPECT_EQ(fromBig->thumbnail.width, 320);
    EXPECT_EQ(fromBig->thumbnail.height, 180);
    EXPECT_LE(fromBig->thumbnail.bytes.size(), 65'536);
    EXPECT_TRUE(fromBig->thumbnail.isValid());
    EXPECT_TRUE(fromBig->blurhash);

    const QByteArray small = jpegOf(200, 200, 90);
    ASSERT_LT(small.size(), 65'536);
    const std::optional<VideoPoster> fromSmall = posterOf(small);
    ASSERT_TRUE(fromSmall);
    // Byte equality shows that a small enough poster is passed through, not decoded and encoded
    // again.
    EXPECT_EQ(fromSmall->thumbnail.bytes, small);
    EXPECT_EQ(fromSmall->thumbnail.width, 200);

    EXPECT_FALSE(posterOf(QByteArray("not a picture")));
}

TEST(PlatformVideoInspector, FactsFromProbeAndPosterEachOnTheirOwn) {
    QTemporaryDir dir;
    auto native = std::make_shared<ScriptedNative>();
    // The lambda holds a reference to the directory, which is declared first and therefore
    // outlives the tools.
    auto tools = std::make_shared<const video_tools::VideoTools>(std::make_shared<video_tools::VideoToolsPlatform>(native),
                                                                 [&dir] { return dir.path(); });
    PlatformVideoInspector inspector(tools, std::chrono::milliseconds(50));

    // A picture: nothing asked of the native side.
    PickedFile photo{QStringLiteral("a.jpg"), QByteArray("jpeg"), std::nullopt, 0, false, QStringLiteral("image/jpeg"), false};
    EXPECT_TRUE(test::await(inspector.inspect(photo)).isEmpty());
    EXPECT_TRUE(native->calls.isEmpty());

    // The probe never answers: the poster still gives the size and the blurhash.
    PickedFile held{QStringLiteral("v.mp4"), QByteArray("\0\0\0\x08mdat", 8), std::nullopt, 0, false,
                    QStringLiteral("video/mp4"), false};
    // This file has bytes but no path, so a temporary copy is made for the native side. The
    // duration can come only from the probe and stays unset, while 320x180 is the size of the
    // poster.
    const VideoFacts slow = test::await(inspector.inspect(held));
    EXPECT_FALSE(slow.durationMs);
    ASSERT_TRUE(slow.image);
    EXPECT_EQ(slow.image->width, 320);
    EXPECT_EQ(slow.image->height, 180);
    EXPECT_TRUE(slow.image->blurhash);
    ASSERT_TRUE(slow.thumbnail);
    EXPECT_EQ(slow.thumbnail->bytes, native->poster);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty()) << "the temporary copy is gone";

    // Both answer: the size is the video's; an unreadable poster leaves only the thumbnail out.
    native->probes = true;
    native->poster = QByteArray("garbage");
    // Nothing is written at this path; the scripted side ignores its arguments and answers anyway.
    PickedFile onDisk{QStringLiteral("v.mov"), {}, dir.filePath(QStringLiteral("v.mov")), 10, false,
                      QStringLiteral("video/quicktime"), false};
    const VideoFacts facts = test::await(inspector.inspect(onDisk));
    EXPECT_EQ(facts.durationMs, 4200);
    ASSERT_TRUE(facts.image);
    EXPECT_EQ(facts.image->width, 1920);
    EXPECT_FALSE(facts.image->blurhash);
    EXPECT_FALSE(facts.thumbnail);

    // Neither path nor bytes: empty.
    PickedFile empty{QStringLiteral("v.mp4"), {}, std::nullopt, 0, false, QStringLiteral("video/mp4"), false};
    EXPECT_TRUE(test::await(inspector.inspect(empty)).isEmpty());
    // The late probe ends before the test does.
    EXPECT_TRUE(test::processUntil([&] { return native->probesEnded == 2; }));
}

TEST(WithCompression, OnlyVideosAreMarked) {
    const PickedFile onDisk{QStringLiteral("v.mp4"), QByteArray("stale"), QStringLiteral("/tmp/v.mp4"), 99, true,
                            QStringLiteral("video/mp4"), false};
    // With a path the file on disk is the source, so the bytes held beside it are dropped, while
    // size and movable stay as they were.
    const PickedFile marked = withCompression(onDisk, true);
    EXPECT_TRUE(marked.compress);
    EXPECT_TRUE(marked.bytes.isEmpty());
    EXPECT_EQ(marked.path, onDisk.path);
    EXPECT_EQ(marked.size, 99);
    EXPECT_TRUE(marked.movable);
    const PickedFile inMemory{QStringLiteral("v.mp4"), QByteArray("bytes"), std::nullopt, 5, true,
                              QStringLiteral("video/mp4"), false};
    // Without a path the bytes are the sole source and must stay; the size is reset to 0 and
    // movable is cleared.
    const PickedFile held = withCompression(inMemory, true);
    EXPECT_TRUE(held.compress);
    EXPECT_EQ(held.bytes, QByteArray("bytes"));
    EXPECT_EQ(held.size, 0);
    EXPECT_FALSE(held.movable);
    const PickedFile pdf{QStringLiteral("a.pdf"), QByteArray("%PDF"), std::nullopt, 4, false,
                         QStringLiteral("application/pdf"), false};
    EXPECT_FALSE(withCompression(pdf, true).compress);
}
