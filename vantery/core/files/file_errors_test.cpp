// The file functions' refusals as the user reads them.

#include "vantery/core/files/file_errors.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// Builds the exception of a refused function call, with code, message and details inside an error
// object. Empty details are left out altogether, so a case without them tests a missing field, not
// an empty object.
std::exception_ptr refusal(const QString &code, const QJsonObject &details = {}, int status = 400) {
    QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), code}};
    if (!details.isEmpty()) {
        error.insert(QStringLiteral("details"), details);
    }
    return std::make_exception_ptr(FunctionException(status, QJsonObject{{QStringLiteral("error"), error}}));
}

TEST(FileErrorsTest, RefusalsGetTheirFileCodeAndText) {
    // Sizes are shown in units of 1,048,576 bytes: 262144000 / 1048576 = 250, and the default
    // 104857600 gives 100. Zero, negative, text and missing limits must all fall back to that
    // default, so a malformed refusal doesn't show a size such as 0 MB.
    const struct {
        const char *code;
        QJsonObject details;
        QString text;
    } cases[] = {
        {"too_large", {{QStringLiteral("max_bytes"), 262144000}}, QStringLiteral("Files can be at most 250 MB.")},
        {"too_large", {{QStringLiteral("max_bytes"), 0}}, QStringLiteral("Files can be at most 100 MB.")},
        {"too_large", {{QStringLiteral("max_bytes"), -5}}, QStringLiteral("Files can be at most 100 MB.")},
        {"too_large",
         {{QStringLiteral("max_bytes"), QStringLiteral("lots")}},
         QStringLiteral("Files can be at most 100 MB.")},
        {"too_large", {}, QStringLiteral("Files can be at most 100 MB.")},
        {"unsupported_type", {}, QStringLiteral("That file type can't be shared.")},
        {"blocked_type", {}, QStringLiteral("Programs and installers can't be shared. Zip it if you need to send it.")},
        {"invalid_request", {}, QStringLiteral("That file can't be uploaded.")},
        {"forbidden", {}, QStringLiteral("You do not have permission to do that.")},
        {"not_found", {}, QStringLiteral("That file no longer exists.")},
        {"not_ready", {}, QStringLiteral("The file is still uploading.")},
        {"upload_missing", {}, QStringLiteral("The file didn't finish uploading. Try again.")},
        {"upload_mismatch",
         {},
         QStringLiteral("The uploaded file didn't match what was expected, so it was discarded. Upload it again.")},
    };
    for (const auto &c : cases) {
        // Names the row in a failure's output, since all rows share the checks below.
        SCOPED_TRACE(c.code);
        const AppException e = mapFileError(refusal(QLatin1String(c.code), c.details));
        EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
        EXPECT_EQ(e.message(), c.text);
        EXPECT_FALSE(e.isServer());
    }
    // The limit is written in the text's own language.
    EXPECT_EQ(fileTooLargeException().messageIn(AppLocalizations(QStringLiteral("en"))),
              QStringLiteral("Files can be at most 100 MB."));
}

TEST(FileErrorsTest, OtherErrorsGoThroughTheGeneralMapping) {
    // This code has no row in the file table, so the error goes on to AppException::from, which
    // keeps the code.
    const AppException limited = mapFileError(refusal(QStringLiteral("rate_limited"), {}, 429));
    EXPECT_EQ(limited.code(), QStringLiteral("rate_limited"));
    // An AppException is not a FunctionException, so it takes the same way; its own code must come
    // out unchanged.
    const AppException own(ErrorTextKey::NotFound, QStringLiteral("custom_code"));
    EXPECT_EQ(mapFileError(std::make_exception_ptr(own)).code(), QStringLiteral("custom_code"));
    // Compared with a freshly built generic error, so the check doesn't depend on the wording.
    EXPECT_EQ(mapFileError(std::make_exception_ptr(std::runtime_error("x"))).message(),
              AppException(ErrorTextKey::Generic, std::nullopt).message());
    // Only 403 gets the text about the link; 500 stands for the other statuses.
    EXPECT_EQ(putFailedException(403).message(), QStringLiteral("The upload link expired or was refused. Try again."));
    EXPECT_EQ(putFailedException(500).message(), QStringLiteral("The upload failed. Try again."));
    EXPECT_EQ(pasteFailedException().code(), QStringLiteral("paste_failed"));
    EXPECT_EQ(pasteFailedException().message(), QStringLiteral("Couldn't paste the image."));
}

}  // namespace
}  // namespace vantery
