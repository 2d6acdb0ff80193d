/*
 * Encodes RGBA pixels as baseline JPEG through two front ends that share their stages:
 * RowTransformer converts colours, halves the chroma and applies the DCT, encodeBlocks quantises
 * and Huffman-codes, and BitWriter and ByteSink collect the output. JpegCoefficients keeps the
 * transformed floats of the whole picture, so a further encode repeats only quantising and coding.
 * JpegStreamEncoder keeps one row of units and codes it before the next overwrites it. Either way
 * the order is fixed: headers, units from left to right and top to bottom with the DC predictors
 * carried along, the flush, then the end marker.
 */
#include "vantery/features/files/data/jpeg_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace vantery::files {

namespace jpeg_internal {

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row by row) order.
constexpr std::array<int, 64> kLumaBase{16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChromaBase{17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                          24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The natural index of the k-th coefficient in zigzag order.
constexpr std::array<int, 64> kZigzag{0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Tables K.3 to K.6: code counts per length (BITS) and the symbols (HUFFVAL).
constexpr std::array<std::uint8_t, 16> kDcLumaBits{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// The symbols are bit lengths of DC differences, 0 to 11, which is why encodeBlocks holds a
// difference within ±2047.
constexpr std::array<std::uint8_t, 12> kDcLumaValues{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<std::uint8_t, 16> kDcChromaBits{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 12> kDcChromaValues{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<std::uint8_t, 16> kAcLumaBits{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// An AC symbol has the number of preceding zeros in its high four bits and the bit length of the
// value in its low four: 0x42 is four zeros, then a 2-bit value. 16 runs × 10 lengths, plus 0x00
// (end of block) and 0xF0 (sixteen zeros), make 162.
constexpr std::array<std::uint8_t, 162> kAcLumaValues{
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::array<std::uint8_t, 16> kAcChromaBits{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::array<std::uint8_t, 162> kAcChromaValues{
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr int countOf(const std::array<std::uint8_t, 16> &bits) {
    int n = 0;
    for (std::uint8_t b : bits) n += b;
    return n;
}
// The Huffman constructor reads one symbol for each counted code, so a count above the array's
// size would read past its end.
static_assert(countOf(kDcLumaBits) == int(kDcLumaValues.size()));
static_assert(countOf(kDcChromaBits) == int(kDcChromaValues.size()));
static_assert(countOf(kAcLumaBits) == int(kAcLumaValues.size()));
static_assert(countOf(kAcChromaBits) == int(kAcChromaValues.size()));

constexpr int kBlockFloats = 384;  // six 8 × 8 blocks per 16 × 16 unit

// Code and length per symbol, by the canonical assignment.
struct Huffman {
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};

    // Codes of one length are consecutive, and the counter is doubled on the way to the next
    // length, also when a length has no codes. For kDcLumaBits, symbol 0 gets 00; the counter goes
    // from 1 to 2, so symbols 1 to 5 get 010 to 110; then 7 becomes 14 and symbol 6 gets 1110.
    // Symbols without a code keep length 0.
    template <std::size_t N>
    Huffman(const std::array<std::uint8_t, 16> &bits, const std::array<std::uint8_t, N> &values) {
        unsigned counter = 0;
        std::size_t k = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < bits[len - 1]; ++i) {
                code[values[k]] = std::uint16_t(counter);
                length[values[k]] = std::uint8_t(len);
                ++k;
                ++counter;
            }
            counter <<= 1;
        }
    }
};

// Built on first use and constant afterwards. The initialisation of a local static is thread-safe,
// so encoders on several threads can share the table; the same holds for the other tables below.
const Huffman &dcLuma() {
    static const Huffman table(kDcLumaBits, kDcLumaValues);
    return table;
}
const Huffman &dcChroma() {
    static const Huffman table(kDcChromaBits, kDcChromaValues);
    return table;
}
const Huffman &acLuma() {
    static const Huffman table(kAcLumaBits, kAcLumaValues);
    return table;
}
const Huffman &acChroma() {
    static const Huffman table(kAcChromaBits, kAcChromaValues);
    return table;
}

// basis(u, x) = c(u) / 2 × cos((2x + 1) u π / 16): the orthonormal 8-point DCT-II.
const std::array<double, 64> &dctBasis() {
    static const std::array<double, 64> basis = [] {
        std::array<double, 64> b{};
        for (int u = 0; u < 8; ++u) {
            // The factor 1/√2 for u = 0 makes the transform orthonormal. A flat block of value v
            // then has a DC of 8v and no other coefficient.
            const double c = u == 0 ? 0.7071067811865476 : 1.0;
            for (int x = 0; x < 8; ++x) b[u * 8 + x] = c / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0);
        }
        return b;
    }();
    return basis;
}

// Holds the values of one x for all eight u side by side, so that the row pass of transform can
// add whole rows of eight.
const std::array<double, 64> &dctBasisTransposed() {
    static const std::array<double, 64> transposed = [] {
        std::array<double, 64> t{};
        for (int u = 0; u < 8; ++u) {
            for (int x = 0; x < 8; ++x) t[x * 8 + u] = dctBasis()[u * 8 + x];
        }
        return t;
    }();
    return transposed;
}

// A growable output buffer: 4096 bytes at first, doubling when full.
class ByteSink {
public:
    // The bytes may start uninitialised because only the first _used of them count; take() cuts
    // off the rest.
    ByteSink() : _data(4096, Qt::Uninitialized) {}
    void put(std::uint8_t b) {
        if (_used == _data.size()) _data.resize(_data.size() * 2);
        _data.data()[_used++] = char(b);
    }
    void put(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) put(b);
    }
    // High byte first, the byte order of JPEG segments.
    void u16(int v) {
        put(std::uint8_t((v >> 8) & 0xFF));
        put(std::uint8_t(v & 0xFF));
    }
    void marker(std::uint8_t code) {
        put(0xFF);
        put(code);
    }
    // The buffer moves out while _used keeps its value, so this must be the last call on a sink.
    QByteArray take() {
        _data.truncate(_used);
        return std::move(_data);
    }

private:
    QByteArray _data;
    qsizetype _used = 0;
};

// Packs codes into bytes, most significant bit first. Between calls _acc holds the fewer than 8
// bits that do not fill a byte yet. The sink is only referenced and must outlive the writer.
class BitWriter {
public:
    explicit BitWriter(ByteSink &out) : _out(out) {}
    void write(unsigned value, int n) {
        if (n == 0) return;
        // The longest write is a 16-bit AC code with 10 value bits. With 7 bits still pending that
        // makes 33, more than a 32-bit accumulator could hold. The mask keeps stray high bits of
        // `value` away from the pending ones.
        _acc = (_acc << n) | (std::uint64_t(value) & ((std::uint64_t(1) << n) - 1));
        _pending += n;
        while (_pending >= 8) {
            const auto byte = std::uint8_t((_acc >> (_pending - 8)) & 0xFF);
            _out.put(byte);
            // A decoder takes FF followed by anything but 00 for a marker, so an FF in the data
            // gets a 00 behind it.
            if (byte == 0xFF) _out.put(0x00);
            _pending -= 8;
        }
        _acc &= (std::uint64_t(1) << _pending) - 1;
    }
    // Pads with one bits to the byte boundary.
    void flush() {
        // With 3 bits pending, p is 5 and 11111 is written, which completes the byte. Without this
        // step before the end marker, the last bits would stay in _acc.
        if (_pending > 0) {
            const int p = 8 - _pending;
            write((1u << p) - 1, p);
        }
    }

private:
    ByteSink &_out;
    std::uint64_t _acc = 0;
    int _pending = 0;
};

struct QuantTables {
    std::array<int, 64> luma;
    std::array<int, 64> chroma;
    std::array<double, 64> lumaReciprocal;
    std::array<double, 64> chromaReciprocal;
};

// The scale is a percentage of the base table: quality 50 gives 100 and leaves it unchanged, 85
// gives 30, so 16 becomes (480 + 50) / 100 = 5. At 100 the scale is 0 and the clamp raises each
// entry to 1, which also keeps the reciprocals in tablesFor finite. The upper limit of 255 lets an
// entry fit the single byte that writeHeaders gives it.
std::array<int, 64> scaleTable(const std::array<int, 64> &base, int quality) {
    quality = std::clamp(quality, 1, 100);
    const int scale = quality >= 50 ? 200 - 2 * quality : 5000 / quality;
    std::array<int, 64> out{};
    for (int i = 0; i < 64; ++i) out[i] = std::clamp((scale * base[i] + 50) / 100, 1, 255);
    return out;
}

QuantTables tablesFor(int quality) {
    QuantTables q{scaleTable(kLumaBase, quality), scaleTable(kChromaBase, quality), {}, {}};
    for (int i = 0; i < 64; ++i) {
        q.lumaReciprocal[i] = 1.0 / q.luma[i];
        q.chromaReciprocal[i] = 1.0 / q.chroma[i];
    }
    return q;
}

// The product is formed in 64 bits because width × height × 4 leaves the range of int from
// 536,870,912 pixels on. Longer input is accepted and its tail ignored.
void checkInput(const QByteArray &rgba, int width, int height) {
    if (width < 1 || height < 1 || qint64(rgba.size()) < qint64(width) * height * 4) {
        throw std::out_of_range("jpeg: input shorter than width × height × 4 bytes");
    }
}

// `classAndId` has the table class in its high four bits (0 for DC, 1 for AC) and the table number
// in its low four.
void writeHuffmanTable(ByteSink &out, std::uint8_t classAndId, const std::array<std::uint8_t, 16> &bits,
                       const std::uint8_t *values, std::size_t count) {
    out.put(classAndId);
    for (std::uint8_t b : bits) out.put(b);
    for (std::size_t i = 0; i < count; ++i) out.put(values[i]);
}

void writeHeaders(ByteSink &out, const QuantTables &q, int width, int height) {
    out.marker(0xD8);
    out.marker(0xE0);
    out.u16(16);
    out.put({'J', 'F', 'I', 'F', 0, 1, 1, 0});
    out.u16(1);
    out.u16(1);
    out.put({0, 0});
    out.marker(0xDB);
    // Segment lengths include their own two bytes: 2 + 2 × (1 + 64) = 132.
    out.u16(132);
    out.put(0);
    // The file wants the table in zigzag order, whereas QuantTables and the coefficients are in
    // natural order.
    for (int k = 0; k < 64; ++k) out.put(std::uint8_t(q.luma[kZigzag[k]]));
    out.put(1);
    for (int k = 0; k < 64; ++k) out.put(std::uint8_t(q.chroma[kZigzag[k]]));
    out.marker(0xC0);
    out.u16(17);
    out.put(8);
    // The frame header has the height before the width. These are the true sizes, so a decoder
    // drops the padding that fills up the last units.
    out.u16(height);
    out.u16(width);
    // Three components, each with its id, sampling factors and quantisation table. 0x22 against
    // 0x11 means four luma blocks to one Cb and one Cr block, which must match the block order of
    // transformRow.
    out.put({3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    out.marker(0xC4);
    // 2 + 4 × 17 for the class bytes and counts + 2 × (12 + 162) symbols = 418. A changed table
    // needs a new length here.
    out.u16(418);
    writeHuffmanTable(out, 0x00, kDcLumaBits, kDcLumaValues.data(), kDcLumaValues.size());
    writeHuffmanTable(out, 0x10, kAcLumaBits, kAcLumaValues.data(), kAcLumaValues.size());
    writeHuffmanTable(out, 0x01, kDcChromaBits, kDcChromaValues.data(), kDcChromaValues.size());
    writeHuffmanTable(out, 0x11, kAcChromaBits, kAcChromaValues.data(), kAcChromaValues.size());
    out.marker(0xDA);
    out.u16(12);
    // Component 1 uses DC and AC table 0, components 2 and 3 use table 1, the same choice as in
    // encodeBlocks. The closing 0, 63, 0 puts all coefficients into this one scan.
    out.put({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
}

// Planes of one row of 16 × 16 units and its transformed blocks.
class RowTransformer {
public:
    // Sizes are rounded up to whole units: a width of 100 gives 7 units and 112 padded columns.
    // The pixels are only pointed to, so they must stay alive and unchanged for as long as rows
    // are transformed.
    RowTransformer(const std::uint8_t *rgba, int width, int height)
        : _rgba(rgba),
          _width(width),
          _height(height),
          _across((width + 15) / 16),
          _padded(_across * 16),
          _y(std::size_t(16) * _padded),
          _cb(std::size_t(16) * _padded),
          _cr(std::size_t(16) * _padded) {}

    int across() const { return _across; }

    // Fills `out` (across × 384 floats) with the six blocks of each unit of row r.
    void transformRow(int r, float *out) {
        for (int i = 0; i < 16; ++i) {
            const int row = std::min(16 * r + i, _height - 1);
            const std::uint8_t *src = _rgba + std::size_t(row) * _width * 4;
            float *y = &_y[std::size_t(i) * _padded];
            float *cb = &_cb[std::size_t(i) * _padded];
            float *cr = &_cr[std::size_t(i) * _padded];
            for (int j = 0; j < _padded; ++j) {
                const std::uint8_t *p = src + std::size_t(std::min(j, _width - 1)) * 4;
                const float R = p[0], G = p[1], B = p[2];
                // The DCT expects values around zero. Luma is shifted by 128 for that; Cb and Cr
                // are centred on zero already, since their usual offset of 128 would only be taken
                // off again.
                y[j] = 0.299f * R + 0.587f * G + 0.114f * B - 128.0f;
                cb[j] = -0.168736f * R - 0.331264f * G + 0.5f * B;
                cr[j] = 0.5f * R - 0.418688f * G - 0.081312f * B;
            }
        }
        // This order is the one the scan needs: luma top left, top right, bottom left, bottom
        // right, then Cb and Cr. encodeBlocks derives the component from the position in it.
        for (int m = 0; m < _across; ++m) {
            float *unit = out + std::size_t(m) * kBlockFloats;
            const int x0 = 16 * m;
            lumaBlock(0, x0, unit);
            lumaBlock(0, x0 + 8, unit + 64);
            lumaBlock(8, x0, unit + 128);
            lumaBlock(8, x0 + 8, unit + 192);
            chromaBlock(_cb, x0, unit + 256);
            chromaBlock(_cr, x0, unit + 320);
        }
    }

private:
    void lumaBlock(int top, int left, float *out) {
        for (int k = 0; k < 8; ++k) {
            const float *src = &_y[std::size_t(top + k) * _padded + left];
            for (int l = 0; l < 8; ++l) _block[k * 8 + l] = src[l];
        }
        transform(out);
    }
    // Averages each 2 × 2 group, so that one 8 × 8 block covers the whole 16 × 16 unit. `left`
    // counts full-resolution columns, like the plane itself.
    void chromaBlock(const std::vector<float> &plane, int left, float *out) {
        for (int k = 0; k < 8; ++k) {
            const float *a = &plane[std::size_t(2 * k) * _padded + left];
            const float *b = a + _padded;
            for (int l = 0; l < 8; ++l) {
                _block[k * 8 + l] = (a[2 * l] + a[2 * l + 1] + b[2 * l] + b[2 * l + 1]) * 0.25;
            }
        }
        transform(out);
    }
    // Rows, then columns, in double precision. Each sum runs over k in order, written as
    // scaled row additions so that the compiler can use vector registers.
    void transform(float *out) {
        const std::array<double, 64> &basis = dctBasis();
        const std::array<double, 64> &basisT = dctBasisTransposed();
        // First pass: _temp[i][j] becomes the sum over k of _block[i][k] × basis(j, k), the
        // horizontal frequency j of line i.
        for (int i = 0; i < 8; ++i) {
            double row[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            for (int k = 0; k < 8; ++k) {
                const double v = _block[i * 8 + k];
                const double *b = &basisT[k * 8];
                for (int j = 0; j < 8; ++j) row[j] += b[j] * v;
            }
            for (int j = 0; j < 8; ++j) _temp[i * 8 + j] = row[j];
        }
        // Second pass: the lines of _temp are combined into the vertical frequency i, so out[i * 8
        // + j] is in natural order, vertical frequency first.
        for (int i = 0; i < 8; ++i) {
            double row[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            for (int k = 0; k < 8; ++k) {
                const double b = basis[i * 8 + k];
                const double *t = &_temp[k * 8];
                for (int j = 0; j < 8; ++j) row[j] += b * t[j];
            }
            for (int j = 0; j < 8; ++j) out[i * 8 + j] = float(row[j]);
        }
    }

    const std::uint8_t *_rgba;
    int _width;
    int _height;
    // The order of declaration matters: _padded is computed from _across, and the planes are sized
    // by _padded, during initialisation.
    int _across;
    int _padded;
    std::vector<float> _y;
    std::vector<float> _cb;
    std::vector<float> _cr;
    // Scratch space that each block overwrites, so one transformer cannot serve two threads at
    // once.
    std::array<double, 64> _block{};
    std::array<double, 64> _temp{};
};

// Zero is handled apart because __builtin_clz is undefined for it. Both 5 and -5 give 3.
int bitLength(int v) { return v == 0 ? 0 : 32 - __builtin_clz(unsigned(std::abs(v))); }

// The s value bits in JPEG's form: positive values as they are, negative ones raised by 2^s - 1.
// With s = 3, 5 is 101 and -5 is 2, or 010; the leading 0 tells the decoder that the value is
// negative.
unsigned amplitude(int v, int s) { return v >= 0 ? unsigned(v) : unsigned(v + (1 << s) - 1); }

// round(coefficient ÷ divisor), halves away from zero, by a multiplication: the product is
// moved away from zero by 2^-40 of itself, which settles exact halves the way the division
// would and is far below the distance of any other quotient of a float by an integer up to
// 255 from a half (at least 2^-24 of it), so every result equals the division's.
inline void quantiseBlock(const float *block, const double *reciprocals, int *out) {
    for (int n = 0; n < 64; ++n) {
        double v = double(block[n]) * reciprocals[n];
        v += v * 0x1p-40;
        // The conversion to int cuts towards zero, so half a unit is added in the direction of the
        // sign: 2.4 becomes 2.9 and then 2, -2.6 becomes -3.1 and then -3.
        out[n] = int(v + std::copysign(0.5, v));
    }
}

// Entropy-codes `units` units of six blocks; runs always begin at a unit boundary.
void encodeBlocks(const float *blocks, std::size_t units, const QuantTables &q, std::array<int, 3> &predictors,
                  BitWriter &bits) {
    std::array<int, 64> natural{};
    std::array<int, 64> quantised{};
    for (std::size_t u = 0; u < units; ++u) {
        for (int b = 0; b < 6; ++b) {
            const float *block = blocks + u * kBlockFloats + std::size_t(b) * 64;
            // Blocks 0 to 3 are component 0 (luma), block 4 is 1 (Cb) and block 5 is 2 (Cr); each
            // component has its own predictor.
            const int component = b < 4 ? 0 : b - 3;
            const bool chroma = component != 0;
            const Huffman &dc = chroma ? dcChroma() : dcLuma();
            const Huffman &ac = chroma ? acChroma() : acLuma();
            quantiseBlock(block, chroma ? q.chromaReciprocal.data() : q.lumaReciprocal.data(), natural.data());
            // Zigzag order puts low frequencies first, so the zeros of the high ones gather into
            // long runs at the end.
            for (int k = 0; k < 64; ++k) quantised[k] = natural[kZigzag[k]];
            // Baseline 8-bit data holds DC differences of 11 bits and AC values of 10.
            const int diff = std::clamp(quantised[0] - predictors[component], -2047, 2047);
            // The predictor moves by the clamped difference instead of being set to quantised[0],
            // so it stays equal to the value the decoder has rebuilt.
            predictors[component] += diff;
            const int s = bitLength(diff);
            // Code and value bits go out in one write. A luma difference of 5 has s = 3 with the
            // code 100, followed by 101: the six bits 100101.
            bits.write((unsigned(dc.code[s]) << s) | (s > 0 ? amplitude(diff, s) : 0u), dc.length[s] + s);
            int run = 0;
            for (int k = 1; k < 64; ++k) {
                // The AC tables have symbols for at most 10 value bits; a larger value would look
                // up a symbol of length 0 and spoil the stream.
                const int v = std::clamp(quantised[k], -1023, 1023);
                if (v == 0) {
                    ++run;
                    continue;
                }
                // A symbol has room for a run of 15 at most. A run of 35 is written as two 0xF0
                // and leaves 3 for the symbol itself. This happens only once a nonzero value
                // follows, so trailing zeros never produce a 0xF0.
                while (run > 15) {
                    bits.write(ac.code[0xF0], ac.length[0xF0]);
                    run -= 16;
                }
                const int size = bitLength(v);
                const int symbol = run * 16 + size;
                bits.write((unsigned(ac.code[symbol]) << size) | amplitude(v, size), ac.length[symbol] + size);
                run = 0;
            }
            // Needed only if zeros remain. When coefficient 63 is nonzero the decoder knows that
            // the block is full, and an extra end of block would be read as part of the next one.
            if (run > 0) bits.write(ac.code[0x00], ac.length[0x00]);
        }
    }
}

void writeEnd(ByteSink &out) { out.marker(0xD9); }

}  // namespace jpeg_internal

using namespace jpeg_internal;

std::vector<int> scaledQuantTable(int quality, bool chroma) {
    const std::array<int, 64> t = scaleTable(chroma ? kChromaBase : kLumaBase, quality);
    return {t.begin(), t.end()};
}

// The check comes before the transform, which reads the pixels without a bounds test. Once the
// constructor returns, the pixels are no longer needed: _blocks alone feeds encode.
JpegCoefficients::JpegCoefficients(const QByteArray &rgba, int width, int height) : _width(width), _height(height) {
    checkInput(rgba, width, height);
    RowTransformer rows(reinterpret_cast<const std::uint8_t *>(rgba.constData()), width, height);
    const int rowCount = (height + 15) / 16;
    const std::size_t rowFloats = std::size_t(rows.across()) * kBlockFloats;
    // For 100 × 60 pixels this is 7 × 4 units of 384 floats, 10,752 in all.
    _blocks.resize(rowFloats * rowCount);
    for (int r = 0; r < rowCount; ++r) rows.transformRow(r, _blocks.data() + rowFloats * r);
}

// The sink, the tables and the predictors are created anew in each call and _blocks is only read,
// so no call influences another.
QByteArray JpegCoefficients::encode(int quality) const {
    const QuantTables q = tablesFor(quality);
    ByteSink out;
    writeHeaders(out, q, _width, _height);
    BitWriter bits(out);
    std::array<int, 3> predictors{0, 0, 0};
    encodeBlocks(_blocks.data(), _blocks.size() / kBlockFloats, q, predictors, bits);
    bits.flush();
    writeEnd(out);
    return out.take();
}

// What the stream encoder needs until finish(). `bits` holds a reference to `out`, so `out` is
// declared first and a State must not be copied or moved.
struct JpegStreamEncoder::State {
    State(const std::uint8_t *rgba, int width, int height)
        : tables(tablesFor(kStreamJpegQuality)), rows(rgba, width, height), bits(out) {
        row.resize(std::size_t(rows.across()) * kBlockFloats);
    }
    QuantTables tables;
    RowTransformer rows;
    std::vector<float> row;
    ByteSink out;
    BitWriter bits;
    std::array<int, 3> predictors{0, 0, 0};
};

JpegStreamEncoder::JpegStreamEncoder(const QByteArray &rgba, int width, int height)
    : _rgba(rgba), _width(width), _height(height), _rows((height + 15) / 16), _state(nullptr) {
    checkInput(rgba, width, height);
    // The pointer is taken from _rgba, not from the parameter: the member's share keeps the data
    // alive and in place even if the caller changes or drops its own array.
    _state = new State(reinterpret_cast<const std::uint8_t *>(_rgba.constData()), width, height);
    writeHeaders(_state->out, _state->tables, width, height);
}

JpegStreamEncoder::~JpegStreamEncoder() { delete _state; }

void JpegStreamEncoder::encodeRows(int count) {
    // After finish() _state is null, so this return also guards the code below.
    if (_finished || count <= 0) return;
    const int end = std::min(_rows, _next + count);
    // Predictors and unfinished bits stay in _state between calls, so the bytes do not depend on
    // how the rows are divided among calls.
    for (; _next < end; ++_next) {
        _state->rows.transformRow(_next, _state->row.data());
        encodeBlocks(_state->row.data(), std::size_t(_state->rows.across()), _state->tables, _state->predictors,
                     _state->bits);
    }
}

QByteArray JpegStreamEncoder::finish() {
    if (_finished) return _result;
    // If all rows are done the count is 0 and the call returns at once. It has to come before
    // _finished is set, which would turn it into a no-op.
    encodeRows(_rows - _next);
    _state->bits.flush();
    writeEnd(_state->out);
    _result = _state->out.take();
    _finished = true;
    // Only the result is kept from here on.
    delete _state;
    // Nulling the pointer keeps the destructor from deleting the state a second time.
    _state = nullptr;
    // Gives up the encoder's share of the pixels, which can free them while the encoder still
    // exists.
    _rgba = QByteArray();
    return _result;
}

QByteArray encodeJpeg(const QByteArray &rgba, int width, int height) {
    JpegStreamEncoder encoder(rgba, width, height);
    return encoder.finish();
}

}  // namespace vantery::files
