/*
 * Builds small TIFF and JPEG files as bytes in memory and checks how location data is removed from
 * them in place. TiffWriter lays out directories one after another, and where a target's offset is
 * known only later the tests patch the pointer with setU32. The finished TIFF is stripped directly
 * or wrapped in a JPEG segment, so the JPEG tests build on the TIFF ones. Both strip functions
 * return whether they changed the bytes, and false on a second run shows that no location is left.
 * The flag of stripTiffLocation chooses between raising LocationFormatError and blanking a damaged
 * block.
 */
#include <gtest/gtest.h>

#include "vantery/features/files/domain/photo_location/jpeg.h"
#include "vantery/features/files/domain/photo_location/tiff.h"
#include "vantery/features/files/tests/location_test_support.h"

namespace vantery::files {
namespace {

using namespace test;

TEST(TiffLocation, GpsPointerRemovedAndGpsIfdZeroedInBothByteOrders) {
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        GpsTiff t = gpsTiff(little);
        const QByteArray before = t.bytes;
        TiffWriter w(little);
        EXPECT_TRUE(stripTiffLocation(span(t.bytes), false));
        EXPECT_EQ(t.bytes.size(), before.size());
        const qsizetype ifd0 = t.ifd0;
        EXPECT_EQ(t.bytes.mid(ifd0, 2), w.u16(3)) << "count one less";
        // Entries 0..2 stay; the GPS entry (3) is gone and the next pointer moved up 12 bytes.
        EXPECT_EQ(t.bytes.mid(ifd0 + 2, 36), before.mid(ifd0 + 2, 36));
        // An entry takes 12 bytes, so the next pointer follows four entries at 2 + 48 before and
        // three entries at 2 + 36 after.
        EXPECT_EQ(t.bytes.mid(ifd0 + 2 + 36, 4), before.mid(ifd0 + 2 + 48, 4)) << "next pointer moved up";
        // The directory shrinks from 2 + 48 + 4 = 54 bytes to 42, and the 12 bytes left over at
        // its end must not keep a stale copy.
        EXPECT_EQ(t.bytes.mid(ifd0 + 2 + 40, 12), QByteArray(12, 0)) << "freed bytes zero";
        EXPECT_EQ(t.bytes.mid(t.gpsIfd, 2 + 24 + 4), QByteArray(30, 0)) << "GPS IFD zeroed";
        EXPECT_EQ(t.bytes.mid(t.latitude, 24), QByteArray(24, 0)) << "its values zeroed";
        EXPECT_FALSE(stripTiffLocation(span(t.bytes), false)) << "a second run changes nothing";
    }
}

// The pointer normally has type 4 and count 1. Type 7 with count 9 would describe a value too long
// for the 4-byte field, yet the field must still be followed as the directory's offset.
TEST(TiffLocation, AGpsPointerOfAnyTypeOrCountIsRemoved) {
    TiffWriter w(false);
    const uint32_t ifd0 = w.ifd({{256, 3, 1, 1}, {34853, 7, 9, 0}});
    const uint32_t gps = w.ifd({{1, 2, 2, 0x4E000000}});
    // Skips the entry count (2), the first entry (12) and the tag, type and count of the second
    // (8) to reach its value field.
    w.setU32(ifd0 + 2 + 12 + 8, gps);
    QByteArray b = w.bytes();
    EXPECT_TRUE(stripTiffLocation(span(b), false));
    EXPECT_EQ(b.mid(ifd0, 2), be16(1));
    EXPECT_EQ(b.mid(gps, 18), QByteArray(18, 0));
}

TEST(TiffLocation, ChainsThatLoopEndAndOnlyTheFirst64IfdsAreExamined) {
    // 70 IFDs, each with one GPS pointer to its own GPS IFD; the last points back to IFD0.
    TiffWriter w(true);
    std::vector<uint32_t> ifds;
    for (int i = 0; i < 70; ++i) {
        ifds.push_back(w.ifd({{256, 3, 1, 1}, {34853, 4, 1, 0}}));
    }
    std::vector<uint32_t> gps;
    for (int i = 0; i < 70; ++i) {
        gps.push_back(w.ifd({{1, 2, 2, 0x4E}}));
        w.setU32(ifds[size_t(i)] + 2 + 12 + 8, gps.back());
        // The next pointer follows two entries, at 2 + 24. The link from the last directory to the
        // first makes the chain endless for a walk without a limit.
        w.setU32(ifds[size_t(i)] + 2 + 24, i + 1 < 70 ? ifds[size_t(i) + 1] : ifds[0]);
    }
    QByteArray b = w.bytes();
    EXPECT_TRUE(stripTiffLocation(span(b), false));
    int cleaned = 0;
    for (int i = 0; i < 70; ++i) {
        // A directory starts with two entries and drops to one when its GPS pointer is removed, so
        // a count of 1 marks it as cleaned.
        cleaned += b.mid(ifds[size_t(i)], 2) == le16(1) ? 1 : 0;
    }
    EXPECT_EQ(cleaned, 64);
    // Index 63 is the 64th and last directory reached, and index 64 keeps both of its entries.
    EXPECT_EQ(b.mid(ifds[63], 2), le16(1));
    EXPECT_EQ(b.mid(ifds[64], 2), le16(2));

    // A chain of two that loops back ends.
    TiffWriter loop(false);
    // The long chain is cut off before its loop closes, so this short one covers the loop itself.
    // There is no GPS entry in it, so the result is false, and returning at all shows that the
    // walk ends.
    const uint32_t a = loop.ifd({{256, 3, 1, 1}});
    const uint32_t c = loop.ifd({{256, 3, 1, 1}}, a);
    loop.setU32(a + 2 + 12, c);
    QByteArray looped = loop.bytes();
    EXPECT_FALSE(stripTiffLocation(span(looped), false));
}

TEST(TiffLocation, DamagedHeadersRaiseOrBlank) {
    struct Case {
        QByteArray bytes;
        const char *message;
    };
    // The cases fail one check after another: length, byte order, magic number (0x2B for 0x2A) and
    // a first directory at 100 in a block of 8 bytes. Contents with zero bytes inside need the
    // explicit length 8, because a plain literal ends at its first zero.
    const Case cases[] = {
        {"MM\0*", "TIFF header"},
        {QByteArray("XX\0*\0\0\0\x08", 8), "TIFF byte order"},
        {QByteArray("MM\0\x2B\0\0\0\x08", 8), "TIFF magic"},
        {QByteArray("MM\0\x2A\0\0\0\x64", 8), "TIFF IFD0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        QByteArray b = c.bytes;
        try {
            stripTiffLocation(span(b), false);
            ADD_FAILURE() << "no error";
        } catch (const LocationFormatError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(b, c.bytes) << "nothing changed before the error";
    }
    // With the flag set, 24 bytes become an 8-byte header pointing at offset 8 and 16 zeros, which
    // read as a directory with no entries and no successor.
    QByteArray longBlock = QByteArray("XXXX") + QByteArray(20, char(5));
    EXPECT_TRUE(stripTiffLocation(span(longBlock), true));
    EXPECT_EQ(longBlock, bytesOf({0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8}) + QByteArray(16, 0));
    // Even an empty TIFF needs 8 + 2 + 4 = 14 bytes, so a block of 10 cannot hold one and is
    // zeroed whole.
    QByteArray shortBlock("XXXXXXXXXX");
    EXPECT_TRUE(stripTiffLocation(span(shortBlock), true));
    EXPECT_EQ(shortBlock, QByteArray(10, 0));
}

TEST(TiffLocation, ACraftedStructureThatWouldBeWalkedForeverIsRefusedOrBlanked) {
    // 5,000 XMP entries all pointing at the same 2 MB value: handing it to the XMP editor
    // 5,000 times would take many minutes.
    TiffWriter w(true);
    // Tag 700 is XMP. The offset stays 0 here because the value is appended after the directory,
    // and the loop below fills it in.
    std::vector<TiffEntry> entries(5000, TiffEntry{700, 1, 2'000'000, 0});
    const uint32_t ifd0 = w.ifd(entries);
    const uint32_t value = w.append(QByteArray(2'000'000, 'x'));
    for (int i = 0; i < 5000; ++i) {
        w.setU32(ifd0 + 2 + 12 * uint32_t(i) + 8, value);
    }
    QByteArray file = w.bytes();
    try {
        stripTiffLocation(span(file), false);
        ADD_FAILURE() << "no error";
    } catch (const LocationFormatError &e) {
        EXPECT_STREQ(e.what(), "TIFF: too much to examine");
    }
    QByteArray block = w.bytes();
    EXPECT_TRUE(stripTiffLocation(span(block), true));
    // The source was little-endian but the header now says MM: blanking writes a fresh header and
    // does not keep the old byte order.
    EXPECT_EQ(block.left(8), bytesOf({0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8}));
}

TEST(TiffLocation, AGpsDirectoryRunningPastTheEndIsZeroedToTheEnd) {
    TiffWriter w(false);
    const uint32_t ifd0 = w.ifd({{34853, 4, 1, 0}});
    QByteArray b = w.bytes();
    // The directory will begin exactly where the file ends now. Its 40 entries would need 2 + 480
    // + 4 = 486 bytes, but only 16 exist, so zeroing has to stop at the end of the buffer.
    const uint32_t gps = uint32_t(b.size());
    b += be16(40) + QByteArray(14, char(9));  // 40 entries announced, 14 bytes there
    b.replace(ifd0 + 2 + 8, 4, be32(gps));
    EXPECT_TRUE(stripTiffLocation(span(b), false));
    EXPECT_EQ(b.mid(gps), QByteArray(16, 0));
}

QByteArray jpegWithGps(bool little) { return jpegOf(exifSegment(gpsTiff(little).bytes)); }

TEST(JpegLocation, ExifGpsRemovedInPlace) {
    QByteArray jpeg = jpegWithGps(false);
    const QByteArray before = jpeg;
    EXPECT_TRUE(stripJpegLocation(span(jpeg)));
    EXPECT_EQ(jpeg.size(), before.size());
    const GpsTiff expected = [] {
        GpsTiff t = gpsTiff(false);
        stripTiffLocation(span(t.bytes), false);
        return t;
    }();
    // The TIFF starts at 12, after the start marker and APP1 marker (4), the segment length (2)
    // and the Exif identifier (6). The expected bytes come from the TIFF stripper, so both paths
    // must give the same result.
    EXPECT_EQ(jpeg.mid(4 + 2 + 6, expected.bytes.size()), expected.bytes);
}

TEST(JpegLocation, ADamagedExifBlockIsBlankedAsAnEmptyTiff) {
    QByteArray jpeg = jpegOf(exifSegment(QByteArray("not a tiff at all!", 18)));
    EXPECT_TRUE(stripJpegLocation(span(jpeg)));
    EXPECT_EQ(jpeg.mid(12, 18), bytesOf({0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8}) + QByteArray(10, 0));
    // The Exif identifier is six bytes long, with two zeros at its end, so this payload stops one
    // byte short of it.
    QByteArray bare = jpegOf(segment(0xE1, QByteArray("Exif\0", 5)));
    EXPECT_FALSE(stripJpegLocation(span(bare))) << "a 5-byte Exif payload is left alone";
}

TEST(JpegLocation, TruncatedSegmentsAtTheEnd) {
    // The last segment announces 0x1000 = 4096 bytes but only five follow. A cut application
    // segment may hold metadata and is zeroed up to the end, while the cut quantization table
    // below must stay as it is.
    QByteArray cutApp = bytesOf({0xFF, 0xD8}) + segment(0xE0, "JFIF") + bytesOf({0xFF, 0xEC, 0x10, 0x00}) + "Ducky";
    EXPECT_TRUE(stripJpegLocation(span(cutApp)));
    EXPECT_TRUE(cutApp.endsWith(QByteArray(5, 0)));
    EXPECT_TRUE(cutApp.contains("JFIF"));
    QByteArray cutTable = bytesOf({0xFF, 0xD8, 0xFF, 0xDB, 0x10, 0x00}) + "12345";
    const QByteArray table = cutTable;
    EXPECT_FALSE(stripJpegLocation(span(cutTable)));
    EXPECT_EQ(cutTable, table);
}

TEST(JpegLocation, SegmentsBetweenScansAndImagesAfterTheEndAreStripped) {
    // A progressive image: a second scan follows an APP1 placed after the first scan, and a
    // second JPEG with its own GPS block follows the end of the image.
    const QByteArray scan = QByteArray("\x01\xFF\x00\x02\xFF\xD0\x03", 7);
    // The scan data holds a stuffed FF 00 and a restart marker FF D0. Neither ends a scan, so a
    // walk that stopped at them would miss the later segments. Three zero bytes also separate the
    // two images.
    QByteArray jpeg = bytesOf({0xFF, 0xD8}) + segment(0xDA, QByteArray(10, char(1))) + scan +
                      exifSegment(gpsTiff(true).bytes) + segment(0xDA, QByteArray(10, char(1))) + scan +
                      bytesOf({0xFF, 0xD9}) + QByteArray(3, 0) + jpegWithGps(false);
    const QByteArray before = jpeg;
    EXPECT_TRUE(stripJpegLocation(span(jpeg)));
    EXPECT_EQ(jpeg.size(), before.size());
    EXPECT_FALSE(stripJpegLocation(span(jpeg))) << "both GPS blocks are gone";
    // The second image is found by counting back from the end, which relies on the length being
    // unchanged.
    QByteArray second = jpeg.mid(before.size() - jpegWithGps(false).size());
    EXPECT_FALSE(stripJpegLocation(span(second)));
    EXPECT_NE(second, jpegWithGps(false));
}

// Offsets in the entries count from the MM of the header, not from the start of the file. A
// countBytes of 0 or more replaces the announced size of the entry table, to build a damaged one.
QByteArray mpfSegment(const std::vector<std::pair<uint32_t, uint32_t>> &images, int countBytes = -1) {
    // MP header, big-endian, IFD at 8 with the MP Entry tag; entries follow the IFD.
    QByteArray header = QByteArray("MM") + be16(42) + be32(8) + be16(1);
    // Header (8), entry count (2), one directory entry (12) and next pointer (4) put the table at
    // 26.
    const uint32_t entriesAt = 8 + 2 + 12 + 4;
    header += be16(0xB002) + be16(7) + be32(uint32_t(countBytes < 0 ? images.size() * 16 : size_t(countBytes))) +
              be32(entriesAt);
    header += be32(0);
    // An entry is 16 bytes: attributes, size, offset and dependent images. The size is written
    // before the offset, the reverse of the order in the pair.
    for (const auto &[offset, size] : images) {
        header += be32(0) + be32(size) + be32(offset) + be32(0);
    }
    return segment(0xE2, QByteArray("MPF\0", 4) + header);
}

TEST(JpegLocation, MultiPictureSecondaryImagesAreFollowed) {
    const QByteArray secondary = jpegWithGps(true);
    // The primary's MPF segment comes first, so the MP header sits at 2 + 4 + 4 = 10.
    const QByteArray primaryNoMpf = jpegOf(QByteArray());
    const uint32_t mpHeader = 10;
    // Only the length of this segment is used. It has two entries like the real one, and as the
    // fields have a fixed width, their values do not affect it.
    const QByteArray probe = mpfSegment({{0, 1}, {0, 0}});
    const uint32_t primarySize = uint32_t(primaryNoMpf.size() + probe.size());
    QByteArray file = bytesOf({0xFF, 0xD8}) +
                      mpfSegment({{0, primarySize}, {primarySize - mpHeader, uint32_t(secondary.size())}}) +
                      primaryNoMpf.mid(2) + secondary;
    ASSERT_EQ(file.size(), primarySize + secondary.size());
    EXPECT_EQ(mpfImages(span(file), mpHeader).size(), 2u);
    EXPECT_TRUE(stripJpegLocation(span(file)));
    QByteArray after = file.mid(primarySize);
    EXPECT_FALSE(stripJpegLocation(span(after)));

    QByteArray odd = bytesOf({0xFF, 0xD8}) + mpfSegment({{0, 1}}, 15) + primaryNoMpf.mid(2);
    EXPECT_TRUE(mpfImages(span(odd), mpHeader).empty()) << "a byte count not a multiple of 16";
}

TEST(JpegLocation, ThumbnailOfIfd1IsEditedAsAJpeg) {
    const QByteArray thumbnail = jpegWithGps(false);
    for (const bool inIfd1 : {true, false}) {
        SCOPED_TRACE(inIfd1 ? "IFD1" : "IFD0");
        TiffWriter w(true);
        uint32_t ifd0 = 0;
        uint32_t holder = 0;
        if (inIfd1) {
            ifd0 = w.ifd({{256, 3, 1, 1}}, 0);
            holder = w.ifd({{513, 4, 1, 0}, {514, 4, 1, uint32_t(thumbnail.size())}});
            // The first directory has one entry, so its next pointer is at 2 + 12, and filling it
            // in turns the holder into IFD1.
            w.setU32(ifd0 + 2 + 12, holder);
        } else {
            ifd0 = holder = w.ifd({{513, 4, 1, 0}, {514, 4, 1, uint32_t(thumbnail.size())}});
        }
        const uint32_t at = w.append(thumbnail);
        // The first entry, tag 513, holds the thumbnail's offset, known only once the thumbnail is
        // appended. Tag 514 already has its length.
        w.setU32(holder + 2 + 8, at);
        QByteArray tiff = w.bytes();
        // The same two tags count as a thumbnail only in the second directory. In the first they
        // are left alone and nothing is reported as changed.
        EXPECT_EQ(stripTiffLocation(span(tiff), false), inIfd1);
        EXPECT_EQ(tiff.mid(at) == thumbnail, !inIfd1);
    }
}

QByteArray extendedChunk(const QByteArray &guid, uint32_t full, uint32_t offset, const QByteArray &data) {
    return segment(0xE1,
                   QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) + guid + be32(full) + be32(offset) + data);
}

TEST(JpegLocation, ExtendedXmpIsMergedEditedAndWrittenBack) {
    const QByteArray guid(32, 'A');
    const QByteArray packet("<a><photoshop:City>Paris</photoshop:City><b>k</b></a>");
    // The cut at 20 falls inside the city name, after its P, and the tail is stored first. The
    // element is whole only once the chunks are joined by their offsets.
    const QByteArray head = packet.left(20);
    const QByteArray tail = packet.mid(20);
    const uint32_t full = uint32_t(packet.size());
    QByteArray jpeg = jpegOf(extendedChunk(guid, full, 20, tail) + extendedChunk(guid, full, 0, head));
    EXPECT_TRUE(stripJpegLocation(span(jpeg)));
    EXPECT_FALSE(jpeg.contains("Paris"));
    EXPECT_TRUE(jpeg.contains("<b>k</b></a>"));

    const QByteArray plain("<a><b>k</b></a>");
    QByteArray untouched = jpegOf(extendedChunk(guid, uint32_t(plain.size()), 0, plain));
    const QByteArray before = untouched;
    EXPECT_FALSE(stripJpegLocation(span(untouched)));
    EXPECT_EQ(untouched, before);
}

TEST(JpegLocation, ExtendedXmpTooLargeOrInconsistentBecomesSpaces) {
    const QByteArray guid(32, 'B');
    const QByteArray data("<a><b>k</b></a>");
    // The first pair announces one byte more than 64 MiB (67,108,864). In the second pair, two
    // chunks with the same GUID disagree about the full length.
    for (const auto &[first, second] :
         {std::pair<uint32_t, uint32_t>(67'108'865, 67'108'865), std::pair<uint32_t, uint32_t>(40, 41)}) {
        QByteArray jpeg = jpegOf(extendedChunk(guid, first, 0, data) + extendedChunk(guid, second, 20, data));
        EXPECT_TRUE(stripJpegLocation(span(jpeg)));
        EXPECT_FALSE(jpeg.contains("<a>"));
        EXPECT_TRUE(jpeg.contains(QByteArray(data.size(), ' ')));
    }
}

TEST(JpegLocation, ManyAnnouncedPacketsAreBlankedRatherThanBuilt) {
    // 2,000 packets each announcing 60 MB: building them all would take 120 GB.
    QByteArray segments;
    for (int i = 0; i < 2000; ++i) {
        // The number padded to 32 characters gives each chunk its own GUID, so they count as
        // separate packets. At 60,000,000 bytes one packet is accepted alone, and it is the sum
        // that has to be limited.
        segments += extendedChunk(QByteArray::number(i).rightJustified(32, '0'), 60'000'000, 0, "<a><b/></a>");
    }
    QByteArray jpeg = jpegOf(segments);
    EXPECT_TRUE(stripJpegLocation(span(jpeg)));
    EXPECT_EQ(jpeg.count("<a><b/></a>"), 1) << "the first is built and has no location; the rest are blanked";
}

TEST(JpegLocation, PhotoshopIptcAndXmpSegmentsAreEdited) {
    // An IPTC dataset: marker 0x1C, record 2, dataset 90 (city) and a 2-byte length, 10 bytes in
    // all with the name.
    const QByteArray iim = bytesOf({0x1C, 2, 90}) + be16(5) + "Paris";
    const QByteArray resource =
        QByteArray("8BIM") + be16(0x0404) + be16(0) + be32(uint32_t(iim.size())) + iim + QByteArray(1, 0);
    QByteArray jpeg = jpegOf(segment(0xED, QByteArray("Photoshop 3.0\0", 14) + resource) + xmpSegment(kGpsXmp));
    EXPECT_TRUE(stripJpegLocation(span(jpeg)));
    EXPECT_FALSE(jpeg.contains("Paris"));
    EXPECT_FALSE(jpeg.contains("GPSLatitude"));
    // A camera setting from the same XMP packet must survive, so blanking the whole packet would
    // fail here.
    EXPECT_TRUE(jpeg.contains("exif:ExposureTime='1/60'"));
}

}  // namespace
}  // namespace vantery::files
