#pragma once

// Bounded reads and writes over editor bytes. Callers check that the bytes fit first; these
// helpers only spell out the byte order.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files::bytes {

inline uint32_t be16(const unsigned char *p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be64(const unsigned char *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
inline uint32_t le16(const unsigned char *p) { return uint32_t(p[1]) << 8 | p[0]; }
inline uint32_t le32(const unsigned char *p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Whether `text` is at `at` of the bytes, inside them.
inline bool startsWith(Bytes b, size_t at, std::string_view text) {
    return at <= b.size() && b.size() - at >= text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

inline bool allAre(Bytes b, unsigned char value) {
    return std::all_of(b.begin(), b.end(), [value](unsigned char c) { return c == value; });
}

// Sets every byte to `value`; whether any changed.
inline bool fill(Bytes b, unsigned char value) {
    if (allAre(b, value)) {
        return false;
    }
    std::fill(b.begin(), b.end(), value);
    return true;
}

}  // namespace vantery::files::bytes
