#pragma once

// Location datasets of IPTC-IIM data, overwritten with spaces in place, and the IIM record found
// inside a block of Photoshop image resources. A block that cannot be walked is zeroed whole.

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

// Walks the image resources and edits the IPTC-NAA record (resource 0404h); whether any byte changed.
bool stripPhotoshopLocation(Bytes block);
// Blanks datasets 2:26, 2:27, 2:90, 2:92, 2:95, 2:100 and 2:101; whether any byte changed.
bool stripIimLocation(Bytes iim);

}  // namespace vantery::files
