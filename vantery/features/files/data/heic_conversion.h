#pragma once

// HEIC and HEIF photos are sent as JPEG: the converter turns them, and a failed or missing
// conversion leaves the photo as it was.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <optional>

#include "vantery/features/files/domain/picked_file.h"

namespace vantery::files {

class ImageConverter {
public:
    virtual ~ImageConverter() = default;
    // JPEG bytes, or none when the image could not be converted.
    virtual QCoro::Task<std::optional<QByteArray>> heicToJpeg(QByteArray bytes) = 0;
};

// By content type "image/heic" or "image/heif" (exactly), else by the major brand of the ftyp box.
bool isHeif(const PickedFile &file);
// A new JPEG file, or the very file given when nothing was converted.
QCoro::Task<PickedFile> convertHeicForUpload(PickedFile file, ImageConverter &converter);

}  // namespace vantery::files
