/*
 * Checks how backend and store errors become app errors, what a converted error shows as text, and
 * how an edge function's error body is read. A table of errors goes through AppException::from,
 * and one loop compares the fields of each result with its row. Separate tests cover an
 * AppException that passes through as the same object, the text forms, and FunctionError::parse,
 * whose code and message decide how a function error is worded.
 */
#include "vantery/core/errors/app_exception.h"

#include <gtest/gtest.h>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/errors/function_error.h"
#include "vantery/core/errors/sqlite_exception.h"

namespace vantery {
namespace {

// Only a top-level object comes through: text that does not parse gives an empty object, so a typo
// in a row shows up as a missing code rather than as a parse failure.
QJsonValue json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// One row: the error to convert and what the result must hold. A row has either a key or isServer
// true, never both, as the conversion gives an app wording or a server error.
struct FromCase {
    const char *name;
    std::exception_ptr error;
    std::optional<QString> code;
    bool isServer;
    std::optional<ErrorTextKey> key;
    // Set only for server errors that have a message; a worded error must not carry one.
    std::optional<QString> serverMessage;
};

TEST(AppExceptionFrom, MapsBackendErrorsByTheTable) {
    using K = ErrorTextKey;
    // make_exception_ptr stores the static type it is given, so the helper builds the concrete
    // class. AuthApiException must be recognised through its base, AuthException.
    auto auth = [](const char *msg, const char *status, std::optional<QString> code) {
        return std::make_exception_ptr(AuthApiException(QString::fromLatin1(msg), QString::fromLatin1(status), code));
    };
    auto pg = [](const char *msg, std::optional<QString> code) {
        return std::make_exception_ptr(PostgrestException(QString::fromLatin1(msg), code));
    };
    // The status matters as well as the body: the 429 row has no error map and still expects
    // rate_limited.
    auto fn = [](int status, QJsonValue body) { return std::make_exception_ptr(FunctionException(status, body)); };
    const QString none;
    // Several rows differ from a neighbour in one respect, to pin where a rule ends: "invalid"
    // with status 400 or 401, 42501 with the org_read_only message or another. Of the store rows,
    // 13 is the full disk itself, while 778 is an extended SQLite code, 10 + 3 * 256, so its
    // primary code is 10 and the result is Generic.
    const FromCase cases[] = {
        {"auth invalid_credentials", auth("x", "400", QStringLiteral("invalid_credentials")),
         QStringLiteral("invalid_credentials"), false, K::InvalidCredentials, std::nullopt},
        {"auth email_not_confirmed", auth("x", "400", QStringLiteral("email_not_confirmed")),
         QStringLiteral("email_not_confirmed"), false, K::EmailNotConfirmed, std::nullopt},
        {"auth request rate", auth("x", "429", QStringLiteral("over_request_rate_limit")),
         QStringLiteral("over_request_rate_limit"), false, K::RateLimited, std::nullopt},
        {"auth email rate", auth("x", "429", QStringLiteral("over_email_send_rate_limit")),
         QStringLiteral("over_email_send_rate_limit"), false, K::RateLimited, std::nullopt},
        {"auth weak", auth("x", "422", QStringLiteral("weak_password")), QStringLiteral("weak_password"), false,
         K::WeakPassword, std::nullopt},
        {"auth same", auth("x", "422", QStringLiteral("same_password")), QStringLiteral("same_password"), false,
         K::SamePassword, std::nullopt},
        {"auth banned", auth("x", "403", QStringLiteral("user_banned")), QStringLiteral("user_banned"), false,
         K::UserBanned, std::nullopt},
        {"auth 400 without code, INVALID in capitals", auth("INVALID LOGIN", "400", std::nullopt), std::nullopt, false,
         K::InvalidCredentials, std::nullopt},
        {"auth 401 with invalid is a server error", auth("invalid token", "401", std::nullopt), std::nullopt, true,
         std::nullopt, QStringLiteral("invalid token")},
        {"auth other code", auth("Boom", "500", QStringLiteral("unexpected_failure")),
         QStringLiteral("unexpected_failure"), true, std::nullopt, QStringLiteral("Boom")},
        {"retryable fetch is an auth error too",
         std::make_exception_ptr(AuthRetryableFetchException(QStringLiteral("fetch failed"), QStringLiteral("0"))),
         std::nullopt, true, std::nullopt, QStringLiteral("fetch failed")},
        {"pg org read only", pg("org_read_only", QStringLiteral("42501")), QStringLiteral("org_read_only"), false,
         K::OrgReadOnlyMember, std::nullopt},
        {"pg 42501 other message", pg("permission denied for table x", QStringLiteral("42501")),
         QStringLiteral("42501"), false, K::PermissionDenied, std::nullopt},
        {"pg unique", pg("dup", QStringLiteral("23505")), QStringLiteral("23505"), false, K::NameTaken, std::nullopt},
        {"pg not found", pg("nf", QStringLiteral("P0002")), QStringLiteral("P0002"), false, K::NotFound, std::nullopt},
        {"pg 22023", pg("bad value 7", QStringLiteral("22023")), QStringLiteral("22023"), true, std::nullopt,
         QStringLiteral("bad value 7")},
        {"pg 23514", pg("check", QStringLiteral("23514")), QStringLiteral("23514"), true, std::nullopt,
         QStringLiteral("check")},
        {"pg other", pg("jwt expired", QStringLiteral("PGRST301")), QStringLiteral("PGRST301"), false, K::Generic,
         std::nullopt},
        {"pg without code", pg("?", std::nullopt), std::nullopt, false, K::Generic, std::nullopt},
        {"fn org read only", fn(403, json(R"({"error":{"code":"org_read_only","message":"m"}})")),
         QStringLiteral("org_read_only"), false, K::OrgReadOnlyMember, std::nullopt},
        {"fn rate limited code", fn(400, json(R"({"error":{"code":"rate_limited"}})")), QStringLiteral("rate_limited"),
         false, K::RateLimited, std::nullopt},
        {"fn 429 without error map", fn(429, json(R"({"message":"slow down"})")), QStringLiteral("rate_limited"), false,
         K::RateLimited, std::nullopt},
        {"fn unauthorized", fn(401, json(R"({"error":{"code":"unauthorized"}})")), QStringLiteral("unauthorized"),
         false, K::SignInRequired, std::nullopt},
        {"fn other code", fn(400, json(R"({"error":{"code":"bad_input","message":"Name is bad"}})")),
         QStringLiteral("bad_input"), true, std::nullopt, QStringLiteral("Name is bad")},
        {"fn flat code is not read", fn(400, json(R"({"code":"org_read_only","message":"flat"})")), std::nullopt, true,
         std::nullopt, std::nullopt},
        {"anything else", std::make_exception_ptr(std::runtime_error("disk")), std::nullopt, false, K::Generic,
         std::nullopt},
        // The store says a full disk in words, and that the write was not made (a writer that
        // keeps it says otherwise); its other failures stay generic.
        {"store: disk full", std::make_exception_ptr(local_db::SqliteException(13, QStringLiteral("full"))),
         QStringLiteral("disk_full"), false, K::DiskFullNotSaved, std::nullopt},
        {"store: write failed", std::make_exception_ptr(local_db::SqliteException(778, QStringLiteral("io"))),
         std::nullopt, false, K::Generic, std::nullopt},
    };
    for (const FromCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Copying out of the shared_ptr keeps only the AppException part, which is enough here as
        // no row holds a subclass of it.
        const AppException e = *AppException::from(c.error);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.isServer(), c.isServer);
        EXPECT_EQ(e.textKey(), c.key);
        // The wording function and the key come together; an empty function marks a server error.
        EXPECT_EQ(bool(e.localized()), c.key.has_value());
        EXPECT_EQ(e.serverMessage(), c.serverMessage);
        // Two exception_ptr values are equal only when they refer to the same exception object, so
        // wrapping the error anew would fail here.
        EXPECT_EQ(e.cause(), c.error) << "the cause is the converted error";
    }
}

// An AppException must pass through without a second conversion, or a feature's own error family
// would be lost to callers that test for it.
TEST(AppExceptionFrom, AnAppExceptionComesBackUnchangedWithItsType) {
    class WorkException : public AppException {
    public:
        // A server error with a null cause, so a result that wraps this one would show up in the
        // cause check below.
        WorkException() : AppException(std::nullopt, nullptr, true, QStringLiteral("work_locked"), nullptr) {}
        int itemCount = 3;
    };
    const std::exception_ptr error = std::make_exception_ptr(WorkException());
    const std::shared_ptr<const AppException> e = AppException::from(error);
    EXPECT_EQ(e->code(), QStringLiteral("work_locked"));
    EXPECT_TRUE(e->isServer());
    EXPECT_EQ(e->cause(), nullptr);
    const auto *work = dynamic_cast<const WorkException *>(e.get());
    ASSERT_NE(work, nullptr) << "the subclass is not sliced off";
    EXPECT_EQ(work->itemCount, 3);
    EXPECT_EQ(AppException::from(error).get(), e.get()) << "the same object, not a copy";

    // The result outlives the caller's exception_ptr.
    std::shared_ptr<const AppException> kept = AppException::from(std::make_exception_ptr(WorkException()));
    // The temporary exception_ptr is gone by now; the result holds its own reference to the
    // exception, so reading it is still valid.
    EXPECT_NE(dynamic_cast<const WorkException *>(kept.get()), nullptr);
    EXPECT_EQ(kept->code(), QStringLiteral("work_locked"));
}

TEST(AppExceptionText, ServerFormKeepsItsMessageOutOfWhat) {
    // 22023 is a code whose message is passed on, so the text reaches toString, while what() must
    // still give the fixed name.
    const AppException e = *AppException::from(std::make_exception_ptr(
        PostgrestException(QStringLiteral("value 'secret@x.io' invalid"), QStringLiteral("22023"))));
    EXPECT_EQ(e.toString(), QStringLiteral("AppException(22023, server): value 'secret@x.io' invalid"));
    EXPECT_STREQ(e.what(), "AppException");
    // Without a code, the word null is printed in its place.
    const AppException noCode(QStringLiteral("m"), nullptr, true, std::nullopt);
    EXPECT_EQ(noCode.toString(), QStringLiteral("AppException(null, server): m"));
}

TEST(FunctionErrorParse, ReadsTheErrorMapOnly) {
    const FunctionError full = FunctionError::parse(
        FunctionException(400, json(R"({"error":{"code":"c","message":"m","details":{"field":"name","n":2}}})")));
    EXPECT_EQ(full.code, QStringLiteral("c"));
    EXPECT_EQ(full.message, QStringLiteral("m"));
    EXPECT_EQ(full.details.value(QLatin1String("field")).toString(), QStringLiteral("name"));
    EXPECT_EQ(full.details.value(QLatin1String("n")).toInt(), 2);

    // Details that are not a map, and code/message that are not texts, do not fail the parse.
    const FunctionError odd =
        FunctionError::parse(FunctionException(400, json(R"({"error":{"code":17,"message":["x"],"details":"d"}})")));
    // Values of the wrong type count as absent. With 17 as the code, AppException::from would
    // match no rule and give a server error with neither code nor message.
    EXPECT_FALSE(odd.code);
    EXPECT_FALSE(odd.message);
    EXPECT_TRUE(odd.details.isEmpty());

    // A body that is plain text rather than an object is accepted too and gives no code.
    const FunctionError text = FunctionError::parse(FunctionException(500, QJsonValue(QStringLiteral("oops"))));
    EXPECT_FALSE(text.code);
    EXPECT_TRUE(text.details.isEmpty());
}

}  // namespace
}  // namespace vantery
