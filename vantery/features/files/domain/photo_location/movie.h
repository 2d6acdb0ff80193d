#pragma once

// Location removed from QuickTime and MP4 movies (and the moov of HEIF files) without moving a
// box: location boxes and items retyped "free" with zeroed contents, XMP overwritten with
// spaces. The file keeps its length, so sample tables and chunk offsets stay valid.

#include <QtCore/QByteArray>
#include <optional>
#include <string_view>

namespace vantery::files {

// The edited copy, or none (and no copy made) when there is nothing to remove. Raises
// LocationFormatError ("Movie: …") for damage at the top level or inside moov and trak.
std::optional<QByteArray> stripMovieLocation(const QByteArray &movie);

// Whether a metadata key names a location: "location", "iso6709", "gps", "latitude" or
// "longitude" in any letter case.
bool isMovieLocationKey(std::string_view key);

}  // namespace vantery::files
