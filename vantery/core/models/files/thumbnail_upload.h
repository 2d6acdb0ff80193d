#pragma once

// A thumbnail uploaded beside an image or video attachment.

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vantery::files {

inline constexpr int kThumbnailMaxSide = 320;
inline constexpr qsizetype kThumbnailMaxBytes = 65'536;

struct ThumbnailUpload {
    QByteArray bytes;
    QString contentType;
    int width = 0;
    int height = 0;

    // A JPEG of 1 to 65,536 bytes and 1 to 320 pixels on each side.
    bool isValid() const {
        return contentType == QLatin1String("image/jpeg") && !bytes.isEmpty() && bytes.size() <= kThumbnailMaxBytes &&
               width >= 1 && width <= kThumbnailMaxSide && height >= 1 && height <= kThumbnailMaxSide;
    }
};

}  // namespace vantery::files
