#pragma once

// A ready picture attached to a message: its display size and whether it plays in place.

#include <QtCore/QSizeF>
#include <optional>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/features/files/domain/image_display.h"

namespace vantery::files {

struct ImageAttachment {
    // GIF and WebP files up to this size play in the timeline.
    static constexpr qint64 kAnimatedMaxBytes = 8'388'608;
    static QSizeF sizeFor(std::optional<qreal> aspect) { return imageDisplaySize(aspect); }
    static QSizeF sizeOf(const FileInfo &info) { return sizeFor(aspectOf(info.width, info.height)); }
};

inline bool animatesInTimeline(const FileInfo &info) {
    const QString type = info.contentType;
    return (type == QLatin1String("image/gif") || type == QLatin1String("image/webp")) &&
           info.sizeBytes <= ImageAttachment::kAnimatedMaxBytes;
}

}  // namespace vantery::files
