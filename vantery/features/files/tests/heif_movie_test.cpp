/*
 * Checks that location data is removed from HEIF pictures and MP4 or QuickTime movies without
 * changing a file's size. Files are assembled box by box in memory, stripped, then compared with
 * the bytes from before. The HEIF stripper works in place and tells whether it changed anything,
 * while the movie stripper returns a changed copy or nothing. Structures it cannot follow raise
 * LocationFormatError, whose exact text is compared. Several tests patch sizes or offsets inside a
 * finished file, so they depend on the field layout the builders write.
 */
#include <gtest/gtest.h>

#include "vantery/features/files/domain/photo_location/heif.h"
#include "vantery/features/files/domain/photo_location/movie.h"
#include "vantery/features/files/domain/photo_location/tiff.h"
#include "vantery/features/files/tests/location_test_support.h"

namespace vantery::files {
namespace {

using namespace test;

QByteArray infe(uint32_t id, const char *itemType, const QByteArray &mimeFields = {}) {
    return fullBox("infe", 2, be16(id) + be16(0) + QByteArray(itemType, 4) + mimeFields);
}
// The literal holds the item name and content type, each ending in NUL: 3 + 1 + 19 + 1 = 24 bytes.
// The encoding follows with its own NUL, so an empty one means the XMP is stored as it is.
QByteArray xmpInfe(uint32_t id, const QByteArray &encoding = {}) {
    return infe(id, "mime", QByteArray("XMP\0application/rdf+xml\0", 24) + encoding + QByteArray(1, 0));
}

// The id is written into iloc and must equal the one inside infe, since that is how a location
// finds its item.
struct HeifItem {
    uint32_t id;
    QByteArray infe;
    std::vector<QByteArray> parts;  // one extent each
    // 0 places the parts in mdat at file offsets, 1 places them in idat.
    int method = 0;
    int dataReference = 0;
};

struct HeifOptions {
    bool iloc = true;
    bool idat = true;
    int offsetSize = 4;
};

// The leading 6 is the distance from the end of that field to the TIFF header, here the length of
// Exif and its two NULs, so the TIFF data starts at byte 10 of the item.
QByteArray exifItem(const QByteArray &tiff) { return be32(6) + QByteArray("Exif\0\0", 6) + tiff; }

// ftyp, meta (hdlr, iinf, iloc, idat), mdat with the parts of items stored in the file.
QByteArray heifOf(const std::vector<HeifItem> &items, const HeifOptions &options = {}) {
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + be32(0) + QByteArray("mif1heic"));
    const auto build = [&](uint32_t mdatData) {
        QByteArray entries;
        for (const HeifItem &item : items) {
            entries += item.infe;
        }
        const QByteArray iinf = fullBox("iinf", 0, be16(uint16_t(items.size())) + entries);
        // The first field packs the widths of offset, length and base offset: 4 << 12 | 4 << 8 is
        // 0x4400, so there is no base offset. An item then takes 8 bytes, plus 8 for each extent.
        QByteArray ilocBody = be16(uint16_t(options.offsetSize << 12 | 4 << 8)) + be16(uint16_t(items.size()));
        uint32_t fileAt = mdatData;
        uint32_t idatAt = 0;
        for (const HeifItem &item : items) {
            ilocBody += be16(item.id) + be16(uint16_t(item.method)) + be16(uint16_t(item.dataReference)) +
                        be16(uint16_t(item.parts.size()));
            for (const QByteArray &part : item.parts) {
                // Offsets for method 1 count from the start of the idat contents, not of the file.
                const uint32_t at = item.method == 1 ? idatAt : fileAt;
                ilocBody += options.offsetSize == 2 ? be16(at) : be32(at);
                ilocBody += be32(uint32_t(part.size()));
                (item.method == 1 ? idatAt : fileAt) += uint32_t(part.size());
            }
        }
        QByteArray idat;
        for (const HeifItem &item : items) {
            if (item.method == 1) {
                for (const QByteArray &part : item.parts) {
                    idat += part;
                }
            }
        }
        QByteArray children = fullBox("hdlr", 0, be32(0) + QByteArray("pict") + QByteArray(13, 0)) + iinf;
        if (options.iloc) {
            children += fullBox("iloc", 1, ilocBody);
        }
        if (options.idat) {
            children += box("idat", idat);
        }
        return fullBox("meta", 0, children);
    };
    // The offsets in iloc depend on how long meta is. They have a fixed width, so a first build
    // with 0 already has the final length, and the second gets the real start: ftyp, meta and the
    // 8 bytes of the mdat header.
    const QByteArray draft = build(0);
    const uint32_t mdatData = uint32_t(ftyp.size() + draft.size() + 8);
    QByteArray mdat;
    for (const HeifItem &item : items) {
        if (item.method == 0) {
            for (const QByteArray &part : item.parts) {
                mdat += part;
            }
        }
    }
    // AnExtentOfLengthZeroRunsToTheEnd overwrites these 16 filler bytes, so their number and place
    // matter.
    return ftyp + build(mdatData) + box("mdat", mdat + QByteArray(16, 'P'));
}

TEST(HeifLocation, ExifGpsItemKeepsItsSize) {
    const QByteArray tiff = gpsTiff(false).bytes;
    QByteArray heif = heifOf({{1, infe(1, "Exif"), {exifItem(tiff)}}});
    const QByteArray before = heif;
    EXPECT_TRUE(stripHeifLocation(span(heif)));
    EXPECT_EQ(heif.size(), before.size());
    // The item must come out just as the TIFF stripper leaves the same bytes on their own.
    GpsTiff expected = gpsTiff(false);
    stripTiffLocation(span(expected.bytes), false);
    const qsizetype at = before.indexOf(tiff);
    EXPECT_EQ(heif.mid(at, tiff.size()), expected.bytes);
    EXPECT_EQ(heif.left(at), before.left(at));
    EXPECT_FALSE(stripHeifLocation(span(heif)));
}

TEST(HeifLocation, XmpItemsAcrossExtentsAndEncodedOrBrokenItems) {
    const QByteArray xmp(kGpsXmp);
    const QByteArray encoded("<x>coded</x>");
    // Item 2 is split at byte 100 inside an element, so its extents must be searched as one text.
    // Item 3 is marked as deflated and item 4 gives a TIFF offset of 500 in an 8-byte item;
    // neither can be examined, so both are zeroed whole.
    QByteArray heif = heifOf({{2, xmpInfe(2), {xmp.left(100), xmp.mid(100)}},
                              {3, xmpInfe(3, "deflate"), {encoded}},
                              {4, infe(4, "Exif"), {be32(500) + "Exif"}},
                              {5, xmpInfe(5), {QByteArray("<a><photoshop:City>Oslo</photoshop:City></a>")}, 1}});
    const QByteArray before = heif;
    EXPECT_TRUE(stripHeifLocation(span(heif)));
    EXPECT_EQ(heif.size(), before.size());
    EXPECT_FALSE(heif.contains("GPSLatitude"));
    EXPECT_FALSE(heif.contains("Paris")) << "the City element crossed the two extents";
    EXPECT_TRUE(heif.contains("exif:ExposureTime='1/60'"));
    EXPECT_EQ(heif.mid(before.indexOf(encoded), encoded.size()), QByteArray(encoded.size(), 0));
    EXPECT_EQ(heif.mid(before.indexOf(be32(500) + "Exif"), 8), QByteArray(8, 0)) << "TIFF offset past the item";
    EXPECT_FALSE(heif.contains("Oslo")) << "an item stored in idat";
}

TEST(HeifLocation, OldItemInfoAndImagesWithoutMetadataAreLeftAlone) {
    QByteArray old = heifOf({{1,
                              fullBox("infe", 1, be16(1) + be16(0) + QByteArray("XMP\0application/rdf+xml\0\0", 25)),
                              {QByteArray(kGpsXmp)}}});
    const QByteArray before = old;
    // Version 1 of infe has no item type, so the item is not recognised and the bytes stay as they
    // were.
    EXPECT_FALSE(stripHeifLocation(span(old)));
    EXPECT_EQ(old, before);
    QByteArray noMeta = box("ftyp", QByteArray("heic") + be32(0)) + box("mdat", "xx");
    EXPECT_FALSE(stripHeifLocation(span(noMeta)));
}

TEST(HeifLocation, DamagedStructuresAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        QByteArray heif;
        const char *message;
    };
    const QByteArray tiff = gpsTiff(true).bytes;
    const Case cases[] = {
        {heifOf({{1, infe(1, "Exif"), {exifItem(tiff)}}}, {.iloc = false}), "HEIF: no iloc"},
        {heifOf({{1, infe(1, "Exif"), {exifItem(tiff)}, 0, 1}}), "HEIF: item 1 in another file"},
        {heifOf({{1, infe(1, "Exif"), {exifItem(tiff)}, 1}}, {.idat = false}), "HEIF: no idat"},
        {heifOf({{1, infe(1, "Exif"), {exifItem(tiff)}, 2}}), "HEIF: construction method 2"},
        {heifOf({{1, infe(1, "Exif"), {exifItem(tiff)}}}, {.offsetSize = 2}), "HEIF: field size 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        QByteArray heif = c.heif;
        try {
            stripHeifLocation(span(heif));
            ADD_FAILURE() << "no error";
        } catch (const LocationFormatError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(heif, c.heif);
    }
}

TEST(HeifLocation, ItemsGatheringTheFileOverAndOverAreRefused) {
    // 400 XMP items whose one extent of length 0 runs from the start of the file to its end.
    std::vector<HeifItem> items;
    for (uint32_t id = 1; id <= 400; ++id) {
        items.push_back({id, xmpInfe(id), {QByteArray("<a/>")}});
    }
    QByteArray heif = heifOf(items);
    // With 200,000 bytes added, 400 items that each span the file would mean gathering over 80
    // million bytes.
    heif += QByteArray(200'000, ' ');
    // Skips the tag, version and flags, field widths and item count to reach the first entry. An
    // entry is 16 bytes: 8 of item fields, then the offset and length replaced below.
    qsizetype at = heif.indexOf(QByteArray("iloc")) + 4 + 4 + 2 + 2;
    for (int i = 0; i < 400; ++i) {
        heif.replace(at + 8, 8, be32(0) + be32(0));  // offset 0, length 0
        at += 16;
    }
    const QByteArray before = heif;
    try {
        stripHeifLocation(span(heif));
        ADD_FAILURE() << "no error";
    } catch (const LocationFormatError &e) {
        EXPECT_STREQ(e.what(), "HEIF: too much to examine");
    }
    EXPECT_EQ(heif, before);
}

TEST(HeifLocation, AnExtentOfLengthZeroRunsToTheEnd) {
    QByteArray heif = heifOf({{2, xmpInfe(2), {QByteArray("<a><b>k</b></a>")}}});
    // Length 0 for the one extent: the item runs to the end of the file, where the GPS is.
    const qsizetype lengthAt = heif.indexOf(QByteArray("iloc")) + 4 + 4 + 2 + 2 + 2 + 2 + 2 + 2 + 4;
    heif.replace(lengthAt, 4, be32(0));
    heif.replace(heif.size() - 16, 16, "<GPSAltitude/>  ");
    EXPECT_TRUE(stripHeifLocation(span(heif)));
    EXPECT_FALSE(heif.contains("GPSAltitude"));
}

// --- movies ---

const QByteArray kXyz = box("\xA9xyz", be16(17) + be16(0x15C7) + "+48.8584+002.2945/");

QByteArray mp4Of(const QByteArray &moovChildren, const QByteArray &tail = box("mdat", QByteArray(32, 'M'))) {
    return box("ftyp", QByteArray("isom") + be32(0x200) + "isommp41") +
           box("moov", box("mvhd", QByteArray(20, 1)) + moovChildren) + tail;
}

TEST(MovieLocation, LocationBoxesBecomeFreeAndZero) {
    const QByteArray movie = mp4Of(box("udta", kXyz + box("name", "clip")));
    const std::optional<QByteArray> out = stripMovieLocation(movie);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), movie.size());
    const qsizetype at = movie.indexOf(kXyz);
    // The box keeps its size and becomes free space, so nothing after it moves and offsets into
    // mdat stay valid.
    EXPECT_EQ(out->mid(at, 8), be32(uint32_t(kXyz.size())) + "free");
    EXPECT_EQ(out->mid(at + 8, kXyz.size() - 8), QByteArray(kXyz.size() - 8, 0));
    EXPECT_TRUE(out->contains(box("name", "clip")));
    EXPECT_FALSE(stripMovieLocation(*out));
}

TEST(MovieLocation, TracksKeysAndDeeperUserData) {
    const QByteArray loci = box("loci", QByteArray(18, 'L'));
    const QByteArray deepLoci = box("loci", QByteArray(18, 'D'));
    // A key entry starts with its own length, 8 bytes of header plus the name: 28 for the location
    // key, 4 for name. The capitals check that case is ignored.
    const QByteArray keys = fullBox(
        "keys", 0, be32(2) + be32(8 + 28) + "mdta" + "com.apple.quicktime.LOCATION" + be32(8 + 4) + "mdta" + "name");
    // The type of an ilst item is the number of its key, counted from 1, so item 1 is the location
    // and item 2 the name. The temporary array lives to the end of the statement, long enough for
    // constData.
    const QByteArray locationItem =
        box(QByteArray(be32(1)).constData(), box("data", be32(1) + be32(0) + "+48.85+002.29/"));
    const QByteArray nameItem = box(QByteArray(be32(2)).constData(), box("data", be32(1) + be32(0) + "my clip"));
    // In QuickTime files meta is a plain box, without the version and flags that HEIF gives it.
    const QByteArray meta = box("meta", fullBox("hdlr", 0, be32(0) + "mdta" + QByteArray(13, 0)).mid(0) + keys +
                                            box("ilst", locationItem + nameItem));
    const QByteArray trak =
        box("trak", box("tkhd", QByteArray(20, 2)) + box("udta", loci) + box("mdia", box("udta", deepLoci)));
    const QByteArray movie = mp4Of(trak + meta);
    const std::optional<QByteArray> out = stripMovieLocation(movie);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->contains(loci));
    EXPECT_TRUE(out->contains(deepLoci)) << "user data deeper than a track is not visited";
    EXPECT_FALSE(out->contains("+48.85+002.29/"));
    EXPECT_TRUE(out->contains(nameItem));
    EXPECT_EQ(out->size(), movie.size());
}

TEST(MovieLocation, DamageInsideUserDataFreesTheBoxWhileStructuralDamageIsRefused) {
    // The second box claims 400 bytes but 12 are there, so the user data cannot be walked to its
    // end and is freed as a whole.
    const QByteArray brokenUdta = box("udta", kXyz + be32(400) + "cprt" + "abcd");
    const std::optional<QByteArray> out = stripMovieLocation(mp4Of(brokenUdta));
    ASSERT_TRUE(out);
    const qsizetype at = mp4Of(brokenUdta).indexOf(brokenUdta);
    EXPECT_EQ(out->mid(at + 4, 4), "free");
    EXPECT_EQ(out->mid(at + 8, brokenUdta.size() - 8), QByteArray(brokenUdta.size() - 8, 0));

    struct Case {
        QByteArray movie;
        const char *message;
    };
    // A control byte in the type, a trak of 90 bytes in a moov with 12, and a size of 4, less than
    // the 8-byte header, are damage to the structure itself and raise an error.
    const Case cases[] = {
        {box("ftyp", "isom") + box("mo\x01v", "x"), "Movie: box type"},
        {box("ftyp", "isom") + box("moov", be32(90) + "trak" + QByteArray(4, 0)), "Movie: box trak size"},
        {box("ftyp", "isom") + box("moov", be32(4) + "junk"), "Movie: box junk size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        try {
            stripMovieLocation(c.movie);
            ADD_FAILURE() << "no error";
        } catch (const LocationFormatError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(MovieLocation, XmpIsBlankedAndATruncatedLastBoxIsExaminedToTheEnd) {
    const QByteArray xmpUuid =
        bytesOf({0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8, 0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC});
    QByteArray movie = mp4Of(box("udta", box("XMP_", kGpsXmp)), box("uuid", xmpUuid + kGpsXmp));
    // The moov claims more than the file holds: cut the file inside it.
    QByteArray cut = box("ftyp", "isom") + be32(5000) + "moov" + box("udta", kXyz);
    const std::optional<QByteArray> out = stripMovieLocation(movie);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), movie.size());
    EXPECT_FALSE(out->contains("GPSLatitude"));
    EXPECT_EQ(out->count("exif:ExposureTime"), 2);
    const std::optional<QByteArray> cutOut = stripMovieLocation(cut);
    ASSERT_TRUE(cutOut);
    EXPECT_FALSE(cutOut->contains("+48.8584"));
    EXPECT_FALSE(stripMovieLocation(mp4Of(box("udta", box("name", "clip"))))) << "nothing to remove, no copy";
}

// Sizes are 64-bit and compared with what remains before they are added to a position: a size
// near 2^64 must not wrap around to a small end.
TEST(MovieLocation, HugeSizesAreRefusedOrCutNotWrapped) {
    // A size of 1 means the real size follows the type as 64 bits, here 2^64 − 8. Inside moov the
    // box starts at byte 20, and a wrapped sum would end at byte 12, before its own start.
    const QByteArray huge = be32(1) + "free" + be32(0xFFFFFFFF) + be32(0xFFFFFFF8);
    try {
        stripMovieLocation(box("ftyp", "isom") + box("moov", huge + box("udta", kXyz)));
        ADD_FAILURE() << "no error";
    } catch (const LocationFormatError &e) {
        EXPECT_STREQ(e.what(), "Movie: box free size");
    }
    // At the top level the box is cut at the end, and nothing after it is taken for a box.
    EXPECT_FALSE(stripMovieLocation(box("ftyp", "isom") + huge + box("moov", box("udta", kXyz))));
}

TEST(HeifLocation, ExtentOffsetsNearTheTopOfTheRangeAreLeftOut) {
    QByteArray heif = heifOf({{2, xmpInfe(2), {QByteArray(kGpsXmp)}}});
    // Offset size 4 cannot reach 2^64; a base offset of 8 bytes can: base + offset would wrap.
    const qsizetype sizesAt = heif.indexOf(QByteArray("iloc")) + 8;
    QByteArray wrapped = heif;
    wrapped.replace(sizesAt, 2, be16(4 << 12 | 4 << 8 | 8 << 4));
    // The base offset sits after the widths, count, id, method and data reference, ahead of the
    // extent count. It is 2^64 − 256, far past the end of the file.
    const qsizetype baseAt = sizesAt + 2 + 2 + 2 + 2 + 2;
    wrapped.insert(baseAt, be32(0xFFFFFFFF) + be32(0xFFFFFF00));
    // The iloc and meta boxes grew by the 8 bytes of the base offset.
    const qsizetype ilocAt = heif.indexOf(QByteArray("iloc")) - 4;
    const qsizetype metaAt = heif.indexOf(QByteArray("meta")) - 4;
    // Both size fields lie ahead of the inserted bytes, so positions found in heif hold in wrapped
    // too. uchar keeps a byte of 0x80 or more from turning negative.
    const auto grow = [&wrapped](qsizetype at) {
        const uint32_t size = (uchar(wrapped[at]) << 24) | (uchar(wrapped[at + 1]) << 16) |
                              (uchar(wrapped[at + 2]) << 8) | uchar(wrapped[at + 3]);
        wrapped.replace(at, 4, be32(size + 8));
    };
    grow(ilocAt);
    grow(metaAt);
    const QByteArray before = wrapped;
    // Such an extent is passed over without an error, and as it is the item's one extent, nothing
    // changes.
    EXPECT_FALSE(stripHeifLocation(span(wrapped)));
    EXPECT_EQ(wrapped, before);
}

TEST(MovieLocation, LocationKeys) {
    // A key matches on part of its name whatever the letter case, but loc alone is not enough.
    for (const char *key :
         {"com.apple.quicktime.location.ISO6709", "GPSCoordinates", "xyz.Latitude", "LONGITUDE", "iso6709"}) {
        EXPECT_TRUE(isMovieLocationKey(key)) << key;
    }
    for (const char *key : {"com.apple.quicktime.make", "name", "loc"}) {
        EXPECT_FALSE(isMovieLocationKey(key)) << key;
    }
}

}  // namespace
}  // namespace vantery::files
