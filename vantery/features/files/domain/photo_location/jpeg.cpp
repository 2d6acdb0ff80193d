/*
 * Edits location out of a JPEG in its own buffer by walking the marker segments and handing each
 * recognised payload to the editor for its format. Extended XMP chunks and the multi-picture index
 * are only noted on the way and handled after the walk, since a packet may be spread over several
 * segments. Further images, indexed or appended, then go through nestedWalk, which limits the
 * depth for the current thread. An image's end, as found by its walk, tells where the search for
 * the next appended image starts.
 */
#include "vantery/features/files/domain/photo_location/jpeg.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/iptc.h"
#include "vantery/features/files/domain/photo_location/tiff.h"
#include "vantery/features/files/domain/photo_location/xmp.h"

namespace vantery::files {

namespace {

// The lengths are given because each signature includes its closing NUL, where a string_view built
// from the literal alone would stop.
constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kExtendedXmpSignature("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr std::string_view kPhotoshopSignature("Photoshop 3.0\0", 14);
constexpr std::string_view kMpfSignature("MPF\0", 4);
constexpr std::string_view kExifSignature("Exif\0", 5);
constexpr uint64_t kMaxExtendedXmp = 67'108'864;
// JPEGs inside JPEGs (Exif thumbnails, secondary images) are edited recursively; a file that
// nests them deeper than any camera does has the over-deep image zeroed rather than risk the stack.
constexpr int kMaxNesting = 8;
constexpr size_t kMaxMpfImages = 64;

// One segment's share of an extended packet: start and end are positions in the image, offset is
// the place in the reassembled packet of fullLength bytes.
struct ExtendedChunk {
    uint64_t fullLength;
    uint64_t offset;
    size_t start;
    size_t end;
};

struct ExtendedPacket {
    std::string guid;
    std::vector<ExtendedChunk> chunks;
};

// `budget`: the packet bytes still to be built for this image; a crafted file announcing many
// large packets gets the rest blanked like a packet that is too large.
bool stripExtendedXmp(Bytes b, const std::vector<ExtendedChunk> &chunks, uint64_t &budget) {
    const uint64_t full = chunks.front().fullLength;
    bool consistent = full <= kMaxExtendedXmp && full <= budget;
    for (const ExtendedChunk &c : chunks) {
        if (!consistent) {
            break;
        }
        // Testing the offset first keeps the subtraction from wrapping. With a full length of 100,
        // a 50-byte chunk at offset 60 fails because only 40 bytes remain, and then every chunk of
        // the packet is blanked.
        consistent = c.fullLength == full && c.offset <= full && c.end - c.start <= full - c.offset;
    }
    if (consistent) {
        budget -= full;
        // Stretches that no chunk covers stay spaces, which XML tolerates between elements. The
        // packet has to be joined first because a property may be split between two chunks.
        std::vector<unsigned char> packet(size_t(full), ' ');
        for (const ExtendedChunk &c : chunks) {
            std::memcpy(packet.data() + c.offset, b.data() + c.start, c.end - c.start);
        }
        if (!stripXmpLocation(Bytes(packet))) {
            return false;
        }
        for (const ExtendedChunk &c : chunks) {
            std::memcpy(b.data() + c.start, packet.data() + c.offset, c.end - c.start);
        }
        return true;
    }
    bool changed = false;
    for (const ExtendedChunk &c : chunks) {
        changed = bytes::fill(b.subspan(c.start, c.end - c.start), ' ') || changed;
    }
    return changed;
}

bool isApplicationOrComment(unsigned marker) { return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE; }

// The next FF from `pos`, or the end.
size_t nextFf(Bytes b, size_t pos) {
    const void *found = std::memchr(b.data() + pos, 0xFF, b.size() - pos);
    return found ? size_t(static_cast<const unsigned char *>(found) - b.data()) : b.size();
}

struct Walk {
    bool changed = false;
    // Just past the end-of-image marker, when the walk reached one.
    std::optional<size_t> end;
};

Walk walk(Bytes b, bool followMpf);

// Levels of walk now running on this thread. The outermost image counts as one, so eight levels
// are walked and a ninth is zeroed.
thread_local int tNesting = 0;

// One more level of JPEG inside JPEG; the over-deep image is zeroed.
Walk nestedWalk(Bytes image, bool followMpf) {
    if (tNesting >= kMaxNesting) {
        return {bytes::fill(image, 0), std::nullopt};
    }
    ++tNesting;
    // The destructor lowers the count even when an editor throws; otherwise later images on this
    // thread would start too deep and be zeroed.
    struct Leave {
        ~Leave() { --tNesting; }
    } leave;
    return walk(image, followMpf);
}

Walk walk(Bytes b, bool followMpf) {
    Walk result;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return result;
    }
    std::vector<ExtendedPacket> extended;  // in order of first appearance
    std::unordered_map<std::string, size_t> extendedIndex;
    std::optional<size_t> mpHeader;
    size_t pos = 2;
    while (pos < b.size()) {
        if (b[pos] != 0xFF) {
            // Entropy-coded data between scans: stuffed 00 and RSTn come back here as markers.
            pos = nextFf(b, pos);
            continue;
        }
        while (pos < b.size() && b[pos] == 0xFF) {
            ++pos;
        }
        if (pos >= b.size()) {
            break;
        }
        const unsigned marker = b[pos];
        // These markers stand alone, with no length field after them.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            ++pos;
            continue;
        }
        if (marker == 0xD9) {
            result.end = pos + 1;
            break;
        }
        if (pos + 2 >= b.size()) {
            break;
        }
        const size_t length = bytes::be16(b.data() + pos + 1);
        // The length counts its own two bytes, so a smaller value is impossible; the search goes
        // on from the next byte.
        if (length < 2) {
            ++pos;
            continue;
        }
        // With the marker code at 3 and a length of 16, the payload starts at 6 and the segment
        // ends at 20, leaving 14 bytes of data.
        const size_t end = pos + 1 + length;
        const size_t payload = pos + 3;
        if (end > b.size()) {
            // A metadata segment cut off by the end of the data is zeroed, since its editor would
            // get only part of it.
            if (isApplicationOrComment(marker)) {
                result.changed = bytes::fill(b.subspan(payload), 0) || result.changed;
            }
            break;
        }
        const Bytes data = b.subspan(payload, end - payload);
        if (marker == 0xE1 && data.size() >= 6 && bytes::startsWith(data, 0, kExifSignature)) {
            result.changed = stripTiffLocation(data.subspan(6), true) || result.changed;
        } else if (marker == 0xE1 && data.size() >= 29 && bytes::startsWith(data, 0, kXmpSignature)) {
            result.changed = stripXmpLocation(data.subspan(29)) || result.changed;
        } else if (marker == 0xE1 && data.size() >= 35 && bytes::startsWith(data, 0, kExtendedXmpSignature)) {
            // After the 35-byte signature come a 32-byte identifier, the full length and the
            // chunk's offset, 4 bytes each, so the packet text starts at 75.
            if (data.size() >= 75) {
                const std::string guid(reinterpret_cast<const char *>(data.data()) + 35, 32);
                const ExtendedChunk chunk{bytes::be32(data.data() + 67), bytes::be32(data.data() + 71), payload + 75,
                                          end};
                const auto [known, added] = extendedIndex.try_emplace(guid, extended.size());
                if (added) {
                    extended.push_back({guid, {chunk}});
                } else {
                    extended[known->second].chunks.push_back(chunk);
                }
            }
        } else if (marker == 0xED && data.size() >= 14 && bytes::startsWith(data, 0, kPhotoshopSignature)) {
            result.changed = stripPhotoshopLocation(data.subspan(14)) || result.changed;
        } else if (marker == 0xE2 && data.size() >= 4 && bytes::startsWith(data, 0, kMpfSignature)) {
            // The first index wins. Its offsets count from the byte after the signature, so that
            // position is kept.
            if (!mpHeader) {
                mpHeader = payload + 4;
            }
        }
        pos = end;
    }
    // All packets of the image share this allowance. An image of 1,000,000 bytes gets 71,108,864,
    // so after one packet of the maximum size only 4,000,000 bytes are left for the others.
    uint64_t packetBudget = kMaxExtendedXmp + 4 * uint64_t(b.size());
    for (const ExtendedPacket &packet : extended) {
        result.changed = stripExtendedXmp(b, packet.chunks, packetBudget) || result.changed;
    }
    if (!followMpf) {
        return result;
    }
    if (mpHeader) {
        // Each distinct image once, and at most kMaxMpfImages of them: a crafted index could
        // otherwise make the same megabytes be walked thousands of times. Images stored after
        // the end of the primary are walked below in any case.
        std::vector<size_t> starts;
        for (const auto &[offset, size] : mpfImages(b, *mpHeader)) {
            const uint64_t start = *mpHeader + offset;
            // Offset 0 stands for the primary image, which has just been walked. The start is
            // checked before the size so that the subtraction cannot wrap.
            if (offset == 0 || start > b.size() || size > b.size() - start ||
                std::find(starts.begin(), starts.end(), size_t(start)) != starts.end()) {
                continue;
            }
            if (starts.size() == kMaxMpfImages) {
                break;
            }
            starts.push_back(size_t(start));
            result.changed = nestedWalk(b.subspan(size_t(start), size_t(size)), false).changed || result.changed;
        }
    }
    // Images stored after the end of this one (secondary images outside a multi-picture index).
    size_t from = result.end.value_or(b.size());
    while (from + 3 <= b.size()) {
        const size_t ff = nextFf(b, from);
        if (ff + 3 > b.size()) {
            break;
        }
        if (b[ff + 1] != 0xD8 || b[ff + 2] != 0xFF) {
            from = ff + 1;
            continue;
        }
        // The size of an appended image is not known, so it gets all the remaining bytes and its
        // walk reports where it ended.
        const Walk image = nestedWalk(b.subspan(ff), false);
        result.changed = image.changed || result.changed;
        // Without an end marker the rest of the buffer has already been walked as part of this
        // image.
        if (!image.end) {
            break;
        }
        from = ff + *image.end;
    }
    return result;
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> mpfImages(Bytes jpeg, size_t header) {
    if (header > jpeg.size() || jpeg.size() - header < 8) {
        return {};
    }
    const Bytes b = jpeg.subspan(header);
    bool little = false;
    if (b[0] == 'I' && b[1] == 'I') {
        little = true;
    } else if (!(b[0] == 'M' && b[1] == 'M')) {
        return {};
    }
    const auto u16 = [&](size_t p) { return little ? bytes::le16(b.data() + p) : bytes::be16(b.data() + p); };
    // Values are widened to 64 bits so that sums of offsets and sizes below cannot wrap.
    const auto u32 = [&](size_t p) -> uint64_t {
        return little ? bytes::le32(b.data() + p) : bytes::be32(b.data() + p);
    };
    const uint64_t ifd = u32(4);
    if (ifd > b.size() || b.size() - ifd < 2) {
        return {};
    }
    const uint64_t count = u16(size_t(ifd));
    for (uint64_t k = 0; k < count; ++k) {
        // Entries are 12 bytes each after a 2-byte count: with the directory at 8, entry 1 starts
        // at 22.
        const uint64_t entry = ifd + 2 + 12 * k;
        if (entry + 12 > b.size()) {
            return {};
        }
        if (u16(size_t(entry)) != 0xB002) {
            continue;
        }
        const uint64_t byteCount = u32(size_t(entry + 4));
        const uint64_t offset = u32(size_t(entry + 8));
        // The tag's value is a table of 16-byte records that must lie inside the data; a partial
        // record makes the index unreadable.
        if (byteCount % 16 != 0 || offset > b.size() || byteCount > b.size() - offset) {
            return {};
        }
        std::vector<std::pair<uint64_t, uint64_t>> images;
        for (uint64_t at = offset; at < offset + byteCount; at += 16) {
            // Within a record the size is at 4 and the offset at 8, so they are swapped into the
            // promised order.
            images.emplace_back(u32(size_t(at + 8)), u32(size_t(at + 4)));
        }
        return images;
    }
    return {};
}

// Going through nestedWalk makes a call from inside a running walk count as a deeper level.
bool stripJpegLocation(Bytes jpeg, bool followMpf) { return nestedWalk(jpeg, followMpf).changed; }

}  // namespace vantery::files
