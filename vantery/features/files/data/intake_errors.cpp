#include "vantery/features/files/data/intake_errors.h"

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

AppException unsupportedTypeException() {
    return intakeError("unsupported_type", [](const AppLocalizations &t) { return t.filesErrorUnsupportedType(); });
}

AppException emptyFileException() {
    return intakeError("empty_file", [](const AppLocalizations &t) { return t.filesErrorEmpty(); });
}

AppException fileTooLargeException(qint64 maxBytes, std::exception_ptr cause) {
    return intakeError(
        "too_large",
        [maxBytes](const AppLocalizations &t) {
            const AppFormats formats(t, Locale::fromTag(t.localeName()));
            return t.filesErrorTooLarge(formats.fileSize(maxBytes));
        },
        std::move(cause));
}

AppException pasteFailedException() {
    return intakeError("paste_failed", [](const AppLocalizations &t) { return t.filesIntakePasteFailed(); });
}

AppException avatarTypeException() {
    return intakeError("unsupported_type", [](const AppLocalizations &t) { return t.filesErrorAvatarType(); });
}

}  // namespace vantery::files
