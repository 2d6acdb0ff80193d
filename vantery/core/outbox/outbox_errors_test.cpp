/*
 * Pins down how thrown errors are sorted for the outbox: either worth another try, or refused for
 * good under a stored code. Small builders pack each kind of failure into an exception_ptr, the
 * form that every function under test takes. One long table runs them through classifyOutboxError
 * and compares the printed result. The later tests call the helpers directly, check which pointer
 * a transient result carries, and measure how far the closed-database test looks through wrappers.
 */
#include "vantery/core/outbox/outbox_errors.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"
#include "vantery/core/local_db/open/local_db_state_error.h"

namespace vantery::outbox {
namespace {

// E is the static type of the argument, and that type is what the pointer will hold. Callers must
// therefore pass the concrete exception: handing over a reference to a base class would slice it,
// and the classifier would see the base only.
template <class E>
std::exception_ptr err(E e) {
    return std::make_exception_ptr(std::move(e));
}
// A null code leaves the optional unset, while "" sets it to an empty text. The table has a row
// for each, and both must end as Permanent(unexpected).
std::exception_ptr pg(const char *code, const char *message = "m") {
    return err(PostgrestException(QString::fromLatin1(message),
                                  code ? std::optional<QString>(QString::fromLatin1(code)) : std::nullopt));
}
// As the client reads a PostgREST answer: the body's code, else the status.
std::exception_ptr pgAnswer(int status, const char *code) {
    // Passes the status separately from the code, so a row can make the two disagree: 502 with
    // 23505 must be transient, although 23505 without a status is a permanent conflict.
    return err(PostgrestException(QStringLiteral("m"), QString::fromLatin1(code), {}, {}, status));
}
// Without a code the body stays a JSON null and only the status can decide. With one, fn(503,
// "busy") carries {"error":{"code":"busy"}}, the nesting in which the code is looked for.
std::exception_ptr fn(int status, const char *code = nullptr) {
    QJsonValue body;
    if (code) {
        body = QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QString::fromLatin1(code)}}}};
    }
    return err(FunctionException(status, body));
}
// Code and cause are independent and may both be absent. The cause can itself come from app(),
// which is how the table builds chains several wrappers deep. The text key is the same throughout,
// so no expected result hangs on it.
std::exception_ptr app(std::optional<QString> code, std::exception_ptr cause = nullptr) {
    return err(AppException(ErrorTextKey::Generic, std::move(code), std::move(cause)));
}
std::exception_ptr text(const char *t) { return err(CauseText(QString::fromLatin1(t))); }
// The status is text here, so a test can give one that is no number: "" must be classed as
// transient, and "x" must yield no HTTP status at all.
std::exception_ptr auth(const char *status) {
    return err(AuthApiException(QStringLiteral("m"), QString::fromLatin1(status)));
}

QString describe(const OutboxResult &r) { return r.toString(); }

// Several rows differ in one detail, to fix which rule wins. 42501 alone is forbidden, but with
// the message org_read_only it takes that code, even under two wrappers. An app error coded x
// would be permanent, yet a wrapped 40001 makes it transient. For put_failed the text cause
// decides: "HTTP 413" gives too_large, "HTTP 503 Service Unavailable" is transient, and so is a
// text without a status.
TEST(OutboxErrorsTest, ClassificationTable) {
    struct Case {
        const char *name;
        std::exception_ptr error;
        const char *expected;  // "Transient" or "Permanent(code)"
    } cases[] = {
        {"read-only postgrest", pg("42501", "org_read_only"), "Permanent(org_read_only)"},
        {"read-only function", fn(403, "org_read_only"), "Permanent(org_read_only)"},
        {"read-only app", app(QStringLiteral("org_read_only")), "Permanent(org_read_only)"},
        {"read-only wrapped", app(std::nullopt, app(std::nullopt, pg("42501", "org_read_only"))),
         "Permanent(org_read_only)"},
        {"timeout", err(TimeoutException()), "Transient"},
        {"transport", err(HttpClientException(QStringLiteral("reset"))), "Transient"},
        {"connection lost", err(ConnectionLostException(QStringLiteral("lost"))), "Transient"},
        {"io", err(std::system_error(std::make_error_code(std::errc::io_error))), "Transient"},
        {"pg 08006", pg("08006"), "Transient"},
        {"pg 40001", pg("40001"), "Transient"},
        {"pg 53300", pg("53300"), "Transient"},
        {"pg 57014", pg("57014"), "Transient"},
        {"pg 58030", pg("58030"), "Transient"},
        {"pg XX000", pg("XX000"), "Transient"},
        {"pg 55P03", pg("55P03"), "Transient"},
        {"pg PGRST000", pg("PGRST000"), "Transient"},
        {"pg PGRST003", pg("PGRST003"), "Transient"},
        {"pg PGRST301", pg("PGRST301"), "Transient"},
        {"pg PGRST303", pg("PGRST303"), "Transient"},
        {"pg 503 as text", pg("503"), "Transient"},
        {"pg 23505", pg("23505"), "Permanent(conflict)"},
        {"pg 42501 other", pg("42501"), "Permanent(forbidden)"},
        {"pg PGRST116", pg("PGRST116"), "Permanent(not_found)"},
        {"pg P0002", pg("P0002"), "Permanent(not_found)"},
        {"pg 22001", pg("22001"), "Permanent(too_large)"},
        {"pg 23514", pg("23514"), "Permanent(invalid)"},
        {"pg 23502", pg("23502"), "Permanent(invalid)"},
        {"pg 23503", pg("23503"), "Permanent(invalid)"},
        {"pg 22P02", pg("22P02"), "Permanent(invalid)"},
        {"pg other", pg("22023"), "Permanent(rejected)"},
        {"pg 404 as text", pg("404"), "Permanent(not_found)"},
        {"pg empty", pg(""), "Permanent(unexpected)"},
        {"pg none", pg(nullptr), "Permanent(unexpected)"},
        {"pg 503 JSON body without a code", pgAnswer(503, "503"), "Transient"},
        {"pg 520 JSON body without a code", pgAnswer(520, "520"), "Transient"},
        {"pg 502 whose body carries a permanent code", pgAnswer(502, "23505"), "Transient"},
        {"pg 409 with its code", pgAnswer(409, "23505"), "Permanent(conflict)"},
        {"pg 404 JSON body without a code", pgAnswer(404, "404"), "Permanent(not_found)"},
        {"fn 401", fn(401), "Transient"},
        {"fn 408", fn(408), "Transient"},
        {"fn 425", fn(425), "Transient"},
        {"fn 429", fn(429), "Transient"},
        {"fn 500", fn(500), "Transient"},
        {"fn 503 with code", fn(503, "busy"), "Transient"},
        {"fn 400", fn(400), "Permanent(invalid)"},
        {"fn 404", fn(404), "Permanent(not_found)"},
        {"fn code", fn(422, "name_taken"), "Permanent(name_taken)"},
        {"fn fetch transport", err(FunctionFetchException(err(HttpClientException(QStringLiteral("x"))))), "Transient"},
        {"fn fetch program", err(FunctionFetchException(err(StateError(QStringLiteral("bug"))))),
         "Permanent(unexpected)"},
        {"app rate_limited", app(QStringLiteral("rate_limited")), "Transient"},
        {"app unauthorized", app(QStringLiteral("unauthorized")), "Transient"},
        {"app no code", app(std::nullopt), "Transient"},
        {"app text cause no code", app(std::nullopt, text("boom")), "Transient"},
        {"app text cause code", app(QStringLiteral("too_many"), text("boom")), "Permanent(too_many)"},
        {"put_failed 503", app(QStringLiteral("put_failed"), text("HTTP 503 Service Unavailable")), "Transient"},
        {"put_failed no status", app(QStringLiteral("put_failed"), text("socket closed")), "Transient"},
        {"put_failed 413", app(QStringLiteral("put_failed"), text("HTTP 413")), "Permanent(too_large)"},
        {"put_failed 401", app(QStringLiteral("put_failed"), text("HTTP 401")), "Permanent(forbidden)"},
        {"app other code", app(QStringLiteral("work_locked")), "Permanent(work_locked)"},
        {"app wraps serialisation", app(QStringLiteral("x"), pg("40001")), "Transient"},
        {"auth 400", auth("400"), "Permanent(invalid)"},
        {"auth no status", auth(""), "Transient"},
        {"auth 500", auth("500"), "Transient"},
        {"auth retryable", err(AuthRetryableFetchException(QStringLiteral("m"), QStringLiteral("0"))), "Transient"},
        {"auth missing session", err(AuthSessionMissingException()), "Transient"},
        {"program error", err(StateError(QStringLiteral("bug"))), "Permanent(unexpected)"},
        {"unknown", err(std::runtime_error("x")), "Permanent(unexpected)"},
    };
    for (const auto &c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name
        // tells which row failed.
        EXPECT_EQ(describe(classifyOutboxError(c.error)), QString::fromLatin1(c.expected)) << c.name;
    }
}

// Two exception_ptr values are equal only when they refer to the same exception object. The result
// must hand back the outer wrapper, not the 40001 inside it that decided the outcome.
TEST(OutboxErrorsTest, TransientResultKeepsTheErrorAsThrown) {
    const auto wrapped = app(QStringLiteral("x"), pg("40001"));
    EXPECT_EQ(classifyOutboxError(wrapped).error, wrapped);
}

TEST(OutboxErrorsTest, HelpersOnTheirOwn) {
    EXPECT_EQ(genericErrorCode(app(QStringLiteral("put_failed"), text("HTTP 401"))), QStringLiteral("forbidden"));
    // genericErrorCode names a code even for errors the table classes as transient: PGRST301 gives
    // forbidden here and a 500 gives rejected. Its answer therefore doesn't tell whether to retry.
    EXPECT_EQ(genericErrorCode(pg("PGRST301")), QStringLiteral("forbidden"));
    EXPECT_EQ(genericErrorCode(fn(500)), QStringLiteral("rejected"));
    // With no code in the body the status is turned into one, http_500; a code in the body goes
    // first, as the next check shows.
    EXPECT_EQ(serverErrorCode(fn(500)), QStringLiteral("http_500"));
    EXPECT_EQ(serverErrorCode(fn(409, "stale")), QStringLiteral("stale"));
    // The wrapped error's code beats the wrapper's own, so 23505 is returned and not c. The
    // wrapper's code counts when there is no cause.
    EXPECT_EQ(serverErrorCode(app(QStringLiteral("c"), pg("23505"))), QStringLiteral("23505"));
    EXPECT_EQ(serverErrorCode(app(QStringLiteral("c"))), QStringLiteral("c"));
    EXPECT_EQ(serverErrorCode(pg(nullptr)), QStringLiteral("unexpected"));
    EXPECT_EQ(serverErrorCode(pg("42501", "org_read_only")), QStringLiteral("org_read_only"));
    // PostgrestException has one field for both kinds of code. "404" is read as an HTTP status,
    // and so must not also be reported as a Postgres code two checks below.
    EXPECT_EQ(httpStatusOf(pg("404")), 404);
    EXPECT_EQ(httpStatusOf(auth("x")), std::nullopt);
    EXPECT_EQ(postgresCodeOf(pg("404")), std::nullopt);
    EXPECT_EQ(postgresCodeOf(app(std::nullopt, pg("23505"))), QStringLiteral("23505"));
}

TEST(OutboxErrorsTest, ClosedDatabaseErrors) {
    using local_db::LocalDbStateError;
    // Wraps an error in the given number of AsyncError layers; e is a copy that each turn replaces
    // with its wrapped form, so the caller's pointer stays usable for the next call.
    auto nested = [](std::exception_ptr e, int layers) {
        for (int i = 0; i < layers; ++i) {
            e = err(AsyncError(e));
        }
        return e;
    };
    EXPECT_TRUE(isClosedDatabaseError(err(StateError(QStringLiteral("The database is closed.")))));
    EXPECT_TRUE(isClosedDatabaseError(err(LocalDbStateError(QStringLiteral("database not open")))));
    // The wording has to match as whole words: "not open" counts but "not opened" doesn't, and
    // "enclosed" isn't taken for "closed".
    EXPECT_FALSE(isClosedDatabaseError(err(StateError(QStringLiteral("database not opened yet")))));
    EXPECT_FALSE(isClosedDatabaseError(err(StateError(QStringLiteral("enclosed")))));
    const auto closed = err(LocalDbStateError(QStringLiteral("The local database was closed.")));
    // Fixes the search depth at its edge: under four layers the closed error is still found, under
    // five it no longer is.
    EXPECT_TRUE(isClosedDatabaseError(nested(closed, 4)));
    EXPECT_FALSE(isClosedDatabaseError(nested(closed, 5)));
    // The text alone isn't enough: the same word in a plain runtime_error must still count as a
    // real fault.
    EXPECT_FALSE(isClosedDatabaseError(err(std::runtime_error("closed"))));
}

}  // namespace
}  // namespace vantery::outbox
