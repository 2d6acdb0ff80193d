#pragma once

#include <span>
#include <stdexcept>

namespace vantery::files {

// A container structure that an editor must rely on is damaged ("TIFF header", "HEIF: truncated
// box", "Movie: box type"). Code that absorbs damage catches only this kind.
class LocationFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The mutable bytes an editor works on: a private copy, or a range of one.
using Bytes = std::span<unsigned char>;

}  // namespace vantery::files
