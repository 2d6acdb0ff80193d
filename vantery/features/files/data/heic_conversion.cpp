/*
 * Recognises HEIF photos by declared type or leading bytes and swaps them for the converter's
 * JPEG, passing the original on when there is none.
 */
#include "vantery/features/files/data/heic_conversion.h"

namespace vantery::files {

bool isHeif(const PickedFile &file) {
    if (file.contentType == QLatin1String("image/heic") || file.contentType == QLatin1String("image/heif")) {
        return true;
    }
    const QByteArray &b = file.bytes;
    // The brand fills bytes 8 to 11, after the box size and "ftyp", so fewer than 12 bytes can't
    // be judged.
    if (b.size() < 12 || b.mid(4, 4) != "ftyp") {
        return false;
    }
    static const QByteArrayList kBrands{"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"};
    return kBrands.contains(b.mid(8, 4));
}

QCoro::Task<PickedFile> convertHeicForUpload(PickedFile file, ImageConverter &converter) {
    if (!isHeif(file)) {
        co_return file;
    }
    // A copy, so file stays whole for the fallback.
    QByteArray bytes = file.bytes;
    auto conversion = converter.heicToJpeg(std::move(bytes));
    const std::optional<QByteArray> jpeg = co_await std::move(conversion);
    if (!jpeg || jpeg->isEmpty()) {
        co_return file;
    }
    PickedFile converted{jpegFileName(file.name), *jpeg, std::nullopt, 0, false, QStringLiteral("image/jpeg"), false};
    co_return converted;
}

}  // namespace vantery::files
