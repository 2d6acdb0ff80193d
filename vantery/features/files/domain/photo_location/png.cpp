/*
 * Removes location from a PNG by walking its chunks in a private copy. Exif and readable XMP are
 * edited in place and their checksums rewritten, while text chunks that cannot be edited are noted
 * and cut out at the end, so the result may be shorter than the input. The signature is skipped
 * unchecked, so the caller must have recognised a PNG first.
 */
#include "vantery/features/files/domain/photo_location/png.h"

#include <array>
#include <string_view>
#include <vector>

#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/tiff.h"
#include "vantery/features/files/domain/photo_location/xmp.h"

namespace vantery::files {

namespace {

const std::array<uint32_t, 256> &crcTable() {
    // Built on the first call and then shared. Entry n is the CRC-32 remainder of the single byte
    // n: 128 shifts down to 1 in seven steps, and the eighth gives EDB88320h.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    return table;
}

bool isMetadataChunk(Bytes type) {
    return bytes::startsWith(type, 0, "eXIf") || bytes::startsWith(type, 0, "iTXt") ||
           bytes::startsWith(type, 0, "tEXt") || bytes::startsWith(type, 0, "zTXt");
}

// Detects an Exif prefix before the TIFF data. It takes 6 bytes, of which the first five are
// compared.
bool startsWithExif(Bytes data) {
    return data.size() >= 6 && bytes::startsWith(data, 0, std::string_view("Exif\0", 5));
}

// Where the text of an iTXt chunk starts; none when it is compressed or a header field is missing.
std::optional<size_t> iTxtText(Bytes data) {
    const auto zeroFrom = [&](size_t from) -> std::optional<size_t> {
        for (size_t i = from; i < data.size(); ++i) {
            if (data[i] == 0) {
                return i;
            }
        }
        return std::nullopt;
    };
    const std::optional<size_t> keywordEnd = zeroFrom(0);
    // The keyword's NUL, the compression flag and the compression method must all be present.
    if (!keywordEnd || data.size() - *keywordEnd < 3) {
        return std::nullopt;
    }
    if (data[*keywordEnd + 1] != 0) {
        return std::nullopt;
    }
    const std::optional<size_t> languageEnd = zeroFrom(*keywordEnd + 3);
    if (!languageEnd) {
        return std::nullopt;
    }
    const std::optional<size_t> translatedEnd = zeroFrom(*languageEnd + 1);
    if (!translatedEnd) {
        return std::nullopt;
    }
    // For the 17-byte keyword XML:com.adobe.xmp with empty language and translated keyword, the
    // NULs are at 17, 20 and 21 and the text starts at 22.
    return *translatedEnd + 1;
}

void writeCrc(Bytes b, size_t chunk, size_t length) {
    // The checksum covers the type and the data but not the length field, so this must run after
    // the data has been edited.
    const uint32_t crc = pngCrc(b.data() + chunk + 4, length + 4);
    unsigned char *at = b.data() + chunk + 8 + length;
    at[0] = crc >> 24;
    at[1] = (crc >> 16) & 0xFF;
    at[2] = (crc >> 8) & 0xFF;
    at[3] = crc & 0xFF;
}

}  // namespace

uint32_t pngCrc(const unsigned char *data, size_t size) {
    const std::array<uint32_t, 256> &table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

std::optional<QByteArray> stripPngLocation(const QByteArray &png) {
    // The assignment shares the data; the non-const data() call on the next line detaches it, so
    // the input is not modified.
    QByteArray copy = png;
    Bytes b(reinterpret_cast<unsigned char *>(copy.data()), size_t(copy.size()));
    bool changed = false;
    std::vector<std::pair<size_t, size_t>> dropped;
    size_t pos = 8;
    while (pos <= b.size() && b.size() - pos >= 8) {
        const uint64_t length = bytes::be32(b.data() + pos);
        const Bytes type = b.subspan(pos + 4, 4);
        // The chunk's data or its 4-byte checksum runs past the end. A metadata chunk cut off like
        // this is dropped together with the rest of the file.
        if (length > b.size() - pos - 8 || b.size() - pos - 8 - length < 4) {
            if (isMetadataChunk(type)) {
                dropped.emplace_back(pos, b.size());
            }
            break;
        }
        const Bytes data = b.subspan(pos + 8, size_t(length));
        // Length, type and checksum add 12 bytes: a chunk at 8 with 13 bytes of data is followed
        // by one at 33.
        const size_t next = pos + 12 + size_t(length);
        if (bytes::startsWith(type, 0, "eXIf")) {
            if (stripTiffLocation(data.subspan(startsWithExif(data) ? 6 : 0), true)) {
                writeCrc(b, pos, size_t(length));
                changed = true;
            }
        } else if (bytes::startsWith(type, 0, "tEXt") || bytes::startsWith(type, 0, "zTXt") ||
                   bytes::startsWith(type, 0, "iTXt")) {
            size_t keywordEnd = 0;
            while (keywordEnd < data.size() && data[keywordEnd] != 0) {
                ++keywordEnd;
            }
            const std::string_view keyword(reinterpret_cast<const char *>(data.data()), keywordEnd);
            // Raw profiles hold metadata encoded as text, which is not decoded here, so the chunk
            // goes whatever it contains.
            if (keyword.starts_with("Raw profile type ")) {
                dropped.emplace_back(pos, next);
            } else if (bytes::startsWith(type, 0, "iTXt") && keyword == "XML:com.adobe.xmp") {
                if (const std::optional<size_t> text = iTxtText(data)) {
                    if (stripXmpLocation(data.subspan(*text))) {
                        writeCrc(b, pos, size_t(length));
                        changed = true;
                    }
                } else {
                    // Compressed or incomplete XMP cannot be edited in place, so the whole chunk
                    // goes.
                    dropped.emplace_back(pos, next);
                }
            }
        }
        pos = next;
    }
    if (!changed && dropped.empty()) {
        return std::nullopt;
    }
    if (dropped.empty()) {
        return copy;
    }
    QByteArray result;
    result.reserve(copy.size());
    size_t kept = 0;
    // The walk only moves forward, so the ranges are in order and do not overlap. Dropping 200 to
    // 300 from 1000 bytes keeps the first 200 and the last 700.
    for (const auto &[start, end] : dropped) {
        result.append(copy.constData() + kept, qsizetype(start - kept));
        kept = end;
    }
    result.append(copy.constData() + kept, qsizetype(b.size() - kept));
    return result;
}

}  // namespace vantery::files
