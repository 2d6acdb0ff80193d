#pragma once

// Location removed from a WebP in place: its EXIF and "XMP " chunks edited, metadata cut off at
// the end zeroed. The RIFF size and the extended-format flags never change.

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

bool stripWebpLocation(Bytes webp);

}  // namespace vantery::files
