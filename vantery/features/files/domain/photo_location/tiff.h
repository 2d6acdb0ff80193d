#pragma once

// Location removed from a TIFF structure in place (the Exif block of JPEG, PNG, WebP and HEIF
// images, or a whole TIFF file): every GPS IFD zeroed and its pointer entry taken out of its
// directory, XMP and IPTC tags edited, the JPEG thumbnail of IFD1 edited as a JPEG. The
// structure keeps its length and every other offset.

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

// Whether any byte changed. A damaged header ("TIFF header", "TIFF byte order", "TIFF magic",
// "TIFF IFD0") is blanked with blankTiff when `blankOnError`, else raised.
bool stripTiffLocation(Bytes tiff, bool blankOnError);

// All zero, then (from 14 bytes on) an empty big-endian TIFF: 4D 4D 00 2A 00 00 00 08.
void blankTiff(Bytes tiff);

}  // namespace vantery::files
