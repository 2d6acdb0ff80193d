/*
 * Pins down the error classification with tables of named cases, each pairing an error with the
 * expected answer. The errors are built with ptr() and buried under AppException layers with
 * wrapped(), which makes the depth limits of isNetworkError() and isOrgReadOnlyError() testable on
 * both sides. The status lists are checked number by number against ranges spelled out again in
 * the test, so a change to either list has to be made here too.
 */
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/errors/retryable_status.h"

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/common_errors.h"

#include <gtest/gtest.h>

namespace vantery {

// A transport failure known only by its type name.
class SocketException : public std::runtime_error {
public:
    // The class sits outside the unnamed namespace but has no link to the code under test; only
    // its name can make isNetworkError() answer true.
    SocketException() : std::runtime_error("socket") {}
};

namespace {

// Each round adds one AppException whose cause is the result of the round before, so the original
// error ends up `times` causes deep. A null inner gives a wrapper without a cause.
std::exception_ptr wrapped(std::exception_ptr inner, int times) {
    for (int i = 0; i < times; ++i) {
        inner = std::make_exception_ptr(AppException(ErrorTextKey::Generic, QStringLiteral("wrap"), inner));
    }
    return inner;
}

// The exception is stored under the static type E, so an argument has to be passed as its concrete
// type; through a base type it would be sliced and the catch clauses would see the base.
template <class E>
std::exception_ptr ptr(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(IsNetworkError, Table) {
    const auto timeout = ptr(TimeoutException(QStringLiteral("No answer")));
    // A real answer from the database: 23505 parses as a number but lies outside the retryable
    // ranges, so it must not count as a network error.
    const auto conflict = ptr(PostgrestException(QStringLiteral("dup"), QStringLiteral("23505")));
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool expected;
    } cases[] = {
        {"none", nullptr, false},
        {"timeout", timeout, true},
        {"http client", ptr(HttpClientException(QStringLiteral("reset"))), true},
        {"auth retryable fetch", ptr(AuthRetryableFetchException(QStringLiteral("f"), QStringLiteral("0"))), true},
        {"auth api", ptr(AuthApiException(QStringLiteral("f"), QStringLiteral("500"))), false},
        {"pg 503", ptr(PostgrestException(QStringLiteral("gw"), QStringLiteral("503"))), true},
        {"pg 502", ptr(PostgrestException(QStringLiteral("gw"), QStringLiteral("502"))), true},
        {"pg PGRST301", ptr(PostgrestException(QStringLiteral("jwt"), QStringLiteral("PGRST301"))), false},
        {"pg 500", ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("500"))), true},
        {"pg 520", ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("520"))), true},
        {"pg 505", ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("505"))), false},
        {"pg 503 whose body carries a code", ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("XYZ01"), {}, {}, 503)),
         true},
        {"pg 400 whose body carries a code", ptr(PostgrestException(QStringLiteral("x"), QStringLiteral("22023"), {}, {}, 400)),
         false},
        {"fn 504", ptr(FunctionException(504)), true},
        {"fn 500", ptr(FunctionException(500)), true},
        {"fn 530", ptr(FunctionException(530)), true},
        {"fn 519", ptr(FunctionException(519)), false},
        {"fn 531", ptr(FunctionException(531)), false},
        {"fn fetch over a socket error", ptr(FunctionFetchException(ptr(HttpClientException(QStringLiteral("x"))))),
         true},
        {"fn fetch without inner", ptr(FunctionFetchException(nullptr)), true},
        {"fn fetch over a programming fault", ptr(FunctionFetchException(ptr(StateError(QStringLiteral("bug"))))),
         false},
        {"socket by type name", ptr(SocketException()), true},
        {"other", ptr(std::runtime_error("x")), false},
        {"parallel: second of three timed out",
         ptr(ParallelWaitError({nullptr, ptr(AsyncError(timeout)), nullptr})), true},
        {"parallel: only conflicts", ptr(ParallelWaitError({conflict, nullptr, conflict})), false},
        {"1 wrapper", wrapped(timeout, 1), true},
        {"4 wrappers", wrapped(timeout, 4), true},
        {"5 wrappers", wrapped(timeout, 5), false},
        {"wrapper without cause", wrapped(nullptr, 1), false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row failed.
    for (const Case &c : cases) {
        EXPECT_EQ(isNetworkError(c.error), c.expected) << c.name;
    }
}

TEST(RetryableStatus, TheOneListAndTheWritesList) {
    // The upper bound stops at 599, although isRetryableWriteStatus() itself has no upper limit.
    for (int status = 100; status < 600; ++status) {
        // The gap from 505 to 519 and the tail from 531 are where the two lists differ: 505 is
        // expected to be false here and true for writes.
        const bool listed = (status >= 500 && status <= 504) || (status >= 520 && status <= 530);
        EXPECT_EQ(isRetryableStatus(status), listed) << status;
        const bool write = status >= 500 || status == 401 || status == 408 || status == 425 || status == 429;
        EXPECT_EQ(isRetryableWriteStatus(status), write) << status;
    }
}

TEST(ParallelWaitErrors, SkipsSuccessesAndUnwrapsAsyncErrors) {
    const auto a = ptr(std::runtime_error("a"));
    const auto b = ptr(std::runtime_error("b"));
    // Three tasks: one failed plainly, one succeeded, one failed inside an AsyncError. Two errors
    // must come out, in task order.
    const auto errors = parallelWaitErrors(ptr(ParallelWaitError({a, nullptr, ptr(AsyncError(b))})));
    ASSERT_EQ(errors.size(), 2u);
    // Comparing exception_ptr values checks for the same exception object, not for an equal
    // message.
    EXPECT_EQ(errors[0], a);
    EXPECT_EQ(errors[1], b);
    // A plain error passes through as a list holding just itself.
    const auto single = parallelWaitErrors(a);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], a);
}

TEST(IsOrgReadOnlyError, Table) {
    // The message and the code are both needed for a match; the second row keeps the code, changes
    // the message and must be refused.
    const auto readOnly = ptr(PostgrestException(QStringLiteral("org_read_only"), QStringLiteral("42501")));
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool expected;
    } cases[] = {
        {"pg read only", readOnly, true},
        {"pg 42501 other", ptr(PostgrestException(QStringLiteral("permission denied"), QStringLiteral("42501"))),
         false},
        {"fn read only",
         ptr(FunctionException(403, QJsonDocument::fromJson(R"({"error":{"code":"org_read_only"}})").object())),
         true},
        {"fn flat code", ptr(FunctionException(403, QJsonDocument::fromJson(R"({"code":"org_read_only"})").object())),
         false},
        {"app code", ptr(AppException(ErrorTextKey::OrgReadOnlyMember, QStringLiteral("org_read_only"))), true},
        {"through 5 app wrappers", wrapped(readOnly, 5), true},
        {"beyond 6 errors", wrapped(readOnly, 6), false},
        {"other", ptr(std::runtime_error("x")), false},
        {"none", nullptr, false},
    };
    // The two function rows differ only in nesting: the code counts inside "error", while a flat
    // "code" is ignored by FunctionError::parse().
    for (const Case &c : cases) {
        EXPECT_EQ(isOrgReadOnlyError(c.error), c.expected) << c.name;
    }
}

TEST(ErrorTypeName, IsTheUnqualifiedRuntimeType) {
    EXPECT_EQ(errorTypeName(ptr(PostgrestException(QStringLiteral("x")))), QStringLiteral("PostgrestException"));
    EXPECT_EQ(errorTypeName(ptr(AuthApiException(QStringLiteral("x")))), QStringLiteral("AuthApiException"));
    // An int is no std::exception, so this goes through the catch-all branch that asks the runtime
    // for the type.
    EXPECT_EQ(errorTypeName(std::make_exception_ptr(42)), QStringLiteral("int"));
    EXPECT_EQ(errorTypeName(nullptr), QStringLiteral("null"));
}

}  // namespace
}  // namespace vantery
