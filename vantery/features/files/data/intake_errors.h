#pragma once

// The refusals of file intake, shown as error toasts; none of them comes from the server.

#include <QtCore/QtGlobal>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/domain/file_models.h"

namespace vantery::files {

AppException blockedTypeException();
AppException unsupportedTypeException();
AppException emptyFileException();
// "Files can be at most 100 MB." with the limit formatted as a file size.
AppException fileTooLargeException(qint64 maxBytes = kMaxFileBytes, std::exception_ptr cause = nullptr);
AppException pasteFailedException();
// "Choose a JPEG, PNG, WebP or GIF image."
AppException avatarTypeException();

}  // namespace vantery::files
