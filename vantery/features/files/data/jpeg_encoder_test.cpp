#include "vantery/features/files/data/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <cmath>
#include <map>

#include "vantery/features/files/tests/photo_set_fixture.h"

namespace vantery::files {
namespace {

using fixtures::makePhoto;
using fixtures::PhotoKind;
using fixtures::rgbaOf;

struct Segment {
    int marker;
    int length;    // as written, including its own two bytes
    qsizetype at;  // offset of the first byte after the length
};

// The marker segments up to and including SOS, and where the scan starts.
std::vector<Segment> segmentsOf(const QByteArray &jpeg, qsizetype *scanStart) {
    std::vector<Segment> out;
    const auto *d = reinterpret_cast<const uchar *>(jpeg.constData());
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && d[i] == 0xFF) {
        const int marker = d[i + 1];
        const int length = (d[i + 2] << 8) | d[i + 3];
        out.push_back({marker, length, i + 4});
        i += 2 + length;
        if (marker == 0xDA) break;
    }
    *scanStart = i;
    return out;
}

// A reader of the entropy-coded data that decodes with the file's own DHT tables, so the
// file is checked against what it declares rather than against the encoder's tables.
class ScanReader {
public:
    explicit ScanReader(const QByteArray &jpeg) {
        qsizetype scan = 0;
        const auto *d = reinterpret_cast<const uchar *>(jpeg.constData());
        for (const Segment &s : segmentsOf(jpeg, &scan)) {
            if (s.marker != 0xC4) continue;
            qsizetype p = s.at;
            while (p < s.at + s.length - 2) {
                const int id = d[p];
                int counts[16];
                int total = 0;
                for (int k = 0; k < 16; ++k) total += counts[k] = d[p + 1 + k];
                qsizetype v = p + 17;
                unsigned code = 0;
                for (int len = 1; len <= 16; ++len) {
                    for (int k = 0; k < counts[len - 1]; ++k) _tables[id][{len, code++}] = d[v++];
                    code <<= 1;
                }
                p += 17 + total;
            }
        }
        for (qsizetype i = scan; i + 1 < jpeg.size(); ++i) {
            if (d[i] == 0xFF) {
                if (d[i + 1] != 0x00) break;
                _bytes.push_back(0xFF);
                ++i;
            } else {
                _bytes.push_back(d[i]);
            }
        }
    }
    int bits(int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const int byte = _bytes.at(_bit / 8);
            v = (v << 1) | ((byte >> (7 - _bit % 8)) & 1);
            ++_bit;
        }
        return v;
    }
    int symbol(int table) {
        unsigned code = 0;
        for (int len = 1; len <= 16; ++len) {
            code = (code << 1) | unsigned(bits(1));
            auto it = _tables[table].find({len, code});
            if (it != _tables[table].end()) return it->second;
        }
        ADD_FAILURE() << "no Huffman code";
        return -1;
    }
    // The AC symbols of the next block, with the luminance (0) or chrominance (1) tables.
    std::vector<int> blockSymbols(int table = 0) {
        std::vector<int> out;
        const int s = symbol(table);
        bits(s);
        int k = 1;
        while (k < 64) {
            const int sym = symbol(0x10 | table);
            out.push_back(sym);
            if (sym == 0x00) break;
            k += (sym >> 4) + 1;
            bits(sym & 15);
        }
        return out;
    }

    // The bits after the last decoded one fill the byte and are all ones, and the data ends there.
    bool restIsOnes() {
        if (_bit % 8 == 0) return qsizetype(_bit / 8) == qsizetype(_bytes.size());
        const int rest = 8 - int(_bit % 8);
        return bits(rest) == (1 << rest) - 1 && qsizetype(_bit / 8) == qsizetype(_bytes.size());
    }

private:
    std::map<int, std::map<std::pair<int, unsigned>, int>> _tables;
    std::vector<uchar> _bytes;
    qsizetype _bit = 0;
};

double psnr(const QByteArray &rgba, const QImage &decoded) {
    const QByteArray out = rgbaOf(decoded);
    double sum = 0;
    qsizetype n = 0;
    for (qsizetype i = 0; i < rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double e = double(uchar(rgba[i])) - double(uchar(out[i]));
        sum += e * e;
        ++n;
    }
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

QImage decode(const QByteArray &jpeg) { return QImage::fromData(jpeg, "JPEG"); }

// A 16 × 16 grey picture whose 8 × 8 blocks each hold one cosine pattern (vertical frequency
// v, horizontal u) around mid grey.
QByteArray cosinePattern(int v, int u, double amplitude) {
    QByteArray rgba(16 * 16 * 4, '\0');
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const double cy = std::cos((2 * (y % 8) + 1) * v * M_PI / 16);
            const double cx = std::cos((2 * (x % 8) + 1) * u * M_PI / 16);
            const int value = int(std::lround(128 + amplitude * cy * cx));
            for (int c = 0; c < 3; ++c) rgba[(y * 16 + x) * 4 + c] = char(value);
            rgba[(y * 16 + x) * 4 + 3] = char(255);
        }
    }
    return rgba;
}

TEST(JpegEncoder, WritesTheBaselineSegmentsWithTheirFixedLengths) {
    const QByteArray rgba = rgbaOf(makePhoto(PhotoKind::camera, 100, 60));
    const QByteArray jpeg = encodeJpeg(rgba, 100, 60);
    ASSERT_EQ(uchar(jpeg[0]), 0xFF);
    ASSERT_EQ(uchar(jpeg[1]), 0xD8);
    qsizetype scan = 0;
    const std::vector<Segment> segments = segmentsOf(jpeg, &scan);
    std::vector<std::pair<int, int>> seen;
    for (const Segment &s : segments) seen.emplace_back(s.marker, s.length);
    const std::vector<std::pair<int, int>> expected{{0xE0, 16}, {0xDB, 132}, {0xC0, 17}, {0xC4, 418}, {0xDA, 12}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(jpeg.mid(segments[0].at, 5), QByteArray("JFIF\0", 5));
    const qsizetype sof = segments[2].at;
    EXPECT_EQ((uchar(jpeg[sof + 1]) << 8) | uchar(jpeg[sof + 2]), 60);
    EXPECT_EQ((uchar(jpeg[sof + 3]) << 8) | uchar(jpeg[sof + 4]), 100);
    EXPECT_EQ(jpeg.right(2), QByteArray("\xFF\xD9"));
    // No marker inside the scan: every FF is followed by 00, and nothing but EOI follows.
    for (qsizetype i = scan; i < jpeg.size() - 2; ++i) {
        if (uchar(jpeg[i]) == 0xFF) {
            ASSERT_EQ(uchar(jpeg[i + 1]), 0x00) << "at " << i;
            ++i;
        }
    }
}

TEST(JpegEncoder, StuffsEveryFfAndPadsWithOneBits) {
    // Noise at quality 100 writes many FF bytes into the scan.
    const QByteArray rgba = rgbaOf(makePhoto(PhotoKind::noise, 64, 64));
    const QByteArray jpeg = JpegCoefficients(rgba, 64, 64).encode(100);
    qsizetype scan = 0;
    segmentsOf(jpeg, &scan);
    int stuffed = 0;
    for (qsizetype i = scan; i < jpeg.size() - 2; ++i) {
        if (uchar(jpeg[i]) == 0xFF) {
            ASSERT_EQ(uchar(jpeg[i + 1]), 0x00) << "at " << i;
            ++stuffed;
            ++i;
        }
    }
    EXPECT_GT(stuffed, 10);
    // A flat picture's scan is six blocks of a DC and an end of block; what follows them up to
    // the byte boundary is one bits.
    const QByteArray flat(16 * 16 * 4, char(200));
    ScanReader reader(JpegCoefficients(flat, 16, 16).encode(50));
    for (int b = 0; b < 6; ++b) EXPECT_EQ(reader.blockSymbols(b < 4 ? 0 : 1), std::vector<int>{0x00});
    EXPECT_TRUE(reader.restIsOnes());
}

TEST(JpegEncoder, DecodesCloseToItsInputAcrossThePhotoSet) {
    struct Case {
        PhotoKind kind;
        int width, height;
    };
    const Case cases[] = {{PhotoKind::camera, 640, 480},
                          {PhotoKind::camera, 333, 217},
                          {PhotoKind::gradient, 320, 320},
                          {PhotoKind::gradient, 97, 31},
                          {PhotoKind::screenshot, 800, 500}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(fixtures::photoKindName(c.kind)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const QByteArray rgba = rgbaOf(makePhoto(c.kind, c.width, c.height));
        const QByteArray streamed = encodeJpeg(rgba, c.width, c.height);
        const QImage decoded = decode(streamed);
        ASSERT_EQ(decoded.size(), QSize(c.width, c.height));
        EXPECT_GE(psnr(rgba, decoded), 35.0);
        // Both front ends share their stages: at quality 85 they write the same file.
        EXPECT_EQ(JpegCoefficients(rgba, c.width, c.height).encode(85), streamed);
    }
}

TEST(JpegEncoder, TinyAndOddSizesKeepTheirColourAndTrueSize) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1, 1}, Case{17, 9}, Case{16, 16}, Case{15, 33}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        QByteArray rgba;
        for (int i = 0; i < c.width * c.height; ++i) rgba.append("\xC8\x50\x1E\xFF", 4);  // 200, 80, 30
        const QImage decoded = decode(encodeJpeg(rgba, c.width, c.height));
        ASSERT_EQ(decoded.size(), QSize(c.width, c.height));
        for (const QPoint p : {QPoint(0, 0), QPoint(c.width - 1, c.height - 1)}) {
            const QColor colour = decoded.pixelColor(p);
            EXPECT_NEAR(colour.red(), 200, 4);
            EXPECT_NEAR(colour.green(), 80, 4);
            EXPECT_NEAR(colour.blue(), 30, 4);
        }
    }
}

TEST(JpegEncoder, ScalesTheTablesTheReferenceWay) {
    const std::vector<int> best = scaledQuantTable(100, false);
    EXPECT_TRUE(std::all_of(best.begin(), best.end(), [](int v) { return v == 1; }));
    EXPECT_EQ(scaledQuantTable(100, true), best);
    const std::vector<int> worst = scaledQuantTable(1, false);
    EXPECT_EQ(worst[0], 255);  // 16 × 50 capped
    EXPECT_EQ(scaledQuantTable(1, true)[0], 255);
    EXPECT_EQ(scaledQuantTable(50, false)[0], 16);  // the base table itself
    EXPECT_EQ(scaledQuantTable(50, false)[63], 99);
    EXPECT_EQ(scaledQuantTable(85, false)[0], 5);  // (30 × 16 + 50) / 100
    EXPECT_EQ(scaledQuantTable(10, true)[0], 85);  // (500 × 17 + 50) / 100

    const QByteArray rgba = rgbaOf(makePhoto(PhotoKind::camera, 48, 40));
    const JpegCoefficients coefficients(rgba, 48, 40);
    EXPECT_EQ(coefficients.encode(0), coefficients.encode(1));
    EXPECT_EQ(coefficients.encode(-20), coefficients.encode(1));
    EXPECT_EQ(coefficients.encode(101), coefficients.encode(100));
    EXPECT_NE(coefficients.encode(50), coefficients.encode(51));
    EXPECT_EQ(coefficients.heldBytes(), 3 * 3 * 1536);
}

TEST(JpegEncoder, CodesRunsOfZerosAndTheEndOfBlock) {
    // At quality 1 only the one pattern coefficient survives its division.
    struct Case {
        const char *what;
        int v, u;
        std::vector<int> symbols;
    };
    const Case cases[] = {
        // zigzag position 21 is (6, 0): 20 zeros, so one F0 and then a run of 4.
        {"a run of 20", 6, 0, {0xF0, 0x42, 0x00}},
        // (7, 7) is the last coefficient: 62 zeros, three F0 and a run of 14, no end of block.
        {"the last coefficient", 7, 7, {0xF0, 0xF0, 0xF0, 0xE2}},
        // A flat block: its DC and the end of block only.
        {"a flat block", 0, 0, {0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray rgba = cosinePattern(c.v, c.u, c.v == 0 ? 0 : 100);
        const QByteArray jpeg = JpegCoefficients(rgba, 16, 16).encode(1);
        ScanReader reader(jpeg);
        EXPECT_EQ(reader.blockSymbols(), c.symbols);
        EXPECT_EQ(reader.blockSymbols(), c.symbols);  // the second block of the unit alike
    }
}

TEST(JpegEncoder, RepeatsItselfExactly) {
    const QByteArray rgba = rgbaOf(makePhoto(PhotoKind::camera, 200, 150));
    const JpegCoefficients coefficients(rgba, 200, 150);
    EXPECT_EQ(coefficients.encode(60), coefficients.encode(60));

    JpegStreamEncoder encoder(rgba, 200, 150);
    EXPECT_EQ(encoder.rowCount(), 10);
    encoder.encodeRows(3);
    EXPECT_EQ(encoder.nextRow(), 3);
    encoder.encodeRows(100);  // stops at the last row
    EXPECT_EQ(encoder.nextRow(), 10);
    const QByteArray first = encoder.finish();
    EXPECT_EQ(encoder.finish(), first);
    EXPECT_EQ(first, encodeJpeg(rgba, 200, 150));
    EXPECT_EQ(rgba, rgbaOf(makePhoto(PhotoKind::camera, 200, 150)));  // the input is untouched
}

TEST(JpegEncoder, RefusesInputShorterThanItsSize) {
    const QByteArray rgba(10 * 10 * 4 - 1, '\0');
    EXPECT_THROW(encodeJpeg(rgba, 10, 10), std::out_of_range);
    EXPECT_THROW(JpegCoefficients(rgba, 10, 10), std::out_of_range);
    EXPECT_THROW(encodeJpeg(QByteArray(4, '\0'), 0, 1), std::out_of_range);
}

}  // namespace
}  // namespace vantery::files
