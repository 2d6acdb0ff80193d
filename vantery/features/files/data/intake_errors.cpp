/*
 * Builds the refusals of file intake as AppException values. Some are made here from a fixed code
 * and a text function that picks the wording once localizations are given; the others forward to
 * the shared functions in the enclosing namespace.
 */
#include "vantery/features/files/data/intake_errors.h"

#include "vantery/core/files/file_errors.h"

#include "vantery/core/l10n/locale.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

namespace {

AppException intakeError(const char *code, LocalizedText text, std::exception_ptr cause = nullptr) {
    return AppException(std::nullopt, std::move(text), false, QString::fromLatin1(code), std::move(cause));
}

}  // namespace

AppException blockedTypeException() {
    return intakeError("blocked_type", [](const AppLocalizations &t) { return t.filesErrorBlockedType(); });
}

// The same refusals as the transfers' own: one wording and code each.
AppException unsupportedTypeException() { return vantery::unsupportedTypeException(); }

AppException emptyFileException() {
    return intakeError("empty_file", [](const AppLocalizations &t) { return t.filesErrorEmpty(); });
}

// The vantery:: prefix is needed: the bare name would find this function itself and recurse.
AppException fileTooLargeException(qint64 maxBytes, std::exception_ptr cause) {
    return vantery::fileTooLargeException(maxBytes, std::move(cause));
}

AppException pasteFailedException() { return vantery::pasteFailedException(); }

// The code is the general one; only the text is specific to avatars.
AppException avatarTypeException() {
    return intakeError("unsupported_type", [](const AppLocalizations &t) { return t.filesErrorAvatarType(); });
}

}  // namespace vantery::files
