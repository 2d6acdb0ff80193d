#pragma once

// Our own small baseline JPEG writer (JFIF, Y Cb Cr at 4:2:0, the standard tables scaled to a
// quality, one scan, no metadata). Thumbnails transform once and try several qualities; large
// photos are written one 16-pixel block row at a time so that only one row of intermediate
// data exists.
//
// Input is RGBA, 4 bytes per pixel, rows top to bottom without gaps; alpha is ignored (callers
// flatten transparency first). Width and height must be at least 1 and the input must hold
// width × height × 4 bytes, else the constructors throw std::out_of_range.

#include <QtCore/QByteArray>
#include <cstdint>
#include <vector>

namespace vantery::files {

inline constexpr int kStreamJpegQuality = 85;

class JpegCoefficients {
public:
    JpegCoefficients(const QByteArray &rgba, int width, int height);

    // A complete JPEG file at that quality (clamped to 1..100); any number of calls.
    QByteArray encode(int quality) const;

    int width() const { return _width; }
    int height() const { return _height; }
    // Bytes held for the transformed image: 1,536 per 16 × 16 block.
    qsizetype heldBytes() const { return qsizetype(_blocks.size() * sizeof(float)); }

private:
    int _width;
    int _height;
    std::vector<float> _blocks;
};

class JpegStreamEncoder {
public:
    // Writes all headers at once, at quality 85. The input is shared, never copied or changed.
    JpegStreamEncoder(const QByteArray &rgba, int width, int height);
    ~JpegStreamEncoder();
    JpegStreamEncoder(const JpegStreamEncoder &) = delete;
    JpegStreamEncoder &operator=(const JpegStreamEncoder &) = delete;

    // Encodes at most `count` further block rows, starting with the next one not yet encoded.
    void encodeRows(int count);
    // The finished file; the first call encodes what remains, later calls return the same bytes.
    QByteArray finish();

    int rowCount() const { return _rows; }
    int nextRow() const { return _next; }

private:
    struct State;
    QByteArray _rgba;
    int _width;
    int _height;
    int _rows;
    int _next = 0;
    State *_state;
    QByteArray _result;
    bool _finished = false;
};

// A JPEG of the pixels at quality 85, through the stream encoder.
QByteArray encodeJpeg(const QByteArray &rgba, int width, int height);

// The quantisation table for a quality in natural order (exposed for tests): luminance when
// `chroma` is false.
std::vector<int> scaledQuantTable(int quality, bool chroma);

}  // namespace vantery::files
