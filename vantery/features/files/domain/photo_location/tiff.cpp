/*
 * Walks a TIFF structure and wipes the places where location can sit. strip() checks the header,
 * then follows the chain of directories (IFDs), passing them and the Exif directories they point
 * to on to clean(). That method edits XMP and IPTC values and the thumbnail first and takes GPS
 * pointers out last, because a removal shifts the entries behind it. The byte order is settled
 * once in _little, which the number readers and the writer go by. Reading directories and editing
 * values draw on one budget, _work, and running out of it raises an error.
 */
#include "vantery/features/files/domain/photo_location/tiff.h"

#include <QtCore/QByteArray>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/iptc.h"
#include "vantery/features/files/domain/photo_location/jpeg.h"
#include "vantery/features/files/domain/photo_location/xmp.h"

namespace vantery::files {

namespace {

constexpr unsigned kExifIfdTag = 34665;
constexpr unsigned kGpsIfdTag = 34853;
constexpr unsigned kXmpTag = 700;
constexpr unsigned kIptcTag = 33723;
constexpr unsigned kThumbnailOffsetTag = 513;
constexpr unsigned kThumbnailLengthTag = 514;
constexpr unsigned kShort = 3;
constexpr unsigned kLong = 4;
constexpr unsigned kIfd = 13;
constexpr int kMaxChainIfds = 64;
// Directories, values and thumbnails may overlap and repeat in a crafted file; the bytes read
// and handed on are bounded by a multiple of the structure's size, so the editor always ends.
constexpr uint64_t kWorkPerByte = 16;
// A block of 1,000 bytes may cost 1,048,576 + 16 * 1,000 = 1,064,576 bytes of work; the floor
// leaves tiny blocks room for values that share bytes.
constexpr uint64_t kWorkFloor = 1'048'576;

// Bytes taken by one value of a TIFF field type. Unknown types give 0, which value() refuses and
// zeroGpsIfd() passes over.
uint64_t typeSize(unsigned type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

class TiffEditor {
public:
    explicit TiffEditor(Bytes bytes) : _b(bytes), _work(kWorkFloor + kWorkPerByte * bytes.size()) {}

    bool strip() {
        if (_b.size() < 8) {
            throw LocationFormatError("TIFF header");
        }
        if (_b[0] == 'I' && _b[1] == 'I') {
            _little = true;
        } else if (_b[0] == 'M' && _b[1] == 'M') {
            _little = false;
        } else {
            throw LocationFormatError("TIFF byte order");
        }
        // _little has to be set before this, since u16() and u32() choose the byte order by it.
        if (u16(2) != 42) {
            throw LocationFormatError("TIFF magic");
        }
        size_t offset = u32(4);
        std::optional<std::vector<Entry>> list = entries(offset);
        if (!list) {
            throw LocationFormatError("TIFF IFD0");
        }
        // Chain and Exif directories share this set, so one reached twice is cleaned once and a
        // loop in the chain ends the walk.
        std::unordered_set<size_t> visited{offset};
        bool changed = false;
        for (int i = 0;; ++i) {
            // Exif pointers are copied out before clean() runs, because removing a GPS entry moves
            // later entries and leaves their recorded positions stale.
            std::vector<size_t> exifIfds;
            for (const Entry &e : *list) {
                if (e.tag == kExifIfdTag && e.count == 1 && (e.type == kLong || e.type == kIfd)) {
                    exifIfds.push_back(u32(e.pos + 8));
                }
            }
            // clean() stands left of || so that it runs even when something has already changed.
            // The second directory of the chain, i == 1, is the one whose thumbnail is edited.
            changed = clean(offset, *list, i == 1) || changed;
            for (const size_t exif : exifIfds) {
                if (visited.insert(exif).second) {
                    if (const std::optional<std::vector<Entry>> exifEntries = entries(exif)) {
                        changed = clean(exif, *exifEntries, false) || changed;
                    }
                }
            }
            if (i == kMaxChainIfds - 1) {
                break;
            }
            // The count is read again: a removed entry moved the next pointer up.
            const size_t nextAt = offset + 2 + 12 * size_t(u16(offset));
            // With a directory at 8 and three entries the pointer lies at 8 + 2 + 36 = 46; after
            // one removal it is found at 34.
            if (nextAt + 4 > _b.size()) {
                break;
            }
            const size_t next = u32(nextAt);
            if (next == 0 || visited.contains(next)) {
                break;
            }
            list = entries(next);
            if (!list) {
                break;
            }
            visited.insert(next);
            offset = next;
        }
        return changed;
    }

private:
    // One 12-byte directory entry: tag at pos, type at pos + 2, count at pos + 4, and at pos + 8
    // either the value or its offset.
    struct Entry {
        size_t pos;
        unsigned tag;
        unsigned type;
        uint64_t count;
    };

    // A read past the end gives 0, so a number that is cut off looks the same as a stored zero.
    unsigned u16(size_t p) const {
        if (p + 2 > _b.size()) {
            return 0;
        }
        return _little ? bytes::le16(_b.data() + p) : bytes::be16(_b.data() + p);
    }
    uint32_t u32(size_t p) const {
        if (p + 4 > _b.size()) {
            return 0;
        }
        return _little ? bytes::le32(_b.data() + p) : bytes::be32(_b.data() + p);
    }
    // There is no bounds check here: removeEntry() makes sure the count lies inside the block
    // before it calls.
    void w16(size_t p, unsigned v) {
        if (_little) {
            _b[p] = v & 0xFF;
            _b[p + 1] = (v >> 8) & 0xFF;
        } else {
            _b[p] = (v >> 8) & 0xFF;
            _b[p + 1] = v & 0xFF;
        }
    }

    void spend(uint64_t bytes) {
        if (bytes > _work) {
            throw LocationFormatError("TIFF: too much to examine");
        }
        _work -= bytes;
    }

    // Gives none if the directory starts inside the 8-byte header or its entries run past the end.
    // A count of 0 gives an empty list, which is valid. The pointer behind the entries need not be
    // present.
    std::optional<std::vector<Entry>> entries(size_t offset) {
        if (offset < 8 || offset > _b.size() || _b.size() - offset < 2) {
            return std::nullopt;
        }
        const size_t count = u16(offset);
        if (12 * count > _b.size() - offset - 2) {
            return std::nullopt;
        }
        spend(2 + 12 * count);
        std::vector<Entry> list;
        list.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            const size_t pos = offset + 2 + 12 * k;
            list.push_back({pos, u16(pos), u16(pos + 2), u32(pos + 4)});
        }
        return list;
    }

    // Start and end of a value's bytes. Up to 4 bytes sit in the entry itself: two SHORTs (4
    // bytes) are read at pos + 8, three (6 bytes) at the offset stored there. A value that runs
    // past the end is cut there with `clamp`, else refused.
    std::optional<std::pair<size_t, size_t>> value(const Entry &e, bool clamp) const {
        const uint64_t unit = typeSize(e.type);
        if (unit == 0) {
            return std::nullopt;
        }
        const uint64_t size = e.count * unit;
        const size_t start = size <= 4 ? e.pos + 8 : u32(e.pos + 8);
        if (start >= _b.size()) {
            return std::nullopt;
        }
        if (size <= _b.size() - start) {
            return std::pair(start, start + size_t(size));
        }
        if (clamp) {
            return std::pair(start, _b.size());
        }
        return std::nullopt;
    }

    Bytes range(std::pair<size_t, size_t> r) const { return _b.subspan(r.first, r.second - r.first); }

    bool clean(size_t offset, const std::vector<Entry> &list, bool thumbnailIfd) {
        bool changed = false;
        // -1: not known (absent, or given in a form the thumbnail does not take).
        int64_t thumbnailOffset = -1;
        int64_t thumbnailLength = -1;
        for (const Entry &e : list) {
            if (e.tag == kXmpTag || e.tag == kIptcTag) {
                // Clamped, so that a packet cut off at the end of the block is still edited in the
                // part that is there.
                if (const auto r = value(e, true)) {
                    spend(r->second - r->first);
                    changed = (e.tag == kXmpTag ? stripXmpLocation(range(*r)) : stripIimLocation(range(*r))) || changed;
                }
            }
            if (thumbnailIfd && e.tag == kThumbnailOffsetTag) {
                // If the tag is repeated the last entry decides, even when its form is not
                // accepted and sets the offset back to -1.
                thumbnailOffset = e.count == 1 && (e.type == kLong || e.type == kIfd) ? int64_t(u32(e.pos + 8)) : -1;
            }
            if (thumbnailIfd && e.tag == kThumbnailLengthTag) {
                if (e.count == 1 && e.type == kShort) {
                    // A SHORT fills the first two bytes of the value field. Read as four
                    // big-endian bytes, a length of 100 would come out as 6,553,600.
                    thumbnailLength = u16(e.pos + 8);
                } else if (e.count == 1 && (e.type == kLong || e.type == kIfd)) {
                    thumbnailLength = u32(e.pos + 8);
                } else {
                    thumbnailLength = -1;
                }
            }
        }
        // The length is compared with what remains after the offset: in a block of 1,000 bytes,
        // offset 900 allows a length of up to 100.
        if (thumbnailOffset >= 0 && thumbnailLength >= 0 && uint64_t(thumbnailOffset) <= _b.size() &&
            uint64_t(thumbnailLength) <= _b.size() - uint64_t(thumbnailOffset)) {
            spend(uint64_t(thumbnailLength));
            changed = stripJpegLocation(_b.subspan(size_t(thumbnailOffset), size_t(thumbnailLength))) || changed;
        }
        // Backwards, so that a removal moves just the entries already handled. With GPS entries at
        // 22 and 34, taking out 22 first would bring the second one to 22 while the list still
        // says 34.
        for (auto e = list.rbegin(); e != list.rend(); ++e) {
            if (e->tag != kGpsIfdTag) {
                continue;
            }
            // The pointer is read first, because removeEntry() overwrites the entry.
            const size_t gps = u32(e->pos + 8);
            removeEntry(offset, *e);
            zeroGpsIfd(gps);
            changed = true;
        }
        return changed;
    }

    void removeEntry(size_t offset, const Entry &e) {
        const size_t count = u16(offset);
        const size_t entriesEnd = offset + 2 + 12 * count;
        // The directory may have been zeroed or edited by a value that overlaps it.
        if (count == 0 || entriesEnd > _b.size() || e.pos < offset + 2 || e.pos + 12 > entriesEnd) {
            return;
        }
        // The next-directory pointer moves up with the entries, unless the block ends before it.
        // The 12 freed bytes are zeroed and stay in place, so nothing behind the directory shifts.
        const size_t end = entriesEnd + 4 <= _b.size() ? entriesEnd + 4 : entriesEnd;
        spend(end - e.pos);
        std::memmove(_b.data() + e.pos, _b.data() + e.pos + 12, end - e.pos - 12);
        std::memset(_b.data() + end - 12, 0, 12);
        w16(offset, unsigned(count - 1));
    }

    // Values stored outside the directory are cleared first, since finding them needs the entries;
    // the directory itself follows.
    void zeroGpsIfd(size_t offset) {
        if (offset < 8 || offset > _b.size() || _b.size() - offset < 2) {
            return;
        }
        if (const std::optional<std::vector<Entry>> list = entries(offset)) {
            for (const Entry &e : *list) {
                // Values of 4 bytes or less lie inside the entry and go with the directory. Three
                // RATIONALs take 24 bytes and are followed.
                if (typeSize(e.type) * e.count > 4) {
                    if (const auto r = value(e, false)) {
                        spend(r->second - r->first);
                        bytes::fill(range(*r), 0);
                    }
                }
            }
        }
        // The last 4 bytes are the next pointer. Where the count was too large for entries(), this
        // stops at the end of the block.
        const size_t end = std::min(_b.size(), offset + 2 + 12 * size_t(u16(offset)) + 4);
        std::memset(_b.data() + offset, 0, end - offset);
    }

    Bytes _b;
    bool _little = false;
    uint64_t _work;
};

}  // namespace

void blankTiff(Bytes tiff) {
    std::fill(tiff.begin(), tiff.end(), 0);
    // The header takes 8 bytes, an entry count of 0 takes 2 and a next pointer of 0 takes 4, which
    // makes 14.
    if (tiff.size() >= 14) {
        static constexpr unsigned char kEmpty[] = {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};
        std::memcpy(tiff.data(), kEmpty, sizeof kEmpty);
    }
}

bool stripTiffLocation(Bytes tiff, bool blankOnError) {
    try {
        return TiffEditor(tiff).strip();
    } catch (const LocationFormatError &) {
        if (!blankOnError) {
            throw;
        }
        if (tiff.empty()) {
            return false;
        }
        // Only a header error is raised, and nothing was changed before it.
        const QByteArray before(reinterpret_cast<const char *>(tiff.data()), qsizetype(tiff.size()));
        blankTiff(tiff);
        // Ten zero bytes fail the header test, are blanked to the same ten zeros and count as
        // unchanged.
        return std::memcmp(before.constData(), tiff.data(), tiff.size()) != 0;
    }
}

}  // namespace vantery::files
