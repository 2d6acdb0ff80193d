#pragma once

// The JPEG thumbnail uploaded beside an image attachment: at most 320 px a side and 65,536
// bytes, transparent areas white.

#include <QCoroTask>
#include <optional>

#include "vantery/features/files/domain/picked_file.h"
#include "vantery/features/files/domain/thumbnail_upload.h"

namespace vantery::files {

class ThumbnailMaker {
public:
    virtual ~ThumbnailMaker() = default;
    // None for files that get no thumbnail and whenever making one fails.
    virtual QCoro::Task<std::optional<ThumbnailUpload>> make(PickedFile file) const = 0;
};

class PlatformThumbnailMaker final : public ThumbnailMaker {
public:
    static constexpr int maxSide = kThumbnailMaxSide;
    static constexpr qsizetype maxBytes = kThumbnailMaxBytes;

    QCoro::Task<std::optional<ThumbnailUpload>> make(PickedFile file) const override;
    // The same on the calling thread.
    static std::optional<ThumbnailUpload> makeNow(const PickedFile &file);
};

}  // namespace vantery::files
