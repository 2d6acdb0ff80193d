#pragma once

// Location removed from a PNG: the eXIf chunk and the XMP iTXt chunk edited in place with a new
// CRC; raw-profile text chunks, compressed or incomplete XMP and metadata cut off at the end
// dropped. The one editor that may shorten a file.

#include <QtCore/QByteArray>
#include <optional>

namespace vantery::files {

// The edited file, or none when nothing changed.
std::optional<QByteArray> stripPngLocation(const QByteArray &png);

// The standard CRC-32 of PNG chunks (reflected polynomial EDB88320h) over `size` bytes.
uint32_t pngCrc(const unsigned char *data, size_t size);

}  // namespace vantery::files
