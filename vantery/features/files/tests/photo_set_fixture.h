/*
 * Draws test pictures from a kind, a size and a seed, and flattens them to raw RGBA bytes.
 * makePhoto writes random bytes directly for the two noise kinds and uses QPainter for the rest;
 * the camera scene is painted first and then gets its grain pixel by pixel. rgbaOf takes the
 * finished image and packs its rows for code that wants a plain buffer.
 */
#pragma once

// A varied set of pictures made in code, for the encoder's tests and benchmarks: a camera-like
// scene (soft light, shapes and sensor grain), pure noise, smooth gradients and a screenshot
// with text.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <cmath>
#include <random>
#include <vector>

namespace vantery::files::fixtures {

// `harsh`: every channel of every pixel black or full at random, the worst case of an encoder.
enum class PhotoKind { camera, noise, gradient, screenshot, harsh };

inline const char *photoKindName(PhotoKind kind) {
    switch (kind) {
        case PhotoKind::camera:
            return "camera";
        case PhotoKind::noise:
            return "noise";
        case PhotoKind::gradient:
            return "gradient";
        case PhotoKind::screenshot:
            return "screenshot";
        case PhotoKind::harsh:
            return "harsh";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new kind is not handled.
    return "";
}

// The same seed repeats a picture within one build. The standard does not fix the output of its
// distributions, so another standard library may give different pixels.
inline QImage makePhoto(PhotoKind kind, int width, int height, unsigned seed = 7) {
    // QImage leaves its pixels uninitialised, so each kind has to cover the whole area.
    QImage image(width, height, QImage::Format_RGBA8888);
    std::mt19937 random(seed);
    if (kind == PhotoKind::noise || kind == PhotoKind::harsh) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int y = 0; y < height; ++y) {
            uchar *row = image.scanLine(y);
            for (int x = 0; x < width * 4; ++x) {
                // A number is drawn for alpha bytes too, then discarded, so noise and harsh use
                // the same sequence for one seed.
                const int v = byte(random);
                // Every fourth byte is alpha and stays opaque. For harsh, 0 to 127 becomes 0 and
                // 128 to 255 becomes 255, an even chance.
                row[x] = (x % 4 == 3) ? 255 : uchar(kind == PhotoKind::harsh ? (v < 128 ? 0 : 255) : v);
            }
        }
        return image;
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (kind == PhotoKind::gradient) {
        QLinearGradient g(0, 0, width, height);
        g.setColorAt(0, QColor(20, 40, 160));
        g.setColorAt(0.5, QColor(240, 180, 60));
        g.setColorAt(1, QColor(30, 150, 90));
        p.fillRect(image.rect(), g);
        return image;
    }
    if (kind == PhotoKind::screenshot) {
        p.fillRect(image.rect(), QColor(250, 250, 252));
        p.fillRect(QRect(0, 0, width / 5, height), QColor(40, 44, 52));
        QFont font = p.font();
        // A height of 1080 gives 18-pixel text and a line step of 27; a height of 300 would give 5
        // and is raised to 8.
        font.setPixelSize(std::max(8, height / 60));
        p.setFont(font);
        const int line = font.pixelSize() * 3 / 2;
        for (int y = line; y < height; y += line) {
            // y is a multiple of `line`, so every seventh row is blue: with a step of 27, at 189,
            // 378 and so on.
            p.setPen(y % (line * 7) == 0 ? QColor(20, 90, 200) : QColor(30, 30, 30));
            p.drawText(width / 5 + 12, y, QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789"));
            p.setPen(QColor(200, 200, 210));
            p.drawText(8, y, QStringLiteral("# general"));
        }
        return image;
    }
    // Camera: a sky, a ground, soft discs of light, then grain.
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(90, 140, 210));
    sky.setColorAt(0.6, QColor(200, 210, 230));
    // The stop sits just after 0.6, which makes a sharp horizon: about 10 rows in a height of
    // 1000.
    sky.setColorAt(0.61, QColor(70, 110, 50));
    sky.setColorAt(1, QColor(40, 60, 30));
    p.fillRect(image.rect(), sky);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 24; ++i) {
        const QPointF c(unit(random) * width, unit(random) * height);
        // The radius is 3 to 15 percent of the longer side, so 120 to 600 pixels at 4000.
        const double r = (0.03 + unit(random) * 0.12) * std::max(width, height);
        QRadialGradient g(c, r);
        const QColor colour = QColor::fromHsvF(unit(random), 0.3 + 0.5 * unit(random), 0.4 + 0.6 * unit(random));
        g.setColorAt(0, colour);
        // Same colour with zero alpha, so the disc fades out without a hard rim.
        g.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, r, r);
    }
    // Painting must be finished before the rows are edited directly.
    p.end();
    std::normal_distribution<double> grain(0, 2.0);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Clamping comes before the narrowing cast: 254 plus 3.4 becomes 257 and then 255,
                // where a bare cast would wrap to 1.
                row[x * 4 + c] = uchar(std::clamp(int(row[x * 4 + c] + grain(random)), 0, 255));
            }
            row[x * 4 + 3] = 255;
        }
    }
    return image;
}

// The pixels of an RGBA image, rows without gaps.
inline QByteArray rgbaOf(const QImage &source) {
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    QByteArray out;
    // Widening the first factor keeps the product out of int, which 30000 x 20000 x 4 would
    // overflow.
    out.reserve(qsizetype(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y) {
        out.append(reinterpret_cast<const char *>(image.constScanLine(y)), qsizetype(image.width()) * 4);
    }
    return out;
}

}  // namespace vantery::files::fixtures
