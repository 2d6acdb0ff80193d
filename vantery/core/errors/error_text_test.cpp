/*
 * Checks the wording of errors from two sides: AppException::from() with the English table, and
 * L10nContext::errorText() for writes refused by a full disk. The inputs carry recognisable server
 * texts, such as "INVALID login", so a text leaking through to the user would show up as a
 * mismatch.
 */
#include "vantery/core/errors/error_text.h"

#include <gtest/gtest.h>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/sqlite_exception.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// Shared through an exception_ptr, so using it in a row does not copy the exception.
const auto readOnly =
    std::make_exception_ptr(PostgrestException(QStringLiteral("org_read_only"), QStringLiteral("42501")));

TEST(AppExceptionMessage, UsesTheTableAndNeverTheServerText) {
    const AppLocalizations &en = englishL10n();
    struct Case {
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {std::make_exception_ptr(AuthApiException(QStringLiteral("INVALID login"), QStringLiteral("400"))),
         QStringLiteral("Email or password is incorrect.")},
        {std::make_exception_ptr(PostgrestException(QStringLiteral("denied"), QStringLiteral("42501"))),
         QStringLiteral("You do not have permission to do that.")},
        {std::make_exception_ptr(FunctionException(429)),
         QStringLiteral("Too many attempts. Wait a few minutes and try again.")},
        {std::make_exception_ptr(PostgrestException(QStringLiteral("value 7 is bad"), QStringLiteral("22023"))),
         QStringLiteral("Something went wrong. Check your connection and try again.")},
        {readOnly, QStringLiteral("This organization is read-only. Contact your organization's admin.")},
    };
    for (const Case &c : cases) {
        // Copied out of the result of from(), so the checks below work on a value of their own.
        const AppException e = *AppException::from(c.error);
        EXPECT_EQ(e.messageIn(en), c.text);
        // message() takes no table and must still give the same English text as messageIn(en).
        EXPECT_EQ(e.message(), c.text);
    }
    // A plain app text (no table wording, not from the server) shows as it is.
    EXPECT_EQ(AppException(QStringLiteral("Pick a file first."), nullptr, false, std::nullopt).message(),
              QStringLiteral("Pick a file first."));
    // toString() puts the error's code in parentheses, here the 23505 of the database error,
    // followed by the user text.
    EXPECT_EQ(
        AppException::from(std::make_exception_ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("23505"))))
            ->toString(),
        QStringLiteral("AppException(23505): That name is already taken."));
    // Without a code the parentheses hold the word null.
    EXPECT_EQ(AppException(ErrorTextKey::Generic, std::nullopt).toString(),
              QStringLiteral("AppException(null): Something went wrong. Check your connection and try again."));
}

// A write the full disk refused says so, and says whether it goes on by itself: only where its
// writer kept it (a setting the store holds, a write passed through the unstored writes).
TEST(AppExceptionMessage, AFullDiskSaysWhetherTheWriteWasKept) {
    const AppLocalizations &en = englishL10n();
    const QString kept = en.errorDiskFull();
    const QString notSaved = en.errorDiskFullNotSaved();
    // These two checks guard the table itself: if both texts were the same, the rows below could
    // not tell a kept write from a lost one.
    EXPECT_TRUE(kept.contains(QStringLiteral("by itself")));
    EXPECT_TRUE(notSaved.contains(QStringLiteral("wasn't saved")));
    struct Case {
        const char *name;
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {"a store write nothing keeps",
         std::make_exception_ptr(local_db::SqliteException(13, QStringLiteral("database or disk is full"))), notSaved},
        {"a write kept for later", std::make_exception_ptr(AppException(ErrorTextKey::DiskFull, QStringLiteral("disk_full"))),
         kept},
        {"a setting the store keeps", std::make_exception_ptr(PrefsKeptException()), kept},
        {"a setting not kept", std::make_exception_ptr(PrefsWriteException("no room", true)), notSaved},
        {"a setting that failed otherwise", std::make_exception_ptr(PrefsWriteException("denied")), en.errorGeneric()},
    };
    // No container is passed, so no admin lookup takes part. The three Prefs rows show that the
    // outcome hangs on the error's type and flag: kept, not saved for lack of room, and the
    // generic text for "denied".
    for (const Case &c : cases) {
        EXPECT_EQ(L10nContext(en).errorText(c.error), c.text) << c.name;
    }
}

}  // namespace
}  // namespace vantery
