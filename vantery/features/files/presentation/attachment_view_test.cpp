/*
 * Checks which view a file gets, how pictures are sized, decoded and cached, and which files count
 * as programs. Tables and plain calls cover the rules; the picture tests make their own input,
 * small PNGs through Qt and huge ones through a hand-written deflate stream. Loaders that count
 * their calls tell a cached answer from a new load, and processUntil waits for the asynchronous
 * ones. The blurhash test works on stores that live as long as the process, and several tests
 * carry state from one expectation to the next, so the order of their lines matters.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtGui/QImageReader>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>

#include "tests/support/load_allowance.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/domain/blurhash.h"
#include "vantery/features/files/domain/image_display.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/features/files/presentation/avatar_pictures.h"
#include "vantery/features/files/presentation/file_opening.h"
#include "vantery/features/files/presentation/image_attachment.h"
#include "vantery/features/files/presentation/link_preview_pictures.h"
#include "vantery/features/files/presentation/remote_file_image.h"

namespace vantery::files {
namespace {

// A file row with a fixed id and a name without an extension; tests about names have to set their
// own. Width and height are missing unless given.
FileInfo row(const QString &type, FileStatus status, std::optional<qint64> w = {}, std::optional<qint64> h = {},
             qint64 size = 1000) {
    FileInfo f;
    f.id = QStringLiteral("f1");
    f.fileName = MemberText(QStringLiteral("name"));
    f.contentType = type;
    f.status = status;
    f.width = w;
    f.height = h;
    f.sizeBytes = size;
    return f;
}

TEST(ImageAttachmentSize, FitsInA320BoxKeepingItsShape) {
    // The longer side becomes 320: 1000 × 2000 is scaled by 0.16 to 160 × 320. A missing or zero
    // side gives no shape to keep, and the answer is 320 × 240.
    struct Case {
        std::optional<qint64> w, h;
        QSizeF want;
    } cases[] = {
        {4000, 3000, {320, 240}}, {1000, 2000, {160, 320}}, {{}, {}, {320, 240}},
        {0, 100, {320, 240}},     {3000, 1000, {320, 106.6667}}, {320, 320, {320, 320}},
    };
    for (const Case &c : cases) {
        const QSizeF got = ImageAttachment::sizeOf(row(QStringLiteral("image/png"), FileStatus::ready, c.w, c.h));
        EXPECT_NEAR(got.width(), c.want.width(), 0.01);
        EXPECT_NEAR(got.height(), c.want.height(), 0.01);
    }
    // A video without its facts is 16:9.
    const QSizeF video = imageDisplaySize(std::nullopt, 16.0 / 9.0);
    EXPECT_EQ(video, QSizeF(320, 180));
}

// The viewer's page: a picture shown whole, enlarged only where it may be.
TEST(ViewerContentSize, FitsThePageKeepingItsShape) {
    // The smaller of the two ratios decides: 2560 × 1920 in 1280 × 744 gives min(0.5, 0.3875), so
    // 992 × 744. With `enlarge` false the factor may not exceed 1, which leaves 320 × 240 as it is
    // instead of scaling it by 3.1. A picture with a zero side gets no size at all.
    struct Case {
        QSizeF picture, box;
        bool enlarge;
        QSizeF want;
    } cases[] = {
        {{2560, 1920}, {1280, 744}, true, {992, 744}},    // a camera photo in a desktop window
        {{2560, 1920}, {1280, 744}, false, {992, 744}},   // larger than the page: always made smaller
        {{320, 240}, {1280, 744}, true, {992, 744}},      // a preview standing in for the file
        {{320, 240}, {1280, 744}, false, {320, 240}},     // without the cache: never enlarged
        {{1000, 4000}, {1280, 744}, true, {186, 744}},    // tall
        {{4000, 500}, {1280, 744}, true, {1280, 160}},    // wide
        {{0, 100}, {1280, 744}, true, {0, 0}},
    };
    for (const Case &c : cases) {
        const QSizeF got = containedSize(c.picture, c.box, c.enlarge);
        EXPECT_NEAR(got.width(), c.want.width(), 0.5) << c.picture.width() << "x" << c.picture.height();
        EXPECT_NEAR(got.height(), c.want.height(), 0.5) << c.picture.width() << "x" << c.picture.height();
    }
}

TEST(ImageAttachmentSize, OnlySmallGifsAndWebpsAnimate) {
    EXPECT_TRUE(animatesInTimeline(row(QStringLiteral("image/gif"), FileStatus::ready, {}, {}, 8'388'608)));
    EXPECT_FALSE(animatesInTimeline(row(QStringLiteral("image/gif"), FileStatus::ready, {}, {}, 8'388'609)));
    EXPECT_TRUE(animatesInTimeline(row(QStringLiteral("image/webp"), FileStatus::ready, {}, {}, 10)));
    EXPECT_FALSE(animatesInTimeline(row(QStringLiteral("image/png"), FileStatus::ready, {}, {}, 10)));
}

TEST(TextPreviews, OnlySmallReadyTextFilesHaveOne) {
    FileInfo json = row(QStringLiteral("application/json"), FileStatus::ready, {}, {}, 1'048'576);
    json.fileName = MemberText(QStringLiteral("data.json"));
    EXPECT_TRUE(showsTextPreview(json));
    json.sizeBytes = 1'048'577;
    EXPECT_FALSE(showsTextPreview(json));
    json.sizeBytes = 10;
    json.status = FileStatus::pending;
    EXPECT_FALSE(showsTextPreview(json));
    FileInfo pdf = row(QStringLiteral("application/pdf"), FileStatus::ready, {}, {}, 10);
    pdf.fileName = MemberText(QStringLiteral("report.pdf"));
    EXPECT_FALSE(showsTextPreview(pdf));
}

TEST(AttachmentCases, EachRowGetsItsView) {
    // Shared by the calls below, so a result can depend on the calls before it.
    std::optional<FileInfo> remembered;
    auto caseOf = [&](FileFacts facts) { return attachmentCaseOf(facts, remembered); };
    EXPECT_EQ(caseOf({true, {}, false}), AttachmentCase::placeholder);
    EXPECT_EQ(caseOf({false, {}, true}), AttachmentCase::errorTile);
    EXPECT_EQ(caseOf({false, {}, false}), AttachmentCase::unavailable);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("image/png"), FileStatus::pending), false}),
              AttachmentCase::uploadingImage);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("image/png"), FileStatus::ready), false}), AttachmentCase::image);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("application/pdf"), FileStatus::ready), false}),
              AttachmentCase::file);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("application/pdf"), FileStatus::pending), false}),
              AttachmentCase::uploadingFile);
    // "image/heic" is not one of the pictures shown in place.
    EXPECT_EQ(caseOf({false, row(QStringLiteral("image/heic"), FileStatus::ready), false}), AttachmentCase::file);
    // A video still uploading is kept while its row reloads, and forgotten once ready.
    EXPECT_EQ(caseOf({false, row(QStringLiteral("video/mp4"), FileStatus::pending), false}), AttachmentCase::video);
    // The same facts as in the first expectation, but the pending video of the line before is
    // remembered now.
    EXPECT_EQ(caseOf({true, {}, false}), AttachmentCase::pendingVideo);
    EXPECT_EQ(caseOf({false, row(QStringLiteral("video/mp4"), FileStatus::ready), false}), AttachmentCase::video);
    EXPECT_EQ(caseOf({true, {}, false}), AttachmentCase::placeholder);
}

TEST(OpeningFiles, ProgramsAreNeverHandedToTheDesktop) {
    // Name and first bytes are each enough to refuse a file: setup.pdf is caught by its head,
    // launcher.desktop by its name with nothing in it. Upper case, a trailing dot and space, or a
    // comment before the desktop entry make no difference. The "universal" head has an explicit
    // length because a QByteArray made from a bare C string would stop at its first NUL.
    struct Case {
        const char *name;
        QByteArray head;
        bool runs;
    } cases[] = {
        {"report.pdf", "%PDF-1.7", false},
        {"notes.txt", "hello", false},
        {"photo.jpg", "\xff\xd8\xff", false},
        {"tool", "\x7f" "ELF\x02\x01", true},
        {"setup.pdf", "MZ\x90\x00", true},
        {"run.txt", "#!/bin/sh\nrm -rf ~", true},
        {"launcher.desktop", "", true},
        {"innocent.txt", "# a comment\n\n[Desktop Entry]\nExec=sh", true},
        {"App.AppImage", "", true},
        {"installer.RUN", "", true},
        {"script.sh. ", "", true},
        {"universal", QByteArray("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8), true},
        {"macho", QByteArray("\xcf\xfa\xed\xfe", 4), true},
        {"data.csv", "a,b\n1,2", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(couldRunAsProgram(QString::fromUtf8(c.name), c.head), c.runs) << c.name;
    }
}

TEST(BlurhashPlaceholder, DecodesOnceAndEmptiesItsStoreAbove200) {
    EXPECT_FALSE(blurhashBitmap(std::nullopt));
    EXPECT_FALSE(blurhashBitmap(QStringLiteral("")));
    // Too short to be a whole hash; the next one has the full length but ends in a character
    // outside the base83 alphabet.
    EXPECT_FALSE(blurhashBitmap(QStringLiteral("L00000")));
    EXPECT_FALSE(blurhashBitmap(QStringLiteral("L00000fQfQfQfQfQfQfQfQfQfQf!")));
    const QString black = QStringLiteral("L00000fQfQfQfQfQfQfQfQfQfQfQ");
    const std::optional<QByteArray> bmp = blurhashBitmap(black);
    ASSERT_TRUE(bmp);
    // A 54-byte header and 32 × 24 pixels of 3 bytes: 54 + 2304 = 2358. Rows of 96 bytes need no
    // padding.
    EXPECT_EQ(bmp->size(), 2358);
    EXPECT_EQ(blurhashPicture(black).size(), QSize(32, 24));
    // 201 distinct hashes from pictures of different greys.
    QStringList hashes;
    // Different pixels can encode to one hash, so repeats are passed over. The cap on i ends the
    // search if too few turn up, and the assertion after the loop then fails.
    for (int i = 0; hashes.size() < 202 && i < 4096; ++i) {
        QByteArray pixels(32 * 24 * 4, 0);
        for (int p = 0; p < 32 * 24; ++p) {
            pixels[p * 4] = char(i % 256);
            pixels[p * 4 + 1] = char((i / 16) * 16 % 256);
            pixels[p * 4 + 2] = char((p * (i + 1)) % 256);
            pixels[p * 4 + 3] = char(255);
        }
        const QString h = encodeBlurhash(pixels, 32, 24);
        if (!hashes.contains(h) && h != black) hashes << h;
    }
    // With only black in the store, hashes 0 to 199 bring it to 201, which leaves the one at index
    // 201 as certainly new.
    ASSERT_EQ(hashes.size(), 202);
    // Fill up to exactly 201 entries (black is one of them).
    for (int i = 0; blurhashBitmapCount() < 201; ++i) blurhashBitmap(hashes[i]);
    EXPECT_EQ(blurhashBitmapCount(), 201);
    blurhashBitmap(black);  // already there: nothing changes
    EXPECT_EQ(blurhashBitmapCount(), 201);
    // 201 is above the limit of 200, so this new hash empties the store first and is then alone in
    // it.
    blurhashBitmap(hashes[201]);
    EXPECT_EQ(blurhashBitmapCount(), 1);

    QImage box(40, 30, QImage::Format_ARGB32);
    box.fill(Qt::white);
    QPainter p(&box);
    paintBlurhashPlaceholder(p, QRectF(0, 0, 40, 30), QStringLiteral("bad"), QColor(10, 20, 30));
    p.end();
    EXPECT_EQ(box.pixelColor(20, 15), QColor(10, 20, 30));
}

TEST(FileImages, KeysCompareByTheirFieldsOnly) {
    auto cache = std::make_shared<CachedFiles>(QStringLiteral("org-a"), nullptr, nullptr, nullptr);
    auto other = std::make_shared<CachedFiles>(QStringLiteral("org-b"), nullptr, nullptr, nullptr);
    const FileImage preview = cachedFileImage(QStringLiteral("f"), cache, CachedImageKind::preview);
    EXPECT_NE(preview, cachedFileImage(QStringLiteral("f"), cache, CachedImageKind::full));
    EXPECT_NE(preview, cachedFileImage(QStringLiteral("f"), other, CachedImageKind::preview));
    // A second object for the same organisation: the key goes by the organisation, not by the
    // pointer, so a rebuilt CachedFiles still matches the pictures already loaded.
    const auto again = std::make_shared<CachedFiles>(QStringLiteral("org-a"), nullptr, nullptr, nullptr);
    const FileImage same = cachedFileImage(QStringLiteral("f"), again, CachedImageKind::preview);
    EXPECT_EQ(preview, same);
    EXPECT_EQ(qHash(preview), qHash(same));
    EXPECT_EQ(preview.text(), QStringLiteral("CachedFileImage(f, preview)"));
    EXPECT_EQ(preview.debugLabel(), QStringLiteral("file:f:preview"));
    EXPECT_NE(remoteFileImage(QStringLiteral("f"), nullptr), remoteThumbnailImage(QStringLiteral("f"), nullptr, nullptr));
}

QCoro::Task<QByteArray> bytesOnce(int *calls, QByteArray bytes) {
    ++*calls;
    co_return bytes;
}

QCoro::Task<QByteArray> failing(int *calls) {
    ++*calls;
    throw NoThumbnail();
    // Never reached, but needed: a co_return makes the function a coroutine, so that the exception
    // travels in the task instead of being thrown at the place of the call.
    co_return QByteArray();
}

QByteArray pngOf(const QImage &image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QByteArray png(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    return pngOf(image);
}

TEST(FilePictures, APalettePictureKeepsItsColoursWhenDecodedSmaller) {
    // One bit per pixel: each pixel is an index into the two colours, and fill(0) picks the first.
    // The smaller decode has to give that colour exactly.
    QImage mono(1200, 900, QImage::Format_Mono);
    mono.setColorTable({qRgb(224, 48, 48), qRgb(32, 64, 224)});
    mono.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(mono.save(&buffer, "PNG"));
    const QImage small = decodePicture(bytes, QSize(160, 120));
    ASSERT_EQ(small.size(), QSize(160, 120));
    for (const QPoint p : {QPoint(0, 0), QPoint(80, 60), QPoint(159, 119)}) {
        EXPECT_EQ(small.pixelColor(p), QColor(224, 48, 48));
    }
    // The decode covers the asked box, keeping the picture's shape.
    EXPECT_EQ(decodePicture(png(QSize(400, 200)), QSize(100, 100)).size(), QSize(200, 100));
}

// Bits written as deflate writes them: from the lowest bit of each byte.
struct DeflateBits {
    QByteArray out;
    quint32 held = 0;
    int count = 0;
    // New bits go above the ones already held: put(1, 1) and then put(1, 2) leave held = 3 with
    // count = 3. `bits` must have nothing set above its n lowest bits, or the next ones are
    // spoilt. n may be at most 25, since up to 7 bits can be waiting in the 32.
    void put(quint32 bits, int n) {
        held |= bits << count;
        count += n;
        while (count >= 8) {
            out.append(char(held & 0xff));
            held >>= 8;
            count -= 8;
        }
    }
    // A Huffman code goes highest bit first.
    void code(quint32 bits, int n) {
        // 0x30 in 8 bits, 00110000, becomes 00001100 or 0x0c, which put then writes lowest bit
        // first.
        quint32 reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= ((bits >> i) & 1) << (n - 1 - i);
        put(reversed, n);
    }
};

quint32 crc32Of(const QByteArray &bytes) {
    quint32 crc = 0xffffffff;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// PNG and zlib numbers have the highest byte first: 20000 is written as 00 00 4e 20.
void appendBigEndian(QByteArray &out, quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xff));
}

void appendChunk(QByteArray &png, const char *type, const QByteArray &data) {
    // The length counts the data alone, while the CRC covers the type and the data.
    appendBigEndian(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    png += typed;
    appendBigEndian(png, crc32Of(typed));
}

// A black PNG (true colour) of any size in a few megabytes: its rows are one run of zero bytes,
// written as a zero and copies of the byte before it.
QByteArray blackPng(int width, int height) {
    // Each row is a filter byte and 3 bytes a pixel: 20000 × 20000 gives 20000 × 60001 =
    // 1,200,020,000 bytes. 64 bits keep the product from overflowing for larger sizes.
    const qint64 zeros = qint64(height) * (qint64(width) * 3 + 1);
    DeflateBits bits;
    bits.put(1, 1);       // the last block
    bits.put(1, 2);       // of fixed codes
    bits.code(0x30, 8);   // a zero
    // One zero is already out, since a copy needs a byte to point back to. For the 20000-pixel
    // square the loop writes 4,651,240 copies of 13 bits, about 7.6 million bytes, and 79 single
    // zeros make up the rest.
    qint64 left = zeros - 1;
    for (; left >= 258; left -= 258) {
        bits.code(0xc5, 8);  // 258 bytes
        bits.code(0, 5);     // one back
    }
    for (; left > 0; --left) bits.code(0x30, 8);
    bits.code(0, 7);  // the end of the block
    // Fills the last byte with zero bits; put hands on only whole bytes and would keep the rest
    // back.
    if (bits.count) bits.put(0, 8 - bits.count);
    QByteArray stream("\x78\x01", 2);
    stream += bits.out;
    // The Adler-32 checksum, which zlib puts after the data. Over zeros its low half stays 1 and
    // its high half grows by 1 a byte, so it is the count modulo 65521 and needs no pass over the
    // data.
    appendBigEndian(stream, (quint32(zeros % 65521) << 16) | 1);
    QByteArray header;
    appendBigEndian(header, quint32(width));
    appendBigEndian(header, quint32(height));
    header += QByteArray("\x08\x02\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", stream);
    appendChunk(png, "IEND", {});
    return png;
}

// An SVG whose drawing is a chain of `<use>`, ten deep and ten wide: 10^10 squares.
QByteArray useBombSvg() {
    QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                     R"(width="64" height="64"><defs><rect id="l0" width="64" height="64" fill="red"/>)";
    for (int level = 1; level <= 10; ++level) {
        svg += "<g id=\"l" + QByteArray::number(level) + "\">";
        for (int i = 0; i < 10; ++i) svg += "<use xlink:href=\"#l" + QByteArray::number(level - 1) + "\"/>";
        svg += "</g>";
    }
    return svg + R"(</defs><use xlink:href="#l10"/></svg>)";
}

// A member's picture is drawn, or his initials are: a picture whose header asks for far more
// pixels than an avatar (decoded row by row for seconds however small it is drawn), a drawing
// (an SVG's `<use>` chain) and a picture that draws nothing leave the initials.
TEST(AvatarPictures, AHugeOrEmptyPictureLeavesTheInitials) {
    const QByteArray huge = blackPng(20000, 20000);
    QByteArray header = huge;
    QBuffer reading(&header);
    reading.open(QIODevice::ReadOnly);
    // Makes sure that Qt can read the header, so the refusals below come from the size and not
    // from a broken file.
    ASSERT_EQ(QImageReader(&reading).size(), QSize(20000, 20000));
    QElapsedTimer took;
    took.start();
    // Processor time of this thread, not time on the clock, is held to the limit, so a busy
    // machine does not fail the test.
    const double cpuFrom = vantery::test::threadCpuMs();
    EXPECT_TRUE(decodeAvatarPicture(huge).isNull());
    // Nor is it decoded as a photo in a message.
    EXPECT_TRUE(decodePicture(huge, QSize(960, 1)).isNull());
    vantery::test::reportMs("refusing a 20,000-pixel-square picture twice", double(took.elapsed()), 1000);
    EXPECT_LT(vantery::test::threadCpuMs() - cpuFrom, 1000);

    EXPECT_TRUE(decodeAvatarPicture(useBombSvg()).isNull());
    QImage clear(64, 64, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // Decodes without trouble but has no visible pixel, so drawing it would leave the avatar
    // blank.
    EXPECT_TRUE(decodeAvatarPicture(pngOf(clear)).isNull());

    // A picture of an ordinary size, and a large one of a phone's camera, are drawn.
    EXPECT_EQ(decodeAvatarPicture(png(QSize(600, 400))).size(), QSize(384, 256));
    // Drawn 256 high with its shape kept: 4000 × 256 / 3000 = 341.3, cut to 341. Its 12 million
    // pixels are let through where the 400 million above are not.
    EXPECT_EQ(decodeAvatarPicture(blackPng(4000, 3000)).size(), QSize(341, 256));
}

TEST(FilePictures, LoadsOnceDecodesAtTheShownSizeAndForgetsFailures) {
    FilePictures pictures;
    int calls = 0;
    FileImage image;
    image.source = FileImage::Source::cachedFile;
    image.id = QStringLiteral("f");
    const QByteArray bytes = png(QSize(4000, 3000));
    image.load = [&calls, bytes] { return bytesOnce(&calls, bytes); };
    // Returns nothing yet; the next line asks for another size of the same file while this one is
    // under way, and a single load has to serve both.
    EXPECT_TRUE(pictures.picture(image, QSize(640, 480)).isNull());
    EXPECT_TRUE(pictures.picture(image, QSize(320, 240)).isNull());
    ASSERT_TRUE(test::processUntil([&] {
        return pictures.state(image, QSize(640, 480)) == FilePictures::State::ready &&
               pictures.state(image, QSize(320, 240)) == FilePictures::State::ready;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pictures.picture(image, QSize(640, 480)).size(), QSize(640, 480));
    EXPECT_EQ(pictures.picture(image, QSize(320, 240)).size(), QSize(320, 240));

    int thumbCalls = 0;
    FileImage thumb;
    thumb.source = FileImage::Source::remoteThumbnail;
    thumb.id = QStringLiteral("t");
    thumb.load = [&thumbCalls] { return failing(&thumbCalls); };
    pictures.picture(thumb, QSize(10, 10));
    // The state after a forgotten failure is missing, not failed; the call count beside it shows
    // that the load really ran.
    ASSERT_TRUE(test::processUntil([&] { return pictures.state(thumb, QSize(10, 10)) == FilePictures::State::missing &&
                                                thumbCalls == 1; }));
    // With the failure forgotten, asking again starts a second load.
    pictures.picture(thumb, QSize(10, 10));
    ASSERT_TRUE(test::processUntil([&] { return thumbCalls == 2; }));
    ASSERT_TRUE(test::processUntil([&] { return pictures.state(thumb, QSize(10, 10)) == FilePictures::State::missing; }));

    // A whole remote file's failure stays with its entry.
    int remoteCalls = 0;
    FileImage remote;
    remote.source = FileImage::Source::remoteFile;
    remote.id = QStringLiteral("r");
    remote.load = [&remoteCalls] { return failing(&remoteCalls); };
    pictures.picture(remote, QSize(10, 10));
    ASSERT_TRUE(test::processUntil([&] { return pictures.state(remote, QSize(10, 10)) == FilePictures::State::failed; }));
    test::drainEvents();
    pictures.picture(remote, QSize(10, 10));
    // Gives a second load, if the request had started one, the chance to show in the count.
    test::drainEvents();
    EXPECT_EQ(remoteCalls, 1);
}


// A preview image cache that holds the keys it was given (counting reads) and nothing else.
class HeldPreviewImages final : public LinkPreviewImageCache {
public:
    QHash<QString, QByteArray> held;
    int reads = 0;
    QCoro::Task<std::optional<QByteArray>> read(QString key) override {
        // Counts misses as well as hits, so a repeated request for a key that is not held can be
        // seen.
        ++reads;
        if (!held.contains(key)) co_return std::nullopt;
        co_return held.value(key);
    }
    // Drops what it is given, so a miss stays a miss.
    QCoro::Task<void> write(QString, QByteArray, QString) override { co_return; }
};

TEST(LinkPreviewPictures, CardsShowTheirImageAndAFailedOneIsAskedAgainOnlyByANewStore) {
    auto held = std::make_shared<HeldPreviewImages>();
    held->held.insert(QStringLiteral("og/a.webp"), png(QSize(1200, 630)));
    // No repository and no message id: a key the cache lacks has no address and fails.
    auto images = std::make_shared<LinkPreviewImages>(QStringLiteral("org-a"), nullptr, LinkPreviewDownload(), held);
    auto elsewhere = std::make_shared<LinkPreviewImages>(QStringLiteral("org-b"), nullptr, LinkPreviewDownload(), held);

    const FileImage key = linkPreviewImage(QStringLiteral("og/a.webp"), images, QStringLiteral("m1"));
    // The message id is left out of the key, so the same image in two messages shares one entry.
    EXPECT_EQ(key, linkPreviewImage(QStringLiteral("og/a.webp"), images, std::nullopt));
    EXPECT_EQ(qHash(key), qHash(linkPreviewImage(QStringLiteral("og/a.webp"), images, std::nullopt)));
    EXPECT_NE(key, linkPreviewImage(QStringLiteral("og/a.webp"), elsewhere, std::nullopt));
    EXPECT_NE(key, linkPreviewImage(QStringLiteral("og/b.webp"), images, std::nullopt));
    EXPECT_EQ(key.text(), QStringLiteral("LinkPreviewImage"));
    EXPECT_EQ(key.debugLabel(), QStringLiteral("link-preview"));

    auto pictures = std::make_shared<FilePictures>();
    LinkPreviewPictures cards(images, pictures);
    QStringList ready;
    QObject::connect(&cards, &LinkPreviewImageStore::imageReady, [&ready](const QString &k) { ready << k; });
    // Starts as true, so that the expectation after the first request proves that the call clears
    // it.
    bool failed = true;
    EXPECT_TRUE(cards.image(QStringLiteral("og/a.webp"), std::nullopt, QSize(320, 168), &failed).isNull());
    EXPECT_FALSE(failed);
    cards.image(QStringLiteral("og/missing.webp"), std::nullopt, QSize(320, 168), &failed);
    ASSERT_TRUE(test::processUntil([&] { return ready.contains(QStringLiteral("og/a.webp")); }));
    const QImage shown = cards.image(QStringLiteral("og/a.webp"), std::nullopt, QSize(320, 168), &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(shown.size(), QSize(320, 168));

    // The card stays on its fallback without asking again, while the shared cache has let the
    // failure go, so a new store (a rebuilt card list) asks once more.
    EXPECT_TRUE(cards.image(QStringLiteral("og/missing.webp"), std::nullopt, QSize(320, 168), &failed).isNull());
    EXPECT_TRUE(failed);
    test::drainEvents();
    const FileImage missing = linkPreviewImage(QStringLiteral("og/missing.webp"), images, std::nullopt);
    EXPECT_EQ(pictures->state(missing, QSize(320, 168)), FilePictures::State::missing);
    const int readsBefore = held->reads;
    // Shares the picture cache with the first store but has no memory of the failure, so its
    // request reaches the image cache again.
    LinkPreviewPictures rebuilt(images, pictures);
    rebuilt.image(QStringLiteral("og/missing.webp"), std::nullopt, QSize(320, 168), &failed);
    ASSERT_TRUE(test::processUntil([&] { return held->reads == readsBefore + 1; }));
}

}  // namespace
}  // namespace vantery::files
