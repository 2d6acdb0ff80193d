/*
 * Checks the account rules that need no backend: how errors are mapped, how status and recovery
 * answers are parsed, and how typed codes are cleaned up. Failures are built by hand with ptr,
 * passed through a mapper and flattened by mapped into plain values that a table can compare. The
 * tables also pin the exact English texts, so a change of wording has to be made here too. Answers
 * are written as JSON literals and read through the same Qt types that the repositories use.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/auth/data/auth_errors.h"
#include "vantery/features/auth/data/supabase_auth_repository.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/domain/auth_rate_limit_exception.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/features/auth/domain/two_factor_status.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// Text that is not valid JSON, or not an object, gives an empty object and no failure, so a typo
// in a literal would silently test the defaults.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The user-visible code and English text of a mapped error.
struct Mapped {
    // An error without a code reads as empty here, so a table cannot tell an absent code from an
    // empty one.
    QString code;
    QString text;
    // Set from the exception's dynamic type, not from its code, so it shows that the subclass
    // survived the mapping.
    bool rateLimit = false;
    bool server = false;
};
// Catches AppException and its subclasses only. A mapper that lets another type through makes the
// rethrow escape and fails the test. The final return is there for the compiler, as
// rethrow_exception does not come back.
Mapped mapped(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const AppException &a) {
        return {a.code().value_or(QString()), a.messageIn(englishL10n()),
                dynamic_cast<const AuthRateLimitException *>(&a) != nullptr, a.isServer()};
    }
    return {};
}

// The exception is stored under its static type E, so pass the concrete type; a base class
// reference would be sliced to the base.
template <class E>
std::exception_ptr ptr(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(AuthErrors, AuthFailuresGiveTheirCodesAndTexts) {
    struct Case {
        const char *name;
        std::exception_ptr error;
        const char *code;
        const char *text;
        bool rateLimit;
    };
    // The first row pairs status 429 with the code invalid_credentials to show that the status
    // decides. The row "400 with invalid" has no code at all: the credentials text is expected
    // while the code stays empty. The last row shows that a plain runtime_error still gets the
    // general text.
    const Case cases[] = {
        {"status 429 wins", ptr(AuthApiException("slow down", "429", QStringLiteral("invalid_credentials"))),
         "rate_limited", "Too many attempts. Wait a few minutes and try again.", true},
        {"email rate limit", ptr(AuthApiException("x", "400", QStringLiteral("over_email_send_rate_limit"))),
         "rate_limited", "Too many attempts. Wait a few minutes and try again.", true},
        {"request rate limit", ptr(AuthApiException("x", "400", QStringLiteral("over_request_rate_limit"))),
         "rate_limited", "Too many attempts. Wait a few minutes and try again.", true},
        {"invalid credentials", ptr(AuthApiException("x", "400", QStringLiteral("invalid_credentials"))),
         "invalid_credentials", "Email or password is incorrect.", false},
        {"not confirmed", ptr(AuthApiException("x", "400", QStringLiteral("email_not_confirmed"))),
         "email_not_confirmed", "Confirm your email address before signing in.", false},
        {"weak", ptr(AuthApiException("x", "422", QStringLiteral("weak_password"))), "weak_password",
         "That password is too weak. Choose a longer or less common one.", false},
        {"same", ptr(AuthApiException("x", "422", QStringLiteral("same_password"))), "same_password",
         "Choose a password you have not used before.", false},
        {"banned", ptr(AuthApiException("x", "400", QStringLiteral("user_banned"))), "user_banned",
         "This account is disabled.", false},
        {"400 with invalid", ptr(AuthApiException("Invalid login", "400")), "", "Email or password is incorrect.",
         false},
        {"other", ptr(AuthApiException("boom", "500", QStringLiteral("unexpected_failure"))), "unexpected_failure",
         "Something went wrong. Check your connection and try again.", false},
        {"not an auth error", ptr(std::runtime_error("x")), "",
         "Something went wrong. Check your connection and try again.", false},
    };
    for (const Case &c : cases) {
        // The EXPECT checks do not stop the loop, so one run reports every failing row, each by
        // its name.
        const Mapped m = mapped(guardAuthError(c.error));
        EXPECT_EQ(m.code, QString::fromLatin1(c.code)) << c.name;
        EXPECT_EQ(m.text, QString::fromLatin1(c.text)) << c.name;
        EXPECT_EQ(m.rateLimit, c.rateLimit) << c.name;
    }
}

TEST(AuthErrors, ResetAndTwoFactorFailures) {
    // Builds a failed function call from an HTTP status and a JSON body, the form in which the
    // reset errors arrive.
    const auto fn = [](int status, const char *body) { return ptr(FunctionException(status, json(body))); };
    struct Case {
        const char *name;
        std::exception_ptr mapped;
        const char *code;
        const char *text;
    };
    // The rows hold errors that are already mapped, because two different mappers share the table.
    // Both 429 rows carry a code that has a wording of its own, which proves that the limit is
    // tested first. The row "2fa permission" matches no two-factor rule, so it shows the fallback:
    // the code 42501 is kept and gets the permission text.
    const Case cases[] = {
        {"reset 429", mapResetError(fn(429, R"({"error":{"code":"invalid_code"}})")), "rate_limited",
         "Too many attempts. Wait a few minutes and try again."},
        {"reset wrong", mapResetError(fn(400, R"({"error":{"code":"invalid_code"}})")), "invalid_code",
         "That code is wrong or has expired. Check it, or send a new code."},
        {"reset voided", mapResetError(fn(400, R"({"error":{"code":"code_voided"}})")), "code_voided",
         "Too many wrong codes. That code no longer works: send a new code."},
        {"reset request", mapResetError(fn(400, R"({"error":{"code":"invalid_request"}})")), "invalid_request",
         "Enter your email."},
        {"2fa 429 before the code",
         mapTwoFactorError(ptr(AuthApiException("x", "429", QStringLiteral("mfa_verification_failed")))),
         "rate_limited", "Too many attempts. Wait a few minutes and try again."},
        {"2fa wrong code",
         mapTwoFactorError(ptr(AuthApiException("x", "422", QStringLiteral("mfa_challenge_expired")))),
         "mfa_wrong_code", "That code isn't right. Check your authenticator app and try again."},
        {"2fa needs aal2", mapTwoFactorError(ptr(AuthApiException("x", "403", QStringLiteral("insufficient_aal")))),
         "insufficient_aal", "Enter a code from your authenticator app first."},
        {"2fa own first",
         mapTwoFactorError(ptr(PostgrestException("own_two_factor_required", QStringLiteral("P0001")))),
         "own_two_factor_required", "Turn on two-factor for your own account, and sign in with it, first."},
        {"2fa permission", mapTwoFactorError(ptr(PostgrestException("denied", QStringLiteral("42501")))), "42501",
         "You do not have permission to do that."},
    };
    for (const Case &c : cases) {
        const Mapped m = mapped(c.mapped);
        EXPECT_EQ(m.code, QString::fromLatin1(c.code)) << c.name;
        EXPECT_EQ(m.text, QString::fromLatin1(c.text)) << c.name;
        // These refusals are worded for the user, so none may be flagged as a server error, not
        // even the denied database call.
        EXPECT_FALSE(m.server) << c.name;
    }
}

TEST(TwoFactorStatusParsing, FollowsTheAnswerRules) {
    const TwoFactorStatus full = TwoFactorStatus::fromJson(json(R"({
        "aal": "aal2", "session_ok": false, "has_factor": true, "factor_since": "2026-01-15T10:00:00.123456+00:00",
        "account_required": true, "required_by": [{"id": "o1", "name": "One"}],
        "blocked": [{"id": "o2"}, {"id": "o3", "name": null}], "recovery_codes_left": 7.0})"));
    EXPECT_TRUE(full.aal2);
    EXPECT_FALSE(full.sessionOk);
    EXPECT_TRUE(full.hasFactor);
    ASSERT_TRUE(full.factorSince);
    // QDateTime holds milliseconds, so .123456 seconds is expected as 123.
    EXPECT_EQ(full.factorSince->toUTC(), QDateTime(QDate(2026, 1, 15), QTime(10, 0, 0, 123), Qt::UTC));
    EXPECT_TRUE(full.required());
    // A missing name and a null name both become "?", while the id is kept.
    EXPECT_EQ(full.blocked, (QList<TwoFactorOrg>{{"o2", "?"}, {"o3", "?"}}));
    EXPECT_EQ(full.blockedIds(), (QSet<QString>{"o2", "o3"}));
    EXPECT_EQ(full.recoveryCodesLeft, 7);

    // Values of the wrong case or type are not errors: they fall back to the defaults, so this
    // object must equal the empty status.
    const TwoFactorStatus loose = TwoFactorStatus::fromJson(json(R"({"aal": "AAL2", "has_factor": "true"})"));
    EXPECT_FALSE(loose.aal2);
    EXPECT_TRUE(loose.sessionOk) << "no session_ok reads as true";
    EXPECT_FALSE(loose.hasFactor) << "the text true is not the value true";
    EXPECT_EQ(loose.recoveryCodesLeft, 0);
    EXPECT_EQ(loose, TwoFactorStatus::empty());
    // Equal values must hash alike, or lookups in QSet and QHash would miss them.
    EXPECT_EQ(qHash(loose), qHash(TwoFactorStatus::empty()));

    // Broken structure is refused, not defaulted: an object in place of a list, an organisation
    // without an id, an entry that is no object, and a date that cannot be read.
    for (const char *bad : {R"({"blocked": {"id": "o1"}})", R"({"blocked": [{"name": "x"}]})",
                            R"({"required_by": [5]})", R"({"factor_since": "yesterday"})"}) {
        EXPECT_THROW(TwoFactorStatus::fromJson(json(bad)), std::invalid_argument) << bad;
    }
}

TEST(TwoFactorStatusParsing, RecoveryAnswers) {
    EXPECT_EQ(recoveryResultOf(json(R"({"ok": true})")), RecoveryResult(RecoveryAccepted{}));
    // Without retry_after_s the wait is 900 seconds.
    EXPECT_EQ(recoveryResultOf(json(R"({"ok": false, "error": "rate_limited"})")),
              RecoveryResult(RecoveryRateLimited{std::chrono::seconds(900)}));
    // The wait is cut to whole seconds, 30.9 to 30, whereas the resend wait tested further down is
    // rounded up.
    EXPECT_EQ(recoveryResultOf(json(R"({"ok": false, "error": "rate_limited", "retry_after_s": 30.9})")),
              RecoveryResult(RecoveryRateLimited{std::chrono::seconds(30)}));
    EXPECT_EQ(recoveryResultOf(json(R"({"ok": false, "error": "no_factor"})")), RecoveryResult(RecoveryNoFactor{}));
    EXPECT_EQ(recoveryResultOf(json(R"({"ok": false})")), RecoveryResult(RecoveryWrong{0}));
    // The text "true" does not count as success, so the answer is read as a wrong code with 3
    // attempts left. Without a count, as in the line above, 0 is expected.
    EXPECT_EQ(recoveryResultOf(json(R"({"ok": "true", "attempts_left": 3})")), RecoveryResult(RecoveryWrong{3}));
}

TEST(CodeRules, DigitsGroupsAndRecoveryCodes) {
    // Arabic-Indic digits become ASCII digits and the space is dropped; the next line expects the
    // same of full-width digits.
    EXPECT_EQ(digitsOf(QString::fromUtf8("\u0661\u0662\u0663 \u0664\u0665\u0666")), "123456");
    EXPECT_EQ(digitsOf(QString::fromUtf8("\uFF11\uFF12\uFF13-456")), "123456");
    EXPECT_EQ(digitsOf(QString::fromUtf8("\u06F7a\u0967\U0001D7D9x")), "7") << "other scripts' digits are dropped";
    // Eight digits are cut to the first six.
    EXPECT_EQ(totpCodeOf("1234 5678"), "123456");
    // Ten characters split as 4, 4 and 2; the last group may be short and no space trails it.
    EXPECT_EQ(groupTotpSecret("ABCDEFGHIJ"), "ABCD EFGH IJ");
    EXPECT_EQ(groupTotpSecret(""), "");
    EXPECT_TRUE(looksLikeRecoveryCode("abcde-12345"));
    // The form is five characters, a hyphen, five characters. Four or six after the hyphen fail,
    // and the last line has the right length but fails on its accented letter.
    EXPECT_FALSE(looksLikeRecoveryCode("abcde-1234"));
    EXPECT_FALSE(looksLikeRecoveryCode("abcde-123456"));
    EXPECT_FALSE(looksLikeRecoveryCode(QString::fromUtf8("abcd\u00e9-12345")));
}

TEST(CodeRules, ResetCodesAndWaits) {
    struct Case {
        const char *typed;
        const char *code;
        bool complete;
    };
    // In the "Order 99812" row the first six digits in sequence would be 998121, so the five-digit
    // number has to be passed over to reach 123 456. Seven digits in a row are cut to six, and
    // five are kept but count as incomplete.
    const Case cases[] = {
        {"12-34-56", "123456", true},
        {"1 2 3 4 5 6", "123456", true},
        {"Order 99812, your code is 123 456, valid 60 minutes", "123456", true},
        {"code 654-321 ref 7", "654321", true},
        {"1234567", "123456", true},
        {"12345", "12345", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(normalizeRecoveryCode(c.typed), QString::fromLatin1(c.code)) << c.typed;
        EXPECT_EQ(isCompleteRecoveryCode(normalizeRecoveryCode(c.typed)), c.complete) << c.typed;
    }
    const auto waitOf = [](const char *answer) { return resendWaitOf(QJsonDocument::fromJson(answer).object()); };
    // A fraction is rounded up, 30.2 to 31, so the user never retries before the server's wait is
    // over.
    EXPECT_EQ(waitOf(R"({"resend_after_seconds": 30.2})"), std::chrono::seconds(31));
    EXPECT_EQ(waitOf(R"({"resend_after_seconds": 2.1})"), std::chrono::seconds(3));
    // Zero, negative, text and missing values give the standard 60 seconds. The "[]" row is a
    // list, which object() turns into an empty object, so it behaves like "{}".
    for (const char *fallback : {R"({"resend_after_seconds": 0})", R"({"resend_after_seconds": -5})",
                                 R"({"resend_after_seconds": "30"})", "{}", "[]"}) {
        EXPECT_EQ(waitOf(fallback), std::chrono::seconds(60)) << fallback;
    }
}

}  // namespace
}  // namespace vantery
