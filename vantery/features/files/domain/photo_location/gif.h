#pragma once

// Location removed from the XMP application extension of a GIF in place. The packet is read as
// XMP and its location blanked with spaces; the extension's trailer keeps the sub-block chain
// valid. An extension without a readable trailer is refilled as a chain of space sub-blocks.

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

bool isGif(Bytes bytes);
// Whether any byte changed. A damaged block structure ends the walk; nothing is raised.
bool stripGifLocation(Bytes gif);

}  // namespace vantery::files
