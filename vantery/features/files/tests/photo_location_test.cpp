/*
 * Exercises stripLocation across the container formats it tells apart, together with the small
 * predicates that recognise those containers. Inputs are encoded by Qt, built from boxes and
 * segments, or read from the fixture folder. The tests hold it to three results: the very same
 * buffer when there is nothing to remove, an edited copy of equal length, or a
 * LocationFormatError.
 */
#include "vantery/features/files/domain/photo_location/photo_location.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>

#include "vantery/features/files/tests/location_test_support.h"

namespace vantery::files {
namespace {

using namespace test;

// VANTERY_TEST_DATA names the data folder. A file that can't be opened yields an empty array, so
// callers assert on that before using it.
QByteArray fixture(const char *name) {
    return readAll(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/photo_location/") +
                   QLatin1String(name));
}

TEST(StripLocation, FilesWithoutLocationComeBackAsTheSameBuffer) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const auto encoded = [&image](const char *format) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return out;
    };
    const QByteArray inputs[] = {
        encoded("JPG"),
        encoded("PNG"),
        encoded("TIFF"),
        encoded("WEBP"),
        QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00\x3B", 14),
        QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< >>\nendobj\n"),
        QByteArray("just some text"),
        QByteArray("\xFF\xD8", 2),
        QByteArray(),
        box("ftyp", QByteArray("isom") + be32(0)) + box("moov", box("mvhd", QByteArray(20, 0))) + box("mdat", "xx"),
        box("ftyp", QByteArray("heic") + be32(0) + "mif1") + box("mdat", "xx"),
    };
    for (const QByteArray &input : inputs) {
        SCOPED_TRACE(input.left(12).toHex().toStdString());
        // Only the default-constructed entry at index 8 may be null, so inserting an input before
        // it means changing this index.
        ASSERT_FALSE(input.isNull() && &input != &inputs[8]);
        // Stronger than equal bytes: no copy may have been made.
        EXPECT_TRUE(stripLocation(input).isSharedWith(input));
    }
}

TEST(StripLocation, ADamagedTiffFileIsRefusedWhileTheSameBlockInsideAJpegIsBlanked) {
    // The IFD offset reads 0x00001000, or 4096, far beyond these 23 bytes.
    const QByteArray damaged("MM\0\x2A\0\0\x10\0garbage garbage", 23);
    EXPECT_THROW(stripLocation(damaged), LocationFormatError);
    const QByteArray jpeg = jpegOf(exifSegment(damaged));
    const QByteArray out = stripLocation(jpeg);
    EXPECT_EQ(out.size(), jpeg.size());
    // The TIFF block starts at 12, after SOI (2), marker and length (4) and the Exif prefix (6).
    // Its IFD offset is now 8 instead of 4096.
    EXPECT_EQ(out.mid(12, 8), bytesOf({0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8}));
}

TEST(StripLocation, AHeicWithAMovieHasBothItsItemsAndItsMovieBoxesStripped) {
    QByteArray heic = fixture("heic.heic");
    ASSERT_FALSE(heic.isEmpty());
    const QByteArray xyz = box("\xA9xyz", be16(17) + be16(0x15C7) + "+48.8584+002.2945/");
    // Appending a top-level moov gives one file both HEIF items and movie metadata, so handling
    // just one of them would fail here.
    heic += box("moov", box("mvhd", QByteArray(20, 0)) + box("udta", xyz));
    const QByteArray out = stripLocation(heic);
    EXPECT_EQ(out.size(), heic.size());
    EXPECT_FALSE(out.contains("+48.8584+002.2945/"));
    EXPECT_FALSE(out.contains("GPSLatitude"));
    EXPECT_TRUE(stripLocation(out).isSharedWith(out));
}

TEST(StripLocation, ContainerTests) {
    EXPECT_FALSE(isJpeg(QByteArray("\xFF\xD8", 2)));
    EXPECT_TRUE(isJpeg(QByteArray("\xFF\xD8\xFF", 3)));
    const QByteArray mp4 = box("ftyp", QByteArray("isom") + be32(0) + "isommp41");
    EXPECT_FALSE(isHeifContainer(mp4));
    EXPECT_TRUE(isMovie(mp4));
    const QByteArray avif = box("ftyp", QByteArray("mp41") + be32(0) + "mp41avif");
    EXPECT_TRUE(isHeifContainer(avif)) << "a compatible brand counts";
    // Compatible brands start at offset 16, so 15 bytes end before the list.
    EXPECT_FALSE(isHeifContainer(avif.left(15)));
    // A box size of 4 is smaller than the 8-byte header it must include.
    EXPECT_FALSE(isMovie(be32(4) + "ftyp"));
    EXPECT_TRUE(isMovie(be32(1) + "mdat"));
    EXPECT_TRUE(hasMovieBox(box("ftyp", "x") + box("moov", "")));
    // Size 1 says that a 64-bit size follows. The next eight bytes are the moov header, which is
    // taken as that size, so no moov box is found.
    EXPECT_FALSE(hasMovieBox(box("ftyp", "x") + be32(1) + "mdat" + box("moov", "")));
    EXPECT_TRUE(isTiff(QByteArray("II\x2A\0", 4)));
    EXPECT_FALSE(isTiff(QByteArray("II\0\x2A", 4)));
    EXPECT_TRUE(isWebp(QByteArray("RIFF\0\0\0\0WEBP", 12)));
}

}  // namespace
}  // namespace vantery::files
