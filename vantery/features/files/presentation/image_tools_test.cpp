/*
 * Checks the decoding, flattening, fitting, inspection and avatar helpers against pictures
 * generated in memory. Fixtures draw and encode the photos, while pngHeaderOnly builds files that
 * claim a size without holding the pixels, so the size limits can be tested cheaply. Plain
 * functions are called directly and the coroutines through test::await.
 */
#include "vantery/features/files/presentation/image_tools.h"

#include <gtest/gtest.h>

#include <QtCore/QtEndian>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include "tests/support/task_helpers.h"
#include "vantery/features/files/data/jpeg_encoder.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/tests/image_fixture.h"

namespace vantery::files {
namespace {

using fixtures::animatedGif;
using fixtures::makePhoto;
using fixtures::paddedJpeg;
using fixtures::PhotoKind;
using fixtures::written;

// The CRC-32 that PNG puts after a chunk, computed bit by bit. It covers the chunk's type and data
// but not its length.
quint32 pngCrc(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        // Without the cast a byte such as 0x89 could be sign-extended where char is signed, and
        // would disturb the upper bits of the sum.
        crc ^= uchar(ch);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A PNG that declares its size and nothing else decodable: enough for a reader to report it.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    // Assembled separately from the rest because the checksum has to run over exactly these bytes.
    QByteArray ihdr("IHDR");
    char dims[8];
    qToBigEndian(width, dims);
    qToBigEndian(height, dims + 4);
    ihdr.append(dims, 8);
    // The length is given explicitly, since a literal with zero bytes would otherwise be cut at
    // the first one. With the two 4-byte dimensions this makes the 13 bytes declared as 0x0D
    // below.
    ihdr.append(QByteArray("\x08\x06\x00\x00\x00", 5));
    char crc[4];
    qToBigEndian(pngCrc(ihdr), crc);
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out.append(QByteArray("\x00\x00\x00\x0D", 4));
    out.append(ihdr);
    out.append(crc, 4);
    // The chunk announces 4,096 bytes but 64 follow, so the size can be read from the header while
    // the pixels cannot be decoded.
    out.append(QByteArray("\x00\x00\x10\x00IDAT", 8));
    out.append(QByteArray(64, '\0'));
    return out;
}

TEST(ImageTools, DecodesScaledAndNeverEnlarges) {
    const QByteArray photo = written(makePhoto(PhotoKind::camera, 4000, 3000), "jpg", 80);
    struct Case {
        int maxSide;
        QSize decoded;
    };
    // 4000 × 3000 shrinks by 0.08 to 320 × 240 and by 0.64 to 2560 × 1920. A limit of 5000 is
    // above the longer side, so the picture keeps its size.
    for (const Case c :
         {Case{320, {320, 240}}, Case{32, {32, 24}}, Case{2560, {2560, 1920}}, Case{5000, {4000, 3000}}}) {
        SCOPED_TRACE(c.maxSide);
        const std::optional<ScaledImage> scaled = decodeImageScaled(photo, c.maxSide);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->image.size(), c.decoded);
        EXPECT_EQ(scaled->sourceWidth, 4000);
        EXPECT_EQ(scaled->sourceHeight, 3000);
    }
    // A thin strip keeps at least one pixel across.
    const std::optional<ScaledImage> strip =
        decodeImageScaled(written(QImage(3000, 2, QImage::Format_RGB32), "png"), 100);
    ASSERT_TRUE(strip);
    // The factor is 100 / 3000, which would take the height of 2 to about 0.07 and round it to 0
    // without the lower bound.
    EXPECT_EQ(strip->image.size(), QSize(100, 1));
}

TEST(ImageTools, TreatsBrokenAndHugeImagesAsUndecodable) {
    EXPECT_FALSE(decodeImageScaled(QByteArray("not a picture at all"), 320));
    EXPECT_FALSE(decodeImageScaled(QByteArray(), 320));
    EXPECT_FALSE(decodeImageScaled(pngHeaderOnly(0, 0), 320));
    // 120 megapixels is refused from its header alone, before anything is decoded.
    EXPECT_FALSE(decodeImageScaled(pngHeaderOnly(12000, 10000), 320));
    // The refusal has to pass through the functions built on the decode step as well, here for raw
    // pixels and below for image facts.
    EXPECT_FALSE(decodeScaled(pngHeaderOnly(12000, 10000), 320));
    EXPECT_FALSE(imageMetaOf(pngHeaderOnly(12000, 10000)));
    // The limit is set on the first decode, so this check relies on the calls above having run in
    // the same process.
    EXPECT_EQ(QImageReader::allocationLimit(), kDecodeAllocationLimitMb);
}

TEST(ImageTools, AppliesTheFilesOrientation) {
    const QByteArray turned =
        written(makePhoto(PhotoKind::gradient, 400, 200), "jpg", 90, QImageIOHandler::TransformationRotate90);
    // The stored picture is 400 × 200, so it is scaled to 100 × 50 first and then turned to 50 ×
    // 100. The source size must be reported as turned too.
    const std::optional<ScaledImage> scaled = decodeImageScaled(turned, 100);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->sourceWidth, 200);
    EXPECT_EQ(scaled->sourceHeight, 400);
    EXPECT_EQ(scaled->image.size(), QSize(50, 100));
}

TEST(ImageTools, ReadsPremultipliedPixelsAndFlattensThemOnWhite) {
    // Written with straight alpha, so the premultiplied values checked below come from the
    // conversion in decodeScaled.
    QImage half(2, 1, QImage::Format_RGBA8888);
    half.setPixelColor(0, 0, QColor(200, 100, 0, 128));
    half.setPixelColor(1, 0, QColor(10, 20, 30, 255));
    const std::optional<ScaledPixels> read = decodeScaled(written(half, "png"), 320);
    ASSERT_TRUE(read);
    // Two pixels of four bytes with no row padding. It is fatal because the indexes below depend
    // on it.
    ASSERT_EQ(read->pixels.size(), 8);
    EXPECT_EQ(uchar(read->pixels[0]), 100);  // 200 × 128 / 255, premultiplied
    EXPECT_EQ(uchar(read->pixels[3]), 128);

    struct Case {
        std::array<uchar, 4> in, out;
    };
    // In order: full transparency gives white; alpha 128 adds 127 to each colour; 250 + 155 is
    // capped at 255; an opaque pixel stays as it was.
    const Case cases[] = {{{0, 0, 0, 0}, {255, 255, 255, 255}},
                          {{100, 50, 0, 128}, {227, 177, 127, 255}},
                          {{250, 250, 250, 100}, {255, 255, 255, 255}},
                          {{10, 20, 30, 255}, {10, 20, 30, 255}}};
    for (const Case &c : cases) {
        // The explicit length matters, because the first case begins with a zero byte.
        QByteArray pixels(reinterpret_cast<const char *>(c.in.data()), 4);
        flattenOnWhite(pixels);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(c.out.data()), 4), pixels);
    }
}

TEST(ImageTools, FitsAThumbnailIntoItsBudget) {
    const QByteArray photo = fixtures::rgbaOf(makePhoto(PhotoKind::camera, 320, 240));
    const std::optional<QByteArray> fitted = encodeJpegToFit(photo, 320, 240);
    ASSERT_TRUE(fitted);
    EXPECT_LE(fitted->size(), 65536);
    // The first quality tried, 80, already fits this one.
    EXPECT_EQ(*fitted, JpegCoefficients(photo, 320, 240).encode(80));
    // Harsh noise of 640 × 640 is still too large at quality 20. (At 320 px even this is about
    // 32 KB at quality 20, so the thumbnail maker itself meets the budget in practice.)
    const QByteArray noise = fixtures::rgbaOf(makePhoto(PhotoKind::harsh, 640, 640));
    // Confirms that the noise is over budget even at the lowest quality, so the empty result below
    // is due to size.
    ASSERT_GT(JpegCoefficients(noise, 640, 640).encode(20).size(), 65536);
    EXPECT_FALSE(encodeJpegToFit(noise, 640, 640));
}

TEST(ImageTools, InspectsSizeAndBlurhash) {
    const QByteArray photo = written(makePhoto(PhotoKind::camera, 4000, 3000), "jpg", 80);
    const std::optional<ImageMeta> meta = test::await(inspectImage(photo));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->width, 4000);
    EXPECT_EQ(meta->height, 3000);
    ASSERT_TRUE(meta->blurhash);
    // A blurhash takes 6 characters for its header and average colour and 2 for each further
    // component, so 28 means twelve components: 6 + 2 × 11.
    EXPECT_EQ(meta->blurhash->size(), 28);
    EXPECT_TRUE(isValidBlurhash(meta->blurhash));
    EXPECT_FALSE(test::await(inspectImage(QByteArray("%PDF-1.4 not an image"))));
}

TEST(ImageTools, PreparesAvatarPictures) {
    const QImage photo = makePhoto(PhotoKind::camera, 1024, 1024);
    struct Case {
        const char *what;
        QByteArray bytes;
        QString type;
        bool unchanged;
        QSize size;  // of the PNG when re-encoded
    };
    // Kept below the 2,097,152-byte limit and within 512 px, so it qualifies to pass unchanged
    // despite its weight.
    const QByteArray gif = animatedGif(300, 200, 1'000'000);
    const QByteArray smallJpeg = written(photo.scaled(400, 400), "jpg", 90);
    // The re-encoded cases cover the different reasons: type for the PNG and BMP, dimensions for
    // the large JPEG, and bytes for the heavy one, which is the small JPEG padded to 3,000,000
    // bytes.
    const Case cases[] = {
        {"a small animated GIF", gif, QStringLiteral("image/gif"), true, {}},
        {"a small JPEG", smallJpeg, QStringLiteral("image/jpeg"), true, {}},
        {"a small WebP", written(photo.scaled(300, 200), "webp", 80), QStringLiteral("image/webp"), true, {}},
        {"a small PNG", written(photo.scaled(300, 200), "png"), QStringLiteral("image/png"), false, {300, 200}},
        {"a large JPEG", written(photo, "jpg", 90), QStringLiteral("image/jpeg"), false, {512, 512}},
        {"a heavy JPEG", paddedJpeg(smallJpeg, 3'000'000), QStringLiteral("image/jpeg"), false, {400, 400}},
        {"a small BMP", written(photo.scaled(64, 64), "bmp"), QStringLiteral("image/bmp"), false, {64, 64}},
    };
    ASSERT_GE(gif.size(), 990'000);
    {
        QByteArray copy = gif;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        // Two frames prove that the GIF is animated, so getting its exact bytes back means the
        // animation survived.
        ASSERT_EQ(reader.imageCount(), 2);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<PreparedAvatar> prepared = test::await(prepareAvatar(c.bytes, c.type));
        ASSERT_TRUE(prepared);
        if (c.unchanged) {
            EXPECT_EQ(prepared->bytes, c.bytes);
            EXPECT_EQ(prepared->contentType, c.type);
        } else {
            EXPECT_EQ(prepared->contentType, QStringLiteral("image/png"));
            EXPECT_TRUE(prepared->bytes.startsWith("\x89PNG"));
            // Decodes the returned PNG to measure it, which also shows that the output is a
            // readable picture.
            EXPECT_EQ(QImage::fromData(prepared->bytes).size(), c.size);
        }
    }
    // The claimed type is a valid one, yet the result is empty: the bytes have to decode.
    EXPECT_FALSE(test::await(prepareAvatar(QByteArray("not a picture"), QStringLiteral("image/png"))));
}

}  // namespace
}  // namespace vantery::files
