/*
 * Runs the downscaler and the thumbnail maker on generated images, awaiting each task to its end.
 * The downscaler is driven by a table whose fixtures are first checked for byte size, because a
 * case proves its rule only if the image falls on the intended side of the 1.5 MiB limit. Kept
 * files are recognised by pointer identity, new ones by name, type, decoded dimensions and reset
 * fields. Further tests cover input that exists only on disk, the provider, and the thumbnail
 * maker's accepted types and white background.
 */
#include "vantery/features/files/data/photo_downscale.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImageReader>

#include "tests/support/task_helpers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/files/data/thumbnail_maker.h"
#include "vantery/features/files/tests/image_fixture.h"

namespace vantery::files {
namespace {

using fixtures::makePhoto;
using fixtures::paddedJpeg;
using fixtures::PhotoKind;
using fixtures::written;

// Movable is set on purpose: the table test later expects it to be false on new files, which would
// prove nothing if the input were false too.
PickedFileRef picked(QString name, QByteArray bytes, QString type) {
    auto file = std::make_shared<PickedFile>();
    file->name = std::move(name);
    file->bytes = std::move(bytes);
    file->contentType = std::move(type);
    file->movable = true;
    return file;
}

// Undecodable bytes give a null image and so a size of 0 × 0, which fails the comparison instead
// of crashing.
QSize sizeOf(const QByteArray &bytes) { return QImage::fromData(bytes).size(); }

TEST(PhotoDownscaler, KeepsConvertsOrScalesByTypeSizeAndWeight) {
    const PlatformPhotoDownscaler downscaler;
    // A 4000 × 3000 JPEG far smaller than its re-encode.
    const QByteArray wide = written(makePhoto(PhotoKind::gradient, 4000, 3000), "jpg", 30);
    // Well below the weight limit, so only the width can be the reason this photo is rewritten.
    ASSERT_LT(wide.size(), 900'000);
    // 2000 × 1500 and heavy: the re-encode at 85 is smaller.
    const QByteArray heavy = written(makePhoto(PhotoKind::camera, 2000, 1500), "jpg", 100);
    ASSERT_GT(heavy.size(), 1'572'864);
    // 2000 × 1500, over 1.5 MiB, but coarse grain at a low quality: the re-encode is larger.
    const QByteArray grainy = written(makePhoto(PhotoKind::noise, 2000, 1500), "jpg", 70);
    ASSERT_GT(grainy.size(), 1'572'864);
    // Padding brings the file to the limit exactly, to test the boundary where a JPEG still counts
    // as light enough.
    const QByteArray exact = paddedJpeg(written(makePhoto(PhotoKind::camera, 2000, 1500), "jpg", 80), 1'572'864);
    ASSERT_EQ(exact.size(), 1'572'864);
    const QImage square = makePhoto(PhotoKind::gradient, 3000, 3000);
    const QByteArray noisePng = written(makePhoto(PhotoKind::noise, 2000, 2000), "png");
    // Far over the JPEG weight limit yet only 2000 px wide, which shows that weight does not count
    // for a PNG.
    ASSERT_GT(noisePng.size(), 10'000'000);
    const QImage small = makePhoto(PhotoKind::camera, 600, 400);

    struct Case {
        const char *what;
        PickedFileRef in;
        // When true, the output must be the input object itself, and the three expectations below
        // are not looked at.
        bool same;
        QString name;
        QString type;
        QSize size;
    };
    const QString jpeg = QStringLiteral("image/jpeg");
    // Expected sizes follow from the longer side: 4000 × 3000 is scaled by 0.64 to 2560 × 1920,
    // and the 3000 px square becomes 2560 × 2560. The 600 × 400 images keep their dimensions and
    // change only in format.
    const Case cases[] = {
        {"a wide JPEG, even when larger", picked("wide.jpeg", wide, jpeg), false, "wide.jpeg", jpeg, {2560, 1920}},
        {"a heavy JPEG that shrinks", picked("heavy.jpg", heavy, jpeg), false, "heavy.jpg", jpeg, {2000, 1500}},
        {"a heavy JPEG that would grow", picked("grain.jpg", grainy, jpeg), true, {}, {}, {}},
        {"a JPEG of exactly 1.5 MiB", picked("exact.jpg", exact, jpeg), true, {}, {}, {}},
        {"a small JPEG", picked("small.jpg", written(small, "jpg", 90), jpeg), true, {}, {}, {}},
        {"a wide PNG",
         picked("wide.png", written(square, "png"), "image/png"),
         false,
         "wide.png",
         "image/png",
         {2560, 2560}},
        {"a heavy PNG of 2000 px", picked("heavy.png", noisePng, "image/png"), true, {}, {}, {}},
        {"a BMP", picked("scan.bmp", written(small, "bmp"), "image/bmp"), false, "scan.jpg", jpeg, {600, 400}},
        {"a BMP named by its extension only",
         picked(".bmp", written(small, "bmp"), "image/bmp"),
         false,
         "photo.jpg",
         jpeg,
         {600, 400}},
        // Content types decide; the bytes here are any image Qt reads (a HEIC reader comes with intake).
        {"an unconverted HEIC",
         picked("IMG_0042.HEIC", written(small, "png"), "image/heic"),
         false,
         "IMG_0042.jpg",
         jpeg,
         {600, 400}},
        {"a GIF", picked("a.gif", fixtures::animatedGif(3000, 20, 0), "image/gif"), true, {}, {}, {}},
        {"a WebP", picked("a.webp", written(square, "webp", 80), "image/webp"), true, {}, {}, {}},
        {"a TIFF", picked("a.tiff", written(square, "tiff"), "image/tiff"), true, {}, {}, {}},
        {"a PDF", picked("a.pdf", QByteArray("%PDF-1.4\n"), "application/pdf"), true, {}, {}, {}},
        {"a broken JPEG", picked("broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 broken"), jpeg), true, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PickedFileRef out = test::await(downscaler.downscale(c.in));
        ASSERT_TRUE(out);
        if (c.same) {
            // Compares pointers, not content: an identical copy would fail, as callers rely on
            // getting the same object.
            EXPECT_EQ(out.get(), c.in.get());
            continue;
        }
        EXPECT_NE(out.get(), c.in.get());
        EXPECT_EQ(out->name, c.name);
        EXPECT_EQ(out->contentType, c.type);
        EXPECT_EQ(sizeOf(out->bytes), c.size);
        EXPECT_FALSE(out->path);
        // The size field stays 0 for an in-memory file, even though its bytes are filled.
        EXPECT_EQ(out->size, 0);
        EXPECT_FALSE(out->movable);
        EXPECT_FALSE(out->compress);
        if (c.type == jpeg) {
            // Our own writer at quality 85: its fixed header lengths are the mark.
            EXPECT_EQ(out->bytes.mid(2, 4), QByteArray("\xFF\xE0\x00\x10", 4));
        }
    }
}

TEST(PhotoDownscaler, ReadsAPathBackedPhotoFromItsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide.jpg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(written(makePhoto(PhotoKind::camera, 3000, 2000), "jpg", 80));
    // Closing flushes buffered data, so the size taken from the path below is the full one.
    f.close();
    auto file = std::make_shared<PickedFile>();
    file->name = QStringLiteral("wide.jpg");
    // The bytes stay empty, which is what sends the decoder to the path.
    file->path = path;
    file->size = QFileInfo(path).size();
    file->contentType = QStringLiteral("image/jpeg");
    const PickedFileRef out = test::await(PlatformPhotoDownscaler().downscale(file));
    ASSERT_NE(out.get(), file.get());
    // 2000 × 2560 / 3000 is 1706.67, rounded to 1707.
    EXPECT_EQ(sizeOf(out->bytes), QSize(2560, 1707));
    EXPECT_FALSE(out->path);
}

TEST(PhotoDownscaler, IsProvidedByTheContainer) {
    ProviderContainer container;
    const std::shared_ptr<const PhotoDownscaler> provided = container.read(photoDownscalerProvider);
    ASSERT_TRUE(provided);
    // The provider hands out the interface, so the cast is what confirms the concrete class behind
    // it.
    EXPECT_NE(dynamic_cast<const PlatformPhotoDownscaler *>(provided.get()), nullptr);
}

// Covers size, flattening and the accepted types in turn, all with one maker.
TEST(ThumbnailMaker, MakesSmallJpegsOfImagesOnly) {
    const PlatformThumbnailMaker maker;
    const auto file = [](QString type, QByteArray bytes) {
        PickedFile f;
        f.name = QStringLiteral("f");
        f.contentType = std::move(type);
        f.bytes = std::move(bytes);
        return f;
    };
    const QImage photo = makePhoto(PhotoKind::camera, 4000, 3000);
    const std::optional<ThumbnailUpload> thumb =
        test::await(maker.make(file(QStringLiteral("image/jpeg"), written(photo, "jpg", 80))));
    ASSERT_TRUE(thumb);
    EXPECT_TRUE(thumb->isValid());
    EXPECT_EQ(thumb->contentType, QStringLiteral("image/jpeg"));
    // The longer side becomes 320: 4000 × 3000 scaled by 0.08 is 320 × 240. The line below checks
    // that the encoded bytes agree with these reported numbers.
    EXPECT_EQ(QSize(thumb->width, thumb->height), QSize(320, 240));
    EXPECT_EQ(sizeOf(thumb->bytes), QSize(320, 240));

    // Transparent areas become white.
    QImage clear(400, 200, QImage::Format_RGBA8888);
    // Transparent pixels here are black with zero alpha, so dropping the alpha without flattening
    // would turn the left half black. The right half is painted opaque black to show that real
    // black survives.
    clear.fill(Qt::transparent);
    for (int y = 0; y < 200; ++y) {
        for (int x = 200; x < 400; ++x) clear.setPixelColor(x, y, QColor(0, 0, 0));
    }
    const std::optional<ThumbnailUpload> flat = test::await(maker.make(file("image/png", written(clear, "png"))));
    ASSERT_TRUE(flat);
    const QImage decoded = QImage::fromData(flat->bytes);
    ASSERT_EQ(decoded.size(), QSize(320, 160));
    // The picture shrinks by 0.8, which moves the border between the halves from x = 200 to x =
    // 160. Samples at 40 and 280 lie far from it, and the tolerances allow for JPEG loss.
    EXPECT_GE(decoded.pixelColor(40, 80).lightness(), 250);
    EXPECT_LE(decoded.pixelColor(280, 80).lightness(), 5);

    // Each of the five kinds gets one; other types and undecodable bytes do not.
    for (const char *type : {"image/gif", "image/webp", "image/bmp"}) {
        SCOPED_TRACE(type);
        // Qt has no GIF writer, so the GIF comes from a fixture. For the others, type + 6 skips
        // "image/" and leaves the format name, such as "webp".
        const QByteArray bytes = QString::fromLatin1(type) == QLatin1String("image/gif")
                                     ? fixtures::animatedGif(500, 300, 0)
                                     : written(photo.scaled(500, 300), type + 6, 80);
        EXPECT_TRUE(test::await(maker.make(file(QString::fromLatin1(type), bytes))));
    }
    EXPECT_FALSE(test::await(maker.make(file("image/tiff", written(photo.scaled(500, 300), "tiff")))));
    // The bytes are a readable JPEG, so the refusal comes from the declared type; the next line is
    // the reverse, an accepted type with unreadable bytes.
    EXPECT_FALSE(test::await(maker.make(file("image/heic", written(photo.scaled(500, 300), "jpg")))));
    EXPECT_FALSE(test::await(maker.make(file("image/jpeg", QByteArray("not a jpeg")))));
}

}  // namespace
}  // namespace vantery::files
