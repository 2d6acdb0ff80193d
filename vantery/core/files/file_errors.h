#pragma once

// The file area's errors: backend refusals of the file functions mapped to app errors with
// a file code and text, and the few file errors other parts throw themselves.

#include <QtCore/QString>
#include <exception>

#include "vantery/core/errors/app_exception.h"

namespace vantery {

inline constexpr qint64 kDefaultMaxFileBytes = 104857600;  // 100 MiB

// Any error as an app error: refusals of the file functions get their file code and text
// ("too_large" with its limit from details.max_bytes); everything else AppException::from.
AppException mapFileError(const std::exception_ptr &error);

// "Files can be at most <size>." with the size in the text's own locale.
AppException fileTooLargeException(qint64 maxBytes = kDefaultMaxFileBytes, std::exception_ptr cause = nullptr);
AppException pasteFailedException();
AppException unsupportedTypeException();

// "put_failed" of a signed upload answered with `status`; "download_failed" of a download.
AppException putFailedException(int status);
AppException downloadFailedException(int status);

}  // namespace vantery
