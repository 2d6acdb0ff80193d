/*
 * Pins the blurhash codec from outside: exact hashes for known pictures, refusal of bad pixels and
 * bad texts, the fixed decoded size and the byte layout of the BMP wrapper. Pictures are built in
 * memory with `uniform` and partly overwritten where a test needs two colours. One test runs
 * encoder and decoder together, and the last hands the BMP to Qt's own reader after checking its
 * bytes.
 */
#include "vantery/features/files/domain/blurhash.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>

namespace vantery::files {
namespace {

// Gives width × height × 4 bytes, so 32 × 24 makes 3,072, the amount `encodeBlurhash` needs for
// that size.
QByteArray uniform(int width, int height, uchar r, uchar g, uchar b) {
    QByteArray out;
    for (int i = 0; i < width * height; ++i) {
        out.append(char(r));
        out.append(char(g));
        out.append(char(b));
        out.append(char(255));
    }
    return out;
}

TEST(Blurhash, EncodesWorkedVectors) {
    struct Case {
        const char *what;
        QByteArray pixels;
        int width, height;
        const char *hash;
    };
    QByteArray split = uniform(32, 24, 0, 0, 0);
    for (int y = 0; y < 24; ++y) {
        for (int x = 16; x < 32; ++x) {
            // Only c = 0 to 2 are written, which turns columns 16 to 31 white and leaves the alpha
            // byte alone.
            for (int c = 0; c < 3; ++c) split[(y * 32 + x) * 4 + c] = char(255);
        }
    }
    const Case cases[] = {
        // Black has no AC energy at all.
        {"black", uniform(32, 24, 0, 0, 0), 32, 24, "L00000fQfQfQfQfQfQfQfQfQfQfQ"},
        // The cosine sums over pixel positions are not zero, so a uniform grey has AC terms.
        {"grey 128", uniform(32, 24, 128, 128, 128), 32, 24, "L2Eyb[_3fQ_3~qoffQoffQfQfQfQ"},
        {"grey 127", uniform(32, 24, 127, 127, 127), 32, 24, "L2Eo[I_3fQ_3~qoffQoffQfQfQfQ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encodeBlurhash(c.pixels, c.width, c.height), QString::fromLatin1(c.hash));
    }
    // Only the form is checked for the split picture: size flag, maximum, four characters of
    // average colour and two for each of the 11 other components, 1 + 1 + 4 + 22 = 28.
    const QString halves = encodeBlurhash(split, 32, 24);
    EXPECT_EQ(halves.size(), 28);
    EXPECT_TRUE(isValidBlurhash(halves));
    // Alpha is ignored.
    QByteArray clear = uniform(32, 24, 128, 128, 128);
    // Index 3 and every fourth byte after it hold alpha, so the colours stay as they were.
    for (int i = 3; i < clear.size(); i += 4) clear[i] = 0;
    EXPECT_EQ(encodeBlurhash(clear, 32, 24), QStringLiteral("L2Eyb[_3fQ_3~qoffQoffQfQfQfQ"));
}

TEST(Blurhash, RefusesPixelsThatDoNotFillTheSize) {
    // One byte short: 3,071 where 3,072 are needed. The next call has bytes but a width of zero,
    // which must be refused too.
    EXPECT_THROW(encodeBlurhash(QByteArray(32 * 24 * 4 - 1, '\0'), 32, 24), std::invalid_argument);
    EXPECT_THROW(encodeBlurhash(QByteArray(16, '\0'), 0, 4), std::invalid_argument);
    try {
        encodeBlurhash(QByteArray(), 1, 1);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "pixels must hold width × height RGBA values");
    }
}

TEST(Blurhash, ValidatesLengthFlagAndAlphabet) {
    const QString good = QStringLiteral("L2Eyb[_3fQ_3~qoffQoffQfQfQfQ");
    struct Case {
        std::optional<QString> text;
        bool valid;
    };
    // The first character fixes the length: 4 × 3 components need 28, so 27 and 29 fail, while one
    // component needs 4 + 2 × 1 = 6, so five fail.
    const Case cases[] = {
        {good, true},
        {good.left(27), false},
        {good + QLatin1Char('Q'), false},
        {QStringLiteral("00000Q"), true},  // flag 0: one component
        {QStringLiteral("00000"), false},
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral("L2Eyb[_3fQ_3~qoffQoffQfQf Q"), false},
        {QStringLiteral("L2Eyb[_3fQ_3~qoffQoffQfQf\"Q"), false},
        {QStringLiteral("L2Eyb[_3fQ_3~qoffQoffQfQf\u00e9Q"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(isValidBlurhash(c.text), c.valid);
    }
}

TEST(Blurhash, DecodesToTheFixedSize) {
    // One component: a single colour everywhere.
    const QByteArray single = decodeBlurhash(QStringLiteral("0") + QStringLiteral("0") + QStringLiteral("Eyb["));
    // The four colour characters are those of the grey 128 vector above, hence 128 in each
    // channel.
    ASSERT_EQ(single.size(), 32 * 24 * 4);
    for (int i = 0; i < single.size(); i += 4) {
        EXPECT_EQ(uchar(single[i]), 128);
        EXPECT_EQ(uchar(single[i + 1]), 128);
        EXPECT_EQ(uchar(single[i + 2]), 128);
        EXPECT_EQ(uchar(single[i + 3]), 255);
    }
    // Black decodes black everywhere.
    const QByteArray black = decodeBlurhash(QStringLiteral("L00000fQfQfQfQfQfQfQfQfQfQfQ"));
    EXPECT_EQ(black, uniform(32, 24, 0, 0, 0));
    // A left-dark, right-light picture keeps its halves through the round trip.
    QByteArray split = uniform(64, 16, 0, 0, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 32; x < 64; ++x) {
            for (int c = 0; c < 3; ++c) split[(y * 64 + x) * 4 + c] = char(255);
        }
    }
    // The source is 64 × 16, yet the result must be 32 × 24: a hash does not carry the picture's
    // size.
    const QByteArray decoded = decodeBlurhash(encodeBlurhash(split, 64, 16));
    ASSERT_EQ(decoded.size(), 32 * 24 * 4);
    // Red of row 12, one column in from each edge: (384 + 1) × 4 = byte 1,540 on the left and (384
    // + 30) × 4 = byte 1,656 on the right.
    const int left = uchar(decoded[(12 * 32 + 1) * 4]);
    const int right = uchar(decoded[(12 * 32 + 30) * 4]);
    // So few components blur the edge, so a clear gap is asked for rather than the full 255.
    EXPECT_GT(right - left, 80) << left << " " << right;

    try {
        decodeBlurhash(QStringLiteral("not a hash"));
        FAIL();
    } catch (const BlurhashFormatError &e) {
        EXPECT_STREQ(e.what(), "invalid blurhash");
        EXPECT_EQ(e.text, QStringLiteral("not a hash"));
    }
}

TEST(Blurhash, WrapsPixelsInABottomUpBmp) {
    QByteArray pixels = uniform(32, 24, 10, 20, 30);
    for (int x = 0; x < 32; ++x) {  // the bottom row in another colour
        pixels[(23 * 32 + x) * 4] = char(200);
        pixels[(23 * 32 + x) * 4 + 1] = char(100);
        pixels[(23 * 32 + x) * 4 + 2] = char(50);
    }
    const QByteArray bmp = rgbaToBmp(pixels);
    ASSERT_EQ(bmp.size(), 2358);
    EXPECT_TRUE(bmp.startsWith("BM"));
    // Each byte goes through uchar first, since a plain char may be signed and would spread its
    // sign over the higher bytes.
    const auto le32 = [&bmp](int at) {
        return quint32(uchar(bmp[at])) | quint32(uchar(bmp[at + 1])) << 8 | quint32(uchar(bmp[at + 2])) << 16 |
               quint32(uchar(bmp[at + 3])) << 24;
    };
    // The sizes hang together: 32 × 3 = 96 bytes a row, already a multiple of four and so
    // unpadded, × 24 = 2,304, plus 14 + 40 = 54 bytes of headers, gives 2,358.
    EXPECT_EQ(le32(2), 2358u);
    EXPECT_EQ(le32(10), 54u);
    EXPECT_EQ(le32(14), 40u);
    EXPECT_EQ(le32(18), 32u);
    EXPECT_EQ(le32(22), 24u);
    EXPECT_EQ(le32(34), 2304u);
    for (int i = 0; i < 96; i += 3) {  // the first stored row is the bottom one, blue first
        EXPECT_EQ(uchar(bmp[54 + i]), 50);
        EXPECT_EQ(uchar(bmp[54 + i + 1]), 100);
        EXPECT_EQ(uchar(bmp[54 + i + 2]), 200);
    }
    // The second stored row is row 22 of the picture, which kept blue 30.
    EXPECT_EQ(uchar(bmp[54 + 96]), 30);
    // The image view reads it as the same picture.
    const QImage image = QImage::fromData(bmp, "BMP");
    ASSERT_EQ(image.size(), QSize(32, 24));
    // Opposite corners in different colours would show a picture turned upside down.
    EXPECT_EQ(image.pixelColor(0, 23), QColor(200, 100, 50));
    EXPECT_EQ(image.pixelColor(31, 0), QColor(10, 20, 30));
}

}  // namespace
}  // namespace vantery::files
