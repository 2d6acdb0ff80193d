/*
 * Builds small MP4 files byte by byte, scrubs them on disk and compares what is left. The helpers
 * nest: be32 and be64 make the numbers, box puts a size and type before a payload, and timed fills
 * a box with two times. scrubBytes does the round trip through a temporary file, turns an
 * Mp4FormatError into text and checks on each call that the length is unchanged. The last test
 * makes its own file, because it needs a moov at the size limit.
 */
#include "packages/video_tools/mp4_scrub.h"

#include <gtest/gtest.h>

#include "packages/video_tools/test_print.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

using namespace vantery::video_tools;

namespace {

QByteArray be32(quint32 v) {
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}
QByteArray be64(quint64 v) {
    QByteArray out(8, '\0');
    qToBigEndian(v, out.data());
    return out;
}
// The size counts its own 8-byte header, so a payload of 5 bytes gives a size of 13.
QByteArray box(const char *type, const QByteArray &payload) { return be32(quint32(8 + payload.size())) + type + payload; }
// A full box header: version, flags, then two times of the version's width and some tail.
QByteArray timed(const char *type, int version, quint64 creation, quint64 modification) {
    QByteArray payload = QByteArray(1, char(version)) + QByteArray(3, '\0');
    payload += version == 1 ? be64(creation) + be64(modification) : be32(quint32(creation)) + be32(quint32(modification));
    // Twelve non-zero bytes after the times reveal a scrub that clears too far.
    payload += QByteArray(12, '\x07');
    return box(type, payload);
}
const QByteArray kXmp = QByteArray::fromHex("BE7ACFCB97A942E89C71999491E3AFAC");
// 8 header bytes and 24 of payload make 32, which is why the errors expected below say "at 32" for
// the box that follows.
const QByteArray kFtyp = box("ftyp", QByteArray("isom") + be32(0x200) + "isomiso2avc1mp41");

struct Scrubbed {
    QByteArray bytes;
    bool changed = false;
    QString error;
};

// Only Mp4FormatError is caught, so a file-system error fails the test. The file is read back
// after a format error too, so the length check covers refused files.
Scrubbed scrubBytes(const QByteArray &file) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.mp4"));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    Scrubbed result;
    try {
        result.changed = scrubMp4MetadataNow(path);
    } catch (const Mp4FormatError &e) {
        result.error = QString::fromUtf8(e.what());
    }
    QFile in(path);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    result.bytes = in.readAll();
    EXPECT_EQ(result.bytes.size(), file.size()) << "the length never changes";
    return result;
}

}  // namespace

TEST(Mp4Scrub, ZeroesMovieTimesAndLeavesEveryOtherByte) {
    const QByteArray mvhd = timed("mvhd", 0, 0x11223344, 0x55667788);
    const QByteArray file = kFtyp + box("moov", mvhd) + box("mdat", QByteArray(100, '\x5a'));
    const Scrubbed s = scrubBytes(file);
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_TRUE(s.changed);
    QByteArray expected = file;
    // Skips the moov header (8), the mvhd header (8) and the version and flags (4). The times
    // start at 32 + 20 = 52 and fill bytes 52 to 59.
    const qsizetype times = kFtyp.size() + 8 + 8 + 4;
    expected.replace(times, 8, QByteArray(8, '\0'));
    EXPECT_EQ(s.bytes, expected);
}

TEST(Mp4Scrub, VersionOneTimesAndTimesAlreadyZero) {
    const Scrubbed v1 = scrubBytes(kFtyp + box("moov", timed("mvhd", 1, 1, 2)) + box("mdat", "x"));
    EXPECT_TRUE(v1.changed);
    // The same start, 52, but version 1 times take 16 bytes, up to 67. The untouched tail follows
    // from 68 to 79.
    const qsizetype at = kFtyp.size() + 16 + 4;
    EXPECT_EQ(v1.bytes.mid(at, 16), QByteArray(16, '\0'));
    EXPECT_EQ(v1.bytes.mid(at + 16, 12), QByteArray(12, '\x07'));
    // There is nothing left to clear, so the scrub must report no change.
    const Scrubbed zero = scrubBytes(kFtyp + box("moov", timed("mvhd", 1, 0, 0)));
    EXPECT_FALSE(zero.changed);
    EXPECT_TRUE(zero.error.isEmpty());
}

TEST(Mp4Scrub, FreesUserDataMetaAndXmpAtTopLevelAndInTracks) {
    // Covers both sides of the descent: the meta directly in trak is freed, while the one under
    // minf stays.
    const QByteArray trak = box("trak", timed("tkhd", 0, 5, 6) + box("meta", "location") +
                                            box("mdia", timed("mdhd", 0, 7, 8) + box("minf", box("meta", "kept"))));
    const QByteArray otherUuid = box("uuid", QByteArray(16, '\x01') + "other");
    const QByteArray file = kFtyp + box("moov", box("udta", "©xyz+12.34") + trak) + box("mdat", "media") +
                            box("udta", "after mdat") + box("uuid", kXmp + "<x:xmpmeta/>") + otherUuid;
    const Scrubbed s = scrubBytes(file);
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_TRUE(s.changed);
    EXPECT_FALSE(s.bytes.contains("12.34"));
    EXPECT_FALSE(s.bytes.contains("location"));
    EXPECT_FALSE(s.bytes.contains("after mdat"));
    EXPECT_FALSE(s.bytes.contains("xmpmeta"));
    EXPECT_FALSE(s.bytes.contains(kXmp));
    EXPECT_TRUE(s.bytes.contains("kept")) << "minf is not descended";
    EXPECT_TRUE(s.bytes.contains(otherUuid)) << "a uuid box of another kind stays";
    EXPECT_TRUE(s.bytes.contains("media"));
    // One each for the udta in moov, the meta in trak, the udta after mdat and the XMP uuid.
    EXPECT_EQ(s.bytes.count("free"), 4);
}

TEST(Mp4Scrub, SizeZeroAndStrayBytesAtTheEnd) {
    // A size of 0 stretches this box to the end of the file. The movie's times are already zero,
    // so the reported change can come only from here.
    const QByteArray lastToEnd = be32(0) + "udta" + "to the end";
    const Scrubbed s = scrubBytes(kFtyp + box("moov", timed("mvhd", 0, 0, 0)) + lastToEnd);
    EXPECT_TRUE(s.error.isEmpty());
    EXPECT_TRUE(s.changed);
    EXPECT_FALSE(s.bytes.contains("to the end"));
    // Seven bytes cannot hold an 8-byte box header, so the walk stops before them without an
    // error.
    const Scrubbed stray = scrubBytes(kFtyp + box("moov", timed("mvhd", 0, 0, 0)) + QByteArray(7, '\x33'));
    EXPECT_TRUE(stray.error.isEmpty()) << stray.error.toStdString();
    EXPECT_FALSE(stray.changed);
}

// The structural failures, each with its message; the 64-bit rows lie about their size so
// that offset plus size would wrap around if they were summed before being checked.
TEST(Mp4Scrub, BrokenStructuresAreParseErrors) {
    // 100,000 tracks, each inside the one before: written header by header, not by copying.
    const QByteArray inner = box("mvhd", QByteArray(8, '\0'));
    constexpr int kLevels = 100'000;
    QByteArray bomb;
    bomb.reserve(kLevels * 8 + inner.size());
    // Each size covers all the levels still to come plus the 16-byte mvhd: 800,016 for the
    // outermost, 24 for the innermost. All sizes are valid, so the depth limit is what must refuse
    // the file.
    for (int i = 0; i < kLevels; ++i) bomb += be32(quint32(8 * (kLevels - i) + inner.size())) + "trak";
    bomb += inner;
    // The size is 2^64 - 8. Added to offset 32 it would wrap to 24, behind the box itself.
    const QByteArray longLie = be32(1) + "mdat" + be64(~quint64(0) - 7) + QByteArray(32, '\0');
    // The size is 2^64 - 16, far beyond the 24 bytes that moov holds here.
    QByteArray innerWrapped = be32(1) + "trak" + be64(0xFFFFFFFFFFFFFFF0ULL) + QByteArray(8, '\0');
    // The messages are compared whole, so each row also pins which check fires first. In the
    // cut-header row a valid moov comes first and only 12 bytes remain, too few for the 16-byte
    // header.
    const struct {
        const char *name;
        QByteArray file;
        const char *message;
    } rows[] = {
        {"no moov after a udta", kFtyp + box("udta", "x") + box("mdat", "y"), "no moov"},
        {"box smaller than its header", kFtyp + be32(4) + "abcd" + box("moov", ""), "box abcd at 32"},
        {"box past the end", kFtyp + be32(4000) + "mdat" + "short", "box mdat at 32"},
        {"large size header cut", kFtyp + box("moov", "") + be32(1) + "mdat" + "1234", "box header"},
        {"64-bit size that would wrap", kFtyp + longLie + box("moov", ""), "box mdat at 32"},
        {"64-bit size inside moov that would wrap", kFtyp + box("moov", innerWrapped), "box trak in moov"},
        {"box inside moov past its end", kFtyp + box("moov", be32(64) + "trak" + "xx"), "box trak in moov"},
        {"nested depth bomb", kFtyp + box("moov", bomb), "boxes nested too deep in moov"},
    };
    for (const auto &row : rows) {
        const Scrubbed s = scrubBytes(row.file);
        EXPECT_EQ(s.error, QString::fromLatin1(row.message)) << row.name;
    }
}

TEST(Mp4Scrub, MovieOverSixtyFourMebibytesIsRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.mp4"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kFtyp + be32(quint32(kMaxMovieBoxBytes + 1)) + "moov");
    // The file is extended to exactly the declared size; otherwise the check for a box past the
    // end would fire before the limit.
    ASSERT_TRUE(out.resize(kFtyp.size() + kMaxMovieBoxBytes + 1));
    out.close();
    try {
        scrubMp4MetadataNow(path);
        ADD_FAILURE() << "no error";
    } catch (const Mp4FormatError &e) {
        EXPECT_STREQ(e.what(), "moov too big");
    }
    // Exactly 64 MiB is read and scrubbed.
    ASSERT_TRUE(QFile::resize(path, kFtyp.size() + kMaxMovieBoxBytes));
    QFile patch(path);
    ASSERT_TRUE(patch.open(QIODevice::ReadWrite));
    patch.seek(kFtyp.size());
    // The declared size has to shrink with the file, or moov would reach one byte past the end.
    patch.write(be32(quint32(kMaxMovieBoxBytes)));
    patch.close();
    // The body of moov is all zeros, which reads as one box of size 0 running to the end. Its type
    // matches nothing, so no change is reported.
    EXPECT_FALSE(scrubMp4MetadataNow(path));
}
