/*
 * Turns failures around file transfers into AppExceptions that carry a short code, a text and,
 * where there is one, the cause. mapFileError unpacks a backend refusal, picks the text by its
 * code and hands whatever it doesn't know to AppException::from; the other functions build one
 * kind of error each through fileError. The texts are functions of AppLocalizations, so the
 * wording and the size format follow the language in which the message is read.
 */
#include "vantery/core/files/file_errors.h"

#include <QtCore/QJsonObject>
#include <stdexcept>
#include <string>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/l10n/app_formats.h"

namespace vantery {

namespace {

AppException fileError(QString code, LocalizedText text, std::exception_ptr cause) {
    return AppException(std::nullopt, std::move(text), false, std::move(code), std::move(cause));
}

std::exception_ptr causeText(const std::string &text) { return std::make_exception_ptr(std::runtime_error(text)); }

// The formats of the text table's own language ("en", "es_419", "sr_Latn").
AppFormats formatsOf(const AppLocalizations &t) {
    const QStringList parts = t.localeName().split(QLatin1Char('_'));
    // A second part of four letters is a script, any other a region: sr_Latn gives the script
    // Latn, es_419 the region 419, en an empty region. split returns at least one part, so the
    // first is always there.
    if (parts.size() > 1 && parts.at(1).size() == 4) {
        return AppFormats(t, Locale::withScript(parts.at(0), parts.at(1)));
    }
    return AppFormats(t, Locale(parts.at(0), parts.size() > 1 ? parts.at(1) : QString()));
}

}  // namespace

AppException fileTooLargeException(qint64 maxBytes, std::exception_ptr cause) {
    return fileError(
        QStringLiteral("too_large"),
        [maxBytes](const AppLocalizations &t) { return t.filesErrorTooLarge(formatsOf(t).fileSize(maxBytes)); },
        std::move(cause));
}

AppException pasteFailedException() {
    return fileError(
        QStringLiteral("paste_failed"), [](const AppLocalizations &t) { return t.filesIntakePasteFailed(); }, nullptr);
}

AppException unsupportedTypeException() {
    return fileError(
        QStringLiteral("unsupported_type"), [](const AppLocalizations &t) { return t.filesErrorUnsupportedType(); },
        nullptr);
}

AppException putFailedException(int status) {
    // Both arms are wrapped in LocalizedText because two different lambdas have no common type for
    // the conditional operator.
    LocalizedText text = status == 403
                             ? LocalizedText([](const AppLocalizations &t) { return t.filesErrorUploadRefused(); })
                             : LocalizedText([](const AppLocalizations &t) { return t.filesErrorUploadFailed(); });
    return fileError(QStringLiteral("put_failed"), std::move(text), causeText("HTTP " + std::to_string(status)));
}

AppException downloadFailedException(int status) {
    return fileError(
        QStringLiteral("download_failed"), [](const AppLocalizations &t) { return t.filesErrorDownloadFailed(); },
        causeText("HTTP " + std::to_string(status)));
}

AppException mapFileError(const std::exception_ptr &error) {
    std::optional<FunctionError> parsed;
    // Rethrowing is how the type behind an exception_ptr is learned, so error must not be null.
    // Any type but FunctionException leaves parsed empty and ends at AppException::from.
    try {
        std::rethrow_exception(error);
    } catch (const FunctionException &e) {
        parsed = FunctionError::parse(e);
    } catch (...) {
    }
    const QString code = parsed ? parsed->code.value_or(QString()) : QString();
    if (code == QLatin1String("too_large")) {
        // parsed is set here, since without it code would be empty. Only a number above zero
        // counts as a limit: 262144000 is used as it is, while 0, -5, a string or a missing field
        // give kDefaultMaxFileBytes.
        const QJsonValue max = parsed->details.value(QLatin1String("max_bytes"));
        const qint64 limit = max.isDouble() && max.toDouble() > 0 ? qint64(max.toDouble()) : kDefaultMaxFileBytes;
        return fileTooLargeException(limit, error);
    }
    struct Row {
        const char *code;
        LocalizedText text;
    };
    static const Row rows[] = {
        {"unsupported_type", [](const AppLocalizations &t) { return t.filesErrorUnsupportedType(); }},
        {"blocked_type", [](const AppLocalizations &t) { return t.filesErrorBlockedType(); }},
        {"invalid_request", [](const AppLocalizations &t) { return t.filesErrorInvalid(); }},
        {"forbidden", localizedError(ErrorTextKey::PermissionDenied)},
        {"not_found", [](const AppLocalizations &t) { return t.filesErrorNotFound(); }},
        {"not_ready", [](const AppLocalizations &t) { return t.filesErrorNotReady(); }},
        {"upload_missing", [](const AppLocalizations &t) { return t.filesErrorUploadMissing(); }},
        {"upload_mismatch", [](const AppLocalizations &t) { return t.filesErrorUploadMismatch(); }},
    };
    for (const Row &row : rows) {
        if (code == QLatin1String(row.code)) {
            // This refusal is built from the app-wide permission key and not through fileError,
            // but keeps its code.
            if (code == QLatin1String("forbidden")) {
                return AppException(ErrorTextKey::PermissionDenied, code, error);
            }
            return fileError(code, row.text, error);
        }
    }
    return *AppException::from(error);
}

}  // namespace vantery
