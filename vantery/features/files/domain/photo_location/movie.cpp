/*
 * Finds location in a movie's box tree and overwrites it in a copy of the same length.
 * MovieScanner only reads: it collects whole boxes to free and replacement bytes for XMP, and
 * stripMovieLocation copies the movie and applies both once the scan has succeeded. Damage in udta
 * or meta costs just that box, through orFree, while damage to the box structure of the top level,
 * moov or trak ends the scan with an exception.
 */
#include "vantery/features/files/domain/photo_location/movie.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/xmp.h"

namespace vantery::files {

namespace {

constexpr unsigned char kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                        0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
// The escape ends after A9 because x is not a hex digit, which gives four bytes: A9, x, y, z.
const std::string kLocationType("\xA9xyz", 4);

[[noreturn]] void movieFail(const std::string &message) { throw LocationFormatError("Movie: " + message); }

// Positions in the movie: start is the size field, data the first byte after the 8 or 16 byte
// header, end the byte past the box.
struct MovieBox {
    std::string type;
    size_t start;
    size_t data;
    size_t end;
};

// Replacement bytes, exactly as many as they overwrite, so no box size changes.
struct MoviePatch {
    size_t offset;
    std::vector<unsigned char> bytes;
};

// Keeps a bare pointer into the movie, which must outlive the scanner and stay unmodified during
// the scan.
class MovieScanner {
public:
    explicit MovieScanner(const QByteArray &movie)
        : _b(reinterpret_cast<const unsigned char *>(movie.constData())), _size(size_t(movie.size())) {}

    void scan() {
        boxes(0, _size, true, [this](const MovieBox &box) {
            if (box.type == "moov") {
                container(box, true);
            } else if (box.type == "udta") {
                orFree(box, &MovieScanner::udta);
            } else if (box.type == "meta") {
                orFree(box, &MovieScanner::meta);
            } else if (box.type == "uuid") {
                uuid(box);
            }
        });
    }

    std::vector<MovieBox> toFree;
    std::vector<MoviePatch> patches;

private:
    // The boxes of [first, end): a top-level walk cuts a box that runs past the end and ends
    // quietly on a cut-off large-size header; a nested walk fails on either. Sizes are 64-bit
    // and compared with what remains before any sum.
    template <typename Visit>
    void boxes(size_t first, size_t end, bool topLevel, Visit visit) {
        size_t at = first;
        // Fewer than 8 bytes left cannot hold a header and are ignored, such as the 32-bit zero
        // that may close a QuickTime udta.
        while (at <= end && end - at >= 8) {
            const std::string type(reinterpret_cast<const char *>(_b) + at + 4, 4);
            // Nested types may hold any bytes: the location type starts with A9, and items of an
            // ilst may use a binary number as their type.
            if (topLevel) {
                for (const char c : type) {
                    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                        movieFail("box type");
                    }
                }
            }
            uint64_t size = bytes::be32(_b + at);
            size_t header = 8;
            // Size 1 means that a 64-bit size follows the type; size 0 means that the box runs to
            // the end of its parent.
            if (size == 1) {
                if (end - at < 16) {
                    if (topLevel) {
                        return;
                    }
                    movieFail("box " + type + " size");
                }
                size = bytes::be64(_b + at + 8);
                header = 16;
            } else if (size == 0) {
                size = end - at;
            }
            // Since a box is at least as long as its header, each round moves forward by 8 bytes
            // or more and the loop ends.
            if (size < header) {
                movieFail("box " + type + " size");
            }
            if (size > end - at) {
                if (!topLevel) {
                    movieFail("box " + type + " size");
                }
                size = end - at;
            }
            visit(MovieBox{type, at, at + header, at + size_t(size)});
            at += size_t(size);
        }
    }

    // Handles moov and, one level down, its trak boxes; movie is false for a trak, so a trak
    // inside a trak is not entered.
    void container(const MovieBox &box, bool movie) {
        boxes(box.data, box.end, false, [this, movie](const MovieBox &child) {
            if (child.type == "trak" && movie) {
                container(child, false);
            } else if (child.type == "udta") {
                orFree(child, &MovieScanner::udta);
            } else if (child.type == "meta") {
                orFree(child, &MovieScanner::meta);
            } else if (child.type == "uuid") {
                uuid(child);
            }
        });
    }

    void udta(const MovieBox &box) {
        boxes(box.data, box.end, false, [this](const MovieBox &child) {
            if (child.type == kLocationType || child.type == "loci") {
                toFree.push_back(child);
            } else if (child.type == "XMP_") {
                xmp(child.data, child.end);
            } else if (child.type == "meta") {
                orFree(child, &MovieScanner::meta);
            } else if (child.type == "uuid") {
                uuid(child);
            }
        });
    }

    void meta(const MovieBox &box) {
        // An MP4 meta opens with four zero bytes of version and flags, a QuickTime one directly
        // with its first child. A nonzero word is therefore that child's size, and the children
        // start right there.
        const size_t first = u32(box.data, box.end) == 0 ? box.data + 4 : box.data;
        std::optional<std::vector<std::string>> keyList;
        // The lists wait until all children have been seen, because an ilst may come before the
        // keys that give its items their meaning.
        std::vector<MovieBox> lists;
        boxes(first, box.end, false, [&](const MovieBox &child) {
            if (child.type == "keys") {
                keyList = keys(child);
            } else if (child.type == "ilst") {
                lists.push_back(child);
            } else if (child.type == "uuid") {
                uuid(child);
            }
        });
        for (const MovieBox &list : lists) {
            boxes(list.data, list.end, false, [&](const MovieBox &item) {
                if (isLocationItem(item, keyList)) {
                    toFree.push_back(item);
                }
            });
        }
    }

    std::vector<std::string> keys(const MovieBox &box) {
        const uint64_t count = u32(box.data + 4, box.end);
        std::vector<std::string> list;
        size_t at = box.data + 8;
        // The count is not trusted for an allocation: each key uses at least 8 bytes, so a count
        // too large for the box soon fails in u32.
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t size = u32(at, box.end);
            if (size < 8 || size > box.end - at) {
                movieFail("key size");
            }
            // The size includes itself and a 4-byte namespace, so an entry of 20 bytes holds a
            // 12-byte name.
            list.emplace_back(reinterpret_cast<const char *>(_b) + at + 8, size_t(size) - 8);
            at += size_t(size);
        }
        return list;
    }

    static bool isLocationItem(const MovieBox &item, const std::optional<std::vector<std::string>> &keyList) {
        if (item.type == kLocationType) {
            return true;
        }
        if (!keyList) {
            return false;
        }
        // With a key list, the item's type is a number counted from 1: the bytes 00 00 00 03
        // select the third key, at index 2. Zero and numbers past the list match nothing.
        const uint64_t index = bytes::be32(reinterpret_cast<const unsigned char *>(item.type.data()));
        return index >= 1 && index <= keyList->size() && isMovieLocationKey((*keyList)[size_t(index - 1)]);
    }

    void uuid(const MovieBox &box) {
        if (box.end - box.data >= 16 && std::memcmp(_b + box.data, kXmpUuid, 16) == 0) {
            xmp(box.data + 16, box.end);
        }
    }

    void xmp(size_t start, size_t end) {
        // The movie is read-only here, so the editor works on a copy that becomes a patch only if
        // it changed.
        std::vector<unsigned char> copy(_b + start, _b + end);
        if (stripXmpLocation(Bytes(copy))) {
            patches.push_back({start, std::move(copy)});
        }
    }

    // A handler's damage frees the whole box and drops what the handler found.
    void orFree(const MovieBox &box, void (MovieScanner::*handler)(const MovieBox &)) {
        // These counts mark where the handler's findings begin. An inner orFree catches its own
        // damage, so a broken meta inside a sound udta frees only the meta.
        const size_t freeCount = toFree.size();
        const size_t patchCount = patches.size();
        try {
            (this->*handler)(box);
        } catch (const LocationFormatError &) {
            toFree.resize(freeCount);
            patches.resize(patchCount);
            toFree.push_back(box);
        }
    }

    uint64_t u32(size_t p, size_t end) const {
        if (p > end || end - p < 4) {
            movieFail("truncated box");
        }
        return bytes::be32(_b + p);
    }

    const unsigned char *_b;
    size_t _size;
};

}  // namespace

bool isMovieLocationKey(std::string_view key) {
    std::string lower(key);
    // Only ASCII letters are lowered, so the result does not depend on the locale and UTF-8 bytes
    // pass through unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const char *word : {"location", "iso6709", "gps", "latitude", "longitude"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<QByteArray> stripMovieLocation(const QByteArray &movie) {
    MovieScanner scanner(movie);
    scanner.scan();
    if (scanner.toFree.empty() && scanner.patches.empty()) {
        return std::nullopt;
    }
    QByteArray copy(movie.constData(), movie.size());
    unsigned char *b = reinterpret_cast<unsigned char *>(copy.data());
    for (const MoviePatch &patch : scanner.patches) {
        std::memcpy(b + patch.offset, patch.bytes.data(), patch.bytes.size());
    }
    for (const MovieBox &box : scanner.toFree) {
        // The size field stays, so the next box is still found. For a box with start 100, data 108
        // and end 130, bytes 104 to 107 become the new type and 22 bytes are zeroed.
        std::memcpy(b + box.start + 4, "free", 4);
        std::memset(b + box.data, 0, box.end - box.data);
    }
    return copy;
}

}  // namespace vantery::files
