#pragma once

// Location removed from a JPEG image in place: the marker segments are walked across every
// scan to the end of the image, and the Exif block, XMP, extended XMP, the Photoshop IPTC
// block, the secondary images of a multi-picture file and JPEG images stored after the end of
// the image go to their editors. Not a byte moves; the file keeps its length.

#include <cstdint>
#include <utility>
#include <vector>

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

// Whether any byte changed. With `followMpf` false, neither the secondary images of a
// multi-picture file nor the images after the end of the image are visited.
bool stripJpegLocation(Bytes jpeg, bool followMpf = true);

// The (offset from the MP header, size) pairs of the MP Entry tag of the multi-picture header at
// `header`; empty when the header cannot be read.
std::vector<std::pair<uint64_t, uint64_t>> mpfImages(Bytes jpeg, size_t header);

}  // namespace vantery::files
