/*
 * Tests the PNG, WebP and GIF location strippers on files assembled byte by byte, so each chunk
 * and length is known. The PNG stripper returns a new array, or nothing when there was no change,
 * because it may drop chunks. The WebP and GIF strippers edit the caller's buffer and return
 * whether they changed it, so those tests keep a copy to compare with. Running a stripper again on
 * its own output must report no change.
 */
#include <gtest/gtest.h>

#include "vantery/features/files/domain/photo_location/gif.h"
#include "vantery/features/files/domain/photo_location/png.h"
#include "vantery/features/files/domain/photo_location/webp.h"
#include "vantery/features/files/tests/location_test_support.h"

namespace vantery::files {
namespace {

using namespace test;

// The length counts the data alone, while the CRC covers type and data. A chunk is therefore 12
// bytes longer than its data.
QByteArray chunk(const char *type, const QByteArray &data) {
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(uint32_t(data.size())) + body +
           be32(pngCrc(reinterpret_cast<const unsigned char *>(body.constData()), size_t(body.size())));
}

const QByteArray kSignature("\x89PNG\r\n\x1A\n", 8);
const QByteArray kHeader = chunk("IHDR", QByteArray(13, char(1)));
const QByteArray kEnd = chunk("IEND", QByteArray());

// `at` is the offset of the chunk's length field, and the chunk must lie wholly inside `png`. With
// 44 data bytes the type is at 4, the data at 8 and the CRC at 52.
bool crcHolds(const QByteArray &png, qsizetype at) {
    const uint32_t length =
        uint32_t((uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) | uchar(png[at + 3]));
    const QByteArray body = png.mid(at + 4, 4 + length);
    return png.mid(at + 8 + length, 4) ==
           be32(pngCrc(reinterpret_cast<const unsigned char *>(body.constData()), size_t(body.size())));
}

TEST(PngLocation, RawProfilesAndCompressedXmpAreDropped) {
    const QByteArray raw = chunk("tEXt", QByteArray("Raw profile type exif\0\n exif\n 12\n 4578696600", 44));
    // The byte after the keyword's terminator is the compression flag, here 1. Such a packet is
    // dropped whole, while the uncompressed one in the next test is edited.
    const QByteArray compressedXmp = chunk("iTXt", QByteArray("XML:com.adobe.xmp\0\x01\0\0\0x\x9c", 24));
    const QByteArray png = kSignature + kHeader + raw + compressedXmp + kEnd;
    const std::optional<QByteArray> out = stripPngLocation(png);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, kSignature + kHeader + kEnd);
    EXPECT_EQ(out->size(), png.size() - raw.size() - compressedXmp.size());
    EXPECT_EQ(raw.size(), 12 + 44);
}

TEST(PngLocation, ExifAndXmpAreEditedInPlaceWithANewCrc) {
    const QByteArray exif = chunk("eXIf", gpsTiff(false).bytes);
    const QByteArray xmp = chunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + kGpsXmp);
    const QByteArray png = kSignature + kHeader + exif + xmp + kEnd;
    const std::optional<QByteArray> out = stripPngLocation(png);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), png.size());
    // 8 signature bytes plus a 25-byte IHDR chunk put eXIf at 33.
    const qsizetype exifAt = kSignature.size() + kHeader.size();
    EXPECT_TRUE(crcHolds(*out, exifAt));
    EXPECT_NE(out->mid(exifAt, exif.size()), exif);
    // Editing in place keeps every offset, so the XMP chunk still starts where the old eXIf chunk
    // ended.
    EXPECT_TRUE(crcHolds(*out, exifAt + exif.size()));
    EXPECT_FALSE(out->contains("GPSLatitude"));
    EXPECT_FALSE(stripPngLocation(*out)) << "a second run changes nothing";
}

TEST(PngLocation, CommentsStayAndCutOffMetadataIsDropped) {
    const QByteArray comment = kSignature + kHeader + chunk("tEXt", QByteArray("Comment\0hello", 13)) + kEnd;
    EXPECT_FALSE(stripPngLocation(comment));
    QByteArray cutText = kSignature + kHeader + chunk("zTXt", QByteArray("Raw\0\0xxxxxxxx", 13));
    // Removes the 4 CRC bytes and the last 2 of 13 data bytes, so the declared length runs past
    // the end.
    cutText.chop(6);
    const std::optional<QByteArray> out = stripPngLocation(cutText);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, kSignature + kHeader);
    QByteArray cutData = kSignature + kHeader + chunk("IDAT", QByteArray(20, char(3)));
    cutData.chop(6);
    // Picture data cut short in the same way is left alone; just text and metadata are dropped.
    EXPECT_FALSE(stripPngLocation(cutData));
}

// RIFF chunks start at even offsets, so odd data gets a zero byte that the size field does not
// count.
QByteArray riffChunk(const char *type, const QByteArray &data) {
    QByteArray c = QByteArray(type, 4) + le32(uint32_t(data.size())) + data;
    if (data.size() % 2) {
        c += char(0);
    }
    return c;
}

// The RIFF size leaves out its own 8-byte header but includes the WEBP tag.
QByteArray webpOf(const QByteArray &chunks) {
    const QByteArray body = QByteArray("WEBP") + riffChunk("VP8X", QByteArray(10, char(0x0C))) + chunks;
    return QByteArray("RIFF") + le32(uint32_t(body.size())) + body;
}

TEST(WebpLocation, ExifWithAndWithoutItsPrefixAndXmpAreEditedInPlace) {
    const QByteArray tiff = gpsTiff(true).bytes + QByteArray(1, 0);  // odd size padded
    // The TIFF is 134 bytes plus 1, so both forms are odd: 135 bare and 141 with the prefix.
    for (const QByteArray &exif : {QByteArray("Exif\0\0", 6) + tiff, tiff}) {
        QByteArray webp =
            webpOf(riffChunk("EXIF", exif) + riffChunk("XMP ", kGpsXmp) + riffChunk("VP8 ", QByteArray(10, 'p')));
        const QByteArray before = webp;
        EXPECT_TRUE(stripWebpLocation(span(webp)));
        EXPECT_EQ(webp.size(), before.size());
        // 12 bytes of RIFF header and 18 of VP8X chunk.
        EXPECT_EQ(webp.left(30), before.left(30)) << "RIFF size and VP8X flags stay";
        EXPECT_FALSE(webp.contains("GPSLatitude"));
        EXPECT_FALSE(webp.contains("Paris"));
        EXPECT_TRUE(webp.endsWith(riffChunk("VP8 ", QByteArray(10, 'p'))));
        EXPECT_FALSE(stripWebpLocation(span(webp)));
    }
}

TEST(WebpLocation, AnXmpChunkRunningPastTheEndIsZeroed) {
    // The chunk claims 500 bytes but 11 are there, and those 11 are what gets zeroed.
    QByteArray webp = webpOf(riffChunk("VP8 ", QByteArray(10, 'p')) + QByteArray("XMP ") + le32(500) + "<x:xmpmeta>");
    EXPECT_TRUE(stripWebpLocation(span(webp)));
    EXPECT_TRUE(webp.endsWith(QByteArray(11, 0)));
}

// XMP sits in the extension as raw text, not as length-prefixed blocks. A decoder still takes its
// characters for block lengths and jumps ahead until it lands in the trailer of 1, 255 down to 0,
// and 0. Landing on 5, for example, skips 6 bytes and ends on the final zero.
QByteArray gifWithXmp(const QByteArray &packet, bool trailer) {
    QByteArray gif = QByteArray("GIF89a") + le16(1) + le16(1) + bytesOf({0x80, 0, 0}) + QByteArray(6, 0);
    gif += bytesOf({0x21, 0xFF, 0x0B}) + "XMP DataXMP" + packet;
    if (trailer) {
        gif += char(1);
        for (int v = 0xFF; v >= 0; --v) {
            gif += char(v);
        }
        gif += char(0);
    }
    gif += bytesOf({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0}) + char(0x3B);
    return gif;
}

// The extension blocks as a decoder reads them: the trailer (0x3B) is reached.
bool decoderReachesTrailer(const QByteArray &gif) {
    // 13 bytes of header and screen descriptor, then a colour table of two 3-byte entries.
    qsizetype pos = 13 + 6;
    while (pos < gif.size()) {
        const uchar introducer = uchar(gif[pos]);
        if (introducer == 0x3B) {
            return true;
        }
        // Blocks start after an extension's introducer and label, or after the 10-byte image
        // descriptor and the LZW code size byte. Other introducers fail the walk.
        qsizetype blocks = introducer == 0x21 ? pos + 2 : introducer == 0x2C ? pos + 11 : -1;
        if (blocks < 0) {
            return false;
        }
        while (blocks < gif.size() && gif[blocks] != 0) {
            blocks += 1 + uchar(gif[blocks]);
        }
        pos = blocks + 1;
    }
    return false;
}

TEST(GifLocation, XmpApplicationExtensionIsBlankedAndTheGifStaysReadable) {
    QByteArray gif = gifWithXmp(kGpsXmp, true);
    ASSERT_TRUE(decoderReachesTrailer(gif));
    const QByteArray before = gif;
    EXPECT_TRUE(stripGifLocation(span(gif)));
    EXPECT_EQ(gif.size(), before.size());
    EXPECT_FALSE(gif.contains("GPSLatitude"));
    EXPECT_FALSE(gif.contains("Paris"));
    // An unrelated property survives, so the packet was edited and not wiped.
    EXPECT_TRUE(gif.contains("exif:ExposureTime"));
    EXPECT_TRUE(decoderReachesTrailer(gif));
    EXPECT_FALSE(stripGifLocation(span(gif)));

    // Without its trailer the extension is refilled with blocks of spaces.
    QByteArray bare = gifWithXmp(QByteArray("\x05<a/>x\x03GPS", 10) + char(0), false);
    // This packet is itself valid blocks: length 5 with "<a/>x", length 3 with "GPS", then the
    // zero terminator. The walk must succeed before stripping for the later check to mean
    // anything.
    ASSERT_TRUE(decoderReachesTrailer(bare));
    EXPECT_TRUE(stripGifLocation(span(bare)));
    EXPECT_FALSE(bare.contains("GPS"));
    EXPECT_TRUE(decoderReachesTrailer(bare));
}

}  // namespace
}  // namespace vantery::files
