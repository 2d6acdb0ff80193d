/*
 * Steps through the RIFF chunks after the 12-byte file header and hands EXIF chunks to the TIFF
 * editor and XMP chunks to the XMP one.
 */
#include "vantery/features/files/domain/photo_location/webp.h"

#include <string_view>

#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/tiff.h"
#include "vantery/features/files/domain/photo_location/xmp.h"

namespace vantery::files {

bool stripWebpLocation(Bytes b) {
    bool changed = false;
    size_t pos = 12;
    while (pos <= b.size() && b.size() - pos >= 8) {
        const bool exif = bytes::startsWith(b, pos, "EXIF");
        const bool xmp = bytes::startsWith(b, pos, "XMP ");
        const uint64_t size = bytes::le32(b.data() + pos + 4);
        const size_t data = pos + 8;
        if (size > b.size() - data) {
            if (exif || xmp) {
                changed = bytes::fill(b.subspan(data), 0) || changed;
            }
            break;
        }
        const Bytes chunk = b.subspan(data, size_t(size));
        if (exif) {
            // The length 5 is given so that the NUL is compared too; six bytes are then skipped.
            const bool prefixed = chunk.size() >= 6 && bytes::startsWith(chunk, 0, std::string_view("Exif\0", 5));
            changed = stripTiffLocation(chunk.subspan(prefixed ? 6 : 0), true) || changed;
        } else if (xmp) {
            changed = stripXmpLocation(chunk) || changed;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6.
        pos = data + size_t(size) + (size & 1);
    }
    return changed;
}

}  // namespace vantery::files
