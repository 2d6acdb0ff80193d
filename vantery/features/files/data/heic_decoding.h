#pragma once

// HEIC and HEIF photos decoded with libheif on a worker thread and written as JPEG (quality 90).
// Pictures that declare more pixels than the caps are never decoded; they stay unconverted.

#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/files/data/heic_conversion.h"

namespace vantery::files {

class PlatformImageConverter final : public ImageConverter {
public:
    static constexpr int quality = 90;
    // Each side at most this many pixels (libheif's own limit, checked from the header).
    static constexpr int maxSide = 16384;
    // The decoded picture (RGB, 3 bytes a pixel) may take at most this much memory.
    static constexpr qint64 maxDecodedBytes = 512LL * 1024 * 1024;

    QCoro::Task<std::optional<QByteArray>> heicToJpeg(QByteArray bytes) override;
};

// The JPEG of a HEIF picture, or none; runs on the calling thread. "files: HEIC conversion
// failed" is logged with the reason when libheif refuses the picture.
std::optional<QByteArray> decodeHeicToJpeg(const QByteArray &bytes, int quality);

extern const Provider<std::shared_ptr<ImageConverter>> imageConverterProvider;

}  // namespace vantery::files
