/*
 * Checks that location data inside photo metadata is wiped in place: in XMP text, in IPTC
 * datasets, and in the Photoshop resource blocks that wrap them. The strip functions work on a
 * span over the caller's buffer and return whether anything changed. They overwrite without
 * removing, so lengths and offsets stay valid for whatever encloses the data. Data that cannot be
 * followed to its end is wiped whole, with spaces in XMP and zeros in the binary formats.
 */
#include <gtest/gtest.h>

#include "vantery/features/files/domain/photo_location/iptc.h"
#include "vantery/features/files/domain/photo_location/xmp.h"
#include "vantery/features/files/tests/location_test_support.h"

namespace vantery::files {
namespace {

using test::span;

// The packet is taken by value, so the caller keeps the original to compare with the result.
QByteArray stripped(QByteArray packet, bool *changed = nullptr) {
    const bool c = stripXmpLocation(span(packet));
    if (changed) {
        *changed = c;
    }
    return packet;
}

TEST(XmpLocation, GpsAttributeBlankedFromItsNameToItsClosingQuote) {
    const QByteArray packet(
        "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude=\"48,51.4N\" exif:Make='X'/>");
    bool changed = false;
    const QByteArray out = stripped(packet, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(out.size(), packet.size());
    const QByteArray attribute("exif:GPSLatitude=\"48,51.4N\"");
    const qsizetype at = packet.indexOf(attribute);
    // The attribute is blanked from its prefix to the closing quote, so the tag stays well formed;
    // the xmlns:exif declaration and exif:Make keep their bytes.
    EXPECT_EQ(out.mid(at, attribute.size()), QByteArray(attribute.size(), ' '));
    EXPECT_EQ(out.left(at), packet.left(at));
    EXPECT_EQ(out.mid(at + attribute.size()), packet.mid(at + attribute.size()));
}

TEST(XmpLocation, ElementsBlankedWholeWithOrWithoutTheirDeclaration) {
    struct Case {
        const char *name;
        QByteArray packet;
        QByteArray blanked;  // the part that must become spaces
    };
    // An undeclared but well-known prefix such as photoshop still counts as its usual namespace,
    // and names containing "latitude" count in any namespace. Elements are blanked with their tags
    // and children, so no empty shell remains to show that a location was there.
    const Case cases[] = {
        {"photoshop:City declared",
         "<a xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'><photoshop:City>Paris</photoshop:City><b>k</b></a>",
         "<photoshop:City>Paris</photoshop:City>"},
        {"photoshop:City undeclared", "<a><photoshop:City>Paris</photoshop:City><b>k</b></a>",
         "<photoshop:City>Paris</photoshop:City>"},
        {"LocationShown holding a Bag",
         "<a><Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li>Louvre</rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown><b/></a>",
         "<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li>Louvre</rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>"},
        {"GPSVersionID element", "<a><exif:GPSVersionID>2.3.0.0</exif:GPSVersionID><b/></a>",
         "<exif:GPSVersionID>2.3.0.0</exif:GPSVersionID>"},
        {"latitude in any case and namespace", "<a><q:SubjectLATITUDE>1</q:SubjectLATITUDE><b/></a>",
         "<q:SubjectLATITUDE>1</q:SubjectLATITUDE>"},
        {"empty location element", "<a><xmpDM:shotLocation/><b/></a>", "<xmpDM:shotLocation/>"},
        {"default namespace", "<a xmlns='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/'><Location>x</Location><b/></a>",
         "<Location>x</Location>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool changed = false;
        const QByteArray out = stripped(c.packet, &changed);
        EXPECT_TRUE(changed);
        // Finds the first occurrence; the check that follows keeps a mistyped case from passing -1
        // to replace.
        const qsizetype at = c.packet.indexOf(c.blanked);
        ASSERT_GE(at, 0);
        QByteArray expected = c.packet;
        expected.replace(at, c.blanked.size(), QByteArray(c.blanked.size(), ' '));
        EXPECT_EQ(out, expected);
    }
}

TEST(XmpLocation, OtherPropertiesAndSkippedMarkupStay) {
    // In turn: City in a namespace that is not a location one, location names inside a comment and
    // CDATA, the photoshop prefix bound to another namespace, and an attribute without prefix. A
    // declaration thus wins over the usual meaning of a prefix.
    const QByteArray packets[] = {
        "<a xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:City>Paris</dc:City></a>",
        "<a><!-- <photoshop:City>x</photoshop:City> --><?xpacket end='w'?><![CDATA[<exif:GPSLatitude>]]></a>",
        "<a xmlns:photoshop='urn:other'><photoshop:City>Paris</photoshop:City></a>",
        "<a City='Paris'/>",
    };
    for (const QByteArray &packet : packets) {
        SCOPED_TRACE(packet.constData());
        // Starts as the opposite of the expected value, so the check below cannot pass on a flag
        // that was not written.
        bool changed = true;
        EXPECT_EQ(stripped(packet, &changed), packet);
        EXPECT_FALSE(changed);
    }
}

TEST(XmpLocation, UnreadablePacketsAreBlankedWhole) {
    const QByteArray packets[] = {
        "<a><b>x</c></a>",           // mismatched end tag
        "<a x=1/>",                  // unquoted attribute
        "<a x='<'/>",                // "<" in a value
        "<a><b>",                    // unclosed
        "<a x='1'",                  // unterminated tag
        "<a><!-- never closed</a>",  // unterminated comment
        "</a>",                      // end tag without start
        "<",                         // bad name
    };
    for (const QByteArray &packet : packets) {
        SCOPED_TRACE(packet.constData());
        bool changed = false;
        EXPECT_EQ(stripped(packet, &changed), QByteArray(packet.size(), ' '));
        EXPECT_TRUE(changed);
    }
    bool changed = true;
    // The result equals the input, so no change is reported, and a packet blanked earlier does not
    // count as changed again.
    EXPECT_EQ(stripped(QByteArray(40, ' '), &changed), QByteArray(40, ' '));
    EXPECT_FALSE(changed) << "an all-spaces packet is no change";
}

TEST(XmpLocation, DeeplyNestedDeclarationsCostNoCopies) {
    // 200,000 nested elements, each declaring a prefix of its own: copying the namespaces in
    // force into every element would take hours; the location deep inside is still found.
    QByteArray packet;
    const int depth = 200'000;
    for (int i = 0; i < depth; ++i) {
        // Among these, p7 is bound to "urn:7", which is not a location namespace.
        packet += "<e xmlns:p" + QByteArray::number(i) + "='urn:" + QByteArray::number(i) + "'>";
    }
    packet +=
        "<p7:x xmlns:p7='http://ns.adobe.com/photoshop/1.0/'><p7:City>Oslo</p7:City></p7:x><p7:City>Rome</p7:City>";
    // Each start tag needs its end tag: an unclosed packet would be blanked whole, and "Rome" with
    // it.
    for (int i = 0; i < depth; ++i) {
        packet += "</e>";
    }
    bool changed = false;
    const QByteArray out = stripped(packet, &changed);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(out.contains("Oslo"));
    EXPECT_TRUE(out.contains("Rome")) << "outside the inner declaration p7 is urn:7 again";
}

TEST(XmpLocation, TheLocationTest) {
    // Coordinate names count without any namespace, in any case and as part of a longer name.
    // Names such as City need a known namespace, and both the name and the address must match
    // exactly: "country" fails, and so does the address without its final slash.
    EXPECT_TRUE(isXmpLocation(std::nullopt, "gpsAltitude"));
    EXPECT_TRUE(isXmpLocation(std::nullopt, "myLongitudeRef"));
    EXPECT_FALSE(isXmpLocation(std::nullopt, "City"));
    EXPECT_TRUE(isXmpLocation(std::string_view("http://ns.adobe.com/photoshop/1.0/"), "Country"));
    EXPECT_FALSE(isXmpLocation(std::string_view("http://ns.adobe.com/photoshop/1.0/"), "country"));
    EXPECT_TRUE(isXmpLocation(std::string_view("http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"), "CountryCode"));
    EXPECT_FALSE(isXmpLocation(std::string_view("http://iptc.org/std/Iptc4xmpCore/1.0/xmlns"), "CountryCode"));
    EXPECT_TRUE(isXmpLocation(std::string_view("http://iptc.org/std/Iptc4xmpExt/2008-02-29/"), "LocationCreated"));
}

// A dataset is the marker 0x1C, the record, the number, a 16-bit big-endian length and the data.
// For 2:90 "Paris" that is 1C 02 5A 00 05 and five letters, 10 bytes in all. The data must stay
// below 32,768 bytes, since the top bit of the length marks the extended form.
QByteArray dataset(int record, int number, const QByteArray &data) {
    return test::bytesOf({0x1C, record, number}) + test::be16(unsigned(data.size())) + data;
}

TEST(IimLocation, LocationDatasetsBecomeSpacesAndASecondRunChangesNothing) {
    // 1:90 shares its number with the city but sits in another record, so the record must be
    // compared too. The three zeros at the end are accepted as padding and do not count as damage.
    QByteArray iim = dataset(2, 5, "Title") + dataset(2, 90, "Paris") + dataset(1, 90, "Lyon!") +
                     dataset(2, 101, "France") + dataset(2, 92, "") + QByteArray(3, 0);
    const QByteArray original = iim;
    EXPECT_TRUE(stripIimLocation(span(iim)));
    QByteArray expected = original;
    expected.replace(original.indexOf("Paris"), 5, "     ");
    expected.replace(original.indexOf("France"), 6, "      ");
    EXPECT_EQ(iim, expected) << "tags and lengths stay, 1:90 and 2:5 stay, an empty 2:92 is left alone";
    // The values are spaces already, so the second run finds nothing to alter.
    EXPECT_FALSE(stripIimLocation(span(iim)));
}

TEST(IimLocation, DamagedDataIsZeroedWhole) {
    // An extended dataset whose length takes 5 bytes.
    QByteArray iim = dataset(2, 90, "Paris") + test::bytesOf({0x1C, 2, 120, 0x80, 0x05, 0, 0, 0, 0, 9, 1});
    EXPECT_TRUE(stripIimLocation(span(iim)));
    EXPECT_EQ(iim, QByteArray(iim.size(), 0));
    // After the first dataset an "x" stands where the marker 0x1C is expected.
    QByteArray garbage = dataset(2, 90, "Paris") + QByteArray("xyz12");
    EXPECT_TRUE(stripIimLocation(span(garbage)));
    EXPECT_EQ(garbage, QByteArray(garbage.size(), 0));
    // Zeroing zeros alters nothing, so this reports no change.
    QByteArray zero(12, 0);
    EXPECT_FALSE(stripIimLocation(span(zero)));
}

// The layout is signature, 16-bit id, name with a length byte, 32-bit size and data. Name and data
// are each padded to an even length: an empty name is one length byte plus one pad, while "abc"
// fills four bytes and needs none. The size field leaves out the pad, so a reader has to add it
// when stepping to the next resource.
QByteArray resource(const char *signature, unsigned id, const QByteArray &name, const QByteArray &data) {
    QByteArray r = QByteArray(signature, 4) + test::be16(id) + char(name.size()) + name;
    if (r.size() % 2) {
        r += char(0);
    }
    r += test::be32(uint32_t(data.size())) + data;
    if (data.size() % 2) {
        r += char(0);
    }
    return r;
}

TEST(PhotoshopLocation, FollowsOddNamesAndSizesToTheIptcRecord) {
    const QByteArray iim = dataset(2, 90, "Paris");  // odd size
    // The data "12345" needs a pad byte, which makes the first resource 20 bytes long; a walk that
    // missed the pad would look for the second signature one byte early. "MeSa" is accepted beside
    // "8BIM", and so are the zeros at the end.
    QByteArray block = resource("8BIM", 0x03ED, "abc", "12345") + resource("MeSa", 0x0404, "", iim) + QByteArray(6, 0);
    EXPECT_TRUE(stripPhotoshopLocation(span(block)));
    EXPECT_TRUE(block.contains(dataset(2, 90, "     ")));
    EXPECT_TRUE(block.contains("12345"));
    EXPECT_FALSE(stripPhotoshopLocation(span(block)));
}

TEST(PhotoshopLocation, AForeignSignatureInTheMiddleZeroesTheBlock) {
    // The first resource holds just a title and no location, yet it is zeroed too, since the block
    // cannot be followed past "ABCD".
    QByteArray block = resource("8BIM", 0x0404, "", dataset(2, 5, "Title")) + resource("ABCD", 1, "", "xx");
    EXPECT_TRUE(stripPhotoshopLocation(span(block)));
    EXPECT_EQ(block, QByteArray(block.size(), 0));
    QByteArray cut = resource("8BIM", 0x0404, "", dataset(2, 90, "Paris"));
    // The size field still says 10 bytes, but 7 are left.
    cut.chop(3);
    EXPECT_TRUE(stripPhotoshopLocation(span(cut)));
    EXPECT_EQ(cut, QByteArray(cut.size(), 0));
}

}  // namespace
}  // namespace vantery::files
