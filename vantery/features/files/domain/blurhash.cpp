/*
 * Encodes RGBA pixels as a short base-83 text of cosine components, turns such texts back into a
 * small image of fixed size, and wraps that image as a BMP. The text holds one digit for the
 * component grid, one for the largest component value, four for the average colour and two for
 * each further component. The encoder always uses a 4 by 3 grid, which makes 28 characters, while
 * the decoder takes the grid from the first digit. Colours are summed in linear light in both
 * directions and converted to sRGB bytes at the edges.
 */
#include "vantery/features/files/domain/blurhash.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantery::files {

namespace blurhash_internal {

// A character's index is its digit value, so the order is part of the format and must not change.
constexpr char kBase83[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";
constexpr int kAcross = 4;
constexpr int kDown = 3;

int digitOf(QChar c) {
    // Without this check the narrowing to char below would let U+0141 pass as the letter A. The
    // loop's bound of 83 keeps the terminating zero from matching.
    if (c.unicode() > 127) return -1;
    for (int i = 0; i < 83; ++i) {
        if (kBase83[i] == char(c.unicode())) return i;
    }
    return -1;
}

double toLinear(int byte) {
    const double v = byte / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int toSrgb(double x) {
    // Sums of cosines can overshoot 0 to 1, so the value is clamped first. The 0.5 added before
    // truncation rounds to the nearest byte: a linear 0.5 gives 188.
    const double v = std::clamp(x, 0.0, 1.0);
    const double scaled = v <= 0.0031308 ? v * 12.92 * 255 + 0.5 : (1.055 * std::pow(v, 1 / 2.4) - 0.055) * 255 + 0.5;
    return std::clamp(int(scaled), 0, 255);
}

// Applies the power to the magnitude and restores the sign, so -0.25 with exponent 0.5 gives -0.5,
// where a plain pow would give NaN.
double signPow(double v, double e) { return std::copysign(std::pow(std::abs(v), e), v); }

// Writes exactly `length` digits from the right, padded with zeros: 100 in two digits becomes the
// values 1 and 17. Higher digits are lost unless n is below 83 to the power of length.
void encode83(QString &out, long long n, int length) {
    QString digits(length, QLatin1Char('0'));
    for (int i = length - 1; i >= 0; --i) {
        digits[i] = QLatin1Char(kBase83[n % 83]);
        n /= 83;
    }
    out += digits;
}

// The text must have passed isValidBlurhash, since digitOf's -1 would silently distort the number.
long long decode83(const QString &text, int from, int length) {
    long long n = 0;
    for (int i = from; i < from + length; ++i) n = n * 83 + digitOf(text[i]);
    return n;
}

// A linear-light table of the 256 byte values.
const std::array<double, 256> &linearTable() {
    // Built once, on first use; it saves a pow for every channel of every pixel in the encoder's
    // inner loop.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = toLinear(i);
        return t;
    }();
    return table;
}

}  // namespace blurhash_internal

using namespace blurhash_internal;

QString encodeBlurhash(const QByteArray &pixels, int width, int height) {
    // Widening to qint64 before multiplying keeps large dimensions from overflowing int.
    if (width < 1 || height < 1 || qint64(pixels.size()) < qint64(width) * height * 4) {
        throw std::invalid_argument("pixels must hold width × height RGBA values");
    }
    const auto *px = reinterpret_cast<const unsigned char *>(pixels.constData());
    const std::array<double, 256> &linear = linearTable();
    // Each cosine depends on one component and one column or row, so the tables replace a cos call
    // per pixel.
    std::vector<double> cosX(std::size_t(kAcross) * width);
    std::vector<double> cosY(std::size_t(kDown) * height);
    for (int x = 0; x < kAcross; ++x) {
        for (int i = 0; i < width; ++i) cosX[std::size_t(x) * width + i] = std::cos(M_PI * x * i / width);
    }
    for (int y = 0; y < kDown; ++y) {
        for (int j = 0; j < height; ++j) cosY[std::size_t(y) * height + j] = std::cos(M_PI * y * j / height);
    }
    std::array<std::array<double, 3>, kAcross * kDown> factors{};
    const double scale = 1.0 / (double(width) * height);
    for (int y = 0; y < kDown; ++y) {
        for (int x = 0; x < kAcross; ++x) {
            // Component 0,0 has a basis of 1 everywhere and is the plain average; the others are
            // doubled to make up for the smaller mean square of a cosine.
            const double norm = (x == 0 && y == 0) ? 1.0 : 2.0;
            double r = 0, g = 0, b = 0;
            for (int j = 0; j < height; ++j) {
                const double cy = norm * cosY[std::size_t(y) * height + j];
                const unsigned char *row = px + std::size_t(j) * width * 4;
                for (int i = 0; i < width; ++i) {
                    const double basis = cy * cosX[std::size_t(x) * width + i];
                    r += basis * linear[row[i * 4]];
                    g += basis * linear[row[i * 4 + 1]];
                    b += basis * linear[row[i * 4 + 2]];
                }
            }
            factors[y * kAcross + x] = {r * scale, g * scale, b * scale};
        }
    }
    QString hash;
    // The grid digit is (3 - 1) * 9 + (4 - 1) = 21.
    encode83(hash, (kDown - 1) * 9 + (kAcross - 1), 1);
    double maximum = 0;
    for (std::size_t i = 1; i < factors.size(); ++i) {
        for (double c : factors[i]) maximum = std::max(maximum, std::abs(c));
    }
    // A maximum of 0.3 gives floor(49.3) = 49, which stands for 50 / 166, about 0.301. The
    // components are divided by this rounded value because it is the one the decoder recovers.
    const int quantisedMax = std::clamp(int(std::floor(maximum * 166 - 0.5)), 0, 82);
    const double maximumValue = (quantisedMax + 1) / 166.0;
    encode83(hash, quantisedMax, 1);
    const auto &dc = factors[0];
    // The average colour is packed as 24 bits, which fits in four digits, as 83^4 is 47,458,321.
    encode83(hash, toSrgb(dc[0]) * 65536LL + toSrgb(dc[1]) * 256 + toSrgb(dc[2]), 4);
    for (std::size_t i = 1; i < factors.size(); ++i) {
        const auto quant = [&](double c) {
            // Maps -1..1 to 0..18 with 9 for zero; the square root gives small values finer steps.
            // Three such values make at most 6858, just under the 6889 that two digits can hold.
            return std::clamp(int(std::floor(signPow(c / maximumValue, 0.5) * 9 + 9.5)), 0, 18);
        };
        encode83(hash, quant(factors[i][0]) * 361LL + quant(factors[i][1]) * 19 + quant(factors[i][2]), 2);
    }
    return hash;
}

bool isValidBlurhash(const std::optional<QString> &text) {
    if (!text || text->size() < 6) return false;
    for (QChar c : *text) {
        if (digitOf(c) < 0) return false;
    }
    const long long flag = decode83(*text, 0, 1);
    const long long across = flag % 9 + 1;
    const long long down = flag / 9 + 1;
    // For the digit 21, across is 4 and down is 3, so the length must be 4 + 2 * 12 = 28.
    return text->size() == 4 + 2 * across * down;
}

QByteArray decodeBlurhash(const QString &text) {
    if (!isValidBlurhash(text)) throw BlurhashFormatError(text);
    const int flag = int(decode83(text, 0, 1));
    const int across = flag % 9 + 1;
    const int down = flag / 9 + 1;
    const double maximumValue = double(decode83(text, 1, 1) + 1) / 166.0;
    std::vector<std::array<double, 3>> colours(std::size_t(across) * down);
    const long long dc = decode83(text, 2, 4);
    colours[0] = {toLinear(int(dc / 65536)), toLinear(int((dc / 256) % 256)), toLinear(int(dc % 256))};
    for (std::size_t i = 1; i < colours.size(); ++i) {
        // Component i starts at character 4 + 2 * i, so the first one after the average is at 6.
        // Squaring undoes the encoder's square root: 18 becomes 1, 9 becomes 0 and 0 becomes -1,
        // each times maximumValue.
        const long long n = decode83(text, int(4 + 2 * i), 2);
        colours[i] = {signPow(double(n / 361 - 9) / 9.0, 2) * maximumValue,
                      signPow(double((n / 19) % 19 - 9) / 9.0, 2) * maximumValue,
                      signPow(double(n % 19 - 9) / 9.0, 2) * maximumValue};
    }
    QByteArray out(kBlurhashWidth * kBlurhashHeight * 4, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    std::vector<double> cosX(std::size_t(across) * kBlurhashWidth);
    for (int x = 0; x < across; ++x) {
        for (int px = 0; px < kBlurhashWidth; ++px) {
            cosX[std::size_t(x) * kBlurhashWidth + px] = std::cos(M_PI * px * x / kBlurhashWidth);
        }
    }
    for (int py = 0; py < kBlurhashHeight; ++py) {
        for (int px = 0; px < kBlurhashWidth; ++px) {
            double r = 0, g = 0, b = 0;
            for (int y = 0; y < down; ++y) {
                const double cy = std::cos(M_PI * py * y / kBlurhashHeight);
                for (int x = 0; x < across; ++x) {
                    const double basis = cosX[std::size_t(x) * kBlurhashWidth + px] * cy;
                    const auto &c = colours[std::size_t(y) * across + x];
                    r += c[0] * basis;
                    g += c[1] * basis;
                    b += c[2] * basis;
                }
            }
            unsigned char *p = dst + (std::size_t(py) * kBlurhashWidth + px) * 4;
            p[0] = static_cast<unsigned char>(toSrgb(r));
            p[1] = static_cast<unsigned char>(toSrgb(g));
            p[2] = static_cast<unsigned char>(toSrgb(b));
            p[3] = 255;
        }
    }
    return out;
}

QByteArray rgbaToBmp(const QByteArray &pixels) {
    // At a width of 32 a row takes 96 bytes, already the multiple of 4 that BMP requires, so no
    // padding is written.
    constexpr int kRow = kBlurhashWidth * 3;
    if (pixels.size() < kBlurhashWidth * kBlurhashHeight * 4) {
        throw std::invalid_argument("pixels must hold 32 × 24 RGBA values");
    }
    QByteArray out(kBlurhashBmpBytes, '\0');
    auto *d = reinterpret_cast<unsigned char *>(out.data());
    const auto le32 = [d](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) d[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    };
    const auto le16 = [d](int at, quint16 v) {
        d[at] = static_cast<unsigned char>(v & 0xFF);
        d[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    d[0] = 'B';
    d[1] = 'M';
    le32(2, kBlurhashBmpBytes);
    // The pixels start after the 14-byte file header and the 40-byte info header. Fields not set
    // here stay zero from the fill above, among them the compression field, where zero means
    // uncompressed.
    le32(10, 54);
    le32(14, 40);
    le32(18, kBlurhashWidth);
    le32(22, kBlurhashHeight);
    le16(26, 1);
    le16(28, 24);
    le32(34, kRow * kBlurhashHeight);
    const auto *src = reinterpret_cast<const unsigned char *>(pixels.constData());
    for (int r = 0; r < kBlurhashHeight; ++r) {
        for (int c = 0; c < kBlurhashWidth; ++c) {
            const unsigned char *p = src + (std::size_t(r) * kBlurhashWidth + c) * 4;
            // A positive height in the header means that rows are stored bottom up, so with 24
            // rows the top one lands at 54 + 23 * 96 = 2262.
            unsigned char *q = d + 54 + (kBlurhashHeight - 1 - r) * kRow + 3 * c;
            // BMP stores blue, green, red; the alpha byte is dropped.
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
        }
    }
    return out;
}

}  // namespace vantery::files
