/*
 * Decides whether a thumbnail is blank by parsing its TIFF bytes and sampling a grid of pixels,
 * and writes thumbnails in a form the same parser accepts. Parsing checks the header, the tag
 * table and the pixel format first; where the strips lie is checked later, pixel by pixel. Bytes
 * that cannot be judged give no answer rather than a guess.
 */
#include "vantery/features/calls/media/thumbnail_check.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QtEndian>

#include <algorithm>

namespace vantery::calls {

namespace {

class TiffImage {
public:
    // The number readers do no bounds checks, so each size test here has to come before the reads
    // it covers.
    static std::optional<TiffImage> read(const QByteArray &data) {
        TiffImage t;
        t._data = data;
        if (data.size() < 8) return std::nullopt;
        if (data.startsWith("II")) t._little = true;
        else if (data.startsWith("MM")) t._little = false;
        else return std::nullopt;
        if (t.u16(2) != 42) return std::nullopt;
        const quint64 ifd = t.u32(4);
        if (ifd + 2 > quint64(data.size())) return std::nullopt;
        const quint32 count = t.u16(ifd);
        if (ifd + 2 + quint64(count) * 12 > quint64(data.size())) return std::nullopt;
        QMap<int, QList<quint32>> tags;
        for (quint32 i = 0; i < count; ++i) {
            const quint64 e = ifd + 2 + quint64(i) * 12;
            const int tag = t.u16(e), type = t.u16(e + 2);
            const quint64 n = t.u32(e + 4);
            // Only 16-bit (3) and 32-bit (4) integers are kept. An entry of another type, or with
            // no values, counts as absent, so the lists stored below have at least one value.
            if ((type != 3 && type != 4) || n == 0) continue;
            const quint64 size = type == 3 ? 2 : 4;
            // Values that fit in four bytes sit in the entry itself, otherwise it holds their
            // offset: two 16-bit values are inline, three (6 bytes) are not.
            const quint64 at = n * size <= 4 ? e + 8 : t.u32(e + 8);
            if (at + n * size > quint64(data.size())) return std::nullopt;
            QList<quint32> values;
            for (quint64 k = 0; k < n; ++k) values.append(type == 3 ? t.u16(at + k * 2) : t.u32(at + k * 4));
            tags.insert(tag, values);
        }
        auto one = [&](int tag, std::optional<quint32> def) -> std::optional<quint32> {
            if (tags.contains(tag)) return tags.value(tag).first();
            return def;
        };
        const auto width = one(256, std::nullopt), height = one(257, std::nullopt);
        if (!width || !height || !tags.contains(273) || *width == 0 || *height == 0) return std::nullopt;
        if (one(259, 1) != 1u || one(284, 1) != 1u) return std::nullopt;
        // TIFF's default is one bit per sample, so a file without this tag is refused too.
        const QList<quint32> bits = tags.value(258, {1});
        if (std::any_of(bits.begin(), bits.end(), [](quint32 b) { return b != 8; })) return std::nullopt;
        const quint32 samples = *one(277, 1);
        const auto photometric = one(262, std::nullopt);
        if (photometric == 1u && (samples == 1 || samples == 2)) t._grey = true;
        else if (photometric == 2u && (samples == 3 || samples == 4)) t._grey = false;
        else return std::nullopt;
        t._width = *width;
        t._height = *height;
        t._samples = samples;
        t._alpha = samples == 2 || samples == 4;
        // At least 1, because pixel() divides by it. Without the tag the whole image is one strip.
        t._rowsPerStrip = std::max<quint32>(1, *one(278, *height));
        t._strips = tags.value(273);
        return t;
    }

    quint32 width() const { return _width; }
    quint32 height() const { return _height; }

    // r, g, b, a; none when the pixel lies outside the data.
    std::optional<std::array<int, 4>> pixel(quint32 x, quint32 y) const {
        const quint32 strip = y / _rowsPerStrip;
        if (strip >= quint32(_strips.size())) return std::nullopt;
        // With width 100, 10 rows per strip and 3 samples, pixel (5, 23) is in strip 2, row 3, at
        // (5 + 3 * 100) * 3 = 915 bytes from the strip's start.
        const quint64 offset = quint64(_strips[strip]) + (quint64(x) + quint64(y % _rowsPerStrip) * _width) * _samples;
        if (offset + _samples > quint64(_data.size())) return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(_data.constData()) + offset;
        if (_grey) return std::array<int, 4>{p[0], p[0], p[0], _alpha ? p[1] : 255};
        return std::array<int, 4>{p[0], p[1], p[2], _alpha ? p[3] : 255};
    }

private:
    quint32 u16(quint64 at) const {
        const auto *p = reinterpret_cast<const uchar *>(_data.constData()) + at;
        return _little ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
    }
    quint32 u32(quint64 at) const {
        const auto *p = reinterpret_cast<const uchar *>(_data.constData()) + at;
        return _little ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
    }
    QByteArray _data;
    bool _little = true, _grey = false, _alpha = false;
    quint32 _width = 0, _height = 0, _samples = 1, _rowsPerStrip = 1;
    QList<quint32> _strips;
};

}  // namespace

std::optional<bool> thumbnailLooksBlank(const QByteArray &bytes) {
    if (bytes.isEmpty()) return true;
    const std::optional<TiffImage> image = TiffImage::read(bytes);
    if (!image) return std::nullopt;
    const quint32 columns = std::min<quint32>(image->width(), 64), rows = std::min<quint32>(image->height(), 64);
    for (quint32 i = 0; i < rows; ++i) {
        for (quint32 j = 0; j < columns; ++j) {
            // Spreads at most 64 samples over each side: at width 640, column 63 reads x = 630,
            // while an image 10 wide has each column read. The 64-bit product keeps a large width
            // from overflowing.
            const auto px = image->pixel(quint32(quint64(image->width()) * j / columns), quint32(quint64(image->height()) * i / rows));
            if (!px) return std::nullopt;
            // Fully transparent pixels count as blank whatever their colour. A channel of 16 still
            // passes as black, 17 does not, and one such pixel settles the answer.
            if ((*px)[3] != 0 && ((*px)[0] > 16 || (*px)[1] > 16 || (*px)[2] > 16)) return false;
        }
    }
    return true;
}

QByteArray encodeThumbnailTiff(const QImage &source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    const quint32 w = quint32(image.width()), h = quint32(image.height());
    QByteArray out;
    auto put16 = [&](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
    // Must equal the number of entry() calls below, as the offsets follow from it: bitsAt = 8 + 2
    // + 120 + 4 = 134 and pixels = 140.
    const quint16 entries = 10;
    const quint32 ifd = 8, bitsAt = ifd + 2 + entries * 12 + 4, pixels = bitsAt + 6;
    out.append("II");
    put16(42);
    put32(ifd);
    put16(entries);
    auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        put16(tag); put16(type); put32(count);
        // A single 16-bit value takes the first two bytes of the field and is padded with zeros.
        if (type == 3 && count == 1) { put16(quint16(value)); put16(0); } else put32(value);
    };
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, pixels);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, h);
    entry(279, 4, 1, w * h * 3);
    entry(284, 3, 1, 1);
    put32(0);
    put16(8); put16(8); put16(8);
    // Copied row by row because QImage pads its lines to four bytes: at width 5, 15 of 16 bytes
    // are pixels.
    for (quint32 y = 0; y < h; ++y) out.append(reinterpret_cast<const char *>(image.constScanLine(int(y))), int(w * 3));
    return out;
}

}  // namespace vantery::calls
