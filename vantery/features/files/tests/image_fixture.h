#pragma once

// Picture files made in code for the service tests: Qt's writers for JPEG, PNG, BMP, WebP and
// TIFF, a small GIF writer of our own (Qt writes no GIF), and padding that keeps a file
// decodable while it reaches a given size.

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>

#include "vantery/features/files/tests/photo_set_fixture.h"

namespace vantery::files::fixtures {

inline QByteArray written(const QImage &image, const char *format, int quality = -1,
                          QImageIOHandler::Transformations transform = QImageIOHandler::TransformationNone) {
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    QImageWriter writer(&sink, format);
    if (quality >= 0) writer.setQuality(quality);
    if (transform != QImageIOHandler::TransformationNone) writer.setTransformation(transform);
    writer.write(image);
    return out;
}

// A JPEG grown to exactly `size` bytes by a comment segment ahead of its frame.
inline QByteArray paddedJpeg(const QByteArray &jpeg, qsizetype size) {
    QByteArray out = jpeg.left(2);
    qsizetype missing = size - jpeg.size();
    while (missing > 0) {
        const qsizetype chunk = std::min<qsizetype>(missing, 65535 + 2);
        const qsizetype body = std::max<qsizetype>(chunk - 4, 0);
        out.append("\xFF\xFE", 2);
        out.append(char(((body + 2) >> 8) & 0xFF));
        out.append(char((body + 2) & 0xFF));
        out.append(QByteArray(body, 'x'));
        missing -= body + 4;
    }
    out.append(jpeg.mid(2));
    return out;
}

// An animated GIF of two frames (black, then white) of width × height, with a comment that
// brings it to about `size` bytes.
inline QByteArray animatedGif(int width, int height, qsizetype size) {
    QByteArray out("GIF89a");
    const auto u16 = [&out](int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    u16(width);
    u16(height);
    out.append(char(0x81));  // a global table of 4 colours
    out.append(char(0));
    out.append(char(0));
    out.append(QByteArray("\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x00\x00\xFF\x00", 12));
    out.append(QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
    for (int frame = 0; frame < 2; ++frame) {
        out.append(QByteArray("\x21\xF9\x04\x04\x0A\x00\x00\x00", 8));  // 100 ms
        out.append(char(0x2C));
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        out.append(char(0));
        out.append(char(2));  // LZW minimum code size
        // Three-bit codes without compression: a clear code before every two pixels keeps the
        // code width from growing.
        QByteArray data;
        unsigned acc = 0;
        int bits = 0;
        const auto put = [&](unsigned code) {
            acc |= code << bits;
            bits += 3;
            while (bits >= 8) {
                data.append(char(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        };
        const unsigned colour = frame == 0 ? 0 : 1;
        for (int i = 0; i < width * height; i += 2) {
            put(4);
            put(colour);
            if (i + 1 < width * height) put(colour);
        }
        put(5);
        if (bits > 0) data.append(char(acc & 0xFF));
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(QByteArray("\x21\xFE", 2));
    while (out.size() + 256 + 2 < size) {
        out.append(char(255));
        out.append(QByteArray(255, 'c'));
    }
    out.append(char(0));
    out.append(char(0x3B));
    return out;
}

}  // namespace vantery::files::fixtures
