/*
 * Walks a block of Photoshop image resources to its IPTC record and blanks the location datasets
 * there without moving a byte. stripPhotoshopLocation passes the data of each resource 0404h it
 * meets to stripIimLocation. A walk that loses its place wipes the whole span it was given,
 * because location could sit in the part it cannot read.
 */
#include "vantery/features/files/domain/photo_location/iptc.h"

#include <vector>

#include "vantery/features/files/domain/photo_location/byte_reads.h"

namespace vantery::files {

namespace {

bool isResourceSignature(Bytes b, size_t at) {
    for (const char *signature : {"8BIM", "PHUT", "AgHg", "DCSR", "MeSa"}) {
        if (bytes::startsWith(b, at, signature)) {
            return true;
        }
    }
    return false;
}

bool isLocationDataset(unsigned record, unsigned dataset) {
    if (record != 2) {
        return false;
    }
    switch (dataset) {
        case 26:
        case 27:
        case 90:
        case 92:
        case 95:
        case 100:
        case 101:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool stripPhotoshopLocation(Bytes b) {
    bool changed = false;
    size_t pos = 0;
    for (;;) {
        if (b.size() - pos < 12) {
            return changed;
        }
        if (!isResourceSignature(b, pos)) {
            if (bytes::allAre(b.subspan(pos), 0)) {
                return changed;
            }
            return bytes::fill(b, 0) || changed;
        }
        const unsigned id = bytes::be16(b.data() + pos + 4);
        const size_t nameLength = b[pos + 6];
        // The name is a length byte plus text, padded to an even total: a length of 0 or 1 takes 2
        // bytes, 2 or 3 takes 4. The size field follows it.
        const size_t sizeAt = pos + 6 + nameLength / 2 * 2 + 2;
        if (sizeAt + 4 > b.size()) {
            return bytes::fill(b, 0) || changed;
        }
        const size_t size = bytes::be32(b.data() + sizeAt);
        const size_t dataStart = sizeAt + 4;
        if (size > b.size() - dataStart) {
            return bytes::fill(b, 0) || changed;
        }
        if (id == 0x0404) {
            // The call stands before the || so that a further record is still edited once changed
            // is true.
            changed = stripIimLocation(b.subspan(dataStart, size)) || changed;
        }
        // Data of odd size is followed by a pad byte that the size does not count.
        pos = dataStart + size + (size & 1);
        if (pos > b.size()) {
            return changed;
        }
    }
}

bool stripIimLocation(Bytes b) {
    // Ranges are only noted during the walk, since damage found further on wipes the whole record
    // instead.
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t pos = 0;
    bool damaged = false;
    for (;;) {
        if (b.size() - pos < 5) {
            break;
        }
        if (b[pos] != 0x1C) {
            damaged = !bytes::allAre(b.subspan(pos), 0);
            break;
        }
        const unsigned record = b[pos + 1];
        const unsigned dataset = b[pos + 2];
        const unsigned lengthField = bytes::be16(b.data() + pos + 3);
        size_t p = pos + 5;
        uint64_t length = lengthField;
        // The top bit marks an extended dataset, whose low 15 bits count the length bytes that
        // follow: 8004h and then 00 01 00 00 means 65536 bytes of data.
        if (lengthField & 0x8000) {
            const size_t lengthBytes = lengthField & 0x7FFF;
            if (lengthBytes > 4 || lengthBytes > b.size() - p) {
                damaged = true;
                break;
            }
            length = 0;
            for (size_t i = 0; i < lengthBytes; ++i) {
                length = length << 8 | b[p + i];
            }
            p += lengthBytes;
        }
        if (length > b.size() - p) {
            damaged = true;
            break;
        }
        if (isLocationDataset(record, dataset) && length > 0) {
            ranges.emplace_back(p, size_t(length));
        }
        pos = p + size_t(length);
    }
    if (damaged) {
        return bytes::fill(b, 0);
    }
    bool changed = false;
    for (const auto &[start, length] : ranges) {
        changed = bytes::fill(b.subspan(start, length), ' ') || changed;
    }
    return changed;
}

}  // namespace vantery::files
