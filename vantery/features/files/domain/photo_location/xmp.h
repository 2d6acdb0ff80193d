#pragma once

// Location properties of an XMP packet, overwritten with spaces in place. A small strict tag
// scanner (no XML library) finds them; a packet it cannot read is blanked whole.

#include <optional>
#include <string_view>

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

// Whether anything was blanked: a location range, or an unreadable packet not yet all spaces.
bool stripXmpLocation(Bytes packet);

// "gps…", "…latitude…", "…longitude…" in any namespace (or none), else the names each
// location schema lists.
bool isXmpLocation(std::optional<std::string_view> ns, std::string_view localName);

}  // namespace vantery::files
