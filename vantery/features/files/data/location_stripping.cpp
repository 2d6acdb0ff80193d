/*
 * Turns a picked photo into one that may be uploaded: HEIC conversion first, then removal of
 * location metadata. Removal works on the in-memory bytes, and shared byte storage is the signal
 * that nothing changed, in which case the input is passed on with all its fields. Any failure
 * while stripping ends in an exception, so a photo with unparsed metadata does not continue.
 */
#include "vantery/features/files/data/location_stripping.h"

#include <cxxabi.h>

#include <QtCore/QDebug>
#include <cstdlib>
#include <typeinfo>

#include "vantery/core/errors/app_exception.h"
#include "vantery/features/files/data/heic_conversion.h"
#include "vantery/features/files/domain/photo_location/photo_location.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

namespace {

// Rethrowing is how the dynamic type behind an exception_ptr is reached. The name is demangled and
// cut to its last part, so std::runtime_error becomes "runtime_error".
QString errorTypeName(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        int status = 0;
        char *demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
        // The demangler allocates its result with malloc, so it is released with free; a null
        // pointer is fine here.
        std::free(demangled);
        return name.section(QStringLiteral("::"), -1);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

}  // namespace

AppException unreadableMetadataError(std::exception_ptr cause) {
    return AppException(
        std::nullopt, [](const AppLocalizations &t) { return t.filesErrorInvalid(); }, false,
        QStringLiteral("unreadable_metadata"), std::move(cause));
}

PickedFile withoutLocation(const PickedFile &file) {
    QByteArray stripped;
    try {
        stripped = stripLocation(file.bytes);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Only the type of the error is logged, not its message.
        qDebug().noquote() << QStringLiteral("files: location metadata unreadable: ") + errorTypeName(error);
        throw unreadableMetadataError(error);
    }
    // Compares storage, not content: an untouched QByteArray still shares its data with the
    // source, which avoids comparing all the bytes.
    if (stripped.isSharedWith(file.bytes)) {
        return file;
    }
    return PickedFile{file.name, stripped, std::nullopt, 0, false, file.contentType, false};
}

// Stripping must come last, so that it sees the bytes that conversion produced. The converter is
// held by reference and has to outlive the task.
QCoro::Task<PickedFile> preparedPhoto(PickedFile file, ImageConverter &converter) {
    auto conversion = convertHeicForUpload(std::move(file), converter);
    const PickedFile converted = co_await std::move(conversion);
    PickedFile prepared = withoutLocation(converted);
    co_return prepared;
}

}  // namespace vantery::files
