/*
 * Recognises a photo or movie by its first bytes and passes it to the matching editor. The order
 * of the tests in stripLocation matters, because HEIF files and movies can both begin with an ftyp
 * box. Most editors change a copy through inPlace and report whether they did; the PNG and movie
 * editors return an optional buffer instead. Bytes of no known format come back as they are.
 */
#include "vantery/features/files/domain/photo_location/photo_location.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "vantery/features/files/domain/photo_location/byte_reads.h"
#include "vantery/features/files/domain/photo_location/gif.h"
#include "vantery/features/files/domain/photo_location/heif.h"
#include "vantery/features/files/domain/photo_location/jpeg.h"
#include "vantery/features/files/domain/photo_location/movie.h"
#include "vantery/features/files/domain/photo_location/png.h"
#include "vantery/features/files/domain/photo_location/tiff.h"
#include "vantery/features/files/domain/photo_location/webp.h"

namespace vantery::files {

namespace {

const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

// The size is checked before the comparison, so short input simply does not match.
bool at(const QByteArray &b, qsizetype offset, std::string_view text) {
    return b.size() >= offset + qsizetype(text.size()) &&
           std::memcmp(b.constData() + offset, text.data(), text.size()) == 0;
}

// Reads four bytes without a bounds check; the caller must make sure that they exist.
bool isHeifBrand(const char *brand) {
    static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm",
                                                   "hevs", "mif1", "mif2", "msf1", "avif", "avis"};
    for (const std::string_view b : kBrands) {
        if (std::memcmp(brand, b.data(), 4) == 0) {
            return true;
        }
    }
    return false;
}

// A copy edited by `editor`, or the input itself when the editor changed nothing.
QByteArray inPlace(const QByteArray &bytes, const std::function<bool(Bytes)> &editor) {
    // Building from pointer and size copies the bytes, so the editor never writes into a buffer
    // the caller shares.
    QByteArray copy(bytes.constData(), bytes.size());
    if (!editor(Bytes(reinterpret_cast<unsigned char *>(copy.data()), size_t(copy.size())))) {
        return bytes;
    }
    return copy;
}

}  // namespace

bool isJpeg(const QByteArray &b) { return b.size() >= 3 && at(b, 0, "\xFF\xD8\xFF"); }

bool isPng(const QByteArray &b) { return at(b, 0, "\x89PNG\r\n\x1A\n"); }

bool isWebp(const QByteArray &b) { return b.size() >= 12 && at(b, 0, "RIFF") && at(b, 8, "WEBP"); }

bool isHeifContainer(const QByteArray &b) {
    if (b.size() < 16 || !at(b, 4, "ftyp")) {
        return false;
    }
    const uint64_t size = bytes::be32(u(b));
    if (size < 16 || size > uint64_t(b.size())) {
        return false;
    }
    if (isHeifBrand(b.constData() + 8)) {
        return true;
    }
    // The major brand is at 8, the version at 12 and the compatible brands from 16. A box of 24
    // bytes has two of these, at 16 and 20.
    for (uint64_t p = 16; p + 4 <= size; p += 4) {
        if (isHeifBrand(b.constData() + p)) {
            return true;
        }
    }
    return false;
}

bool isMovie(const QByteArray &b) {
    if (b.size() < 8) {
        return false;
    }
    bool known = false;
    for (const char *type : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"}) {
        known = known || at(b, 4, type);
    }
    const uint32_t size = bytes::be32(u(b));
    // Sizes 0 and 1 have special meanings, while 2 to 7 could not even hold the box header.
    return known && (size == 0 || size == 1 || size >= 8);
}

bool isTiff(const QByteArray &b) {
    // The lengths are explicit because both signatures contain a NUL.
    return at(b, 0, std::string_view("II\x2A\0", 4)) || at(b, 0, std::string_view("MM\0\x2A", 4));
}

bool hasMovieBox(const QByteArray &b) {
    uint64_t pos = 0;
    while (pos + 8 <= uint64_t(b.size())) {
        // The type is tested before the size, so a moov is found even if its own size is 0 or 1.
        // Any other box with a size below 8 ends the search.
        if (at(b, qsizetype(pos) + 4, "moov")) {
            return true;
        }
        const uint64_t size = bytes::be32(u(b) + pos);
        if (size < 8) {
            return false;
        }
        pos += size;
    }
    return false;
}

QByteArray stripLocation(const QByteArray &bytes) {
    if (isJpeg(bytes)) {
        // The lambda supplies the default followMpf, which is lost when a function is passed by
        // pointer.
        return inPlace(bytes, [](Bytes b) { return stripJpegLocation(b); });
    }
    if (isPng(bytes)) {
        std::optional<QByteArray> edited = stripPngLocation(bytes);
        return edited ? *std::move(edited) : bytes;
    }
    if (isWebp(bytes)) {
        return inPlace(bytes, stripWebpLocation);
    }
    if (isHeifContainer(bytes)) {
        const QByteArray image = inPlace(bytes, stripHeifLocation);
        if (hasMovieBox(image)) {
            // The movie editor starts from the already edited image, so both sets of changes are
            // kept. If it finds nothing, that image is the result.
            if (std::optional<QByteArray> edited = stripMovieLocation(image)) {
                return *std::move(edited);
            }
        }
        return image;
    }
    if (isMovie(bytes)) {
        std::optional<QByteArray> edited = stripMovieLocation(bytes);
        return edited ? *std::move(edited) : bytes;
    }
    if (isTiff(bytes)) {
        return inPlace(bytes, [](Bytes b) { return stripTiffLocation(b, false); });
    }
    if (at(bytes, 0, "GIF87a") || at(bytes, 0, "GIF89a")) {
        return inPlace(bytes, stripGifLocation);
    }
    return bytes;
}

}  // namespace vantery::files
