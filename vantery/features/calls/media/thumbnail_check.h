#pragma once

// Whether a source thumbnail is empty or black, read from an uncompressed TIFF.

#include <QtCore/QByteArray>
#include <QtGui/QImage>

#include <optional>

namespace vantery::calls {

// True: blank; false: not blank; none: the bytes are not a TIFF this reader accepts.
std::optional<bool> thumbnailLooksBlank(const QByteArray &bytes);

// An uncompressed little-endian RGB TIFF of the image (one strip), as thumbnails are stored.
QByteArray encodeThumbnailTiff(const QImage &image);

}  // namespace vantery::calls
