#pragma once

// The blurhash codec: a short text from which a receiver paints a blurred placeholder while
// the real picture loads. Hashes made here have 4 × 3 components (28 characters); decoding
// gives 32 × 24 pixels, which `rgbaToBmp` wraps so the ordinary image view can show them.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <optional>
#include <stdexcept>

namespace vantery::files {

inline constexpr int kBlurhashWidth = 32;
inline constexpr int kBlurhashHeight = 24;
inline constexpr int kBlurhashBmpBytes = 2358;

// A text that is not a blurhash, carrying it.
class BlurhashFormatError : public std::runtime_error {
public:
    explicit BlurhashFormatError(QString text_) : std::runtime_error("invalid blurhash"), text(std::move(text_)) {}
    QString text;
};

// Pixels are RGBA, 4 bytes per pixel, rows top to bottom; alpha is ignored. Throws
// std::invalid_argument when the pixels do not hold width × height values.
QString encodeBlurhash(const QByteArray &pixels, int width, int height);
bool isValidBlurhash(const std::optional<QString> &text);
// 32 × 24 RGBA pixels (3,072 bytes, alpha 255); throws BlurhashFormatError.
QByteArray decodeBlurhash(const QString &text);
// A 24-bit BMP of the 32 × 24 pixels of `decodeBlurhash`, bottom row first.
QByteArray rgbaToBmp(const QByteArray &pixels);

}  // namespace vantery::files
