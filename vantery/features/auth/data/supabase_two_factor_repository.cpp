/*
 * Runs the account's second factor over Supabase auth and rpc calls, from enrolling an
 * authenticator to recovery codes and organisation rules. Public methods await their backend calls
 * inside a try block and send whatever is thrown through mapTwoFactorError, so callers meet
 * AppException kinds only; the private helpers throw raw errors and rely on that. A sign-in code
 * and a new enrolment take the same path: challenge, verify, then hand the session's token to
 * realtime. An accepted recovery and turning off both end with a session refresh, because the
 * factors behind the old session have changed.
 */
#include <QtCore/QJsonArray>
#include <stdexcept>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/realtime_client.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/data/auth_errors.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/domain/auth_rate_limit_exception.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

bool isTotp(const QJsonObject &factor) {
    return factor.value(QLatin1String("factor_type")).toString() == QLatin1String("totp");
}
bool isVerified(const QJsonObject &factor) {
    return factor.value(QLatin1String("status")).toString() == QLatin1String("verified");
}

// Takes the first match in list order. Both tests matter: a TOTP factor whose enrolment was never
// finished must not be picked for a challenge. Entries that are not objects read as empty and
// match nothing.
std::optional<QString> firstVerifiedTotp(const QJsonArray &factors) {
    for (const QJsonValue &v : factors) {
        const QJsonObject f = v.toObject();
        if (isTotp(f) && isVerified(f)) {
            return f.value(QLatin1String("id")).toString();
        }
    }
    return std::nullopt;
}

// An absent answer reads as an empty map; anything but a map fails.
QJsonObject mapOf(const QJsonValue &answer) {
    if (answer.isNull() || answer.isUndefined()) {
        return {};
    }
    // The invalid_argument thrown here is turned into an AppException by the calling method's
    // catch block.
    if (!answer.isObject()) {
        throw std::invalid_argument("two-factor: the answer is not a map");
    }
    return answer.toObject();
}

// `text` is a member function pointer held by the lambda, so the wording is looked up when a
// message is asked for in some language, not when the error is mapped.
std::exception_ptr worded(QString (AppLocalizations::*text)() const, const char *code,
                          const std::exception_ptr &cause) {
    return appErrorWith([text](const AppLocalizations &l) { return (l.*text)(); }, QString::fromLatin1(code), cause);
}

}  // namespace

// Rethrows the error to sort it by type. A matching branch returns; an AuthException or
// PostgrestException that matches no listed case drops out of the try and ends in toAppError.
// `error` must not be null, since rethrowing a null exception_ptr is undefined.
std::exception_ptr mapTwoFactorError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &) {
        // Errors already worded, such as the missing-factor error of verifyCode, come back as the
        // same object and are not wrapped twice.
        return error;
    } catch (const AuthException &e) {
        const QString code = e.code.value_or(QString());
        // Tested before the other codes: status 429 with code mfa_verification_failed is a rate
        // limit, not a wrong code. The status is compared as text.
        if (e.statusCode == QLatin1String("429") || code == QLatin1String("over_request_rate_limit")) {
            return std::make_exception_ptr(AuthRateLimitException(error));
        }
        // An expired challenge shares the wording and the app code of a mistyped code, so callers
        // need to handle only mfa_wrong_code.
        if (code == QLatin1String("mfa_verification_failed") || code == QLatin1String("mfa_challenge_expired") ||
            code == QLatin1String("mfa_verification_rejected")) {
            return worded(&AppLocalizations::mfaErrorWrongCode, "mfa_wrong_code", error);
        }
        if (code == QLatin1String("insufficient_aal")) {
            return worded(&AppLocalizations::mfaErrorNeedsCode, "insufficient_aal", error);
        }
    } catch (const PostgrestException &e) {
        // This refusal is recognised by its message, not its code. Other database errors go on to
        // toAppError.
        if (e.message == QLatin1String("own_two_factor_required")) {
            return worded(&AppLocalizations::mfaErrorOwnRequired, "own_two_factor_required", error);
        }
    } catch (...) {
    }
    return toAppError(error);
}

QCoro::Task<TwoFactorStatus> SupabaseTwoFactorRepository::status() {
    try {
        const QJsonValue answer = co_await _client->rpc(QStringLiteral("two_factor_status"));
        co_return TwoFactorStatus::fromJson(mapOf(answer));
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

// Asks the server for the user instead of reading the session's copy, which may be older than the
// last factor change. A user without a factor list gives an empty array.
QCoro::Task<QJsonArray> SupabaseTwoFactorRepository::listFactors() {
    const QJsonObject user = co_await _client->auth().getUser();
    co_return user.value(QLatin1String("factors")).toArray();
}

// The id from the challenge ties the code to this attempt, so the verify must come second and use
// the same factor. If the challenge throws, nothing is verified. The arguments are taken by value
// because they must survive each suspension.
QCoro::Task<void> SupabaseTwoFactorRepository::challengeAndVerify(QString factorId, QString code) {
    SupabaseClient *client = _client;  // await-safe: the app's one client (init_supabase), never let go
    const QJsonObject challenge = co_await client->auth().mfaChallenge(factorId);
    co_await client->auth().mfaVerify(factorId, challenge.value(QLatin1String("id")).toString(), code);
}

// Realtime channels joined from now on are authorised at the new level.
void SupabaseTwoFactorRepository::realtimeToAal2() {
    const auto &session = _client->auth().currentSession();
    // Call this only after the verify, when the session carries the new token. With no session or
    // an empty token, realtime keeps its present state.
    if (session && !session->accessToken.isEmpty()) {
        _client->realtime().setAuth(session->accessToken);
        _client->realtime().setHeldBack(session->owesSecondFactor());
    }
}

QCoro::Task<void> SupabaseTwoFactorRepository::verifyCode(QString code) {
    try {
        std::optional<QString> factorId;
        // The session's own user object is tried first, which saves a request when it already
        // lists a verified factor.
        if (const auto &session = _client->auth().currentSession()) {
            factorId = firstVerifiedTotp(session->user.value(QLatin1String("factors")).toArray());
        }
        // Asks the server only if the session's copy had no match. Without a session the request
        // is skipped and the error below follows.
        if (!factorId && _client->auth().currentSession()) {
            factorId = firstVerifiedTotp(co_await listFactors());
        }
        if (!factorId) {
            throw AppException(
                std::nullopt, [](const AppLocalizations &l) { return l.mfaErrorNoFactor(); }, false, std::nullopt);
        }
        co_await challengeAndVerify(*factorId, code);
        realtimeToAal2();
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

QCoro::Task<TotpEnrollment> SupabaseTwoFactorRepository::startEnrollment() {
    SupabaseClient *client = _client;  // await-safe: the app's one client (init_supabase), never let go
    try {
        const QJsonArray factors = co_await listFactors();
        for (const QJsonValue &v : factors) {
            const QJsonObject f = v.toObject();
            // Only unverified TOTP factors go, and before the new one is enrolled, so an abandoned
            // attempt does not stay beside it under the same friendly name. A failed removal stops
            // the enrolment.
            if (isTotp(f) && f.value(QLatin1String("status")).toString() == QLatin1String("unverified")) {
                co_await client->auth().mfaUnenroll(f.value(QLatin1String("id")).toString());
            }
        }
        const QJsonObject params{{QStringLiteral("factor_type"), QStringLiteral("totp")},
                                 {QStringLiteral("issuer"), QStringLiteral("Vantery")},
                                 {QStringLiteral("friendly_name"), QStringLiteral("Vantery")}};
        const QJsonObject answer = co_await client->auth().mfaEnroll(params);
        const QJsonValue totp = answer.value(QLatin1String("totp"));
        // Checked first because toObject on a missing value would quietly give an empty uri and
        // secret.
        if (!totp.isObject()) {
            throw AppException(QStringLiteral("no totp"), nullptr, true, std::nullopt);
        }
        // The caller must keep this id: verifyEnrollment takes it as factorId, and until that
        // succeeds the next startEnrollment removes the factor.
        co_return TotpEnrollment{answer.value(QLatin1String("id")).toString(),
                                 totp.toObject().value(QLatin1String("uri")).toString(),
                                 totp.toObject().value(QLatin1String("secret")).toString()};
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

QCoro::Task<void> SupabaseTwoFactorRepository::verifyEnrollment(QString code, QString factorId) {
    try {
        // The id comes from the caller because the new factor is still unverified, and
        // firstVerifiedTotp would pass over it.
        co_await challengeAndVerify(factorId, code);
        realtimeToAal2();
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

QCoro::Task<RecoveryResult> SupabaseTwoFactorRepository::recover(QString code) {
    SupabaseClient *client = _client;  // await-safe: the app's one client (init_supabase), never let go
    try {
        const QJsonObject params{{QStringLiteral("p_code"), code}};
        const QJsonValue answer = co_await client->rpc(QStringLiteral("two_factor_recover"), params);
        const RecoveryResult result = recoveryResultOf(mapOf(answer));
        // Any other result, such as a wrong code or a rate limit, is returned as it is and leaves
        // the session alone.
        if (std::holds_alternative<RecoveryAccepted>(result)) {
            // The backend removed the factor: the refreshed session asks for no second factor.
            co_await client->auth().refreshSession();
        }
        co_return result;
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

QCoro::Task<QStringList> SupabaseTwoFactorRepository::createRecoveryCodes() {
    try {
        const QJsonValue answer = co_await _client->rpc(QStringLiteral("two_factor_recovery_codes_create"));
        // toArray would turn an object or a text into an empty list and hide the bad answer. A
        // null or absent answer does pass and gives no codes.
        if (!answer.isNull() && !answer.isUndefined() && !answer.isArray()) {
            throw std::invalid_argument("recovery codes: the answer is not a list");
        }
        QStringList codes;
        for (const QJsonValue &v : answer.toArray()) {
            // One bad entry fails the whole call, so the caller never receives a partial list.
            if (!v.isString()) {
                throw std::invalid_argument("recovery codes: a code is not a text");
            }
            codes.append(v.toString());
        }
        co_return codes;
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

QCoro::Task<void> SupabaseTwoFactorRepository::turnOff() {
    SupabaseClient *client = _client;  // await-safe: the app's one client (init_supabase), never let go
    try {
        const QJsonArray factors = co_await listFactors();
        for (const QJsonValue &v : factors) {
            // Unlike startEnrollment, this ignores the status, so verified and unfinished factors
            // both go.
            if (isTotp(v.toObject())) {
                co_await client->auth().mfaUnenroll(v.toObject().value(QLatin1String("id")).toString());
            }
        }
        // One refresh after the loop covers all removals. It is not reached if a removal throws.
        co_await client->auth().refreshSession();
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

QCoro::Task<int> SupabaseTwoFactorRepository::setOrgRequired(QString orgId, bool required) {
    try {
        const QJsonObject params{{QStringLiteral("p_org_id"), orgId}, {QStringLiteral("p_required"), required}};
        const QJsonValue answer = co_await _client->rpc(QStringLiteral("set_org_two_factor_required"), params);
        const QJsonValue without = mapOf(answer).value(QLatin1String("members_without"));
        // A missing or non-numeric count reads as 0 and a fraction is cut: 3.0 gives 3, the text
        // "3" gives 0.
        co_return without.isDouble() ? int(without.toDouble()) : 0;
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

QCoro::Task<OrgTwoFactorOverview> SupabaseTwoFactorRepository::orgOverview(QString orgId) {
    try {
        const QJsonObject params{{QStringLiteral("p_org_id"), orgId}};
        const QJsonValue answer = co_await _client->rpc(QStringLiteral("org_two_factor_overview"), params);
        co_return OrgTwoFactorOverview::fromJson(mapOf(answer));
    } catch (...) {
        std::rethrow_exception(mapTwoFactorError(std::current_exception()));
    }
}

}  // namespace vantery
