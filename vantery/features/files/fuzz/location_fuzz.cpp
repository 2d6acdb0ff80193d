// libFuzzer target over the location editors: any bytes, given to every editor and to the
// dispatch, must come back without a crash or a hang and at the same length (the PNG editor
// only drops whole chunks), also when the result is stripped again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vantery/features/files/domain/photo_location/gif.h"
#include "vantery/features/files/domain/photo_location/heif.h"
#include "vantery/features/files/domain/photo_location/iptc.h"
#include "vantery/features/files/domain/photo_location/jpeg.h"
#include "vantery/features/files/domain/photo_location/movie.h"
#include "vantery/features/files/domain/photo_location/photo_location.h"
#include "vantery/features/files/domain/photo_location/png.h"
#include "vantery/features/files/domain/photo_location/tiff.h"
#include "vantery/features/files/domain/photo_location/webp.h"
#include "vantery/features/files/domain/photo_location/xmp.h"

namespace {

using namespace vantery::files;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "location editor property broken: %s\n", what);
    std::abort();
}

template <typename Editor>
void inPlace(const uint8_t *data, size_t size, Editor editor, bool onlySpaces = false) {
    std::vector<unsigned char> copy(data, data + size);
    try {
        editor(Bytes(copy));
    } catch (const LocationFormatError &) {
        return;
    }
    if (copy.size() != size) {
        fail("length changed");
    }
    if (onlySpaces) {
        for (size_t i = 0; i < size; ++i) {
            if (copy[i] != data[i] && copy[i] != ' ') {
                fail("the XMP editor wrote something other than a space");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    inPlace(
        data, size, [](Bytes b) { stripXmpLocation(b); }, true);
    inPlace(data, size, [](Bytes b) { stripIimLocation(b); });
    inPlace(data, size, [](Bytes b) { stripPhotoshopLocation(b); });
    inPlace(data, size, [](Bytes b) { stripTiffLocation(b, true); });
    inPlace(data, size, [](Bytes b) { stripTiffLocation(b, false); });
    inPlace(data, size, [](Bytes b) { stripJpegLocation(b); });
    inPlace(data, size, [](Bytes b) { stripWebpLocation(b); });
    inPlace(data, size, [](Bytes b) { stripGifLocation(b); });
    inPlace(data, size, [](Bytes b) { stripHeifLocation(b); });

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        if (const std::optional<QByteArray> movie = stripMovieLocation(input); movie && movie->size() != input.size()) {
            fail("movie length changed");
        }
    } catch (const LocationFormatError &) {
    }
    if (const std::optional<QByteArray> png = stripPngLocation(input); png && png->size() > input.size()) {
        fail("PNG grew");
    }
    try {
        const QByteArray out = stripLocation(input);
        if (!isPng(input) && out.size() != input.size()) {
            fail("length changed");
        }
        // A second pass over an edited result must hold up too (it may still find something:
        // zeroed values of a damaged GPS IFD can overlap other directories).
        const QByteArray again = stripLocation(out);
        if (!isPng(out) && again.size() != out.size()) {
            fail("length changed on a second pass");
        }
    } catch (const LocationFormatError &) {
    }
    return 0;
}
