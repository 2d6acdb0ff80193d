#pragma once

// Every photo taken in for upload passes here before it leaves the device: no GPS coordinates,
// place names or location tags travel with it.

#include <QCoroTask>

#include "vantery/features/files/domain/picked_file.h"

namespace vantery {
class AppException;
}

namespace vantery::files {

class ImageConverter;

// HEIC/HEIF converted to JPEG first, then withoutLocation.
QCoro::Task<PickedFile> preparedPhoto(PickedFile file, ImageConverter &converter);

// The very file when nothing was removed (a path-backed file always), else a new in-memory file
// with the same name and content type. A file whose metadata cannot be read is refused with the
// AppException "unreadable_metadata" ("That file can't be uploaded.").
PickedFile withoutLocation(const PickedFile &file);

AppException unreadableMetadataError(std::exception_ptr cause);

}  // namespace vantery::files
