#pragma once

// Location removed from the Exif and XMP items of a HEIF or AVIF image in place: the item
// information names them, the item locations say where their extents are (in the file or in
// idat); each item is gathered, edited and written back over the same extents. Nothing is
// written before every item's location has been read.

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

// Whether any byte changed; raises LocationFormatError ("HEIF: …") on a damaged structure.
bool stripHeifLocation(Bytes heif);

}  // namespace vantery::files
