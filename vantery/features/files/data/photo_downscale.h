#pragma once

// Photos made small before they are sent: too wide ones (over 2560 px) scaled down, BMP and
// unconverted HEIC or HEIF written as JPEG, heavy JPEGs (over 1.5 MiB) written again when
// that makes them smaller. Everything else, and every failure, gives back the very same file
// object, so callers tell by identity whether a new file was made.

#include <QCoroTask>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/files/domain/picked_file.h"

namespace vantery::files {

using PickedFileRef = std::shared_ptr<const PickedFile>;

class PhotoDownscaler {
public:
    virtual ~PhotoDownscaler() = default;
    virtual QCoro::Task<PickedFileRef> downscale(PickedFileRef file) const = 0;
};

class PlatformPhotoDownscaler final : public PhotoDownscaler {
public:
    static constexpr int maxSide = 2560;
    static constexpr int quality = 85;
    static constexpr qint64 minBytes = 1'572'864;

    QCoro::Task<PickedFileRef> downscale(PickedFileRef file) const override;
};

extern const Provider<std::shared_ptr<const PhotoDownscaler>> photoDownscalerProvider;

}  // namespace vantery::files
