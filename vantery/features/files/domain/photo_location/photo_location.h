#pragma once

// Location metadata removed from a photo or movie held in memory: the container is recognised
// by its leading bytes and handed to its editor. Editors work on a private copy; "nothing
// changed" is the very buffer given (its data shared, no copy kept).

#include <QtCore/QByteArray>

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files {

// The same buffer when nothing was found, else a new one without the location metadata.
// Raises LocationFormatError when the container structure itself is damaged.
QByteArray stripLocation(const QByteArray &bytes);

bool isJpeg(const QByteArray &bytes);
bool isPng(const QByteArray &bytes);
bool isWebp(const QByteArray &bytes);
bool isHeifContainer(const QByteArray &bytes);
bool isMovie(const QByteArray &bytes);
bool isTiff(const QByteArray &bytes);
// Whether a top-level box of type moov is found before a box whose size cannot be walked.
bool hasMovieBox(const QByteArray &bytes);

}  // namespace vantery::files
