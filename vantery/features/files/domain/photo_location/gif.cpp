/*
 * Walks the blocks of a GIF in order and removes location data from each XMP application extension
 * it meets. The bytes are edited in place and no length changes, so the positions of later blocks
 * stay valid. An extension with the usual trailer has its packet edited as XMP; otherwise its
 * contents are overwritten. After an edit the walk steps over the same extension by its sub-block
 * chain, so each edit has to leave that chain readable.
 */
#include "vantery/features/files/domain/photo_location/gif.h"

#include <optional>

#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/xmp.h"

namespace vantery::files {

namespace {

// XMP is stored raw, so a decoder takes packet bytes for lengths. Wherever such a jump lands in
// the falling run, the value there leads exactly to the terminator: FF jumps 256 bytes, FE one
// byte later jumps 255.
constexpr size_t kTrailerLength = 258;  // 01, FF down to 00, then the block terminator

// The position of the zero-length block that ends the sub-blocks from `pos`, as a decoder
// reads them; none when they run past the end.
std::optional<size_t> subBlocksEnd(Bytes b, size_t pos) {
    while (pos < b.size()) {
        const size_t length = b[pos];
        if (length == 0) {
            return pos;
        }
        pos += 1 + length;
    }
    return std::nullopt;
}

bool hasMagicTrailer(Bytes b, size_t terminator) {
    // Keeps the subtraction below from wrapping when the terminator lies too near the start.
    if (terminator + 1 < kTrailerLength) {
        return false;
    }
    const size_t start = terminator + 1 - kTrailerLength;
    if (b[start] != 0x01) {
        return false;
    }
    for (size_t k = 0; k < 256; ++k) {
        if (b[start + 1 + k] != 0xFF - k) {
            return false;
        }
    }
    return true;
}

// [from, terminator) becomes sub-blocks of spaces, so the chain still ends at `terminator`.
// A decoder's chain never leaves a single byte before the terminator, and neither does this.
bool refillWithSpaces(Bytes b, size_t from, size_t terminator) {
    bool changed = false;
    size_t pos = from;
    while (pos + 1 < terminator) {
        const size_t remaining = terminator - pos;
        size_t length = std::min<size_t>(255, remaining - 1);
        // With 257 bytes left, a length of 255 would strand one byte, so 254 is used and a block
        // of length 1 fills the rest.
        if (remaining - 1 - length == 1) {
            --length;
        }
        changed = b[pos] != length || changed;
        b[pos] = static_cast<unsigned char>(length);
        // The fill stands left of || so that it runs even when something has already changed.
        changed = bytes::fill(b.subspan(pos + 1, length), ' ') || changed;
        pos += 1 + length;
    }
    return changed;
}

bool stripXmpExtension(Bytes b, size_t data) {
    const std::optional<size_t> terminator = subBlocksEnd(b, data);
    if (!terminator) {
        // Without an end the chain cannot be rebuilt, so everything to the end of the data is
        // zeroed.
        return bytes::fill(b.subspan(data), 0);
    }
    // The second test keeps the trailer behind the packet's start, so the packet length cannot go
    // negative.
    if (hasMagicTrailer(b, *terminator) && *terminator + 1 - kTrailerLength >= data) {
        return stripXmpLocation(b.subspan(data, *terminator + 1 - kTrailerLength - data));
    }
    return refillWithSpaces(b, data, *terminator);
}

}  // namespace

bool isGif(Bytes b) { return bytes::startsWith(b, 0, "GIF87a") || bytes::startsWith(b, 0, "GIF89a"); }

bool stripGifLocation(Bytes b) {
    if (!isGif(b) || b.size() < 13) {
        return false;
    }
    size_t pos = 13;
    if (b[10] & 0x80) {
        // The low three bits give the colour table's size: 7 means 256 entries of 3 bytes, 768 in
        // all.
        pos += 3 * (size_t(1) << ((b[10] & 7) + 1));
    }
    bool changed = false;
    while (pos < b.size()) {
        const unsigned introducer = b[pos];
        if (introducer == 0x3B) {
            break;
        }
        if (introducer == 0x21) {
            if (pos + 2 > b.size()) {
                break;
            }
            const size_t blocks = pos + 2;
            if (b[pos + 1] == 0xFF && bytes::startsWith(b, blocks, "\x0BXMP DataXMP")) {
                changed = stripXmpExtension(b, blocks + 12) || changed;
            }
            const std::optional<size_t> end = subBlocksEnd(b, blocks);
            if (!end) {
                break;
            }
            pos = *end + 1;
        } else if (introducer == 0x2C) {
            if (pos + 10 > b.size()) {
                break;
            }
            size_t data = pos + 10;
            if (b[pos + 9] & 0x80) {
                data += 3 * (size_t(1) << ((b[pos + 9] & 7) + 1));
            }
            // The one byte skipped before the sub-blocks is the LZW minimum code size.
            const std::optional<size_t> end = subBlocksEnd(b, data + 1);
            if (!end) {
                break;
            }
            pos = *end + 1;
        } else {
            break;
        }
    }
    return changed;
}

}  // namespace vantery::files
