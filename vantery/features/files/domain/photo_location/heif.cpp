/*
 * Finds the Exif and XMP items of a HEIF file and removes their location data in place. The
 * top-level meta box leads to iinf, which names the items, and to iloc, which says where their
 * bytes lie, either in the file or inside idat. Each item is joined from its extents into a
 * temporary copy, edited by the TIFF or XMP code, and written back over the same extents. Lengths
 * never change, so the box sizes and offsets in the file stay true. Structural damage met on the
 * way raises LocationFormatError.
 */
#include "vantery/features/files/domain/photo_location/heif.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/tiff.h"
#include "vantery/features/files/domain/photo_location/xmp.h"

namespace vantery::files {

namespace {

// Together these cap the bytes gathered at 16 times the file size plus 1 MiB: a 2 MiB file may
// gather 33 MiB. The fixed part leaves room for small files.
constexpr uint64_t kGatherPerByte = 16;
constexpr uint64_t kGatherFloor = 1'048'576;

// encodedXmp is XMP stored with a content encoding; it is not decoded here, so its bytes are wiped
// whole instead of edited.
enum class HeifKind { exif, xmp, encodedXmp };

// Positions count from the start of the reader's bytes, not from the parent box. `data` is the
// first byte after the header and `end` is one past the last byte.
struct HeifBox {
    std::string type;
    size_t start;
    size_t data;
    size_t end;
};

struct HeifExtent {
    size_t start;
    size_t end;
};

// Being noreturn lets value-returning callers such as uN end in it without a return.
[[noreturn]] void heifFail(const std::string &message) { throw LocationFormatError("HEIF: " + message); }

// Every read is bounded by the end of the box it reads; sizes are 64-bit and checked against
// what remains before they are added to anything.
class HeifReader {
public:
    // Holds a view, not a copy, so the bytes must outlive the reader. The `end` passed to its
    // methods must itself lie within those bytes, since reads are checked against `end` alone.
    explicit HeifReader(Bytes b) : _b(b) {}

    uint64_t u8(size_t p, size_t end) const {
        need(p, 1, end);
        return _b[p];
    }
    uint64_t u16(size_t p, size_t end) const {
        need(p, 2, end);
        return bytes::be16(_b.data() + p);
    }
    uint64_t u32(size_t p, size_t end) const {
        need(p, 4, end);
        return bytes::be32(_b.data() + p);
    }
    uint64_t uN(size_t p, unsigned size, size_t end) const {
        switch (size) {
            // Size 0 means the field is absent: it reads as 0 and takes no bytes. Widths other
            // than 0, 4 and 8 are refused.
            case 0:
                return 0;
            case 4:
                return u32(p, end);
            case 8:
                return u32(p, end) << 32 | u32(p + 4, end);
            default:
                heifFail("field size " + std::to_string(size));
        }
    }

    // The boxes of a range, one at a time, until `visit` answers false.
    template <typename Visit>
    void forEachBox(size_t first, size_t end, Visit visit) const {
        size_t at = first;
        // Fewer than 8 bytes left over cannot hold a box header and are ignored. Testing at <= end
        // first keeps the subtraction from wrapping.
        while (at <= end && end - at >= 8) {
            uint64_t size = bytes::be32(_b.data() + at);
            const std::string type(reinterpret_cast<const char *>(_b.data()) + at + 4, 4);
            size_t header = 8;
            // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes; size
            // 0 means the box runs to the end of the range.
            if (size == 1) {
                if (end - at < 16) {
                    heifFail("truncated box");
                }
                size = uN(at + 8, 8, end);
                header = 16;
            } else if (size == 0) {
                size = end - at;
            }
            // A size below the header length would let the walk stall or overlap itself, and one
            // past the range would let children read outside their parent.
            if (size < header || size > end - at) {
                heifFail("box " + type + " size");
            }
            if (!visit(HeifBox{type, at, at + header, at + size_t(size)})) {
                return;
            }
            at += size_t(size);
        }
    }

    // Reads the whole range, so a damaged box anywhere in it raises, even behind the box the
    // caller wants.
    std::vector<HeifBox> boxes(size_t first, size_t end) const {
        std::vector<HeifBox> list;
        forEachBox(first, end, [&list](HeifBox box) {
            list.push_back(std::move(box));
            return true;
        });
        return list;
    }

    std::vector<std::pair<uint64_t, HeifKind>> metadataItems(const HeifBox &iinf) const {
        const uint64_t version = u8(iinf.data, iinf.end);
        // Skips the version and flags, then the entry count, which is 2 bytes wide in version 0
        // and 4 otherwise. The count is not used; the child boxes themselves say how many there
        // are.
        const size_t children = iinf.data + 4 + (version == 0 ? 2 : 4);
        if (children > iinf.end) {
            heifFail("truncated box");
        }
        std::vector<std::pair<uint64_t, HeifKind>> items;
        for (const HeifBox &infe : boxes(children, iinf.end)) {
            if (infe.type != "infe") {
                continue;
            }
            const uint64_t infeVersion = u8(infe.data, infe.end);
            // Entries before version 2 carry no four-letter item type, so there is nothing to
            // match on.
            if (infeVersion < 2) {
                continue;
            }
            size_t p = infe.data + 4;
            const uint64_t id = infeVersion == 2 ? u16(p, infe.end) : u32(p, infe.end);
            p += infeVersion == 2 ? 2 : 4;
            p += 2;  // protection index
            need(p, 4, infe.end);
            const std::string itemType(reinterpret_cast<const char *>(_b.data()) + p, 4);
            p += 4;
            if (itemType == "Exif") {
                items.emplace_back(id, HeifKind::exif);
            } else if (itemType == "mime") {
                // The three strings follow one another and text() moves `p` past each, so the
                // order of these calls matters. The name is read only to get past it.
                const std::string name = text(p, infe.end);
                const std::string contentType = text(p, infe.end);
                const std::string encoding = text(p, infe.end);
                if (contentType == "application/rdf+xml") {
                    // An encoding string that is missing reads as empty, so the item counts as
                    // plain XMP.
                    items.emplace_back(id, encoding.empty() ? HeifKind::xmp : HeifKind::encodedXmp);
                }
            }
        }
        return items;
    }

    // Maps each wanted item to its byte ranges, in the order iloc lists them. A wanted item that
    // iloc lacks gets no entry.
    std::map<uint64_t, std::vector<HeifExtent>> locations(const HeifBox &iloc,
                                                          const std::vector<std::pair<uint64_t, HeifKind>> &wanted,
                                                          const std::optional<HeifBox> &idat) const {
        const size_t end = iloc.end;
        const uint64_t version = u8(iloc.data, end);
        size_t p = iloc.data + 4;
        const uint64_t sizes = u16(p, end);
        p += 2;
        // Four widths are packed into 16 bits: 0x4480 means 4-byte offsets, 4-byte lengths, 8-byte
        // base offsets and no index.
        const unsigned offsetSize = (sizes >> 12) & 0xF;
        const unsigned lengthSize = (sizes >> 8) & 0xF;
        const unsigned baseOffsetSize = (sizes >> 4) & 0xF;
        const unsigned indexSize = (version == 1 || version == 2) ? sizes & 0xF : 0;
        uint64_t count = 0;
        if (version < 2) {
            count = u16(p, end);
            p += 2;
        } else {
            count = u32(p, end);
            p += 4;
        }
        std::map<uint64_t, std::vector<HeifExtent>> found;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t id = 0;
            if (version < 2) {
                id = u16(p, end);
                p += 2;
            } else {
                id = u32(p, end);
                p += 4;
            }
            uint64_t method = 0;
            if (version == 1 || version == 2) {
                method = u16(p, end) & 0xF;
                p += 2;
            }
            const uint64_t dataReference = u16(p, end);
            p += 2;
            const uint64_t baseOffset = uN(p, baseOffsetSize, end);
            p += baseOffsetSize;
            const uint64_t extentCount = u16(p, end);
            p += 2;
            std::vector<std::pair<uint64_t, uint64_t>> extents;
            for (uint64_t k = 0; k < extentCount; ++k) {
                // The extent index is stepped over unread, so its width needs only a bounds check.
                need(p, indexSize, end);
                p += indexSize;
                const uint64_t offset = uN(p, offsetSize, end);
                p += offsetSize;
                const uint64_t length = uN(p, lengthSize, end);
                p += lengthSize;
                extents.emplace_back(offset, length);
            }
            // Tested only after the entry has been read in full: entries vary in length, so even
            // an unwanted one must be parsed to find the next. The refusals below thus concern
            // only wanted items.
            const bool isWanted =
                std::any_of(wanted.begin(), wanted.end(), [id](const auto &item) { return item.first == id; });
            if (!isWanted) {
                continue;
            }
            if (dataReference != 0) {
                heifFail("item " + std::to_string(id) + " in another file");
            }
            size_t origin = 0;
            size_t limit = _b.size();
            if (method == 1) {
                if (!idat) {
                    heifFail("no idat");
                }
                // Method 1 counts offsets from the contents of idat, and the extents may not leave
                // that box.
                origin = idat->data;
                limit = idat->end;
            } else if (method != 0) {
                heifFail("construction method " + std::to_string(method));
            }
            std::vector<HeifExtent> &list = found[id];
            for (const auto &[offset, length] : extents) {
                // start = origin + base + offset, each sum checked before it is made.
                const uint64_t room = limit - origin;
                // An extent that starts at or past the limit is dropped without an error.
                // Subtracting from the room left, rather than adding the two offsets, avoids
                // overflow with 64-bit values.
                if (baseOffset >= room || offset >= room - baseOffset) {
                    continue;
                }
                const size_t start = origin + size_t(baseOffset + offset);
                // Length 0 means up to the limit, and a longer length is cut there: with limit
                // 1000, start 950 and length 80, the extent stops at 1000.
                const size_t stop = length == 0 || length > limit - start ? limit : start + size_t(length);
                list.push_back({start, stop});
            }
        }
        return found;
    }

private:
    void need(size_t p, size_t count, size_t end) const {
        // The order matters: end - p would wrap if p were already past the end.
        if (p > end || end - p < count) {
            heifFail("truncated box");
        }
    }

    // A zero-terminated string from `p`; the last may end at the box end.
    std::string text(size_t &p, size_t end) const {
        const size_t from = std::min(p, end);
        size_t q = from;
        while (q < end && _b[q] != 0) {
            ++q;
        }
        std::string s(reinterpret_cast<const char *>(_b.data()) + from, q - from);
        // Steps over the zero, or stops at the box end, where a further call returns an empty
        // string.
        p = q < end ? q + 1 : end;
        return s;
    }

    Bytes _b;
};

// An Exif item begins with a 4-byte offset, counted from just after itself, to the TIFF header:
// with offset 6 the TIFF data starts at byte 10. If that points outside the item, the whole item
// is zeroed, since its location cannot be found.
bool stripExifItem(Bytes item) {
    if (item.size() >= 4) {
        const uint64_t offset = bytes::be32(item.data());
        if (offset < item.size() - 4) {
            return stripTiffLocation(item.subspan(4 + size_t(offset)), true);
        }
    }
    return bytes::fill(item, 0);
}

}  // namespace

bool stripHeifLocation(Bytes b) {
    const HeifReader reader(b);
    std::optional<HeifBox> meta;
    // Boxes after meta are not examined, so the walk stops at the first one.
    reader.forEachBox(0, b.size(), [&meta](HeifBox box) {
        if (box.type == "meta") {
            meta = std::move(box);
        }
        return !meta;
    });
    if (!meta) {
        return false;
    }
    std::optional<HeifBox> iinf;
    std::optional<HeifBox> iloc;
    std::optional<HeifBox> idat;
    // The children of meta come after 4 bytes of version and flags.
    if (meta->data + 4 > meta->end) {
        heifFail("truncated box");
    }
    for (const HeifBox &child : reader.boxes(meta->data + 4, meta->end)) {
        // The first box of each type wins; repeats are ignored.
        if (child.type == "iinf" && !iinf) {
            iinf = child;
        } else if (child.type == "iloc" && !iloc) {
            iloc = child;
        } else if (child.type == "idat" && !idat) {
            idat = child;
        }
    }
    if (!iinf) {
        return false;
    }
    const std::vector<std::pair<uint64_t, HeifKind>> items = reader.metadataItems(*iinf);
    if (items.empty()) {
        return false;
    }
    // A missing iloc is an error only now that there are items to find; without items the file was
    // already left as it is.
    if (!iloc) {
        heifFail("no iloc");
    }
    const std::map<uint64_t, std::vector<HeifExtent>> extents = reader.locations(*iloc, items, idat);
    // Items may share and repeat extents in a crafted file; what is gathered is bounded by a
    // multiple of the file's size, checked before anything is written.
    uint64_t gathered = 0;
    // An item listed twice counts twice, as it would also be copied twice below.
    for (const auto &[id, kind] : items) {
        if (const auto found = extents.find(id); found != extents.end()) {
            for (const HeifExtent &e : found->second) {
                gathered += e.end - e.start;
                if (gathered > kGatherFloor + kGatherPerByte * b.size()) {
                    heifFail("too much to examine");
                }
            }
        }
    }
    bool changed = false;
    for (const auto &[id, kind] : items) {
        const auto found = extents.find(id);
        // The list can be present but empty when each of the item's extents began past the limit.
        if (found == extents.end() || found->second.empty()) {
            continue;
        }
        // The copy makes scattered extents contiguous, so the editors can follow a structure that
        // crosses from one extent to the next. It is taken after earlier items are written back,
        // so an item sharing bytes with them sees their edits.
        std::vector<unsigned char> item;
        for (const HeifExtent &e : found->second) {
            item.insert(item.end(), b.begin() + std::ptrdiff_t(e.start), b.begin() + std::ptrdiff_t(e.end));
        }
        // A view into `item`, which must not grow from here on or the view would dangle.
        const Bytes copy(item);
        bool edited = false;
        switch (kind) {
            case HeifKind::encodedXmp:
                edited = bytes::fill(copy, 0);
                break;
            case HeifKind::xmp:
                edited = stripXmpLocation(copy);
                break;
            case HeifKind::exif:
                edited = stripExifItem(copy);
                break;
        }
        if (!edited) {
            continue;
        }
        // Cuts the edited copy at the same places it was joined: with extents of 100 and 50 bytes,
        // the second gets bytes 100 to 149.
        size_t from = 0;
        for (const HeifExtent &e : found->second) {
            std::copy(item.begin() + std::ptrdiff_t(from), item.begin() + std::ptrdiff_t(from + e.end - e.start),
                      b.begin() + std::ptrdiff_t(e.start));
            from += e.end - e.start;
        }
        changed = true;
    }
    return changed;
}

}  // namespace vantery::files
